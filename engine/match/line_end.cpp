// Line-end policy: the two process-wide globals and the predicates every line-end decision of the
// engine goes through.
#include "line_end.h"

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

}  // namespace vre
