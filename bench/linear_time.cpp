// vre_linear: the patterns on which a backtracker explodes, on subjects of 1 to 16 MB, answered
// by vre_exec with its automatic choice of matcher (and, for comparison, by the backtracker
// alone, whose answer is a limit error). Prints one row per pattern and size: the result, the
// match, and the time in milliseconds (the best of three).
//
//   vre_linear [--max-mb N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "automaton.h"
#include "vre.h"

namespace {

struct Case {
  const char* pattern;
  std::string (*subject)(size_t bytes);
  const char* what;
};

std::string RunOfA(size_t bytes) { return std::string(bytes, 'a'); }
std::string RunOfAThenC(size_t bytes) { return std::string(bytes - 1, 'a') + "c"; }
std::string DotsCase(size_t bytes) { return "bbbbXcX" + std::string(bytes - 7, 'a'); }

const Case kCases[] = {
    {"(a+)+[bc]", RunOfA, "a run of a"},
    {"(a|b)*c", RunOfAThenC, "a run of a, then c"},
    {".X(.+)+X", DotsCase, "bbbbXcX, then a run of a"},
};

double Milliseconds(const CompiledPattern* pattern, const std::string& subject, int* result,
                    int* vector) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    *result = vre_exec(pattern, nullptr, subject.data(), static_cast<int>(subject.size()), 0, 0,
                       vector, 30);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int maxMegabytes = 16;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--max-mb") == 0 && i + 1 < argc) {
      maxMegabytes = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: vre_linear [--max-mb N]\n");
      return 2;
    }
  }
  printf("%-12s %-28s %6s %7s %-22s %10s %14s\n", "pattern", "subject", "MB", "result",
         "match (group 1)", "ms", "backtracker");
  for (const Case& c : kCases) {
    const char* error = nullptr;
    int offset = 0;
    CompiledPattern* pattern = vre_compile(c.pattern, 0, &error, &offset, nullptr);
    if (!pattern) {
      fprintf(stderr, "vre_linear: %s: %s\n", c.pattern, error);
      return 1;
    }
    for (int megabytes = 1; megabytes <= maxMegabytes; megabytes *= 2) {
      const std::string subject = c.subject(static_cast<size_t>(megabytes) << 20);
      int vector[30];
      int result = 0;
      vre::gMatcherChoice = vre::MatcherChoice::kAuto;
      const double ms = Milliseconds(pattern, subject, &result, vector);
      char match[64] = "-";
      if (result > 0) {
        snprintf(match, sizeof match, "%d-%d (%d-%d)", vector[0], vector[1],
                 result > 1 ? vector[2] : -1, result > 1 ? vector[3] : -1);
      }
      // The backtracker alone, once, on the smallest size: it gives up.
      char alone[32] = "";
      if (megabytes == 1) {
        vre::gMatcherChoice = vre::MatcherChoice::kBacktracker;
        int other[30];
        const auto begin = std::chrono::steady_clock::now();
        const int r = vre_exec(pattern, nullptr, subject.data(), static_cast<int>(subject.size()),
                               0, 0, other, 30);
        const double t =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        snprintf(alone, sizeof alone, "%d in %.0f ms", r, t);
        vre::gMatcherChoice = vre::MatcherChoice::kAuto;
      }
      printf("%-12s %-28s %6d %7d %-22s %10.1f %14s\n", c.pattern, c.what, megabytes, result,
             match, ms, alone);
      fflush(stdout);
    }
    vre_free(pattern);
  }
  return 0;
}
