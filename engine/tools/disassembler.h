// Readable dump of a compiled pattern: the header fields, then one line per byte-code item with its
// offset, opcode name, operands and link targets. Engine tooling for tests, fuzz targets and the
// reference host's dump command; it is not part of the plug-in.
#ifndef VUSK_ENGINE_TOOLS_DISASSEMBLER_H
#define VUSK_ENGINE_TOOLS_DISASSEMBLER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pattern_format.h"

namespace vre {

// The whole block: header lines, then the code. Safe on any block: a null pointer or a wrong magic
// number is reported and nothing else is read; the walk never goes past `size` and stops with a
// clear line at a byte that is not an opcode or an item that does not fit.
std::string DisassemblePattern(const CompiledPattern* pattern);

// The code alone, `length` bytes from `code`, offsets relative to `code`. The walk stops after
// OpEnd or at the end of the bytes, whichever comes first.
std::string DisassembleCode(const uint8_t* code, size_t length);

// Pieces of the dump, also used by tests that print operands of their own.
std::string DescribeByte(uint8_t c);              // 'a', '\n', '\x00'
std::string DescribeBitmap(const uint8_t* bitmap);  // [a-z0-9_], [^0-9]
std::string DescribeOptions(uint32_t options);      // caseless|multiline, or none

}  // namespace vre

#endif  // VUSK_ENGINE_TOOLS_DISASSEMBLER_H
