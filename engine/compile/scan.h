// Readers of pattern text shared by the sizing pass and the code generator, so that both passes
// see exactly the same tokens. They work on the zero-terminated pattern, never allocate, and report
// an error by storing its id in the caller's slot and returning normally.
#ifndef VUSK_ENGINE_COMPILE_SCAN_H
#define VUSK_ENGINE_COMPILE_SCAN_H

#include <stdint.h>

#include "char_tables.h"
#include "compile_errors.h"
#include "line_end.h"

namespace vre {

// What one compile reads the pattern with: its tables, the pattern, UTF-8 mode, and the line-end
// type in force when the compile began (\n, extended-mode comments).
struct CompileContext {
  TableView tables;
  const uint8_t* pattern;  // start of the pattern text
  bool utf8;
  LineEnds lineEnds;
};

// Escape codes: negative results of ReadEscape. For -1 to -11 the negated code is the opcode.
inline constexpr int kEscapeBackRefBase = 12;  // -(12 + n) is a back reference to group n
inline constexpr int EscapeBackRef(int n) { return -(kEscapeBackRefBase + n); }

// Reads the escape whose backslash is at *position. On return *position is on the last byte that
// belongs to the escape. groupsSoFar decides between back reference and octal; inClass is true
// inside a character class. Returns a character value (above 255 only from \x{...} in UTF-8 mode)
// or a negative escape code.
int ReadEscape(const uint8_t** position, CompileError* error, int groupsSoFar, uint32_t options,
               bool inClass, const CompileContext& ctx);

// True for {n}, {n,} and {n,m}; position is the byte after the '{'.
bool IsCountedRepeat(const uint8_t* position, const TableView& tables);

// Reads the counts of a counted repeat (position after '{', IsCountedRepeat holds) and returns the
// position of the closing '}'. Maximum -1 means no upper limit. On error stores neither count.
const uint8_t* ReadRepeatCounts(const uint8_t* position, int* minimum, int* maximum,
                                CompileError* error, const TableView& tables);

// position is a '[' inside a class followed by ':', '.' or '='. On true *end is the terminator
// just before the closing ']'.
bool CheckPosixSyntax(const uint8_t* position, const uint8_t** end, const TableView& tables);

// Index 0-12 of a POSIX class name, or -1.
int LookupPosixClass(const uint8_t* name, int length);

// The bitmaps (positions inside ClassBitmaps) whose union is POSIX class `index`; -1 ends the list.
const int* PosixClassBitmaps(int index);
// The Unicode properties (unicode.h) of POSIX class `index` in UTF-8 mode.
uint16_t PosixClassProperties(int index);
inline constexpr int kPosixAlpha = 0, kPosixLower = 1, kPosixUpper = 2;

// Writes value (0 to 0x7FFFFFFF) as UTF-8 into buffer (room for 6) and returns the byte count.
int EncodeUtf8(uint32_t value, uint8_t* buffer);
// Byte count EncodeUtf8 writes for value.
int Utf8Length(uint32_t value);

inline bool IsUtf8Continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the character that starts at p in UTF-8 mode: a lead byte with the continuation bytes
// that actually follow it (never more than it announces, never past a non-continuation byte, so
// never past the terminating zero); 1 for any other byte.
int Utf8CharLength(const uint8_t* p);

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_SCAN_H
