// Reference handling of string fields and the raising of host exceptions, shared by the classes.
#include <string.h>

#include "class_data.h"
#include "host_services.h"

void AssignString(VUSKstringStruct*& field, VUSKstringStruct* value) {
  if (field == value) return;
  if (field) VUSKUnlockString(field);
  field = value;
  if (value) VUSKLockString(value);
}

void ReleaseString(VUSKstringStruct*& field) {
  if (!field) return;
  VUSKUnlockString(field);
  field = nullptr;
}

void RaiseHostException(const char* className, const char* message) {
  VUSKobjectStruct* exception = VUSKnewInstance(className);
  if (!exception) return;
  if (message) {
    // The message slot takes over the built string's reference.
    auto* slot = reinterpret_cast<VUSKstringStruct**>(reinterpret_cast<char*>(exception) +
                                                      kExceptionMessageOffset);
    *slot = VUSKBuildString(message, static_cast<int>(strlen(message)));
  }
  // The host takes over the raised object; the plug-in never releases it.
  VUSKRaiseException(exception);
}

VUSKstringStruct* NewEmptyString() { return VUSKBuildString("", 0); }
