// Replacement templates expanded against hand-made match vectors: every escape form, the rebuilt
// subject around the expansion, and the agreement of the measuring and the writing pass.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "alloc_hooks.h"
#include "replace.h"

namespace {

// Subject "ab-XYZ-cd": the match is "XYZ" (3..6); group 1 "Y", group 2 unset, group 3 "X",
// groups 4-7 unset, group 8 "-" (6..7), groups 9-11 unset, group 12 "cd" (7..9).
const char kSubject[] = "ab-XYZ-cd";
const int kVector[26] = {3, 6, 4, 5, -1, -1, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, 6, 7,
                         -1, -1, -1, -1, -1, -1, 7, 9};

struct TemplateCase {
  std::string text;
  int count;
  std::string expansion;
};

using S = std::string;

// Group references by $ and by \, with counts that make them groups or octal bytes.
const TemplateCase kGroupReferences[] = {
    {"$0", 4, "XYZ"},       {"$&", 4, "XYZ"},      {"$1", 4, "Y"},
    {"$2", 4, ""},          {"$3", 4, "X"},        {"$4", 4, ""},
    {"$12", 13, "cd"},      {"$12", 5, ""},        {"$012", 13, "cd"},
    {"$1", 1, ""},          {"$99999999999", 13, ""},
    {"\\0", 4, "XYZ"},      {"\\1", 4, "Y"},       {"\\3", 4, "X"},
    {"\\2", 4, ""},         {"\\1", 1, S("\x01")}, {"\\4", 4, S("\x04")},
    {"\\12", 13, "cd"},     {"\\12", 5, S("\x0a")}, {"\\08", 9, "-"},
    {"\\08", 4, S("\0" "8", 2)}, {"\\9", 4, S("\0" "9", 2)},
    {"\\012", 13, S("\x0a")}, {"\\101", 4, "A"},  {"\\777", 4, S("\xff")},
    {"\\19", 2, S("\x01" "9")}, {"\\0123", 4, "S"}, {"\\1000", 4, S("\0", 1)},
    {"\\99999999999", 13, S("\0" "99999999999", 12)},
};

// $ followed by something else, and introducers at the end.
const TemplateCase kDollarForms[] = {
    {"$`", 4, "ab-"}, {"$'", 4, "-cd"}, {"$$", 4, ""},  {"$a", 4, ""},
    {"a$", 4, "a"},   {"a\\", 4, "a"},  {"$", 4, ""},   {"\\", 4, ""},
    {"<$&|$`|$'>", 4, "<XYZ|ab-|-cd>"},
};

// Backslash escapes that produce one byte.
const TemplateCase kBackslashForms[] = {
    {"\\cA", 4, S("\x01")},  {"\\ca", 4, S("\x21")},   {"\\C@", 4, S("\0", 1)},
    {"\\c", 4, S("\xc0")},   {"\\cAb", 4, S("\x01" "b")}, {"\\c!", 4, S("\xe1")},
    {"\\x41", 4, "A"},       {"\\X41", 4, "A"},        {"\\x4142", 4, "B"},
    {"\\x41z", 4, "Az"},     {"\\x0x41", 4, "A"},      {"\\x0X41", 4, "A"},
    {"\\x 41", 4, "A"},      {"\\x\t\n41", 4, "A"},    {"\\x+41", 4, "A"},
    {"\\x-41", 4, S("\xbf")}, {"\\x-1", 4, S("\xff")}, {"\\x123", 4, "#"},
    {"\\xFFFFFFFFFFFFFFFFF", 4, S("\xff")},
    {"\\xg", 4, S("\0" "g", 2)}, {"\\x", 4, S("\0", 1)}, {"\\x ", 4, S("\0 ", 2)},
    {"\\x-", 4, S("\0-", 2)},    {"\\x0xg", 4, S("\0" "xg", 3)}, {"\\x0x", 4, S("\0" "x", 2)},
    {"\\r", 4, "\r"},   {"\\t", 4, "\t"}, {"\\f", 4, "\f"},
    {"\\\\", 4, "\\"},  {"\\$", 4, "$"},  {"\\&", 4, "&"},  {"\\a", 4, "a"},
    {"[$1|\\$1|$&]", 4, "[Y|$1|XYZ]"},
};

void CheckTemplate(const TemplateCase& c) {
  int vector[26];
  memcpy(vector, kVector, sizeof vector);
  int length = 9;
  int expansion = -1;
  char* result = vre_expand(kSubject, &length, c.text.data(), static_cast<int>(c.text.size()),
                            c.count, vector, &expansion);
  ASSERT_NE(result, nullptr) << c.text;
  const std::string expected = "ab-" + c.expansion + "-cd";
  EXPECT_EQ(std::string(result, static_cast<size_t>(length)), expected) << c.text;
  EXPECT_EQ(length, static_cast<int>(expected.size())) << c.text;
  EXPECT_EQ(expansion, static_cast<int>(c.expansion.size())) << c.text;
  EXPECT_EQ(result[length], '\0') << c.text;
  vre_free(result);
}

TEST(Expand, GroupReferences) {
  for (const TemplateCase& c : kGroupReferences) CheckTemplate(c);
}
TEST(Expand, DollarForms) {
  for (const TemplateCase& c : kDollarForms) CheckTemplate(c);
}
TEST(Expand, BackslashForms) {
  for (const TemplateCase& c : kBackslashForms) CheckTemplate(c);
}

TEST(Expand, NewlineFollowsTheLineEndSetting) {
  const int32_t savedType = gLineEndType;
  const unsigned char savedPlatform = gPlatformEndChar;
  const struct {
    int32_t type;
    unsigned char platform;
    const char* newline;
  } cases[] = {{0, 13, "\r"}, {0, 10, "\n"}, {1, 10, "\n"}, {2, 10, "\r"}, {3, 13, "\n"},
               {4, 13, "\n"}, {9, 13, "\r"}};
  for (const auto& c : cases) {
    gLineEndType = c.type;
    gPlatformEndChar = c.platform;
    CheckTemplate({"a\\nb", 4, std::string("a") + c.newline + "b"});
  }
  gLineEndType = savedType;
  gPlatformEndChar = savedPlatform;
}

// Where the match lies in the subject: at the start, at the end, the whole of it, empty.
struct PlacementCase {
  const char* what;
  std::string subject;
  int start, end;
  std::string text;
  std::string result;
};

const PlacementCase kPlacements[] = {
    {"at offset 0", "abcd", 0, 2, "<$&>", "<ab>cd"},
    {"at the end", "abcd", 2, 4, "<$&>", "ab<cd>"},
    {"the whole subject", "abcd", 0, 4, "[$`$&$']", "[abcd]"},
    {"empty match inside", "abcd", 2, 2, "<>", "ab<>cd"},
    {"empty match in an empty subject", "", 0, 0, "x", "x"},
    {"zero bytes in the subject", S("a\0b\0c", 5), 1, 4, "[$&]", S("a[\0b\0]c", 7)},
    {"template without escapes", "one two three", 4, 7, "2", "one 2 three"},
    {"empty template", "one two three", 3, 8, "", "onethree"},
};

TEST(Expand, MatchPlacement) {
  for (const PlacementCase& c : kPlacements) {
    int vector[3] = {c.start, c.end, 0};
    int length = static_cast<int>(c.subject.size());
    int expansion = -1;
    ScopedAllocHooks hooks;
    char* result = vre_expand(c.subject.data(), &length, c.text.data(),
                              static_cast<int>(c.text.size()), 1, vector, &expansion);
    ASSERT_NE(result, nullptr) << c.what;
    EXPECT_EQ(std::string(result, static_cast<size_t>(length)), c.result) << c.what;
    EXPECT_EQ(hooks.record().lastSize, c.result.size() + 1) << c.what << ": exact buffer size";
    // The expansion starts in the result where the match started.
    const int before = c.start, after = static_cast<int>(c.subject.size()) - c.end;
    EXPECT_EQ(expansion, length - before - after) << c.what;
    EXPECT_EQ(hooks.record().live.size(), 1u) << c.what << ": only the result is left";
    vre_free(result);
    EXPECT_FALSE(hooks.record().foreignFree) << c.what;
  }
}

TEST(Expand, RefusedArguments) {
  int vector[4] = {1, 2, 1, 2};
  const struct {
    const char* what;
    int count;
    int start, end;
  } cases[] = {
      {"count 0", 0, 1, 2},
      {"count 51", 51, 1, 2},
      {"match end before its start", 1, 2, 1},
      {"match past the subject", 1, 1, 5},
      {"negative start", 1, -1, 2},
  };
  for (const auto& c : cases) {
    vector[0] = c.start;
    vector[1] = c.end;
    int length = 4, expansion = -7;
    EXPECT_EQ(vre_expand("abcd", &length, "x", 1, c.count, vector, &expansion), nullptr) << c.what;
    EXPECT_EQ(length, 4) << c.what;
    EXPECT_EQ(expansion, -7) << c.what;
  }
}

// The k-th allocation fails, for every k: no result, no change to the lengths, nothing left over.
TEST(Expand, AllocationFailureSweep) {
  int vector[26];
  memcpy(vector, kVector, sizeof vector);
  const std::string text = "<$1$`$'\\x41>";
  long allocations = 0;
  {
    ScopedAllocHooks counting;
    int length = 9, expansion = 0;
    char* result = vre_expand(kSubject, &length, text.data(), static_cast<int>(text.size()), 13,
                              vector, &expansion);
    ASSERT_NE(result, nullptr);
    vre_free(result);
    allocations = counting.record().calls;
  }
  EXPECT_EQ(allocations, 4);  // substring list, text before, text after, result
  for (long k = 1; k <= allocations; ++k) {
    ScopedAllocHooks hooks(k);
    int length = 9, expansion = -7;
    EXPECT_EQ(vre_expand(kSubject, &length, text.data(), static_cast<int>(text.size()), 13, vector,
                         &expansion),
              nullptr)
        << k;
    EXPECT_EQ(length, 9) << k;
    EXPECT_EQ(expansion, -7) << k;
    EXPECT_TRUE(hooks.record().live.empty()) << k;
    EXPECT_FALSE(hooks.record().foreignFree) << k;
  }
}

// Every template of up to four bytes from an alphabet of the bytes that matter: the writing pass
// writes exactly what the measuring pass counted, for counts that make digits groups or octal.
TEST(Expand, MeasureAndExpandAgree) {
  const char alphabet[] = {'\\', '$', '0', '1', '2', '8', 'x', 'c', '&', '`', '\'', 'a', '-'};
  const int n = sizeof alphabet;
  const int lengths[vre::kPieceTableSize] = {3, 1, 0, 1, 3, 3};  // count 4: groups, before, after
  const char* texts[vre::kPieceTableSize] = {"XYZ", "Y", "", "X", "ab-", "-cd"};
  long templates = 0;
  for (int size = 1; size <= 4; ++size) {
    int total = 1;
    for (int i = 0; i < size; ++i) total *= n;
    for (int code = 0; code < total; ++code) {
      unsigned char text[4];
      for (int i = 0, v = code; i < size; ++i, v /= n) text[i] = static_cast<unsigned char>(alphabet[v % n]);
      const long long measured = vre::MeasureTemplate(text, size, 4, lengths);
      unsigned char out[64];
      memset(out, 0xEE, sizeof out);
      vre::ExpandTemplate(out, text, size, 4, lengths, texts);
      long long written = 0;
      // Output bytes never take the value 0xEE here, so the guard shows how far the writer got.
      while (written < 64 && out[written] != 0xEE) ++written;
      ASSERT_EQ(written, measured) << std::string(reinterpret_cast<char*>(text), size);
      ++templates;
    }
  }
  EXPECT_EQ(templates, 13L + 169 + 2197 + 28561);
}

}  // namespace
