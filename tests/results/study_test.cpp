// The study pass on code written by hand: which first bytes each kind of leading item adds, when
// the walk gives up, and the refusals of vre_study.
#include <gtest/gtest.h>

#include <string.h>

#include "byte_set.h"
#include "hand_code.h"
#include "study.h"

using namespace hand;

namespace {

using namespace vre;

// Runs vre_study on small patterns, mostly assembled by hand, and compares the record it returns
// with the expected one. The case tables pair a pattern and its options with the exact set of
// bytes a match can begin with, or with no record; Check carries out one case, and four of the
// tests loop over the tables. A null result has two meanings here, told apart by the error
// pointer: a null error means there was nothing to record, a message means a refusal or a failed
// allocation. The other tests cover the scan hint, pinned starts, refusals, truncated code and a
// failing allocator.
const ByteSet kDigits = Set({{'0', '9'}});
// 0xCA counts as white space beside the ASCII ones, so the \s cases must add it and the \S case,
// which expects the complement of this set, must leave it out.
const ByteSet kSpaces = Set({{9, 13}, {' ', ' '}, {0xCA, 0xCA}});
// In UTF-8 a character beyond ASCII begins with a byte in this range. The UTF-8 class and type
// cases expect the whole range, not just the lead bytes that could really occur.
const ByteSet kHigh = Set({{0x80, 0xFF}});
const ByteSet kNone;  // marks "no record"

// One pattern with the result its study must give. Check reads members only when record is true,
// so the cases that give up fill it with kNone.
struct StudyCase {
  const char* pattern;  // what the code stands for
  Code code;
  // Option bits of the pattern itself, given to HandPattern. The options argument of vre_study is
  // separate, and Check passes 0 for it.
  uint32_t options;
  bool record;
  // Compared for equality, so a byte too many fails the case just as a missing one does.
  ByteSet members;
};

// Each leading item: the bytes it adds and whether the branch goes on past it.
const StudyCase kLeadingItems[] = {
    {"abc|xyz", Whole({Chars("abc"), Chars("xyz")}), 0, true, Bytes("ax")},
    {"(?i)abc|xyz", Whole({Chars("abc"), Chars("xyz")}), OptCaseless, true, Bytes("aAxX")},
    {"a?b|c", Whole({Cat({{OpQuery, 'a'}, Chars("b")}), Chars("c")}), 0, true, Bytes("abc")},
    {"a*?b", Whole({Cat({{OpMinStar, 'a'}, Chars("b")})}), 0, true, Bytes("ab")},
    {"a+b|c", Whole({Cat({{OpPlus, 'a'}, Chars("b")}), Chars("c")}), 0, true, Bytes("ac")},
    {"x{0,3}y|z", Whole({Cat({{OpUpTo, 0, 3, 'x'}, Chars("y")}), Chars("z")}), 0, true,
     Bytes("xyz")},
    {"x{2}y|z", Whole({Cat({{OpExact, 0, 2, 'x'}, Chars("y")}), Chars("z")}), 0, true,
     Bytes("xz")},
    {"[0-9]*x|y", Whole({Cat({Class("0123456789"), {OpSuffixStar}, Chars("x")}), Chars("y")}), 0,
     true, kDigits | Bytes("xy")},
    {"[0-9]+x|y", Whole({Cat({Class("0123456789"), {OpSuffixPlus}, Chars("x")}), Chars("y")}), 0,
     true, kDigits | Bytes("y")},
    {"[0-9]{0,3}x|y",
     Whole({Cat({Class("0123456789"), {OpSuffixRange, 0, 0, 0, 3}, Chars("x")}), Chars("y")}), 0,
     true, kDigits | Bytes("xy")},
    {"[0-9]{1,}x|y",
     Whole({Cat({Class("0123456789"), {OpSuffixMinRange, 0, 1, 0, 0}, Chars("x")}), Chars("y")}),
     0, true, kDigits | Bytes("y")},
    {"[ab]x", Whole({Cat({Class("ab"), Chars("x")})}), OptCaseless, true, Bytes("ab")},
    {"(?:ab)?c|d",
     Whole({Cat({{OpOptionalGroup}, Group(OpGroup, {Chars("ab")}), Chars("c")}), Chars("d")}), 0,
     true, Bytes("acd")},
    {"(?:ab)??c",
     Whole({Cat({{OpMinOptionalGroup}, Group(OpGroup, {Chars("ab")}), Chars("c")})}), 0, true,
     Bytes("ac")},
    {"(a|b)c", Whole({Cat({Group(71, {Chars("a"), Chars("b")}), Chars("c")})}), 0, true,
     Bytes("ab")},
    {"\\d|\\s", Whole({{OpDigit}, {OpWhitespace}}), 0, true, kDigits | kSpaces},
    {"\\D|a", Whole({{OpNotDigit}, Chars("a")}), 0, true, ~kDigits},
    {"\\S", Whole({{OpNotWhitespace}}), 0, true, ~kSpaces},
    {"\\W|\\w", Whole({{OpNotWordChar}, {OpWordChar}}), 0, true, ~ByteSet()},
    {"\\d+x|y", Whole({Cat({{OpTypePlus, OpDigit}, Chars("x")}), Chars("y")}), 0, true,
     kDigits | Bytes("y")},
    {"\\d{3}", Whole({{OpTypeExact, 0, 3, OpDigit}}), 0, true, kDigits},
    {"\\s*?a", Whole({Cat({{OpTypeMinStar, OpWhitespace}, Chars("a")})}), 0, true,
     kSpaces | Bytes("a")},
    {"\\s{0,2}a", Whole({Cat({{OpTypeUpTo, 0, 2, OpWhitespace}, Chars("a")})}), 0, true,
     kSpaces | Bytes("a")},
    {"(?=a)b|c", Whole({Cat({Group(OpAssertAhead, {Chars("a")}), Chars("b")}), Chars("c")}), 0,
     true, Bytes("ac")},
    {"(?!a)b|c", Whole({Cat({Group(OpAssertNotAhead, {Chars("a")}), Chars("b")}), Chars("c")}), 0,
     true, Bytes("bc")},
    {"(?<=a)b",
     Whole({Cat({Group(OpAssertBehind, {Cat({{OpStepBack, 0, 1}, Chars("a")})}), Chars("b")})}), 0,
     true, Bytes("b")},
    {"(?<!a|bc)d",
     Whole({Cat({Group(OpAssertNotBehind, {Cat({{OpStepBack, 0, 1}, Chars("a")}),
                                           Cat({{OpStepBack, 0, 2}, Chars("bc")})}),
                 Chars("d")})}),
     0, true, Bytes("d")},
};

// Items that give the whole study up, and branches that can be empty.
const StudyCase kGiveUp[] = {
    {"a*", Whole({{OpStar, 'a'}}), 0, false, kNone},
    {"a*b?", Whole({Cat({{OpStar, 'a'}, {OpQuery, 'b'}})}), 0, false, kNone},
    {"a|", Whole({Chars("a"), {}}), 0, false, kNone},
    {".?x|y", Whole({Cat({{OpTypeQuery, OpAnyChar}, Chars("x")}), Chars("y")}), 0, false, kNone},
    {".*x|y", Whole({Cat({{OpTypeStar, OpAnyChar}, Chars("x")}), Chars("y")}), 0, false, kNone},
    {".+", Whole({{OpTypePlus, OpAnyChar}}), 0, false, kNone},
    {".", Whole({{OpAnyChar}}), 0, false, kNone},
    {"^a|b", Whole({Cat({{OpCircumflex}, Chars("a")}), Chars("b")}), 0, false, kNone},
    {"a|\\bb", Whole({Chars("a"), Cat({{OpWordBoundary}, Chars("b")})}), 0, false, kNone},
    {"[^a]", Whole({{OpNotChar, 'a'}}), 0, false, kNone},
    {"(a)\\1|\\1b", Whole({Group(71, {Chars("a")}), Cat({{OpBackRef, 1}, Chars("b")})}), 0, false,
     kNone},
    {"(?>a)", Whole({Group(OpAtomicGroup, {Chars("a")})}), 0, false, kNone},
    {"(?R)", Whole({{OpRecurse}}), 0, false, kNone},
    {"(?:a*)b", Whole({Cat({Group(OpGroup, {{OpStar, 'a'}}), Chars("b")})}), 0, false, kNone},
    {"(?:a*)?b", Whole({Cat({{OpOptionalGroup}, Group(OpGroup, {{OpStar, 'a'}}), Chars("b")})}), 0,
     false, kNone},
};

// OpSetOptions: the new caseless value holds for the rest of its group, later branches included,
// and never leaks out of a nested group.
const StudyCase kCaselessChanges[] = {
    {"(?i)q|r inside", Whole({Cat({{OpSetOptions, 0x01}, Chars("q")}), Chars("r")}), 0, true,
     Bytes("qQrR")},
    {"q(?-i) off", Whole({Cat({{OpSetOptions, 0x00}, Chars("q")}), Chars("r")}), OptCaseless, true,
     Bytes("qr")},
    {"((?i)q)|r", Whole({Group(71, {Cat({{OpSetOptions, 0x01}, Chars("q")})}), Chars("r")}), 0,
     true, Bytes("qQr")},
    {"multiline only", Whole({Cat({{OpSetOptions, 0x02}, Chars("q")})}), OptCaseless, true,
     Bytes("q")},
};

// Case partners in byte mode and in UTF-8 mode, and sets with members above 127.
const StudyCase kEncodings[] = {
    {"E acute, byte mode", Whole({Chars("\x83")}), OptCaseless, true, Bytes("\x83\x8e")},
    {"mu has no partner", Whole({Chars("\xb5")}), OptCaseless, true, Bytes("\xb5")},
    {"digit has no partner", Whole({Chars("7")}), OptCaseless, true, Bytes("7")},
    {"lead byte 0xCC, byte mode", Whole({Chars("\xcc\x81")}), OptCaseless, true,
     Bytes("\xcc\x8b")},
    {"lead byte 0xCC, UTF-8", Whole({Chars("\xcc\x81")}), OptCaseless | OptUtf8, true,
     Bytes("\xcc")},
    {"ASCII letter, UTF-8", Whole({{OpPlus, 'e'}}), OptCaseless | OptUtf8, true, Bytes("eE")},
    // The Kelvin sign (E2 84 AA) folds alike with k.
    {"k, UTF-8", Whole({{OpPlus, 'k'}}), OptCaseless | OptUtf8, true, Bytes("kK\xe2")},
    {"class with e acute, byte mode", Whole({Class("e\xe9")}), 0, true, Bytes("e\xe9")},
    {"class with e acute, UTF-8", Whole({Class("e\xe9")}), OptUtf8, true, Bytes("e") | kHigh},
    {"class without high members, UTF-8", Whole({Class("ab")}), OptUtf8, true, Bytes("ab")},
    {"\\w, UTF-8", Whole({{OpWordChar}}), OptUtf8, true,
     Set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}) | kHigh},
    // Digits beyond ASCII (U+0660 and on) begin with bytes of 128 or more.
    {"\\d, UTF-8", Whole({{OpDigit}}), OptUtf8, true, kDigits | kHigh},
};

// Studies one case and frees what comes back. The error pointer starts as a non-null string so
// that the test can see vre_study clear it, which it must do both when it returns a record and
// when it gives up.
void Check(const StudyCase& c) {
  HandPattern p(c.code, {c.options});
  const char* error = "unset";
  StudyData* study = vre_study(p.get(), 0, &error);
  EXPECT_EQ(error, nullptr) << c.pattern;
  if (!c.record) {
    EXPECT_EQ(study, nullptr) << c.pattern;
    // EXPECT_EQ does not stop the function, so a record returned against expectation still gets
    // released here.
    vre_free(study);
    return;
  }
  // A failed ASSERT returns from Check only; the calling loop goes on with the next case.
  ASSERT_NE(study, nullptr) << c.pattern;
  // Equality rather than a bit test: no other flag may be set in the record.
  EXPECT_EQ(study->flags, kStudyHasStartBitmap) << c.pattern;
  const ByteSet got = FromBitmap(study->startBitmap);
  EXPECT_EQ(got, c.members) << c.pattern << ": got " << Show(got) << " want " << Show(c.members);
  // The count saturates at 255. The case \W|\w has all 256 bytes as members and must report 255,
  // while \D|a with its 246 members reports the true number.
  EXPECT_EQ(study->startByteCount, c.members.count() < 255 ? c.members.count() : 255) << c.pattern;
  EXPECT_TRUE(study->scanHints & kScanHintsKnown) << c.pattern;
  vre_free(study);
}

// The expected set is the union over the branches, and within a branch the walk goes on while
// items can match nothing. For x{0,3}y|z the x may be absent, so y is added too and z comes from
// the second branch, giving xyz. For x{2}y|z the x is required, so the walk stops there and the
// set is xz.
TEST(Study, LeadingItems) {
  for (const StudyCase& c : kLeadingItems) Check(c);
}
// A single branch is enough to lose the record: ^a|b gives none although its second branch plainly
// starts with b. A branch that can match nothing, as in a|, has the same effect, because a match
// could then begin before any byte.
TEST(Study, GivesUp) {
  for (const StudyCase& c : kGiveUp) Check(c);
}
// The option byte replaces the caseless state instead of adding to it. In the "multiline only"
// case the pattern is caseless, but the item carries 0x02 without the caseless bit 0x01, so q adds
// q alone and not Q.
TEST(Study, CaselessChanges) {
  for (const StudyCase& c : kCaselessChanges) Check(c);
}
// The same bytes can give different sets in the two modes. A caseless 0xCC gains its table partner
// 0x8B in byte mode, but in UTF-8 mode it is the lead byte of a longer character and has to stay
// as it is.
TEST(Study, EncodingsAndCasePartners) {
  for (const StudyCase& c : kEncodings) Check(c);
}

// The record notes whether the pattern has the form of a run before a literal (a repeat that
// every match starts with, followed past group ends by a literal), so that a search need not look.
TEST(Study, RunBeforeLiteralHint) {
  // These patterns go through vre_compile, unlike the tables above. The form fails when the run is
  // not the first item, as in [xy][a-z]+ing, when a type instead of a literal follows it, as in
  // \w+\s, or when another branch can start without it, as in a+b|c.
  const struct {
    const char* pattern;
    bool form;
  } cases[] = {
      {"[a-z]+ing", true},     {"\\w+@x", true},    {"(\\w+)ing", true},
      {"((?:[a-z]+))=", true}, {"\\w+", false},     {"\\w+\\s", false},
      {"a+b|c", false},        {"[a-z]ing", false}, {"[xy][a-z]+ing", false},
  };
  for (const auto& c : cases) {
    const char* error = nullptr;
    int offset = 0;
    CompiledPattern* p = vre_compile(c.pattern, 0, &error, &offset, nullptr);
    ASSERT_NE(p, nullptr) << c.pattern;
    StudyData* study = vre_study(p, 0, &error);
    // The hint is stored in the record, so the cases without the form need a record as well; a
    // null here would say nothing about the form.
    ASSERT_NE(study, nullptr) << c.pattern;
    EXPECT_TRUE(study->scanHints & kScanHintsKnown) << c.pattern;
    // The masked bit is turned into a bool before the comparison, since its numeric value need not
    // be 1.
    EXPECT_EQ((study->scanHints & kScanHintRunBeforeLiteral) != 0, c.form) << c.pattern;
    vre_free(study);
    // The compiled pattern is a block of its own, freed separately from the record.
    vre_free(p);
  }
}

// A pattern whose start is already pinned down gets no record and no message.
TEST(Study, NothingToGain) {
  // Each option is tried alone on abc|xyz. The same code without options yields the set ax in
  // kLeadingItems, so the missing record here is due to the option and not to the code.
  const uint32_t pinned[] = {OptAnchored, OptFirstByteKnown, OptStartsAtLineStart};
  for (uint32_t option : pinned) {
    HandPattern p(Whole({Chars("abc"), Chars("xyz")}), {option});
    const char* error = "unset";
    EXPECT_EQ(vre_study(p.get(), 0, &error), nullptr) << option;
    // The null error is what separates "nothing to gain" from a refusal.
    EXPECT_EQ(error, nullptr) << option;
  }
}

// A refusal returns null and sets a message. A null pattern and a wrong magic number share one
// message, and the option check must reject a single low bit as well as -1, which has all bits
// set.
TEST(Study, Refusals) {
  HandPattern good(Whole({Chars("a")}));
  HandPattern wrongMagic(Whole({Chars("a")}));
  // Spoils only the magic number; the code behind it stays valid, so the refusal can come from
  // nothing else.
  wrongMagic.get()->magic = 0;
  const struct {
    const CompiledPattern* pattern;
    int options;
    const char* message;
  } cases[] = {
      {nullptr, 0, "argument is not a compiled regular expression"},
      {wrongMagic.get(), 0, "argument is not a compiled regular expression"},
      {good.get(), 1, "unknown or incorrect option bit(s) set"},
      {good.get(), -1, "unknown or incorrect option bit(s) set"},
  };
  for (const auto& c : cases) {
    const char* error = nullptr;
    EXPECT_EQ(vre_study(c.pattern, c.options, &error), nullptr) << c.message;
    ASSERT_NE(error, nullptr) << c.message;
    EXPECT_STREQ(error, c.message);
  }
}

// Code cut short by the block size: the walk stops at the size and gives up.
TEST(Study, WalkStaysInsideTheBlock) {
  // Stands for [ab]x|y. The class puts data bytes after its opcode, so some cuts fall in the
  // middle of an item and others between items or inside the links.
  const Code code = Whole({Cat({Class("ab"), Chars("x")}), Chars("y")});
  // Starts at 1, so there is at least the opening byte, and ends one short of the full size, where
  // just the final End is missing.
  for (size_t cut = 1; cut < code.size(); ++cut) {
    HandPattern p(Code(code.begin(), code.begin() + static_cast<long>(cut)));
    const char* error = "unset";
    StudyData* study = vre_study(p.get(), 0, &error);
    // Truncated code counts as a study that gives up, not as a refused argument, so no cut may
    // produce a message.
    EXPECT_EQ(error, nullptr) << cut;
    // Every branch needs its link target inside the block; only the missing End is harmless.
    if (cut + 1 < code.size()) {
      EXPECT_EQ(study, nullptr) << cut;
    } else {
      EXPECT_NE(study, nullptr) << cut;
    }
    vre_free(study);
  }
}

// Stands in for vre_malloc and fails for any size.
void* FailingMalloc(size_t) { return nullptr; }

// Shows that a failed allocation is reported with a message, unlike a study that gives up. The
// pattern a|b has a usable start set and no pinned start, so vre_study really gets as far as
// asking for memory.
TEST(Study, RecordAllocationFails) {
  HandPattern p(Whole({Chars("a"), Chars("b")}));
  void* (*saved)(size_t) = vre_malloc;
  vre_malloc = FailingMalloc;
  const char* error = nullptr;
  StudyData* study = vre_study(p.get(), 0, &error);
  // The hook is global, so it is put back before the first check; an ASSERT that left the test
  // earlier would leave the failing allocator in place for later tests.
  vre_malloc = saved;
  EXPECT_EQ(study, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "failed to get memory");
}

}  // namespace
