// What a search costs through the reference host, against the engine alone: the same pattern,
// the same text, every match counted, once through the plug-in's exported C interface (vre_exec in
// a loop) and once the way vuskhost search --count does it through the classes (RegEx Search,
// SubExpressionStartB and SearchStartPosition for every match). Both run in one process, in turns,
// several times; the best time of each and their ratio are printed, so that a noisy machine
// compares like with like.
//
//   refhost_cost [FILE [PATTERN [ROUNDS]]]     default: sherlock.txt, \w+, 5
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "refhost.h"

namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;
using Clock = std::chrono::steady_clock;

// The engine's entry points as the plug-in exports them.
using Compile = void* (*)(const char*, int, const char**, int*, const void*);
using Study = void* (*)(const void*, int, const char**);
using Exec = int (*)(const void*, const void*, const char*, int, int, int, int*, int);

// The class defaults: caseless, multi-line.
constexpr int kClassOptions = 0x001 | 0x002;

long CountWithEngine(Host& host, const std::string& pattern, const std::string& text) {
  auto compile = reinterpret_cast<Compile>(host.Symbol("vre_compile"));
  auto study = reinterpret_cast<Study>(host.Symbol("vre_study"));
  auto exec = reinterpret_cast<Exec>(host.Symbol("vre_exec"));
  auto release = reinterpret_cast<void (**)(void*)>(host.Symbol("vre_free"));
  auto lineEndType = static_cast<int32_t*>(host.Symbol("gLineEndType"));
  if (!compile || !study || !exec || !release || !lineEndType) return -1;
  *lineEndType = 0;
  const char* error = nullptr;
  int offset = 0;
  // The classes match a UTF-8 text that is not plain ASCII in UTF-8 mode.
  int options = kClassOptions;
  for (unsigned char c : text)
    if (c >= 0x80) {
      options |= 0x800;
      break;
    }
  void* compiled = compile(pattern.c_str(), options, &error, &offset, nullptr);
  if (!compiled) return -1;
  void* studied = study(compiled, 0, &error);
  int vector[150];
  long found = 0;
  const int length = static_cast<int>(text.size());
  for (int start = 0; start <= length;) {
    const int rc = exec(compiled, studied, text.data(), length, start, 0, vector, 150);
    if (rc <= 0) break;
    ++found;
    start = vector[1] > vector[0] ? vector[1] : vector[1] + 1;
  }
  if (studied) (*release)(studied);
  (*release)(compiled);
  return found;
}

// As vuskhost search --count: a match that ends past where its search began is counted without
// asking where it starts; an empty one where its search began asks whether the previous match was
// that same empty match, and the search then moves on by one byte.
long CountWithClasses(Host& host, const std::string& pattern, const std::string& text) {
  Held regex = host.New("RegEx");
  Held patternString = host.NewString(pattern);
  host.Set(regex, "SearchPattern", patternString);
  Held target = host.NewString(text);
  long found = 0;
  int32_t from = 0;
  Held previous;
  Held match = host.Call(regex, "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
                         {target, Value::Int(0)}).value;
  while (!match.IsNil()) {
    const int32_t end = host.Get(regex, "SearchStartPosition").value.value().integer;
    const bool again =
        end == from && !previous.IsNil() &&
        host.Call(previous, "SubExpressionStartB(MatchNumber as Integer) as Integer", {Value::Int(0)})
                .value.value()
                .integer == end;
    if (!again) ++found;
    if (end == from) {
      if (static_cast<size_t>(end) >= text.size()) break;
      from = end + 1;
      host.Set(regex, "SearchStartPosition", Value::Int(from));
      previous.Reset();
    } else {
      from = end;
      previous = std::move(match);
    }
    match = host.Call(regex, "Search() as RegExMatch").value;
  }
  return found;
}

template <class F>
double Seconds(F body, long& result) {
  const Clock::time_point begin = Clock::now();
  result = body();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : std::string(VUSK_BENCH_DATA) + "/sherlock.txt";
  const std::string pattern = argc > 2 ? argv[2] : "\\w+";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  if (!in || text.empty()) {
    std::fprintf(stderr, "refhost_cost: cannot read %s\n", file.c_str());
    return 2;
  }
  Host host;
  vusk::refhost::Result loaded = host.Load(VUSK_PLUGIN_PATH);
  if (!loaded.ok()) {
    std::fprintf(stderr, "refhost_cost: %s\n", loaded.message.c_str());
    return 2;
  }
  double engineBest = 1e30, classesBest = 1e30;
  long engineCount = 0, classesCount = 0;
  for (int round = 0; round < rounds; ++round) {
    engineBest = std::min(engineBest, Seconds([&] { return CountWithEngine(host, pattern, text); }, engineCount));
    classesBest = std::min(classesBest, Seconds([&] { return CountWithClasses(host, pattern, text); }, classesCount));
  }
  std::printf("%s, pattern %s, %zu bytes, best of %d\n", file.c_str(), pattern.c_str(), text.size(), rounds);
  std::printf("  engine (vre_exec):       %8.3f s  %ld matches\n", engineBest, engineCount);
  std::printf("  classes (reference host): %8.3f s  %ld matches\n", classesBest, classesCount);
  std::printf("  ratio: %.2f\n", classesBest / engineBest);
  if (!host.Check().Clean()) std::fprintf(stderr, "refhost_cost: %s\n", host.Check().Describe().c_str());
  return engineCount == classesCount ? 0 : 1;
}
