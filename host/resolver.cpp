// The resolver global, HCallResolver and the resolve-and-cache routine behind every wrapper.
#include "service_slots.h"

VUSKResolver gResolver = nullptr;

void* gServiceSlots[kServiceCount] = {};

const char* const kServiceEntryNames[kServiceCount] = {
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) entry,
#include "service_catalogue.def"
#undef VUSK_SERVICE
};

void* ResolveService(ServiceId id) {
  void*& slot = gServiceSlots[static_cast<int>(id)];
  // Without a resolver (the host never called the entry point) every entry counts as missing.
  if (!slot && gResolver) slot = gResolver(kServiceEntryNames[static_cast<int>(id)]);
  return slot;
}

void* HCallResolver(const char* entryName) { return gResolver ? gResolver(entryName) : nullptr; }
