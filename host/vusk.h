// The plug-in's side of the host interface: the entry point, the resolver, and every exported
// service wrapper with the type of the host function behind it.
//
// The host hands VUSKPluginMain a resolver that maps an entry name to a host function. Each
// service wrapper asks the resolver for its own entry on first use, keeps the answer in a slot of
// its own and calls through it with its arguments unchanged; a host that lacks the entry gets the
// wrapper's fallback (0, false, no effect; the catalogue rows say where it differs). The wrappers
// are declared from service_catalogue.def; the functions that need no host call are declared by
// hand below.
//
// Integer widths are the host's, whatever the platform's: its "long" is int32_t, "unsigned long"
// uint32_t, "long long" int64_t, "unsigned long long" uint64_t.
#ifndef VUSK_HOST_VUSK_H
#define VUSK_HOST_VUSK_H

#include <stdint.h>

#include "vusk_records.h"

// ---- Host records the plug-in passes on without looking into them -----------------------------
// (VUSKcontrol, VUSKinterfaceDefinition, VUSKmoduleDefinition and VUSKevent are read at the few
// words the wrappers name; see registration.cpp and service_wrappers.cpp.)
struct VUSKclassRefStruct;
struct VUSKcontrol;
struct VUSKcontrolInstanceStruct;
struct VUSKdbCursorDefinition;
struct VUSKdbCursorStruct;
struct VUSKdbDatabaseStruct;
struct VUSKdbEngineDefinition;
struct VUSKdbTableDefinition;
struct VUSKenum;
struct VUSKevent;
struct VUSKfolderItemStruct;
struct VUSKfontStyle;
struct VUSKgraphicsStruct;
struct VUSKintArrayStruct;
struct VUSKinterfaceDefinition;
struct VUSKmemoryBlockStruct;
struct VUSKmethodDefinition;
struct VUSKmoduleDefinition;
struct VUSKobjectArrayStruct;
struct VUSKpictureDescription;
struct VUSKpictureStruct;
struct VUSKsocketStruct;
struct VUSKsoundDescription;
struct VUSKsoundStruct;
struct VUSKstringArrayStruct;
struct VUSKstructure;
struct VUSKstructureArrayStruct;
struct VUSKwindowStruct;
struct dbCursor;
struct dbDatabase;
namespace QX {
struct Rect;
}
enum QXPixelType : int32_t;

// The plug-in interface version announced to the host and written into every class definition.
inline constexpr int32_t kVUSKInterfaceVersion = 9;

// ---- Entry point, resolver and record helpers (plain C names) ---------------------------------
extern "C" {

// The host's resolver, stored by VUSKPluginMain; read by every wrapper and by HCallResolver.
VUSK_EXPORT extern VUSKResolver gResolver;

// Stores the resolver, announces interface version 9 through "RegisterPluginVersion" (resolved
// and called once, never cached; skipped when the host lacks it) and calls PluginEntry.
VUSK_EXPORT void VUSKPluginMain(VUSKResolver resolver);

// Registers the plug-in's classes. Defined by the class layer.
VUSK_EXPORT void PluginEntry();

// gResolver(entryName) unchanged (null without a resolver); reads and fills no slot.
VUSK_EXPORT void* HCallResolver(const char* entryName);

// The address of a class's data inside an object: the object plus the definition's dataOffset.
// No host call. Null for a nil object or definition.
VUSK_EXPORT void* VUSKGetClassData(VUSKobjectStruct* object, VUSKclassDefinition* definition);

}  // extern "C"

// ---- Functions on host records that make no host call -----------------------------------------
// Sets the bit of value 4 (console safe) in the definition's flags word; other bits stay.
VUSK_EXPORT void SetClassConsoleSafe(VUSKclassDefinition* definition);
// The instance address plus the 32-bit offset in the control definition's 16th word.
VUSK_EXPORT void* VUSKGetControlData(VUSKcontrolInstanceStruct* instance, VUSKcontrol* control);
// Four-character code of the first four bytes (text byte 0 most significant), padded with spaces:
// "TEXT" gives 0x54455854, "AB" 0x41422020, nil 0x20202020.
VUSK_EXPORT uint32_t VUSKstringToOSType(VUSKstringStruct* s);
// (VUSKstringStruct::Length, CString and PString are declared with the record.)

// ---- Service wrappers, one per catalogue row --------------------------------------------------
// Used by the plug-in itself, among others:
//   VUSKobjectStruct* VUSKnewInstance(const char* className);       "PluginNewInstance"
//   void VUSKUnlockObject(VUSKobjectStruct*);                       "VUSKUnlockObject"
//   void VUSKRaiseException(VUSKobjectStruct*);                     "RuntimeRaiseException"
//   VUSKstringStruct* VUSKBuildString(const char* bytes, int length);  "VUSKBuildString"
//   void VUSKLockString(VUSKstringStruct*);                         "VUSKLockString"
//   void VUSKUnlockString(VUSKstringStruct*);                       "VUSKUnlockString"
//   const char* VUSKCString(VUSKstringStruct*);                     "StringGetCString"
//   uint32_t VUSKGetStringEncoding(VUSKstringStruct*);              "VUSKGetStringEncoding"
//   void VUSKSetStringEncoding(VUSKstringStruct*, uint32_t);        "VUSKSetStringEncoding"
//   VUSKstringStruct* VUSKConvertString(VUSKstringStruct*, uint32_t);  "VUSKConvertString"
//   double VUSKGetQXVersion();                                      "VUSKGetQXVersion", 0.0
//   int32_t VUSKRegisterClass(VUSKclassDefinition*);                "PluginRegisterClass"
// The five registration wrappers with method tables (VUSKRegisterClass, ...ClassExtension,
// ...Control, ...Interface, ...Module) hand a host older than 5.9 a converted copy of the
// record's method table in the old three-word entry form (registration.cpp).
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) \
  VUSK_EXPORT result name params;
#include "service_catalogue.def"
#undef VUSK_SERVICE

// ---- Host functions behind the entry names ----------------------------------------------------
// VUSKEntry<id> is the type of the function the resolver returns for the row's entry name: the
// wrapper's parameters and result, except that a truth-value entry returns a 32-bit word (the
// wrapper keeps its low byte). For example VUSKEntryBuildString for "VUSKBuildString",
// VUSKEntryRegisterClass for "PluginRegisterClass", VUSKEntryGetQXVersion for "VUSKGetQXVersion".
#define VUSK_ENTRY_TYPE_Pass(id, result, params) typedef result (*VUSKEntry##id) params;
#define VUSK_ENTRY_TYPE_Void(id, result, params) typedef result (*VUSKEntry##id) params;
#define VUSK_ENTRY_TYPE_Hand(id, result, params) typedef result (*VUSKEntry##id) params;
#define VUSK_ENTRY_TYPE_Truth(id, result, params) typedef uint32_t (*VUSKEntry##id) params;
#define VUSK_ENTRY_TYPE_HandWord(id, result, params)
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) \
  VUSK_ENTRY_TYPE_##kind(id, result, params)
#include "service_catalogue.def"
#undef VUSK_SERVICE
#undef VUSK_ENTRY_TYPE_Pass
#undef VUSK_ENTRY_TYPE_Void
#undef VUSK_ENTRY_TYPE_Hand
#undef VUSK_ENTRY_TYPE_Truth
#undef VUSK_ENTRY_TYPE_HandWord

// "GetEventInstance" receives the event record's second word, not the record's address.
typedef int32_t (*VUSKEntryGetEventInstance)(VUSKcontrolInstanceStruct* instance, uintptr_t eventWord);
// "RegisterPluginVersion" receives the plug-in interface version; asked for by VUSKPluginMain only.
typedef void (*VUSKEntryRegisterPluginVersion)(int32_t version);

#endif  // VUSK_HOST_VUSK_H
