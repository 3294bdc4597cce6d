// The line-end policy: which bytes end a line, and which byte \n stands for, for every type.
#include <gtest/gtest.h>

#include "line_end.h"

namespace {

class LineEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    savedType_ = gLineEndType;
    savedPlatform_ = gPlatformEndChar;
  }
  void TearDown() override {
    gLineEndType = savedType_;
    gPlatformEndChar = savedPlatform_;
  }

 private:
  int32_t savedType_ = 0;
  unsigned char savedPlatform_ = 13;
};

struct LineEndCase {
  int32_t type;
  unsigned char platform;
  bool cr, lf, letter;  // does the byte end a line (13, 10, 'a')
  int newline;          // GetLineEndChar
};

// Types 0-4 with both platform bytes, and values outside 0-4.
const LineEndCase kTypes[] = {
    // type platform  CR     LF     'a'   \n
    {0, 13, true, true, false, 13},
    {0, 10, true, true, false, 10},
    {1, 13, true, false, false, 13},
    {1, 10, false, true, false, 10},
    {2, 10, true, false, false, 13},
    {3, 13, false, true, false, 10},
    {4, 13, false, true, false, 10},
    {5, 10, false, false, false, 10},
    {-1, 13, false, false, false, 13},
    {0x7FFFFFFF, 10, false, false, false, 10},
};

TEST_F(LineEnd, EveryType) {
  for (const LineEndCase& c : kTypes) {
    gLineEndType = c.type;
    gPlatformEndChar = c.platform;
    const int bytes[] = {13, 10, 'a'};
    const bool ends[] = {c.cr, c.lf, c.letter};
    const bool inRange = c.type >= 0 && c.type <= 4;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(vre::TestLineEnd(bytes[i], vre::kIsLineEnd), ends[i] ? 1 : 0)
          << "type " << c.type << " platform " << int(c.platform) << " byte " << bytes[i];
      // Outside 0-4 no byte ends a line, and none is "not a line end" either.
      const int notEnd = inRange ? (ends[i] ? 0 : 1) : 0;
      EXPECT_EQ(vre::TestLineEnd(bytes[i], vre::kIsNotLineEnd), notEnd)
          << "type " << c.type << " platform " << int(c.platform) << " byte " << bytes[i];
    }
    EXPECT_EQ(GetLineEndChar(), c.newline) << "type " << c.type;
  }
}

TEST_F(LineEnd, OnlyTheLowByteIsCompared) {
  const struct {
    int32_t type;
    int byte;
    int isEnd;
  } cases[] = {{3, 0x10A, 1}, {2, 0x70D, 1}, {0, -246, 1} /* low byte 0x0A */, {3, 0x10D, 0}};
  for (const auto& c : cases) {
    gLineEndType = c.type;
    EXPECT_EQ(vre::TestLineEnd(c.byte, vre::kIsLineEnd), c.isEnd) << c.byte;
    EXPECT_EQ(vre::TestLineEnd(c.byte, vre::kIsNotLineEnd), 1 - c.isEnd) << c.byte;
  }
}

TEST_F(LineEnd, TypeIsReadOnEveryCall) {
  gPlatformEndChar = 10;
  gLineEndType = 2;
  EXPECT_EQ(vre::TestLineEnd(10, vre::kIsLineEnd), 0);
  gLineEndType = 1;
  EXPECT_EQ(vre::TestLineEnd(10, vre::kIsLineEnd), 1);
  gPlatformEndChar = 13;
  EXPECT_EQ(vre::TestLineEnd(10, vre::kIsLineEnd), 0);
  EXPECT_EQ(GetLineEndChar(), 13);
}

// The record one compile or match reads: its predicates on bytes agree with the documented test
// for every byte under every type, and \n is GetLineEndChar's byte.
TEST_F(LineEnd, RecordAgreesWithTheTestForEveryByte) {
  for (const LineEndCase& c : kTypes) {
    gLineEndType = c.type;
    gPlatformEndChar = c.platform;
    const vre::LineEnds ends = vre::CurrentLineEnds();
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      EXPECT_EQ(vre::IsLineEndByte(ends, byte), vre::TestLineEnd(b, vre::kIsLineEnd) == 1)
          << "type " << c.type << " byte " << b;
      EXPECT_EQ(vre::EndsLine(ends, byte), vre::TestLineEnd(b, vre::kIsNotLineEnd) == 0)
          << "type " << c.type << " byte " << b;
    }
    EXPECT_EQ(ends.newline, c.newline) << "type " << c.type;
  }
}

// Line starts and ends in "a" CR LF "b": under type 0 a line starts at 0, 2 and 3 and ends at 1, 2
// and 4; under type 3 (LF) only at 0 and 3, and 2 and 4; outside 0-4 everywhere. \Z holds at the
// end and, when the last byte ends a line, before it.
TEST_F(LineEnd, PositionPredicates) {
  const uint8_t text[] = {'a', 13, 10, 'b'};
  const uint8_t* end = text + 4;
  const struct {
    int32_t type;
    const char* starts;  // per position 0-4: '1' where a line starts
    const char* ends;
  } kCases[] = {{0, "10110", "01101"}, {3, "10010", "00101"}, {2, "10100", "01001"},
                {9, "11111", "11111"}};
  gPlatformEndChar = 10;
  for (const auto& k : kCases) {
    gLineEndType = k.type;
    const vre::LineEnds ends = vre::CurrentLineEnds();
    for (int i = 0; i <= 4; ++i) {
      EXPECT_EQ(vre::AtLineStart(ends, text, text + i), k.starts[i] == '1') << k.type << " " << i;
      EXPECT_EQ(vre::AtLineEnd(ends, text + i, end), k.ends[i] == '1') << k.type << " " << i;
    }
    EXPECT_TRUE(vre::AtEndOrFinalLineEnd(ends, end, end));
    // Before the last byte 'b': only outside 0-4, where every byte ends a line.
    EXPECT_EQ(vre::AtEndOrFinalLineEnd(ends, text + 3, end), k.type == 9) << k.type;
    const uint8_t crlf[] = {'a', 13, 10};
    EXPECT_EQ(vre::AtEndOrFinalLineEnd(ends, crlf + 2, crlf + 3), k.type != 2) << k.type;
    EXPECT_EQ(vre::AtEndOrFinalLineEnd(ends, crlf + 1, crlf + 3), false) << k.type;
  }
}

}  // namespace
