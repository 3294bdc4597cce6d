// Line-end policy: which bytes end a line is chosen at run time by gLineEndType (and
// gPlatformEndChar). The compiler and the matcher read the globals once, at the start of a compile
// or a vre_exec call, into a LineEnds record, and ask the predicates below about bytes and
// positions; no loop reads the globals itself.
#ifndef VUSK_ENGINE_COMPILE_LINE_END_H
#define VUSK_ENGINE_COMPILE_LINE_END_H

#include <stdint.h>

#include "vre.h"

namespace vre {

// The line-end type of one compile or one match. A type outside 0-4 has no line-end byte (so `.`
// takes every byte), yet no byte counts as part of a line either: ^ and $ in multiline mode, \Z, the
// start-of-line scan and extended-mode comments then find a line edge at every byte.
struct LineEnds {
  int first;             // a byte that ends a line, or -1
  int second;            // the other one under type 0 (CR or LF), else the same as first
  bool edgeAtEveryByte;  // a type outside 0-4
  uint8_t newline;       // the byte \n stands for: GetLineEndChar()
};

// The policy the globals describe now: both globals read once, the record chosen among constant
// ones (types 2 to 4 name fixed bytes; the others take gPlatformEndChar). Inline, since vre_exec
// calls it once per search and a search may be a few dozen instructions.
inline LineEnds CurrentLineEnds() {
  const uint32_t type = static_cast<uint32_t>(gLineEndType);
  const uint8_t platform = gPlatformEndChar;
  // Rows of types 0-4; types 0 and 1 then take gPlatformEndChar (one load and two tests instead
  // of the jump of a switch).
  static constexpr LineEnds kTypes[5] = {
      {10, 13, false, 0}, {0, 0, false, 0}, {13, 13, false, 13}, {10, 10, false, 10},
      {10, 10, false, 10}};
  if (type > 4) return {-1, -1, true, platform};
  LineEnds ends = kTypes[type];
  if (type < 2) {
    ends.newline = platform;
    if (type == 1) ends.first = ends.second = platform;
  }
  return ends;
}

// A line-end byte: `.` without dot-all does not take it.
inline bool IsLineEndByte(const LineEnds& ends, uint8_t byte) {
  return byte == ends.first || byte == ends.second;
}
// A byte at which a line ends for ^, $, \Z, the start-of-line scan and comments: a line-end byte,
// or any byte under a type outside 0-4.
inline bool EndsLine(const LineEnds& ends, uint8_t byte) {
  return ends.edgeAtEveryByte || IsLineEndByte(ends, byte);
}
// A line starts at the subject's start and after a byte that ends a line.
inline bool AtLineStart(const LineEnds& ends, const uint8_t* subjectStart,
                        const uint8_t* position) {
  return position == subjectStart || EndsLine(ends, position[-1]);
}
// A line ends at the subject's end and before a byte that ends a line.
inline bool AtLineEnd(const LineEnds& ends, const uint8_t* position, const uint8_t* subjectEnd) {
  return position == subjectEnd || EndsLine(ends, *position);
}
// The end of the subject, or the position before a last byte that ends a line (\Z).
inline bool AtEndOrFinalLineEnd(const LineEnds& ends, const uint8_t* position,
                                const uint8_t* subjectEnd) {
  return position == subjectEnd || (position + 1 == subjectEnd && EndsLine(ends, *position));
}

// The first line-end byte (IsLineEndByte) in [p, limit), or limit; memchr where one byte ends a
// line.
const uint8_t* FindLineEndByte(const LineEnds& ends, const uint8_t* p, const uint8_t* limit);

// The start-of-line scan: the first position from p on (p itself included, up to end) at which a
// line starts after p's own line, that is whose preceding byte ends a line; end when there is none.
// Uses memchr where the line end is one byte.
const uint8_t* NextLineStart(const LineEnds& ends, const uint8_t* p, const uint8_t* end);

enum LineEndTest : int {
  kIsLineEnd = 0,     // 1 if the byte ends a line under the current type
  kIsNotLineEnd = 1,  // 1 if it does not
};

// The documented single-byte test, reading the globals on every call: in mode kIsLineEnd whether
// the byte is a line-end byte, in mode kIsNotLineEnd whether it does not end a line. Only the low
// 8 bits of `byte` are compared. Under a type outside 0-4 both answers are 0.
int TestLineEnd(int byte, int mode);

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_LINE_END_H
