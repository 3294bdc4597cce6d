// Members: properties read and written through the registered tables, and methods found by their
// exact declaration text and called through libffi with the signature the declaration spells.
#include <ffi.h>

#include <cctype>
#include <cstring>
#include <span>

#include "host_state.h"

namespace vusk::refhost {
namespace {

// ---- Declarations -------------------------------------------------------------------------------

// The host language's names are ASCII; its keywords and type names ignore case.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The sizes are compared first, which keeps the three-iterator std::equal from reading past the
// end of b. Bytes outside A to Z must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return FoldAscii(x) == FoldAscii(y); });
}

// Reads a declaration from left to right. The text is only viewed, so it must outlive the cursor,
// and pos never passes text.size().
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  void SkipSpace() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  // White space before the wanted character is skipped even when the answer is false. That does no
  // harm, because the other reading steps skip it as well.
  bool Eat(char c) {
    SkipSpace();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Yields an empty string, with only white space consumed, when the next character cannot start a
  // name; callers take that as a syntax error. Dots count after the first character, so
  // "Data.Item" is one name, while "9a" gives none.
  std::string Identifier() {
    SkipSpace();
    size_t start = pos;
    if (pos < text.size() && (std::isalpha(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) {
      ++pos;
      while (pos < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_' || text[pos] == '.'))
        ++pos;
    }
    return std::string(text.substr(start, pos - start));
  }
  // Reads a whole identifier before comparing, so "assign" is not taken for "as" plus a rest. On a
  // mismatch the position goes back and the same text can be read as something else.
  bool Keyword(std::string_view word) {  // case-insensitive, as the host language spells it
    size_t save = pos;
    std::string id = Identifier();
    if (EqualsNoCase(id, word)) return true;
    pos = save;
    return false;
  }
  bool AtEnd() {
    SkipSpace();
    return pos == text.size();
  }
};

// How a declared type crosses the interface.
enum class TypeKind { None, String, Integer, Boolean, Object };

// Any non-empty name that is not one of the three built-in types counts as an object type, even if
// no such class is registered. The callers settle that with FindClass.
TypeKind Classify(std::string_view type) {
  if (type.empty()) return TypeKind::None;
  if (EqualsNoCase(type, "String")) return TypeKind::String;
  if (EqualsNoCase(type, "Integer")) return TypeKind::Integer;
  if (EqualsNoCase(type, "Boolean")) return TypeKind::Boolean;
  return TypeKind::Object;
}

// The kind a value of this type must have. None becomes Nil, which is how a method without result
// is marked in its prepared record.
Kind ValueKind(TypeKind t) {
  switch (t) {
    case TypeKind::String: return Kind::String;
    case TypeKind::Integer: return Kind::Integer;
    case TypeKind::Boolean: return Kind::Boolean;
    case TypeKind::Object: return Kind::Object;
    case TypeKind::None: break;
  }
  return Kind::Nil;
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Nil: return "nil";
    case Kind::String: return "String";
    case Kind::Integer: return "Integer";
    case Kind::Boolean: return "Boolean";
    case Kind::Object: return "object";
  }
  return "?";
}

}  // namespace

// Accepts a name, a parenthesised list of "name As type" and an optional "As type" for the result.
// "Find(text As String, start As Integer) As Boolean" gives the name Find, the parameters text and
// start with the types String and Integer, and the result type Boolean. Whether a named class
// exists is not checked here.
std::optional<Declaration> ParseDeclaration(std::string_view text) {
  Cursor c{text};
  Declaration d;
  d.name = c.Identifier();
  if (d.name.empty() || !c.Eat('(')) return std::nullopt;
  // An empty list is handled apart because the loop below demands a parameter after the opening
  // parenthesis and after each comma, so "f(a As Integer,)" is refused.
  if (!c.Eat(')')) {
    do {
      std::string name = c.Identifier();
      if (name.empty() || !c.Keyword("as")) return std::nullopt;
      std::string type = c.Identifier();
      if (type.empty()) return std::nullopt;
      d.parameterNames.push_back(name);
      d.parameterTypes.push_back(type);
    } while (c.Eat(','));
    if (!c.Eat(')')) return std::nullopt;
  }
  // Without this keyword resultType stays empty, which Classify later turns into None, a method
  // that returns nothing.
  if (c.Keyword("as")) {
    d.resultType = c.Identifier();
    if (d.resultType.empty()) return std::nullopt;
  }
  // Refuses leftover text: in "f() Integer" the missing "As" leaves the type unread, and the
  // declaration is not taken for one without a result.
  if (!c.AtEnd()) return std::nullopt;
  return d;
}

const char* StatusName(Status status) {
  switch (status) {
    case Status::Ok: return "Ok";
    case Status::LoadFailed: return "LoadFailed";
    case Status::NoEntryPoint: return "NoEntryPoint";
    case Status::NotLoaded: return "NotLoaded";
    case Status::NilObject: return "NilObject";
    case Status::DeadObject: return "DeadObject";
    case Status::NoSuchClass: return "NoSuchClass";
    case Status::NoSuchProperty: return "NoSuchProperty";
    case Status::NoSuchMethod: return "NoSuchMethod";
    case Status::BadDeclaration: return "BadDeclaration";
    case Status::WrongArguments: return "WrongArguments";
    case Status::ReadOnly: return "ReadOnly";
  }
  return "?";
}

// ---- Shared checks ------------------------------------------------------------------------------

namespace {

// The class of a live object handle, or a failure.
Result ClassOf(Host::State& st, Value self, ClassRec** cls) {
  // Nil is let through so that a nil value reaches the null test below and is reported as
  // NilObject, not as a wrong argument.
  if (self.kind != Kind::Object && self.kind != Kind::Nil)
    return Failure(Status::WrongArguments, std::string("member access on a ") + KindName(self.kind) +
                                            " value");
  if (!self.object) return Failure(Status::NilObject, "member access on a nil object");
  // LookupObject also returns quarantined records, hence the test of the alive flag. A dead handle
  // becomes a status for the caller here.
  ObjectRec* r = st.LookupObject(self.object);
  if (!r || !r->alive)
    return Failure(Status::DeadObject, "member access on a released or unknown object handle");
  *cls = r->cls;
  return {};
}

// Checks one value against a declared type; `what` names it in the message (built only then).
// The declared class of an object value is `declaredClass` (null: look it up by `type`).
template <class What>
Result CheckValue(Host::State& st, std::string_view type, TypeKind t, ClassRec* declaredClass,
                  Value v, What what) {
  // CallIn passes the class cached by Prepare, which is null if the class was unknown then.
  // Looking again finds one registered since. SetIn always passes null.
  if (t == TypeKind::Object && !declaredClass) declaredClass = st.FindClass(type);
  if (t == TypeKind::Object && !declaredClass)
    return Failure(Status::BadDeclaration, what() + " has the unknown type " + std::string(type));
  // Nil stands for a null handle, so it fits strings and objects but never an Integer or a
  // Boolean.
  bool nilOk = (t == TypeKind::String || t == TypeKind::Object) && v.kind == Kind::Nil;
  if (v.kind != ValueKind(t) && !nilOk)
    return Failure(Status::WrongArguments, what() + " is declared " + std::string(type) +
                                               " but was given a " + KindName(v.kind) + " value");
  // A null string handle passes without a look-up. For a dead or unknown one, FindString also puts
  // an error on record, besides the status returned here.
  if (t == TypeKind::String && v.string && !st.FindString(v.string, "argument"))
    return Failure(Status::WrongArguments, what() + " is a released or unknown string handle");
  if (t == TypeKind::Object && v.object) {
    const ObjectRec* r = st.LookupObject(v.object);
    if (!r || !r->alive)
      return Failure(Status::WrongArguments, what() + " is a released or unknown object handle");
    // Climbs from the object's own class to the root and compares class records by address, so an
    // instance of a subclass is accepted where its superclass is declared.
    bool inherits = false;
    for (const ClassRec* c = r->cls; c && !inherits; c = c->parent) inherits = c == declaredClass;
    if (!inherits)
      return Failure(Status::WrongArguments, what() + " is declared " + std::string(type) +
                                                 " but was given a " + r->cls->name);
  }
  return {};
}

// A string or object that crossed back from the plug-in carrying one reference for the caller;
// `what` names the member in a message (built only then).
template <class What>
Value TakeResult(Host::State& st, TypeKind t, void* handle, What what) {
  // Callers run this while their PluginCall is still open, so a returned string is looked at
  // before the zero-reference sweep can take it.
  if (t == TypeKind::String) {
    auto* s = static_cast<VUSKstringStruct*>(handle);
    if (s) {
      StringRec* r = st.FindString(s, "result");
      // The handle is dead or unknown, so the caller gets a null string in its place and never
      // touches the record.
      if (!r) return Value::Str(nullptr);
      if (r->rec.hostWord0 == 0) {
        // Kept alive so the caller can still look at it; the fault is on record.
        st.Error(what() + " returned a string that holds no reference");
        // Without this the count would still be zero when the caller's PluginCall ends, and the
        // sweep would take the string.
        ++r->rec.hostWord0;
      }
    }
    return Value::Str(s);
  }
  auto* o = static_cast<VUSKobjectStruct*>(handle);
  // For objects only the handle is checked; the reference count is not examined as it is for
  // strings.
  if (o && !st.FindObject(o, "result")) return Value::Obj(nullptr);
  return Value::Obj(o);
}

// The owner matters as much as the entry: a field's offset counts from the start of the owner's
// data, not from that of the class where the search began. A null entry means nothing was found.
struct FoundProperty {
  ClassRec* owner = nullptr;
  const PropertyEntry* entry = nullptr;
};

// Searches from the given class upwards, so a property declared again in a subclass hides the one
// above it. Names are compared exactly, case included.
FoundProperty FindProperty(ClassRec* cls, std::string_view name) {
  // The list belongs to the class where the search starts, not to the owner, so an inherited
  // property is remembered by the subclass too. A hit here does not change which slot is replaced
  // next.
  for (const RecentProperty& recent : cls->recentProperties)
    if (recent.entry && recent.name == name) return {recent.owner, recent.entry};
  for (ClassRec* c = cls; c; c = c->parent)
    for (uint32_t i = 0; c->def->properties && i < c->def->propertyCount; ++i)
      if (c->def->properties[i].name && name == c->def->properties[i].name) {
        // The recent list views the table's own name, which lives as long as the class record.
        const PropertyEntry* entry = &c->def->properties[i];
        // The slots are filled in turn: the first four finds take slots 0 to 3, and the fifth
        // (counter 4, 4 % 4 = 0) replaces slot 0.
        cls->recentProperties[cls->nextRecentProperty++ % ClassRec::kRecent] = {entry->name, c,
                                                                                entry};
        return {c, entry};
      }
  return {};
}

// These widths must agree with the copies in GetIn and SetIn, since FieldAddress checks the bounds
// with them. A Boolean field is a single byte.
size_t FieldSize(TypeKind t) {
  switch (t) {
    case TypeKind::String: return sizeof(VUSKstringStruct*);
    case TypeKind::Object: return sizeof(VUSKobjectStruct*);
    case TypeKind::Integer: return sizeof(int32_t);
    case TypeKind::Boolean: return 1;
    case TypeKind::None: break;
  }
  return 0;
}

// The address of a property's field, or a failure when the table places it outside the class data.
Result FieldAddress(Host::State& st, const FoundProperty& p, Value self, TypeKind t, char** address) {
  const PropertyEntry& e = *p.entry;
  // GetAs and SetAs come here without passing ClassOf, so a nil object has to be caught before an
  // address is formed from it.
  if (!self.object) return Failure(Status::NilObject, std::string("field access on a nil object"));
  // For a direct field, parameter is the offset inside the owner's data. With 16 bytes of data, an
  // Integer at 12 ends at 16 and passes; one at 13 would end at 17 and is refused.
  if (e.parameter + FieldSize(t) > p.owner->def->dataSize) {
    std::string m = std::string("property ") + e.name + " of class " + p.owner->name + " lies at " +
                    std::to_string(e.parameter) + ", outside its " +
                    std::to_string(p.owner->def->dataSize) + "-byte class data";
    // Also put on record, because the mistake lies in the registered table and not in this one
    // access.
    st.Error(m);
    return Failure(Status::BadDeclaration, m);
  }
  *address = reinterpret_cast<char*>(self.object) + p.owner->dataOffset + e.parameter;
  return {};
}

// The getter value selects the way: -1 reads the field straight from the instance, 0 means the
// property cannot be read, and anything else is the address of a function to call. `cls` is where
// the search starts and may be a superclass of the object's own class.
Result GetIn(Host& host, Host::State& st, ClassRec* cls, Value self, std::string_view name) {
  FoundProperty p = FindProperty(cls, name);
  if (!p.entry)
    return Failure(Status::NoSuchProperty,
                "no property " + std::string(name) + " in class " + cls->name + " or its superclasses");
  const PropertyEntry& e = *p.entry;
  const std::string_view type = e.type ? e.type : "";
  TypeKind t = Classify(type);
  if (t == TypeKind::None || (t == TypeKind::Object && !st.FindClass(type)))
    return Failure(Status::BadDeclaration,
                   "property " + std::string(name) + " has the unknown type " + std::string(type));
  auto what = [&] { return cls->name + "." + std::string(name); };
  Result r;
  if (e.getter == -1) {
    char* field = nullptr;
    Result bad = FieldAddress(st, p, self, t, &field);
    if (!bad.ok()) return bad;
    switch (t) {
      case TypeKind::String: {
        VUSKstringStruct* s;
        // memcpy reads the raw instance bytes without assuming that the table aligned the field.
        std::memcpy(&s, field, sizeof s);
        // The instance keeps its own reference. The result needs one more, so that Held receives
        // the same thing here as from a getter function, which hands one over.
        st.LockString(s);
        r.value = Held(host, Value::Str(s));
        break;
      }
      case TypeKind::Object: {
        VUSKobjectStruct* o;
        std::memcpy(&o, field, sizeof o);
        // As for strings, the result gets a reference apart from the one the field holds.
        st.LockObject(o);
        r.value = Held(host, Value::Obj(o));
        break;
      }
      case TypeKind::Integer: {
        int32_t i;
        std::memcpy(&i, field, sizeof i);
        r.value = Held(host, Value::Int(i));
        break;
      }
      case TypeKind::Boolean:
        // Any non-zero byte counts as true, not just 1.
        r.value = Held(host, Value::Bool(*field != 0));
        break;
      case TypeKind::None:
        break;
    }
    return r;
  }
  // Must come before the casts below, which would otherwise call address 0.
  if (e.getter == 0) return Failure(Status::NoSuchProperty, "property " + what() + " cannot be read");
  // A getter function: T getter(object, parameter); strings and objects carry one reference.
  PluginCall call(st);
  // The PluginCall above lasts until the function returns, so the result is already in Held when
  // the sweep runs.
  switch (t) {
    case TypeKind::String: {
      auto fn = reinterpret_cast<VUSKstringStruct* (*)(VUSKobjectStruct*, uint32_t)>(e.getter);
      r.value = Held(host, TakeResult(st, t, fn(self.object, e.parameter), what));
      break;
    }
    case TypeKind::Object: {
      auto fn = reinterpret_cast<VUSKobjectStruct* (*)(VUSKobjectStruct*, uint32_t)>(e.getter);
      r.value = Held(host, TakeResult(st, t, fn(self.object, e.parameter), what));
      break;
    }
    case TypeKind::Integer: {
      auto fn = reinterpret_cast<int32_t (*)(VUSKobjectStruct*, uint32_t)>(e.getter);
      r.value = Held(host, Value::Int(fn(self.object, e.parameter)));
      break;
    }
    case TypeKind::Boolean: {
      auto fn = reinterpret_cast<unsigned char (*)(VUSKobjectStruct*, uint32_t)>(e.getter);
      // The function returns one byte, and any non-zero value of it is true.
      r.value = Held(host, Value::Bool(fn(self.object, e.parameter) != 0));
      break;
    }
    case TypeKind::None:
      break;
  }
  return r;
}

// All checks on the property and the value come before the first write or call, so a refused value
// leaves the instance as it was.
Result SetIn(Host::State& st, ClassRec* cls, Value self, std::string_view name, Value v) {
  FoundProperty p = FindProperty(cls, name);
  if (!p.entry)
    return Failure(Status::NoSuchProperty,
                "no property " + std::string(name) + " in class " + cls->name + " or its superclasses");
  const PropertyEntry& e = *p.entry;
  const std::string_view type = e.type ? e.type : "";
  auto what = [&] { return "property " + cls->name + "." + std::string(name); };
  if (e.setter == 0) return Failure(Status::ReadOnly, what() + " is read-only");
  TypeKind t = Classify(type);
  if (t == TypeKind::None)
    return Failure(Status::BadDeclaration, what() + " has no type");
  // The null class makes CheckValue look the type up by name, so an unknown object type is
  // reported from there.
  Result bad = CheckValue(st, type, t, nullptr, v, what);
  if (!bad.ok()) return bad;
  if (e.setter == -1) {
    char* field = nullptr;
    bad = FieldAddress(st, p, self, t, &field);
    if (!bad.ok()) return bad;
    switch (t) {
      case TypeKind::String: {
        // The new value's reference is taken before the old one is dropped: they may be the same.
        VUSKstringStruct* old;
        std::memcpy(&old, field, sizeof old);
        st.LockString(v.string);
        std::memcpy(field, &v.string, sizeof v.string);
        // Releasing comes last, when the field no longer refers to the old string. A null in
        // either place reaches LockString or UnlockString as it is.
        st.UnlockString(old);
        break;
      }
      case TypeKind::Object: {
        VUSKobjectStruct* old;
        std::memcpy(&old, field, sizeof old);
        st.LockObject(v.object);
        // The field must hold the new object before the old one is released: a destructor run by
        // that release may read this very property and must not find the dying object there.
        std::memcpy(field, &v.object, sizeof v.object);
        PluginCall call(st);  // dropping the old object may run plug-in destructors
        // The guard declared just above closes after this line, so strings that a destructor
        // leaves without references are swept once it is done.
        st.UnlockObject(old);
        break;
      }
      case TypeKind::Integer:
        std::memcpy(field, &v.integer, sizeof v.integer);
        break;
      case TypeKind::Boolean:
        *field = v.boolean ? 1 : 0;
        break;
      case TypeKind::None:
        break;
    }
    return {};
  }
  // A setter function: void setter(object, parameter, value).
  PluginCall call(st);
  // No reference is added for the setter: string and object handles are passed just as the caller
  // holds them.
  switch (t) {
    case TypeKind::String:
      reinterpret_cast<void (*)(VUSKobjectStruct*, uint32_t, VUSKstringStruct*)>(e.setter)(
          self.object, e.parameter, v.string);
      break;
    case TypeKind::Object:
      reinterpret_cast<void (*)(VUSKobjectStruct*, uint32_t, VUSKobjectStruct*)>(e.setter)(
          self.object, e.parameter, v.object);
      break;
    case TypeKind::Integer:
      reinterpret_cast<void (*)(VUSKobjectStruct*, uint32_t, int32_t)>(e.setter)(self.object, e.parameter,
                                                                                 v.integer);
      break;
    case TypeKind::Boolean:
      // The value is normalised to 0 or 1 and passed as one byte, the same form a Boolean field
      // has.
      reinterpret_cast<void (*)(VUSKobjectStruct*, uint32_t, unsigned char)>(e.setter)(
          self.object, e.parameter, v.boolean ? 1 : 0);
      break;
    case TypeKind::None:
      break;
  }
  return {};
}

// Void is meant for results only. A parameter never gets it, because ParseDeclaration refuses an
// empty parameter type.
ffi_type* FfiType(TypeKind t) {
  switch (t) {
    case TypeKind::String:
    case TypeKind::Object: return &ffi_type_pointer;
    case TypeKind::Integer: return &ffi_type_sint32;
    case TypeKind::Boolean: return &ffi_type_uint8;
    case TypeKind::None: break;
  }
  return &ffi_type_void;
}

// The method of `cls` (or a superclass) with exactly this declaration text, prepared for calling;
// null with a failure when there is none or it cannot be called.
PreparedMethod* Prepare(Host::State& st, ClassRec* cls, std::string_view declaration, Result& failure) {
  // Three stages, cheapest first: the methods called last, then all prepared ones, then a search
  // of the tables. A newly prepared method enters the recent list only at its second call, through
  // the map.
  for (const auto& [text, method] : cls->recent)
    if (method && text == declaration) return method;
  if (auto it = cls->prepared.find(declaration); it != cls->prepared.end()) {
    // The recent list views the map's own key, which lives as long as the class record.
    cls->recent[cls->nextRecent++ % ClassRec::kRecent] = {it->first, it->second.get()};
    return it->second.get();
  }
  void* function = nullptr;
  bool found = false;
  // The nearest class wins, so a subclass method with the same text overrides the inherited one.
  for (ClassRec* c = cls; c && !found; c = c->parent) {
    for (uint32_t i = 0; c->def->methods && i < c->def->methodCount; ++i) {
      const char* text;
      void* fn;
      // The flag is read for each class on the way up, as one chain may mix both table layouts.
      // The entry size differs, so indexing with the wrong type would read from the wrong places.
      if (c->oldMethods) {
        const OldMethodEntry& m = reinterpret_cast<const OldMethodEntry*>(c->def->methods)[i];
        text = m.declaration;
        fn = m.function;
      } else {
        text = c->def->methods[i].declaration;
        fn = c->def->methods[i].function;
      }
      // The texts must match byte for byte, including spaces, case and parameter names: "Run(a As
      // Integer)" does not find "Run(b As Integer)".
      if (text && declaration == text) {
        function = fn;
        // Kept apart from the function pointer, so that an entry with a null function ends the
        // search and gets its own message instead of falling through to a superclass.
        found = true;
        break;
      }
    }
  }
  // An owned copy, used in the messages and as the map key, since the caller's text may not
  // outlive this call.
  const std::string decl(declaration);
  if (!found) {
    failure = Failure(Status::NoSuchMethod,
                      "no method \"" + decl + "\" in class " + cls->name + " or its superclasses");
    return nullptr;
  }
  if (!function) {
    failure = Failure(Status::NoSuchMethod, "method \"" + decl + "\" has no function");
    return nullptr;
  }
  std::optional<Declaration> parsed = ParseDeclaration(declaration);
  // The limit protects the fixed arrays: 15 parameters and the object itself fill the 16 entries
  // of `types`, as they do the slots in CallIn.
  if (!parsed || parsed->parameterTypes.size() > kMaxParameters) {
    failure = Failure(Status::BadDeclaration, "cannot read the declaration \"" + decl + "\"");
    return nullptr;
  }
  // Allocated on the heap because the record must keep its address: the call description prepared
  // below points to the `types` array inside it.
  auto m = std::make_unique<PreparedMethod>();
  m->function = function;
  m->declaration = std::move(*parsed);
  m->arity = m->declaration.parameterTypes.size();
  for (size_t i = 0; i < m->arity; ++i) {
    const TypeKind t = Classify(m->declaration.parameterTypes[i]);
    m->parameterKinds[i] = ValueKind(t);
    // An unknown class is reported at each call, as the argument check finds it.
    if (t == TypeKind::Object) m->parameterClasses[i] = st.FindClass(m->declaration.parameterTypes[i]);
  }
  const TypeKind resultKind = Classify(m->declaration.resultType);
  // Unlike an unknown parameter class, this stops the preparation. Nothing is cached, so a later
  // call tries again and succeeds if the class has been registered by then.
  if (resultKind == TypeKind::Object && !st.FindClass(m->declaration.resultType)) {
    failure = Failure(Status::BadDeclaration,
                      "\"" + decl + "\" returns the unknown type " + m->declaration.resultType);
    return nullptr;
  }
  m->resultKind = ValueKind(resultKind);
  // The object goes first, so declared parameter i sits at i + 1. "Add(a As Integer, b As
  // Boolean)" becomes pointer, sint32, uint8: three arguments for libffi.
  m->types[0] = &ffi_type_pointer;
  for (size_t i = 0; i < m->arity; ++i) m->types[i + 1] = FfiType(Classify(m->declaration.parameterTypes[i]));
  if (ffi_prep_cif(&m->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(m->arity + 1), FfiType(resultKind),
                   m->types) != FFI_OK) {
    failure = Failure(Status::BadDeclaration, "libffi cannot call \"" + decl + "\"");
    return nullptr;
  }
  // Only the owning pointer moves into the map; the record and the type array that libffi refers
  // to stay where they are.
  return cls->prepared.emplace(decl, std::move(m)).first->second.get();
}

// The reverse of ValueKind. Prepared methods store kinds, while CheckValue and TakeResult expect a
// TypeKind.
TypeKind TypeKindOf(Kind k) {
  switch (k) {
    case Kind::String: return TypeKind::String;
    case Kind::Integer: return TypeKind::Integer;
    case Kind::Boolean: return TypeKind::Boolean;
    case Kind::Object: return TypeKind::Object;
    case Kind::Nil: break;
  }
  return TypeKind::None;
}

Result CallIn(Host& host, Host::State& st, ClassRec* cls, Value self, std::string_view declaration,
              std::span<const Value> args) {
  Result failure;
  PreparedMethod* m = Prepare(st, cls, declaration, failure);
  if (!m) return failure;
  const Declaration& d = m->declaration;
  // Has to precede the loops below, which index the parameter arrays and the fixed slots by
  // argument number.
  if (args.size() != m->arity)
    return Failure(Status::WrongArguments, "\"" + std::string(declaration) + "\" takes " +
                                            std::to_string(m->arity) + " arguments, given " +
                                            std::to_string(args.size()));
  // Every argument is checked before the function is entered, so a bad last one cannot leave a
  // call half done.
  for (size_t i = 0; i < args.size(); ++i) {
    Result bad = CheckValue(st, d.parameterTypes[i], TypeKindOf(m->parameterKinds[i]),
                            m->parameterClasses[i], args[i],
                            [&] { return "parameter " + d.parameterNames[i]; });
    if (!bad.ok()) return bad;
  }

  // The call: R fn(object, args...), with the types the declaration spells.
  union Slot {
    void* pointer;
    int32_t integer;
    uint8_t boolean;
  };
  // libffi takes pointers to the arguments and reads as many bytes as each type says, so the union
  // member written must match the type FfiType chose.
  Slot slots[kMaxParameters + 1];
  void* values[kMaxParameters + 1];
  slots[0].pointer = self.object;
  for (size_t i = 0; i < args.size(); ++i) {
    switch (m->parameterKinds[i]) {
      case Kind::String: slots[i + 1].pointer = args[i].string; break;
      case Kind::Object: slots[i + 1].pointer = args[i].object; break;
      case Kind::Integer: slots[i + 1].integer = args[i].integer; break;
      case Kind::Boolean: slots[i + 1].boolean = args[i].boolean ? 1 : 0; break;
      case Kind::Nil: break;
    }
  }
  // Runs to args.size() inclusive because slot 0 is the object: two arguments fill values[0] to
  // values[2].
  for (size_t i = 0; i <= args.size(); ++i) values[i] = &slots[i];
  union {
    // libffi widens integer results smaller than a register to a full ffi_arg, so the buffer must
    // be that large even for a Boolean.
    ffi_arg integral;
    void* pointer;
  } ret{};
  Result r;
  {
    // The inner block ends this guard before the return. The result is in Held by then, and the
    // sweep follows.
    PluginCall call(st);
    ffi_call(&m->cif, FFI_FN(m->function), &ret, values);
    auto what = [&] { return cls->name + " \"" + std::string(declaration) + "\""; };
    switch (m->resultKind) {
      case Kind::String:
      case Kind::Object:
        r.value = Held(host, TakeResult(st, TypeKindOf(m->resultKind), ret.pointer, what));
        break;
      case Kind::Integer:
        // Cuts the widened value back to 32 bits, so a returned -1 arrives as -1 whatever the
        // width of ffi_arg.
        r.value = Held(host, Value::Int(static_cast<int32_t>(ret.integral)));
        break;
      case Kind::Boolean:
        // Only the low byte belongs to a Boolean result: 0x100 would count as false, 0x01 as true.
        r.value = Held(host, Value::Bool((ret.integral & 0xFF) != 0));
        break;
      case Kind::Nil:
        break;
    }
  }
  return r;
}

}  // namespace

// ---- Public interface ---------------------------------------------------------------------------

Result Host::Get(Value self, std::string_view property) {
  // Set on each access, before any plug-in code can run, because the plug-in's service calls reach
  // their host through this global and another Host may have been used in between.
  gCurrent = state_.get();
  ClassRec* cls = nullptr;
  Result bad = ClassOf(*state_, self, &cls);
  if (!bad.ok()) return bad;
  return GetIn(*this, *state_, cls, self, property);
}

Result Host::Set(Value self, std::string_view property, Value value) {
  gCurrent = state_.get();
  ClassRec* cls = nullptr;
  Result bad = ClassOf(*state_, self, &cls);
  if (!bad.ok()) return bad;
  return SetIn(*state_, cls, self, property, value);
}

Result Host::Call(Value self, std::string_view declaration, const std::vector<Value>& args) {
  gCurrent = state_.get();
  ClassRec* cls = nullptr;
  Result bad = ClassOf(*state_, self, &cls);
  if (!bad.ok()) return bad;
  return CallIn(*this, *state_, cls, self, declaration, args);
}

Result Host::Call(Value self, std::string_view declaration, std::initializer_list<Value> args) {
  gCurrent = state_.get();
  ClassRec* cls = nullptr;
  Result bad = ClassOf(*state_, self, &cls);
  if (!bad.ok()) return bad;
  // The span only views the list, whose elements live until the caller's full expression ends and
  // so outlast the call.
  return CallIn(*this, *state_, cls, self, declaration, std::span<const Value>(args.begin(), args.size()));
}

// Starts the search at the named class instead of the object's own, which reaches a superclass
// property that a subclass has declared again. The object must be an instance of that class or a
// subclass, since field offsets are worked out from the property's owner.
Result Host::GetAs(std::string_view className, Value self, std::string_view property) {
  gCurrent = state_.get();
  ClassRec* cls = state_->FindClass(className);
  if (!cls) return Failure(Status::NoSuchClass, "no class " + std::string(className));
  return GetIn(*this, *state_, cls, self, property);
}

Result Host::SetAs(std::string_view className, Value self, std::string_view property, Value value) {
  gCurrent = state_.get();
  ClassRec* cls = state_->FindClass(className);
  if (!cls) return Failure(Status::NoSuchClass, "no class " + std::string(className));
  return SetIn(*state_, cls, self, property, value);
}

// Runs the version seen from the named class even if the object's own class overrides it. The
// prepared method is cached in the named class's record.
Result Host::CallAs(std::string_view className, Value self, std::string_view declaration,
                    const std::vector<Value>& args) {
  gCurrent = state_.get();
  ClassRec* cls = state_->FindClass(className);
  if (!cls) return Failure(Status::NoSuchClass, "no class " + std::string(className));
  return CallIn(*this, *state_, cls, self, declaration, args);
}

}  // namespace vusk::refhost
