// The automaton matcher beside the backtracker: a lazy DFA that finds where the backtracker's
// match ends (and from where no start before it can matter), then a Pike VM over that stretch
// alone for the start and the captures. Both run the program of program.h, so they follow the
// backtracker's order and its empty-iteration rule exactly; vre_exec chooses it (exec.cpp).
#ifndef VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_H
#define VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "vre.h"

struct CompiledPattern;

namespace vre {

// Which matcher vre_exec uses. Internal: tests and fuzz targets force one or the other.
enum class MatcherChoice {
  kAuto,         // the backtracker first; the automaton where the backtracker works hard
  kBacktracker,  // the backtracker alone
  kAutomaton,    // the automaton whenever the pattern allows it, from the first candidate
};
extern MatcherChoice gMatcherChoice;

// The memory one automaton search may take for its DFA states (the budget; the program, thread
// lists and tables come on top and grow with the pattern, not with the subject). Internal.
extern size_t gAutomatonStateBudget;

// Counts searches where the DFA and the Pike VM disagreed on the end of the match (then the
// backtracker answered): zero unless there is a fault. Read by the differential tests. Atomic,
// as searches may run on several threads at once.
extern std::atomic<long> gAutomatonDisagreements;

// Counts searches the automaton answered, and the times a DFA emptied its full cache and went on,
// so that tests can tell what ran. Internal.
extern std::atomic<long> gAutomatonAnswers;
extern std::atomic<long> gAutomatonCacheResets;

// How a race ends: by the clock, or (for the tests) always one way. Internal.
enum class RaceVerdict { kByTime, kDfaLoses, kDfaWins };
extern RaceVerdict gRaceVerdict;
// Counts races the DFA lost (the backtracker went on). Internal.
extern std::atomic<long> gAutomatonRacesLost;

// After how many positions the Pike VM begins to note what a new start reaches, so that it
// can pass starts that add nothing. Internal: the tests and the fuzz target make it 0.
extern int gPikeMemoAfter;

// The Pike VM's marks are stamped with counters that go on from one run to the next, so that a
// run clears nothing; the marks are cleared only when a counter reaches this limit (at most
// 0x7FFFFFFF). Internal: the tests and the fuzz target make it small, so that they wrap.
extern uint32_t gPikeStampLimit;

// Whether the match's start comes from a reverse scan from its end (then the Pike VM runs from
// that start alone, and not at all for a pattern without groups) or from the Pike VM over the
// DFA's whole stretch. Internal: the differential tests and the fuzz target run both.
extern bool gAutomatonReverseStart;

// A monotonic clock in nanoseconds, for the races.
int64_t MonotonicNanos();

// What vre_exec's candidate loop would do, so that the automaton tries exactly the same start
// positions.
struct AutomatonSearch {
  const CompiledPattern* pattern;
  const uint8_t* subject;
  int length;
  int startOffset;          // the caller's start offset
  int firstCandidate;       // the first start position not yet decided
  int lastCandidate;        // the last start position the required byte allows
  bool anchored;
  bool utf8;                 // after the start offset, no start inside a character
  bool notBol, notEol, notEmpty;
  const uint8_t* lowerCase;  // as the backtracker folds (ASCII only in UTF-8 mode)
  const uint8_t* charTypes;
  // The start filter: a start needs its byte in startBytes (first byte or start bitmap), or
  // (lineStart) the byte before it to end a line, except at the start offset. At the end of the
  // subject a start is always tried.
  bool useStartBytes;
  uint8_t startBytes[32];
  bool lineStart;
  int* vector;
  int vectorSize;
  // A race (see vre_exec): when raceBytes > 0, the DFA scans that far past the first candidate
  // and goes on only if it has taken no more time per byte than the backtracker did; otherwise
  // the answer is kAutomatonStopped with *resumeAt set.
  int raceBytes;  // the first check comes after gHandOver.raceFirstStretch bytes, when less
  double backtrackerNanosPerByte;
  int* resumeAt;
};

// The answer, as vre_exec returns it, or kAutomatonDeclined when the automaton cannot answer this
// call (pattern not eligible, state budget thrashed, memory refused): the backtracker then does.
inline constexpr int kAutomatonDeclined = -1000;
// A race lost before any match was seen: no start before *resumeAt matches, and the backtracker
// goes on from there.
inline constexpr int kAutomatonStopped = -1001;

// When the automaton takes over (see vre_exec): after two probes of probeSteps matcher calls, and
// by a race when the second probe covered at least raceMinBytes; the race's final check comes
// after a quarter of what that probe covered, at least raceMinStretch bytes, its first check
// after raceFirstStretch bytes. Internal: the fuzz target makes them small.
struct HandOverTuning {
  int64_t probeSteps;
  int raceMinBytes;
  int raceMinStretch;
  int raceFirstStretch;
};
inline constexpr HandOverTuning kDefaultHandOver = {10000, 4096, 32768, 16384};
extern HandOverTuning gHandOver;
int AutomatonExec(const AutomatonSearch& search);

// The automatic choice's figures (automaton_cache.h): a pattern gets them once a timed search on
// it took longSearchNanos or more; a search without them is timed when a mix of its subject,
// length and offset, masked by sampleMask, is zero; with the automaton chosen, every
// remeasureEvery-th search goes to the backtracker first; automatonWins makes the automaton the
// choice whatever the times; everyBuildWarms makes every automaton search that built something a
// warm-up search, whatever share of its time the building took (NoteSearch).
// Internal: the tests and the fuzz target make it learn at once, and choose either way.
struct ChoiceTuning {
  int64_t longSearchNanos;
  uint32_t sampleMask;
  uint32_t remeasureEvery;
  bool automatonWins;
  bool everyBuildWarms;
};
inline constexpr ChoiceTuning kDefaultChoice = {1000, 63, 64, false, false};
extern ChoiceTuning gChoiceTuning;

// The time the automaton has spent building in this thread so far (programs, DFA transitions,
// reverse-scan steps), in nanoseconds, and a guard that adds a build's time to it. A search that
// spent much of its time building was paying for what later searches find made, so the choice's
// figures leave it out while the automaton warms up (NoteSearch).
extern __thread int64_t tAutomatonBuildNanos;
struct BuildTimer {
  int64_t began = MonotonicNanos();
  ~BuildTimer() { tAutomatonBuildNanos += MonotonicNanos() - began; }
};

// The quick test of the byte code (program.cpp).
bool AutomatonMayRun(const CompiledPattern* pattern);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_H
