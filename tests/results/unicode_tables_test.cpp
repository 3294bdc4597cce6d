// The generated Unicode tables (simple case folding, case orbits, properties) and the character
// tables of the single-byte encodings, against values written out by hand from the Unicode
// standard and the code charts of the encodings.
#include <gtest/gtest.h>

#include <set>

#include "char_tables.h"
#include "unicode.h"

namespace {

using vre::UnicodeFold;
using vre::UnicodeNextInOrbit;
using vre::UnicodeProperties;

TEST(UnicodeTables, Version) { EXPECT_STREQ(vre::kUnicodeVersion, "15.0.0"); }

// Simple case folding: the C and S entries of CaseFolding.txt, never the F (full) ones.
struct FoldCase {
  uint32_t c;
  uint32_t folded;
};
const FoldCase kFolds[] = {
    {'A', 'a'},        {'a', 'a'},        {'Z', 'z'},        {'0', '0'},
    {0xC9, 0xE9},      // É
    {0xDC, 0xFC},      // Ü
    {0xDF, 0xDF},      // ß: its only fold is the full one to "ss"
    {0x1E9E, 0xDF},    // ẞ: the S entry
    {0x178, 0xFF},     // Ÿ
    {0x3A3, 0x3C3},    {0x3C2, 0x3C3},    // Σ and final ς fold to σ
    {0x212A, 'k'},     // Kelvin sign
    {0x17F, 's'},      // long s
    {0x2126, 0x3C9},   // Ohm sign
    {0x130, 0x130},    // İ has only full and Turkic folds
    {0x410, 0x430},    // Cyrillic А
    {0xAB70, 0x13A0},  // Cherokee folds to the upper case
    {0x10400, 0x10428},  // Deseret
    {0x3042, 0x3042},  // あ has no case
    {0x10FFFF, 0x10FFFF}, {0x110000, 0x110000}, {0x7FFFFFFF, 0x7FFFFFFF},
};

TEST(UnicodeTables, SimpleFolding) {
  for (const FoldCase& f : kFolds) {
    EXPECT_EQ(UnicodeFold(f.c), f.folded) << std::hex << f.c;
  }
}

// The members of the case orbit of c, walked through the next-member links.
std::set<uint32_t> Orbit(uint32_t c) {
  std::set<uint32_t> members{c};
  for (uint32_t m = UnicodeNextInOrbit(c); m != c && members.size() < 10; m = UnicodeNextInOrbit(m)) {
    members.insert(m);
  }
  return members;
}

TEST(UnicodeTables, Orbits) {
  EXPECT_EQ(Orbit('k'), (std::set<uint32_t>{'K', 'k', 0x212A}));
  EXPECT_EQ(Orbit(0x212A), (std::set<uint32_t>{'K', 'k', 0x212A}));
  EXPECT_EQ(Orbit('s'), (std::set<uint32_t>{'S', 's', 0x17F}));
  EXPECT_EQ(Orbit('e'), (std::set<uint32_t>{'E', 'e'}));
  EXPECT_EQ(Orbit(0x3C2), (std::set<uint32_t>{0x3A3, 0x3C3, 0x3C2}));
  EXPECT_EQ(Orbit(0x3B8), (std::set<uint32_t>{0x398, 0x3B8, 0x3D1, 0x3F4}));  // θ Θ ϑ ϴ
  EXPECT_EQ(Orbit(0xDF), (std::set<uint32_t>{0xDF, 0x1E9E}));
  EXPECT_EQ(Orbit(0xB5), (std::set<uint32_t>{0xB5, 0x39C, 0x3BC}));  // µ Μ μ
  EXPECT_EQ(Orbit('1'), (std::set<uint32_t>{'1'}));
  EXPECT_EQ(Orbit(0x110000), (std::set<uint32_t>{0x110000}));
}

// ASCII letters whose case partners leave ASCII: exactly k and s, each with one partner.
TEST(UnicodeTables, AsciiPartnersBeyondAscii) {
  for (int c = 0; c < 128; ++c) {
    const uint8_t b = static_cast<uint8_t>(c);
    const uint32_t partner = vre::AsciiPartnerBeyondAscii(b);
    const uint32_t expected = (c == 'k' || c == 'K') ? 0x212A : (c == 's' || c == 'S') ? 0x17F : 0;
    EXPECT_EQ(partner, expected) << c;
    EXPECT_EQ(vre::FoldsBeyondByte(b), expected != 0) << c;
    EXPECT_TRUE(vre::FoldableByteShortcut(b)) << c;
  }
  for (int c = 128; c < 256; ++c) {
    EXPECT_TRUE(vre::FoldsBeyondByte(static_cast<uint8_t>(c)));
    EXPECT_FALSE(vre::FoldableByteShortcut(static_cast<uint8_t>(c)));
  }
}

// Over every character: folding is idempotent, an orbit returns to its start within four steps,
// its members fold alike and hold the fold itself, and a block said to have no case has none.
TEST(UnicodeTables, WholeRangeConsistent) {
  for (uint32_t c = 0; c < vre::kUnicodeLimit; ++c) {
    const uint32_t f = UnicodeFold(c);
    ASSERT_EQ(UnicodeFold(f), f) << std::hex << c;
    bool sawFold = c == f;
    uint32_t m = UnicodeNextInOrbit(c);
    int steps = 1;
    for (; m != c && steps <= 4; m = UnicodeNextInOrbit(m), ++steps) {
      ASSERT_EQ(UnicodeFold(m), f) << std::hex << c;
      sawFold = sawFold || m == f;
    }
    ASSERT_EQ(m, c) << std::hex << c;
    ASSERT_TRUE(sawFold) << std::hex << c;
    if (!vre::UnicodeBlockHasCase(c)) {
      ASSERT_EQ(UnicodeNextInOrbit(c), c) << std::hex << c;
    }
  }
}

// Properties: the bits a character must have and the bits it must not have.
struct PropertyCase {
  uint32_t c;
  uint16_t has;
  uint16_t hasNot;
};
using namespace vre;
const PropertyCase kProperties[] = {
    {'a', kUniWord | kUniAlpha | kUniLower | kUniGraph | kUniPrint | kUniHexDigit | kUniAscii,
     kUniUpper | kUniPunct | kUniSpace | kUniDigit},
    {'Q', kUniWord | kUniAlpha | kUniUpper | kUniAscii, kUniLower | kUniHexDigit},
    {'5', kUniDigit | kUniWord | kUniHexDigit | kUniGraph, kUniAlpha | kUniPunct},
    {'_', kUniWord | kUniPunct | kUniGraph, kUniAlpha},
    {'$', kUniPunct | kUniGraph | kUniPrint, kUniWord},
    {' ', kUniSpace | kUniPrint | kUniAscii, kUniGraph | kUniControl},
    {'\t', kUniSpace | kUniControl, kUniPrint},
    {0x1F, kUniControl, kUniSpace},          // unit separator: no white space
    {0x7F, kUniControl | kUniAscii, kUniGraph},
    {0x85, kUniSpace | kUniControl, kUniAscii | kUniGraph},    // next line
    {0xA0, kUniSpace | kUniPrint, kUniGraph | kUniPunct},      // no-break space
    {0xAD, kUniGraph, kUniPunct | kUniWord},                   // soft hyphen (Cf)
    {0xB5, kUniLower | kUniAlpha | kUniWord, kUniPunct},       // µ
    {0xBD, kUniGraph, kUniPunct | kUniWord | kUniDigit},       // ½ (No)
    {0xD7, kUniPunct, kUniWord},                               // ×
    {0xE9, kUniLower | kUniAlpha | kUniWord, kUniAscii},       // é
    {0x1C5, kUniUpper | kUniAlpha, kUniLower},                 // ǅ (Lt)
    {0x2C6, kUniAlpha | kUniWord, kUniUpper | kUniLower},      // ˆ (Lm)
    {0x300, kUniWord | kUniGraph, kUniAlpha | kUniPunct},      // combining grave (Mn)
    {0x430, kUniLower | kUniAlpha | kUniWord, kUniUpper},      // а
    {0x661, kUniDigit | kUniWord, kUniAlpha | kUniHexDigit},   // Arabic-Indic one
    {0x1680, kUniSpace | kUniPrint, kUniGraph},                // Ogham space mark
    {0x2028, kUniSpace, kUniPrint | kUniGraph},                // line separator
    {0x203F, kUniWord | kUniPunct, kUniAlpha},                 // ‿ (Pc)
    {0x20AC, kUniPunct | kUniGraph, kUniWord},                 // €
    {0x3000, kUniSpace | kUniPrint, kUniGraph},                // ideographic space
    {0x3042, kUniAlpha | kUniWord, kUniUpper | kUniLower},     // あ
    {0x4E2D, kUniAlpha | kUniWord, kUniPunct},                 // 中
    {0xD800, 0, 0xFFF},                                        // surrogate
    {0xE000, kUniGraph | kUniPrint, kUniPunct | kUniWord},     // private use
    {0xFFFF, 0, 0xFFF},                                        // noncharacter
    {0x1D7CE, kUniDigit | kUniWord, 0},                        // mathematical bold zero
    {0xE0100, kUniWord, kUniAlpha},                            // variation selector 17 (Mn)
    {0x10FFFF, 0, 0xFFF},
    {0x200000, 0, 0xFFF},
};

TEST(UnicodeTables, Properties) {
  for (const PropertyCase& p : kProperties) {
    const uint16_t bits = UnicodeProperties(p.c);
    EXPECT_EQ(bits & p.has, p.has) << std::hex << p.c;
    EXPECT_EQ(bits & p.hasNot, 0) << std::hex << p.c;
  }
}

// The ASCII half of the properties agrees with the C-locale tables, bit for bit.
TEST(UnicodeTables, AsciiAgreesWithDefaultTables) {
  struct Pair {
    int bitmap;
    uint16_t property;
  };
  const Pair kPairs[] = {{kBitmapSpace, kUniSpace},   {kBitmapHexDigit, kUniHexDigit},
                         {kBitmapDigit, kUniDigit},   {kBitmapUpper, kUniUpper},
                         {kBitmapLower, kUniLower},   {kBitmapWord, kUniWord},
                         {kBitmapGraph, kUniGraph},   {kBitmapPrint, kUniPrint},
                         {kBitmapPunct, kUniPunct},   {kBitmapControl, kUniControl}};
  const uint8_t* bitmaps = kDefaultTables + kClassBitmapsOffset;
  for (const Pair& pair : kPairs) {
    for (int c = 0; c < 128; ++c) {
      const bool inTable = (bitmaps[pair.bitmap + c / 8] >> (c % 8)) & 1;
      EXPECT_EQ(inTable, (UnicodeProperties(c) & pair.property) != 0)
          << "bitmap " << pair.bitmap << " char " << c;
    }
  }
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ(UnicodeFold(c), kDefaultTables[kLowerCaseOffset + c]) << c;
  }
}

struct DecodeCase {
  const char* bytes;
  int available;  // bytes before the end
  uint32_t value;
  int length;     // 0: not a character
};
const DecodeCase kDecodes[] = {
    {"A", 1, 'A', 1},
    {"\xc3\xa9", 2, 0xE9, 2},
    {"\xe2\x84\xaa", 3, 0x212A, 3},
    {"\xf0\x90\x90\x80", 4, 0x10400, 4},
    {"\xf8\x88\x80\x80\x80", 5, 0x200000, 5},
    {"\xfc\x84\x80\x80\x80\x80", 6, 0x4000000, 6},
    {"\xc3\xa9", 1, 0xC3, 0},      // cut off by the end
    {"\xc3" "A", 2, 0xC3, 0},      // broken by a byte that is no continuation
    {"\xa9", 1, 0xA9, 0},          // a stray continuation byte
    {"\xc0\x80", 2, 0xC0, 0},      // overlong
    {"\xe0\x80\xaf", 3, 0xE0, 0},  // overlong
    {"\xfe", 1, 0xFE, 0},
};

TEST(UnicodeTables, DecodeUtf8) {
  for (const DecodeCase& d : kDecodes) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(d.bytes);
    const Utf8Char c = DecodeUtf8(p, p + d.available);
    EXPECT_EQ(c.length, d.length) << d.bytes;
    if (d.length > 0) {
      EXPECT_EQ(c.value, d.value) << d.bytes;
    }
  }
}

// ---- The single-byte tables -----------------------------------------------------------------

struct EncodingTables {
  const char* name;
  const CharTables* tables;
};
const EncodingTables kEncodings[] = {
    {"latin1", vre_latin1_tables}, {"cp1252", vre_cp1252_tables}, {"cp437", vre_cp437_tables}};

bool InBitmap(const CharTables* t, int bitmap, int c) {
  return (t[kClassBitmapsOffset + bitmap + c / 8] >> (c % 8)) & 1;
}

TEST(EncodingTables, AsciiHalfIsTheDefault) {
  for (const EncodingTables& e : kEncodings) {
    for (int c = 0; c < 128; ++c) {
      EXPECT_EQ(e.tables[kLowerCaseOffset + c], kDefaultTables[kLowerCaseOffset + c]) << e.name;
      EXPECT_EQ(e.tables[kFlipCaseOffset + c], kDefaultTables[kFlipCaseOffset + c]) << e.name;
      EXPECT_EQ(e.tables[kCharTypeOffset + c], kDefaultTables[kCharTypeOffset + c]) << e.name;
      for (int b = 0; b < 320; b += 32) {
        EXPECT_EQ(InBitmap(e.tables, b, c), InBitmap(kDefaultTables, b, c)) << e.name << c;
      }
    }
    for (int c = 0; c < 256; ++c) {
      const uint8_t flip = e.tables[kFlipCaseOffset + c];
      EXPECT_EQ(e.tables[kFlipCaseOffset + flip], c) << e.name;  // flipping twice gives it back
      EXPECT_EQ(e.tables[kCharTypeOffset + c] & 0x60, 0) << e.name;
    }
  }
}

// One byte of one encoding: its case partner (itself when none) and its classes.
enum Class : unsigned {
  kUpper = 1, kLower = 2, kWord = 4, kSpace = 8, kPunct = 16, kGraph = 32, kPrint = 64,
  kCntrl = 128,
};
struct ByteCase {
  const CharTables* tables;
  int byte;
  int partner;
  unsigned classes;  // exactly these of the eight
};
const ByteCase kBytes[] = {
    // ISO Latin-1.
    {vre_latin1_tables, 0xE9, 0xC9, kLower | kWord | kGraph | kPrint},   // é É
    {vre_latin1_tables, 0xDC, 0xFC, kUpper | kWord | kGraph | kPrint},   // Ü ü
    {vre_latin1_tables, 0xDF, 0xDF, kLower | kWord | kGraph | kPrint},   // ß
    {vre_latin1_tables, 0xFF, 0xFF, kLower | kWord | kGraph | kPrint},   // ÿ: Ÿ is not Latin-1
    {vre_latin1_tables, 0xB5, 0xB5, kLower | kWord | kGraph | kPrint},   // µ
    {vre_latin1_tables, 0xAA, 0xAA, kLower | kWord | kGraph | kPrint},   // ª: no case, lower
    {vre_latin1_tables, 0xA0, 0xA0, kSpace | kPrint},                    // no-break space
    {vre_latin1_tables, 0xD7, 0xD7, kPunct | kGraph | kPrint},           // ×
    {vre_latin1_tables, 0xAD, 0xAD, kGraph | kPrint},                    // soft hyphen
    {vre_latin1_tables, 0xBD, 0xBD, kGraph | kPrint},                    // ½
    {vre_latin1_tables, 0x85, 0x85, kSpace | kCntrl},                    // next line
    {vre_latin1_tables, 0x9F, 0x9F, kCntrl},
    // Windows Latin-1.
    {vre_cp1252_tables, 0x8A, 0x9A, kUpper | kWord | kGraph | kPrint},   // Š š
    {vre_cp1252_tables, 0x9F, 0xFF, kUpper | kWord | kGraph | kPrint},   // Ÿ ÿ
    {vre_cp1252_tables, 0x8C, 0x9C, kUpper | kWord | kGraph | kPrint},   // Œ œ
    {vre_cp1252_tables, 0xE9, 0xC9, kLower | kWord | kGraph | kPrint},   // é É
    {vre_cp1252_tables, 0x83, 0x83, kLower | kWord | kGraph | kPrint},   // ƒ
    {vre_cp1252_tables, 0x88, 0x88, kLower | kWord | kGraph | kPrint},   // ˆ (a modifier letter)
    {vre_cp1252_tables, 0x80, 0x80, kPunct | kGraph | kPrint},           // €
    {vre_cp1252_tables, 0x85, 0x85, kPunct | kGraph | kPrint},           // …
    {vre_cp1252_tables, 0x81, 0x81, 0},                                  // undefined
    {vre_cp1252_tables, 0xA0, 0xA0, kSpace | kPrint},
    // DOS Latin US.
    {vre_cp437_tables, 0x81, 0x9A, kLower | kWord | kGraph | kPrint},    // ü Ü
    {vre_cp437_tables, 0x82, 0x90, kLower | kWord | kGraph | kPrint},    // é É
    {vre_cp437_tables, 0x8E, 0x84, kUpper | kWord | kGraph | kPrint},    // Ä ä
    {vre_cp437_tables, 0xE4, 0xE5, kUpper | kWord | kGraph | kPrint},    // Σ σ
    {vre_cp437_tables, 0xE1, 0xE1, kLower | kWord | kGraph | kPrint},    // ß
    {vre_cp437_tables, 0xE2, 0xE2, kUpper | kWord | kGraph | kPrint},    // Γ
    {vre_cp437_tables, 0xB3, 0xB3, kPunct | kGraph | kPrint},            // │
    {vre_cp437_tables, 0x9B, 0x9B, kPunct | kGraph | kPrint},            // ¢
    {vre_cp437_tables, 0xFF, 0xFF, kSpace | kPrint},                     // no-break space
};

TEST(EncodingTables, HighBytes) {
  for (const ByteCase& b : kBytes) {
    const CharTables* t = b.tables;
    const int c = b.byte;
    EXPECT_EQ(t[kFlipCaseOffset + c], b.partner) << std::hex << c;
    const int lower = (b.classes & kUpper) ? b.partner : c;
    EXPECT_EQ(t[kLowerCaseOffset + c], lower) << std::hex << c;
    unsigned classes = 0;
    if (InBitmap(t, kBitmapUpper, c)) classes |= kUpper;
    if (InBitmap(t, kBitmapLower, c)) classes |= kLower;
    if (InBitmap(t, kBitmapWord, c)) classes |= kWord;
    if (InBitmap(t, kBitmapSpace, c)) classes |= kSpace;
    if (InBitmap(t, kBitmapPunct, c)) classes |= kPunct;
    if (InBitmap(t, kBitmapGraph, c)) classes |= kGraph;
    if (InBitmap(t, kBitmapPrint, c)) classes |= kPrint;
    if (InBitmap(t, kBitmapControl, c)) classes |= kCntrl;
    EXPECT_EQ(classes, b.classes) << std::hex << c;
    // The type bits say the same as the bitmaps; no high byte is a digit or hex digit.
    const uint8_t type = t[kCharTypeOffset + c];
    EXPECT_EQ((type & kCharWord) != 0, (b.classes & kWord) != 0) << std::hex << c;
    EXPECT_EQ((type & kCharLetter) != 0, (b.classes & (kUpper | kLower)) != 0) << std::hex << c;
    EXPECT_EQ((type & kCharSpace) != 0, (b.classes & kSpace) != 0) << std::hex << c;
    EXPECT_EQ(type & (kCharDigit | kCharHexDigit | kCharMeta), 0) << std::hex << c;
  }
}

}  // namespace
