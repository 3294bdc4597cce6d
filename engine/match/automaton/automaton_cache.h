// What the automaton keeps from one search to the next, per thread: the programs it built, the
// DFA states and transitions it found, the Pike VM's lists, and the figures by which vre_exec's
// automatic choice sends a pattern to the automaton first.
//
// Everything is per thread (thread_local), so searches on one compiled pattern from several
// threads share nothing but the read-only pattern, and no lock is taken. Entries are found by
// content, never by address: the pattern's bytes, the tables and every fact of the search that
// the program or the DFA's states are made from are compared in full, so a pattern released and
// another compiled at the same address, or the same pattern under other tables or options, never
// meets what was made for the first.
//
// Memory is kept only while the built-in allocation hooks are installed: with a caller's hooks
// every search makes and releases its own, as the engine cannot know how long a caller's
// allocator stays valid. What is kept is released when an entry is replaced, when the thread
// ends, and by AutomatonCacheRelease.
#ifndef VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_CACHE_H
#define VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "automaton.h"
#include "program.h"

namespace vre {

struct DfaKept;
struct PikeKept;
struct CacheEntry;

// Whether the cache may keep memory now: the built-in allocation hooks are installed.
bool BuiltInAllocationHooks();

// The program and the matchers' memory for one search: a cache entry's, or, when the cache is not
// in use, null matchers and the caller's own program.
struct KeptAutomaton {
  Program* program;  // built
  DfaKept* dfa;      // null: the DFA works in the call alone
  PikeKept* pike;    // null: the Pike VM likewise
  CacheEntry* entry; // null: nothing is kept
};

// Finds or makes this thread's entry for the search and builds its program when it is new; false
// when the pattern cannot be built (not eligible, memory refused). Without the cache, builds into
// *local.
bool PrepareAutomaton(const AutomatonSearch& search, const ProgramOptions& options,
                      Program* local, KeptAutomaton* kept);

// After a search on `kept`: holds the states the thread keeps within the budget.
void FinishAutomaton(const KeptAutomaton& kept);

// Releases everything this thread keeps (entries and figures). Internal: tests call it.
void AutomatonCacheRelease();

// The number of entries and the memory this thread keeps in them, and the programs built by all
// threads. Internal: for the tests.
int AutomatonCacheEntries();
size_t AutomatonCacheBytes();
extern std::atomic<long> gAutomatonProgramsBuilt;

// ---- The automatic choice ------------------------------------------------------------------------

// How vre_exec runs one search in the automatic choice: the automaton first or the backtracker
// first, and whether the call is timed for the pattern's figures.
struct CallPlan {
  bool automatonFirst;
  bool timed;
  bool counted;  // a timed search whose time goes into the figures
  int64_t began;
  int64_t building;  // tAutomatonBuildNanos when it began
};

// What a search in the automatic choice reads first: how many patterns, in all threads, have
// figures that say their searches are long (where a search may go to the automaton first), and
// then, when there are any, this thread's list of them. Plain data (__thread: no set-up, no
// wrapper), so that a search costs a load and a few compares.
extern std::atomic<int> gLongPatterns;
struct ChoiceHint {
  const void* addresses[4];  // a hint only: the figures are found by content (NoteSearch)
};
extern __thread ChoiceHint tChoiceHint;

// Whether vre_exec plans this search (PlanSearch) rather than sending it to the backtracker
// untimed: the search is a sample (chosen by the subject's address, its length and the offset, so
// that a loop over matches, or over many subjects of one length, samples about one in
// sampleMask + 1 without a count kept), or its pattern has long searches. A search from the start
// of a long subject is always a sample: a loop over the few matches of a large text makes few
// searches, which the offsets alone might never pick, and one timed search per such subject costs
// nothing beside reading it.
constexpr int kAlwaysSampledLength = 64 << 10;
inline bool SearchNeedsPlan(const void* pattern, const void* subject, int length,
                            int startOffset) {
  if (startOffset == 0 && length >= kAlwaysSampledLength) return true;
  const uint32_t mix = (static_cast<uint32_t>(startOffset) * 2654435761u) ^
                       (static_cast<uint32_t>(length) * 40503u) ^
                       (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subject) >> 3) *
                        2246822519u);
  if (((mix >> 16) & gChoiceTuning.sampleMask) == 0) return true;
  if (gLongPatterns.load(std::memory_order_relaxed) == 0) return false;
  for (const void* address : tChoiceHint.addresses) {
    if (address == pattern) return true;
  }
  return false;
}

CallPlan PlanSearch(const void* pattern);

// After a timed search that returned an answer: its time and the subject bytes it covered go
// into the pattern's figures (made when the call took long enough to be worth it).
void NoteSearch(const CompiledPattern* pattern, const CallPlan& plan, int64_t covered);

// What this thread's figures for a pattern hold: the searches counted each way, whether the
// automaton is chosen, and the warm-up searches still left uncounted; all zero without figures.
// Internal: for the tests.
struct ChoiceCounts {
  int backtracker;
  int automaton;
  bool automatonChosen;
  int warmUpLeft;
};
ChoiceCounts AutomatonChoiceCounts(const CompiledPattern* pattern);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_AUTOMATON_AUTOMATON_CACHE_H
