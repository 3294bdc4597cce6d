// The allocation hooks. Every engine allocation and release goes through them at the moment of
// the call, so a caller (or a test) can replace them at any time.
#include <stdlib.h>

#include "vre.h"

extern "C" {
VRE_EXPORT void* (*vre_malloc)(size_t) = malloc;
VRE_EXPORT void (*vre_free)(void*) = free;
}
