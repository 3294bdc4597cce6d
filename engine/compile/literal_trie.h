// An alternation of literals as one trie. A pattern whose every top-level branch is one literal run
// (`Sherlock|Watson|Irene`, caseless or not) matches at a position exactly where one of its words
// does, and the match is the word of the lowest branch number among those. The study pass builds
// the trie into the study record, behind its start bitmap; vre_exec walks it instead of trying the
// branches one after the other, so that a thousand words cost about what ten do.
#ifndef VUSK_ENGINE_COMPILE_LITERAL_TRIE_H
#define VUSK_ENGINE_COMPILE_LITERAL_TRIE_H

#include <stddef.h>
#include <stdint.h>

#include "literal_prefilter.h"
#include "vre.h"

namespace vre {

// One node: the words that end here and below, and its children as a list (the root has a table
// of 256 instead). Indexes are node numbers; 0 (the root) never is a child, so it ends a list.
struct TrieNode {
  uint32_t firstChild;
  uint32_t nextSibling;
  int32_t word;         // the lowest branch number whose word ends here, or -1
  int32_t lowestBelow;  // the lowest branch number whose word ends here or deeper
  uint8_t byte;         // the byte that leads here from the parent (folded when caseless)
};

// The trie as it lies in the study record. It names the pattern it was built from, so that a
// record passed with another pattern is not used.
struct LiteralTrie {
  const CompiledPattern* pattern;
  size_t patternSize;
  uint32_t patternOptions;
  uint32_t nodeCount;
  bool caseless;               // words and subject bytes compared through the pattern's folding
  // False when the pattern only begins with the alternation, or in UTF-8 mode when caseless,
  // where a letter may fold with a character of another length (k with the Kelvin sign): the
  // record then holds the root alone and the prefilter, and the matcher decides each candidate.
  bool walkable;
  uint32_t rootChildren[256];  // child of the root for each byte, 0 for none
  LiteralPrefilter prefilter;  // the words' leading bytes, for the start scan
  // TrieNode nodes[nodeCount] follow, the root first.
};

inline const TrieNode* TrieNodes(const LiteralTrie* trie) {
  return reinterpret_cast<const TrieNode*>(trie + 1);
}

// Bytes needed for the trie of `pattern`, or 0 when the pattern is no alternation of at least two
// literals. Caseless in UTF-8 mode, whose folding the trie does not do, and for a pattern that only
// begins with an alternation whose every branch begins with a literal (`(?:Mr|Dr)\.? \w+`), or
// with one literal, the record keeps the prefilter alone (0 when the words get none).
size_t LiteralTrieSize(const CompiledPattern* pattern);

// Builds the trie into `trie`, which has LiteralTrieSize(pattern) bytes.
void BuildLiteralTrie(const CompiledPattern* pattern, LiteralTrie* trie);

// The end of the match at `position`: after the word of the lowest branch that matches there, or
// null when none does. `fold` is the folding table when the trie is caseless.
const uint8_t* MatchLiteralTrie(const LiteralTrie* trie, const uint8_t* position,
                                const uint8_t* end, const uint8_t* fold);

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_LITERAL_TRIE_H
