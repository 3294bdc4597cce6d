// RegExMatch through the host: sub-expression text and offsets, their range checks, template
// expansion against the match, nil handles, and a match that outlives its RegEx.
#include <string>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// One sub-expression of one match. An out-of-range number raises and returns "" and -1.
struct SubExpressionCase {
  const char* pattern;
  const char* target;
  int32_t count;   // SubExpressionCount
  int32_t number;
  const char* text;
  int32_t start;
  bool outOfBounds;
};
const SubExpressionCase kSubExpressions[] = {
    {"ab", "xaby", 1, 0, "ab", 1, false},
    {"ab", "xaby", 1, 1, "", -1, true},
    // A group that took no part reads as empty at -1, without an exception.
    {"(a)|(b)", "b", 3, 1, "", -1, false},
    {"(a)|(b)", "b", 3, 2, "b", 0, false},
    {"(a)|(b)", "b", 3, 3, "", -1, true},
    {"(a)|(b)", "b", 3, -1, "", -1, true},
    {"(a)|(b)", "b", 3, 50, "", -1, true},
    // A trailing group that took no part is not counted.
    {"(a)|b", "b", 1, 1, "", -1, true},
    {"(\\d+)-(\\d+)", "tel 12-345", 3, 2, "345", 7, false},
};

TEST_F(ClassesTest, SubExpressionTextAndStart) {
  for (const SubExpressionCase& c : kSubExpressions) {
    SCOPED_TRACE(std::string(c.pattern) + " #" + std::to_string(c.number));
    Held regex = NewRegEx(c.pattern);
    Held target = Str(c.target);
    Held match = Call(regex, kSearch1, {target});
    ASSERT_FALSE(match.IsNil());
    EXPECT_EQ(Integer(match, "SubExpressionCount"), c.count);
    const std::string raised = c.outOfBounds ? "OutOfBoundsException: " : "";
    Held text = Call(match, kSubString, {Value::Int(c.number)});
    EXPECT_FALSE(text.IsNil());
    EXPECT_EQ(Text(text), c.text);
    EXPECT_EQ(Raised(), raised);
    EXPECT_EQ(Call(match, kSubStart, {Value::Int(c.number)}).value().integer, c.start);
    EXPECT_EQ(Raised(), raised);
  }
}

// The template stored with the match, or a given one, expands to the expansion alone.
struct ExpandCase {
  const char* pattern;
  const char* target;
  const char* stored;  // ReplacementPattern at the time of the search
  const char* given;   // argument of Replace(ReplacementPattern)
  const char* fromStored;
  const char* fromGiven;
};
const ExpandCase kExpansions[] = {
    {"(b)", "abc", "<\\1>", "[$1$1]", "<b>", "[bb]"},
    {"(\\w+) (\\w+)", "hello big world", "$2 $1", "$`|$'", "big hello", "| world"},
    {"x*", "abc", "-", "<$0$&>", "-", "<>"},
};

TEST_F(ClassesTest, ReplaceExpandsAgainstTheMatch) {
  for (const ExpandCase& c : kExpansions) {
    SCOPED_TRACE(c.pattern);
    Held regex = NewRegEx(c.pattern);
    SetTemplate(regex, c.stored);
    Held target = Str(c.target);
    Held match = Call(regex, kSearch1, {target});
    ASSERT_FALSE(match.IsNil());
    // The match keeps the template of its search.
    SetTemplate(regex, "changed");
    EXPECT_EQ(Text(Call(match, kMatchReplace0)), c.fromStored);
    Held given = Str(c.given);
    EXPECT_EQ(Text(Call(match, kMatchReplace1, {given})), c.fromGiven);
  }
}

// The match holds its own references: it stays readable after its RegEx and target are gone.
TEST_F(ClassesTest, MatchOutlivesItsRegEx) {
  Held regex = NewRegEx("(o+)");
  SetTemplate(regex, "[\\1]");
  Held target = Str("foo bar");
  Held match = Call(regex, kSearch1, {target});
  ASSERT_FALSE(match.IsNil());
  regex.Reset();
  target.Reset();
  EXPECT_EQ(Text(Call(match, kSubString, {Value::Int(1)})), "oo");
  EXPECT_EQ(Text(Call(match, kMatchReplace0)), "[oo]");
}

// A match a host program makes itself has nothing in it.
TEST_F(ClassesTest, HostMadeMatchIsEmpty) {
  Held match = host.New("RegExMatch");
  EXPECT_EQ(Integer(match, "SubExpressionCount"), 0);
  EXPECT_EQ(Text(Call(match, kSubString, {Value::Int(0)})), "");
  EXPECT_EQ(Raised(), "OutOfBoundsException: ");
  EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, -1);
  EXPECT_EQ(Raised(), "OutOfBoundsException: ");
  EXPECT_EQ(Text(Call(match, kMatchReplace0)), "");
  Held given = Str("x");
  EXPECT_EQ(Text(Call(match, kMatchReplace1, {given})), "");
  EXPECT_EQ(Raised(), "");
}

// Nil handles: the two readers raise NilObjectException, the expansions raise nothing.
TEST_F(ClassesTest, NilMatchHandle) {
  const Value nil = Value::Nil();
  Held text = CallAs("RegExMatch", nil, kSubString, {Value::Int(0)});
  EXPECT_FALSE(text.IsNil());
  EXPECT_EQ(Text(text), "");
  EXPECT_EQ(Raised(), "NilObjectException: ");
  EXPECT_EQ(CallAs("RegExMatch", nil, kSubStart, {Value::Int(0)}).value().integer, -1);
  EXPECT_EQ(Raised(), "NilObjectException: ");
  Held given = Str("x");
  Held stored = CallAs("RegExMatch", nil, kMatchReplace0);
  EXPECT_FALSE(stored.IsNil());
  EXPECT_EQ(Text(stored), "");
  Held expanded = CallAs("RegExMatch", nil, kMatchReplace1, {given});
  EXPECT_FALSE(expanded.IsNil());
  EXPECT_EQ(Text(expanded), "");
  EXPECT_EQ(Raised(), "");
}

}  // namespace
}  // namespace vusk::classes_test
