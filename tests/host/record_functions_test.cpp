// The functions that work on host records without a host call, the two wrappers that look into
// their arguments, and HCallResolver.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_resolver.h"

namespace {

using RecordFunctionsTest = HostInterfaceTest;

// A host string record as the host lays it out: length byte, text, zero byte; the length word.
struct HostString {
  std::vector<unsigned char> buffer;
  VUSKstringStruct record{};

  explicit HostString(const std::string& text) {
    buffer.assign(text.size() + 2, 0);
    buffer[0] = static_cast<unsigned char>(text.size() & 0xFF);
    if (!text.empty()) memcpy(buffer.data() + 1, text.data(), text.size());
    record.buffer = buffer.data();
    record.length = static_cast<uint32_t>(text.size());
  }
};

// Four-character codes: text byte 0 is the most significant byte, missing bytes are spaces.
struct OSTypeCase {
  const char* text;  // null: a nil string
  size_t length;
  uint32_t expected;
};
const OSTypeCase kOSTypeCases[] = {
    {"TEXT", 4, 0x54455854u}, {"AB", 2, 0x41422020u}, {"ABCDE", 5, 0x41424344u},
    {"X", 1, 0x58202020u},    {"", 0, 0x20202020u},   {nullptr, 0, 0x20202020u},
    {"A\0B", 3, 0x41004220u},  // the length word counts, not the zero byte
};

TEST_F(RecordFunctionsTest, StringToOSType) {
  for (const OSTypeCase& c : kOSTypeCases) {
    SCOPED_TRACE(c.text ? std::string(c.text, c.length) : "nil");
    if (!c.text) {
      EXPECT_EQ(VUSKstringToOSType(nullptr), c.expected);
      continue;
    }
    HostString s(std::string(c.text, c.length));
    EXPECT_EQ(VUSKstringToOSType(&s.record), c.expected);
  }
  // Longer than a length byte can say: the length word is the truth.
  HostString longText("WXYZ" + std::string(296, 'q'));
  EXPECT_EQ(VUSKstringToOSType(&longText.record), 0x5758595Au);
  EXPECT_TRUE(resolver.asked.empty());
}

// The console-safe bit is OR-ed in; a second application changes nothing.
struct FlagsCase {
  uint32_t before;
  uint32_t after;
};
const FlagsCase kFlagsCases[] = {{0, 4}, {4, 4}, {1, 5}, {0xFFFFFFFBu, 0xFFFFFFFFu}, {0x80, 0x84}};

TEST_F(RecordFunctionsTest, SetClassConsoleSafeSetsOneBitOnce) {
  for (const FlagsCase& c : kFlagsCases) {
    VUSKclassDefinition definition{};
    definition.version = 9;
    definition.methodCount = 6;
    definition.flags = c.before;
    SetClassConsoleSafe(&definition);
    EXPECT_EQ(definition.flags, c.after);
    SetClassConsoleSafe(&definition);
    EXPECT_EQ(definition.flags, c.after);
    EXPECT_EQ(definition.version, 9u);
    EXPECT_EQ(definition.methodCount, 6u);
  }
  SetClassConsoleSafe(static_cast<VUSKclassDefinition*>(nullptr));
  EXPECT_TRUE(resolver.asked.empty());
}

// Class data lies at the object plus the definition's dataOffset.
TEST_F(RecordFunctionsTest, GetClassDataAddsTheDataOffset) {
  alignas(8) unsigned char object[700] = {};
  auto* handle = reinterpret_cast<VUSKobjectStruct*>(object);
  for (uint32_t offset : {0u, 24u, 620u}) {
    VUSKclassDefinition definition{};
    definition.dataOffset = offset;
    EXPECT_EQ(VUSKGetClassData(handle, &definition), object + offset);
  }
  VUSKclassDefinition definition{};
  EXPECT_EQ(VUSKGetClassData(nullptr, &definition), nullptr);
  EXPECT_EQ(VUSKGetClassData(handle, nullptr), nullptr);
}

// Control data lies at the instance plus the offset in the control definition's 16th word.
TEST_F(RecordFunctionsTest, GetControlDataAddsTheSixteenthWord) {
  alignas(8) unsigned char instance[300] = {};
  auto* handle = reinterpret_cast<VUSKcontrolInstanceStruct*>(instance);
  for (uint32_t offset : {0u, 16u, 260u}) {
    uintptr_t control[20];
    for (size_t i = 0; i < 20; ++i) control[i] = 1000 + i;  // any other word must not count
    control[15] = offset;
    EXPECT_EQ(VUSKGetControlData(handle, reinterpret_cast<VUSKcontrol*>(control)),
              instance + offset);
  }
  EXPECT_EQ(VUSKGetControlData(handle, nullptr), nullptr);
  EXPECT_TRUE(resolver.asked.empty());
}

VUSKcontrolInstanceStruct* gEventInstance = nullptr;
uintptr_t gEventWord = 0;
int gEventCalls = 0;
int32_t AnswerEvent(VUSKcontrolInstanceStruct* instance, uintptr_t word) {
  ++gEventCalls;
  gEventInstance = instance;
  gEventWord = word;
  return 42;
}

// The host gets the event record's second word, never the record's address.
TEST_F(RecordFunctionsTest, GetEventInstancePassesTheSecondWord) {
  uintptr_t event[3] = {0x5151, 0x7A7A, 0x9191};
  auto* instance = reinterpret_cast<VUSKcontrolInstanceStruct*>(static_cast<uintptr_t>(0x3000));
  EXPECT_EQ(VUSKGetEventInstance(instance, reinterpret_cast<VUSKevent*>(event)), 0);
  EXPECT_EQ(gEventCalls, 0);

  resolver.Answer("GetEventInstance", &AnswerEvent);
  EXPECT_EQ(VUSKGetEventInstance(instance, reinterpret_cast<VUSKevent*>(event)), 42);
  EXPECT_EQ(gEventInstance, instance);
  EXPECT_EQ(gEventWord, 0x7A7Au);
  EXPECT_EQ(VUSKGetEventInstance(instance, nullptr), 42);
  EXPECT_EQ(gEventWord, 0u);
  EXPECT_EQ(gEventCalls, 2);
}

std::vector<VUSKstringStruct*> gLocked;
void LockForTest(VUSKstringStruct* s) { gLocked.push_back(s); }
VUSKstringStruct* InterpretForTest(VUSKstringStruct*) {
  return reinterpret_cast<VUSKstringStruct*>(static_cast<uintptr_t>(0x6600));
}

// Without the host's interpretation the argument comes back with one more reference on it.
TEST_F(RecordFunctionsTest, InterpretConstantValueFallsBackToItsLockedArgument) {
  HostString text("&H10");
  gLocked.clear();
  EXPECT_EQ(VUSKInterpretConstantValue(&text.record), &text.record);  // no lock entry either
  resolver.Answer("VUSKLockString", &LockForTest);
  EXPECT_EQ(VUSKInterpretConstantValue(&text.record), &text.record);
  ASSERT_EQ(gLocked.size(), 1u);
  EXPECT_EQ(gLocked[0], &text.record);

  resolver.Answer("PluginInterpretConstantValue", &InterpretForTest);
  EXPECT_EQ(VUSKInterpretConstantValue(&text.record),
            reinterpret_cast<VUSKstringStruct*>(static_cast<uintptr_t>(0x6600)));
  EXPECT_EQ(gLocked.size(), 1u);
}

// HCallResolver is the resolver itself: same answer, asked every time, no slot touched.
TEST_F(RecordFunctionsTest, HCallResolverLeavesTheSlotsAlone) {
  resolver.Answer("VUSKUnlockString", &LockForTest);
  resolver.Answer("VUSKBuildString", &LockForTest);
  VUSKUnlockString(nullptr);  // one slot filled, the others empty
  const std::vector<void*> before(std::begin(gServiceSlots), std::end(gServiceSlots));
  resolver.asked.clear();

  for (const char* name : {"VUSKBuildString", "VUSKUnlockString", "NoSuchEntry", ""}) {
    SCOPED_TRACE(name);
    void* direct = RecordingResolver::Resolve(name);
    EXPECT_EQ(HCallResolver(name), direct);
    EXPECT_EQ(HCallResolver(name), direct);
    EXPECT_EQ(resolver.TimesAsked(name), 3);
  }
  const std::vector<void*> after(std::begin(gServiceSlots), std::end(gServiceSlots));
  EXPECT_EQ(before, after);

  gResolver = nullptr;
  EXPECT_EQ(HCallResolver("VUSKBuildString"), nullptr);
}

}  // namespace
