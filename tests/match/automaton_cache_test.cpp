// What the automaton keeps from one search to the next (automaton_cache.h): repeated searches on
// one compiled pattern with other subjects, offsets and options give the backtracker's answers,
// both with the automaton forced and through the automatic choice; an entry is found by content
// (a pattern rewritten in place, other tables, other line ends); nothing is kept under a caller's
// allocation hooks, and what was kept goes back to the allocator that gave it; threads keep their
// own.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "../results/alloc_hooks.h"
#include "automaton.h"
#include "automaton_cache.h"
#include "char_tables.h"
#include "compiled_cases.h"
#include "line_end.h"
#include "study.h"
#include "matcher_choice.h"

using vre::MatcherChoice;

namespace {

// The automatic choice learning at once: every search timed, figures from the first one, the
// backtracker tried again every third search with the automaton chosen (which it is, whatever
// the times, with automatonWins), and every search that built something a warm-up search
// (whatever share of its time the building took).
struct LearningChoice {
  explicit LearningChoice(bool automatonWins = false) {
    vre::gChoiceTuning = {0, 0, 3, automatonWins, true};
  }
  ~LearningChoice() { vre::gChoiceTuning = vre::kDefaultChoice; }
};

struct Answer {
  int result;
  std::vector<int> vector;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* out) {
  *out << a.result << ":";
  for (size_t i = 0; i < a.vector.size() && i < 8; ++i) *out << " " << a.vector[i];
}

Answer Exec(MatcherChoice choice, const CompiledPattern* pattern, const std::string& subject,
            int start, int options, int vectorSize = 30, const StudyData* study = nullptr) {
  ScopedMatcherChoice chosen(choice);
  Answer a{0, std::vector<int>(static_cast<size_t>(vectorSize), -77)};
  a.result = vre_exec(pattern, study, subject.data(), static_cast<int>(subject.size()), start,
                      options, a.vector.data(), vectorSize);
  return a;
}

// The forced automaton reports a match as the backtracker does; where it finds none it leaves the
// vector alone, so only the result is compared then. The automatic choice leaves the vector as the
// backtracker does in every case.
void ExpectSameAnswers(const CompiledPattern* pattern, const std::string& subject, int start,
                       int options, const std::string& what, const StudyData* study = nullptr) {
  const Answer want = Exec(MatcherChoice::kBacktracker, pattern, subject, start, options, 30, study);
  const Answer forced = Exec(MatcherChoice::kAutomaton, pattern, subject, start, options, 30, study);
  const Answer chosen = Exec(MatcherChoice::kAuto, pattern, subject, start, options, 30, study);
  EXPECT_EQ(forced.result, want.result) << what;
  if (want.result >= 0) {
    EXPECT_EQ(forced.vector, want.vector) << what;
  }
  EXPECT_EQ(chosen, want) << what;
}

// Repeated searches on one pattern, the cache's facts changing from one to the next.
TEST(AutomatonCache, RepeatedSearchesGiveTheBacktrackersAnswers) {
  LearningChoice learning(true);
  vre::AutomatonCacheRelease();
  const long disagreements = vre::gAutomatonDisagreements;
  struct Pattern {
    const char* text;
    int options;
  };
  const Pattern patterns[] = {
      {"(a|ab)(c|bcd)(d*)", 0},
      {"\\bfo+\\b", 0},
      {"(?m)^\\w+$", 0},
      {"^a*", 0},
      {"(a+|b)*c$", 0},
      {"x?(y+)z\\Z", 0},
      {"\\w+\\s+\\w+ung", OptUtf8},
      {"[\\x{410}-\\x{44f}]+\\s+[\\x{410}-\\x{44f}]+", OptUtf8},
      {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", OptUtf8 | OptCaseless},
      {"^(?:\\w+\\s?)+\\.$", OptUtf8 | OptMultiline},
  };
  const std::string subjects[] = {
      "abcd abcdd ac",
      "fooo fo\nbar\nfo",
      "aab\nbac\nabc",
      "xyyz\nyz\n",
      "die \xc3\x9c" "bung und Zeitung, l'\xc3\xa9t\xc3\xa9 \xc3\xbc" "bung.\n",
      "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xd0\xb4\xd0\xbe\xd0\xbc \xcf\x83\xce\xbf\xce"
      "\xa6\xce\xaf\xce\xb1.\nund die.\n",
      "",
  };
  const int optionSets[] = {0, OptNotBol, OptNotEol, OptNotEmpty, OptAnchored,
                            OptNotBol | OptNotEmpty, 0};
  for (const Pattern& p : patterns) {
    CompiledPtr pattern = CompileOrFail(p.text, p.options);
    ASSERT_TRUE(pattern);
    // Twice round, so that every combination meets what the ones before it left.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& subject : subjects) {
        const int length = static_cast<int>(subject.size());
        for (int options : optionSets) {
          for (int start : {0, 1, 3, length / 2, length}) {
            if (start > length) continue;
            ExpectSameAnswers(pattern.get(), subject, start, options,
                              std::string(p.text) + " on \"" + subject + "\" from " +
                                  std::to_string(start) + " options " + std::to_string(options));
          }
        }
      }
    }
  }
  EXPECT_GT(vre::AutomatonCacheEntries(), 0);
  EXPECT_EQ(vre::gAutomatonDisagreements.load(), disagreements);
}

// The Pike VM's lists grow with the threads of a search and go back after it when they pass what
// the cache keeps; its tables of the program stay. Over the DFA's whole stretch a start at every
// z holds a thread at another copy of the long repeat, with eight groups each: lists of some
// 450 KB. Searches after such a one, on what it left, give the backtracker's answers.
TEST(AutomatonCache, LargePikeListsGoBackBetweenSearches) {
  struct WholeStretch {
    WholeStretch() { vre::gAutomatonReverseStart = false; }
    ~WholeStretch() { vre::gAutomatonReverseStart = true; }
  } wholeStretch;
  vre::AutomatonCacheRelease();
  const long disagreements = vre::gAutomatonDisagreements;
  CompiledPtr pattern = CompileOrFail("(z)(z?)(z?)(z?)(z?)(z?)(z?)(z?)z{1300}y", 0);
  ASSERT_TRUE(pattern);
  const std::string run(1305, 'z');
  const std::string subjects[] = {run + "y", "zzzy", run + "y", "zz" + run + "y"};
  for (const std::string& subject : subjects) {
    for (const int start : {0, 3}) {
      ExpectSameAnswers(pattern.get(), subject, start, 0,
                        std::to_string(subject.size()) + " bytes from " + std::to_string(start));
    }
  }
  EXPECT_EQ(vre::gAutomatonDisagreements.load(), disagreements);
}

// One entry serves every search with the same facts: the program is built once.
TEST(AutomatonCache, BuildsTheProgramOnce) {
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  ASSERT_TRUE(pattern);
  const std::string subject = "die \xc3\x9c" "bung und die Zeitung";
  const long before = vre::gAutomatonProgramsBuilt;
  for (int start = 0; start < 8; ++start) {
    ExpectSameAnswers(pattern.get(), subject, start, 0, "from " + std::to_string(start));
  }
  EXPECT_EQ(vre::gAutomatonProgramsBuilt - before, 1);
  EXPECT_EQ(vre::AutomatonCacheEntries(), 1);
  // NotBol is a fact of the program: a second entry.
  ExpectSameAnswers(pattern.get(), subject, 0, OptNotBol, "NotBol");
  EXPECT_EQ(vre::gAutomatonProgramsBuilt - before, 2);
  EXPECT_EQ(vre::AutomatonCacheEntries(), 2);
  vre::AutomatonCacheRelease();
  EXPECT_EQ(vre::AutomatonCacheEntries(), 0);
  EXPECT_EQ(vre::AutomatonCacheBytes(), 0u);
}

// The automaton's searches that build (its program, DFA transitions, reverse-scan steps) are its
// warm-up: they stay out of its figures, and a burst of automaton-first searches goes on until it
// has its searches that built nothing. A search repeated on the same subject builds nothing.
TEST(AutomatonCache, WarmUpSearchesStayOutOfTheFigures) {
  LearningChoice learning(true);
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  ASSERT_TRUE(pattern);
  const std::string latin = "die \xc3\x9c" "bung und die Zeitung";
  const std::string cyrillic = "\xd0\xb4\xd0\xb0 \xd0\xbd\xd0\xb5\xd1\x82 Zeitung";
  // The automatic choice's search and the backtracker's alone (which touches no automaton).
  auto search = [&](const std::string& subject) {
    const Answer want = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0);
    EXPECT_EQ(Exec(MatcherChoice::kAuto, pattern.get(), subject, 0, 0), want) << subject;
  };
  // The first search makes the figures' record and is not counted (it meets cold caches); two
  // go to the backtracker first, then a burst to the automaton begins with a search that is
  // never counted (it builds the program).
  search(latin);
  search(latin);
  search(latin);
  search(latin);
  vre::ChoiceCounts counts = vre::AutomatonChoiceCounts(pattern.get());
  EXPECT_EQ(counts.backtracker, 2);
  EXPECT_EQ(counts.automaton, 0);
  const int warmUp = counts.warmUpLeft;
  ASSERT_GT(warmUp, 0);
  // New text builds transitions: not counted; the same text again: counted.
  search(cyrillic);
  counts = vre::AutomatonChoiceCounts(pattern.get());
  EXPECT_EQ(counts.automaton, 0);
  EXPECT_EQ(counts.warmUpLeft, warmUp - 1);
  search(cyrillic);
  search(cyrillic);
  counts = vre::AutomatonChoiceCounts(pattern.get());
  EXPECT_EQ(counts.automaton, 2);
  EXPECT_TRUE(counts.automatonChosen);
  EXPECT_EQ(counts.backtracker, 2);
}

// A search from the start of a long subject is always timed, so a loop over the few matches of a
// large text gives its pattern figures however its offsets fall. It takes well over the 1 µs
// that a search with figures must take: the first makes the pattern's record, the second is
// the first one counted.
TEST(AutomatonCache, SearchFromTheStartOfALongSubjectIsTimed) {
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("[a-z]+ing\\b", 0);
  ASSERT_TRUE(pattern);
  std::string subject;
  while (subject.size() < size_t{64} << 10) subject += "ringo ";
  const Answer want = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0);
  EXPECT_EQ(want.result, ResultNoMatch);
  EXPECT_EQ(vre::AutomatonChoiceCounts(pattern.get()).backtracker, 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Exec(MatcherChoice::kAuto, pattern.get(), subject, 0, 0), want);
  }
  EXPECT_EQ(vre::AutomatonChoiceCounts(pattern.get()).backtracker, 1);
}

// The states an entry gives up so that the thread's total stays within the budget are made
// again when it is searched next: two patterns in turn, under a budget that does not hold the
// states of both, the older one's going each time.
TEST(AutomatonCache, StatesGivenUpAreMadeAgain) {
  vre::AutomatonCacheRelease();
  const size_t saved = vre::gAutomatonStateBudget;
  vre::gAutomatonStateBudget = 8192;
  CompiledPtr first = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  CompiledPtr second = CompileOrFail("[a-z]+ing\\b", 0);
  ASSERT_TRUE(first && second);
  const std::string subject = "die \xc3\x9c" "bung und die Zeitung, singing along";
  const long answers = vre::gAutomatonAnswers;
  for (int round = 0; round < 3; ++round) {
    for (int start : {0, 9}) {
      const std::string what = "round " + std::to_string(round) + " from " + std::to_string(start);
      ExpectSameAnswers(first.get(), subject, start, 0, "first, " + what);
      ExpectSameAnswers(second.get(), subject, start, 0, "second, " + what);
    }
  }
  EXPECT_GT(vre::gAutomatonAnswers - answers, 0);
  EXPECT_EQ(vre::AutomatonCacheEntries(), 2);
  vre::gAutomatonStateBudget = saved;
  vre::AutomatonCacheRelease();
}

// Anchoring and NotEmpty change what the DFA's states do: each its own entry, and no state made
// for one serves the other (the DFA and the Pike VM never disagree).
TEST(AutomatonCache, AnchoringAndNotEmptyKeepStatesApart) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  const long disagreements = vre::gAutomatonDisagreements;
  CompiledPtr pattern = CompileOrFail("x*|a|b", 0);
  ASSERT_TRUE(pattern);
  const std::string subject = "yyab";
  int entries = 0;
  for (int options : {0, int{OptAnchored}, int{OptNotEmpty}, OptAnchored | OptNotEmpty}) {
    for (int round = 0; round < 2; ++round) {
      for (int start : {0, 1, 2}) {
        ExpectSameAnswers(pattern.get(), subject, start, options,
                          "options " + std::to_string(options) + " from " + std::to_string(start));
      }
    }
    EXPECT_EQ(vre::AutomatonCacheEntries(), ++entries) << options;
  }
  EXPECT_EQ(vre::gAutomatonDisagreements.load(), disagreements);
}

// The start filter is part of what the DFA's states do: a search with a study record's start
// bitmap and one without never share states. (A record made by hand that leaves out a byte a
// match can start with shows it: the candidate loop, and so the automaton, skips those starts.)
TEST(AutomatonCache, StartFiltersKeepStatesApart) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("a|b|c", 0);
  ASSERT_TRUE(pattern);
  StudyData first{};
  first.flags = kStudyHasStartBitmap;
  first.startBitmap['b' >> 3] |= 1u << ('b' & 7);
  StudyData second = first;
  memset(second.startBitmap, 0, sizeof second.startBitmap);
  second.startBitmap['a' >> 3] |= 1u << ('a' & 7);
  const std::string subject = "xcyba";
  const Answer none = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0, 30, nullptr);
  const Answer one = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0, 30, &first);
  const Answer other = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0, 30, &second);
  ASSERT_TRUE(none != one && one != other && none != other);
  for (int round = 0; round < 3; ++round) {
    ExpectSameAnswers(pattern.get(), subject, 0, 0, "without a record");
    ExpectSameAnswers(pattern.get(), subject, 0, 0, "with the first record", &first);
    ExpectSameAnswers(pattern.get(), subject, 0, 0, "with the second record", &second);
  }
  EXPECT_EQ(vre::AutomatonCacheEntries(), 3);
}

// A pattern rewritten in place with another one of the same size (as when one is released and
// another compiled at its address) never meets the first one's entry.
TEST(AutomatonCache, AnotherPatternAtTheSameAddress) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  const struct {
    const char* first;
    const char* second;
    int options;
    std::string subject;
  } cases[] = {
      {"a+b", "a+c", 0, "xaac aab"},
      {"(a|b)+c", "(a|c)+b", 0, "aacb bbac"},
      {"[\\x{410}-\\x{42f}]+", "[\\x{430}-\\x{44f}]+", OptUtf8,
       "\xd0\x9c\xd0\xbe\xd1\x81\xd0\x9a\xd0\xb2"},
  };
  for (const auto& c : cases) {
    CompiledPtr first = CompileOrFail(c.first, c.options);
    CompiledPtr second = CompileOrFail(c.second, c.options);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->size, second->size) << c.first;
    std::vector<uint8_t> secondBytes(second->size);
    memcpy(secondBytes.data(), second.get(), second->size);
    const Answer secondWant = Exec(MatcherChoice::kBacktracker, second.get(), c.subject, 0, 0);
    for (int i = 0; i < 4; ++i) {
      ExpectSameAnswers(first.get(), c.subject, i, 0, c.first);
    }
    const Answer firstWant = Exec(MatcherChoice::kBacktracker, first.get(), c.subject, 0, 0);
    ASSERT_NE(firstWant, secondWant) << c.first << ": the case must tell them apart";
    memcpy(first.get(), secondBytes.data(), secondBytes.size());
    EXPECT_EQ(Exec(MatcherChoice::kAutomaton, first.get(), c.subject, 0, 0).result,
              secondWant.result) << c.second;
    EXPECT_EQ(Exec(MatcherChoice::kAuto, first.get(), c.subject, 0, 0), secondWant) << c.second;
    for (int i = 0; i < 4; ++i) {
      ExpectSameAnswers(first.get(), c.subject, i, 0, c.second);
    }
  }
}

// The same pattern bytes under other tables or other line ends: entries of their own.
TEST(AutomatonCache, OtherTablesAndLineEnds) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  // Tables that make 0xC9 a word byte, and tables that fold it to 0xE9 (the default ones do
  // neither): each differs from the default ones in one table alone.
  static CharTables words[vre::kTablesSize];
  memcpy(words, vre::kDefaultTables, sizeof words);
  words[vre::kCharTypeOffset + 0xC9] |= vre::kCharWord | vre::kCharLetter;
  words[vre::kClassBitmapsOffset + vre::kBitmapWord + 0xC9 / 8] |= static_cast<CharTables>(1u << (0xC9 % 8));
  static CharTables folds[vre::kTablesSize];
  memcpy(folds, vre::kDefaultTables, sizeof folds);
  folds[vre::kLowerCaseOffset + 0xC9] = 0xE9;
  folds[vre::kLowerCaseOffset + 0xE9] = 0xE9;
  const struct {
    const char* text;
    const CharTables* tables;
  } cases[] = {{"\\w+", words}, {"x\\b", words}, {"(?i)x\xc9y", folds}};
  const char* error = nullptr;
  int offset = 0;
  for (const auto& c : cases) {
    CompiledPtr plain(vre_compile(c.text, 0, &error, &offset, nullptr));
    CompiledPtr local(vre_compile(c.text, 0, &error, &offset, c.tables));
    ASSERT_TRUE(plain && local) << c.text;
    const std::string subject = "\xc9x\xc9 xa x\xe9y";
    const Answer plainWant = Exec(MatcherChoice::kBacktracker, plain.get(), subject, 0, 0);
    const Answer localWant = Exec(MatcherChoice::kBacktracker, local.get(), subject, 0, 0);
    ASSERT_NE(plainWant, localWant) << c.text << ": the tables must tell them apart";
    for (int round = 0; round < 3; ++round) {
      ExpectSameAnswers(plain.get(), subject, 0, 0, std::string(c.text) + " default tables");
      ExpectSameAnswers(local.get(), subject, 0, 0, std::string(c.text) + " other tables");
    }
  }
  // `.` and `$` under the line ends in effect at each search.
  CompiledPtr pattern = CompileOrFail("(?m)a.b$", 0);
  ASSERT_TRUE(pattern);
  const int savedType = gLineEndType;
  for (int round = 0; round < 2; ++round) {
    for (int type : {3, 2, 4, 0, 5}) {
      gLineEndType = type;
      ExpectSameAnswers(pattern.get(), "a\rb\nab\rxa\nb\r", 0, 0,
                        "line-end type " + std::to_string(type));
    }
  }
  gLineEndType = savedType;
}

// A caller's hooks: the automaton keeps nothing, and frees all it took before each search returns.
TEST(AutomatonCache, NothingKeptUnderCallersHooks) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  ASSERT_TRUE(pattern);
  const std::string subject = "die \xc3\x9c" "bung und die Zeitung";
  const Answer want = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0);
  ScopedAllocHooks hooks;
  for (int i = 0; i < 6; ++i) {
    const long answers = vre::gAutomatonAnswers;
    EXPECT_EQ(Exec(MatcherChoice::kAutomaton, pattern.get(), subject, 0, 0), want);
    EXPECT_EQ(vre::gAutomatonAnswers - answers, 1);
    EXPECT_EQ(Exec(MatcherChoice::kAuto, pattern.get(), subject, 0, 0), want);
    EXPECT_TRUE(hooks.record().live.empty()) << i;
  }
  EXPECT_GT(hooks.record().calls, 0);
  EXPECT_EQ(vre::AutomatonCacheEntries(), 0);
}

// What was kept under the built-in hooks goes back to them, even after a caller installed hooks of
// its own; none of it is handed to the caller's.
TEST(AutomatonCache, KeptMemoryGoesBackToItsOwnAllocator) {
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  ASSERT_TRUE(pattern);
  ExpectSameAnswers(pattern.get(), "die \xc3\x9c" "bung", 0, 0, "filling the cache");
  ASSERT_EQ(vre::AutomatonCacheEntries(), 1);
  EXPECT_GT(vre::AutomatonCacheBytes(), 0u);
  ScopedAllocHooks hooks;
  // A search under the caller's hooks leaves the entry alone.
  ExpectSameAnswers(pattern.get(), "und Zeitung", 0, 0, "under the caller's hooks");
  EXPECT_EQ(vre::AutomatonCacheEntries(), 1);
  EXPECT_FALSE(hooks.record().foreignFree);
  hooks.record().lastFreed = nullptr;
  vre::AutomatonCacheRelease();
  EXPECT_EQ(vre::AutomatonCacheEntries(), 0);
  EXPECT_FALSE(hooks.record().foreignFree);
  EXPECT_EQ(hooks.record().lastFreed, nullptr);
}

// Allocation failure at every step of a search that would fill the cache: under a caller's hooks
// nothing is kept, so each failure falls back to the backtracker's answer and leaks nothing.
TEST(AutomatonCache, AllocationFailureFallsBack) {
  LearningChoice learning;
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("[\\x{410}-\\x{44f}]+\\s+[\\x{410}-\\x{44f}]+", OptUtf8);
  ASSERT_TRUE(pattern);
  const std::string subject = "und \xd0\x9c\xd0\xbe\xd1\x81 \xd0\xb4\xd0\xbe\xd0\xbc";
  const Answer want = Exec(MatcherChoice::kBacktracker, pattern.get(), subject, 0, 0);
  long calls = 0;
  {
    ScopedAllocHooks counting;
    Exec(MatcherChoice::kAutomaton, pattern.get(), subject, 0, 0);
    calls = counting.record().calls;
  }
  ASSERT_GT(calls, 2);
  for (long k = 1; k <= calls; ++k) {
    ScopedAllocHooks hooks(k);
    EXPECT_EQ(Exec(MatcherChoice::kAutomaton, pattern.get(), subject, 0, 0).result, want.result) << k;
    EXPECT_TRUE(hooks.record().live.empty()) << k;
  }
  EXPECT_EQ(vre::AutomatonCacheEntries(), 0);
}

// Threads on one pattern, each with its own cache: every thread gets the backtracker's answers,
// and a thread's entries are its own.
TEST(AutomatonCache, ThreadsKeepTheirOwn) {
  vre::AutomatonCacheRelease();
  CompiledPtr pattern = CompileOrFail("\\w+\\s+\\w+ung", OptUtf8);
  ASSERT_TRUE(pattern);
  std::vector<std::string> subjects;
  std::vector<Answer> wants;
  for (int i = 0; i < 8; ++i) {
    std::string s;
    for (int j = 0; j <= i; ++j) s += j % 2 ? "Stra\xc3\x9f" "e " : "und ";
    s += i % 3 ? "\xc3\x9c" "bung" : "Zeit";
    subjects.push_back(s);
    wants.push_back(Exec(MatcherChoice::kBacktracker, pattern.get(), s, 0, 0));
  }
  ScopedMatcherChoice automaton(MatcherChoice::kAutomaton);  // once, for all the threads
  std::vector<int> entries(4, -1);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const size_t i = static_cast<size_t>((round + t) % 8);
        std::vector<int> vector(30, -77);
        const int result = vre_exec(pattern.get(), nullptr, subjects[i].data(),
                                    static_cast<int>(subjects[i].size()), 0, 0, vector.data(), 30);
        if (result != wants[i].result || (result >= 0 && vector != wants[i].vector)) ++wrong[t];
      }
      entries[static_cast<size_t>(t)] = vre::AutomatonCacheEntries();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(entries[static_cast<size_t>(t)], 1) << "thread " << t;
  }
  EXPECT_EQ(vre::AutomatonCacheEntries(), 0);  // none of them in this thread
}

}  // namespace
