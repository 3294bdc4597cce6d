// Line-end policy: which bytes end a line is chosen at run time by gLineEndType (and
// gPlatformEndChar), and every line-end decision in the engine goes through TestLineEnd.
#ifndef VUSK_ENGINE_MATCH_LINE_END_H
#define VUSK_ENGINE_MATCH_LINE_END_H

#include <stdint.h>

#include "vre.h"

namespace vre {

enum LineEndTest : int {
  kIsLineEnd = 0,     // 1 if the byte ends a line under the current type
  kIsNotLineEnd = 1,  // 1 if it does not
};

// Only the low 8 bits of `byte` are compared; the type is read afresh on every call.
int TestLineEnd(int byte, int mode);

// The start-of-line scan: the first position from p on (p itself included, up to end) whose
// preceding byte ends a line, or end. The same answer as stepping while TestLineEnd(p[-1],
// kIsNotLineEnd) holds, with memchr where the line end is one byte.
const uint8_t* NextLineStart(const uint8_t* p, const uint8_t* end);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_LINE_END_H
