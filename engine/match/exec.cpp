// vre_exec: argument checks, the vector in use, the start-position scan with its four
// optimisations (first byte, start of line, start bitmap, required byte), and the report of a
// match in the caller's vector.
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "automaton.h"
#include "automaton_cache.h"
#include "char_tables.h"
#include "line_end.h"
#include "literal_prefilter.h"
#include "literal_trie.h"
#include "match_stack.h"
#include "matcher.h"
#include "pattern_format.h"
#include "study.h"
#include "scan.h"
#include "unicode.h"

namespace vre {

namespace {

constexpr unsigned kRunTimeOptions = OptCaseless | OptMultiline | OptDotAll;

// Making the leading-item set costs about as much as a dozen failed attempts at cheap starts.
constexpr int kAttemptsBeforeLeadingScan = 8;
// The set of bytes that may follow a line start is made once this many attempts of a call failed.
constexpr int kAttemptsBeforeLineStartBytes = 16;
// A start-bitmap scan reads this many bytes one by one before it sets up the scan of a few bytes.
// A caseless literal's third byte is set up once this many attempts of a call failed (finding its
// forms reads the folding table, which a call whose match is near need not pay for).
constexpr int kAttemptsBeforeThirdByte = 2;
constexpr ptrdiff_t kNearStart = 16;

// The bytes 128 to 255, each itself: the upper half of UTF-8 mode's folding table, copied at once.
struct UpperHalf {
  uint8_t bytes[128];
  constexpr UpperHalf() : bytes() {
    for (int i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(128 + i);
  }
};
constexpr UpperHalf kUpperHalf;

// Finds the next occurrence of any of two or three bytes with memchr (the third: the byte of a
// UTF-8 case partner beyond ASCII, such as the Kelvin sign's for k). The searches advance together
// in windows that double in size, so that the cost of a call is bounded by the distance to the
// nearest of the bytes (some may not occur at all: a caseless search for a letter whose other case
// never appears must not read the rest of the subject at every call). Each byte's progress is
// remembered, so over one scan, whose start positions only move forward, every subject byte is
// read a bounded number of times.
class ByteFinder {
 public:
  // Nothing is set up until Init: a search that never scans for the bytes pays nothing for them.
  ByteFinder() {}

  void Init(uint8_t a, uint8_t b, int c, const uint8_t* end) {
    end_ = end;
    rareWindow_ = 4096;
    for (Scan& scan : scans_) scan = Scan{};
    // The distinct bytes, a first.
    bytes_[0] = a;
    count_ = 1;
    if (b != a) bytes_[count_++] = b;
    if (c >= 0 && c != a && c != b) bytes_[count_++] = static_cast<uint8_t>(c);
  }

  // The first position at or after `from` holding one of the bytes, or the end. `from` never
  // decreases from one call to the next.
  const uint8_t* Find(const uint8_t* from) {
    if (from >= end_) return end_;
    if (count_ == 1) {
      Advance(&scans_[0], bytes_[0], from, end_);
      return scans_[0].next;
    }
    const uint8_t* two = FindTwo(from);
    if (count_ == 2) return two;
    // The partner beyond ASCII is rare: its search runs far ahead, in steps that double, so that
    // at most starts it costs no call. It only has to be known clear up to `two`.
    Scan& rare = scans_[kRare];
    if (rare.next && rare.next >= from && (rare.found || rare.next >= two)) {
      return rare.found && rare.next < two ? rare.next : two;
    }
    const size_t ahead = rareWindow_;
    rareWindow_ *= 2;
    const uint8_t* limit = static_cast<size_t>(end_ - from) > ahead ? from + ahead : end_;
    Advance(&rare, bytes_[kRare], from, limit > two ? limit : two);
    return rare.found && rare.next < two ? rare.next : two;
  }

 private:
  // next: the byte's first occurrence at or after the last `from` when found; otherwise the byte
  // does not occur between that `from` and next.
  struct Scan {
    const uint8_t* next;
    bool found;
  };

  // The first of the first two bytes at or after `from`, or the end.
  const uint8_t* FindTwo(const uint8_t* from) {
    Scan& a = scans_[0];
    Scan& b = scans_[1];
    for (size_t window = 256;; window *= 2) {
      const uint8_t* limit = static_cast<size_t>(end_ - from) > window ? from + window : end_;
      Advance(&a, bytes_[0], from, limit);
      Advance(&b, bytes_[1], from, limit);
      // A byte found before the other's searched limit is the answer.
      if (a.found && a.next <= b.next) return a.next;
      if (b.found && b.next <= a.next) return b.next;
      if (limit == end_) return end_;
    }
  }

  // Makes `scan` answer for [from, limit): found somewhere at or after from, or clear up to limit.
  static void Advance(Scan* scan, uint8_t byte, const uint8_t* from, const uint8_t* limit) {
    if (scan->next && scan->next >= from && (scan->found || scan->next >= limit)) return;
    const uint8_t* start = (!scan->found && scan->next && scan->next > from) ? scan->next : from;
    const void* hit = memchr(start, byte, static_cast<size_t>(limit - start));
    scan->found = hit != nullptr;
    scan->next = hit ? static_cast<const uint8_t*>(hit) : limit;
  }

  static constexpr int kRare = 2;  // the third byte, when there is one
  uint8_t bytes_[3];
  int count_;
  size_t rareWindow_;
  const uint8_t* end_;
  Scan scans_[3];
};

// Sets the first `count` entries of the vector to -1 before an attempt: most patterns have no
// group, and two stores cost less than a call of memset.
inline void ResetEntries(int* entries, int count) {
  if (count == 2) {
    entries[0] = -1;
    entries[1] = -1;
  } else if (count > 0) {
    memset(entries, 0xFF, static_cast<size_t>(count) * sizeof(int));  // every byte of -1
  }
}

// LeadingItem for the usual form of the outermost group, one branch that starts with an item:
// inline, since a search may be over within a few dozen instructions.
inline const uint8_t* FirstItem(const uint8_t* code, int* lowestCapture) {
  if (code[0] == OpGroup && code[Get16(code + 1)] == OpKet && code[kLinkItemLength] != OpGroup &&
      CaptureNumber(code[kLinkItemLength]) == 0) {
    return code + kLinkItemLength;
  }
  return LeadingItem(code, lowestCapture);
}

// Whether the leading item (from FirstItem, null when there is none) may be the repeat of the
// covered-start and run-before-literal shortcuts: a repeat of one item, or a class (with a repeat
// suffix or not: the shortcuts look at that).
inline bool MayLeadRun(const uint8_t* item) {
  return item && (*item == OpClass || *item == OpWideClass || HasFlag(*item, kRepeatOfItem));
}

// Whether the leading item of the code may begin a run.
inline bool LeadsRun(const uint8_t* code) {
  int lowestCapture = kMaxCaptureGroups + 1;
  return MayLeadRun(FirstItem(code, &lowestCapture));
}

// UTF-8 mode, caseless: the first (or last) byte of the one partner beyond ASCII of an ASCII byte
// such as k (the Kelvin sign, E2 84 AA) or s (the long s, C5 BF), or -1 when it has none.
int PartnerByteBeyondAscii(uint8_t byte, bool last) {
  if (!FoldsBeyondByte(byte) || byte >= 0x80) return -1;  // most bytes: no orbit to walk
  const uint32_t partner = AsciiPartnerBeyondAscii(byte);
  if (partner == 0) return -1;
  uint8_t bytes[6];
  const int n = EncodeUtf8(partner, bytes);
  return last ? bytes[n - 1] : bytes[0];
}

// The bytes that fold to `folded`, when there are one or two of them (there are for every
// table with case pairs); false when the scan must test each byte through the table instead.
// A caseless search may ask for three of them before its first attempt: the table is compared
// sixteen entries at a time (SSE2, where the processor has it), which costs about a tenth of a
// comparison per entry.
bool FoldPartners(const uint8_t* fold, uint8_t folded, uint8_t* a, uint8_t* b) {
  int found = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(folded));
  for (int block = 0; block < 256; block += 16) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fold + block));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(entries, needle)));
    for (; bits != 0; bits &= bits - 1) {
      const uint8_t c = static_cast<uint8_t>(block + __builtin_ctz(bits));
      if (found == 0) *a = c;
      if (found == 1) *b = c;
      ++found;
    }
  }
#else
  for (int c = 0; c < 256; ++c) {
    if (fold[c] != folded) continue;
    if (found == 0) *a = static_cast<uint8_t>(c);
    if (found == 1) *b = static_cast<uint8_t>(c);
    ++found;
  }
#endif
  if (found == 1) *b = *a;
  return found == 1 || found == 2;
}

// The start bitmap's scan when it holds only a few bytes: each block of sixteen subject bytes is
// compared with each of them at once (SSE2, where the processor has it), the rest byte by byte.
class FewBytesScan {
 public:
  static constexpr int kMaxBytes = 10;

  // False when the bitmap holds more than kMaxBytes bytes (or none). `knownMembers`, when not 0,
  // is the number of bytes in the bitmap, counted when the study record was made.
  bool Init(const uint8_t* bitmap, int knownMembers) {
    bitmap_ = bitmap;
    count_ = 0;
    if (knownMembers > kMaxBytes) return false;
    // The members, 64 bitmap bits at a time: a call pays for the bytes it holds, not for all 256.
    for (int word = 0; word < 4; ++word) {
      uint64_t bits;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      memcpy(&bits, bitmap + 8 * word, sizeof bits);
#else
      bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | bitmap[8 * word + i];
#endif
      for (; bits != 0; bits &= bits - 1) {
        if (count_ == kMaxBytes) return false;
        bytes_[count_++] = static_cast<uint8_t>(64 * word + __builtin_ctzll(bits));
      }
    }
    // The bytes were collected in ascending order: one range of consecutive values (the digits)
    // is tested with a subtraction and one comparison per block.
    range_ = count_ > 2 && bytes_[count_ - 1] - bytes_[0] == count_ - 1;
#if defined(__SSE2__)
    for (int i = 0; i < count_; ++i) needles_[i] = _mm_set1_epi8(static_cast<char>(bytes_[i]));
#endif
    return count_ > 0;
  }

  // The first position from p on (up to end) whose byte is in the bitmap, or end.
  const uint8_t* Find(const uint8_t* p, const uint8_t* end) const {
#if defined(__SSE2__)
    if (range_) {
      // In the range when byte - first, unsigned, is at most count - 1.
      const __m128i low = _mm_set1_epi8(static_cast<char>(bytes_[0]));
      const __m128i top = _mm_set1_epi8(static_cast<char>(count_ - 1));
      while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i offset = _mm_sub_epi8(block, low);
        const __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(offset, top), offset);
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
      }
    }
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i hits = _mm_cmpeq_epi8(block, needles_[0]);
      for (int i = 1; i < count_; ++i) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, needles_[i]));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (p < end && (bitmap_[*p >> 3] & (1u << (*p & 7))) == 0) ++p;
    return p;
  }

 private:
  // Set by Init (the scalars start empty, so that a scan never reads them unset).
  const uint8_t* bitmap_ = nullptr;
  uint8_t bytes_[kMaxBytes];
  int count_ = 0;
  bool range_ = false;
#if defined(__SSE2__)
  __m128i needles_[kMaxBytes];
#endif
};

// A caseless literal of two bytes or more that every match starts with: the scan looks for its
// first two bytes (and, once AddThird has set it, the one at `thirdAt`: see RareByteOffset), each
// in any of the forms that fold alike, sixteen positions at a time. In UTF-8 mode a first k or s also has a partner
// beyond ASCII (the Kelvin sign, the long s): `extra`, its first byte, is then a start by itself.
class CaselessPairScan {
 public:
  // False when a byte has more than two forms.
  // `firstForms`, when not null: the two bytes that fold to the first byte's folded form, found
  // already for the first-byte scan.
  bool Init(const uint8_t* fold, const uint8_t* literal, int extra, const uint8_t* firstForms) {
    extra_ = extra;
    first_[0] = first_[1] = second_[0] = second_[1] = third_[0] = third_[1] = 0;
    useThird_ = false;
    thirdAt_ = 1;
    if (firstForms) {
      first_[0] = firstForms[0];
      first_[1] = firstForms[1];
    } else if (!FoldPartners(fold, fold[literal[0]], &first_[0], &first_[1])) {
      return false;
    }
    return FoldPartners(fold, fold[literal[1]], &second_[0], &second_[1]);
  }

  // Adds the test of the byte at `thirdAt` (2 or more, inside the literal), unless it has more
  // than two forms.
  void AddThird(const uint8_t* fold, const uint8_t* literal, int thirdAt) {
    useThird_ = FoldPartners(fold, fold[literal[thirdAt]], &third_[0], &third_[1]);
    thirdAt_ = useThird_ ? thirdAt : 1;
  }

  // The first position from p on where the two (or three) bytes fit, or end. Out of line: a
  // search that has no caseless literal pays nothing for the scan's set-up.
  [[gnu::noinline]] const uint8_t* Find(const uint8_t* p, const uint8_t* end) const {
#if defined(__SSE2__)
    const ptrdiff_t reach = 16 + thirdAt_;  // the bytes a block of sixteen positions reads
    if (end - p >= reach) {
      const __m128i a0 = _mm_set1_epi8(static_cast<char>(first_[0]));
      const __m128i b0 = _mm_set1_epi8(static_cast<char>(first_[1]));
      const __m128i a1 = _mm_set1_epi8(static_cast<char>(second_[0]));
      const __m128i b1 = _mm_set1_epi8(static_cast<char>(second_[1]));
      const __m128i a2 = _mm_set1_epi8(static_cast<char>(third_[0]));
      const __m128i b2 = _mm_set1_epi8(static_cast<char>(third_[1]));
      const __m128i e = _mm_set1_epi8(static_cast<char>(extra_));
      const bool withExtra = extra_ >= 0;
      while (end - p >= reach) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i hits =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(x, b0)),
                          _mm_or_si128(_mm_cmpeq_epi8(y, a1), _mm_cmpeq_epi8(y, b1)));
        if (useThird_) {
          const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + thirdAt_));
          hits = _mm_and_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(z, a2), _mm_cmpeq_epi8(z, b2)));
        }
        if (withExtra) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, e));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
      }
    }
#endif
    for (; end - p >= 2; ++p) {
      if ((*p == first_[0] || *p == first_[1]) && (p[1] == second_[0] || p[1] == second_[1]) &&
          (!useThird_ || (end - p > thirdAt_ &&
                          (p[thirdAt_] == third_[0] || p[thirdAt_] == third_[1])))) {
        return p;
      }
      if (*p == extra_) return p;
    }
    return end;
  }

 private:
  // Set by Init.
  uint8_t first_[2];
  uint8_t second_[2];
  uint8_t third_[2];
  bool useThird_;
  int thirdAt_;  // 1 without a third byte
  int extra_;
};

// Fills the 256-bit set with the bytes b for which member(b, context) holds; the test is inlined
// into the loop.
template <typename Member>
inline void SetAll(uint8_t* set, Member member, const void* context) {
  for (int byte = 0; byte < 256; byte += 8) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      if (member(byte + i, context)) bits |= static_cast<uint8_t>(1u << i);
    }
    set[byte >> 3] = bits;
  }
}

// Starts for a pattern the study left without a bitmap (byte mode): past groups of one branch and
// word-boundary tests, the first item that consumes: a character type, a class or a literal, taken
// at least once. Its bytes fill `set`. `*wordStarts` becomes 1 when a leading \b stands before an
// item of word bytes only (a match then starts where a word does), -1 when it stands before one of
// non-word bytes only, 0 otherwise.
bool LeadingItemSet(const MatchState& state, unsigned activeOptions, uint8_t* set,
                    int* wordStarts) {
  if (state.utf8Mode) return false;
  const uint8_t* item = state.codeStart;
  bool boundary = false;
  for (;;) {
    const uint8_t op = *item;
    if (op == OpWordBoundary || op == OpNotWordBoundary) {
      boundary = boundary || op == OpWordBoundary;
      ++item;
    } else if ((op == OpGroup || CaptureNumber(op)) && item[Get16(item + 1)] == OpKet) {
      item += 3;
    } else {
      break;
    }
  }
  const uint8_t op = *item;
  memset(set, 0, 32);
  uint8_t type = 0;
  if (IsCharType(op)) {
    type = op;
  } else if (HasFlag(op, kOfType) && NeedsOneUnit(InfoOf(op).form) &&
             (InfoOf(op).form != Repeat::kExact || Get16(item + 1) > 0)) {
    type = item[RepeatOperandOffset(op)];
    if (!IsCharType(type)) return false;
  }
  if (type) {
    const uint8_t bit = CharTypeBit(type);
    const uint8_t want = HasFlag(type, kNegated) ? 0 : bit;
    for (int b = 0; b < 256; ++b) {
      if ((state.charTypes[b] & bit) == want) set[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    }
  } else if (op == OpClass) {
    const uint8_t* suffix = item + LengthOf(OpClass);
    if (IsRepeatSuffix(*suffix) && !NeedsOneUnit(InfoOf(*suffix).form) &&
        (KindOf(*suffix) != OperandKind::kTwoCounts || Get16(suffix + 1) == 0)) {
      return false;  // the class may match empty
    }
    memcpy(set, item + 1, 32);
  } else if (op == OpChars && item[1] > 0) {
    const bool caseless = (activeOptions & OptCaseless) != 0;
    for (int b = 0; b < 256; ++b) {
      const bool member = caseless ? state.lowerCase[b] == state.lowerCase[item[2]] : b == item[2];
      if (member) set[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    }
  } else {
    return false;
  }
  *wordStarts = 0;
  if (boundary) {
    bool allWord = true;
    bool noneWord = true;
    for (int b = 0; b < 256; ++b) {
      if (!(set[b >> 3] & (1u << (b & 7)))) continue;
      if (state.charTypes[b] & kCharWord) {
        noneWord = false;
      } else {
        allWord = false;
      }
    }
    *wordStarts = allWord ? 1 : noneWord ? -1 : 0;
  }
  return true;
}

// The most bytes the item at `p` can take in byte mode, with `*next` the item after it (a repeat
// suffix included); -1 when there is no bound the walk can see (an unbounded repeat, a back
// reference, a recursion, a conditional, a repeated group, an option change that makes literals
// caseless). `*itemsLeft` bounds the items the walk may look at (a large alternation is not worth
// reading at every call): -1 when they run out.
int64_t MostBytes(const uint8_t* p, const uint8_t** next, int depth, int* itemsLeft);

// The most bytes any branch of the group at `group` takes, with `*next` after its closing opcode.
int64_t MostGroupBytes(const uint8_t* group, const uint8_t** next, int depth, int* itemsLeft) {
  if (depth > 16) return -1;
  int64_t most = 0;
  const uint8_t* branch = group;
  for (;;) {
    int64_t length = 0;
    const uint8_t* item = branch + kLinkItemLength;
    while (*item != OpAlt && !ClosesGroup(*item)) {
      const int64_t taken = MostBytes(item, &item, depth + 1, itemsLeft);
      if (taken < 0) return -1;
      length += taken;
    }
    if (length > most) most = length;
    if (*item != OpAlt) {
      if (*item != OpKet) return -1;  // a group that repeats
      *next = item + kLinkItemLength;
      return most;
    }
    branch = item;
  }
}

int64_t MostBytes(const uint8_t* p, const uint8_t** next, int depth, int* itemsLeft) {
  if (--*itemsLeft < 0) return -1;
  const uint8_t op = *p;
  if (op == OpGroup || CaptureNumber(op) != 0 || op == OpAtomicGroup) {
    return MostGroupBytes(p, next, depth, itemsLeft);
  }
  if (HasFlag(op, kAssertion)) {
    *next = SkipToGroupEnd(p) + kLinkItemLength;
    return 0;
  }
  if (op == OpOptionalGroup || op == OpMinOptionalGroup) {
    return MostGroupBytes(p + LengthOf(op), next, depth, itemsLeft);
  }
  if (op == OpSetOptions && (p[1] & OptCaseless)) return -1;
  if (op == OpBackRef || op == OpRecurse || op == OpConditional || !IsOpcode(op) ||
      InfoOf(op).width == Width::kGroup || InfoOf(op).flags & (kEndsBranch | kSuffix)) {
    return -1;
  }
  const size_t length = ItemLength(p);
  if (length == 0) return -1;
  *next = p + length;
  if (op == OpChars) return p[1];
  if (InfoOf(op).width == Width::kZero) return 0;
  if (InfoOf(op).width == Width::kOne) return 1;
  const uint8_t* counted = p;
  if (op == OpClass) {
    if (!IsRepeatSuffix(**next)) return 1;
    counted = *next;
    *next += ItemLength(*next);
  } else if (!HasFlag(op, kRepeatOfItem)) {
    return -1;
  }
  const int64_t most = RepeatCountOf(counted).maximum;
  return most == kNoUpperBound ? -1 : most;
}

// A literal that every match reads within `*distance` bytes of its start (byte mode, case-sensitive
// literals): the first non-empty literal of the pattern's top-level sequence, entering groups of
// one branch that do not repeat and passing items whose length has a bound. `*byte` becomes its
// first byte. False when the pattern has no such literal within kMostNearDistance.
constexpr int64_t kMostNearDistance = 64;
bool NearRequiredByte(const MatchState& state, unsigned activeOptions, uint8_t* byte,
                      ptrdiff_t* distance) {
  if (state.utf8Mode || state.caseChanges || (activeOptions & OptCaseless)) return false;
  int64_t before = 0;
  int itemsLeft = 64;
  const uint8_t* p = state.codeStart;
  while (before <= kMostNearDistance && itemsLeft > 0) {
    --itemsLeft;
    const uint8_t op = *p;
    if (op == OpChars && p[1] > 0) {
      *byte = p[2];
      *distance = static_cast<ptrdiff_t>(before);
      return true;
    }
    if ((op == OpGroup || CaptureNumber(op) != 0) && p[Get16(p + 1)] == OpKet) {
      p += kLinkItemLength;  // its one branch first, then what follows its closing opcode
      continue;
    }
    if (op == OpKet) {
      if (!IsGroupOpener(*(p - Get16(p + 1)))) return false;
      p += kLinkItemLength;
      continue;
    }
    const int64_t taken = MostBytes(p, &p, 0, &itemsLeft);
    if (taken < 0) return false;
    before += taken;
  }
  return false;
}

// A pattern of one branch that begins with ^, then optionally a class repeated, then a
// case-sensitive literal (byte mode): every match starts at a line start s, takes bytes of the class
// from s up to an occurrence x of the literal, and reads the literal there. When the class holds
// neither the literal's first byte nor a line-end byte, the first occurrence m of that byte at or
// after a candidate p tells where the next start can be: a start s <= m has x = m (the class would
// take m otherwise), so s is the start r of the class's run that ends at m (clipped at p; a later
// position of the run has a class byte before it and starts no line), and r must start a line. When
// it does not, no start up to m matches, and the next one lies past m. The first byte of the literal,
// or -1 when the pattern has not this form; `*run` becomes the class's bitmap (null without one).
int LineRunLiteral(const MatchState& state, unsigned activeOptions, const uint8_t** run) {
  if (state.utf8Mode || state.caseChanges || (activeOptions & OptCaseless) ||
      !(state.tuning & kTuneLineRunLiteral) || state.lineEnds.edgeAtEveryByte) {
    return -1;
  }
  const uint8_t* item = state.codeStart;
  if (item[Get16(item + 1)] != OpKet || item[kLinkItemLength] != OpCircumflex) return -1;
  item += kLinkItemLength + 1;
  *run = nullptr;
  if (*item == OpClass && IsRepeatSuffix(item[LengthOf(OpClass)])) {
    *run = item + 1;
    item += LengthOf(OpClass);
    item += ItemLength(item);
  }
  if (*item != OpChars || item[1] == 0) return -1;
  const uint8_t literal = item[2];
  if (const uint8_t* set = *run) {
    const auto holds = [set](int b) { return b >= 0 && (set[b >> 3] & (1u << (b & 7))) != 0; };
    if (holds(literal) || holds(state.lineEnds.first) || holds(state.lineEnds.second)) return -1;
  }
  return literal;
}

// The next candidate from p on for LineRunLiteral's form, or the end.
const uint8_t* NextLineRunLiteral(const uint8_t* p, const MatchState& state, uint8_t literal,
                                  const uint8_t* run) {
  const uint8_t* end = state.subjectEnd;
  while (p < end) {
    const void* hit = memchr(p, literal, static_cast<size_t>(end - p));
    if (!hit) return end;
    const uint8_t* at = static_cast<const uint8_t*>(hit);
    const uint8_t* start = at;
    if (run) {
      while (start > p && (run[start[-1] >> 3] & (1u << (start[-1] & 7)))) --start;
    }
    if (AtLineStart(state.lineEnds, state.subjectStart, start)) return start;
    p = at + 1;
  }
  return end;
}

// What follows the leading repeat of CoveredStartSet: the opcode after the whole repeat item, and
// whether the repeat may take nothing. In UTF-8 mode a repeat of a type other than `.`, of a negated
// character or of a class has no byte set: `byCharacters`, and the candidate loop finds where its run
// ends by reading it as the repeat does (LeadingRunEndUtf8), from `item`.
struct LeadingRun {
  const uint8_t* after;
  bool mayBeEmpty;
  bool byCharacters;
  const uint8_t* item;
};

// Skipping covered start positions. When every match starts with a repeat without upper bound of
// a one-byte test (byte mode), an attempt at p that failed took the bytes from p up to q, the first
// byte the test refuses (or the end). An attempt at any p' from p + 1 to q fails too: its repeat
// also stops at q and tries the rest of the pattern at positions the attempt at p has tried
// already, and the rest does not depend on where the attempt began, provided no back reference
// reads a group that opens at the start. So the next attempt is at q + 1. Fills `set` with the
// bytes the test accepts and returns true when the pattern has that form.
// In UTF-8 mode the same holds for a repeat of whole characters, with q where its run stops and
// p' the positions from p + 1 to q that are no byte inside a character (the only later starts the
// candidate loop tries): each is where a character of the run begins, the run from there is the
// rest of the same run, and it gives back over the same characters. That last needs every
// character the run took to begin with a byte other than a continuation byte: a give-back steps
// back over continuation bytes, past such a character's start, which a later start can try as
// its repeat's floor. LeadingRunEndUtf8 answers null for such a run, and nothing is skipped.
bool LeadingRunSet(const CompiledPattern* pattern, const MatchState& state,
                   unsigned activeOptions, uint8_t* set, LeadingRun* run) {
  int lowestCapture = kMaxCaptureGroups + 1;
  const uint8_t* item = FirstItem(state.codeStart, &lowestCapture);
  if (!item || lowestCapture <= pattern->highestBackReference) return false;
  // Most leading items are no repeat at all: they leave at once.
  if (!MayLeadRun(item)) return false;
  const uint8_t op = *item;
  const OpcodeInfo& info = InfoOf(op);
  const bool caseless = (activeOptions & OptCaseless) != 0;
  struct Context {
    const MatchState* state;
    uint8_t operand;
    bool caseless;
    bool dotAll;
  } context{&state, item[1], caseless, (activeOptions & OptDotAll) != 0};
  const bool unboundedRepeat = IsUnbounded(info.form);
  run->after = item + LengthOf(op);
  run->mayBeEmpty = !NeedsOneUnit(info.form);
  run->byCharacters = false;
  run->item = item;
  if (state.utf8Mode && unboundedRepeat &&
      ((info.flags & kOfNotChar) || ((info.flags & kOfType) && IsCharType(context.operand)))) {
    run->byCharacters = true;
    return true;
  }
  if ((info.flags & kOfChar) && unboundedRepeat) {
    SetAll(set, [](int b, const void* c) {
      const auto* x = static_cast<const Context*>(c);
      return x->caseless ? x->state->lowerCase[b] == x->state->lowerCase[x->operand] : b == x->operand;
    }, &context);
    return true;
  }
  if ((info.flags & kOfNotChar) && unboundedRepeat) {
    SetAll(set, [](int b, const void* c) {
      const auto* x = static_cast<const Context*>(c);
      return x->caseless ? x->state->lowerCase[b] != x->state->lowerCase[x->operand] : b != x->operand;
    }, &context);
    return true;
  }
  if ((info.flags & kOfType) && unboundedRepeat) {
    if (context.operand == OpAnyChar) {
      SetAll(set, [](int b, const void* c) {
        const auto* x = static_cast<const Context*>(c);
        return x->dotAll || !IsLineEndByte(x->state->lineEnds, static_cast<uint8_t>(b));
      }, &context);
      return true;
    }
    if (!IsCharType(context.operand)) return false;
    SetAll(set, [](int b, const void* c) {
      const auto* x = static_cast<const Context*>(c);
      const uint8_t type = x->operand;
      return ((x->state->charTypes[b] & CharTypeBit(type)) != 0) != HasFlag(type, kNegated);
    }, &context);
    return true;
  }
  if (op == OpClass || op == OpWideClass) {
    const uint8_t* suffix = item + ItemLength(item);
    const bool unbounded =
        IsRepeatSuffix(*suffix) &&
        (IsUnbounded(InfoOf(*suffix).form) ||
         (KindOf(*suffix) == OperandKind::kTwoCounts && Get16(suffix + 1 + kCountSize) == 0));
    if (!unbounded) return false;
    run->after = suffix + LengthOf(*suffix);
    run->mayBeEmpty = KindOf(*suffix) == OperandKind::kTwoCounts ? Get16(suffix + 1) == 0
                                                                  : !NeedsOneUnit(InfoOf(*suffix).form);
    run->byCharacters = state.utf8Mode;
    if (!run->byCharacters) memcpy(set, op == OpClass ? item + 1 : item + kWideBitmap, kBitmapSize);
    return true;
  }
  return false;
}

bool CoveredStartSet(const CompiledPattern* pattern, const MatchState& state,
                     unsigned activeOptions, uint8_t* set, LeadingRun* run) {
  if (!LeadingRunSet(pattern, state, activeOptions, set, run)) return false;
  // In UTF-8 mode the other repeats (of one byte, or of `.`) have a set of their ASCII bytes only,
  // each a character of its own and a place every give-back stops at (see the candidate loop).
  if (state.utf8Mode && !run->byCharacters) memset(set + 16, 0, 16);
  return true;
}

// The automaton takes over a search once the backtracker has spent two probes of
// gHandOver.probeSteps matcher calls on it without an answer. The choice goes by the
// backtracker's work rather than by the subject's length: building the automaton costs a few
// microseconds a call, which the backtracker beats on texts below 1 to 2 KB when it does not
// explode, and a short subject may make it explode. The second probe is timed. When it covered
// at least gHandOver.raceMinBytes, the backtracker is moving fast (skipping to a literal, say)
// and the DFA may well be slower per byte: the DFA then races it over a stretch of the text and
// goes on only if it was faster there; otherwise the backtracker goes on from where the DFA found
// that no earlier start matches.

// The last position at or after `from` holding a or b, or -1.
int LastOf(const uint8_t* subject, int from, int length, uint8_t a, uint8_t b) {
  const size_t span = static_cast<size_t>(length - from);
  const void* hitA = memrchr(subject + from, a, span);
  const void* hitB = a == b ? nullptr : memrchr(subject + from, b, span);
  const uint8_t* hit = static_cast<const uint8_t*>(hitA);
  if (hitB && (!hit || static_cast<const uint8_t*>(hitB) > hit)) hit = static_cast<const uint8_t*>(hitB);
  return hit ? static_cast<int>(hit - subject) : -1;
}

// UTF-8 mode, caseless, where the study record's trie is not walked (a letter may fold with a
// character of another length): a pattern whose outermost group is an alternation of literals,
// every branch one literal run, or one literal, followed by the end of the pattern. An attempt
// tries the runs in branch order with the literal item's own test, and the first that matches
// gives the match, as the matcher's walk through the branches would. Fills `items` with the
// branches' literal items and answers their number; 0 for any other form or more than
// kMaxWordItems branches.
constexpr int kMaxWordItems = 16;
int CaselessWordItems(const uint8_t* code, const uint8_t** items) {
  if (code[0] != OpGroup) return 0;
  const uint8_t* at = code;  // the opening opcode or OpAlt of the branch
  for (int count = 0; count < kMaxWordItems;) {
    const uint8_t* item = at + kLinkItemLength;
    const uint8_t* next = at + Get16(at + 1);
    if (*item != OpChars || item[1] == 0 || item + ItemLength(item) != next) return 0;
    items[count++] = item;
    if (*next == OpKet) return next[kLinkItemLength] == OpEnd ? count : 0;
    if (*next != OpAlt) return 0;
    at = next;
  }
  return 0;
}

// What the start-position scan of vre_exec uses, for the automaton to follow the same starts.
struct StartScan {
  bool useFirstByte;
  uint8_t firstByte;  // folded when the pattern is caseless
  const uint8_t* startBitmap;
  bool lineStart;
  bool useRequiredByte;
  ptrdiff_t requiredSkip;
  uint8_t required1;
  uint8_t required2;
  int firstExtra;     // UTF-8 caseless k or s: a first byte of its partner beyond ASCII, or -1
  int requiredExtra;  // ... and the last byte of the required byte's partner, or -1
};

// The automaton, for the patterns it answers exactly: it tries the same start positions as the
// backtracker's candidate loop (from `firstCandidate`, the first one not yet decided), so it finds
// the same match. Out of line and given its inputs only when it runs: most searches never need it.
int RunAutomaton(const CompiledPattern* pattern, const MatchState& state, int length,
                 int startOffset, bool anchored, unsigned initialOptions, const StartScan& scan,
                 int* vector, int vectorSize, const uint8_t* firstCandidate, int raceBytes,
                 double backtrackerNanosPerByte, int* resumeAt) {
  AutomatonSearch search{};
  search.raceBytes = raceBytes;
  search.backtrackerNanosPerByte = backtrackerNanosPerByte;
  search.resumeAt = resumeAt;
  search.pattern = pattern;
  search.subject = state.subjectStart;
  search.length = length;
  search.startOffset = startOffset;
  search.firstCandidate = static_cast<int>(firstCandidate - state.subjectStart);
  search.lastCandidate = length;
  if (scan.useRequiredByte) {
    const int from = search.firstCandidate + static_cast<int>(scan.requiredSkip);
    int last = from <= length ? LastOf(state.subjectStart, from, length, scan.required1,
                                       scan.required2)
                              : -1;
    if (scan.requiredExtra >= 0 && from <= length) {
      const uint8_t extra = static_cast<uint8_t>(scan.requiredExtra);
      const int lastExtra = LastOf(state.subjectStart, from, length, extra, extra);
      if (lastExtra > last) last = lastExtra;
    }
    search.lastCandidate = last < 0 ? -1 : last - static_cast<int>(scan.requiredSkip);
  }
  search.anchored = anchored;
  search.utf8 = state.utf8Mode;
  search.notBol = state.noLineStartAtStart;
  search.notEol = state.noLineEndAtEnd;
  search.notEmpty = state.rejectEmpty;
  search.lowerCase = state.lowerCase;
  search.charTypes = state.charTypes;
  search.useStartBytes = scan.useFirstByte || scan.startBitmap;
  memset(search.startBytes, 0, sizeof search.startBytes);
  if (scan.useFirstByte) {
    for (int c = 0; c < 256; ++c) {
      const uint8_t seen = (initialOptions & OptCaseless) ? state.lowerCase[c] : static_cast<uint8_t>(c);
      if (seen == scan.firstByte) search.startBytes[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
    }
    if (scan.firstExtra >= 0) search.startBytes[scan.firstExtra >> 3] |= static_cast<uint8_t>(1u << (scan.firstExtra & 7));
  } else if (scan.startBitmap) {
    memcpy(search.startBytes, scan.startBitmap, sizeof search.startBytes);
  }
  search.lineStart = !scan.useFirstByte && scan.lineStart;
  search.vector = vector;
  search.vectorSize = vectorSize;
  return AutomatonExec(search);
}

// A run before a literal. When every match starts with an unbounded repeat of a one-byte test (as
// for CoveredStartSet) directly followed, past plain group ends, by a case-sensitive literal, a
// match from s takes bytes of the test from s up to an occurrence x of the literal (at least one
// of them unless the repeat may take nothing). With m the first occurrence at or after the scan
// position p, x is m or later, so s is not before the start of the run of the test's bytes that
// ends at m (clipped at p): that is the next start worth an attempt. When the run is empty and
// the repeat needs a byte, m serves no start before it, and the search goes on from there. Fills
// `set` and `*literal`.
bool RunBeforeLiteral(const CompiledPattern* pattern, const MatchState& state,
                      unsigned activeOptions, uint8_t* set, const uint8_t** literal,
                      bool* mayBeEmpty) {
  if ((activeOptions & OptCaseless) || state.utf8Mode) return false;
  // The form first, from the leading item alone: most patterns fail here, before any byte set is
  // made (most of them at the first test, a leading item that is no repeat).
  int lowestCapture = kMaxCaptureGroups + 1;
  if (!MayLeadRun(FirstItem(state.codeStart, &lowestCapture))) return false;
  if (!RunBeforeLiteralForm(state.codeStart)) return false;
  LeadingRun run;
  if (!CoveredStartSet(pattern, state, activeOptions, set, &run) || run.byCharacters) return false;
  const uint8_t* next = run.after;
  while (*next == OpKet) {
    const uint8_t* opening = next - Get16(next + 1);
    const int n = CaptureNumber(*opening);
    if (*opening != OpGroup && (n == 0 || 2 * n >= state.pairLimit)) return false;
    next += 3;
  }
  if (*next != OpChars || next[1] == 0) return false;
  *literal = next + 1;  // its length byte, then its bytes
  *mayBeEmpty = run.mayBeEmpty;
  return true;
}

}  // namespace

// UTF-8 mode: true when p is on a continuation byte of a proper character that starts before it. A
// continuation byte that no proper character takes (a stray one, or one after a sequence cut off
// or in an overlong form) is a character of its own, as the single items read it.
bool InsideCharacter(const uint8_t* p, const uint8_t* subjectStart, const uint8_t* end) {
  if (p >= end || !IsContinuationByte(*p)) return false;
  const uint8_t* lead = p;
  while (lead > subjectStart && p - lead < 5 && IsContinuationByte(*lead)) --lead;
  if (IsContinuationByte(*lead)) return false;
  return DecodeUtf8(lead, end).length > p - lead;
}

// One search; `automatonFirst`: the automatic choice sends it to the automaton first (see
// PlanSearch).
int Search(const CompiledPattern* pattern, const StudyData* study, const char* subject,
           int length, int startOffset, int execOptions, int* vector, int vectorSize,
           bool automatonFirst) {
  // 1. Arguments, before anything is read.
  if (static_cast<unsigned>(execOptions) & ~static_cast<unsigned>(kPublicExecuteMask)) {
    return ResultInvalidOption;
  }
  if (!pattern || !subject || (!vector && vectorSize > 0)) return ResultMissingArgument;
  if (length < 0 || startOffset < 0 || startOffset > length || vectorSize < 0) {
    return ResultMissingArgument;
  }
  if (pattern->magic != kPatternMagic) return ResultNotCompiled;

  const uint32_t options = pattern->options;
  const bool anchored = ((execOptions | options) & OptAnchored) != 0;
  const TableView tables = ViewTables(pattern->tables);

  // 3. The vector in use: a temporary one when a back reference needs a pair the caller's vector
  // cannot hold.
  // (Sizes are not negative here: unsigned arithmetic divides without sign corrections.)
  int usable = static_cast<int>(static_cast<unsigned>(vectorSize) / 3 * 3);
  int* offsets = vector;
  int* temporary = nullptr;
  const int highestBack = pattern->highestBackReference;
  if (highestBack > 0 && highestBack >= static_cast<int>(static_cast<unsigned>(usable) / 3)) {
    usable = 3 * highestBack + 3;
    temporary = static_cast<int*>(vre_malloc(static_cast<size_t>(usable) * sizeof(int)));
    if (!temporary) return ResultOutOfMemory;
    offsets = temporary;
  }

  // In UTF-8 mode only ASCII letters fold, and no byte of 128 or more is a digit, space or word
  // byte: the tables' upper half describes single-byte characters, not the bytes of multi-byte
  // ones (\w must not match the continuation byte of "\xc3\x8a" as if it were a letter).
  uint8_t asciiFold[256];
  uint8_t asciiTypes[256];
  const uint8_t* lowerCase = tables.lowerCase;
  const uint8_t* charTypes = tables.charType;
  const bool utf8 = (options & OptUtf8) != 0;
  if (utf8) {
    if (options & (OptCaseless | OptCaseChanges)) {
      memcpy(asciiFold, tables.lowerCase, 128);
      memcpy(asciiFold + 128, kUpperHalf.bytes, 128);
      lowerCase = asciiFold;
    }
    memcpy(asciiTypes, tables.charType, 128);
    memset(asciiTypes + 128, 0, 128);
    charTypes = asciiTypes;
  }

  // 4. The state.
  MatchState state;
  state.failureCode = ResultNoMatch;
  state.offsets = offsets;
  state.offsetCount = usable;
  state.pairLimit = static_cast<int>(2 * static_cast<unsigned>(usable) / 3);
  state.lowerCase = lowerCase;
  state.charTypes = charTypes;
  state.pairOverflow = false;
  state.noLineStartAtStart = (execOptions & OptNotBol) != 0;
  state.noLineEndAtEnd = (execOptions & OptNotEol) != 0;
  state.utf8Mode = utf8;
  state.dollarAtEndOnly = (options & OptDollarEndOnly) != 0;
  state.lineEnds = CurrentLineEnds();
  state.rejectEmpty = (execOptions & OptNotEmpty) != 0;
  state.codeStart = PatternCode(pattern);
  state.subjectStart = reinterpret_cast<const uint8_t*>(subject);
  state.subjectEnd = state.subjectStart + length;
  state.attemptStart = state.subjectStart;
  state.matchEnd = state.subjectStart;
  state.matchPairTop = 0;
  state.tuning = gMatchTuning;
  state.aheadByte = -1;
  state.aheadCode = nullptr;
  state.caseChanges = (options & OptCaseChanges) != 0;
  state.asciiSpaceTypes = -1;
  state.leadingRunItem = nullptr;
  state.leadingRunEnd = nullptr;
  const MatchLimits limits = gMatchLimits;
  int64_t codeBytes = static_cast<int64_t>(pattern->size) - static_cast<int64_t>(sizeof(CompiledPattern));
  if (codeBytes < 0) codeBytes = 0;
  if (codeBytes > 4096) codeBytes = 4096;
  state.stepsLeft = limits.stepBase + static_cast<int64_t>(length) * (limits.stepsPerByte + codeBytes);
  state.unitsLeft = limits.unitBase + static_cast<int64_t>(length) * limits.unitsPerByte;
  // The stack-segment chain is set up before the first matcher call (a search that the required
  // byte or the automaton settles makes none).
  bool stackReady = false;
  const unsigned initialOptions = options & kRunTimeOptions;
  state.patternOptions = initialOptions;

  // 5 and 6. The entries the pattern can set, and the working slots of its groups.
  int resetCount = 2 * (pattern->groupCount + 1);
  if (resetCount > vectorSize) resetCount = usable;
  state.pairEnd = resetCount < state.pairLimit ? resetCount : state.pairLimit;
  if (offsets && resetCount > 2) {
    for (int i = usable - 1; i >= usable - resetCount / 2 + 1; --i) offsets[i] = -1;
  }

  // 7. Start optimisation.
  const uint8_t* end = state.subjectEnd;
  bool useFirstByte = false;
  bool firstByteScan = false;  // caseless first byte that more than two bytes fold to
  uint8_t firstByte = 0;
  ByteFinder firstFinder;
  int firstExtra = -1;  // UTF-8 caseless k or s: the first byte of its partner beyond ASCII
  uint8_t firstForms[2];  // the bytes the first-byte scan looks for (caseless: that fold to it)
  const uint8_t* startBitmap = nullptr;
  if (!anchored) {
    if (options & OptFirstByteKnown) {
      useFirstByte = true;
      firstByte = pattern->firstByte;
      firstForms[0] = firstForms[1] = firstByte;
      if (initialOptions & OptCaseless) {
        if (utf8) firstExtra = PartnerByteBeyondAscii(firstByte, false);
        firstByte = lowerCase[firstByte];
        firstByteScan = !FoldPartners(lowerCase, firstByte, &firstForms[0], &firstForms[1]);
      }
      firstFinder.Init(firstForms[0], firstForms[1], firstExtra, end);
    } else if (!(options & OptStartsAtLineStart) && study && (study->flags & kStudyHasStartBitmap)) {
      startBitmap = study->startBitmap;
    }
  }
  const bool lineStartScan = (options & OptStartsAtLineStart) != 0;

  // 8. Required byte.
  const bool useRequiredByte = (options & OptRequiredByteKnown) != 0;
  uint8_t required1 = pattern->requiredByte;
  uint8_t required2 = required1;
  if (useRequiredByte && (options & (OptCaseless | OptCaseChanges)) && (!utf8 || required1 < 128)) {
    required2 = tables.flipCase[required1];
  }
  int requiredExtra = -1;  // UTF-8 caseless k or s: the last byte of its partner beyond ASCII
  if (useRequiredByte && utf8 && (options & (OptCaseless | OptCaseChanges))) {
    requiredExtra = PartnerByteBeyondAscii(required1, true);
  }
  ByteFinder requiredFinder;

  // The search for the required byte starts one byte after a known first byte, which the match
  // has already used. In UTF-8 mode a literal count made of the bytes of a repeated multi-byte
  // character can leave the first byte itself as the required byte; then the search includes it.
  ptrdiff_t requiredSkip = 0;
  if (useFirstByte) {
    requiredSkip = 1;
    if (utf8 && useRequiredByte &&
        (lowerCase[required1] == firstByte || lowerCase[required2] == firstByte ||
         required1 == pattern->firstByte)) {
      requiredSkip = 0;
    }
  }
  const uint8_t* startPoint = state.subjectStart + startOffset;
  const uint8_t* requiredAt = nullptr;  // where the required byte was last found

  // After the first failed attempt: whether covered start positions can be skipped, and the bytes
  // of the leading repeat (see CoveredStartSet).
  enum Decision { kUnknown, kYes, kNo };
  Decision coveredStarts = kUnknown;
  uint8_t coveredSet[32];
  LeadingRun coveredRun;
  // The automaton (see RunAutomaton), for the patterns it answers exactly.
  const MatcherChoice choice = gMatcherChoice;
  int resumeAt = 0;  // after a lost race (see gHandOver)
  auto runAutomaton = [&](const uint8_t* firstCandidate, int raceBytes, double nanosPerByte) {
    if (choice == MatcherChoice::kBacktracker || !AutomatonMayRun(pattern)) {
      return kAutomatonDeclined;
    }
    const StartScan scan{useFirstByte, firstByte, startBitmap, lineStartScan,
                         useRequiredByte, requiredSkip, required1, required2,
                         firstExtra, requiredExtra};
    return RunAutomaton(pattern, state, length, startOffset, anchored, initialOptions, scan,
                        vector, vectorSize, firstCandidate, raceBytes, nanosPerByte, &resumeAt);
  };
  // Sent to the automaton first by the automatic choice, a search it finds no match in leaves the
  // vector as the backtracker would: the candidate loop's first pass resets the entries, then ends.
  bool noMatchKnown = false;
  if (choice == MatcherChoice::kAutomaton || automatonFirst) {
    const int answer = runAutomaton(startPoint, 0, 0);
    if (answer == ResultNoMatch && choice != MatcherChoice::kAutomaton) {
      noMatchKnown = true;
    } else if (answer != kAutomatonDeclined) {
      return answer;
    }
  }
  // A first byte, or else a required byte, that does not occur after the start offset ends the
  // search before anything else is set up: the candidate loop's first search, made here, would
  // end it at once (an attempt at the end cannot begin with a first byte). Where it occurs, the
  // loop goes on from what the search found.
  // firstFound: the first byte's first occurrence from the start offset on.
  const uint8_t* firstFound = nullptr;
  if (useRequiredByte) requiredFinder.Init(required1, required2, requiredExtra, end);
  if ((useFirstByte && !firstByteScan && (firstFound = firstFinder.Find(startPoint)) == end) ||
      (useRequiredByte && !useFirstByte && (requiredAt = requiredFinder.Find(startPoint)) == end)) {
    if (temporary) vre_free(temporary);
    return ResultNoMatch;
  }
  // Otherwise the backtracker answers, and in the automatic choice it hands over to the automaton
  // when it has worked for two probes (see gHandOver), or reached one of its limits.
  const int64_t fullBudget = state.stepsLeft;
  const HandOverTuning& handOver = gHandOver;
  const int64_t probeSteps = handOver.probeSteps;
  int probe = choice == MatcherChoice::kAuto && 2 * probeSteps < fullBudget ? 1 : 0;
  int64_t charged = 0;          // steps of the attempts finished in earlier probes
  int64_t probeNanos = 0;       // when the second probe began
  const uint8_t* probeFrom = nullptr;  // where it began
  if (probe) state.stepsLeft = probeSteps;

  // The study record's trie, when it was built from this pattern.
  const LiteralTrie* studyTrie = StudyTrie(study);
  if (studyTrie && (studyTrie->pattern != pattern || studyTrie->patternSize != pattern->size ||
                    studyTrie->patternOptions != options)) {
    studyTrie = nullptr;
  }
  const LiteralTrie* trie =
      (state.tuning & kTuneLiteralTrie) && studyTrie && studyTrie->walkable ? studyTrie : nullptr;
  const uint8_t* wordItems[kMaxWordItems];
  const int wordCount = utf8 && (initialOptions & OptCaseless) && !trie &&
                                (state.tuning & kTuneCaselessWords)
                            ? CaselessWordItems(state.codeStart, wordItems)
                            : 0;

  // The scans beyond the first byte and the bitmap, each set up only where it can apply: an
  // anchored search has one candidate and none of them.
  // A literal of two bytes or more that every match starts with: the first-byte scan goes on to
  // the whole literal (case-sensitive) or its first two bytes (caseless), passing the starts that
  // hold only its first byte.
  const uint8_t* leadingLiteral = nullptr;
  size_t leadingLength = 0;
  CaselessPairScan pairScan;
  bool caselessPair = false;
  const uint8_t* pairLiteral = nullptr;  // the literal's bytes, for its third byte
  int pairThirdAt = 0;
  int thirdByteCountdown = 0;  // failed attempts left before the third byte is set up
  // The literal whose pair scan is set up after the first failed attempt: the first attempt is at
  // the first byte's first occurrence, found already, and in a loop over dense matches that is
  // mostly the match.
  const uint8_t* pairItem = nullptr;
  // Matches at line starts: the bytes a match can start with, past ^ (made after a few failed
  // attempts, so that a call whose match is near its start offset does not pay for it).
  uint8_t lineStartSet[32];
  bool lineStartBytes = false;
  int lineStartCountdown = 0;
  // Or every match is a line start, a run and a literal (see LineRunLiteral): the literal's first
  // byte, or -1, and the run's bitmap.
  int lineLiteral = -1;
  const uint8_t* lineRun = nullptr;
  // The words of a literal alternation found by their first two or three bytes.
  PrefixScan prefixScan;
  bool prefixFilter = false;
  // Whether the start bitmap is scanned as a few bytes (FewBytesScan): decided when a scan first
  // goes further than kNearStart bytes.
  FewBytesScan startScan;
  Decision fewStartBytes = kUnknown;
  // Without another scan: the first consuming item's bytes (LeadingItemSet).
  uint8_t leadingSet[32];
  int wordStarts = 0;
  bool leadingScan = false;
  // Failed attempts left before the leading-item set is made; 0: it is not made (again).
  int leadingScanCountdown = 0;
  // Starts found from the literal that follows a leading run (see RunBeforeLiteral).
  uint8_t runSet[32];
  const uint8_t* runLiteral = nullptr;
  bool runMayBeEmpty = false;
  bool runBeforeLiteral = false;
  if (!anchored) {
    bool noRun = false;  // the leading item was read, and is no repeat that a run could begin
    if (useFirstByte) {
      if (!firstByteScan && (state.tuning & kTuneLiteralSearch)) {
        int lowestCapture = kMaxCaptureGroups + 1;
        const uint8_t* item = FirstItem(state.codeStart, &lowestCapture);
        noRun = !MayLeadRun(item);
        if (item && *item == OpChars && item[1] >= 2) {
          if (!(initialOptions & OptCaseless)) {
            leadingLiteral = item + 2;
            leadingLength = item[1];
          } else {
            // In UTF-8 mode the two bytes must be ASCII characters whose case partners are ASCII
            // too, but for a first k or s, whose partner beyond ASCII is looked for by its first
            // byte. The scan is set up when the first attempt has failed.
            if (!utf8 || (FoldableByteShortcut(item[2]) && !FoldsBeyondByte(item[3]))) {
              pairItem = item;
            }
          }
        }
      }
    } else if (lineStartScan) {
      if (state.codeStart[kLinkItemLength] == OpCircumflex) {
        lineLiteral = LineRunLiteral(state, initialOptions, &lineRun);
      }
      if (lineLiteral < 0 && (state.tuning & kTuneLineStartBytes)) {
        lineStartCountdown = kAttemptsBeforeLineStartBytes;
      }
    } else if (startBitmap) {
      prefixFilter = studyTrie && studyTrie->prefilter.count > 0 &&
                     (state.tuning & kTuneLiteralPrefilter);
      if (prefixFilter) prefixScan.Init(&studyTrie->prefilter);
    } else if (state.tuning & kTuneLeadingItemScan) {
      if (state.tuning & kTuneLateLeadingScan) {
        leadingScanCountdown = kAttemptsBeforeLeadingScan;
      } else {
        leadingScan = LeadingItemSet(state, initialOptions, leadingSet, &wordStarts);
      }
    }
    // The study record says when the pattern's form rules the run out (a record of another
    // pattern or one made by hand can only cost the shortcut, never change a result).
    const bool runFormRuledOut =
        study && (study->scanHints & (kScanHintsKnown | kScanHintRunBeforeLiteral)) ==
                     kScanHintsKnown;
    runBeforeLiteral = !runFormRuledOut && !noRun && (state.tuning & kTuneRunBeforeLiteral) &&
                       LeadsRun(state.codeStart) &&
                       RunBeforeLiteral(pattern, state, initialOptions, runSet, &runLiteral,
                                        &runMayBeEmpty);
  }
  // A literal read near every match's start (see NearRequiredByte), looked for once a few
  // attempts of the call have failed.
  bool nearRequired = false;
  int nearCountdown = !anchored && (state.tuning & kTuneNearRequiredByte) ? kAttemptsBeforeLeadingScan : 0;
  uint8_t nearByte = 0;
  ptrdiff_t nearDistance = 0;
  const uint8_t* nearAt = nullptr;  // the byte's first occurrence at or after the last candidate

  // Where an attempt starts: the outermost group, or its only branch (kTuneEnterOnlyBranch). Set
  // with the stack chain, before the first attempt.
  const uint8_t* attemptCode = state.codeStart;

  // 9. Candidate loop.
  const uint8_t* p = startPoint;
  int result = kNoMatch;
  for (;;) {
    if (offsets) ResetEntries(offsets, resetCount);
    if (noMatchKnown) break;

    if (runBeforeLiteral) {
      bool found = false;
      const uint8_t* from = p;  // where the next occurrence is looked for
      while (from < end) {
        const void* hit = memmem(from, static_cast<size_t>(end - from), runLiteral + 1, runLiteral[0]);
        if (!hit) break;
        const uint8_t* at = static_cast<const uint8_t*>(hit);
        const uint8_t* runStart = at;
        while (runStart > p && (runSet[runStart[-1] >> 3] & (1u << (runStart[-1] & 7)))) --runStart;
        if (runStart < at || runMayBeEmpty) {
          p = runStart;
          found = true;
          break;
        }
        from = at + 1;  // starts before `at` cannot reach a later occurrence either
        p = at;
      }
      if (!found) break;  // no later start can be followed by the literal
    }

    // In UTF-8 mode no candidate after the start offset lies inside a character (the start
    // offset is tried as given, even inside one): where the last attempt or a scan left p inside
    // one, the scan goes on from the byte after it.
    for (;;) {
      if (useFirstByte) {
        if (leadingLiteral) {
          // The first byte with memchr, the rest compared in place: cheaper than an attempt.
          p = firstFound >= p ? firstFound : firstFinder.Find(p);
          while (p < end && (static_cast<size_t>(end - p) < leadingLength ||
                             memcmp(p + 1, leadingLiteral + 1, leadingLength - 1) != 0)) {
            p = firstFinder.Find(p + 1);
          }
        } else if (caselessPair) {
          p = pairScan.Find(p, end);
        } else if (!firstByteScan) {
          p = firstFound >= p ? firstFound : firstFinder.Find(p);
        } else {
          while (p < end && lowerCase[*p] != firstByte) ++p;
        }
      } else if (lineLiteral >= 0) {
        p = NextLineRunLiteral(p, state, static_cast<uint8_t>(lineLiteral), lineRun);
      } else if (lineStartScan) {
        if (p > startPoint) p = NextLineStart(state.lineEnds, p, end);
        if (lineStartBytes) {
          // A line start whose byte no match starts with needs no attempt.
          while (p < end && (lineStartSet[*p >> 3] & (1u << (*p & 7))) == 0) {
            p = NextLineStart(state.lineEnds, p + 1, end);
          }
        }
      } else if (prefixFilter) {
        p = prefixScan.Find(p, end);
      } else if (startBitmap) {
        // The next few bytes through the bitmap: in a loop over matches the next start is mostly
        // near, and the scan of a few bytes costs a set-up.
        const uint8_t* near = end - p > kNearStart ? p + kNearStart : end;
        while (p < near && (startBitmap[*p >> 3] & (1u << (*p & 7))) == 0) ++p;
        if (p == near && p < end) {
          if (fewStartBytes == kUnknown) {
            fewStartBytes = (state.tuning & kTuneStartSetScan) &&
                                    startScan.Init(startBitmap, study->startByteCount)
                                ? kYes
                                : kNo;
          }
          if (fewStartBytes == kYes) {
            p = startScan.Find(p, end);
          } else {
            while (p < end && (startBitmap[*p >> 3] & (1u << (*p & 7))) == 0) ++p;
          }
        }
      } else if (leadingScan) {
        const uint8_t* start = state.subjectStart;
        for (; p < end; ++p) {
          if ((leadingSet[*p >> 3] & (1u << (*p & 7))) == 0) continue;
          if (wordStarts == 0) break;
          const bool wordBefore = p > start && (charTypes[p[-1]] & kCharWord) != 0;
          if (wordBefore == (wordStarts < 0)) break;
          // Inside a run of word bytes no later byte of the run starts a word.
          if (wordStarts > 0) {
            while (p + 1 < end && (charTypes[p[1]] & kCharWord) != 0) ++p;
          }
        }
      }
      if (!utf8 || p == startPoint || !InsideCharacter(p, state.subjectStart, end)) break;
      ++p;
    }

    if (useRequiredByte) {
      if (end - p < requiredSkip) break;
      const uint8_t* q = p + requiredSkip;
      if (!requiredAt || q > requiredAt) {
        requiredAt = requiredFinder.Find(q);
        if (requiredAt == end) break;
      }
    }

    if (nearRequired) {
      // A match from p reads the byte at most nearDistance bytes on.
      if (!nearAt || nearAt < p) {
        const void* hit = memchr(p, nearByte, static_cast<size_t>(end - p));
        nearAt = hit ? static_cast<const uint8_t*>(hit) : end;
      }
      if (nearAt == end) break;  // no start from p on can read it
      if (nearAt - p > nearDistance) {
        p = nearAt - nearDistance;
        continue;
      }
    }

    state.attemptStart = p;
    state.leadingRunEnd = nullptr;
    if (trie) {
      // The alternation of literals, all branches at once: the same answer as trying them in turn.
      const uint8_t* matched = MatchLiteralTrie(trie, p, end, lowerCase);
      if (matched) {
        state.matchEnd = matched;
        state.matchPairTop = 2;
      }
      result = matched ? kMatched : kNoMatch;
    } else if (wordCount > 0) {
      const uint8_t* matched = nullptr;
      for (int i = 0; i < wordCount && !matched; ++i) {
        matched = MatchChars(p, wordItems[i], &state, initialOptions);
      }
      if (matched) {
        state.matchEnd = matched;
        state.matchPairTop = 2;
      }
      result = matched ? kMatched : kNoMatch;
    } else {
      const int64_t stepsBefore = state.stepsLeft;
      if (!stackReady) {
        StackChainInit(&state.stack, limits.stackBudgetBytes);
        stackReady = true;
        if ((state.tuning & kTuneEnterOnlyBranch) && attemptCode[0] == OpGroup &&
            attemptCode[Get16(attemptCode + 1)] == OpKet) {
          attemptCode += kLinkItemLength;
        }
      }
      result = MatchAt(p, attemptCode, 2, &state, initialOptions, nullptr, kMatchIsGroup);
      if (result == kAborted &&
          (state.failureCode == ResultMatchLimit || state.failureCode == ResultRecursionLimit)) {
        const bool probeSpent = probe && state.failureCode == ResultMatchLimit;
        if (probeSpent) charged += probeSteps - stepsBefore;
        if (probeSpent && offsets) {
          // The stopped attempt left the working slots of the groups it was in; a failed one
          // restores them, so every attempt begins with them as step 5 set them.
          for (int i = usable - 1; i >= usable - resetCount / 2 + 1; --i) offsets[i] = -1;
        }
        if (probeSpent && probe == 1) {
          // The first probe is spent: time the second one, from p (tried again).
          probe = 2;
          probeNanos = MonotonicNanos();
          probeFrom = p;
          state.failureCode = ResultNoMatch;
          state.stepsLeft = probeSteps;
          continue;  // the scans leave p where it is: it is a candidate
        }
        // No start before p matched; the automaton answers from p on, racing the backtracker
        // when it was moving fast.
        int raceBytes = 0;
        double nanosPerByte = 0;
        if (probeSpent && p - probeFrom >= handOver.raceMinBytes) {
          const int covered = static_cast<int>(p - probeFrom);
          raceBytes = covered / 4 > handOver.raceMinStretch ? covered / 4 : handOver.raceMinStretch;
          nanosPerByte = static_cast<double>(MonotonicNanos() - probeNanos) / covered;
        }
        const int answer = runAutomaton(p, raceBytes, nanosPerByte);
        if (answer == kAutomatonStopped || (answer == kAutomatonDeclined && probeSpent)) {
          // The backtracker goes on with what the whole budget has left, from p again or from
          // where the DFA found that no earlier start matches.
          if (answer == kAutomatonStopped) p = state.subjectStart + resumeAt;
          probe = 0;
          state.failureCode = ResultNoMatch;
          state.stepsLeft = fullBudget - charged;
          continue;
        }
        if (answer != kAutomatonDeclined) {
          StackChainRelease(&state.stack);
          return answer;
        }
      }
    }
    if (result != kNoMatch) break;
    if (anchored || p >= end) break;
    if (lineStartCountdown > 0 && --lineStartCountdown == 0) {
      memset(lineStartSet, 0, sizeof lineStartSet);
      lineStartBytes = CollectLineStartBytes(state.codeStart, lineStartSet,
                                             (initialOptions & OptCaseless) != 0, pattern->tables,
                                             utf8);
    }
    if (nearCountdown > 0 && --nearCountdown == 0) {
      nearRequired = NearRequiredByte(state, initialOptions, &nearByte, &nearDistance);
    }
    if (pairItem) {
      // A third byte (kTuneLiteralPrefilter) under the same rule as the second.
      caselessPair = pairScan.Init(lowerCase, pairItem + 2, firstExtra,
                                   lowerCase[pairItem[2]] == firstByte ? firstForms : nullptr);
      if (caselessPair && (state.tuning & kTuneLiteralPrefilter)) {
        pairLiteral = pairItem + 2;
        pairThirdAt = RareByteOffset(pairLiteral, pairItem[1], utf8);
        if (pairThirdAt > 0) thirdByteCountdown = kAttemptsBeforeThirdByte;
      }
      pairItem = nullptr;
    }
    if (thirdByteCountdown > 0 && --thirdByteCountdown == 0) {
      pairScan.AddThird(lowerCase, pairLiteral, pairThirdAt);
    }
    if (leadingScanCountdown > 0 && --leadingScanCountdown == 0) {
      leadingScan = LeadingItemSet(state, initialOptions, leadingSet, &wordStarts);
    }
    if (coveredStarts == kUnknown) {
      const bool skips = (state.tuning & kTuneSkipCoveredStarts) && LeadsRun(state.codeStart) &&
                         CoveredStartSet(pattern, state, initialOptions, coveredSet, &coveredRun);
      coveredStarts = skips ? kYes : kNo;
      // The later attempts note where the run ended, unless it may take a character whose first
      // byte is a continuation byte, which only a reading of the run finds.
      if (skips && coveredRun.byCharacters && !RunMayTakeStrayUtf8(coveredRun.item)) {
        state.leadingRunItem = coveredRun.item;
      }
    }
    if (coveredStarts == kYes) {
      const uint8_t* q = p;
      bool covered;
      if (coveredRun.byCharacters) {
        q = state.leadingRunEnd ? state.leadingRunEnd
                                : LeadingRunEndUtf8(coveredRun.item, p, &state, initialOptions);
        covered = q && q > p;
      } else {
        while (q < end && (coveredSet[*q >> 3] & (1u << (*q & 7)))) ++q;
        // In UTF-8 mode only a run of ASCII that an ASCII byte ends is skipped: where a byte of
        // 128 or more stopped it, the repeat may have gone on over characters beyond ASCII, and
        // a give-back over stray continuation bytes there passes positions a later start reaches.
        covered = q > p && !(utf8 && q < end && *q >= 0x80);
      }
      if (covered) {
        if (q >= end) break;  // every later attempt would fail
        p = q + 1;
        continue;
      }
    }
    ++p;  // in UTF-8 mode the scan above goes on to the next character
  }
  if (stackReady && state.stack.first) StackChainRelease(&state.stack);  // segments were mapped

  if (result != kMatched) {
    if (temporary) vre_free(temporary);
    return result == kAborted ? state.failureCode : ResultNoMatch;
  }

  // 10. The match.
  if (temporary) {
    if (vectorSize >= 4) {
      memcpy(vector + 2, temporary + 2, static_cast<size_t>(vectorSize - 2) * sizeof(int));
    }
    if (state.matchPairTop > vectorSize) state.pairOverflow = true;
    vre_free(temporary);
  }
  int count = state.pairOverflow ? 0 : static_cast<int>(static_cast<unsigned>(state.matchPairTop) / 2);
  const bool roomForPairZero = temporary ? vectorSize >= 2 : usable >= 2;
  if (!roomForPairZero) return 0;
  vector[0] = static_cast<int>(p - state.subjectStart);
  vector[1] = static_cast<int>(state.matchEnd - state.subjectStart);
  return count;
}

}  // namespace vre

using namespace vre;

extern "C" VRE_EXPORT int vre_exec(const CompiledPattern* pattern, const StudyData* study,
                                   const char* subject, int length, int startOffset,
                                   int execOptions, int* vector, int vectorSize) {
  // The automatic choice: the pattern's figures in this thread may send the search to the
  // automaton first; a timed search adds to them (automaton_cache.h).
  if (gMatcherChoice != MatcherChoice::kAuto ||
      !SearchNeedsPlan(pattern, subject, length, startOffset)) {
    return Search(pattern, study, subject, length, startOffset, execOptions, vector, vectorSize,
                  false);
  }
  const CallPlan plan = PlanSearch(pattern);
  const int result = Search(pattern, study, subject, length, startOffset, execOptions, vector,
                            vectorSize, plan.automatonFirst);
  if (plan.timed && (result >= 0 || result == ResultNoMatch)) {
    const int reached = result >= 0 && vectorSize >= 2 ? vector[1] : length;
    NoteSearch(pattern, plan, static_cast<int64_t>(reached) - startOffset);
  }
  return result;
}
