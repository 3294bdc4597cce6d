// The study record: a map of the bytes with which a match can begin, and the walk that builds it.
#ifndef VUSK_ENGINE_COMPILE_STUDY_H
#define VUSK_ENGINE_COMPILE_STUDY_H

#include <stdint.h>

#include "vre.h"

inline constexpr uint8_t kStudyHasStartBitmap = 0x01;

// StudyData::scanHints: set by vre_study, so that vre_exec need not look at the pattern's form at
// every call.
inline constexpr uint8_t kScanHintsKnown = 0x01;
inline constexpr uint8_t kScanHintRunBeforeLiteral = 0x02;  // RunBeforeLiteralForm holds

struct StudyData {
  uint8_t flags;           // kStudyHasStartBitmap
  uint8_t startBitmap[32]; // bit (c & 7) of byte (c >> 3) set when byte c can begin a match
  // The number of bytes in startBitmap, or 255 for 255 or more; 0: not counted (a record made
  // by hand), the matcher then counts them itself.
  uint8_t startByteCount;
  uint8_t scanHints;  // kScanHints*, about the pattern's form; 0: not known (a record made by hand)
  // Beyond the start bitmap, the record may carry the trie of an alternation of literals
  // (literal_trie.h) in the same block, directly after this header; 0 when it has none.
  uint32_t trieBytes;
};

namespace vre {
struct LiteralTrie;
}

// The record's trie, or null.
inline const vre::LiteralTrie* StudyTrie(const StudyData* study) {
  if (study == nullptr || study->trieBytes == 0) return nullptr;
  return reinterpret_cast<const vre::LiteralTrie*>(study + 1);
}

namespace vre {

// The item every match starts with: reached from the outermost group through groups of one branch
// that do not repeat (the rest of the pattern follows each such group's closing bracket). Null
// when some level has more than one branch. `*lowestCapture` becomes the lowest number of a
// capturing group passed on the way (unchanged when there is none).
const uint8_t* LeadingItem(const uint8_t* code, int* lowestCapture);

// True when every match starts with a repeat of one item (or of a class) that is followed, past
// group ends, by a literal: the form of a run before a literal, which vre_exec may search for by
// the literal first. Reads the code only.
bool RunBeforeLiteralForm(const uint8_t* code);

// Adds the possible first bytes of every branch of the group whose opening opcode is at `group` to
// `bitmap`. Returns false when some branch has no bounded start (it can be empty, or starts with
// an item the walk does not look into); the bitmap is then incomplete and must not be used.
// `codeEnd` bounds every read (null: trust the code); `utf8` selects UTF-8 mode's rules: letters
// fold by simple case folding, and a set with members of 128 or more admits every byte of 128 or
// more, because such members are characters whose encodings start with other bytes.
bool CollectStartBytes(const uint8_t* group, uint8_t* bitmap, bool caseless,
                       const CharTables* tables, bool utf8 = false,
                       const uint8_t* codeEnd = nullptr);

// The same for a pattern whose matches start at line starts, which the study leaves without a
// record: the walk passes ^ (it takes no byte), so that vre_exec can test the byte at each line
// start before it tries a match there. Trusts the code.
bool CollectLineStartBytes(const uint8_t* group, uint8_t* bitmap, bool caseless,
                           const CharTables* tables, bool utf8);

// The first bytes in UTF-8 of character c and of every character that folds alike with it.
void AddStartCharacter(uint8_t* bitmap, uint32_t c);

// Sets the bit of `byte`; when caseless and the byte is a letter, also the bit of its other-case
// partner. In UTF-8 mode the partners are those of simple case folding: an ASCII byte adds the
// first bytes of its character's partners (the Kelvin sign's for k), a byte of 128 or more every
// byte of 128 or more.
void AddStartByte(uint8_t* bitmap, uint8_t byte, bool caseless, const CharTables* tables,
                  bool utf8 = false);

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_STUDY_H
