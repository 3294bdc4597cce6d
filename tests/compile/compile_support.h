// Helpers of the compiler tests: compiling with the structural and size checks every compile of
// these tests goes through, and building expected byte code from the documented layouts.
#ifndef VUSK_TESTS_COMPILE_COMPILE_SUPPORT_H
#define VUSK_TESTS_COMPILE_COMPILE_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "code_check.h"
#include "disassembler.h"
#include "pattern_format.h"
#include "vre.h"

namespace vre::test {

struct PatternDeleter {
  void operator()(CompiledPattern* p) const { vre_free(p); }
};
using Pattern = std::unique_ptr<CompiledPattern, PatternDeleter>;

struct Outcome {
  Pattern pattern;
  std::string error;  // empty on success
  int offset = 0;
};

// Compiles a pattern given as exact bytes (the copy ends with the terminating zero and nothing
// after it, so that an over-read shows under AddressSanitizer). A compiled block must be sound
// and its code must fit the size the sizing pass reserved.
inline Outcome CompileBytes(const std::string& text, int options = 0) {
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  memcpy(exact.get(), text.c_str(), text.size() + 1);
  const char* error = nullptr;
  int offset = -1;
  Outcome out;
  out.pattern.reset(vre_compile(exact.get(), options, &error, &offset, nullptr));
  if (out.pattern == nullptr) {
    EXPECT_NE(error, nullptr) << text;
    out.error = error != nullptr ? error : "(no message)";
    EXPECT_GE(offset, 0) << text;
    EXPECT_LE(offset, static_cast<int>(text.size())) << text;
  } else {
    EXPECT_EQ(error, nullptr) << text;
    EXPECT_EQ(offset, 0) << text;
    size_t used = 0;
    EXPECT_EQ(CheckCode(out.pattern.get(), &used), "") << text;
    EXPECT_LE(used, out.pattern->size - sizeof(CompiledPattern)) << text;
  }
  out.offset = offset;
  return out;
}

// The code bytes up to and including OpEnd.
inline std::vector<int> CodeOf(const CompiledPattern* re) {
  size_t used = 0;
  if (!CheckCode(re, &used).empty()) return {};
  const uint8_t* code = PatternCode(re);
  return std::vector<int>(code, code + used);
}

// Expected code of a pattern whose top level is `inner`: the outermost OpGroup and OpKet with
// their links around it, then OpEnd.
inline std::vector<int> Outer(const std::vector<int>& inner) {
  const int link = static_cast<int>(inner.size()) + 3;
  std::vector<int> code = {OpGroup, link >> 8, link & 0xFF};
  code.insert(code.end(), inner.begin(), inner.end());
  code.insert(code.end(), {OpKet, link >> 8, link & 0xFF, OpEnd});
  return code;
}

// The 32 bitmap bytes of a set of byte values, and of ranges of them.
inline std::vector<int> Bitmap(std::initializer_list<int> members) {
  std::vector<int> bits(32, 0);
  for (int c : members) bits[c / 8] |= 1 << (c % 8);
  return bits;
}
inline std::vector<int> BitmapRange(std::vector<int> bits, int first, int last) {
  for (int c = first; c <= last; ++c) bits[c / 8] |= 1 << (c % 8);
  return bits;
}
inline std::vector<int> Invert(std::vector<int> bits) {
  for (int& b : bits) b = ~b & 0xFF;
  return bits;
}

// Concatenation of byte lists, for layouts built from repeated pieces.
inline std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::string Dump(const CompiledPattern* re) {
  return re != nullptr ? DisassemblePattern(re) : std::string("(not compiled)");
}

}  // namespace vre::test

#endif  // VUSK_TESTS_COMPILE_COMPILE_SUPPORT_H
