// Replacement templates: the reader both passes of the expansion share, and the two passes.
#ifndef VUSK_ENGINE_MATCH_REPLACE_H
#define VUSK_ENGINE_MATCH_REPLACE_H

#include "vre.h"

namespace vre {

// The piece table holds the captured substrings 0 .. count-1, then the text before the match
// (entry count) and the text after it (entry count + 1); count is at most kMaxExpandPairs.
inline constexpr int kMaxExpandPairs = 50;
inline constexpr int kPieceTableSize = kMaxExpandPairs + 2;

// What one step of a template produces, and how many template bytes it reads (at least 1).
struct TemplateStep {
  enum Kind { kByte, kPiece, kNothing } kind;
  int value;  // the byte (kByte) or the piece number (kPiece)
  int consumed;
};

// The step at `pos`, which is below `length`. Never reads at or past `length`.
TemplateStep ReadTemplateStep(const unsigned char* text, int length, int pos, int count);

// The number of bytes the template expands to with these piece lengths.
long long MeasureTemplate(const unsigned char* text, int length, int count,
                          const int* pieceLengths);

// Writes the expansion at `output`, which has room for MeasureTemplate's count.
void ExpandTemplate(unsigned char* output, const unsigned char* text, int length, int count,
                    const int* pieceLengths, const char* const* pieceTexts);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_REPLACE_H
