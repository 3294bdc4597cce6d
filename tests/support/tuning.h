// The matcher's shortcuts switched on and off: every behaviour table runs with all of them on (as
// in use), all off, and each one alone off, and the answers must be identical.
#ifndef VUSK_TESTS_SUPPORT_TUNING_H
#define VUSK_TESTS_SUPPORT_TUNING_H

#include <vector>

#include "matcher.h"

// The settings besides "all on" that a differential check compares with it.
inline std::vector<unsigned> OtherTunings() {
  std::vector<unsigned> settings = {0};
  for (unsigned bit = 1; bit & vre::kTuneAll; bit <<= 1) settings.push_back(vre::kTuneAll & ~bit);
  return settings;
}

// Sets the switches for one scope.
class TuningScope {
 public:
  explicit TuningScope(unsigned tuning) : saved_(vre::gMatchTuning) { vre::gMatchTuning = tuning; }
  ~TuningScope() { vre::gMatchTuning = saved_; }
  TuningScope(const TuningScope&) = delete;
  TuningScope& operator=(const TuningScope&) = delete;

 private:
  unsigned saved_;
};

// What a differential check compares: the result, and the offset pairs when there is a match
// (the working third of the vector and the vector after a failure carry no meaning).
inline std::vector<int> ComparedPart(int result, const std::vector<int>& vector) {
  std::vector<int> part = {result};
  if (result >= 0) {
    const size_t usable = vector.size() - vector.size() % 3;
    part.insert(part.end(), vector.begin(), vector.begin() + static_cast<long>(2 * usable / 3));
  }
  return part;
}

#endif  // VUSK_TESTS_SUPPORT_TUNING_H
