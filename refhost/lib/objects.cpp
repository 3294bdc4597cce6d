// Classes and objects: registration of class records, instances with zero-filled class data,
// constructors superclass first, destructors subclass first, reference counts and raised exceptions.
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_state.h"

namespace vusk::refhost {
namespace {

// Lays out class data, creates and ends instances of those classes, and passes raised exceptions
// on to the caller. RegisterClass fixes where a class's data sits behind its superclass's, and
// NewObject sizes its block from that, so a superclass has to be registered before its subclasses.
// Locks, releases and raises find their record through FindObject; a release to zero runs the
// destructors and moves the record into a quarantine queue, where late misuse can still be named.
// The handle table, the recent-lookup cache and that queue share the same record pointers, so a
// record must leave all three before it is deleted.
constexpr uint32_t AlignUp(uint32_t n, uint32_t a) { return (n + a - 1) / a * a; }

// Returns a reference to the pointer inside the object header, so callers can both read and
// replace the message through it. The object must not be null.
VUSKstringStruct*& MessageSlot(VUSKobjectStruct* o) {
  return *reinterpret_cast<VUSKstringStruct**>(reinterpret_cast<char*>(o) + kExceptionMessageOffset);
}

// The Message property of the host's RuntimeException, served by functions rather than a field
// because the message lives in the object header, not in class data.
VUSKstringStruct* MessageGetter(VUSKobjectStruct* o, uint32_t /*parameter*/) {
  // A property function gets no host argument, so it reaches the string services through gCurrent
  // and answers nil when there is no current host.
  if (!o || !gCurrent) return nullptr;
  VUSKstringStruct* s = MessageSlot(o);
  gCurrent->LockString(s);  // the reader gets one reference
  return s;
}

void MessageSetter(VUSKobjectStruct* o, uint32_t /*parameter*/, VUSKstringStruct* s) {
  if (!o || !gCurrent) return;
  // Locks the new string before releasing the old one. If both are the same string with a single
  // reference, the other order would drop its last reference while it is still being stored.
  gCurrent->LockString(s);
  gCurrent->UnlockString(MessageSlot(o));
  MessageSlot(o) = s;
}

PropertyEntry kRuntimeExceptionProperties[] = {
    {0, "Message", "String", 4, reinterpret_cast<intptr_t>(&MessageGetter),
     reinterpret_cast<intptr_t>(&MessageSetter), 0, {0, 0, 0}},
};

// A null superclass marks a root class. Rows are registered from top to bottom, so a row must come
// after the one it names as superclass.
struct HostClassRow {
  const char* name;
  const char* superclass;
  PropertyEntry* properties;
  uint32_t propertyCount;
};
// The host's own classes, registered before any plug-in class.
const HostClassRow kHostClasses[] = {
    {"RuntimeException", nullptr, kRuntimeExceptionProperties, 1},
    {"NilObjectException", "RuntimeException", nullptr, 0},
    {"OutOfBoundsException", "RuntimeException", nullptr, 0},
};

}  // namespace

// A class counts as inheriting from itself, and a null class gives false. For NilObjectException
// and "RuntimeException" the first name differs and the parent's matches.
bool Host::State::Inherits(const ClassRec* cls, std::string_view name) {
  for (; cls; cls = cls->parent)
    if (cls->name == name) return true;
  return false;
}

void Host::State::RegisterHostClasses() {
  for (const HostClassRow& row : kHostClasses) {
    auto def = std::make_unique<VUSKclassDefinition>();
    def->version = 9;
    def->name = row.name;
    def->superclassName = row.superclass;
    def->properties = row.properties;
    def->propertyCount = row.propertyCount;
    RegisterClass(def.get());
    // Relies on the registration just made having succeeded, since back() is then the new class. A
    // row with a duplicate name or an unknown superclass would flag the wrong record.
    classes.back()->hostClass = true;
    // The class record keeps a raw pointer to the definition, so the definition is stored here to
    // stay alive. Moving the unique_ptr does not change its address.
    hostDefinitions.push_back(std::move(def));
  }
}

// All checks come before the first change, so a refused definition leaves no trace. An accepted
// one is kept by pointer and read again for constructors, destructors and views, so it must stay
// valid after the call.
int32_t Host::State::RegisterClass(VUSKclassDefinition* def) {
  if (!def || !def->name) {
    Error("class registration without a definition or a name");
    return 0;
  }
  std::string name = def->name;
  if (classByName.count(name)) {
    Error("class \"" + name + "\" registered twice");
    return 0;
  }
  ClassRec* parent = nullptr;
  if (def->superclassName) {
    parent = FindClass(def->superclassName);
    if (!parent) {
      Error("class \"" + name + "\" names the unknown superclass \"" + def->superclassName + "\"");
      return 0;
    }
  }
  auto cls = std::make_unique<ClassRec>();
  cls->name = name;
  cls->def = def;
  cls->parent = parent;
  // Data starts at the next multiple of 8 after the superclass's end. With a parent ending at 20
  // and a dataSize of 12, the offset is 24 and the end 36; NewObject then rounds the block up to
  // 40.
  cls->dataOffset = AlignUp(parent ? parent->end : static_cast<uint32_t>(kObjectHeaderSize), 8);
  cls->end = cls->dataOffset + def->dataSize;
  // A host older than 5.9 receives method tables in the old 12-byte form.
  cls->oldMethods = !(version >= 5.9);  // as the plug-in decides, NaN included
  // The offset is written back into the caller's definition, which must therefore be writable.
  def->dataOffset = cls->dataOffset;
  // The map borrows the pointer and the vector owns the record. The map entry has to come first,
  // because cls is empty after the move.
  classByName[name] = cls.get();
  classes.push_back(std::move(cls));
  return 1;
}

ClassRec* Host::State::FindClass(std::string_view name) const {
  auto it = classByName.find(name);
  return it == classByName.end() ? nullptr : it->second;
}

VUSKobjectStruct* Host::State::NewObject(ClassRec* cls) {
  // Uses the same rounding as every stored record size, so that the equality test in
  // ReuseOldestDead can match.
  const size_t size = AlignUp(cls->end, 8);
  ObjectRec* r = ReuseOldestDead(size);
  if (r) {
    // The record leaves the quarantine and keeps its handle, so its table entry stays as it is.
    ReviveMemory(r->handle, r->size);
    // A fresh block comes zeroed from calloc, but a reused one still holds the previous object's
    // data, which the constructors would otherwise see.
    std::memset(r->handle, 0, r->size);
    *r = ObjectRec{r->handle, cls, size};
  } else {
    r = new ObjectRec{nullptr, cls, size};
    r->handle = static_cast<VUSKobjectStruct*>(std::calloc(1, size));
    if (!r->handle) {
      delete r;
      throw std::bad_alloc();  // the service wrapper turns it into a failed service
    }
    objects[r->handle] = r;
  }
  // The caller's reference is counted before the constructors run, so a constructor that locks and
  // releases its own object does not bring the count to zero.
  r->refs = 1;
  // A reused handle gets a new serial, which lets TakeException tell two objects at the same
  // address apart.
  r->serial = nextSerial++;
  ++liveObjects;
  PluginCall call(*this);
  RunConstructors(cls, r->handle);
  return r->handle;
}

void Host::State::RunConstructors(ClassRec* cls, VUSKobjectStruct* o) {
  if (!cls) return;
  RunConstructors(cls->parent, o);  // the root class first
  if (cls->def->constructor) cls->def->constructor(o);
}

// Tries the small cache before the handle table and stores a table hit in the cache. It may return
// a dead record, so callers must check alive themselves.
ObjectRec* Host::State::LookupObject(const VUSKobjectStruct* o) {
  for (const auto& [handle, r] : recentObjects)
    if (handle == o && r) return r;
  auto it = objects.find(o);
  if (it == objects.end()) return nullptr;
  // The counter overwrites the slots in turn; when it reaches kRecentRecords the remainder is 0
  // and the first slot is replaced.
  recentObjects[nextRecentObject++ % kRecentRecords] = {o, it->second};
  return it->second;
}

void Host::State::ForgetRecent(const ObjectRec* r) {
  for (auto& entry : recentObjects)
    if (entry.second == r) entry = {};
}

ObjectRec* Host::State::FindObject(const VUSKobjectStruct* o, const char* operation) {
  // Live objects leave here. An unknown or dead handle goes on to the table, which decides between
  // the two error messages.
  if (ObjectRec* r = LookupObject(o); r && r->alive) return r;
  auto it = objects.find(o);
  if (it == objects.end()) {
    Error(std::string(operation) + " of an unknown object handle");
    return nullptr;
  }
  if (!it->second->alive) {
    Error(std::string(operation) + " of a released " + it->second->cls->name + " object (#" +
          std::to_string(it->second->serial) + ")");
    return nullptr;
  }
  return it->second;
}

void Host::State::LockObject(VUSKobjectStruct* o) {
  if (!o) return;
  if (ObjectRec* r = FindObject(o, "lock")) ++r->refs;
}

void Host::State::UnlockObject(VUSKobjectStruct* o) {
  if (!o) return;
  ObjectRec* r = FindObject(o, "release");
  if (!r) return;
  // While a destructor runs, the object is still alive with a count of 0. A destructor releasing
  // its own object is reported here instead of taking the count below zero.
  if (r->refs == 0) {
    Error("release of a " + r->cls->name + " object (#" + std::to_string(r->serial) +
          ") that holds no reference");
    return;
  }
  if (--r->refs > 0) return;
  r->destroying = true;
  {
    PluginCall call(*this);
    // Walks from the object's own class up to the root, so a subclass destructor can still use its
    // superclass's data. The block ends the PluginCall before the host's own cleanup starts.
    for (ClassRec* c = r->cls; c; c = c->parent)
      if (c->def->destructor) c->def->destructor(o);
  }
  if (Inherits(r->cls, "RuntimeException")) {
    // The message is released after the destructors, which can therefore still read it.
    VUSKstringStruct* message = MessageSlot(o);
    MessageSlot(o) = nullptr;
    UnlockString(message);
  }
  if (r->refs > 0) Error("a " + r->cls->name + " object was locked again by its destructor");
  r->alive = false;
  --liveObjects;
  RetireMemory(o, r->size);
  deadObjects.push_back(r);
  if (deadObjects.size() > kQuarantineLimit) {
    ObjectRec* oldest = deadObjects.front();
    deadObjects.pop_front();
    // The cache entry must go before the record is deleted, or LookupObject could return a
    // dangling pointer. The table entry is likewise erased while the handle can still be read from
    // the record.
    ForgetRecent(oldest);
    objects.erase(oldest->handle);
    ReviveMemory(oldest->handle, oldest->size);
    std::free(oldest->handle);
    delete oldest;
  }
}

// A full quarantine gives up its oldest record for a new object of the same size: a run of
// searches that makes and drops a match object each time then allocates nothing and leaves the
// handle table alone, and every release within the last kQuarantineLimit is still recognised.
ObjectRec* Host::State::ReuseOldestDead(size_t size) {
  // Looks at the front record alone; a matching size further back is not used, and the caller
  // allocates instead. The returned record stays in the handle table on purpose.
  if (deadObjects.size() < kQuarantineLimit || deadObjects.front()->size != size) return nullptr;
  ObjectRec* oldest = deadObjects.front();
  deadObjects.pop_front();
  return oldest;
}

void Host::State::Raise(VUSKobjectStruct* o) {
  if (!o) {
    Error("raise of a nil exception object");
    return;
  }
  ObjectRec* r = FindObject(o, "raise");
  if (!r) return;
  if (!Inherits(r->cls, "RuntimeException"))
    Error("raise of a " + r->cls->name + " object, which is no RuntimeException");
  ++raisedCount;
  // The host takes over the raiser's reference; an exception not taken yet gives way to the new one.
  std::optional<std::pair<VUSKobjectStruct*, uint64_t>> previous = pending;
  pending = std::make_pair(o, r->serial);
  // Releasing the previous exception can run destructors that raise again, so pending already
  // holds the new one by now. An object with two references raised twice keeps one, which belongs
  // to pending.
  if (previous) UnlockObject(previous->first);
}

// Frees memory without running destructors or reporting anything. Quarantined records are still in
// the handle table, so this loop covers them too and the queue needs no more than clearing.
void Host::State::FreeAllObjects() {
  for (auto& [handle, r] : objects) {
    if (!r->alive) ReviveMemory(r->handle, r->size);
    std::free(r->handle);
    delete r;
  }
  objects.clear();
  for (auto& entry : recentObjects) entry = {};
  deadObjects.clear();
  liveObjects = 0;
}

// ---- Public interface ---------------------------------------------------------------------------

int32_t Host::RegisterClass(VUSKclassDefinition* definition) {
  // Set before the state is used, because code without a host argument, such as the Message
  // property functions, finds its host through gCurrent.
  gCurrent = state_.get();
  return state_->RegisterClass(definition);
}

namespace {

ClassView MakeView(const ClassRec& c) {
  ClassView v;
  v.name = c.name;
  v.superclass = c.parent ? c.parent->name : "";
  v.dataSize = c.def->dataSize;
  v.dataOffset = c.dataOffset;
  v.hostClass = c.hostClass;
  v.oldMethodTable = c.oldMethods;
  v.definition = c.def;
  for (uint32_t i = 0; c.def->properties && i < c.def->propertyCount; ++i) {
    const PropertyEntry& p = c.def->properties[i];
    v.properties.push_back({p.name ? p.name : "", p.type ? p.type : "", p.flags, p.getter, p.setter,
                            p.parameter});
  }
  for (uint32_t i = 0; c.def->methods && i < c.def->methodCount; ++i) {
    if (c.oldMethods) {
      // The cast comes before the index so that the step is the old entry's size: entry 2 of the
      // 12-byte form starts at byte 24. That form carries no flags, hence the 0.
      const OldMethodEntry& m = reinterpret_cast<const OldMethodEntry*>(c.def->methods)[i];
      v.methods.push_back({m.declaration ? m.declaration : "", m.function, 0});
    } else {
      const MethodEntry& m = c.def->methods[i];
      v.methods.push_back({m.declaration ? m.declaration : "", m.function, m.flags});
    }
  }
  return v;
}

}  // namespace

std::vector<ClassView> Host::Classes() const {
  std::vector<ClassView> out;
  for (const auto& c : state_->classes) out.push_back(MakeView(*c));
  return out;
}

std::optional<ClassView> Host::FindClass(std::string_view name) const {
  const ClassRec* c = state_->FindClass(name);
  if (!c) return std::nullopt;
  return MakeView(*c);
}

Held Host::New(std::string_view className) {
  gCurrent = state_.get();
  ClassRec* cls = state_->FindClass(className);
  if (!cls) return Held(*this, Value::Obj(nullptr));
  return Held(*this, Value::Obj(state_->NewObject(cls)));
}

// Also answers for a released object while its record is in quarantine, whereas IsA demands a live
// one.
std::string Host::ClassName(Value object) const {
  if (object.kind != Kind::Object || !object.object) return {};
  auto it = state_->objects.find(object.object);
  return it == state_->objects.end() ? std::string() : it->second->cls->name;
}

bool Host::IsA(Value object, std::string_view className) const {
  if (object.kind != Kind::Object || !object.object) return false;
  auto it = state_->objects.find(object.object);
  return it != state_->objects.end() && it->second->alive && State::Inherits(it->second->cls, className);
}

// Gives null unless the object is alive and has the named class in its chain. The pointer takes no
// reference, so it is valid only while the object lives.
void* Host::ClassData(Value object, std::string_view className) const {
  ClassRec* cls = state_->FindClass(className);
  if (!cls || !IsA(object, className)) return nullptr;
  return reinterpret_cast<char*>(object.object) + cls->dataOffset;
}

void Host::Lock(Value value) {
  gCurrent = state_.get();
  if (value.kind == Kind::String) state_->LockString(value.string);
  if (value.kind == Kind::Object) state_->LockObject(value.object);
}

void Host::Unlock(Value value) {
  gCurrent = state_.get();
  if (value.kind == Kind::String) state_->UnlockString(value.string);
  if (value.kind == Kind::Object) state_->UnlockObject(value.object);
}

uint32_t Host::RefCount(Value value) const {
  if (value.kind == Kind::String && value.string) {
    auto it = state_->strings.find(value.string);
    if (it != state_->strings.end() && it->second->alive) return it->second->rec.hostWord0;
  }
  if (value.kind == Kind::Object && value.object) {
    auto it = state_->objects.find(value.object);
    if (it != state_->objects.end() && it->second->alive) return it->second->refs;
  }
  return 0;
}

bool Host::ExceptionPending() const { return state_->pending.has_value(); }

std::optional<RaisedException> Host::TakeException() {
  if (!state_->pending) return std::nullopt;
  auto [o, serial] = *state_->pending;
  // The pair was copied above, so pending can be cleared first; it is then empty even when the
  // check below fails.
  state_->pending.reset();
  auto it = state_->objects.find(o);
  // The serial catches a reused handle: if exception #7 was released and its address now belongs
  // to object #40, the handle is alive but the serials differ.
  if (it == state_->objects.end() || it->second->serial != serial || !it->second->alive) {
    state_->Error("the pending exception object was released by its raiser");
    return std::nullopt;
  }
  RaisedException e;
  e.className = ClassName(Value::Obj(o));
  e.message = Text(Value::Str(MessageSlot(o)));
  // No lock is needed, since the Held adopts the reference that Raise took over.
  e.object = Held(*this, Value::Obj(o));
  return e;
}

size_t Host::RaisedCount() const { return state_->raisedCount; }

}  // namespace vusk::refhost
