// Translation of the byte code into the automaton's program, and the scan that decides whether a
// pattern may run on the automaton at all.
//
// Each construct becomes the instructions that reproduce what the backtracker does with it, in
// the order it tries things (see program.h). In-pattern option settings need no instruction: the
// options in force at an item follow from the code alone (a group's end puts back the options of
// its beginning), so each item is translated under its own. The constructs whose result depends
// on more than a bounded state per position (back references, look-around, atomic groups,
// conditionals, recursion) are left to the backtracker.
//
// In UTF-8 mode a set of characters (a type, a class, a caseless character) becomes the byte
// sequences of its members' proper encodings, grouped by their first bytes into a tree whose
// equal subtrees are one (see SetUnit); membership comes from the same Unicode tables and the same
// membership functions the backtracker uses. Word boundaries there judge whole characters; the
// program judges bytes, which is the same only beside ASCII, so a search declines where it read
// any other byte (needsAsciiContext).
#include "program.h"

#include "char_tables.h"
#include "line_end.h"
#include "matcher.h"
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
  kUnitTypeUtf8,  // a character type in UTF-8 mode: one character by its properties
};

struct UnitSpec {
  UnitKind kind;
  ByteSet set;            // kUnitByte: the bytes; kUnitAnyUtf8: the lead bytes
  const uint8_t* bitmap;  // kUnitClassUtf8
  bool highMembers;       // kUnitClassUtf8: whether the characters above 255 are members
  const uint8_t* wide;    // kUnitClassUtf8: an OpWideClass whose terms and ranges decide above 255
  uint8_t type;           // kUnitTypeUtf8: the type opcode
};

// Characters first to last, a run of a sorted list of disjoint runs.
struct CharRange {
  uint32_t first, last;
};

// The largest value a six-byte sequence encodes.
constexpr uint32_t kLargestValue = 0x7FFFFFFF;

// Where the Unicode properties change: run i holds the characters from start[i] up to the next
// start, the last run up to kLargestValue (characters beyond the tables have the properties of
// U+10FFFF, as UnicodeProperties gives them). Made once per process from the tables themselves, so
// that a set judged by properties is built by runs, not character by character.
struct PropertyRuns {
  static constexpr size_t kCapacity = 8192;
  size_t count;
  bool complete;  // false when the tables hold more runs than there is room for
  uint32_t start[kCapacity];
  uint16_t properties[kCapacity];

  uint32_t Last(size_t i) const { return i + 1 < count ? start[i + 1] - 1 : kLargestValue; }
};

const PropertyRuns& UnicodePropertyRuns() {
  static const PropertyRuns* const runs = [] {
    static PropertyRuns made;
    made.count = 0;
    made.complete = true;
    for (uint32_t c = 0; c < kUnicodeLimit; ++c) {
      const uint16_t properties = UnicodeProperties(c);
      if (made.count > 0 && made.properties[made.count - 1] == properties) continue;
      if (made.count == PropertyRuns::kCapacity) {
        made.complete = false;
        break;
      }
      made.start[made.count] = c;
      made.properties[made.count] = properties;
      ++made.count;
    }
    return &made;
  }();
  return *runs;
}

// Appends first..last to a sorted list, joining it to the last run when they touch.
bool AddChars(HookArray<CharRange>* list, uint32_t first, uint32_t last) {
  if (first > last) return true;
  if (list->size() > 0 && list->back().last + 1 >= first) {
    if (last > list->back().last) list->back().last = last;
    return true;
  }
  return list->Push({first, last});
}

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

  // The index of an equal set, made when new: equal sets are one, found by a hash table.
  int SetIndex(const ByteSet& set) {
    if (failed_) return 0;
    HookArray<ByteSet>& sets = program_->sets;
    const int only = OnlyMember(set);
    if (only >= 0 && singleton_[only] >= 0) return singleton_[only];
    if (2 * (sets.size() + 1) > setTable_.size() && !GrowSetTable(2 * setTable_.size())) return 0;
    const size_t mask = setTable_.size() - 1;
    size_t slot = SetHash(set) & mask;
    for (; setTable_[slot] >= 0; slot = (slot + 1) & mask) {
      if (memcmp(sets[static_cast<size_t>(setTable_[slot])].bits, set.bits, 32) == 0) {
        return setTable_[slot];
      }
    }
    if (sets.size() >= 0xFFFF || !sets.Push(set)) {
      failed_ = true;
      return 0;
    }
    const int index = static_cast<int>(sets.size() - 1);
    setTable_[slot] = index;
    if (only >= 0) singleton_[only] = index;
    return index;
  }
  static size_t SetHash(const ByteSet& set) {
    uint64_t h = 0;
    for (int i = 0; i < 32; i += 8) {
      uint64_t word;
      memcpy(&word, set.bits + i, 8);
      h = (h ^ word) * 0x9E3779B97F4A7C15u;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }
  bool GrowSetTable(size_t size) {
    if (size < 64) size = 64;
    if (!setTable_.Resize(size)) {
      failed_ = true;
      return false;
    }
    for (size_t i = 0; i < size; ++i) setTable_[i] = -1;
    const HookArray<ByteSet>& sets = program_->sets;
    for (size_t i = 0; i < sets.size(); ++i) {
      size_t slot = SetHash(sets[i]) & (size - 1);
      while (setTable_[slot] >= 0) slot = (slot + 1) & (size - 1);
      setTable_[slot] = static_cast<int32_t>(i);
    }
    return true;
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
        return ClassUtf8(u.bitmap, u.highMembers, u.wide, out);
      case kUnitNotCharUtf8:
        return NotCharUtf8(u.set, out);
      case kUnitTypeUtf8:
        return TypeUtf8(u.type, out);
    }
    return 0;
  }

  // ---- Sets of characters in UTF-8 -----------------------------------------------------------
  //
  // The instructions of a set are made through Cons, which gives an equal instruction (kind,
  // set, both exits) one index: subtrees that take the same bytes to the same place are one, so
  // the common tails (every continuation byte, the same last bytes) are shared. Only instructions
  // whose exits are final are made so; the loops of repeats are patched after they are made and
  // never come from here.

  int Cons(const Inst& inst) {
    if (failed_) return 0;
    if (2 * (consCount_ + 1) > consTable_.size()) {
      const size_t size = consTable_.size() < 64 ? 64 : 2 * consTable_.size();
      HookArray<int32_t> grown;
      if (!grown.Resize(size)) {
        failed_ = true;
        return 0;
      }
      for (size_t i = 0; i < size; ++i) grown[i] = -1;
      for (size_t i = 0; i < consTable_.size(); ++i) {
        const int32_t index = consTable_[i];
        if (index < 0) continue;
        size_t slot = ConsHash(program_->insts[static_cast<size_t>(index)]) & (size - 1);
        while (grown[slot] >= 0) slot = (slot + 1) & (size - 1);
        grown[slot] = index;
      }
      consTable_.Release();
      if (!consTable_.Resize(size)) {
        failed_ = true;
        return 0;
      }
      memcpy(consTable_.data(), grown.data(), size * sizeof(int32_t));
    }
    const size_t mask = consTable_.size() - 1;
    size_t slot = ConsHash(inst) & mask;
    for (; consTable_[slot] >= 0; slot = (slot + 1) & mask) {
      const Inst& e = program_->insts[static_cast<size_t>(consTable_[slot])];
      if (e.kind == inst.kind && e.set == inst.set && e.out == inst.out && e.out1 == inst.out1) {
        return consTable_[slot];
      }
    }
    const int index = New(inst);
    if (failed_) return 0;
    consTable_[slot] = index;
    ++consCount_;
    return index;
  }
  static size_t ConsHash(const Inst& inst) {
    const uint32_t values[4] = {inst.kind, inst.set, static_cast<uint32_t>(inst.out),
                                static_cast<uint32_t>(inst.out1)};
    uint32_t h = 2166136261u;
    for (const uint32_t v : values) h = (h ^ v) * 16777619u;
    return h ^ (h >> 15);
  }
  int ConsByte(const ByteSet& set, int out) {
    const int index = SetIndex(set);
    if (failed_) return 0;
    return Cons({kInstByte, 0, 0, 0, static_cast<uint16_t>(index), 0, out, -1});
  }

  // Alternatives that no subject string takes two of (they begin with different bytes, or part
  // later): their order does not matter, so one Split chain in any order keeps the priorities.
  int Alternatives(const int* entries, int count, int out) {
    if (count == 0) return Byte(EmptySet(), out);  // a set no character meets
    int entry = entries[count - 1];
    for (int i = count - 1; i-- > 0;) entry = Cons({kInstSplit, 0, 0, 0, 0, 0, entries[i], entry});
    return entry;
  }

  // The first run of `chars` from `from` on that ends at `lo` or later.
  static size_t RunAtOrAfter(const HookArray<CharRange>& chars, size_t from, uint32_t lo) {
    size_t low = from, high = chars.size();
    while (low < high) {
      const size_t mid = (low + high) / 2;
      if (chars[mid].last < lo) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  // `count` continuation bytes, any.
  int AnyContinuations(int count, int out) {
    for (int i = 0; i < count; ++i) out = ConsByte(continuation_, out);
    return out;
  }

  // The strings of `k` continuation bytes that complete a member: those bytes add their six bits
  // each to `base`, and only the values lo..hi (a part of base's 64^k values) are proper. `run` is
  // the first run of `chars` that ends at lo or later. -1 when none is a member.
  int SetNode(const HookArray<CharRange>& chars, size_t run, int k, uint32_t base, uint32_t lo,
              uint32_t hi, int out) {
    if (failed_ || run == chars.size() || chars[run].first > hi) return -1;  // no member
    if (k == 0) return out;
    const uint32_t sub = uint32_t{1} << (6 * (k - 1));
    const bool all = chars[run].first <= lo && chars[run].last >= hi;
    if (all && lo == base && hi == base + 64 * sub - 1) return AnyContinuations(k, out);
    if (k == 1) {  // the last byte: its set straight from the runs
      ByteSet last = EmptySet();
      for (; run < chars.size() && chars[run].first <= hi; ++run) {
        const uint32_t from = chars[run].first > lo ? chars[run].first : lo;
        const uint32_t to = chars[run].last < hi ? chars[run].last : hi;
        if (from <= to) AddRange(&last, static_cast<int>(0x80 + from - base), static_cast<int>(0x80 + to - base));
      }
      return ConsByte(last, out);
    }
    int child[64];
    for (int b = 0; b < 64; ++b) {
      const uint32_t from = base + static_cast<uint32_t>(b) * sub;
      const uint32_t to = from + (sub - 1);
      const uint32_t childLo = lo > from ? lo : from;
      const uint32_t childHi = hi < to ? hi : to;
      if (childLo > childHi) {
        child[b] = -1;
        continue;
      }
      while (run < chars.size() && chars[run].last < childLo) ++run;
      child[b] = SetNode(chars, run, k - 1, from, childLo, childHi, out);
    }
    return GroupByTarget(child, 64, 0x80, -1, out);
  }

  // One instruction per distinct target among `child` (byte first + b goes to child[b], -1 for
  // none) taking the bytes that go there, plus `singles` (a set index, -1 for none) to `out`;
  // all as alternatives.
  int GroupByTarget(const int* child, int bytes, int first, int singles, int out) {
    int targets[257];
    ByteSet sets[257];
    int count = 0;
    for (int b = 0; b < bytes; ++b) {
      if (child[b] < 0) continue;
      int t = count;
      while (t > 0 && targets[t - 1] != child[b]) --t;  // runs of one target are the rule
      if (t == 0 || targets[t - 1] != child[b]) {
        t = count++;
        targets[t] = child[b];
        sets[t] = EmptySet();
      } else {
        --t;
      }
      Add(&sets[t], first + b);
    }
    int entries[258];
    int n = 0;
    if (singles >= 0) entries[n++] = Cons({kInstByte, 0, 0, 0, static_cast<uint16_t>(singles), 0, out, -1});
    for (int t = 0; t < count && !failed_; ++t) entries[n++] = ConsByte(sets[t], targets[t]);
    if (failed_) return 0;
    return Alternatives(entries, n, out);
  }

  // One character of a set: a byte of `singles` by itself, or the proper UTF-8 sequence of a
  // character of `chars` (values of 128 or more count; sorted, disjoint runs). `classForms`: the
  // characters are read as a class reads them, where 0xFE and 0xFF start six bytes as 0xFC and
  // 0xFD do; otherwise as DecodeUtf8 reads them, where they start nothing.
  int SetUnit(const ByteSet& singles, const HookArray<CharRange>& chars, bool classForms, int out) {
    struct Length {
      int firstLead, lastLead, continuations;
      uint32_t smallest, largest;
    };
    static const Length kLengths[] = {
        {0xC0, 0xDF, 1, 0x80, 0x7FF},         {0xE0, 0xEF, 2, 0x800, 0xFFFF},
        {0xF0, 0xF7, 3, 0x10000, 0x1FFFFF},   {0xF8, 0xFB, 4, 0x200000, 0x3FFFFFF},
        {0xFC, 0xFF, 5, 0x4000000, kLargestValue},
    };
    int child[256];
    for (int& c : child) c = -1;
    for (const Length& length : kLengths) {
      const int k = length.continuations;
      const uint32_t span = uint32_t{1} << (6 * k);
      for (int lead = length.firstLead; lead <= length.lastLead && !failed_; ++lead) {
        if (lead >= 0xFE && !classForms) continue;
        const uint32_t payload = static_cast<uint32_t>(lead) & ((1u << (6 - k)) - 1);
        const uint32_t base = payload * span;
        const uint32_t lo = base > length.smallest ? base : length.smallest;
        const uint32_t top = base + (span - 1);
        const uint32_t hi = top < length.largest ? top : length.largest;
        if (lo <= hi) child[lead] = SetNode(chars, RunAtOrAfter(chars, 0, lo), k, base, lo, hi, out);
      }
    }
    if (failed_) return 0;
    return GroupByTarget(child, 256, 0, IsEmpty(singles) ? -1 : SetIndex(singles), out);
  }

  // The same set once more, going on at another place: a type or a class may occur many times
  // (and a counted repeat spells its unit out), and building a set's tree costs far more than
  // copying it. A set is built once with a Cons table of its own, so that every instruction of its
  // tree is new and lies between `first` and `last`; a copy moves them, and the exits to the first
  // `out` go to the new one.
  struct BuiltSet {
    const void* key;  // the OpWideClass item, or the type opcode
    int first, last, entry, out;
  };
  template <typename Build>
  int RememberedSet(const void* key, int out, Build build) {
    for (size_t i = 0; i < builtSets_.size(); ++i) {
      const BuiltSet b = builtSets_[i];
      if (b.key != key) continue;
      if (b.out == out) return b.entry;
      const int base = static_cast<int>(program_->insts.size());
      auto moved = [&b, base, out](int32_t target) -> int32_t {
        if (target == b.out) return out;
        if (target >= b.first && target < b.last) return target - b.first + base;
        return target;
      };
      for (int at = b.first; at < b.last && !failed_; ++at) {
        Inst inst = program_->insts[static_cast<size_t>(at)];
        inst.out = moved(inst.out);
        inst.out1 = moved(inst.out1);
        New(inst);
      }
      return failed_ ? 0 : b.entry - b.first + base;
    }
    HookArray<int32_t> outer;
    const size_t outerCount = consCount_;
    Swap(&outer, &consTable_);
    consCount_ = 0;
    const int first = static_cast<int>(program_->insts.size());
    const int entry = build();
    const int last = static_cast<int>(program_->insts.size());
    Swap(&outer, &consTable_);
    consCount_ = outerCount;
    if (failed_) return 0;
    // An entry before `first` is an instruction that was there already (a set no character
    // meets goes straight on): nothing to remember.
    if (entry >= first && !builtSets_.Push({key, first, last, entry, out})) failed_ = true;
    return entry;
  }
  static void Swap(HookArray<int32_t>* a, HookArray<int32_t>* b) {
    HookArray<int32_t> t;
    t.Adopt(a);
    a->Adopt(b);
    b->Adopt(&t);
  }

  // The characters of 128 or more whose properties `member` accepts, as runs.
  template <typename Member>
  bool PropertyChars(Member member, HookArray<CharRange>* chars) {
    const PropertyRuns& runs = UnicodePropertyRuns();
    if (!runs.complete) return false;
    for (size_t i = 0; i < runs.count; ++i) {
      const uint32_t last = runs.Last(i);
      if (last < 0x80 || !member(runs.properties[i])) continue;
      if (!AddChars(chars, runs.start[i] < 0x80 ? 0x80 : runs.start[i], last)) return false;
    }
    return true;
  }

  // A character type in UTF-8 mode, as MatchTypeUtf8 judges it: ASCII by the type table, every
  // other proper character by its Unicode properties; a byte that starts no proper character has
  // none, so a negated type takes it alone (the stray continuation bytes, 0xFE and 0xFF here; a
  // lead byte without its character only where the subject has none, see needsProperLeads).
  int TypeUtf8(uint8_t type, int out) {
    if (HasFlag(type, kNegated)) program_->needsProperLeads = true;
    return RememberedSet(reinterpret_cast<const void*>(uintptr_t{type}), out,
                         [this, type, out] { return BuildTypeUtf8(type, out); });
  }
  int BuildTypeUtf8(uint8_t type, int out) {
    const bool plain = !HasFlag(type, kNegated);
    const uint8_t bit = CharTypeBit(type);
    const int which = (type - OpNotDigit) & 7;
    HookArray<CharRange>& chars = typeChars_[which];
    if (!typeCharsMade_[which]) {
      const uint16_t property = TypeProperty(type);
      auto member = [property, plain](uint16_t properties) {
        return ((properties & property) != 0) == plain;
      };
      if (!PropertyChars(member, &chars)) {
        failed_ = true;
        return 0;
      }
      typeCharsMade_[which] = true;
    }
    ByteSet singles = EmptySet();
    for (int c = 0; c < 0x80; ++c) {
      if (((options_.charTypes[c] & bit) != 0) == plain) Add(&singles, c);
    }
    if (!plain) {
      AddRange(&singles, 0x80, 0xBF);
      AddRange(&singles, 0xFE, 0xFF);
    }
    return SetUnit(singles, chars, false, out);
  }

  // A caseless character of UTF-8 mode, as MatchFoldedUtf8 compares it: an ASCII character with
  // an ASCII one through the folding table, every other pair by Unicode simple case folding (the
  // characters of its case orbit); a subject byte that starts no proper character meets none.
  int CaselessCharUtf8(uint32_t value, int out) {
    uint32_t orbit[16];
    int members = 0;
    orbit[members++] = value;
    for (uint32_t m = UnicodeNextInOrbit(value); m != value; m = UnicodeNextInOrbit(m)) {
      if (members == 16) {
        failed_ = true;
        return 0;
      }
      orbit[members++] = m;
    }
    ByteSet singles = EmptySet();
    if (value < 0x80) {
      for (int c = 0; c < 0x80; ++c) {
        if (options_.lowerCase[c] == options_.lowerCase[value]) Add(&singles, c);
      }
    }
    for (int i = 1; i < members; ++i) {  // sorted, by insertion
      for (int j = i; j > 0 && orbit[j] < orbit[j - 1]; --j) {
        const uint32_t t = orbit[j];
        orbit[j] = orbit[j - 1];
        orbit[j - 1] = t;
      }
    }
    HookArray<CharRange> chars;
    for (int i = 0; i < members; ++i) {
      if (orbit[i] < 0x80) {
        if (value >= 0x80) Add(&singles, static_cast<int>(orbit[i]));
      } else if (!AddChars(&chars, orbit[i], orbit[i])) {
        failed_ = true;
        return 0;
      }
    }
    return SetUnit(singles, chars, false, out);
  }

  // A caseless literal run of UTF-8 mode, going on at `next`: character by character as decoded
  // within the run; a byte that starts no proper character there matches only itself.
  int CaselessCharsUtf8(const uint8_t* text, size_t length, int next) {
    struct Piece {
      uint32_t value;
      bool proper;
    };
    HookArray<Piece> pieces;
    for (size_t i = 0; i < length;) {
      const Utf8Char c = DecodeUtf8(text + i, text + length);
      const bool proper = c.length > 0;
      if (!pieces.Push({proper ? c.value : text[i], proper})) {
        failed_ = true;
        return 0;
      }
      i += proper ? static_cast<size_t>(c.length) : 1;
    }
    for (size_t i = pieces.size(); i-- > 0 && !failed_;) {
      if (pieces[i].proper) {
        next = CaselessCharUtf8(pieces[i].value, next);
      } else {
        ByteSet only = EmptySet();
        Add(&only, static_cast<int>(pieces[i].value));
        next = Byte(only, next);
      }
    }
    return next;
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

  // A class in UTF-8 mode, as ReadClassChar and InClass or InWideClass read it. A byte below 0xC0
  // is a character by itself; a lead byte needs its continuation bytes, and the character they
  // encode is a member by its bit (values up to 255) or, above 255, as `highMembers` says, or,
  // for an OpWideClass with terms or ranges (`wide`), as InWideClassAbove255 judges it. Overlong
  // forms are no member.
  int ClassUtf8(const uint8_t* bitmap, bool highMembers, const uint8_t* wide, int out) {
    return RememberedSet(bitmap, out, [this, bitmap, highMembers, wide, out] {
      return BuildClassUtf8(bitmap, highMembers, wide, out);
    });
  }
  int BuildClassUtf8(const uint8_t* bitmap, bool highMembers, const uint8_t* wide, int out) {
    auto bit = [bitmap](int value) { return (bitmap[value >> 3] >> (value & 7)) & 1; };
    ByteSet single = EmptySet();
    for (int c = 0; c < 0xC0; ++c) {
      if (bit(c)) Add(&single, c);
    }
    HookArray<CharRange> chars;
    bool ok = true;
    for (int c = 0x80; c <= 0xFF; ++c) {
      if (bit(c)) ok = ok && AddChars(&chars, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    }
    if (wide) {
      ok = ok && WideChars(wide, &chars);
    } else if (highMembers) {
      ok = ok && AddChars(&chars, 0x100, kLargestValue);
    }
    if (!ok) {
      failed_ = true;
      return 0;
    }
    return SetUnit(single, chars, true, out);
  }

  // The members above 255 of an OpWideClass with terms or ranges, appended to `chars`. Membership
  // changes only where the properties change or a range begins or ends, so it is judged once per
  // piece between such places, by the backtracker's own function.
  bool WideChars(const uint8_t* item, HookArray<CharRange>* chars) {
    const int terms = item[kWideTermCount];
    const uint8_t* ranges = item + kWideTerms + 3 * terms;
    const unsigned rangeCount = Get16(ranges);
    auto read32 = [](const uint8_t* at) {
      return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
    };
    // The places where a range begins or ends, in order (the ranges are sorted and disjoint).
    auto rangeBound = [&](unsigned i) -> uint64_t {
      const uint8_t* range = ranges + 2 + 8 * (i / 2);
      return (i & 1) ? uint64_t{read32(range + 4)} + 1 : uint64_t{read32(range)};
    };
    const PropertyRuns& runs = UnicodePropertyRuns();
    if (terms > 0 && !runs.complete) return false;
    size_t run = 0;
    unsigned bound = 0;
    for (uint64_t at = 0x100; at <= kLargestValue;) {
      uint64_t next = uint64_t{kLargestValue} + 1;
      if (terms > 0) {
        while (run < runs.count && runs.start[run] <= at) ++run;
        if (run < runs.count && runs.start[run] < next) next = runs.start[run];
      }
      while (bound < 2 * rangeCount && rangeBound(bound) <= at) ++bound;
      if (bound < 2 * rangeCount && rangeBound(bound) < next) next = rangeBound(bound);
      if (InWideClassAbove255(item, static_cast<uint32_t>(at)) &&
          !AddChars(chars, static_cast<uint32_t>(at), static_cast<uint32_t>(next - 1))) {
        return false;
      }
      at = next;
    }
    return true;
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
    UnitSpec u{kUnitByte, EmptySet(), bitmap, highMembers, nullptr, 0};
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
    if (!IsCharType(type)) return false;
    if (utf8_) {
      // Whole characters by their Unicode properties, given back by characters: a negated type
      // takes every continuation byte alone, which is its guard.
      u->kind = kUnitTypeUtf8;
      u->type = type;
      if (HasFlag(type, kNegated)) *guard = SetIndex(continuation_);
      return true;
    }
    u->kind = kUnitByte;
    u->set = TypeSet(type);
    return true;
  }

  // One item of a branch, with the run-time options in force there, going on at `next`.
  int Item(const uint8_t* item, unsigned options, int next) {
    const uint8_t op = *item;
    switch (op) {
      case OpSetOptions:
        return next;  // its options were applied to the items after it
      case OpChars:
        // UTF-8 mode folds by Unicode simple case folding, character by character. (The negated
        // character and the repeats of one byte fold by the folding table there, as below.)
        if (utf8_ && (options & OptCaseless)) return CaselessCharsUtf8(item + 2, item[1], next);
        for (int i = item[1]; i-- > 0;) next = Byte(LiteralSet(item[2 + i], options), next);
        return next;
      case OpNotChar:
        if (utf8_) {
          UnitSpec u{kUnitNotCharUtf8, LiteralSet(item[1], options), nullptr, false, nullptr, 0};
          return Unit(u, next);
        }
        return Byte(Complement(LiteralSet(item[1], options)), next);
      case OpNotDigit: case OpDigit: case OpNotWhitespace: case OpWhitespace:
      case OpNotWordChar: case OpWordChar:
        if (utf8_) return TypeUtf8(op, next);
        return Byte(TypeSet(op), next);
      case OpAnyChar: {
        UnitSpec u{};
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
        // UTF-8 mode judges whole characters by their Unicode properties; the program's byte test
        // is the same beside ASCII only.
        if (utf8_) program_->needsAsciiContext = true;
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
        const uint8_t* wide = nullptr;
        if (op == OpWideClass) {
          // Without property terms and ranges its characters above 255 are all members or none.
          bitmap = item + kWideBitmap;
          highMembers = (item[kWideFlags] & kWideClassNegated) != 0;
          const uint8_t* ranges = item + kWideTerms + 3 * item[kWideTermCount];
          if (item[kWideTermCount] != 0 || Get16(ranges) != 0) wide = item;
        }
        UnitSpec u = ClassUnit(bitmap, highMembers, &guard);
        u.wide = wide;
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
      UnitSpec u{};
      int guard = -1;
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
  HookArray<int32_t> setTable_;   // the sets, by hash
  HookArray<BuiltSet> builtSets_;  // the types and classes built so far
  HookArray<int32_t> consTable_;  // instructions made by Cons, by hash
  size_t consCount_ = 0;
  HookArray<CharRange> typeChars_[8];  // the characters of 128 or more of each type, once made
  bool typeCharsMade_[8] = {};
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

bool AsciiStretch(const uint8_t* subject, int length, int from, int to) {
  if (from < 0) from = 0;
  if (to > length) to = length;
  uint8_t any = 0;
  for (int i = from; i < to; ++i) any |= subject[i];
  return any < 0x80;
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
