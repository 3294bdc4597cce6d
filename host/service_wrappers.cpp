// The exported service wrappers: the plain rows of the catalogue are generated here, each body one
// call of ResolveServiceAs; the rows of kind Hand and HandWord that are not registrations follow,
// and then the functions that work on host records without a host call.
#include <string.h>

#include "service_slots.h"

namespace {

// Truth values cross the interface as a full 32-bit word; only its low byte carries the answer.
inline unsigned char LowByte(uint32_t word) { return static_cast<unsigned char>(word & 0xFFu); }

// The documented 32-bit words of host records the plug-in otherwise leaves alone. In a native
// build each of those words is one pointer-sized slot; a 32-bit offset sits at the slot's start.
inline uintptr_t RecordWord(const void* record, size_t index) {
  uintptr_t word;
  memcpy(&word, static_cast<const unsigned char*>(record) + index * sizeof(void*), sizeof word);
  return word;
}
inline uint32_t RecordWord32(const void* record, size_t index) {
  uint32_t word;
  memcpy(&word, static_cast<const unsigned char*>(record) + index * sizeof(void*), sizeof word);
  return word;
}

}  // namespace

#define VUSK_BODY_Pass(id, result, name, params, args, fallback)                  \
  result name params {                                                            \
    VUSKEntry##id host = ResolveServiceAs<VUSKEntry##id>(ServiceId::id);          \
    return host ? host args : fallback;                                           \
  }
#define VUSK_BODY_Void(id, result, name, params, args, fallback)                  \
  result name params {                                                            \
    if (VUSKEntry##id host = ResolveServiceAs<VUSKEntry##id>(ServiceId::id)) host args; \
  }
#define VUSK_BODY_Truth(id, result, name, params, args, fallback)                 \
  result name params {                                                            \
    VUSKEntry##id host = ResolveServiceAs<VUSKEntry##id>(ServiceId::id);          \
    return host ? LowByte(host args) : fallback;                                  \
  }
#define VUSK_BODY_Hand(id, result, name, params, args, fallback)
#define VUSK_BODY_HandWord(id, result, name, params, args, fallback)
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) \
  VUSK_BODY_##kind(id, result, name, params, args, fallback)
#include "service_catalogue.def"
#undef VUSK_SERVICE

// ---- Rows written by hand ---------------------------------------------------------------------

// The host version is a double, 0.0 when the host cannot tell.
double VUSKGetQXVersion() {
  auto host = ResolveServiceAs<VUSKEntryGetQXVersion>(ServiceId::GetQXVersion);
  return host ? host() : 0.0;
}

// A task that cannot be registered gets -1, the value no registered task has.
int32_t VUSKRegisterBackgroundTask(void (*task)(void*), uint32_t period, void* data) {
  auto host = ResolveServiceAs<VUSKEntryRegisterBackgroundTask>(ServiceId::RegisterBackgroundTask);
  return host ? host(task, period, data) : -1;
}

// Without the host's interpretation the text stands for itself, with a reference for the caller.
VUSKstringStruct* VUSKInterpretConstantValue(VUSKstringStruct* s) {
  auto host = ResolveServiceAs<VUSKEntryInterpretConstantValue>(ServiceId::InterpretConstantValue);
  if (host) return host(s);
  VUSKLockString(s);
  return s;
}

// The host wants the event record's second word, not the record; a nil event passes 0.
int32_t VUSKGetEventInstance(VUSKcontrolInstanceStruct* ci, VUSKevent* event) {
  auto host = ResolveServiceAs<VUSKEntryGetEventInstance>(ServiceId::GetEventInstance);
  if (!host) return 0;
  return host(ci, event ? RecordWord(event, 1) : 0);
}

// The host has no entry of its own for the sound descriptions: the lock asks for the empty name...
int32_t VUSKLockSoundDescription(VUSKsoundStruct* a, VUSKsoundDescription* b) {
  auto host = ResolveServiceAs<VUSKEntryLockSoundDescription>(ServiceId::LockSoundDescription);
  return host ? host(a, b) : 0;
}

// ...and the unlock for the picture unlock's name, through a slot of its own.
int32_t VUSKUnlockSoundDescription(VUSKsoundStruct* a) {
  auto host = ResolveServiceAs<VUSKEntryUnlockSoundDescription>(ServiceId::UnlockSoundDescription);
  return host ? host(a) : 0;
}

// The by-value form hands the host a copy of the whole record and asks for the empty name; the
// plug-in marks its own classes with the pointer form below.
void SetClassConsoleSafe(VUSKclassDefinition definition) {
  auto host = ResolveServiceAs<VUSKEntrySetClassConsoleSafeByValue>(ServiceId::SetClassConsoleSafeByValue);
  if (host) host(definition);
}

// ---- No host call -----------------------------------------------------------------------------

namespace {
constexpr uint32_t kConsoleSafeFlag = 4;
constexpr size_t kControlDataOffsetWord = 15;  // the control definition's 16th word
}  // namespace

void SetClassConsoleSafe(VUSKclassDefinition* definition) {
  if (definition) definition->flags |= kConsoleSafeFlag;
}

void* VUSKGetClassData(VUSKobjectStruct* object, VUSKclassDefinition* definition) {
  if (!object || !definition) return nullptr;
  return reinterpret_cast<unsigned char*>(object) + definition->dataOffset;
}

void* VUSKGetControlData(VUSKcontrolInstanceStruct* instance, VUSKcontrol* control) {
  if (!instance || !control) return nullptr;
  return reinterpret_cast<unsigned char*>(instance) + RecordWord32(control, kControlDataOffsetWord);
}

uint32_t VUSKstringToOSType(VUSKstringStruct* s) {
  uint32_t code = 0x20202020u;
  if (!s || !s->buffer) return code;
  const unsigned char* text = s->buffer + 1;
  const uint32_t n = s->length < 4 ? s->length : 4;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned shift = 24 - 8 * i;
    code = (code & ~(0xFFu << shift)) | (static_cast<uint32_t>(text[i]) << shift);
  }
  return code;
}
