// Study and the tables' consequences on patterns compiled by vre_compile: the start bitmaps of the
// documented cases, the start bitmap checked against the matcher, and classes built from the tables.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "byte_set.h"
#include "disassembler.h"
#include "pattern_format.h"
#include "study.h"

namespace {

// A compiled pattern released at the end of the scope.
class Compiled {
 public:
  Compiled(const std::string& pattern, int options) {
    const char* error = nullptr;
    int offset = -1;
    pattern_ = vre_compile(pattern.c_str(), options, &error, &offset, nullptr);
    if (pattern_ == nullptr) error_ = std::string(error ? error : "?") + " at " + std::to_string(offset);
  }
  ~Compiled() {
    if (pattern_ != nullptr) vre_free(pattern_);
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  CompiledPattern* get() const { return pattern_; }
  const std::string& error() const { return error_; }

 private:
  CompiledPattern* pattern_ = nullptr;
  std::string error_;
};

const ByteSet kDigits = Set({{'0', '9'}});
const ByteSet kSpaces = Set({{9, 13}, {' ', ' '}, {0xCA, 0xCA}});

struct CompiledStudyCase {
  const char* pattern;
  int options;
  bool record;
  ByteSet members;
};

// The documented start bitmaps, and patterns whose start the compiler has pinned down already.
const CompiledStudyCase kStudyCases[] = {
    {"abc|xyz", 0, true, Bytes("ax")},
    {"abc|xyz", OptCaseless, true, Bytes("aAxX")},
    {"a?b|c", 0, true, Bytes("abc")},
    {"a*", 0, false, {}},
    {"[0-9]*x|y", 0, true, kDigits | Bytes("xy")},
    {"[0-9]+x|y", 0, true, kDigits | Bytes("y")},
    {"x{0,3}y|z", 0, true, Bytes("xyz")},
    {"(?:ab)?c|d", 0, true, Bytes("acd")},
    {"\\d|\\s", 0, true, kDigits | kSpaces},
    {"\\D|a", 0, true, ~kDigits},
    {".?x|y", 0, false, {}},
    {".*x|y", 0, false, {}},
    {"(?!a)b|c", 0, true, Bytes("bc")},
    {"^a|b", 0, false, {}},
    {"(?i)a|b", 0, true, Bytes("aAbB")},
    {"(a|b(?i)c)|d", 0, true, Bytes("abd")},
    {"\\x83|k", OptCaseless, true, Bytes("\x83\x8e" "kK")},
    // UTF-8: é and É begin with C3; k's partners K and the Kelvin sign (E2 84 AA).
    {"\xc3\xa9|k", OptCaseless | OptUtf8, true, Bytes("\xc3" "kK\xe2")},
    {"\xc3\xbf|a", OptCaseless | OptUtf8, true, Bytes("\xc3\xc5" "aA")},  // ÿ and Ÿ (C5 B8)
    // A wide class: its members above 255 from ranges begin with the first bytes of the ranges'
    // ends and those between (U+07FF is DF BF, U+0800 E0 A0 80, U+10FFFF F4 8F BF BF).
    {"[\\x{410}-\\x{44f}]+|x", OptUtf8, true, Bytes("\xd0\xd1x")},
    {"[\\x{7ff}-\\x{800}]|x", OptUtf8, true, Bytes("\xdf\xe0x")},
    {"[\\x{100}\\x{10ffff}]|x", OptUtf8, true, Bytes("\xc4\xf4x")},
    {"[\\x{3b1}-\\x{3c9}\\x{430}-\\x{44f}]", OptUtf8, true, Bytes("\xce\xcf\xd0\xd1")},
    {"abc", 0, false, {}},                    // first byte known
    {"^abc|^xyz", OptMultiline, false, {}},   // every branch at a line start
    {"abc|xyz", OptAnchored, false, {}},
    {"\\Aabc|xyz", 0, false, {}},
};

TEST(CompiledStudy, DocumentedBitmaps) {
  for (const CompiledStudyCase& c : kStudyCases) {
    Compiled p(c.pattern, c.options);
    ASSERT_NE(p.get(), nullptr) << c.pattern << ": " << p.error();
    const char* error = "unset";
    StudyData* study = vre_study(p.get(), 0, &error);
    EXPECT_EQ(error, nullptr) << c.pattern;
    if (!c.record) {
      EXPECT_EQ(study, nullptr) << c.pattern;
    } else if (study == nullptr) {
      ADD_FAILURE() << c.pattern << ": no record\n" << vre::DisassemblePattern(p.get());
    } else {
      const ByteSet got = FromBitmap(study->startBitmap);
      EXPECT_EQ(got, c.members) << c.pattern << ": got " << Show(got) << " want "
                                << Show(c.members) << "\n" << vre::DisassemblePattern(p.get());
    }
    vre_free(study);
  }
}

TEST(CompiledStudy, OptionsMustBeZero) {
  Compiled p("abc|xyz", 0);
  ASSERT_NE(p.get(), nullptr);
  const char* error = nullptr;
  EXPECT_EQ(vre_study(p.get(), 1, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "unknown or incorrect option bit(s) set");
}

// The bitmap never excludes a position where the matcher finds a match: every match start found
// without the bitmap has its byte in it, and searching with the bitmap finds the same matches.
struct AgreementCase {
  const char* pattern;
  int options;
  std::string subject;
};

const AgreementCase kAgreement[] = {
    {"abc|xyz", OptCaseless, "..ABC..xYz..aBc"},
    {"[0-9]*x|y", 0, "12x y x 9y"},
    {"\\d|\\s", 0, "ab 1\tc\xca"},
    {"(?!a)b|c", 0, "abcb ac"},
    {"(?i)k|\\x83", 0, "K k \x83 \x8e"},
    {"[a\xc3\xa9]x|y", OptUtf8, "\xc3\xa9x ax y"},
    {"[^ab]x|y", OptUtf8, "\xc3\xa9x ax cx y"},
    {"\\wz|q", OptUtf8, "\xc3\xa9z az q"},
    {"(?i)\xc3\xa9|k", OptUtf8, "\xc3\x89 \xc3\xa9 K"},
    {"(a|bc)+d|e", 0, "bcad abd e"},
    {"[\\x{410}-\\x{44f}]+x|y", OptUtf8, "\xd0\x90x \xd1\x8fx y \xc3\xa9x \xd0\x8fx"},
    {"[\\x{7ff}-\\x{800}]x", OptUtf8, "\xdf\xbfx \xe0\xa0\x80x \xdf\xbex \xe0\xa0\x81x"},
    {"[^\\x{410}a]x", OptUtf8, "\xf0\x9f\x98\x80x \xd0\x90x ax bx \x80x \xc4\x80x"},
    {"[[:alpha:]\\x{410}]x", OptUtf8, "\xce\xb1x \xd0\x90x 1x \xc2\xaax"},
};

TEST(CompiledStudy, BitmapAgreesWithTheMatcher) {
  for (const AgreementCase& c : kAgreement) {
    Compiled p(c.pattern, c.options);
    ASSERT_NE(p.get(), nullptr) << c.pattern << ": " << p.error();
    const char* error = nullptr;
    StudyData* study = vre_study(p.get(), 0, &error);
    ASSERT_NE(study, nullptr) << c.pattern << "\n" << vre::DisassemblePattern(p.get());
    const ByteSet bitmap = FromBitmap(study->startBitmap);
    const int length = static_cast<int>(c.subject.size());
    for (int start = 0; start < length; ++start) {
      int plain[30], studied[30];
      const int a = vre_exec(p.get(), nullptr, c.subject.data(), length, start, 0, plain, 30);
      const int b = vre_exec(p.get(), study, c.subject.data(), length, start, 0, studied, 30);
      EXPECT_EQ(a, b) << c.pattern << " from " << start;
      if (a > 0 && b > 0) {
        EXPECT_EQ(plain[0], studied[0]) << c.pattern << " from " << start;
        EXPECT_EQ(plain[1], studied[1]) << c.pattern << " from " << start;
      }
      if (a > 0 && plain[0] < length) {
        EXPECT_TRUE(bitmap.test(static_cast<unsigned char>(c.subject[plain[0]])))
            << c.pattern << ": match at " << plain[0] << " starts with a byte not in "
            << Show(bitmap);
      }
    }
    vre_free(study);
  }
}

// ---- Consequences of the tables for compiled classes ---------------------------------------------

// The class item's bitmap of a one-class pattern.
ByteSet ClassOf(const char* pattern, int options) {
  Compiled p(pattern, options);
  if (p.get() == nullptr) return {};
  const uint8_t* code = vre::PatternCode(p.get());
  // Outermost group (3 bytes), then the class item.
  if (code[3] != vre::OpClass) return {};
  return FromBitmap(code + 4);
}

TEST(TablesInClasses, PosixClassesCaseless) {
  const ByteSet alpha = ClassOf("[[:alpha:]]", 0);
  EXPECT_EQ(alpha.count(), 52u + 61u);
  EXPECT_EQ(ClassOf("[[:alpha:]]", OptCaseless), alpha);
  const ByteSet upperCaseless = ClassOf("[[:upper:]]", OptCaseless);
  for (int c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(upperCaseless.test(c)) << c;
  EXPECT_TRUE(upperCaseless.test(0x8E));  // e acute, partner of 0x83
  const ByteSet ascii = ClassOf("[[:ascii:]]", 0);
  EXPECT_TRUE(ascii.test(0x80));
  EXPECT_TRUE(ascii.test(0xFE));
  EXPECT_FALSE(ascii.test(0xFF));
}

TEST(TablesInClasses, MatchesThatFollowFromTheTables) {
  const struct {
    const char* pattern;
    int options;
    std::string subject;
    int start;  // -1: no match
  } cases[] = {
      {"\\w", 0, "-\x8e", 1},            // high letters are word characters
      {"\\s", 0, "a\xca", 1},            // no-break space is white space
      {"\\x83", OptCaseless, "\x8e", 0}, // caseless folds the Mac OS Roman pairs
      {"\\xb5", OptCaseless, "\xb5", 0},
      {"\\w", 0, "\xb5\xff", -1},        // mu and 0xFF are not word characters
  };
  for (const auto& c : cases) {
    Compiled p(c.pattern, c.options);
    ASSERT_NE(p.get(), nullptr) << c.pattern << ": " << p.error();
    int vector[3];
    const int rc = vre_exec(p.get(), nullptr, c.subject.data(), static_cast<int>(c.subject.size()),
                            0, 0, vector, 3);
    if (c.start < 0) {
      EXPECT_EQ(rc, ResultNoMatch) << c.pattern;
    } else {
      EXPECT_EQ(rc, 1) << c.pattern;
      EXPECT_EQ(vector[0], c.start) << c.pattern;
    }
  }
}

}  // namespace
