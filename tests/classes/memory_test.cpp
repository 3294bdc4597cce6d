// Allocation failures and results too long for a string: every one is an error that the host
// program sees as a RegExException, after which the call returns its failure value; never a
// silently shortened, partly replaced or empty result.
#include <string>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

constexpr const char* kNoMemory = "RegExException: failed to get memory";

// Runs `step` with the engine's n-th allocation failing, for n = 1, 2, ... until a run makes fewer
// allocations than n; `check` sees whether that run had a failure. At least one run has one.
template <typename Step, typename Check>
void SweepAllocations(ClassesTest& t, Step step, Check check) {
  for (int n = 1;; ++n) {

    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_TRUE(t.host.FailAllocationAt(n));
    step();
    const bool failed = t.host.AllocationCalls() >= n;
    ASSERT_TRUE(t.host.FailAllocationAt(0));
    check(failed);
    if (!failed) {
      EXPECT_GT(n, 1) << "the step allocates nothing";
      break;
    }
    ASSERT_LT(n, 100);
  }
}

// Replacing every match, and one match: a refused block raises and leaves the previous result.
TEST_F(ClassesTest, ReplaceWithoutMemoryIsAnError) {
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "all matches" : "one match");
    Held regex = NewRegEx("(a)");
    SetTemplate(regex, "<$1$'>");
    SetOption(regex, "ReplaceAllMatches", Value::Bool(all));
    Held first = Call(regex, kReplace1, {Str("xa")});  // compiled now; the previous result
    ASSERT_EQ(Text(first), "x<a>");
    Held target = Str("aXaXa");
    SweepAllocations(
        *this, [&] { first = Call(regex, kReplace1, {target}); },
        [&](bool failed) {
          if (failed) {
            EXPECT_EQ(Raised(), kNoMemory);
            EXPECT_EQ(Text(first), "x<a>");
          } else {
            EXPECT_EQ(Raised(), "");
            EXPECT_EQ(Text(first), all ? "<aXaXa>X<aXa>X<a>" : "<aXaXa>XaXa");
          }
        });
  }
}

// RegExMatch: a substring or an expansion without memory raises and gives "".
TEST_F(ClassesTest, MatchWithoutMemoryIsAnError) {
  Held regex = NewRegEx("(b+)");
  Held match = Call(regex, kSearch1, {Str("abbc")});
  ASSERT_FALSE(match.IsNil());
  Held text;
  SweepAllocations(
      *this, [&] { text = Call(match, kSubString, {Value::Int(1)}); },
      [&](bool failed) {
        EXPECT_EQ(Raised(), failed ? kNoMemory : "");
        EXPECT_EQ(Text(text), failed ? "" : "bb");
      });
  Held replacement = Str("[$1]");
  SweepAllocations(
      *this, [&] { text = Call(match, kMatchReplace1, {replacement}); },
      [&](bool failed) {
        EXPECT_EQ(Raised(), failed ? kNoMemory : "");
        EXPECT_EQ(Text(text), failed ? "" : "[bb]");
      });
}

// A search whose back reference needs a temporary vector: without it the search raises and
// returns nil, never "no match".
TEST_F(ClassesTest, SearchWithoutMemoryIsAnError) {
  std::string pattern;
  for (int n = 0; n < 51; ++n) pattern += "(a)";
  pattern += "\\51";
  Held regex = NewRegEx(pattern);
  const std::string subject(52, 'a');
  Held target = Str(subject);
  ASSERT_FALSE(Call(regex, kSearch1, {target}).IsNil());  // compiled; a match too long to report?
  Held match;
  SweepAllocations(
      *this, [&] { match = Call(regex, kSearch1, {target}); },
      [&](bool failed) {
        EXPECT_EQ(Raised(), failed ? kNoMemory : "");
        EXPECT_EQ(match.IsNil(), failed);
      });
}

// An expansion longer than the largest string (2,100 copies of the 1 MiB after the match) is
// refused by the engine before it allocates it, and raises.
TEST_F(ClassesTest, ExpansionLongerThanAStringIsAnError) {
  std::string replacement;
  for (int i = 0; i < 2100; ++i) replacement += "$'";
  for (const bool all : {true, false}) {
    Held regex = NewRegEx("^a");
    SetTemplate(regex, replacement);
    SetOption(regex, "ReplaceAllMatches", Value::Bool(all));
    Held result = Call(regex, kReplace1, {Str("a" + std::string(1 << 20, 'b'))});
    EXPECT_EQ(Raised(), kNoMemory);
    EXPECT_TRUE(result.IsNil());  // no operation succeeded before
  }
}

// A replace-all whose expansions each fit but together pass the largest string (two matches, each
// expanded to 1,100 copies of the 1 MiB after it) is refused when the second one would not fit,
// and raises instead of handing back a text with the last match left as it was.
TEST_F(ClassesTest, ReplaceAllLongerThanAStringIsAnError) {
  std::string replacement;
  for (int i = 0; i < 1100; ++i) replacement += "$'";
  Held regex = NewRegEx("a");
  SetTemplate(regex, replacement);
  SetOption(regex, "ReplaceAllMatches", Value::Bool(true));
  Held result = Call(regex, kReplace1, {Str("aa" + std::string(1 << 20, 'b'))});
  EXPECT_EQ(Raised(), "RegExException: replacement result longer than the largest string");
  EXPECT_TRUE(result.IsNil());  // no operation succeeded before
}

}  // namespace
}  // namespace vusk::classes_test
