// The per-thread cache of automata and the figures of the automatic choice (automaton_cache.h).
#include "automaton_cache.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "line_end.h"
#include "matchers.h"
#include "pattern_format.h"

namespace vre {

bool BuiltInAllocationHooks() { return vre_malloc == &malloc && vre_free == &free; }

std::atomic<long> gAutomatonProgramsBuilt{0};

namespace {

bool Build(const CompiledPattern* pattern, const ProgramOptions& options, Program* program) {
  gAutomatonProgramsBuilt.fetch_add(1, std::memory_order_relaxed);
  BuildTimer timer;
  program->groupCount = pattern->groupCount;
  return BuildProgram(pattern, options, program);
}

// ---- Patterns by content -----------------------------------------------------------------------

// A copy of a compiled pattern, from malloc.
uint8_t* CopyPattern(const CompiledPattern* pattern) {
  uint8_t* copy = static_cast<uint8_t*>(malloc(pattern->size));
  if (copy) memcpy(copy, pattern, pattern->size);
  return copy;
}

// Whether `copy` holds the same pattern: every header field the matchers read and every byte of
// the code (the tables are compared by content where they matter, not by their address).
bool SamePattern(const uint8_t* copy, const CompiledPattern* pattern) {
  const CompiledPattern* kept = reinterpret_cast<const CompiledPattern*>(copy);
  return kept->size == pattern->size && kept->options == pattern->options &&
         kept->groupCount == pattern->groupCount &&
         kept->highestBackReference == pattern->highestBackReference &&
         kept->firstByte == pattern->firstByte && kept->requiredByte == pattern->requiredByte &&
         memcmp(copy + sizeof(CompiledPattern), reinterpret_cast<const uint8_t*>(pattern) + sizeof(CompiledPattern),
                pattern->size - sizeof(CompiledPattern)) == 0;
}

// ---- The automata --------------------------------------------------------------------------------

// Everything a program and a DFA's states are made from, besides the pattern: the program reads
// the tables, the line ends, NotBol and NotEol (and the pair limit, only to refuse a group it
// cannot record, which AutomatonExec has refused before); the DFA's byte classes and transitions
// read the program and the rule's anchoring, NotEmpty, start filter, line-start rule and UTF-8
// mode; the state budget bounds the states. The rest of a search (subject, length, start offset,
// first and last candidate, race, vector) is read per search only.
struct SearchFacts {
  uint8_t lowerCase[256];
  uint8_t charTypes[256];
  LineEnds lineEnds;
  bool notBol, notEol, anchored, notEmpty, useStartBytes, lineStart, utf8;
  uint8_t startBytes[32];
  size_t stateBudget;
};

void FactsOf(const AutomatonSearch& search, const LineEnds& ends, SearchFacts* facts) {
  memcpy(facts->lowerCase, search.lowerCase, 256);
  memcpy(facts->charTypes, search.charTypes, 256);
  facts->lineEnds = ends;
  facts->notBol = search.notBol;
  facts->notEol = search.notEol;
  facts->anchored = search.anchored;
  facts->notEmpty = search.notEmpty;
  facts->useStartBytes = search.useStartBytes;
  facts->lineStart = search.lineStart;
  facts->utf8 = search.utf8;
  memcpy(facts->startBytes, search.startBytes, 32);
  facts->stateBudget = gAutomatonStateBudget;
}

bool SameFacts(const SearchFacts& kept, const AutomatonSearch& search, const LineEnds& ends) {
  return kept.notBol == search.notBol && kept.notEol == search.notEol &&
         kept.anchored == search.anchored && kept.notEmpty == search.notEmpty &&
         kept.useStartBytes == search.useStartBytes && kept.lineStart == search.lineStart &&
         kept.utf8 == search.utf8 && kept.stateBudget == gAutomatonStateBudget &&
         kept.lineEnds.first == ends.first && kept.lineEnds.second == ends.second &&
         kept.lineEnds.edgeAtEveryByte == ends.edgeAtEveryByte &&
         kept.lineEnds.newline == ends.newline &&
         memcmp(kept.startBytes, search.startBytes, 32) == 0 &&
         memcmp(kept.lowerCase, search.lowerCase, 256) == 0 &&
         memcmp(kept.charTypes, search.charTypes, 256) == 0;
}

// The Pike VM's lists are kept up to this size; larger ones go back after the search.
constexpr size_t kPikeKeptLimit = size_t{256} << 10;

constexpr int kEntries = 4;

}  // namespace

struct CacheEntry {
  uint8_t* pattern = nullptr;  // CopyPattern
  SearchFacts facts;
  Program program;
  DfaKept* dfa = nullptr;
  PikeKept* pike = nullptr;
  uint64_t lastUse = 0;

  ~CacheEntry() {
    DeleteDfaKept(dfa);
    DeletePikeKept(pike);
    free(pattern);
  }
};

namespace {

// The choice's figures for one pattern (see PlanSearch).
struct Figures {
  double nanos;
  double bytes;
  int calls;

  // `other`: the other matcher's figures on the pattern.
  void Add(int64_t spent, int64_t covered, const Figures& other) {
    // One search the system held up (a page fault, the thread preempted) counts as at most a few
    // times what the figures say it should take, or, for the first two, what the other matcher's
    // say: it cannot turn the choice alone, while a matcher that became slower moves its figures
    // up within a few searches.
    const Figures* expected = calls >= 2 ? this : other.calls >= 2 ? &other : nullptr;
    if (expected) {
      const double cap =
          4 * expected->PerByte() * static_cast<double>(covered > 0 ? covered : 1) +
          static_cast<double>(gChoiceTuning.longSearchNanos);
      if (static_cast<double>(spent) > cap) spent = static_cast<int64_t>(cap);
    }
    if (calls >= 16) {  // the recent calls count most
      nanos /= 2;
      bytes /= 2;
      calls /= 2;
    }
    nanos += static_cast<double>(spent);
    bytes += static_cast<double>(covered > 0 ? covered : 1);
    ++calls;
  }
  double PerByte() const { return nanos / bytes; }
};

struct ChoiceRecord {
  uint8_t* pattern;     // CopyPattern
  Figures backtracker;  // calls that went to the backtracker first
  Figures automaton;    // calls that went to the automaton first
  uint32_t calls;           // searches with figures that decide
  uint32_t exploreEvery;    // while the backtracker is chosen: how often the automaton goes first
  uint32_t remeasureEvery;  // while the automaton is chosen: how often the backtracker does
  uint32_t untilBurst;      // searches left before the next burst the way not chosen
  int burstLeft;            // searches left in that burst
  int warmUpLeft;           // automaton-first warm-up searches still left uncounted
  int burstWarmUps;         // of them, those the current burst made up for
  uint64_t lastUse;
  bool automatonChosen;
};

// Plain data, so that the thread's copy needs no set-up.
struct ChoiceTable {
  const void* addresses[kEntries];  // where each record's pattern was last seen: a hint, checked
                                    // by content; null for an empty record
  uint64_t clock;
  ChoiceRecord records[kEntries];
};
thread_local ChoiceTable tChoice;

void SetHint(int i, const void* address) {
  const void*& hint = tChoiceHint.addresses[i];
  if ((hint != nullptr) != (address != nullptr)) {
    gLongPatterns.fetch_add(address ? 1 : -1, std::memory_order_relaxed);
  }
  hint = address;
}

void ClearChoice(int i) {
  free(tChoice.records[i].pattern);
  tChoice.records[i] = ChoiceRecord{};
  tChoice.addresses[i] = nullptr;
  SetHint(i, nullptr);
}

void ReleaseChoices() {
  for (int i = 0; i < kEntries; ++i) ClearChoice(i);
}

struct Cache {
  CacheEntry* entries[kEntries] = {};
  uint64_t clock = 0;

  ~Cache() { Release(); }
  void Release() {
    for (CacheEntry*& e : entries) {
      if (!e) continue;
      e->~CacheEntry();
      free(e);
      e = nullptr;
    }
    // The choice's records go with the entries: this object's end (the thread's) frees them.
    ReleaseChoices();
  }
};
thread_local Cache tCache;

CacheEntry* NewEntry(const CompiledPattern* pattern, const AutomatonSearch& search,
                     const LineEnds& ends) {
  void* block = malloc(sizeof(CacheEntry));
  if (!block) return nullptr;
  CacheEntry* entry = new (block) CacheEntry;
  entry->pattern = CopyPattern(pattern);
  if (!entry->pattern) {
    entry->~CacheEntry();
    free(block);
    return nullptr;
  }
  FactsOf(search, ends, &entry->facts);
  return entry;
}

void DeleteEntry(CacheEntry** slot) {
  if (!*slot) return;
  (*slot)->~CacheEntry();
  free(*slot);
  *slot = nullptr;
}

}  // namespace

bool PrepareAutomaton(const AutomatonSearch& search, const ProgramOptions& options,
                      Program* local, KeptAutomaton* kept) {
  const CompiledPattern* pattern = search.pattern;
  *kept = {local, nullptr, nullptr, nullptr};
  if (!BuiltInAllocationHooks()) {
    return Build(pattern, options, local);
  }
  Cache& cache = tCache;
  const LineEnds ends = CurrentLineEnds();
  CacheEntry** slot = nullptr;
  for (CacheEntry*& e : cache.entries) {
    if (e && SameFacts(e->facts, search, ends) && SamePattern(e->pattern, pattern)) {
      slot = &e;
      break;
    }
  }
  if (!slot) {
    // A free slot, or the one used least recently.
    slot = &cache.entries[0];
    for (CacheEntry*& e : cache.entries) {
      if (!e || (*slot && e->lastUse < (*slot)->lastUse)) slot = &e;
      if (!e) break;
    }
    DeleteEntry(slot);
    CacheEntry* entry = NewEntry(pattern, search, ends);
    if (!entry) {
      return Build(pattern, options, local);
    }
    if (!Build(pattern, options, &entry->program)) {
      entry->~CacheEntry();
      free(entry);
      return false;
    }
    *slot = entry;
  }
  CacheEntry* entry = *slot;
  entry->lastUse = ++cache.clock;
  if (!entry->dfa) entry->dfa = NewDfaKept();
  if (!entry->pike) entry->pike = NewPikeKept();
  *kept = {&entry->program, entry->dfa, entry->pike, entry};
  return true;
}

void FinishAutomaton(const KeptAutomaton& kept) {
  CacheEntry* current = kept.entry;
  if (!current) return;
  // The reverse scan's tables grow with the program alone, as the program does: they stay.
  if (PikeKeptListBytes(current->pike) > kPikeKeptLimit) PikeKeptReleaseLists(current->pike);
  // The states of all entries within one budget: the least recently used give theirs up first,
  // down to the current entry's, which its search kept within the budget already.
  Cache& cache = tCache;
  for (;;) {
    size_t total = 0;
    CacheEntry* oldest = nullptr;
    for (CacheEntry* e : cache.entries) {
      if (!e) continue;
      const size_t held = DfaKeptBytes(e->dfa) + PikeKeptStateBytes(e->pike);
      if (held == 0) continue;
      total += held;
      if (e != current && (!oldest || e->lastUse < oldest->lastUse)) oldest = e;
    }
    if (total <= gAutomatonStateBudget || !oldest) break;
    DeleteDfaKept(oldest->dfa);
    oldest->dfa = nullptr;
    PikeKeptReleaseStates(oldest->pike);
  }
}

void AutomatonCacheRelease() { tCache.Release(); }

int AutomatonCacheEntries() {
  int count = 0;
  for (const CacheEntry* e : tCache.entries) count += e ? 1 : 0;
  return count;
}

size_t AutomatonCacheBytes() {
  size_t bytes = 0;
  for (const CacheEntry* e : tCache.entries) {
    if (!e) continue;
    bytes += sizeof(CacheEntry) + reinterpret_cast<const CompiledPattern*>(e->pattern)->size +
             e->program.insts.capacity() * sizeof(Inst) + e->program.sets.capacity() * sizeof(ByteSet) +
             DfaKeptBytes(e->dfa) + PikeKeptBytes(e->pike) + PikeKeptStateBytes(e->pike);
  }
  return bytes;
}

// ---- The automatic choice ------------------------------------------------------------------------
//
// A pattern gets figures in this thread once one of its searches, timed by sample, took longer
// than longSearchNanos (gChoiceTuning), and uses them while its backtracker searches take that
// long on average: shorter searches stay with the backtracker (the automaton's set-up costs more
// than they take) and pay only for the sample. With figures, searches go to the backtracker
// first until it has two timed ones, then to the automaton first for two; from then on to the one
// that took less time per subject byte covered (the automaton needs to be clearly faster to be
// chosen; its warm-up searches, which build its program and states, are not counted). With the
// automaton chosen, the backtracker goes first again after remeasureEvery searches, so that the
// choice can turn back; with the backtracker chosen, the automaton after exploreEvery searches;
// each interval doubles every time the one tried loses again (grows eightfold after a clear loss).

namespace {

constexpr uint32_t kTimeMask = 7;  // with figures settled, one search in 8 is timed
constexpr int kBurst = 4;          // searches the way not chosen, when it is tried
constexpr uint32_t kFirstExplore = 64;
constexpr uint32_t kLastInterval = 8192;
// The automaton's first searches on a pattern build its DFA's states as the text shows them, and
// cost many times what the same searches cost once they are built: up to this many of them are
// left out of its figures, and a burst goes on until it has searches that did not build much, so
// that the choice compares the matchers as they run from then on. A pattern whose automaton keeps
// building (its states outgrow the budget) uses the allowance up and is then judged by all.
constexpr int kWarmUp = 128;
constexpr int kBurstWarmUps = 16;  // searches one burst makes up for
// A search counts when building took an eighth of its time or less (a long search that met a
// few new transitions on the way is as the next ones will be).
bool WarmUpSearch(int64_t building, int64_t spent) {
  if (building <= 0) return false;
  return gChoiceTuning.everyBuildWarms || building > spent / 8;
}

uint32_t FirstRemeasure() {
  return gChoiceTuning.remeasureEvery > 0 ? gChoiceTuning.remeasureEvery : 1;
}

// Whether the backtracker's timed searches on the pattern took long on average (a search the
// system held up counts as at most a few times what it should take: Figures::Add). The average,
// not most of them: a pattern whose searches take a little under and a little over the line
// keeps its figures, rather than losing them whenever the short ones are the most.
bool LongSearches(const ChoiceRecord& r) {
  return r.backtracker.calls > 0 &&
         r.backtracker.nanos >= static_cast<double>(gChoiceTuning.longSearchNanos) *
                                    static_cast<double>(r.backtracker.calls);
}

}  // namespace

ChoiceTuning gChoiceTuning = kDefaultChoice;

__thread ChoiceHint tChoiceHint;
std::atomic<int> gLongPatterns{0};

CallPlan PlanSearch(const void* pattern) {
  CallPlan plan{false, false, true, 0, 0};
  if (!BuiltInAllocationHooks()) return plan;
  ChoiceTable& t = tChoice;
  int i = 0;
  while (i < kEntries && !(t.records[i].pattern && t.addresses[i] == pattern)) ++i;
  if (i == kEntries || !LongSearches(t.records[i])) {
    plan.timed = true;  // the sample
    plan.began = MonotonicNanos();
    return plan;
  }
  ChoiceRecord* r = &t.records[i];
  const uint32_t n = ++r->calls;
  if (r->burstLeft == 0 && r->backtracker.calls >= 2) {
    // A burst of searches the other way: at first, then now and then.
    bool due = r->automaton.calls < 2;
    if (!due && r->untilBurst > 1) {
      --r->untilBurst;
    } else {
      due = true;
    }
    if (due) {
      r->burstLeft = kBurst;
      r->burstWarmUps = 0;
      r->untilBurst = r->automatonChosen ? r->remeasureEvery : r->exploreEvery;
    }
  }
  if (r->burstLeft > 0) {
    // The first search of a burst meets caches the other way filled: it is not counted.
    plan.counted = r->burstLeft < kBurst;
    --r->burstLeft;
    plan.automatonFirst = !r->automatonChosen;
    plan.timed = true;
  } else {
    plan.automatonFirst = r->automatonChosen;
    plan.timed = r->backtracker.calls < 2 || (n & kTimeMask) == 0;
  }
  if (plan.timed) {
    plan.building = tAutomatonBuildNanos;
    plan.began = MonotonicNanos();
  }
  return plan;
}

void NoteSearch(const CompiledPattern* pattern, const CallPlan& plan, int64_t covered) {
  const int64_t spent = MonotonicNanos() - plan.began;
  ChoiceTable& t = tChoice;
  int i = 0;
  while (i < kEntries && !(t.records[i].pattern && t.addresses[i] == pattern)) ++i;
  if (i < kEntries && !SamePattern(t.records[i].pattern, pattern)) {
    // Another pattern at the address of one with figures: they are not its own.
    ClearChoice(i);
    i = kEntries;
  }
  if (i == kEntries) {
    for (i = 0; i < kEntries; ++i) {
      if (t.records[i].pattern && SamePattern(t.records[i].pattern, pattern)) {
        t.addresses[i] = pattern;  // the same pattern compiled again, or seen at another address
        break;
      }
    }
  }
  if (i == kEntries) {
    if (spent < gChoiceTuning.longSearchNanos) return;
    i = 0;
    for (int k = 0; k < kEntries; ++k) {
      if (!t.records[k].pattern) {
        i = k;
        break;
      }
      if (t.records[k].lastUse < t.records[i].lastUse) i = k;
    }
    ClearChoice(i);
    ++tCache.clock;  // the thread's cache, whose end releases the records, exists from here
    ChoiceRecord& made = t.records[i];
    made.pattern = CopyPattern(pattern);
    if (!made.pattern) return;
    t.addresses[i] = pattern;
    made.exploreEvery = kFirstExplore;
    made.remeasureEvery = FirstRemeasure();
    made.untilBurst = made.exploreEvery;
    made.warmUpLeft = kWarmUp;
    // The search that shows a pattern's searches may be long is often one of its first, which
    // meets the processor's caches cold and can take many times what the next ones take: it
    // makes the record, and the figures begin with the next timed search.
    return;
  }
  ChoiceRecord* r = &t.records[i];
  r->lastUse = ++t.clock;
  if (!plan.counted) return;
  if (plan.automatonFirst && WarmUpSearch(tAutomatonBuildNanos - plan.building, spent) &&
      r->warmUpLeft > 0) {
    --r->warmUpLeft;
    // In a burst, the search it did not count is made up for, a few times.
    if (!r->automatonChosen && r->burstWarmUps < kBurstWarmUps) {
      ++r->burstWarmUps;
      ++r->burstLeft;
    }
    return;
  }
  struct HintUpdate {  // whatever the figures become below
    ChoiceRecord* r;
    int i;
    const void* pattern;
    ~HintUpdate() { SetHint(i, LongSearches(*r) ? pattern : nullptr); }
  } hint{r, i, pattern};
  if (plan.automatonFirst) {
    r->automaton.Add(spent, covered, r->backtracker);
  } else {
    r->backtracker.Add(spent, covered, r->automaton);
  }
  if (r->backtracker.calls >= 2 && r->automaton.calls >= 2) {
    const double backtracker = r->backtracker.PerByte();
    const double automaton = r->automaton.PerByte();
    const bool was = r->automatonChosen;
    r->automatonChosen = gChoiceTuning.automatonWins ||
                         (was ? automaton < backtracker : automaton < 0.8 * backtracker);
    // Each time the one not chosen loses again, it is tried half as often.
    if (r->automatonChosen != was) {
      r->exploreEvery = kFirstExplore;
      r->remeasureEvery = FirstRemeasure();
      r->untilBurst = r->automatonChosen ? r->remeasureEvery : r->exploreEvery;
    } else if (r->burstLeft == 0 && plan.automatonFirst != r->automatonChosen) {
      // A clear loss (more than twice the time, over enough searches that one held up cannot
      // make it) backs off faster.
      uint32_t& every = r->automatonChosen ? r->remeasureEvery : r->exploreEvery;
      const double lost = r->automatonChosen ? backtracker / automaton : automaton / backtracker;
      const int loserCalls = r->automatonChosen ? r->backtracker.calls : r->automaton.calls;
      every *= lost > 2 && loserCalls >= 4 ? 8 : 2;
      if (every > kLastInterval) every = kLastInterval;
      r->untilBurst = every;
    }
  }
}

ChoiceCounts AutomatonChoiceCounts(const CompiledPattern* pattern) {
  for (const ChoiceRecord& r : tChoice.records) {
    if (r.pattern && SamePattern(r.pattern, pattern)) {
      return {r.backtracker.calls, r.automaton.calls, r.automatonChosen, r.warmUpLeft};
    }
  }
  return {0, 0, false, 0};
}

}  // namespace vre
