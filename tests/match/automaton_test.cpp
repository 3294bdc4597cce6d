// The automaton beside the backtracker: the places where a naive automaton parts from the
// backtracker, each run through both matchers (RunMatchCase requires identical results and
// vectors) with the automaton shown to have answered; the patterns it leaves to the backtracker;
// its state budget, allocation failure, threads and long subjects.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../results/alloc_hooks.h"
#include "automaton.h"
#include "automaton_cache.h"
#include "compiled_cases.h"
#include "hand_code.h"
#include "matcher_choice.h"
#include "study.h"

using vre::gAutomatonAnswers;
using vre::MatcherChoice;

namespace {

const int kUtf8 = OptUtf8;
const int kMultiline = OptMultiline;

// Runs the case with the automaton forced and requires that it answered it (the case belongs to
// the set it takes), then through both matchers as every behaviour table does.
void RunOnAutomaton(const MatchCase& c, int vectorSize = 150) {
  CompiledPtr pattern = CompileOrFail(c.pattern, c.options);
  if (!pattern) return;
  {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    const long before = gAutomatonAnswers;
    std::vector<int> vector(static_cast<size_t>(vectorSize), -77);
    vre_exec(pattern.get(), nullptr, c.subject.data(), static_cast<int>(c.subject.size()), c.start,
             c.execOptions, vector.data(), vectorSize);
    EXPECT_EQ(gAutomatonAnswers.load(), before + 1) << "not answered by the automaton: " << c.pattern;
  }
  RunMatchCase(c, vectorSize);
}

// Empty iterations, lazy repeats, alternation order and the capture rules.
const MatchCase kOrderCases[] = {
    // pattern              subject     result  pairs
    {"(a|)+",               "aa",       2, {0, 2, 2, 2}},       // the empty branch ends it
    {"(a|)+b",              "b",        2, {0, 1, 0, 0}},
    {"(a*)*b",              "aab",      2, {0, 3, 2, 2}},
    {"(a*)+",               "b",        2, {0, 0, 0, 0}},
    {"(?:a|b?)+c",          "abc",      1, {0, 3}},
    {"(a?)+?b",             "aab",      2, {0, 3, 1, 2}},       // lazy group: one more each time
    {"a+?",                 "aaa",      1, {0, 1}},
    {"(a+?)(a*)",           "aaa",      3, {0, 3, 0, 1, 1, 3}},
    {"a*?b",                "xaab",     1, {1, 4}},
    {"(a|ab)(c|bcd)(d*)",   "abcd",     4, {0, 4, 0, 1, 1, 4, 4, 4}},
    {"a|ab",                "ab",       1, {0, 1}},              // the first branch wins
    {"(ab|a)(b?)",          "ab",       3, {0, 2, 0, 2, 2, 2}},
    {"(a)+",                "aaa",      2, {0, 3, 2, 3}},        // the last iteration
    {"(?:(a)|b)+",          "ab",       2, {0, 2, 0, 1}},        // kept from an earlier one
    {"(a)|(b)",             "b",        3, {0, 1, -1, -1, 0, 1}},
    {"(?:(a)c|ab)*",        "acab",     2, {0, 4, 0, 1}},
    {"(ab){2,3}",           "abababab", 2, {0, 6, 4, 6}},
    {"(ab){2,3}?",          "abababab", 2, {0, 4, 2, 4}},
    {"x{2,4}?y",            "xxxxy",    1, {0, 5}},
    {"(a|b)*c",             "xxabc",    2, {2, 5, 3, 4}},
    {"(.)*?x",              "abx",      2, {0, 3, 1, 2}},
    {"[ab]{2}c|a",          "abd",      1, {0, 1}},
    // From the fuzzer: a group that {0} removed still counts, unset.
    {"(ab){0}c|",           "aa",       1, {0, 0, -1, -1}},
    // In-pattern options hold to the end of their group, however the end is reached.
    {"a(?i)b",              "aB",       1, {0, 2}},
    {"(?i:a)b",             "AB",       -1, {}},
    {"(?i:a)b",             "Ab",       1, {0, 2}},
    {"(a(?i)b|c)",          "C",        2, {0, 1, 0, 1}},
    {"(?i)(?:(?-i:x*))B",   "b",        1, {0, 1}},
    {"(?:(?i:x*))b",        "B",        -1, {}},
    {"(?s:a.)b.",           "a\nb\n",   -1, {}},
    {"(?s:a.)b.",           "a\nbc",    1, {0, 4}},
    {"(?m:^b)|^c",          "a\nc\nb",  1, {4, 5}},
};

TEST(Automaton, OrderAndCaptures) {
  for (const MatchCase& c : kOrderCases) RunOnAutomaton(c);
}

// Anchors, word boundaries, exec options and start offsets that read the byte before.
const MatchCase kContextCases[] = {
    {"a$",      "a\n",    1, {0, 1}},                      // before a final line end
    {"a$",      "a\nb",   -1, {}},
    {"a$",      "a\n",    -1, {}, OptDollarEndOnly},
    {"a$",      "a\n",    -1, {}, 0, 0, OptNotEol},
    {"a$",      "a\nb",   1, {0, 1}, kMultiline, 0, OptNotEol},
    {"a\\Z",    "a\n",    1, {0, 1}},
    {"a\\z",    "a\n",    -1, {}},
    {"^a",      "a",      -1, {}, 0, 0, OptNotBol},
    {"^a",      "a\na",   1, {2, 3}, kMultiline, 0, OptNotBol},
    {"^b",      "a\nb",   1, {2, 3}, kMultiline, 2},       // start offset after a line end
    {"^b",      "a\nb",   -1, {}, 0, 2},
    {"\\Ab",    "ab",     -1, {}, 0, 1},
    {"\\bb",    "ab",     -1, {}, 0, 1},                   // the byte before the offset is a word
    {"\\Bb",    "ab",     1, {1, 2}, 0, 1},
    {"\\bb",    " b",     1, {1, 2}, 0, 1},
    {"b\\b",    "ab",     1, {1, 2}},
    {"\\b",     "",       -1, {}},
    {"\\B",     "",       1, {0, 0}},
    {"a*",      "baa",    1, {1, 3}, 0, 0, OptNotEmpty},   // the empty match at 0 is refused
    {"a*?",     "aa",     1, {0, 1}, 0, 0, OptNotEmpty},
    {"x*|b",    "b",      1, {0, 1}, 0, 0, OptNotEmpty},
    {"b",       "ab",     -1, {}, OptAnchored},
    {"b",       "ab",     1, {1, 2}, OptAnchored, 1},
    {"a|b",     "cb",     -1, {}, 0, 0, OptAnchored},
    {"",        "ab",     1, {2, 2}, 0, 2},
    {"abc",     "xxABC",  1, {2, 5}, OptCaseless},
};

TEST(Automaton, Contexts) {
  for (const MatchCase& c : kContextCases) RunOnAutomaton(c);
}

// Where the match starts. The automaton finds the end first and then goes back from it: the start
// is the leftmost allowed one that reaches that end, so these cases put starts that have no match,
// and starts that reach the same end, before and after the real one.
const MatchCase kStartCases[] = {
    {"\\w+\\s+\\w+ung",   "x  ab  cdung",       1, {3, 12}},  // 0 has no match; 4 reaches 12
    {"\\w+c",             "ab abc",             1, {3, 6}},
    {"\\w+c",             "ab abc",             1, {4, 6}, 0, 4},          // offset inside the word
    {".*c",               "ab\nabc",            1, {3, 6}},
    {"(a|ab)c",           "aabc",               2, {1, 4, 1, 3}},
    {"(a|ab)(c|bcd)",     "xabcd",              3, {1, 5, 1, 2, 2, 5}},
    {"(?:a|ab)+c",        "xaabc",              1, {1, 5}},
    {"(a|)*b",            "xab",                2, {1, 3, 2, 2}},
    {"(\\w+)\\s(\\w+)c",    "x ab abc",           3, {2, 8, 2, 4, 5, 7}},
    {"\\bb\\w*",           "ab bc",              1, {3, 5}},
    {"\\Bb\\w*",           " bab",               1, {3, 4}},
    {"\\bc",              "abc",                -1, {}, 0, 2},             // the byte before counts
    // A test inside the repeat reads the byte before each position, which the sets alone do not
    // tell apart from the others.
    {"(?:\\b[a-z ])+q",     "a aa aq",            1, {4, 7}},
    {"(?:^[ab\\x0a])+q",    "a\n\n\naq",           1, {2, 6}, kMultiline},
    {"(?:^[\\t\\x0a])+q",   "\t\n\n\n\tq",          1, {2, 6}, kMultiline},
    {"^d\\w*",            "ad\ndd",             1, {3, 5}, kMultiline},
    {"^\\w+",             "ab\ncd",             1, {3, 5}, kMultiline, 0, OptNotBol},
    {"^\\w+",             "ab\ncd",             1, {3, 5}, kMultiline, 1},
    {"\\w+$",             "ab\ncd",             1, {0, 2}, kMultiline, 0, OptNotEol},
    {"\\w+$",             "ab\ncd",             -1, {}, 0, 0, OptNotEol | OptNotBol},
    {"\\w*",              " ab",                1, {1, 3}, 0, 0, OptNotEmpty},  // 0: empty only
    {"(?:a|)b*",          "xab",                1, {1, 3}, 0, 0, OptNotEmpty},
    {"b*",                "ab",                 1, {1, 2}, 0, 1, OptNotEmpty},
    {"[^ ]+ung",          "ab \xc3\x9c" "bung",  1, {3, 9}, kUtf8},         // a two-byte first character
    {"[^ ]+ung",          "ab \xc3\x9c" "bung",  1, {5, 9}, kUtf8, 5},      // offset past it
    {"(.)+ung",           "\xce\xb1\xce\xb2ung", 2, {0, 7, 2, 4}, kUtf8},
    {".b",                "\xc3\x9c" "b",        1, {0, 3}, kUtf8},
};

TEST(Automaton, MatchStarts) {
  for (const MatchCase& c : kStartCases) RunOnAutomaton(c);
}

// Line starts and ends by the line-end type: with CR or LF both end a line, so the line after a
// CR LF begins after the LF and the one before ends at the CR.
TEST(Automaton, MatchStartsByLineEndType) {
  struct Case {
    int32_t type;
    MatchCase match;
  };
  const Case cases[] = {
      {0, {"^b+$", "ab\r\nbb\r\n", 1, {4, 6}, kMultiline}},
      {2, {"^b+$", "ab\r\nbb\r\n", -1, {}, kMultiline}},     // CR only: 4 is no line start
      {3, {"^b+$", "ab\r\nbb\r\n", -1, {}, kMultiline}},     // LF only: 6 is no line end
      {3, {"^\\w+", "a\rb\nc", 1, {4, 5}, kMultiline, 0, OptNotBol}},
      {2, {"^\\w+", "a\nb\rc", 1, {4, 5}, kMultiline, 0, OptNotBol}},
      {0, {"\\w+$", "a\r\n", 1, {0, 1}, kMultiline}},
      {0, {"^$", "a\r\n", 1, {2, 2}, kMultiline, 1}},         // between the CR and the LF
  };
  const int32_t savedType = gLineEndType;
  for (const Case& c : cases) {
    gLineEndType = c.type;
    SCOPED_TRACE(testing::Message() << "line-end type " << c.type << ": " << c.match.pattern);
    RunOnAutomaton(c.match);
  }
  gLineEndType = savedType;
}

// A long counted repeat puts hundreds of its copies in one position's set when the start is
// looked for backwards from the end: the search then takes the Pike VM over the stretch, with
// the same answer, instead of a reverse scan that costs the set's width at every byte.
TEST(Automaton, WideReverseSetsTakeThePikeVm) {
  const std::string run(300, 'a');
  const std::string subject = "ab x" + run + "y";
  const int end = static_cast<int>(subject.size());
  RunOnAutomaton({"x.{0,600}y", subject, 1, {3, end}});
  RunOnAutomaton({"(x).{0,600}(y)", subject, 3, {3, end, 3, 4, end - 1, end}});
  RunOnAutomaton({"x.{0,600}y", "\xce\xb1x" + run + "\xce\xb1y", 1, {2, end + 1}, kUtf8});
  RunOnAutomaton({"x.{0,600}y", subject, -1, {}, 0, 4});
}

// The tables again with the start found by the Pike VM over the DFA's whole stretch, the way
// that stays in use where the reverse scan is switched off.
TEST(Automaton, MatchStartsWithoutTheReverseScan) {
  vre::gAutomatonReverseStart = false;
  for (const MatchCase& c : kStartCases) RunOnAutomaton(c);
  for (const MatchCase& c : kOrderCases) RunOnAutomaton(c);
  for (const MatchCase& c : kContextCases) RunOnAutomaton(c);
  vre::gAutomatonReverseStart = true;
}

// UTF-8 mode: `.` and classes take whole characters; a greedy class or type repeat gives back by
// characters, so it never stops before a continuation byte it could have taken.
const MatchCase kUtf8Cases[] = {
    {".",                   "\xc3\xa9",          1, {0, 2}, kUtf8},
    {".{2}",                "\xc3\xa9x",         1, {0, 3}, kUtf8},
    {"[\xc3\xa9" "a]",      "\xc3\xa9",          1, {0, 2}, kUtf8},
    {"[^ab]",               "\xe2\x82\xac",      1, {0, 3}, kUtf8},   // above 255: negated only
    {"[^ab]+",              "\xe2\x82\xac" "x",  1, {0, 4}, kUtf8},
    {"[^a]",                "\xe2\x82\xac",      1, {0, 3}, kUtf8},   // OpNotChar: whole too
    {"[b-z]",               "\xe2\x82\xac" "x",  1, {3, 4}, kUtf8},
    {"[^ab]*[\\x80-\\xbf]", "\x80\x80",          1, {0, 1}, kUtf8},   // gives back to the floor
    {"[^ab]*?[\\x80-\\xbf]", "\x80\x80",         1, {0, 1}, kUtf8},
    {".*\\xa9",             "\xc3\xa9",          -1, {}, kUtf8},     // \xa9 is U+00A9 here
    {"(.)[a-z]",            "\xc3\xa9" "a",      2, {0, 3, 0, 2}, kUtf8},
    {"\\d+",                "12",                1, {0, 2}},             // byte mode
    {"[\\x80-\\xff]",       "\xc3",              -1, {}, kUtf8},     // cut off by the end
};

TEST(Automaton, Utf8) {
  for (const MatchCase& c : kUtf8Cases) RunOnAutomaton(c);
}

// UTF-8 mode, the sets of characters: types by Unicode properties (ASCII by the type table), classes
// with property terms and ranges above 255, caseless characters by simple case folding. Each set
// becomes the byte sequences of its members' proper encodings; a byte that starts no proper
// character is taken alone where the backtracker takes it so (the negated types; a class reads a
// continuation byte as its own value).
const int kCaseless = OptCaseless;
const MatchCase kUtf8SetCases[] = {
    // pattern                  subject                          result  pairs
    {"\\w+",                     "J\xc3\xbcrgen Wei\xc3\x9f",       1, {0, 7}, kUtf8},
    {"\\w+$",                    "J\xc3\xbcrgen Wei\xc3\x9f",       1, {8, 13}, kUtf8},
    {"\\d+",                     "x\xd9\xa3\xd9\xa4" "5",           1, {1, 6}, kUtf8},  // U+0663 U+0664 5
    {"\\s",                      "a\xe2\x80\x83" "b",               1, {1, 4}, kUtf8},  // em space
    {"\\S+",                     "\xe2\x80\x83\xc3\xa9x ",          1, {3, 6}, kUtf8},
    {"\\W",                      "\xc3\xa9!",                     1, {2, 3}, kUtf8},
    {"\\w",                      "\xe2\x84\xaa",                  1, {0, 3}, kUtf8},  // Kelvin sign: Lu
    {"\\w",                      "\xed\xa0\x80" "a",              1, {3, 4}, kUtf8},  // a surrogate: no letter
    {"\\W",                      "\xed\xa0\x80",                  1, {0, 3}, kUtf8},
    {"\\W+",                     "\x80\x80" "a",                   1, {0, 2}, kUtf8},  // stray bytes alone
    {"\\D",                      "\xfe",                           1, {0, 1}, kUtf8},  // starts nothing
    {"\\W",                      "\xfc\x84\x80\x80\x80\x80",          1, {0, 6}, kUtf8},  // beyond the tables
    {"\\w",                      "\xfc\x84\x80\x80\x80\x80",          -1, {}, kUtf8},
    {"\\D",                      "\xf0\x9f\x98\x80",              1, {0, 4}, kUtf8},
    {"a\\w",                     "a\xe0\x82\xaa",                  -1, {}, kUtf8},     // overlong U+00AA
    {"a[[:alpha:]]",             "a\xf0\x80\x83\xa9",              -1, {}, kUtf8},     // overlong U+00E9
    {"\\w{2}",                   "\xc3\xa9" "a",                   1, {0, 3}, kUtf8},
    {"\\w+?\\d",                 "\xc3\xa9" "b1",                  1, {0, 4}, kUtf8},
    {"(\\w+)(\\w)",              "\xce\xb1\xce\xb2\xce\xb3",          3, {0, 6, 0, 4, 4, 6}, kUtf8},
    {"\\W*[\\x80-\\xbf]",        "\x80\x80",                       1, {0, 1}, kUtf8},  // gives back to the floor
    {"\\W{0,3}[\\x80-\\xbf]",    "\x80\x80",                       1, {0, 1}, kUtf8},
    {"\\W*\\xbf",                "\xc2\xbf",                       1, {0, 2}, kUtf8},  // \xbf is U+00BF
    // Classes with terms and ranges (OpWideClass), read as a class reads characters.
    {"[[:alpha:]]+",             "1Stra\xc3\x9f" "e2",             1, {1, 8}, kUtf8},
    {"[^[:alpha:]]",             "\xc3\xa9" "1",                   1, {2, 3}, kUtf8},
    {"[[:upper:]]",              "a\xc7\x85",                      1, {1, 3}, kUtf8},  // U+01C5: Lt
    {"[[:punct:]]+",             "a\xe2\x80\x94\xe2\x82\xac!",        1, {1, 8}, kUtf8},  // dash, euro, !
    {"[\\x{100}-\\x{17f}]+",     "a\xc4\x80\xc5\xbe" "b",            1, {1, 5}, kUtf8},
    {"[^\\x{100}-\\x{17f}]",     "\xc4\x80" "b",                   1, {2, 3}, kUtf8},
    {"[\\x{1f600}-\\x{1f64f}]",  "a\xf0\x9f\x98\x80",              1, {1, 5}, kUtf8},
    {"[\\x{1f600}-\\x{1f64f}]",  "\xf0\x9f\x98\x80"+std::string(), 1, {0, 4}, kUtf8},
    {"[^\\x{100}]",               "\xc4\x80\xc4\x81",                 1, {2, 4}, kUtf8},
    {"a[^\\x{100}]",              "a\xfe\x84\x80\x80\x80\x80",         1, {0, 7}, kUtf8},  // 0xFE reads as 0xFC
    {"[[:alpha:]\\x{1f600}]+",    "\xce\xb1\xf0\x9f\x98\x80" "b.",     1, {0, 7}, kUtf8},
    {"(?i)[\\x{3b1}-\\x{3b3}]+",  "\xce\x91\xce\x92\xce\xb3",          1, {0, 6}, kUtf8},  // Greek capitals
    {"[[:alpha:]]*\\xbf",          "\xc3\xa9\xc2\xbf",                 1, {0, 4}, kUtf8},
    // Caseless characters by simple case folding.
    {"\xc3\xa9",                 "\xc3\x89",                       1, {0, 2}, kUtf8 | kCaseless},
    {"k",                        "\xe2\x84\xaa",                  1, {0, 3}, kUtf8 | kCaseless},
    {"\xe2\x84\xaa",             "xK",                            1, {1, 2}, kUtf8 | kCaseless},
    {"\xc5\xbf",                 "S",                             1, {0, 1}, kUtf8 | kCaseless},  // long s
    {"stra\xc3\x9f" "e",          "STRA\xe1\xba\x9e" "E",            1, {0, 8}, kUtf8 | kCaseless},
    {"stra\xc3\x9f" "e",          "STRASSE",                       -1, {}, kUtf8 | kCaseless},
    {"\xcf\x83",                 "\xcf\x82",                       1, {0, 2}, kUtf8 | kCaseless},  // final sigma
    {"(?:\xc3\xa9)+",            "x\xc3\x89\xc3\xa9",                1, {1, 5}, kUtf8 | kCaseless},
    {"a\xc3\xa9*b",              "A\xc3\x89\xc3\xa9" "B",            1, {0, 6}, kUtf8 | kCaseless},
    {"\xc3\xa9",                 "\xc3",                           -1, {}, kUtf8 | kCaseless},  // cut off
    {"x(?i)\xc3\xa9",            "X\xc3\x89x\xc3\x89",               1, {0, 3}, kUtf8},  // the whole pattern
    {"[^a]",                     "A\xc3\xa9",                      1, {1, 3}, kUtf8 | kCaseless},
    {"[^a]+",                    "xA\xc3\xa9",                     1, {0, 1}, kUtf8 | kCaseless},
    {"k+",                       "\xe2\x84\xaak",                 1, {0, 4}, kUtf8 | kCaseless},
    // Word boundaries on ASCII text.
    {"\\bfoo\\b",                "a foo.",                        1, {2, 5}, kUtf8},
    {"o\\B",                     "foo",                           1, {1, 2}, kUtf8},
    {"\\b\\w+\\b",               "  ab ",                         1, {2, 4}, kUtf8},
};

TEST(Automaton, Utf8Sets) {
  for (const MatchCase& c : kUtf8SetCases) RunOnAutomaton(c);
}

// Where the program's byte tests are not the backtracker's character tests, the automaton declines
// the search and the backtracker answers: a word boundary beside a character other than ASCII, and
// a lead byte that starts no proper character, which a negated type takes alone.
TEST(Automaton, Utf8DeclinesWhereBytesAreNotCharacters) {
  const MatchCase kCases[] = {
      {"\\b\xc3\xa9",              "\xc3\xa9",                       1, {0, 2}, kUtf8},
      {"x\\b",                     "x\xc3\xa9",                      -1, {}, kUtf8},    // é is a word character
      {"x\\B",                     "x\xc3\xa9",                      1, {0, 1}, kUtf8},
      {"\\w+\\b",                  "ab\xe2\x80\x83",                 1, {0, 2}, kUtf8},   // then an em space
      {"\\S+",                     "a\xc3",                          1, {0, 2}, kUtf8},   // C3 alone
      {"\\W",                      "\xe1\x80" "a",                   1, {0, 1}, kUtf8},
      // Continuation bytes outside a proper character, where a start may be tried.
      {"\\w",                      "\xc1\x81",                       -1, {}, kUtf8},     // overlong A
      {"[^\\x{100}]",               "\xfe\x84\x80\x80\x80\x80",          1, {0, 6}, kUtf8},  // 0xFE reads as 0xFC
      {"[\\x{800}-\\x{ffff}a]",     "\xe0\x9f\xbf\xe0\xa0\x80",          1, {3, 6}, kUtf8},  // overlong first
  };
  for (const MatchCase& c : kCases) {
    RunMatchCase(c);
    CompiledPtr pattern = CompileOrFail(c.pattern, c.options);
    ASSERT_TRUE(pattern);
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    const long before = gAutomatonAnswers;
    int vector[30];
    vre_exec(pattern.get(), nullptr, c.subject.data(), int(c.subject.size()), 0, 0, vector, 30);
    EXPECT_EQ(gAutomatonAnswers.load(), before) << c.pattern;
  }
}

// Continuation bytes that belong to no character may start a match after the start offset, which
// the DFA's byte classes cannot tell from those inside a character: the automaton declines such a
// search and the backtracker answers.
const MatchCase kStrayContinuationCases[] = {
    {"[^ab]*[\\x80-\\xbf]", "x\x80\x80",         1, {1, 2}, kUtf8},   // not {0, 3}
    {"[^ab]",               "\xc0\x80",          1, {1, 2}, kUtf8},  // overlong: no member
};

TEST(Automaton, StrayContinuationBytes) {
  for (const MatchCase& c : kStrayContinuationCases) RunMatchCase(c);
}

// Where the scan jumps to the next start byte, the state it lands in tells what the byte before
// was: a continuation byte after the lead byte of a two-byte character is inside it, one after
// another byte may be a stray one. A record made by hand whose bitmap holds the continuation
// bytes alone makes the scan jump over the lead byte of \xc3\xa9 to its \xa9 (no start inside
// a character), then over the x to the stray \x80, which U+0080 matches.
TEST(Automaton, JumpsToContinuationBytes) {
  CompiledPtr pattern = CompileOrFail("[\\x{80}-\\x{bf}]", OptUtf8);
  ASSERT_TRUE(pattern);
  StudyData study{};
  study.flags = kStudyHasStartBitmap;
  for (int c = 0x80; c <= 0xBF; ++c) study.startBitmap[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
  const std::string subjects[] = {"x\xc3\xa9x\x80", "x\xc3\xa9x\xc3\xa9x\x80"};
  for (const std::string& subject : subjects) {
    const int end = static_cast<int>(subject.size());
    for (int round = 0; round < 2; ++round) {  // the second on the states the first kept
      for (MatcherChoice choice : {MatcherChoice::kBacktracker, MatcherChoice::kAutomaton}) {
        ScopedMatcherChoice chosen(choice);
        int vector[3] = {-77, -77, -77};
        EXPECT_EQ(vre_exec(pattern.get(), &study, subject.data(), end, 0, 0, vector, 3), 1) << subject;
        EXPECT_EQ(vector[0], end - 1) << subject;
        EXPECT_EQ(vector[1], end) << subject;
      }
    }
  }
}

// The reverse scan asks which of the positions a match could start from the search allows only
// from the smallest up, a list at a time. A record made by hand that admits x and a alone puts 70
// such positions (the b run, from which the second alternative matches) below the one the search
// allows (the a), while the start at the x keeps the DFA's threads alive over them: the a comes
// in the first list of positions and the b run fills the second with positions none of which is
// allowed.
TEST(Automaton, ReverseScanAllowedStartAboveManyOthers) {
  CompiledPtr pattern = CompileOrFail("x[ab]*c|[ab]*d", 0);
  ASSERT_TRUE(pattern);
  StudyData study{};
  study.flags = kStudyHasStartBitmap;
  for (int c : {'x', 'a'}) study.startBitmap[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
  const std::string subject = "x" + std::string(70, 'b') + "ad";
  const int end = static_cast<int>(subject.size());
  for (MatcherChoice choice : {MatcherChoice::kBacktracker, MatcherChoice::kAutomaton}) {
    ScopedMatcherChoice chosen(choice);
    const long answers = gAutomatonAnswers;
    int vector[3] = {-77, -77, -77};
    EXPECT_EQ(vre_exec(pattern.get(), &study, subject.data(), end, 0, 0, vector, 3), 1);
    EXPECT_EQ(vector[0], end - 2);
    EXPECT_EQ(vector[1], end);
    if (choice == MatcherChoice::kAutomaton) {
      EXPECT_EQ(gAutomatonAnswers.load(), answers + 1);
    }
  }
}

// The automaton tries exactly the starts vre_exec's scan would try, also where a start-position
// optimisation of the header is wrong: ab|c assembled with b as its required byte (the compiler
// would give none) has no start after the last b, so the c after it is never found.
TEST(Automaton, StartsFollowTheRequiredByte) {
  using namespace hand;
  PatternPtr pattern = Assemble(Whole({Chars("ab"), Chars("c")}), {OptRequiredByteKnown, 0, 0, 0, 'b'});
  const std::string pad(50, 'x');
  struct Case {
    std::string subject;
    int result;
    int start;
  };
  // The first b makes the scan know its transition, so that it passes the last b in its inner loop.
  const Case cases[] = {{"xb" + pad + "b" + pad + "c", ResultNoMatch, -1}, {pad + "cb" + pad, 1, 50}, {"c", ResultNoMatch, -1}};
  for (const Case& c : cases) {
    for (MatcherChoice choice : {MatcherChoice::kBacktracker, MatcherChoice::kAutomaton}) {
      ScopedMatcherChoice chosen(choice);
      const long before = gAutomatonAnswers;
      int vector[3] = {-77, -77, -77};
      EXPECT_EQ(vre_exec(pattern.get(), nullptr, c.subject.data(), int(c.subject.size()), 0, 0, vector, 3),
                c.result) << c.subject;
      if (c.result > 0) {
        EXPECT_EQ(vector[0], c.start) << c.subject;
      }
      if (choice == MatcherChoice::kAutomaton) {
        EXPECT_EQ(gAutomatonAnswers.load(), before + 1);
      }
    }
  }
}

// Vector sizes: every group must be recordable for the automaton; otherwise the backtracker
// answers, with its result 0 for a vector too small.
TEST(Automaton, VectorSizes) {
  RunOnAutomaton({"(a)(b)", "ab", 3, {0, 2, 0, 1, 1, 2}}, 9);
  RunOnAutomaton({"ab", "ab", 0, {}}, 0);                  // no room for pair 0
  RunOnAutomaton({"ab", "xab", 1, {1, 3}}, 3);
  RunMatchCase({"(a)(b)", "ab", 0, {0, 2, 0, 1}}, 6);       // group 2 cannot be recorded
  // Fifteen groups and sixteen: the pairs the automaton works in fit its own room, or do not.
  for (int groups : {15, 16}) {
    std::string pattern, subject;
    std::vector<int> pairs = {0, groups};
    for (int n = 0; n < groups; ++n) {
      pattern += std::string("(") + static_cast<char>('a' + n) + ")";
      subject += static_cast<char>('a' + n);
      pairs.push_back(n);
      pairs.push_back(n + 1);
    }
    RunOnAutomaton({pattern.c_str(), subject, groups + 1, pairs});
  }
}

// Constructs left to the backtracker: the automaton declines them.
TEST(Automaton, LeavesTheRestToTheBacktracker) {
  struct Left {
    const char* pattern;
    int options;
  };
  const Left kPatterns[] = {
      {"(a)\\1", 0},     {"(?=a)a", 0},        {"(?!b)a", 0},    {"(?<=x)a", 0},
      {"(?<!x)a", 0},     {"(?>a+)", 0},        {"(a)?(?(1)a|b)", 0}, {"(a(?R)|b)", 0},
  };
  for (const Left& left : kPatterns) {
    const char* text = left.pattern;
    CompiledPtr pattern = CompileOrFail(text, left.options);
    ASSERT_TRUE(pattern);
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    const long before = gAutomatonAnswers;
    int vector[30];
    EXPECT_GE(vre_exec(pattern.get(), nullptr, "xab", 3, 0, 0, vector, 30), -1) << text;
    EXPECT_EQ(gAutomatonAnswers.load(), before) << text;
  }
}

std::string Subject(size_t as, const char* tail) { return std::string(as, 'a') + tail; }

// A state budget too small for the pattern's states: the automaton gives up for the call and the
// backtracker answers, with the same result.
TEST(Automaton, StateBudgetFallsBack) {
  const size_t saved = vre::gAutomatonStateBudget;
  vre::gAutomatonStateBudget = 1024;
  CompiledPtr pattern = CompileOrFail("(?:[a-q][^u-z]{13}x|b{5,9}c)", 0);
  std::string subject;
  for (int i = 0; i < 4000; ++i) subject += static_cast<char>('a' + (i * 7) % 26);
  subject += "bbbbbbc";
  int vector[3];
  {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    const long before = gAutomatonAnswers;
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, vector, 3), 1);
    EXPECT_EQ(gAutomatonAnswers.load(), before);  // declined
  }
  EXPECT_EQ(vector[1], int(subject.size()));
  vre::gAutomatonStateBudget = saved;
  // With the default budget the automaton answers the same.
  RunMatchCase({"(?:[a-q][^u-z]{13}x|b{5,9}c)", subject, 1, {int(subject.size()) - 7, int(subject.size())}}, 3);
}

// A state budget that the scan fills several times, each after it has gone far enough: the cache
// is emptied and the scan goes on, with the backtracker's answer. The subject comes in phases of
// three letters each, and each phase needs the states of one branch only.
TEST(Automaton, StateCacheEmptiedAndRefilled) {
  const size_t saved = vre::gAutomatonStateBudget;
  vre::gAutomatonStateBudget = 4096;
  std::string subject;
  unsigned x = 7;
  for (int phase = 0; phase < 8; ++phase) {
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245 + 12345;
      subject += static_cast<char>('a' + 3 * phase + (x >> 16) % 3);
    }
  }
  subject += std::string(12, 's') + "x";
  CompiledPtr pattern = CompileOrFail(
      "(?:[a-c]{12}|[d-f]{12}|[g-i]{12}|[j-l]{12}|[m-o]{12}|[p-r]{12}|[s-u]{12})x", 0);
  int expected[3];
  int found[3];
  int want;
  {
    ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
    want = vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, expected, 3);
  }
  {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    const long answers = gAutomatonAnswers;
    const long resets = vre::gAutomatonCacheResets;
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, found, 3), want);
    EXPECT_EQ(gAutomatonAnswers.load(), answers + 1);
    EXPECT_GE(vre::gAutomatonCacheResets.load(), resets + 2);
  }
  EXPECT_EQ(want, 1);
  EXPECT_EQ(found[0], expected[0]);
  EXPECT_EQ(found[1], expected[1]);
  EXPECT_EQ(expected[1], int(subject.size()));
  vre::gAutomatonStateBudget = saved;
}

// Every allocation the automaton makes may fail: the call then falls back to the backtracker and
// answers the same, and nothing is left allocated.
TEST(Automaton, AllocationFailureFallsBack) {
  CompiledPtr pattern = CompileOrFail("(a|b)*c", 0);
  const std::string subject = Subject(3000, "bc");
  for (long k = 1; k < 200; ++k) {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    ScopedAllocHooks hooks(k);
    int vector[6];
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, vector, 6), 2);
    EXPECT_EQ(vector[0], 0);
    EXPECT_EQ(vector[1], int(subject.size()));
    EXPECT_EQ(vector[2], int(subject.size()) - 2);
    EXPECT_TRUE(hooks.record().live.empty()) << "allocation " << k;
    EXPECT_FALSE(hooks.record().foreignFree);
  }
}

// The same in UTF-8 mode, where the sets' tables (by hash), remembered trees and runs of characters
// are allocated too; and from several threads at once, the first of which may build the runs of
// the Unicode properties that every call then reads.
TEST(Automaton, Utf8AllocationFailureFallsBack) {
  CompiledPtr pattern = CompileOrFail("(\\w+)\\s[[:alpha:]]{2}\\W", kUtf8);
  const std::string subject = std::string(50, 'x') + "\xce\xb1\xce\xb2\xce\xb3 \xce\xb4\xce\xb5!";
  const long before = gAutomatonAnswers;
  for (long k = 1; k < 400; ++k) {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    ScopedAllocHooks hooks(k);
    int vector[6];
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, vector, 6), 2);
    EXPECT_EQ(vector[0], 0);
    EXPECT_EQ(vector[1], 62);
    EXPECT_EQ(vector[3], 56);
    EXPECT_TRUE(hooks.record().live.empty()) << "allocation " << k;
    EXPECT_FALSE(hooks.record().foreignFree);
  }
  EXPECT_GT(gAutomatonAnswers.load(), before);  // the later rounds fail no allocation it makes
}

// The same where the start comes from the reverse scan alone (no groups, so no Pike VM): its
// tables and cached steps are allocated too, under the default state budget and a small one.
TEST(Automaton, ReverseScanAllocationFailureFallsBack) {
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+c", 0);
  const std::string subject = std::string(40, '.') + "ab  cd  abc";
  const size_t saved = vre::gAutomatonStateBudget;
  for (size_t budget : {saved, size_t{8192}}) {
    vre::gAutomatonStateBudget = budget;
    const long before = gAutomatonAnswers;
    for (long k = 1; k < 200; ++k) {
      ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
      ScopedAllocHooks hooks(k);
      int vector[3];
      EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, vector, 3), 1);
      EXPECT_EQ(vector[0], 44);
      EXPECT_EQ(vector[1], 51);
      EXPECT_TRUE(hooks.record().live.empty()) << "allocation " << k;
      EXPECT_FALSE(hooks.record().foreignFree);
    }
    EXPECT_GT(gAutomatonAnswers.load(), before);
  }
  vre::gAutomatonStateBudget = saved;
}

// A search whose DFA runs on states kept from an earlier one takes the same transitions without
// stopping to make them: it must still note every byte it read, so that the check of the bytes
// beside a `\B` (ASCII only in UTF-8 mode) covers the Greek letter before the x here, and the
// backtracker answers, as it did the first time.
TEST(Automaton, KeptStatesStillNoteTheBytesRead) {
  CompiledPtr pattern = CompileOrFail("\\Bxa", kUtf8 | OptCaseless);
  const std::string subject = "aa\xcf\x82xaaa\xcf\x82xaaa\xcf\x82x";
  for (int round = 0; round < 3; ++round) {
    ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
    int vector[3];
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 1, 0, vector, 3), 1)
        << "round " << round;
    EXPECT_EQ(vector[0], 4);
    EXPECT_EQ(vector[1], 6);
  }
}

TEST(Automaton, Utf8ConcurrentCalls) {
  CompiledPtr pattern = CompileOrFail("([[:alpha:]]+)\\d", kUtf8);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);  // once, as in ConcurrentCalls
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::string subject(size_t(t) + 1, '.');
      for (int i = 0; i < 2000 + 10 * t; ++i) subject += "\xc3\xa9";
      subject += "\xd9\xa3";
      const int length = int(subject.size());
      for (int round = 0; round < 3; ++round) {
        int vector[6];
        const int r = vre_exec(pattern.get(), nullptr, subject.data(), length, 0, 0, vector, 6);
        if (r != 2 || vector[0] != t + 1 || vector[1] != length || vector[3] != length - 2) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Long subjects the backtracker cannot finish are answered, in the automatic choice.
TEST(Automaton, LongSubjects) {
  CompiledPtr star = CompileOrFail("(a|b)*c", 0);
  const std::string run = Subject(1 << 20, "c");
  int vector[6];
  EXPECT_EQ(vre_exec(star.get(), nullptr, run.data(), int(run.size()), 0, 0, vector, 6), 2);
  EXPECT_EQ(vector[1], int(run.size()));
  EXPECT_EQ(vector[2], int(run.size()) - 2);
  CompiledPtr nested = CompileOrFail("(a+)+[bc]", 0);
  const std::string as = Subject(1 << 20, "");
  EXPECT_EQ(vre_exec(nested.get(), nullptr, as.data(), int(as.size()), 0, 0, vector, 6), ResultNoMatch);
  CompiledPtr dots = CompileOrFail(".X(.+)+X", 0);
  const std::string text = "bbbbXcX" + std::string(1 << 20, 'a');
  EXPECT_EQ(vre_exec(dots.get(), nullptr, text.data(), int(text.size()), 0, 0, vector, 6), 2);
  EXPECT_EQ(vector[0], 3);
  EXPECT_EQ(vector[1], 7);
  EXPECT_EQ(vector[2], 5);
  EXPECT_EQ(vector[3], 6);
}

// The Pike VM passes a new start whose threads would all meet byte instructions already taken
// at that position; noted from the first position on, every ordered, context and UTF-8 case and
// long runs (where later starts are needed once the earlier threads die) answer the same.
TEST(Automaton, PikeVmPassesStartsThatAddNothing) {
  struct MemoFromTheStart {
    int saved = vre::gPikeMemoAfter;
    MemoFromTheStart() { vre::gPikeMemoAfter = 0; }
    ~MemoFromTheStart() { vre::gPikeMemoAfter = saved; }
  } memo;
  for (const MatchCase& c : kOrderCases) RunOnAutomaton(c);
  for (const MatchCase& c : kContextCases) RunOnAutomaton(c);
  for (const MatchCase& c : kUtf8Cases) RunOnAutomaton(c);
  const std::string run = std::string(300, 'a') + "c";
  RunOnAutomaton({"(a|b)*c", run, 2, {0, 301, 299, 300}});
  const std::string dying = std::string(100, 'a') + "xab" + std::string(100, 'b') + "c";
  RunOnAutomaton({"(a+x)?(ab+c|b)", dying, 3, {0, 204, 0, 101, 101, 204}});
  RunOnAutomaton({"(a+b)+c|(b+c)", dying, 3, {102, 204, -1, -1, 102, 204}});
  RunOnAutomaton({"(?:a|ab)(b*)c", dying, 2, {101, 204, 102, 203}});
  // A start that reaches the end before any byte is never passed.
  RunOnAutomaton({"\\B|\\bx", "aaab", 1, {1, 1}});
  RunOnAutomaton({"(?:a+c|\\B)", "aaab", 1, {1, 1}});
}

// The Pike VM's marks carry counters that go on from one search to the next and start again, with
// every mark cleared, when they reach their limit. With a limit of a few positions they wrap
// within runs and between them: in the closures, in the steps, and in the notes of what a start
// reaches. Every case, each searched twice in a row on the marks the first search left, and
// long runs answer the same, from one start and over the DFA's whole stretch.
TEST(Automaton, PikeVmMarksWrapAround) {
  struct Saved {
    uint32_t limit = vre::gPikeStampLimit;
    int memo = vre::gPikeMemoAfter;
    ~Saved() {
      vre::gPikeStampLimit = limit;
      vre::gPikeMemoAfter = memo;
      vre::gAutomatonReverseStart = true;
    }
  } saved;
  const std::string dying = std::string(100, 'a') + "xab" + std::string(100, 'b') + "c";
  const std::string words = "\xc3\x9c" "bung und Zeitung \xce\xb1\xce\xbb\xcf\x86\xce\xb1 walking";
  for (const uint32_t limit : {1u, 2u, 7u}) {
    for (const int memoAfter : {64, 0}) {
      for (const bool reverse : {true, false}) {
        vre::gPikeStampLimit = limit;
        vre::gPikeMemoAfter = memoAfter;
        vre::gAutomatonReverseStart = reverse;
        SCOPED_TRACE(testing::Message() << "limit " << limit << ", memo after " << memoAfter
                                        << (reverse ? ", reverse scan" : ", whole stretch"));
        auto twice = [](const auto& table) {
          for (const MatchCase& c : table) {
            RunOnAutomaton(c);
            RunOnAutomaton(c);
          }
        };
        twice(kOrderCases);
        twice(kContextCases);
        twice(kUtf8Cases);
        RunOnAutomaton({"(a+x)?(ab+c|b)", dying, 3, {0, 204, 0, 101, 101, 204}});
        RunOnAutomaton({"(a+b)+c|(b+c)", dying, 3, {102, 204, -1, -1, 102, 204}});
        RunOnAutomaton({"(?:a|ab)(b*)c", dying, 2, {101, 204, 102, 203}});
        RunOnAutomaton({"(\\w+)\\s+(\\w+)ung", words, 3, {7, 18, 7, 10, 11, 15}, kUtf8});
        RunOnAutomaton({"(\\w+)\\s+(\\w+)ung", words, 3, {8, 18, 8, 10, 11, 15}, kUtf8, 8});
      }
    }
  }
}

// While no thread is alive the DFA skips to the next byte a start may take, sixteen bytes at a
// time against the runs of start bytes: each run's first and last byte after a long gap is
// found, with one run, several, runs at the ends of the byte range, and more runs than the
// block compare takes.
TEST(Automaton, SkipsToEachStartByte) {
  struct Set {
    const char* pattern;
    const char* edges;  // the first and last byte of each run
  };
  const Set sets[] = {
      {"[0-9]x", "09"},
      {"[a-cx-z0-2]x", "acxz02"},
      {"[\\x01-\\x03\\xf0-\\xff]x", "\x01\x03\xf0\xff"},
      {"[ACEGIKMOQ]x", "ACEGIKMOQ"},
      {"[\\x80\\x82]x", "\x80\x82"},
  };
  for (const Set& set : sets) {
    for (const char* edge = set.edges; *edge; ++edge) {
      for (size_t gap : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{40}}) {
        const std::string subject = "Bx" + std::string(gap, '_') + *edge + "x__";
        const int at = static_cast<int>(gap) + 2;
        RunOnAutomaton({set.pattern, subject, 1, {at, at + 2}}, 3);
      }
    }
  }
}

// Where the skip lands, the byte before decides \\b, \\B and ^: a landing in one context must
// not serve a later one in another.
TEST(Automaton, LandsInTheContextOfTheByteBefore) {
  const std::string gap(30, '_');
  const std::string lineStart = gap + " x" + gap + "\nx";
  const std::string notBoundary = gap + " x" + gap + "ax";
  const std::string boundary = gap + "ax" + gap + " x";
  RunOnAutomaton({"(?m)^x", lineStart, 1, {int(lineStart.size()) - 1, int(lineStart.size())}}, 3);
  RunOnAutomaton({"\\Bx", notBoundary, 1, {int(notBoundary.size()) - 1, int(notBoundary.size())}}, 3);
  RunOnAutomaton({"\\bx", boundary, 1, {int(boundary.size()) - 1, int(boundary.size())}}, 3);
}

// An attempt that a probe stops (here inside group 1, whose working slot it has set) is tried
// again from the state a failed attempt leaves, so the backtracker's later match reports the same
// working slots as the backtracker alone; the look-ahead keeps the automaton out.
TEST(Automaton, ProbeStopsLeaveNoWorkingSlots) {
  const std::string subject = std::string(16, 'a') + "c";
  RunMatchCase({"(a+)+b|(?=c)(c)", subject, 3, {16, 17, -1, -1, 16, 17}});
  RunMatchCase({"(a+)+b|(?=c)(c)", subject, 3, {16, 17, -1, -1, 16, 17}}, 9);
}

// The hand-over races a backtracker that moves fast (here it skips from x to x, a few matcher
// calls each): the DFA goes on only when it was faster, otherwise the backtracker resumes where
// the DFA found that no earlier start matches. Both verdicts give the backtracker's answer,
// whether the match lies after the race, across its checks (alive when the DFA stops) or
// nowhere, with and without the study record; a search that explodes after a lost race still
// gets the automaton's answer.
TEST(Automaton, RaceAgainstAFastBacktracker) {
  struct Verdict {
    vre::RaceVerdict saved;
    explicit Verdict(vre::RaceVerdict v) : saved(vre::gRaceVerdict) { vre::gRaceVerdict = v; }
    ~Verdict() { vre::gRaceVerdict = saved; }
  };
  struct Case {
    const char* pattern;
    int options;
    const char* chunk;  // repeated before the tail
    std::string tail;
  };
  // A small base budget keeps the explosion quick; what grows with the subject stays.
  struct Limits {
    vre::MatchLimits saved = vre::gMatchLimits;
    Limits() { vre::gMatchLimits.stepBase = 50000; }
    ~Limits() { vre::gMatchLimits = saved; }
  } limits;
  const std::string longMatch = "xx@" + std::string(12000, 'y') + ".z";
  const Case cases[] = {
      {"(x+)@(y+)\\.z", 0, "cd x@ ef ", "xx@yy.z"},
      {"(x+)@(y+)\\.z", 0, "cd x@ ef ", longMatch},
      {"(x+)@(y+)\\.z", 0, "cd x@ ef ", "xx@yy.q z"},
      {"(x+)@(y+)\\.z", kUtf8, "\xc3\xa9 x@ \xe2\x82\xac ", "\xc3\xa9xx@yy.z"},
      {"(?m)^(x+)@(y+)\\.z$", 0, "cd\nx@ ef\n", "\nxx@yy.z\n"},
      {"(x+)@(y+)\\.z|(a+)+b", 0, "cd x@ ef ", std::string(40, 'a') + "c xx@y.z"},
  };
  for (const Case& c : cases) {
    CompiledPtr pattern = CompileOrFail(c.pattern, c.options);
    ASSERT_TRUE(pattern);
    const char* error = nullptr;
    StudyData* study = vre_study(pattern.get(), 0, &error);
    const std::string chunk = c.chunk;
    // The explosion costs the backtracker its whole budget, which grows with the subject.
    std::vector<size_t> placements = {c.tail[0] == 'a' ? size_t{8000} : size_t{24000}};
    if (c.tail == longMatch) {
      // Matches placed at offsets closer than their length, so that some lie across each point
      // where the DFA checks, wherever the backtracker's probes end.
      for (size_t chunks = 500; chunks <= 34000; chunks += 1200) placements.push_back(chunks);
    }
    long lost = 0;
    long answered = 0;
    for (const StudyData* record : {static_cast<const StudyData*>(nullptr), static_cast<const StudyData*>(study)}) {
      for (size_t chunks : placements) {
        std::string subject;
        for (size_t i = 0; i < chunks; ++i) subject += chunk;
        subject += c.tail + chunk + chunk;
        const int length = static_cast<int>(subject.size());
        std::vector<int> want(30, -77);
        int expected;
        {
          // The reference: the backtracker alone, or the automaton alone where the backtracker
          // reaches its limit.
          ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
          expected = vre_exec(pattern.get(), record, subject.data(), length, 0, 0, want.data(), 30);
        }
        if (expected == ResultMatchLimit) {
          ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
          expected = vre_exec(pattern.get(), record, subject.data(), length, 0, 0, want.data(), 30);
        }
        ASSERT_NE(expected, ResultMatchLimit);
        for (vre::RaceVerdict verdict : {vre::RaceVerdict::kDfaLoses, vre::RaceVerdict::kDfaWins,
                                         vre::RaceVerdict::kByTime}) {
          // Of the many placements, the lost race (which resumes the backtracker) is the one
          // that needs them all.
          if (verdict != vre::RaceVerdict::kDfaLoses && placements.size() > 1 && chunks % 6000 != 500) continue;
          Verdict scoped(verdict);
          // The race is the hand-over of a pattern without figures: none from the calls before.
          vre::AutomatonCacheRelease();
          const long lostBefore = vre::gAutomatonRacesLost;
          const long answersBefore = gAutomatonAnswers;
          std::vector<int> got(30, -77);
          EXPECT_EQ(vre_exec(pattern.get(), record, subject.data(), length, 0, 0, got.data(), 30), expected)
              << c.pattern << " " << chunks;
          EXPECT_EQ(got, want) << c.pattern << " " << chunks << " verdict " << int(verdict);
          if (verdict == vre::RaceVerdict::kDfaLoses) lost += vre::gAutomatonRacesLost - lostBefore;
          if (verdict == vre::RaceVerdict::kDfaWins) {
            EXPECT_EQ(vre::gAutomatonRacesLost.load(), lostBefore);
            answered += gAutomatonAnswers - answersBefore;
          }
        }
      }
    }
    EXPECT_GT(lost, 0) << c.pattern;
    EXPECT_GT(answered, 0) << c.pattern;
    if (study) vre_free(study);
  }
}

// One compiled pattern searched from several threads with the automaton: every thread gets its
// own answer (the automaton's state lives in the call).
TEST(Automaton, ConcurrentCalls) {
  CompiledPtr pattern = CompileOrFail("([a-c]+)d", 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Chosen once for all threads: a choice each thread made and put back would leave the one a
  // thread saw when another had made it.
  ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::string subject = std::string(size_t(t) + 1, 'x') + std::string(20000 + 100 * t, 'b') + "d";
      for (int round = 0; round < 5; ++round) {
        int vector[6];
        const int r = vre_exec(pattern.get(), nullptr, subject.data(), int(subject.size()), 0, 0, vector, 6);
        if (r != 2 || vector[0] != t + 1 || vector[1] != int(subject.size()) || vector[2] != t + 1) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
