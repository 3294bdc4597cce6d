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
// subject (the rest). Token mode (the top bit of the first byte, no compile option): UTF-8 mode,
// and the bytes 1-31 of the pattern and of the subject stand for the UTF-8 constructs and
// character forms the two matchers must judge alike (types, classes with properties and ranges,
// caseless characters with partners beyond ASCII, word boundaries; proper, overlong, cut-off and
// stray bytes, surrogates, values beyond the tables), which random bytes would rarely spell.
// Then a few more searches on the same compiled pattern (other slices of the subject, offsets,
// options, vectors) through all three, so that what the automaton keeps from one search to the
// next (and from one input to the next) is checked as well.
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

const char* const kPatternTokens[31] = {
    "\\w", "\\W", "\\d", "\\D", "\\s", "\\S", "\\b", "\\B",
    "[[:alpha:]]", "[^[:alpha:]]", "[[:upper:][:digit:]]", "[[:punct:]\\x{2003}]",
    "[\\x{100}-\\x{17f}]", "[^\\x{100}-\\x{2fff}]", "[\\x{1f600}-\\x{1f64f}a-c]",
    "\xc3\xa9", "\xc3\x89", "\xc3\x9f", "\xe1\xba\x9e", "\\x{212a}", "\xc5\xbf", "\xcf\x83",
    "\xcf\x82", "(?i)", "(?-i)", "[\xce\xb1-\xcf\x89]", "[^\xc3\xa9]", "[^\\x{100}]", "\\x{10ffff}",
    "[\\x{80}-\\x{7fffffff}]", "[[:lower:]]",
};
const char* const kSubjectTokens[31] = {
    "\xc3\xa9", "\xc3\x89", "\xc3\x9f", "\xe1\xba\x9e", "\xe2\x84\xaa", "\xc5\xbf", "\xcf\x83",
    "\xcf\x82", "\xce\xa3", "\xce\xb1", "\xc4\x80", "\xc5\xbe", "\xf0\x9f\x98\x80", "\xe2\x80\x83",
    "\xc2\xa0", "\xd9\xa3", "\x80", "\xbf", "\xc3", "\xe1\x80", "\xfe", "\xff", "\xc0\x80",
    "\xed\xa0\x80", "\xfc\x84\x80\x80\x80\x80", "\xf4\x90\x80\x80", "\xc7\x85", "\xe2\x80\x94",
    "\xe2\x82\xac", "\xf8\x88\x80\x80\x80", "\xef\xbf\xbf",
};

// The bytes 1-31 of `text` replaced by their tokens.
std::string Expand(const char* text, size_t length, const char* const* tokens) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 1 && c <= 31) {
      out += tokens[c - 1];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const bool tokens = (data[0] & 0x80) != 0;
  const int compileOptions = (((data[0] << 8) | data[1]) & kPublicCompileMask) | (tokens ? OptUtf8 : 0);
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
  // The Pike VM's marks wrapping around every few positions, for one input in four.
  vre::gPikeStampLimit = (data[4] >> 1) % 4 == 0 ? 1u + (data[6] >> 1) % 4 : 0x7FFFFFFFu;
  // The match's start from the reverse scan (mostly), or from the Pike VM over the whole stretch.
  vre::gAutomatonReverseStart = (data[5] ^ data[6]) % 4 != 0;
  const vre::RaceVerdict verdicts[] = {vre::RaceVerdict::kByTime, vre::RaceVerdict::kDfaLoses,
                                       vre::RaceVerdict::kDfaWins, vre::RaceVerdict::kDfaLoses};
  vre::gRaceVerdict = verdicts[data[3] & 3];

  const char* rest = reinterpret_cast<const char*>(data + 7);
  const size_t restSize = size - 7;
  const size_t patternLength = strnlen(rest, restSize);
  const std::string pattern = tokens ? Expand(rest, patternLength, kPatternTokens)
                                     : std::string(rest, patternLength);
  const size_t subjectOffset = patternLength < restSize ? patternLength + 1 : restSize;
  const std::string once = tokens ? Expand(rest + subjectOffset, restSize - subjectOffset, kSubjectTokens)
                                  : std::string(rest + subjectOffset, restSize - subjectOffset);
  std::vector<char> subject;
  for (int i = 0; i < repeats; ++i) subject.insert(subject.end(), once.begin(), once.end());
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
  // Reuse: more searches on the same compiled pattern, with other subjects, offsets, options and
  // vectors, where the automaton's cache (kept across inputs too) and the automatic choice's
  // figures carry over; the choice learns at once (and, by a bit of the input, always chooses
  // the automaton), so that it sends searches either way.
  vre::gChoiceTuning = {0, 0, 3, (data[2] & 0x80) != 0, (data[2] & 0x40) != 0};
  const int flips[] = {0, OptNotBol, OptNotEol, OptNotEmpty, OptAnchored, OptNotBol | OptNotEmpty};
  for (int i = 1; i <= 6; ++i) {
    const size_t cut = length > 0 ? static_cast<size_t>((data[4] * 7 + 11 * i) % (length + 1)) : 0;
    const std::vector<char> other = i % 2 ? std::vector<char>(subject.begin() + static_cast<long>(cut), subject.end())
                                          : std::vector<char>(subject.begin(), subject.end() - static_cast<long>(cut));
    const int otherLength = static_cast<int>(other.size());
    const int otherStart = otherLength > 0 ? (data[4] + 13 * i) % (otherLength + 1) : 0;
    const int otherOptions = (execOptions ^ flips[(data[3] + i) % 6]) & kPublicExecuteMask;
    const int otherSize = sizes[(data[6] + i) & 7];
    const int again = Run(vre::MatcherChoice::kBacktracker, re, study, other, otherStart,
                          otherOptions, &expected, otherSize);
    const int forced = Run(vre::MatcherChoice::kAutomaton, re, study, other, otherStart,
                           otherOptions, &automaton, otherSize);
    const int chosenAgain = Run(vre::MatcherChoice::kAuto, re, study, other, otherStart,
                                otherOptions, &automatic, otherSize);
    if (vre::gAutomatonDisagreements != 0) abort();
    if (GaveUp(again)) continue;
    if (forced != again && !GaveUp(forced)) abort();
    if (chosenAgain != again && !GaveUp(chosenAgain)) abort();
    if (again >= 0 && forced == again && automaton != expected) abort();
    if (again >= 0 && chosenAgain == again && automatic != expected) abort();
  }
  vre::gChoiceTuning = vre::kDefaultChoice;
  vre::gMatcherChoice = vre::MatcherChoice::kAuto;
  if (study) vre_free(study);
  vre_free(re);
  return 0;
}
