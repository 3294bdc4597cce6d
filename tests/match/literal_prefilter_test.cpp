// The prefix filter of a literal alternation on its own: which alternations get one, the candidate
// positions it reports (worked out by hand), and its block scan against its byte-at-a-time scan and
// against the trie on many subjects.
#include <gtest/gtest.h>

#include <ctype.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "char_tables.h"
#include "compiled_cases.h"
#include "literal_prefilter.h"
#include "literal_trie.h"
#include "pattern_format.h"
#include "study.h"

namespace {

// A pattern with its study record, and the filter in the record's trie (null when there is none).
struct Studied {
  CompiledPtr pattern;
  StudyData* study = nullptr;
  const vre::LiteralTrie* trie = nullptr;
  const vre::LiteralPrefilter* filter = nullptr;

  Studied(const char* source, int options) : pattern(CompileOrFail(source, options)) {
    if (!pattern) return;
    const char* error = nullptr;
    study = vre_study(pattern.get(), 0, &error);
    trie = StudyTrie(study);
    if (trie && trie->prefilter.count > 0) filter = &trie->prefilter;
  }
  ~Studied() { vre_free(study); }
  Studied(const Studied&) = delete;
  Studied& operator=(const Studied&) = delete;
};

// The subject in a block of its own size, so that a read past its end is caught under ASan.
std::vector<uint8_t> ExactCopy(const std::string& subject) {
  std::vector<uint8_t> copy(subject.begin(), subject.end());
  copy.shrink_to_fit();
  return copy;
}

// Every candidate from `from` on, by the block scan, and by the byte-at-a-time scan.
std::vector<int> Candidates(const vre::LiteralPrefilter* filter, const std::string& subject,
                            int from = 0) {
  vre::PrefixScan scan;
  scan.Init(filter);
  const std::vector<uint8_t> copy = ExactCopy(subject);
  const uint8_t* start = copy.data();
  const uint8_t* end = start + copy.size();
  std::vector<int> found;
  for (const uint8_t* p = start + from; (p = scan.Find(p, end)) < end; ++p) {
    found.push_back(static_cast<int>(p - start));
  }
  return found;
}

std::vector<int> ScalarCandidates(const vre::LiteralPrefilter* filter, const std::string& subject,
                                  int from = 0) {
  const std::vector<uint8_t> copy = ExactCopy(subject);
  const uint8_t* start = copy.data();
  const uint8_t* end = start + copy.size();
  std::vector<int> found;
  for (const uint8_t* p = start + from; (p = vre::FindPrefixScalar(*filter, p, end)) < end; ++p) {
    found.push_back(static_cast<int>(p - start));
  }
  return found;
}

// Which alternations get a filter, how many prefixes and how wide.
struct FilterShape {
  const char* pattern;
  int options;
  int count;  // 0: no filter
  int width;
};
const FilterShape kShapes[] = {
    {"sherlock|watson|irene|moriarty|lestrade", OptCaseless, 5, 3},
    {"Sherlock|Watson|Irene|Moriarty|Lestrade", 0, 5, 3},
    {"sherlock|shelly|watson", 0, 2, 3},       // "she" serves both
    {"ab|abcd|xyz", 0, 2, 3},                  // "ab" ends a word: abcd needs no prefix of its own
    {"q|cdef|gh", 0, 3, 3},
    {"a1|b2|c3|d4|e5|f6|g7|h8", 0, 8, 2},
    {"a1|b2|c3|d4|e5|f6|g7|h8|i9", 0, 0, 0},   // nine prefixes even two bytes wide
    {"abc1|abd2|abe3|abf4|abg5|abh6|abi7|abj8|xy", 0, 2, 2},  // nine of three bytes, two of two
    {"a|b|c", 0, 0, 0},                        // one byte wide: the start-byte scan does that
    {"\xc3\xa9t\xc3\xa9|caf", OptUtf8, 2, 3},
    // UTF-8 mode, caseless: no trie; a first s or k adds its partner's bytes (the long s C5 BF,
    // the Kelvin sign E2 84 AA), a later one, or a byte beyond ASCII, ends the prefix.
    {"sherlock|watson|irene", OptUtf8 | OptCaseless, 4, 3},
    {"kab|xy", OptUtf8 | OptCaseless, 3, 3},
    {"ask|sk", OptUtf8 | OptCaseless, 3, 2},
    {"\xc3\xa9t\xc3\xa9|caf", OptUtf8 | OptCaseless, 0, 0},  // begins beyond ASCII
    // A pattern that begins with an alternation whose every branch begins with a literal.
    {"(?:sherlock|watson) holmes", 0, 2, 3},
    {"(sherlock|watson)\\s+\\w+", OptCaseless, 2, 3},
    {"(?:(?:ab|cd))ef", 0, 2, 2},
    {"(?:ab|c\\d)x", 0, 2, 2},
    {"(?:sherlock|kab)!", OptUtf8 | OptCaseless, 4, 3},
    {"(?:ab|\\dc)x", 0, 0, 0},      // a branch begins with a type
    {"(?:ab|cd|)x", 0, 0, 0},        // an empty branch
    {"(?:ab|cd)*x", 0, 0, 0},        // the alternation may be skipped
    {"(?:ab|cd)+x", 0, 0, 0},        // a repeated group is not looked into
    {"(?i:ab|cd)x", 0, 0, 0},        // case sensitivity changes inside
};

TEST(LiteralPrefilter, WhichAlternationsGetOne) {
  for (const FilterShape& shape : kShapes) {
    Studied s(shape.pattern, shape.options);
    if (shape.count > 0) {
      ASSERT_NE(s.trie, nullptr) << shape.pattern;
    }
    EXPECT_EQ(s.filter ? s.filter->count : 0, shape.count) << shape.pattern;
    EXPECT_EQ(s.filter ? s.filter->width : 0, shape.width) << shape.pattern;
  }
}

// Candidates where the first three bytes of a word fit (caseless), and nowhere else.
struct CandidateCase {
  const char* pattern;
  int options;
  std::string subject;
  int from;
  std::vector<int> candidates;
};
const CandidateCase kCandidateCases[] = {
    // she wat ire mor les: "Shed" and "she" have she, "WAT", "ire", "Les", "mor"; "sh", "wa" and
    // "irk" do not fit.
    {"sherlock|watson|irene|moriarty|lestrade", OptCaseless, "Shed WAT ire she Les mor", 0,
     {0, 5, 9, 13, 17, 21}},
    {"sherlock|watson|irene|moriarty|lestrade", OptCaseless, "sh wa irk", 0, {}},
    {"sherlock|watson|irene|moriarty|lestrade", OptCaseless, "Shed WAT ire she Les mor", 6,
     {9, 13, 17, 21}},
    // Case-sensitive: only the words' own case.
    {"Sherlock|Watson", 0, "She she WATSON Wat", 0, {0, 15}},
    // A one-byte word fits alone, also as the last byte; a two-byte word needs both bytes.
    {"q|cdef|gh", 0, "gqcdegh g", 0, {1, 2, 5}},
    {"q|cdef|gh", 0, "xxcd" + std::string(20, 'x') + "cdeq", 0, {24, 27}},
    {"ab|cdef", 0, std::string(16, 'x') + "a", 0, {}},
    {"ab|cdef", 0, std::string(16, 'x') + "ab", 0, {16}},
    // Non-letters are exact, caseless or not: '\r' and '\x7f' differ from '-' and '_' only in the
    // case bit.
    {"sh-1|wa_2", OptCaseless, "SH-1 sh\r1 WA\x7f" "2 wA_2", 0, {0, 15}},
    // UTF-8 mode, caseless: the long s begins a candidate by its two bytes, the Kelvin sign is no
    // w; "ask" is tested by its a alone, as the s may be a long s.
    {"sherlock|watson", OptUtf8 | OptCaseless, "\xc5\xbfhe SHE \xe2\x84\xaa wAT", 0, {0, 5, 13}},
    {"ask|zz", OptUtf8 | OptCaseless, "as a\xc5\xbf AS z", 0, {0, 3, 7}},
};

TEST(LiteralPrefilter, CandidatesWorkedOutByHand) {
  for (const CandidateCase& c : kCandidateCases) {
    Studied s(c.pattern, c.options);
    ASSERT_NE(s.filter, nullptr) << c.pattern;
    EXPECT_EQ(Candidates(s.filter, c.subject, c.from), c.candidates) << c.pattern << " on " << c.subject;
    EXPECT_EQ(ScalarCandidates(s.filter, c.subject, c.from), c.candidates)
        << c.pattern << " on " << c.subject;
  }
}

// On random subjects of the words' bytes in both cases and a few others (Mac OS Roman pairs that
// differ in more than the case bit, the bytes of the long s and the Kelvin sign): the block scan
// reports what the byte-at-a-time scan does, every position where a match starts (the pattern
// anchored there) is a candidate, and for the ASCII patterns in byte mode the candidates are
// exactly the positions where the first three bytes of a word fit.
TEST(LiteralPrefilter, BlockScanAgreesAndMissesNoStart) {
  struct Pattern {
    const char* source;
    int options;
    std::vector<std::string> words;  // empty: no exact check (the filter may let more through)
  };
  const Pattern patterns[] = {
      {"sherlock|watson|irene|moriarty|lestrade", OptCaseless,
       {"sherlock", "watson", "irene", "moriarty", "lestrade"}},
      {"she|sh|w|wat", 0, {"she", "sh", "w", "wat"}},
      {"q|cdef|gh", OptCaseless, {"q", "cdef", "gh"}},
      {"a1|b2|c3|d4|e5|f6|g7|h8", 0, {"a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8"}},
      {"\x80x|\x83\x80z|yz", OptCaseless, {}},
      {"sherlock|watson|kab|ask", OptUtf8 | OptCaseless, {}},
  };
  const std::string alphabet =
      "sSheEHrRlLwWaAtTiInNmMoOkKbqQcCdDfFgGz-12345678x\x80\x82\x83\x88\x8a\x8e\xc5\xbf\xe2\x84\xaa";
  std::mt19937 random(12345);
  for (const Pattern& pattern : patterns) {
    Studied s(pattern.source, pattern.options);
    ASSERT_NE(s.filter, nullptr) << pattern.source;
    for (int round = 0; round < 400; ++round) {
      std::string subject(random() % 70, ' ');
      for (char& c : subject) c = alphabet[random() % alphabet.size()];
      const std::vector<int> found = Candidates(s.filter, subject);
      ASSERT_EQ(found, ScalarCandidates(s.filter, subject)) << pattern.source << " on " << subject;
      std::vector<int> expected;
      for (int q = 0; q < static_cast<int>(subject.size()); ++q) {
        int vector[30];
        const bool word = vre_exec(s.pattern.get(), nullptr, subject.data(),
                                   static_cast<int>(subject.size()), q, OptAnchored, vector, 30) >= 0;
        const bool candidate = std::find(found.begin(), found.end(), q) != found.end();
        if (word) {
          EXPECT_TRUE(candidate) << pattern.source << " on " << subject << " at " << q;
        }
        bool fits = false;
        for (const std::string& w : pattern.words) {
          const size_t n = w.size() < 3 ? w.size() : 3;
          if (subject.size() - q < n) continue;
          bool all = true;
          for (size_t i = 0; i < n; ++i) {
            const char a = subject[q + i];
            all = all && ((pattern.options & OptCaseless) ? tolower(static_cast<unsigned char>(a)) == w[i] : a == w[i]);
          }
          fits = fits || all;
        }
        if (fits) expected.push_back(q);
      }
      if (!pattern.words.empty()) {
        EXPECT_EQ(found, expected) << pattern.source << " on " << subject;
      }
    }
  }
}

}  // namespace
