// The automaton's entry: builds the program for the call, runs the DFA to find where the match
// ends, the Pike VM over that stretch for its start and captures, and reports the match in the
// caller's vector exactly as vre_exec reports the backtracker's.
//
// The program, the DFA's states and the Pike VM's lists come from this thread's cache
// (automaton_cache.h), kept from one call to the next while the built-in allocation hooks are
// installed; with a caller's hooks they are made in the call and released before it returns.
// Either way calls on one compiled pattern from several threads share nothing but the read-only
// pattern.
#include "automaton.h"

#include <string.h>
#include <time.h>

#include "automaton_cache.h"
#include "matchers.h"
#include "pattern_format.h"

namespace vre {

MatcherChoice gMatcherChoice = MatcherChoice::kAuto;
RaceVerdict gRaceVerdict = RaceVerdict::kByTime;
HandOverTuning gHandOver = kDefaultHandOver;
std::atomic<long> gAutomatonDisagreements{0};
std::atomic<long> gAutomatonAnswers{0};
std::atomic<long> gAutomatonRacesLost{0};
bool gAutomatonReverseStart = true;
__thread int64_t tAutomatonBuildNanos = 0;

int64_t MonotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// One search on a built program, with the matchers' memory that `kept` holds.
int Run(const AutomatonSearch& search, const Program& program, const KeptAutomaton& kept,
        const DfaRace* race) {
  const int usable = search.vectorSize - search.vectorSize % 3;
  const int groups = program.groupCount;

  ByteSet startBytes;
  memcpy(startBytes.bits, search.startBytes, sizeof startBytes.bits);
  const StartRule rule{search.startOffset,
                       search.firstCandidate,
                       search.lastCandidate,
                       search.anchored,
                       search.notEmpty,
                       search.useStartBytes ? &startBytes : nullptr,
                       search.lineStart,
                       search.utf8,
                       search.subject,
                       search.length};
  const DfaAnswer found = DfaScan(program, rule, search.subject, search.length,
                                  race, kept.dfa);
  if (found.status == kAutomatonDeclined) return kAutomatonDeclined;
  if (program.needsProperLeads &&
      !WellFormedLeads(search.subject, search.length, search.firstCandidate, found.scannedTo)) {
    return kAutomatonDeclined;
  }
  // The tests beside a position read the byte before it and the byte at it.
  if (program.needsAsciiContext &&
      !AsciiStretch(search.subject, search.length, search.firstCandidate - 1, found.scannedTo + 1)) {
    return kAutomatonDeclined;
  }
  if (found.status == kDfaStopped) {
    gAutomatonRacesLost.fetch_add(1, std::memory_order_relaxed);
    *search.resumeAt = found.from;
    return kAutomatonStopped;
  }
  if (found.status == 0) {
    gAutomatonAnswers.fetch_add(1, std::memory_order_relaxed);
    return ResultNoMatch;
  }

  // The pairs on the stack for a pattern with few groups, from the allocation hook otherwise.
  constexpr int kStackPairs = 32;
  int stackPairs[kStackPairs];
  HookArray<int> heapPairs;
  int* pairs = stackPairs;
  if (2 * (groups + 1) > kStackPairs) {
    if (!heapPairs.Resize(static_cast<size_t>(2 * (groups + 1)))) return kAutomatonDeclined;
    pairs = heapPairs.data();
  }
  int pairTop = 2;
  // The start from a reverse scan; then the captures from the Pike VM with that one start, or,
  // for a pattern without groups, none at all. A scan too wide to be quick leaves it to the Pike
  // VM over the whole stretch.
  const int begin = gAutomatonReverseStart
                        ? ReverseStart(program, rule, search.subject, search.length, found.from,
                                       found.matchEnd, kept.pike)
                        : kReverseTooWide;
  if (begin == kAutomatonDeclined) return kAutomatonDeclined;
  int vm = 1;  // the Pike VM's answer: 0 when it found no match where the DFA found one
  if (begin != kReverseTooWide) {
    if (begin < 0) {
      gAutomatonDisagreements.fetch_add(1, std::memory_order_relaxed);
      return kAutomatonDeclined;
    }
    if (groups == 0) {
      pairs[0] = begin;
      pairs[1] = found.matchEnd;
    } else {
      StartRule one = rule;
      one.firstCandidate = one.lastCandidate = begin;
      vm = PikeMatch(program, one, search.subject, search.length, begin, found.matchEnd,
                     pairs, &pairTop, kept.pike);
    }
  } else {
    vm = PikeMatch(program, rule, search.subject, search.length, found.from, found.matchEnd,
                   pairs, &pairTop, kept.pike);
  }
  if (vm == kAutomatonDeclined) return kAutomatonDeclined;
  if (vm == 0) {
    gAutomatonDisagreements.fetch_add(1, std::memory_order_relaxed);
    return kAutomatonDeclined;
  }

  gAutomatonAnswers.fetch_add(1, std::memory_order_relaxed);
  // The report, as vre_exec makes it: no room for pair 0 gives 0; otherwise the entries the
  // pattern can set, and the working slots as a completed match leaves them.
  if (usable < 2) return 0;
  int* vector = search.vector;
  int reset = 2 * (groups + 1);
  if (reset > search.vectorSize) reset = usable;
  for (int i = 0; i < reset; ++i) vector[i] = pairs[i];
  for (int n = 1; n <= groups; ++n) vector[usable - n] = pairs[2 * n];
  return pairTop / 2;
}

}  // namespace

int AutomatonExec(const AutomatonSearch& search) {
  // A race's clock includes building the program and the DFA's states.
  DfaRace race{};
  if (search.raceBytes > 0) {
    race.beganNanos = MonotonicNanos();
    race.finalCheck = search.firstCandidate + search.raceBytes;
    const int first = gHandOver.raceFirstStretch;
    race.firstCheck = search.firstCandidate + (search.raceBytes < first ? search.raceBytes : first);
    race.backtrackerNanosPerByte = search.backtrackerNanosPerByte;
  }
  const CompiledPattern* pattern = search.pattern;
  const int usable = search.vectorSize - search.vectorSize % 3;
  const int pairLimit = 2 * usable / 3;
  const int groups = pattern->groupCount;
  // Every group the pattern has must be recordable: the backtracker notes a group it cannot
  // record even on a path that later fails, which no automaton follows.
  if (groups > 0 && 2 * groups >= pairLimit) return kAutomatonDeclined;

  Program local;
  const ProgramOptions options{search.lowerCase, search.charTypes, search.notBol, search.notEol,
                               pairLimit};
  KeptAutomaton kept;
  if (!PrepareAutomaton(search, options, &local, &kept)) return kAutomatonDeclined;
  const int answer = Run(search, *kept.program, kept, search.raceBytes > 0 ? &race : nullptr);
  FinishAutomaton(kept);
  return answer;
}

}  // namespace vre
