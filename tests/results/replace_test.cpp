// Replacement through the matcher, on patterns written by hand: repeated replacement steps, a
// match with more groups than the vector reports, refused searches, and the allocation failure
// sweep across study, substrings, a search and replace.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "hand_code.h"

using namespace hand;

namespace {

using namespace vre;

const Code kWordPlus = {OpTypePlus, OpWordChar};

struct ReplaceStep {
  std::string result;
  int start;  // the start after the step
  int empty;  // the empty-match byte after the step; -1: the step returns null
};

// Repeated replacement: each result is the next subject, each new start the next start.
struct RepeatCase {
  const char* pattern;  // what the code stands for
  Code code;
  uint8_t groups;
  std::string subject;
  std::string text;
  std::vector<ReplaceStep> steps;
};

const RepeatCase kRepeats[] = {
    {"a", Whole({Chars("a")}), 0, "aaa", "ab",
     {{"abaa", 2, 0}, {"ababa", 4, 0}, {"ababab", 6, 0}, {"", 6, -1}}},
    {"x*", Whole({{OpStar, 'x'}}), 0, "abc", "-", {{"-abc", 1, 1}}},
    {"x* further on", Whole({{OpStar, 'x'}}), 0, "axxb", "-", {{"-axxb", 1, 1}}},
    {"b", Whole({Chars("b")}), 0, "abcabc", "[$`|$']",
     {{"a[a|cabc]cabc", 9, 0}, {"a[a|cabc]ca[a[a|cabc]ca|c]c", 26, 0}, {"", 26, -1}}},
    {"(a)|(b)", Whole({Capture(1, {Chars("a")}), Capture(2, {Chars("b")})}), 2, "ab", "<$1$2>",
     {{"<a>b", 3, 0}, {"<a><b>", 6, 0}, {"", 6, -1}}},
    {"(\\w+) (\\w+)", Whole({Cat({Capture(1, {kWordPlus}), Chars(" "), Capture(2, {kWordPlus})})}),
     2, "say hello world", "$2 $1", {{"hello say world", 9, 0}, {"", 9, -1}}},
    {"q", Whole({Chars("q")}), 0, "abc", "x", {{"", 0, -1}}},
};

TEST(Replace, RepeatedSteps) {
  for (const RepeatCase& c : kRepeats) {
    HandPattern p(c.code, {0, c.groups});
    std::string subject = c.subject;
    int start = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const ReplaceStep& step = c.steps[i];
      int length = static_cast<int>(subject.size());
      unsigned char empty = 7;
      char* result = vre_replace(p.get(), nullptr, subject.data(), &length, &start, 0,
                                 c.text.data(), static_cast<int>(c.text.size()), &empty);
      if (step.empty < 0) {
        EXPECT_EQ(result, nullptr) << c.pattern << " step " << i;
        EXPECT_EQ(length, static_cast<int>(subject.size())) << c.pattern << " step " << i;
        EXPECT_EQ(start, step.start) << c.pattern << " step " << i;
        EXPECT_EQ(empty, 7) << c.pattern << " step " << i;
        break;
      }
      ASSERT_NE(result, nullptr) << c.pattern << " step " << i;
      subject.assign(result, static_cast<size_t>(length));
      vre_free(result);
      EXPECT_EQ(subject, step.result) << c.pattern << " step " << i;
      EXPECT_EQ(start, step.start) << c.pattern << " step " << i;
      EXPECT_EQ(empty, step.empty) << c.pattern << " step " << i;
    }
  }
}

// n capturing groups of one "a" each, one after the other.
Code ManyGroups(int n) {
  Code body;
  for (int i = 1; i <= n; ++i) body = Cat({body, Capture(i, {Chars("a")})});
  return Cat({Group(OpGroup, {body}), {OpEnd}});
}

TEST(Replace, MoreGroupsThanTheVectorReports) {
  const std::string subject(50, 'a');
  // 50 groups are 51 pairs: one more than 150 integers report, so nothing is replaced.
  HandPattern tooMany(ManyGroups(50), {0, 50});
  int length = 50, start = 0;
  unsigned char empty = 7;
  EXPECT_EQ(vre_replace(tooMany.get(), nullptr, subject.data(), &length, &start, 0, "x", 1, &empty),
            nullptr);
  EXPECT_EQ(length, 50);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(empty, 7);
  // 49 groups are 50 pairs, reported in full: group 49 is the last "a" of the match.
  HandPattern fits(ManyGroups(49), {0, 49});
  char* result =
      vre_replace(fits.get(), nullptr, subject.data(), &length, &start, 0, "<$49>", 5, &empty);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::string(result, static_cast<size_t>(length)), "<a>a");
  EXPECT_EQ(start, 3);
  vre_free(result);
}

TEST(Replace, RefusedSearchesReplaceNothing) {
  HandPattern p(Whole({Chars("a")}));
  HandPattern wrongMagic(Whole({Chars("a")}));
  wrongMagic.get()->magic = 0;
  const struct {
    const char* what;
    const CompiledPattern* pattern;
    int start;
    int options;
  } cases[] = {
      {"wrong magic", wrongMagic.get(), 0, 0},
      {"unknown exec option", p.get(), 0, 0x1000000},
      {"start past the subject", p.get(), 4, 0},
      {"no match from the start", p.get(), 3, 0},
  };
  for (const auto& c : cases) {
    int length = 3, start = c.start;
    unsigned char empty = 7;
    EXPECT_EQ(vre_replace(c.pattern, nullptr, "aaa", &length, &start, c.options, "x", 1, &empty),
              nullptr)
        << c.what;
    EXPECT_EQ(length, 3) << c.what;
    EXPECT_EQ(start, c.start) << c.what;
    EXPECT_EQ(empty, 7) << c.what;
  }
}

// Runs `operation` once to count its allocations, then once for every k with the k-th failing.
// `operation(failing)` checks the documented result of its call; nothing may be left allocated.
template <typename Operation>
void SweepAllocations(const char* what, Operation operation) {
  long calls = 0;
  {
    ScopedAllocHooks counting;
    EXPECT_TRUE(operation(false)) << what << ": succeeds without failures";
    EXPECT_TRUE(counting.record().live.empty()) << what;
    calls = counting.record().calls;
  }
  EXPECT_GT(calls, 0) << what;
  for (long k = 1; k <= calls; ++k) {
    ScopedAllocHooks hooks(k);
    EXPECT_TRUE(operation(true)) << what << ": documented failure when call " << k << " fails";
    EXPECT_TRUE(hooks.record().live.empty()) << what << ": leak when call " << k << " fails";
    EXPECT_FALSE(hooks.record().foreignFree) << what;
  }
}

TEST(AllocationFailure, Sweep) {
  HandPattern alternation(Whole({Chars("abc"), Chars("xyz")}));
  HandPattern words(
      Whole({Cat({Capture(1, {kWordPlus}), Chars(" "), Capture(2, {kWordPlus})})}), {0, 2});
  HandPattern backReference(Whole({Cat({Capture(1, {Chars("a")}), Capture(2, {Chars("b")}),
                                        Capture(3, {Chars("c")}), Capture(4, {Chars("d")}),
                                        {OpBackRef, 4}})}),
                            {0, 4, 4});
  const char subject[] = "say hello world";
  const int subjectLength = static_cast<int>(strlen(subject));

  SweepAllocations("study", [&](bool failing) {
    const char* error = nullptr;
    StudyData* study = vre_study(alternation.get(), 0, &error);
    if (!failing) {
      const bool ok = study != nullptr;
      vre_free(study);
      return ok;
    }
    return study == nullptr && error != nullptr && strcmp(error, "failed to get memory") == 0;
  });
  SweepAllocations("get_substring", [&](bool failing) {
    int vector[9];
    if (vre_exec(words.get(), nullptr, subject, subjectLength, 0, 0, vector, 9) != 3) return false;
    const char* text = nullptr;
    const int rc = vre_get_substring(subject, vector, 3, 2, &text);
    if (failing) return rc == ResultOutOfMemory && text == nullptr;
    const bool ok = rc == 5 && strcmp(text, "hello") == 0;
    vre_free_substring(text);
    return ok;
  });
  SweepAllocations("get_substring_list", [&](bool failing) {
    int vector[9];
    if (vre_exec(words.get(), nullptr, subject, subjectLength, 0, 0, vector, 9) != 3) return false;
    const char** list = nullptr;
    const int rc = vre_get_substring_list(subject, vector, 3, &list);
    if (failing) return rc == ResultOutOfMemory && list == nullptr;
    const bool ok = rc == 0 && strcmp(list[1], "say") == 0 && list[3] == nullptr;
    vre_free_substring_list(list);
    return ok;
  });
  // A back reference beyond a small vector makes the search use a temporary vector.
  SweepAllocations("exec with a temporary vector", [&](bool failing) {
    int vector[3];
    const int rc = vre_exec(backReference.get(), nullptr, "abcdd", 5, 0, 0, vector, 3);
    return failing ? rc == ResultOutOfMemory : rc >= 0;
  });
  SweepAllocations("replace", [&](bool failing) {
    int length = subjectLength, start = 0;
    unsigned char empty = 7;
    char* result =
        vre_replace(words.get(), nullptr, subject, &length, &start, 0, "$2 $1", 5, &empty);
    if (failing) {
      // The match was found and only its expansion failed: nothing replaced, the start at the
      // match, the empty-match byte set.
      return result == nullptr && length == subjectLength && start == 0 && empty == 0;
    }
    const bool ok = result != nullptr && std::string(result, length) == "hello say world";
    vre_free(result);
    return ok;
  });
}

}  // namespace
