// vre_compile: argument checks, the sizing pass, the one allocation, code generation and the
// whole-pattern analyses.
#include <string.h>

#include "compiler.h"
#include "unicode.h"

namespace vre {
namespace {

// Top-level settings apply to the whole pattern, so text sized before such a setting may compile
// differently: x decides which spaces and comments are text, and i (in UTF-8 mode) how many case
// partners a class or a literal gets. The pattern is sized again with the final options until a
// sizing starts with the x and i settings it ends with. Comments can make the x settings alternate
// (each one hides the setting that selects it); the code is then generated with the options one
// sizing ended with, and the estimate is taken from the sizing that started with them.
// Byte mode sizes caseless text as it sizes the rest, so there only x counts.
constexpr int kMaxSizingRounds = 5;

uint32_t SizingModeBits(bool utf8) { return utf8 ? OptExtended | OptCaseless : OptExtended; }

int SizingMode(uint32_t options, uint32_t modeBits) {
  options &= modeBits;
  return ((options & OptExtended) != 0 ? 1 : 0) | ((options & OptCaseless) != 0 ? 2 : 0);
}

CompiledPattern* Refuse(const char** errorText, int* errorOffset, CompileError id, int offset) {
  *errorText = CompileErrorText(id);
  *errorOffset = offset;
  return nullptr;
}

}  // namespace
}  // namespace vre

using namespace vre;

extern "C" VRE_EXPORT CompiledPattern* vre_compile(const char* pattern, int options,
                                                   const char** errorText, int* errorOffset,
                                                   const CharTables* tables) {
  if (errorText == nullptr) return nullptr;
  *errorText = nullptr;
  if (errorOffset == nullptr) {
    *errorText = CompileErrorText(CompileError::kErrOffsetNull);
    return nullptr;
  }
  *errorOffset = 0;
  const uint32_t callerOptions = static_cast<uint32_t>(options);
  if ((callerOptions & ~static_cast<uint32_t>(kPublicCompileMask)) != 0) {
    return Refuse(errorText, errorOffset, CompileError::kErrUnknownOption, 0);
  }
  if (pattern == nullptr) pattern = "";  // a missing pattern is the empty one
  if (tables == nullptr) tables = kDefaultTables;

  const uint8_t* text = reinterpret_cast<const uint8_t*>(pattern);
  const CompileContext ctx{ViewTables(tables), text, (callerOptions & OptUtf8) != 0,
                           CurrentLineEnds()};
  const int patternLength = static_cast<int>(strlen(pattern));

  // Sizing.
  uint32_t start = callerOptions;
  SizingResult sizing{};
  SizingResult byStart[4] = {};  // the sizings by the x and i settings they started with
  bool sized[4] = {false, false, false, false};
  const uint32_t modeBits = SizingModeBits(ctx.utf8);
  for (int round = 0; round < kMaxSizingRounds; ++round) {
    const int startMode = SizingMode(start, modeBits);
    sizing = SizePattern(ctx, start);
    if (sizing.error != CompileError::kNone) {
      return Refuse(errorText, errorOffset, sizing.error,
                    static_cast<int>(sizing.errorAt - text));
    }
    byStart[startMode] = sizing;
    sized[startMode] = true;
    const int endMode = SizingMode(sizing.options, modeBits);
    if (endMode == startMode) break;
    if (sized[endMode]) {
      sizing.estimate = byStart[endMode].estimate;
      break;
    }
    start = (start & ~modeBits) | (sizing.options & modeBits);
  }
  if (sizing.estimate > kMaxEstimate) {
    return Refuse(errorText, errorOffset, CompileError::kErrTooLarge, 0);
  }

  // The one allocation.
  const size_t codeSize = static_cast<size_t>(sizing.estimate);
  const size_t total = sizeof(CompiledPattern) + codeSize;
  auto* re = static_cast<CompiledPattern*>(vre_malloc(total));
  if (re == nullptr) return Refuse(errorText, errorOffset, CompileError::kErrNoMemory, 0);
  re->magic = kPatternMagic;
  re->size = total;
  re->tables = tables;
  re->options = sizing.options & ~static_cast<uint32_t>(OptInGroup);
  re->groupCount = 0;
  re->highestBackReference = 0;
  re->firstByte = 0;
  re->requiredByte = 0;

  // Code generation: the outermost group is the whole pattern.
  CodeGen g{};
  g.ctx = &ctx;
  g.writer = MakeWriter(PatternCode(re), codeSize);
  g.p = text;
  Emit(g.writer, OpGroup);
  Emit16(g.writer, 0);
  int requiredByte = -1, literalCount = 0;
  bool ok = CompileGroup(g, re->options, -1, 0, false, -1, &requiredByte, &literalCount);
  if (ok) {
    re->groupCount = static_cast<uint8_t>(g.groupCount);
    re->highestBackReference = static_cast<uint8_t>(g.highestBackReference);
    if (*g.p != 0) {
      g.error = CompileError::kErrUnmatchedParentheses;
      g.errorAt = g.p;
      ok = false;
    }
  }
  if (ok) Emit(g.writer, OpEnd);
  if (g.writer.overflow) {
    g.error = CompileError::kErrCodeOverflow;
    g.errorAt = text + patternLength;
    ok = false;
  } else if (ok && g.highestBackReference > g.groupCount) {
    g.error = CompileError::kErrNoSuchGroup;
    g.errorAt = text + patternLength;
    ok = false;
  }
  if (!ok) {
    vre_free(re);
    return Refuse(errorText, errorOffset, g.error, static_cast<int>(g.errorAt - text));
  }

  // Whole-pattern analyses.
  const uint8_t* code = PatternCode(re);
  // Each analysis starts from the header's option word: the options one of them tracks through
  // the code are those in force where it looks, not the pattern's.
  const uint32_t headerOptions = re->options;
  int firstByte = -1;
  if ((callerOptions & OptAnchored) == 0) {
    if (IsAnchored(code, 0, headerOptions)) {
      re->options |= OptAnchored;
    } else if ((firstByte = FindFirstByte(code, 0, headerOptions)) >= 0) {
      re->firstByte = static_cast<uint8_t>(firstByte);
      re->options |= OptFirstByteKnown;
    } else if (IsStartOfLine(code, 0)) {
      re->options |= OptStartsAtLineStart;
    }
  }
  // A caseless part of a UTF-8 pattern may find its literal in other bytes (É for é): a required
  // byte that cannot stand for its character's case partners is dropped. (For k and s the match
  // entry also looks for the last byte of the Kelvin sign and the long s.)
  const bool foldsInUtf8 = (re->options & OptUtf8) && (re->options & (OptCaseless | OptCaseChanges));
  if (requiredByte >= 0 && foldsInUtf8 &&
      !FoldableByteShortcut(static_cast<uint8_t>(requiredByte))) {
    requiredByte = -1;
  }
  if (requiredByte >= 0 && (literalCount > 1 || firstByte < 0)) {
    re->requiredByte = static_cast<uint8_t>(requiredByte);
    re->options |= OptRequiredByteKnown;
  }
  return re;
}
