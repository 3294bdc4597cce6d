// The host's strings: the record layout the plug-in reads, encoding tags, conversions with iconv,
// the reference rules and the zero-reference sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "refhost.h"
#include "services.h"

namespace vusk::refhost {
namespace {

using testing::BuildString;
using testing::ConvertString;
using testing::CString;
using testing::GetEncoding;
using testing::LockString;
using testing::SetEncoding;
using testing::UnlockString;

// What the plug-in reads: buffer = length byte, text, zero byte; the length word is the truth.
TEST(HostStrings, RecordLayout) {
  struct Case {
    size_t length;
    unsigned char lengthByte;
  };
  // Lengths around the one-byte limit of the length byte.
  const Case kCases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 255}, {1000, 255}};
  Host host;
  for (const Case& c : kCases) {
    std::string text(c.length, 'x');
    if (c.length > 0) text[c.length - 1] = 'z';
    Held s = host.NewString(text);
    const VUSKstringStruct* rec = s.str();
    EXPECT_EQ(rec->length, c.length);
    EXPECT_EQ(rec->buffer[0], c.lengthByte) << c.length;
    EXPECT_EQ(std::memcmp(rec->buffer + 1, text.data(), c.length), 0);
    EXPECT_EQ(rec->buffer[c.length + 1], 0);
    EXPECT_EQ(host.Text(s), text);
  }
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

TEST(HostStrings, EmbeddedZeroByteKeepsItsLength) {
  Host host;
  VUSKstringStruct* s = BuildString("a\0b", 3);
  EXPECT_EQ(s->length, 3u);
  EXPECT_EQ(host.Text(Value::Str(s)), std::string("a\0b", 3));
  EXPECT_STREQ(CString(s), "a");
  UnlockString(s);
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

TEST(HostStrings, BuiltStringsGetTheBuildEncodingAndCanBeRetagged) {
  Host host;
  VUSKstringStruct* s = BuildString("abc", 3);
  EXPECT_EQ(GetEncoding(s), kEncUTF8);
  SetEncoding(s, kEncLatin1);
  EXPECT_EQ(GetEncoding(s), kEncLatin1);
  EXPECT_EQ(host.Text(Value::Str(s)), "abc");  // retagging leaves the bytes
  UnlockString(s);
  host.SetBuildEncoding(kEncMacRoman);
  s = BuildString("abc", 3);
  EXPECT_EQ(GetEncoding(s), kEncMacRoman);
  UnlockString(s);
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

// Every string service accepts nil: a nil string is empty text of unknown encoding.
TEST(HostStrings, ServicesAcceptNil) {
  Host host;
  LockString(nullptr);
  UnlockString(nullptr);
  SetEncoding(nullptr, kEncLatin1);
  EXPECT_STREQ(CString(nullptr), "");
  EXPECT_EQ(GetEncoding(nullptr), kEncUnknown);
  EXPECT_EQ(ConvertString(nullptr, kEncUTF8), nullptr);
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

TEST(HostStrings, BuildStringRefusesANegativeLength) {
  Host host;
  EXPECT_EQ(BuildString("abc", -1), nullptr);
  EXPECT_EQ(host.Errors().size(), 1u);
}

struct ConversionCase {
  uint32_t from;
  const char* in;
  size_t inLength;
  uint32_t to;
  const char* out;
  size_t outLength;
};
#define BYTES(s) s, sizeof(s) - 1
// Worked by hand from the code charts: é is C3 A9 in UTF-8, E9 in Latin-1 and Windows Latin-1,
// 8E in Mac OS Roman, 82 in DOS Latin US, E9 00 in UTF-16LE; ü is C3 BC / FC / 9F (Mac) / 81 (DOS);
// ß is C3 9F / DF / A7 (Mac) / E1 (DOS); € is E2 82 AC in UTF-8, 80 in Windows Latin-1, AC 20 in
// UTF-16LE.
const ConversionCase kConversions[] = {
    {kEncUTF8, BYTES("\xC3\xA9"), kEncLatin1, BYTES("\xE9")},
    {kEncLatin1, BYTES("\xE9"), kEncUTF8, BYTES("\xC3\xA9")},
    {kEncLatin1, BYTES("\xE9"), kEncMacRoman, BYTES("\x8E")},
    {kEncMacRoman, BYTES("\x8E"), kEncUTF8, BYTES("\xC3\xA9")},
    {kEncUTF8, BYTES("\xC3\xBC\xC3\x9F"), kEncMacRoman, BYTES("\x9F\xA7")},
    {kEncUTF8, BYTES("\xC3\xA9\xC3\xBC\xC3\x9F"), kEncCP437, BYTES("\x82\x81\xE1")},
    {kEncCP437, BYTES("\x82\x81\xE1"), kEncLatin1, BYTES("\xE9\xFC\xDF")},
    {kEncUTF8, BYTES("\xE2\x82\xAC"), kEncCP1252, BYTES("\x80")},
    {kEncCP1252, BYTES("\x80\xE9"), kEncUTF8, BYTES("\xE2\x82\xAC\xC3\xA9")},
    {kEncUTF8, BYTES("A\xC3\xA9"), kEncUTF16, "A\0\xE9\0", 4},
    {kEncUTF16 + 0xFF, "\xAC\x20" "b\0", 4, kEncUTF8, BYTES("\xE2\x82\xAC" "b")},
    {kEncUTF8, BYTES("plain"), kEncASCII, BYTES("plain")},
    // A character the target lacks becomes '?'; an undecodable byte becomes U+FFFD.
    {kEncUTF8, BYTES("a\xC3\xA9"), kEncASCII, BYTES("a?")},
    {kEncUTF8, BYTES("\xE2\x82\xAC"), kEncLatin1, BYTES("?")},
    {kEncASCII, BYTES("a\xE9"), kEncUTF8, BYTES("a\xEF\xBF\xBD")},
    {kEncUTF8, BYTES("\xFFz"), kEncLatin1, BYTES("?z")},
    // An identifier the host does not know converts the bytes unchanged, in both directions.
    {0x777, BYTES("\xE9\x01"), kEncUTF8, BYTES("\xE9\x01")},
    {kEncUTF8, BYTES("\xC3\xA9"), kEncUnknown, BYTES("\xC3\xA9")},
};
#undef BYTES

TEST(HostStrings, ConversionsThroughIconv) {
  Host host;
  for (const ConversionCase& c : kConversions) {
    Held s = host.NewString(std::string_view(c.in, c.inLength), c.from);
    VUSKstringStruct* converted = ConvertString(s.str(), c.to);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(host.Text(Value::Str(converted)), std::string(c.out, c.outLength))
        << std::hex << c.from << " -> " << c.to;
    EXPECT_EQ(GetEncoding(converted), c.to);
    EXPECT_EQ(host.Text(s), std::string(c.in, c.inLength));  // the source is untouched
  }
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

TEST(HostStrings, LongTextSurvivesARoundTrip) {
  Host host;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "\xC3\xA9";  // 800 bytes of é
  Held s = host.NewString(text, kEncUTF8);
  Held latin = host.Convert(s, kEncLatin1);
  EXPECT_EQ(host.Text(latin), std::string(400, '\xE9'));
  EXPECT_EQ(latin.str()->buffer[0], 255);
  Held back = host.Convert(latin, kEncUTF8);
  EXPECT_EQ(host.Text(back), text);
}

// VUSKConvertString hands out no reference; the string lives until the sweep unless someone locks it.
TEST(HostStrings, ConvertedStringsHoldNoReferenceUntilLocked) {
  Host host;
  Held source = host.NewString("abc");
  VUSKstringStruct* dropped = ConvertString(source.str(), kEncLatin1);
  VUSKstringStruct* kept = ConvertString(source.str(), kEncLatin1);
  EXPECT_EQ(host.RefCount(Value::Str(dropped)), 0u);
  LockString(kept);
  EXPECT_EQ(host.LiveStrings(), 3u);
  host.Sweep();
  EXPECT_EQ(host.LiveStrings(), 2u);
  EXPECT_EQ(host.RefCount(Value::Str(kept)), 1u);
  UnlockString(kept);
  source.Reset();
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

// A converted string locked and unlocked again dies at the unlock; the sweep must not touch it again.
TEST(HostStrings, SweepSkipsAConvertedStringReleasedAlready) {
  Host host;
  Held source = host.NewString("abc");
  VUSKstringStruct* s = ConvertString(source.str(), kEncLatin1);
  LockString(s);
  UnlockString(s);
  EXPECT_EQ(host.LiveStrings(), 1u);
  host.Sweep();
  source.Reset();
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

// Misuse is reported, never undefined: each row releases wrongly once.
TEST(HostStrings, MisuseIsRecorded) {
  struct Case {
    const char* what;
    void (*misuse)(Host& host);
    const char* errorStart;
  };
  const Case kCases[] = {
      {"double release", [](Host&) {
         VUSKstringStruct* s = BuildString("x", 1);
         UnlockString(s);
         UnlockString(s);
       }, "release of a released string"},
      {"lock after death", [](Host&) {
         VUSKstringStruct* s = BuildString("x", 1);
         UnlockString(s);
         LockString(s);
       }, "lock of a released string"},
      {"unknown handle", [](Host&) {
         VUSKstringStruct fake{};
         UnlockString(&fake);
       }, "release of an unknown string handle"},
      {"release of a zero-reference string", [](Host& host) {
         Held source = host.NewString("x");
         UnlockString(ConvertString(source.str(), kEncUTF8));
       }, "release of string #"},
  };
  for (const Case& c : kCases) {
    Host host;
    c.misuse(host);
    Accounting a = host.Check();
    EXPECT_EQ(a.liveStrings, 0u) << c.what;
    ASSERT_EQ(a.errors.size(), 1u) << c.what << "\n" << a.Describe();
    EXPECT_EQ(a.errors[0].rfind(c.errorStart, 0), 0u) << c.what << ": " << a.errors[0];
    EXPECT_FALSE(a.Clean());
  }
}

// Far more strings made and released than the quarantine keeps, so that released records come
// back for new strings: each holds its own text, length and encoding, a second release of a recent
// one is still recognised, and nothing leaks.
TEST(HostStrings, RecordsComingBackFromTheQuarantineStartAfresh) {
  Host host;
  VUSKstringStruct* last = nullptr;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "string " + std::to_string(i);
    VUSKstringStruct* s = BuildString(text.data(), static_cast<int>(text.size()));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(host.Text(Value::Str(s)), text);
    ASSERT_EQ(host.RefCount(Value::Str(s)), 1u);
    ASSERT_EQ(GetEncoding(s), kEncUTF8);
    SetEncoding(s, kEncLatin1);
    UnlockString(s);
    last = s;
  }
  EXPECT_EQ(host.LiveStrings(), 0u);
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
  UnlockString(last);
  Accounting a = host.Check();
  ASSERT_EQ(a.errors.size(), 1u) << a.Describe();
  EXPECT_EQ(a.errors[0].rfind("release of a released string", 0), 0u) << a.errors[0];
}

// One table of encoding names serves the command line and the BASIC interpreter.
TEST(HostEncodingNames, NamesAndIdentifiers) {
  struct Case {
    const char* name;
    uint32_t encoding;
    const char* ownName;  // what EncodingName gives back
  };
  const Case kCases[] = {
      {"utf-8", kEncUTF8, "utf-8"},           {"UTF8", kEncUTF8, "utf-8"},
      {"macroman", kEncMacRoman, "macroman"}, {"Mac", kEncMacRoman, "macroman"},
      {"latin1", kEncLatin1, "latin1"},       {"latin-1", kEncLatin1, "latin1"},
      {"ISO-8859-1", kEncLatin1, "latin1"},   {"cp1252", kEncCP1252, "cp1252"},
      {"windows-1252", kEncCP1252, "cp1252"}, {"cp437", kEncCP437, "cp437"},
      {"ascii", kEncASCII, "ascii"},          {"utf-16", kEncUTF16, "utf-16"},
      {"Unknown", kEncUnknown, "unknown"},
  };
  for (const Case& c : kCases) {
    std::optional<uint32_t> found = EncodingByName(c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found, c.encoding) << c.name;
    EXPECT_EQ(EncodingName(c.encoding), c.ownName) << c.name;
  }
  for (const char* bad : {"", "utf", "latin", "utf-8 ", "klingon"}) EXPECT_FALSE(EncodingByName(bad)) << bad;
  EXPECT_EQ(EncodingName(0x101), "257");  // a UTF-16 identifier without a name of its own
}

TEST(HostStrings, AccountingListsWhatIsStillAlive) {
  Host host;
  VUSKstringStruct* s = BuildString("leak", 4);
  Accounting a = host.Check();
  EXPECT_EQ(a.liveStrings, 1u);
  ASSERT_EQ(a.live.size(), 1u);
  EXPECT_NE(a.live[0].find("\"leak\""), std::string::npos) << a.live[0];
  EXPECT_FALSE(a.Clean());
  UnlockString(s);
  EXPECT_TRUE(host.Check().Clean());
}

}  // namespace
}  // namespace vusk::refhost
