// Byte code of compiled patterns, compared byte for byte with layouts worked out by hand from the
// documented format (the disassembly is printed when a case fails).
#include <string>
#include <vector>

#include "compile_support.h"

namespace vre::test {
namespace {

struct CodeCase {
  const char* pattern;
  int options;
  std::vector<int> inner;  // code inside the outermost group
};

void ExpectCode(const CodeCase& c) {
  Outcome out = CompileBytes(c.pattern, c.options);
  ASSERT_NE(out.pattern, nullptr) << c.pattern << ": " << out.error << " at " << out.offset;
  EXPECT_EQ(CodeOf(out.pattern.get()), Outer(c.inner))
      << "pattern " << c.pattern << "\n" << Dump(out.pattern.get());
}

constexpr int a = 'a', b = 'b', c = 'c', d = 'd', x = 'x';
// The group (ab) as capturing group 1, and (a).
const std::vector<int> kAb = {OpCaptureGroup, 0, 7, OpChars, 2, a, b, OpKet, 0, 7};
const std::vector<int> kA = {OpCaptureGroup, 0, 6, OpChars, 1, a, OpKet, 0, 6};
// The UTF-8 wrapper group of e-acute (0xC3 0xA9), closed plainly or for an unlimited repeat.
const std::vector<int> kEacute = {OpGroup, 0, 7, OpChars, 2, 0xC3, 0xA9, OpKet, 0, 7};
const std::vector<int> kEacuteRepeat = {OpGroup, 0, 7, OpChars, 2, 0xC3, 0xA9, OpKetRepeat, 0, 7};

// The worked examples of the format: the first one is written out completely.
TEST(CompiledCode, WorkedExamples) {
  Outcome out = CompileBytes("a(b|cd)*");
  ASSERT_NE(out.pattern, nullptr);
  EXPECT_EQ(CodeOf(out.pattern.get()),
            (std::vector<int>{70, 0, 23, 16, 1, 97, 68, 71, 0, 6, 16, 1, 98, 56, 0, 7, 16, 2, 99,
                              100, 58, 0, 13, 57, 0, 23, 0}))
      << Dump(out.pattern.get());
  static const CodeCase kCases[] = {
      {"x{2,4}", 0, {26, 0, 2, 120, 24, 0, 2, 120}},
      {"", 0, {}},
  };
  for (const auto& k : kCases) ExpectCode(k);
  out = CompileBytes("");
  EXPECT_EQ(CodeOf(out.pattern.get()), (std::vector<int>{70, 0, 3, 57, 0, 3, 0}));
}

// A forward link of 300 is stored high byte first: (?:...) around 293 literal bytes holds the
// runs of 250 and 43 bytes (252 + 45 code bytes), so its link is 3 + 297.
TEST(CompiledCode, LinksAreBigEndian) {
  Outcome out = CompileBytes("(?:" + std::string(293, 'a') + ")");
  ASSERT_NE(out.pattern, nullptr);
  const std::vector<int> code = CodeOf(out.pattern.get());
  ASSERT_EQ(code.size(), 3u + 3 + 297 + 3 + 3 + 1);
  EXPECT_EQ((std::vector<int>(code.begin(), code.begin() + 6)),
            (std::vector<int>{OpGroup, 1, 50, OpGroup, 1, 44}));
  EXPECT_EQ((std::vector<int>(code.begin() + 303, code.end())),
            (std::vector<int>{OpKet, 1, 44, OpKet, 1, 50, OpEnd}));
}

// Quantifiers on single items: the repeat families, the exact/up-to split, {0} and {1,m}.
TEST(CompiledCode, SingleItemRepeats) {
  static const CodeCase kCases[] = {
      {"x{2,}", 0, {OpExact, 0, 2, x, OpStar, x}},
      {"x{1,3}", 0, {OpChars, 1, x, OpUpTo, 0, 2, x}},
      {"ab?", 0, {OpChars, 1, a, OpQuery, b}},
      {"abc+", 0, {OpChars, 2, a, b, OpPlus, c}},
      {"ab{0}c", 0, {OpChars, 1, a, OpChars, 1, c}},
      {"x{0}", 0, {}},
      {"x{1}", 0, {OpChars, 1, x}},
      {"x{3}", 0, {OpExact, 0, 3, x}},
      {"x{0,3}", 0, {OpUpTo, 0, 3, x}},
      {"x*?", 0, {OpMinStar, x}},
      {"x+?", 0, {OpMinPlus, x}},
      {"x{2,5}?", 0, {OpExact, 0, 2, x, OpMinUpTo, 0, 3, x}},
      {"x*", OptUngreedy, {OpMinStar, x}},
      {"x*?", OptUngreedy, {OpStar, x}},
      {"\\d{3}", 0, {OpTypeExact, 0, 3, OpDigit}},
      {".*?", 0, {OpTypeMinStar, OpAnyChar}},
      {"\\w?", 0, {OpTypeQuery, OpWordChar}},
      {"\\s{1,2}", 0, {OpWhitespace, OpTypeUpTo, 0, 1, OpWhitespace}},
      {"[^a]+", 0, {OpNotPlus, a}},
      {"[^a]{2,3}", 0, {OpNotExact, 0, 2, a, OpNotUpTo, 0, 1, a}},
      {"[^a]{1,2}", 0, {OpNotChar, a, OpNotUpTo, 0, 1, a}},
      {"a\x8e+", 0, {OpChars, 1, a, OpPlus, 0x8E}},  // byte mode: 0x8E is one character
      {"a(?#comment)*", 0, {OpStar, a}},
      {"a b *", OptExtended, {OpChars, 1, a, OpStar, b}},
      {"[a]{2}", 0, {OpExact, 0, 2, a}},
      {"abc{1,2}", 0, {OpChars, 3, a, b, c, OpUpTo, 0, 1, c}},
      {".{2,}", 0, {OpTypeExact, 0, 2, OpAnyChar, OpTypeStar, OpAnyChar}},
      {"[^a]*?", 0, {OpNotMinStar, a}},
      {"x{2,3}", OptUngreedy, {OpExact, 0, 2, x, OpMinUpTo, 0, 1, x}},
      // Byte mode: \x yields 0 and {41} is a counted repeat of it.
      {"\\x{41}", 0, {OpExact, 0, 41, 0}},
      {"\\x{41", OptUtf8, {OpChars, 1, 0, OpChars, 3, '{', '4', '1'}},
      // The default repeat mode is fixed when an alternative starts; a top-level setting holds
      // for the whole pattern, and (?U:...) does not change it.
      {"x*(?U)", 0, {OpMinStar, x}},
      {"(a*(?U)b*)", 0, {OpCaptureGroup, 0, 7, OpStar, a, OpStar, b, OpKet, 0, 7}},
      {"(?:(?U)(?:b*))", 0, {OpGroup, 0, 11, OpGroup, 0, 5, OpMinStar, b, OpKet, 0, 5, OpKet, 0,
                             11}},
      {"(?U:a*)", 0, {OpGroup, 0, 5, OpStar, a, OpKet, 0, 5}},
  };
  for (const auto& k : kCases) ExpectCode(k);
}

// Classes and back references take a suffix opcode; {2,} stores an unlimited maximum as 0.
TEST(CompiledCode, SuffixRepeats) {
  const std::vector<int> ab = Bitmap({a, b});
  static const std::vector<int> kGroupA = kA;
  const CodeCase cases[] = {
      {"[ab]{2,}", 0, Join({{OpClass}, ab, {OpSuffixRange, 0, 2, 0, 0}})},
      {"[ab]*", 0, Join({{OpClass}, ab, {OpSuffixStar}})},
      {"[ab]+?", 0, Join({{OpClass}, ab, {OpSuffixMinPlus}})},
      {"[ab]?", 0, Join({{OpClass}, ab, {OpSuffixQuery}})},
      {"[ab]{2,3}?", 0, Join({{OpClass}, ab, {OpSuffixMinRange, 0, 2, 0, 3}})},
      {"[ab]{0}", 0, {}},
      {"(a)\\1*", 0, Join({kGroupA, {OpBackRef, 1, OpSuffixStar}})},
      {"(a)\\1{2}", 0, Join({kGroupA, {OpBackRef, 1, OpSuffixRange, 0, 2, 0, 2}})},
  };
  for (const auto& k : cases) ExpectCode(k);
}

// Repeated groups become copies; optional copies nest inside extra OpGroup ... OpKet pairs.
TEST(CompiledCode, GroupRepeats) {
  const CodeCase cases[] = {
      {"(ab)+", 0, {OpCaptureGroup, 0, 7, OpChars, 2, a, b, OpKetRepeat, 0, 7}},
      {"(ab)*", 0, {OpOptionalGroup, OpCaptureGroup, 0, 7, OpChars, 2, a, b, OpKetRepeat, 0, 7}},
      {"(ab)?", 0, Join({{OpOptionalGroup}, kAb})},
      {"(ab)??", 0, Join({{OpMinOptionalGroup}, kAb})},
      {"(?:a)*?", 0, {OpMinOptionalGroup, OpGroup, 0, 6, OpChars, 1, a, OpKetMinRepeat, 0, 6}},
      {"(ab){0}", 0, {}},
      {"(ab){2,3}", 0, Join({kAb, kAb, {OpOptionalGroup}, kAb})},
      {"(ab){0,2}", 0, Join({{OpOptionalGroup, OpGroup, 0, 24}, kAb, {OpOptionalGroup}, kAb,
                             {OpKet, 0, 24}})},
      // Extra groups at offsets 1 and 14 of the alternative, closed at 36 and 39.
      {"(a){0,3}", 0, Join({{OpOptionalGroup, OpGroup, 0, 38}, kA,
                            {OpOptionalGroup, OpGroup, 0, 22}, kA, {OpOptionalGroup}, kA,
                            {OpKet, 0, 22, OpKet, 0, 38}})},
      {"(a){1,3}", 0, Join({kA, {OpOptionalGroup, OpGroup, 0, 22}, kA, {OpOptionalGroup}, kA,
                            {OpKet, 0, 22}})},
      {"(a){2,}", 0, Join({kA, {OpCaptureGroup, 0, 6, OpChars, 1, a, OpKetRepeat, 0, 6}})},
      {"(a){2}", 0, Join({kA, kA})},
      {"(a){0,1}", 0, Join({{OpOptionalGroup}, kA})},
      {"(a){0,2}?", 0, Join({{OpMinOptionalGroup, OpGroup, 0, 22}, kA, {OpMinOptionalGroup}, kA,
                             {OpKet, 0, 22}})},
      {"(a)*", OptUngreedy, {OpMinOptionalGroup, OpCaptureGroup, 0, 6, OpChars, 1, a,
                             OpKetMinRepeat, 0, 6}},
      {"(a)(?#c)*", 0, {OpOptionalGroup, OpCaptureGroup, 0, 6, OpChars, 1, a, OpKetRepeat, 0, 6}},
      {"(?>a)+", 0, {OpAtomicGroup, 0, 6, OpChars, 1, a, OpKetRepeat, 0, 6}},
      // The restoring OpSetOptions after the closing opcode belongs to the repeated group.
      {"(?i:a)*", 0, {OpOptionalGroup, OpGroup, 0, 8, OpSetOptions, 1, OpChars, 1, a, OpKetRepeat,
                      0, 8, OpSetOptions, 0}},
      {"(?i:a){2}", 0, {OpGroup, 0, 8, OpSetOptions, 1, OpChars, 1, a, OpKet, 0, 8, OpSetOptions, 0,
                        OpGroup, 0, 8, OpSetOptions, 1, OpChars, 1, a, OpKet, 0, 8, OpSetOptions,
                        0}},
  };
  for (const auto& k : cases) ExpectCode(k);
}

// UTF-8 mode: a repeated multi-byte character is wrapped in its own group; classes of one
// character of 128 or more compile like the literal; the negated form stays a class.
TEST(CompiledCode, Utf8Characters) {
  const CodeCase cases[] = {
      {"\xC3\xA9+", OptUtf8, kEacuteRepeat},
      {"\xC3\xA9{2}", OptUtf8, Join({kEacute, kEacute})},
      {"a\xC3\xA9*", OptUtf8, Join({{OpChars, 1, a, OpOptionalGroup}, kEacuteRepeat})},
      {"\xC3\xA9?", OptUtf8, Join({{OpOptionalGroup}, kEacute})},
      {"\\x{e9}+", OptUtf8, kEacuteRepeat},
      {"[\xC3\xA9]", OptUtf8, {OpChars, 2, 0xC3, 0xA9}},
      {"[\\xe9]", OptUtf8, {OpChars, 2, 0xC3, 0xA9}},
      {"[\xC3\xA9]", OptUtf8 | OptCaseless, {OpChars, 2, 0xC3, 0xA9}},
      {"[\xC3\xA9]{2}", OptUtf8, Join({kEacute, kEacute})},
      {"[^\xC3\xA9]", OptUtf8, Join({{OpClass}, Invert(Bitmap({0xE9}))})},
      {"[\xC3\xA0-\xC3\xA9]", OptUtf8, Join({{OpClass}, BitmapRange(Bitmap({}), 0xE0, 0xE9)})},
      // Caseless folding in UTF-8 mode is Unicode's: é takes É.
      {"[\xC3\xA9z]", OptUtf8 | OptCaseless, Join({{OpClass}, Bitmap({0xE9, 0xC9, 'z', 'Z'})})},
      {"\\x{100}", OptUtf8, {OpChars, 2, 0xC4, 0x80}},
      {"\xC3\xA9{0}", OptUtf8, {}},
      {"a\xC3\xA9{2}", OptUtf8, Join({{OpChars, 1, a}, kEacute, kEacute})},
      {"\xC3\xA9{1,2}", OptUtf8, Join({kEacute, {OpOptionalGroup}, kEacute})},
      {"\xC3\xA9{0,2}", OptUtf8, Join({{OpOptionalGroup, OpGroup, 0, 24}, kEacute,
                                        {OpOptionalGroup}, kEacute, {OpKet, 0, 24}})},
      // In byte mode the two bytes are two members.
      {"[\xC3\xA9]", 0, Join({{OpClass}, Bitmap({0xC3, 0xA9})})},
  };
  for (const auto& k : cases) ExpectCode(k);

  // Classes with members above 255 that OpClass cannot describe: OpWideClass, item length,
  // bitmap 0-255, flags, terms (mask, complement), range count, ranges of 32-bit characters.
  const std::vector<int> kNoBits(32, 0);
  const std::vector<int> kLatin1Words = BitmapRange(
      BitmapRange(BitmapRange(BitmapRange(Bitmap({'_', 0xAA, 0xB5, 0xBA}), '0', '9'), 'A', 'Z'),
                  'a', 'z'),
      0xC0, 0xFF);
  std::vector<int> words = kLatin1Words;
  words[0xD7 / 8] &= ~(1 << (0xD7 % 8));  // × and ÷ are no letters
  words[0xF7 / 8] &= ~(1 << (0xF7 % 8));
  const CodeCase wide[] = {
      {"[\\x{100}-\\x{17f}]", OptUtf8,
       Join({{OpWideClass, 0, 47}, kNoBits, {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0x7F}})},
      {"[\xC4\x80-\xC5\xBF]", OptUtf8,
       Join({{OpWideClass, 0, 47}, kNoBits, {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0x7F}})},
      // A range through 255 keeps its lower part in the bitmap.
      {"[\\xff-\\x{100}]", OptUtf8,
       Join({{OpWideClass, 0, 47}, Bitmap({0xFF}), {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}})},
      {"[\\w]", OptUtf8, Join({{OpWideClass, 0, 42}, words, {0, 1, 0, 4, 0, 0, 0}})},
      {"[^\\w]", OptUtf8, Join({{OpWideClass, 0, 42}, Invert(words), {1, 1, 0, 4, 0, 0, 0}})},
      {"[\\W]", OptUtf8, Join({{OpWideClass, 0, 42}, Invert(words), {0, 1, 0, 4, 1, 0, 0}})},
      // Caseless: the Kelvin sign is a partner of k, so [^k] is no OpNotChar.
      {"[^k]", OptUtf8 | OptCaseless,
       Join({{OpWideClass, 0, 47}, Invert(Bitmap({'k', 'K'})),
             {1, 0, 0, 1, 0, 0, 0x21, 0x2A, 0, 0, 0x21, 0x2A}})},
      {"[^k]", OptUtf8, {OpNotChar, 'k'}},
      {"[^a]", OptUtf8 | OptCaseless, {OpNotChar, 'A'}},
      {"[\\x{3042}]", OptUtf8, {OpChars, 3, 0xE3, 0x81, 0x82}},
      {"[^\\x{3042}]", OptUtf8,
       Join({{OpWideClass, 0, 47}, Invert(kNoBits), {1, 0, 0, 1, 0, 0, 0x30, 0x42, 0, 0, 0x30, 0x42}})},
      {"[\\x{3042}]+", OptUtf8 | OptCaseless,
       {OpGroup, 0, 8, OpChars, 3, 0xE3, 0x81, 0x82, OpKetRepeat, 0, 8}},
      // [:xdigit:] holds nothing above 127: still an OpClass.
      {"[[:xdigit:]]", OptUtf8,
       Join({{OpClass}, BitmapRange(BitmapRange(BitmapRange(kNoBits, '0', '9'), 'A', 'F'), 'a', 'f')})},
  };
  for (const auto& k : wide) ExpectCode(k);

  // Found by a random-pattern stress run: a comment between the character and its counted
  // repeat leaves the character repeatable, and its copies must be sized as such.
  std::vector<int> copies;
  for (int i = 0; i < 20; ++i) copies.insert(copies.end(), kEacute.begin(), kEacute.end());
  ExpectCode({"\\xe9(?#c){20}", OptUtf8, copies});
}

// Literal runs end once they hold 250 bytes; extended mode drops spaces and comments.
TEST(CompiledCode, LiteralRuns) {
  auto run = [](int n, int ch) {
    std::vector<int> r = {OpChars, n};
    r.insert(r.end(), static_cast<size_t>(n), ch);
    return r;
  };
  const CodeCase cases[] = {
      {"", 0, {}},
      {"a b # comment\nc", OptExtended, {OpChars, 3, a, b, c}},
      {"a\\ b", OptExtended, {OpChars, 3, a, ' ', b}},
      {"a\\tb\\e\\x41\\101\\cA", 0, {OpChars, 7, a, 9, b, 27, 'A', 'A', 1}},
      {"}]{,5}", 0, {OpChars, 2, '}', ']', OpChars, 4, '{', ',', '5', '}'}},
      {"a\\d", 0, {OpChars, 1, a, OpDigit}},
      // \81 with no groups: a zero byte, then 8 and 1 as characters.
      {"\\81", 0, {OpChars, 3, 0, '8', '1'}},
  };
  for (const auto& k : cases) ExpectCode(k);
  ExpectCode({std::string(251, 'q').c_str(), 0, Join({run(250, 'q'), run(1, 'q')})});
  ExpectCode({std::string(300, 'q').c_str(), 0, Join({run(250, 'q'), run(50, 'q')})});
  // A multi-byte character is never split: 249 bytes and e-acute make a run of 251.
  const std::string utf = std::string(249, 'q') + "\xC3\xA9" + "q";
  std::vector<int> first = run(249, 'q');
  first[1] = 251;
  first.insert(first.end(), {0xC3, 0xA9});
  ExpectCode({utf.c_str(), OptUtf8, Join({first, run(1, 'q')})});
}

// Classes of one character, and class bitmaps.
TEST(CompiledCode, Classes) {
  const CodeCase cases[] = {
      {"[a]", 0, {OpChars, 1, a}},
      {"[a]", OptCaseless, {OpChars, 1, 'A'}},
      {"[^a]", 0, {OpNotChar, a}},
      {"[^]]", 0, {OpNotChar, ']'}},
      {"[\\b]", 0, {OpChars, 1, 8}},
      {"[\\x41]", 0, {OpChars, 1, 'A'}},
      {"[^a]", OptCaseless, {OpNotChar, 'A'}},
      // A range of one character keeps its end as the last character, not the partner.
      {"[a-a]", OptCaseless, {OpChars, 1, a}},
      {"[\\8]", 0, Join({{OpClass}, Bitmap({0, '8'})})},
      {"[a\\-z]", 0, Join({{OpClass}, Bitmap({a, '-', 'z'})})},
      {"[%--]", 0, Join({{OpClass}, BitmapRange(Bitmap({}), '%', '-')})},
      {"[^\\d]", 0, Join({{OpClass}, Invert(BitmapRange(Bitmap({}), '0', '9'))})},
      {"[]a]", 0, Join({{OpClass}, Bitmap({']', a})})},
      {"[aa]", 0, Join({{OpClass}, Bitmap({a})})},
      {"[a-]", 0, Join({{OpClass}, Bitmap({a, '-'})})},
      {"[-a]", 0, Join({{OpClass}, Bitmap({a, '-'})})},
      {"[a-\\d]", 0, Join({{OpClass}, BitmapRange(Bitmap({a, '-'}), '0', '9')})},
      {"[a-c]", OptCaseless, Join({{OpClass}, Bitmap({a, b, c, 'A', 'B', 'C'})})},
      {"[[:^digit:]]", 0, Join({{OpClass}, Invert(BitmapRange(Bitmap({}), '0', '9'))})},
      {"[^[:digit:]x]", 0, Join({{OpClass}, Invert(BitmapRange(Bitmap({x}), '0', '9'))})},
      {"[[:alpha]", 0, Join({{OpClass}, Bitmap({'[', ':', a, 'l', 'p', 'h'})})},
      {"[\\d]", 0, Join({{OpClass}, BitmapRange(Bitmap({}), '0', '9')})},
      {"[[:xdigit:]]", 0,
       Join({{OpClass}, BitmapRange(BitmapRange(BitmapRange(Bitmap({}), '0', '9'), 'A', 'F'),
                                    'a', 'f')})},
      // Mac OS Roman A-grave and A-tilde with their lower-case partners.
      {"[\xCB-\xCC]", OptCaseless, Join({{OpClass}, Bitmap({0xCB, 0xCC, 0x88, 0x8B})})},
  };
  for (const auto& k : cases) ExpectCode(k);
}

// [:upper:] and [:lower:] read as [:alpha:] when caseless; [:alpha:] is the same either way.
TEST(CompiledCode, CaselessPosixClasses) {
  const std::vector<int> alpha = CodeOf(CompileBytes("[[:alpha:]]").pattern.get());
  ASSERT_EQ(alpha.size(), 3u + 33 + 4);
  EXPECT_EQ(CodeOf(CompileBytes("[[:alpha:]]", OptCaseless).pattern.get()), alpha);
  EXPECT_EQ(CodeOf(CompileBytes("[[:upper:]]", OptCaseless).pattern.get()), alpha);
  EXPECT_EQ(CodeOf(CompileBytes("[[:lower:]]", OptCaseless).pattern.get()), alpha);
  EXPECT_NE(CodeOf(CompileBytes("[[:upper:]]").pattern.get()), alpha);
  // 26 + 29 upper-case letters, 26 + 32 lower-case ones.
  int members = 0;
  for (int i = 0; i < 32; ++i) members += __builtin_popcount(alpha[4 + i]);
  EXPECT_EQ(members, 26 + 29 + 26 + 32);
}

// Groups, assertions, conditionals, option settings and recursion.
TEST(CompiledCode, GroupsAndOptions) {
  const CodeCase cases[] = {
      {"(?i:a)b", 0, {OpGroup, 0, 8, OpSetOptions, 1, OpChars, 1, a, OpKet, 0, 8, OpSetOptions, 0,
                      OpChars, 1, b}},
      {"(a(?i)b|c)", 0, {OpCaptureGroup, 0, 11, OpChars, 1, a, OpSetOptions, 1, OpChars, 1, b,
                         OpAlt, 0, 8, OpSetOptions, 1, OpChars, 1, c, OpKet, 0, 19,
                         OpSetOptions, 0}},
      {"(?:a(?s).)", 0, {OpGroup, 0, 9, OpChars, 1, a, OpSetOptions, 4, OpAnyChar, OpKet, 0, 9,
                         OpSetOptions, 0}},
      {"(?m-i:a)", OptCaseless, {OpGroup, 0, 8, OpSetOptions, 2, OpChars, 1, a, OpKet, 0, 8,
                                 OpSetOptions, 1}},
      {"(?x:a)", 0, {OpGroup, 0, 6, OpChars, 1, a, OpKet, 0, 6}},
      {"(?x: a b )", 0, {OpGroup, 0, 10, OpChars, 5, ' ', a, ' ', b, ' ', OpKet, 0, 10}},
      {"(?m)^a", 0, {OpCircumflex, OpChars, 1, a}},
      {"(?=a)", 0, {OpAssertAhead, 0, 6, OpChars, 1, a, OpKet, 0, 6}},
      {"(?!a)", 0, {OpAssertNotAhead, 0, 6, OpChars, 1, a, OpKet, 0, 6}},
      {"(?>a+)", 0, {OpAtomicGroup, 0, 5, OpPlus, a, OpKet, 0, 5}},
      {"(?<=ab|cd)", 0, {OpAssertBehind, 0, 10, OpStepBack, 0, 2, OpChars, 2, a, b, OpAlt, 0, 10,
                         OpStepBack, 0, 2, OpChars, 2, c, d, OpKet, 0, 20}},
      {"(?<=ab|c)", 0, {OpAssertBehind, 0, 10, OpStepBack, 0, 2, OpChars, 2, a, b, OpAlt, 0, 9,
                        OpStepBack, 0, 1, OpChars, 1, c, OpKet, 0, 19}},
      {"(?<!a\\d{3})", 0, {OpAssertNotBehind, 0, 13, OpStepBack, 0, 4, OpChars, 1, a, OpTypeExact,
                           0, 3, OpDigit, OpKet, 0, 13}},
      {"(?(1)a|b)", 0, {OpConditional, 0, 8, OpCondGroupRef, 1, OpChars, 1, a, OpAlt, 0, 6,
                        OpChars, 1, b, OpKet, 0, 14}},
      {"(?(?=x)xa|b)", 0, {OpConditional, 0, 16, OpAssertAhead, 0, 6, OpChars, 1, x, OpKet, 0, 6,
                           OpChars, 2, x, a, OpAlt, 0, 6, OpChars, 1, b, OpKet, 0, 22}},
      {"a(?R)", 0, {OpChars, 1, a, OpRecurse}},
      {"\\A\\B\\b\\Z\\z^$", 0, {OpStartOfSubject, OpNotWordBoundary, OpWordBoundary,
                                 OpEndOrFinalLineEnd, OpEndOfSubject, OpCircumflex, OpDollar}},
      {"(a)\\1", 0, Join({kA, {OpBackRef, 1}})},
      // A top-level setting applies to the text before it as well.
      {"[a](?i)", 0, {OpChars, 1, 'A'}},
      {"(?:(?x) a)", 0, {OpGroup, 0, 6, OpChars, 1, a, OpKet, 0, 6}},
      {"(?:(?-x) a) b", OptExtended, {OpGroup, 0, 7, OpChars, 2, ' ', a, OpKet, 0, 7, OpChars, 1,
                                      b}},
      // X set inside a group lasts to its end; in the (?X:...) form it has no effect.
      {"(?:(?X))\\q", 0, {OpGroup, 0, 3, OpKet, 0, 3, OpChars, 1, 'q'}},
      {"(?X:\\q)", 0, {OpGroup, 0, 6, OpChars, 1, 'q', OpKet, 0, 6}},
      {"(?(2)a)", 0, {OpConditional, 0, 8, OpCondGroupRef, 2, OpChars, 1, a, OpKet, 0, 8}},
      {"(?(99)a)", 0, {OpConditional, 0, 8, OpCondGroupRef, 99, OpChars, 1, a, OpKet, 0, 8}},
      {"(a|b(?-i)c|d)", OptCaseless, {OpCaptureGroup, 0, 6, OpChars, 1, a, OpAlt, 0, 11, OpChars, 1,
                                      b, OpSetOptions, 0, OpChars, 1, c, OpAlt, 0, 8,
                                      OpSetOptions, 0, OpChars, 1, d, OpKet, 0, 25,
                                      OpSetOptions, 1}},
      {"(?<=(?i)a|b)", 0, {OpAssertBehind, 0, 11, OpStepBack, 0, 1, OpSetOptions, 1, OpChars, 1, a,
                           OpAlt, 0, 11, OpSetOptions, 1, OpStepBack, 0, 1, OpChars, 1, b,
                           OpKet, 0, 22, OpSetOptions, 0}},
  };
  for (const auto& k : cases) ExpectCode(k);
}

// UTF-8 mode: k is caseless inside (?i:...) and in the alternatives after a (?i) in its group, and
// a caseless k has the Kelvin sign for a partner, so k{20} becomes 20 copies of a wrapper group
// (9 bytes each) instead of one OpExact. The sizing pass must count the copies there too.
TEST(CompiledCode, Utf8CaselessInGroupAlternatives) {
  std::vector<int> copies;
  for (int i = 0; i < 20; ++i) {
    copies.insert(copies.end(), {OpGroup, 0, 6, OpChars, 1, 'k', OpKet, 0, 6});
  }
  const CodeCase cases[] = {
      {"(?i:k{20})", OptUtf8, Join({{OpGroup, 0, 185, OpSetOptions, 1}, copies,
                                    {OpKet, 0, 185, OpSetOptions, 0}})},
      {"(a(?i)|k{20})", OptUtf8, Join({{OpCaptureGroup, 0, 8, OpChars, 1, a, OpSetOptions, 1,
                                        OpAlt, 0, 185, OpSetOptions, 1},
                                       copies, {OpKet, 0, 193, OpSetOptions, 0}})},
      // The setting carries on past an alternative that does not repeat it, and into a group.
      {"(a(?i)|b|(k{20}))", OptUtf8,
       Join({{OpCaptureGroup, 0, 8, OpChars, 1, a, OpSetOptions, 1, OpAlt, 0, 8, OpSetOptions, 1,
              OpChars, 1, b, OpAlt, 0, 191, OpSetOptions, 1, CaptureOpcode(2), 0, 183},
             copies, {OpKet, 0, 183, OpKet, 0, 207, OpSetOptions, 0}})},
      // A later setting that clears i is what the next alternatives start with.
      {"(?i:(?-i)a|k{20})", OptUtf8, {OpGroup, 0, 10, OpSetOptions, 1, OpSetOptions, 0, OpChars,
                                      1, a, OpAlt, 0, 9, OpSetOptions, 0, OpExact, 0, 20, 'k',
                                      OpKet, 0, 19, OpSetOptions, 0}},
  };
  for (const auto& k : cases) ExpectCode(k);
  // The fuzz find these come from: a (?i) in the first alternative of a group repeated {40},
  // classes with members above 255 and bytes that are not UTF-8 in the others.
  const char* found =
      "(\x08\x01\x1C[^\\x{100}0x\\-1{f\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x86]+0:d|e0(?i)a"
      "(xe)|U?d:(e0\x80,)\xF4{40}(b)+?(c)},){40}(b)+?(c)(?U)f*'";
  Outcome out = CompileBytes(found, OptUtf8);
  EXPECT_NE(out.pattern, nullptr) << out.error << " at " << out.offset;
}

// A top-level setting of x applies to the whole pattern; each top-level alternative starts with
// the final options, and a setting lasts to the end of its alternative.
TEST(CompiledCode, TopLevelExtendedSettings) {
  const CodeCase cases[] = {
      {"a b(?-x)", OptExtended, {OpChars, 3, a, ' ', b}},
      {"a b(?x)", 0, {OpChars, 2, a, b}},
      {"(a b(?x)c d|e f)", 0, {OpCaptureGroup, 0, 12, OpChars, 3, a, ' ', b, OpChars, 2, c, d,
                               OpAlt, 0, 8, OpChars, 3, 'e', ' ', 'f', OpKet, 0, 20}},
  };
  for (const auto& k : cases) ExpectCode(k);
  // Two top-level alternatives: the outermost group's link goes to the OpAlt.
  EXPECT_EQ(CodeOf(CompileBytes("(?x)a|b c(?-x)").pattern.get()),
            (std::vector<int>{OpGroup, 0, 6, OpChars, 1, a, OpAlt, 0, 8, OpChars, 3, b, ' ', c,
                              OpKet, 0, 14, OpEnd}));
  EXPECT_EQ(CodeOf(CompileBytes("a|(?x)b c").pattern.get()),
            (std::vector<int>{OpGroup, 0, 6, OpChars, 1, a, OpAlt, 0, 7, OpChars, 2, b, c, OpKet,
                              0, 13, OpEnd}));
  // Found by a random-pattern stress run: under line-end type 2 the comment of the second
  // alternative hides the (?x) that makes it a comment, so the two sizings disagree on the
  // final options. The code follows the options of the last one (no x) and fits its estimate.
  const int savedType = gLineEndType;
  gLineEndType = 2;
  Outcome out = CompileBytes("(?-x)a|#\n(?x)b");
  gLineEndType = savedType;
  ASSERT_NE(out.pattern, nullptr) << out.error;
  EXPECT_EQ(out.pattern->options & OptExtended, 0u);
  EXPECT_EQ(CodeOf(out.pattern.get()),
            (std::vector<int>{OpGroup, 0, 6, OpChars, 1, a, OpAlt, 0, 10, OpChars, 2, '#', '\n',
                              OpChars, 1, b, OpKet, 0, 16, OpEnd}))
      << Dump(out.pattern.get());
}

// \n and extended-mode comments follow the line-end type in force at compile time.
TEST(CompiledCode, LineEnds) {
  struct LineEndCase {
    int type;
    unsigned char platform;
    const char* pattern;
    int options;
    std::vector<int> inner;
  };
  const LineEndCase cases[] = {
      {0, 13, "\\n", 0, {OpChars, 1, 13}},
      {0, 10, "\\n", 0, {OpChars, 1, 10}},
      {1, 10, "\\n", 0, {OpChars, 1, 10}},
      {2, 10, "\\n", 0, {OpChars, 1, 13}},
      {3, 13, "\\n", 0, {OpChars, 1, 10}},
      {4, 13, "\\n", 0, {OpChars, 1, 10}},
      {7, 13, "\\n", 0, {OpChars, 1, 13}},
      {0, 10, "a#c\nb", OptExtended, {OpChars, 2, a, b}},
      {0, 10, "a#c\rb", OptExtended, {OpChars, 2, a, b}},
      {1, 10, "a#c\nb", OptExtended, {OpChars, 2, a, b}},
      {1, 13, "a#c\nb", OptExtended, {OpChars, 1, a}},
      {2, 10, "a#c\nb", OptExtended, {OpChars, 1, a}},
      {2, 10, "a#c\rb", OptExtended, {OpChars, 2, a, b}},
      {3, 10, "a#c\nb", OptExtended, {OpChars, 2, a, b}},
      {4, 10, "a#c\nb", OptExtended, {OpChars, 2, a, b}},
      {3, 10, "(?x)a#(\nb", 0, {OpChars, 2, a, b}},
  };
  const int savedType = gLineEndType;
  const unsigned char savedPlatform = gPlatformEndChar;
  for (const auto& k : cases) {
    gLineEndType = k.type;
    gPlatformEndChar = k.platform;
    Outcome out = CompileBytes(k.pattern, k.options);
    ASSERT_NE(out.pattern, nullptr) << out.error;
    EXPECT_EQ(CodeOf(out.pattern.get()), Outer(k.inner))
        << "type " << k.type << " pattern " << k.pattern << "\n" << Dump(out.pattern.get());
  }
  gLineEndType = savedType;
  gPlatformEndChar = savedPlatform;
}

// Look-behind alternatives are measured one by one; every accepted one gets its own length.
TEST(CompiledCode, LookBehindLengths) {
  struct LengthCase {
    const char* pattern;
    int options;
    std::vector<int> lengths;  // OpStepBack operands in order
  };
  const LengthCase cases[] = {
      {"(?<=ab|cd)", 0, {2, 2}},
      {"(?<=ab|c)", 0, {2, 1}},
      {"(?<=a\\d{3})", 0, {4}},
      {"(?<=[^a])", 0, {1}},
      {"(?<=(ab){2})", 0, {4}},
      {"(?<=[ab]{3})", 0, {3}},
      {"(?<=\\b\\w$)", 0, {1}},
      {"(?<=(?=x)y(?<!z))", 0, {1, 1}},
      {"(?<=a(?i)b|c)", 0, {2, 1}},
      {"(?<=(?(1)a|b))", 0, {1}},
      {"(?<=\xC3\xA9)", OptUtf8, {1}},
      {"(?<=\x8e)", 0, {1}},
      {"(?<=x{0}y)", 0, {1}},
      {"(?<=a{65535})", 0, {65535}},
      {"(?<=(?:ab|cd))", 0, {2}},
      {"(?<=[ab]{2}?)", 0, {2}},
      {"(?<=a(?=bc)d)", 0, {2}},
      {"(?<=(?>ab)c)", 0, {3}},
      // A one-alternative conditional has a length only when that alternative matches nothing.
      {"(?<=(?(1)\\b)x)", 0, {1}},
      {"(?<=\xC3\xA9{2})", OptUtf8, {2}},
  };
  for (const auto& k : cases) {
    Outcome out = CompileBytes(k.pattern, k.options);
    ASSERT_NE(out.pattern, nullptr) << k.pattern << ": " << out.error;
    std::vector<int> found;
    const uint8_t* code = PatternCode(out.pattern.get());
    for (size_t at = 0; code[at] != OpEnd; at += ItemLength(code + at)) {
      if (code[at] == OpStepBack) found.push_back(static_cast<int>(Get16(code + at + 1)));
    }
    EXPECT_EQ(found, k.lengths) << k.pattern << "\n" << Dump(out.pattern.get());
  }
}

// The columns of the opcode list against the format as documented, typed here value by value:
// item lengths, the openers and closers of groups, the character-type tests and their bits, the
// type operands, and which items match nothing.
TEST(OpcodeList, ColumnsAgreeWithTheFormat) {
  auto in = [](int op, std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& [low, high] : ranges) {
      if (op >= low && op <= high) return true;
    }
    return false;
  };
  for (int op = 0; op <= 255; ++op) {
    SCOPED_TRACE(op);
    // 7: the length byte of OpChars, the high byte of OpWideClass's 16-bit length.
    const uint8_t item[3] = {static_cast<uint8_t>(op), 7, 0};
    size_t length = 1;
    if (in(op, {{12, 12}, {17, 23}, {27, 32}, {36, 41}, {54, 54}, {67, 67}})) length = 2;
    if (in(op, {{56, 66}, {70, 169}})) length = 3;
    if (in(op, {{24, 26}, {33, 35}, {42, 44}})) length = 4;
    if (in(op, {{51, 52}})) length = 5;
    if (op == 53) length = 33;
    if (op == 16) length = 2 + 7;
    if (op == 170) length = 7 * 256;
    if (op >= 171) length = 0;
    EXPECT_EQ(ItemLength(item), length);
    EXPECT_EQ(OpensGroup(static_cast<uint8_t>(op)), in(op, {{60, 63}, {65, 66}, {70, 169}}));
    EXPECT_EQ(IsGroupOpener(static_cast<uint8_t>(op)), in(op, {{65, 66}, {70, 169}}));
    EXPECT_EQ(ClosesGroup(static_cast<uint8_t>(op)), in(op, {{57, 59}}));
    EXPECT_EQ(IsCharType(static_cast<uint8_t>(op)), in(op, {{4, 9}}));
    EXPECT_EQ(HasFlag(static_cast<uint8_t>(op), kTypeOperand), in(op, {{4, 9}, {15, 15}}));
    EXPECT_EQ(IsRepeatSuffix(static_cast<uint8_t>(op)), in(op, {{45, 52}}));
    EXPECT_EQ(InfoOf(static_cast<uint8_t>(op)).width == Width::kZero,
              in(op, {{1, 3}, {10, 14}, {60, 64}, {67, 67}}));
    EXPECT_EQ(OpcodeName(static_cast<uint8_t>(op)) == nullptr, op >= 171);
    EXPECT_EQ(HasFlag(static_cast<uint8_t>(op), kTakesSuffix), op == 53 || op == 54 || op == 170);
    EXPECT_EQ(InfoOf(static_cast<uint8_t>(op)).width == Width::kClass, op == 53 || op == 170);
  }
  // A wide class shorter than its own fields has no length: walkers stop at it.
  const uint8_t shortWide[3] = {OpWideClass, 0, 38};
  EXPECT_EQ(ItemLength(shortWide), 0u);
  // \D \S \W are the negated tests of the digit, space and word bits.
  const uint8_t bits[] = {kCharDigit, kCharDigit, kCharSpace, kCharSpace, kCharWord, kCharWord};
  for (int op = OpNotDigit; op <= OpWordChar; ++op) {
    EXPECT_EQ(CharTypeBit(static_cast<uint8_t>(op)), bits[op - OpNotDigit]) << op;
    EXPECT_EQ(HasFlag(static_cast<uint8_t>(op), kNegated), op % 2 == 0) << op;
  }
  EXPECT_EQ(RepeatOperandOffset(OpTypeUpTo), 3u);
  EXPECT_EQ(RepeatOperandOffset(OpNotStar), 1u);
}

}  // namespace
}  // namespace vre::test
