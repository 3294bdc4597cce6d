// Differential fuzzing of the two matchers: compiles an arbitrary pattern, runs it against an
// arbitrary subject with arbitrary exec options, start offset, vector size, line-end type and
// automaton state budget and hand-over settings, once with the automaton forced (where it
// answers, the backtracker alone and the automatic choice run too) and requires the same result code and the same vector
// from all three. A search the backtracker gives up is not
// compared (the automaton answers it instead); the DFA and the Pike VM must never disagree.
//
// Input: two bytes of compile options, two bytes of exec options (the low bits of the second
// choose the race verdict), one byte of start offset, one byte of line-end type, platform byte
// and hand-over and Pike VM settings, one byte choosing the vector size, the state budget
// and how often the subject is repeated, then the pattern up to its first zero byte, then the
// subject (the rest).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "automaton.h"
#include "matcher.h"
#include "vre.h"
#include "fuzz_limits.h"

namespace {

int Run(vre::MatcherChoice choice, const CompiledPattern* re, const StudyData* study,
        const std::vector<char>& subject, int start, int execOptions, std::vector<int>* vector,
        int vectorSize) {
  vre::gMatcherChoice = choice;
  vector->assign(static_cast<size_t>(vectorSize) + 1, -77);
  const int result = vre_exec(re, study, subject.empty() ? "" : subject.data(),
                              static_cast<int>(subject.size()), start, execOptions,
                              vectorSize ? vector->data() : nullptr, vectorSize);
  if ((*vector)[static_cast<size_t>(vectorSize)] != -77) abort();  // wrote past the vector
  return result;
}

bool GaveUp(int result) { return result == ResultMatchLimit || result == ResultRecursionLimit; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int compileOptions = ((data[0] << 8) | data[1]) & kPublicCompileMask;
  const int execOptions = ((data[2] << 8) | data[3]) & kPublicExecuteMask;
  gLineEndType = data[5] % 6;
  gPlatformEndChar = (data[5] & 0x40) ? 10 : 13;
  const int sizes[] = {150, 0, 3, 9, 30, 6, 150, 150};
  const int vectorSize = sizes[data[6] & 7];
  const size_t budgets[] = {size_t{2} << 20, 4096, 16384, size_t{2} << 20};
  vre::gAutomatonStateBudget = budgets[(data[6] >> 3) & 3];
  const int repeats = 1 + ((data[6] >> 5) & 7) * ((data[6] >> 5) & 7) * 2;
  // The hand-over: small probes and races, so that short subjects reach them, and a race
  // verdict fixed either way or left to the clock.
  vre::gHandOver = (data[5] & 0x80) ? vre::HandOverTuning{300, 16, 32, 8} : vre::kDefaultHandOver;
  vre::gPikeMemoAfter = (data[5] & 0x80) ? 0 : 64;  // the Pike VM's note of what starts reach
  const vre::RaceVerdict verdicts[] = {vre::RaceVerdict::kByTime, vre::RaceVerdict::kDfaLoses,
                                       vre::RaceVerdict::kDfaWins, vre::RaceVerdict::kDfaLoses};
  vre::gRaceVerdict = verdicts[data[3] & 3];

  const char* rest = reinterpret_cast<const char*>(data + 7);
  const size_t restSize = size - 7;
  const size_t patternLength = strnlen(rest, restSize);
  const std::string pattern(rest, patternLength);
  const size_t subjectOffset = patternLength < restSize ? patternLength + 1 : restSize;
  std::vector<char> subject;
  for (int i = 0; i < repeats; ++i) subject.insert(subject.end(), rest + subjectOffset, rest + restSize);
  const int length = static_cast<int>(subject.size());
  const int start = length > 0 ? data[4] % (length + 1) : 0;

  const char* error = nullptr;
  int offset = -1;
  CompiledPattern* re = vre_compile(pattern.c_str(), compileOptions, &error, &offset, nullptr);
  if (!re) return 0;
  const char* studyError = nullptr;
  StudyData* study = (data[4] & 1) ? vre_study(re, 0, &studyError) : nullptr;

  // Patterns the automaton does not take are fuzz_match's business.
  std::vector<int> expected, automaton, automatic;
  const long answered = vre::gAutomatonAnswers;
  const int got = vre::AutomatonMayRun(re)
                      ? Run(vre::MatcherChoice::kAutomaton, re, study, subject, start,
                            execOptions, &automaton, vectorSize)
                      : 0;
  if (vre::gAutomatonAnswers == answered) {
    vre::gMatcherChoice = vre::MatcherChoice::kAuto;
    if (study) vre_free(study);
    vre_free(re);
    return 0;
  }
  const int want = Run(vre::MatcherChoice::kBacktracker, re, study, subject, start, execOptions,
                       &expected, vectorSize);
  const int chosen = Run(vre::MatcherChoice::kAuto, re, study, subject, start, execOptions,
                         &automatic, vectorSize);
  vre::gMatcherChoice = vre::MatcherChoice::kAuto;
  if (vre::gAutomatonDisagreements != 0) abort();
  if (!GaveUp(want)) {
    if (got != want && !GaveUp(got)) abort();
    if (chosen != want && !GaveUp(chosen)) abort();
    if (want >= 0) {
      // The pairs and the working slots; entries the pattern cannot set stay untouched.
      if (got == want && automaton != expected) abort();
      if (chosen == want && automatic != expected) abort();
    }
  } else if (got >= -1 && chosen >= -1 && got != chosen) {
    abort();  // both automaton answers agree with each other
  }
  if (study) vre_free(study);
  vre_free(re);
  return 0;
}
