// UTF-8 mode knows Unicode: character types, word boundaries, case folding and classes judge
// whole characters by their Unicode properties. Where byte mode answers differently, the same case
// runs in byte mode too (with the default Mac OS Roman tables), to show that it is untouched.
#include <stdio.h>

#include <string>

#include "compiled_cases.h"

namespace {

constexpr int kUtf8 = OptUtf8;
constexpr int kCaseless = OptCaseless;

// \w \d \s and their negations take one whole character of the property.
const MatchCase kTypes[] = {
    {"\\w+",         "J\xc3\xbcrgen Wei\xc3\x9f",       1, {0, 7}, kUtf8},
    {"\\w+",         "J\xc3\xbcrgen Wei\xc3\x9f",       1, {8, 13}, kUtf8, 7},
    {"\\w+",         "J\xc3\xbcrgen",                   1, {0, 1}},  // byte mode: C3 is a radical sign
    {"\\w+",         "na\xc3\xafve",                    1, {0, 6}, kUtf8},
    {"\\w{3}",       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "x", 1, {0, 9}, kUtf8},  // 日本語
    {"\\w*?\xe8\xaa\x9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 1, {0, 9}, kUtf8},
    {"^\\w{0,2}",       "a\xc3\xbc" "b",                     1, {0, 3}, kUtf8},   // two characters
    {"^\\w{0,2}",       "\xc3\xbc\xc3\xa9" "a",               1, {0, 4}, kUtf8},
    {"^\\w{0,3}?b",     "a\xc3\xbc" "b",                     1, {0, 4}, kUtf8},
    {"^\\w{2}$",     "\xc3\x9f\xc3\xbc",                1, {0, 4}, kUtf8},
    {"\\w",          "\xcc\x81",                        1, {0, 2}, kUtf8},   // a combining mark
    {"\\w",          "\xe2\x80\xbf",                    1, {0, 3}, kUtf8},   // connector punctuation
    {"\\w",          "\xe2\x80\x94",                    -1, {}, kUtf8},      // em dash
    {"\\d+",         "x\xd9\xa1\xd9\xa2\xd9\xa3y",      1, {1, 7}, kUtf8},   // Arabic-Indic digits
    {"\\d+",         "x\xd9\xa1\xd9\xa2\xd9\xa3y",      -1, {}},
    {"\\d",          "\xc2\xbd",                        -1, {}, kUtf8},      // ½ is no decimal digit
    {"a\\D",         "a\xd9\xa1" "ab",                  1, {3, 5}, kUtf8},
    {"\\s+",         "a\xc2\xa0\xe2\x80\x83" "b",       1, {1, 6}, kUtf8},   // no-break, em space
    {"a\\s",         "a\xc2\x85",                       1, {0, 3}, kUtf8},   // next line
    {"\\S+",         "x\xe3\x80\x80y",                  1, {0, 1}, kUtf8},   // ideographic space
    {"\xc3\xa9\\W+", "\xc3\xa9\xe2\x80\x94\xc3\xbc",    1, {0, 5}, kUtf8},
    {"\\W\\w",       "\xe2\x80\x94\xc3\xbc",            1, {0, 5}, kUtf8},
    {"(?<=\\w)x",    "\xc3\xbcx",                       1, {2, 3}, kUtf8},
    {"(?<!\\w)x",    "\xc3\xbcx",                       -1, {}, kUtf8},
    // A byte that starts no proper character has no properties: the negated types take it alone.
    {"\\W",          "\xff",                            1, {0, 1}, kUtf8},
    {"\\w",          "\xc3" "a",                        1, {1, 2}, kUtf8},
    {"\\D\\d",       "\xe0\x80" "5",                    1, {1, 3}, kUtf8},
};

// A failed attempt that starts with a repeat of whole characters (a type, a negated character, a
// class) skips the starts its run covered, beyond ASCII too, and goes on after the character that
// ended the run; a run that took a stray continuation byte skips nothing.
const MatchCase kCoveredStarts[] = {
    {"\\w+@x",          "ab\xc3\xbc" "cd@x",                1, {0, 8}, kUtf8},
    {"\\w+@x",          "ab cd\xc3\xbc@x",                  1, {3, 9}, kUtf8},
    {"\\w+@x",          "ab\xc3\xbc" "cd@y ef@x",            1, {9, 13}, kUtf8},
    {"[a-z\\x{e9}]+!",   "ab\xc3\xa9" "cd!",                1, {0, 7}, kUtf8},
    {"[^!]+!",           "a\xe2\x80\x94" "b!",               1, {0, 6}, kUtf8},
    {"\\W+x",           "!\xe2\x80\x94?x",                  1, {0, 6}, kUtf8},
    // The run ends at a character beyond ASCII that it refuses: the next start is the character
    // after it, ASCII or not.
    {"\\w+@x",          "ab\xe2\x80\x94" "cd@x",            1, {5, 9}, kUtf8},
    {"\\w+@x",          "ab\xe2\x80\x94\xc3\xbc@x",         1, {5, 9}, kUtf8},
    {"\\w+@x",          "\xc3\xbc\xe2\x80\x94\xc3\xbc" "d@x", 1, {5, 10}, kUtf8},
    // ... or at a byte that starts no proper character.
    {"\\w+@x",          "ab\xc3" "cd@x",                      1, {3, 7}, kUtf8},
    {"\\w+@x",          "a\xc3\xbc\xff\xc3\xbc" "b@x",         1, {4, 9}, kUtf8},
    // Start offsets inside a run, and inside a character of it.
    {"\\w+@x",          "xab\xc3\xbc" "cd@y ef@x",           1, {10, 14}, kUtf8, 1},
    {"\\w+@x",          "ab\xc3\xbc" "cd@x",                1, {4, 8}, kUtf8, 3},
    // Captures, the rest giving back over a second word.
    {"(\\w+)\\s+(\\w+)ung", "Gr\xc3\xb6\xc3\x9f" "e die Zeitung", 3,
     {8, 19, 8, 11, 12, 16}, kUtf8},
    {"[\\x{410}-\\x{44f}]+\\s+[\\x{410}-\\x{44f}]+",
     "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 und \xd0\xb4\xd0\xbe\xd0\xbc \xd0\xb8", 1,
     {17, 26}, kUtf8},
    // A repeat that may take nothing: the start where the run ended, and OptNotEmpty.
    {"\\w*(?=\\.)",        "ab\xc3\xbc!.",                      1, {5, 5}, kUtf8},
    {"\\w*(?=\\.)",        "ab\xc3\xbc!.",                      -1, {}, kUtf8, 0, OptNotEmpty},
    {"\\w*(?=\\.)",        "ab\xc3\xbc!x\xc3\xa9.",               1, {5, 8}, kUtf8, 0, OptNotEmpty},
    // A stray continuation byte taken alone (by a negated type, by a class that holds its value):
    // giving back from 3 steps over it to 1, and the start at 1 tries the rest at 2, its floor.
    {"\\W+\\W$",           "??\x80",                            1, {1, 3}, kUtf8},
    {"[?\\x{80}]+[?\\x{80}]$", "??\x80",                         1, {1, 3}, kUtf8},
    {"[?\\x{80}\\x{410}]+[?\\x{80}]$", "??\x80",                1, {1, 3}, kUtf8},
    {"[^a]+[^a]$",        "??\x80",                            1, {1, 3}, kUtf8},
};

// The next-item test of a repeat, for a character type: the character at each give-back position,
// beyond ASCII too, and a byte that starts no proper character.
const MatchCase kTypeGuards[] = {
    {".*\\s\\d",           "a\xe2\x80\x83" "b\xc2\xa0" "5",        1, {0, 8}, kUtf8},
    {".*\\d",              "x\xd9\xa1y",                        1, {0, 3}, kUtf8},
    {".*\\W",              "a\xff" "b",                          1, {0, 2}, kUtf8},
    {".*\\W",              "a\xc3\xbc" "b",                      -1, {}, kUtf8},
    {"(?:.*)\\S+x",         "\xe2\x80\x83\xc3\xbc" "x ",            1, {0, 6}, kUtf8},
    {"\\w+\\s+\\w+ung",      "Stra\xc3\x9f" "e\xc2\xa0\xc3\x9c" "bung",  1, {0, 15}, kUtf8},
    {"[a-z]+\\D",          "abc\xd9\xa1" "d",                   1, {0, 3}, kUtf8},
    {"[a-z]+\\D",          "abc\xc3\xbc",                       1, {0, 5}, kUtf8},
};

TEST(UnicodeMatch, TypeGuards) {
  for (const MatchCase& c : kTypeGuards) RunMatchCase(c);
}

// A repeat of a type before a type that no character passes with it gives nothing back (a type
// and its negation; \s and \w, \s and \d); the others give back.
const MatchCase kExclusiveTypes[] = {
    {"\\w+\\W",  "ab\xc3\xbc!",               1, {0, 5}, kUtf8},
    {"\\w+\\W",  "ab\xc3\xbc",                -1, {}, kUtf8},
    {"\\W+\\w",  "!\x80" "a",                  1, {0, 3}, kUtf8},
    {"\\D+\\d",  "x\xd9\xa1",                 1, {0, 3}, kUtf8},
    {"\\w+\\s",  "a\xc3\xbc\xc2\xa0",           1, {0, 5}, kUtf8},
    {"\\s+\\w",  " \xe2\x80\x83\xc3\xbc",        1, {0, 6}, kUtf8},
    {"\\s+\\d",  " \xc2\xa0" "5",              1, {0, 4}, kUtf8},
    {"\\s+\\d",  " \xc2\xa0" "x",              -1, {}, kUtf8},
    {"\\w+\\d",  "ab\xd9\xa1",                 1, {0, 4}, kUtf8},
    {"\\d+\\w",  "1\xd9\xa1",                  1, {0, 3}, kUtf8},
    {"\\W+\\s",  "!\xe2\x80\x83",              1, {0, 4}, kUtf8},
    {"\\S+\\w",  "a\xc3\xbc",                  1, {0, 3}, kUtf8},
    {"\\D+\\s",  "a\xc2\xa0",                  1, {0, 3}, kUtf8},
};

TEST(UnicodeMatch, ExclusiveTypes) {
  for (const MatchCase& c : kExclusiveTypes) RunMatchCase(c);
  // What the repeat relies on beyond ASCII: no White_Space character is a word character or a
  // decimal digit.
  for (uint32_t c = 0x80; c < vre::kUnicodeLimit; ++c) {
    const uint16_t properties = vre::UnicodeProperties(c);
    if (properties & vre::kUniSpace) {
      ASSERT_EQ(properties & (vre::kUniWord | vre::kUniDigit), 0) << std::hex << c;
    }
  }
}

TEST(UnicodeMatch, CoveredStarts) {
  for (const MatchCase& c : kCoveredStarts) RunMatchCase(c);
  // Found by the match fuzz target: the run from 10 ("be" and a stray continuation byte) ended at
  // a byte beyond ASCII, and its give-back passed over position 12, which the start at 11 reaches
  // as its floor; the skip must not pass 11.
  const std::string subject("\0\0``\0#\x8cr\xc3\xbc" "be\x9e", 13);
  RunMatchCase({"[^]W\\dd:punct:Y]{1,}\\b", subject, 1, {11, 12}, kUtf8 | kCaseless, 7,
                OptNotEol | OptNotEmpty});
}

TEST(UnicodeMatch, CharacterTypes) {
  for (const MatchCase& c : kTypes) RunMatchCase(c);
}
// Every character of two bytes (U+0080 to U+07FF, the range the types judge from a table of their
// own) against each type, alone and repeated, as its Unicode properties say.
TEST(UnicodeMatch, TypesOfEveryTwoByteCharacter) {
  ScopedMatcherChoice backtracker(vre::MatcherChoice::kBacktracker);
  struct Type {
    const char* alone;
    const char* repeated;
    uint16_t property;
    bool negated;
  };
  const Type types[] = {
      {"^\\w$", "^\\w+$", vre::kUniWord, false},  {"^\\W$", "^\\W+$", vre::kUniWord, true},
      {"^\\d$", "^\\d+$", vre::kUniDigit, false}, {"^\\D$", "^\\D+$", vre::kUniDigit, true},
      {"^\\s$", "^\\s+$", vre::kUniSpace, false}, {"^\\S$", "^\\S+$", vre::kUniSpace, true},
  };
  for (const Type& type : types) {
    CompiledPtr alone = CompileOrFail(type.alone, kUtf8);
    CompiledPtr repeated = CompileOrFail(type.repeated, kUtf8);
    ASSERT_TRUE(alone && repeated);
    for (uint32_t c = 0x80; c < 0x800; ++c) {
      const char one[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      const std::string subject(one, 2);
      const std::string twice = subject + subject;
      const bool member = ((vre::UnicodeProperties(c) & type.property) != 0) != type.negated;
      int vector[3];
      EXPECT_EQ(vre_exec(alone.get(), nullptr, subject.data(), 2, 0, 0, vector, 3), member ? 1 : -1)
          << type.alone << " U+" << std::hex << c;
      EXPECT_EQ(vre_exec(repeated.get(), nullptr, twice.data(), 4, 0, 0, vector, 3), member ? 1 : -1)
          << type.repeated << " U+" << std::hex << c;
    }
  }
}

// \b and \B look at the whole characters on either side.
const MatchCase kBoundaries[] = {
    {"\\bWei\xc3\x9f\\b", "Herr Wei\xc3\x9f.",         1, {5, 10}, kUtf8},
    {"\\b\xc3\xbc",  "a\xc3\xbc",                       -1, {}, kUtf8},
    {"\\b\xc3\xbc",  "a\xc3\xbc",                       1, {1, 3}},  // byte mode: C3 is no letter
    {"\\B\xc3\xbc",  "a\xc3\xbc",                       1, {1, 3}, kUtf8},
    {"\xc3\xbc\\b",  "\xc3\xbc" "a",                    -1, {}, kUtf8},
    {"\xc3\xbc\\b",  "\xc3\xbc.",                       1, {0, 2}, kUtf8},
    {"\\b\\w+\\b",   "\xd0\xbc\xd0\xb8\xd1\x80",        1, {0, 6}, kUtf8},   // мир
    {"x\\b",         "x\xe2\x80\x94",                   1, {0, 1}, kUtf8},
    {"\\bx",         "\xff" "x",                        1, {1, 2}, kUtf8},   // FF is no character
    {"x\\b",         "x\xc3",                           1, {0, 1}, kUtf8},   // cut off at the end
    {"\\bx",         "\xbc" "x",                        1, {1, 2}, kUtf8},   // a stray continuation
};

TEST(UnicodeMatch, WordBoundaries) {
  for (const MatchCase& c : kBoundaries) RunMatchCase(c);
}

// Caseless matching folds by simple case folding: literals of any length, characters whose
// partners are longer or shorter (the Kelvin sign, the long s), and back references.
const MatchCase kFolding[] = {
    {"\xc3\xa9",       "CAF\xc3\x89",                    1, {3, 5}, kUtf8 | kCaseless},
    {"\xc3\xa9",       "CAF\xc3\x89",                    -1, {}, kUtf8},  // case-sensitive
    {"\xc3\xa9",       "CAF\xc3\x89",                    -1, {}, kCaseless},  // byte mode
    {"z\xc3\xbcrich",  "Z\xc3\x9cRICH",                  1, {0, 7}, kUtf8 | kCaseless},
    {"Z\xc3\x9cRICH",  "Caf\xc3\xa9 Z\xc3\xbcrich",      1, {6, 13}, kUtf8 | kCaseless},
    {"\xc3\xbf",       "\xc5\xb8",                       1, {0, 2}, kUtf8 | kCaseless},  // ÿ Ÿ
    {"\xcf\x82",       "x\xce\xa3",                      1, {1, 3}, kUtf8 | kCaseless},  // ς Σ
    {"\xc7\x86",       "\xc7\x85\xc7\x84",               1, {0, 2}, kUtf8 | kCaseless},  // ǆ ǅ
    {"\xe2\x84\xa6",   "\xcf\x89",                       1, {0, 2}, kUtf8 | kCaseless},  // Ω ω
    {"\xe2\xb1\xa5",   "\xc8\xba",                       1, {0, 2}, kUtf8 | kCaseless},  // ⱥ Ⱥ
    {"\xc8\xba",       "\xe2\xb1\xa5",                   1, {0, 3}, kUtf8 | kCaseless},
    {"k",               "x\xe2\x84\xaa",                  1, {1, 4}, kUtf8 | kCaseless},  // Kelvin
    {"ok",              "o\xe2\x84\xaa",                  1, {0, 4}, kUtf8 | kCaseless},
    {"ok",              "o\xe2\x84\xaa",                  -1, {}, kUtf8},
    {"s+",              "s\xc5\xbfS",                      1, {0, 4}, kUtf8 | kCaseless},  // ſ
    {"a*k",             "aa\xe2\x84\xaa",                 1, {0, 5}, kUtf8 | kCaseless},
    {"k{2}",            "\xe2\x84\xaa\xe2\x84\xaa",      1, {0, 6}, kUtf8 | kCaseless},
    {"x[k]+",           "xk\xe2\x84\xaaK",                 1, {0, 6}, kUtf8 | kCaseless},
    {"stra\xc3\x9f" "e", "STRA\xe1\xba\x9e" "E",          1, {0, 8}, kUtf8 | kCaseless},  // ẞ
    {"stra\xc3\x9f" "e", "STRASSE",                        -1, {}, kUtf8 | kCaseless},  // no full folds
    {"(?i)\xc3\xa9",   "\xc3\x89",                       1, {0, 2}, kUtf8},
    {"a(?i:\xc3\xa9)", "a\xc3\x89",                      1, {0, 3}, kUtf8},
    {"a(?i:\xc3\xa9)b", "a\xc3\x89" "B",                 -1, {}, kUtf8},
    {"x\xc3\x80*",     "x\xc3\xa0\xc3\x80",              1, {0, 5}, kUtf8 | kCaseless},
    // Back references compare character by character.
    {"(\xc3\xa9)\\1",  "\xc3\xa9\xc3\x89",               2, {0, 4, 0, 2}, kUtf8 | kCaseless},
    {"(\xc3\xa9)\\1",  "\xc3\xa9" "E",                    -1, {}, kUtf8 | kCaseless},
    {"(k)\\1",          "k\xe2\x84\xaa",                  2, {0, 4, 0, 1}, kUtf8 | kCaseless},
    {"(\xc5\xbf)\\1",  "\xc5\xbfs",                       2, {0, 3, 0, 2}, kUtf8 | kCaseless},
    {"(s)\\1+",         "sS\xc5\xbfs",                     2, {0, 5, 0, 1}, kUtf8 | kCaseless},
    {"(s)\\1*S",        "s\xc5\xbfS",                      2, {0, 4, 0, 1}, kUtf8 | kCaseless},
    {"(\xc5\xbf)\\1*s", "\xc5\xbfsss",                     2, {0, 5, 0, 2}, kUtf8 | kCaseless},
    {"(s)\\1*?S$",      "s\xc5\xbfSS",                     2, {0, 5, 0, 1}, kUtf8 | kCaseless},
    {"(s)\\1",          "s\xc5\xbf",                       -1, {}, kUtf8},
};

TEST(UnicodeMatch, CaselessFolding) {
  for (const MatchCase& c : kFolding) RunMatchCase(c);
}

// Caseless words and alternations of them that begin beyond ASCII or with a letter whose forms
// take other lengths, as the prefix filter of the study record finds their candidates: every form
// of the first characters (final sigma, the Kelvin sign, the long s, the capital sharp s, the
// ohm sign), matches at the subject's end and cut off by it, start offsets inside a character,
// and bytes that start no proper character next to a word.
#define SOPHIA "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1"  // σοφία
#define UEBUNG "\xc3\xbc" "bung"                               // übung
const MatchCase kCaselessWords[] = {
    {SOPHIA "|" UEBUNG, "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91", 1, {0, 10}, kUtf8 | kCaseless},  // ΣΟΦΊΑ
    {SOPHIA "|" UEBUNG, "x \xcf\x82\xce\xbf\xcf\x86\xce\xaf\xce\xb1", 1, {2, 12}, kUtf8 | kCaseless},  // ςοφία
    {SOPHIA "|" UEBUNG, "\xc3\x9c" "BUNG \xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", 1, {0, 6}, kUtf8 | kCaseless},
    {SOPHIA "|" UEBUNG, "\xcf\x83\xce\xbc \xc3\x9c" "bunG", 1, {5, 11}, kUtf8 | kCaseless},  // σμ: no word
    {SOPHIA "|" UEBUNG, "abc \xc3\x9c" "bung", 1, {4, 10}, kUtf8 | kCaseless},   // at the end
    {SOPHIA "|" UEBUNG, "abc \xc3\x9c" "bun", -1, {}, kUtf8 | kCaseless},       // cut off
    {SOPHIA "|" UEBUNG, "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce", -1, {}, kUtf8 | kCaseless},
    {SOPHIA "|" UEBUNG, "\xc3\x9c" "bung", -1, {}, kUtf8},                      // case-sensitive
    {SOPHIA "|" UEBUNG, "\xc3\x9c" "bung", -1, {}, kCaseless},                  // byte mode
    // Start offsets inside a character: tried as given, then from the next character on.
    {UEBUNG, "\xc3\x9c\xc3\x9c" "bung", 1, {2, 8}, kUtf8 | kCaseless, 1},
    {UEBUNG, "x\xc3\x9c" "bung", -1, {}, kUtf8 | kCaseless, 2},
    {SOPHIA "|" UEBUNG, "\xcf\x83\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", 1, {2, 12}, kUtf8 | kCaseless, 1},
    // Bytes that start no proper character: a lead byte cut off by another, a stray continuation.
    {UEBUNG, "\xc3\xc3\xbc" "bung", 1, {1, 7}, kUtf8 | kCaseless},
    {UEBUNG, "\xc3\xbc\xbc" "bung \xc3\x9c\x62ung", 1, {8, 14}, kUtf8 | kCaseless},
    {SOPHIA, "\xcf\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", 1, {1, 11}, kUtf8 | kCaseless},
    {SOPHIA, "\xce\xa3\xce\xbf\x86\xce\xaf\xce\xb1", -1, {}, kUtf8 | kCaseless},  // no lead byte of φ
    // The Kelvin sign and the long s, in the pattern or in the subject.
    {"kab|xy", "\xe2\x84\xaa" "AB", 1, {0, 5}, kUtf8 | kCaseless},
    {"\xe2\x84\xaa" "ab", "xKab", 1, {1, 4}, kUtf8 | kCaseless},
    {"\xe2\x84\xaa" "ab", "\xe2\x84\xaa" "aB", 1, {0, 5}, kUtf8 | kCaseless},
    {"\xe2\x84\xaa" "ab", "\xe2\x84" "ab kAb", 1, {5, 8}, kUtf8 | kCaseless},
    {"\xc5\xbf" "he|zz", "xSHE", 1, {1, 4}, kUtf8 | kCaseless},
    {"ask|sk", "a\xc5\xbf\xe2\x84\xaa", 1, {0, 6}, kUtf8 | kCaseless},
    {"sk|ks|ss", "x\xe2\x84\xaa\xc5\xbf", 1, {1, 6}, kUtf8 | kCaseless},
    {"sk|ks|ss", "S\xe2\x84\xaa", 1, {0, 4}, kUtf8 | kCaseless},
    {"sk|ks|ss", "ss", 1, {0, 2}, kUtf8 | kCaseless},
    // The sharp s and its capital; no full folding (ß is no ss).
    {"\xc3\x9f" "a|xy", "\xe1\xba\x9e" "A", 1, {0, 4}, kUtf8 | kCaseless},
    {"\xe1\xba\x9e" "a|xy", "\xc3\x9f" "A", 1, {0, 3}, kUtf8 | kCaseless},
    {"\xc3\x9f" "a|xy", "ssa xY", 1, {4, 6}, kUtf8 | kCaseless},
    // Final sigma and the capital in the pattern; the ohm sign for omega.
    {"\xcf\x82\xce\xbf", "\xce\xa3\xce\x9f", 1, {0, 4}, kUtf8 | kCaseless},
    {"\xce\xa3\xce\xbf|zz", "a\xcf\x82\xce\xbf", 1, {1, 5}, kUtf8 | kCaseless},
    {"\xcf\x89" "a|xy", "\xe2\x84\xa6" "A", 1, {0, 4}, kUtf8 | kCaseless},
    // The first branch whose word matches gives the match, whichever is longer; a word whose
    // first letter takes a form of another length. A group that captures, more than sixteen words
    // and a pattern that goes on after the words go to the matcher.
    {UEBUNG "|\xc3\xbc" "b", "\xc3\x9c" "BUNG", 1, {0, 6}, kUtf8 | kCaseless},
    {"\xc3\xbc" "b|" UEBUNG, "\xc3\x9c" "BUNG", 1, {0, 3}, kUtf8 | kCaseless},
    {"sk|s", "\xc5\xbfK", 1, {0, 3}, kUtf8 | kCaseless},
    {"s|sk", "\xc5\xbfK", 1, {0, 2}, kUtf8 | kCaseless},
    {"(" UEBUNG "|\xc3\xbc" "b)", "x\xc3\x9c" "BUNG", 2, {1, 7, 1, 7}, kUtf8 | kCaseless},
    {"a1|a2|a3|a4|a5|a6|a7|a8|a9|b1|b2|b3|b4|b5|b6|b7|" UEBUNG, "\xc3\x9c" "BUNG", 1, {0, 6},
     kUtf8 | kCaseless},
    {"(?:" UEBUNG "|\xc3\xbc" "b)en", "\xc3\xbc" "bung \xc3\x9c" "ben", 1, {7, 12}, kUtf8 | kCaseless},
    // A caseless ASCII word in UTF-8 mode: its first byte's first occurrence is tried first, then
    // the scan for two bytes and a third takes over.
    {"zeitung", "ZEITUNG zeitung", 1, {0, 7}, kUtf8 | kCaseless},
    {"zeitung", "zeit ze zei ZeItUnG", 1, {12, 19}, kUtf8 | kCaseless},
    {"zeitung", "zeit ze zei zeitun", -1, {}, kUtf8 | kCaseless},
    {"sherlock", "she \xc5\xbfhe \xc5\xbfHERLOCK", 1, {9, 18}, kUtf8 | kCaseless},
};
#undef SOPHIA
#undef UEBUNG

TEST(UnicodeMatch, CaselessWords) {
  for (const MatchCase& c : kCaselessWords) RunMatchCase(c);
}

// Classes with members above U+00FF, negated or not, caseless or not, with ranges, types and
// POSIX classes judged by Unicode properties.
const MatchCase kClasses[] = {
    {"[\xe3\x81\x82\xe3\x81\x84]+", "x\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86", 1, {1, 7}, kUtf8},  // [あい]
    {"[\xd0\xb0-\xd1\x8f]+", "\xd0\x9c\xd0\xb8\xd1\x80", 1, {2, 6}, kUtf8},   // [а-я] on Мир
    {"[\xd0\xb0-\xd1\x8f]+", "\xd0\x9c\xd0\xb8\xd1\x80", 1, {0, 6}, kUtf8 | kCaseless},
    {"^[^\xd0\xb0-\xd1\x8f]", "\xd0\xb6",                   -1, {}, kUtf8},     // ж
    {"\xd0\xb6[^\xd0\xb0-\xd1\x8f]", "\xd0\xb6z",           1, {0, 3}, kUtf8},
    {"[\xc3\xa0-\xc3\xbf]", "\xc3\x80",                     1, {0, 2}, kUtf8 | kCaseless},  // À
    {"[\xc3\xa0-\xc3\xbf]", "\xc5\xb8",                     1, {0, 2}, kUtf8 | kCaseless},  // Ÿ
    {"[\xc3\xa0-\xc3\xbf]", "\xc3\x80",                     -1, {}, kUtf8},
    {"[\\d]+",          "\xd9\xa3\xd9\xa4",                   1, {0, 4}, kUtf8},
    {"[\\d]+",          "\xd9\xa3\xd9\xa4",                   -1, {}},        // byte mode
    {"^[^\\d]",         "\xd9\xa3",                            -1, {}, kUtf8},
    {"[\\w\\x{2014}]+", "\xc3\xbc\xe2\x80\x94\xc3\x9f",      1, {0, 7}, kUtf8},
    {"\xc3\xbc[\\W]",   "\xc3\xbc\xe2\x80\x94",               1, {0, 5}, kUtf8},
    {"[^\\W\\d]+",      "5\xc3\xa9t\xc3\xa9",                 1, {1, 6}, kUtf8},
    {"[\\s]",           "x\xe3\x80\x80",                      1, {1, 4}, kUtf8},
    {"[[:upper:]]",      "\xd0\xb6\xd0\x96",                   1, {2, 4}, kUtf8},   // Ж
    {"[[:lower:]]+",     "\xd0\xb6\xd0\x96",                   1, {0, 2}, kUtf8},
    {"[[:lower:]]+",     "\xd0\xb6\xd0\x96",                   1, {0, 4}, kUtf8 | kCaseless},
    {"[[:alpha:]]+",     "\xe6\x97\xa5\xe6\x9c\xac" "5",       1, {0, 6}, kUtf8},
    {"[[:alnum:]]+",     "\xe6\x97\xa5\xe6\x9c\xac" "5",       1, {0, 7}, kUtf8},
    {"[[:punct:]]",      "a\xe2\x82\xac",                      1, {1, 4}, kUtf8},   // €
    {"[[:space:]]",      "a\xe3\x80\x80",                      1, {1, 4}, kUtf8},
    {"[[:cntrl:]]",      "a\xc2\x85",                           1, {1, 3}, kUtf8},
    {"[[:digit:]]",      "a\xd9\xa3",                           1, {1, 3}, kUtf8},
    {"[[:xdigit:]]",     "\xd9\xa3" "f",                        1, {2, 3}, kUtf8},
    {"[[:^ascii:]]",     "a\xe3\x80\x80",                      1, {1, 4}, kUtf8},
    {"[k]",              "\xe2\x84\xaa",                       1, {0, 3}, kUtf8 | kCaseless},
    {"^[^k]",            "\xe2\x84\xaa",                       -1, {}, kUtf8 | kCaseless},
    {"^[^k]",            "\xe2\x84\xaa",                       1, {0, 3}, kUtf8},
    {"[^\xd0\xb0-\xd1\x8f]", "\xd0\xb6z",                   1, {2, 3}, kUtf8},  // no start inside ж
    {"[\\x{1f600}-\\x{1f64f}]", "x\xf0\x9f\x98\x80",          1, {1, 5}, kUtf8},
    {"^[\\x{100}-\\x{17f}a-z]{0,2}", "a\xc4\x80" "b",            1, {0, 3}, kUtf8},
    {"^[\\x{100}-\\x{17f}a-z]{0,3}", "ab\xc4\x80" "c",           1, {0, 4}, kUtf8},
    {"[a-\\x{100}]+",    "z\xc3\xbf\xc4\x80\xc4\x81",          1, {0, 5}, kUtf8},
    {"[\xc3\xbc-\xc3\xbf]{2}", "\xc3\x9c\xc5\xb8",              1, {0, 4}, kUtf8 | kCaseless},
    {"[\xe3\x81\x82\xe3\x81\x84]*\xe3\x81\x84", "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x84", 1, {0, 9}, kUtf8},
    {"[\xe3\x81\x82\xe3\x81\x84]+?x", "\xe3\x81\x82\xe3\x81\x84x", 1, {0, 7}, kUtf8},
    {"(?<=[\xd0\xb0-\xd1\x8f])x", "\xd0\xb6x",                1, {2, 3}, kUtf8},
    // A lead byte that starts no proper character is in no class, negated or not.
    {"[^\\x{3042}]",     "\xff",                                -1, {}, kUtf8},
    {"^[^\\x{3042}]",    "\xe3\x81",                           -1, {}, kUtf8},
};

// Every two-byte sequence of a lead byte C0 to DF (C0 and C1 begin only overlong forms, which are
// no characters) read by classes: narrow, wide, negated.
TEST(UnicodeMatch, ClassesOnEveryTwoByteSequence) {
  ScopedMatcherChoice backtracker(vre::MatcherChoice::kBacktracker);
  struct Class {
    const char* pattern;
    uint32_t low;
    uint32_t high;
    bool negated;
  };
  const Class classes[] = {
      {"^[\\x{80}-\\x{ff}]$", 0x80, 0xFF, false},
      {"^[\\x{80}-\\x{7ff}]$", 0x80, 0x7FF, false},
      {"^[\\x{400}-\\x{4ff}x]$", 0x400, 0x4FF, false},
      {"^[^a]$", 'a', 'a', true},
      {"^[^\\x{410}]$", 0x410, 0x410, true},
  };
  for (const Class& k : classes) {
    CompiledPtr pattern = CompileOrFail(k.pattern, kUtf8);
    ASSERT_TRUE(pattern);
    for (int lead = 0xC0; lead < 0xE0; ++lead) {
      for (int second = 0x80; second <= 0xC0; ++second) {  // 0xC0: no continuation byte
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(second)};
        const uint32_t value = (uint32_t(lead & 0x1F) << 6) | (second & 0x3F);
        const bool proper = lead >= 0xC2 && second < 0xC0;
        const bool member = proper && ((value >= k.low && value <= k.high) != k.negated);
        int vector[3];
        EXPECT_EQ(vre_exec(pattern.get(), nullptr, bytes, 2, 0, 0, vector, 3), member ? 1 : -1)
            << k.pattern << " " << std::hex << lead << " " << second;
      }
    }
  }
}

TEST(UnicodeMatch, Classes) {
  for (const MatchCase& c : kClasses) RunMatchCase(c);
}

// The first byte of a caseless k also finds the Kelvin sign, near or far from the start, before or
// after a plain k; the required byte likewise.
TEST(UnicodeMatch, KelvinSignFoundAtAnyDistance) {
  const std::string kelvin = "\xe2\x84\xaa";
  const std::string far(9000, 'x');
  const MatchCase cases[] = {
      {"k", far + kelvin + "k", 1, {9000, 9003}, kUtf8 | kCaseless},
      {"k", far + "k" + far + kelvin, 1, {9000, 9001}, kUtf8 | kCaseless},
      {"k", std::string(300, 'x') + kelvin, 1, {300, 303}, kUtf8 | kCaseless},
      {"ok", "o" + far + "o" + kelvin + "k", 1, {9001, 9005}, kUtf8 | kCaseless},
      {"x{3}s", far + "\xc5\xbf", 1, {8997, 9002}, kUtf8 | kCaseless},  // long s as required
      // The scan for a caseless literal's first two bytes.
      {"sherlock", far + "\xc5\xbfHERLOCK", 1, {9000, 9009}, kUtf8 | kCaseless},
      {"sherlock", far + "ShErLoCk", 1, {9000, 9008}, kUtf8 | kCaseless},
      {"kelvin", far + kelvin + "ELVIN", 1, {9000, 9008}, kUtf8 | kCaseless},
      {"as", far + "a\xc5\xbf", 1, {9000, 9003}, kUtf8 | kCaseless},
      {"holmes", far + "HOLMES", 1, {9000, 9006}, kUtf8 | kCaseless},
  };
  for (const MatchCase& c : cases) RunMatchCase(c);
}

std::string Utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A caseless class of many members listed one by one, whose case partners are found while the
// class is nearly full: every partner is a member. In these blocks each capital has an even value
// and its small letter the next one (Unicode code charts); the capitals are listed apart, so the
// partners join them only when the class is complete.
TEST(UnicodeMatch, CaselessClassOfManyMembers) {
  struct Block {
    uint32_t first, last;  // first capital, last small letter
  };
  const Block kBlocks[] = {
      {0x0100, 0x012F}, {0x0460, 0x0481}, {0x048A, 0x04BF}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EFF},
      {0x2C80, 0x2CE3}, {0xA640, 0xA66D}, {0xA680, 0xA69B}, {0xA722, 0xA72F}, {0xA732, 0xA76F},
  };
  std::string pattern = "[";
  char escape[16];
  for (int i = 0; i < 700; ++i) {  // characters without case, none touching another
    snprintf(escape, sizeof escape, "\\x{%x}", 0x4E00 + 2 * i);
    pattern += escape;
  }
  for (const Block& b : kBlocks) {
    for (uint32_t c = b.first; c < b.last; c += 2) {
      snprintf(escape, sizeof escape, "\\x{%x}", c);
      pattern += escape;
    }
  }
  pattern += "]";
  CompiledPtr compiled = CompileOrFail(pattern.c_str(), kUtf8 | kCaseless);
  ASSERT_TRUE(compiled);
  int vector[30];
  auto matches = [&](uint32_t c) {
    const std::string text = Utf8(c);
    return vre_exec(compiled.get(), nullptr, text.data(), static_cast<int>(text.size()), 0,
                    OptAnchored, vector, 30) == 1;
  };
  for (const Block& b : kBlocks) {
    for (uint32_t c = b.first; c < b.last; c += 2) EXPECT_TRUE(matches(c + 1)) << std::hex << c + 1;
  }
  EXPECT_FALSE(matches(0x4E01));
}

}  // namespace
