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
    // UTF-8 mode, caseless: no trie. A character whose case forms take two lengths (s and the
    // long s C5 BF, k and the Kelvin sign E2 84 AA) gives a prefix for each, and the bytes after
    // it are tested where each form leaves them.
    {"sherlock|watson|irene", OptUtf8 | OptCaseless, 4, 3},  // she, C5 BF h, wat, ire
    {"kab|xy", OptUtf8 | OptCaseless, 3, 3},                 // kab, E2 84 AA, xy
    // ask, asE2, aC5BF; sk, sE284, C5BFk, C5BFE2
    {"ask|sk", OptUtf8 | OptCaseless, 7, 3},
    // Eleven prefixes three bytes wide; two wide: sk sE2 C5BF, ks kC5 E284, ss sC5 (C5BF again).
    {"sk|ks|ss", OptUtf8 | OptCaseless, 8, 2},
    {"sk|ks|ss|kk", OptUtf8 | OptCaseless, 0, 0},  // kk and kE2 more: ten even two wide
    // Beyond ASCII: the union of the forms' bytes (é C3 A9, É C3 89; σ CF 83, Σ CE A3, ς CF 82).
    {"\xc3\xa9t\xc3\xa9|caf", OptUtf8 | OptCaseless, 2, 3},
    {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", OptUtf8 | OptCaseless, 2, 3},
    // A pattern that begins with one literal gets its prefixes too.
    {"\xc3\xbc" "bung", OptUtf8 | OptCaseless, 1, 3},
    {"\xc3\xbc" "b\\w+", OptUtf8 | OptCaseless, 1, 3},
    {"(\xc3\xbc" "bung)", OptUtf8 | OptCaseless, 1, 3},
    {"(\xc3\xbc" "bung)+", OptUtf8 | OptCaseless, 0, 0},
    // Forms of two lengths beyond ASCII: the Kelvin sign's ASCII k K; the capital sharp s
    // E1 BA 9E of the sharp s C3 9F; the ohm sign E2 84 A6 of omega CF 89 (capital CE A9).
    {"\xe2\x84\xaa" "ab", OptUtf8 | OptCaseless, 2, 3},
    {"\xc3\x9f" "a|\xcf\x89" "a", OptUtf8 | OptCaseless, 4, 3},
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
    // w; "ask" is tested by three bytes in each of the forms of s and k ("as " fits none).
    {"sherlock|watson", OptUtf8 | OptCaseless, "\xc5\xbfhe SHE \xe2\x84\xaa wAT", 0, {0, 5, 13}},
    {"ask|zz", OptUtf8 | OptCaseless, "ask a\xc5\xbfK AS\xe2\x84\xaa zZ as z", 0, {0, 4, 9, 15}},
    // σοφία|übung: Σ Ο at 0, σ μ at 11 (CE BC: only the third byte is tested, CE), Ü b at 16,
    // ü b at 23, ς ο at 27; Ο Φ Ι Α (9F A6 99 91 after CE) are no second byte of a sigma.
    {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", OptUtf8 | OptCaseless,
     "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91 \xcf\x83\xce\xbc \xc3\x9c" "bung \xc3\xbc" "b "
     "\xcf\x82\xce\xbf",
     0, {0, 11, 16, 23, 27}},
    // The last candidate needs all of its three bytes: Ü B at 0 fits, ü at the end does not.
    {"\xc3\xbc" "bung", OptUtf8 | OptCaseless, "\xc3\x9c" "B \xc3\xbc" "b\xc3\xbc", 0, {0, 4}},
    // The Kelvin sign's forms: K and k by one byte, the sign by its three.
    {"\xe2\x84\xaa" "ab", OptUtf8 | OptCaseless, "Kab kAB \xe2\x84\xaa \xe2\x84 xab", 0, {0, 4, 8}},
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
      {"\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", OptUtf8 | OptCaseless, {}},
      {"\xc3\xbc" "b", OptUtf8 | OptCaseless, {}},
      {"\xe2\x84\xaa" "a|\xc3\x9f" "a|\xcf\x89" "s", OptUtf8 | OptCaseless, {}},
      {"sk|ks|ss", OptUtf8 | OptCaseless, {}},
  };
  // Besides the words' bytes: the bytes of the Greek and German letters above in both cases
  // (CE CF 82 83 A3 9F BF A9 89, C3 9C BC), of the capital sharp s E1 BA 9E and the ohm sign
  // E2 84 A6.
  const std::string alphabet =
      "sSheEHrRlLwWaAtTiInNmMoOkKbqQcCdDfFgGz-12345678x\x80\x82\x83\x88\x8a\x8e\xc5\xbf\xe2\x84\xaa"
      "\xce\xcf\xa3\x9f\xa9\x89\xc3\x9c\xbc\xe1\xba\x9e\xa6uUbB";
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
