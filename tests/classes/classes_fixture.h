// The plug-in loaded into the reference host, as a host program sees it: objects made by class
// name, properties and methods reached through the registered tables. Every scenario ends with the
// host's accounting: no string or object alive, none released twice, no exception left untaken.
#ifndef VUSK_TESTS_CLASSES_FIXTURE_H
#define VUSK_TESTS_CLASSES_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "refhost.h"

namespace vusk::classes_test {

using refhost::Held;
using refhost::Host;
using refhost::Result;
using refhost::Value;

inline constexpr uint32_t kMacRoman = 0x0;
inline constexpr uint32_t kLatin1 = 0x201;
inline constexpr uint32_t kASCII = 0x600;
inline constexpr uint32_t kUTF8 = 0x08000100;

// Declarations as a host program names them.
inline constexpr const char* kSearch1 = "Search(TargetString as String) as RegExMatch";
inline constexpr const char* kSearch2 =
    "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch";
inline constexpr const char* kSearch0 = "Search() as RegExMatch";
inline constexpr const char* kReplace1 = "Replace(TargetString as String) as String";
inline constexpr const char* kReplace2 =
    "Replace(TargetString as String, SearchStartPosition as Integer) as String";
inline constexpr const char* kReplace0 = "Replace() as String";
inline constexpr const char* kMatchReplace0 = "Replace() as String";
inline constexpr const char* kMatchReplace1 = "Replace(ReplacementPattern as string) as String";
inline constexpr const char* kSubString = "SubExpressionString(MatchNumber as Integer) as String";
inline constexpr const char* kSubStart = "SubExpressionStartB(MatchNumber as Integer) as Integer";

class ClassesTest : public ::testing::Test {
 public:
  void SetUp() override {
    Result loaded = host.Load(VUSK_PLUGIN_PATH);
    ASSERT_TRUE(loaded.ok()) << loaded.message;
  }
  void TearDown() override {
    refhost::Accounting accounting = host.Check();
    EXPECT_TRUE(accounting.Clean()) << accounting.Describe();
  }

  Held Str(std::string_view bytes, uint32_t encoding = kUTF8) {
    return host.NewString(bytes, encoding);
  }

  // A RegEx with its pattern (and template, when given) set through the properties.
  Held NewRegEx(std::string_view pattern, uint32_t encoding = kUTF8) {
    Held regex = host.New("RegEx");
    EXPECT_FALSE(regex.IsNil());
    Held text = Str(pattern, encoding);
    EXPECT_TRUE(host.Set(regex, "SearchPattern", text).ok());
    return regex;
  }
  void SetTemplate(const Held& regex, std::string_view replacement, uint32_t encoding = kUTF8) {
    Held text = Str(replacement, encoding);
    EXPECT_TRUE(host.Set(regex, "ReplacementPattern", text).ok());
  }
  void SetProperty(Value self, std::string_view name, Value value) {
    Result set = host.Set(self, name, value);
    ASSERT_TRUE(set.ok()) << name << ": " << set.message;
  }
  // A setting of the RegEx's own options object, reached through its Options property.
  void SetOption(const Held& regex, std::string_view name, Value value) {
    Result options = host.Get(regex, "Options");
    ASSERT_TRUE(options.ok()) << options.message;
    Result set = host.Set(options.value, name, value);
    ASSERT_TRUE(set.ok()) << set.message;
  }

  // A method call that must reach the plug-in; its result carries the caller's reference.
  Held Call(Value self, std::string_view declaration, const std::vector<Value>& args = {}) {
    Result result = host.Call(self, declaration, args);
    EXPECT_TRUE(result.ok()) << declaration << ": " << result.message;
    return std::move(result.value);
  }
  Held CallAs(std::string_view className, Value self, std::string_view declaration,
              const std::vector<Value>& args = {}) {
    Result result = host.CallAs(className, self, declaration, args);
    EXPECT_TRUE(result.ok()) << declaration << ": " << result.message;
    return std::move(result.value);
  }

  int32_t Integer(Value self, std::string_view property) {
    Result result = host.Get(self, property);
    EXPECT_TRUE(result.ok()) << property << ": " << result.message;
    return result.value.value().integer;
  }
  std::string Text(const Held& s) { return host.Text(s); }

  // The class name and message of the exception the last call raised, "" when none was raised.
  std::string Raised() {
    std::optional<refhost::RaisedException> raised = host.TakeException();
    if (!raised) return "";
    return raised->className + ": " + raised->message;
  }

  // Calls of the engine's allocation hook from now on; a compile allocates, a cached pattern
  // does not.
  void CountAllocations() { ASSERT_TRUE(host.FailAllocationAt(1 << 30)); }
  int Allocations() const { return host.AllocationCalls(); }

  Host host;
};

}  // namespace vusk::classes_test

#endif  // VUSK_TESTS_CLASSES_FIXTURE_H
