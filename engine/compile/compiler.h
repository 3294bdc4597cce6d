// Internal interface of the pattern compiler: the compile context, the item scanners both passes
// share, the sizing pass, the code generator and the whole-pattern analyses.
#ifndef VUSK_ENGINE_COMPILE_COMPILER_H
#define VUSK_ENGINE_COMPILE_COMPILER_H

#include <stddef.h>
#include <stdint.h>

#include "char_tables.h"
#include "code_writer.h"
#include "compile_errors.h"
#include "pattern_format.h"
#include "scan.h"

namespace vre {

// Run-time option bits carried by OpSetOptions.
inline constexpr uint32_t kRuntimeOptionBits = OptCaseless | OptMultiline | OptDotAll;
// Option letters of (?...) settings.
inline constexpr uint32_t kSettableOptions =
    OptCaseless | OptMultiline | OptDotAll | OptExtended | OptUngreedy | OptExtra;

// The largest estimate that still fits: every link of the code then fits in 16 bits.
inline constexpr int64_t kMaxEstimate = 65539;
// Literal runs end once they hold this many bytes.
inline constexpr int kRunLimit = 250;

// One literal run as both passes read it: the bytes it stores and where its last character starts.
struct LiteralRun {
  uint8_t bytes[256];
  int length;
  int lastCharStart;
};

// Reads a literal run starting at *p (whose first byte starts a character). On return *p is on the
// first byte that is not part of the run. False after an escape error (*p on the error position).
bool ScanLiteralRun(const CompileContext& ctx, const uint8_t** p, uint32_t options, int groupsSoFar,
                    LiteralRun* run, CompileError* error);

// Skips white space and '#' comments of extended mode at *p; true when something was skipped.
bool SkipExtendedSpace(const CompileContext& ctx, const uint8_t** p, uint32_t options);

// One character class as both passes read it.
// UTF-8 mode: a POSIX class or a type escape in a class, as a Unicode property term. Its ASCII half
// comes from the pattern's tables, as it does for the types outside classes.
struct ClassTerm {
  uint16_t mask;      // Unicode property bits: the term holds when a character has one of them
  bool complement;    // ... or, complemented, when it has none
  uint8_t ascii[16];  // members 0-127 (before the complement)
};

inline constexpr int kMaxClassRanges = 1024;
struct ClassRange {
  uint32_t first;
  uint32_t last;
};
inline constexpr int kMaxClassTerms = 32;

struct ClassScan {
  uint8_t bits[32];   // members 0-255, before the negation
  bool negated;
  int count;         // characters added; 10 or more once a POSIX class or type escape was added
  int lastChar;      // the last character added (its value)
  bool onePlainByte;  // the body is exactly one plain byte or \b
  // UTF-8 mode: members as sorted, disjoint character ranges (closed under case folding when
  // caseless) and property terms; `wide` when the class needs OpWideClass, of `wideLength` bytes.
  ClassRange ranges[kMaxClassRanges];
  int rangeCount;
  ClassTerm terms[kMaxClassTerms];
  int termCount;
  bool wide;
  int wideLength;
};

// True when OpNotChar can stand for a negated class of the one character c: always in byte mode;
// in UTF-8 mode for an ASCII character whose case partners, when caseless, are ASCII too.
bool NotCharHolds(int c, bool utf8, uint32_t options);

// Writes the OpWideClass item of a finished class: wideLength bytes.
void WriteWideClass(const ClassScan& cls, CodeWriter& w);

// Reads the class whose '[' is at *p; on return *p is on its closing ']'. With strict false (the
// sizing pass) only the escape errors stop it and the class errors of the code generator are
// passed over. False after an error, with *p on the error position.
bool ScanClass(const CompileContext& ctx, const uint8_t** p, uint32_t options, int groupsSoFar,
               bool strict, ClassScan* cls, CompileError* error);

// What a '(' opens, as both passes read it.
enum class GroupForm : uint8_t {
  kCapture,              // (
  kGroup,                // (?:  and the option group (?letters:
  kAssertion,            // (?=  (?!  (?<=  (?<!
  kAtomic,               // (?>
  kConditionNumber,      // (?(n)
  kConditionAssertion,   // (?( followed by an assertion, which is the first item of the group
  kComment,              // (?#...)
  kRecurse,              // (?R)
  kOptionSetting,        // (?letters)
};

struct GroupOpening {
  GroupForm form;
  uint8_t opcode;        // the opening opcode of a group form (OpGroup for a capture: its
                         // number is the caller's count)
  int condition;         // kConditionNumber: 1-99
  uint32_t set, clear;   // the option letters of kGroup and kOptionSetting
  bool optionLetters;    // kGroup was written with letters
  const uint8_t* next;   // where reading goes on: the first byte of the group's body, or after
                         // the item (comment, recursion, setting)
  const uint8_t* lastRead;  // the last byte of the opening read, where too deep a nesting is
                            // reported
  CompileError error;    // kNone, or the one error of the opening
  const uint8_t* errorAt;
};

// Reads the opening of the parenthesised form whose '(' is at p: its form, opcode, condition
// number, option letters and length, or its error with the position to report. Nothing is
// written; the sizing pass and the code generator both read every '(' through this.
GroupOpening ReadGroupOpening(const CompileContext& ctx, const uint8_t* p);

// Result of the sizing pass.
struct SizingResult {
  int64_t estimate;  // code length bound, saturated far above kMaxEstimate
  uint32_t options;  // the option word after top-level settings
  CompileError error;
  const uint8_t* errorAt;
};

// Sizes the pattern compiled with `options` (the caller's options, or the result of an earlier
// sizing when top-level settings changed extended mode).
SizingResult SizePattern(const CompileContext& ctx, uint32_t options);

// Code-generating state of one compile.
struct CodeGen {
  const CompileContext* ctx;
  CodeWriter writer;
  const uint8_t* p;  // pattern position
  int groupCount;
  int highestBackReference;
  CompileError error;
  const uint8_t* errorAt;
  LiteralRun run;  // scratch for the literal run being compiled
};

// Compiles one group whose opening opcode (with room for its link) is already written at
// groupStart. See the group compiler for the arguments.
bool CompileGroup(CodeGen& g, uint32_t options, int optionChange, size_t groupStart,
                  bool lookBehind, int conditionNumber, int* requiredByte, int* literalCount);

// Compiles one alternative up to '|', ')' or the end of the pattern.
bool CompileBranch(CodeGen& g, uint32_t options, int* optionChange, int* requiredByte,
                   int* literalCount);

// Number of characters every path from the opening opcode or OpAlt at `at` matches, or -1.
int64_t FindFixedLength(const uint8_t* code, size_t at, bool utf8);

// Position of the closing opcode of the group that opens at `at` (follows the forward links).
size_t FindGroupEnd(const uint8_t* code, size_t at);
// True for a conditional group with one alternative (it can match the empty string).
bool IsOneBranchConditional(const uint8_t* code, size_t at);

// The whole-pattern analyses; code is the outermost group, options the header's option word.
// Each is given only where it holds for every match: a match the shortcut skips could always have
// been found where it looks.
bool IsAnchored(const uint8_t* code, size_t group, uint32_t options);
int FindFirstByte(const uint8_t* code, size_t group, uint32_t options);
bool IsStartOfLine(const uint8_t* code, size_t group);

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_COMPILER_H
