// The host itself: settings, the loader, the resolver with its table of entries, the services the
// plug-in reaches through it, the accounting and the allocation-failure hook.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host_state.h"

namespace vusk::refhost {

// Plays the host's side of the plug-in interface. Load hands the plug-in ResolveEntry, through
// which it asks for entries by name and gets plain function pointers; these take no host argument,
// so each service works on the State that gCurrent points to. Constructing a Host, loading and
// resolving each make that host current. Strings and objects are tracked in the State by reference
// counts, Held gives its reference back when reset, and Check reports what is still alive. The
// allocation hook has its own pointer, gHooked, because it is tied to one plug-in instance and not
// to the current host.
Host::State* gCurrent = nullptr;

namespace {

// The host whose allocation hook is installed in the plug-in.
Host::State* gHooked = nullptr;

// Runs a service body; a failure inside the host never crosses back into the plug-in.
template <class R, class F>
R Guarded(R fallback, F body) noexcept {
  // With no current host there is no State to work on or to record an error in, so the caller just
  // gets the fallback, such as 0 from SvcRegisterClass.
  if (!gCurrent) return fallback;
  try {
    return body(*gCurrent);
  } catch (...) {
    gCurrent->Error("a host service failed inside the host");
    return fallback;
  }
}

// The form for services that return nothing; the argument count selects it, since there is no
// fallback to pass.
template <class F>
void Guarded(F body) noexcept {
  if (!gCurrent) return;
  try {
    body(*gCurrent);
  } catch (...) {
    gCurrent->Error("a host service failed inside the host");
  }
}

// ---- The services behind the entry names --------------------------------------------------------

void SvcRegisterPluginVersion(int32_t version) {
  Guarded([&](Host::State& st) { st.announcedVersion = version; });
}

int32_t SvcRegisterClass(VUSKclassDefinition* definition) {
  return Guarded<int32_t>(0, [&](Host::State& st) { return st.RegisterClass(definition); });
}

double SvcGetQXVersion() {
  return Guarded<double>(0.0, [](Host::State& st) { return st.version; });
}

// The class found last is tried first, by name, and only a miss goes to FindClass. A failed lookup
// returns null and leaves the remembered class as it was.
VUSKobjectStruct* SvcNewInstance(const char* className) {
  return Guarded<VUSKobjectStruct*>(nullptr, [&](Host::State& st) -> VUSKobjectStruct* {
    if (!className) return nullptr;
    // A plug-in that makes objects in a loop asks for the same class again and again.
    ClassRec* cls = st.lastNewClass && st.lastNewClass->name == className ? st.lastNewClass
                                                                           : st.FindClass(className);
    if (!cls) return nullptr;
    st.lastNewClass = cls;
    return st.NewObject(cls);
  });
}

void SvcLockObject(VUSKobjectStruct* o) {
  Guarded([&](Host::State& st) { st.LockObject(o); });
}

void SvcUnlockObject(VUSKobjectStruct* o) {
  Guarded([&](Host::State& st) { st.UnlockObject(o); });
}

void SvcRaiseException(VUSKobjectStruct* o) {
  Guarded([&](Host::State& st) { st.Raise(o); });
}

VUSKstringStruct* SvcBuildString(const char* bytes, int length) {
  return Guarded<VUSKstringStruct*>(nullptr, [&](Host::State& st) -> VUSKstringStruct* {
    // The check must come before the cast to size_t, where a length of -1 would become a huge
    // size. Null bytes with length 0 are accepted and give an empty string.
    if (length < 0 || (!bytes && length > 0)) {
      st.Error("VUSKBuildString with length " + std::to_string(length) +
               (bytes ? "" : " and no bytes"));
      return nullptr;
    }
    return st.MakeString(std::string_view(bytes ? bytes : "", static_cast<size_t>(length)),
                         st.buildEncoding, 1);
  });
}

void SvcLockString(VUSKstringStruct* s) {
  Guarded([&](Host::State& st) { st.LockString(s); });
}

void SvcUnlockString(VUSKstringStruct* s) {
  Guarded([&](Host::State& st) { st.UnlockString(s); });
}

// The result points into the string's own buffer, one byte past the start that SvcPString returns.
// Nothing is copied, so the pointer is good only while the string's record exists.
const char* SvcCString(VUSKstringStruct* s) {
  return Guarded<const char*>("", [&](Host::State& st) -> const char* {
    if (!s) return "";
    StringRec* r = st.FindString(s, "StringGetCString");
    return r ? reinterpret_cast<const char*>(r->rec.buffer + 1) : "";
  });
}

const unsigned char* SvcPString(VUSKstringStruct* s) {
  // Reads as length 0 followed by an empty, zero-terminated text. It is static because the pointer
  // is used after the call has returned.
  static const unsigned char kEmpty[2] = {0, 0};
  return Guarded<const unsigned char*>(kEmpty, [&](Host::State& st) -> const unsigned char* {
    if (!s) return kEmpty;
    StringRec* r = st.FindString(s, "StringGetPString");
    return r ? r->rec.buffer : kEmpty;
  });
}

uint32_t SvcGetStringEncoding(VUSKstringStruct* s) {
  return Guarded<uint32_t>(kEncUnknown, [&](Host::State& st) -> uint32_t {
    if (!s) return kEncUnknown;
    StringRec* r = st.FindString(s, "VUSKGetStringEncoding");
    return r ? r->rec.hostWord2 : kEncUnknown;
  });
}

// Changes only the encoding recorded for the string; its bytes stay as they are.
void SvcSetStringEncoding(VUSKstringStruct* s, uint32_t encoding) {
  Guarded([&](Host::State& st) {
    if (!s) return;
    if (StringRec* r = st.FindString(s, "VUSKSetStringEncoding")) r->rec.hostWord2 = encoding;
  });
}

VUSKstringStruct* SvcConvertString(VUSKstringStruct* s, uint32_t encoding) {
  return Guarded<VUSKstringStruct*>(nullptr,
                                    [&](Host::State& st) { return st.ConvertString(s, encoding); });
}

// The services have different signatures, so each pointer is stored as void*. The plug-in must
// cast it back to the exact signature, because nothing checks the match.
struct Entry {
  const char* name;
  void* function;
};
// Every entry the host provides: name as the plug-in asks for it, and the service behind it.
const Entry kEntries[] = {
    {"RegisterPluginVersion", reinterpret_cast<void*>(&SvcRegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void*>(&SvcRegisterClass)},
    {"VUSKGetQXVersion", reinterpret_cast<void*>(&SvcGetQXVersion)},
    {"PluginNewInstance", reinterpret_cast<void*>(&SvcNewInstance)},
    {"VUSKLockObject", reinterpret_cast<void*>(&SvcLockObject)},
    {"VUSKUnlockObject", reinterpret_cast<void*>(&SvcUnlockObject)},
    {"RuntimeRaiseException", reinterpret_cast<void*>(&SvcRaiseException)},
    {"VUSKBuildString", reinterpret_cast<void*>(&SvcBuildString)},
    {"VUSKLockString", reinterpret_cast<void*>(&SvcLockString)},
    {"VUSKUnlockString", reinterpret_cast<void*>(&SvcUnlockString)},
    {"StringGetCString", reinterpret_cast<void*>(&SvcCString)},
    {"StringGetPString", reinterpret_cast<void*>(&SvcPString)},
    {"VUSKGetStringEncoding", reinterpret_cast<void*>(&SvcGetStringEncoding)},
    {"VUSKSetStringEncoding", reinterpret_cast<void*>(&SvcSetStringEncoding)},
    {"VUSKConvertString", reinterpret_cast<void*>(&SvcConvertString)},
};

// A plain function, as the plug-in expects, that forwards to the member Resolve of the current
// host, so that host's hidden names and record of requests apply.
void* ResolveEntry(const char* name) {
  if (!gCurrent || !name) return nullptr;
  return gCurrent->owner->Resolve(name);
}

// Stands in for the plug-in's own allocator while the hook is installed. The count goes up before
// the test, so with failAt 3 calls 1 and 2 reach the original, call 3 returns null and call 4
// succeeds again.
void* CountingMalloc(size_t n) {
  Host::State* st = gHooked;
  if (!st) return std::malloc(n);
  ++st->allocationCalls;
  if (st->failAt > 0 && st->allocationCalls == st->failAt) return nullptr;
  return st->originalMalloc(n);
}

// Copies the plug-in file into the temporary folder ($TMPDIR, else /tmp) under a fresh name.
bool CopyFile(const std::string& from, std::string* to) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return false;
  std::string name = (folder / "vuskregex-XXXXXX.so").string();
  // The 3 is the length of the suffix ".so", which must follow the six X's directly. The call
  // creates the file and writes the chosen name back into `name`.
  int fd = mkstemps(name.data(), 3);
  if (fd < 0) return false;
  close(fd);
  // The file made by mkstemps already exists, so without overwrite_existing the copy would fail.
  if (!std::filesystem::copy_file(from, name, std::filesystem::copy_options::overwrite_existing,
                                  error)) {
    std::filesystem::remove(name, error);
    return false;
  }
  *to = name;
  return true;
}

}  // namespace

// ---- Held ---------------------------------------------------------------------------------------

Held::Held(Held&& other) noexcept : host_(other.host_), value_(other.value_) { other.value_ = {}; }

Held& Held::operator=(Held&& other) noexcept {
  // Moving a value onto itself would otherwise release the reference and then keep an empty value.
  if (this != &other) {
    Reset();
    host_ = other.host_;
    value_ = other.value_;
    other.value_ = {};
  }
  return *this;
}

// Hands the reference to the caller, who must release it; this Held is empty afterwards and its
// Reset unlocks nothing.
Value Held::Detach() {
  Value v = value_;
  value_ = {};
  return v;
}

void Held::Reset() {
  // Only a non-null string or object carries a reference to give back; other kinds, such as
  // integers, are just cleared.
  if (host_ && ((value_.kind == Kind::String && value_.string) ||
                (value_.kind == Kind::Object && value_.object)))
    host_->Unlock(value_);
  value_ = {};
}

// ---- Host ---------------------------------------------------------------------------------------

Host::Host() : state_(std::make_unique<State>()) {
  state_->owner = this;
  gCurrent = state_.get();
  state_->RegisterHostClasses();
}

Host::~Host() {
  State& st = *state_;
  gCurrent = &st;
  if (st.pending) {
    // The pointer is saved first because reset destroys the pair that holds it. The pending
    // exception owns a reference, which is released here.
    VUSKobjectStruct* o = st.pending->first;
    st.pending.reset();
    st.UnlockObject(o);
  }
  st.SweepZeroRefs();
  // The hook variable lies in the plug-in's memory, so it is restored before dlclose. It matters
  // for a plug-in that stays mapped too: its allocations would otherwise still go through
  // CountingMalloc.
  if (st.mallocHook && gHooked == &st) {
    *st.mallocHook = st.originalMalloc;
    gHooked = nullptr;
  }
  // Objects and strings still alive are leaks of the scenario; their memory goes with the host.
  st.FreeAllObjects();
  st.FreeAllStrings();
  // A plug-in loaded on a host older than 5.9 keeps converted method tables for the life of the
  // process, so it is not unloaded.
  if (st.library && !st.keepLoaded) dlclose(st.library);
  if (!st.privateCopy.empty()) unlink(st.privateCopy.c_str());
  if (gCurrent == &st) gCurrent = nullptr;
}

void Host::SetVersion(double version) { state_->version = version; }
double Host::Version() const { return state_->version; }
// Affects later requests only: a function pointer the plug-in already holds keeps working.
void Host::HideEntry(std::string_view entryName) { state_->hidden.emplace(entryName); }
void Host::UnhideEntry(std::string_view entryName) {
  auto it = state_->hidden.find(entryName);
  if (it != state_->hidden.end()) state_->hidden.erase(it);
}
void Host::SetBuildEncoding(uint32_t encoding) { state_->buildEncoding = encoding; }

Result Host::Load(const std::string& path) {
  State& st = *state_;
  gCurrent = &st;
  if (st.library) return Failure(Status::LoadFailed, "a plug-in is loaded in this host already");
  // dlopen searches the library path for a bare name; a file name is meant as a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Each host gets its own instance of the plug-in: if the file is mapped already, load a copy.
  if (void* mapped = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    // A successful RTLD_NOLOAD open adds a reference to the library, which this gives back.
    dlclose(mapped);
    if (!CopyFile(file, &st.privateCopy))
      return Failure(Status::LoadFailed, "cannot copy the plug-in " + path + " for a second instance");
    file = st.privateCopy;
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping outlives the file: the private copy goes at once, so that nothing is left behind
  // even when the process ends abruptly.
  if (!st.privateCopy.empty()) {
    unlink(st.privateCopy.c_str());
    st.privateCopy.clear();
  }
  if (!library) {
    const char* why = dlerror();
    return Failure(Status::LoadFailed, "cannot load the plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  auto main = reinterpret_cast<void (*)(VUSKResolver)>(dlsym(library, "VUSKPluginMain"));
  if (!main) {
    dlclose(library);
    return Failure(Status::NoEntryPoint, "the plug-in " + path + " has no entry point VUSKPluginMain");
  }
  // Stored only once the entry point is found, so a failed load leaves the host free to try
  // another file, and before main runs, so that Loaded and Symbol already work during that call.
  st.library = library;
  // Decided from the version at load time: 5.8 keeps the library mapped, 5.9 lets the destructor
  // unload it. A later SetVersion does not change it.
  st.keepLoaded = !(st.version >= 5.9);
  {
    PluginCall call(st);
    main(&ResolveEntry);
  }
  return {};
}

bool Host::Loaded() const { return state_->library != nullptr; }

void* Host::Symbol(const char* name) const {
  return state_->library ? dlsym(state_->library, name) : nullptr;
}

std::optional<int32_t> Host::AnnouncedPluginVersion() const { return state_->announcedVersion; }

VUSKResolver Host::Resolver() { return &ResolveEntry; }

void* Host::Resolve(const char* entryName) {
  gCurrent = state_.get();
  // Recorded before any lookup, so AskedEntries also lists hidden and unknown names, and a name
  // asked for twice appears twice.
  state_->asked.emplace_back(entryName);
  if (state_->hidden.count(std::string_view(entryName))) return nullptr;
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, entryName) == 0) return e.function;
  return nullptr;
}

const std::vector<std::string>& Host::AskedEntries() const { return state_->asked; }
void Host::ClearAskedEntries() { state_->asked.clear(); }

std::vector<std::string> Host::EntryNames() {
  std::vector<std::string> names;
  for (const Entry& e : kEntries) names.emplace_back(e.name);
  return names;
}

// ---- Accounting ---------------------------------------------------------------------------------

Accounting Host::Check() {
  State& st = *state_;
  // Sweeping comes first so that the counts and lists below are taken from the state it leaves.
  st.SweepZeroRefs();
  Accounting a;
  a.liveStrings = st.liveStrings;
  a.liveObjects = st.liveObjects;
  for (const auto& [handle, r] : st.strings) {
    // Records of dead strings can remain in the map and are not reported.
    if (!r->alive) continue;
    std::string text(reinterpret_cast<const char*>(r->rec.buffer + 1), r->rec.length);
    // The limit counts bytes: a text of 41 bytes is shown as its first 40 and "...".
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    a.live.push_back("string #" + std::to_string(r->serial) + " \"" + text + "\" (" +
                     std::to_string(r->rec.hostWord0) + " references, encoding " +
                     std::to_string(r->rec.hostWord2) + ")");
  }
  for (const auto& [handle, r] : st.objects) {
    if (!r->alive) continue;
    a.live.push_back(r->cls->name + " object #" + std::to_string(r->serial) + " (" +
                     std::to_string(r->refs) + " references)" +
                     (st.pending && st.pending->first == handle ? ", the pending exception" : ""));
  }
  a.errors = st.errors;
  return a;
}

std::string Accounting::Describe() const {
  std::string out = std::to_string(liveStrings) + " strings and " + std::to_string(liveObjects) +
                    " objects alive, " + std::to_string(errors.size()) + " errors";
  for (const std::string& l : live) out += "\n  alive: " + l;
  for (const std::string& e : errors) out += "\n  error: " + e;
  return out;
}

size_t Host::LiveStrings() const { return state_->liveStrings; }
size_t Host::LiveObjects() const { return state_->liveObjects; }
std::vector<std::string> Host::Errors() const { return state_->errors; }
void Host::ClearErrors() { state_->errors.clear(); }

// ---- Engine allocation failure ------------------------------------------------------------------

bool Host::FailAllocationAt(int n) {
  State& st = *state_;
  if (!st.mallocHook) {
    // The symbol is a variable holding a function pointer, so its address is a pointer to that
    // pointer. Without a loaded plug-in, or without that symbol, the result is null and the method
    // returns false.
    st.mallocHook = reinterpret_cast<void* (**)(size_t)>(Symbol("vre_malloc"));
    if (!st.mallocHook) return false;
  }
  // Zero or less switches the hook off and puts the original allocator back; the last count stays
  // readable through AllocationCalls.
  if (n <= 0) {
    if (gHooked == &st) {
      *st.mallocHook = st.originalMalloc;
      gHooked = nullptr;
    }
    return true;
  }
  // Saves the original only on first installation. Saving again while hooked would store
  // CountingMalloc as its own original, and it would call itself without end.
  if (gHooked != &st) {
    st.originalMalloc = *st.mallocHook;
    *st.mallocHook = &CountingMalloc;
    gHooked = &st;
  }
  // Counting restarts on each arming: after five earlier calls, n = 2 fails the second call from
  // now, not one already past.
  st.allocationCalls = 0;
  st.failAt = n;
  return true;
}

int Host::AllocationCalls() const { return state_->allocationCalls; }

}  // namespace vusk::refhost
