// The trie of an alternation of literals: which patterns have one, its size, building it in place,
// and the walk that matches it.
#include "literal_trie.h"

#include <string.h>

#include "char_tables.h"
#include "pattern_format.h"

namespace vre {

namespace {

// Calls visit(branchNumber, bytes, length) for each branch of the outermost group and answers
// true when every branch is one literal run of one byte or more and the pattern ends after the
// group. The walk stays inside the code the header's size allows.
template <typename Visit>
bool ForEachWord(const CompiledPattern* pattern, Visit visit) {
  const uint8_t* code = PatternCode(pattern);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
  if (pattern->size <= sizeof(CompiledPattern) || *code != OpGroup) return false;
  const uint8_t* at = code;  // the opening opcode or OpAlt of the branch
  int branches = 0;
  for (;;) {
    if (end - at < static_cast<ptrdiff_t>(kLinkItemLength)) return false;
    const uint8_t* item = at + kLinkItemLength;
    const uint8_t* next = at + Get16(at + 1);
    if (next <= item || next + kLinkItemLength > end) return false;
    const size_t head = LengthOf(OpChars);  // the opcode and the length byte
    if (end - item < static_cast<ptrdiff_t>(head) || *item != OpChars || item[1] == 0 ||
        item + ItemLength(item) != next) {
      return false;
    }
    visit(branches++, item + head, item[1]);
    if (*next == OpKet) {
      if (next + kLinkItemLength >= end || next[kLinkItemLength] != OpEnd) return false;
      return branches >= 2;
    }
    if (*next != OpAlt) return false;
    at = next;
  }
}

// Calls visit(bytes, length) with the literal every branch of the pattern's first alternation
// begins with, and answers true when each of them does: the first group with more than one branch,
// reached from the outermost group through groups of one branch that do not repeat (as
// LeadingItem walks), closed without a repeat. Every match then begins with one of the literals.
// Where those groups of one branch lead to a literal instead, every match begins with it: it is
// visited alone.
template <typename Visit>
bool ForEachLeadingWord(const CompiledPattern* pattern, Visit visit) {
  const uint8_t* group = PatternCode(pattern);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
  if (pattern->size <= sizeof(CompiledPattern)) return false;
  for (;;) {
    if (end - group < static_cast<ptrdiff_t>(kLinkItemLength)) return false;
    if (*group != OpGroup && CaptureNumber(*group) == 0) return false;
    const uint8_t* next = group + Get16(group + 1);
    if (next <= group || next + kLinkItemLength > end) return false;
    if (*next == OpAlt) break;
    if (*next != OpKet) return false;
    const uint8_t* item = group + kLinkItemLength;  // the first item of the only branch
    if (next - item >= static_cast<ptrdiff_t>(LengthOf(OpChars)) && *item == OpChars &&
        item[1] != 0 && item + ItemLength(item) <= next) {
      visit(item + LengthOf(OpChars), static_cast<size_t>(item[1]));
      return true;
    }
    group = item;
  }
  const uint8_t* at = group;  // the opening opcode or OpAlt of the branch
  for (;;) {
    const uint8_t* item = at + kLinkItemLength;
    const uint8_t* next = at + Get16(at + 1);
    if (next <= item || next + kLinkItemLength > end) return false;
    if (next - item < static_cast<ptrdiff_t>(LengthOf(OpChars)) || *item != OpChars ||
        item[1] == 0 || item + ItemLength(item) > next) {
      return false;
    }
    visit(item + LengthOf(OpChars), static_cast<size_t>(item[1]));
    if (*next == OpKet) return true;
    if (*next != OpAlt) return false;
    at = next;
  }
}

// Whether the pattern is an alternation of literals that the trie walks: not caseless in UTF-8
// mode, where a letter may fold with a character of another length.
bool WalkableAsTrie(const CompiledPattern* pattern) {
  if ((pattern->options & OptUtf8) && (pattern->options & OptCaseless)) return false;
  return ForEachWord(pattern, [](int, const uint8_t*, size_t) {});
}

// The prefilter's tests for a pattern that is not walked as a trie but begins with an alternation
// of literals. Case sensitivity must be the pattern's throughout.
// Caseless in UTF-8 mode a character may have forms of two lengths, each a prefix of its own:
// when three bytes need too many prefixes, two may not.
bool LeadingWordTests(const CompiledPattern* pattern, PrefixTests* tests) {
  *tests = PrefixTests{};
  if (pattern->options & OptCaseChanges) return false;
  const uint8_t* lowerCase = ViewTables(pattern->tables).lowerCase;
  const bool caseless = (pattern->options & OptCaseless) != 0;
  const bool utf8 = (pattern->options & OptUtf8) != 0;
  for (int width = kPrefilterWidth; width >= 2; --width) {
    *tests = PrefixTests{};
    const bool words = ForEachLeadingWord(pattern, [&](const uint8_t* bytes, size_t length) {
      if (caseless && utf8) {
        AddUtf8CaselessWord(bytes, length, lowerCase, width, tests);
      } else {
        AddWordPrefix(bytes, length, caseless ? lowerCase : nullptr, tests);
      }
    });
    if (!words) return false;
    if (!tests->failed) return true;
    if (!(caseless && utf8)) return false;
  }
  return false;
}

}  // namespace

size_t LiteralTrieSize(const CompiledPattern* pattern) {
  if (!WalkableAsTrie(pattern)) {
    // The record then carries only the root and the prefilter, when there is one.
    PrefixTests tests;
    if (!LeadingWordTests(pattern, &tests)) return 0;
    LiteralPrefilter filter;
    FillLiteralPrefilter(tests, &filter);
    return filter.count > 0 ? sizeof(LiteralTrie) + sizeof(TrieNode) : 0;
  }
  size_t bytes = 0;
  ForEachWord(pattern, [&](int, const uint8_t*, size_t length) { bytes += length; });
  return sizeof(LiteralTrie) + (bytes + 1) * sizeof(TrieNode);
}

void BuildLiteralTrie(const CompiledPattern* pattern, LiteralTrie* trie) {
  trie->pattern = pattern;
  trie->patternSize = pattern->size;
  trie->patternOptions = pattern->options;
  trie->caseless = (pattern->options & OptCaseless) != 0;
  trie->walkable = WalkableAsTrie(pattern);
  memset(trie->rootChildren, 0, sizeof trie->rootChildren);
  TrieNode* nodes = reinterpret_cast<TrieNode*>(trie + 1);
  nodes[0] = TrieNode{0, 0, -1, -1, 0};
  uint32_t count = 1;
  if (!trie->walkable) {
    trie->nodeCount = count;
    PrefixTests tests;
    LeadingWordTests(pattern, &tests);
    FillLiteralPrefilter(tests, &trie->prefilter);
    return;
  }
  const uint8_t* fold = ViewTables(pattern->tables).lowerCase;
  ForEachWord(pattern, [&](int branch, const uint8_t* bytes, size_t length) {
    uint32_t node = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t byte = trie->caseless ? fold[bytes[i]] : bytes[i];
      uint32_t child = 0;
      if (node == 0) {
        child = trie->rootChildren[byte];
      } else {
        for (child = nodes[node].firstChild; child != 0 && nodes[child].byte != byte;
             child = nodes[child].nextSibling) {
        }
      }
      if (child == 0) {
        child = count++;
        nodes[child] = TrieNode{0, 0, -1, -1, byte};
        if (node == 0) {
          trie->rootChildren[byte] = child;
        } else {
          nodes[child].nextSibling = nodes[node].firstChild;
          nodes[node].firstChild = child;
        }
      }
      // Branches are visited in order, so the first word to reach a node is its lowest.
      if (nodes[node].lowestBelow < 0) nodes[node].lowestBelow = branch;
      node = child;
    }
    if (nodes[node].lowestBelow < 0) nodes[node].lowestBelow = branch;
    if (nodes[node].word < 0) nodes[node].word = branch;
  });
  trie->nodeCount = count;
  BuildLiteralPrefilter(trie, fold, &trie->prefilter);
}

const uint8_t* MatchLiteralTrie(const LiteralTrie* trie, const uint8_t* position,
                                const uint8_t* end, const uint8_t* fold) {
  const TrieNode* nodes = TrieNodes(trie);
  if (position >= end) return nullptr;
  const uint8_t first = trie->caseless ? fold[*position] : *position;
  uint32_t node = trie->rootChildren[first];
  if (node == 0) return nullptr;
  const uint8_t* p = position + 1;
  int32_t best = -1;
  const uint8_t* bestEnd = nullptr;
  for (;;) {
    const TrieNode& here = nodes[node];
    if (here.word >= 0 && (best < 0 || here.word < best)) {
      best = here.word;
      bestEnd = p;
    }
    // Nothing deeper can beat the word found: every word below has a higher branch number.
    if (best >= 0 && here.lowestBelow >= best) break;
    if (p >= end) break;
    const uint8_t byte = trie->caseless ? fold[*p] : *p;
    uint32_t child = here.firstChild;
    while (child != 0 && nodes[child].byte != byte) child = nodes[child].nextSibling;
    if (child == 0) break;
    node = child;
    ++p;
  }
  return bestEnd;
}

}  // namespace vre
