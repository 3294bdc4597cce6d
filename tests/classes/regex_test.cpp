// RegEx through the host: repeated searches, the replace loop, compile errors, matches the engine
// cannot report, limit breaches, start positions outside the target and nil handles.
#include <string>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// A first Search(target) and then Search() again and again: where each finds its match.
struct Span {
  int32_t start;  // -1: nil, no match
  int32_t end;
};
struct SearchCase {
  const char* pattern;
  const char* target;
  std::vector<Span> searches;  // the first with the target, the others without arguments
  int32_t finalStart;          // SearchStartPosition afterwards
};
const SearchCase kSearches[] = {
    // A match moves the start past it; nothing is left after it.
    {"b", "abc", {{1, 2}, {-1, -1}}, 2},
    {"\\w+", "ab cd", {{0, 2}, {3, 5}, {-1, -1}}, 5},
    // An empty match does not move the start: the same match comes again.
    {"x*", "abc", {{0, 0}, {0, 0}, {0, 0}}, 0},
    {"q", "abc", {{-1, -1}}, 0},
};

TEST_F(ClassesTest, RepeatedSearchesContinueFromTheStartPosition) {
  for (const SearchCase& c : kSearches) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.target);
    Held regex = NewRegEx(c.pattern);
    Held target = Str(c.target);
    for (size_t i = 0; i < c.searches.size(); ++i) {
      Held match = i == 0 ? Call(regex, kSearch1, {target}) : Call(regex, kSearch0);
      if (c.searches[i].start < 0) {
        EXPECT_TRUE(match.IsNil()) << "search " << i;
        continue;
      }
      ASSERT_FALSE(match.IsNil()) << "search " << i;
      EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, c.searches[i].start);
      EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.searches[i].end);
    }
    EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.finalStart);
  }
}

// Replace(target) and then Replace() again: the text each call returns.
struct ReplaceCase {
  const char* pattern;
  const char* replacement;
  const char* target;
  bool replaceAll;
  std::vector<const char*> results;
};
const ReplaceCase kReplaces[] = {
    {"a", "b", "aaa", true, {"bbb"}},
    {"a", "b", "aaa", false, {"baa", "bba", "bbb"}},
    // Replaced text is not searched again.
    {"a", "ab", "aaa", true, {"ababab"}},
    // After an empty match the search goes on: every position gets its empty match.
    {"x*", "-", "abc", true, {"-a-b-c-"}},
    {"q", "z", "abc", true, {"abc"}},
    {"(\\w+)@(\\w+)", "$2 at \\1", "me@host", false, {"host at me"}},
    {"b", "[$`|$&|$']", "abc", false, {"a[a|b|c]c"}},
};

TEST_F(ClassesTest, ReplaceOnceOrForAllMatches) {
  for (const ReplaceCase& c : kReplaces) {
    SCOPED_TRACE(std::string(c.pattern) + " -> " + c.replacement + " in " + c.target);
    Held regex = NewRegEx(c.pattern);
    SetTemplate(regex, c.replacement);
    SetOption(regex, "ReplaceAllMatches", Value::Bool(c.replaceAll));
    Held target = Str(c.target);
    for (size_t i = 0; i < c.results.size(); ++i) {
      Held result = i == 0 ? Call(regex, kReplace1, {target}) : Call(regex, kReplace0);
      EXPECT_EQ(Text(result), c.results[i]) << "call " << i;
    }
  }
}

// The two-argument forms start at the given byte offset; a start outside the target finds nothing.
struct StartCase {
  const char* target;
  int32_t start;
  int32_t found;             // match start, -1 for nil
  const char* replaced;      // Replace with "a" -> "X", once
};
const StartCase kStarts[] = {
    {"aaa", 0, 0, "Xaa"},
    {"aaa", 2, 2, "aaX"},
    {"aaa", 3, -1, "aaa"},
    {"aaa", 4, -1, "aaa"},
    {"aaa", -1, -1, "aaa"},
    {"aaa", 1 << 30, -1, "aaa"},
};

TEST_F(ClassesTest, StartPositionsInsideAndOutsideTheTarget) {
  for (const StartCase& c : kStarts) {
    SCOPED_TRACE(c.start);
    Held regex = NewRegEx("a");
    SetTemplate(regex, "X");
    Held target = Str(c.target);
    Held match = Call(regex, kSearch2, {target, Value::Int(c.start)});
    if (c.found < 0) EXPECT_TRUE(match.IsNil());
    else EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, c.found);
    // A start a host program stores itself is held to the same bounds.
    SetProperty(regex, "SearchStartPosition", Value::Int(c.start));
    Held again = Call(regex, kSearch0);
    EXPECT_EQ(again.IsNil(), c.found < 0);
    Held replaced = Call(regex, kReplace2, {target, Value::Int(c.start)});
    EXPECT_EQ(Text(replaced), c.replaced);
  }
}

// Patterns that do not compile raise the engine's message (without offset); Search gives nil.
struct PatternErrorCase {
  std::string pattern;
  const char* raised;
};
const PatternErrorCase kPatternErrors[] = {
    {std::string("a\0b", 3), "RegExSearchPatternException: SearchPattern contains a null"},
    {"(a", "RegExSearchPatternException: missing )"},
    {"a)", "RegExSearchPatternException: unmatched parentheses"},
    {"*a", "RegExSearchPatternException: nothing to repeat"},
};

TEST_F(ClassesTest, PatternErrorsRaiseSearchPatternException) {
  for (const PatternErrorCase& c : kPatternErrors) {
    SCOPED_TRACE(c.raised);
    Held regex = NewRegEx(c.pattern);
    Held target = Str("ab");
    Held match = Call(regex, kSearch1, {target});
    EXPECT_TRUE(match.IsNil());
    EXPECT_EQ(Raised(), c.raised);
    // Replace without an earlier result returns nil.
    Held replaced = Call(regex, kReplace1, {target});
    EXPECT_TRUE(replaced.IsNil());
    EXPECT_EQ(Raised(), c.raised);
  }
}

// After a failed compile the Replace methods return the text of the last successful operation.
TEST_F(ClassesTest, FailedReplaceReturnsThePreviousResult) {
  Held regex = NewRegEx("b");
  SetTemplate(regex, "x");
  Held target = Str("abc");
  EXPECT_EQ(Text(Call(regex, kReplace1, {target})), "axc");
  SetProperty(regex, "SearchPattern", Str("(b"));
  Held other = Str("zzz");
  EXPECT_EQ(Text(Call(regex, kReplace1, {other})), "axc");
  EXPECT_EQ(Raised(), "RegExSearchPatternException: missing )");
}

// A match with more groups than a 150-entry vector reports is no match.
TEST_F(ClassesTest, MatchBeyondFiftyGroupsIsNil) {
  std::string pattern;
  for (int i = 0; i < 60; ++i) pattern += "(a)";
  Held regex = NewRegEx(pattern);
  Held target = Str(std::string(60, 'a'));
  EXPECT_TRUE(Call(regex, kSearch1, {target}).IsNil());
  EXPECT_EQ(Raised(), "");
  // 49 groups still fit.
  Held fits = NewRegEx(pattern.substr(0, 49 * 3));
  Held match = Call(fits, kSearch1, {target});
  ASSERT_FALSE(match.IsNil());
  EXPECT_EQ(Integer(match, "SubExpressionCount"), 50);
  // The highest number a match can report: group 49 took the 49th "a".
  EXPECT_EQ(Text(Call(match, kSubString, {Value::Int(49)})), "a");
  EXPECT_EQ(Call(match, kSubStart, {Value::Int(49)}).value().integer, 48);
  EXPECT_EQ(Raised(), "");
}

// A search the matcher gives up is an error for the host program, never "no match".
TEST_F(ClassesTest, BacktrackingLimitRaisesRegExException) {
  const char* kRaised = "RegExException: match backtracking limit exceeded";
  // No literal byte is required after the repeat, so the matcher has to run at every start; the
  // look-ahead keeps the pattern on the backtracker.
  Held regex = NewRegEx("(a+)+(?=[bc])");
  SetTemplate(regex, "x");
  SetOption(regex, "ReplaceAllMatches", Value::Bool(true));
  Held target = Str(std::string(40, 'a'));
  EXPECT_TRUE(Call(regex, kSearch1, {target}).IsNil());
  EXPECT_EQ(Raised(), kRaised);
  EXPECT_TRUE(Call(regex, kReplace1, {target}).IsNil());
  EXPECT_EQ(Raised(), kRaised);
}

// The same runaway pattern without the look-ahead is answered by the automaton: no match and no
// exception, and a match once the subject has one.
TEST_F(ClassesTest, AutomatonAnswersWhatTheBacktrackerGivesUp) {
  Held regex = NewRegEx("(a+)+[bc]");
  Held target = Str(std::string(40, 'a'));
  EXPECT_TRUE(Call(regex, kSearch1, {target}).IsNil());
  EXPECT_EQ(Raised(), "");
  Held found = Call(regex, kSearch1, {Str(std::string(40, 'a') + "c")});
  ASSERT_FALSE(found.IsNil());
  EXPECT_EQ(Raised(), "");
  EXPECT_EQ(Text(Call(found, kSubString, {Value::Int(1)})),
            std::string(40, 'a'));
}

// Calls through a nil RegEx handle touch nothing and return the failure value.
TEST_F(ClassesTest, NilRegExHandle) {
  Held target = Str("abc");
  const Value nil = Value::Nil();
  EXPECT_TRUE(CallAs("RegEx", nil, kSearch1, {target}).IsNil());
  EXPECT_TRUE(CallAs("RegEx", nil, kSearch2, {target, Value::Int(0)}).IsNil());
  EXPECT_TRUE(CallAs("RegEx", nil, kSearch0).IsNil());
  for (const char* replace : {kReplace1, kReplace2, kReplace0}) {
    std::vector<Value> args;
    if (replace != kReplace0) args.push_back(target);
    if (replace == kReplace2) args.push_back(Value::Int(0));
    Held result = CallAs("RegEx", nil, replace, args);
    EXPECT_FALSE(result.IsNil()) << replace;
    EXPECT_EQ(Text(result), "") << replace;
  }
  EXPECT_TRUE(host.SetAs("RegEx", nil, "SearchPattern", target).ok());
  EXPECT_TRUE(host.SetAs("RegEx", nil, "Options", Value::Obj(nullptr)).ok());
  EXPECT_TRUE(host.SetAs("RegExOptions", nil, "LineEndType", Value::Int(2)).ok());
  EXPECT_EQ(Raised(), "");
}

// Without a stored target the argument-less forms have nothing to work on.
TEST_F(ClassesTest, NoTargetYet) {
  Held regex = NewRegEx("a");
  EXPECT_TRUE(Call(regex, kSearch0).IsNil());
  Held replaced = Call(regex, kReplace0);
  EXPECT_FALSE(replaced.IsNil());
  EXPECT_EQ(Text(replaced), "");
}

// An unset pattern compiles as the empty pattern.
TEST_F(ClassesTest, UnsetPatternMatchesEmpty) {
  Held regex = host.New("RegEx");
  Held target = Str("abc");
  Held match = Call(regex, kSearch1, {target});
  ASSERT_FALSE(match.IsNil());
  EXPECT_EQ(Text(Call(match, kSubString, {Value::Int(0)})), "");
}

}  // namespace
}  // namespace vusk::classes_test
