// Reaching the host's services the way a plug-in does: by entry name, through the resolver.
#ifndef VUSK_TESTS_REFHOST_SERVICES_H
#define VUSK_TESTS_REFHOST_SERVICES_H

#include "refhost.h"

namespace vusk::refhost::testing {

// Each wrapper asks Host::Resolver() for its entry by name on every call, casts the result to the
// function type it states and calls it at once. Neither the name nor the cast is checked at
// compile time, so both must match what the host exports.
template <class F>
F Service(const char* entryName) {
  return reinterpret_cast<F>(Host::Resolver()(entryName));
}

// The new string carries one reference, which the caller gives back with UnlockString. The length
// is explicit, so zero bytes inside the text are kept.
inline VUSKstringStruct* BuildString(const char* bytes, int length) {
  return Service<VUSKstringStruct* (*)(const char*, int)>("VUSKBuildString")(bytes, length);
}
inline void LockString(VUSKstringStruct* s) { Service<void (*)(VUSKstringStruct*)>("VUSKLockString")(s); }
inline void UnlockString(VUSKstringStruct* s) {
  Service<void (*)(VUSKstringStruct*)>("VUSKUnlockString")(s);
}
// The result carries no reference: LockString it before the host's next sweep to keep it.
inline VUSKstringStruct* ConvertString(VUSKstringStruct* s, uint32_t encoding) {
  return Service<VUSKstringStruct* (*)(VUSKstringStruct*, uint32_t)>("VUSKConvertString")(s, encoding);
}
inline uint32_t GetEncoding(VUSKstringStruct* s) {
  return Service<uint32_t (*)(VUSKstringStruct*)>("VUSKGetStringEncoding")(s);
}
inline void SetEncoding(VUSKstringStruct* s, uint32_t e) {
  Service<void (*)(VUSKstringStruct*, uint32_t)>("VUSKSetStringEncoding")(s, e);
}
inline const char* CString(VUSKstringStruct* s) {
  return Service<const char* (*)(VUSKstringStruct*)>("StringGetCString")(s);
}
inline VUSKobjectStruct* NewInstance(const char* name) {
  return Service<VUSKobjectStruct* (*)(const char*)>("PluginNewInstance")(name);
}
inline void LockObject(VUSKobjectStruct* o) { Service<void (*)(VUSKobjectStruct*)>("VUSKLockObject")(o); }
inline void UnlockObject(VUSKobjectStruct* o) {
  Service<void (*)(VUSKobjectStruct*)>("VUSKUnlockObject")(o);
}
inline void RaiseException(VUSKobjectStruct* o) {
  Service<void (*)(VUSKobjectStruct*)>("RuntimeRaiseException")(o);
}

}  // namespace vusk::refhost::testing

#endif  // VUSK_TESTS_REFHOST_SERVICES_H
