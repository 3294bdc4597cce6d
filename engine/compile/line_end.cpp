// Line-end policy: the two process-wide globals (decoded by CurrentLineEnds in the header) and the
// start-of-line scan.
#include "line_end.h"

#include <string.h>

extern "C" {
VRE_EXPORT int32_t gLineEndType = 0;
VRE_EXPORT unsigned char gPlatformEndChar = 13;

VRE_EXPORT int GetLineEndChar(void) { return vre::CurrentLineEnds().newline; }
}

namespace vre {

int TestLineEnd(int byte, int mode) {
  const LineEnds ends = CurrentLineEnds();
  const uint8_t b = static_cast<uint8_t>(byte);
  return mode == kIsLineEnd ? IsLineEndByte(ends, b) : !EndsLine(ends, b);
}

const uint8_t* FindLineEndByte(const LineEnds& ends, const uint8_t* p, const uint8_t* limit) {
  if (p >= limit || ends.first < 0) return limit;
  if (ends.first == ends.second) {
    const void* hit = memchr(p, ends.first, static_cast<size_t>(limit - p));
    return hit ? static_cast<const uint8_t*>(hit) : limit;
  }
  while (p < limit && *p != ends.first && *p != ends.second) ++p;
  return p;
}

const uint8_t* NextLineStart(const LineEnds& ends, const uint8_t* p, const uint8_t* end) {
  if (p >= end) return p;
  if (ends.edgeAtEveryByte) return p;  // every position has a line end before it
  const uint8_t* from = p - 1;  // the byte before p is the first one that may end a line
  if (ends.first != ends.second) {
    for (const uint8_t* q = from; q < end - 1; ++q) {
      if (IsLineEndByte(ends, *q)) return q + 1;
    }
    return end;
  }
  const size_t count = static_cast<size_t>(end - 1 - from);  // the last byte needs no test
  const void* hit = count ? memchr(from, ends.first, count) : nullptr;
  return hit ? static_cast<const uint8_t*>(hit) + 1 : end;
}

}  // namespace vre
