// The built-in character tables, generated at compile time from the rules of the two halves:
// bytes 0-127 follow the C locale, bytes 128-255 the Mac OS Roman character set.
#include "char_tables.h"

#include <array>

namespace vre {
namespace {

// Mac OS Roman case pairs, upper-case byte first.
constexpr uint8_t kRomanPairs[][2] = {
    {0x80, 0x8A}, {0x81, 0x8C}, {0x82, 0x8D}, {0x83, 0x8E}, {0x84, 0x96}, {0x85, 0x9A},
    {0x86, 0x9F}, {0xAE, 0xBE}, {0xAF, 0xBF}, {0xCB, 0x88}, {0xCC, 0x8B}, {0xCD, 0x9B},
    {0xCE, 0xCF}, {0xD9, 0xD8}, {0xE5, 0x89}, {0xE6, 0x90}, {0xE7, 0x87}, {0xE8, 0x91},
    {0xE9, 0x8F}, {0xEA, 0x92}, {0xEB, 0x94}, {0xEC, 0x95}, {0xED, 0x93}, {0xEE, 0x97},
    {0xEF, 0x99}, {0xF1, 0x98}, {0xF2, 0x9C}, {0xF3, 0x9E}, {0xF4, 0x9D},
};
// Lower-case Mac OS Roman letters without an upper-case partner: sharp s and the fi, fl ligatures.
constexpr uint8_t kRomanLowerOnly[] = {0xA7, 0xDE, 0xDF};
constexpr uint8_t kNoBreakSpace = 0xCA;

struct Classes {
  bool space, digit, hex, upper, lower, graph, print, control;
};

constexpr Classes Classify(int c) {
  Classes k{};
  if (c < 128) {
    k.space = (c >= 9 && c <= 13) || c == 32;
    k.digit = c >= '0' && c <= '9';
    k.hex = k.digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    k.upper = c >= 'A' && c <= 'Z';
    k.lower = c >= 'a' && c <= 'z';
    k.graph = c >= 33 && c <= 126;
    k.print = c >= 32 && c <= 126;
    k.control = c <= 31 || c == 127;
    return k;
  }
  for (const auto& pair : kRomanPairs) {
    if (pair[0] == c) k.upper = true;
    if (pair[1] == c) k.lower = true;
  }
  for (uint8_t b : kRomanLowerOnly) {
    if (b == c) k.lower = true;
  }
  k.space = c == kNoBreakSpace;
  k.print = c <= 0xFE;
  k.graph = k.print && c != kNoBreakSpace;
  return k;
}

constexpr void SetBit(std::array<uint8_t, kTablesSize>& t, int bitmap, int c) {
  t[kClassBitmapsOffset + bitmap + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
}

constexpr std::array<uint8_t, kTablesSize> BuildTables() {
  std::array<uint8_t, kTablesSize> t{};
  for (int c = 0; c < 256; ++c) {
    t[kLowerCaseOffset + c] = static_cast<uint8_t>(c);
    t[kFlipCaseOffset + c] = static_cast<uint8_t>(c);
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    t[kLowerCaseOffset + c] = static_cast<uint8_t>(c + 32);
    t[kFlipCaseOffset + c] = static_cast<uint8_t>(c + 32);
    t[kFlipCaseOffset + c + 32] = static_cast<uint8_t>(c);
  }
  for (const auto& pair : kRomanPairs) {
    t[kLowerCaseOffset + pair[0]] = pair[1];
    t[kFlipCaseOffset + pair[0]] = pair[1];
    t[kFlipCaseOffset + pair[1]] = pair[0];
  }
  for (int c = 0; c < 256; ++c) {
    const Classes k = Classify(c);
    const bool letter = k.upper || k.lower;
    const bool word = letter || k.digit || c == '_';
    const bool punct = k.graph && !letter && !k.digit;
    if (k.space) SetBit(t, kBitmapSpace, c);
    if (k.hex) SetBit(t, kBitmapHexDigit, c);
    if (k.digit) SetBit(t, kBitmapDigit, c);
    if (k.upper) SetBit(t, kBitmapUpper, c);
    if (k.lower) SetBit(t, kBitmapLower, c);
    if (word) SetBit(t, kBitmapWord, c);
    if (k.graph) SetBit(t, kBitmapGraph, c);
    if (k.print) SetBit(t, kBitmapPrint, c);
    if (punct) SetBit(t, kBitmapPunct, c);
    if (k.control) SetBit(t, kBitmapControl, c);
    uint8_t type = 0;
    if (k.space) type |= kCharSpace;
    if (letter) type |= kCharLetter;
    if (k.digit) type |= kCharDigit;
    if (k.hex) type |= kCharHexDigit;
    if (word) type |= kCharWord;
    t[kCharTypeOffset + c] = type;
  }
  // The terminating zero and the bytes that end a literal run.
  t[kCharTypeOffset + 0] |= kCharMeta;
  for (const char* m = "$()*+.?[^{|"; *m; ++m) {
    t[kCharTypeOffset + static_cast<uint8_t>(*m)] |= kCharMeta;
  }
  return t;
}

constexpr std::array<uint8_t, kTablesSize> kBuilt = BuildTables();

}  // namespace

// A plain array (not the std::array) so that the block has the C layout callers pass around.
alignas(8) const CharTables kDefaultTables[kTablesSize] = {
#define VRE_T8(i) kBuilt[i], kBuilt[i + 1], kBuilt[i + 2], kBuilt[i + 3], \
                  kBuilt[i + 4], kBuilt[i + 5], kBuilt[i + 6], kBuilt[i + 7]
#define VRE_T64(i) VRE_T8(i), VRE_T8(i + 8), VRE_T8(i + 16), VRE_T8(i + 24), \
                   VRE_T8(i + 32), VRE_T8(i + 40), VRE_T8(i + 48), VRE_T8(i + 56)
    VRE_T64(0),   VRE_T64(64),  VRE_T64(128), VRE_T64(192), VRE_T64(256), VRE_T64(320),
    VRE_T64(384), VRE_T64(448), VRE_T64(512), VRE_T64(576), VRE_T64(640), VRE_T64(704),
    VRE_T64(768), VRE_T64(832), VRE_T64(896), VRE_T64(960), VRE_T64(1024),
#undef VRE_T64
#undef VRE_T8
};
static_assert(17 * 64 == kTablesSize);

}  // namespace vre
