// The prefix filter of an alternation of literals: its prefixes taken from the trie or from the
// words one by one, their byte tests, the third byte of a caseless literal's scan, and the scans
// (sixteen positions at a time with SSE2, one at a time otherwise).
#include "literal_prefilter.h"

#include <string.h>

#include "literal_trie.h"
#include "scan.h"
#include "unicode.h"

namespace vre {

namespace {

// Adds a prefix of `length` byte tests, unless the same one is there.
void AddPrefix(PrefixTests* tests, const uint8_t* mask, const uint8_t* value, int length) {
  if (tests->failed) return;
  const size_t n = static_cast<size_t>(length);
  for (int j = 0; j < tests->count; ++j) {
    if (tests->length[j] == length && memcmp(tests->mask[j], mask, n) == 0 &&
        memcmp(tests->value[j], value, n) == 0) {
      return;
    }
  }
  if (tests->count == kMaxPrefixes) {
    tests->failed = true;
    return;
  }
  const int j = tests->count++;
  tests->length[j] = static_cast<uint8_t>(length);
  memset(tests->mask[j], 0xFF, sizeof tests->mask[j]);
  memset(tests->value[j], 0xFF, sizeof tests->value[j]);
  memcpy(tests->mask[j], mask, n);
  memcpy(tests->value[j], value, n);
}

// The test of one position for the trie byte `byte`: x fits when (x | *mask) == *value. Caseless,
// the trie holds folded bytes and a subject byte x stands for it when fold[x] == byte: the mask
// holds every bit in which those bytes differ, so all of them fit (0x20 for an ASCII letter's
// pair, which lets no other byte through).
void PositionTest(uint8_t byte, const uint8_t* fold, uint8_t* mask, uint8_t* value) {
  if (!fold) {
    *mask = 0;
    *value = byte;
    return;
  }
  int first = -1;
  uint8_t differ = 0;
  for (int c = 0; c < 256; ++c) {
    if (fold[c] != byte) continue;
    if (first < 0) first = c;
    differ = static_cast<uint8_t>(differ | (c ^ first));
  }
  if (first < 0) first = byte;  // no byte folds to it: nothing can fit, the test may be exact
  *mask = differ;
  *value = static_cast<uint8_t>(first | differ);
}

// The trie's paths cut at `width` bytes or where a word ends (every longer word through that node
// shares the shorter prefix, so the shorter one covers them all). `mask` and `value` hold the
// tests of the path down to `node`, which is `depth` bytes deep.
void CollectPrefixes(const TrieNode* nodes, uint32_t node, int depth, int width,
                     const uint8_t* fold, uint8_t* mask, uint8_t* value, PrefixTests* out) {
  if (out->failed) return;
  const TrieNode& here = nodes[node];
  PositionTest(here.byte, fold, &mask[depth - 1], &value[depth - 1]);
  if (here.word >= 0 || depth == width || here.firstChild == 0) {
    AddPrefix(out, mask, value, depth);
    return;
  }
  for (uint32_t child = here.firstChild; child != 0; child = nodes[child].nextSibling) {
    CollectPrefixes(nodes, child, depth + 1, width, fold, mask, value, out);
  }
}

bool TriePrefixes(const LiteralTrie* trie, int width, const uint8_t* fold, PrefixTests* out) {
  *out = PrefixTests{};
  const TrieNode* nodes = TrieNodes(trie);
  uint8_t mask[kPrefilterWidth];
  uint8_t value[kPrefilterWidth];
  for (int byte = 0; byte < 256 && !out->failed; ++byte) {
    const uint32_t child = trie->rootChildren[byte];
    if (child != 0) CollectPrefixes(nodes, child, 1, width, fold, mask, value, out);
  }
  return !out->failed && out->count > 0;
}

}  // namespace

void BuildLiteralPrefilter(const LiteralTrie* trie, const uint8_t* fold, LiteralPrefilter* filter) {
  PrefixTests tests;
  const uint8_t* caseFold = trie->caseless ? fold : nullptr;
  if (!TriePrefixes(trie, kPrefilterWidth, caseFold, &tests)) TriePrefixes(trie, 2, caseFold, &tests);
  FillLiteralPrefilter(tests, filter);
}

void AddWordPrefix(const uint8_t* word, size_t length, const uint8_t* fold, PrefixTests* tests) {
  uint8_t mask[kPrefilterWidth];
  uint8_t value[kPrefilterWidth];
  const int n = length < kPrefilterWidth ? static_cast<int>(length) : kPrefilterWidth;
  for (int i = 0; i < n; ++i) {
    PositionTest(fold ? fold[word[i]] : word[i], fold, &mask[i], &value[i]);
  }
  AddPrefix(tests, mask, value, n);
}

namespace {

// The byte tests of one character of a caseless UTF-8 word, for each length its forms take: a
// subject matches the character with any character of its orbit (those that fold alike), which
// may be encoded in another number of bytes (k and the Kelvin sign, s and the long s, omega and the
// ohm sign). The forms of one length share one test per byte, the union of their bytes.
struct CharacterTests {
  bool present[7];  // by length in bytes, 1 to 6
  uint8_t first[7][6];
  uint8_t differ[7][6];
  int advance;      // the word's bytes the character takes
};

void AddForm(CharacterTests* tests, const uint8_t* bytes, int length) {
  if (!tests->present[length]) {
    tests->present[length] = true;
    memcpy(tests->first[length], bytes, static_cast<size_t>(length));
    memset(tests->differ[length], 0, sizeof tests->differ[length]);
    return;
  }
  for (int i = 0; i < length; ++i) {
    tests->differ[length][i] = static_cast<uint8_t>(tests->differ[length][i] | (bytes[i] ^ tests->first[length][i]));
  }
}

// The forms the matcher accepts where the word holds the character at `at`, compared as it
// compares them: ASCII with ASCII through the folding table, anything else by simple case
// folding (so an ASCII letter also takes its partners beyond ASCII, and a character beyond ASCII
// its ASCII ones); a byte that starts no proper character only itself.
void FormsAt(const uint8_t* at, const uint8_t* wordEnd, const uint8_t* asciiFold,
             CharacterTests* tests) {
  memset(tests->present, 0, sizeof tests->present);
  const Utf8Char c = DecodeUtf8(at, wordEnd);
  if (c.length == 0) {
    tests->advance = 1;
    AddForm(tests, at, 1);
    return;
  }
  tests->advance = c.length;
  if (c.value < 0x80) {
    for (int b = 0; b < 0x80; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      if (asciiFold[b] == asciiFold[c.value]) AddForm(tests, &byte, 1);
    }
  }
  uint32_t member = c.value;
  do {
    if (c.value >= 0x80 || member >= 0x80) {
      uint8_t bytes[6];
      const int length = EncodeUtf8(member, bytes);
      AddForm(tests, bytes, length);
    }
    member = UnicodeNextInOrbit(member);
  } while (member != c.value);
}

// Adds the prefixes of the word from `at` on, `n` bytes of tests in `mask` and `value` made
// already: one for each length of the character's forms, so that the bytes after it are tested
// where they lie.
void AddCaselessUtf8Prefixes(const uint8_t* at, const uint8_t* wordEnd, const uint8_t* asciiFold,
                             int width, int n, uint8_t* mask, uint8_t* value, PrefixTests* tests) {
  if (tests->failed) return;
  if (n == width || at == wordEnd) {
    AddPrefix(tests, mask, value, n);
    return;
  }
  CharacterTests forms;
  FormsAt(at, wordEnd, asciiFold, &forms);
  for (int length = 1; length <= 6; ++length) {
    if (!forms.present[length]) continue;
    const int kept = length < width - n ? length : width - n;
    for (int i = 0; i < kept; ++i) {
      mask[n + i] = forms.differ[length][i];
      value[n + i] = static_cast<uint8_t>(forms.first[length][i] | forms.differ[length][i]);
    }
    AddCaselessUtf8Prefixes(at + forms.advance, wordEnd, asciiFold, width, n + kept, mask, value,
                            tests);
  }
}

}  // namespace

void AddUtf8CaselessWord(const uint8_t* word, size_t length, const uint8_t* lowerCase, int width,
                         PrefixTests* tests) {
  if (tests->failed) return;
  if (length == 0) {
    tests->failed = true;
    return;
  }
  // ASCII bytes fold through the table, no other byte folds with them.
  uint8_t asciiFold[256];
  for (int c = 0; c < 256; ++c) asciiFold[c] = c < 0x80 ? lowerCase[c] : static_cast<uint8_t>(c);
  uint8_t mask[kPrefilterWidth];
  uint8_t value[kPrefilterWidth];
  AddCaselessUtf8Prefixes(word, word + length, asciiFold, width, 0, mask, value, tests);
}

void FillLiteralPrefilter(const PrefixTests& tests, LiteralPrefilter* filter) {
  memset(filter, 0, sizeof *filter);
  if (tests.failed || tests.count == 0) return;
  int width = 0;
  for (int j = 0; j < tests.count; ++j) {
    if (tests.length[j] > width) width = tests.length[j];
  }
  if (width < 2) return;
  filter->count = static_cast<uint8_t>(tests.count);
  filter->width = static_cast<uint8_t>(width);
  memcpy(filter->length, tests.length, sizeof filter->length);
  memcpy(filter->mask, tests.mask, sizeof filter->mask);
  memcpy(filter->value, tests.value, sizeof filter->value);
  for (int j = 0; j < tests.count; ++j) {
    for (int i = 0; i < kPrefilterWidth; ++i) {
      if (tests.length[j] <= i) filter->shortBy[i] = static_cast<uint8_t>(filter->shortBy[i] | (1u << j));
      for (int x = 0; x < 256; ++x) {
        if ((x | filter->mask[j][i]) == filter->value[j][i]) {
          filter->fits[i][x] = static_cast<uint8_t>(filter->fits[i][x] | (1u << j));
        }
      }
    }
  }
}

namespace {

// How common each byte is in text, from 0 (rare) up: the space, the letters in the order of their
// frequency in English (either case), line ends and the commonest punctuation, then digits and
// other punctuation; control bytes and bytes beyond ASCII are rare.
struct ByteCommonness {
  uint8_t score[256];
  constexpr ByteCommonness() : score() {
    const char* order = "zqxjkvbpygfwmucldrhsnioate";  // rarest first
    for (int c = 0; c < 256; ++c) score[c] = 2;
    for (int c = 0x21; c < 0x7F; ++c) score[c] = 20;
    for (int i = 0; order[i] != 0; ++i) {
      score[static_cast<uint8_t>(order[i])] = static_cast<uint8_t>(31 + i);
      score[static_cast<uint8_t>(order[i] - 'a' + 'A')] = static_cast<uint8_t>(31 + i);
    }
    score[static_cast<uint8_t>('\n')] = 38;
    score[static_cast<uint8_t>(',')] = 38;
    score[static_cast<uint8_t>('.')] = 38;
    score[static_cast<uint8_t>(' ')] = 60;
  }
};
constexpr ByteCommonness kCommonness;

}  // namespace

int RareByteOffset(const uint8_t* literal, int length, bool utf8) {
  int best = 0;
  int bestScore = 256;
  const int last = length < 16 ? length : 16;
  for (int i = 2; i < last; ++i) {
    if (utf8 && FoldsBeyondByte(literal[i])) break;
    const int score = kCommonness.score[literal[i]];
    if (score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

const uint8_t* FindPrefixScalar(const LiteralPrefilter& filter, const uint8_t* p,
                                const uint8_t* end) {
  const int width = filter.width;
  for (; p < end; ++p) {
    unsigned fit = filter.fits[0][p[0]];
    if (fit == 0) continue;
    for (int i = 1; i < width && fit != 0; ++i) {
      fit &= end - p > i ? filter.fits[i][p[i]] : filter.shortBy[i];
    }
    if (fit != 0) return p;
  }
  return end;
}

void PrefixScan::Init(const LiteralPrefilter* filter) {
  filter_ = filter;
#if defined(__SSE2__)
  for (int j = 0; j < filter->count; ++j) {
    for (int i = 0; i < kPrefilterWidth; ++i) {
      mask_[j][i] = _mm_set1_epi8(static_cast<char>(filter->mask[j][i]));
      value_[j][i] = _mm_set1_epi8(static_cast<char>(filter->value[j][i]));
    }
  }
#endif
}

#if defined(__SSE2__)
// Blocks of sixteen positions while all kWidth loads stay inside the subject; the positions left
// go one by one.
template <int kWidth>
const uint8_t* PrefixScan::FindBlocks(const uint8_t* p, const uint8_t* end) const {
  const int count = filter_->count;
  while (end - p >= 16 + kWidth - 1) {
    __m128i x[kWidth];
    for (int i = 0; i < kWidth; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hits = _mm_setzero_si128();
    for (int j = 0; j < count; ++j) {
      __m128i fit = _mm_cmpeq_epi8(_mm_or_si128(x[0], mask_[j][0]), value_[j][0]);
      for (int i = 1; i < kWidth; ++i) {
        fit = _mm_and_si128(fit, _mm_cmpeq_epi8(_mm_or_si128(x[i], mask_[j][i]), value_[j][i]));
      }
      hits = _mm_or_si128(hits, fit);
    }
    const int bits = _mm_movemask_epi8(hits);
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
  return FindPrefixScalar(*filter_, p, end);
}
#endif

const uint8_t* PrefixScan::Find(const uint8_t* p, const uint8_t* end) const {
#if defined(__SSE2__)
  static_assert(kPrefilterWidth == 3, "a filter is two or three bytes wide");
  return filter_->width == 3 ? FindBlocks<3>(p, end) : FindBlocks<2>(p, end);
#else
  return FindPrefixScalar(*filter_, p, end);
#endif
}

}  // namespace vre
