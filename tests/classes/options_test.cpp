// RegExOptions through the host: the meaning of each setting for a search, the range limit of
// LineEndType, which changes make the RegEx compile its pattern again, and the copy made by
// assigning an options object to a RegEx.

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// One setting changed from its default, and where the search then finds its match.
struct SettingCase {
  const char* setting;  // nullptr: the defaults
  Value value;
  const char* pattern;
  const char* target;
  int32_t start;  // -1: no match
  int32_t end;
};
const SettingCase kSettings[] = {
    // Defaults: case-insensitive, multi-line, greedy, empty matches allowed.
    {nullptr, {}, "^B$", "a\nb\nc", 2, 3},
    {nullptr, {}, "a.b", "a\nb", -1, -1},
    {nullptr, {}, "a+", "aaa", 0, 3},
    {nullptr, {}, "x*", "abc", 0, 0},
    {nullptr, {}, "^b", "a\rb", 2, 3},
    {"CaseSensitive", Value::Bool(true), "^B$", "a\nb\nc", -1, -1},
    {"CaseSensitive", Value::Bool(true), "^b$", "a\nb\nc", 2, 3},
    {"TreatTargetAsOneLine", Value::Bool(true), "^b$", "a\nb\nc", -1, -1},
    {"TreatTargetAsOneLine", Value::Bool(true), "^a", "a\nb", 0, 1},
    {"DotMatchAll", Value::Bool(true), "a.b", "a\nb", 0, 3},
    {"Greedy", Value::Bool(false), "a+", "aaa", 0, 1},
    {"StringBeginIsLineBegin", Value::Bool(false), "^a", "ab", -1, -1},
    {"StringBeginIsLineBegin", Value::Bool(false), "^b", "a\nb", 2, 3},
    {"StringEndIsLineEnd", Value::Bool(false), "b$", "ab", -1, -1},
    {"StringEndIsLineEnd", Value::Bool(false), "a$", "a\nb", 0, 1},
    {"MatchEmpty", Value::Bool(false), "x*", "abc", -1, -1},
    {"MatchEmpty", Value::Bool(false), "b*", "abc", 1, 2},
    {"LineEndType", Value::Int(2), "^b", "a\nb", -1, -1},
    {"LineEndType", Value::Int(2), "^b", "a\rb", 2, 3},
    {"LineEndType", Value::Int(3), "^b", "a\rb", -1, -1},
};

TEST_F(ClassesTest, EachSettingShapesTheSearch) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "defaults") + " " + c.pattern);
    Held regex = NewRegEx(c.pattern);
    if (c.setting) SetOption(regex, c.setting, c.value);
    Held target = Str(c.target);
    Held match = Call(regex, kSearch1, {target});
    if (c.start < 0) {
      EXPECT_TRUE(match.IsNil());
      continue;
    }
    ASSERT_FALSE(match.IsNil());
    Held start = Call(match, kSubStart, {Value::Int(0)});
    EXPECT_EQ(start.value().integer, c.start);
    EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.end);
  }
}

// The same settings made on a free-standing options object and assigned to Options: each one is
// copied into the RegEx's own object.
TEST_F(ClassesTest, EachSettingIsCopiedByTheOptionsSetter) {
  for (const SettingCase& c : kSettings) {
    if (!c.setting) continue;
    SCOPED_TRACE(std::string(c.setting) + " " + c.pattern);
    Held regex = NewRegEx(c.pattern);
    Held options = host.New("RegExOptions");
    SetProperty(options, c.setting, c.value);
    SetProperty(regex, "Options", options);
    Held target = Str(c.target);
    Held match = Call(regex, kSearch1, {target});
    if (c.start < 0) {
      EXPECT_TRUE(match.IsNil());
      continue;
    }
    ASSERT_FALSE(match.IsNil());
    EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, c.start);
    EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.end);
  }
}

// A boolean byte that is neither 0 nor 1, as a host may leave it: true for every setting but
// ReplaceAllMatches, which the replace loop takes as set only when it is exactly 1.
struct BooleanByteCase {
  const char* setting;
  unsigned char byte;
  const char* pattern;
  const char* target;
  const char* replaced;  // Replace(target) with the template "b"
};
const BooleanByteCase kBooleanBytes[] = {
    {"ReplaceAllMatches", 1, "a", "aaa", "bbb"},
    {"ReplaceAllMatches", 2, "a", "aaa", "baa"},
    {"ReplaceAllMatches", 0xFF, "a", "aaa", "baa"},
    {"CaseSensitive", 2, "A", "aA", "ab"},
    {"Greedy", 2, "a+", "aa", "b"},
    {"MatchEmpty", 2, "x*", "ab", "bab"},
    {"DotMatchAll", 2, "a.", "a\n", "b"},
};

TEST_F(ClassesTest, BooleanBytesOtherThanOne) {
  std::optional<refhost::ClassView> view = host.FindClass("RegExOptions");
  ASSERT_TRUE(view.has_value());
  for (const BooleanByteCase& c : kBooleanBytes) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.byte));
    Held regex = NewRegEx(c.pattern);
    SetTemplate(regex, "b");
    Result options = host.Get(regex, "Options");
    ASSERT_TRUE(options.ok());
    auto* data = static_cast<unsigned char*>(host.ClassData(options.value, "RegExOptions"));
    ASSERT_NE(data, nullptr);
    for (const refhost::PropertyView& p : view->properties)
      if (p.name == c.setting) data[p.parameter] = c.byte;
    Held target = Str(c.target);
    EXPECT_EQ(Text(Call(regex, kReplace1, {target})), c.replaced);
  }
}

// LineEndType keeps 0 to 4 and turns every other value into 0.
struct LineEndCase {
  int32_t assigned;
  int32_t stored;
};
const LineEndCase kLineEnds[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}, {1000, 0}, {-1, 0}};

TEST_F(ClassesTest, LineEndTypeIsRangeLimited) {
  for (const LineEndCase& c : kLineEnds) {
    SCOPED_TRACE(c.assigned);
    Held options = host.New("RegExOptions");
    ASSERT_TRUE(host.Set(options, "LineEndType", Value::Int(2)).ok());
    ASSERT_TRUE(host.Set(options, "LineEndType", Value::Int(c.assigned)).ok());
    EXPECT_EQ(Integer(options, "LineEndType"), c.stored);
  }
}

// Each operation runs with the line-end type of its own RegEx, also with a cached pattern: two
// RegEx objects, "^b" each, one with LineEndType 2 (carriage return only), searched in turn.
struct AlternateCase {
  bool crOnly;  // the RegEx with LineEndType 2, else the one with the default 0
  const char* target;
  int32_t start;  // -1: no match
};
const AlternateCase kAlternates[] = {
    {true, "a\rb", 2}, {false, "a\nb", 2}, {true, "a\nb", -1}, {false, "a\nb", 2}, {true, "a\rb", 2},
};

TEST_F(ClassesTest, EachOperationUsesItsOwnLineEndType) {
  Held crOnly = NewRegEx("^b");
  SetOption(crOnly, "LineEndType", Value::Int(2));
  Held any = NewRegEx("^b");
  for (const AlternateCase& c : kAlternates) {
    SCOPED_TRACE(std::string(c.crOnly ? "type 2 " : "type 0 ") + (c.target[1] == '\r' ? "CR" : "LF"));
    Held target = Str(c.target);
    Held match = Call(c.crOnly ? crOnly : any, kSearch1, {target});
    if (c.start < 0) {
      EXPECT_TRUE(match.IsNil());
      continue;
    }
    ASSERT_FALSE(match.IsNil());
    EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, c.start);
  }
}

// A RegEx makes line feed the platform's line end: "\n" (in a pattern or a template) under type 0
// or 1 is a line feed, under type 2 a carriage return.
struct NewlineCase {
  int32_t lineEndType;
  const char* pattern;
  const char* replacement;
  const char* target;
  const char* replaced;
};
const NewlineCase kNewlines[] = {
    {0, "a", "\\n", "a", "\n"},
    {1, "a", "\\n", "a", "\n"},
    {2, "a", "\\n", "a", "\r"},
    {0, "\\n", "-", "\r\n", "\r-"},
    {2, "\\n", "-", "\n\r", "\n-"},
};

TEST_F(ClassesTest, NewlineEscapesFollowTheLineEndType) {
  // Whatever the global held before, creating a RegEx sets it to line feed.
  auto* platform = static_cast<unsigned char*>(host.Symbol("gPlatformEndChar"));
  ASSERT_NE(platform, nullptr);
  *platform = 13;
  Held first = host.New("RegEx");
  EXPECT_EQ(*platform, 10);
  for (const NewlineCase& c : kNewlines) {
    SCOPED_TRACE(std::to_string(c.lineEndType) + " " + c.pattern + " " + c.replacement);
    Held regex = NewRegEx(c.pattern);
    SetTemplate(regex, c.replacement);
    SetOption(regex, "LineEndType", Value::Int(c.lineEndType));
    Held target = Str(c.target);
    EXPECT_EQ(Text(Call(regex, kReplace1, {target})), c.replaced);
  }
}

// What a change between two searches does to the compiled pattern.
struct DiscardCase {
  const char* change;
  void (*apply)(ClassesTest& test, const Held& regex);
  bool recompiles;
};
const DiscardCase kDiscards[] = {
    {"nothing", [](ClassesTest&, const Held&) {}, false},
    {"CaseSensitive", [](ClassesTest& t, const Held& re) { t.SetOption(re, "CaseSensitive", Value::Bool(true)); }, true},
    {"TreatTargetAsOneLine", [](ClassesTest& t, const Held& re) { t.SetOption(re, "TreatTargetAsOneLine", Value::Bool(true)); }, true},
    {"DotMatchAll", [](ClassesTest& t, const Held& re) { t.SetOption(re, "DotMatchAll", Value::Bool(true)); }, true},
    {"Greedy", [](ClassesTest& t, const Held& re) { t.SetOption(re, "Greedy", Value::Bool(false)); }, true},
    {"LineEndType, new value", [](ClassesTest& t, const Held& re) { t.SetOption(re, "LineEndType", Value::Int(2)); }, true},
    {"LineEndType, its own value", [](ClassesTest& t, const Held& re) { t.SetOption(re, "LineEndType", Value::Int(0)); }, false},
    {"LineEndType, out of range (stored 0)", [](ClassesTest& t, const Held& re) { t.SetOption(re, "LineEndType", Value::Int(9)); }, false},
    {"MatchEmpty", [](ClassesTest& t, const Held& re) { t.SetOption(re, "MatchEmpty", Value::Bool(false)); }, false},
    {"StringBeginIsLineBegin", [](ClassesTest& t, const Held& re) { t.SetOption(re, "StringBeginIsLineBegin", Value::Bool(false)); }, false},
    {"StringEndIsLineEnd", [](ClassesTest& t, const Held& re) { t.SetOption(re, "StringEndIsLineEnd", Value::Bool(false)); }, false},
    {"ReplaceAllMatches", [](ClassesTest& t, const Held& re) { t.SetOption(re, "ReplaceAllMatches", Value::Bool(true)); }, false},
    {"ReplacementPattern", [](ClassesTest& t, const Held& re) { t.SetTemplate(re, "x"); }, false},
    {"SearchStartPosition", [](ClassesTest& t, const Held& re) { t.SetProperty(re, "SearchStartPosition", Value::Int(0)); }, false},
    // Assigning options copies the settings; only a changed line-end type or compile bit discards.
    {"Options, a default object", [](ClassesTest& t, const Held& re) { Held o = t.host.New("RegExOptions"); t.SetProperty(re, "Options", o); }, false},
    {"Options, LineEndType 2", [](ClassesTest& t, const Held& re) { Held o = t.host.New("RegExOptions"); t.SetProperty(o, "LineEndType", Value::Int(2)); t.SetProperty(re, "Options", o); }, true},
    {"Options, CaseSensitive", [](ClassesTest& t, const Held& re) { Held o = t.host.New("RegExOptions"); t.SetProperty(o, "CaseSensitive", Value::Bool(true)); t.SetProperty(re, "Options", o); }, true},
    {"Options, MatchEmpty false", [](ClassesTest& t, const Held& re) { Held o = t.host.New("RegExOptions"); t.SetProperty(o, "MatchEmpty", Value::Bool(false)); t.SetProperty(re, "Options", o); }, false},
    {"SearchPattern, the same text", [](ClassesTest& t, const Held& re) { t.SetProperty(re, "SearchPattern", t.Str("b")); }, true},
    // The cache key compares the settings at the next operation with those compiled with, so a
    // setting changed and changed back in between leaves the compiled pattern in place.
    {"LineEndType, 2 and back to 0", [](ClassesTest& t, const Held& re) { t.SetOption(re, "LineEndType", Value::Int(2)); t.SetOption(re, "LineEndType", Value::Int(0)); }, false},
    {"CaseSensitive, true and back", [](ClassesTest& t, const Held& re) { t.SetOption(re, "CaseSensitive", Value::Bool(true)); t.SetOption(re, "CaseSensitive", Value::Bool(false)); }, false},
    {"Options, LineEndType 2, then LineEndType 3", [](ClassesTest& t, const Held& re) { Held o = t.host.New("RegExOptions"); t.SetProperty(o, "LineEndType", Value::Int(2)); t.SetProperty(re, "Options", o); t.SetOption(re, "LineEndType", Value::Int(3)); }, true},
};

TEST_F(ClassesTest, CompileRelevantChangesRecompile) {
  for (const DiscardCase& c : kDiscards) {
    SCOPED_TRACE(c.change);
    Held regex = NewRegEx("b");
    Held target = Str("abc");
    Held first = Call(regex, kSearch1, {target});
    ASSERT_FALSE(first.IsNil());
    c.apply(*this, regex);
    CountAllocations();
    Held second = Call(regex, kSearch1, {target});
    EXPECT_EQ(Allocations() > 0, c.recompiles) << Allocations() << " allocations";
    ASSERT_TRUE(host.FailAllocationAt(0));
  }
}

// The byte \n stands for is fixed when the pattern is compiled: a new line-end type between two
// searches of one RegEx compiles the pattern again, with the new byte.
TEST_F(ClassesTest, NewLineEndTypeGivesNewLineByte) {
  Held regex = NewRegEx("a\\nb");
  SetOption(regex, "LineEndType", Value::Int(3));  // LF
  EXPECT_FALSE(Call(regex, kSearch1, {Str("a\nb")}).IsNil());
  EXPECT_TRUE(Call(regex, kSearch1, {Str("a\rb")}).IsNil());
  SetOption(regex, "LineEndType", Value::Int(2));  // CR
  EXPECT_TRUE(Call(regex, kSearch1, {Str("a\nb")}).IsNil());
  EXPECT_FALSE(Call(regex, kSearch1, {Str("a\rb")}).IsNil());
}

// Assigning an options object copies its settings; the RegEx keeps its own object.
TEST_F(ClassesTest, AssigningOptionsCopiesTheSettings) {
  Held regex = NewRegEx("^B");
  Held options = host.New("RegExOptions");
  ASSERT_TRUE(host.Set(options, "CaseSensitive", Value::Bool(true)).ok());
  ASSERT_TRUE(host.Set(options, "LineEndType", Value::Int(2)).ok());
  ASSERT_TRUE(host.Set(options, "ReplaceAllMatches", Value::Bool(true)).ok());
  ASSERT_TRUE(host.Set(regex, "Options", options).ok());

  Result own = host.Get(regex, "Options");
  ASSERT_TRUE(own.ok());
  EXPECT_NE(own.value.obj(), options.obj());
  EXPECT_EQ(Integer(own.value, "LineEndType"), 2);
  Result replaceAll = host.Get(own.value, "ReplaceAllMatches");
  EXPECT_TRUE(replaceAll.value.value().boolean);

  // Later changes of the assigned object do not reach the RegEx.
  ASSERT_TRUE(host.Set(options, "CaseSensitive", Value::Bool(false)).ok());
  Held target = Str("a\rb");
  Held match = Call(regex, kSearch1, {target});
  EXPECT_TRUE(match.IsNil());
  Held lower = Str("a\rB");
  Held found = Call(regex, kSearch1, {lower});
  EXPECT_FALSE(found.IsNil());
}

TEST_F(ClassesTest, AssigningNilOptionsChangesNothing) {
  Held regex = NewRegEx("B");
  Result before = host.Get(regex, "Options");
  ASSERT_TRUE(host.Set(regex, "Options", Value::Obj(nullptr)).ok());
  Result after = host.Get(regex, "Options");
  EXPECT_EQ(before.value.obj(), after.value.obj());
  Held target = Str("abc");
  Held match = Call(regex, kSearch1, {target});
  EXPECT_FALSE(match.IsNil());  // still case-insensitive
}

// An options object that outlives its RegEx behaves as a free-standing one.
TEST_F(ClassesTest, OptionsOutliveTheirRegEx) {
  Held regex = NewRegEx("b");
  Result options = host.Get(regex, "Options");
  ASSERT_TRUE(options.ok());
  regex.Reset();
  ASSERT_TRUE(host.Set(options.value, "LineEndType", Value::Int(3)).ok());
  EXPECT_EQ(Integer(options.value, "LineEndType"), 3);
}

}  // namespace
}  // namespace vusk::classes_test
