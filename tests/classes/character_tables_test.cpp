// Letters are letters whatever the encoding a host program's text is stored in: byte mode judges
// every byte by the character tables of the one single-byte encoding the strings agree on, UTF-8
// mode by the Unicode properties of each character, and caseless matching folds case in each.
#include <string>
#include <string_view>
#include <vector>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

inline constexpr uint32_t kCP437 = 0x400;
inline constexpr uint32_t kCP1252 = 0x500;
inline constexpr uint32_t kUnknown = 0xFFFF;

class CharacterTablesTest : public ClassesTest {
 protected:
  // Every match of the pattern in the target, by Search(target) and then Search() (the default
  // options: caseless). Each match as its text in the target's encoding.
  std::vector<std::string> Matches(std::string_view pattern, uint32_t patternEncoding,
                                   std::string_view target, uint32_t targetEncoding) {
    std::vector<std::string> found;
    Held regex = NewRegEx(pattern, patternEncoding);
    Held text = Str(target, targetEncoding);
    Held match = Call(regex, kSearch1, {text});
    for (int i = 0; i < 10 && !match.IsNil(); ++i) {
      found.push_back(Text(Call(match, kSubString, {Value::Int(0)})));
      match = Call(regex, kSearch0);
    }
    EXPECT_EQ(Raised(), "");
    return found;
  }
};

using Words = std::vector<std::string>;

// One search in byte mode: pattern and target in the same encoding.
struct ByteCase {
  const char* what;
  const char* pattern;
  const char* target;
  uint32_t encoding;
  Words found;
};
const ByteCase kByteCases[] = {
    {"Latin-1: caseless e-acute finds E-acute", "\xE9", "CAF\xC9", kLatin1, {"\xC9"}},
    {"Latin-1: \\w+ keeps u-umlaut in the word", "\\w+", "J\xFCrgen", kLatin1, {"J\xFCrgen"}},
    {"Latin-1: y-diaeresis has no upper case in Latin-1", "\xFF", "\xFF\xDF", kLatin1, {"\xFF"}},
    {"Latin-1: no-break space is white space", "a\\sb", "a\xA0" "b", kLatin1, {"a\xA0" "b"}},
    {"Latin-1: [[:upper:]] with caseless takes lower case", "[[:upper:]]+", "\xE9\xC9",
     kLatin1, {"\xE9\xC9"}},
    {"Windows Latin-1: S-caron pair", "\x9A", "\x8A", kCP1252, {"\x8A"}},
    {"Windows Latin-1: Y-diaeresis pair", "\xFF+", "\x9F\xFF", kCP1252, {"\x9F\xFF"}},
    {"Windows Latin-1: euro sign is no word", "\\w+", "5\x80x", kCP1252, {"5", "x"}},
    {"DOS Latin US: u-umlaut pair", "\x81", "Z\x9Arich", kCP437, {"\x9A"}},
    {"DOS Latin US: sigma pair", "\xE4", "\xE5", kCP437, {"\xE5"}},
    {"DOS Latin US: box drawing is no word", "\\w+", "a\xB3" "b", kCP437, {"a", "b"}},
    // The documented Mac OS Roman tables: 0xFC is an ogonek there, 0x9F u-umlaut.
    {"Mac OS Roman: tables unchanged", "\\w+", "J\x9Frgen\xFC" "x", kMacRoman,
     {"J\x9Frgen", "x"}},
    {"Mac OS Roman: caseless pairs unchanged", "\x8E", "\x83", kMacRoman, {"\x83"}},
    {"unknown: the Mac OS Roman tables", "\\w+", "a\xFC" "b\x9F", kUnknown, {"a", "b\x9F"}},
};

TEST_F(CharacterTablesTest, ByteModeUsesTheTablesOfTheEncoding) {
  for (const ByteCase& c : kByteCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Matches(c.pattern, c.encoding, c.target, c.encoding), c.found);
  }
}

// An ASCII pattern agrees with any target: the target's encoding chooses the tables.
TEST_F(CharacterTablesTest, AsciiPatternTakesTheTargetsTables) {
  EXPECT_EQ(Matches("\\w+", kUTF8, "J\xFCrgen", kLatin1), Words{"J\xFCrgen"});
  EXPECT_EQ(Matches("\\w+", kMacRoman, "J\xFCrgen", kLatin1), Words{"J\xFCrgen"});
  EXPECT_EQ(Matches("\\w+", kLatin1, "J\xFCrgen", kMacRoman), (Words{"J", "rgen"}));
}

// One RegEx searching targets of different encodings recompiles for each change of tables.
TEST_F(CharacterTablesTest, ChangeOfTablesRecompiles) {
  Held regex = NewRegEx("^\\w$");
  const struct {
    uint32_t encoding;
    bool found;
  } kSteps[] = {{kLatin1, true}, {kMacRoman, false}, {kCP437, true}, {kMacRoman, false},
                {kCP1252, true}, {kUnknown, false}};
  for (const auto& step : kSteps) {
    // 0xFC: u-umlaut in Latin-1 and 1252, an ogonek in Mac OS Roman, the modifier letter
    // superscript n in DOS Latin US.
    Held target = Str("\xFC", step.encoding);
    Held match = Call(regex, kSearch1, {target});
    EXPECT_EQ(!match.IsNil(), step.found) << step.encoding;
  }
  EXPECT_EQ(Raised(), "");
}

// The same text in Latin-1, Mac OS Roman and UTF-8: a caseless search for ZÜRICH, written in
// the target's own encoding, finds the same word.
TEST_F(CharacterTablesTest, ZurichInEveryEncoding) {
  EXPECT_EQ(Matches("Z\xDCRICH", kLatin1, "Caf\xE9 Z\xFCrich", kLatin1), Words{"Z\xFCrich"});
  EXPECT_EQ(Matches("Z\x86RICH", kMacRoman, "Caf\x8E Z\x9Frich", kMacRoman), Words{"Z\x9Frich"});
  EXPECT_EQ(Matches("Z\xC3\x9CRICH", kUTF8, "Caf\xC3\xA9 Z\xC3\xBCrich", kUTF8),
            Words{"Z\xC3\xBCrich"});
  // Pattern and target in different encodings: both converted, the match handed back in the
  // target's encoding.
  EXPECT_EQ(Matches("Z\xC3\x9CRICH", kUTF8, "Caf\xE9 Z\xFCrich", kLatin1), Words{"Z\xFCrich"});
  EXPECT_EQ(Matches("Z\xDCRICH", kLatin1, "Caf\x8E Z\x9Frich", kMacRoman), Words{"Z\x9Frich"});
}

// \w+ on "Jürgen Weiß" gives the two words in every encoding.
TEST_F(CharacterTablesTest, TwoWordsInEveryEncoding) {
  const struct {
    const char* text;
    uint32_t encoding;
    Words words;
  } kTexts[] = {
      {"J\xFCrgen Wei\xDF", kLatin1, {"J\xFCrgen", "Wei\xDF"}},
      {"J\xFCrgen Wei\xDF", kCP1252, {"J\xFCrgen", "Wei\xDF"}},
      {"J\x81rgen Wei\xE1", kCP437, {"J\x81rgen", "Wei\xE1"}},
      {"J\x9Frgen Wei\xA7", kMacRoman, {"J\x9Frgen", "Wei\xA7"}},
      {"J\xC3\xBCrgen Wei\xC3\x9F", kUTF8, {"J\xC3\xBCrgen", "Wei\xC3\x9F"}},
  };
  for (const auto& t : kTexts) {
    SCOPED_TRACE(t.encoding);
    EXPECT_EQ(Matches("\\w+", kUTF8, t.text, t.encoding), t.words);
    EXPECT_EQ(Matches("\\b\\w+\\b", kMacRoman, t.text, t.encoding), t.words);
  }
  // A pattern with a non-ASCII letter converts a Latin-1 target: UTF-8 mode, the same words.
  // (The RegEx keeps the converted target, so the second Search() hands back UTF-8.)
  EXPECT_EQ(Matches("[\xC3\xBC\\w]+", kUTF8, "J\xFCrgen Wei\xDF", kLatin1),
            (Words{"J\xFCrgen", "Wei\xC3\x9F"}));
  // Classes beyond U+00FF, through the classes: Cyrillic and Japanese, caseless by default.
  EXPECT_EQ(Matches("[\xD0\xB0-\xD1\x8F]+", kUTF8, "\xD0\x9C\xD0\x98\xD0\xA0 peace", kUTF8),
            Words{"\xD0\x9C\xD0\x98\xD0\xA0"});
  EXPECT_EQ(Matches("[\xE3\x81\x82\xE3\x81\x84]+", kUTF8, "x\xE3\x81\x82\xE3\x81\x84y", kUTF8),
            Words{"\xE3\x81\x82\xE3\x81\x84"});
}

}  // namespace
}  // namespace vusk::classes_test
