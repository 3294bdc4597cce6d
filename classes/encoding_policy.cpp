// The text-encoding policy. The engine works on bytes, or on UTF-8 with OptUtf8; the host's strings
// each carry an encoding identifier. Before every search or replace the pattern, the template and
// the target are either used as they are (when their encodings agree, plain ASCII agreeing with
// anything) or all converted to UTF-8 and matched in UTF-8 mode; text handed back to the host
// program gets the target's former encoding again. This file decides; the RegEx applies the
// decision to its strings (PreserveEncoding and RestoreEncoding).
#include <stdlib.h>
#include <string.h>

#include "class_data.h"
#include "host_services.h"

const uint32_t kEncodingUnknown = kEncodingUnknownValue;
const uint32_t kEncodingASCII = kEncodingASCIIValue;
const uint32_t kEncodingMacRoman = kEncodingMacRomanValue;
const uint32_t kEncodingUTF8 = kEncodingUTF8Value;

namespace {

// Encodings whose text is used byte for byte: Mac OS Roman, ISO Latin-1, DOS Latin US, Windows
// Latin-1, ASCII and "unknown".
constexpr uint32_t kSingleByteEncodings[] = {0x0, 0x201, 0x400, 0x500, 0x600, 0xFFFF};

// Encodings the engine cannot read even as plain ASCII: the UTF-16 and UTF-32 family and two more
// multi-byte forms. A string tagged with one is always converted.
struct EncodingRange {
  uint32_t first;
  uint32_t last;
};
constexpr EncodingRange kRejectedEncodings[] = {{0x100, 0x1FF}, {0xC01, 0xC02}};

}  // namespace

bool IsSingleByteEncoding(uint32_t encoding) {
  for (uint32_t known : kSingleByteEncodings)
    if (encoding == known) return true;
  return false;
}

bool IsSupportedEncoding(uint32_t encoding) {
  for (const EncodingRange& range : kRejectedEncodings)
    if (encoding >= range.first && encoding <= range.last) return false;
  return true;
}

bool IsPlainASCII(VUSKstringStruct* s, uint32_t& encoding) {
  const char* text = VUSKCString(s);
  if (text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
      if (*p >= 0x80) return false;
  }
  encoding = kEncodingASCIIValue;
  return true;
}

bool EncodingsAgree(uint32_t a, uint32_t b, uint32_t c) {
  auto pair = [](uint32_t x, uint32_t y) {
    return x == y || x == kEncodingASCIIValue || y == kEncodingASCIIValue;
  };
  return pair(a, b) && pair(a, c) && pair(b, c);
}

namespace {

// IsPlainASCII on the target, answered from the remembered scan when there is one.
bool IsPlainASCIITarget(VUSKstringStruct* target, uint32_t& encoding, unsigned char& targetText) {
  if (targetText == kTargetNotScanned)
    targetText = IsPlainASCII(target, encoding) ? kTargetPlainASCII : kTargetNotASCII;
  if (targetText != kTargetPlainASCII) return false;
  encoding = kEncodingASCIIValue;
  return true;
}

}  // namespace

ByteTables TablesForEncoding(uint32_t encoding) {
  switch (encoding) {
    case 0x201: return kTablesLatin1;
    case 0x500: return kTablesCP1252;
    case 0x400: return kTablesCP437;
    default: return kTablesDefault;  // Mac OS Roman, ASCII, unknown, UTF-8 mode
  }
}

const CharTables* TablesBlock(unsigned char tables) {
  switch (tables) {
    case kTablesLatin1: return vre_latin1_tables;
    case kTablesCP1252: return vre_cp1252_tables;
    case kTablesCP437: return vre_cp437_tables;
    default: return nullptr;
  }
}

namespace {

// The encoding three agreeing identifiers stand for: one that is not 1536, else 1536.
uint32_t AgreedEncoding(const uint32_t* encodings) {
  for (int i = 0; i < 3; ++i)
    if (encodings[i] != kEncodingASCIIValue) return encodings[i];
  return kEncodingASCIIValue;
}

}  // namespace

uint32_t ChooseWorkingEncoding(VUSKstringStruct* pattern, VUSKstringStruct* replacement,
                               VUSKstringStruct* target, unsigned char& targetText,
                               uint32_t* agreed, uint32_t* tags) {
  VUSKstringStruct* strings[3] = {pattern, replacement, target};
  uint32_t encodings[3];
  bool singleByte[3];
  for (int i = 0; i < 3; ++i) {
    encodings[i] = VUSKGetStringEncoding(strings[i]);
    singleByte[i] = IsSingleByteEncoding(encodings[i]);
    if (tags) tags[i] = encodings[i];
  }
  auto plainASCII = [&](int i) {
    return i == 2 ? IsPlainASCIITarget(target, encodings[2], targetText)
                  : IsPlainASCII(strings[i], encodings[i]);
  };
  for (uint32_t encoding : encodings)
    if (!IsSupportedEncoding(encoding)) return kEncodingUTF8Value;
  // Multi-byte text can be used as it is only when it is plain ASCII.
  for (int i = 0; i < 3; ++i)
    if (!singleByte[i] && !plainASCII(i)) return kEncodingUTF8Value;
  if (!EncodingsAgree(encodings[0], encodings[1], encodings[2])) {
    // Single-byte text of differing encodings still agrees where it is plain ASCII.
    for (int i = 0; i < 3; ++i)
      if (singleByte[i]) plainASCII(i);
    if (!EncodingsAgree(encodings[0], encodings[1], encodings[2])) return kEncodingUTF8Value;
  }
  if (agreed) *agreed = AgreedEncoding(encodings);
  return kEncodingASCIIValue;
}

Rewrites::~Rewrites() { free(pieces); }

void Rewrites::Add(size_t start, size_t end, size_t matchedCharacters) {
  if (lost) return;
  if (count == capacity) {
    const size_t wanted = capacity ? 2 * capacity : 16;
    RewrittenPiece* grown =
        static_cast<RewrittenPiece*>(realloc(pieces, wanted * sizeof(RewrittenPiece)));
    if (!grown) {
      lost = true;
      return;
    }
    pieces = grown;
    capacity = wanted;
  }
  pieces[count++] = {start, end, matchedCharacters};
}

size_t CountUtf8Characters(const char* text, size_t length) {
  size_t characters = 0;
  for (size_t i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}
