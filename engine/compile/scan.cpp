// Pattern scanning: escapes, counted repeats, POSIX class syntax and UTF-8 encoding.
#include "scan.h"

#include <string.h>

#include "unicode.h"
#include "vre.h"

namespace vre {
namespace {

// Escapes for the bytes '0' (0x30) to 'z' (0x7A): a positive entry is the character the escape
// stands for, a negative one an escape code, zero needs further handling (digits, c, n, x and
// letters without a meaning).
constexpr int16_t kEscapes[] = {
    0,   0,   0,   0,   0,   0,   0,   0,    // 0 - 7
    0,   0,   ':', ';', '<', '=', '>', '?',  // 8 9 : ; < = > ?
    '@', -1,  -2,  0,   -4,  0,   0,   0,    // @ A B C D E F G
    0,   0,   0,   0,   0,   0,   0,   0,    // H - O
    0,   0,   0,   -6,  0,   0,   0,   -8,   // P Q R S T U V W
    0,   0,   -10, '[', '\\', ']', '^', '_', // X Y Z [ \ ] ^ _
    '`', 7,   -3,  0,   -5,  27,  12,  0,    // ` a b c d e f g
    0,   0,   0,   0,   0,   0,   0,   0,    // h - o
    0,   0,   13,  -7,  9,   0,   0,   -9,   // p q r s t u v w
    0,   0,   -11,                           // x y z
};
static_assert(sizeof(kEscapes) / sizeof(kEscapes[0]) == 'z' - '0' + 1);

bool IsDigit(uint8_t c, const TableView& t) { return (t.charType[c] & kCharDigit) != 0; }
bool IsHexDigit(uint8_t c, const TableView& t) { return (t.charType[c] & kCharHexDigit) != 0; }
int HexValue(uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsOctal(uint8_t c) { return c >= '0' && c <= '7'; }

// A decimal digit string compared exactly: leading zeros stripped, then by length and bytes.
struct DigitString {
  const uint8_t* start;
  int length;
};

DigitString ReadDigits(const uint8_t** p, const TableView& t) {
  const uint8_t* s = *p;
  while (IsDigit(**p, t)) ++*p;
  int n = static_cast<int>(*p - s);
  while (n > 1 && *s == '0') {
    ++s;
    --n;
  }
  return {s, n};
}

int CompareDigits(DigitString a, DigitString b) {
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  return memcmp(a.start, b.start, static_cast<size_t>(a.length));
}

// The value of a digit string, or `cap` when it is larger than cap.
int64_t DigitValue(DigitString d, int64_t cap) {
  int64_t v = 0;
  for (int i = 0; i < d.length; ++i) {
    v = v * 10 + (d.start[i] - '0');
    if (v > cap) return cap;
  }
  return v;
}

}  // namespace

int ReadEscape(const uint8_t** position, CompileError* error, int groupsSoFar, uint32_t options,
               bool inClass, const CompileContext& ctx) {
  const TableView& t = ctx.tables;
  const uint8_t* backslash = *position;
  const uint8_t* p = backslash + 1;
  const uint8_t c = *p;
  if (c == 0) {
    *error = CompileError::kErrBackslashAtEnd;
    *position = p;
    return 0;
  }
  if (c < '0' || c > 'z') {
    *position = p;
    return c;
  }
  if (const int entry = kEscapes[c - '0']; entry != 0) {
    *position = p;
    return entry;
  }

  int result = 0;
  switch (c) {
    case 'n':
      result = ctx.lineEnds.newline;
      break;

    case 'c':
      if (p[1] == 0) {
        *error = CompileError::kErrControlAtEnd;
        return 0;  // position stays on the backslash
      }
      ++p;
      result = (*p >= 'a' && *p <= 'z') ? (*p - 32) : *p;
      result ^= 0x40;
      break;

    case 'x':
      if ((options & OptUtf8) != 0 && p[1] == '{') {
        const uint8_t* q = p + 2;
        int count = 0;
        uint32_t value = 0;
        while (IsHexDigit(*q, t)) {
          if (++count <= 8) value = value * 16 + static_cast<uint32_t>(HexValue(*q));
          ++q;
        }
        if (*q == '}') {
          if (count > 8 || value > 0x7FFFFFFFu) {
            *error = CompileError::kErrHexTooLarge;
            value = 0;
          }
          *position = q;
          return static_cast<int>(value);
        }
        // No closing brace: read as the plain form, which finds the '{' and yields 0.
      }
      for (int i = 0; i < 2 && IsHexDigit(p[1], t); ++i) {
        ++p;
        result = result * 16 + HexValue(*p);
      }
      break;

    case '0':
      for (int i = 0; i < 2 && IsOctal(p[1]); ++i) {
        ++p;
        result = result * 8 + (*p - '0');
      }
      break;

    default:
      if (c >= '1' && c <= '9') {
        if (!inClass) {
          const uint8_t* q = p;
          const DigitString digits = ReadDigits(&q, t);
          const int64_t n = DigitValue(digits, 1 << 30);
          if (n < 10 || n <= groupsSoFar) {
            *position = q - 1;
            return EscapeBackRef(static_cast<int>(n));
          }
        }
        // Octal; a leading 8 or 9 is a zero byte and the digits are read again as characters.
        if (c == '8' || c == '9') {
          *position = backslash;
          return 0;
        }
        result = c - '0';
        for (int i = 0; i < 2 && IsOctal(p[1]); ++i) {
          ++p;
          result = result * 8 + (*p - '0');
        }
        result &= 0xFF;
        break;
      }
      // A letter without a meaning stands for itself.
      result = c;
      if ((options & OptExtra) != 0) *error = CompileError::kErrUnrecognizedEscape;
      break;
  }
  *position = p;
  return result;
}

bool IsCountedRepeat(const uint8_t* p, const TableView& t) {
  if (!IsDigit(*p, t)) return false;
  while (IsDigit(*p, t)) ++p;
  if (*p == '}') return true;
  if (*p++ != ',') return false;
  if (*p == '}') return true;
  if (!IsDigit(*p, t)) return false;
  while (IsDigit(*p, t)) ++p;
  return *p == '}';
}

const uint8_t* ReadRepeatCounts(const uint8_t* p, int* minimum, int* maximum, CompileError* error,
                                const TableView& t) {
  constexpr int64_t kLimit = 65535;
  const DigitString low = ReadDigits(&p, t);
  DigitString high = low;
  bool unlimited = false;
  if (*p != '}') {
    ++p;  // the ','
    if (*p == '}') {
      unlimited = true;
    } else {
      high = ReadDigits(&p, t);
      if (CompareDigits(high, low) < 0) {
        *error = CompileError::kErrRepeatOrder;
        return p;
      }
    }
  }
  const int64_t min = DigitValue(low, kLimit + 1);
  const int64_t max = unlimited ? -1 : DigitValue(high, kLimit + 1);
  if (min > kLimit || max > kLimit) {
    *error = CompileError::kErrRepeatTooBig;
    return p;
  }
  *minimum = static_cast<int>(min);
  *maximum = static_cast<int>(max);
  return p;
}

bool CheckPosixSyntax(const uint8_t* p, const uint8_t** end, const TableView& t) {
  const uint8_t terminator = p[1];
  const uint8_t* q = p + 2;
  if (*q == '^') ++q;
  while ((t.charType[*q] & kCharLetter) != 0) ++q;
  if (*q == terminator && q[1] == ']') {
    *end = q;
    return true;
  }
  return false;
}

namespace {

struct PosixClass {
  const char* name;
  int length;
  int bitmaps[4];    // ends with -1
  uint16_t unicode;  // the Unicode properties of UTF-8 mode
};

constexpr PosixClass kPosixClasses[] = {
    {"alpha", 5, {kBitmapLower, kBitmapUpper, -1}, kUniAlpha},
    {"lower", 5, {kBitmapLower, -1}, kUniLower},
    {"upper", 5, {kBitmapUpper, -1}, kUniUpper},
    {"alnum", 5, {kBitmapDigit, kBitmapLower, kBitmapUpper, -1}, kUniAlpha | kUniDigit},
    {"ascii", 5, {kBitmapPrint, kBitmapControl, -1}, kUniAscii},
    {"cntrl", 5, {kBitmapControl, -1}, kUniControl},
    {"digit", 5, {kBitmapDigit, -1}, kUniDigit},
    {"graph", 5, {kBitmapGraph, -1}, kUniGraph},
    {"print", 5, {kBitmapPrint, -1}, kUniPrint},
    {"punct", 5, {kBitmapPunct, -1}, kUniPunct},
    {"space", 5, {kBitmapSpace, -1}, kUniSpace},
    {"word", 4, {kBitmapWord, -1}, kUniWord},
    {"xdigit", 6, {kBitmapHexDigit, -1}, kUniHexDigit},
};

}  // namespace

int LookupPosixClass(const uint8_t* name, int length) {
  for (int i = 0; i < static_cast<int>(sizeof(kPosixClasses) / sizeof(kPosixClasses[0])); ++i) {
    if (kPosixClasses[i].length == length &&
        memcmp(kPosixClasses[i].name, name, static_cast<size_t>(length)) == 0) {
      return i;
    }
  }
  return -1;
}

const int* PosixClassBitmaps(int index) { return kPosixClasses[index].bitmaps; }
uint16_t PosixClassProperties(int index) { return kPosixClasses[index].unicode; }

int Utf8Length(uint32_t v) {
  if (v <= 0x7F) return 1;
  if (v <= 0x7FF) return 2;
  if (v <= 0xFFFF) return 3;
  if (v <= 0x1FFFFF) return 4;
  if (v <= 0x3FFFFFF) return 5;
  return 6;
}

int EncodeUtf8(uint32_t v, uint8_t* buffer) {
  static constexpr uint8_t kMarkers[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  const int n = Utf8Length(v);
  for (int i = n - 1; i > 0; --i) {
    buffer[i] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  buffer[0] = static_cast<uint8_t>(kMarkers[n] | v);
  return n;
}

int Utf8CharLength(const uint8_t* p) {
  const uint8_t lead = *p;
  int extra = lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2
            : lead >= 0xC0 ? 1 : 0;
  if (lead >= 0xFE) extra = 0;
  int n = 1;
  while (n <= extra && IsUtf8Continuation(p[n])) ++n;
  return n;
}

}  // namespace vre
