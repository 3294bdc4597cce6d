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

#include "char_tables.h"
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

// Operand layouts, which decide an item's length in bytes (opcode included). The named sizes are
// the only place the widths of links, counts and class bitmaps are written down.
inline constexpr size_t kLinkSize = 2;     // a 16-bit big-endian link
inline constexpr size_t kCountSize = 2;    // a 16-bit big-endian count or length
inline constexpr size_t kBitmapSize = 32;  // a class bitmap: one bit per byte value

enum class OperandKind : uint8_t {
  kNone,       // the opcode alone
  kByte,       // a char, a type, a group number or run-time option bits
  kLink,       // a link, or a 16-bit length
  kCountByte,  // a 16-bit count, then a char or type
  kTwoCounts,  // min count, max count
  kBitmap,     // a class bitmap
  kString,     // length byte n, then n bytes
  kSized,      // a 16-bit length of the whole item, then its fields (OpWideClass)
};

// Length of an item of a layout; for kString the length without its n bytes.
inline constexpr size_t LayoutLength(OperandKind kind) {
  switch (kind) {
    case OperandKind::kNone: return 1;
    case OperandKind::kByte: return 2;
    case OperandKind::kLink: return 1 + kLinkSize;
    case OperandKind::kCountByte: return 1 + kCountSize + 1;
    case OperandKind::kTwoCounts: return 1 + 2 * kCountSize;
    case OperandKind::kBitmap: return 1 + kBitmapSize;
    case OperandKind::kString: return 2;
    case OperandKind::kSized: return 1 + kCountSize;
  }
  return 0;
}

// An opcode with its link: an opening opcode, OpAlt or a closing opcode. The first item of a
// branch starts this far after its opening opcode or OpAlt.
inline constexpr size_t kLinkItemLength = LayoutLength(OperandKind::kLink);

// How many characters an item matches, as the fixed-length measure of look-behind branches reads
// it.
enum class Width : uint8_t {
  kNone,      // not an item of a branch: OpAlt, a closing opcode or OpEnd ends one
  kZero,      // a test of the position, an option change, a look-behind step or a condition
  kOne,       // exactly one character
  kRun,       // the characters of its string
  kCount,     // exactly its count of characters (the exact repeats)
  kClass,     // one character, or what its repeat suffix says
  kGroup,     // what its branches match: a group that consumes
  kVariable,  // no fixed number
};

// Repeat form of the repeat opcodes and suffixes. The order is that of every repeat family.
enum class Repeat : uint8_t {
  kNone, kStar, kMinStar, kPlus, kMinPlus, kQuery, kMinQuery, kUpTo, kMinUpTo, kExact, kRange,
  kMinRange,
};

// Properties of an opcode, one bit each.
enum OpcodeFlag : uint32_t {
  kOpensGroup = 1u << 0,    // forward link, branches, a closing opcode
  kClosesGroup = 1u << 1,   // backward link to its opening opcode
  kEndsBranch = 1u << 2,    // OpAlt, a closing opcode, OpEnd
  kAssertion = 1u << 3,     // a group that matches no characters (look-ahead, look-behind)
  kBehind = 1u << 4,        // a look-behind group
  kNegated = 1u << 5,       // a negative assertion, or a negated character type
  kEdgeTest = 1u << 6,      // tests an edge of the subject or of a line: \A ^ $ \Z \z
  kTypeOperand = 1u << 7,   // may be the type operand of a type repeat: the types and '.'
  kDigitTest = 1u << 8,     // one byte tested for the digit bit of the character types
  kSpaceTest = 1u << 9,     // ... for the space bit
  kWordTest = 1u << 10,     // ... for the word bit
  kOfChar = 1u << 11,       // a repeat of its char operand
  kOfNotChar = 1u << 12,    // a repeat of any character but its char operand
  kOfType = 1u << 13,       // a repeat of its type operand
  kSuffix = 1u << 14,       // a repeat suffix of the class or back reference before it
  kTakesSuffix = 1u << 15,  // may be followed by a repeat suffix: OpClass, OpWideClass, OpBackRef
};
inline constexpr uint32_t kCharTypeTest = kDigitTest | kSpaceTest | kWordTest;
inline constexpr uint32_t kRepeatOfItem = kOfChar | kOfNotChar | kOfType;

// The opcode list: value, name, operand layout, width, repeat form, properties, dump name. Every
// walker of the byte code reads these columns (through InfoOf) instead of listing opcodes of its
// own. Capturing groups 1-99 (values 71-169) share the last row and are listed by the enum as a
// range.
#define VRE_OPCODES(X)                                                                          \
  X(0, OpEnd, kNone, kNone, kNone, kEndsBranch, "End")                                          \
  X(1, OpStartOfSubject, kNone, kZero, kNone, kEdgeTest, "StartOfSubject")                      \
  X(2, OpNotWordBoundary, kNone, kZero, kNone, 0, "NotWordBoundary")                            \
  X(3, OpWordBoundary, kNone, kZero, kNone, 0, "WordBoundary")                                  \
  X(4, OpNotDigit, kNone, kOne, kNone, kTypeOperand | kDigitTest | kNegated, "NotDigit")        \
  X(5, OpDigit, kNone, kOne, kNone, kTypeOperand | kDigitTest, "Digit")                         \
  X(6, OpNotWhitespace, kNone, kOne, kNone, kTypeOperand | kSpaceTest | kNegated,               \
    "NotWhitespace")                                                                            \
  X(7, OpWhitespace, kNone, kOne, kNone, kTypeOperand | kSpaceTest, "Whitespace")               \
  X(8, OpNotWordChar, kNone, kOne, kNone, kTypeOperand | kWordTest | kNegated, "NotWordChar")   \
  X(9, OpWordChar, kNone, kOne, kNone, kTypeOperand | kWordTest, "WordChar")                    \
  X(10, OpEndOrFinalLineEnd, kNone, kZero, kNone, kEdgeTest, "EndOrFinalLineEnd")               \
  X(11, OpEndOfSubject, kNone, kZero, kNone, kEdgeTest, "EndOfSubject")                         \
  X(12, OpSetOptions, kByte, kZero, kNone, 0, "SetOptions")                                     \
  X(13, OpCircumflex, kNone, kZero, kNone, kEdgeTest, "Circumflex")                             \
  X(14, OpDollar, kNone, kZero, kNone, kEdgeTest, "Dollar")                                     \
  X(15, OpAnyChar, kNone, kOne, kNone, kTypeOperand, "AnyChar")                                 \
  X(16, OpChars, kString, kRun, kNone, 0, "Chars")                                              \
  X(17, OpNotChar, kByte, kOne, kNone, 0, "NotChar")                                            \
  X(18, OpStar, kByte, kVariable, kStar, kOfChar, "Star")                                       \
  X(19, OpMinStar, kByte, kVariable, kMinStar, kOfChar, "MinStar")                              \
  X(20, OpPlus, kByte, kVariable, kPlus, kOfChar, "Plus")                                       \
  X(21, OpMinPlus, kByte, kVariable, kMinPlus, kOfChar, "MinPlus")                              \
  X(22, OpQuery, kByte, kVariable, kQuery, kOfChar, "Query")                                    \
  X(23, OpMinQuery, kByte, kVariable, kMinQuery, kOfChar, "MinQuery")                           \
  X(24, OpUpTo, kCountByte, kVariable, kUpTo, kOfChar, "UpTo")                                  \
  X(25, OpMinUpTo, kCountByte, kVariable, kMinUpTo, kOfChar, "MinUpTo")                         \
  X(26, OpExact, kCountByte, kCount, kExact, kOfChar, "Exact")                                  \
  X(27, OpNotStar, kByte, kVariable, kStar, kOfNotChar, "NotStar")                              \
  X(28, OpNotMinStar, kByte, kVariable, kMinStar, kOfNotChar, "NotMinStar")                     \
  X(29, OpNotPlus, kByte, kVariable, kPlus, kOfNotChar, "NotPlus")                              \
  X(30, OpNotMinPlus, kByte, kVariable, kMinPlus, kOfNotChar, "NotMinPlus")                     \
  X(31, OpNotQuery, kByte, kVariable, kQuery, kOfNotChar, "NotQuery")                           \
  X(32, OpNotMinQuery, kByte, kVariable, kMinQuery, kOfNotChar, "NotMinQuery")                  \
  X(33, OpNotUpTo, kCountByte, kVariable, kUpTo, kOfNotChar, "NotUpTo")                         \
  X(34, OpNotMinUpTo, kCountByte, kVariable, kMinUpTo, kOfNotChar, "NotMinUpTo")                \
  X(35, OpNotExact, kCountByte, kCount, kExact, kOfNotChar, "NotExact")                         \
  X(36, OpTypeStar, kByte, kVariable, kStar, kOfType, "TypeStar")                               \
  X(37, OpTypeMinStar, kByte, kVariable, kMinStar, kOfType, "TypeMinStar")                      \
  X(38, OpTypePlus, kByte, kVariable, kPlus, kOfType, "TypePlus")                               \
  X(39, OpTypeMinPlus, kByte, kVariable, kMinPlus, kOfType, "TypeMinPlus")                      \
  X(40, OpTypeQuery, kByte, kVariable, kQuery, kOfType, "TypeQuery")                            \
  X(41, OpTypeMinQuery, kByte, kVariable, kMinQuery, kOfType, "TypeMinQuery")                   \
  X(42, OpTypeUpTo, kCountByte, kVariable, kUpTo, kOfType, "TypeUpTo")                          \
  X(43, OpTypeMinUpTo, kCountByte, kVariable, kMinUpTo, kOfType, "TypeMinUpTo")                 \
  X(44, OpTypeExact, kCountByte, kCount, kExact, kOfType, "TypeExact")                          \
  X(45, OpSuffixStar, kNone, kVariable, kStar, kSuffix, "SuffixStar")                           \
  X(46, OpSuffixMinStar, kNone, kVariable, kMinStar, kSuffix, "SuffixMinStar")                  \
  X(47, OpSuffixPlus, kNone, kVariable, kPlus, kSuffix, "SuffixPlus")                           \
  X(48, OpSuffixMinPlus, kNone, kVariable, kMinPlus, kSuffix, "SuffixMinPlus")                  \
  X(49, OpSuffixQuery, kNone, kVariable, kQuery, kSuffix, "SuffixQuery")                        \
  X(50, OpSuffixMinQuery, kNone, kVariable, kMinQuery, kSuffix, "SuffixMinQuery")               \
  X(51, OpSuffixRange, kTwoCounts, kVariable, kRange, kSuffix, "SuffixRange")                   \
  X(52, OpSuffixMinRange, kTwoCounts, kVariable, kMinRange, kSuffix, "SuffixMinRange")          \
  X(53, OpClass, kBitmap, kClass, kNone, kTakesSuffix, "Class")                                 \
  X(54, OpBackRef, kByte, kVariable, kNone, kTakesSuffix, "BackRef")                            \
  X(55, OpRecurse, kNone, kVariable, kNone, 0, "Recurse")                                       \
  X(56, OpAlt, kLink, kNone, kNone, kEndsBranch, "Alt")                                         \
  X(57, OpKet, kLink, kNone, kNone, kClosesGroup | kEndsBranch, "Ket")                          \
  X(58, OpKetRepeat, kLink, kNone, kNone, kClosesGroup | kEndsBranch, "KetRepeat")              \
  X(59, OpKetMinRepeat, kLink, kNone, kNone, kClosesGroup | kEndsBranch, "KetMinRepeat")        \
  X(60, OpAssertAhead, kLink, kZero, kNone, kOpensGroup | kAssertion, "AssertAhead")            \
  X(61, OpAssertNotAhead, kLink, kZero, kNone, kOpensGroup | kAssertion | kNegated,             \
    "AssertNotAhead")                                                                           \
  X(62, OpAssertBehind, kLink, kZero, kNone, kOpensGroup | kAssertion | kBehind, "AssertBehind") \
  X(63, OpAssertNotBehind, kLink, kZero, kNone, kOpensGroup | kAssertion | kBehind | kNegated,  \
    "AssertNotBehind")                                                                          \
  X(64, OpStepBack, kLink, kZero, kNone, 0, "StepBack")                                         \
  X(65, OpAtomicGroup, kLink, kGroup, kNone, kOpensGroup, "AtomicGroup")                        \
  X(66, OpConditional, kLink, kGroup, kNone, kOpensGroup, "Conditional")                        \
  X(67, OpCondGroupRef, kByte, kZero, kNone, 0, "CondGroupRef")                                 \
  X(68, OpOptionalGroup, kNone, kVariable, kNone, 0, "OptionalGroup")                           \
  X(69, OpMinOptionalGroup, kNone, kVariable, kNone, 0, "MinOptionalGroup")                     \
  X(70, OpGroup, kLink, kGroup, kNone, kOpensGroup, "Group")                                    \
  X(71, OpCaptureGroup, kLink, kGroup, kNone, kOpensGroup, "CaptureGroup")

// Opcodes above the capturing groups, in value order from 170 on; their rows follow the one that
// capturing groups share.
//
// OpWideClass: a class of UTF-8 mode with members above 255 that OpClass cannot describe:
//   16-bit item length L, 32-byte bitmap of the members 0-255 (final), flags (kWideClassNegated:
//   the rest applies to characters above 255 inverted), term count T, T terms of 16-bit Unicode
//   property mask and a complement byte, 16-bit range count R, R ranges of two 32-bit characters
//   (first, last; sorted, disjoint, all above 255). L = 39 + 3T + 8R. A character above 255 is a
//   member when (it lies in a range, or some term holds for it: its properties meet the mask,
//   or, complemented, they do not) differs from the flag. Like OpClass it may take a suffix.
#define VRE_HIGH_OPCODES(X) \
  X(170, OpWideClass, kSized, kClass, kNone, kTakesSuffix, "WideClass")

enum Opcode : uint8_t {
#define VRE_OPCODE_ENUM(value, name, layout, width, form, flags, dump) name = value,
  VRE_OPCODES(VRE_OPCODE_ENUM)
  OpLastCaptureGroup = 169,  // capturing group 99
  VRE_HIGH_OPCODES(VRE_OPCODE_ENUM)
#undef VRE_OPCODE_ENUM
  OpLastOpcode = OpWideClass,
};

// Fields of an OpWideClass item.
inline constexpr uint8_t kWideClassNegated = 0x01;
inline constexpr size_t kWideClassHeader = 39;  // L without terms and ranges
inline constexpr size_t kWideBitmap = 3, kWideFlags = 35, kWideTermCount = 36, kWideTerms = 37;

// Family arithmetic used by compiler, matcher and study.
static_assert(OpMinStar == OpStar + 1 && OpMinPlus == OpPlus + 1 && OpMinQuery == OpQuery + 1 &&
              OpMinUpTo == OpUpTo + 1);
static_assert(OpNotStar == OpStar + 9 && OpNotExact == OpExact + 9);   // negated family: + 9
static_assert(OpTypeStar == OpStar + 18 && OpTypeExact == OpExact + 18);  // type family: + 18
static_assert(OpSuffixPlus == OpSuffixStar + 2 && OpSuffixQuery == OpSuffixStar + 4 &&
              OpSuffixRange == OpSuffixStar + 6 && OpSuffixMinRange == OpSuffixRange + 1);
static_assert(OpLastCaptureGroup == OpGroup + 99);

inline constexpr int kMaxCaptureGroups = 99;

// One row of the opcode list.
struct OpcodeInfo {
  OperandKind layout;
  Width width;
  Repeat form;
  uint32_t flags;
  const char* dump;
};

// The rows, indexed by opcode value up to OpCaptureGroup, then those of the opcodes above the
// capturing groups, then one for bytes that are no opcode.
inline constexpr OpcodeInfo kOpcodeInfo[] = {
#define VRE_OPCODE_INFO(value, name, layout, width, form, flags, dump) \
  {OperandKind::layout, Width::width, Repeat::form, (flags), dump},
    VRE_OPCODES(VRE_OPCODE_INFO)
    VRE_HIGH_OPCODES(VRE_OPCODE_INFO)
#undef VRE_OPCODE_INFO
    {OperandKind::kNone, Width::kVariable, Repeat::kNone, 0, nullptr},
};
inline constexpr size_t kNotAnOpcodeRow = sizeof kOpcodeInfo / sizeof kOpcodeInfo[0] - 1;
inline constexpr size_t kFirstHighRow = OpCaptureGroup + 1;

// The rows are looked up by position: each row must sit at the index of its value.
inline constexpr bool RowsInValueOrder() {
  constexpr int kValues[] = {
#define VRE_OPCODE_VALUE(value, name, layout, width, form, flags, dump) value,
      VRE_OPCODES(VRE_OPCODE_VALUE)
#undef VRE_OPCODE_VALUE
  };
  for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
    if (kValues[i] != static_cast<int>(i)) return false;
  }
  constexpr int kHighValues[] = {
#define VRE_OPCODE_VALUE(value, name, layout, width, form, flags, dump) value,
      VRE_HIGH_OPCODES(VRE_OPCODE_VALUE)
#undef VRE_OPCODE_VALUE
  };
  for (size_t i = 0; i < sizeof kHighValues / sizeof kHighValues[0]; ++i) {
    if (kHighValues[i] != OpLastCaptureGroup + 1 + static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(RowsInValueOrder(), "opcode rows must be listed in value order, without gaps");
static_assert(kNotAnOpcodeRow == kFirstHighRow + (OpLastOpcode - OpLastCaptureGroup));

// 16-bit operands (links, counts, lengths) are big-endian on every processor. These two helpers
// are the only code that packs or unpacks them.
inline constexpr unsigned Get16(const uint8_t* at) {
  return (static_cast<unsigned>(at[0]) << 8) | at[1];
}
inline void Put16(uint8_t* at, unsigned value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// Capturing group number of an opcode, 0 for anything else.
inline constexpr int CaptureNumber(uint8_t op) {
  return (op >= OpCaptureGroup && op <= OpLastCaptureGroup) ? op - OpGroup : 0;
}
inline constexpr uint8_t CaptureOpcode(int number) { return static_cast<uint8_t>(OpGroup + number); }

// Values above OpLastOpcode are not opcodes.
inline constexpr bool IsOpcode(uint8_t op) { return op <= OpLastOpcode; }

// The row of any byte value: capturing groups share one row, a byte that is no opcode gets a row
// without properties (and no dump name).
inline constexpr const OpcodeInfo& InfoOf(uint8_t op) {
  return kOpcodeInfo[op < OpCaptureGroup       ? op
                     : op <= OpLastCaptureGroup ? static_cast<size_t>(OpCaptureGroup)
                     : IsOpcode(op)             ? kFirstHighRow + (op - OpLastCaptureGroup - 1)
                                                : kNotAnOpcodeRow];
}
inline constexpr OperandKind KindOf(uint8_t op) { return InfoOf(op).layout; }
inline constexpr bool HasFlag(uint8_t op, uint32_t flag) { return (InfoOf(op).flags & flag) != 0; }

// A group that consumes what its branches match: plain, capturing, atomic, conditional.
inline constexpr bool IsGroupOpener(uint8_t op) { return InfoOf(op).width == Width::kGroup; }
// Any opcode followed by branches: the group openers and the assertions.
inline constexpr bool OpensGroup(uint8_t op) { return HasFlag(op, kOpensGroup); }
inline constexpr bool ClosesGroup(uint8_t op) { return HasFlag(op, kClosesGroup); }
// A positive look-ahead: what follows must begin as one of its branches does.
inline constexpr bool IsLookAhead(uint8_t op) {
  return (InfoOf(op).flags & (kAssertion | kNegated | kBehind)) == kAssertion;
}
// One of the single-item types \D \d \S \s \W \w, which test one byte against the character types.
inline constexpr bool IsCharType(uint8_t op) { return HasFlag(op, kCharTypeTest); }
inline constexpr bool IsRepeatSuffix(uint8_t op) { return HasFlag(op, kSuffix); }

// The character-type bit and the class bitmap that a character-type test reads.
inline constexpr uint8_t CharTypeBit(uint8_t op) {
  return HasFlag(op, kDigitTest) ? kCharDigit : HasFlag(op, kSpaceTest) ? kCharSpace : kCharWord;
}
inline constexpr int CharTypeBitmap(uint8_t op) {
  return HasFlag(op, kDigitTest) ? kBitmapDigit : HasFlag(op, kSpaceTest) ? kBitmapSpace
                                                                           : kBitmapWord;
}

// Length of an item whose layout has no length byte; the matcher steps over items it knows by
// name with it, so that the step is a constant.
inline constexpr size_t LengthOf(uint8_t op) { return LayoutLength(KindOf(op)); }

// Length in bytes of the item that starts at `item` (its opcode at item[0]), or 0 for a byte that
// is not an opcode or an item too short for its own fields. For OpChars it reads the length byte,
// for OpWideClass its 16-bit length.
inline constexpr size_t ItemLength(const uint8_t* item) {
  if (!IsOpcode(item[0])) return 0;
  const OperandKind kind = KindOf(item[0]);
  if (kind == OperandKind::kSized) {
    const size_t length = (static_cast<size_t>(item[1]) << 8) | item[2];
    return length >= kWideClassHeader ? length : 0;
  }
  return LayoutLength(kind) + (kind == OperandKind::kString ? static_cast<size_t>(item[1]) : 0);
}

// The char or type operand of a repeat of an item (18-44): after the count in the counted forms.
inline constexpr size_t RepeatOperandOffset(uint8_t op) {
  return KindOf(op) == OperandKind::kCountByte ? 1 + kCountSize : 1;
}
// A repeat form that needs at least one unit: plus and exact (for an exact repeat, the compiler
// never writes a count of 0).
inline constexpr bool NeedsOneUnit(Repeat form) {
  return form == Repeat::kPlus || form == Repeat::kMinPlus || form == Repeat::kExact;
}

// How often a repeat takes its unit: a repeat of an item (18-44) or a repeat suffix (45-52), read
// from the form column and the item's counts. An opcode without a repeat form reads as "exactly
// once"; a caller that looks for a suffix after a class tests IsRepeatSuffix first, since the next
// item may be a repeat of its own.
inline constexpr int64_t kNoUpperBound = 2147483647;
struct RepeatCount {
  int64_t minimum;
  int64_t maximum;  // kNoUpperBound when there is none
  bool lazy;
};
inline constexpr RepeatCount RepeatCountOf(const uint8_t* item) {
  switch (InfoOf(item[0]).form) {
    case Repeat::kStar: return {0, kNoUpperBound, false};
    case Repeat::kMinStar: return {0, kNoUpperBound, true};
    case Repeat::kPlus: return {1, kNoUpperBound, false};
    case Repeat::kMinPlus: return {1, kNoUpperBound, true};
    case Repeat::kQuery: return {0, 1, false};
    case Repeat::kMinQuery: return {0, 1, true};
    case Repeat::kUpTo: return {0, Get16(item + 1), false};
    case Repeat::kMinUpTo: return {0, Get16(item + 1), true};
    case Repeat::kExact: return {Get16(item + 1), Get16(item + 1), false};
    case Repeat::kRange:
    case Repeat::kMinRange: {
      const unsigned maximum = Get16(item + 1 + kCountSize);  // 0: no upper bound
      return {Get16(item + 1), maximum == 0 ? kNoUpperBound : maximum,
              InfoOf(item[0]).form == Repeat::kMinRange};
    }
    case Repeat::kNone: break;
  }
  return {1, 1, false};
}

// A repeat form without an upper bound: star and plus.
inline constexpr bool IsUnbounded(Repeat form) {
  return form == Repeat::kStar || form == Repeat::kMinStar || form == Repeat::kPlus ||
         form == Repeat::kMinPlus;
}

// Dump name of an opcode; capturing groups are all "CaptureGroup".
inline constexpr const char* OpcodeName(uint8_t op) { return InfoOf(op).dump; }

// Maximum for a link or 16-bit count.
inline constexpr unsigned kMax16 = 0xFFFF;

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_PATTERN_FORMAT_H
