// The default character tables against the rules they follow, re-derived here byte by byte from
// lists written out independently: C locale below 128, Mac OS Roman above.
#include <gtest/gtest.h>

#include "byte_set.h"
#include "char_tables.h"

namespace {

// Mac OS Roman case pairs, upper-case byte first.
const std::pair<int, int> kPairs[] = {
    {0x80, 0x8A}, {0x81, 0x8C}, {0x82, 0x8D}, {0x83, 0x8E}, {0x84, 0x96}, {0x85, 0x9A},
    {0x86, 0x9F}, {0xAE, 0xBE}, {0xAF, 0xBF}, {0xCB, 0x88}, {0xCC, 0x8B}, {0xCD, 0x9B},
    {0xCE, 0xCF}, {0xD9, 0xD8}, {0xE5, 0x89}, {0xE6, 0x90}, {0xE7, 0x87}, {0xE8, 0x91},
    {0xE9, 0x8F}, {0xEA, 0x92}, {0xEB, 0x94}, {0xEC, 0x95}, {0xED, 0x93}, {0xEE, 0x97},
    {0xEF, 0x99}, {0xF1, 0x98}, {0xF2, 0x9C}, {0xF3, 0x9E}, {0xF4, 0x9D},
};

const ByteSet kUpper = Set({{'A', 'Z'}, {0x80, 0x86}, {0xAE, 0xAF}, {0xCB, 0xCE}, {0xD9, 0xD9},
                            {0xE5, 0xEF}, {0xF1, 0xF4}});
// 0xA7, 0xDE and 0xDF are lower case but have no row in kPairs, so this set has three more high
// bytes than kUpper.
const ByteSet kLower = Set({{'a', 'z'}, {0x87, 0x9F}, {0xA7, 0xA7}, {0xBE, 0xBF}, {0xCF, 0xCF},
                            {0xD8, 0xD8}, {0xDE, 0xDF}});
const ByteSet kDigit = Set({{'0', '9'}});
// Built from the sets above, which must stay above it: objects at namespace scope in one file are
// initialised from top to bottom.
const ByteSet kLetter = kUpper | kLower;
const ByteSet kWord = kLetter | kDigit | Set({{'_', '_'}});
const ByteSet kSpace = Set({{9, 13}, {32, 32}, {0xCA, 0xCA}});
const ByteSet kHex = Set({{'0', '9'}, {'A', 'F'}, {'a', 'f'}});
// '(' to '+' covers ( ) * + and '{' to '|' covers just those two, so '}' stays outside, as do ']'
// and the backslash.
const ByteSet kMeta = Set({{0, 0}, {'$', '$'}, {'(', '+'}, {'.', '.'}, {'?', '?'}, {'[', '['},
                           {'^', '^'}, {'{', '|'}});

const unsigned char* Table(int offset) { return vre::kDefaultTables + offset; }
bool InBitmap(int bitmap, int c) {
  // Byte 0xCA is 202, so its bit is bit 2 of byte 25 of the bitmap.
  return (Table(vre::kClassBitmapsOffset + bitmap)[c >> 3] >> (c & 7)) & 1;
}

// Each class bitmap: its position and its members.
struct BitmapRow {
  const char* name;
  // Byte offset counted from kClassBitmapsOffset, not from the start of the tables.
  int position;
  ByteSet members;
};

// CountsOfTheUpperHalf picks the punct row by its index 8, so a row added or moved above it must
// be matched there.
const BitmapRow kBitmapRows[] = {
    {"space", vre::kBitmapSpace, kSpace},
    {"xdigit", vre::kBitmapHexDigit, kHex},
    {"digit", vre::kBitmapDigit, kDigit},
    {"upper", vre::kBitmapUpper, kUpper},
    {"lower", vre::kBitmapLower, kLower},
    {"word", vre::kBitmapWord, kWord},
    {"graph", vre::kBitmapGraph, Set({{33, 126}, {0x80, 0xC9}, {0xCB, 0xFE}})},
    {"print", vre::kBitmapPrint, Set({{32, 126}, {0x80, 0xFE}})},
    {"punct", vre::kBitmapPunct,
     Set({{33, 47}, {58, 64}, {91, 96}, {123, 126}, {0xA0, 0xA6}, {0xA8, 0xAD}, {0xB0, 0xBD},
          {0xC0, 0xC9}, {0xD0, 0xD7}, {0xDA, 0xDD}, {0xE0, 0xE4}, {0xF0, 0xF0}, {0xF5, 0xFE}})},
    {"cntrl", vre::kBitmapControl, Set({{0, 31}, {127, 127}})},
};

TEST(CharTables, Layout) {
  EXPECT_EQ(vre::kLowerCaseOffset, 0);
  EXPECT_EQ(vre::kFlipCaseOffset, 256);
  EXPECT_EQ(vre::kClassBitmapsOffset, 512);
  // Ten bitmaps of 32 bytes lie between the two offsets: 512 + 320 = 832.
  EXPECT_EQ(vre::kCharTypeOffset, 832);
  EXPECT_EQ(vre::kTablesSize, 1088);
  EXPECT_EQ(sizeof(vre::kDefaultTables), 1088u);
}

TEST(CharTables, CaseMapsOfEveryByte) {
  int lower[256], flip[256];
  // Both maps start as identity, so a byte without a partner, such as 0xA7, is expected to map to
  // itself.
  for (int c = 0; c < 256; ++c) lower[c] = flip[c] = c;
  for (int c = 'A'; c <= 'Z'; ++c) {
    lower[c] = flip[c] = c + 32;
    flip[c + 32] = c;
  }
  // For the pair 0x83, 0x8E, both maps send 0x83 to 0x8E, but only flip sends 0x8E back; its lower
  // case stays 0x8E.
  for (const auto& [up, low] : kPairs) {
    lower[up] = flip[up] = low;
    flip[low] = up;
  }
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(Table(vre::kLowerCaseOffset)[c], lower[c]) << "lower case of " << c;
    EXPECT_EQ(Table(vre::kFlipCaseOffset)[c], flip[c]) << "flip case of " << c;
  }
}

TEST(CharTables, ClassBitmapsOfEveryByte) {
  for (const BitmapRow& row : kBitmapRows) {
    // Running over all 256 values catches surplus members as well as lacking ones.
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(InBitmap(row.position, c), row.members.test(c)) << row.name << " byte " << c;
    }
  }
}

TEST(CharTables, TypeBitsOfEveryByte) {
  for (int c = 0; c < 256; ++c) {
    unsigned expected = 0;
    if (kSpace.test(c)) expected |= vre::kCharSpace;
    if (kLetter.test(c)) expected |= vre::kCharLetter;
    if (kDigit.test(c)) expected |= vre::kCharDigit;
    if (kHex.test(c)) expected |= vre::kCharHexDigit;
    if (kWord.test(c)) expected |= vre::kCharWord;
    if (kMeta.test(c)) expected |= vre::kCharMeta;
    // The whole byte is compared, so a stray bit fails too. For 'f' the letter, hex digit and word
    // bits are expected, for '_' the word bit alone.
    EXPECT_EQ(Table(vre::kCharTypeOffset)[c], expected) << "type bits of " << c;
  }
}

// The sizes the rules state, so that a mistyped list above cannot agree with a wrong table.
TEST(CharTables, CountsOfTheUpperHalf) {
  const ByteSet high = Set({{0x80, 0xFF}});
  EXPECT_EQ((kUpper & high).count(), 29u);
  EXPECT_EQ((kLower & high).count(), 32u);
  EXPECT_EQ((kLetter & high).count(), 61u);
  // Letters and punctuation make 61 + 65 = 126 of the 128 high bytes; the two left over are 0xCA,
  // a space, and 0xFF, which is in no class.
  EXPECT_EQ((kBitmapRows[8].members & high).count(), 65u);
  EXPECT_EQ(sizeof kPairs / sizeof kPairs[0], 29u);
}

// Single facts worth a line of their own.
struct ByteFact {
  const char* what;
  // An int holds a table byte, a bitmap bit or a masked type bit alike; a masked row expects the
  // mask's own value, not 1.
  int actual;
  int expected;
};

TEST(CharTables, EdgeCases) {
  const unsigned char* lower = Table(vre::kLowerCaseOffset);
  const unsigned char* type = Table(vre::kCharTypeOffset);
  const ByteFact facts[] = {
      {"lower case of E acute", lower[0x83], 0x8E},
      {"lower case of e acute", lower[0x8E], 0x8E},
      {"lower case of sharp s", lower[0xA7], 0xA7},
      {"no-break space is space", InBitmap(vre::kBitmapSpace, 0xCA), 1},
      {"no-break space is not graph", InBitmap(vre::kBitmapGraph, 0xCA), 0},
      {"no-break space has the space bit", type[0xCA] & vre::kCharSpace, vre::kCharSpace},
      {"0xFF is not print", InBitmap(vre::kBitmapPrint, 0xFF), 0},
      {"0xFF has no type bits", type[0xFF], 0},
      {"mu is punctuation", InBitmap(vre::kBitmapPunct, 0xB5), 1},
      {"mu is not a letter", type[0xB5] & vre::kCharLetter, 0},
      {"byte 0 ends a literal run", type[0] & vre::kCharMeta, vre::kCharMeta},
      {"backslash does not end a literal run", type['\\'] & vre::kCharMeta, 0},
      {"closing bracket does not end a literal run", type[']'] & vre::kCharMeta, 0},
  };
  for (const ByteFact& f : facts) EXPECT_EQ(f.actual, f.expected) << f.what;
  const unsigned char* flip = Table(vre::kFlipCaseOffset);
  for (int c = 0; c < 256; ++c) {
    // Holds only if partners point at each other: 0x83 gives 0x8E, which gives 0x83 again. A
    // one-way entry fails here without any help from kPairs.
    EXPECT_EQ(flip[flip[c]], c) << "flip case twice of " << c;
    // The mask is a literal because TypeBitsOfEveryByte builds its expectation from the kChar
    // constants and would agree with one that strayed into these bits.
    EXPECT_EQ(type[c] & 0x60, 0) << "unused type bits of " << c;
  }
}

}  // namespace
