// The reference host: a real host for the plug-in, not a mock. It loads libvuskregex.so with dlopen,
// hands VUSKPluginMain a resolver that maps entry names to its own services, keeps reference-counted
// strings and objects, registers class records, reads and writes properties through the registered
// tables, calls methods by their declaration text (through libffi) and records raised exceptions.
// Everything it hands out is accounted for, so that a test can end each scenario by asserting that
// nothing is alive and nothing was released twice.
//
// Reference rules (the host's side of the contract with the plug-in):
// - NewString/New and the plug-in's VUSKBuildString / PluginNewInstance give the caller one reference.
// - VUSKConvertString gives a string that holds no reference; the plug-in takes its own with
//   VUSKLockString. When the outermost call into the plug-in returns, every such string still without
//   a reference is released (the zero-reference sweep).
// - Arguments passed into methods and setters are borrowed: the caller keeps its reference.
// - Strings and objects returned by Call and Get carry one reference for the caller (held by a Held).
// - A raised exception object is taken over by the host (the plug-in never releases it) and kept as the
//   pending exception until the caller takes it.
//
// One Host is "current" at a time: the services the plug-in calls reach the host that last entered the
// plug-in. Each loaded Host gets its own instance of the plug-in (a private copy of the file is loaded
// when the library is already mapped), so the plug-in's static state never leaks between hosts.
#ifndef VUSK_REFHOST_REFHOST_H
#define VUSK_REFHOST_REFHOST_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vusk_records.h"

namespace vusk::refhost {

// Encoding identifiers the host converts with iconv. Every identifier from 256 to 511 is UTF-16
// little-endian without byte-order mark. An identifier outside this list converts bytes unchanged.
inline constexpr uint32_t kEncMacRoman = 0x0;      // MACINTOSH
inline constexpr uint32_t kEncUTF16 = 0x100;       // 0x100..0x1FF: UTF-16LE, no BOM
inline constexpr uint32_t kEncUTF16Last = 0x1FF;
inline constexpr uint32_t kEncLatin1 = 0x201;      // ISO-8859-1
inline constexpr uint32_t kEncCP437 = 0x400;       // DOS Latin US
inline constexpr uint32_t kEncCP1252 = 0x500;      // Windows Latin-1
inline constexpr uint32_t kEncASCII = 0x600;
inline constexpr uint32_t kEncUnknown = 0xFFFF;    // also the encoding of the nil string
inline constexpr uint32_t kEncUTF8 = 0x08000100;

// The encodings by name, as the command line and the BASIC interpreter take them (ASCII letters in
// either case): utf-8, utf8, macroman, mac, latin1, latin-1, iso-8859-1, cp1252, windows-1252,
// cp437, ascii, utf-16 and unknown. EncodingName gives an identifier's first name, or its number.
std::optional<uint32_t> EncodingByName(std::string_view name);
std::string EncodingName(uint32_t encoding);

inline constexpr double kDefaultHostVersion = 2026.1;

class Host;

// A value crossing the host interface. A nil handle of a typed result keeps its kind (a String result
// that is nil has kind String and a null handle); IsNil() is true for both forms. Value owns nothing.
enum class Kind { Nil, String, Integer, Boolean, Object };

struct Value {
  Kind kind = Kind::Nil;
  VUSKstringStruct* string = nullptr;
  VUSKobjectStruct* object = nullptr;
  int32_t integer = 0;
  bool boolean = false;

  static Value Nil() { return {}; }
  static Value Str(VUSKstringStruct* s) { Value v; v.kind = Kind::String; v.string = s; return v; }
  static Value Obj(VUSKobjectStruct* o) { Value v; v.kind = Kind::Object; v.object = o; return v; }
  static Value Int(int32_t i) { Value v; v.kind = Kind::Integer; v.integer = i; return v; }
  static Value Bool(bool b) { Value v; v.kind = Kind::Boolean; v.boolean = b; return v; }

  bool IsNil() const {
    return kind == Kind::Nil || (kind == Kind::String && !string) || (kind == Kind::Object && !object);
  }
};

// Owns the one reference of a string or object value and drops it when destroyed or reset. Integer,
// Boolean and nil values are held trivially. Converts to Value for passing as a (borrowed) argument.
// A Held must not outlive its Host.
class Held {
 public:
  Held() = default;
  Held(Host& host, Value value) : host_(&host), value_(value) {}  // adopts one reference
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { Reset(); }

  const Value& value() const { return value_; }
  operator Value() const { return value_; }  // NOLINT: borrowing is the common use
  VUSKstringStruct* str() const { return value_.string; }
  VUSKobjectStruct* obj() const { return value_.object; }
  bool IsNil() const { return value_.IsNil(); }
  Value Detach();  // gives the reference to the caller; this Held becomes nil
  void Reset();    // drops the reference now

 private:
  Host* host_ = nullptr;
  Value value_;
};

// Outcome of a member access. Not Ok means nothing was called in the plug-in (or, for LoadFailed and
// NoEntryPoint, the plug-in was not entered).
enum class Status {
  Ok,
  LoadFailed,       // dlopen refused the file (missing, not a shared library, ...)
  NoEntryPoint,     // the library has no VUSKPluginMain
  NotLoaded,
  NilObject,        // a member access on a nil object handle (use the ...As forms to pass nil)
  DeadObject,       // the handle is not a live object of this host
  NoSuchClass,
  NoSuchProperty,
  NoSuchMethod,     // no class in the chain registered this exact declaration text
  BadDeclaration,   // the declaration text cannot be parsed, or names an unknown type
  WrongArguments,   // argument count or kinds do not fit the declaration / property type
  ReadOnly,         // the property's setter word is 0
};
const char* StatusName(Status status);

struct Result {
  Status status = Status::Ok;
  std::string message;  // why it failed; empty when Ok
  Held value;           // method result / property value (one reference for the caller); nil if none
  bool ok() const { return status == Status::Ok; }
};

// A parsed method declaration: "Name(A as T, B as U) as R". Types are kept as written; resultType is
// empty for a method without result.
struct Declaration {
  std::string name;
  std::vector<std::string> parameterNames;
  std::vector<std::string> parameterTypes;
  std::string resultType;
};
std::optional<Declaration> ParseDeclaration(std::string_view text);

// What a registered class looks like to the host.
struct PropertyView {
  std::string name;
  std::string type;
  uint32_t flags = 0;
  intptr_t getter = 0;  // -1: field load
  intptr_t setter = 0;  // -1: field store, 0: read-only, else a function
  uint32_t parameter = 0;
};
struct MethodView {
  std::string declaration;
  void* function = nullptr;
  uint32_t flags = 0;   // 0 when the table was handed over in the old 12-byte form
};
struct ClassView {
  std::string name;
  std::string superclass;  // empty for none
  uint32_t dataSize = 0;
  uint32_t dataOffset = 0;
  bool hostClass = false;       // one of the host's own classes
  bool oldMethodTable = false;  // methods were read as 12-byte entries
  const VUSKclassDefinition* definition = nullptr;
  std::vector<PropertyView> properties;
  std::vector<MethodView> methods;
};

struct RaisedException {
  std::string className;
  std::string message;  // text of the message slot, empty when the slot is nil
  Held object;          // the exception object itself (one reference)
};

// Liveness and misuse report. Clean() is the end-of-scenario assertion.
struct Accounting {
  size_t liveStrings = 0;
  size_t liveObjects = 0;
  std::vector<std::string> live;    // one line per live string or object
  std::vector<std::string> errors;  // double releases, unknown handles, bad registrations...
  bool Clean() const { return liveStrings == 0 && liveObjects == 0 && errors.empty(); }
  std::string Describe() const;     // a readable report for test failure messages
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- Settings (take effect for the services the plug-in calls afterwards; set before Load) ------
  void SetVersion(double version);
  double Version() const;
  void HideEntry(std::string_view entryName);   // the resolver answers null for this name
  void UnhideEntry(std::string_view entryName);
  void SetBuildEncoding(uint32_t encoding);     // tag of strings made by VUSKBuildString;
                                                // kEncUTF8 unless set

  // ---- Loader -------------------------------------------------------------------------------------
  // dlopen the plug-in, find VUSKPluginMain and call it with the resolver. LoadFailed / NoEntryPoint
  // with a message naming the file on failure.
  Result Load(const std::string& path);
  bool Loaded() const;
  void* Symbol(const char* name) const;             // dlsym in the loaded plug-in, or null
  std::optional<int32_t> AnnouncedPluginVersion() const;  // the value given to RegisterPluginVersion

  // ---- Resolver -----------------------------------------------------------------------------------
  static VUSKResolver Resolver();                    // the function handed to VUSKPluginMain
  void* Resolve(const char* entryName);              // as the resolver answers (and logs) for this host
  const std::vector<std::string>& AskedEntries() const;  // every name asked, in order
  void ClearAskedEntries();
  static std::vector<std::string> EntryNames();      // every entry the host provides

  // ---- Classes ------------------------------------------------------------------------------------
  // Registers a class record as "PluginRegisterClass" does: 1 on success, 0 (and an error) otherwise.
  int32_t RegisterClass(VUSKclassDefinition* definition);
  std::vector<ClassView> Classes() const;            // in registration order, host classes first
  std::optional<ClassView> FindClass(std::string_view name) const;

  // ---- Strings ------------------------------------------------------------------------------------
  Held NewString(std::string_view bytes, uint32_t encoding = kEncUTF8);
  Held Convert(Value string, uint32_t encoding);     // a converted copy, one reference for the caller
  std::string Text(Value string) const;              // the bytes (length word is the truth); "" for nil
  // The bytes without a copy; valid while the string lives and nobody changes it. "" for nil.
  std::string_view View(Value string) const;
  // A new string of `length` bytes for the caller to fill through *bytes before anyone else reads
  // it (so that large texts are read straight into the string); one reference for the caller.
  Held NewStringBuffer(size_t length, uint32_t encoding, char** bytes);
  uint32_t Encoding(Value string) const;             // kEncUnknown for nil
  void Retag(Value string, uint32_t encoding);

  // ---- Objects ------------------------------------------------------------------------------------
  Held New(std::string_view className);              // nil for an unknown class
  std::string ClassName(Value object) const;         // "" for nil or an unknown handle
  bool IsA(Value object, std::string_view className) const;
  void* ClassData(Value object, std::string_view className) const;  // object + that class's dataOffset

  // Raw references on a string or object value (what the plug-in's lock/unlock services do).
  void Lock(Value value);
  void Unlock(Value value);
  uint32_t RefCount(Value value) const;              // 0 for nil and dead handles

  // ---- Members ------------------------------------------------------------------------------------
  // Looked up in the object's class and then up its superclass chain. The ...As forms look up in the
  // named class and pass `self` unchanged, nil included, to test the plug-in's nil-handle checks.
  Result Get(Value self, std::string_view property);
  Result Set(Value self, std::string_view property, Value value);
  Result Call(Value self, std::string_view declaration, const std::vector<Value>& args);
  // The same for arguments written in place (no vector is made for them).
  Result Call(Value self, std::string_view declaration, std::initializer_list<Value> args = {});
  Result GetAs(std::string_view className, Value self, std::string_view property);
  Result SetAs(std::string_view className, Value self, std::string_view property, Value value);
  Result CallAs(std::string_view className, Value self, std::string_view declaration,
                const std::vector<Value>& args = {});

  // ---- Exceptions ---------------------------------------------------------------------------------
  bool ExceptionPending() const;
  std::optional<RaisedException> TakeException();   // the latest raised, if any; clears it
  size_t RaisedCount() const;                        // exceptions raised since Load

  // ---- Accounting ---------------------------------------------------------------------------------
  // Check() sweeps the zero-reference strings first; the pending exception counts as alive.
  Accounting Check();
  size_t LiveStrings() const;
  size_t LiveObjects() const;
  std::vector<std::string> Errors() const;
  void ClearErrors();
  void Sweep();                                      // release zero-reference strings now

  // ---- Engine allocation failure ------------------------------------------------------------------
  // Makes the plug-in's vre_malloc hook fail (return null) on its n-th call from now (1 = next call);
  // 0 restores the original hook. False if the plug-in exports no vre_malloc.
  bool FailAllocationAt(int n);
  int AllocationCalls() const;                       // calls of the hook since it was installed

  struct State;  // the host's inner working (host_state.h)
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vusk::refhost

#endif  // VUSK_REFHOST_REFHOST_H
