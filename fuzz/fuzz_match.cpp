// Compiles an arbitrary pattern, studies it, matches it against an arbitrary subject with
// arbitrary exec options and start offset, and expands a template against the match. Nothing
// may read outside the pattern, the subject or the vector, and every reported offset must lie
// inside the subject.
//
// Input: two bytes of compile options, two bytes of exec options, one byte of start offset, one
// byte of line-end type, then the pattern up to its first zero byte, then the subject (the rest;
// its own copy, so that a read past its end is caught). Every call is made again with the
// matcher's shortcuts switched off, which must not change the answer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "matcher.h"
#include "vre.h"
#include "fuzz_limits.h"

namespace {

void CheckPairs(const int* vector, int count, int length) {
  for (int i = 0; i < 2 * count; ++i) {
    if (vector[i] < -1 || vector[i] > length) abort();
  }
  if (vector[0] < 0 || vector[1] < vector[0]) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int compileOptions = ((data[0] << 8) | data[1]) & kPublicCompileMask;
  // Mostly valid exec options; now and then an invalid bit, which must be refused.
  int execOptions = ((data[2] << 8) | data[3]) & kPublicExecuteMask;
  if (data[2] == 0xFF) execOptions |= 0x1;
  gLineEndType = data[5] % 6;
  const char* rest = reinterpret_cast<const char*>(data + 6);
  const size_t restSize = size - 6;
  const size_t patternLength = strnlen(rest, restSize);
  const std::string pattern(rest, patternLength);
  const size_t subjectOffset = patternLength < restSize ? patternLength + 1 : restSize;
  std::vector<char> subject(rest + subjectOffset, rest + restSize);
  const int length = static_cast<int>(subject.size());
  const int start = length > 0 ? data[4] % (length + 1) : 0;
  const char* subjectBytes = subject.empty() ? "" : subject.data();

  const char* error = nullptr;
  int offset = -1;
  CompiledPattern* re = vre_compile(pattern.c_str(), compileOptions, &error, &offset, nullptr);
  if (!re) return 0;
  const char* studyError = nullptr;
  StudyData* study = vre_study(re, 0, &studyError);

  // The vector size varies with the input so that small vectors and the temporary vector run.
  const int sizes[] = {150, 0, 3, 9, 30};
  const int vectorSize = sizes[data[4] % 5];
  std::vector<int> vector(static_cast<size_t>(vectorSize) + 1, -77);
  const int result = vre_exec(re, study, subjectBytes, length, start, execOptions,
                              vectorSize ? vector.data() : nullptr, vectorSize);
  if (vector[static_cast<size_t>(vectorSize)] != -77) abort();  // wrote past the vector
  if (execOptions & 0x1) {
    if (result != ResultInvalidOption) abort();
  } else if (result < ResultMatchLimit || result == ResultMissingArgument ||
             result == ResultInvalidOption || result == ResultNotCompiled ||
             result == ResultNoSuchGroup) {
    abort();
  }
  // The matcher's shortcuts change no answer: with all of them off, and with one of them off, the
  // same call gives the same result and pairs. Only a search that the budgets stop without a
  // shortcut may end otherwise with it.
  const unsigned oneOff = vre::kTuneAll & ~(1u << ((data[5] / 6) % __builtin_popcount(vre::kTuneAll)));
  for (unsigned tuning : {0u, oneOff}) {
    std::vector<int> other(static_cast<size_t>(vectorSize) + 1, -77);
    vre::gMatchTuning = tuning;
    const int otherResult = vre_exec(re, study, subjectBytes, length, start, execOptions,
                                     vectorSize ? other.data() : nullptr, vectorSize);
    vre::gMatchTuning = vre::kTuneAll;
    if (otherResult == ResultMatchLimit || otherResult == ResultRecursionLimit) continue;
    if (otherResult != result) abort();
    const int pairEntries = 2 * (vectorSize - vectorSize % 3) / 3;
    if (result >= 0 && memcmp(other.data(), vector.data(), sizeof(int) * pairEntries) != 0) abort();
  }
  if (result > 0 && vectorSize >= 3) {
    if (2 * result > vectorSize - vectorSize % 3) abort();
    CheckPairs(vector.data(), result, length);
    if (vector[0] < start) abort();
    // Expand a template made of the pattern's own bytes against the match.
    int newLength = length;
    int expansionLength = 0;
    char* expanded = vre_expand(subjectBytes, &newLength, pattern.data(),
                                static_cast<int>(pattern.size()), result, vector.data(),
                                &expansionLength);
    if (expanded) {
      if (newLength < 0 || expansionLength < 0) abort();
      vre_free(expanded);
    }
  }
  if (study) vre_free(study);
  vre_free(re);
  return 0;
}
