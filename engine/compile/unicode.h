// Unicode knowledge of UTF-8 mode: for every character its simple case folding, the next member of
// its case orbit (the characters that fold alike) and its property bits. The data is generated
// from the Unicode Character Database by scripts/generate-char-tables into unicode_data.cpp and
// reached through a three-stage table, so that a look-up is three dependent loads and no branch.
#ifndef VUSK_ENGINE_COMPILE_UNICODE_H
#define VUSK_ENGINE_COMPILE_UNICODE_H

#include <stddef.h>
#include <stdint.h>

namespace vre {

// Property bits of a character (the generator writes the same values).
inline constexpr uint16_t kUniSpace = 0x001;     // White_Space
inline constexpr uint16_t kUniDigit = 0x002;     // Nd
inline constexpr uint16_t kUniWord = 0x004;      // L*, M*, Nd, Pc
inline constexpr uint16_t kUniAlpha = 0x008;     // L*
inline constexpr uint16_t kUniUpper = 0x010;     // Lu, Lt
inline constexpr uint16_t kUniLower = 0x020;     // Ll
inline constexpr uint16_t kUniPunct = 0x040;     // P*, S*
inline constexpr uint16_t kUniGraph = 0x080;     // not White_Space, Cc, Cs or unassigned
inline constexpr uint16_t kUniPrint = 0x100;     // graph and Zs
inline constexpr uint16_t kUniControl = 0x200;   // Cc
inline constexpr uint16_t kUniHexDigit = 0x400;  // 0-9 A-F a-f
inline constexpr uint16_t kUniAscii = 0x800;     // U+0000-U+007F

struct UnicodeRecord {
  int32_t foldDelta;   // simple case folding: character + foldDelta
  int32_t orbitDelta;  // the next member of the case orbit (0: the character is alone)
  uint16_t properties;
};

extern const char kUnicodeVersion[];
extern const UnicodeRecord kUnicodeRecords[];
extern const uint8_t kUnicodeStage1[];
extern const uint16_t kUnicodeStage2[];
extern const uint8_t kUnicodeStage3[];
extern const uint8_t kUnicodeCasedBlocks[];
extern const uint8_t kAsciiFoldsBeyondAscii[16];

// Characters the tables describe; every value from here on is unassigned and folds to itself.
inline constexpr uint32_t kUnicodeLimit = 0x110000;

// The stage-3 block of a character below kUnicodeLimit.
inline unsigned UnicodeStage3Block(uint32_t c) {
  return kUnicodeStage2[kUnicodeStage1[c >> 9] * 32u + ((c >> 4) & 31)];
}

inline const UnicodeRecord& UnicodeRecordOf(uint32_t c) {
  const uint32_t k = c < kUnicodeLimit ? c : kUnicodeLimit - 1;  // U+10FFFF: no properties
  const unsigned block = UnicodeStage3Block(k);
  return kUnicodeRecords[kUnicodeStage3[block * 16 + (k & 15)]];
}

inline uint32_t UnicodeFold(uint32_t c) {
  return c + static_cast<uint32_t>(UnicodeRecordOf(c).foldDelta);
}
inline uint32_t UnicodeNextInOrbit(uint32_t c) {
  return c + static_cast<uint32_t>(UnicodeRecordOf(c).orbitDelta);
}
inline uint16_t UnicodeProperties(uint32_t c) { return UnicodeRecordOf(c).properties; }

// False when no character of the 16 that share c's stage-3 block has another case: a walk over a
// range of characters may then step over the whole block.
inline bool UnicodeBlockHasCase(uint32_t c) {
  if (c >= kUnicodeLimit) return false;
  const unsigned block = UnicodeStage3Block(c);
  return (kUnicodeCasedBlocks[block >> 3] >> (block & 7)) & 1;
}

// True for a byte of UTF-8 text whose character may fold alike with a character of another first
// byte or length: every byte of 128 or more, and the ASCII letters with a partner beyond ASCII
// (k, K: the Kelvin sign; s, S: the long s). Shortcuts that look at single bytes (first byte,
// required byte, the guard before a continuation) cannot represent such a fold.
inline bool FoldsBeyondByte(uint8_t byte) {
  return byte >= 0x80 || ((kAsciiFoldsBeyondAscii[byte >> 3] >> (byte & 7)) & 1) != 0;
}

// The one case partner beyond ASCII of an ASCII character whose partners leave ASCII (the
// Kelvin sign for k and K, the long s for s and S), or 0 when it has none or more than one.
inline uint32_t AsciiPartnerBeyondAscii(uint8_t byte) {
  uint32_t found = 0;
  for (uint32_t m = UnicodeNextInOrbit(byte); m != byte; m = UnicodeNextInOrbit(m)) {
    if (m < 0x80) continue;
    if (found != 0) return 0;
    found = m;
  }
  return found;
}

// True when a first or required byte can stand for its character under caseless matching in
// UTF-8 mode: an ASCII byte whose partners are ASCII, or that has exactly one partner beyond
// ASCII (the match entry then also looks for that partner's first or last byte).
inline bool FoldableByteShortcut(uint8_t byte) {
  return !FoldsBeyondByte(byte) || (byte < 0x80 && AsciiPartnerBeyondAscii(byte) != 0);
}

// A character in UTF-8 at p, before end: its value and byte length. A sequence cut off by the end,
// broken by a byte that is no continuation byte, or longer than its value needs is not a character:
// the length is then 0. Lead bytes up to 0xFD announce up to six bytes, as the engine writes them.
struct Utf8Char {
  uint32_t value;
  int length;
};

inline Utf8Char DecodeUtf8(const uint8_t* p, const uint8_t* end) {
  const uint8_t lead = *p;
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xC0 || lead >= 0xFE) return {lead, 0};
  const int extra = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
  if (end - p - 1 < extra) return {lead, 0};
  uint32_t value = lead & ((1u << (6 - extra)) - 1);
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {lead, 0};
    value = (value << 6) | (p[i] & 0x3F);
  }
  // The smallest value of each length: 0x80, 0x800, 0x10000, 0x200000, 0x4000000.
  constexpr uint32_t kSmallest[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  if (value < kSmallest[extra]) return {lead, 0};
  return {value, extra + 1};
}

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_UNICODE_H
