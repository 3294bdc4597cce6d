// The checked writer: every byte the compiler puts into a compiled pattern's code goes through
// these functions, which test it against the limit the sizing pass computed. A write that would
// pass the limit is not made; it raises the sticky overflow flag, which the compiler turns into
// "internal error: code overflow". Positions are offsets from the start of the code.
#ifndef VUSK_ENGINE_COMPILE_CODE_WRITER_H
#define VUSK_ENGINE_COMPILE_CODE_WRITER_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pattern_format.h"

namespace vre {

struct CodeWriter {
  uint8_t* start;
  uint8_t* cursor;
  uint8_t* limit;
  bool overflow;
};

inline CodeWriter MakeWriter(uint8_t* start, size_t capacity) {
  return CodeWriter{start, start, start + capacity, false};
}

inline size_t Offset(const CodeWriter& w) { return static_cast<size_t>(w.cursor - w.start); }

// True when n more bytes fit at the cursor; raises the flag otherwise. A debug build stops here,
// because a shortfall means the sizing pass under-estimated a construct.
inline bool Room(CodeWriter& w, size_t n) {
  if (w.overflow) return false;
  if (n > static_cast<size_t>(w.limit - w.cursor)) {
    w.overflow = true;
    assert(!"sizing pass under-estimated the code");
    return false;
  }
  return true;
}

inline void Emit(CodeWriter& w, uint8_t byte) {
  if (Room(w, 1)) *w.cursor++ = byte;
}

inline void Emit16(CodeWriter& w, unsigned value) {
  if (value > kMax16) {
    w.overflow = true;
    return;
  }
  if (Room(w, 2)) {
    Put16(w.cursor, value);
    w.cursor += 2;
  }
}

inline void EmitBytes(CodeWriter& w, const uint8_t* bytes, size_t n) {
  if (n != 0 && Room(w, n)) {
    memcpy(w.cursor, bytes, n);
    w.cursor += n;
  }
}

// Appends a copy of the n bytes already written at `from`.
inline void EmitCopy(CodeWriter& w, size_t from, size_t n) {
  if (from + n > Offset(w)) {
    w.overflow = true;
    return;
  }
  if (n != 0 && Room(w, n)) {
    memcpy(w.cursor, w.start + from, n);
    w.cursor += n;
  }
}

// Moves everything from `at` to the cursor up by n bytes (an overlapping move) and leaves the n
// bytes at `at` to be rewritten with Patch.
inline void OpenGap(CodeWriter& w, size_t at, size_t n) {
  if (at > Offset(w)) {
    w.overflow = true;
    return;
  }
  if (Room(w, n)) {
    memmove(w.start + at + n, w.start + at, Offset(w) - at);
    w.cursor += n;
  }
}

// Rewrites a byte or a 16-bit operand that was already written.
inline void Patch(CodeWriter& w, size_t at, uint8_t byte) {
  if (at < Offset(w)) {
    w.start[at] = byte;
  } else {
    w.overflow = true;
  }
}
inline void Patch16(CodeWriter& w, size_t at, unsigned value) {
  if (value > kMax16 || at + 2 > Offset(w)) {
    w.overflow = true;
    return;
  }
  Put16(w.start + at, value);
}

// Moves the cursor back to an earlier position (the code after it is abandoned).
inline void Rewind(CodeWriter& w, size_t to) {
  if (to <= Offset(w)) w.cursor = w.start + to;
}

// Puts a byte at the cursor without advancing: a stop mark for a walk over unfinished code.
inline void PutMark(CodeWriter& w, uint8_t byte) {
  if (Room(w, 1)) *w.cursor = byte;
}

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_CODE_WRITER_H
