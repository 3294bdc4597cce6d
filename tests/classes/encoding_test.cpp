// The encoding policy through the host. The working mode shows in what `.` takes: one byte in byte
// mode, one character of the UTF-8 conversion in UTF-8 mode. Text handed back gets the target's
// encoding again.
#include <string>
#include <string_view>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

using namespace std::literals;

inline constexpr uint32_t kUTF16 = 300;  // an identifier of the UTF-16 family
inline constexpr uint32_t kRejectedA = 3073;
inline constexpr uint32_t kRejectedB = 3074;
inline constexpr uint32_t kCP1252 = 0x500;

struct Tagged {
  std::string_view bytes;
  uint32_t encoding;
};
// One search: pattern, template and target with their tags; where the match ends (so the
// SearchStartPosition afterwards, a byte offset into the text as matched) and what
// SubExpressionString(0) returns, with its tag.
struct EncodingCase {
  const char* what;
  Tagged pattern;
  Tagged replacement;
  Tagged target;
  int32_t start;  // Search(target, start)
  int32_t matchStart;
  int32_t matchEnd;
  Tagged text;
};
// Mac OS Roman: e-acute 0x8E, radical sign 0xC3 (UTF-8 E2 88 9A). Latin-1: e-acute 0xE9.
const EncodingCase kEncodings[] = {
    {"all tagged 0, bytes above 0x7F: byte mode",
     {".", kMacRoman}, {"", kMacRoman}, {"\x8E" "x", kMacRoman}, 0, 0, 1, {"\x8E", kMacRoman}},
    {"ASCII pattern and template tagged 0, target 513: byte mode",
     {".", kMacRoman}, {"", kMacRoman}, {"\xE9" "x", kLatin1}, 0, 0, 1, {"\xE9", kLatin1}},
    {"pattern tagged 0 with e-acute, target 513: UTF-8 mode, converted back",
     {"\x8E", kMacRoman}, {"", kMacRoman}, {"caf\xE9", kLatin1}, 0, 3, 5, {"\xE9", kLatin1}},
    {"ASCII target tagged UTF-8 with text tagged 0: byte mode",
     {".", kMacRoman}, {"", kMacRoman}, {"ab", kUTF8}, 0, 0, 1, {"a", kUTF8}},
    {"UTF-8 target with e-acute: not converted, the pattern is",
     {"\x8E", kMacRoman}, {"", kMacRoman}, {"caf\xC3\xA9", kUTF8}, 0, 3, 5, {"\xC3\xA9", kUTF8}},
    {"template tagged 300 forces UTF-8 mode",
     {".", kMacRoman}, {"", kUTF16}, {"\xC3", kMacRoman}, 0, 0, 3, {"\xC3", kMacRoman}},
    {"pattern tagged 3073 forces UTF-8 mode",
     {".", kRejectedA}, {"", kMacRoman}, {"\xC3", kMacRoman}, 0, 0, 3, {"\xC3", kMacRoman}},
    {"template tagged 3074 forces UTF-8 mode",
     {".", kMacRoman}, {"", kRejectedB}, {"\xC3", kMacRoman}, 0, 0, 3, {"\xC3", kMacRoman}},
    {"UTF-8 target with bytes above 0x7F: UTF-8 mode",
     {".", kMacRoman}, {"", kMacRoman}, {"ab\xC3\xA9", kUTF8}, 2, 2, 4, {"\xC3\xA9", kUTF8}},
    // The rejected identifiers are 256 to 511, 3073 and 3074; their neighbours are multi-byte
    // identifiers, and an empty template under one is plain ASCII.
    {"template tagged 256 forces UTF-8 mode",
     {".", kMacRoman}, {"", 256}, {"\xC3", kMacRoman}, 0, 0, 3, {"\xC3", kMacRoman}},
    {"template tagged 511 forces UTF-8 mode",
     {".", kMacRoman}, {"", 511}, {"\xC3", kMacRoman}, 0, 0, 3, {"\xC3", kMacRoman}},
    {"template tagged 255: byte mode",
     {".", kMacRoman}, {"", 255}, {"\xC3", kMacRoman}, 0, 0, 1, {"\xC3", kMacRoman}},
    {"template tagged 512: byte mode",
     {".", kMacRoman}, {"", 512}, {"\xC3", kMacRoman}, 0, 0, 1, {"\xC3", kMacRoman}},
    {"template tagged 3072: byte mode",
     {".", kMacRoman}, {"", 3072}, {"\xC3", kMacRoman}, 0, 0, 1, {"\xC3", kMacRoman}},
    {"template tagged 3075: byte mode",
     {".", kMacRoman}, {"", 3075}, {"\xC3", kMacRoman}, 0, 0, 1, {"\xC3", kMacRoman}},
    // The pattern is tested for zero bytes as compiled, that is after its conversion.
    {"pattern in UTF-16 is converted before it is compiled",
     {"b\0"sv, kUTF16}, {"", kMacRoman}, {"ab", kMacRoman}, 0, 1, 2, {"b", kMacRoman}},
    {"a zero byte ends the ASCII scan: byte mode",
     {".", kMacRoman}, {"", kMacRoman}, {"a\0\xC3\xA9"sv, kUTF8}, 2, 2, 3, {"\xC3", kUTF8}},
};

TEST_F(ClassesTest, EncodingDecidesTheWorkingMode) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.what);
    Held regex = NewRegEx(c.pattern.bytes, c.pattern.encoding);
    SetTemplate(regex, c.replacement.bytes, c.replacement.encoding);
    Held target = Str(c.target.bytes, c.target.encoding);
    Held match = Call(regex, kSearch2, {target, Value::Int(c.start)});
    ASSERT_FALSE(match.IsNil());
    EXPECT_EQ(Call(match, kSubStart, {Value::Int(0)}).value().integer, c.matchStart);
    EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.matchEnd);
    Held text = Call(match, kSubString, {Value::Int(0)});
    EXPECT_EQ(Text(text), c.text.bytes);
    EXPECT_EQ(host.Encoding(text), c.text.encoding);
  }
}

// Replace results come back in the target's encoding.
struct RoundTripCase {
  const char* what;
  Tagged pattern;
  Tagged replacement;
  Tagged target;
  Tagged result;
};
const RoundTripCase kRoundTrips[] = {
    {"all Latin-1: byte mode",
     {"\xE9", kLatin1}, {"\xE8", kLatin1}, {"caf\xE9 caf\xE9", kLatin1}, {"caf\xE8 caf\xE8", kLatin1}},
    {"Mac OS Roman pattern and template, Latin-1 target: through UTF-8",
     {"\x8E", kMacRoman}, {"\x8F", kMacRoman}, {"caf\xE9 caf\xE9", kLatin1}, {"caf\xE8 caf\xE8", kLatin1}},
    {"ASCII template tagged 0, Latin-1 target",
     {"\x8E", kMacRoman}, {"E", kMacRoman}, {"caf\xE9", kLatin1}, {"cafE", kLatin1}},
    {"UTF-16 template", {"b", kMacRoman}, {"X\0"sv, kUTF16}, {"abc", kMacRoman}, {"aXc", kMacRoman}},
    {"UTF-8 target keeps UTF-8",
     {"\x8E", kMacRoman}, {"e", kASCII}, {"caf\xC3\xA9!", kUTF8}, {"cafe!", kUTF8}},
    // Only the string that is not UTF-8 yet is converted, each by its own tag.
    {"UTF-8 pattern, Latin-1 template, UTF-8 target",
     {"\xC3\xA9", kUTF8}, {"\xFC", kLatin1}, {"caf\xC3\xA9!", kUTF8}, {"caf\xC3\xBC!", kUTF8}},
    {"Latin-1 pattern, UTF-8 template, UTF-8 target",
     {"\xE9", kLatin1}, {"\xC3\xBC", kUTF8}, {"caf\xC3\xA9!", kUTF8}, {"caf\xC3\xBC!", kUTF8}},
};

TEST_F(ClassesTest, ReplaceResultsKeepTheTargetEncoding) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    Held regex = NewRegEx(c.pattern.bytes, c.pattern.encoding);
    SetTemplate(regex, c.replacement.bytes, c.replacement.encoding);
    SetOption(regex, "ReplaceAllMatches", Value::Bool(true));
    Held target = Str(c.target.bytes, c.target.encoding);
    Held result = Call(regex, kReplace1, {target});
    EXPECT_EQ(Text(result), c.result.bytes);
    EXPECT_EQ(host.Encoding(result), c.result.encoding);
    // The argument itself is not changed.
    EXPECT_EQ(Text(target), c.target.bytes);
    EXPECT_EQ(host.Encoding(target), c.target.encoding);
  }
}

// Byte mode (a Latin-1 target, an ASCII pattern): RegExMatch.Replace hands back the target's
// bytes tagged as the target is, as SubExpressionString does, whatever tag the host gives a new
// string.
TEST_F(ClassesTest, MatchReplaceInByteModeKeepsTheTargetsEncoding) {
  Held regex = NewRegEx("caf.", kASCII);
  Held match = Call(regex, kSearch1, {Str("Caf\xE9!", kLatin1)});
  ASSERT_FALSE(match.IsNil());
  host.SetBuildEncoding(kUTF8);
  Held text = Call(match, kSubString, {Value::Int(0)});
  Held whole = Str("<$&>", kASCII);
  Held expanded = Call(match, kMatchReplace1, {whole});
  EXPECT_EQ(Text(text), "Caf\xE9");
  EXPECT_EQ(host.Encoding(text), kLatin1);
  EXPECT_EQ(Text(expanded), "<Caf\xE9>");
  EXPECT_EQ(host.Encoding(expanded), kLatin1);
}

// UTF-8 mode converts the target to UTF-8 and back, and the host's converter turns a byte it
// cannot decode into U+FFFD and that into "?". A replace hands back the target itself when it
// replaced nothing, and keeps every byte outside the replaced matches as it was when it did.
// Pattern e-acute in UTF-8; 0x81 is undefined in Windows Latin-1, 0xE9 is no ASCII.
struct KeptBytesCase {
  const char* what;
  const char* pattern;
  const char* replacement;
  Tagged target;
  bool all;
  const char* result;  // in the target's encoding
};
const KeptBytesCase kKeptBytes[] = {
    {"nothing replaced", "\xC3\xA9", "E", {"abc\x81" "def", kCP1252}, true, "abc\x81" "def"},
    {"nothing replaced, ASCII", "\xC3\xA9", "E", {"abc\xE9", kASCII}, false, "abc\xE9"},
    {"one match", "\xC3\xA9", "E", {"a\x81\xE9" "b\xE9", kCP1252}, false, "a\x81" "Eb\xE9"},
    {"all matches", "\xC3\xA9", "E", {"a\x81\xE9" "b\xE9\x81", kCP1252}, true, "a\x81" "EbE\x81"},
    {"an expansion that grows", "\xC3\xA9", "<$&$&>", {"\x81\xE9\x81", kCP1252}, true,
     "\x81<\xE9\xE9>\x81"},
    {"a template the target cannot hold", "y", "\xC5\xBD", {"x\xE9y\xE9", kASCII}, true, "x\xE9?\xE9"},
};

TEST_F(ClassesTest, ReplaceKeepsTheBytesOutsideTheMatches) {
  for (const KeptBytesCase& c : kKeptBytes) {
    SCOPED_TRACE(c.what);
    Held regex = NewRegEx(c.pattern, kUTF8);
    SetTemplate(regex, c.replacement, kUTF8);
    SetOption(regex, "ReplaceAllMatches", Value::Bool(c.all));
    Held target = Str(c.target.bytes, c.target.encoding);
    Held result = Call(regex, kReplace1, {target});
    EXPECT_EQ(Text(result), c.result);
    EXPECT_EQ(host.Encoding(result), c.target.encoding);
    if (std::string(c.result) == c.target.bytes) {
      EXPECT_EQ(result.str(), target.str());
    }
    EXPECT_EQ(Raised(), "");
  }
}

// A converted target stays converted: the next Search() or Replace() without a new target works on
// the UTF-8 text, converts nothing and hands back UTF-8. Pattern e-acute in Mac OS Roman (0x8E),
// template "e", target tagged Latin-1 (e-acute 0xE9).
struct AfterConversionCase {
  const char* what;
  bool search;         // Search(target) then Search(); else Replace(target) then Replace()
  Tagged first;        // SubExpressionString(0) of the first match, or the first Replace result
  Tagged second;       // the same for the second call
  int32_t finalStart;  // SearchStartPosition afterwards: a byte offset into the UTF-8 text
};
const AfterConversionCase kAfterConversion[] = {
    {"search", true, {"\xE9", kLatin1}, {"\xC3\xA9", kUTF8}, 4},
    {"replace", false, {"e\xE9\xE9", kLatin1}, {"ee\xC3\xA9", kUTF8}, 2},
};

TEST_F(ClassesTest, AConvertedTargetStaysConverted) {
  for (const AfterConversionCase& c : kAfterConversion) {
    SCOPED_TRACE(c.what);
    Held regex = NewRegEx("\x8E", kMacRoman);
    SetTemplate(regex, "e", kMacRoman);
    Held target = Str(c.search ? "\xE9\xE9" : "\xE9\xE9\xE9", kLatin1);
    Held first;
    Held second;
    if (c.search) {
      Held match = Call(regex, kSearch1, {target});
      ASSERT_FALSE(match.IsNil());
      first = Call(match, kSubString, {Value::Int(0)});
      // The expansion is built from the UTF-8 text and converted back to the target's encoding,
      // whatever tag the host gives a new string.
      Held whole = Str("$0", kMacRoman);
      host.SetBuildEncoding(kCP1252);
      Held expanded = Call(match, kMatchReplace1, {whole});
      host.SetBuildEncoding(kUTF8);
      EXPECT_EQ(Text(expanded), "\xE9");
      EXPECT_EQ(host.Encoding(expanded), kLatin1);
      Held again = Call(regex, kSearch0);
      ASSERT_FALSE(again.IsNil());
      second = Call(again, kSubString, {Value::Int(0)});
    } else {
      first = Call(regex, kReplace1, {target});
      second = Call(regex, kReplace0);
    }
    EXPECT_EQ(Text(first), c.first.bytes);
    EXPECT_EQ(host.Encoding(first), c.first.encoding);
    EXPECT_EQ(Text(second), c.second.bytes);
    EXPECT_EQ(host.Encoding(second), c.second.encoding);
    EXPECT_EQ(Integer(regex, "SearchStartPosition"), c.finalStart);
  }
}

// Switching between byte mode and UTF-8 mode changes the compile bits and so recompiles, and so
// does a switch to the character tables of another single-byte encoding; a target whose tag
// differs but whose text agrees keeps the compiled pattern.
struct ModeSwitchCase {
  Tagged second;  // the target of the second search; the first is "ab" tagged 0
  bool recompiles;
};
const ModeSwitchCase kModeSwitches[] = {
    {{"ab", kMacRoman}, false},
    {{"ab", kUTF8}, false},
    {{"ab\xE9", kLatin1}, true},  // the Latin-1 tables
    {{"ab\xE9", 0xFFFF}, false},  // "unknown": the Mac OS Roman tables, as for the first
    {{"ab\xC3\xA9", kUTF8}, true},
    {{"ab", kRejectedA}, true},
};

TEST_F(ClassesTest, ModeSwitchRecompiles) {
  for (const ModeSwitchCase& c : kModeSwitches) {
    SCOPED_TRACE(std::string(c.second.bytes));
    Held regex = NewRegEx("b", kMacRoman);
    Held first = Str("ab", kMacRoman);
    ASSERT_FALSE(Call(regex, kSearch1, {first}).IsNil());
    Held second = Str(c.second.bytes, c.second.encoding);
    CountAllocations();
    ASSERT_FALSE(Call(regex, kSearch1, {second}).IsNil());
    EXPECT_EQ(Allocations() > 0, c.recompiles);
    ASSERT_TRUE(host.FailAllocationAt(0));
  }
}

}  // namespace
}  // namespace vusk::classes_test
