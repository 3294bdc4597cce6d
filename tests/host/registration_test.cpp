// The registration wrappers with a method table: a host older than 5.9 gets a copy of the table in
// the old three-word form, a newer one the table as it is; the count, the static table and the
// rest of the record stay as they were.
#include <string.h>

#include <gtest/gtest.h>

#include "recording_resolver.h"

namespace {

int gRegistered = 0;
void* gLastRecord = nullptr;
int32_t AcceptRecord(void* record) {
  ++gRegistered;
  gLastRecord = record;
  return 17;
}

// A record of pointer-sized words, as the control, interface and module records are read.
struct WordRecord {
  uintptr_t words[16];
};

MethodEntry kMethods[2] = {
    {reinterpret_cast<void*>(static_cast<uintptr_t>(0x1111)), 0x21, "Search() as RegExMatch", 4},
    {reinterpret_cast<void*>(static_cast<uintptr_t>(0x2222)), 0x22, "Replace() as String", 4},
};
const MethodEntry kMethodsAsDefined[2] = {kMethods[0], kMethods[1]};

// One registration wrapper, with where its record keeps the method table and the count.
struct Registration {
  const char* entry;
  int32_t (*registerRecord)(void* record);
  bool classDefinition;  // else a record of words
  size_t tableWord;
  size_t countWord;
};
const Registration kRegistrations[] = {
    {"PluginRegisterClass",
     [](void* r) { return VUSKRegisterClass(static_cast<VUSKclassDefinition*>(r)); }, true, 0, 0},
    {"PluginRegisterClassExtension",
     [](void* r) { return VUSKRegisterClassExtension(static_cast<VUSKclassDefinition*>(r)); }, true,
     0, 0},
    {"PluginRegisterControl",
     [](void* r) { return VUSKRegisterControl(static_cast<VUSKcontrol*>(r)); }, false, 10, 11},
    {"PluginRegisterInterface",
     [](void* r) { return VUSKRegisterInterface(static_cast<VUSKinterfaceDefinition*>(r)); }, false,
     2, 3},
    {"PluginRegisterModule",
     [](void* r) { return VUSKRegisterModule(static_cast<VUSKmoduleDefinition*>(r)); }, false, 2,
     3},
};

// Host version, whether the host has the registration entry, and whether tables are converted.
struct GateCase {
  double version;
  bool hostHasEntry;
  bool converted;
};
const GateCase kGateCases[] = {
    {3.4, true, true},   {3.5, true, true},   {3.5, false, true}, {5.85, true, true},
    {5.85, false, true}, {5.9, true, false},  {5.9, false, false}, {6.2, true, false},
    {0.0, true, true},  // a host that cannot tell its version counts as old
};

// The record under test, in either layout, with a table of `count` methods from kMethods.
struct TestRecord {
  VUSKclassDefinition definition{};
  WordRecord words{};
  const Registration* registration;

  TestRecord(const Registration& r, uint32_t count) : registration(&r) {
    MethodEntry* table = count ? kMethods : nullptr;
    definition.version = 9;
    definition.name = "RegEx";
    definition.methods = table;
    definition.methodCount = count;
    for (size_t i = 0; i < 16; ++i) words.words[i] = 0xA0 + i;
    words.words[r.tableWord] = reinterpret_cast<uintptr_t>(table);
    words.words[r.countWord] = count;
  }
  void* Address() {
    return registration->classDefinition ? static_cast<void*>(&definition) : &words;
  }
  const void* Table() const {
    return registration->classDefinition
               ? static_cast<const void*>(definition.methods)
               : reinterpret_cast<const void*>(words.words[registration->tableWord]);
  }
  uintptr_t Count() const {
    return registration->classDefinition ? definition.methodCount
                                         : words.words[registration->countWord];
  }
  // Every word other than the method table keeps its value.
  bool OtherWordsKept() const {
    if (registration->classDefinition)
      return definition.version == 9 && strcmp(definition.name, "RegEx") == 0 &&
             definition.flags == 0 && definition.dataOffset == 0;
    for (size_t i = 0; i < 16; ++i)
      if (i != registration->tableWord && i != registration->countWord &&
          words.words[i] != 0xA0 + i)
        return false;
    return true;
  }
};

using RegistrationTest = HostInterfaceTest;

TEST_F(RegistrationTest, MethodTablesFollowTheHostVersion) {
  for (const Registration& reg : kRegistrations) {
    for (const GateCase& c : kGateCases) {
      for (uint32_t count : {2u, 0u}) {
        SCOPED_TRACE(testing::Message() << reg.entry << " version " << c.version
                                        << (c.hostHasEntry ? " with" : " without") << " entry, "
                                        << count << " methods");
        resolver.entries.clear();
        resolver.SetVersion(c.version);
        if (c.hostHasEntry) resolver.Answer(reg.entry, &AcceptRecord);
        std::fill(std::begin(gServiceSlots), std::end(gServiceSlots), nullptr);
        gRegistered = 0;
        gLastRecord = nullptr;

        TestRecord record(reg, count);
        const void* original = record.Table();
        EXPECT_EQ(reg.registerRecord(record.Address()), c.hostHasEntry ? 17 : 0);
        EXPECT_EQ(gRegistered, c.hostHasEntry ? 1 : 0);
        if (c.hostHasEntry) {
          EXPECT_EQ(gLastRecord, record.Address());
        }
        EXPECT_EQ(record.Count(), count);
        EXPECT_TRUE(record.OtherWordsKept());
        if (!c.converted) {
          EXPECT_EQ(record.Table(), original);
          continue;
        }
        const auto* copy = static_cast<const OldMethodEntry*>(record.Table());
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(static_cast<const void*>(copy), original);
        for (uint32_t i = 0; i < count; ++i) {
          EXPECT_EQ(copy[i].function, kMethodsAsDefined[i].function);
          EXPECT_EQ(copy[i].reserved, kMethodsAsDefined[i].reserved);
          EXPECT_EQ(copy[i].declaration, kMethodsAsDefined[i].declaration);
        }
        EXPECT_EQ(memcmp(kMethods, kMethodsAsDefined, sizeof kMethods), 0);
        // Registered again, the record keeps the copy it has: it is in the old form already.
        reg.registerRecord(record.Address());
        EXPECT_EQ(record.Table(), static_cast<const void*>(copy));
      }
    }
  }
}

TEST_F(RegistrationTest, EachRegistrationAsksForTheVersionAgain) {
  resolver.Answer("PluginRegisterClass", &AcceptRecord);
  resolver.SetVersion(5.9);
  TestRecord current(kRegistrations[0], 2);
  VUSKRegisterClass(&current.definition);
  EXPECT_EQ(current.definition.methods, kMethods);

  resolver.version = 5.85;  // same host, the slots stay filled
  TestRecord old(kRegistrations[0], 2);
  VUSKRegisterClass(&old.definition);
  EXPECT_NE(old.definition.methods, kMethods);
  EXPECT_EQ(resolver.TimesAsked("VUSKGetQXVersion"), 1);
  EXPECT_EQ(resolver.TimesAsked("PluginRegisterClass"), 1);
}

// The copy itself: three words per entry, an empty table still gets a block of its own, and
// entries claimed without a table cannot be copied.
TEST_F(RegistrationTest, ConvertMethodTableCopiesTheFirstThreeWords) {
  OldMethodEntry* two = ConvertMethodTable(kMethods, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two[1].function, kMethods[1].function);
  EXPECT_STREQ(two[1].declaration, "Replace() as String");

  OldMethodEntry* none = ConvertMethodTable(nullptr, 0);
  EXPECT_NE(none, nullptr);
  EXPECT_NE(none, ConvertMethodTable(nullptr, 0));

  EXPECT_EQ(ConvertMethodTable(nullptr, 3), nullptr);
}

TEST_F(RegistrationTest, ANilRecordIsPassedOnWithoutConversion) {
  resolver.Answer("PluginRegisterModule", &AcceptRecord);
  gLastRecord = &gRegistered;
  EXPECT_EQ(VUSKRegisterModule(nullptr), 17);
  EXPECT_EQ(gLastRecord, nullptr);
}

}  // namespace
