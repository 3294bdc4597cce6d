// Single items and their repeats: literal runs, one byte equal or unequal to a given byte, one
// byte of a character type, one character of a class, the text of a back reference. A repeat
// consumes greedily in a tight loop and recurses only while giving back (one continuation call per
// unit); a lazy repeat makes one continuation call per unit.
#include <string.h>

#include "char_tables.h"
#include "line_end.h"
#include "matcher.h"
#include "pattern_format.h"
#include "unicode.h"

namespace vre {

namespace {

constexpr int64_t kUnlimited = kNoUpperBound;

// The bounds of a repeat opcode 18-44, or of the optional suffix after a class or back reference
// (none there: exactly once).
using RepeatBounds = RepeatCount;
inline RepeatBounds SuffixBounds(const uint8_t* suffix) {
  return IsRepeatSuffix(*suffix) ? RepeatCountOf(suffix) : RepeatBounds{1, 1, false};
}

inline const uint8_t* AfterSuffix(const uint8_t* suffix) {
  return IsRepeatSuffix(*suffix) ? suffix + ItemLength(suffix) : suffix;
}

inline ItemStep Fail(const uint8_t* position) { return {position, kNoMatch}; }
inline ItemStep Continue(const uint8_t* position) { return {position, kItemContinue}; }

// The repeat driver charges the bytes it takes and each byte it tests or gives back without a
// continuation call to the search's unit budget (MatchLimits): Spend answers false once it is
// spent, and the repeat then stops the search.
inline bool Spend(MatchState* state, int64_t units) { return (state->unitsLeft -= units) >= 0; }
inline ItemStep Exhausted(MatchState* state, const uint8_t* position) {
  return {position, AbortMatch(state, ResultMatchLimit)};
}

// When the rest of the pattern begins with a non-empty literal run, or (in byte mode) with a class that
// must match at least once, a continuation call can only succeed where the subject holds a byte
// that run or class accepts. The repeat loops test that byte before they call: the answer is the
// same, only the hopeless calls are saved.
struct NextGuard {
  int byte;               // the literal run's first byte (folded when caseless), or -1
  const uint8_t* fold;    // the folding table for `byte` when caseless, else null
  const uint8_t* bitmap;  // the class bitmap, or null
  uint8_t typeBit;        // a character type's bit in the type table (byte mode), or 0
  uint8_t typeWant;       // the value of that bit the type takes
  // A back reference that must take one copy at least: the vector index of its group's pair, or
  // 0. The copy's first byte is tested with the pair in force at the test (caseless through
  // `fold`).
  int backPair;
  // UTF-8 mode: a character type (4-9) whose test the character at the position must pass, or 0
  // (kTuneTypeGuardUtf8).
  uint8_t utf8Type;
};

// The guard may look past the closing bracket of a plain group (one that does not repeat and whose
// end records nothing or a pair that fits; an end that notes an overflow must run), past the end of
// the branch the repeat ends, and past option settings. Behind a closing bracket the options are
// those in force where the group began: when case sensitivity may change inside the pattern, a
// literal is then tested caselessly, which accepts every byte the exact test would.
constexpr NextGuard kNoGuard{-1, nullptr, nullptr, 0, 0, 0, 0};

[[gnu::noinline]] NextGuard FindGuard(const uint8_t* next, const MatchState* state,
                                      unsigned activeOptions) {
  const bool pastGroupEnds = (state->tuning & kTuneGuardPastGroupEnd) != 0;
  bool optionsUnsure = false;
  bool passedGroupEnd = false;  // a group end set between may set the pair a back reference reads
  uint8_t op = *next;
  // Most repeats end their pattern or stand before an item that gives no guard: each opcode is
  // compared once on the way.
  for (; pastGroupEnds; op = *next) {
    if (op == OpKet) {
      const uint8_t* opening = next - Get16(next + 1);
      if (*opening != OpGroup) {
        const int n = CaptureNumber(*opening);
        if (n == 0 || 2 * n >= state->pairLimit) break;
      }
      next += kLinkItemLength;
      optionsUnsure = optionsUnsure || state->caseChanges;
      passedGroupEnd = true;
    } else if (op == OpAlt) {
      do next += Get16(next + 1); while (*next == OpAlt);
    } else if (op == OpSetOptions) {
      activeOptions = next[1];
      optionsUnsure = false;
      next += LengthOf(OpSetOptions);
    } else {
      break;
    }
  }
  uint8_t type;
  switch (op) {
    case OpChars:
      if (next[1] == 0) return kNoGuard;
      if ((activeOptions & OptCaseless) || optionsUnsure) {
        // In UTF-8 mode a character may fold alike with one that begins with another byte.
        if (state->utf8Mode && FoldsBeyondByte(next[2])) return kNoGuard;
        return {state->lowerCase[next[2]], state->lowerCase, nullptr, 0, 0};
      }
      return {next[2], nullptr, nullptr, 0, 0};
    case OpClass: {
      if (state->utf8Mode) return kNoGuard;
      const uint8_t* suffix = next + LengthOf(OpClass);
      const bool mayBeEmpty = IsRepeatSuffix(*suffix) && !NeedsOneUnit(InfoOf(*suffix).form) &&
                              (KindOf(*suffix) != OperandKind::kTwoCounts || Get16(suffix + 1) == 0);
      return mayBeEmpty ? kNoGuard : NextGuard{-1, nullptr, next + 1, 0, 0};
    }
    case OpBackRef: {
      const uint8_t* suffix = next + LengthOf(OpBackRef);
      if (passedGroupEnd || !(state->tuning & kTuneBackRefFirstByte) ||
          (IsRepeatSuffix(*suffix) && RepeatCountOf(suffix).minimum == 0) ||
          ((activeOptions & OptCaseless) && state->utf8Mode)) {
        return kNoGuard;
      }
      const uint8_t* fold = (activeOptions & OptCaseless) ? state->lowerCase : nullptr;
      return {-1, fold, nullptr, 0, 0, 2 * next[1]};
    }
    // A character type, alone or repeated at least once (in byte mode, where it tests one byte).
    case OpNotDigit:
    case OpDigit:
    case OpNotWhitespace:
    case OpWhitespace:
    case OpNotWordChar:
    case OpWordChar:
      type = op;
      break;
    case OpTypePlus:
    case OpTypeMinPlus:
      type = next[RepeatOperandOffset(op)];
      break;
    case OpTypeExact:
      if (Get16(next + 1) == 0) return kNoGuard;
      type = next[RepeatOperandOffset(op)];
      break;
    default:
      return kNoGuard;
  }
  static_assert(NeedsOneUnit(InfoOf(OpTypePlus).form) && NeedsOneUnit(InfoOf(OpTypeMinPlus).form) &&
                NeedsOneUnit(InfoOf(OpTypeExact).form),
                "the type repeats that take at least one byte");
  if (!pastGroupEnds || !IsCharType(type)) return kNoGuard;
  if (state->utf8Mode) {
    if (!(state->tuning & kTuneTypeGuardUtf8)) return kNoGuard;
    NextGuard guard = kNoGuard;
    guard.utf8Type = type;
    return guard;
  }
  const uint8_t bit = CharTypeBit(type);
  return {-1, nullptr, nullptr, bit, HasFlag(type, kNegated) ? uint8_t{0} : bit};
}

// Items that never give a guard and often follow a repeat: the end of the pattern and the tests of
// a position. Past closing brackets to one of them, whether or not the walk would pass those
// brackets, there is nothing to find.
constexpr uint64_t kNoGuardOpcodes =
    (uint64_t{1} << OpEnd) | (uint64_t{1} << OpWordBoundary) | (uint64_t{1} << OpNotWordBoundary) |
    (uint64_t{1} << OpDollar) | (uint64_t{1} << OpCircumflex) | (uint64_t{1} << OpEndOfSubject) |
    (uint64_t{1} << OpEndOrFinalLineEnd) | (uint64_t{1} << OpStartOfSubject);
static_assert(OpEndOfSubject < 64 && OpDollar < 64, "the opcodes fit the mask");

// Most repeats end their pattern or stand before such a test: the answer then costs no call.
[[gnu::always_inline]] inline NextGuard GuardAfter(const uint8_t* next, const MatchState* state,
                                                   unsigned activeOptions) {
  const uint8_t* item = next;
  while (*item == OpKet) item += kLinkItemLength;
  if (*item < 64 && ((kNoGuardOpcodes >> *item) & 1)) return kNoGuard;
  return FindGuard(next, state, activeOptions);
}

// One character of type 4-9 at `position` (before the end) in UTF-8 mode: the position after it,
// or null. ASCII is judged by the pattern's type table, every other character by its Unicode
// properties; a byte that starts no proper character has none, so the negated types take it alone.
// The bits a character type tests (kUniSpace, kUniDigit, kUniWord) of every character below
// U+0800, made from the Unicode tables on first use: a two-byte character, the most common kind
// beyond ASCII in the text of European languages, is then judged with one load instead of the
// three-stage look-up.
struct TypeBitsBelow800 {
  static constexpr uint16_t kTested = kUniSpace | kUniDigit | kUniWord;
  static_assert(kTested < 0x100, "the bits fit a byte");
  uint8_t bits[0x800];
  TypeBitsBelow800() {
    for (uint32_t c = 0; c < 0x800; ++c) bits[c] = static_cast<uint8_t>(UnicodeProperties(c) & kTested);
  }
};

inline uint8_t TypeBitsOf2ByteCharacter(uint32_t c) {
  static const TypeBitsBelow800 table;
  return table.bits[c];
}

[[gnu::always_inline]] inline const uint8_t* MatchTypeUtf8(const uint8_t* position,
                                                          const uint8_t* end, uint8_t type,
                                                          const uint8_t* types) {
  const bool plain = !HasFlag(type, kNegated);
  const uint8_t byte = *position;
  if (byte < 0x80) {
    return ((types[byte] & CharTypeBit(type)) != 0) == plain ? position + 1 : nullptr;
  }
  // A proper two-byte character (C0 and C1 begin only overlong forms).
  if (byte >= 0xC2 && byte < 0xE0 && end - position >= 2 && IsContinuationByte(position[1])) {
    const uint32_t value = (uint32_t{byte & 0x1Fu} << 6) | (position[1] & 0x3Fu);
    const bool member = (TypeBitsOf2ByteCharacter(value) & TypeProperty(type)) != 0;
    return member == plain ? position + 2 : nullptr;
  }
  const Utf8Char c = DecodeUtf8(position, end);
  if (c.length == 0) return plain ? nullptr : position + 1;
  const bool member = (UnicodeProperties(c.value) & TypeProperty(type)) != 0;
  return member == plain ? position + c.length : nullptr;
}

inline int TryRest(const NextGuard& guard, const uint8_t* position, const uint8_t* next,
                   int pairTop, MatchState* state, unsigned activeOptions,
                   GroupStartRecord* groupStart) {
  if (guard.byte >= 0) {
    if (position >= state->subjectEnd) return kNoMatch;
    const int byte = guard.fold ? guard.fold[*position] : *position;
    if (byte != guard.byte) return kNoMatch;
  } else if (guard.bitmap) {
    if (position >= state->subjectEnd) return kNoMatch;
    if ((guard.bitmap[*position >> 3] & (1u << (*position & 7))) == 0) return kNoMatch;
  } else if (guard.typeBit) {
    if (position >= state->subjectEnd) return kNoMatch;
    if ((state->charTypes[*position] & guard.typeBit) != guard.typeWant) return kNoMatch;
  } else if (guard.utf8Type) {
    if (position >= state->subjectEnd ||
        !MatchTypeUtf8(position, state->subjectEnd, guard.utf8Type, state->charTypes)) {
      return kNoMatch;
    }
  } else if (const int pair = guard.backPair; pair != 0) {
    // As the back reference reads its group: set, and not empty (an empty copy matches anywhere).
    const int* vector = state->offsets;
    if (pair < pairTop && pair < state->pairLimit && vector[pair] >= 0 &&
        vector[pair + 1] > vector[pair]) {
      if (position >= state->subjectEnd) return kNoMatch;
      const uint8_t first = state->subjectStart[vector[pair]];
      if (guard.fold ? guard.fold[first] != guard.fold[*position] : first != *position) {
        return kNoMatch;
      }
    }
  }
  // The rest is the outermost group's end and OpEnd: what the matcher would do there, done here
  // (kTuneEndAfterRepeat).
  if (next[0] == OpKet && next[kLinkItemLength] == OpEnd && (state->tuning & kTuneEndAfterRepeat) &&
      next - Get16(next + 1) == state->codeStart && *state->codeStart == OpGroup) {
    if (state->rejectEmpty && position == state->attemptStart) return kNoMatch;
    state->matchEnd = position;
    state->matchPairTop = pairTop;
    return kMatched;
  }
  return MatchRest(position, next, pairTop, state, activeOptions, groupStart);
}

// A byte that every match of the rest of the pattern from `next` reads at or after the position
// where the rest starts, or -1: the first byte of the first non-empty case-sensitive literal that
// every path to the end passes. Items that take bytes or test a position are passed (each leaves
// the position where it was or further on), and so are whole groups of any kind other than those
// of one plain or capturing branch, which are entered; an atomic group's or an assertion's end
// ends the walk, since what follows it runs outside this call (an assertion's, from its start).
int ByteRequiredAhead(const uint8_t* p, const MatchState* state, unsigned activeOptions) {
  if ((activeOptions & OptCaseless) || state->caseChanges) return -1;
  for (int items = 0; items < 64; ++items) {
    const uint8_t op = *p;
    if (op == OpChars) {
      if (p[1] > 0) return p[2];
      p += LengthOf(OpChars);
      continue;
    }
    if (op == OpGroup || CaptureNumber(op) != 0) {
      if (p[Get16(p + 1)] == OpKet || p[Get16(p + 1)] == OpKetRepeat ||
          p[Get16(p + 1)] == OpKetMinRepeat) {
        p += kLinkItemLength;  // one branch: its items come first
      } else {
        p = SkipToGroupEnd(p) + kLinkItemLength;
      }
      continue;
    }
    switch (op) {
      case OpStartOfSubject: case OpNotWordBoundary: case OpWordBoundary:
      case OpEndOrFinalLineEnd: case OpEndOfSubject: case OpCircumflex: case OpDollar:
      case OpAnyChar: case OpNotChar:
      case OpNotDigit: case OpDigit: case OpNotWhitespace: case OpWhitespace:
      case OpNotWordChar: case OpWordChar:
      case OpRecurse:
        p += LengthOf(op);
        continue;
      case OpSetOptions:
        if (p[1] & OptCaseless) return -1;
        p += LengthOf(OpSetOptions);
        continue;
      case OpClass: case OpWideClass: case OpBackRef: {
        const size_t length = ItemLength(p);
        if (length == 0) return -1;
        p += length;
        if (IsRepeatSuffix(*p)) p += ItemLength(p);
        continue;
      }
      case OpAlt:
        p = SkipToGroupEnd(p);
        continue;
      case OpKet: case OpKetRepeat: case OpKetMinRepeat: {
        const uint8_t opening = *(p - Get16(p + 1));
        if (HasFlag(opening, kAssertion) || opening == OpAtomicGroup) return -1;
        p += kLinkItemLength;
        continue;
      }
      case OpAssertAhead: case OpAssertNotAhead: case OpAssertBehind: case OpAssertNotBehind:
      case OpAtomicGroup: case OpConditional:
        p = SkipToGroupEnd(p) + kLinkItemLength;
        continue;
      case OpOptionalGroup: case OpMinOptionalGroup:
        p = SkipToGroupEnd(p + LengthOf(op)) + kLinkItemLength;
        continue;
      default:
        if (HasFlag(op, kRepeatOfItem)) {
          p += ItemLength(p);
          continue;
        }
        return -1;  // the end of the pattern, or an item the walk does not know
    }
  }
  return -1;
}

// The last position at or after `from` that holds `byte`, or null when none does; `*known` false
// when that is not yet known because finding out would read more than `budget` bytes the call
// has not searched. What the search learns is kept in the state for the rest of the call (the
// subject does not change), so no byte is searched twice for one byte value.
const uint8_t* LastOccurrence(MatchState* state, uint8_t byte, const uint8_t* from, size_t budget,
                              bool* known) {
  if (state->aheadByte != byte) {
    state->aheadByte = byte;
    state->aheadFrom = state->subjectEnd;
    state->aheadAt = nullptr;
  }
  *known = true;
  if (state->aheadAt) return state->aheadAt >= from ? state->aheadAt : nullptr;
  if (from >= state->aheadFrom) return nullptr;
  const size_t unsearched = static_cast<size_t>(state->aheadFrom - from);
  const uint8_t* low = unsearched > budget ? state->aheadFrom - budget : from;
  const void* hit = memrchr(low, byte, static_cast<size_t>(state->aheadFrom - low));
  state->aheadFrom = low;
  if (hit) {
    state->aheadAt = static_cast<const uint8_t*>(hit);
    return state->aheadAt;
  }
  *known = low == from;
  return nullptr;
}

// Give-back positions tried before a repeat looks for the rest's required byte.
constexpr int kGiveBacksBeforeRequired = 8;

// One character for a class test: its value and the position after it. In UTF-8 mode a lead byte
// of 0xC0 or more starts a multi-byte character; a sequence cut off by the end, broken by a byte
// that is no continuation byte, or longer than its value needs (an overlong form) counts as one
// byte that no class holds (kNoClassMember). So the reader never passes the end, and a class member
// is only ever read from its one proper encoding, the one whose lead byte the start bitmap admits.
struct ClassChar {
  uint32_t value;
  const uint8_t* next;
};

constexpr uint32_t kNoClassMember = 0xFFFFFFFF;

inline ClassChar ReadClassChar(const uint8_t* position, const uint8_t* end, bool utf8) {
  const uint8_t lead = *position;
  if (!utf8 || lead < 0xC0) return {lead, position + 1};
  // A proper two-byte character (C0 and C1 begin only overlong forms) without the general loop.
  if (lead >= 0xC2 && lead < 0xE0 && end - position >= 2 && IsContinuationByte(position[1])) {
    return {(uint32_t{lead & 0x1Fu} << 6) | (position[1] & 0x3Fu), position + 2};
  }
  const int extra = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
  if (end - position - 1 < extra) return {kNoClassMember, position + 1};
  uint32_t value = lead & ((1u << (6 - extra)) - 1);
  for (int i = 1; i <= extra; ++i) {
    if (!IsContinuationByte(position[i])) return {kNoClassMember, position + 1};
    value = (value << 6) | (position[i] & 0x3F);
  }
  // The smallest value of each length: 0x80, 0x800, 0x10000, 0x200000, 0x4000000.
  constexpr uint32_t kSmallest[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (value < kSmallest[extra]) return {kNoClassMember, position + 1};
  return {value, position + 1 + extra};
}

// A class lists characters up to 255 only, so a character above 255 belongs to it exactly when the
// class is negated. The bitmap no longer says whether it was; in UTF-8 mode the bit of U+0080 tells:
// the compiler takes no member above 127 from the character tables there, so only negation (or a
// class that names U+0080 itself) sets it.
inline bool InClass(const uint8_t* bitmap, uint32_t value) {
  if (value > 255) {
    if (value == kNoClassMember) return false;
    value = 0x80;
  }
  return (bitmap[value >> 3] & (1u << (value & 7))) != 0;
}

// Caseless comparison in UTF-8 mode of the `length` bytes of text at `text` (a literal run or the
// text a group captured) with the subject at `position`: character by character under simple case
// folding, so the two may differ in length (k and the Kelvin sign, s and the long s). ASCII pairs
// are compared through the pattern's folding table without decoding; a byte that starts no proper
// character, on either side, matches only itself. The position after the subject's part, or null.
const uint8_t* MatchFoldedUtf8(const uint8_t* position, const uint8_t* text, size_t length,
                               const MatchState* state) {
  const uint8_t* fold = state->lowerCase;
  const uint8_t* end = state->subjectEnd;
  const uint8_t* textEnd = text + length;
  while (text < textEnd) {
    if (position >= end) return nullptr;
    const uint8_t a = *text;
    const uint8_t b = *position;
    if ((a | b) < 0x80) {
      if (fold[a] != fold[b]) return nullptr;
      ++text;
      ++position;
      continue;
    }
    const Utf8Char t = DecodeUtf8(text, textEnd);
    const Utf8Char s = DecodeUtf8(position, end);
    if (t.length == 0 || s.length == 0) {
      if (a != b) return nullptr;
      ++text;
      ++position;
      continue;
    }
    if (t.value != s.value && UnicodeFold(t.value) != UnicodeFold(s.value)) return nullptr;
    text += t.length;
    position += s.length;
  }
  return position;
}

// ---- The repeat driver ---------------------------------------------------------------------------
//
// Every repeat of a single item runs through RepeatItem, whatever the item: a byte tested by a
// predicate (character, negated character, the types 4-9), `.`, a class, a back reference. The
// driver owns the order of the work (the minimum, the lazy loop, the greedy run and giving back,
// every continuation call); a unit says how one item is taken and given back:
//   TakeMinimum(p, n)  exactly n items from p, or null (a unit of fixed size may refuse at once
//                      when fewer bytes remain)
//   TakeOne(p)         one item at p, which is before the end, or null
//   TakeMost(p, b)     as many items as match, up to maximum - minimum of bounds b
//   GiveBack(p, floor) the position one item before p, never below floor
//   OneStepTake(b)     (optional) TakeMost reads nothing, it jumps: the bytes it passes cost nothing
//   SingleBytes(), AcceptsByte(c)  (optional) every item is one byte, and which bytes are items:
//                      the driver then gives nothing back where the next item cannot start with
//                      such a byte, and gives back straight to a byte it can start with

// Units that take one item at a time with TakeOne: exactly `count` items, or null.
template <typename Unit>
const uint8_t* TakeCount(const Unit& unit, const uint8_t* p, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (!(p = unit.TakeOne(p))) return nullptr;
  }
  return p;
}
// ... and as many items as match, up to `room`.
template <typename Unit>
const uint8_t* TakeUpTo(const Unit& unit, const uint8_t* p, int64_t room) {
  for (int64_t i = 0; i < room; ++i) {
    const uint8_t* after = unit.TakeOne(p);
    if (!after) break;
    p = after;
  }
  return p;
}

// One byte tested by `test`. `utf8GiveBack`: giving back a byte also gives back the continuation
// bytes before it (the types in UTF-8 mode).
template <typename Test>
struct ByteUnit {
  Test test;
  const uint8_t* end;
  bool utf8GiveBack;

  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    if (count > end - p) return nullptr;
    for (int64_t i = 0; i < count; ++i, ++p) {
      if (!test(*p)) return nullptr;
    }
    return p;
  }
  const uint8_t* TakeOne(const uint8_t* p) const { return test(*p) ? p + 1 : nullptr; }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    const int64_t room = bounds.maximum - bounds.minimum;
    const uint8_t* limit = room < end - p ? p + room : end;
    while (p < limit && test(*p)) ++p;
    return p;
  }
  bool SingleBytes() const { return !utf8GiveBack; }
  bool AcceptsByte(uint8_t b) const { return test(b); }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    if (utf8GiveBack) {
      while (p > floor && IsContinuationByte(*p)) --p;
    }
    return p;
  }
};

template <typename Test>
ByteUnit<Test> MakeByteUnit(Test test, const uint8_t* end, bool utf8GiveBack) {
  return ByteUnit<Test>{test, end, utf8GiveBack};
}

// `.` (type 15): a byte that is not a line end (any byte with dot-all), with its continuation
// bytes in UTF-8 mode.
struct AnyUnit {
  const uint8_t* end;
  bool dotAll;
  bool utf8;
  LineEnds ends;

  const uint8_t* SkipContinuation(const uint8_t* p) const {
    while (p < end && IsContinuationByte(*p)) ++p;
    return p;
  }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    if (count > end - p) return nullptr;
    if (utf8) {
      for (int64_t i = 0; i < count; ++i) {
        if (p >= end || (!dotAll && IsLineEndByte(ends, *p))) return nullptr;
        p = SkipContinuation(p + 1);
      }
    } else if (!dotAll) {
      for (int64_t i = 0; i < count; ++i, ++p) {
        if (IsLineEndByte(ends, *p)) return nullptr;
      }
    } else {
      p += count;
    }
    return p;
  }
  const uint8_t* TakeOne(const uint8_t* p) const {
    if (!dotAll && IsLineEndByte(ends, *p)) return nullptr;
    return utf8 ? SkipContinuation(p + 1) : p + 1;
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    const int64_t room = bounds.maximum - bounds.minimum;
    if (utf8 && bounds.maximum != kUnlimited) {
      // Characters are counted; none runs past the end.
      for (int64_t i = 0; i < room; ++i) {
        if (p >= end || (!dotAll && IsLineEndByte(ends, *p))) break;
        p = SkipContinuation(p + 1);
      }
      return p;
    }
    const uint8_t* limit = room < end - p ? p + room : end;
    if (dotAll) return limit;
    return FindLineEndByte(ends, p, limit);
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    if (utf8) {
      while (p > floor && IsContinuationByte(*p)) --p;
    }
    return p;
  }
  bool OneStepTake(const RepeatBounds& bounds) const {
    return dotAll && !(utf8 && bounds.maximum != kUnlimited);
  }
  bool SingleBytes() const { return !utf8; }
  bool AcceptsByte(uint8_t b) const { return dotAll || !IsLineEndByte(ends, b); }
};

// The negated character in UTF-8 mode: its excluded byte is ASCII, so every other character is
// taken whole (a byte that starts no proper character alone, as the negated types take it).
inline const uint8_t* TakeNotCharUtf8(const uint8_t* p, const uint8_t* end, bool excluded) {
  if (excluded) return nullptr;
  const int length = DecodeUtf8(p, end).length;
  return p + (length > 0 ? length : 1);
}

// One character other than the excluded byte (`excluded` tests the character's first byte), in
// UTF-8 mode.
template <typename Test>
struct NotCharUnitUtf8 {
  Test excluded;
  const uint8_t* end;

  const uint8_t* TakeOne(const uint8_t* p) const { return TakeNotCharUtf8(p, end, excluded(*p)); }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    if (count > end - p) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
      if (p >= end || !(p = TakeOne(p))) return nullptr;
    }
    return p;
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    for (int64_t i = bounds.minimum; i < bounds.maximum && p < end; ++i) {
      const uint8_t* after = TakeOne(p);
      if (!after) break;
      p = after;
    }
    return p;
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    while (p > floor && IsContinuationByte(*p)) --p;
    return p;
  }
};

template <typename Test>
NotCharUnitUtf8<Test> MakeNotCharUnitUtf8(Test excluded, const uint8_t* end) {
  return NotCharUnitUtf8<Test>{excluded, end};
}

// One character of a type 4-9 in UTF-8 mode; ASCII is taken without a call.
struct TypeUnitUtf8 {
  const uint8_t* types;
  const uint8_t* end;
  uint8_t type;
  uint8_t bit;   // the type's bit in the type table
  uint8_t want;  // bit when the plain type, 0 when negated

  TypeUnitUtf8(const uint8_t* t, const uint8_t* e, uint8_t op)
      : types(t), end(e), type(op), bit(CharTypeBit(op)),
        want(HasFlag(op, kNegated) ? 0 : CharTypeBit(op)) {}

  const uint8_t* TakeOne(const uint8_t* p) const {
    if (*p < 0x80) return (types[*p] & bit) == want ? p + 1 : nullptr;
    return MatchTypeUtf8(p, end, type, types);
  }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    if (count > end - p) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
      if (p >= end || !(p = TakeOne(p))) return nullptr;
    }
    return p;
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    int64_t room = bounds.maximum - bounds.minimum;
    while (room > 0 && p < end) {
      // A run of ASCII in one tight loop on the type table: there a character is a byte.
      const uint8_t* limit = room < end - p ? p + room : end;
      const uint8_t* start = p;
      while (p < limit && *p < 0x80 && (types[*p] & bit) == want) ++p;
      room -= p - start;
      if (p == limit || *p < 0x80) break;
      const uint8_t* after = MatchTypeUtf8(p, end, type, types);
      if (!after) break;
      p = after;
      --room;
    }
    return p;
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    while (p > floor && IsContinuationByte(*p)) --p;
    return p;
  }
  bool AcceptsAscii(uint8_t b) const { return (types[b] & bit) == want; }
};

}  // namespace

bool InWideClassAbove255(const uint8_t* item, uint32_t c) {
  if (c == kNoClassMember) return false;
  bool member = false;
  const uint8_t* term = item + kWideTerms;
  if (item[kWideTermCount] != 0) {
    // The properties only for a class with terms: one of ranges alone needs no look-up.
    const uint16_t properties = UnicodeProperties(c);
    for (int i = 0; i < item[kWideTermCount] && !member; ++i, term += 3) {
      member = ((properties & Get16(term)) != 0) != (term[2] != 0);
    }
  }
  if (!member) {
    // The ranges: sorted and disjoint, searched by halves.
    const uint8_t* ranges = item + kWideTerms + 3 * item[kWideTermCount];
    const auto read32 = [](const uint8_t* at) {
      return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
    };
    unsigned low = 0;
    unsigned high = Get16(ranges);
    ranges += 2;
    while (low < high) {
      const unsigned mid = (low + high) / 2;
      if (read32(ranges + 8 * mid + 4) < c) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    member = low < Get16(ranges - 2) && read32(ranges + 8 * low) <= c;
  }
  return member != ((item[kWideFlags] & kWideClassNegated) != 0);
}

namespace {

inline bool InWideClass(const uint8_t* item, uint32_t c) {
  if (c <= 255) return (item[kWideBitmap + (c >> 3)] & (1u << (c & 7))) != 0;
  return InWideClassAbove255(item, c);
}

// One character of an OpWideClass.
struct WideClassUnit {
  const uint8_t* item;
  const uint8_t* end;

  const uint8_t* TakeOne(const uint8_t* p) const {
    const ClassChar c = ReadClassChar(p, end, true);
    return InWideClass(item, c.value) ? c.next : nullptr;
  }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) {
      if (p >= end || !(p = TakeOne(p))) return nullptr;
    }
    return p;
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    const uint8_t* bitmap = item + kWideBitmap;
    int64_t room = bounds.maximum - bounds.minimum;
    while (room > 0 && p < end) {
      // A run of ASCII in one tight loop on the bitmap: there a character is a byte.
      const uint8_t* limit = room < end - p ? p + room : end;
      const uint8_t* start = p;
      while (p < limit && *p < 0x80 && (bitmap[*p >> 3] & (1u << (*p & 7)))) ++p;
      room -= p - start;
      if (p == limit || *p < 0x80) break;
      const uint8_t* after = TakeOne(p);
      if (!after) break;
      p = after;
      --room;
    }
    return p;
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    while (p > floor && IsContinuationByte(*p)) --p;
    return p;
  }
  bool AcceptsAscii(uint8_t b) const { return (item[kWideBitmap + (b >> 3)] >> (b & 7)) & 1; }
};

// One character of a class. Greedy consumption reads each character before it takes it, so that a
// non-member leaves the position before it.
struct ClassUnit {
  const uint8_t* bitmap;
  const uint8_t* end;
  bool utf8;

  const uint8_t* TakeOne(const uint8_t* p) const {
    const ClassChar c = ReadClassChar(p, end, utf8);
    return InClass(bitmap, c.value) ? c.next : nullptr;
  }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    for (int64_t i = 0; i < count; ++i) {
      if (p >= end || !(p = TakeOne(p))) return nullptr;
    }
    return p;
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    const int64_t room = bounds.maximum - bounds.minimum;
    if (!utf8) {
      const uint8_t* limit = room < end - p ? p + room : end;
      while (p < limit && InClass(bitmap, *p)) ++p;
      return p;
    }
    for (int64_t i = 0; i < room && p < end; ++i) {
      const uint8_t* after = TakeOne(p);
      if (!after) break;
      p = after;
    }
    return p;
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    --p;
    if (utf8) {
      while (p > floor && IsContinuationByte(*p)) --p;
    }
    return p;
  }
  bool SingleBytes() const { return !utf8; }
  bool AcceptsByte(uint8_t b) const { return InClass(bitmap, b); }
};

// One copy of the text a group captured, `length` bytes (never 0 here).
struct BackReferenceUnit {
  static constexpr bool kGivesBackCopies = true;
  int pairIndex;
  ptrdiff_t length;
  const MatchState* state;
  unsigned activeOptions;

  const uint8_t* TakeOne(const uint8_t* p) const {
    return CompareBackReference(pairIndex, p, length, state, activeOptions) ? p + length : nullptr;
  }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    return TakeCount(*this, p, count);
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    return TakeUpTo(*this, p, bounds.maximum - bounds.minimum);
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t*) const { return p - length; }
};

// One caseless copy of a captured text in UTF-8 mode: a copy may take more or fewer bytes than the
// text has, so giving one back walks the copies again from the floor.
struct FoldedBackReferenceUnit {
  static constexpr bool kGivesBackCopies = true;
  const uint8_t* text;
  size_t length;
  const MatchState* state;

  const uint8_t* TakeOne(const uint8_t* p) const { return MatchFoldedUtf8(p, text, length, state); }
  const uint8_t* TakeMinimum(const uint8_t* p, int64_t count) const {
    return TakeCount(*this, p, count);
  }
  const uint8_t* TakeMost(const uint8_t* p, const RepeatBounds& bounds) const {
    return TakeUpTo(*this, p, bounds.maximum - bounds.minimum);
  }
  const uint8_t* GiveBack(const uint8_t* p, const uint8_t* floor) const {
    const uint8_t* before = floor;
    for (const uint8_t* q = floor; q < p;) {
      before = q;
      q = TakeOne(q);
      if (!q) break;  // cannot happen: every copy up to p was taken this way
    }
    return before;
  }
};

// Automatic possessive repeats: a unit of single bytes (AcceptsByte) whose bytes the guard never
// admits gives nothing back, since every position it could give back holds one of its own bytes.
// Only the end of the greedy run can be followed by the next item.
// UTF-8 mode: whether no character passes both tests of character types a and b. A type and its
// negation never agree (a byte that starts no proper character passes only the negation). Beyond
// ASCII the White_Space characters are controls and separators, none a letter, mark, decimal digit
// or connector: \s excludes \w and \d there; in ASCII the pattern's table decides.
bool TypesExclusiveUtf8(uint8_t a, uint8_t b, MatchState* state) {
  const uint8_t bitA = CharTypeBit(a);
  const uint8_t bitB = CharTypeBit(b);
  if (bitA == bitB) return HasFlag(a, kNegated) != HasFlag(b, kNegated);
  if (HasFlag(a, kNegated) || HasFlag(b, kNegated) || (bitA != kCharSpace && bitB != kCharSpace)) {
    return false;
  }
  if (state->asciiSpaceTypes < 0) {
    int shared = 0;
    for (int c = 0; c < 0x80; ++c) {
      if (state->charTypes[c] & kCharSpace) shared |= state->charTypes[c];
    }
    state->asciiSpaceTypes = shared;
  }
  return (state->asciiSpaceTypes & (bitA | bitB) & ~kCharSpace) == 0;
}

template <typename Unit>
bool GivesNothingBack(const Unit& unit, const NextGuard& guard, MatchState* state) {
  if constexpr (requires { unit.type; unit.AcceptsAscii(uint8_t{0}); }) {
    // A character type: every position it could give back starts a character it took, which the
    // guard's type refuses when no character passes both.
    if (guard.utf8Type) return TypesExclusiveUtf8(unit.type, guard.utf8Type, state);
  }
  if constexpr (requires { unit.AcceptsAscii(uint8_t{0}); }) {
    // A unit of whole UTF-8 characters: every position it could give back starts a character it
    // took, so an ASCII guard byte it never takes is at none of them.
    if (guard.byte >= 0 && guard.byte < 0x80 && !guard.fold) {
      return !unit.AcceptsAscii(static_cast<uint8_t>(guard.byte));
    }
  }
  if constexpr (requires { unit.AcceptsByte(uint8_t{0}); }) {
    if (!unit.SingleBytes()) return false;
    if (guard.byte >= 0) return !guard.fold && !unit.AcceptsByte(static_cast<uint8_t>(guard.byte));
    if (guard.bitmap) {
      if constexpr (requires { unit.bitmap; }) {
        for (int i = 0; i < 32; ++i) {
          if (unit.bitmap[i] & guard.bitmap[i]) return false;
        }
        return true;
      }
    }
  }
  return false;
}

// The repeat of one item from `position`, `next` being the opcode after the whole repeat item.
template <typename Unit>
ItemStep RepeatItem(const Unit& unit, const uint8_t* position, const uint8_t* next,
                    const RepeatBounds& bounds, int pairTop, MatchState* state,
                    unsigned activeOptions, GroupStartRecord* groupStart,
                    const uint8_t** runEnd = nullptr) {
  const uint8_t* end = state->subjectEnd;
  const uint8_t* taken = unit.TakeMinimum(position, bounds.minimum);
  if (!taken) return Fail(position);
  if (!Spend(state, taken - position)) return Exhausted(state, position);
  position = taken;
  if (bounds.minimum == bounds.maximum) return Continue(position);
  const NextGuard guard = GuardAfter(next, state, activeOptions);
  if (bounds.lazy) {
    for (int64_t i = bounds.minimum;; ++i) {
      const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
      if (r != kNoMatch) return {position, r};
      if (!Spend(state, 1)) return Exhausted(state, position);
      if (i >= bounds.maximum || position >= end) return Fail(position);
      const uint8_t* after = unit.TakeOne(position);
      if (!after) return Fail(position);
      position = after;
    }
  }
  const uint8_t* floor = position;
  position = unit.TakeMost(position, bounds);
  if (runEnd) *runEnd = position;
  bool oneStep = false;
  if constexpr (requires { unit.OneStepTake(bounds); }) oneStep = unit.OneStepTake(bounds);
  if (!oneStep && !Spend(state, position - floor)) return Exhausted(state, position);
  if ((state->tuning & kTunePossessiveRepeats) && GivesNothingBack(unit, guard, state)) {
    const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
    return r != kNoMatch ? ItemStep{position, r} : Fail(position);
  }
  // The rest at the end of the greedy run first: most repeats meet it there (or end the pattern),
  // and then none of the give-back set-up below is made. Each way of giving back starts from the
  // position tried here; `tried` says that the current position has been tried.
  {
    const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
    if (r != kNoMatch) return {position, r};
    if (position == floor) return Fail(position);
  }
  bool tried = true;
  bool searchBack = false;
  if constexpr (requires { unit.AcceptsByte(uint8_t{0}); }) searchBack = unit.SingleBytes();
  // Units of whole UTF-8 characters: an ASCII byte always starts a character.
  if constexpr (requires { unit.AcceptsAscii(uint8_t{0}); }) searchBack = guard.byte < 0x80;
  if ((state->tuning & kTuneGiveBackSearch) && searchBack && guard.byte >= 0 && !guard.fold) {
    // Each byte given back is one position; only those holding the guard byte are worth a call,
    // so the loop jumps to the next one down (charging the bytes it passes, as stepping would).
    for (;;) {
      if (!tried) {
        const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
        if (r != kNoMatch) return {position, r};
        if (position == floor) return Fail(position);
      }
      tried = false;
      const void* hit = memrchr(floor, guard.byte, static_cast<size_t>(position - floor));
      const uint8_t* to = hit ? static_cast<const uint8_t*>(hit) : floor;
      if (!Spend(state, position - to)) return Exhausted(state, to);
      position = to;
      if (!hit) return Fail(position);  // the floor does not hold the byte either
    }
  }
  bool singleBytes = false;
  if constexpr (requires { unit.AcceptsByte(uint8_t{0}); }) singleBytes = unit.SingleBytes();
  if ((state->tuning & kTuneGiveBackSearch) && singleBytes && (guard.bitmap || guard.typeBit)) {
    // The same for a class or a type next: the loop passes the bytes the guard refuses. After a
    // few calls in vain it leaves the rest to the loop below, which may find the rest hopeless.
    const uint8_t* types = state->charTypes;
    const auto admits = [&guard, types](uint8_t b) {
      return guard.bitmap ? (guard.bitmap[b >> 3] & (1u << (b & 7))) != 0
                          : (types[b] & guard.typeBit) == guard.typeWant;
    };
    for (int calls = 0; calls < kGiveBacksBeforeRequired; ++calls) {
      if (!tried) {
        const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
        if (r != kNoMatch) return {position, r};
        if (position == floor) return Fail(position);
      }
      tried = false;
      const uint8_t* to = position - 1;
      while (to > floor && !admits(*to)) --to;
      if (!Spend(state, position - to)) return Exhausted(state, to);
      position = to;
      if (!admits(*to)) return Fail(position);  // only the floor was left, and it is refused
    }
  }
  // Back-reference units give back whole copies; every other unit one byte, or in UTF-8 mode one
  // character, so that each position holding an ASCII byte is one it gives back to.
  constexpr bool kCopies = requires { Unit::kGivesBackCopies; };
  int untilRequired = (state->tuning & kTuneGiveBackToRequired) && !kCopies ? kGiveBacksBeforeRequired : 0;
  for (;;) {
    if (!tried) {
      const int r = TryRest(guard, position, next, pairTop, state, activeOptions, groupStart);
      if (r != kNoMatch) return {position, r};
      if (position == floor) return Fail(position);
    }
    tried = false;
    if (untilRequired > 0 && --untilRequired == 0) {
      // The rest cannot match where its required byte does not occur at or after its start: the
      // positions past the byte's last occurrence are hopeless, and so are all when it has none.
      if (state->aheadCode != next || state->aheadCodeOptions != activeOptions) {
        state->aheadCode = next;
        state->aheadCodeOptions = activeOptions;
        state->aheadCodeByte = ByteRequiredAhead(next, state, activeOptions);
      }
      const int byte = state->aheadCodeByte;
      if (byte >= 0 && (byte < 0x80 || !state->utf8Mode)) {
        const size_t budget = 4096 + 64 * static_cast<size_t>(position - floor);
        bool known = false;
        const uint8_t* last =
            LastOccurrence(state, static_cast<uint8_t>(byte), floor, budget, &known);
        const uint8_t* to = last ? last : floor;
        if (known && to < position) {
          // Charged as stepping there would be (UTF-8 mode steps by characters: less is charged).
          if (!Spend(state, state->utf8Mode ? 1 : position - to)) return Exhausted(state, to);
          position = to;
          if (!last) return Fail(position);
          continue;
        }
      }
    }
    if (!Spend(state, 1)) return Exhausted(state, position);
    position = unit.GiveBack(position, floor);
  }
}

}  // namespace

namespace {

// Where the repeat at `code`, entered at `position`, notes the end of its greedy run: the candidate
// loop's covered starts (exec.cpp) then need not read the run again. Only the leading repeat that
// the loop named, at the start of the attempt: from one position its run always ends at the same
// place, whoever enters it.
inline const uint8_t** LeadingRunEndOut(const uint8_t* code, const uint8_t* position,
                                        MatchState* state) {
  return code == state->leadingRunItem && position == state->attemptStart ? &state->leadingRunEnd
                                                                          : nullptr;
}

}  // namespace

// ---- Single items -------------------------------------------------------------------------------

const uint8_t* MatchChars(const uint8_t* position, const uint8_t* code, const MatchState* state,
                          unsigned activeOptions) {
  const size_t length = code[1];
  const uint8_t* text = code + 2;
  if ((activeOptions & OptCaseless) && state->utf8Mode) {
    // ASCII pairs through the folding table here; from a byte of 128 or more on, character by
    // character.
    const uint8_t* fold = state->lowerCase;
    const size_t room = static_cast<size_t>(state->subjectEnd - position);
    const size_t ascii = length < room ? length : room;
    size_t i = 0;
    for (; i < ascii; ++i) {
      const uint8_t a = text[i];
      const uint8_t b = position[i];
      if ((a | b) >= 0x80) break;
      if (fold[a] != fold[b]) return nullptr;
    }
    if (i == length) return position + length;
    return MatchFoldedUtf8(position + i, text + i, length - i, state);
  }
  if (length > static_cast<size_t>(state->subjectEnd - position)) return nullptr;
  if (length == 0) return position;  // an empty run matches anywhere and reads nothing
  if (activeOptions & OptCaseless) {
    const uint8_t* fold = state->lowerCase;
    for (size_t i = 0; i < length; ++i) {
      if (fold[position[i]] != fold[text[i]]) return nullptr;
    }
  } else if (*position != *text ||
             (length > 1 && memcmp(position + 1, text + 1, length - 1) != 0)) {
    return nullptr;
  }
  return position + length;
}

const uint8_t* MatchNotChar(const uint8_t* position, uint8_t c, const MatchState* state,
                            unsigned activeOptions) {
  if (position >= state->subjectEnd) return nullptr;
  const bool excluded = (activeOptions & OptCaseless)
                            ? state->lowerCase[*position] == state->lowerCase[c]
                            : *position == c;
  if (state->utf8Mode) return TakeNotCharUtf8(position, state->subjectEnd, excluded);
  return excluded ? nullptr : position + 1;
}

const uint8_t* MatchAnyChar(const uint8_t* position, const MatchState* state,
                            unsigned activeOptions) {
  const uint8_t* end = state->subjectEnd;
  if (position >= end) return nullptr;
  if (!(activeOptions & OptDotAll) && IsLineEndByte(state->lineEnds, *position)) return nullptr;
  ++position;
  if (state->utf8Mode) {
    while (position < end && IsContinuationByte(*position)) ++position;
  }
  return position;
}

const uint8_t* MatchCharType(const uint8_t* position, uint8_t type, const MatchState* state) {
  if (position >= state->subjectEnd) return nullptr;
  if (state->utf8Mode) return MatchTypeUtf8(position, state->subjectEnd, type, state->charTypes);
  const bool member = (state->charTypes[*position] & CharTypeBit(type)) != 0;
  return member != HasFlag(type, kNegated) ? position + 1 : nullptr;
}

bool CompareBackReference(int pairIndex, const uint8_t* position, ptrdiff_t length,
                          const MatchState* state, unsigned activeOptions) {
  if (length > state->subjectEnd - position) return false;
  const uint8_t* source = state->subjectStart + state->offsets[pairIndex];
  if (activeOptions & OptCaseless) {
    const uint8_t* fold = state->lowerCase;
    for (ptrdiff_t i = 0; i < length; ++i) {
      if (fold[source[i]] != fold[position[i]]) return false;
    }
    return true;
  }
  return memcmp(source, position, static_cast<size_t>(length)) == 0;
}

// ---- Repeats ------------------------------------------------------------------------------------

ItemStep MatchRepeat(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
                     unsigned activeOptions, GroupStartRecord* groupStart) {
  const uint8_t op = *code;
  // The matcher calls this for the repeat opcodes only, whose rows sit at their own values: the
  // operand layout is read once, and none of the range tests of InfoOf is needed.
  if (op < OpStar || op > OpTypeExact) __builtin_unreachable();
  const uint32_t flags = kOpcodeInfo[op].flags;
  const int base = (flags & kOfType) ? OpTypeStar : (flags & kOfNotChar) ? OpNotStar : OpStar;
  const RepeatBounds bounds = RepeatCountOf(code);
  const bool counted = kOpcodeInfo[op].layout == OperandKind::kCountByte;
  const uint8_t operand = code[counted ? 1 + kCountSize : 1];
  const uint8_t* next =
      code + (counted ? LayoutLength(OperandKind::kCountByte) : LayoutLength(OperandKind::kByte));
  const uint8_t* end = state->subjectEnd;
  const bool caseless = (activeOptions & OptCaseless) != 0;
  const uint8_t* fold = state->lowerCase;
  auto repeat = [&](const auto& unit) {
    return RepeatItem(unit, position, next, bounds, pairTop, state, activeOptions, groupStart);
  };

  if (base == OpNotStar && state->utf8Mode) {
    if (caseless) {
      const uint8_t c = fold[operand];
      return repeat(MakeNotCharUnitUtf8([fold, c](uint8_t b) { return fold[b] == c; }, end));
    }
    return repeat(MakeNotCharUnitUtf8([operand](uint8_t b) { return b == operand; }, end));
  }
  if (base == OpStar || base == OpNotStar) {
    const bool equal = base == OpStar;
    if (caseless) {
      const uint8_t c = fold[operand];
      if (equal) return repeat(MakeByteUnit([fold, c](uint8_t b) { return fold[b] == c; }, end, false));
      return repeat(MakeByteUnit([fold, c](uint8_t b) { return fold[b] != c; }, end, false));
    }
    if (equal) return repeat(MakeByteUnit([operand](uint8_t b) { return b == operand; }, end, false));
    return repeat(MakeByteUnit([operand](uint8_t b) { return b != operand; }, end, false));
  }
  if (operand == OpAnyChar) {
    return repeat(AnyUnit{end, (activeOptions & OptDotAll) != 0, state->utf8Mode, state->lineEnds});
  }
  if (!IsCharType(operand)) return {position, AbortMatch(state, ResultCorruptCode)};
  const uint8_t* types = state->charTypes;
  if (state->utf8Mode) {
    return RepeatItem(TypeUnitUtf8{types, end, operand}, position, next, bounds, pairTop, state,
                      activeOptions, groupStart, LeadingRunEndOut(code, position, state));
  }
  const uint8_t bit = CharTypeBit(operand);
  const uint8_t want = HasFlag(operand, kNegated) ? 0 : bit;
  return repeat(MakeByteUnit([types, bit, want](uint8_t b) { return (types[b] & bit) == want; },
                             end, false));
}

namespace {

// The characters a unit takes greedily from p, one by one; null as soon as one of them begins with
// a continuation byte (see LeadingRunEndUtf8).
template <typename Unit>
const uint8_t* RunOfWholeCharacters(const Unit& unit, const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    const uint8_t* after = unit.TakeOne(p);
    if (!after) break;
    if (IsContinuationByte(*p)) return nullptr;
    p = after;
  }
  return p;
}

}  // namespace

bool RunMayTakeStrayUtf8(const uint8_t* item) {
  const uint8_t op = *item;
  // A class reads a continuation byte that starts no character as the value of the byte.
  const auto holdsContinuationValues = [](const uint8_t* bitmap) {
    for (int i = 0x80 / 8; i < 0xC0 / 8; ++i) {
      if (bitmap[i]) return true;
    }
    return false;
  };
  if (op == OpWideClass) return holdsContinuationValues(item + kWideBitmap);
  if (op == OpClass) return holdsContinuationValues(item + 1);
  // Of the types only the negated ones take such a byte; a negated character takes it too.
  return !(HasFlag(op, kRepeatOfItem) && HasFlag(op, kOfType) &&
           IsCharType(item[RepeatOperandOffset(op)]) &&
           !HasFlag(item[RepeatOperandOffset(op)], kNegated));
}

const uint8_t* LeadingRunEndUtf8(const uint8_t* item, const uint8_t* position,
                                 const MatchState* state, unsigned activeOptions) {
  const uint8_t* end = state->subjectEnd;
  const uint8_t op = *item;
  if (op == OpWideClass) return RunOfWholeCharacters(WideClassUnit{item, end}, position, end);
  if (op == OpClass) return RunOfWholeCharacters(ClassUnit{item + 1, end, true}, position, end);
  if (!HasFlag(op, kRepeatOfItem)) return nullptr;
  const uint8_t operand = item[RepeatOperandOffset(op)];
  if (HasFlag(op, kOfType)) {
    if (!IsCharType(operand)) return nullptr;
    return RunOfWholeCharacters(TypeUnitUtf8{state->charTypes, end, operand}, position, end);
  }
  if (HasFlag(op, kOfNotChar)) {
    if (activeOptions & OptCaseless) {
      const uint8_t* fold = state->lowerCase;
      const uint8_t c = fold[operand];
      return RunOfWholeCharacters(
          MakeNotCharUnitUtf8([fold, c](uint8_t b) { return fold[b] == c; }, end), position, end);
    }
    return RunOfWholeCharacters(
        MakeNotCharUnitUtf8([operand](uint8_t b) { return b == operand; }, end), position, end);
  }
  return nullptr;
}

ItemStep MatchClass(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
                    unsigned activeOptions, GroupStartRecord* groupStart) {
  if (*code == OpWideClass) {
    const uint8_t* suffix = code + ItemLength(code);
    const WideClassUnit unit{code, state->subjectEnd};
    return RepeatItem(unit, position, AfterSuffix(suffix), SuffixBounds(suffix), pairTop, state,
                      activeOptions, groupStart, LeadingRunEndOut(code, position, state));
  }
  const uint8_t* suffix = code + LengthOf(OpClass);
  const ClassUnit unit{code + 1, state->subjectEnd, state->utf8Mode};
  return RepeatItem(unit, position, AfterSuffix(suffix), SuffixBounds(suffix), pairTop, state,
                    activeOptions, groupStart, LeadingRunEndOut(code, position, state));
}

ItemStep MatchBackReference(const uint8_t* position, const uint8_t* code, int pairTop,
                            MatchState* state, unsigned activeOptions,
                            GroupStartRecord* groupStart) {
  const int pairIndex = 2 * code[1];
  const uint8_t* suffix = code + LengthOf(OpBackRef);
  // An unset group gets a length longer than the rest of the subject, so that every comparison
  // fails and only a repeat with minimum 0 can succeed.
  ptrdiff_t length = (state->subjectEnd - position) + 1;
  bool set = false;
  if (pairIndex < pairTop && pairIndex < state->pairLimit && state->offsets[pairIndex] >= 0) {
    const ptrdiff_t captured = state->offsets[pairIndex + 1] - state->offsets[pairIndex];
    if (captured >= 0) {
      length = captured;
      set = true;
    }
  }
  if (length == 0) return Continue(position);  // matches empty whatever the bounds
  if (set && (activeOptions & OptCaseless) && state->utf8Mode) {
    const FoldedBackReferenceUnit folded{state->subjectStart + state->offsets[pairIndex],
                                         static_cast<size_t>(length), state};
    return RepeatItem(folded, position, AfterSuffix(suffix), SuffixBounds(suffix), pairTop, state,
                      activeOptions, groupStart);
  }
  const BackReferenceUnit unit{pairIndex, length, state, activeOptions};
  return RepeatItem(unit, position, AfterSuffix(suffix), SuffixBounds(suffix), pairTop, state,
                    activeOptions, groupStart);
}

}  // namespace vre
