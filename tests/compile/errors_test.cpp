// Refused patterns with their messages and offsets, the limits of the compiler, size bombs,
// malformed UTF-8, allocation failure and compile time of large patterns.
#include <stdio.h>

#include <chrono>
#include <string>

#include "compile_support.h"

namespace vre::test {
namespace {

// Feeds vre_compile patterns it has to refuse or accept and checks the message, the byte offset,
// the generated code and the memory use. Most tests keep their patterns in a table whose rows go
// through ExpectRefused to CompileBytes, so a row that unexpectedly compiles also gets the
// structural and size checks there. Tests of accepted patterns compare the bytes from CodeOf with
// a layout built by Outer. The allocation test calls vre_compile directly instead and shares two
// counters and a failure switch with the hooks it installs, so those globals have to be set before
// the compiles that depend on them. Repeat builds the long and deeply nested inputs and gives an
// empty string for a count of zero.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// One refused pattern and the complete report expected for it. The message has to match in full,
// and the offset counts bytes, not characters, also under OptUtf8.
struct ErrorCase {
  // Owns its text because many rows build the pattern at run time with Repeat; a plain pointer
  // into such a temporary would dangle once the table is initialized.
  std::string pattern;
  int options;
  const char* message;
  int offset;
};

// Uses EXPECT checks rather than ASSERT, so one wrong row reports all its differences and the
// remaining rows still run. If the pattern compiles after all, Dump adds its disassembly to the
// failure; for the expected null pattern Dump gives a placeholder instead.
void ExpectRefused(const ErrorCase& k) {
  Outcome out = CompileBytes(k.pattern, k.options);
  EXPECT_EQ(out.pattern, nullptr) << k.pattern << "\n" << Dump(out.pattern.get());
  EXPECT_EQ(out.error, k.message) << k.pattern;
  EXPECT_EQ(out.offset, k.offset) << k.pattern;
}

// Every message of the pattern language with the offset it is reported at.
TEST(CompileErrors, MessagesAndOffsets) {
  // Offsets depend on where the compiler notices the error. In "a{3,2}" it is the closing brace at
  // 5; in "[z-a]" it is the upper end of the range at 3. With 201 nested "(?:" the last group
  // starts at 200 * 3 = 600 and is refused at its colon, 602. "(a)\\2" gives 5, the pattern
  // length, because a missing group is only certain once everything has been read.
  const ErrorCase cases[] = {
      // Escapes and counted repeats.
      {"ab\\", 0, "\\ at end of pattern", 3},
      {"a\\c", 0, "\\c at end of pattern", 1},
      {"[\\c", 0, "\\c at end of pattern", 1},
      {"a\\g", OptExtra, "unrecognized character follows \\", 2},
      {"(?:(?X)\\q)", 0, "unrecognized character follows \\", 8},
      {"\\q(?X)", 0, "unrecognized character follows \\", 1},
      {"\\x{123456789}", OptUtf8, "character value in \\x{...} sequence is too large", 12},
      {"\\x{000000041}", OptUtf8, "character value in \\x{...} sequence is too large", 12},
      {"\\x{80000000}", OptUtf8, "character value in \\x{...} sequence is too large", 11},
      {"a{3,2}", 0, "numbers out of order in {} quantifier", 5},
      {"a{99999999999999999999,1}", 0, "numbers out of order in {} quantifier", 24},
      {"a{65536}", 0, "number too big in {} quantifier", 7},
      {"a{2,65536}", 0, "number too big in {} quantifier", 9},
      {"(a){99999999999999999999}", 0, "number too big in {} quantifier", 24},
      // The sizing pass.
      {Repeat("(?:", 201), 0, "too many sets of parentheses", 602},
      {Repeat("(", 201), 0, "too many sets of parentheses", 200},
      {Repeat("(?<=", 201), 0, "too many sets of parentheses", 803},
      {Repeat("(?i:", 201), 0, "too many sets of parentheses", 803},
      {Repeat("(?(1)", 201), 0, "too many sets of parentheses", 1004},
      {"a(?#x", 0, "missing ) after comment", 5},
      {"(?(12a)b)", 0, "malformed number after (?(", 5},
      {"(?(0)a)", 0, "malformed number after (?(", 4},
      {"(?(100)a)", 0, "malformed number after (?(", 6},
      {"(?(x)a)", 0, "assertion expected after (?(", 3},
      {"(?(?x)a)", 0, "assertion expected after (?(", 3},
      {"a(?<x)", 0, "unrecognized character after (?<", 1},
      {"a(?Rx)", 0, "(?p must be followed by )", 1},
      {"(?z)", 0, "unrecognized character after (?", 2},
      {"(?i-q)", 0, "unrecognized character after (?", 4},
      {"(?", 0, "unrecognized character after (?", 2},
      {"(?i", 0, "unrecognized character after (?", 3},
      {"(?(1", 0, "malformed number after (?(", 4},
      {"(?(", 0, "assertion expected after (?(", 3},
      {"(?<", 0, "unrecognized character after (?<", 0},
      // The sizing pass validates first: these errors come before earlier code-generator ones.
      {"[z-a](?<x)", 0, "unrecognized character after (?<", 5},
      {"*(?z)", 0, "unrecognized character after (?", 3},
      // The end of compilation.
      {"a)", 0, "unmatched parentheses", 1},
      {"(a))", 0, "unmatched parentheses", 3},
      {"(a)\\2", 0, "back reference to non-existent subpattern", 5},
      {")", 0, "unmatched parentheses", 0},
      {"\\8", 0, "back reference to non-existent subpattern", 2},
      // Classes.
      {"[abc", 0, "missing terminating ] for character class", 4},
      {"[a-", 0, "missing terminating ] for character class", 3},
      {"[]", 0, "missing terminating ] for character class", 2},
      {"[[.a.]]", 0, "POSIX collating elements are not supported", 1},
      {"x[[=a=]]", 0, "POSIX collating elements are not supported", 2},
      {"[[:foo:]]", 0, "unknown POSIX class name", 3},
      {"[[:^foo:]]", 0, "unknown POSIX class name", 4},
      {"[\\A]", 0, "invalid escape sequence in character class", 2},
      {"[a\\z]", 0, "invalid escape sequence in character class", 3},
      {"[a-\\A]", 0, "invalid escape sequence in character class", 4},
      {"[\\q]", OptExtra, "unrecognized character follows \\", 2},
      {"[a-\\b]", 0, "range out of order in character class", 4},
      {"[\\x{101}-\\x{100}]", OptUtf8, "range out of order in character class", 15},
      {"[\xC4\x81-\xC4\x80]", OptUtf8, "range out of order in character class", 5},
      {"[z-a]", 0, "range out of order in character class", 3},
      {"[z-\\x41]", 0, "range out of order in character class", 6},
      {"[\xC3\xA9-\xC3\xA0]", OptUtf8, "range out of order in character class", 5},
      // Quantifiers.
      {"*a", 0, "nothing to repeat", 0},
      {"+", 0, "nothing to repeat", 0},
      {"a**", 0, "nothing to repeat", 2},
      {"a{2}{3}", 0, "nothing to repeat", 6},
      {"^*", 0, "nothing to repeat", 1},
      {"$+", 0, "nothing to repeat", 1},
      {"\\b+", 0, "nothing to repeat", 2},
      {"\\A{2}", 0, "nothing to repeat", 4},
      {"a|*", 0, "nothing to repeat", 2},
      {"(?=a)*", 0, "nothing to repeat", 5},
      {"(?<=a)?", 0, "nothing to repeat", 6},
      {"a(?i)*", 0, "nothing to repeat", 5},
      {"(?m)?", 0, "nothing to repeat", 4},
      {"a(?R)*", 0, "nothing to repeat", 5},
      {"a{0}*", 0, "nothing to repeat", 4},
      {"a???", 0, "nothing to repeat", 3},
      {"(*)", 0, "nothing to repeat", 1},
      {"(?(1)*)", 0, "nothing to repeat", 5},
      // Groups.
      {Repeat("()", 100), 0, "too many capturing parenthesized sub-patterns", 199},
      {"(?(1)a|b|c)", 0, "conditional group contains more than two branches", 10},
      {"(?(?=a)a|b|c)", 0, "conditional group contains more than two branches", 12},
      {"(?(1)a|b|c", 0, "conditional group contains more than two branches", 10},
      {"(a", 0, "missing )", 2},
      {"(?:a|b", 0, "missing )", 6},
      {"((a)", 0, "missing )", 4},
      {"(?<=x*)", 0, "lookbehind assertion is not fixed length", 6},
      {"(?<=a+|b)", 0, "lookbehind assertion is not fixed length", 6},
      {"(?<=a|bc+)", 0, "lookbehind assertion is not fixed length", 9},
      {"(?<=[ab]+)", 0, "lookbehind assertion is not fixed length", 9},
      {"(?<=(ab)+)", 0, "lookbehind assertion is not fixed length", 9},
      {"(?<=(?:ab|c))", 0, "lookbehind assertion is not fixed length", 12},
      {"(?<=[ab]?)", 0, "lookbehind assertion is not fixed length", 9},
      {"(?<=\\d{1,2})", 0, "lookbehind assertion is not fixed length", 11},
      {"(?<=(?(1)a))", 0, "lookbehind assertion is not fixed length", 11},
      {"(?<=x(?R))", 0, "lookbehind assertion is not fixed length", 9},
      // A back reference matches text of no fixed length.
      {"(a)(?<=\\1)", 0, "lookbehind assertion is not fixed length", 9},
      // The length operand holds at most 65535 characters.
      {"(?<=a{65535}b)", 0, "lookbehind assertion is not fixed length", 13},
  };
  for (const auto& k : cases) ExpectRefused(k);
}

// Argument checks come before anything is read.
TEST(CompileErrors, Arguments) {
  // Both outputs start with values the compiler would not report here, so the checks below can
  // tell a written output from an untouched one.
  const char* error = "unset";
  int offset = -1;
  // Without a place for the message the call returns null and leaves the offset at -1.
  EXPECT_EQ(vre_compile("a", 0, nullptr, &offset, nullptr), nullptr);
  EXPECT_EQ(offset, -1);
  // With only the offset pointer missing, the message can still be delivered and names the missing
  // argument.
  EXPECT_EQ(vre_compile("a", 0, &error, nullptr, nullptr), nullptr);
  EXPECT_STREQ(error, "erroffset passed as NULL");
  // Each entry is tried alone, so every one of these bits has to be refused by itself and not just
  // in combination.
  static const int kBadOptions[] = {OptNotBol, OptNotEol, OptNotEmpty, 0x1000,
                                    static_cast<int>(OptCaseChanges), static_cast<int>(OptInGroup)};
  for (int bits : kBadOptions) {
    // Reset in each round, since the previous refusal left 0 here and would hide a call that no
    // longer writes the offset.
    offset = -1;
    EXPECT_EQ(vre_compile("a", bits, &error, &offset, nullptr), nullptr) << bits;
    EXPECT_STREQ(error, "unknown option bit(s) set") << bits;
    EXPECT_EQ(offset, 0) << bits;
  }
}

// The limits: 99 capturing groups, 200 open groups, an estimate of 65539 bytes, counts of 65535.
TEST(CompileLimits, AcceptedAtTheLimit) {
  Outcome out = CompileBytes(Repeat("()", 99));
  ASSERT_NE(out.pattern, nullptr) << out.error;
  EXPECT_EQ(out.pattern->groupCount, 99);
  // The index skips the outermost OpGroup with its link (3 bytes) and 98 empty groups of 6 bytes,
  // an opening and a closing opcode with two link bytes each. That is 3 + 588 = 591, the opening
  // opcode of group 99, which has to be the last capture opcode.
  EXPECT_EQ(PatternCode(out.pattern.get())[3 + 98 * 6], OpLastCaptureGroup);

  // Exactly 200 groups are open around the "a"; one more level is refused in RefusedPastTheLimit.
  out = CompileBytes(Repeat("(?:", 200) + "a" + Repeat(")", 200));
  EXPECT_NE(out.pattern, nullptr) << out.error;

  out = CompileBytes("a{65535}");
  ASSERT_NE(out.pattern, nullptr) << out.error;
  // The count is stored in two bytes, high byte first, so 65535 becomes 0xFF, 0xFF and is the
  // largest count the operand can hold.
  EXPECT_EQ(CodeOf(out.pattern.get()), Outer({OpExact, 0xFF, 0xFF, 'a'}));

  // 260 runs of 250 bytes and one of 10: 3 + 260 * 252 + 12 + 4 = 65539 bytes, every one used;
  // the outermost link is then 65535.
  out = CompileBytes(std::string(260 * 250 + 10, 'q'));
  ASSERT_NE(out.pattern, nullptr) << out.error;
  // CompileBytes only requires the code to fit the reserved size. Here the block size and the code
  // length are both pinned, so an estimate that grows by a single byte fails even though the code
  // still fits.
  EXPECT_EQ(out.pattern->size, sizeof(CompiledPattern) + 65539);
  EXPECT_EQ(CodeOf(out.pattern.get()).size(), 65539u);
  // The link covers everything but the closing OpKet with its two link bytes and OpEnd, so it is
  // 65539 - 4 = 65535. One more byte of code would not fit a two-byte link.
  EXPECT_EQ(Get16(PatternCode(out.pattern.get()) + 1), 65535u);
}

// Members \x{100}, \x{102}, ...: n characters of which no two touch.
std::string ClassOfSeparateCharacters(int n) {
  // The step of 2 leaves a gap after each member, so neighbours cannot be merged into one range.
  // Up to n = 1920 the members have three hex digits and are 7 bytes long, such as \x{100}; the
  // offset expected for the oversized class in RefusedPastTheLimit relies on that width.
  std::string out;
  char buffer[16];
  for (int i = 0; i < n; ++i) {
    snprintf(buffer, sizeof buffer, "\\x{%x}", 0x100 + 2 * i);
    out += buffer;
  }
  return out;
}

TEST(CompileLimits, RefusedPastTheLimit) {
  // Two different limits share the message "regular expression too large" and are told apart by
  // the offset. A refused total size is reported at 0, while the class stops right after the
  // member that no longer fits: one byte for the bracket plus 1025 members of 7 bytes, 7176.
  const ErrorCase cases[] = {
      {std::string(260 * 250 + 11, 'q'), 0, "regular expression too large", 0},  // 65540
      {std::string(70000, 'q'), 0, "regular expression too large", 0},
      {Repeat("(?:", 201) + "a" + Repeat(")", 201), 0, "too many sets of parentheses", 602},
      {Repeat("()", 100), 0, "too many capturing parenthesized sub-patterns", 199},
      {"a{65536}", 0, "number too big in {} quantifier", 7},
      // A class of more separate ranges than one class can hold (1024).
      {"[" + ClassOfSeparateCharacters(1100) + "]", OptUtf8, "regular expression too large",
       1 + 1025 * 7},
  };
  for (const auto& k : cases) ExpectRefused(k);
}

// Nested counted repeats multiply; the estimate must not wrap around.
TEST(CompileLimits, SizeBombs) {
  // A single "a{65535}" takes four bytes of code, so the rows repeat groups or two-byte characters
  // to make the size grow. Two nested counts already give about 4.29 * 10^9, beyond a signed
  // 32-bit integer, and five exceed 64 bits. The nesting stays at 200 groups and 99 captures so
  // that the size is refused and not the group count. In the last row scanning has to go on after
  // the estimate is over the limit, up to the "z" at 21.
  const ErrorCase cases[] = {
      {"((a{65535}){65535}){65535}", 0, "regular expression too large", 0},
      {"(?:(?:(?:(?:a{65535}){65535}){65535}){65535}){65535}", 0, "regular expression too large",
       0},
      {Repeat("(?:", 200) + "a" + Repeat("){65535}", 200), 0, "regular expression too large", 0},
      {Repeat("(", 99) + "a" + Repeat("){2,65535}", 99), 0, "regular expression too large", 0},
      {"(a|b){65535}", 0, "regular expression too large", 0},
      {"(?:(?:a){65535}){2}", 0, "regular expression too large", 0},
      {"\xC3\xA9{65535}", OptUtf8, "regular expression too large", 0},
      {"[\xC3\xA9]{0,65535}", OptUtf8, "regular expression too large", 0},
      // A syntax error is still found behind a bomb.
      {"((a{65535}){65535})(?z)", 0, "unrecognized character after (?", 21},
  };
  for (const auto& k : cases) ExpectRefused(k);
}

// Truncated, overlong and stray UTF-8 sequences compile to sound code or are refused; the
// compiler never reads past the terminating zero (an over-read fails under the sanitizers).
TEST(CompileLimits, MalformedUtf8) {
  // Patterns are plain C strings here, so a row cannot contain a zero byte. No offset is listed;
  // CompileBytes still checks that it lies within the pattern, or is 0 on success.
  struct Utf8Case {
    const char* pattern;
    const char* message;  // empty: compiles
  };
  // When adding rows, note that a hex escape in a C++ literal swallows all hex digits that follow
  // it. A byte followed by a digit or a letter from a to f needs the literal split in two.
  static const Utf8Case kCases[] = {
      {"\xC3", ""},
      {"a\xE2\x82", ""},
      {"\xF0\x9F\x98+", ""},
      {"\x80+", ""},
      {"\xC0\xAF*", ""},
      {"\xFF\xFE{3}", ""},
      {"[\xE9]", ""},
      {"[\xC3-\xC3\xA9]", ""},
      {"[\xC0\xAF]", ""},
      {"(?<=\xC3)", ""},
      {"\\x{e9", ""},
      {"[\xC3", "missing terminating ] for character class"},
      {"[a-\xC3", "missing terminating ] for character class"},
      {"\xC3\\", "\\ at end of pattern"},
      {"\xFC\x80\x80\x80\x80", ""},
      {"\xFC\x80\x80\x80\x80\x80{2}", ""},
  };
  for (const auto& k : kCases) {
    Outcome out = CompileBytes(k.pattern, OptUtf8);
    // CompileBytes leaves the error empty on success, so an empty message in the table demands
    // that the pattern compiles.
    EXPECT_EQ(out.error, k.message) << k.pattern;
  }
  // Stray bytes repeat as themselves: a continuation byte in its own wrapper, 0xFE as a byte.
  EXPECT_EQ(CodeOf(CompileBytes("\x80+", OptUtf8).pattern.get()),
            Outer({OpGroup, 0, 6, OpChars, 1, 0x80, OpKetRepeat, 0, 6}));
  // The repeat applies to the last byte alone: 0xFF stays in a run of one and 0xFE gets the count
  // 3. The temporary Outcome lives until the end of the full expression, so the pattern is still
  // valid while CodeOf copies its bytes.
  EXPECT_EQ(CodeOf(CompileBytes("\xFF\xFE{3}", OptUtf8).pattern.get()),
            Outer({OpChars, 1, 0xFF, OpExact, 0, 3, 0xFE}));
  // Inside a class a stray 0xE9 counts as the character U+00E9, unlike the stray bytes above. A
  // class with this single member becomes a literal run holding its UTF-8 form, C3 A9.
  EXPECT_EQ(CodeOf(CompileBytes("[\xE9]", OptUtf8).pattern.get()),
            Outer({OpChars, 2, 0xC3, 0xA9}));
  // An overlong form in a class is no character: its bytes are members one by one.
  EXPECT_EQ(CodeOf(CompileBytes("[\xC0\xAF]", OptUtf8).pattern.get()),
            Outer(Join({{OpClass}, Bitmap({0xC0, 0xAF})})));
}

// The allocation hook: one allocation per compile; a failing hook gives the message and no leak.
int gAllocations = 0;
// Counts blocks given back, not calls, so that it can be compared with gAllocations.
int gReleases = 0;
// While set, CountingMalloc returns null before it counts, so a failed request leaves both
// counters alone.
bool gFailAllocation = false;
void* CountingMalloc(size_t n) {
  if (gFailAllocation) return nullptr;
  ++gAllocations;
  return malloc(n);
}
// Freeing null is legal and releases nothing; counting it would upset the balance with
// gAllocations.
void CountingFree(void* p) {
  if (p != nullptr) ++gReleases;
  free(p);
}

TEST(CompileLimits, AllocationHook) {
  // The hooks are globals used by every compile in the process, and the pattern deleter of the
  // other tests frees through vre_free. Both are saved here and put back together at the end, so
  // that a block is released by the partner of the function that allocated it.
  void* (*savedMalloc)(size_t) = vre_malloc;
  void (*savedFree)(void*) = vre_free;
  vre_malloc = CountingMalloc;
  vre_free = CountingFree;
  gAllocations = gReleases = 0;
  const char* error = nullptr;
  int offset = -1;

  CompiledPattern* re = vre_compile("(a|b)+c", 0, &error, &offset, nullptr);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(gAllocations, 1);
  // Goes through the installed hook, so this call is what raises gReleases to 1.
  vre_free(re);
  EXPECT_EQ(gReleases, 1);

  // A code-generation error releases the block.
  EXPECT_EQ(vre_compile("[z-a]", 0, &error, &offset, nullptr), nullptr);
  // The second allocation shows that "[z-a]" passed the sizing pass and failed only while code was
  // being written into the block; the matching release shows that the block was not left behind.
  EXPECT_EQ(gAllocations, 2);
  EXPECT_EQ(gReleases, 2);
  // A sizing error or a refused size allocates nothing.
  EXPECT_EQ(vre_compile("(?z)", 0, &error, &offset, nullptr), nullptr);
  EXPECT_EQ(vre_compile(std::string(70000, 'q').c_str(), 0, &error, &offset, nullptr), nullptr);
  // Still 2: both patterns were refused before memory was requested, "(?z)" for its syntax and the
  // long run for its estimated size.
  EXPECT_EQ(gAllocations, 2);

  gFailAllocation = true;
  // The preceding refusal may have left 0 here, so -1 makes sure that the 0 expected below was
  // written by this call.
  offset = -1;
  EXPECT_EQ(vre_compile("abc", 0, &error, &offset, nullptr), nullptr);
  EXPECT_STREQ(error, "failed to get memory");
  EXPECT_EQ(offset, 0);
  gFailAllocation = false;
  // Both counters stand at 2, because the failed request added to neither.
  EXPECT_EQ(gAllocations, gReleases);

  vre_malloc = savedMalloc;
  vre_free = savedFree;
}

// Patterns of 64 KiB of every shape compile or are refused quickly (no quadratic work).
TEST(CompileLimits, LargePatternsAreQuick) {
  constexpr int kSize = 64 * 1024;
  // The division rounds down, so a pattern can end slightly below kSize but holds only whole
  // units: "(?:a)?" fits 10922 times, which makes 65532 bytes.
  auto fill = [](const std::string& unit) { return Repeat(unit, kSize / static_cast<int>(unit.size())); };
  // Whether a shape compiles is left open, since a slow refusal is as bad as a slow compile. "()"
  // for instance is refused at the hundredth group. The nested shapes stay at 199 open groups,
  // counting the lookbehind around 198 of them, so that they get past the nesting limit and
  // exercise the work behind it. The alternation is cut by 4 bytes to make room for "(?:" and ")".
  const std::string shapes[] = {
      fill("a"),
      fill("x*"),
      fill("[a-z]"),
      fill("()"),
      fill("(?:a)?"),
      fill("(?:a|b)"),
      fill("\\d{2,3}"),
      fill("(?#c)"),
      fill("#"),
      fill("\\1"),
      fill("[[:alpha:]\\d]"),
      fill("(?i)a"),
      fill("(?<=a)"),
      "a{" + std::string(kSize, '1') + "}",
      "a{" + std::string(kSize, '1'),
      "(?<=" + std::string(60000, 'a') + ")",
      "(?<=" + Repeat("(?:", 198) + "a" + Repeat(")", 198) + ")",
      Repeat("(?:", 199) + "a" + Repeat(")?", 199),
      Repeat("(?:", 199) + "a" + Repeat("){2}", 199),
      "(?:" + fill("ab|").substr(0, kSize - 4) + ")",
      "\\x{" + std::string(kSize, '1') + "}",
  };
  for (const auto& pattern : shapes) {
    // The casts give the three values one type, which a braced list in a range-based for needs.
    for (int options : {0, static_cast<int>(OptExtended | OptCaseless), static_cast<int>(OptUtf8)}) {
      // The steady clock cannot jump when the system time is adjusted, which could otherwise fail
      // or hide a slow compile.
      const auto start = std::chrono::steady_clock::now();
      // The result is dropped, but the checks inside CompileBytes still run, so the measured time
      // also includes copying the pattern and walking the compiled code.
      CompileBytes(pattern, options);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      // The limit holds for one pattern with one set of options, not for the whole loop. Only the
      // first 40 bytes are printed, since the shapes are up to about 64 KiB long.
      EXPECT_LT(ms, 500) << pattern.substr(0, 40) << " options " << options;
    }
  }
}

}  // namespace
}  // namespace vre::test
