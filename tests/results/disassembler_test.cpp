// The byte-code dump, on blocks written by hand: every operand form, link targets, nesting, the
// header lines, and blocks that are damaged.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "disassembler.h"
#include "hand_code.h"

using namespace hand;

namespace {

// Runs the dump on hand-written code bytes and compares the exact text, which pins down offsets,
// indentation, operands and error lines together. Two tables feed DisassembleCode: one holds code
// that reaches its End, the other holds broken or cut items, where the size passed in is the only
// limit on reading. Class bitmaps are checked on their own through DescribeBitmap. The remaining
// tests go through DisassemblePattern, which also reports on the block's header, and several of
// them alter a single header field to see how the dump reacts.
struct DumpCase {
  const char* what;
  // Links take two bytes, high byte first, and count from the item's own offset: Alt at 13 with 0,
  // 7 is shown as -> 20, while Ket at 23 with 0, 23 points backward and is shown as <- 0.
  std::vector<uint8_t> code;
  // The offset fills five columns and two spaces follow, then two more for each group still open.
  // Alt and the closing items stand level with the opener, so a wrong nesting depth fails the
  // comparison as surely as a wrong operand.
  const char* dump;
};

// Well-formed code: one case per operand form.
const DumpCase kWellFormed[] = {
    {"a(b|cd)*",
     {70, 0, 23, 16, 1, 'a', 68, 71, 0, 6, 16, 1, 'b', 56, 0, 7, 16, 2, 'c', 'd', 58, 0, 13, 57, 0,
      23, 0},
     "    0  Group -> 23\n"
     "    3    Chars \"a\"\n"
     "    6    OptionalGroup\n"
     "    7    CaptureGroup 1 -> 13\n"
     "   10      Chars \"b\"\n"
     "   13    Alt -> 20\n"
     "   16      Chars \"cd\"\n"
     "   20    KetRepeat <- 7\n"
     "   23  Ket <- 0\n"
     "   26  End\n"},
    {"x{2,4}",
     {70, 0, 11, 26, 0, 2, 'x', 24, 0, 2, 'x', 57, 0, 11, 0},
     "    0  Group -> 11\n"
     "    3    Exact 2 'x'\n"
     "    7    UpTo 2 'x'\n"
     "   11  Ket <- 0\n"
     "   14  End\n"},
    {"literal bytes that need escapes",
     {16, 6, '"', '\\', '\n', 1, 0xE9, 'z', 17, '\'', 18, '\t', 0},
     "    0  Chars \"\\\"\\\\\\n\\x01\\xe9z\"\n"
     "    8  NotChar '\\''\n"
     "   10  Star '\\t'\n"
     "   12  End\n"},
    {"types, type repeats and run-time options",
     {12, 0x05, 5, 36, 9, 44, 0, 3, 15, 42, 1, 0, 7, 12, 0, 0},
     "    0  SetOptions caseless|dotall\n"
     "    2  Digit\n"
     "    3  TypeStar WordChar\n"
     "    5  TypeExact 3 AnyChar\n"
     "    9  TypeUpTo 256 Whitespace\n"
     "   13  SetOptions none\n"
     "   15  End\n"},
    {"back reference, conditional, look-behind",
     {66, 0, 12, 67, 2, 54, 2, 52, 0, 2, 0, 0, 57, 0, 12, 62, 0, 6, 64, 0, 3, 57, 0, 6, 0},
     "    0  Conditional -> 12\n"
     "    3    CondGroupRef 2\n"
     "    5    BackRef 2\n"
     "    7    SuffixMinRange {2,}\n"
     "   12  Ket <- 0\n"
     "   15  AssertBehind -> 21\n"
     "   18    StepBack 3\n"
     "   21  Ket <- 15\n"
     "   24  End\n"},
    {"wide class: bitmap, negation, terms and ranges",
     {170, 0, 53, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0x04, 0, 0, 0x02, 1, 0, 1, 0, 0, 0x30, 0x42, 0, 0, 0x30, 0x4F,
      45, 0},
     "    0  WideClass [ab] above U+00FF: not [{word} ^{digit} U+3042-U+304F]\n"
     "   53  SuffixStar\n"
     "   54  End\n"},
    {"capturing group 99 and a big-endian link of 300",
     {169, 1, 44, 51, 0, 1, 0, 5, 0},
     "    0  CaptureGroup 99 -> 300 (outside the code)\n"
     "    3    SuffixRange {1,5}\n"
     "    8    End\n"},
};

// Damaged code: the walk stops with a line that says why, and reads nothing past the code.
const DumpCase kDamaged[] = {
    {"a byte that is no opcode", {16, 1, 'a', 0xAB, 0},
     "    0  Chars \"a\"\n"
     "    3  ?? byte 0xab is not an opcode; walk stopped\n"},
    {"a wide class too short for its fields", {170, 0, 38, 0},
     "    0  WideClass ?? item length missing or too short; walk stopped\n"},
    {"a wide class without its length", {170, 0},
     "    0  WideClass ?? item length missing or too short; walk stopped\n"},
    {"a wide class whose ranges run past it",
     {170, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 1, 0, 0},
     "    0  WideClass [] above U+00FF: [ ?? ranges run past the item]\n"
     "   40  End\n"},
    {"a string longer than the code", {16, 5, 'a', 'b'},
     "    0  Chars ?? item of 7 bytes runs past the end of the code; walk stopped\n"},
    {"a string without its length byte", {9, 16},
     "    0  WordChar\n"
     "    1  Chars ?? length byte missing at the end of the code\n"},
    {"a class cut short", {53, 0xFF, 0xFF},
     "    0  Class ?? item of 33 bytes runs past the end of the code; walk stopped\n"},
    {"a backward link before the code", {57, 0, 9, 0},
     "    0  Ket <- -9 (outside the code)\n"
     "    3  End\n"},
    {"no End", {13, 14},
     "    0  Circumflex\n"
     "    1  Dollar\n"
     "    2  ?? code ends without End\n"},
    {"empty code", {}, "    0  ?? code ends without End\n"},
};

TEST(Disassembler, WellFormedCode) {
  for (const DumpCase& c : kWellFormed) {
    EXPECT_EQ(vre::DisassembleCode(c.code.data(), c.code.size()), c.dump) << c.what;
  }
}

// Not every kind of damage ends the walk. A wide class whose ranges overrun its 40 bytes and a Ket
// that links to -9 still have a usable item length, so both dumps go on to End.
TEST(Disassembler, DamagedCodeStopsWithAReason) {
  for (const DumpCase& c : kDamaged) {
    // The size must be honoured before an item's operands are read: {16, 5, 'a', 'b'} claims 1 + 1
    // + 5 = 7 bytes but only 4 exist. For the empty vector, data() may be null, so with size 0
    // nothing may be read.
    EXPECT_EQ(vre::DisassembleCode(c.code.data(), c.code.size()), c.dump) << c.what;
  }
}

// Class bitmaps as compact sets; more than half the bytes are shown as the negated set.
struct BitmapCase {
  // Values are bit numbers from 0 to 255, and each -1 needs two entries after it: {-1, 'a', 'c'}
  // sets 97, 98 and 99.
  std::vector<int> members;  // -1 ... -2 marks a range: {-1, first, last}
  // Members appear in byte order, whatever their order in the case, and a run of three becomes a
  // range while two neighbours stay as they are. With '/' = 47 and ':' = 58, only 48 to 57 are
  // missing from the large set, hence [^0-9].
  const char* shown;
};

const BitmapCase kBitmaps[] = {
    {{}, "[]"},
    {{'a'}, "[a]"},
    {{'a', 'b'}, "[ab]"},
    {{-1, 'a', 'c'}, "[a-c]"},
    {{-1, 'a', 'z', -1, '0', '9', '_'}, "[0-9_a-z]"},
    {{']', '^', '-'}, "[\\-\\]\\^]"},
    {{'\\', 'a'}, "[\\\\a]"},
    {{0, 10, 0xFF}, "[\\x00\\n\\xff]"},
    {{-1, 0, '/', -1, ':', 255}, "[^0-9]"},
    {{-1, 0, 255}, "[^]"},
};

TEST(Disassembler, ClassBitmaps) {
  for (const BitmapCase& c : kBitmaps) {
    // Starts at zero for each case, so that no bits carry over from the one before.
    uint8_t bitmap[32] = {};
    for (size_t i = 0; i < c.members.size(); ++i) {
      int first = c.members[i], last = first;
      if (first == -1) {
        first = c.members[i + 1];
        last = c.members[i + 2];
        // Skips both ends of the range; the loop's own increment passes the marker, so a range at
        // index 0 continues at index 3.
        i += 2;
      }
      // The lowest bit of a byte is its first member: 'a' is 97, which lands in byte 12, bit 1.
      for (int m = first; m <= last; ++m) bitmap[m >> 3] |= static_cast<uint8_t>(1 << (m & 7));
    }
    EXPECT_EQ(vre::DescribeBitmap(bitmap), c.shown);
  }
}

TEST(Disassembler, HeaderLines) {
  HandPattern p({70, 0, 3, 57, 0, 3, 0},
                {OptCaseless | OptMultiline | OptAnchored | OptRequiredByteKnown | OptFirstByteKnown |
                     0x80000000u,
                 3, 2, 'q', 'z'});
  // Computed because the header's size depends on the platform's pointer width; the 7 is the
  // number of code bytes above.
  const std::string size = std::to_string(sizeof(CompiledPattern) + 7);
  EXPECT_EQ(vre::DisassemblePattern(p.get()),
            "compiled pattern, magic ok: size " + size + ", code 7 bytes, default tables\n"
            "options: caseless|multiline|anchored|required-byte-known|first-byte-known|0x80000000\n"
            "groups: 3, highest back reference: 2\n"
            "first byte: 'q'\n"
            "required byte: 'z'\n"
            "    0  Group -> 3\n"
            "    3  Ket <- 0\n"
            "    6  End\n");
}

TEST(Disassembler, TablesByContent) {
  HandPattern p({0});
  unsigned char copy[vre::kTablesSize];
  memcpy(copy, vre::kDefaultTables, sizeof copy);
  // The block keeps a plain pointer to the local array, so the later change to the array is seen
  // without setting the field again.
  p.get()->tables = copy;
  EXPECT_NE(vre::DisassemblePattern(p.get()).find(", default tables\n"), std::string::npos);
  // A single differing entry must be enough to lose the default label, which shows that the
  // contents are compared and not the address.
  copy[vre::kCharTypeOffset + '_'] = 0;
  EXPECT_NE(vre::DisassemblePattern(p.get()).find(", caller's tables\n"), std::string::npos);
}

TEST(Disassembler, RefusesBlocksItCannotTrust) {
  EXPECT_EQ(vre::DisassemblePattern(nullptr), "null pattern\n");
  HandPattern wrongMagic({0});
  wrongMagic.get()->magic = 0x58455256;
  EXPECT_EQ(vre::DisassemblePattern(wrongMagic.get()),
            "magic 0x58455256 is wrong: not a compiled pattern\n");
  HandPattern tooSmall({0});
  // Less than the header itself, so subtracting the header size to get a code length would wrap
  // around to a huge value.
  tooSmall.get()->size = 4;
  const std::string dump = vre::DisassemblePattern(tooSmall.get());
  // Searched for instead of compared whole, which leaves the surrounding header lines free to
  // change.
  EXPECT_NE(dump.find("size is smaller than the header; code not walked"), std::string::npos) << dump;
}

TEST(Disassembler, WalkStopsAtTheBlockSize) {
  // The code bytes after the size are never read: the last item is cut by the size, not by End.
  HandPattern p({70, 0, 3, 57, 0, 3, 0});
  // Leaves 6 code bytes. Ket fills offsets 3 to 5 and ends exactly at the new limit, so the End
  // byte at 6 is still in memory but outside the block.
  p.get()->size -= 1;
  const std::string dump = vre::DisassemblePattern(p.get());
  EXPECT_NE(dump.find("    6  ?? code ends without End\n"), std::string::npos) << dump;
}

}  // namespace
