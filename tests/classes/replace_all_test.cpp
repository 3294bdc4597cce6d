// Replacing every match (ReplaceAllMatches): each step searches the text as the steps before it
// rewrote it, from just after the last inserted replacement. The plug-in does this in one pass
// for most patterns; these tests hold that pass to the step-by-step behaviour, especially where the
// matcher looks at the byte before a match, which is then a byte of the rewritten text.
#include <string>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// Worked out by hand from the step-by-step loop.
struct AllCase {
  const char* pattern;
  const char* replacement;
  const char* target;
  int32_t start;
  const char* result;
};
const AllCase kAllCases[] = {
    // \b before the third "cat" reads the space, not a byte of the replaced text before it.
    {"\\bcat\\b", "dog", "cat concat cat.", 0, "dog concat dog."},
    // \B reads the byte before the match in the rewritten text: after "f-" the next "o" follows
    // "-" and is at a boundary, although in the original it follows "o".
    {"\\Bo", "-", "foo ooo", 0, "f-o o-o"},
    // ^ (multi-line by default) after a replaced "a" sees "b", not a line start.
    {"^a", "b", "aa\naa", 0, "ba\nba"},
    // The same with more rewritten text before the match than the bytes kept in front of it.
    {"\\Bb", "-", "aaaaaaaaaaaaaaaaaaaabb", 0, "aaaaaaaaaaaaaaaaaaaa-b"},
    // With nothing rewritten before it, the next step starts at the text's own start again.
    {"\\Aa", "", "aaa", 0, ""},
    // After an empty match at p the next match is looked for at p but may not be empty there;
    // failing that, the search goes on one character further. So every line start and every
    // position between non-matches is replaced, and an empty match may follow a non-empty one.
    {"^", "> ", "a\nb", 0, "> a\n> b"},
    {"x*", "-", "abc", 0, "-a-b-c-"},
    {"a*", "X", "baaac", 0, "XbXXcX"},
    {"a*", "X", "aab", 0, "XXbX"},
    {"\\b", "|", "ab cd", 0, "|ab| |cd|"},
    {" *$", "", "a  \nb \n c", 0, "a\nb\n c"},
    {"(?=b)|b", "-", "abc", 0, "a--c"},
    // The match after an empty one must start where the empty one was; a later one does not
    // count: "c" is found only from position 2 on.
    {"x*|c", "-", "abc", 0, "-a-b---"},
    // UTF-8 text: one character further, never into a character.
    {"x*", "-", "\xc3\xa9\xe2\x82\xac", 0, "-\xc3\xa9-\xe2\x82\xac-"},
    // The same with look-behind and templates that insert the text around the match.
    {"(?<=a)", "-", "aab", 0, "a-a-b"},
    // A look-behind that reaches twenty bytes back into the rewritten text.
    {"z|(?<=Q{20})y", "Q", "zzzzzzzzzzzzzzzzzzzzy", 0, "QQQQQQQQQQQQQQQQQQQQQ"},
    {"z|(?<=\xc3\xa9{12})y", "\xc3\xa9", "zzzzzzzzzzzzy", 0,
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    {"x*", "[$`]", "ab", 0, "[]a[[]a]b[[]a[[]a]b]"},
    {"x*", "[$']", "ab", 0, "[ab]a[b]b[]"},
    // The start moves past each inserted replacement, so replaced text is never searched again.
    {"a", "aa", "aaa", 0, "aaaaaa"},
    {"(\\w+)=(\\w+)", "$2=\\1", "a=1, bb=22", 0, "1=a, 22=bb"},
    // A later start leaves the text before it alone; \A only holds at the text's own start.
    {"a", "b", "aaaa", 2, "aabb"},
    {"\\Aa", "b", "aaaa", 0, "baaa"},
    {"\\Aa", "b", "aaaa", 1, "aaaa"},
    // Look-behind reads the rewritten text: after "ox" the last "o" follows "x".
    {"(?<=o)o", "x", "ooo", 0, "oxo"},
    // $` inserts the text before the match in the rewritten text.
    {"b", "[$`]", "abab", 0, "a[a]a[a[a]a]"},
    // $' inserts the text after the match.
    {"b", "[$']", "abcb", 0, "a[cb]c[]"},
    // No match leaves the target as it was.
    {"z", "y", "abc", 0, "abc"},
};

TEST_F(ClassesTest, ReplaceAllMatchesSearchesTheRewrittenText) {
  for (const AllCase& c : kAllCases) {
    SCOPED_TRACE(std::string(c.pattern) + " -> " + c.replacement + " in " + c.target);
    Held regex = NewRegEx(c.pattern);
    SetTemplate(regex, c.replacement);
    SetOption(regex, "ReplaceAllMatches", Value::Bool(true));
    Held target = Str(c.target);
    Held result = Call(regex, kReplace2, {target, Value::Int(c.start)});
    EXPECT_EQ(Text(result), c.result);
    EXPECT_EQ(Raised(), "");
  }
}

// For patterns that never match empty, replacing all matches gives what single Replace() calls
// give when repeated until one finds nothing (its start position then stays where it was). The
// templates insert at least one byte, so every successful step moves the start.
const char* const kPatterns[] = {
    "\\b\\w", "\\B\\w", "\\w\\b", "^\\w", "\\w$", "[aeiou]+", "(a|ab)(c|bcd)?", "\\s+",
    "\\d+", "(?=\\w)\\W?\\w", "(?!a)\\w", "\\w+(?=,)", "(\\w)\\1", "(?<=a)b", "(?<![a-z])\\w",
};
const char* const kTemplates[] = {"X", "<$0>", "$1$1.", "[$`]", "\\0\\0"};
const char* const kTargets[] = {
    "the cat, a bat; ab abcd\nx1 22 y\n",
    "aaa bbb, cc,,d",
    "ab\nab\n\nba",
};

TEST_F(ClassesTest, ReplaceAllMatchesEqualsRepeatedSingleSteps) {
  for (const char* pattern : kPatterns) {
    for (const char* replacement : kTemplates) {
      for (const char* text : kTargets) {
        SCOPED_TRACE(std::string(pattern) + " -> " + replacement + " in " + text);
        Held all = NewRegEx(pattern);
        SetTemplate(all, replacement);
        SetOption(all, "ReplaceAllMatches", Value::Bool(true));
        Held target = Str(text);
        Held together = Call(all, kReplace1, {target});

        Held single = NewRegEx(pattern);
        SetTemplate(single, replacement);
        Held stepped = Call(single, kReplace1, {target});
        for (int steps = 0; steps < 1000; ++steps) {
          const int32_t before = Integer(single, "SearchStartPosition");
          stepped = Call(single, kReplace0);
          if (Integer(single, "SearchStartPosition") == before) break;
        }
        EXPECT_EQ(Text(together), Text(stepped));
        EXPECT_EQ(Integer(all, "SearchStartPosition"), Integer(single, "SearchStartPosition"));
      }
    }
  }
}

}  // namespace
}  // namespace vusk::classes_test
