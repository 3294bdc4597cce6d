// The information functions on hand-made pattern blocks: every vre_fullinfo item, vre_info, the
// version text, and the order of the argument checks.
#include <gtest/gtest.h>

#include <string.h>

#include "hand_code.h"
#include "study.h"

using namespace hand;

namespace {

// Checks what the information functions report about a pattern, and that a refused call leaves the
// caller's variables alone. Most tests pair this minimal code with chosen header fields, so the
// answers come from the header; the wide-class and look-behind tests compile real patterns because
// they depend on the code. vre_fullinfo writes through an untyped pointer, so the variable must
// match the item: int, size_t or a bitmap pointer. Its return value is only a status, while
// vre_info returns the group count itself.
const Code kEmpty = Whole({{}});

struct IntItemCase {
  const char* what;
  // Filled by position: options, group count, highest back reference, first byte, required byte.
  // Fields left out are 0.
  HandHeader header;
  int item;
  // The byte items use negative numbers for answers that are not bytes: -1 for a pattern that
  // starts at a line start, -2 when nothing is known about the start, and -1 for an unknown
  // required byte. Byte 0xFF must therefore arrive as 255, without sign extension.
  int expected;
};

// Items answered with an int: what each header field gives.
const IntItemCase kIntItems[] = {
    {"options keep the visible compile bits",
     {OptCaseless | OptNotBol | OptNotEol | OptNotEmpty | OptUtf8 | OptUngreedy | OptFirstByteKnown |
      OptCaseChanges | OptStartsAtLineStart | OptRequiredByteKnown},
     InfoOptionBits, 0xA01},
    {"all visible bits", {0xA7F}, InfoOptionBits, 0xA7F},
    {"group count", {0, 3}, InfoGroupCount, 3},
    {"99 groups", {0, 99}, InfoGroupCount, 99},
    {"highest back reference", {0, 3, 2}, InfoHighestBackReference, 2},
    {"no back reference", {0, 3}, InfoHighestBackReference, 0},
    {"first byte known", {OptFirstByteKnown, 0, 0, 'q'}, InfoFirstByte, 'q'},
    {"first byte 255 is not negative", {OptFirstByteKnown, 0, 0, 0xFF}, InfoFirstByte, 255},
    {"first byte wins over line start", {OptFirstByteKnown | OptStartsAtLineStart, 0, 0, 'q'},
     InfoFirstByte, 'q'},
    {"line start", {OptStartsAtLineStart, 0, 0, 'q'}, InfoFirstByte, -1},
    {"neither", {0, 0, 0, 'q'}, InfoFirstByte, -2},
    {"required byte known", {OptRequiredByteKnown, 0, 0, 0, 'z'}, InfoRequiredByte, 'z'},
    {"required byte 0", {OptRequiredByteKnown, 0, 0, 0, 0}, InfoRequiredByte, 0},
    {"required byte unknown", {OptFirstByteKnown, 0, 0, 'z', 'z'}, InfoRequiredByte, -1},
};

TEST(FullInfo, IntItems) {
  for (const IntItemCase& c : kIntItems) {
    HandPattern p(kEmpty, c.header);
    // No case expects this value, so an answer that was never written fails the comparison.
    int answer = 12345;
    EXPECT_EQ(vre_fullinfo(p.get(), nullptr, c.item, &answer), 0) << c.what;
    EXPECT_EQ(answer, c.expected) << c.what;
  }
}

TEST(FullInfo, CompiledSize) {
  HandPattern p(kEmpty);
  size_t size = 0;
  ASSERT_EQ(vre_fullinfo(p.get(), nullptr, InfoCompiledSize, &size), 0);
  EXPECT_EQ(size, sizeof(CompiledPattern) + kEmpty.size());
  p.get()->size = 70000;  // the allocation size, not anything derived from the code
  ASSERT_EQ(vre_fullinfo(p.get(), nullptr, InfoCompiledSize, &size), 0);
  EXPECT_EQ(size, 70000u);
}

// The size figure covers a class with members above 255 (UTF-8 mode), whatever its length.
TEST(FullInfo, CompiledSizeCountsWideClasses) {
  for (const char* pattern : {"[\\x{100}-\\x{17f}]+", "[^\\w\\x{3042}-\\x{3096}\\x{4e00}]{2,}x",
                              "[[:alpha:][:punct:]\\x{1f600}]"}) {
    const char* error = nullptr;
    int offset = 0;
    CompiledPattern* p = vre_compile(pattern, OptUtf8 | OptCaseless, &error, &offset, nullptr);
    ASSERT_NE(p, nullptr) << pattern << ": " << error;
    size_t size = 0;
    ASSERT_EQ(vre_fullinfo(p, nullptr, InfoCompiledSize, &size), 0);
    // The code as written: items up to OpEnd, every one inside the reported size.
    const uint8_t* code = vre::PatternCode(p);
    size_t used = 0;
    bool wide = false;
    // Walks item by item, because a byte equal to OpEnd may also occur inside an operand, such as
    // a class bitmap.
    while (code[used] != vre::OpEnd) {
      wide = wide || code[used] == vre::OpWideClass;
      // A length of 0 would leave the position unchanged and the loop would never end.
      ASSERT_GT(vre::ItemLength(code + used), 0u) << pattern;
      used += vre::ItemLength(code + used);
      // The header is added because used counts from the first code byte, while the reported size
      // covers the whole block.
      ASSERT_LE(sizeof(CompiledPattern) + used, size) << pattern;
    }
    // Without this, a pattern compiled to other items would pass and say nothing about wide
    // classes.
    EXPECT_TRUE(wide) << pattern;
    EXPECT_EQ(size, p->size) << pattern;
    vre_free(p);
  }
}

TEST(FullInfo, StartBitmap) {
  HandPattern p(kEmpty);
  StudyData with{kStudyHasStartBitmap, {1, 2, 3}};
  StudyData without{0, {1, 2, 3}};
  // Has other bits set but not the bitmap flag, so a check for any nonzero flags would give the
  // wrong answer here.
  StudyData otherBits{0xFE, {1, 2, 3}};
  const struct {
    const StudyData* study;
    const unsigned char* expected;
  } cases[] = {{nullptr, nullptr}, {&with, with.startBitmap}, {&without, nullptr},
               {&otherBits, nullptr}};
  for (const auto& c : cases) {
    // Starts as an address that is neither null nor a bitmap, so a null that was written differs
    // from a variable left untouched.
    const unsigned char* answer = reinterpret_cast<const unsigned char*>(&p);
    EXPECT_EQ(vre_fullinfo(p.get(), c.study, InfoStartBitmap, &answer), 0);
    // Compares addresses: the answer points into the caller's study data, which must outlive its
    // use.
    EXPECT_EQ(answer, c.expected);
  }
}

// Argument checks, in their order: missing pointers, then the magic number, then the item.
TEST(FullInfo, Refusals) {
  // With 4 groups, a call that answered by mistake would replace the 777 below.
  HandPattern good(kEmpty, {0, 4});
  HandPattern wrongMagic(kEmpty, {0, 4});
  wrongMagic.get()->magic = 0x56524559;
  int answer = 777;
  const struct {
    const char* what;
    const CompiledPattern* pattern;
    // Cases with two faults at once fix the order of the checks. 0x10002 has 2 in its low 16 bits,
    // so an item cut to 16 bits would be taken for item 2.
    int item;
    int* where;
    int result;
  } cases[] = {
      {"null pattern", nullptr, InfoGroupCount, &answer, ResultMissingArgument},
      {"null where", good.get(), InfoGroupCount, nullptr, ResultMissingArgument},
      {"null where before the magic", wrongMagic.get(), InfoGroupCount, nullptr,
       ResultMissingArgument},
      {"wrong magic", wrongMagic.get(), InfoGroupCount, &answer, ResultNotCompiled},
      {"wrong magic before the item", wrongMagic.get(), 7, &answer, ResultNotCompiled},
      {"item 8", good.get(), 8, &answer, ResultInvalidOption},
      {"item -1", good.get(), -1, &answer, ResultInvalidOption},
      {"item far out", good.get(), 0x10002, &answer, ResultInvalidOption},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vre_fullinfo(c.pattern, nullptr, c.item, c.where), c.result) << c.what;
    EXPECT_EQ(answer, 777) << c.what << ": nothing is written on a refusal";
  }
}

TEST(Info, AnswersAndRefusals) {
  HandPattern p(kEmpty, {OptMultiline | OptNotEmpty | OptStartsAtLineStart, 5});
  int options = -100, firstByte = -100;
  EXPECT_EQ(vre_info(p.get(), &options, &firstByte), 5);
  // The not-empty and line-start bits set above are filtered out, as they are for InfoOptionBits.
  EXPECT_EQ(options, static_cast<int>(OptMultiline));
  EXPECT_EQ(firstByte, -1);
  EXPECT_EQ(vre_info(p.get(), nullptr, nullptr), 5);  // either answer may be left out

  HandPattern known(kEmpty, {OptFirstByteKnown, 0, 0, 'k'});
  // A result of 0 here means no groups, not a failure, and leaving out the options does not stop
  // the first byte from being written.
  EXPECT_EQ(vre_info(known.get(), nullptr, &firstByte), 0);
  EXPECT_EQ(firstByte, 'k');

  options = firstByte = -100;
  EXPECT_EQ(vre_info(nullptr, &options, &firstByte), ResultMissingArgument);
  known.get()->magic = 0;
  EXPECT_EQ(vre_info(known.get(), &options, &firstByte), ResultNotCompiled);
  // Neither variable was reset between the two refusals, so these checks cover both calls.
  EXPECT_EQ(options, -100);
  EXPECT_EQ(firstByte, -100);
}

// InfoLookBehind: the look-behind lengths in characters added up over the whole pattern (every
// branch, every nesting), 0 without look-behind, -1 when a recursion comes with a look-behind.
TEST(Info, LookBehindReach) {
  struct Case {
    const char* pattern;
    // Branches add up instead of taking the longest: (?<!a|bc) gives 1 + 2 = 3, and the nested
    // (?<=(?<=d)e) gives 1 + 1 = 2. Look-ahead adds nothing, and recursion alone stays at 0.
    int reach;
  };
  const Case cases[] = {
      {"abc", 0},           {"\\bx$", 0},          {"(?<=ab)c", 2},       {"(?<!a|bc)x", 3},
      {"(?<=(?<=d)e)f", 2}, {"(?<=a{3})b", 3},     {"(?=ab)(?!c)", 0},    {"a(?:(?R))?b", 0},
      {"(?<=a)b(?:(?R))?", -1},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    int offset = 0;
    CompiledPattern* pattern = vre_compile(c.pattern, 0, &error, &offset, nullptr);
    ASSERT_NE(pattern, nullptr) << c.pattern;
    // Differs from -1, which is a real answer for this item.
    int reach = -100;
    EXPECT_EQ(vre_fullinfo(pattern, nullptr, InfoLookBehind, &reach), 0) << c.pattern;
    EXPECT_EQ(reach, c.reach) << c.pattern;
    vre_free(pattern);
  }
}

// The text is compared in full, so a change to the version string must be made here too.
TEST(Info, Version) { EXPECT_STREQ(vre_version(), "1.0 22-Dec-2026"); }

}  // namespace
