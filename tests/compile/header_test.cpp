// Header fields of compiled patterns: group counts, option word, anchoring, first byte,
// start-of-line property, required byte, and the size the sizing pass reserved.
#include <string>

#include "char_tables.h"
#include "code_check.h"
#include "compile_support.h"

namespace vre::test {
namespace {

constexpr int kNone = -1;
constexpr uint32_t kAnalysisBits =
    OptAnchored | OptStartsAtLineStart | OptFirstByteKnown | OptRequiredByteKnown;

struct HeaderCase {
  const char* pattern;
  int options;
  int groups;
  int highestBackReference;
  uint32_t analysis;  // which of the analysis bits are set
  int firstByte;      // when OptFirstByteKnown
  int requiredByte;   // when OptRequiredByteKnown
};

// The analyses: anchoring, first byte, start of line, required byte.
TEST(CompiledHeader, Analyses) {
  static const HeaderCase kCases[] = {
      {"", 0, 0, 0, 0, kNone, kNone},
      {"a(b|cd)*", 0, 1, 0, OptFirstByteKnown, 'a', kNone},
      {"^abc", 0, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'c'},
      {"^abc", OptMultiline, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'c'},
      {".*abc", OptDotAll, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'c'},
      {".*abc", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'c'},
      {"(?s).*abc", 0, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'c'},
      {"\\Aab|^cd", 0, 0, 0, OptAnchored, kNone, kNone},
      {"^a|b", 0, 0, 0, 0, kNone, kNone},
      {"(^a|^b)c", 0, 1, 0, OptAnchored | OptRequiredByteKnown, kNone, 'c'},
      {"abc|axy", 0, 0, 0, OptFirstByteKnown, 'a', kNone},
      {"xyz", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'z'},
      {"x", 0, 0, 0, OptFirstByteKnown, 'x', kNone},
      {"xyz?", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'y'},
      {"(ab)?c", 0, 1, 0, OptRequiredByteKnown, kNone, 'c'},
      {"(?(1)a)b", 0, 0, 0, OptRequiredByteKnown, kNone, 'b'},
      {"(?(1)a|a)b", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'a', 'b'},
      {"\\bfoo", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'f', 'o'},
      {"(?!x)(?<=y)abc", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'a', 'c'},
      {"(?=c)c", 0, 0, 0, OptFirstByteKnown, 'c', kNone},
      {"x+y", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'y'},
      {"x{3}", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'x'},
      {"(?i:a)b", 0, 0, 0, OptRequiredByteKnown, kNone, 'b'},
      {"(a)(?:b|c)", 0, 1, 0, OptFirstByteKnown, 'a', kNone},
      {"abc", OptAnchored, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'c'},
      {"\\2(a)(b)", 0, 2, 2, OptRequiredByteKnown, kNone, 'b'},
      {"(a)|\\1", 0, 1, 1, 0, kNone, kNone},
      {"a*b", 0, 0, 0, OptRequiredByteKnown, kNone, 'b'},
      {"\\b^a", 0, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'a'},
      {"(?m)^a", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'a'},
      {"(?:(?m)^a)", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'a'},
      {".*a|^b", 0, 0, 0, OptStartsAtLineStart, kNone, kNone},
      {"(a|b)c", 0, 1, 0, OptRequiredByteKnown, kNone, 'c'},
      // A look-ahead gives its required byte but adds no literals.
      {"xy(?=z)", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'z'},
      {"x(?=yz)", 0, 0, 0, OptFirstByteKnown, 'x', kNone},
      {"xy(?!z)", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'y'},
      {"x(?(1)ab|cb)", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'b'},
      {"x(?(1)ab)", 0, 0, 0, OptFirstByteKnown, 'x', kNone},
      // An optional group gives back a required byte that came from a look-ahead in it.
      {"xy(?:(?=a))?", 0, 0, 0, OptFirstByteKnown | OptRequiredByteKnown, 'x', 'y'},
      // A leading .* gives the start-of-line property (anchoring with dot-all) only where a match
      // inside a line could have begun at its start.
      {"(.*)abc", 0, 1, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'c'},
      {"(.*)(a)\\2", 0, 2, 2, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'a'},
      {"(.*)\\1", 0, 1, 1, 0, kNone, kNone},
      {"(.*)\\1", OptDotAll, 1, 1, 0, kNone, kNone},
      {"(?<=a).*", 0, 0, 0, 0, kNone, kNone},
      {"(?<=a).*", OptDotAll, 0, 0, 0, kNone, kNone},
      {"\\b.*", 0, 0, 0, 0, kNone, kNone},
      {"(?=.*P)P", 0, 0, 0, OptRequiredByteKnown, kNone, 'P'},
      {"(?=.*)a|.*", 0, 0, 0, 0, kNone, kNone},
      {"(?=^a)", 0, 0, 0, OptAnchored | OptRequiredByteKnown, kNone, 'a'},
      {"(?>.*)x", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?>.*|^a)x", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?>.*?)x", 0, 0, 0, OptRequiredByteKnown, kNone, 'x'},
      {"(?>^a|.*)x", 0, 0, 0, OptRequiredByteKnown, kNone, 'x'},
      {"(?>(?:.*a))x", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?>(?:.*a|.*b))x", 0, 0, 0, OptRequiredByteKnown, kNone, 'x'},
      {"(?>(?:.*a|^b))x", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?:.*a|.*b)x", 0, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?(?=^)x|.*)", 0, 0, 0, 0, kNone, kNone},
      {"(?(?=^)x|^y)", OptMultiline, 0, 0, OptStartsAtLineStart, kNone, kNone},
      {"(?(?=^).*|^y)", OptMultiline, 0, 0, OptStartsAtLineStart, kNone, kNone},
      {"(?(1).*|^y)", 0, 0, 0, OptStartsAtLineStart, kNone, kNone},
      {"\\b^a|.*b", 0, 0, 0, OptStartsAtLineStart, kNone, kNone},
      // Options set inside a group count for that group only.
      {"(?-s:.*)x", OptDotAll, 0, 0, OptStartsAtLineStart | OptRequiredByteKnown, kNone, 'x'},
      {"(?:(?-m)^a)|^b", OptMultiline, 0, 0, OptStartsAtLineStart, kNone, kNone},
      {"(?:(?-m)^a)|\\Ab", OptMultiline, 0, 0, OptAnchored, kNone, kNone},
      {"(?i-m:a)", OptMultiline, 0, 0, OptRequiredByteKnown, kNone, 'a'},
      {"(?-m:a)", OptMultiline, 0, 0, OptFirstByteKnown, 'a', kNone},
  };
  for (const auto& k : kCases) {
    Outcome out = CompileBytes(k.pattern, k.options);
    ASSERT_NE(out.pattern, nullptr) << k.pattern << ": " << out.error;
    const CompiledPattern* re = out.pattern.get();
    EXPECT_EQ(re->groupCount, k.groups) << k.pattern;
    EXPECT_EQ(re->highestBackReference, k.highestBackReference) << k.pattern;
    EXPECT_EQ(re->options & kAnalysisBits, k.analysis) << k.pattern << "\n" << Dump(re);
    if (k.firstByte != kNone) {
      EXPECT_EQ(re->firstByte, k.firstByte) << k.pattern;
    }
    if (k.requiredByte != kNone) {
      EXPECT_EQ(re->requiredByte, k.requiredByte) << k.pattern;
    }
    EXPECT_EQ(re->tables, kDefaultTables) << k.pattern;
    EXPECT_EQ(re->magic, kPatternMagic) << k.pattern;
  }
}

// Top-level settings become part of the option word; other settings only mark case changes.
TEST(CompiledHeader, OptionWord) {
  struct OptionCase {
    const char* pattern;
    int options;
    uint32_t expected;  // the option word without the analysis bits
  };
  static const OptionCase kCases[] = {
      {"abc(?i)def", 0, OptCaseless},
      {"(?i)a(?-i)b", 0, 0},
      {"(?imsxUX)a", 0, OptCaseless | OptMultiline | OptDotAll | OptExtended | OptUngreedy |
                            OptExtra},
      {"(?-ms)a", OptMultiline | OptDotAll | OptDollarEndOnly, OptDollarEndOnly},
      {"(a(?i)b)c", 0, OptCaseChanges},
      {"(?i:a)", 0, OptCaseChanges},
      {"(?-i:a)", OptCaseless, OptCaseless | OptCaseChanges},
      {"(?m:a)(a(?s)b)", 0, 0},
      {"((?-i)a)", 0, OptCaseChanges},
      {"((?x)a)", 0, 0},
      {"a(?U)", 0, OptUngreedy},
      {"a", OptUtf8 | OptExtra, OptUtf8 | OptExtra},
  };
  for (const auto& k : kCases) {
    Outcome out = CompileBytes(k.pattern, k.options);
    ASSERT_NE(out.pattern, nullptr) << k.pattern << ": " << out.error;
    EXPECT_EQ(out.pattern->options & ~kAnalysisBits, k.expected) << k.pattern;
  }
}

// The size is the header plus the estimate of the sizing pass, worked out from its rules.
TEST(CompiledHeader, EstimatedSize) {
  struct SizeCase {
    const char* pattern;
    int options;
    size_t estimate;
  };
  static const SizeCase kCases[] = {
      {"", 0, 7},
      {"abc", 0, 3 + 5 + 4},
      {"a(b|cd)*", 0, 3 + 3 + (3 + 3 + 3 + 4 + 3) + 1 + 4},
      {"x{2,4}", 0, 3 + 3 + 112 + 4},
      {"x{1,4}", 0, 3 + 3 + 70 + 4},
      {"x{0,}", 0, 3 + 3 + 14 + 4},
      {"x{2,}", 0, 3 + 3 + 84 + 4},
      {"x{0}", 0, 3 + 3 + 28 + 4},
      {"x{0,3}", 0, 3 + 3 + 56 + 4},
      {"[ab]", 0, 3 + 33 + 4},
      {"[ab]{2,3}?", 0, 3 + 33 + 5 + 4},
      {"[ab]{1,}", 0, 3 + 33 + 1 + 4},
      {"[a]", 0, 3 + 3 + 4},
      {"[\\b]", 0, 3 + 3 + 4},
      {"[\\x41]", 0, 3 + 33 + 4},
      {"(a)\\1{2}", 0, 3 + 9 + 2 + 5 + 4},
      {"^.$", 0, 3 + 14 * 3 + 4},
      {"\\d+", 0, 3 + 1 + 14 + 4},
      {"(?<=a|b)", 0, 3 + 6 + 3 + 6 + 3 + 3 + 4},
      {"(?(1)a)", 0, 3 + 5 + 3 + 3 + 4},
      {"(?i)a", 0, 3 + 3 + 4},
      {"(a(?i)b|c)", 0, 3 + 3 + 3 + 4 + 3 + 5 + 3 + 3 + 4},
      {"(?i:a|b)", 0, 3 + 7 + 3 + 5 + 3 + 3 + 4},
      {"(a){2}", 0, 3 + 9 + 9 + 4},
      {"(a){0,2}", 0, 3 + 9 + 1 + 16 + 4},
      {"(a){2,3}", 0, 3 + 9 + 9 + 16 - 6 + 4},
      {"(?#x)(?R)", 0, 3 + 1 + 4},
      {"\\xe9{3}", 0, 3 + 3 + 112 + 4},
      // UTF-8 counted repeats of a multi-byte character: the wrapper (8 bytes more than the
      // character) and its copies by the duplication rule.
      {"\xC3\xA9{3}", OptUtf8, 3 + 4 + 8 + 2 * 10 + 4},
      {"\xC3\xA9{20}", OptUtf8, 3 + 4 + 8 + 19 * 10 + 4},
      {"[\xC3\xA9]{20}", OptUtf8, 3 + 33 + 8 + 19 * 10 + 4},
      // Sized again with the final options: the spaces count once x is cleared.
      {"a b(?-x)", OptExtended, 3 + 5 + 4},
      {"(?:a|b)", 0, 3 + 3 + 3 + 3 + 3 + 3 + 4},
      {"(a)\\1*", 0, 3 + 9 + 2 + 14 + 4},
      {"(a)\\1{0,1}", 0, 3 + 9 + 2 + 1 + 4},
      {"(?i:a)", 0, 3 + 7 + 3 + 3 + 4},
      {"(?x:a)", 0, 3 + 3 + 3 + 3 + 4},
      {"(?(?=a)b)", 0, 3 + 3 + 3 + 3 + 3 + 3 + 3 + 4},
      {"(a)?", 0, 3 + 9 + 1 + 4},
      {"(a)+", 0, 3 + 9 + 4},
      {"(a){1,3}", 0, 3 + 9 + 2 * 16 - 6 + 4},
      {"(a)*?", 0, 3 + 9 + 1 + 14 + 4},
      {"a{2}?", 0, 3 + 3 + 112 + 4},
      {"\\d{2}", 0, 3 + 1 + 112 + 4},
      {"[^]]", 0, 3 + 3 + 4},
      {"[]a]", 0, 3 + 33 + 4},
      {"(a(?x)b)", 0, 3 + 3 + 3 + 3 + 3 + 4},
      {"(?:a(?i)b|c|d)", 0, 3 + 3 + 3 + 4 + 3 + 5 + 3 + 5 + 3 + 3 + 4},
      {"(?<=a(?i)b|c)", 0, 3 + 6 + 3 + 4 + 3 + 8 + 3 + 3 + 4},
      {"\\x{e9}", OptUtf8, 3 + 4 + 4},
  };
  for (const auto& k : kCases) {
    Outcome out = CompileBytes(k.pattern, k.options);
    ASSERT_NE(out.pattern, nullptr) << k.pattern << ": " << out.error;
    EXPECT_EQ(out.pattern->size, sizeof(CompiledPattern) + k.estimate) << k.pattern;
  }
}

// A top-level i applies to the whole pattern, and in UTF-8 mode it gives classes and literals
// before it their case partners beyond the byte they are written with (ÿ and Ÿ, k and the Kelvin
// sign), so the text before it must be sized caseless too: these compiled to "internal error:
// code overflow" when only x made the pattern be sized again.
TEST(Header, TopLevelCaselessSizesTheWholeUtf8Pattern) {
  static const struct {
    const char* pattern;
    const char* subject;
    int start;  // where the caseless match starts
  } kCases[] = {
      {"[a\xC3\xBF](?i)x()", "-\xC5\xB8X", 1},           // [aÿ] takes Ÿ
      {"[\xC3\xA9\xC3\xBF]?(?i)a()", "\xC3\x89" "A", 0},  // [éÿ]? takes É
      {"[\xC3\xA9\xFF]?(?i)a()", "\xC3\x89" "a", 0},
      {"[k\xC3\xA9]{2}x(?i)y", "\xE2\x84\xAAKXY", 0},  // the Kelvin sign for k
  };
  for (const auto& k : kCases) {
    Outcome out = CompileBytes(k.pattern, OptUtf8);
    ASSERT_NE(out.pattern, nullptr) << k.pattern << ": " << out.error;
    size_t used = 0;
    EXPECT_TRUE(CheckCode(out.pattern.get(), &used).empty()) << k.pattern;
    int vector[30];
    const int rc = vre_exec(out.pattern.get(), nullptr, k.subject, static_cast<int>(strlen(k.subject)),
                            0, 0, vector, 30);
    ASSERT_GT(rc, 0) << k.pattern;
    EXPECT_EQ(vector[0], k.start) << k.pattern;
  }
}

}  // namespace
}  // namespace vre::test
