// The reference host's inner working, shared by its source files. Not part of the public interface.
#ifndef VUSK_REFHOST_HOST_STATE_H
#define VUSK_REFHOST_HOST_STATE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ffi.h>

#include "refhost.h"

namespace vusk::refhost {

// Every instance starts with eight host words; the eighth is the message slot of exception objects.
// Class data follows, root class first.
inline constexpr size_t kObjectHeaderSize = kExceptionMessageOffset + sizeof(void*);

// Freed records stay in quarantine (not reused) so a second release is recognised, not undefined.
// The quarantine holds the last few thousand: enough for any release that comes twice within a
// scenario, small enough that a long run of searches keeps its records (and the memory of its dead
// match objects) in the cache instead of dragging tens of thousands along.
inline constexpr size_t kQuarantineLimit = 1024;

// A host string. The record handed to the plug-in is `rec`; hostWord0 is the reference count and
// hostWord2 the encoding identifier.
struct StringRec {
  VUSKstringStruct rec{};
  uint64_t serial = 0;
  bool alive = true;
};

// Hash of strings that also takes string views, so that a lookup by name builds no string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A method as the host calls it, prepared once per class and declaration text: the function, the
// parsed declaration, the kinds and classes of its parameters and the libffi call description.
inline constexpr size_t kMaxParameters = 15;
struct ClassRec;
struct PreparedMethod {
  void* function = nullptr;
  Declaration declaration;
  size_t arity = 0;
  Kind parameterKinds[kMaxParameters] = {};
  ClassRec* parameterClasses[kMaxParameters] = {};  // the declared class of an object parameter
  Kind resultKind = Kind::Nil;                        // Nil for a method without result
  ffi_type* types[kMaxParameters + 1] = {};
  ffi_cif cif{};
};

// A property found in a class or one of its superclasses.
struct RecentProperty {
  std::string_view name;
  ClassRec* owner = nullptr;  // the class whose table holds the entry
  const PropertyEntry* entry = nullptr;
};

struct ClassRec {
  std::string name;
  VUSKclassDefinition* def = nullptr;
  ClassRec* parent = nullptr;
  uint32_t dataOffset = 0;  // where this class's data starts inside an instance
  uint32_t end = 0;         // first byte after this class's data
  bool hostClass = false;
  bool oldMethods = false;  // the method table was handed over as 12-byte entries
  // Methods called so far, by declaration text (found in this class or a superclass), and the
  // few called last, which a loop of calls finds again without hashing the text.
  std::unordered_map<std::string, std::unique_ptr<PreparedMethod>, NameHash, std::equal_to<>>
      prepared;
  static constexpr size_t kRecent = 4;
  std::pair<std::string_view, PreparedMethod*> recent[kRecent] = {};
  size_t nextRecent = 0;
  // The same for the properties read or written last.
  RecentProperty recentProperties[kRecent] = {};
  size_t nextRecentProperty = 0;
};

struct ObjectRec {
  VUSKobjectStruct* handle = nullptr;  // the instance memory
  ClassRec* cls = nullptr;
  size_t size = 0;
  uint32_t refs = 0;
  uint64_t serial = 0;
  bool alive = true;
  bool destroying = false;
};

struct Host::State {
  Host* owner = nullptr;

  // Settings.
  double version = kDefaultHostVersion;
  std::set<std::string, std::less<>> hidden;
  uint32_t buildEncoding = kEncUTF8;

  // Loader.
  void* library = nullptr;
  std::string privateCopy;  // temporary copy of the plug-in file, removed at the end
  bool keepLoaded = false;
  std::optional<int32_t> announcedVersion;
  std::vector<std::string> asked;

  // Strings and objects, alive and quarantined, by handle.
  uint64_t nextSerial = 1;
  std::unordered_map<const VUSKstringStruct*, StringRec*> strings;
  std::deque<StringRec*> deadStrings;
  std::vector<std::pair<VUSKstringStruct*, uint64_t>> zeroRefStrings;
  std::unordered_map<const VUSKobjectStruct*, ObjectRec*> objects;
  std::deque<ObjectRec*> deadObjects;
  size_t liveStrings = 0;
  size_t liveObjects = 0;

  // Classes, in registration order.
  std::vector<std::unique_ptr<ClassRec>> classes;
  std::unordered_map<std::string, ClassRec*, NameHash, std::equal_to<>> classByName;
  std::vector<std::unique_ptr<VUSKclassDefinition>> hostDefinitions;
  ClassRec* lastNewClass = nullptr;  // the class VUSKnewInstance made an object of last

  // Exceptions.
  std::optional<std::pair<VUSKobjectStruct*, uint64_t>> pending;
  size_t raisedCount = 0;

  // Misuse found on the way.
  std::vector<std::string> errors;

  // Depth of calls into the plug-in; the zero-reference sweep runs when the outermost one returns.
  int depth = 0;

  // Allocation failure hook.
  void* (**mallocHook)(size_t) = nullptr;
  void* (*originalMalloc)(size_t) = nullptr;
  int failAt = 0;
  int allocationCalls = 0;

  // The records asked for last, so that the run of service calls a method makes on the same few
  // strings and objects finds them without a hash look-up. An entry is dropped before its record
  // is deleted; a record in quarantine stays allocated, so its alive flag can still be read.
  static constexpr size_t kRecentRecords = 8;
  std::pair<const VUSKstringStruct*, StringRec*> recentStrings[kRecentRecords] = {};
  std::pair<const VUSKobjectStruct*, ObjectRec*> recentObjects[kRecentRecords] = {};
  size_t nextRecentString = 0;
  size_t nextRecentObject = 0;

  void Error(std::string message) { errors.push_back(std::move(message)); }

  // The record of a handle, alive or in quarantine, or null for an unknown handle.
  StringRec* LookupString(const VUSKstringStruct* s);
  ObjectRec* LookupObject(const VUSKobjectStruct* o);
  void ForgetRecent(const StringRec* r);
  void ForgetRecent(const ObjectRec* r);

  // Strings (strings.cpp).
  VUSKstringStruct* MakeString(std::string_view bytes, uint32_t encoding, uint32_t refs);
  StringRec* ReuseOldestDeadString();  // null unless the quarantine is full
  StringRec* FindString(const VUSKstringStruct* s, const char* operation);  // live or null (+error)
  void LockString(VUSKstringStruct* s);
  void UnlockString(VUSKstringStruct* s);
  void KillString(StringRec* r);
  VUSKstringStruct* ConvertString(VUSKstringStruct* s, uint32_t encoding);  // no reference
  void SweepZeroRefs();
  void FreeAllStrings();

  // Classes and objects (objects.cpp).
  void RegisterHostClasses();
  int32_t RegisterClass(VUSKclassDefinition* def);
  ClassRec* FindClass(std::string_view name) const;
  VUSKobjectStruct* NewObject(ClassRec* cls);
  ObjectRec* ReuseOldestDead(size_t size);  // null unless the quarantine is full
  void RunConstructors(ClassRec* cls, VUSKobjectStruct* o);
  ObjectRec* FindObject(const VUSKobjectStruct* o, const char* operation);  // live or null (+error)
  void LockObject(VUSKobjectStruct* o);
  void UnlockObject(VUSKobjectStruct* o);
  void Raise(VUSKobjectStruct* o);
  void FreeAllObjects();
  static bool Inherits(const ClassRec* cls, std::string_view name);
};

// The host that the plug-in's service calls reach.
extern Host::State* gCurrent;

// Marks a call into the plug-in; when the outermost one returns, zero-reference strings are swept.
class PluginCall {
 public:
  explicit PluginCall(Host::State& state) : state_(state) { ++state_.depth; }
  ~PluginCall() {
    if (--state_.depth == 0) state_.SweepZeroRefs();
  }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  Host::State& state_;
};

// A failed member access or load: nothing was called.
inline Result Failure(Status status, std::string message) {
  Result r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

// Poisons a dead block under AddressSanitizer (so a use after release is reported) and fills it
// with a pattern otherwise.
void RetireMemory(void* block, size_t size);
void ReviveMemory(void* block, size_t size);  // before the block is really freed

// Encodings (encodings.cpp).
const char* IconvName(uint32_t encoding);  // null for an identifier the host does not convert
std::string ConvertBytes(std::string_view bytes, uint32_t from, uint32_t to);
// The conversion handed to `emit` piece by piece; false (and nothing emitted) when the bytes stay
// as they are (the same encoding, one the host does not convert, or plain ASCII).
bool ConvertPieces(std::string_view bytes, uint32_t from, uint32_t to,
                   const std::function<void(std::string_view)>& emit);

}  // namespace vusk::refhost

#endif  // VUSK_REFHOST_HOST_STATE_H
