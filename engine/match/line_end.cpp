// Line-end policy: the two process-wide globals and the predicates every line-end decision of the
// engine goes through.
#include "line_end.h"

#include <string.h>

extern "C" {
VRE_EXPORT int32_t gLineEndType = 0;
VRE_EXPORT unsigned char gPlatformEndChar = 13;

VRE_EXPORT int GetLineEndChar(void) {
  switch (static_cast<uint32_t>(gLineEndType)) {
    case 2: return 13;
    case 3:
    case 4: return 10;
    default: return gPlatformEndChar;  // types 0 and 1, and values outside 0-4
  }
}
}

namespace vre {

int TestLineEnd(int byte, int mode) {
  const int b = byte & 0xFF;
  int ends;
  switch (static_cast<uint32_t>(gLineEndType)) {
    case 0: ends = (b == 10 || b == 13); break;
    case 1: ends = (b == gPlatformEndChar); break;
    case 2: ends = (b == 13); break;
    case 3:
    case 4: ends = (b == 10); break;
    default: return 0;  // no byte ends a line, and none is "not a line end" either
  }
  return mode == kIsLineEnd ? ends : !ends;
}

// The first position from `p` on, up to `end`, whose preceding byte ends a line under the current
// line-end type (the end when there is none): the start-of-line scan, with memchr for the types
// whose line end is one byte. Under a type outside 0-4 no byte is "not a line end", so every
// position qualifies and `p` itself is returned.
const uint8_t* NextLineStart(const uint8_t* p, const uint8_t* end) {
  if (p >= end) return p;
  const uint8_t* from = p - 1;  // the byte before p is the first one that may end a line
  const size_t count = static_cast<size_t>(end - 1 - from);  // the last byte needs no test
  uint8_t single;
  switch (static_cast<uint32_t>(gLineEndType)) {
    case 0: {
      for (const uint8_t* q = from; q < end - 1; ++q) {
        if (*q == 10 || *q == 13) return q + 1;
      }
      return end;
    }
    case 1: single = gPlatformEndChar; break;
    case 2: single = 13; break;
    case 3:
    case 4: single = 10; break;
    default: return p;
  }
  const void* hit = count ? memchr(from, single, count) : nullptr;
  return hit ? static_cast<const uint8_t*>(hit) + 1 : end;
}

}  // namespace vre
