// The matcher and vre_exec on compiled patterns: groups, assertions, anchors, single items and
// repeats, the match entry's options and scans, line-end types, and inputs that have broken
// other engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiled_cases.h"

namespace {

const int kUtf8 = OptUtf8;
const int kCaseless = OptCaseless;
const int kMultiline = OptMultiline;

// Groups, alternation, assertions, atomic groups, conditionals, options and recursion.
const MatchCase kGroupCases[] = {
    // pattern                     subject        result  pairs
    {"(a|b)*c",                    "xxabc",       2, {2, 5, 3, 4}},
    {"(a*)*b",                     "aab",         2, {0, 3, 2, 2}},   // empty iteration ends it
    {"(?=(a))a",                   "a",           2, {0, 1, 0, 1}},   // capture in look-ahead
    {"(?!(a))b",                   "b",           1, {0, 1, -1, -1}},
    {"(?<=a)b",                    "b",           -1, {}},
    {"(?<!a)b",                    "b",           1, {0, 1}},
    {"(?<=\\xe9)x",                "\xe9x",       1, {1, 2}},         // byte mode: one byte each
    {"(?<=..)x",                   "\xe9\xa9x",   1, {2, 3}},
    {"(?<=.)x",                    "\xc3\xa9x",   1, {2, 3}, kUtf8},  // one two-byte character
    {"(?<=ab|c)x",                 "cx abx",      1, {1, 2}},
    {"(?>a|ab)c",                  "abc",         -1, {}},
    {"(?>a+)b",                    "aaab",        1, {0, 4}},
    {"(?>a+)ab",                   "aaab",        -1, {}},
    {"(x)?(?(1)a)b",               "b",           1, {0, 1}},         // unset, no second branch
    {"(x)?(?(1)a|c)",              "xa",          2, {0, 2, 0, 1}},
    {"(x)?(?(1)a|c)",              "c",           1, {0, 1}},
    // A false condition without a second branch inside a repeated group: every iteration
    // counts, none is taken for an empty one.
    {"(?:x(?(1)a))*y",             "xxy",         1, {0, 3}},
    {"(?:x(?(?=z)a))*y",           "xxy",         1, {0, 3}},
    {"(?:x(?(?=x)a|))*y",          "xxy",         1, {1, 3}},    // the first x needs an a
    {"(?(?=a)ab|cd)",              "xcd",         1, {1, 3}},
    {"(?(?!a)cd|ab)",              "ab",          1, {0, 2}},
    {"a(?i:b)c",                   "aBC",         -1, {}},
    {"a(?i:b)c",                   "aBc",         1, {0, 3}},
    {"(a(?i)b|c)",                 "aB",          2, {0, 2, 0, 2}},
    {"(a(?i)b|c)",                 "C",           2, {0, 1, 0, 1}},   // later branches too
    {"\\((?:[^()]|(?R))*\\)",      "x(a(b)c)y",   1, {1, 8}},
    {"(?:(a)(?R)|b)",              "aab",         2, {0, 3, 1, 2}},   // pairs below U/3 stay
    {"(a)+",                       "aaa",         2, {0, 3, 2, 3}},   // last iteration
    {"(a|ab)(c|bcd)(d*)",          "abcd",        4, {0, 4, 0, 1, 1, 4, 4, 4}},
    {"(?:a|b)*?c",                 "abac",        1, {0, 4}},
    {"(ab){2,3}",                  "abababab",    2, {0, 6, 4, 6}},
    {"(ab){2,3}?",                 "abababab",    2, {0, 4, 2, 4}},
    {"(a)|(b)",                    "b",           3, {0, 1, -1, -1, 0, 1}},
    {"(?:(a)c|ab)*",               "acab",        2, {0, 4, 0, 1}},   // failed iteration undone
};

TEST(Matcher, Groups) {
  for (const MatchCase& c : kGroupCases) RunMatchCase(c);
}

// An option set inside a group ends with the group, also when the group's end is reached from a
// continuation call made inside it (by the repeat x*), and a recursion runs the pattern with its
// own options, not with those of the group it stands in.
const MatchCase kOptionScopeCases[] = {
    {"(?i)(?:(?-i:x*))B",          "b",           1, {0, 1}},
    {"(?:(?i:x*))b",               "B",           -1, {}},
    {"(?:(?i:a*)b)+C",             "Abc",         -1, {}},    // after a repeated group's end
    {"(?:(?i:a*)b)+C",             "AbC",         1, {0, 3}},
    {"(?:(?s:x*))a.",              "a\n",        -1, {}},
    {"(?s)(?:(?-s:x*))a.",         "a\n",        1, {0, 2}},
    {"(?:(?m:x*))a$",              "a\nb",       -1, {}},
    {"(?m)(?:(?-m:x*))a$",         "a\nb",       1, {0, 1}},
    {"a(?i:(?R)|b)",               "aAb",         -1, {}},
    {"a(?i:(?R)|b)",               "aaB",         1, {0, 3}},
};

TEST(Matcher, OptionScopes) {
  for (const MatchCase& c : kOptionScopeCases) RunMatchCase(c);
}

// A group's end takes back the record its own branch made, so an enclosing repeated group sees
// its own iteration's start: an optional group skipped or matched empty, a lazy optional group,
// and the further iterations of a repeated (or repeated atomic) group leave nothing behind.
const MatchCase kIterationCases[] = {
    {"(?:a(?:b*)?)+",              "aa",          1, {0, 2}},
    {"(?:a(?:b*)?)+",              "abab",        1, {0, 4}},
    {"(?:x(?:y)?" "?)+",           "xx",          1, {0, 2}},
    {"(?:x(?:y)?)+",               "xx",          1, {0, 2}},
    {"(?:x?(?:a|)+)+",             "xaxa",        1, {0, 4}},
    {"(?:x?(?:a|)+?)+$",           "xaxa",        1, {0, 4}},
    {"(?:x(?>a|)+)+",              "xaxa",        1, {0, 4}},
    {"((?:a(?:b)?)+)c",            "aabac",       2, {0, 5, 0, 4}},
};

TEST(Matcher, IterationRecords) {
  for (const MatchCase& c : kIterationCases) RunMatchCase(c);
}

// A group reports a pair only if it took part in the match returned: what an atomic group, a
// positive assertion, an assertion condition or a recursion captured is put back when the rest of
// the pattern fails after it, also when a later group raises the pair mark past it.
const MatchCase kSettledCaptureCases[] = {
    {"(?>(a))x|a(y)",              "ay",          3, {0, 2, -1, -1, 1, 2}},
    {"(?:(?>(a))+x|a+(y))",        "aay",         3, {0, 3, -1, -1, 2, 3}},
    {"(?:(?=(a))ax|ay)()",         "ay",          3, {0, 2, -1, -1, 2, 2}},
    {"a(?:(?<=(a))x|y)()",         "ay",          3, {0, 2, -1, -1, 2, 2}},
    {"(?:(?(?=(a))ax)|ay)()",      "ay",          3, {0, 2, -1, -1, 2, 2}},
    {"x(?R)y|(a)|xaz()",           "xaz",         3, {0, 3, -1, -1, 3, 3}},
    {"(a)(?:(?=(b))bx|by)()",      "aby",         4, {0, 3, 0, 1, -1, -1, 3, 3}},  // earlier pairs
    // ... and kept when the rest matches
    {"(?>(a))b",                   "ab",          2, {0, 2, 0, 1}},
    {"(?:(?>(a)|b)+)c",            "abac",        2, {0, 4, 2, 3}},
    {"(?=(a))a(b)",                "ab",          3, {0, 2, 0, 1, 1, 2}},
};

// Cases whose answer changes when a repeat runs in the wrong order or ignores a bound, or a
// look-behind steps back the wrong unit.
const MatchCase kRepeatOrderCases[] = {
    // A lazy group repeat takes as few iterations as the rest allows, a greedy one as many.
    {"(?:ab)+?",                   "abab",        1, {0, 2}},
    {"(?:ab)+",                    "abab",        1, {0, 4}},
    {"(?:a|b)+?",                  "ab",          1, {0, 1}},
    {"(a)+?",                      "aa",          2, {0, 1, 0, 1}},
    {"(?:ab)*?c",                  "ababc",       1, {0, 5}},
    {"(?:ab)+?$",                  "abab",        1, {0, 4}},
    {"(?>ab)+?",                   "abab",        1, {0, 2}},
    // A repeated atomic group repeats; each iteration is settled, the repeat is not.
    {"(?>a)+b",                    "aaab",        1, {0, 4}},
    {"(?>ab)+",                    "ababx",       1, {0, 4}},
    {"(?>a|b)*c",                  "abc",         1, {0, 3}},
    {"(?>a)*?b",                   "aab",         1, {0, 3}},
    {"(?>a){2,}b",                 "aaab",        1, {0, 4}},
    // In UTF-8 mode a look-behind steps back characters, in byte mode bytes.
    {"(?<=\xc3\xa9)x",              "\xc3\xa9x",    1, {2, 3}, kUtf8},
    {"(?<=^.)x",                   "\xc3\xa9x",    1, {2, 3}, kUtf8},
    {"(?<!\xc3\xa9)x",              "\xc3\xa9x",    -1, {}, kUtf8},
    {"(?<=\xe2\x80\x94.)x",          "\xe2\x80\x94\xc3\xa9x", 1, {5, 6}, kUtf8},
    {"(?<=^.)x",                   "\xc3\xa9x",    -1, {}},
    // A lazy counted repeat of one byte stops at its maximum.
    {"a{1,2}?b",                   "aaab",        1, {1, 4}},
    {"a{0,1}?b",                   "aab",         1, {1, 3}},
    {"A{1,2}?b",                   "aaab",        1, {1, 4}, kCaseless},
    {"[^x]{1,2}?y",                "aaay",        1, {1, 4}},
    {"\\d{0,2}?x",                 "123x",        1, {1, 4}},
    {"\\D{1,2}?1",                 "aaa1",        1, {1, 4}},
    {".{1,2}?b",                   "aaab",        1, {1, 4}},
    {"[ab]{1,2}?c",                "aaac",        1, {1, 4}},
    {"(a)\\1{0,1}?b",              "aaab",        2, {1, 4, 1, 2}},
};

TEST(Matcher, RepeatOrderAndBounds) {
  for (const MatchCase& c : kRepeatOrderCases) RunMatchCase(c);
}

TEST(Matcher, SettledCaptures) {
  for (const MatchCase& c : kSettledCaptureCases) RunMatchCase(c);
}

// Seventeen groups before the atomic group: the pairs it may have to put back are more than the
// frame keeps, so they go to a block from the allocation hook; without it the match stops with
// ResultOutOfMemory rather than report a pair that took no part.
const char kManyGroupsAtomic[] = "()()()()()()()()()()()()()()()()()(?>(a))x|a(y)";

TEST(Matcher, SettledCapturesBeyondTheFrame) {
  std::vector<int> pairs = {0, 2};
  for (int n = 1; n <= 18; ++n) pairs.insert(pairs.end(), {-1, -1});
  pairs.insert(pairs.end(), {1, 2});
  RunMatchCase({kManyGroupsAtomic, "ay", 20, pairs});
}

// Anchors, word boundaries and the exec options that change them.
const MatchCase kAnchorCases[] = {
    {"^a",      "ba",      -1, {}},
    {"^a",      "b\na",    1, {2, 3}, kMultiline},
    {"^a",      "a",       -1, {}, 0, 0, OptNotBol},
    {"^a",      "a\na",    1, {2, 3}, kMultiline, 0, OptNotBol},
    {"a$",      "a\n",     1, {0, 1}},                  // before a final line end
    {"a$",      "a\nb",    -1, {}},
    {"a$",      "a\n",     -1, {}, OptDollarEndOnly},
    {"a$",      "a",       -1, {}, 0, 0, OptNotEol},
    {"a$",      "a\nb",    1, {0, 1}, kMultiline, 0, OptNotEol},
    {"a$",      "a",       -1, {}, kMultiline, 0, OptNotEol},
    {"a$",      "a\n",     -1, {}, 0, 0, OptNotEol},     // also before a final line end
    {"a\\Z",    "a",       1, {0, 1}, 0, 0, OptNotEol},  // \Z does not look at it
    {"a$",      "a\nb",    1, {0, 1}, kMultiline | OptDollarEndOnly},
    {"a\\Z",    "a\n",     1, {0, 1}},
    {"a\\z",    "a\n",     -1, {}},
    {"\\Aa",    "aa",      1, {0, 1}},
    {"\\Aa",    "aa",      -1, {}, 0, 1},               // \A is offset 0, not the start offset
    {"\\bb",    "a b",     1, {2, 3}},
    {"\\Bb",    "ab b",    1, {1, 2}},
    {"\\bb",    "ab",      -1, {}, 0, 1},               // the byte before the start offset
    {"a\\b",    "a",       1, {0, 1}},                  // the end counts as a non-word
};

TEST(Matcher, Anchors) {
  for (const MatchCase& c : kAnchorCases) RunMatchCase(c);
}

// Single items and their repeats.
const MatchCase kItemCases[] = {
    {"a{5}",               "aaa",                -1, {}},
    // A class or back reference followed by a repeat of its own item: the repeat is no suffix
    // of the class, which is taken exactly once.
    {"x[ab]c*",            "xc",                 -1, {}},
    {"x[ab]c*",            "xacc",               1, {0, 4}},
    {"(a)\\1x?",           "aax",                2, {0, 3, 0, 1}},
    {"(a)\\1x?",           "ax",                 -1, {}},
    {"a*",                 "aAaB",               1, {0, 3}, kCaseless},
    {"\\x83*",             "\x83\x8e\x83x",      1, {0, 3}, kCaseless},   // É and é fold
    {"a.*",                "ab\ncd",             1, {0, 2}},
    {"a.*",                "ab\ncd",             1, {0, 5}, OptDotAll},
    {"a.{0,5}",            "ab\rcd",             1, {0, 2}},
    {".{1,5}",             "\xc3\xa9\nx",        1, {0, 2}, kUtf8},
    {".{1,5}",             "a\xc3",              1, {0, 2}, kUtf8 | OptDotAll},
    {".{2}",               "\xc3\xa9x",          1, {0, 3}, kUtf8},
    {"[\\xe9x]",           "\xc3\xa9",           1, {0, 2}, kUtf8},
    // A character above 255 is in every negated class and in no other.
    {"^[^xy]",             "\xe4\xb8\xad",       1, {0, 3}, kUtf8},
    {"[^,]+",              "a\xe2\x82\xac" "b,c", 1, {0, 5}, kUtf8},
    {"[a-z\xe0]",          "\xe2\x82\xac",       -1, {}, kUtf8},
    {"[\\W]",              "\xe2\x82\xac",       1, {0, 3}, kUtf8},
    {"[\\w]",              "\xe2\x82\xac",       -1, {}, kUtf8},
    // The character tables' upper half is Mac OS Roman: in UTF-8 mode classes judge characters
    // of 128 and more by their Unicode properties instead, so U+00E0 is an [:alpha:] member.
    {"[[:alpha:]]",        "\xc3\xa0",            1, {0, 2}, kUtf8},
    {"^[[:^alpha:]]",      "\xc3\xa0",            -1, {}, kUtf8},
    {"[[:alpha:]]",        "\xe9",                1, {0, 1}},             // byte mode: Mac OS Roman E9
    {"^[^x]",              "\xe4\xb8\xad",       1, {0, 3}, kUtf8},       // one whole character
    {"[\\x80-\\xbf]+\\xa9", "\xa9\xa9",          1, {0, 2}},              // gives back one byte
    {"(a*)\\1+b",          "b",                  2, {0, 1, 0, 0}},        // empty capture
    {"(a)?\\1",            "b",                  -1, {}},                 // unset: fails alone
    {"(a)?\\1*b",          "b",                  1, {0, 1}},              // ... matches empty
    {"(a)\\1",             "aA",                 -1, {}},
    {"(a)\\1",             "aA",                 2, {0, 2, 0, 1}, kCaseless},
    {"(ab)\\1{2}",         "ababab",             2, {0, 6, 0, 2}},
    {"(ab)\\1*?$",         "ababab",             2, {0, 6, 0, 2}},
    {"a??b",               "ab",                 1, {0, 2}},
    {"a??",                "a",                  1, {0, 0}},
    {"a.*?c",              "abcbc",              1, {0, 3}},
    {"a[bc]*?c",           "abcbc",              1, {0, 3}},
    {"x[ab]{2,3}",         "xababa",             1, {0, 4}},
    {"\\d+",               "ab123c",             1, {2, 5}},
    {"\\W+",               "ab, c",              1, {2, 4}},
    {"\\S+\\s",            "  ab c",             1, {2, 5}},
    {"[^a]+",              "aabca",              1, {2, 4}},
    {"[^a]+",              "AAbcA",              1, {2, 4}, kCaseless},
    {"a[^b]*?c",           "axxcc",              1, {0, 4}},
    {"\\D{2,}?1",          "ab1",                1, {0, 3}},
    {"a{2,}b",             "aaab",               1, {0, 4}},
    {"a{0,2}?b",           "aaab",               1, {1, 4}},              // lazy stops at its maximum
    {"a.{0,2}",            "abcd",               1, {0, 3}, OptDotAll},   // dot-all counts too
    {"(ab)\\1*bc",          "abababc",            -1, {}},                 // gives back whole copies
};

TEST(Matcher, ItemsAndRepeats) {
  for (const MatchCase& c : kItemCases) RunMatchCase(c);
}

// A repeat gives back and tries the rest of the pattern; when that rest starts with a literal or
// a class that must match, only positions holding a fitting byte can succeed.
const MatchCase kGiveBackCases[] = {
    {"a.*[xy]",          "axbyc",      1, {0, 4}},
    {"a.*[xy]*c",        "axbyc",      1, {0, 5}},      // the class may match empty
    {"a.*[xy]{0,2}c",    "axbyc",      1, {0, 5}},
    {"a.*[xy]{1,2}c",    "axyc",       1, {0, 4}},
    {"a.*B",             "abxb",       1, {0, 4}, kCaseless},
    {"a\\w*?b",          "axbb",       1, {0, 3}},
    {"a[^c]*?B",         "axbb",       1, {0, 3}, kCaseless},
    {"a.*[\\xe9x]",     "a\xc3\xa9",  1, {0, 3}, kUtf8},
    {"\\d+7",            "1777",       1, {0, 4}},
    {"(\\w+)@(\\w+)",    "ab@cd@",     3, {0, 5, 0, 2, 3, 5}},
    {"x*",               "",           1, {0, 0}},
    {"[a-z]+ing",        "singing",    1, {0, 7}},
};

TEST(Matcher, GivingBack) {
  for (const MatchCase& c : kGiveBackCases) RunMatchCase(c);
}

// In UTF-8 mode a failed attempt moves the scan on by one whole character, and every shortcut of
// the scan (first byte, start bitmap) stops only where a character starts; a start offset inside
// a character is tried as given.
const MatchCase kUtf8ScanCases[] = {
    {"[^\xc3\xa9]",       "\xc3\xa9",         -1, {}, kUtf8},
    {"[^\xc3\xa9]",       "\xc3\xa9x",        1, {2, 3}, kUtf8},
    {"[\\xa9x]",          "\xc3\xa9",         -1, {}, kUtf8},      // U+00A9 is no byte of é
    {"[\\xa9x]",          "\xc3\xa9",         1, {1, 2}, kUtf8, 1},
    {"\xa9",              "\xc3\xa9",         -1, {}, kUtf8},      // a first byte inside é
    {"\xa9",              "\xc3\xa9",         1, {1, 2}, kUtf8, 1},
    {".*x",                "\xc3\xa9x",        1, {1, 3}, kUtf8, 1},
    {"[\\xa9x]",          "\xc3\xa9\xa9",     1, {2, 3}, kUtf8},    // a stray byte of its own
    {"[\\xacx]",          "\xe2\x82\xac",     -1, {}, kUtf8},      // the last byte of a three-byte one
    {"[^a]",               "\xc3\xa9",         1, {0, 1}},                // byte mode: one byte
    {"[^\xc3]",           "\xc3\xa9",         1, {1, 2}},
};

TEST(MatchEntry, Utf8Advancing) {
  for (const MatchCase& c : kUtf8ScanCases) RunMatchCase(c);
}

// In UTF-8 mode a negated character and the negated types \D \S \W take one whole character, alone
// and repeated (counts are characters, giving back steps over whole characters).
const MatchCase kUtf8NegatedItemCases[] = {
    {"a[^x]c",             "a\xc3\xa9" "c",      1, {0, 4}, kUtf8},
    {"\\W",               "\xe2\x80\x94",      1, {0, 3}, kUtf8},
    {"a\\Wc",             "a\xe2\x80\x94" "c",  1, {0, 5}, kUtf8},
    {"\\S\\s",            "\xc3\xa9 ",         1, {0, 3}, kUtf8},
    {"\\D\\d",            "\xc3\xa9" "1",      1, {0, 3}, kUtf8},
    {"[^x]{2}",            "\xc3\xa9",          -1, {}, kUtf8},
    {"[^x]{2}",            "\xc3\xa9\xc3\xa9",   1, {0, 4}, kUtf8},
    {"\\W{2}",            "\xe2\x80\x94",      -1, {}, kUtf8},
    {"\\W{2}c",           "\xe2\x80\x94\xe2\x80\x94" "c", 1, {0, 7}, kUtf8},
    {"[^x]{1,2}?c",        "\xc3\xa9\xc3\xa9\xc3\xa9" "c", 1, {2, 7}, kUtf8},
    {"a[^x]+?c",           "a\xc3\xa9\xc3\xa9" "c", 1, {0, 6}, kUtf8},
    {"[^x]*\xc3\xa9",      "a\xc3\xa9\xc3\xa9",   1, {0, 5}, kUtf8},   // gives back a character
    {"\\W*\xc3\xa9",       "\xe2\x80\x94\xc3\xa9", 1, {0, 5}, kUtf8},
    {"[^x]*(.)",           "a\xc3\xa9",          2, {0, 3, 1, 3}, kUtf8},
    {"\\W*(.)",            "\xe2\x80\x94\xe2\x80\x94", 2, {0, 6, 3, 6}, kUtf8},
    {"a[^x]{0,2}c",        "a\xc3\xa9\xc3\xa9" "c", 1, {0, 6}, kUtf8},
    {"a\\W{1,2}c",         "a\xe2\x80\x94\xe2\x80\x94" "c", 1, {0, 8}, kUtf8},
    {"a[^x]{1,2}?c",       "a\xc3\xa9\xc3\xa9" "c", 1, {0, 6}, kUtf8},
    {"[^X]+",              "\xc3\xa9xa",        1, {0, 2}, kUtf8 | kCaseless},
    {"[^X]{2}",            "\xc3\xa9",          -1, {}, kUtf8 | kCaseless},
    {"[^X]+",              "\xc3\xa9Xa",        1, {0, 2}, kUtf8 | kCaseless},
    {"[^x]{0,2}",          "\xc3\xa9\xc3\xa9\xc3\xa9", 1, {0, 4}, kUtf8},   // counts characters
    {"[^x]?\\w",           "\xc3\xa9" "a",      1, {0, 3}, kUtf8},
    {"\\D{0,1}?\\d",       "\xc3\xa9" "1",      1, {0, 3}, kUtf8},
    {"[^x]{3}",            "\xc3\xa9\xc3",      -1, {}, kUtf8},       // a cut-off character at the end
    {"[^x]{2}",            "\xe4\xb8",          1, {0, 2}, kUtf8},    // no proper character: bytes alone
    {"a[^x]c",             "a\xc3\xa9" "c",      -1, {}},                // byte mode: one byte
    {"a[^x]{2}c",          "a\xc3\xa9" "c",      1, {0, 4}},
};

TEST(Matcher, Utf8NegatedItems) {
  for (const MatchCase& c : kUtf8NegatedItemCases) RunMatchCase(c);
}

// A failed attempt that starts with an unbounded repeat of a one-byte test covers the starts its
// run passed; the search goes on after the run, except where a later start can still match.
const MatchCase kCoveredStartCases[] = {
    {"[a-z]+ing",       "abcdefgh sing",  1, {9, 13}},
    {"([a-z]+)ing",     "abcd sing",      2, {5, 9, 5, 6}},
    {"[a-z]+x",         "abcd",           -1, {}},                // the run reaches the end
    {"[a-z]*?x",        "ab,cx",          1, {3, 5}},             // lazy
    {"\\d+\\.",         "12 34.",         1, {3, 6}},
    {"[^,]+;",          "ab,c;",          1, {3, 5}},
    {"a+b",             "aAab",           1, {2, 4}},             // case-sensitive run
    {"a+b",             "AaXab",          1, {3, 5}, kCaseless},
    {"([a-z]+)\\1",     "abcbc",          2, {1, 5, 1, 3}},       // the group opens at the start
    {"[a-z]{1,3}x",     "abcdx",          1, {1, 5}},             // a bounded run
    {"[a-z]+x|bc",      "abc",            1, {1, 3}},             // another branch
    {"(?:[a-z]+)?1",    "ab1",            1, {0, 3}},
    {"\\s+$",           "   x  ",         1, {4, 6}},
    {"[a-z]+b",         "aab",            1, {1, 3}, 0, 1, OptNotEmpty},
};

// A repeat tests the next byte past the end of a plain group and its branch, and a repeat whose next
// item never takes one of its bytes gives nothing back.
const MatchCase kNextItemCases[] = {
    {"(a+)b",                "aaab",   2, {0, 4, 0, 3}},
    {"(?:a+|b)c",            "aac",    1, {0, 3}},
    {"x(?:(?i)a+|c)b",       "xAAb",   1, {0, 4}},
    {"x(?:(?i)a+|c)b",       "xAAB",   -1, {}},
    {"(?i)x(?:(?-i)a+)b",    "XaaB",   1, {0, 4}},
    {"(?i)x(?:(?-i)a+)b",    "XAab",   -1, {}},
    {"(?:(a+)(?=b))b",       "aab",    2, {0, 3, 0, 2}},   // an assertion's end ends the look
    {"(?:a+)*b",             "aab",    1, {0, 3}},         // a repeated group may go round again
    {"(?>a+)a",              "aaa",    -1, {}},
    {"[a-z]+a",              "bca",    1, {0, 3}},         // gives back to its own byte
    {"a+[ab]",               "aaa",    1, {0, 3}},
    {"[ab]+[bc]",            "abb",    1, {0, 3}},
    {"[ab]+[cd]",            "abd",    1, {0, 3}},
    {"\\w+\\s",              "ab cd",  1, {0, 3}},
    {".*=",                  "a=b=c",  1, {0, 4}},
    {"a.+b",                 "axb\nb", 1, {0, 3}},
    {"(?i)(?:(?-i)B+)b",     "BBB",    1, {0, 3}},         // a caseless next byte takes B too
    {"[a-z]*c",              "abcabcx", 1, {0, 6}},        // gives back to the last c
    {"[a-z]*cx",             "abcabcy", -1, {}},
    {"[a-z]*ca",             "acbcabcx", 1, {0, 5}},
    {".*.*=.*",              "x=xx",   1, {0, 4}},
    {"a.*a",                 "aba",    1, {0, 3}},         // the floor holds the byte
    {"a.*?=",                "ab=c=",  1, {0, 3}},
    {"(\\w+)\\s+\\1",          "ab ab",  2, {0, 5, 0, 2}},   // a character type next
    {"a*\\D",                "aa",     1, {0, 2}},
    {"a*\\d",                "aa1",    1, {0, 3}},
    {"x\\w*\\W",             "xab,",   1, {0, 4}},
    {"a+\\s{2}",             "aa  ",   1, {0, 4}},
    {"a+\\s{2}",             "aa \t",  1, {0, 4}},
    {"[ab]*\\S+",            "ab",     1, {0, 2}},
};

// A repeat of single bytes before a class or a type gives back straight to the next byte that
// class or type takes; after a few calls in vain the plain give-back goes on.
const MatchCase kGiveBackToClassCases[] = {
    {"x\\w*\\d",          "xa1b2c3dd",        1, {0, 7}},
    {"x\\w*[0-5]y",       "xa1b7c3y9",        1, {0, 8}},
    {"x\\w*\\d",          "xabc",             -1, {}},
    {"x\\w*\\d",          "x5ab",             1, {0, 2}},          // the floor holds one
    {"x\\w*\\d",          "xab12",            1, {0, 5}},
    {"x\\w*\\d=",         "x1111111111111",   -1, {}},
    {"x\\w*\\d=",         "x11111111111=11111111111", 1, {0, 13}},
};

// Every match starts with a literal of two bytes or more: the scan looks for all of it.
const MatchCase kLeadingLiteralCases[] = {
    {"abc",                  "ababc",    1, {2, 5}},
    {"(ab)c",                "abxabc",   2, {3, 6, 3, 5}},
    {"(?:ab)+c",             "ababxabc", 1, {5, 8}},
    {"ab",                   "xa",       -1, {}},
    {"ab",                   "ab",       1, {0, 2}},
    {"ab",                   "abab",     1, {2, 4}, 0, 1},
    {"abc",                  "xABC",     1, {1, 4}, kCaseless},
    {"abc",                  "xxxxxxxxxxxxxxxAbC",    1, {15, 18}, kCaseless},  // across blocks
    {"abc",                  "xxxxxxxxxxxxxxxxaBc",   1, {16, 19}, kCaseless},
    {"abc",                  "xxxxxxxxxxxxxxxxxxxxab", -1, {}, kCaseless},
    {"abc",                  "aBxxxxxxxxxxxxxxxxxxAbd abC", 1, {24, 27}, kCaseless},
    {"\\x83x",               "a\x8eX",  1, {1, 3}, kCaseless},          // É and é fold
    // The third byte of a caseless literal decides too: a letter in either case, other bytes as
    // they are, a Mac OS Roman pair; near the end the literal needs all three.
    {"abc",                  "ABxAbd aBC", 1, {7, 10}, kCaseless},
    {"abc",                  "xxAbC" + std::string(20, 'x'), 1, {2, 5}, kCaseless},  // in a block
    {"abc",                  "xxaBc" + std::string(20, 'x'), 1, {2, 5}, kCaseless},
    // The third byte is set up after two failed attempts; it is the literal's least common byte
    // among its first sixteen (k in sherlock), in UTF-8 mode one before any k or s.
    {"abc",                  "ABx ABy xxaBc" + std::string(20, 'x'), 1, {10, 13}, kCaseless},
    {"abc",                  "ABx ABy xxAbC" + std::string(20, 'x'), 1, {10, 13}, kCaseless},
    {"abc",                  "ABx ABy xxaBc", 1, {10, 13}, kCaseless},
    {"abc",                  "ABx ABy xxAbC", 1, {10, 13}, kCaseless},
    {"sherlock",             "shx shy sherlocx SHERLOCK" + std::string(20, 'x'), 1, {17, 25}, kCaseless},
    {"sherlock",             "shx shy sherlocx SHERLOCk" + std::string(20, 'x'), 1, {17, 25}, kCaseless},
    {"sherlock",             "sh sh SHERLOC\xe2\x84\xaa", 1, {6, 16}, kUtf8 | kCaseless},
    {"sherlock",             "sh sh SHERLOC\xe2\x84\xaa" + std::string(20, 'x'), 1, {6, 16}, kUtf8 | kCaseless},
    {"ab-",                  "AB\r AB-",   1, {4, 7}, kCaseless},
    {"\\x83x\\x80",          "a\x8eX\x82 \x8eX\x8a", 1, {5, 8}, kCaseless},
    {"abc",                  std::string(16, 'x') + "AB", -1, {}, kCaseless},
    {"abc",                  std::string(16, 'x') + "ABc", 1, {16, 19}, kCaseless},
    {"ab",                   std::string(16, 'x') + "aB", 1, {16, 18}, kCaseless},
    // UTF-8 mode: a third byte whose partner lies beyond ASCII (k and the Kelvin sign) is not
    // tested by its byte.
    {"abk",                  "xAB\xe2\x84\xaa", 1, {1, 6}, kUtf8 | kCaseless},
    {"kab",                  "x\xe2\x84\xaa" "AB", 1, {1, 6}, kUtf8 | kCaseless},
    {"abc",                  "xaBxAbC",   1, {4, 7}, kUtf8 | kCaseless},
};

// A pattern the study leaves without a start bitmap: the starts are scanned for the bytes of its
// first consuming item, and after a leading \b for the starts of words (or of non-words).
const MatchCase kLeadingItemCases[] = {
    {"\\b\\w+\\b",           "ab cd",     1, {3, 5}, 0, 1},
    {"\\b(\\w+)\\s+\\1\\b",    "the the",   2, {0, 7, 0, 3}},
    {"\\b(\\w+)\\s+\\1\\b",    "a thethe the", -1, {}},
    {"\\b,",                 "a,b",       1, {1, 2}},
    {"\\b,",                 ",a",        -1, {}},
    {"\\b[a-z]+",            "123abc",    -1, {}},
    {"\\b[a-z]+",            "12 abc",    1, {3, 6}},
    {"\\bx",                 "xx",        1, {0, 1}},
    {"\\Bx",                 "ax",        1, {1, 2}},
    {"\\b(?:ab)c",           "xabc abc",  1, {5, 8}},
    {"\\bab",                "xAB AB",    1, {4, 6}, kCaseless},
    {"\\b[a,]",              "x, a",      1, {1, 2}},            // word and non-word bytes
    {"\\b[a,]",              ", a",       1, {2, 3}},
    {"\\b[a-z]*1",           "1",         1, {0, 1}},            // a class that may be empty
    // Enough failed starts that the set is made part-way through the call.
    {"\\b\\w+\\b",           ",,,,,,,,,,,,ab", 1, {12, 14}},
    {"\\b[a-z]+",            "1234567890123abc x", 1, {17, 18}},
    {"\\b[a-z]+",            "1234567890123abc", -1, {}},
};

// A leading run that must be followed by a literal: the starts are found from the literal.
const MatchCase kRunBeforeLiteralCases[] = {
    {"[a-z]+://",          "ab xy://",      1, {3, 8}},
    {"[a-z]+://",          "xy:/ ab://",    1, {5, 10}},
    {"[a-z]*://x",         "://x",          1, {0, 4}},      // the run may be empty
    {"[a-z]+://",          "://",           -1, {}},
    {"([a-z]+)@x",         "ab cd@x",       2, {3, 7, 3, 5}},
    {"[a-z]+@",            "abc@",          1, {1, 4}, 0, 1},  // a start inside a run
    {"[a-z]+@",            "@ ab@",         1, {2, 5}},
    {"\\w+@\\w+",          "x@ y@z",        1, {3, 6}},
    {"\\w+@",              "a@b@",          1, {0, 2}},
    {"\\w+@",              "a@b@",          1, {2, 4}, 0, 2},
    {"[^,]+,x",            "a,b,x",         1, {2, 5}},
    // The literal's bytes are the run's own.
    {"[a-z]+ing",          "xx singing",    1, {3, 10}},
    {"[a-z]+ing",          "ing",           -1, {}},
    {"[a-z]*ing",          "ing",           1, {0, 3}},
    {"[a-z]+ing",          "inging",        1, {0, 6}},
    {"[a-z]+ing",          "ing ing xing",  1, {8, 12}},
    {"[a-z]+aa",           "aaa",           1, {0, 3}},
    {"[a-z]+aa",           "aa",            -1, {}},
    {"[a-z]+i,",           "abi, i,",       1, {0, 4}},
    {"([a-z]+)ing",        "a, thing",      2, {3, 8, 3, 5}},
};

// Matches at line starts: once a call has failed a few times (the sixteen lines of y), a line
// start whose byte no match begins with (past ^) gets no attempt.
const std::string kFailingLines = "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n";
const MatchCase kLineStartByteCases[] = {
    {"^[ \t]*#.*$",  kFailingLines + "a\nb\n  x\n\t# c\n#d", 1, {40, 44}, kMultiline},
    {"^(?:#|!)",     kFailingLines + "x\ny\nz\n\n#",       1, {39, 40}, kMultiline},  // empty line
    {"^ab",          kFailingLines + "x\ny\nz\nAB",        1, {38, 40}, kMultiline | kCaseless},
    {"^(?:b|c)",     kFailingLines + "xx\nyy\nzz\nb",      1, {41, 42}, kMultiline, 1},
    {"^(?:a|c)",     "a\n" + kFailingLines + "a",         1, {34, 35}, kMultiline, 0, OptNotBol},
    {"^\xc3\xa9",     kFailingLines + "a\nb\nc\n\xc3\xa9",    1, {38, 40}, kMultiline | kUtf8},
    {"^(?:x|\\d)\\d", kFailingLines + "a\nb\nxa\nx1",       1, {39, 41}, kMultiline},
    {"^#|^ab",       kFailingLines + "a\nb\nc\nab",        1, {38, 40}, kMultiline},
    {"^(?:#|!)",     kFailingLines + "a\nb\nc\n",          -1, {},      kMultiline},
};

// ^, a class repeated and a literal: the starts are found from the literal, at the line start its
// run of the class begins at. Not when the class holds a line end or the literal.
const MatchCase kLineRunLiteralCases[] = {
    {"^[ \t]*#",   "a # b\n  x#\n \t#c", 1, {11, 14}, kMultiline},
    {"^#x",        "a#x\n#y\n#x",       1, {7, 9},   kMultiline},
    {"^[ \t]*#",   "   #",              -1, {},      kMultiline, 2},
    {"^[#a]*#b",   "x\n#a#b",           1, {2, 6},   kMultiline},
    {"^[\n ]*#",   "x\n\n #",            1, {2, 5},   kMultiline},
    {"^[ \t]*#",   "#\n #",             1, {2, 4},   kMultiline, 0, OptNotBol},
    {"^[ \t]*#",   "\n\n#",             1, {2, 3},   kMultiline},
    {"^[ \t]*#",   "# x",               1, {0, 1},   kMultiline},
    {"^[ \t]*a",   "x\n A",             1, {2, 4},   kMultiline | kCaseless},
    {"^[ \t]*#.*$", "x = 1 # one\n# two\n", 1, {12, 17}, kMultiline},
};

// A greedy repeat that gives back in vain gives back straight to the last occurrence of a byte the
// rest must read at or after its start; what follows an assertion or an atomic group is no part
// of the rest, nor is what an optional group holds.
const MatchCase kGiveBackToRequiredCases[] = {
    {".*.*=.*",          "x=" + std::string(12, 'x'),      1, {0, 14}},
    {".*.*=",            "x=" + std::string(12, 'x'),      1, {0, 2}},
    {".*.*=",            std::string(14, 'x'),             -1, {}},
    {"=.*.*=",           "=" + std::string(13, 'x'),       -1, {}},
    {"(.*)(.*)=(\\w*)",  "ab=cdefghijklmn",                4, {0, 15, 0, 2, 2, 2, 3, 15}},
    {".*(?:x|y)=",       "ay=" + std::string(12, 'b'),     1, {0, 3}},
    {".*(?:x(y))z",      "axyz" + std::string(12, 'q'),    2, {0, 4, 2, 3}},
    {".*(q)?=",          "aq=" + std::string(12, 'b'),     1, {0, 3}},
    {"(?=.*\\d).=",      "a=b1" + std::string(12, 'b'),    1, {0, 2}},
    {"(?>.*\\d)=",       "a1=b1" + std::string(12, 'c'),   -1, {}},
    {"a.*=\\d",          "a=1=b=" + std::string(12, 'x'),  1, {0, 3}},
    {".*.*=",            "\xc3\xa9=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1, {0, 3},
     kUtf8},
    {"\\w+\\s*=",         "abcdefghijkl mnop=",             1, {13, 18}},
    {".*.*=",            "a=b=" + std::string(12, 'c'),    1, {2, 4}, 0, 2},
    {"(?i).*.*=x",       "a=X=" + std::string(12, 'y'),    1, {0, 3}},
    // The second attempt's repeat starts past the last = that the first attempt found.
    {"[xy].*.*=z",       "x=aaaaaay bbbbbbbbbbbz",         -1, {}},
    {"[xy].*.*=z",       "x=aaaaaaaaaaaa\ny =zbbbbbbbbbbb", 1, {15, 19}},
    // Two repeats in one attempt, each with a rest of its own.
    {"a.*=.*\\w;",       "a=" + std::string(13, 'b') + "c;" + std::string(8, 'd'), 1, {0, 17}},
};

// A branch that begins with a case-sensitive literal is entered only at its first byte.
const MatchCase kBranchFirstByteCases[] = {
    {"(?:ab|ac|b)c",         "acbc",  1, {2, 4}},
    {"(?:ab|ac)d",           "acd",   1, {0, 3}},
    {"(ab|cd)e",             "cde",   2, {0, 3, 0, 2}},
    {"(?i)(?:ab|cd)",        "CD",    1, {0, 2}},
    {"x(?:a|)",              "x",     1, {0, 1}},       // the end of the subject
    {"(?:(?i)a|b)",          "A",     1, {0, 1}},
    {"(?:\xc3\xa9|e)",       "\xc3\xa9", 1, {0, 2}, kUtf8},
};

// A start bitmap of consecutive bytes is scanned as a range.
const MatchCase kStartRangeCases[] = {
    {"[3-7]x",  std::string(20, 'a') + "2x8x\x83x6x" + std::string(16, 'a'), 1, {26, 28}},
    {"[3-7]x",  "ab5x",                                1, {2, 4}},
    {"[a-e]z",  std::string(16, 'x') + "az",           1, {16, 18}},
    {"[a-e]z",  std::string(40, 'q'),                  -1, {}},
    {"[0-9]x",  std::string(17, 'a') + "9x" + std::string(16, 'a'), 1, {17, 19}},
    {"[0-9]x",  std::string(17, 'a') + "0x" + std::string(16, 'a'), 1, {17, 19}},
    {"[3-57]x", std::string(18, 'a') + "6x7x",         1, {20, 22}},
};

// Every match reads a literal within a few bytes of its start: once a call has failed a few
// times, a start without the literal's first byte that near gets no attempt.
const MatchCase kNearRequiredCases[] = {
    {"(?:\\d{1,3}\\.){3}\\d{1,3}", "1 22 333 4444 1.2.3.4",   1, {14, 21}},
    {"\\d{2,4}=",                  "1 2 3 4 5 6 7 8 12345=",  1, {17, 22}},
    {"(?:xy)?=",                   "x x x x x x x x xy=",     1, {16, 19}},
    {"(?=\\d)\\d{1,2}%",           "1 2 3 4 5 6 7 8 9 12%",   1, {18, 21}},
    {"(?:a|bcd)=",                 "a a a a a a a a a bcd=",  1, {18, 22}},
    {"(\\d)(\\d)?-",               "1 2 3 4 5 6 7 8 9 12-",   3, {18, 21, 18, 19, 19, 20}},
    {"\\d{1,2}=",                  "1 2 3 4 5 6 7 8 9 10 11", -1, {}},
    {"\\d[a-z]?\\b=",              "1 2 3 4 5 6 7 8 9 1=",    1, {18, 20}},
    {"(?:ab)+=",                   "ab ab ab ab ab ab ab ab ababab=", 1, {24, 31}},  // no bound
};

// A repeat before a back reference tests the first byte of the group's text, as the reference
// reads it then: not past the end of a group, whose end may set the pair first.
const MatchCase kBackRefFirstByteCases[] = {
    {"(\\w+)\\s+\\1",        "ab ac ab ab",  2, {6, 11, 6, 8}},
    {"(?i)(\\w+)\\s+\\1",    "Ab aB",        2, {0, 5, 0, 2}},
    {"(a*)\\s*\\1b",         "  b",          2, {0, 3, 0, 0}},       // an empty text
    {"(?:(x)|y)\\s*\\1",     "y  x",         -1, {}},                // an unset group
    {"(?:(\\w+)\\1,)+",      "xx,abab,",     2, {0, 8, 3, 5}},
    {"(\\w)\\w*\\1{2}",      "abcaa",        2, {0, 5, 0, 1}},
    {"(\\w)\\w*?\\1",        "abcad",        2, {0, 4, 0, 1}},       // lazy
    {"(a)\\w*\\1*x",         "abx",          2, {0, 3, 0, 1}},       // copies may be none
};

TEST(Matcher, BackRefFirstByte) {
  for (const MatchCase& c : kBackRefFirstByteCases) RunMatchCase(c);
}

TEST(Matcher, BranchFirstByte) {
  for (const MatchCase& c : kBranchFirstByteCases) RunMatchCase(c);
}

TEST(MatchEntry, StartRange) {
  for (const MatchCase& c : kStartRangeCases) RunMatchCase(c);
}

TEST(MatchEntry, NearRequiredByte) {
  for (const MatchCase& c : kNearRequiredCases) RunMatchCase(c);
}

TEST(MatchEntry, LineRunLiteral) {
  for (const MatchCase& c : kLineRunLiteralCases) RunMatchCase(c);
}

TEST(MatchEntry, LineStartBytes) {
  for (const MatchCase& c : kLineStartByteCases) RunMatchCase(c);
}

TEST(Matcher, GiveBackToRequiredByte) {
  for (const MatchCase& c : kGiveBackToRequiredCases) RunMatchCase(c);
}

TEST(MatchEntry, RunBeforeLiteral) {
  for (const MatchCase& c : kRunBeforeLiteralCases) RunMatchCase(c);
}

TEST(MatchEntry, LeadingItem) {
  for (const MatchCase& c : kLeadingItemCases) RunMatchCase(c);
}

TEST(MatchEntry, LeadingLiteral) {
  for (const MatchCase& c : kLeadingLiteralCases) RunMatchCase(c);
}

TEST(Matcher, GiveBackToClass) {
  for (const MatchCase& c : kGiveBackToClassCases) RunMatchCase(c);
}

TEST(Matcher, NextItem) {
  for (const MatchCase& c : kNextItemCases) RunMatchCase(c);
  // A group whose pair does not fit notes the overflow at its end, also on a path that fails
  // later: the search reports 0 however it was found.
  RunMatchCase({"(?:([a-z]+)ing|x)", "abx", 0, {2, 3}}, 3);
}

// An alternation of literals matches the word of the lowest branch that matches at the leftmost
// position, also where words are prefixes of each other (the study record walks them as a trie;
// words that all begin alike get no study record, hence the extra branch q).
const MatchCase kLiteralAlternationCases[] = {
    {"ab|abc|q",             "xabc",       1, {1, 3}},
    {"abc|ab|q",             "xabc",       1, {1, 4}},
    {"b|ab|abc",             "abc",        1, {0, 2}},
    {"abcd|ab|abc|q",        "abcx",       1, {0, 2}},
    {"abcd|abc|ab|q",        "abcx",       1, {0, 3}},
    {"ab|ab|a|q",            "ab",         1, {0, 2}},
    {"abc|ab|abd|q",         "abc",        1, {0, 3}},
    {"cat|dog",              "hotdog cat", 1, {3, 6}},
    {"cat|dog",              "hotdog cat", 1, {7, 10}, 0, 4},
    {"cat|dog",              "do ca",      -1, {}},
    {"Sherlock|WATSON",      "so watson",  1, {3, 9}, kCaseless},
    {"Sherlock|WATSON",      "so watson",  -1, {}},
    {"\\x83x|y",            "\x8e" "X",   1, {0, 2}, kCaseless},    // É and é fold
    {"\xc3\xa9|x",           "a\xc3\xa9",  1, {1, 3}, kUtf8},
    {"ab|cd",                "abab",       1, {0, 2}, 0, 0, OptAnchored},
    {"ab|cd",                "xab",        -1, {}, 0, 0, OptAnchored},
    // Start bytes found sixteen at a time: in the first block, at a block's edge, after blocks.
    {"cat|dog",              "xxxxxxxxxxxxxxxdog",              1, {15, 18}},
    {"cat|dog",              "xxxxxxxxxxxxxxxxdog",             1, {16, 19}},
    {"cat|dog",              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxcat", 1, {37, 40}},
    {"cat|dog",              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxca",  -1, {}},
    {"a1|b2|c3|d4|e5|f6|g7|h8|i9|j0|k1", "xxxxxxxxxxxxxxxxxxk1", 1, {18, 20}},  // too many bytes
    // The words' first two or three bytes scanned at once. Caseless letters fold, other bytes
    // must match as they are ('\r' is '-' but for the case bit).
    {"sh-1|wa_2|ir.3",       "xx IR.3 SH-1",  1, {3, 7}, kCaseless},
    {"sh-1|wa_2",            "SH\r1 wa_2",    1, {5, 9}, kCaseless},
    {"sh-1|wa_2",            "xWA_2",         1, {1, 5}, kCaseless},
    {"sherlock|watson",      std::string(20, '-') + "WATSON", 1, {20, 26}, kCaseless},
    {"sherlock|watson",      std::string(20, '-') + "WATSO",  -1, {}, kCaseless},
    // Mac OS Roman pairs lie further apart than the case bit: A-umlaut 80 and a-umlaut 8A fold,
    // C-cedilla 82 does not.
    {"\x80x|yz",            "\x82x\x8aX",   1, {2, 4}, kCaseless},
    {"\x80x|yz",            "\x82x\x88X",   -1, {}, kCaseless},
    // Words shorter than three bytes, alone or as the start of a longer word.
    {"ab|cdef|gh",           "xxcdxgh",       1, {5, 7}},
    {"q|cdef",               "cdeq",          1, {3, 4}},
    {"abcd|ab|xyz",          "zabcd",         1, {1, 5}},
    {"ab|abcd|xyz",          "zabcd",         1, {1, 3}},
    // A word at the very end of the subject, inside and after the blocks of sixteen.
    {"q|cdef",               std::string(17, 'x') + "q",   1, {17, 18}},
    {"ab|cdef",              std::string(15, 'x') + "ab",  1, {15, 17}},
    {"ab|cdef",              std::string(16, 'x') + "ab",  1, {16, 18}},
    {"ab|cdef",              std::string(17, 'x') + "ab",  1, {17, 19}},
    {"ab|cdef",              std::string(16, 'x') + "cde", -1, {}},
    {"ab|cdef",              std::string(30, 'x') + "cdef", 1, {30, 34}},
    {"a1|b2|c3|d4|e5|f6|g7|h8", std::string(20, 'x') + "h8", 1, {20, 22}},  // eight prefixes
    // A start offset inside a word: the scan starts there.
    {"sherlock|watson",      "SHERLOCK sherlock", 1, {9, 17}, kCaseless, 1},
    {"abc|xyz",              "abcabc",        1, {3, 6}, 0, 2},
    {"aab|xy",               "aaab",          1, {1, 4}, 0, 1},
    // UTF-8 mode: the words' bytes as they are; caseless, the matcher decides each start.
    {"\xc3\xa9t\xc3\xa9|caf", "un \xc3\xa9t\xc3\xa9",      1, {3, 8}, kUtf8},
    {"\xc3\xa9t\xc3\xa9|caf", "UN \xc3\x89T\xc3\x89",      1, {3, 8}, kUtf8 | kCaseless},
    {"\xc3\xa9t\xc3\xa9|caf", std::string(20, 'x') + "\xc3\xa9t\xc3", -1, {}, kUtf8},
    // UTF-8 mode, caseless: s and k fold with the long s and the Kelvin sign, at a word's start
    // and inside it.
    {"sherlock|watson",      "x\xc5\xbfherlock",            1, {1, 10}, kUtf8 | kCaseless},
    {"lestrade|watson",      "LE\xc5\xbfTRADE",             1, {0, 9}, kUtf8 | kCaseless},
    {"ask|kab",              "xA\xc5\xbf\xe2\x84\xaa",     1, {1, 7}, kUtf8 | kCaseless},
    {"ask|kab",              "x\xe2\x84\xaa" "AB",          1, {1, 6}, kUtf8 | kCaseless},
    {"sherlock|watson",      std::string(20, 'x') + "WAT\xc5\xbfON", 1, {20, 27}, kUtf8 | kCaseless},
    {"sherlock|watson",      std::string(20, 'x') + "WAT\xc5\xbf", -1, {}, kUtf8 | kCaseless},
    {"\xc3\xbfx|zz",         "a\xc5\xb8X",                  1, {1, 4}, kUtf8 | kCaseless},  // ÿ, Ÿ
    // A pattern that only begins with an alternation of literals: the words' bytes find the
    // candidates, the matcher decides them.
    {"(?:sherlock|watson) holmes",  "sherlock watson holmes", 1, {9, 22}},
    {"(sherlock|watson)\\s+(\\w+)", "xx WATSON  said", 3, {3, 15, 3, 9, 11, 15}, kCaseless},
    {"(?:ab|c\\d)x",             "c1 abx c2x",  1, {3, 6}},
    {"(?:ab|\\dc)x",             "zab 1cx",     1, {4, 7}},
    {"(?:ab|cd)*x",               "zzx",         1, {2, 3}},
    {"(?:ab|cd)+x",               "abzcdcdx",    1, {3, 8}},
    {"(?:ab|cd|)x",               "zx",          1, {1, 2}},
    {"(?:ab|cdef)g",              std::string(16, 'x') + "abg", 1, {16, 19}},
    {"(?:abc|xyz)\\d",            "abc1abc2",    1, {4, 8}, 0, 1},
    {"(?:sherlock|kab)!",         "\xe2\x84\xaa" "AB!", 1, {0, 6}, kUtf8 | kCaseless},
};

TEST(Matcher, LiteralAlternations) {
  for (const MatchCase& c : kLiteralAlternationCases) RunMatchCase(c);
}

// A study record belongs to the pattern it was made from: given with another pattern, its trie is
// not used (the two alternations have the same start bytes but different answers).
TEST(Matcher, LiteralTrieOfAnotherPattern) {
  CompiledPtr shorter = CompileOrFail("ab|abc|xyz", 0);
  CompiledPtr longer = CompileOrFail("abc|ab|xyz", 0);
  ASSERT_TRUE(shorter && longer);
  const char* error = nullptr;
  StudyData* study = vre_study(shorter.get(), 0, &error);
  ASSERT_NE(study, nullptr);
  int vector[30];
  EXPECT_EQ(vre_exec(longer.get(), study, "abc", 3, 0, 0, vector, 30), 1);
  EXPECT_EQ(vector[1], 3);
  vre_free(study);
}

TEST(Matcher, CoveredStarts) {
  for (const MatchCase& c : kCoveredStartCases) RunMatchCase(c);
}

// In UTF-8 mode letters fold by simple case folding; byte mode folds the Mac OS Roman pairs.
const MatchCase kFoldCases[] = {
    {"\xc3\x80",     "\xc3\x8a",   -1, {}, kUtf8 | kCaseless},   // A-grave is not E-circumflex
    {"\xc3\xa0",     "\xc3\x80",   1, {0, 2}, kUtf8 | kCaseless},  // a-grave and A-grave
    {"\x80",         "\x8a",       1, {0, 1}, kCaseless},        // byte mode: the A-umlaut pair
    {"(a)\\1",       "aA",         2, {0, 2, 0, 1}, kUtf8 | kCaseless},
    {"[^\\x8a]",     "\x80",       -1, {}, kCaseless},
    {"(\x8a)\\1",    "\x8a\x80",   2, {0, 2, 0, 1}, kCaseless},
    {"(\xc3\x8a)\\1", "\xc3\x8a\xc3\x80", -1, {}, kUtf8 | kCaseless},
    {"x\xc3\x80*",   "x\xc3\x80\xc3\x80", 1, {0, 5}, kUtf8 | kCaseless},
};

TEST(Matcher, CaseFolding) {
  for (const MatchCase& c : kFoldCases) RunMatchCase(c);
}

// The match entry: start offset, empty subjects, anchoring, the start scans and the required byte.
const MatchCase kEntryCases[] = {
    {"a*",      "abc",      1, {3, 3}, 0, 3},
    {"a*",      "",         1, {0, 0}},
    {"b",       "ab",       -1, {}, 0, 0, OptAnchored},
    {"b",       "ab",       -1, {}, OptAnchored},
    {"abc",     "xABC",     1, {1, 4}, kCaseless},       // first byte of either case
    {"a.*z",    "abc",      -1, {}},                     // required byte missing
    {"a.c",     "xA-C",     1, {1, 4}, kCaseless},       // required byte of either case
    {"a(?i:c)", "xaC",      1, {1, 3}},                  // case changes inside
    {"ab\x83",  "xAB\x8e",  1, {1, 4}, kCaseless},       // partner of a high required byte
    // either case found far apart, beyond the first search windows
    {"k",       std::string(300, 'x') + "K", 1, {300, 301}, kCaseless},
    {"k",       std::string(600, 'x') + "K" + std::string(400, 'x') + "k", 1, {600, 601}, kCaseless},
    {"a.*z",    "a" + std::string(700, 'x') + "Z", 1, {0, 702}, kCaseless},
    {"^b",      "ab\nb",    1, {3, 4}, kMultiline, 1},   // start offset mid-line, then line starts
    {"^b",      "b\nb",     1, {2, 3}, kMultiline, 1},
    {"a?",      "b",        -1, {}, 0, 0, OptNotEmpty},
    {"a*",      "baa",      1, {1, 3}, 0, 0, OptNotEmpty},
    {"a*?",     "aa",       1, {0, 1}, 0, 0, OptNotEmpty},  // the empty try is refused
    {"x|y",     "aay",      1, {2, 3}},
};

TEST(MatchEntry, Scans) {
  for (const MatchCase& c : kEntryCases) RunMatchCase(c);
}

// A pattern that begins with `.*` is searched from line starts only (with dot-all, from the start
// offset only) where a match inside a line could always have begun at its start. Where it could
// not, every position is tried: an assertion before the `.*`, a `.*` in a look-ahead or in an
// atomic group that may settle elsewhere, a captured `.*` that a back reference reads, a condition
// tested where the match begins; and option settings inside groups count where they stand.
const MatchCase kStartShortcutCases[] = {
    {"(?<=a).*",                 "a-",          1, {1, 2}},
    {"(?<=a).*",                 "a-",          1, {1, 2}, OptDotAll},
    {"\\b.*",                   " a",          1, {1, 2}},
    {"(?!a).*",                  "ab",          1, {1, 2}},
    {"(?!a).*",                  "ab",          1, {1, 2}, OptDotAll},
    {"(.*)\\d+\\1",              "abc12bc",     2, {1, 7, 1, 3}},
    {"(.*)\\d+\\1",              "abc12bc",     2, {1, 7, 1, 3}, OptDotAll},
    {"(?:(.*))\\d+\\1",          "abc12bc",     2, {1, 7, 1, 3}},
    {"(?=.*P)P",                 "aP",          1, {1, 2}},
    {"(?=.*P)P",                 "aP",          1, {1, 2}, OptDotAll},
    {"(?>.*?)b",                 "ab",          1, {1, 2}},
    {"(?>^a|.*)$",               "ab",          1, {1, 2}, kMultiline},
    {"(?>(?:.*a|.*b))c",         "abc",         1, {1, 3}},   // .*a succeeds from 0 only
    {"(?>.*a)c",                 "ab\nbac",     1, {3, 6}},
    {"(?(?=^)x|.*)c",            "ac",          1, {1, 2}},
    {"(?(?<=a).*|^b)",           "ab",          1, {1, 2}},
    {"(?-s:.*)x",                "a\nx",        1, {2, 3}, OptDotAll},
    {"(?:(?-m)^a)|^b",           "x\nb",        1, {2, 3}, kMultiline},
    {"(?i-m:a)",                 "A",           1, {0, 1}, kMultiline},   // no first byte 'a'
    // ... and where it could, the shortcuts still find the leftmost match
    {".*b",                      "ab\nxb",      1, {0, 2}},
    {"(.*)(b)\\2",               "x\nabb",      3, {2, 5, 2, 3, 3, 4}},
    {"(?>.*)$",                  "ab",          1, {0, 2}},
    {"(?>.*|^a)x",               "a\nx",        -1, {}},
    {".*b",                      "a\nab",       1, {2, 4}, 0, 1},
};

TEST(MatchEntry, StartShortcuts) {
  for (const MatchCase& c : kStartShortcutCases) RunMatchCase(c);
}

// Classes of input that have crashed or hung other engines.
const MatchCase kHostileCases[] = {
    // look-behind at offset 0 and before a start offset
    {"(?<=a)b",          "b",           -1, {}},
    {"(?<!a)b",          "b",           1, {0, 1}},
    {"(?<=a)b",          "ab",          1, {1, 2}, 0, 1},
    {"(?<!a)b",          "ab",          -1, {}, 0, 1},
    {"(?<=ab)",          "ab",          1, {2, 2}, 0, 2},
    // start offset equal to the length
    {"a*",               "abc",         1, {3, 3}, 0, 3},
    {"(?<=c)",           "abc",         1, {3, 3}, 0, 3},
    {"\\b",              "abc",         1, {3, 3}, 0, 3},
    {"x",                "abc",         -1, {}, 0, 3},
    {"$",                "abc",         1, {3, 3}, 0, 3},
    // back references to unset and to empty groups
    {"()*\\1",           "x",           2, {0, 0, 0, 0}},
    {"(a)|\\1",          "x",           -1, {}},
    {"(a)|\\1",          "a",           2, {0, 1, 0, 1}},
    {"(a)|b\\1",         "b",           -1, {}},
    {"(a)|b\\1*",        "b",           1, {0, 1}},
    // empty loops
    {"(a*)*",            "b",           2, {0, 0, 0, 0}},
    {"(a*)+",            "b",           2, {0, 0, 0, 0}},
    {"(?:)*",            "ab",          1, {0, 0}},
    {"(|)+?$",           "ab",          2, {2, 2, 2, 2}},
    {"(?:a?)*?b",        "aab",         1, {0, 3}},
    {"(?:(?=a))*a",      "a",           1, {0, 1}},
    // malformed UTF-8: truncated, overlong, stray continuation bytes, bytes 0xF5 to 0xFF
    {".",                "\xc3",        1, {0, 1}, kUtf8},
    {"[^ab]",            "\xc3",        -1, {}, kUtf8},
    {"[^a]",             "\xc3",        1, {0, 1}, kUtf8},
    {"[^xy]",            "\xe4\xb8",    1, {1, 2}, kUtf8},   // the cut-off lead byte is no member
    {".{2}",             "\xe4\xb8",    -1, {}, kUtf8},
    {"[\\x01x]",         "\xc0\x81",    -1, {}, kUtf8},      // an overlong form is no member
    {"[\\xe9x]",         "\xe0\x83\xa9", -1, {}, kUtf8},
    {"[\\xe9x]+",        "\xc3\xa9\xe0\x83\xa9", 1, {0, 2}, kUtf8},
    {".",                "\xa9",        1, {0, 1}, kUtf8},
    {"[\\xa9x]",         "\xa9",        1, {0, 1}, kUtf8},
    {"[^xy]+",           "\xff" "ab",   1, {1, 3}, kUtf8},
    {".*",               "\xf5\x80",    1, {0, 2}, kUtf8},
    {"(?<=.)x",          "\x80\x80x",   1, {2, 3}, kUtf8},
    {"(?<=..)x",         "\x80x",       -1, {}, kUtf8},
    {"\\w+",             "\xfe\xfe" "a", 1, {2, 3}, kUtf8},
    // A multi-byte character is judged by its Unicode properties, never by what the tables say
    // of its bytes as Mac OS Roman bytes: E-circumflex is a letter, the multiplication sign
    // (C3 97) is none, though 97 is a letter there.
    {"\\w+",             "\xc3\x8a" "b", 1, {0, 3}, kUtf8},
    {"\\bb",             "\xc3\x8a" "b", -1, {}, kUtf8},
    {"\\w+",             "\xc3\x97" "b", 1, {2, 3}, kUtf8},
    {"\\bb",             "\xc3\x97" "b", 1, {2, 3}, kUtf8},
    {"\\w+",             "\x8a" "b",     1, {0, 2}},            // byte mode: a letter
    {"[\\x00-\\xff]+",   "a\xf8\x88\x80\x80\x80", 1, {0, 1}, kUtf8},  // U+0000-U+00FF only
};

TEST(Matcher, HostileInput) {
  for (const MatchCase& c : kHostileCases) RunMatchCase(c);
  RunMatchCase({"\\s+$", std::string(20000, ' '), 1, {0, 20000}});
}

// An empty group repeated many times: the copies are laid out one after the other, and each
// one's end continues the match inside the call that entered it, one level deeper per copy. At
// the count limit the code would not fit, and the compiler refuses it.
TEST(Matcher, EmptyGroupCopies) {
  RunMatchCase({"(?:){9000}", "a", 1, {0, 0}});
  RunMatchCase({"x(?:){9000}y", "axy", 1, {1, 3}});
  const char* error = nullptr;
  int offset = -1;
  CompiledPattern* refused = vre_compile("(?:){65535}", 0, &error, &offset, nullptr);
  EXPECT_EQ(refused, nullptr);
  if (refused) vre_free(refused);
}

// ---- Line ends -------------------------------------------------------------------------------

struct LineEndCase {
  int type;
  unsigned char platform;
  MatchCase match;
};

// Which bytes end a line decides ^, $, \Z, . and the \n escape; types 3 and 4 are identical,
// type 1 follows the platform byte, and a type outside 0-4 makes no byte a line end and none a
// non-line-end.
const LineEndCase kLineEndCases[] = {
    {0, 13, {"^",      "a\r\nb",  1, {2, 2}, kMultiline, 1}},
    {0, 13, {"^",      "a\r\nb",  1, {3, 3}, kMultiline, 3}},
    {0, 13, {"$",      "a\r\nb",  1, {1, 1}, kMultiline}},
    {0, 13, {"$",      "a\r\nb",  1, {2, 2}, kMultiline, 2}},
    {0, 13, {"$",      "a\r\nb",  1, {4, 4}, kMultiline, 3}},
    {0, 13, {"\\Z",    "ab\r\n",  1, {3, 3}}},
    {0, 13, {"\\Z",    "ab\r\n",  1, {4, 4}, 0, 4}},
    {0, 10, {"a\\nb",  "a\rb",    -1, {}}},
    {0, 10, {"a\\nb",  "a\nb",    1, {0, 3}}},
    {0, 10, {"a.b",    "a\rb",    -1, {}}},
    {0, 10, {"a.*",    "ab\rc",   1, {0, 2}}},
    {0, 10, {"^b",     "ax\rb",   1, {3, 4}, kMultiline}},   // the line-start scan stops at CR
    {2, 10, {"a.b",    "a\nb",    1, {0, 3}}},
    {2, 10, {"a$",     "a\nb",    -1, {}, kMultiline}},
    {2, 10, {"a$",     "a\rb",    1, {0, 1}, kMultiline}},
    {2, 10, {"a\\nb",  "a\rb",    1, {0, 3}}},
    {2, 10, {"a\\nb",  "a\nb",    -1, {}}},
    {2, 10, {"^b",     "a\nb\rb", 1, {4, 5}, kMultiline}},
    {2, 10, {"a\\Z",   "a\n",     -1, {}}},
    {3, 13, {"a.b",    "a\rb",    1, {0, 3}}},
    {3, 13, {"a.b",    "a\nb",    -1, {}}},
    {3, 13, {"a$",     "a\rb",    -1, {}, kMultiline}},
    {3, 13, {"^b",     "a\rb\nb", 1, {4, 5}, kMultiline}},
    {3, 13, {"a\\nb",  "a\nb",    1, {0, 3}}},
    {3, 13, {"a\\Z",   "a\r",     -1, {}}},
    {4, 13, {"a.b",    "a\rb",    1, {0, 3}}},
    {4, 13, {"a.b",    "a\nb",    -1, {}}},
    {4, 13, {"a$",     "a\rb",    -1, {}, kMultiline}},
    {4, 13, {"^b",     "a\rb\nb", 1, {4, 5}, kMultiline}},
    {4, 13, {"a\\nb",  "a\nb",    1, {0, 3}}},
    {4, 13, {"a\\Z",   "a\r",     -1, {}}},
    {1, 13, {"a.b",    "a\nb",    1, {0, 3}}},              // as type 2
    {1, 13, {"a\\nb",  "a\rb",    1, {0, 3}}},
    {1, 10, {"a.b",    "a\nb",    -1, {}}},                 // as type 3
    {1, 10, {"a.b",    "a\rb",    1, {0, 3}}},
    {1, 10, {"^b",     "a\rb\nb", 1, {4, 5}, kMultiline}},
    {1, 13, {"^b",     "a\nb\rb", 1, {4, 5}, kMultiline}},
    {7, 10, {"^b",     "ab",      1, {1, 2}, kMultiline}},
    {7, 10, {"a$",     "ab",      1, {0, 1}, kMultiline}},
    {7, 10, {"a.b",    "a\nb",    1, {0, 3}}},
    {7, 10, {"a\\Z",   "ab",      1, {0, 1}}},
    {-1, 10, {"a.b",   "a\rb",    1, {0, 3}}},
};

TEST(Matcher, LineEndTypes) {
  const int32_t savedType = gLineEndType;
  const unsigned char savedPlatform = gPlatformEndChar;
  for (const LineEndCase& c : kLineEndCases) {
    gLineEndType = c.type;
    gPlatformEndChar = c.platform;
    SCOPED_TRACE(testing::Message() << "line-end type " << c.type);
    RunMatchCase(c.match);
  }
  gLineEndType = savedType;
  gPlatformEndChar = savedPlatform;
}

// ---- Recursion save area ---------------------------------------------------------------------

// Group 16 is open around a recursion that enters group 16 itself. With a 150-entry vector the
// recursion saves 100 entries, so group 16's working slot (index 134) is restored and its pair
// starts where the outer attempt entered it; the pairs of groups 1-15 keep what the recursion
// wrote.
const char kSixteenGroups[] = "()()()()()()()()()()()()()()()(a(?:(?R))?b)";

TEST(Matcher, RecursionSavesMoreThanFifteenEntries) {
  std::vector<int> pairs = {0, 4};
  for (int n = 1; n <= 15; ++n) pairs.insert(pairs.end(), {1, 1});
  pairs.insert(pairs.end(), {0, 4});
  RunMatchCase({kSixteenGroups, "aabb", 17, pairs});
}

int gFailCall = 0;
int gMallocCalls = 0;
void* FailNthMalloc(size_t size) {
  return ++gMallocCalls == gFailCall ? nullptr : malloc(size);
}

// The recursion saves only the entries the pattern's groups can change. For sixteen groups those
// fit in the matcher's frame: with every allocation refused the match is the same, group 16's
// working slot restored.
TEST(Matcher, RecursionSavesWithoutTheHeap) {
  CompiledPtr pattern = CompileOrFail(kSixteenGroups, 0);
  ASSERT_TRUE(pattern);
  void* (*saved)(size_t) = vre_malloc;
  std::vector<int> vector(150, -77);
  gMallocCalls = 0;
  gFailCall = 1;
  vre_malloc = [](size_t) -> void* { return nullptr; };
  const int result = vre_exec(pattern.get(), nullptr, "aabb", 4, 0, 0, vector.data(), 150);
  vre_malloc = saved;
  EXPECT_EQ(result, 17);
  EXPECT_EQ(vector[32], 0);  // group 16 starts where the outer attempt entered it
  EXPECT_EQ(vector[33], 4);
}

// Forty-one groups around a recursion: the saves take blocks from the allocation hook. The pairs
// of groups 1-24 keep what the recursion wrote, those from index 50 up are restored.
const char kFortyOneGroups[] =
    "()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()"
    "(a(?:(?R))?b)";

TEST(Matcher, RecursionWithManyGroups) {
  std::vector<int> pairs = {0, 4};
  for (int n = 1; n <= 24; ++n) pairs.insert(pairs.end(), {1, 1});
  for (int n = 25; n <= 40; ++n) pairs.insert(pairs.end(), {0, 0});
  pairs.insert(pairs.end(), {0, 4});
  RunMatchCase({kFortyOneGroups, "aabb", 42, pairs});
}

// A block that cannot be had stops the match with ResultOutOfMemory, whichever allocation it is;
// never a match with wrong offsets.
TEST(Matcher, RecursionBlockFailureIsAnError) {
  CompiledPtr pattern = CompileOrFail(kFortyOneGroups, 0);
  ASSERT_TRUE(pattern);
  void* (*saved)(size_t) = vre_malloc;
  int calls = 0;
  for (gFailCall = 1;; ++gFailCall) {
    std::vector<int> vector(150, -77);
    gMallocCalls = 0;
    vre_malloc = FailNthMalloc;
    const int result = vre_exec(pattern.get(), nullptr, "aabb", 4, 0, 0, vector.data(), 150);
    vre_malloc = saved;
    calls = gMallocCalls;
    if (gFailCall > calls) {
      EXPECT_EQ(result, 42);
      break;
    }
    EXPECT_EQ(result, ResultOutOfMemory) << gFailCall;
  }
  EXPECT_GE(calls, 2);  // the outer recursion's blocks at least
}

}  // namespace
