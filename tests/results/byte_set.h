// Sets of byte values written as ranges, and their 32-byte bitmap form (bit c & 7 of byte c >> 3).
#ifndef VUSK_TESTS_RESULTS_BYTE_SET_H
#define VUSK_TESTS_RESULTS_BYTE_SET_H

#include <stdint.h>

#include <bitset>
#include <initializer_list>
#include <string>
#include <utility>

using ByteSet = std::bitset<256>;
using Ranges = std::initializer_list<std::pair<int, int>>;

inline ByteSet Set(Ranges ranges) {
  ByteSet s;
  for (const auto& [first, last] : ranges) {
    for (int c = first; c <= last; ++c) s.set(static_cast<size_t>(c));
  }
  return s;
}
inline ByteSet Bytes(const std::string& members) {
  ByteSet s;
  for (unsigned char c : members) s.set(c);
  return s;
}
inline ByteSet FromBitmap(const uint8_t* bitmap) {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s[static_cast<size_t>(c)] = (bitmap[c >> 3] >> (c & 7)) & 1;
  return s;
}
// Members as text for failure messages: printable bytes as themselves, others as \xHH.
inline std::string Show(const ByteSet& s) {
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    if (!s.test(static_cast<size_t>(c))) continue;
    if (c > 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

#endif  // VUSK_TESTS_RESULTS_BYTE_SET_H
