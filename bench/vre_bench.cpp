// Throughput of the engine on large haystacks: every benchmark counts all matches of one pattern
// in one haystack by repeated searching, and reports bytes of haystack scanned per second.
//
// The harness is three tables: engines (how to compile, count and release), workloads (pattern and
// options) and haystacks (a generated text and the shared real texts, read in place). Every
// combination is registered; adding an engine is one row of kEngines.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "haystacks.h"
#include "vre.h"

namespace {

// ---- Engines -------------------------------------------------------------------------------------

struct Engine {
  const char* name;
  // Returns a compiled handle, or null with *error set.
  void* (*compile)(const std::string& pattern, int options, std::string* error);
  // Number of matches in the subject, scanning left to right without overlaps; -1 on an error.
  long (*countMatches)(void* compiled, const std::string& subject);
  void (*release)(void* compiled);
};

struct VreCompiled {
  CompiledPattern* pattern;
  StudyData* study;
};

void* VreCompile(const std::string& pattern, int options, std::string* error) {
  const char* message = nullptr;
  int offset = 0;
  CompiledPattern* compiled = vre_compile(pattern.c_str(), options, &message, &offset, nullptr);
  if (compiled == nullptr) {
    *error = std::string(message ? message : "?") + " at " + std::to_string(offset);
    return nullptr;
  }
  StudyData* study = vre_study(compiled, 0, &message);
  return new VreCompiled{compiled, study};
}

long VreCount(void* handle, const std::string& subject) {
  const auto* c = static_cast<VreCompiled*>(handle);
  const int length = static_cast<int>(subject.size());
  int vector[30];
  long matches = 0;
  for (int start = 0; start <= length;) {
    const int rc = vre_exec(c->pattern, c->study, subject.data(), length, start, 0, vector, 30);
    if (rc == ResultNoMatch) break;
    if (rc < 0) return -1;
    ++matches;
    // An empty match moves on by one byte so that the scan always advances.
    start = vector[1] > vector[0] ? vector[1] : vector[1] + 1;
  }
  return matches;
}

void VreRelease(void* handle) {
  auto* c = static_cast<VreCompiled*>(handle);
  vre_free(c->study);
  vre_free(c->pattern);
  delete c;
}

const Engine kEngines[] = {
    {"vre", VreCompile, VreCount, VreRelease},
};

// ---- Workloads -----------------------------------------------------------------------------------

struct Workload {
  const char* name;
  const char* pattern;
  int options;
};

const Workload kWorkloads[] = {
    {"literal", "Sherlock Holmes", 0},
    {"literal-caseless", "sherlock holmes", OptCaseless},
    {"literal-alternation", "Sherlock|Watson|Irene|Moriarty|Lestrade", 0},
    {"email", "\\w+@\\w+\\.\\w+", 0},
    {"ing-words", "[a-z]+ing", 0},
    {"multiline-lines", "^[A-Z].*[.?!]$", OptMultiline},
    {"back-reference", "(\\w)\\1", 0},
    {"dot-star", ".*", 0},
    {"dot-star-dotall", ".*", OptDotAll},
    // UTF-8 mode on ASCII text, as the classes match converted text: caseless by default.
    {"literal-caseless-utf8", "sherlock holmes", OptCaseless | OptUtf8},
    {"email-utf8", "\\w+@\\w+\\.\\w+", OptUtf8},
    {"ing-words-caseless-utf8", "\\b[a-z]+ing\\b", OptCaseless | OptUtf8},
    {"back-reference-caseless-utf8", "(\\w)\\1", OptCaseless | OptUtf8},
};

// ---- Haystacks -----------------------------------------------------------------------------------

struct Haystack {
  std::string name;
  std::string text;
};

std::vector<Haystack>& Haystacks() {
  static std::vector<Haystack> haystacks = [] {
    std::vector<Haystack> list;
    list.push_back({"generated", GeneratedHaystack()});
#ifdef VUSK_BENCH_DATA
    std::string sherlock = ReadFile(std::string(VUSK_BENCH_DATA) + "/sherlock.txt");
    if (!sherlock.empty()) list.push_back({"sherlock", std::move(sherlock)});
#endif
    return list;
  }();
  return haystacks;
}

// ---- The benchmarks ------------------------------------------------------------------------------

void CountAll(benchmark::State& state, const Engine* engine, const Workload* workload,
              const Haystack* haystack) {
  // Either carriage return or line feed ends a line, as a host's default options say: the
  // generated text has line feeds, sherlock.txt carriage return and line feed.
  gLineEndType = 0;
  gPlatformEndChar = 10;
  std::string error;
  void* compiled = engine->compile(workload->pattern, workload->options, &error);
  if (compiled == nullptr) {
    state.SkipWithError(("compile failed: " + error).c_str());
    return;
  }
  long matches = 0;
  for (auto _ : state) {
    matches = engine->countMatches(compiled, haystack->text);
    benchmark::DoNotOptimize(matches);
  }
  engine->release(compiled);
  if (matches < 0) {
    state.SkipWithError("search failed");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(haystack->text.size()));
  state.counters["matches"] = static_cast<double>(matches);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Engine& engine : kEngines) {
    for (const Workload& workload : kWorkloads) {
      for (const Haystack& haystack : Haystacks()) {
        const std::string name =
            std::string(engine.name) + "/" + workload.name + "/" + haystack.name;
        benchmark::RegisterBenchmark(name.c_str(), CountAll, &engine, &workload, &haystack)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
