// Deep recursion, runaway backtracking, small thread stacks, concurrent use and allocation failure:
// the matcher must complete deep matches, stop hopeless ones with a result code, and never crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "compiled_cases.h"
#include "automaton.h"
#include "hand_code.h"
#include "tuning.h"
#include "matcher.h"
#include "matcher_choice.h"

using namespace hand;
using namespace vre;

namespace {

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// (a|b)*c
PatternPtr AlternationStarC() {
  return Assemble(Whole({Cat({Op({OpOptionalGroup}),
                              Capture(1, {Chars("a"), Chars("b")}, OpKetRepeat), Chars("c")})}),
                  {OptRequiredByteKnown, 1, 0, 0, 'c'});
}
// (?:ab)+$
PatternPtr PairsToEnd() {
  return Assemble(Whole({Cat({Group(OpGroup, {Chars("ab")}, OpKetRepeat), Op({OpDollar})})}),
                  {OptFirstByteKnown | OptRequiredByteKnown, 0, 0, 'a', 'b'});
}
// ^(\w+\s?)*$
PatternPtr WordsLine() {
  return Assemble(
      Whole({Cat({Op({OpCircumflex}), Op({OpOptionalGroup}),
                  Capture(1, {Cat({Op({OpTypePlus, OpWordChar}), Op({OpTypeQuery, OpWhitespace})})},
                          OpKetRepeat),
                  Op({OpDollar})})}),
      {OptAnchored, 1});
}
// (a+)+b
PatternPtr NestedPlus() {
  return Assemble(Whole({Cat({Capture(1, {Op({OpPlus, 'a'})}, OpKetRepeat), Chars("b")})}),
                  {OptFirstByteKnown | OptRequiredByteKnown, 1, 0, 'a', 'b'});
}
// (a|aa)+c
PatternPtr OverlappingAlternatives() {
  return Assemble(Whole({Cat({Capture(1, {Chars("a"), Chars("aa")}, OpKetRepeat), Chars("c")})}),
                  {OptFirstByteKnown | OptRequiredByteKnown, 1, 0, 'a', 'c'});
}
// (?R) alone: recursion at the same position without end.
PatternPtr EndlessRecursion() { return Assemble(Whole({Op({OpRecurse})})); }

int Exec(const CompiledPattern* pattern, const std::string& subject, int* vector, int size) {
  return vre_exec(pattern, nullptr, subject.data(), static_cast<int>(subject.size()), 0, 0, vector,
                  size);
}

struct DeepCase {
  const char* name;
  PatternPtr (*pattern)();
  std::string subject;
  int result;
  std::vector<int> pairs;
};

const size_t kMegabyte = 1 << 20;
const std::string kWords = Repeat("word ", 40000).substr(0, 40000 * 5 - 1);

// Matches that need one or two levels of recursion per repetition, far deeper than any thread
// stack, complete as they would with unbounded stack.
const DeepCase kDeepCases[] = {
    {"(a|b)*c, 1 MB", AlternationStarC, Repeat("ab", kMegabyte / 2) + "c", 2,
     {0, int(kMegabyte) + 1, int(kMegabyte) - 1, int(kMegabyte)}},
    {"(?:ab)+$, 1 MB", PairsToEnd, Repeat("ab", kMegabyte / 2), 1, {0, int(kMegabyte)}},
    {"^(\\w+\\s?)*$, long line", WordsLine, kWords, 2, {0, 199999, 199995, 199999}},
};

void RunDeepCases() {
  for (const DeepCase& c : kDeepCases) {
    PatternPtr pattern = c.pattern();
    int vector[30];
    EXPECT_EQ(Exec(pattern.get(), c.subject, vector, 30), c.result) << c.name;
    for (size_t i = 0; i < c.pairs.size(); ++i) EXPECT_EQ(vector[i], c.pairs[i]) << c.name << i;
  }
}

TEST(Limits, DeepMatchesComplete) { RunDeepCases(); }

// The same on a thread whose whole stack is 256 KiB.
TEST(Limits, DeepMatchesOnSmallStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 << 10), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
              RunDeepCases();
              return nullptr;
            }, nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Recurses until less than `left` bytes of the thread's stack (from `low` up) remain, then runs the
// deep cases there.
[[gnu::noinline]] void RunDeepCasesWithStackLeft(uintptr_t low, uintptr_t left) {
  volatile char pad[512];
  pad[0] = 0;
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - low > left) {
    RunDeepCasesWithStackLeft(low, left);
  } else {
    RunDeepCases();
  }
  pad[1] = pad[0];  // keeps the frame (no tail call)
}

// The same from a caller with 48 KiB of its stack left, less than the 64 KiB a search keeps free:
// the search begins on the caller's stack (a few KiB before it looks the stack's bounds up) and
// goes on on its segments.
TEST(Limits, DeepMatchesWithLittleStackLeft) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 << 10), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
              pthread_attr_t own;
              void* low = nullptr;
              size_t size = 0;
              if (pthread_getattr_np(pthread_self(), &own) == 0) {
                pthread_attr_getstack(&own, &low, &size);
                pthread_attr_destroy(&own);
              }
              EXPECT_NE(low, nullptr);
              if (low) RunDeepCasesWithStackLeft(reinterpret_cast<uintptr_t>(low), 48 << 10);
              return nullptr;
            }, nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

struct RunawayCase {
  const char* name;
  PatternPtr (*pattern)();
  std::string subject;
};
const std::string kA40(40, 'a');
const RunawayCase kRunawayCases[] = {
    {"(a+)+b", NestedPlus, kA40 + "cb"},
    {"(a|aa)+c", OverlappingAlternatives, kA40 + "bc"},
    {"^(\\w+\\s?)*$ on a line ending in punctuation", WordsLine, Repeat("word ", 40) + "word!"},
};

// Exponential backtracking stops with ResultMatchLimit, within about a second.
TEST(Limits, RunawayBacktrackingStops) {
  ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
  for (const RunawayCase& c : kRunawayCases) {
    PatternPtr pattern = c.pattern();
    int vector[30];
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Exec(pattern.get(), c.subject, vector, 30), ResultMatchLimit) << c.name;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0) << c.name;  // about a second in an optimised build
  }
  // Without a required byte in the subject the search ends before the matcher runs.
  PatternPtr nested = NestedPlus();
  EXPECT_EQ(Exec(nested.get(), kA40, nullptr, 0), ResultNoMatch);
}

// Where the backtracker gives up on a pattern the automaton answers, vre_exec returns the answer:
// none of these subjects holds a match.
TEST(Limits, AutomatonAnswersWhereTheBacktrackerGivesUp) {
  for (const RunawayCase& c : kRunawayCases) {
    PatternPtr pattern = c.pattern();
    int vector[30];
    EXPECT_EQ(Exec(pattern.get(), c.subject, vector, 30), ResultNoMatch) << c.name;
  }
  // With the b after the run, (a+)+b matches the whole run; group 1 is its last iteration.
  PatternPtr nested = NestedPlus();
  int vector[30];
  EXPECT_EQ(Exec(nested.get(), "x" + kA40 + "b", vector, 30), 2);
  EXPECT_EQ(vector[0], 1);
  EXPECT_EQ(vector[1], 42);
  EXPECT_EQ(vector[2], 1);
  EXPECT_EQ(vector[3], 41);
}

// Many cheap attempts over a large subject add up to more steps than the fixed part of the budget;
// the part that grows with the subject keeps such a search from being cut short.
TEST(Limits, LinearWorkIsNeverCut) {
  // \d+- : every digit starts an attempt that takes and gives back a run of digits.
  PatternPtr pattern = Assemble(Whole({Cat({Op({OpTypePlus, OpDigit}), Chars("-")})}),
                                {OptRequiredByteKnown, 0, 0, 0, '-'});
  const std::string subject = Repeat("12345 ", (4 * kMegabyte) / 6) + "1-";
  int vector[3];
  EXPECT_EQ(Exec(pattern.get(), subject, vector, 3), 1);
  EXPECT_EQ(vector[0], int(subject.size()) - 2);
}

// The budget covers the whole search, so quadratic work on a large subject ends too: \s\s{0,65535}$
// tries every start in a long run of spaces that a letter ends. A short run completes. (\s+$ would
// not do: after a failed attempt, the starts its unbounded repeat covered are skipped, so that
// search is linear and completes.)
TEST(Limits, QuadraticWorkIsBounded) {
  ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
  PatternPtr pattern = Assemble(Whole({Cat({Op({OpWhitespace}),
                                            Counted(OpTypeUpTo, 65535, OpWhitespace),
                                            Op({OpDollar})})}));
  int vector[3];
  const std::string shortRun = std::string(2000, ' ') + "x   ";
  EXPECT_EQ(Exec(pattern.get(), shortRun, vector, 3), 1);
  EXPECT_EQ(vector[0], 2001);
  EXPECT_EQ(vector[1], 2004);
  const std::string longRun = std::string(20000, ' ') + "x   ";
  EXPECT_EQ(Exec(pattern.get(), longRun, vector, 3), ResultMatchLimit);
  PatternPtr unbounded = Assemble(Whole({Cat({Op({OpTypePlus, OpWhitespace}), Op({OpDollar})})}));
  EXPECT_EQ(Exec(unbounded.get(), longRun, vector, 3), 1);
  EXPECT_EQ(vector[0], 20001);
}

// A repeat of single bytes before a literal or class tests the next byte at every give-back
// position without calling the matcher again; from every start in a long run that is quadratic
// work, which the unit budget charges byte by byte. With the budget lowered, a short run completes
// and a long one stops, for each kind of repeat; a match that needs the repeat is unaffected.
// The shortcut that skips the starts a failed leading repeat covered would make several of these
// searches linear (they then complete with ResultNoMatch); it is off here, so that the repeats do
// the quadratic work the budget must charge.
TEST(Limits, RepeatByteWorkIsCharged) {
  ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
  TuningScope noSkipping(kTuneAll & ~kTuneSkipCoveredStarts);
  const char* const patterns[] = {"a*[bc]",      "a*?[bc]",      "\\w*[bc]", "\\w*?[bc]",
                                  "[a]*[bc]",    "[a]*?[bc]",    "x?.*[bc]",  "x?.*?[bc]",
                                  "(a)\\1*[bc]", "(a)\\1*?[bc]", "a{0,9999}[bc]"};
  const MatchLimits saved = gMatchLimits;
  gMatchLimits.unitBase = 2'000'000;
  gMatchLimits.unitsPerByte = 4;
  const std::string shortRun(500, 'a');
  const std::string longRun(5000, 'a');
  for (const char* text : patterns) {
    CompiledPtr pattern = CompileOrFail(text, 0);
    ASSERT_TRUE(pattern) << text;
    int vector[6];
    EXPECT_EQ(Exec(pattern.get(), shortRun, vector, 6), ResultNoMatch) << text;
    EXPECT_EQ(Exec(pattern.get(), longRun, vector, 6), ResultMatchLimit) << text;
    const std::string found = longRun + "c";
    EXPECT_GT(Exec(pattern.get(), found, vector, 6), 0) << text;
    EXPECT_EQ(vector[1], int(found.size())) << text;
  }
  // `.` with dot-all takes the rest of the subject in one step, which costs nothing: from every
  // start the look-ahead holds at once and the search stays linear.
  CompiledPtr jump = CompileOrFail("(?s)a(?=.*)b", 0);
  int vector[6];
  EXPECT_EQ(Exec(jump.get(), std::string(50000, 'a') + "cb", vector, 6), ResultNoMatch);
  gMatchLimits = saved;
}

// Each of these shortcuts saves matcher calls (or, marked `units`, repeat work): with the step
// budget (the unit budget) lowered to the least that lets the search complete with every shortcut
// on, it gives the expected answer, and with that one shortcut off the same budget runs out. (So a shortcut that stops being taken is noticed, which
// the differential runs, comparing answers only, cannot see.)
struct SavingCase {
  const char* pattern;
  int options;
  std::string subject;
  unsigned shortcut;
  std::vector<int> pairs;  // the match's leading pairs
  bool units = false;      // the shortcut saves repeat work (the unit budget), not matcher calls
};

TEST(Limits, ShortcutsSaveMatcherCalls) {
  ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
  const SavingCase cases[] = {
      {".*.*=.*", 0, "x=" + std::string(200, 'x'), kTuneGiveBackToRequired, {0, 202}},
      {"^(?:#|//)", OptMultiline, Repeat("x\n", 50) + "#", kTuneLineStartBytes, {100, 101}},
      {"^[ \t]*#", OptMultiline, Repeat("  x\n", 50) + "#", kTuneLineRunLiteral, {200, 201}},
      {"(?:ab|cd|ef)+z", 0, Repeat("ef", 50) + "z", kTuneBranchFirstByte, {0, 101}},
      {"(?:\\d{1,3}\\.){3}\\d{1,3}", 0, Repeat("1 ", 100) + "1.2.3.4", kTuneNearRequiredByte,
       {200, 207}},
      {"\\b(\\w+)\\s+\\1\\b", 0, Repeat("a b ", 50) + "a a", kTuneBackRefFirstByte,
       {200, 203, 200, 201}},
      // One call fewer for each of the 101 attempts, which enter the only branch directly.
      {"(?:a|b)c", 0, Repeat("ab", 50) + "bc", kTuneEnterOnlyBranch, {100, 102}},
      // The repeat completes the match at the pattern's end itself: one call fewer.
      {"x\\d+", 0, Repeat("x", 10) + "123", kTuneEndAfterRepeat, {9, 13}},
      // UTF-8 mode: one attempt for each word, whose run goes on over a character beyond ASCII.
      {"\\w+@x", OptUtf8, Repeat("ab\xc3\xbc" "cd ", 30) + "e@x", kTuneSkipCoveredStarts,
       {210, 213}},
      {"\\W+\\w@x", OptUtf8, Repeat("\xe2\x80\x94!\xc2\xbf " "a", 30) + " b@x",
       kTuneSkipCoveredStarts, {240, 244}},
      // Giving back over a word beyond ASCII tests the \s before it calls the matcher.
      {".*\\s\\d", OptUtf8, Repeat("ab\xc3\xbc", 30) + "\xc2\xa0" "5", kTuneTypeGuardUtf8,
       {0, 123}},
      // UTF-8 mode, caseless: the words are tried without a matcher call, at each sigma the
      // prefix filter lets through (a mu after it) and at the match.
      {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", OptUtf8 | OptCaseless,
       Repeat("\xcf\x83\xce\xbc ", 20) + "\xc3\x9c" "bung", kTuneCaselessWords, {100, 106}},
      // A repeat of \w before \s gives nothing back: no give-back charged to the unit budget.
      {"\\w+\\s", OptUtf8, Repeat("\xc3\xbc", 100) + "!a ", kTunePossessiveRepeats, {201, 203},
       true},
  };
  const MatchLimits saved = gMatchLimits;
  for (const SavingCase& c : cases) {
    CompiledPtr pattern = CompileOrFail(c.pattern, c.options);
    ASSERT_TRUE(pattern) << c.pattern;
    int vector[30];
    const auto run = [&](int64_t stepBase, unsigned tuning) {
      TuningScope scope(tuning);
      gMatchLimits = saved;
      if (c.units) {
        gMatchLimits.unitsPerByte = 0;
        gMatchLimits.unitBase = stepBase;
      } else {
        gMatchLimits.stepsPerByte = 0;
        gMatchLimits.stepBase = stepBase;
      }
      const int result = Exec(pattern.get(), c.subject, vector, 30);
      gMatchLimits = saved;
      return result;
    };
    // The steps a search may make are stepBase plus a share per subject byte that depends on the
    // code's size: the least stepBase that suffices is found by halving, from one that does.
    int64_t low = -int64_t{4096} * static_cast<int64_t>(c.subject.size()) - 1;  // no steps at all
    int64_t high = 1'000'000;
    ASSERT_NE(run(high, kTuneAll), ResultMatchLimit) << c.pattern;
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      (run(middle, kTuneAll) == ResultMatchLimit ? low : high) = middle;
    }
    const int result = run(high, kTuneAll);
    ASSERT_EQ(result, static_cast<int>(c.pairs.size() / 2)) << c.pattern;
    EXPECT_EQ(std::vector<int>(vector, vector + c.pairs.size()), c.pairs) << c.pattern;
    EXPECT_EQ(run(high, kTuneAll & ~c.shortcut), ResultMatchLimit) << c.pattern;
  }
}

// Recursion without end stops with ResultRecursionLimit once the segments reach their budget,
// and a lowered budget stops a deep match the same way; the default budget is restored after.
TEST(Limits, RecursionBudget) {
  ScopedMatcherChoice backtracker(MatcherChoice::kBacktracker);
  PatternPtr endless = EndlessRecursion();
  int vector[30];
  EXPECT_EQ(Exec(endless.get(), "a", vector, 30), ResultRecursionLimit);

  const MatchLimits saved = gMatchLimits;
  gMatchLimits.stackBudgetBytes = 2 * kStackSegmentBytes;
  PatternPtr deep = AlternationStarC();
  EXPECT_EQ(Exec(deep.get(), kDeepCases[0].subject, vector, 30), ResultRecursionLimit);
  EXPECT_EQ(Exec(deep.get(), "ababc", vector, 30), 2);  // shallow matches are unaffected
  // The automaton answers the deep match that the backtracker's stack budget refused.
  {
    ScopedMatcherChoice automatic(MatcherChoice::kAuto);
    const std::string& subject = kDeepCases[0].subject;
    EXPECT_EQ(Exec(deep.get(), subject, vector, 30), 2);
    EXPECT_EQ(vector[1], int(subject.size()));
  }
  gMatchLimits = saved;
}

// The blocks that save entries around a recursion count against the stack budget: with the
// budget lowered a deep recursion over many groups stops with ResultRecursionLimit, although its
// frames fit on the caller's stack; with the default budget it completes.
TEST(Limits, RecursionSavesCountAgainstTheStackBudget) {
  std::string pattern;
  for (int n = 0; n < 40; ++n) pattern += "()";
  pattern += "(a(?:(?R))?b)";
  CompiledPtr compiled = CompileOrFail(pattern.c_str(), 0);
  ASSERT_TRUE(compiled);
  const std::string subject = std::string(2000, 'a') + std::string(2000, 'b');
  std::vector<int> vector(150);
  const MatchLimits saved = gMatchLimits;
  gMatchLimits.stackBudgetBytes = 64 << 10;
  EXPECT_EQ(Exec(compiled.get(), subject, vector.data(), 150), ResultRecursionLimit);
  gMatchLimits = saved;
  EXPECT_EQ(Exec(compiled.get(), subject, vector.data(), 150), 42);
  EXPECT_EQ(vector[1], 4000);
}

// However large the caller's vector, a recursion saves only what the pattern's groups can change:
// 5,000 levels with a vector of 300,000 entries take no heap at all.
TEST(Limits, RecursionSavesDoNotGrowWithTheVector) {
  CompiledPtr compiled = CompileOrFail("(a(?:(?R))?b)", 0);
  ASSERT_TRUE(compiled);
  const std::string subject = std::string(5000, 'a') + std::string(5000, 'b');
  std::vector<int> vector(300000);
  void* (*savedMalloc)(size_t) = vre_malloc;
  static int calls;
  calls = 0;
  vre_malloc = [](size_t size) -> void* {
    ++calls;
    return malloc(size);
  };
  const int result = Exec(compiled.get(), subject, vector.data(), 300000);
  vre_malloc = savedMalloc;
  EXPECT_EQ(result, 2);
  EXPECT_EQ(vector[1], 10000);
  EXPECT_EQ(calls, 0);
}

// One compiled pattern used from several threads at once: every thread gets its own results.
TEST(Limits, ConcurrentExec) {
  PatternPtr pattern = AlternationStarC();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::string subject = std::string(size_t(t), 'x') + Repeat("ab", 20000 + 1000 * t) + "c";
      for (int round = 0; round < 5; ++round) {
        int vector[6];
        const int result = Exec(pattern.get(), subject, vector, 6);
        if (result != 2 || vector[0] != t || vector[1] != int(subject.size()) ||
            vector[2] != int(subject.size()) - 2) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Allocation failure ----------------------------------------------------------------------------

int gFailAt = 0;     // the call that fails (1-based); 0: none
int gCalls = 0;
int gLive = 0;
void* FailingMalloc(size_t size) {
  ++gCalls;
  if (gCalls == gFailAt) return nullptr;
  void* block = malloc(size);
  if (block) ++gLive;
  return block;
}
void CountingFree(void* block) {
  if (block) --gLive;
  free(block);
}

// Every allocation of vre_exec, failed in turn: the temporary vector reports ResultOutOfMemory
// with the caller's vector untouched. No block is left behind.
TEST(Limits, AllocationFailureSweep) {
  // Built with the real allocator; released after the hooks are back.
  PatternPtr backReference = Assemble(
      Whole({Cat({Capture(1, {Chars("a")}), Capture(2, {Chars("b")}), Capture(3, {Chars("c")}),
                  Capture(4, {Chars("d")}), Op({OpBackRef, 4})})}),
      {0, 4, 4});
  PatternPtr recursion = Assemble(Whole(
      {Cat({Chars("a"), Op({OpOptionalGroup}), Group(OpGroup, {Op({OpRecurse})}), Chars("b")})}));

  void* (*savedMalloc)(size_t) = vre_malloc;
  void (*savedFree)(void*) = vre_free;
  vre_malloc = FailingMalloc;
  vre_free = CountingFree;

  for (gFailAt = 1;; ++gFailAt) {
    gCalls = 0;
    int vector[9] = {77, 77, 77, 77, 77, 77, 77, 77, 77};
    const int result = Exec(backReference.get(), "abcdd", vector, 9);
    if (gFailAt <= gCalls) {
      EXPECT_EQ(result, ResultOutOfMemory) << gFailAt;
      EXPECT_EQ(vector[0], 77);
    } else {
      EXPECT_EQ(result, 0);  // pair 4 does not fit into 9 entries
      EXPECT_EQ(vector[1], 5);
    }
    EXPECT_EQ(gLive, 0) << gFailAt;
    if (gFailAt > gCalls) break;
  }
  for (gFailAt = 1;; ++gFailAt) {
    gCalls = 0;
    std::vector<int> vector(150, 77);
    const int result = Exec(recursion.get(), "aaabbb", vector.data(), 150);
    EXPECT_EQ(result, 1) << gFailAt;
    EXPECT_EQ(vector[0], 0) << gFailAt;
    EXPECT_EQ(vector[1], 6) << gFailAt;
    EXPECT_EQ(gLive, 0) << gFailAt;
    if (gFailAt > gCalls) break;
  }
  EXPECT_EQ(gFailAt, 1);  // a recursion of a pattern without groups saves nothing on the heap

  vre_malloc = savedMalloc;
  vre_free = savedFree;
}

}  // namespace
