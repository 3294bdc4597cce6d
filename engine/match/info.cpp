// Information about a compiled pattern: the version text, vre_info and vre_fullinfo.
#include <stddef.h>
#include <stdint.h>

#include "pattern_format.h"
#include "study.h"

namespace {

#define VRE_TEXT(x) #x
#define VRE_NUMBER(x) VRE_TEXT(x)
constexpr char kVersion[] = VRE_NUMBER(VRE_VERSION_MAJOR) "." VRE_NUMBER(VRE_VERSION_MINOR) " 22-Dec-2026";

// The caller-visible compile options of a pattern.
constexpr uint32_t kVisibleOptions = kPublicCompileMask;

// InfoFirstByte: the first byte when known, -1 for a pattern that starts at line starts, else -2.
int FirstByteInfo(const CompiledPattern* pattern) {
  if (pattern->options & OptFirstByteKnown) return pattern->firstByte;
  if (pattern->options & OptStartsAtLineStart) return -1;
  return -2;
}

// InfoLookBehind: the step-back lengths of the code added up, or -1 when a recursion may enter a
// look-behind again from inside it.
int LookBehindInfo(const CompiledPattern* pattern) {
  const uint8_t* code = vre::PatternCode(pattern);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
  long long steps = 0;
  bool recursion = false;
  while (code < end && *code != vre::OpEnd) {
    if (*code == vre::OpStepBack) steps += vre::Get16(code + 1);
    if (*code == vre::OpRecurse) recursion = true;
    const size_t length = vre::ItemLength(code);
    if (length == 0) return -1;  // not code this engine made: no bound can be told
    code += length;
  }
  if (steps > 0 && recursion) return -1;
  return steps > INT32_MAX ? -1 : static_cast<int>(steps);
}

}  // namespace

extern "C" {

VRE_EXPORT const char* vre_version(void) { return kVersion; }

VRE_EXPORT int vre_info(const CompiledPattern* pattern, int* options, int* firstByte) {
  if (pattern == nullptr) return ResultMissingArgument;
  if (pattern->magic != vre::kPatternMagic) return ResultNotCompiled;
  if (options != nullptr) *options = static_cast<int>(pattern->options & kVisibleOptions);
  if (firstByte != nullptr) *firstByte = FirstByteInfo(pattern);
  return pattern->groupCount;
}

VRE_EXPORT int vre_fullinfo(const CompiledPattern* pattern, const StudyData* study, int item,
                            void* where) {
  if (pattern == nullptr || where == nullptr) return ResultMissingArgument;
  if (pattern->magic != vre::kPatternMagic) return ResultNotCompiled;
  switch (item) {
    case InfoOptionBits:
      *static_cast<int*>(where) = static_cast<int>(pattern->options & kVisibleOptions);
      return 0;
    case InfoCompiledSize:
      *static_cast<size_t*>(where) = pattern->size;
      return 0;
    case InfoGroupCount:
      *static_cast<int*>(where) = pattern->groupCount;
      return 0;
    case InfoHighestBackReference:
      *static_cast<int*>(where) = pattern->highestBackReference;
      return 0;
    case InfoFirstByte:
      *static_cast<int*>(where) = FirstByteInfo(pattern);
      return 0;
    case InfoStartBitmap:
      *static_cast<const unsigned char**>(where) =
          (study != nullptr && (study->flags & kStudyHasStartBitmap)) ? study->startBitmap : nullptr;
      return 0;
    case InfoRequiredByte:
      *static_cast<int*>(where) =
          (pattern->options & OptRequiredByteKnown) ? pattern->requiredByte : -1;
      return 0;
    case InfoLookBehind:
      *static_cast<int*>(where) = LookBehindInfo(pattern);
      return 0;
    default:
      return ResultInvalidOption;
  }
}

}  // extern "C"
