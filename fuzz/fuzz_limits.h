// Small match budgets for the fuzz targets that run the matcher, so that every input is quick; the
// limits themselves are tested in the suite.
#ifndef VUSK_FUZZ_FUZZ_LIMITS_H
#define VUSK_FUZZ_FUZZ_LIMITS_H

#include "match_stack.h"
#include "matcher.h"

namespace {

struct FuzzLimits {
  FuzzLimits() {
    vre::gMatchLimits.stepBase = 200000;
    vre::gMatchLimits.stepsPerByte = 8;
    vre::gMatchLimits.unitBase = 20'000'000;
    vre::gMatchLimits.unitsPerByte = 64;
    vre::gMatchLimits.stackBudgetBytes = 4 * vre::kStackSegmentBytes;
  }
} gFuzzLimits;

}  // namespace

#endif  // VUSK_FUZZ_FUZZ_LIMITS_H
