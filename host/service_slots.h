// The wrapper slots and the one resolve-and-cache routine every service wrapper goes through.
// Internal to the plug-in: nothing here is exported.
#ifndef VUSK_HOST_SERVICE_SLOTS_H
#define VUSK_HOST_SERVICE_SLOTS_H

#include "vusk.h"

// One identifier per catalogue row; it indexes the row's slot and entry name.
enum class ServiceId : int {
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) id,
#include "service_catalogue.def"
#undef VUSK_SERVICE
  kCount
};
inline constexpr int kServiceCount = static_cast<int>(ServiceId::kCount);

// The last address the resolver gave for each row's entry name, null until it gave one. A filled
// slot is never cleared; a null slot makes the next call ask again.
extern void* gServiceSlots[kServiceCount];
// Each row's entry name, as passed to the resolver.
extern const char* const kServiceEntryNames[kServiceCount];

// Returns the row's host function: the slot's value, or, while the slot is null, the resolver's
// answer for the row's entry name, which is kept in the slot (null included).
void* ResolveService(ServiceId id);

template <class Entry>
inline Entry ResolveServiceAs(ServiceId id) {
  return reinterpret_cast<Entry>(ResolveService(id));
}

// A copy of a method table in the old entry form (the first three words of each entry), from the
// process heap, living until the process ends (the caller never releases it). A table without
// entries gets an empty copy of its own (never null). Null when the heap cannot supply it, or when
// `count` entries are claimed but there is no table to copy from.
OldMethodEntry* ConvertMethodTable(const MethodEntry* table, uint32_t count);

#endif  // VUSK_HOST_SERVICE_SLOTS_H
