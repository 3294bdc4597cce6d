// Candidate starts of an alternation of literals, found by their first two or three bytes at once.
// The words of a small alternation begin with common letters (`sherlock|watson|irene`, caseless),
// so a scan for their first bytes alone stops every few bytes; a scan that asks for the first three
// bytes of some word stops far less often. The filter keeps the leading bytes of the words, cut at
// kPrefilterWidth, as a few prefixes, and reports every position where one of them fits: a superset
// of the positions where a word starts, in order. The trie (or the matcher) then decides each
// candidate.
#ifndef VUSK_ENGINE_MATCH_LITERAL_PREFILTER_H
#define VUSK_ENGINE_MATCH_LITERAL_PREFILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vre {

struct LiteralTrie;

inline constexpr int kPrefilterWidth = 3;  // leading bytes tested per word, at most
inline constexpr int kMaxPrefixes = 8;     // prefixes the filter holds, at most

// The filter as it lies in the study record, beside the trie it was made from. Byte x fits
// position i of prefix j when (x | mask[j][i]) == value[j][i]: each position accepts the bytes
// that fold alike with the word's byte (caseless), and perhaps a few more, never fewer. A position
// past the end of a shorter prefix has mask and value 0xFF and accepts every byte.
struct LiteralPrefilter {
  uint8_t count;  // prefixes; 0: the alternation has no filter
  uint8_t width;  // bytes tested: the longest prefix
  uint8_t length[kMaxPrefixes];
  uint8_t mask[kMaxPrefixes][kPrefilterWidth];
  uint8_t value[kMaxPrefixes][kPrefilterWidth];
  // The same tests one byte at a time: bit j of fits[i][x] is set when x fits position i of
  // prefix j; bit j of shortBy[i] when prefix j is no longer than i bytes (it needs no byte at
  // position i, which may lie past the subject's end).
  uint8_t fits[kPrefilterWidth][256];
  uint8_t shortBy[kPrefilterWidth];
};

// Fills `filter` from the trie's words, folded through `fold` when the trie is caseless. Leaves
// count 0 when the words need more than kMaxPrefixes prefixes of two bytes, or when no word is
// longer than one byte (a scan for the first bytes does as well then).
void BuildLiteralPrefilter(const LiteralTrie* trie, const uint8_t* fold, LiteralPrefilter* filter);

// The prefixes of a filter being made, as byte tests.
struct PrefixTests {
  int count;
  bool failed;  // too many prefixes, or a word the filter cannot describe
  uint8_t length[kMaxPrefixes];
  uint8_t mask[kMaxPrefixes][kPrefilterWidth];
  uint8_t value[kMaxPrefixes][kPrefilterWidth];
};

// Adds the prefix of one word every match may begin with: its first bytes, folded through `fold`
// when caseless (null: as they are).
void AddWordPrefix(const uint8_t* word, size_t length, const uint8_t* fold, PrefixTests* tests);

// UTF-8 mode, caseless, where words are not walked as a trie: a character may match one of
// another length (k the Kelvin sign, s the long s, omega the ohm sign), and a character beyond ASCII
// one of other bytes. Adds the prefixes of one word (its UTF-8 bytes), `width` bytes at most:
// for each of its first characters one prefix per length its case forms take, each testing the
// union of those forms' bytes. `lowerCase` is the pattern's folding table (for ASCII with ASCII).
void AddUtf8CaselessWord(const uint8_t* word, size_t length, const uint8_t* lowerCase, int width,
                         PrefixTests* tests);

// Fills `filter` from the tests (count 0 when they failed or are all one byte wide).
void FillLiteralPrefilter(const PrefixTests& tests, LiteralPrefilter* filter);

// The first position from p on (up to end) where a prefix fits with all of its bytes before end,
// one byte at a time.
const uint8_t* FindPrefixScalar(const LiteralPrefilter& filter, const uint8_t* p,
                                const uint8_t* end);

// A caseless literal's scan tests its first two bytes and one more: the offset (2 to 15, before
// `length`) of the byte least common in text, by a fixed ranking of bytes in English text, so
// that fewer positions pass. In UTF-8 mode only bytes before the first one that may fold beyond
// its byte (whose partner may have another length, which would move the later bytes). 0 when
// there is none.
int RareByteOffset(const uint8_t* literal, int length, bool utf8);

// The filter's scan for one vre_exec call: the tests are spread into vector registers once (when
// the processor has SSE2), sixteen positions are tested at a time, the last few one by one.
class PrefixScan {
 public:
  // Nothing is set up until Init: a search that never scans pays nothing.
  PrefixScan() {}

  void Init(const LiteralPrefilter* filter);

  // The first candidate at or after p, or end; the same answer as FindPrefixScalar.
  const uint8_t* Find(const uint8_t* p, const uint8_t* end) const;

 private:
  const LiteralPrefilter* filter_;
#if defined(__SSE2__)
  template <int kWidth>
  const uint8_t* FindBlocks(const uint8_t* p, const uint8_t* end) const;

  __m128i mask_[kMaxPrefixes][kPrefilterWidth];
  __m128i value_[kMaxPrefixes][kPrefilterWidth];
#endif
};

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_LITERAL_PREFILTER_H
