// Compiles arbitrary bytes with arbitrary option bits and line-end types. A compile either fails
// with a message and an offset inside the pattern, or gives a block whose code is sound, fits the
// size the sizing pass reserved, and can be disassembled. "internal error: code overflow" means the
// sizing pass under-estimated, and is a finding.
//
// Input: two bytes of option bits, one byte of line-end type, then the pattern (up to its first
// zero byte).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tests/compile/code_check.h"
#include "disassembler.h"
#include "pattern_format.h"
#include "vre.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int options = ((data[0] << 8) | data[1]) & kPublicCompileMask;
  gLineEndType = data[2] % 6;
  std::string pattern(reinterpret_cast<const char*>(data + 3), size - 3);
  pattern = pattern.c_str();  // up to the first zero byte

  const char* error = nullptr;
  int offset = -1;
  CompiledPattern* re = vre_compile(pattern.c_str(), options, &error, &offset, nullptr);
  if (re == nullptr) {
    if (error == nullptr || offset < 0 || static_cast<size_t>(offset) > pattern.size()) abort();
    if (strcmp(error, "internal error: code overflow") == 0) abort();
    if (strcmp(error, "internal error: unexpected repeat") == 0) abort();
    return 0;
  }
  if (error != nullptr || offset != 0) abort();
  size_t used = 0;
  if (!vre::CheckCode(re, &used).empty()) abort();
  if (re->groupCount > 99 || re->highestBackReference > re->groupCount) abort();
  if ((re->options & OptInGroup) != 0) abort();
  const std::string dump = vre::DisassemblePattern(re);
  if (dump.empty()) abort();
  vre_free(re);
  return 0;
}
