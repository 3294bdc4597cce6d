// The prefix filter of an alternation of literals: its prefixes taken from the trie, their byte
// tests, and the scans (sixteen positions at a time with SSE2, one at a time otherwise).
#include "literal_prefilter.h"

#include <string.h>

#include "literal_trie.h"

namespace vre {

namespace {

// The trie's paths cut at `width` bytes or where a word ends (every longer word through that node
// shares the shorter prefix, so the shorter one covers them all).
struct Prefixes {
  int width;
  int count;
  bool overflow;
  uint8_t bytes[kMaxPrefixes][kPrefilterWidth];
  uint8_t length[kMaxPrefixes];
};

void CollectPrefixes(const TrieNode* nodes, uint32_t node, int depth, uint8_t* path,
                     Prefixes* out) {
  if (out->overflow) return;
  const TrieNode& here = nodes[node];
  if (here.word >= 0 || depth == out->width || here.firstChild == 0) {
    if (out->count == kMaxPrefixes) {
      out->overflow = true;
      return;
    }
    memcpy(out->bytes[out->count], path, static_cast<size_t>(depth));
    out->length[out->count++] = static_cast<uint8_t>(depth);
    return;
  }
  for (uint32_t child = here.firstChild; child != 0; child = nodes[child].nextSibling) {
    path[depth] = nodes[child].byte;
    CollectPrefixes(nodes, child, depth + 1, path, out);
  }
}

bool TriePrefixes(const LiteralTrie* trie, int width, Prefixes* out) {
  *out = Prefixes{};
  out->width = width;
  const TrieNode* nodes = TrieNodes(trie);
  uint8_t path[kPrefilterWidth];
  for (int byte = 0; byte < 256 && !out->overflow; ++byte) {
    const uint32_t child = trie->rootChildren[byte];
    if (child == 0) continue;
    path[0] = static_cast<uint8_t>(byte);
    CollectPrefixes(nodes, child, 1, path, out);
  }
  return !out->overflow && out->count > 0;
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

}  // namespace

void BuildLiteralPrefilter(const LiteralTrie* trie, const uint8_t* fold, LiteralPrefilter* filter) {
  memset(filter, 0, sizeof *filter);
  Prefixes prefixes;
  if (!TriePrefixes(trie, kPrefilterWidth, &prefixes) && !TriePrefixes(trie, 2, &prefixes)) return;
  int width = 0;
  for (int j = 0; j < prefixes.count; ++j) {
    if (prefixes.length[j] > width) width = prefixes.length[j];
  }
  if (width < 2) return;
  filter->count = static_cast<uint8_t>(prefixes.count);
  filter->width = static_cast<uint8_t>(width);
  memset(filter->mask, 0xFF, sizeof filter->mask);
  memset(filter->value, 0xFF, sizeof filter->value);
  for (int j = 0; j < prefixes.count; ++j) {
    filter->length[j] = prefixes.length[j];
    for (int i = 0; i < prefixes.length[j]; ++i) {
      PositionTest(prefixes.bytes[j][i], trie->caseless ? fold : nullptr, &filter->mask[j][i],
                   &filter->value[j][i]);
    }
    for (int i = 0; i < kPrefilterWidth; ++i) {
      if (prefixes.length[j] <= i) filter->shortBy[i] = static_cast<uint8_t>(filter->shortBy[i] | (1u << j));
      for (int x = 0; x < 256; ++x) {
        if ((x | filter->mask[j][i]) == filter->value[j][i]) {
          filter->fits[i][x] = static_cast<uint8_t>(filter->fits[i][x] | (1u << j));
        }
      }
    }
  }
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
