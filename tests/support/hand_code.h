// Compiled patterns assembled by hand, for engine tests that must not depend on the compiler: code
// builders that lay out groups by the link rules, and blocks with the header fields a test names,
// either allocated with vre_malloc as the compiler does (Assemble) or held by the test itself
// without touching the allocation hooks (HandPattern, for allocation-failure sweeps).
#ifndef VUSK_TESTS_SUPPORT_HAND_CODE_H
#define VUSK_TESTS_SUPPORT_HAND_CODE_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "char_tables.h"
#include "pattern_format.h"
#include "vre.h"

namespace hand {

using Code = std::vector<uint8_t>;

inline Code Cat(std::initializer_list<Code> parts) {
  Code out;
  for (const Code& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
inline Code Op(std::initializer_list<uint8_t> bytes) { return Code(bytes); }
inline Code Chars(const std::string& text) {
  // Sized at once and filled (gcc 12 warns, wrongly, of a range insert into a two-byte vector).
  Code out(2 + text.size());
  out[0] = vre::OpChars;
  out[1] = static_cast<uint8_t>(text.size());
  memcpy(out.data() + 2, text.data(), text.size());
  return out;
}
// OpClass with the listed members.
inline Code Class(const std::string& members) {
  Code out(33, 0);
  out[0] = vre::OpClass;
  for (unsigned char c : members) out[1 + c / 8] |= static_cast<uint8_t>(1 << (c % 8));
  return out;
}
// A counted item: opcode, 16-bit count, operand.
inline Code Counted(uint8_t op, unsigned count, uint8_t operand) {
  return Code{op, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), operand};
}
// A 16-bit operand item (OpStepBack).
inline Code Linked(uint8_t op, unsigned value) {
  return Code{op, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
// An opening opcode with its branches, separated by OpAlt, and a closing opcode.
inline Code Group(uint8_t open, std::initializer_list<Code> branches, uint8_t close = vre::OpKet) {
  Code out{open, 0, 0};
  size_t linkAt = 0;
  bool first = true;
  for (const Code& branch : branches) {
    if (!first) {
      vre::Put16(&out[linkAt + 1], static_cast<unsigned>(out.size() - linkAt));
      linkAt = out.size();
      out.insert(out.end(), {vre::OpAlt, 0, 0});
    }
    first = false;
    out.insert(out.end(), branch.begin(), branch.end());
  }
  vre::Put16(&out[linkAt + 1], static_cast<unsigned>(out.size() - linkAt));
  out.insert(out.end(), {close, 0, 0});
  vre::Put16(&out[out.size() - 2], static_cast<unsigned>(out.size() - 3));
  return out;
}
inline Code Capture(int n, std::initializer_list<Code> branches, uint8_t close = vre::OpKet) {
  return Group(vre::CaptureOpcode(n), branches, close);
}
// The whole pattern: the outermost group around the top-level branches, then OpEnd.
inline Code Whole(std::initializer_list<Code> branches) {
  Code out = Group(vre::OpGroup, branches);
  out.push_back(vre::OpEnd);
  return out;
}

struct Header {
  uint32_t options = 0;
  uint8_t groupCount = 0;
  uint8_t highestBackReference = 0;
  uint8_t firstByte = 0;
  uint8_t requiredByte = 0;
};

struct PatternDeleter {
  void operator()(CompiledPattern* p) const { vre_free(p); }
};
using PatternPtr = std::unique_ptr<CompiledPattern, PatternDeleter>;

// A pattern block in one vre_malloc allocation, as the compiler makes it.
inline PatternPtr Assemble(const Code& code, const Header& header = {}) {
  const size_t size = sizeof(CompiledPattern) + code.size();
  auto* p = static_cast<CompiledPattern*>(vre_malloc(size));
  memset(p, 0, sizeof(CompiledPattern));
  p->magic = vre::kPatternMagic;
  p->size = size;
  p->tables = vre::kDefaultTables;
  p->options = header.options;
  p->groupCount = header.groupCount;
  p->highestBackReference = header.highestBackReference;
  p->firstByte = header.firstByte;
  p->requiredByte = header.requiredByte;
  memcpy(vre::PatternCode(p), code.data(), code.size());
  return PatternPtr(p);
}

// A block owned by the test, not allocated through the engine's hooks.
class HandPattern {
 public:
  HandPattern(std::initializer_list<uint8_t> code, Header header = {})
      : HandPattern(Code(code), header) {}
  HandPattern(const Code& code, Header header = {})
      : words_((sizeof(CompiledPattern) + code.size() + 7) / 8 + 1) {
    CompiledPattern* p = get();
    p->magic = vre::kPatternMagic;
    p->size = sizeof(CompiledPattern) + code.size();
    p->tables = vre::kDefaultTables;
    p->options = header.options;
    p->groupCount = header.groupCount;
    p->highestBackReference = header.highestBackReference;
    p->firstByte = header.firstByte;
    p->requiredByte = header.requiredByte;
    if (!code.empty()) memcpy(vre::PatternCode(p), code.data(), code.size());
  }
  CompiledPattern* get() { return reinterpret_cast<CompiledPattern*>(words_.data()); }

 private:
  std::vector<uint64_t> words_;
};
using HandHeader = Header;

}  // namespace hand

#endif  // VUSK_TESTS_SUPPORT_HAND_CODE_H
