// The five classes as the host registers them: names, superclasses, property and method tables in
// their documented order, and the version gate of the registration.
#include <string>
#include <vector>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// One expected row of a class's property table. hostWrites and readOnly are never both true in the
// rows; with both false, as for Options, the setter must merely differ from -1.
struct PropertyRow {
  const char* name;
  const char* type;
  bool hostWrites;  // setter -1: the host stores the field itself
  bool readOnly;    // setter 0
};
// Expected shape of one registered class. Both vectors are compared by index with what the host
// recorded, so moving an entry fails the test just as a missing one does.
struct ClassRow {
  const char* name;
  const char* superclass;  // "" for none
  std::vector<PropertyRow> properties;
  std::vector<const char*> methods;
};

// Every class with its members, in table order.
const ClassRow kClasses[] = {
    {"RegEx", "",
     {{"SearchPattern", "String", false, false},
      {"ReplacementPattern", "String", true, false},
      {"Options", "RegExOptions", false, false},
      {"SearchStartPosition", "Integer", true, false}},
     {"Search(TargetString as String) as RegExMatch",
      "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
      "Search() as RegExMatch",
      "Replace(TargetString as String) as String",
      "Replace(TargetString as String, SearchStartPosition as Integer) as String",
      "Replace() as String"}},
    {"RegExOptions", "",
     {{"DotMatchAll", "Boolean", true, false},
      {"CaseSensitive", "Boolean", true, false},
      {"ReplaceAllMatches", "Boolean", true, false},
      {"StringBeginIsLineBegin", "Boolean", true, false},
      {"StringEndIsLineEnd", "Boolean", true, false},
      {"MatchEmpty", "Boolean", true, false},
      {"TreatTargetAsOneLine", "Boolean", true, false},
      {"Greedy", "Boolean", true, false},
      {"LineEndType", "Integer", false, false}},
     {}},
    {"RegExMatch", "",
     {{"SubExpressionCount", "Integer", false, true}},
     {"Replace() as String",
      "Replace(ReplacementPattern as string) as String",
      "SubExpressionString(MatchNumber as Integer) as String",
      "SubExpressionStartB(MatchNumber as Integer) as Integer"}},
    {"RegExException", "RuntimeException", {}, {}},
    {"RegExSearchPatternException", "RegExException", {}, {}},
};

// Looks up each class by name in the fixture's host and compares its view with the row.
TEST_F(ClassesTest, RegistersEveryClassWithItsTablesInOrder) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    std::optional<refhost::ClassView> view = host.FindClass(row.name);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->superclass, row.superclass);
    EXPECT_FALSE(view->oldMethodTable);
    // Stops the test on a size mismatch, because the loop below indexes both lists with the same i
    // and would run past the shorter one.
    ASSERT_EQ(view->properties.size(), row.properties.size());
    for (size_t i = 0; i < row.properties.size(); ++i) {
      const refhost::PropertyView& p = view->properties[i];
      EXPECT_EQ(p.name, row.properties[i].name);
      EXPECT_EQ(p.type, row.properties[i].type);
      EXPECT_EQ(p.flags, 4u);
      EXPECT_EQ(p.getter, -1);
      // SearchStartPosition takes this branch, SubExpressionCount the second (setter 0) and
      // LineEndType the last.
      if (row.properties[i].hostWrites) EXPECT_EQ(p.setter, -1) << p.name;
      else if (row.properties[i].readOnly) EXPECT_EQ(p.setter, 0) << p.name;
      else EXPECT_NE(p.setter, -1) << p.name;
      // The parameter is the field's byte offset in the class data, so it has to fall inside the
      // block of dataSize bytes.
      EXPECT_LT(p.parameter, view->dataSize) << p.name;
    }
    ASSERT_EQ(view->methods.size(), row.methods.size());
    for (size_t i = 0; i < row.methods.size(); ++i) {
      // The spelling matters beyond this test: callers pass the same declaration text to host.Call
      // to pick an overload.
      EXPECT_EQ(view->methods[i].declaration, row.methods[i]);
      EXPECT_EQ(view->methods[i].flags, 4u);
      EXPECT_NE(view->methods[i].function, nullptr);
    }
    EXPECT_EQ(view->definition->version, 9u);
    EXPECT_EQ(view->definition->flags, 4u);
  }
}

// A host program cannot assign the number of sub-expressions.
TEST_F(ClassesTest, SubExpressionCountIsReadOnly) {
  // Created directly by the host rather than by a search, so its count starts at 0.
  Held match = host.New("RegExMatch");
  Result set = host.Set(match, "SubExpressionCount", Value::Int(3));
  EXPECT_EQ(set.status, refhost::Status::ReadOnly);
  // Still 0 and not 3: the refused write left the value untouched.
  EXPECT_EQ(Integer(match, "SubExpressionCount"), 0);
}

// The classes need a host of version 3.5; an older host gets none and no record is marked.
struct VersionCase {
  double version;
  bool registered;
  bool oldMethodTable;
};
// The rows sit on both sides of two limits: 3.4 and 3.5 for registration, 5.85 and 5.9 for the
// change of method table form. At 3.4 the last field is not looked at, since there is no class to
// inspect.
const VersionCase kVersions[] = {
    {3.4, false, false},
    {3.5, true, true},
    {5.85, true, true},
    {5.9, true, false},
};

// Uses a new Host per case instead of the fixture's, because each case needs its own version and
// its own load of the plug-in.
TEST(ClassesVersionGate, RegistersFromVersion3Point5) {
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.version);
    Host host;
    // Must come before Load, where the plug-in decides whether to register.
    host.SetVersion(c.version);
    ASSERT_TRUE(host.Load(VUSK_PLUGIN_PATH).ok());
    const char* records[] = {"RegExClass", "RegExOptionsClass", "RegExMatchClass",
                             "RegExExceptionClass", "RegExSearchPatternExceptionClass"};
    for (const char* symbol : records) {
      // The records are exported symbols of the plug-in, so they are found even when nothing was
      // registered; only their flags differ.
      auto* record = static_cast<const VUSKclassDefinition*>(host.Symbol(symbol));
      ASSERT_NE(record, nullptr) << symbol;
      EXPECT_EQ(record->flags, c.registered ? 4u : 0u) << symbol;
    }
    std::optional<refhost::ClassView> regex = host.FindClass("RegEx");
    // Has to stop on a mismatch, since the block below dereferences regex.
    ASSERT_EQ(regex.has_value(), c.registered);
    if (c.registered) {
      EXPECT_EQ(regex->oldMethodTable, c.oldMethodTable);
      // The methods work through either form of the table.
      Held re = host.New("RegEx");
      // "b" occurs in "abc", so the search must return a match object and not nil.
      Held pattern = host.NewString("b");
      ASSERT_TRUE(host.Set(re, "SearchPattern", pattern).ok());
      Held target = host.NewString("abc");
      Result match = host.Call(re, "Search(TargetString as String) as RegExMatch", {target});
      ASSERT_TRUE(match.ok()) << match.message;
      EXPECT_FALSE(match.value.IsNil());
    }
    // Runs after the block above has closed, when its Held references are gone and no longer count
    // as live objects or strings.
    refhost::Accounting accounting = host.Check();
    EXPECT_TRUE(accounting.Clean()) << accounting.Describe();
  }
}

}  // namespace
}  // namespace vusk::classes_test
