// Table-driven match cases on compiled patterns: (pattern, compile options, subject, start offset,
// exec options) -> result and the leading offset pairs.
#ifndef VUSK_TESTS_MATCH_COMPILED_CASES_H
#define VUSK_TESTS_MATCH_COMPILED_CASES_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "matcher_choice.h"
#include "tuning.h"
#include "vre.h"

struct MatchCase {
  const char* pattern;
  std::string subject;
  int result;
  std::vector<int> pairs;  // expected leading vector entries
  int options = 0;         // compile options
  int start = 0;
  int execOptions = 0;
};

struct CompiledDeleter {
  void operator()(CompiledPattern* p) const { vre_free(p); }
};
using CompiledPtr = std::unique_ptr<CompiledPattern, CompiledDeleter>;

inline CompiledPtr CompileOrFail(const char* pattern, int options) {
  const char* error = nullptr;
  int offset = -1;
  CompiledPattern* compiled = vre_compile(pattern, options, &error, &offset, nullptr);
  EXPECT_NE(compiled, nullptr) << pattern << ": " << (error ? error : "") << " at " << offset;
  return CompiledPtr(compiled);
}

// Runs one case on the backtracker with the matcher's shortcuts all on and checks the expected
// answer; requires the same answer with every other setting of the switches, and the same answer
// and vector from the automaton (for the patterns it takes) and from the automatic choice.
inline void CheckMatchCase(const MatchCase& c, const CompiledPattern* pattern,
                           const StudyData* study, int vectorSize) {
  auto run = [&](std::vector<int>* vector) {
    vector->assign(static_cast<size_t>(vectorSize), -77);
    return vre_exec(pattern, study, c.subject.data(), static_cast<int>(c.subject.size()), c.start,
                    c.execOptions, vector->data(), vectorSize);
  };
  ScopedMatcherChoice backtracker(vre::MatcherChoice::kBacktracker);
  std::vector<int> vector;
  const int result = run(&vector);
  const char* with = study ? " (with start bitmap)" : "";
  for (unsigned tuning : OtherTunings()) {
    TuningScope scope(tuning);
    std::vector<int> other;
    const int otherResult = run(&other);
    EXPECT_EQ(ComparedPart(otherResult, other), ComparedPart(result, vector))
        << "pattern " << c.pattern << " subject \"" << c.subject << "\"" << with
        << ", shortcuts " << tuning;
  }
  EXPECT_EQ(result, c.result) << "pattern " << c.pattern << " subject \"" << c.subject << "\""
                              << with;
  for (size_t i = 0; i < c.pairs.size(); ++i) {
    EXPECT_EQ(vector[i], c.pairs[i]) << "pattern " << c.pattern << " subject \"" << c.subject
                                     << "\" entry " << i << with;
  }
  for (vre::MatcherChoice choice : {vre::MatcherChoice::kAutomaton, vre::MatcherChoice::kAuto}) {
    ScopedMatcherChoice chosen(choice);
    std::vector<int> otherVector;
    const int other = run(&otherVector);
    const char* name = choice == vre::MatcherChoice::kAutomaton ? " (automaton)" : " (automatic)";
    EXPECT_EQ(other, result) << "pattern " << c.pattern << " subject \"" << c.subject << "\""
                             << with << name;
    if (result >= 0) {
      EXPECT_EQ(otherVector, vector) << "pattern " << c.pattern << " subject \"" << c.subject
                                     << "\"" << with << name;
    }
  }
}

// Runs one case with a vector of `vectorSize` entries (150, as the classes use, by default), and
// again with the pattern's study record when studying gives one: the start bitmap may only skip
// positions where no match starts.
inline void RunMatchCase(const MatchCase& c, int vectorSize = 150) {
  CompiledPtr pattern = CompileOrFail(c.pattern, c.options);
  if (!pattern) return;
  CheckMatchCase(c, pattern.get(), nullptr, vectorSize);
  const char* error = nullptr;
  StudyData* study = vre_study(pattern.get(), 0, &error);
  if (study) {
    CheckMatchCase(c, pattern.get(), study, vectorSize);
    vre_free(study);
  }
}

#endif  // VUSK_TESTS_MATCH_COMPILED_CASES_H
