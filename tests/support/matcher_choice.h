// Sets which matcher vre_exec uses for one scope (tests of one matcher's own behaviour, and the
// differential runs that put every case through both).
#ifndef VUSK_TESTS_SUPPORT_MATCHER_CHOICE_H
#define VUSK_TESTS_SUPPORT_MATCHER_CHOICE_H

#include "automaton.h"

class ScopedMatcherChoice {
 public:
  explicit ScopedMatcherChoice(vre::MatcherChoice choice) : saved_(vre::gMatcherChoice) {
    vre::gMatcherChoice = choice;
  }
  ~ScopedMatcherChoice() { vre::gMatcherChoice = saved_; }
  ScopedMatcherChoice(const ScopedMatcherChoice&) = delete;
  ScopedMatcherChoice& operator=(const ScopedMatcherChoice&) = delete;

 private:
  vre::MatcherChoice saved_;
};

#endif  // VUSK_TESTS_SUPPORT_MATCHER_CHOICE_H
