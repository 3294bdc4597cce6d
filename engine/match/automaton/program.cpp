// Translation of the byte code into the automaton's program, and the scan that decides whether a
// pattern may run on the automaton at all.
//
// Each construct becomes the instructions that reproduce what the backtracker does with it, in
// the order it tries things (see program.h). In-pattern option settings need no instruction: the
// options in force at an item follow from the code alone (a group's end puts back the options of
// its beginning), so each item is translated under its own. The constructs whose result depends
// on more than a bounded state per position (back references, look-around, atomic groups,
// conditionals, recursion) are left to the backtracker, and so, in UTF-8 mode, are those that
// judge characters by their Unicode properties or fold them by Unicode case folding (the types
// \d \s \w and their negations, word boundaries, caseless literals).
#include "program.h"

#include "char_tables.h"
#include "line_end.h"
#include "pattern_format.h"
#include "unicode.h"

namespace vre {

namespace {

constexpr int64_t kUnlimited = -1;

// The kinds of unit a repeat repeats.
enum UnitKind : uint8_t {
  kUnitByte,      // one byte of a set
  kUnitAnyUtf8,   // `.` in UTF-8 mode: a lead byte of a set, then every continuation byte after it
  kUnitClassUtf8, // a class in UTF-8 mode: one character, read as the backtracker reads it
  kUnitNotCharUtf8,  // a negated character in UTF-8 mode: a proper character whose first byte is
                     // not in `set`, or a byte that starts none
};

struct UnitSpec {
  UnitKind kind;
  ByteSet set;            // kUnitByte: the bytes; kUnitAnyUtf8: the lead bytes
  const uint8_t* bitmap;  // kUnitClassUtf8
  bool highMembers;       // kUnitClassUtf8: whether the characters above 255 are members
};

ByteSet EmptySet() {
  ByteSet s;
  memset(s.bits, 0, sizeof s.bits);
  return s;
}
void Add(ByteSet* s, int c) { s->bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }
void AddRange(ByteSet* s, int from, int to) {
  for (int c = from; c <= to; ++c) Add(s, c);
}
ByteSet Complement(const ByteSet& s) {
  ByteSet r;
  for (int i = 0; i < 32; ++i) r.bits[i] = static_cast<uint8_t>(~s.bits[i]);
  return r;
}
ByteSet Intersect(const ByteSet& a, const ByteSet& b) {
  ByteSet r;
  for (int i = 0; i < 32; ++i) r.bits[i] = a.bits[i] & b.bits[i];
  return r;
}
bool IsEmpty(const ByteSet& s) {
  for (int i = 0; i < 32; ++i) {
    if (s.bits[i]) return false;
  }
  return true;
}
// The one member of a set of one byte, or -1.
int OnlyMember(const ByteSet& s) {
  int only = -1;
  for (int i = 0; i < 32; ++i) {
    const uint8_t bits = s.bits[i];
    if (bits == 0) continue;
    if (only >= 0 || (bits & (bits - 1)) != 0) return -1;
    only = 8 * i + __builtin_ctz(bits);
  }
  return only;
}

class Builder {
 public:
  Builder(const CompiledPattern* pattern, const ProgramOptions& options, Program* program)
      : options_(options), program_(program) {
    codeStart_ = PatternCode(pattern);
    codeEnd_ = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
    const unsigned flags = pattern->options;
    initialOptions_ = flags & (OptCaseless | OptMultiline | OptDotAll);
    utf8_ = (flags & OptUtf8) != 0;
    dollarEndOnly_ = (flags & OptDollarEndOnly) != 0;
    for (int c = 0; c < 256; ++c) singleton_[c] = -1;
    continuation_ = EmptySet();
    AddRange(&continuation_, 0x80, 0xBF);
  }

  bool Build() {
    Program& p = *program_;
    p.word = EmptySet();
    p.lineEnd = EmptySet();
    dotStop_ = EmptySet();
    const LineEnds ends = CurrentLineEnds();
    for (int c = 0; c < 256; ++c) {
      const uint8_t byte = static_cast<uint8_t>(c);
      if (options_.charTypes[c] & kCharWord) Add(&p.word, c);
      if (EndsLine(ends, byte)) Add(&p.lineEnd, c);       // for ^ $ \Z
      if (IsLineEndByte(ends, byte)) Add(&dotStop_, c);   // where `.` stops
    }
    // A line end of 128 or more would stop `.` inside a character in UTF-8 mode, where the
    // backtracker's byte scan and its character steps part ways.
    if (utf8_ && !IsEmpty(Intersect(dotStop_, Complement(Ascii())))) return false;
    if (codeStart_ + 3 > codeEnd_ || *codeStart_ != OpGroup) return false;
    const uint8_t* closing = GroupEnd(codeStart_);
    if (!closing || closing + 4 > codeEnd_ || closing[3] != OpEnd) return false;
    const int match = New({kInstMatch, 0, 0, 0, 0, 0, -1, -1});
    const int body = Group(codeStart_, match, initialOptions_);
    p.start = Push(body);
    return !failed_;
  }

 private:
  static ByteSet Ascii() {
    ByteSet s = EmptySet();
    AddRange(&s, 0, 127);
    return s;
  }

  int New(const Inst& inst) {
    if (failed_) return 0;
    if (program_->insts.size() >= kMaxProgramInsts || !program_->insts.Push(inst)) {
      failed_ = true;
      return 0;
    }
    if (inst.kind == kInstByte) ++program_->byteInsts;
    return static_cast<int>(program_->insts.size() - 1);
  }

  int SetIndex(const ByteSet& set) {
    HookArray<ByteSet>& sets = program_->sets;
    const int only = OnlyMember(set);
    const bool single = only >= 0;
    if (single) {
      if (singleton_[only] >= 0) return singleton_[only];
    } else if (others_ < 256) {
      for (size_t i = 0; i < sets.size(); ++i) {
        if (memcmp(sets[i].bits, set.bits, 32) == 0) return static_cast<int>(i);
      }
    }
    if (sets.size() >= 0xFFFF || !sets.Push(set)) {
      failed_ = true;
      return 0;
    }
    const int index = static_cast<int>(sets.size() - 1);
    if (single) {
      singleton_[only] = index;
    } else {
      ++others_;
    }
    return index;
  }

  int Byte(const ByteSet& set, int out) {
    const int index = SetIndex(set);
    return New({kInstByte, 0, 0, 0, static_cast<uint16_t>(index), 0, out, -1});
  }
  int Split(int out, int out1) { return New({kInstSplit, 0, 0, 0, 0, 0, out, out1}); }
  int Assert(AssertKind kind, int out, int set = 0) {
    return New({kInstAssert, static_cast<uint8_t>(kind), 0, 0, static_cast<uint16_t>(set), 0, out, -1});
  }
  int Push(int out) { return New({kInstPush, 0, 0, 0, 0, 0, out, -1}); }

  // From an opening opcode, along the links to the closing opcode; null when a link leaves the
  // code.
  const uint8_t* GroupEnd(const uint8_t* code) const {
    for (int hops = 0;; ++hops) {
      if (code + 3 > codeEnd_) return nullptr;
      const unsigned link = Get16(code + 1);
      if (link == 0) return nullptr;
      code += link;
      if (code + 3 > codeEnd_) return nullptr;
      if (*code != OpAlt) break;
    }
    if (*code != OpKet && *code != OpKetRepeat && *code != OpKetMinRepeat) return nullptr;
    return code;
  }

  // The set of bytes equal to c (under folding when caseless).
  ByteSet LiteralSet(uint8_t c, unsigned options) const {
    ByteSet s = EmptySet();
    if (!(options & OptCaseless)) {
      Add(&s, c);
      return s;
    }
    const uint8_t folded = options_.lowerCase[c];
    for (int x = 0; x < 256; ++x) {
      if (options_.lowerCase[x] == folded) Add(&s, x);
    }
    return s;
  }

  ByteSet TypeSet(uint8_t type) const {
    const uint8_t bit = CharTypeBit(type);
    const bool plain = !HasFlag(type, kNegated);
    ByteSet s = EmptySet();
    for (int x = 0; x < 256; ++x) {
      if (((options_.charTypes[x] & bit) != 0) == plain) Add(&s, x);
    }
    return s;
  }

  ByteSet AnyLeadSet(unsigned options) const {
    return (options & OptDotAll) ? Complement(EmptySet()) : Complement(dotStop_);
  }

  // One unit, going on at `out`.
  int Unit(const UnitSpec& u, int out) {
    switch (u.kind) {
      case kUnitByte:
        return Byte(u.set, out);
      case kUnitAnyUtf8: {
        // The lead byte, then continuation bytes as long as there are any: the exit is taken
        // only where no continuation byte follows.
        const int exit = Assert(kAssertNextNotInSet, out, SetIndex(continuation_));
        const int tail = Split(-1, exit);
        const int more = Byte(continuation_, tail);
        if (!failed_) program_->insts[tail].out = more;
        return Byte(u.set, tail);
      }
      case kUnitClassUtf8:
        return ClassUtf8(u.bitmap, u.highMembers, out);
      case kUnitNotCharUtf8:
        return NotCharUtf8(u.set, out);
    }
    return 0;
  }

  // The negated character in UTF-8 mode (`excluded`: the first bytes it refuses): a proper
  // character taken whole, or one of the bytes that start no character. A lead byte that starts
  // no proper character is taken alone by the backtracker; that case is not in the program (see
  // needsProperLeads).
  int NotCharUtf8(const ByteSet& excluded, int out) {
    program_->needsProperLeads = true;
    ByteSet single = EmptySet();
    AddRange(&single, 0x00, 0xBF);
    AddRange(&single, 0xFE, 0xFF);
    single = Intersect(single, Complement(excluded));
    HookArray<int> alternatives;
    auto add = [&](int entry) {
      if (!alternatives.Push(entry)) failed_ = true;
    };
    if (!IsEmpty(single)) add(Byte(single, out));
    struct Form {
      int from, to, minimumFirst, continuations;
    };
    static const Form kForms[] = {
        {0xC2, 0xDF, 0x80, 1}, {0xE0, 0xE0, 0xA0, 2}, {0xE1, 0xEF, 0x80, 2},
        {0xF0, 0xF0, 0x90, 3}, {0xF1, 0xF7, 0x80, 3}, {0xF8, 0xF8, 0x88, 4},
        {0xF9, 0xFB, 0x80, 4}, {0xFC, 0xFC, 0x84, 5}, {0xFD, 0xFD, 0x80, 5},
    };
    for (const Form& f : kForms) {
      const ByteSet leads = Intersect(LeadSet(f.from, f.to), Complement(excluded));
      if (IsEmpty(leads)) continue;
      int next = out;
      for (int i = 1; i < f.continuations; ++i) next = Byte(continuation_, next);
      next = Byte(LeadSet(f.minimumFirst, 0xBF), next);
      add(Byte(leads, next));
    }
    if (failed_) return 0;
    if (alternatives.size() == 0) return Byte(EmptySet(), out);
    int entry = alternatives.back();
    for (size_t i = alternatives.size() - 1; i-- > 0;) entry = Split(alternatives[i], entry);
    return entry;
  }

  // A class in UTF-8 mode. A byte below 0xC0 is a character by itself; a lead byte needs its
  // continuation bytes, and the character they encode is a member by its bit (values up to 255)
  // or, above 255, as `highMembers` says. Overlong forms are no member. The alternatives begin
  // with different bytes, so their order does not matter.
  int ClassUtf8(const uint8_t* bitmap, bool highMembers, int out) {
    auto bit = [bitmap](int value) { return (bitmap[value >> 3] >> (value & 7)) & 1; };
    ByteSet single = EmptySet();
    for (int c = 0; c < 0xC0; ++c) {
      if (bit(c)) Add(&single, c);
    }
    HookArray<int> alternatives;
    auto add = [&](int entry) {
      if (!alternatives.Push(entry)) failed_ = true;
    };
    if (!IsEmpty(single)) add(Byte(single, out));
    // Two bytes with a value up to 255: C2 and C3 followed by the low six bits.
    for (int lead = 0xC2; lead <= 0xC3; ++lead) {
      ByteSet second = EmptySet();
      for (int c = 0x80; c <= 0xBF; ++c) {
        if (bit(((lead & 0x1F) << 6) | (c & 0x3F))) Add(&second, c);
      }
      if (!IsEmpty(second)) add(Byte(LeadSet(lead, lead), Byte(second, out)));
    }
    if (highMembers) {
      // Every well-formed longer character: (first lead, last lead, the smallest first
      // continuation byte that is not overlong for the first lead, continuation bytes).
      struct Form {
        int from, to, minimumFirst, continuations;
      };
      static const Form kForms[] = {
          {0xC4, 0xDF, 0x80, 1}, {0xE0, 0xE0, 0xA0, 2}, {0xE1, 0xEF, 0x80, 2},
          {0xF0, 0xF0, 0x90, 3}, {0xF1, 0xF7, 0x80, 3}, {0xF8, 0xF8, 0x88, 4},
          {0xF9, 0xFB, 0x80, 4}, {0xFC, 0xFC, 0x84, 5}, {0xFD, 0xFD, 0x80, 5},
          {0xFE, 0xFE, 0x84, 5}, {0xFF, 0xFF, 0x80, 5},
      };
      for (const Form& f : kForms) {
        int next = out;
        for (int i = 1; i < f.continuations; ++i) next = Byte(continuation_, next);
        ByteSet first = EmptySet();
        AddRange(&first, f.minimumFirst, 0xBF);
        next = Byte(first, next);
        add(Byte(LeadSet(f.from, f.to), next));
      }
    }
    if (failed_) return 0;
    if (alternatives.size() == 0) return Byte(EmptySet(), out);  // a class no character meets
    int entry = alternatives.back();
    for (size_t i = alternatives.size() - 1; i-- > 0;) entry = Split(alternatives[i], entry);
    return entry;
  }

  static ByteSet LeadSet(int from, int to) {
    ByteSet s = EmptySet();
    AddRange(&s, from, to);
    return s;
  }

  // A repeat of `u` from `minimum` to `maximum` (kUnlimited) units. `guard` >= 0 is the set of
  // continuation bytes the unit accepts by themselves: in UTF-8 mode the backtracker gives a
  // greedy type or class repeat back by characters, so it tries the rest of the pattern at the
  // floor, at the furthest position, and in between only before a byte that is no continuation
  // byte (before one the unit does not accept, it stood at the furthest position).
  int Repeat(const UnitSpec& u, int64_t minimum, int64_t maximum, bool lazy, int guard, int next) {
    int current;
    if (maximum == kUnlimited) {
      if (lazy) {
        const int floor = Split(next, -1);
        const int body = Unit(u, floor);
        if (!failed_) program_->insts[floor].out1 = body;
        current = floor;
      } else if (guard < 0) {
        const int loop = Split(-1, next);
        const int body = Unit(u, loop);
        if (!failed_) program_->insts[loop].out = body;
        current = loop;
      } else {
        const int guarded = Assert(kAssertNextNotInSet, next, guard);
        const int loop = Split(-1, guarded);
        const int body = Unit(u, loop);
        if (!failed_) program_->insts[loop].out = body;
        current = Split(Unit(u, loop), next);
      }
    } else {
      current = next;  // every optional unit taken
      for (int64_t i = maximum - minimum - 1; i >= 0 && !failed_; --i) {
        const int body = Unit(u, current);
        const int exit =
            (!lazy && guard >= 0 && i > 0) ? Assert(kAssertNextNotInSet, next, guard) : next;
        current = lazy ? Split(exit, body) : Split(body, exit);
      }
    }
    for (int64_t i = 0; i < minimum && !failed_; ++i) current = Unit(u, current);
    return current;
  }

  // The unit of a class (byte mode: its bitmap; UTF-8 mode: one character) and its guard. An
  // OpClass takes the characters above 255 exactly when it has the bit of U+0080 (only a
  // negated class sets it in UTF-8 mode); an OpWideClass as its flag says.
  UnitSpec ClassUnit(const uint8_t* bitmap, bool highMembers, int* guard) {
    UnitSpec u{kUnitByte, EmptySet(), bitmap, highMembers};
    memcpy(u.set.bits, bitmap, 32);
    *guard = -1;
    if (utf8_) {
      u.kind = kUnitClassUtf8;
      const ByteSet alone = Intersect(u.set, continuation_);
      if (!IsEmpty(alone)) *guard = SetIndex(alone);
    }
    return u;
  }

  // The unit of a single-item opcode (4-9, 15) or of the character families, and its guard.
  bool ItemUnit(uint8_t type, unsigned options, UnitSpec* u, int* guard) {
    *guard = -1;
    u->bitmap = nullptr;
    if (type == OpAnyChar) {
      u->kind = utf8_ ? kUnitAnyUtf8 : kUnitByte;
      u->set = AnyLeadSet(options);
      return true;
    }
    // In UTF-8 mode the types judge whole characters by their Unicode properties: left to the
    // backtracker.
    if (!IsCharType(type) || utf8_) return false;
    u->kind = kUnitByte;
    u->set = TypeSet(type);
    return true;
  }

  // One item of a branch, with the run-time options in force there, going on at `next`.
  int Item(const uint8_t* item, unsigned options, int next) {
    const uint8_t op = *item;
    // UTF-8 mode folds by Unicode simple case folding, character by character: left to the
    // backtracker.
    if (utf8_ && (options & OptCaseless) &&
        (op == OpChars || op == OpNotChar || HasFlag(op, kOfChar | kOfNotChar))) {
      failed_ = true;
      return 0;
    }
    switch (op) {
      case OpSetOptions:
        return next;  // its options were applied to the items after it
      case OpChars:
        for (int i = item[1]; i-- > 0;) next = Byte(LiteralSet(item[2 + i], options), next);
        return next;
      case OpNotChar:
        if (utf8_) {
          UnitSpec u{kUnitNotCharUtf8, LiteralSet(item[1], options), nullptr, false};
          return Unit(u, next);
        }
        return Byte(Complement(LiteralSet(item[1], options)), next);
      case OpNotDigit: case OpDigit: case OpNotWhitespace: case OpWhitespace:
      case OpNotWordChar: case OpWordChar:
        if (utf8_) break;
        return Byte(TypeSet(op), next);
      case OpAnyChar: {
        UnitSpec u;
        int guard;
        ItemUnit(OpAnyChar, options, &u, &guard);
        return Unit(u, next);
      }
      case OpStartOfSubject: return Assert(kAssertStartOfSubject, next);
      case OpEndOfSubject: return Assert(kAssertEndOfSubject, next);
      case OpEndOrFinalLineEnd:
        program_->usesLineEnd = program_->usesLast = true;
        return Assert(kAssertEndOrFinalLineEnd, next);
      case OpWordBoundary:
      case OpNotWordBoundary:
        if (utf8_) break;  // whole characters by their Unicode properties
        program_->usesWord = true;
        return Assert(op == OpWordBoundary ? kAssertWordBoundary : kAssertNotWordBoundary, next);
      case OpCircumflex:
        if (!(options & OptMultiline)) return Assert(options_.notBol ? kAssertNever : kAssertSubjectStart, next);
        program_->usesLineEnd = true;
        return Assert(options_.notBol ? kAssertLineStartNotBol : kAssertLineStart, next);
      case OpDollar:
        if (options & OptMultiline) {
          program_->usesLineEnd = true;
          return Assert(options_.notEol ? kAssertLineEndNotEol : kAssertLineEnd, next);
        }
        if (options_.notEol) return Assert(kAssertNever, next);
        if (dollarEndOnly_) return Assert(kAssertDollarEndOnly, next);
        program_->usesLineEnd = program_->usesLast = true;
        return Assert(kAssertDollar, next);
      case OpClass:
      case OpWideClass: {
        int guard;
        const uint8_t* bitmap = item + 1;
        bool highMembers = (bitmap[0x80 >> 3] & 1) != 0;
        if (op == OpWideClass) {
          // Only a wide class without property terms and ranges: its characters above 255 are
          // all members or none.
          if (item[kWideTermCount] != 0 || Get16(item + kWideTerms) != 0) break;
          bitmap = item + kWideBitmap;
          highMembers = (item[kWideFlags] & kWideClassNegated) != 0;
        }
        const UnitSpec u = ClassUnit(bitmap, highMembers, &guard);
        const uint8_t* suffix = item + ItemLength(item);
        if (suffix >= codeEnd_ || !IsRepeatSuffix(*suffix)) return Unit(u, next);
        const RepeatCount count = RepeatCountOf(suffix);
        const int64_t minimum = count.minimum;
        int64_t maximum = count.maximum == kNoUpperBound ? kUnlimited : count.maximum;
        if (maximum != kUnlimited && maximum < minimum) maximum = minimum;
        const bool lazy = count.lazy;
        if (minimum == maximum) guard = -1;
        return Repeat(u, minimum, maximum, lazy, lazy ? -1 : guard, next);
      }
      case OpOptionalGroup:
      case OpMinOptionalGroup: {
        const int group = Group(item + 1, next, options);
        return op == OpOptionalGroup ? Split(group, next) : Split(next, group);
      }
      default:
        break;
    }
    if (HasFlag(op, kRepeatOfItem)) {
      const int base = HasFlag(op, kOfType)      ? OpTypeStar
                       : HasFlag(op, kOfNotChar) ? OpNotStar
                                                 : OpStar;
      const uint8_t operand = item[RepeatOperandOffset(op)];
      const RepeatCount count = RepeatCountOf(item);
      const int64_t minimum = count.minimum;
      const int64_t maximum = count.maximum == kNoUpperBound ? kUnlimited : count.maximum;
      const bool lazy = count.lazy;
      UnitSpec u;
      int guard = -1;
      u.bitmap = nullptr;
      if (base == OpStar) {
        u.kind = kUnitByte;
        u.set = LiteralSet(operand, options);
      } else if (base == OpNotStar) {
        u.kind = kUnitByte;
        u.set = Complement(LiteralSet(operand, options));
        if (utf8_) {
          // Whole characters, given back by characters: the continuation bytes it takes alone
          // are the guard.
          u.kind = kUnitNotCharUtf8;
          u.set = LiteralSet(operand, options);
          const ByteSet alone = Intersect(continuation_, Complement(u.set));
          if (!IsEmpty(alone)) guard = SetIndex(alone);
        }
      } else if (!ItemUnit(operand, options, &u, &guard)) {
        failed_ = true;
        return 0;
      }
      if (minimum == maximum || lazy) guard = -1;
      return Repeat(u, minimum, maximum, lazy, guard, next);
    }
    if (op == OpGroup || CaptureNumber(op) != 0) return Group(item, next, options);
    failed_ = true;
    return 0;
  }

  // The length of the item at `item` within a branch, or 0 when it runs out of the code.
  size_t BranchItemLength(const uint8_t* item) const {
    const uint8_t op = *item;
    if (op == OpGroup || CaptureNumber(op) != 0) {
      const uint8_t* closing = GroupEnd(item);
      return closing ? static_cast<size_t>(closing + 3 - item) : 0;
    }
    if (op == OpOptionalGroup || op == OpMinOptionalGroup) {
      if (item + 1 >= codeEnd_ || (item[1] != OpGroup && CaptureNumber(item[1]) == 0)) return 0;
      const size_t group = BranchItemLength(item + 1);
      return group ? group + 1 : 0;
    }
    size_t length = ItemLength(item);
    if (length == 0 || item + length > codeEnd_) return 0;
    if (InfoOf(op).width == Width::kClass && item + length < codeEnd_ &&
        IsRepeatSuffix(item[length])) {
      const size_t suffix = ItemLength(item + length);
      if (item + length + suffix > codeEnd_) return 0;
      length += suffix;
    }
    return length;
  }

  // The branch that starts at `code`, up to its group's OpAlt or closing opcode, going on at
  // `next`; `options` are the run-time options where it begins (OpSetOptions changes them for
  // the items after it).
  int Sequence(const uint8_t* code, int next, unsigned options) {
    struct Entry {
      const uint8_t* item;
      unsigned options;
    };
    HookArray<Entry> items;
    for (const uint8_t* item = code;;) {
      if (item >= codeEnd_) {
        failed_ = true;
        return 0;
      }
      const uint8_t op = *item;
      if (op == OpAlt || op == OpKet || op == OpKetRepeat || op == OpKetMinRepeat) break;
      const size_t length = BranchItemLength(item);
      if (length == 0 || !items.Push({item, options})) {
        failed_ = true;
        return 0;
      }
      if (op == OpSetOptions) options = item[1] & (OptCaseless | OptMultiline | OptDotAll);
      item += length;
    }
    for (size_t i = items.size(); i-- > 0 && !failed_;) {
      next = Item(items[i].item, items[i].options, next);
    }
    return next;
  }

  // A group (OpGroup or a capturing group) and its branches, going on at `next` after its
  // closing opcode. Every branch starts with the options in force before the group, and the
  // group's end puts them back.
  int Group(const uint8_t* code, int next, unsigned options) {
    if (++depth_ > 250) {
      failed_ = true;
      return 0;
    }
    const int n = CaptureNumber(*code);
    const uint8_t* closing = GroupEnd(code);
    if (!closing || (n != 0 && 2 * n >= options_.pairLimit)) {
      failed_ = true;
      return 0;
    }
    if (n > program_->groupCount) {  // the header counts every capturing group
      failed_ = true;
      return 0;
    }
    const KetMode mode = *closing == OpKetRepeat      ? kKetRepeat
                         : *closing == OpKetMinRepeat ? kKetMinRepeat
                                                      : kKetPlain;
    const int ket = New({kInstKet, static_cast<uint8_t>(mode), static_cast<uint8_t>(n), 0, 0, 0,
                         next, -1});
    HookArray<int> branches;
    for (const uint8_t* branch = code;;) {
      const int entry = Push(Sequence(branch + 3, ket, options));
      if (failed_ || !branches.Push(entry)) {
        failed_ = true;
        return 0;
      }
      branch += Get16(branch + 1);
      if (*branch != OpAlt) break;
    }
    int entry = branches.back();
    for (size_t i = branches.size() - 1; i-- > 0;) entry = Split(branches[i], entry);
    if (n != 0) entry = New({kInstOpen, 0, static_cast<uint8_t>(n), 0, 0, 0, entry, -1});
    // One more iteration enters the group at its opening opcode; its branch makes the record.
    if (mode != kKetPlain && !failed_) program_->insts[ket].out1 = entry;
    --depth_;
    return entry;
  }

  ProgramOptions options_;
  Program* program_;
  const uint8_t* codeStart_;
  const uint8_t* codeEnd_;
  unsigned initialOptions_;
  bool utf8_, dollarEndOnly_;
  ByteSet dotStop_;
  ByteSet continuation_;
  int singleton_[256];
  int others_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace

bool WellFormedLeads(const uint8_t* subject, int length, int from, int to) {
  if (from < 0) from = 0;
  if (to > length) to = length;
  for (int i = from; i < to; ++i) {
    const uint8_t b = subject[i];
    if (b >= 0xC0 && b < 0xFE && DecodeUtf8(subject + i, subject + length).length == 0) {
      return false;
    }
  }
  return true;
}

bool AutomatonMayRun(const CompiledPattern* pattern) {
  const uint8_t* code = PatternCode(pattern);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
  if (pattern->highestBackReference != 0) return false;
  uint8_t previous = OpEnd;
  for (const uint8_t* item = code; item < end;) {
    const uint8_t op = *item;
    if (op == OpEnd) return true;
    switch (op) {
      case OpBackRef: case OpRecurse:
      case OpAssertAhead: case OpAssertNotAhead: case OpAssertBehind: case OpAssertNotBehind:
      case OpStepBack: case OpAtomicGroup: case OpConditional: case OpCondGroupRef:
        return false;
      default:
        break;
    }
    if (!IsOpcode(op)) return false;  // an opcode this matcher does not know
    if (IsRepeatSuffix(op) && previous != OpClass && previous != OpWideClass) return false;
    const size_t length = ItemLength(item);
    if (length == 0) return false;
    previous = op;
    item += length;
  }
  return false;
}

bool BuildProgram(const CompiledPattern* pattern, const ProgramOptions& options, Program* program) {
  if (!AutomatonMayRun(pattern)) return false;
  Builder builder(pattern, options, program);
  return builder.Build();
}

}  // namespace vre
