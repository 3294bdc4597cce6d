// Line-end policy: which bytes end a line is chosen at run time by gLineEndType (and
// gPlatformEndChar), and every line-end decision in the engine goes through TestLineEnd.
#ifndef VUSK_ENGINE_MATCH_LINE_END_H
#define VUSK_ENGINE_MATCH_LINE_END_H

#include "vre.h"

namespace vre {

enum LineEndTest : int {
  kIsLineEnd = 0,     // 1 if the byte ends a line under the current type
  kIsNotLineEnd = 1,  // 1 if it does not
};

// Only the low 8 bits of `byte` are compared; the type is read afresh on every call.
int TestLineEnd(int byte, int mode);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_LINE_END_H
