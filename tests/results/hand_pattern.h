// Compiled-pattern blocks written by hand, for tests that must not depend on the compiler: a header
// with the fields a test names and the code bytes it lists, in one suitably aligned block.
#ifndef VUSK_TESTS_RESULTS_HAND_PATTERN_H
#define VUSK_TESTS_RESULTS_HAND_PATTERN_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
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

#endif  // VUSK_TESTS_RESULTS_HAND_PATTERN_H
