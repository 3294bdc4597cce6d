// The matcher and vre_exec on byte code assembled by hand: argument checks, vector sizes, the
// temporary vector, corrupt code, and the opcodes whose layout the compiler alone would hide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hand_code.h"
#include "study.h"
#include "tuning.h"

using namespace hand;
using namespace vre;

namespace {

struct HandCase {
  const char* name;
  Code code;
  Header header;
  std::string subject;
  int start;
  int execOptions;
  int result;
  std::vector<int> pairs;  // the first 2 * max(result, 1) entries of a 30-entry vector
};

// Runs one case with the matcher's shortcuts all on, and requires the same answer with every
// other setting of the switches.
void RunHandCase(const HandCase& c) {
  PatternPtr pattern = Assemble(c.code, c.header);
  auto run = [&](std::vector<int>* vector) {
    vector->assign(30, -77);
    return vre_exec(pattern.get(), nullptr, c.subject.data(), static_cast<int>(c.subject.size()),
                    c.start, c.execOptions, vector->data(), 30);
  };
  std::vector<int> vector;
  const int result = run(&vector);
  for (unsigned tuning : OtherTunings()) {
    TuningScope scope(tuning);
    std::vector<int> other;
    const int otherResult = run(&other);
    EXPECT_EQ(ComparedPart(otherResult, other), ComparedPart(result, vector))
        << c.name << ", shortcuts " << tuning;
  }
  EXPECT_EQ(result, c.result) << c.name;
  for (size_t i = 0; i < c.pairs.size(); ++i) {
    EXPECT_EQ(vector[i], c.pairs[i]) << c.name << " entry " << i;
  }
}

const uint8_t kA = 'a';

// The worked layouts of the byte-code format and the group opcodes, run directly.
const HandCase kGroupCases[] = {
    // a(b|cd)* : the last iteration of the repeated group is reported.
    {"worked example", Whole({Cat({Chars("a"), Op({OpOptionalGroup}),
                                   Capture(1, {Chars("b"), Chars("cd")}, OpKetRepeat)})}),
     {0, 1}, "xacdbq", 0, 0, 2, {1, 5, 4, 5}},
    // x{2,4}: OpExact 2 then OpUpTo 2.
    {"counted repeat", Whole({Cat({Counted(OpExact, 2, 'x'), Counted(OpUpTo, 2, 'x')})}), {},
     "xxxxxx", 0, 0, 1, {0, 4}},
    // x{2,4}?y: the minimal part takes one more x at a time.
    {"minimal counted", Whole({Cat({Counted(OpExact, 2, 'x'), Counted(OpMinUpTo, 2, 'x'), Chars("y")})}),
     {}, "xxxy", 0, 0, 1, {0, 4}},
    // (?>a|ab)c: the atomic group keeps its first branch, so ab is never tried.
    {"atomic group", Whole({Cat({Group(OpAtomicGroup, {Chars("a"), Chars("ab")}), Chars("c")})}), {},
     "abc", 0, 0, ResultNoMatch, {}},
    // (?=(a))a: a group captured inside a positive look-ahead is reported.
    {"look-ahead capture", Whole({Cat({Group(OpAssertAhead, {Capture(1, {Chars("a")})}), Chars("a")})}),
     {0, 1}, "a", 0, 0, 2, {0, 1, 0, 1}},
    // (?!(a))b: a negative look-ahead that holds reports nothing for its group.
    {"negative look-ahead", Whole({Cat({Group(OpAssertNotAhead, {Capture(1, {Chars("a")})}), Chars("b")})}),
     {0, 1}, "b", 0, 0, 1, {0, 1}},
    // (?<=a)b at offset 0: the step back leaves the subject, the assertion fails.
    {"look-behind at start", Whole({Cat({Group(OpAssertBehind, {Cat({Linked(OpStepBack, 1), Chars("a")})}), Chars("b")})}),
     {}, "b", 0, 0, ResultNoMatch, {}},
    // (?<!a)b at offset 0 holds.
    {"negative look-behind at start", Whole({Cat({Group(OpAssertNotBehind, {Cat({Linked(OpStepBack, 1), Chars("a")})}), Chars("b")})}),
     {}, "b", 0, 0, 1, {0, 1}},
    // (?<=a)b from start offset 1 looks at the byte before the start offset.
    {"look-behind before start offset", Whole({Cat({Group(OpAssertBehind, {Cat({Linked(OpStepBack, 1), Chars("a")})}), Chars("b")})}),
     {}, "ab", 1, 0, 1, {1, 2}},
    // (a)?(?(1)b|c): the condition follows whether group 1 took part.
    {"condition set", Whole({Cat({Op({OpOptionalGroup}), Capture(1, {Chars("a")}),
                                  Group(OpConditional, {Cat({Op({OpCondGroupRef, 1}), Chars("b")}), Chars("c")})})}),
     {0, 1}, "ab", 0, 0, 2, {0, 2, 0, 1}},
    {"condition unset", Whole({Cat({Op({OpOptionalGroup}), Capture(1, {Chars("a")}),
                                    Group(OpConditional, {Cat({Op({OpCondGroupRef, 1}), Chars("b")}), Chars("c")})})}),
     {0, 1}, "c", 0, 0, 1, {0, 1}},
    // (?(1)b)c with group 1 never set and no second branch: the conditional matches empty.
    // A condition reference outside a conditional is stepped over.
    {"condition reference in sequence", Whole({Cat({Op({OpCondGroupRef, 1}), Chars("a")})}), {0, 1},
     "ba", 0, 0, 1, {1, 2}},
    {"condition without no-branch", Whole({Cat({Group(OpConditional, {Cat({Op({OpCondGroupRef, 1}), Chars("b")})}), Chars("c")})}),
     {0, 1}, "c", 0, 0, 1, {0, 1}},
    // (?(?=a)ab|cd): an assertion as condition.
    {"assertion condition", Whole({Group(OpConditional, {Cat({Group(OpAssertAhead, {Chars("a")}), Chars("ab")}), Chars("cd")})}),
     {}, "xcd", 0, 0, 1, {1, 3}},
    // a(?:(?R))?b: whole-pattern recursion matches nested pairs.
    {"recursion", Whole({Cat({Chars("a"), Op({OpOptionalGroup}), Group(OpGroup, {Op({OpRecurse})}), Chars("b")})}),
     {}, "aaabbb", 0, 0, 1, {0, 6}},
    // (a*)*b: an iteration that matches empty ends the repetition.
    {"empty iteration", Whole({Cat({Op({OpOptionalGroup}), Capture(1, {Op({OpStar, kA})}, OpKetRepeat), Chars("b")})}),
     {0, 1}, "aab", 0, 0, 2, {0, 3, 2, 2}},
    // (?:a|b)*?c: the minimal group repeat tries the rest first.
    {"minimal group repeat", Whole({Cat({Op({OpMinOptionalGroup}), Group(OpGroup, {Chars("a"), Chars("b")}, OpKetMinRepeat), Chars("c")})}),
     {}, "abac", 0, 0, 1, {0, 4}},
    // a(?i:b)c: the options set inside a group end with it (the code after the group restores them).
    {"option setting in group", Whole({Cat({Chars("a"), Group(OpGroup, {Cat({Op({OpSetOptions, OptCaseless}), Chars("b")})}),
                                            Op({OpSetOptions, 0}), Chars("c")})}),
     {}, "aBC aBc", 0, 0, 1, {4, 7}},
};

TEST(HandCode, GroupOpcodes) {
  for (const HandCase& c : kGroupCases) RunHandCase(c);
}

// Items in forms the compiler never writes but the format allows.
const HandCase kItemCases[] = {
    {"empty literal run", Whole({Chars("")}), {}, "", 0, 0, 1, {0, 0}},
    {"repeat before an empty literal run", Whole({Cat({Op({OpStar, 'x'}), Chars(""), Chars("a")})}),
     {}, "xa", 0, 0, 1, {0, 2}},
    {"up to zero", Whole({Cat({Counted(OpUpTo, 0, 'x'), Chars("a")})}), {}, "xa", 0, 0, 1, {1, 2}},
    // An exact repeat of count 0 (the compiler writes none) matches empty, so the repeat before it
    // may not demand a digit next.
    {"exact zero after a repeat",
     Whole({Cat({Op({OpStar, 'a'}), Counted(OpTypeExact, 0, OpDigit), Chars("b")})}), {}, "aab", 0,
     0, 1, {0, 3}},
};

TEST(HandCode, ItemForms) {
  for (const HandCase& c : kItemCases) RunHandCase(c);
}

// Byte code that the matcher cannot execute stops the search with ResultCorruptCode.
const HandCase kCorruptCases[] = {
    {"suffix alone", Whole({Op({OpSuffixStar})}), {}, "a", 0, 0, ResultCorruptCode, {}},
    {"value above the last group", Whole({Op({200, 0, 3, OpKet, 0, 3})}), {}, "a", 0, 0, ResultCorruptCode, {}},
    {"bad type operand", Whole({Op({OpTypeStar, OpChars})}), {}, "a", 0, 0, ResultCorruptCode, {}},
    {"wide class shorter than its fields", Whole({Op({OpWideClass, 0, 3})}), {}, "a", 0, 0,
     ResultCorruptCode, {}},
    // Inside a negative look-ahead the bad code must not make the assertion hold.
    {"inside negative assertion", Whole({Cat({Group(OpAssertNotAhead, {Op({OpSuffixPlus})}), Chars("a")})}), {}, "a", 0, 0,
     ResultCorruptCode, {}},
};

TEST(HandCode, CorruptCode) {
  for (const HandCase& c : kCorruptCases) RunHandCase(c);
}

// Argument checks come before anything is read or written.
TEST(HandCode, ArgumentChecks) {
  PatternPtr pattern = Assemble(Whole({Chars("a")}));
  int vector[3] = {7, 7, 7};
  struct Args {
    const char* name;
    const CompiledPattern* pattern;
    const char* subject;
    int length, start, options;
    int* vector;
    int size;
    int result;
  };
  const char* s = "aaa";
  CompiledPattern notCompiled{};
  const Args cases[] = {
      {"compile option", pattern.get(), s, 3, 0, OptCaseless, vector, 3, ResultInvalidOption},
      {"utf-8 option", pattern.get(), s, 3, 0, OptUtf8, vector, 3, ResultInvalidOption},
      {"null pattern", nullptr, s, 3, 0, 0, vector, 3, ResultMissingArgument},
      {"null subject", pattern.get(), nullptr, 0, 0, 0, vector, 3, ResultMissingArgument},
      {"null vector, positive size", pattern.get(), s, 3, 0, 0, nullptr, 3, ResultMissingArgument},
      {"negative length", pattern.get(), s, -1, 0, 0, vector, 3, ResultMissingArgument},
      {"negative start", pattern.get(), s, 3, -1, 0, vector, 3, ResultMissingArgument},
      {"start beyond length", pattern.get(), s, 3, 4, 0, vector, 3, ResultMissingArgument},
      {"negative vector size", pattern.get(), s, 3, 0, 0, vector, -3, ResultMissingArgument},
      {"no magic", &notCompiled, s, 3, 0, 0, vector, 3, ResultNotCompiled},
  };
  for (const Args& a : cases) {
    EXPECT_EQ(vre_exec(a.pattern, nullptr, a.subject, a.length, a.start, a.options, a.vector, a.size),
              a.result)
        << a.name;
    EXPECT_EQ(vector[0], 7) << a.name;
  }
  // The execute bits themselves are accepted.
  EXPECT_EQ(vre_exec(pattern.get(), nullptr, s, 3, 3, OptAnchored | OptNotBol | OptNotEol | OptNotEmpty,
                     vector, 3),
            ResultNoMatch);
}

// (a)(b) against "ab" with every small vector size: what fits is set, the rest reported by 0.
TEST(HandCode, VectorSizes) {
  PatternPtr pattern =
      Assemble(Whole({Cat({Capture(1, {Chars("a")}), Capture(2, {Chars("b")})})}), {0, 2});
  struct SizeCase {
    int size;
    int result;
    std::vector<int> entries;  // expected leading entries; -77 = untouched
  };
  const SizeCase cases[] = {
      {0, 0, {}},
      {1, 0, {-77}},
      {2, 0, {-77, -77}},
      {3, 0, {0, 2, -1}},
      {4, 0, {0, 2, -1, -77}},
      {6, 0, {0, 2, 0, 1}},
      {9, 3, {0, 2, 0, 1, 1, 2}},
      {149, 3, {0, 2, 0, 1, 1, 2}},
      {150, 3, {0, 2, 0, 1, 1, 2}},
  };
  for (const SizeCase& c : cases) {
    std::vector<int> vector(160, -77);
    const int result =
        vre_exec(pattern.get(), nullptr, "ab", 2, 0, 0, c.size ? vector.data() : nullptr, c.size);
    EXPECT_EQ(result, c.result) << "size " << c.size;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(vector[i], c.entries[i]) << "size " << c.size << " entry " << i;
    }
  }
}

// A back reference to group 4 with a 9-entry vector runs on a temporary vector of 15 entries.
TEST(HandCode, TemporaryVector) {
  const Code fourGroups = Cat({Capture(1, {Chars("a")}), Capture(2, {Chars("b")}),
                               Capture(3, {Chars("c")}), Capture(4, {Chars("d")}),
                               Op({OpBackRef, 4})});
  PatternPtr all = Assemble(Whole({fourGroups}), {0, 4, 4});
  int vector[9];
  for (int& v : vector) v = -77;
  // Pair 4 does not fit: the result is 0; entries 2 to 8 come from the temporary vector.
  EXPECT_EQ(vre_exec(all.get(), nullptr, "abcdd", 5, 0, 0, vector, 9), 0);
  const int expected[9] = {0, 5, 0, 1, 1, 2, 2, 3, 3};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(vector[i], expected[i]) << i;

  // (a)|(b)(c)(d)\4 on "a": only group 1 took part, which fits.
  PatternPtr first = Assemble(
      Whole({Capture(1, {Chars("a")}), Cat({Capture(2, {Chars("b")}), Capture(3, {Chars("c")}),
                                            Capture(4, {Chars("d")}), Op({OpBackRef, 4})})}),
      {0, 4, 4});
  EXPECT_EQ(vre_exec(first.get(), nullptr, "a", 1, 0, 0, vector, 9), 2);
  EXPECT_EQ(vector[0], 0);
  EXPECT_EQ(vector[1], 1);
  EXPECT_EQ(vector[2], 0);
  EXPECT_EQ(vector[3], 1);
  EXPECT_EQ(vector[4], -1);

  // The back reference works even with no vector at all.
  EXPECT_EQ(vre_exec(all.get(), nullptr, "abcdd", 5, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(vre_exec(all.get(), nullptr, "abcde", 5, 0, 0, nullptr, 0), ResultNoMatch);
}

// (a)\1 on "aa" with vectors too small for pair 1: the temporary vector reports what fits in the
// caller's (entries from 2 on only when it has at least 4, pair 0 when it has at least 2).
TEST(HandCode, TemporaryVectorSmallSizes) {
  PatternPtr pattern =
      Assemble(Whole({Cat({Capture(1, {Chars("a")}), Op({OpBackRef, 1})})}), {0, 1, 1});
  struct SizeCase {
    int size;
    int result;
    std::vector<int> entries;  // -77 = untouched
  };
  const SizeCase cases[] = {
      {1, 0, {-77, -77}},
      {2, 0, {0, 2, -77}},
      {3, 0, {0, 2, -77, -77}},
      {4, 2, {0, 2, 0, 1, -77}},
  };
  for (const SizeCase& c : cases) {
    std::vector<int> vector(8, -77);
    EXPECT_EQ(vre_exec(pattern.get(), nullptr, "aa", 2, 0, 0, vector.data(), c.size), c.result)
        << "size " << c.size;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(vector[i], c.entries[i]) << "size " << c.size << " entry " << i;
    }
  }
}

// 60 capturing groups with a 150-entry vector: groups up to 49 are reported, group 55 is not.
TEST(HandCode, GroupBeyondVector) {
  Code body;
  for (int n = 1; n <= 60; ++n) {
    const Code group = Capture(n, {Chars("a")});
    body.insert(body.end(), group.begin(), group.end());
  }
  PatternPtr pattern = Assemble(Whole({body}), {0, 60});
  std::vector<int> vector(150, -77);
  const std::string subject(60, 'a');
  EXPECT_EQ(vre_exec(pattern.get(), nullptr, subject.data(), 60, 0, 0, vector.data(), 150), 0);
  EXPECT_EQ(vector[0], 0);
  EXPECT_EQ(vector[1], 60);
  EXPECT_EQ(vector[2], 0);
  EXPECT_EQ(vector[98], 48);
  EXPECT_EQ(vector[99], 49);
}

// The start bitmap of a study record skips bytes that cannot begin a match.
TEST(HandCode, StartBitmap) {
  // [bc]x with a bitmap that admits b only: the c at offset 0 is never tried.
  PatternPtr pattern = Assemble(Whole({Cat({Class("bc"), Chars("x")})}));
  StudyData study{};
  study.flags = kStudyHasStartBitmap;
  study.startBitmap['b' / 8] |= 1 << ('b' % 8);
  int vector[3];
  EXPECT_EQ(vre_exec(pattern.get(), &study, "cxbx", 4, 0, 0, vector, 3), 1);
  EXPECT_EQ(vector[0], 2);
  EXPECT_EQ(vre_exec(pattern.get(), nullptr, "cxbx", 4, 0, 0, vector, 3), 1);
  EXPECT_EQ(vector[0], 0);
  // Without the flag bit the bitmap is not there.
  study.flags = 0;
  EXPECT_EQ(vre_exec(pattern.get(), &study, "cxbx", 4, 0, 0, vector, 3), 1);
  EXPECT_EQ(vector[0], 0);
}

}  // namespace
