// Compiled-pattern blocks written by hand, for tests that must not depend on the compiler: a header
// with the fields a test names and the code bytes it lists, in one suitably aligned block.
#ifndef VUSK_TESTS_RESULTS_HAND_PATTERN_H
#define VUSK_TESTS_RESULTS_HAND_PATTERN_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "char_tables.h"
#include "pattern_format.h"

struct HandHeader {
  uint32_t options = 0;
  uint8_t groupCount = 0;
  uint8_t highestBackReference = 0;
  uint8_t firstByte = 0;
  uint8_t requiredByte = 0;
};

class HandPattern {
 public:
  HandPattern(std::initializer_list<uint8_t> code, HandHeader header = {})
      : HandPattern(std::vector<uint8_t>(code), header) {}
  HandPattern(const std::vector<uint8_t>& code, HandHeader header = {})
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

// Code builders that lay out groups by the format's link rules, so that a test writes the items
// and not the link arithmetic.
using Code = std::vector<uint8_t>;

inline Code Cat(std::initializer_list<Code> parts) {
  Code out;
  for (const Code& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
inline Code Chars(const std::string& text) {
  Code out{vre::OpChars, static_cast<uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
// A class item from its members.
inline Code Class(const std::string& members) {
  Code out(33, 0);
  out[0] = vre::OpClass;
  for (unsigned char c : members) out[1 + c / 8] |= static_cast<uint8_t>(1 << (c % 8));
  return out;
}
// An opening opcode, its branches separated by OpAlt, then OpKet (or another closing opcode).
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
  const size_t closeAt = out.size();
  out.insert(out.end(), {close, 0, 0});
  vre::Put16(&out[closeAt + 1], static_cast<unsigned>(closeAt));
  return out;
}
// A whole pattern's code: the outermost group and OpEnd.
inline Code Whole(std::initializer_list<Code> branches) {
  return Cat({Group(vre::OpGroup, branches), {vre::OpEnd}});
}

#endif  // VUSK_TESTS_RESULTS_HAND_PATTERN_H
