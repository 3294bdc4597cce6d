// Classes and objects through the host: registration, creation and destruction order, properties
// through the tables, methods by declaration through libffi, exceptions and the accounting.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "refhost.h"
#include "services.h"

namespace vusk::refhost {
namespace {

using namespace vusk::refhost::testing;

// ---- A small test class, written the way a plug-in writes its classes ---------------------------

std::vector<std::string> gEvents;

struct GadgetData {
  VUSKstringStruct* label;
  int32_t count;
  unsigned char enabled;
  VUSKobjectStruct* peer;
  int32_t limit;
  int32_t serial;
};
struct SubGadgetData {
  int32_t extra;
};

VUSKclassDefinition gGadgetClass;
VUSKclassDefinition gSubGadgetClass;

GadgetData* Data(VUSKobjectStruct* o) {
  return reinterpret_cast<GadgetData*>(reinterpret_cast<char*>(o) + gGadgetClass.dataOffset);
}
SubGadgetData* SubData(VUSKobjectStruct* o) {
  return reinterpret_cast<SubGadgetData*>(reinterpret_cast<char*>(o) + gSubGadgetClass.dataOffset);
}

void GadgetConstructor(VUSKobjectStruct* o) {
  gEvents.push_back("Gadget+");
  Data(o)->count = 7;
}
void GadgetDestructor(VUSKobjectStruct* o) {
  gEvents.push_back("Gadget-");
  UnlockString(Data(o)->label);
  UnlockObject(Data(o)->peer);
}
void SubGadgetConstructor(VUSKobjectStruct* o) {
  gEvents.push_back(Data(o)->count == 7 ? "SubGadget+ after Gadget+" : "SubGadget+ first");
  SubData(o)->extra = 1;
}
void SubGadgetDestructor(VUSKobjectStruct*) { gEvents.push_back("SubGadget-"); }

// Limit: a setter function that clamps to 0..10.
void SetLimit(VUSKobjectStruct* o, uint32_t parameter, int32_t value) {
  if (!o) return;
  gEvents.push_back("SetLimit " + std::to_string(parameter));
  Data(o)->limit = value < 0 ? 0 : value > 10 ? 10 : value;
}

// "Describe(Prefix as String, Times as Integer) as String": Prefix Times times, then the label.
// On the way it converts Prefix and drops the result without a reference: the sweep frees it.
VUSKstringStruct* Describe(VUSKobjectStruct* o, VUSKstringStruct* prefix, int32_t times) {
  if (!o) return BuildString("nil", 3);
  ConvertString(prefix, 0x201);
  std::string out;
  for (int32_t i = 0; i < times; ++i) out += CString(prefix);
  out += CString(Data(o)->label);
  return BuildString(out.data(), static_cast<int>(out.size()));
}

// "Check(Flag as Boolean) as Integer": the count, or -1 after raising an OutOfBoundsException.
int32_t Check(VUSKobjectStruct* o, unsigned char flag) {
  if (!o) return -2;
  if (!flag) return Data(o)->count;
  VUSKobjectStruct* e = NewInstance("OutOfBoundsException");
  *reinterpret_cast<VUSKstringStruct**>(reinterpret_cast<char*>(e) + kExceptionMessageOffset) =
      BuildString("flag set", 8);
  RaiseException(e);
  return -1;
}

// "Adopt(Other as Gadget) as Gadget": keeps Other as its peer and takes over its label converted to
// Latin-1 (locking the converted string); returns Other with a reference for the caller.
VUSKobjectStruct* Adopt(VUSKobjectStruct* o, VUSKobjectStruct* other) {
  LockObject(other);
  UnlockObject(Data(o)->peer);
  Data(o)->peer = other;
  VUSKstringStruct* converted = ConvertString(Data(other)->label, 0x201);
  LockString(converted);
  UnlockString(Data(o)->label);
  Data(o)->label = converted;
  LockObject(other);
  return other;
}

#define FIELD(f) static_cast<uint32_t>(offsetof(GadgetData, f))
PropertyEntry gGadgetProperties[] = {
    {0, "Label", "String", 4, -1, -1, FIELD(label), {0, 0, 0}},
    {0, "Count", "Integer", 4, -1, -1, FIELD(count), {0, 0, 0}},
    {0, "Enabled", "Boolean", 4, -1, -1, FIELD(enabled), {0, 0, 0}},
    {0, "Peer", "Gadget", 4, -1, -1, FIELD(peer), {0, 0, 0}},
    {0, "Limit", "Integer", 4, -1, reinterpret_cast<intptr_t>(&SetLimit), FIELD(limit), {0, 0, 0}},
    {0, "Serial", "Integer", 4, -1, 0, FIELD(serial), {0, 0, 0}},
};
#undef FIELD
MethodEntry gGadgetMethods[] = {
    {reinterpret_cast<void*>(&Describe), 0, "Describe(Prefix as String, Times as Integer) as String", 4},
    {reinterpret_cast<void*>(&Check), 0, "Check(Flag as Boolean) as Integer", 4},
};
MethodEntry gSubGadgetMethods[] = {
    {reinterpret_cast<void*>(&Adopt), 0, "Adopt(Other as Gadget) as Gadget", 4},
};
// The same two Gadget methods as a converted table for a host older than 5.9.
OldMethodEntry gOldGadgetMethods[] = {
    {reinterpret_cast<void*>(&Describe), 0, "Describe(Prefix as String, Times as Integer) as String"},
    {reinterpret_cast<void*>(&Check), 0, "Check(Flag as Boolean) as Integer"},
};

VUSKclassDefinition MakeGadgetClass() {
  return {9, "Gadget", nullptr, sizeof(GadgetData), 0, &GadgetConstructor, &GadgetDestructor,
          gGadgetProperties, 6, gGadgetMethods, 2};
}
VUSKclassDefinition MakeSubGadgetClass() {
  return {9, "SubGadget", "Gadget", sizeof(SubGadgetData), 0, &SubGadgetConstructor,
          &SubGadgetDestructor, nullptr, 0, gSubGadgetMethods, 1};
}

class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    gGadgetClass = MakeGadgetClass();
    gSubGadgetClass = MakeSubGadgetClass();
    ASSERT_EQ(host.RegisterClass(&gGadgetClass), 1);
    ASSERT_EQ(host.RegisterClass(&gSubGadgetClass), 1);
  }
  // Every scenario ends with nothing alive and nothing released twice.
  void ExpectClean() {
    Accounting a = host.Check();
    EXPECT_TRUE(a.Clean()) << a.Describe();
  }
  std::string Label(Value gadget) { return host.Text(Value::Str(Data(gadget.object)->label)); }

  Host host;
};

// ---- Registration -------------------------------------------------------------------------------

TEST_F(HostObjects, RegistrationPlacesClassDataAfterTheHeaderAndTheSuperclass) {
  EXPECT_GE(gGadgetClass.dataOffset, kExceptionMessageOffset + sizeof(void*));
  EXPECT_GE(gSubGadgetClass.dataOffset, gGadgetClass.dataOffset + sizeof(GadgetData));
  std::optional<ClassView> sub = host.FindClass("SubGadget");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->superclass, "Gadget");
  EXPECT_EQ(sub->dataOffset, gSubGadgetClass.dataOffset);
  ASSERT_EQ(sub->methods.size(), 1u);
  EXPECT_EQ(sub->methods[0].declaration, "Adopt(Other as Gadget) as Gadget");
  std::optional<ClassView> gadget = host.FindClass("Gadget");
  ASSERT_TRUE(gadget);
  ASSERT_EQ(gadget->properties.size(), 6u);
  EXPECT_EQ(gadget->properties[5].name, "Serial");
  EXPECT_EQ(gadget->properties[5].setter, 0);
}

TEST_F(HostObjects, HostClassesFormTheExceptionChain) {
  struct Case {
    const char* name;
    const char* superclass;
  };
  // The host's own classes, registered by every host before any plug-in.
  const Case kCases[] = {{"RuntimeException", ""},
                         {"NilObjectException", "RuntimeException"},
                         {"OutOfBoundsException", "RuntimeException"}};
  for (const Case& c : kCases) {
    std::optional<ClassView> v = host.FindClass(c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_TRUE(v->hostClass);
    EXPECT_EQ(v->superclass, c.superclass);
  }
}

TEST_F(HostObjects, BadRegistrationsAreRefusedAndRecorded) {
  VUSKclassDefinition orphan = {9, "Orphan", "NoSuchParent"};
  VUSKclassDefinition twice = MakeGadgetClass();
  VUSKclassDefinition unnamed = {9, nullptr};
  EXPECT_EQ(host.RegisterClass(&orphan), 0);
  EXPECT_EQ(host.RegisterClass(&twice), 0);
  EXPECT_EQ(host.RegisterClass(&unnamed), 0);
  EXPECT_EQ(host.RegisterClass(nullptr), 0);
  EXPECT_FALSE(host.FindClass("Orphan"));
  EXPECT_EQ(host.Errors().size(), 4u);
}

// ---- Creation and destruction -------------------------------------------------------------------

TEST_F(HostObjects, ConstructorsRunSuperclassFirstOnZeroFilledData) {
  Held sub = host.New("SubGadget");
  ASSERT_FALSE(sub.IsNil());
  EXPECT_EQ(host.ClassName(sub), "SubGadget");
  EXPECT_TRUE(host.IsA(sub, "Gadget"));
  EXPECT_FALSE(host.IsA(sub, "RuntimeException"));
  EXPECT_EQ(host.RefCount(sub), 1u);
  EXPECT_EQ(Data(sub.obj())->label, nullptr);
  EXPECT_EQ(Data(sub.obj())->limit, 0);
  EXPECT_EQ(Data(sub.obj())->count, 7);
  EXPECT_EQ(host.ClassData(sub, "SubGadget"), SubData(sub.obj()));
  sub.Reset();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"Gadget+", "SubGadget+ after Gadget+", "SubGadget-",
                                               "Gadget-"}));
  ExpectClean();
}

TEST_F(HostObjects, ReferencesKeepAnObjectAlive) {
  VUSKobjectStruct* o = NewInstance("Gadget");
  LockObject(o);
  UnlockObject(o);
  EXPECT_EQ(host.LiveObjects(), 1u);
  EXPECT_EQ(gEvents.size(), 1u);  // no destructor yet
  UnlockObject(o);
  EXPECT_EQ(host.LiveObjects(), 0u);
  EXPECT_EQ(gEvents.back(), "Gadget-");
  UnlockObject(o);  // once too often
  Accounting a = host.Check();
  ASSERT_EQ(a.errors.size(), 1u) << a.Describe();
  EXPECT_EQ(a.errors[0].rfind("release of a released Gadget object", 0), 0u) << a.errors[0];
}

// Far more objects made and released than the quarantine keeps, of two sizes in turn, so that
// released records come back for new objects: each new object still starts zero-filled with its
// constructors run, a second release of a recent one is still recognised, and nothing leaks.
TEST_F(HostObjects, RecordsComingBackFromTheQuarantineStartAfresh) {
  VUSKobjectStruct* last = nullptr;
  for (int i = 0; i < 3000; ++i) {
    VUSKobjectStruct* o = NewInstance(i % 3 == 2 ? "SubGadget" : "Gadget");
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(Data(o)->label, nullptr) << i;
    ASSERT_EQ(Data(o)->peer, nullptr) << i;
    ASSERT_EQ(Data(o)->limit, 0) << i;
    ASSERT_EQ(Data(o)->count, 7) << i;
    Data(o)->label = BuildString("x", 1);  // released by the destructor
    Data(o)->limit = 99;
    UnlockObject(o);
    last = o;
  }
  EXPECT_EQ(host.LiveObjects(), 0u);
  EXPECT_EQ(host.LiveStrings(), 0u);
  ExpectClean();
  UnlockObject(last);  // once too often
  Accounting a = host.Check();
  ASSERT_EQ(a.errors.size(), 1u) << a.Describe();
  EXPECT_EQ(a.errors[0].rfind("release of a released", 0), 0u) << a.errors[0];
}

TEST_F(HostObjects, UnknownClassGivesNil) {
  EXPECT_TRUE(host.New("NoSuchClass").IsNil());
  EXPECT_EQ(NewInstance("NoSuchClass"), nullptr);
  EXPECT_EQ(NewInstance(nullptr), nullptr);
  ExpectClean();
}

// ---- Properties ---------------------------------------------------------------------------------

TEST_F(HostObjects, PropertiesThroughTheTable) {
  struct Case {
    const char* property;
    Value set;
    Value expected;
  };
  // Plain fields are stored as given; Limit goes through its setter function, which clamps to 0..10.
  const Case kCases[] = {
      {"Count", Value::Int(42), Value::Int(42)},
      {"Count", Value::Int(-3), Value::Int(-3)},
      {"Enabled", Value::Bool(true), Value::Bool(true)},
      {"Enabled", Value::Bool(false), Value::Bool(false)},
      {"Limit", Value::Int(99), Value::Int(10)},
      {"Limit", Value::Int(-5), Value::Int(0)},
      {"Limit", Value::Int(4), Value::Int(4)},
  };
  Held g = host.New("Gadget");
  for (const Case& c : kCases) {
    Result set = host.Set(g, c.property, c.set);
    ASSERT_TRUE(set.ok()) << c.property << ": " << set.message;
    Result got = host.Get(g, c.property);
    ASSERT_TRUE(got.ok()) << got.message;
    EXPECT_EQ(got.value.value().kind, c.expected.kind);
    EXPECT_EQ(got.value.value().integer, c.expected.integer) << c.property;
    EXPECT_EQ(got.value.value().boolean, c.expected.boolean) << c.property;
  }
  EXPECT_EQ(Data(g.obj())->enabled, 0);
  EXPECT_EQ(gEvents.back(), "SetLimit " + std::to_string(offsetof(GadgetData, limit)));
  g.Reset();
  ExpectClean();
}

// More properties than the host keeps at hand, read in turn on a subclass and on its superclass,
// each read twice: every read reaches the property of its own name.
TEST_F(HostObjects, PropertiesReadInTurnKeepTheirNames) {
  Held sub = host.New("SubGadget");
  Held gadget = host.New("Gadget");
  Data(sub.obj())->count = 1;
  Data(sub.obj())->limit = 2;
  Data(sub.obj())->serial = 3;
  Data(sub.obj())->enabled = 1;
  Data(gadget.obj())->count = 11;
  Data(gadget.obj())->limit = 12;
  Data(gadget.obj())->serial = 13;
  struct Case {
    const char* property;
    int32_t onSub;
    int32_t onGadget;
  };
  const Case kCases[] = {{"Count", 1, 11}, {"Limit", 2, 12}, {"Serial", 3, 13}, {"Enabled", 1, 0},
                         {"Count", 1, 11}, {"Serial", 3, 13}, {"Limit", 2, 12}, {"Enabled", 1, 0}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : kCases) {
      Result a = host.Get(sub, c.property);
      Result b = host.Get(gadget, c.property);
      ASSERT_TRUE(a.ok() && b.ok()) << c.property;
      const bool boolean = std::string(c.property) == "Enabled";
      EXPECT_EQ(boolean ? a.value.value().boolean : a.value.value().integer, c.onSub) << c.property;
      EXPECT_EQ(boolean ? b.value.value().boolean : b.value.value().integer, c.onGadget) << c.property;
    }
    EXPECT_EQ(host.Get(sub, "NoSuchProperty").status, Status::NoSuchProperty);
  }
  sub.Reset();
  gadget.Reset();
  ExpectClean();
}

TEST_F(HostObjects, StringFieldTakesTheNewReferenceAndDropsTheOld) {
  Held g = host.New("Gadget");
  Held first = host.NewString("first");
  Held second = host.NewString("second");
  ASSERT_TRUE(host.Set(g, "Label", first).ok());
  EXPECT_EQ(host.RefCount(first), 2u);
  ASSERT_TRUE(host.Set(g, "Label", second).ok());
  EXPECT_EQ(host.RefCount(first), 1u);
  EXPECT_EQ(host.RefCount(second), 2u);
  ASSERT_TRUE(host.Set(g, "Label", second).ok());  // the same value again
  EXPECT_EQ(host.RefCount(second), 2u);
  Result got = host.Get(g, "Label");
  EXPECT_EQ(host.Text(got.value), "second");
  EXPECT_EQ(host.RefCount(second), 3u);  // the read hands the caller a reference
  ASSERT_TRUE(host.Set(g, "Label", Value::Nil()).ok());
  EXPECT_EQ(host.RefCount(second), 2u);
  got.value.Reset();
  first.Reset();
  second.Reset();
  g.Reset();
  ExpectClean();
}

TEST_F(HostObjects, ObjectFieldHoldsAReference) {
  Held a = host.New("Gadget");
  Held b = host.New("SubGadget");
  ASSERT_TRUE(host.Set(a, "Peer", b).ok());
  EXPECT_EQ(host.RefCount(b), 2u);
  Result peer = host.Get(a, "Peer");
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(peer.value.obj(), b.obj());
  peer.value.Reset();
  b.Reset();
  EXPECT_EQ(host.LiveObjects(), 2u);  // the field keeps b
  a.Reset();
  ExpectClean();
}

TEST_F(HostObjects, PropertyMisuseIsReportedNotCalled) {
  struct Case {
    const char* property;
    Value value;
    Status status;
  };
  // Each set is refused before anything is written or called.
  const Case kCases[] = {
      {"Serial", Value::Int(1), Status::ReadOnly},
      {"Count", Value::Bool(true), Status::WrongArguments},
      {"Label", Value::Int(1), Status::WrongArguments},
      {"Enabled", Value::Nil(), Status::WrongArguments},
      {"Peer", Value::Int(0), Status::WrongArguments},
      {"NoSuchProperty", Value::Int(0), Status::NoSuchProperty},
  };
  Held g = host.New("Gadget");
  Held e = host.New("RuntimeException");
  for (const Case& c : kCases) {
    Result r = host.Set(g, c.property, c.value);
    EXPECT_EQ(r.status, c.status) << c.property << ": " << StatusName(r.status) << " " << r.message;
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(host.Set(g, "Peer", e).status, Status::WrongArguments);  // not a Gadget
  EXPECT_EQ(host.Get(Value::Nil(), "Count").status, Status::NilObject);
  EXPECT_EQ(host.GetAs("Gadget", Value::Nil(), "Count").status, Status::NilObject);
  EXPECT_EQ(host.Get(Value::Int(3), "Count").status, Status::WrongArguments);
  EXPECT_EQ(host.Get(g, "Serial").value.value().integer, 0);
  g.Reset();
  e.Reset();
  ExpectClean();
}

// A setter function is called even for a nil handle through SetAs: the class must test it.
TEST_F(HostObjects, SetterFunctionSeesANilHandle) {
  Result r = host.SetAs("Gadget", Value::Nil(), "Limit", Value::Int(3));
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(gEvents.empty());
  ExpectClean();
}

// ---- Methods ------------------------------------------------------------------------------------

TEST_F(HostObjects, MethodCallByDeclaration) {
  Held g = host.New("Gadget");
  Held label = host.NewString("!");
  ASSERT_TRUE(host.Set(g, "Label", label).ok());
  Held prefix = host.NewString("ab");
  Result r = host.Call(g, "Describe(Prefix as String, Times as Integer) as String",
                       {prefix, Value::Int(3)});
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(host.Text(r.value), "ababab!");
  EXPECT_EQ(host.RefCount(r.value), 1u);  // the result's reference is the caller's
  EXPECT_EQ(host.RefCount(prefix), 1u);   // the argument was borrowed
  // The converted copy that Describe dropped was swept when the call returned: the label (ours and
  // g's), the prefix and the result remain.
  EXPECT_EQ(host.LiveStrings(), 3u);
  Result count = host.Call(g, "Check(Flag as Boolean) as Integer", {Value::Bool(false)});
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value.value().kind, Kind::Integer);
  EXPECT_EQ(count.value.value().integer, 7);
  r.value.Reset();
  prefix.Reset();
  label.Reset();
  g.Reset();
  ExpectClean();
}

TEST_F(HostObjects, MethodsAreFoundUpTheSuperclassChain) {
  Held sub = host.New("SubGadget");
  Held other = host.New("Gadget");
  Held text = host.NewString("\xC3\xA9", kEncUTF8);
  ASSERT_TRUE(host.Set(other, "Label", text).ok());
  Result inherited = host.Call(sub, "Check(Flag as Boolean) as Integer", {Value::Bool(false)});
  ASSERT_TRUE(inherited.ok()) << inherited.message;
  EXPECT_EQ(inherited.value.value().integer, 7);
  Result adopted = host.Call(sub, "Adopt(Other as Gadget) as Gadget", {other});
  ASSERT_TRUE(adopted.ok()) << adopted.message;
  EXPECT_EQ(adopted.value.obj(), other.obj());
  EXPECT_EQ(host.RefCount(other), 3u);  // ours, the peer field, the result
  EXPECT_EQ(Label(sub), "\xE9");
  EXPECT_EQ(host.Encoding(Value::Str(Data(sub.obj())->label)), kEncLatin1);
  EXPECT_EQ(host.Call(other, "Adopt(Other as Gadget) as Gadget", {sub}).status, Status::NoSuchMethod);
  adopted.value.Reset();
  text.Reset();
  other.Reset();
  sub.Reset();
  ExpectClean();
}

TEST_F(HostObjects, CallMisuseIsReportedNotCalled) {
  struct Case {
    const char* declaration;
    std::vector<Value> args;
    Status status;
  };
  // Declarations are matched as exact text; arguments must fit the declared types.
  const Case kCases[] = {
      {"Check(Flag as Boolean) as Integer", {}, Status::WrongArguments},
      {"Check(Flag as Boolean) as Integer", {Value::Int(1)}, Status::WrongArguments},
      {"Check(Flag as Boolean) as Integer", {Value::Bool(true), Value::Bool(true)}, Status::WrongArguments},
      {"Check(flag as Boolean) as Integer", {Value::Bool(true)}, Status::NoSuchMethod},
      {"Check(Flag as Boolean)", {Value::Bool(true)}, Status::NoSuchMethod},
      {"Describe(Prefix as String, Times as Integer) as String", {Value::Int(1), Value::Int(1)},
       Status::WrongArguments},
      {"", {}, Status::NoSuchMethod},
  };
  Held g = host.New("Gadget");
  for (const Case& c : kCases) {
    Result r = host.Call(g, c.declaration, c.args);
    EXPECT_EQ(r.status, c.status) << c.declaration << ": " << StatusName(r.status) << " " << r.message;
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_FALSE(host.ExceptionPending());  // nothing was called
  EXPECT_EQ(host.Call(Value::Nil(), "Check(Flag as Boolean) as Integer", {Value::Bool(false)}).status,
            Status::NilObject);
  EXPECT_EQ(host.CallAs("NoSuchClass", Value::Nil(), "X()").status, Status::NoSuchClass);
  VUSKobjectStruct* dead = g.obj();
  g.Reset();
  EXPECT_EQ(host.Call(Value::Obj(dead), "Check(Flag as Boolean) as Integer", {Value::Bool(false)}).status,
            Status::DeadObject);
  ExpectClean();
}

// CallAs passes a nil handle through to the method, which must test it.
TEST_F(HostObjects, CallAsReachesTheMethodWithNil) {
  Result r = host.CallAs("SubGadget", Value::Nil(), "Check(Flag as Boolean) as Integer",
                         {Value::Bool(true)});
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.value.value().integer, -2);
  ExpectClean();
}

// ---- Exceptions ---------------------------------------------------------------------------------

TEST_F(HostObjects, RaisedExceptionIsKeptForTheCaller) {
  Held g = host.New("Gadget");
  Result r = host.Call(g, "Check(Flag as Boolean) as Integer", {Value::Bool(true)});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.value().integer, -1);
  ASSERT_TRUE(host.ExceptionPending());
  EXPECT_EQ(host.RaisedCount(), 1u);
  std::optional<RaisedException> e = host.TakeException();
  ASSERT_TRUE(e);
  EXPECT_FALSE(host.ExceptionPending());
  EXPECT_EQ(e->className, "OutOfBoundsException");
  EXPECT_EQ(e->message, "flag set");
  EXPECT_TRUE(host.IsA(e->object, "RuntimeException"));
  Result message = host.Get(e->object, "Message");  // the host class's own property
  ASSERT_TRUE(message.ok()) << message.message;
  EXPECT_EQ(host.Text(message.value), "flag set");
  message.value.Reset();
  e->object.Reset();  // the message string dies with the object
  g.Reset();
  ExpectClean();
}

// A second exception replaces one not taken yet; the host releases the first.
TEST_F(HostObjects, NewerExceptionReplacesAPendingOne) {
  Held g = host.New("Gadget");
  host.Call(g, "Check(Flag as Boolean) as Integer", {Value::Bool(true)});
  host.Call(g, "Check(Flag as Boolean) as Integer", {Value::Bool(true)});
  EXPECT_EQ(host.RaisedCount(), 2u);
  EXPECT_EQ(host.LiveObjects(), 2u);  // g and the latest exception
  std::optional<RaisedException> e = host.TakeException();
  ASSERT_TRUE(e);
  EXPECT_FALSE(host.TakeException());
  e->object.Reset();
  g.Reset();
  ExpectClean();
}

TEST_F(HostObjects, RaisingSomethingElseIsRecorded) {
  Held g = host.New("Gadget");
  RaiseException(nullptr);
  LockObject(g.obj());
  RaiseException(g.obj());  // not a RuntimeException; the host takes the reference anyway
  EXPECT_EQ(host.Errors().size(), 2u);
  std::optional<RaisedException> e = host.TakeException();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className, "Gadget");
}

// ---- Old hosts ----------------------------------------------------------------------------------

// Below 5.9 a method table arrives as 12-byte entries; the host reads it that way.
TEST(HostOldMethodTables, HostBelow59ReadsTwelveByteEntries) {
  struct Case {
    double version;
    bool old;
  };
  const Case kCases[] = {{5.85, true}, {5.9, false}, {kDefaultHostVersion, false}};
  for (const Case& c : kCases) {
    Host host;
    host.SetVersion(c.version);
    gGadgetClass = MakeGadgetClass();
    if (c.old) gGadgetClass.methods = reinterpret_cast<MethodEntry*>(gOldGadgetMethods);
    ASSERT_EQ(host.RegisterClass(&gGadgetClass), 1);
    std::optional<ClassView> v = host.FindClass("Gadget");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->oldMethodTable, c.old) << c.version;
    ASSERT_EQ(v->methods.size(), 2u);
    EXPECT_EQ(v->methods[1].declaration, "Check(Flag as Boolean) as Integer") << c.version;
    {
      Held g = host.New("Gadget");
      Result r = host.Call(g, "Check(Flag as Boolean) as Integer", {Value::Bool(false)});
      ASSERT_TRUE(r.ok()) << c.version << ": " << r.message;
      EXPECT_EQ(r.value.value().integer, 7);
    }
    EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
  }
}

// ---- Declarations -------------------------------------------------------------------------------

TEST(HostDeclarations, Parse) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    std::vector<std::string> types;
    const char* result;
  };
  // The declaration forms the plug-in's tables use, and broken ones.
  const Case kCases[] = {
      {"Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch", true, "Search",
       {"String", "Integer"}, "RegExMatch"},
      {"Search() as RegExMatch", true, "Search", {}, "RegExMatch"},
      {"Replace(ReplacementPattern as string) as String", true, "Replace", {"string"}, "String"},
      {"Reset()", true, "Reset", {}, ""},
      {"Reset(", false, "", {}, ""},
      {"Reset() as", false, "", {}, ""},
      {"Search(TargetString String)", false, "", {}, ""},
      {"Search(A as String,) as Integer", false, "", {}, ""},
      {"Search() as Integer trailing", false, "", {}, ""},
  };
  for (const Case& c : kCases) {
    std::optional<Declaration> d = ParseDeclaration(c.text);
    ASSERT_EQ(d.has_value(), c.ok) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->parameterTypes, c.types) << c.text;
    EXPECT_EQ(d->resultType, c.result);
  }
}

}  // namespace
}  // namespace vusk::refhost
