// Compiled pattern format shared by the compiler, the study pass, the matcher, the information
// functions and the disassembler.
//
// A compiled pattern is one vre_malloc block: the CompiledPattern header directly followed by the
// byte code. The code is nested groups of items; every item is an opcode byte and its operands.
// Every walker steps over an item with ItemLength(), which is generated from the one opcode list
// below, so the operand sizes are written down exactly once.
#ifndef VUSK_ENGINE_COMPILE_PATTERN_FORMAT_H
#define VUSK_ENGINE_COMPILE_PATTERN_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include "vre.h"

namespace vre {

inline constexpr uint32_t kPatternMagic = 0x56524558;  // bytes 58 45 52 56 on little-endian

}  // namespace vre

// The header. Field order is fixed; the code follows directly after it.
struct CompiledPattern {
  uint32_t magic;
  size_t size;                // header plus estimated code length: the allocation size
  const CharTables* tables;   // never null
  uint32_t options;           // compile options, top-level settings and internal flags
  uint8_t groupCount;         // capturing groups, 0-99
  uint8_t highestBackReference;
  uint8_t firstByte;          // valid with OptFirstByteKnown
  uint8_t requiredByte;       // valid with OptRequiredByteKnown
  // The code starts at PatternCode(pattern).
};

namespace vre {

inline uint8_t* PatternCode(CompiledPattern* pattern) {
  return reinterpret_cast<uint8_t*>(pattern) + sizeof(CompiledPattern);
}
inline const uint8_t* PatternCode(const CompiledPattern* pattern) {
  return reinterpret_cast<const uint8_t*>(pattern) + sizeof(CompiledPattern);
}

// Operand kinds, which decide an item's length in bytes (opcode included).
enum class OperandKind : uint8_t {
  kNone,       // 1
  kByte,       // 2: a char, a type, a group number or run-time option bits
  kLink,       // 3: a 16-bit big-endian link or length
  kCountByte,  // 4: a 16-bit count, then a char or type
  kTwoCounts,  // 5: min count, max count
  kBitmap,     // 33: a 32-byte class bitmap
  kString,     // 2 + n: length byte n, then n bytes
};

// The opcode list: value, name, operand kind, dump name. Capturing groups 1-99 (values 71-169)
// share the last row's layout and are listed by the enum as a range.
#define VRE_OPCODES(X)                                     \
  X(0, OpEnd, kNone, "End")                                \
  X(1, OpStartOfSubject, kNone, "StartOfSubject")          \
  X(2, OpNotWordBoundary, kNone, "NotWordBoundary")        \
  X(3, OpWordBoundary, kNone, "WordBoundary")              \
  X(4, OpNotDigit, kNone, "NotDigit")                      \
  X(5, OpDigit, kNone, "Digit")                            \
  X(6, OpNotWhitespace, kNone, "NotWhitespace")            \
  X(7, OpWhitespace, kNone, "Whitespace")                  \
  X(8, OpNotWordChar, kNone, "NotWordChar")                \
  X(9, OpWordChar, kNone, "WordChar")                      \
  X(10, OpEndOrFinalLineEnd, kNone, "EndOrFinalLineEnd")   \
  X(11, OpEndOfSubject, kNone, "EndOfSubject")             \
  X(12, OpSetOptions, kByte, "SetOptions")                 \
  X(13, OpCircumflex, kNone, "Circumflex")                 \
  X(14, OpDollar, kNone, "Dollar")                         \
  X(15, OpAnyChar, kNone, "AnyChar")                       \
  X(16, OpChars, kString, "Chars")                         \
  X(17, OpNotChar, kByte, "NotChar")                       \
  X(18, OpStar, kByte, "Star")                             \
  X(19, OpMinStar, kByte, "MinStar")                       \
  X(20, OpPlus, kByte, "Plus")                             \
  X(21, OpMinPlus, kByte, "MinPlus")                       \
  X(22, OpQuery, kByte, "Query")                           \
  X(23, OpMinQuery, kByte, "MinQuery")                     \
  X(24, OpUpTo, kCountByte, "UpTo")                        \
  X(25, OpMinUpTo, kCountByte, "MinUpTo")                  \
  X(26, OpExact, kCountByte, "Exact")                      \
  X(27, OpNotStar, kByte, "NotStar")                       \
  X(28, OpNotMinStar, kByte, "NotMinStar")                 \
  X(29, OpNotPlus, kByte, "NotPlus")                       \
  X(30, OpNotMinPlus, kByte, "NotMinPlus")                 \
  X(31, OpNotQuery, kByte, "NotQuery")                     \
  X(32, OpNotMinQuery, kByte, "NotMinQuery")               \
  X(33, OpNotUpTo, kCountByte, "NotUpTo")                  \
  X(34, OpNotMinUpTo, kCountByte, "NotMinUpTo")            \
  X(35, OpNotExact, kCountByte, "NotExact")                \
  X(36, OpTypeStar, kByte, "TypeStar")                     \
  X(37, OpTypeMinStar, kByte, "TypeMinStar")               \
  X(38, OpTypePlus, kByte, "TypePlus")                     \
  X(39, OpTypeMinPlus, kByte, "TypeMinPlus")               \
  X(40, OpTypeQuery, kByte, "TypeQuery")                   \
  X(41, OpTypeMinQuery, kByte, "TypeMinQuery")             \
  X(42, OpTypeUpTo, kCountByte, "TypeUpTo")                \
  X(43, OpTypeMinUpTo, kCountByte, "TypeMinUpTo")          \
  X(44, OpTypeExact, kCountByte, "TypeExact")              \
  X(45, OpSuffixStar, kNone, "SuffixStar")                 \
  X(46, OpSuffixMinStar, kNone, "SuffixMinStar")           \
  X(47, OpSuffixPlus, kNone, "SuffixPlus")                 \
  X(48, OpSuffixMinPlus, kNone, "SuffixMinPlus")           \
  X(49, OpSuffixQuery, kNone, "SuffixQuery")               \
  X(50, OpSuffixMinQuery, kNone, "SuffixMinQuery")         \
  X(51, OpSuffixRange, kTwoCounts, "SuffixRange")          \
  X(52, OpSuffixMinRange, kTwoCounts, "SuffixMinRange")    \
  X(53, OpClass, kBitmap, "Class")                         \
  X(54, OpBackRef, kByte, "BackRef")                       \
  X(55, OpRecurse, kNone, "Recurse")                       \
  X(56, OpAlt, kLink, "Alt")                               \
  X(57, OpKet, kLink, "Ket")                               \
  X(58, OpKetRepeat, kLink, "KetRepeat")                   \
  X(59, OpKetMinRepeat, kLink, "KetMinRepeat")             \
  X(60, OpAssertAhead, kLink, "AssertAhead")               \
  X(61, OpAssertNotAhead, kLink, "AssertNotAhead")         \
  X(62, OpAssertBehind, kLink, "AssertBehind")             \
  X(63, OpAssertNotBehind, kLink, "AssertNotBehind")       \
  X(64, OpStepBack, kLink, "StepBack")                     \
  X(65, OpAtomicGroup, kLink, "AtomicGroup")               \
  X(66, OpConditional, kLink, "Conditional")               \
  X(67, OpCondGroupRef, kByte, "CondGroupRef")             \
  X(68, OpOptionalGroup, kNone, "OptionalGroup")           \
  X(69, OpMinOptionalGroup, kNone, "MinOptionalGroup")     \
  X(70, OpGroup, kLink, "Group")                           \
  X(71, OpCaptureGroup, kLink, "CaptureGroup")

enum Opcode : uint8_t {
#define VRE_OPCODE_ENUM(value, name, kind, dump) name = value,
  VRE_OPCODES(VRE_OPCODE_ENUM)
#undef VRE_OPCODE_ENUM
  OpLastCaptureGroup = 169,  // capturing group 99
};

// Family arithmetic used by compiler, matcher and study.
static_assert(OpMinStar == OpStar + 1 && OpMinPlus == OpPlus + 1 && OpMinQuery == OpQuery + 1 &&
              OpMinUpTo == OpUpTo + 1);
static_assert(OpNotStar == OpStar + 9 && OpNotExact == OpExact + 9);   // negated family: + 9
static_assert(OpTypeStar == OpStar + 18 && OpTypeExact == OpExact + 18);  // type family: + 18
static_assert(OpSuffixPlus == OpSuffixStar + 2 && OpSuffixQuery == OpSuffixStar + 4 &&
              OpSuffixRange == OpSuffixStar + 6 && OpSuffixMinRange == OpSuffixRange + 1);
static_assert(OpLastCaptureGroup == OpGroup + 99);

inline constexpr int kMaxCaptureGroups = 99;

// Capturing group number of an opcode, 0 for anything else.
inline constexpr int CaptureNumber(uint8_t op) {
  return (op >= OpCaptureGroup && op <= OpLastCaptureGroup) ? op - OpGroup : 0;
}
inline constexpr uint8_t CaptureOpcode(int number) { return static_cast<uint8_t>(OpGroup + number); }

// Operand kind of any byte value; values 170-255 are not opcodes.
inline constexpr bool IsOpcode(uint8_t op) { return op <= OpLastCaptureGroup; }
inline constexpr OperandKind KindOf(uint8_t op) {
  constexpr OperandKind kKinds[] = {
#define VRE_OPCODE_KIND(value, name, kind, dump) OperandKind::kind,
      VRE_OPCODES(VRE_OPCODE_KIND)
#undef VRE_OPCODE_KIND
  };
  return op < OpCaptureGroup ? kKinds[op] : OperandKind::kLink;
}

// Length in bytes of the item that starts at `item` (its opcode at item[0]), or 0 for a byte that
// is not an opcode. For OpChars it reads the length byte.
inline constexpr size_t ItemLength(const uint8_t* item) {
  if (!IsOpcode(item[0])) return 0;
  switch (KindOf(item[0])) {
    case OperandKind::kNone: return 1;
    case OperandKind::kByte: return 2;
    case OperandKind::kLink: return 3;
    case OperandKind::kCountByte: return 4;
    case OperandKind::kTwoCounts: return 5;
    case OperandKind::kBitmap: return 33;
    case OperandKind::kString: return 2 + static_cast<size_t>(item[1]);
  }
  return 0;
}

// Dump name of an opcode; capturing groups are all "CaptureGroup".
inline const char* OpcodeName(uint8_t op) {
  constexpr const char* kNames[] = {
#define VRE_OPCODE_NAME(value, name, kind, dump) dump,
      VRE_OPCODES(VRE_OPCODE_NAME)
#undef VRE_OPCODE_NAME
  };
  if (!IsOpcode(op)) return nullptr;
  return op < OpCaptureGroup ? kNames[op] : kNames[OpCaptureGroup];
}

// 16-bit operands (links, counts, lengths) are big-endian on every processor. These two helpers
// are the only code that packs or unpacks them.
inline constexpr unsigned Get16(const uint8_t* at) {
  return (static_cast<unsigned>(at[0]) << 8) | at[1];
}
inline void Put16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// Maximum for a link or 16-bit count.
inline constexpr unsigned kMax16 = 0xFFFF;

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_PATTERN_FORMAT_H
