// The pattern readers: escapes, counted repeats, POSIX class syntax and names, UTF-8 encoding.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "pattern_format.h"
#include "scan.h"
#include "vre.h"

namespace vre {
namespace {

// One view serves both routes to the character tables: the escape tests get it inside Context(),
// while the repeat and POSIX readers take it as a direct argument.
const TableView kTables = ViewTables(kDefaultTables);
// A compile's context with the default tables and the line-end type in force now.
CompileContext Context() { return CompileContext{kTables, nullptr, false, CurrentLineEnds()}; }

// ReadEscape: value or code, and the byte it stops on (offset from the backslash).
TEST(ReadEscape, ValuesAndPositions) {
  struct EscapeCase {
    const char* text;  // starts with the backslash
    // Decides how a two-digit number is read outside a class: with 11 groups \12 is octal and
    // gives 10, with 12 groups it is back reference 12. A lone \1 or \8 is a back reference even
    // when no group has been opened yet.
    int groupsSoFar;
    uint32_t options;
    // Inside a class, digits are not back references, so \12 stays octal 10 even with 99 groups.
    bool inClass;
    // A literal comes back as its byte or code point, a class or assertion such as \d as its
    // opcode negated, so the sign keeps the two apart.
    int result;
    // The last byte consumed, not one past it: \x41 stops on the '1' at offset 3. A stop of 0
    // leaves the reader on the backslash with value 0, so for \81 without enough groups the digits
    // are still to be read.
    int stop;
  };
  // The limits worth knowing: octal takes at most three digits and keeps the low eight bits, so
  // \0123 stops after 012 and \400 (256) gives 0. \c upper-cases a letter and flips bit 64, so z
  // becomes Z, 90, and then 26. Braces after \x count only with OptUtf8 and a closing brace;
  // otherwise \x alone gives 0 and stops on the x.
  static const EscapeCase kCases[] = {
      {"\\a", 0, 0, false, 7, 1},
      {"\\e", 0, 0, false, 27, 1},
      {"\\f", 0, 0, false, 12, 1},
      {"\\r", 0, 0, false, 13, 1},
      {"\\t", 0, 0, false, 9, 1},
      {"\\d", 0, 0, false, -OpDigit, 1},
      {"\\W", 0, 0, false, -OpNotWordChar, 1},
      {"\\A", 0, 0, false, -OpStartOfSubject, 1},
      {"\\z", 0, 0, false, -OpEndOfSubject, 1},
      {"\\b", 0, 0, true, -OpWordBoundary, 1},
      {"\\[", 0, 0, false, '[', 1},
      {"\\@", 0, 0, false, '@', 1},
      {"\\`", 0, 0, false, '`', 1},
      {"\\*", 0, 0, false, '*', 1},
      {"\\\xE9", 0, 0, false, 0xE9, 1},
      {"\\g", 0, 0, false, 'g', 1},
      {"\\cA", 0, 0, false, 1, 2},
      {"\\ca", 0, 0, false, 1, 2},
      {"\\cz", 0, 0, false, 26, 2},
      {"\\cZ", 0, 0, false, 26, 2},
      {"\\c[", 0, 0, false, 27, 2},
      {"\\c?", 0, 0, false, 127, 2},
      {"\\x41", 0, 0, false, 0x41, 3},
      {"\\x4g", 0, 0, false, 4, 2},
      {"\\x", 0, 0, false, 0, 1},
      {"\\x{41}", 0, 0, false, 0, 1},
      {"\\x{100}", 0, OptUtf8, false, 256, 6},
      {"\\x{}", 0, OptUtf8, false, 0, 3},
      {"\\x{41", 0, OptUtf8, false, 0, 1},
      {"\\x{7FFFFFFF}", 0, OptUtf8, false, 0x7FFFFFFF, 11},
      {"\\0", 0, 0, false, 0, 1},
      {"\\0123", 0, 0, false, 10, 3},
      {"\\012", 0, 0, true, 10, 3},
      {"\\400", 0, 0, false, 0, 3},
      {"\\12", 11, 0, false, 10, 2},
      {"\\12", 12, 0, false, EscapeBackRef(12), 2},
      {"\\12", 99, 0, true, 10, 2},
      {"\\8", 0, 0, false, EscapeBackRef(8), 1},
      {"\\81", 0, 0, false, 0, 0},
      {"\\8", 0, 0, true, 0, 0},
      {"\\1", 0, 0, false, EscapeBackRef(1), 1},
      {"\\99999999999999999999", 99, 0, false, 0, 0},
      {"\\101", 0, 0, false, 'A', 3},
      {"\\18", 0, 0, false, 1, 1},
      {"\\xAf", 0, 0, false, 0xAF, 3},
  };
  for (const auto& k : kCases) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(k.text);
    CompileError error = CompileError::kNone;
    const int result = ReadEscape(&p, &error, k.groupsSoFar, k.options, k.inClass, Context());
    EXPECT_EQ(error, CompileError::kNone) << k.text;
    EXPECT_EQ(result, k.result) << k.text;
    EXPECT_EQ(p - reinterpret_cast<const uint8_t*>(k.text), k.stop) << k.text;
  }
}

TEST(ReadEscape, Errors) {
  struct EscapeError {
    const char* text;
    uint32_t options;
    CompileError error;
    // Where the reader stands when it gives up, which differs by error: on the closing brace for a
    // hex value that is too large, still on the backslash for \c at the end.
    int stop;
  };
  static const EscapeError kCases[] = {
      {"\\", 0, CompileError::kErrBackslashAtEnd, 1},
      {"\\c", 0, CompileError::kErrControlAtEnd, 0},
      {"\\q", OptExtra, CompileError::kErrUnrecognizedEscape, 1},
      {"\\x{123456789}", OptUtf8, CompileError::kErrHexTooLarge, 12},
      {"\\x{80000000}", OptUtf8, CompileError::kErrHexTooLarge, 11},
  };
  for (const auto& k : kCases) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(k.text);
    CompileError error = CompileError::kNone;
    ReadEscape(&p, &error, 0, k.options, false, Context());
    EXPECT_EQ(error, k.error) << k.text;
    EXPECT_EQ(p - reinterpret_cast<const uint8_t*>(k.text), k.stop) << k.text;
  }
}

// \n is the line-end byte of the type in force when the compile's context was made.
TEST(ReadEscape, LineEnd) {
  // The type is a global that Context() reads, so it has to be put back for the tests that run
  // later. The loop uses EXPECT rather than ASSERT, since an early return would skip the restore.
  const int savedType = gLineEndType;
  static const struct {
    int type;
    int value;
  } kCases[] = {{0, 13}, {1, 13}, {2, 13}, {3, 10}, {4, 10}, {-1, 13}};
  for (const auto& k : kCases) {
    gLineEndType = k.type;
    const uint8_t* p = reinterpret_cast<const uint8_t*>("\\n");
    CompileError error = CompileError::kNone;
    // Context() has to be called after the type is set, because it captures the line end at that
    // moment.
    EXPECT_EQ(ReadEscape(&p, &error, 0, 0, false, Context()), k.value) << k.type;
  }
  gLineEndType = savedType;
}

// Checks shape alone: a minimum is required, the maximum may be missing, and spaces are refused.
// Order and size are left to ReadRepeatCounts.
TEST(CountedRepeat, Recognised) {
  struct RepeatCase {
    const char* text;  // after the '{'
    bool counted;
  };
  static const RepeatCase kCases[] = {
      {"3}", true},  {"3,}", true}, {"3,5}", true}, {"012,345}", true},
      {",5}", false}, {"}", false}, {"3", false},   {"3,a}", false},
      {"a}", false}, {"3,5", false}, {"3 }", false},
  };
  for (const auto& k : kCases) {
    EXPECT_EQ(IsCountedRepeat(reinterpret_cast<const uint8_t*>(k.text), kTables), k.counted)
        << k.text;
  }
}

TEST(CountedRepeat, Counts) {
  struct CountCase {
    const char* text;
    int min;
    // -1 stands for no upper limit, as in {3,}.
    int max;
    CompileError error;
  };
  // 65535 is the largest count accepted, and leading zeros do not push a number over it. When both
  // numbers are too big and also in the wrong order, the order error is the one reported.
  static const CountCase kCases[] = {
      {"3}", 3, 3, CompileError::kNone},
      {"3,}", 3, -1, CompileError::kNone},
      {"2,5}", 2, 5, CompileError::kNone},
      {"65535}", 65535, 65535, CompileError::kNone},
      {"0065535,0065535}", 65535, 65535, CompileError::kNone},
      {"3,2}", 0, 0, CompileError::kErrRepeatOrder},
      {"65536}", 0, 0, CompileError::kErrRepeatTooBig},
      {"1,65536}", 0, 0, CompileError::kErrRepeatTooBig},
      {"65536,}", 0, 0, CompileError::kErrRepeatTooBig},
      {"99999999999999999999,99999999999999999998}", 0, 0, CompileError::kErrRepeatOrder},
      {"1,99999999999999999999}", 0, 0, CompileError::kErrRepeatTooBig},
  };
  for (const auto& k : kCases) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(k.text);
    // -7 is neither a count nor the -1 of an open repeat, so a value left untouched can be told
    // from one that was stored.
    int min = -7, max = -7;
    CompileError error = CompileError::kNone;
    const uint8_t* end = ReadRepeatCounts(text, &min, &max, &error, kTables);
    // Holds for the error cases too: the reader ends on the closing brace whether or not the
    // counts are accepted.
    EXPECT_EQ(*end, '}') << k.text;
    EXPECT_EQ(error, k.error) << k.text;
    if (k.error == CompileError::kNone) {
      EXPECT_EQ(min, k.min) << k.text;
      EXPECT_EQ(max, k.max) << k.text;
    } else {
      EXPECT_EQ(min, -7) << k.text;  // nothing stored on error
    }
  }
}

TEST(PosixClass, SyntaxAndNames) {
  struct SyntaxCase {
    const char* text;
    bool valid;
    // In [:alpha:] this is the second colon, at offset 7, not the bracket after it.
    int end;  // offset of the second terminator
  };
  // The closing mark must match the opening one and be followed by a bracket, so [:alpha.] and
  // [:alpha: both fail.
  static const SyntaxCase kSyntax[] = {
      {"[:alpha:]", true, 7}, {"[:^alpha:]", true, 8}, {"[.a.]", true, 3}, {"[=x=]", true, 3},
      {"[:alpha]", false, 0}, {"[:al pha:]", false, 0}, {"[:alpha:", false, 0},
      {"[:alpha.]", false, 0},
  };
  for (const auto& k : kSyntax) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(k.text);
    const uint8_t* end = nullptr;
    EXPECT_EQ(CheckPosixSyntax(text, &end, kTables), k.valid) << k.text;
    if (k.valid) {
      EXPECT_EQ(end - text, k.end) << k.text;
    }
  }
  // The length is passed separately and the whole name must match, case included: "alph" and
  // "words" are refused although each shares a prefix with a real name. A miss is -1 because 0 is
  // a valid index.
  static const struct {
    const char* name;
    int index;
  } kNames[] = {{"alpha", 0}, {"lower", 1}, {"upper", 2}, {"alnum", 3}, {"ascii", 4},
                {"cntrl", 5}, {"digit", 6}, {"graph", 7}, {"print", 8}, {"punct", 9},
                {"space", 10}, {"word", 11}, {"xdigit", 12}, {"Alpha", -1}, {"alph", -1},
                {"words", -1}, {"", -1}};
  for (const auto& k : kNames) {
    EXPECT_EQ(LookupPosixClass(reinterpret_cast<const uint8_t*>(k.name),
                               static_cast<int>(strlen(k.name))),
              k.index)
        << k.name;
  }
}

TEST(Utf8, Encoding) {
  // Values sit on both sides of most length changes, such as 0x7FF (two bytes) and 0x800 (three).
  // For 0xE9 the top bits 00011 go into C3 and the low six, 101001, into A9.
  static const struct {
    uint32_t value;
    std::vector<int> bytes;
  } kCases[] = {
      {0x00, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0xE9, {0xC3, 0xA9}},
      {0x100, {0xC4, 0x80}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (const auto& k : kCases) {
    // Six bytes is the longest form, reached by 0x7FFFFFFF.
    uint8_t buffer[6] = {};
    const int n = EncodeUtf8(k.value, buffer);
    EXPECT_EQ(std::vector<int>(buffer, buffer + n), k.bytes) << k.value;
    // The two functions must agree: space reserved from Utf8Length would be overrun if EncodeUtf8
    // wrote more.
    EXPECT_EQ(Utf8Length(k.value), n) << k.value;
  }
}

}  // namespace
}  // namespace vre
