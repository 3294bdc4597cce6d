// Structural check of a compiled pattern, shared by the compiler tests and the compile fuzz target:
// the walk with ItemLength stays inside the block, every group's chain of forward links reaches its
// closing opcode, whose backward link returns to the opening one, and OpEnd follows the outermost
// group. Returns an empty string for a sound block, else what is wrong.
#ifndef VUSK_TESTS_COMPILE_CODE_CHECK_H
#define VUSK_TESTS_COMPILE_CODE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "pattern_format.h"

namespace vre {

// Which opcodes open and close groups, typed from the format description rather than read from the
// opcode list, so that the check does not restate what it checks.
inline bool FormatOpensGroup(uint8_t op) {
  return op == OpGroup || CaptureNumber(op) != 0 || (op >= OpAssertAhead && op <= OpConditional &&
                                                     op != OpStepBack);
}
inline bool FormatClosesGroup(uint8_t op) { return op >= OpKet && op <= OpKetMinRepeat; }

// Length of the code up to and including OpEnd, or 0 when the walk fails.
inline std::string CheckCode(const CompiledPattern* re, size_t* usedLength = nullptr) {
  if (re->magic != kPatternMagic) return "bad magic";
  if (re->size < sizeof(CompiledPattern)) return "size below header";
  const uint8_t* code = PatternCode(re);
  const size_t capacity = re->size - sizeof(CompiledPattern);
  if (capacity < 7 || code[0] != OpGroup) return "code does not start with OpGroup";
  struct Open {
    size_t opening;
    size_t lastLink;  // the opening opcode or the last OpAlt
  };
  std::vector<Open> open;
  size_t at = 0;
  while (at < capacity) {
    const uint8_t op = code[at];
    const size_t n = ItemLength(code + at);
    if (n == 0) return "byte " + std::to_string(op) + " at " + std::to_string(at) + " is no opcode";
    if (at + n > capacity) return "item at " + std::to_string(at) + " passes the block";
    if (op == OpEnd) {
      if (!open.empty()) return "OpEnd at " + std::to_string(at) + " inside a group";
      if (usedLength != nullptr) *usedLength = at + 1;
      return "";
    }
    if (FormatOpensGroup(op)) {
      open.push_back({at, at});
    } else if (op == OpAlt || FormatClosesGroup(op)) {
      if (open.empty()) return "link item at " + std::to_string(at) + " outside any group";
      Open& g = open.back();
      if (g.lastLink + Get16(code + g.lastLink + 1) != at) {
        return "forward link at " + std::to_string(g.lastLink) + " misses " + std::to_string(at);
      }
      g.lastLink = at;
      if (FormatClosesGroup(op)) {
        if (at - Get16(code + at + 1) != g.opening) {
          return "backward link at " + std::to_string(at) + " misses " + std::to_string(g.opening);
        }
        open.pop_back();
        if (open.empty() && code[at + 3] != OpEnd) return "code goes on after the outermost group";
      }
    }
    at += n;
  }
  return "no OpEnd inside the block";
}

}  // namespace vre

#endif  // VUSK_TESTS_COMPILE_CODE_CHECK_H
