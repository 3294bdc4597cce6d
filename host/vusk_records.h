// Records exchanged between the host and the plug-in. Their 32-bit layout is the one the host
// interface documents; a native 64-bit build lays them out naturally with the same field order,
// and integer fields keep the documented widths (the host's "long" is 32-bit) on every platform.
// Both the plug-in and the reference host include this header: it is the contract between them.
#ifndef VUSK_HOST_VUSK_RECORDS_H
#define VUSK_HOST_VUSK_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VUSK_EXPORT __attribute__((visibility("default")))
#else
#define VUSK_EXPORT
#endif

// Resolver handed to VUSKPluginMain: entry name -> host function, or null.
typedef void* (*VUSKResolver)(const char* entryName);

// A host string. The plug-in reads two words itself: the buffer (a length byte, the text, a zero
// byte) and the 32-bit length, which is the truth when the text is longer than 255 bytes.
struct VUSKstringStruct {
  uint32_t hostWord0;      // the host's own (reference count in the reference host)
  unsigned char* buffer;   // length byte, text, zero byte
  uint32_t hostWord2;      // the host's own (encoding in the reference host)
  uint32_t length;         // text length in bytes

  // Null-safe readers exported for the host's other plug-ins. Calling a member through a null
  // pointer is undefined in C++, so the plug-in's own code uses the free functions below instead.
  VUSK_EXPORT uint32_t Length();
  VUSK_EXPORT const char* CString();
  VUSK_EXPORT const unsigned char* PString();
};

// An instance of any class. Opaque to the plug-in but for its class data at the address plus the
// class's dataOffset, and the message slot of exception objects.
struct VUSKobjectStruct;

// Byte offset of the message string handle inside an exception object: seven host words precede it
// (28 bytes in the 32-bit layout).
inline constexpr size_t kExceptionMessageOffset = 7 * sizeof(void*);

struct VUSKclassDefinition;

// One property of a class (40 bytes in the 32-bit layout).
struct PropertyEntry {
  uintptr_t reserved0;         // 0
  const char* name;
  const char* type;            // "String", "Integer", "Boolean" or a class name
  uint32_t flags;              // 4
  intptr_t getter;             // -1: the host loads the field at `parameter`
  intptr_t setter;             // -1: the host writes the field; 0: read-only; else a function
  uint32_t parameter;          // byte position of the field inside the class data
  uint32_t reserved[3];        // 0
};

// One method (16 bytes); OldMethodEntry is its first three words, for hosts older than 5.9.
struct MethodEntry {
  void* function;
  uintptr_t reserved;          // 0
  const char* declaration;
  uint32_t flags;              // 4
};
struct OldMethodEntry {
  void* function;
  uintptr_t reserved;
  const char* declaration;
};

typedef void (*VUSKObjectFunction)(VUSKobjectStruct*);

// One class as the host sees it (100 bytes, 25 words, in the 32-bit layout).
struct VUSKclassDefinition {
  uint32_t version;            // plug-in interface version, 9
  const char* name;
  const char* superclassName;  // or null
  uint32_t dataSize;
  uint32_t dataOffset;         // filled by the host
  VUSKObjectFunction constructor;
  VUSKObjectFunction destructor;
  PropertyEntry* properties;
  uint32_t propertyCount;
  MethodEntry* methods;        // may be replaced by a converted copy at registration
  uint32_t methodCount;
  uint32_t reserved1[9];
  uint32_t flags;              // bit 4: console safe
  uint32_t reserved2[4];
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(VUSKclassDefinition) == 100);
static_assert(offsetof(VUSKclassDefinition, dataOffset) == 16);
static_assert(offsetof(VUSKclassDefinition, methods) == 36);
static_assert(offsetof(VUSKclassDefinition, methodCount) == 40);
static_assert(offsetof(VUSKclassDefinition, flags) == 80);
static_assert(sizeof(PropertyEntry) == 40);
static_assert(sizeof(MethodEntry) == 16);
static_assert(sizeof(OldMethodEntry) == 12);
static_assert(offsetof(VUSKstringStruct, buffer) == 4);
static_assert(offsetof(VUSKstringStruct, length) == 12);
static_assert(kExceptionMessageOffset == 28);
#endif

// Null-safe string readers used inside the plug-in: a nil string reads as empty.
inline uint32_t StringLength(const VUSKstringStruct* s) { return s ? s->length : 0; }
inline const char* StringText(const VUSKstringStruct* s) {
  return (s && s->buffer) ? reinterpret_cast<const char*>(s->buffer + 1) : "";
}

#endif  // VUSK_HOST_VUSK_RECORDS_H
