// vre_short: the backtracker alone, the automaton forced and the automatic choice on subjects of
// 16 bytes to 64 KB (doubling), one vre_exec call per subject from offset 0, and the subject
// length from which the automaton is faster than the backtracker, per pattern.
//
// Subjects are cut from a real text (sherlock.txt, read in place) or from the generated UTF-8
// text, at fixed pseudo-random places (UTF-8 cuts begin and end at character boundaries), or are
// generated runs of letters. For each length half of the subjects match and half do not, wherever
// the text has both (the table says how many matched and how far the calls read: in running text
// a frequent pattern matches within a few hundred bytes, whatever the subject's length). The lengths of one row vary from the length less
// an eighth up to the length, as subjects do. Every matcher runs on the same subjects, and every
// answer (result code, offsets, captures) is checked against the backtracker's: any difference is
// reported and makes the program exit with 1.
//
// Times are per call. A cell is measured in rounds; each round times the three matchers in turn
// (the order rotates) over the same subjects, repeated to a few milliseconds. The automaton and
// the automatic choice are timed after warm-up calls, in their steady state: the thread's
// automaton cache holds the program and the DFA states, and the choice has made its figures. The
// cache is emptied before each cell, so that a cell's warm-up makes what that cell uses. Each time
// is the median over all rounds of all runs, each ratio the median of the per-round ratios; the
// figures in brackets are the ratios' quartiles. Only ratios within one run mean anything on a
// shared machine.
//
//   vre_short [--runs N] [--rounds N] [--subjects N] [--max-bytes N] [--batch-ms N]
//             [--only SUBSTRING]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "automaton.h"
#include "automaton_cache.h"
#include "haystacks.h"
#include "vre.h"

namespace {

using vre::MatcherChoice;

constexpr int kVectorSize = 30;
constexpr int kMinBytes = 16;

struct Settings {
  int runs = 3;
  int rounds = 7;       // per cell and run
  int subjects = 64;    // per cell
  int maxBytes = 64 * 1024;
  double batchMs = 2.0;  // the backtracker's time for one timed batch, about
  std::string only;
};
Settings gSettings;

// Where a row's subjects come from: cuts of sherlock.txt or of the generated UTF-8 text, or runs
// of letters without an i, half of them ending in " sing", so that every call reads the whole
// subject.
enum class Source { kSherlock, kUtf8Words, kLetterRuns };
const char* const kSourceNames[] = {"sherlock.txt", "generated UTF-8 text",
                                    "generated: letter runs, half of them then \" sing\""};

struct Row {
  const char* name;
  const char* pattern;
  int options;
  Source source;
};

const Row kRows[] = {
    {"class repeat", "[a-z]+ing", 0, Source::kSherlock},
    {"class repeat, runs", "[a-z]+ing", 0, Source::kLetterRuns},
    {"literal alternation", "Sherlock|Watson|Irene|Moriarty|Lestrade", 0, Source::kSherlock},
    {"caseless literal", "sherlock holmes", OptCaseless, Source::kSherlock},
    {"groups", "(\\w+)\\s+(\\w+)", 0, Source::kSherlock},
    {"utf8 word pair", "\\w+\\s+\\w+ung", OptUtf8, Source::kUtf8Words},
    {"utf8 groups", "(\\w+)\\s+(\\w+)ung", OptUtf8, Source::kUtf8Words},
};

// The three ways vre_exec is run, in the order of the table's columns.
constexpr int kWays = 3;
const MatcherChoice kChoices[kWays] = {MatcherChoice::kBacktracker, MatcherChoice::kAutomaton,
                                       MatcherChoice::kAuto};
const char* const kWayNames[kWays] = {"backtracker", "automaton", "automatic"};

struct Subject {
  const char* data;
  long at;                  // its offset in the text
  int length;
  int result;               // the backtracker's answer
  int pairs[kVectorSize];   // and its offsets, 2 * result of them
};

struct Cell {
  const Row* row;
  CompiledPattern* pattern;
  StudyData* study;
  int bytes;
  std::vector<Subject> subjects;
  std::string generated;    // the bytes of generated subjects
  int matched = 0;
  double covered = 0;       // mean bytes from the start to the match's end, or the whole subject
  uint64_t reference = 0;   // the checksum of one pass's answers
  int passes = 1;           // per timed batch
  std::vector<double> nanos[kWays];   // per call, one per round
  std::vector<double> ratios[kWays];  // over the backtracker, one per round
  long automatonAnswered[kWays] = {};  // calls the automaton answered, in timed batches
  long timedCalls[kWays] = {};
  bool differs = false;
};

bool gAnyDifference = false;

// One answer folded into a checksum: the result code and the offsets it reports.
uint64_t Digest(uint64_t sum, int result, const int* vector) {
  sum = sum * 1000003u + static_cast<uint32_t>(result);
  for (int i = 0; i < 2 * result && i < kVectorSize; ++i) {
    sum = sum * 1000003u + static_cast<uint32_t>(vector[i]);
  }
  return sum;
}

int Exec(const Cell& cell, const Subject& s, int* vector) {
  return vre_exec(cell.pattern, cell.study, s.data, s.length, 0, 0, vector, kVectorSize);
}

// One pass over the cell's subjects with the current choice: the checksum of its answers.
uint64_t Pass(const Cell& cell) {
  uint64_t sum = 0;
  int vector[kVectorSize];
  for (const Subject& s : cell.subjects) sum = Digest(sum, Exec(cell, s, vector), vector);
  return sum;
}

// Every subject once, each answer compared with the backtracker's; says which differ.
void CheckEach(Cell* cell, int way) {
  vre::gMatcherChoice = kChoices[way];
  int vector[kVectorSize];
  for (const Subject& s : cell->subjects) {
    const int result = Exec(*cell, s, vector);
    bool same = result == s.result;
    for (int i = 0; same && i < 2 * result && i < kVectorSize; ++i) same = vector[i] == s.pairs[i];
    if (same) continue;
    cell->differs = gAnyDifference = true;
    printf("DIFFERENT ANSWER: %s /%s/ on %d bytes at offset %ld of the text: %s gives %d",
           cell->row->name, cell->row->pattern, s.length, s.at,
           kWayNames[way], result);
    for (int i = 0; i < 2 * result && i < kVectorSize; ++i) printf(" %d", vector[i]);
    printf(", the backtracker first gave %d", s.result);
    for (int i = 0; i < 2 * s.result && i < kVectorSize; ++i) printf(" %d", s.pairs[i]);
    printf("\n");
  }
}

// A fixed pseudo-random sequence, the same on every run.
struct Lcg {
  uint64_t state;
  uint64_t Next(uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  }
};

// The cell's candidate subjects: cuts of the text at fixed pseudo-random places (UTF-8 cuts
// begin and end at character boundaries), or generated letter runs. Their lengths go from the
// cell's length less an eighth up to the length.
std::vector<Subject> Candidates(Cell* cell, const std::string& text, int count) {
  const int spread = cell->bytes / 8 + 1;
  if (cell->row->source == Source::kLetterRuns) {
    count = std::min(count, 2 * gSettings.subjects);  // they alternate: enough of each kind
    std::vector<Subject> candidates(static_cast<size_t>(count));
    cell->generated.reserve(static_cast<size_t>(count) * static_cast<size_t>(cell->bytes));
    for (int i = 0; i < count; ++i) {
      const size_t length = static_cast<size_t>(cell->bytes - i % spread);
      const size_t at = cell->generated.size();
      for (size_t j = 0; j < length; ++j) cell->generated += "abcdefgh"[(i + j) % 8];
      if (i % 2 == 1) cell->generated.replace(at + length - 5, 5, " sing");
      candidates[static_cast<size_t>(i)].at = static_cast<long>(at);
      candidates[static_cast<size_t>(i)].length = static_cast<int>(length);
    }
    for (Subject& s : candidates) s.data = cell->generated.data() + s.at;
    return candidates;
  }
  std::vector<Subject> candidates(static_cast<size_t>(count));
  auto continuation = [&text](size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
  };
  Lcg random{static_cast<uint64_t>(cell->bytes) * 7919u + 17u};
  for (int i = 0; i < count; ++i) {
    Subject& s = candidates[static_cast<size_t>(i)];
    size_t at = random.Next(text.size() - static_cast<size_t>(cell->bytes) - 8);
    size_t end = at + static_cast<size_t>(cell->bytes - i % spread);
    if (cell->row->source == Source::kUtf8Words) {
      while (continuation(at)) ++at;
      while (continuation(end)) --end;
    }
    s.data = text.data() + at;
    s.at = static_cast<long>(at);
    s.length = static_cast<int>(end - at);
  }
  return candidates;
}

// Chooses the cell's subjects from the candidates and records the backtracker's answers: as many
// matching as not, as far as the candidates give both.
void ChooseSubjects(Cell* cell, const std::string& text) {
  vre::gMatcherChoice = MatcherChoice::kBacktracker;
  const int wanted = gSettings.subjects;
  std::vector<Subject> hits, misses;
  for (Subject s : Candidates(cell, text, 16 * wanted)) {
    if (static_cast<int>(hits.size()) >= wanted && static_cast<int>(misses.size()) >= wanted) break;
    s.result = vre_exec(cell->pattern, cell->study, s.data, s.length, 0, 0, s.pairs, kVectorSize);
    if (s.result < 0 && s.result != ResultNoMatch) {
      fprintf(stderr, "vre_short: /%s/ gives %d\n", cell->row->pattern, s.result);
      exit(2);
    }
    (s.result > 0 ? hits : misses).push_back(s);
  }
  // Half and half where there are enough of both; else the other kind fills up.
  size_t takeHits = std::min(hits.size(), static_cast<size_t>(wanted / 2));
  size_t takeMisses = std::min(misses.size(), static_cast<size_t>(wanted) - takeHits);
  takeHits = std::min(hits.size(), static_cast<size_t>(wanted) - takeMisses);
  // Interleaved, so that no run of one kind meets the automatic choice's bursts alone.
  for (size_t i = 0; i < std::max(takeHits, takeMisses); ++i) {
    if (i < takeHits) cell->subjects.push_back(hits[i]);
    if (i < takeMisses) cell->subjects.push_back(misses[i]);
  }
  double covered = 0;
  for (const Subject& s : cell->subjects) {
    covered += s.result > 0 ? s.pairs[1] : s.length;
    cell->reference = Digest(cell->reference, s.result, s.pairs);
  }
  cell->matched = static_cast<int>(takeHits);
  cell->covered = covered / static_cast<double>(cell->subjects.size());
}

double NanosSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
}

// A timed batch: the cell's passes with one choice; the time per call.
double TimeBatch(Cell* cell, int way) {
  vre::gMatcherChoice = kChoices[way];
  const long answeredBefore = vre::gAutomatonAnswers.load();
  bool same = true;
  const auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < cell->passes; ++pass) same &= Pass(*cell) == cell->reference;
  const double nanos = NanosSince(begin);
  const long calls = static_cast<long>(cell->passes) * static_cast<long>(cell->subjects.size());
  cell->automatonAnswered[way] += vre::gAutomatonAnswers.load() - answeredBefore;
  cell->timedCalls[way] += calls;
  if (!same) CheckEach(cell, way);  // says which subject, unless the difference came and went
  if (!same && !cell->differs) {
    cell->differs = gAnyDifference = true;
    printf("DIFFERENT ANSWER: %s /%s/ at %d bytes: a timed pass of the %s differed\n",
           cell->row->name, cell->row->pattern, cell->bytes, kWayNames[way]);
  }
  return nanos / static_cast<double>(calls);
}

// One run of a cell: an empty automaton cache, every answer checked, warm-up, then the rounds.
void MeasureCell(Cell* cell) {
  vre::AutomatonCacheRelease();
  for (int way = 1; way < kWays; ++way) CheckEach(cell, way);
  // Warm-up: the DFA states the subjects need, and the automatic choice's figures, which it
  // re-tries in bursts after 64 searches and more.
  const int warmPasses = std::max(4, 2048 / static_cast<int>(cell->subjects.size()));
  for (int way = 1; way < kWays; ++way) {
    vre::gMatcherChoice = kChoices[way];
    for (int pass = 0; pass < warmPasses; ++pass) Pass(*cell);
  }
  // Passes per batch: about batchMs of the backtracker's time.
  vre::gMatcherChoice = MatcherChoice::kBacktracker;
  const auto begin = std::chrono::steady_clock::now();
  Pass(*cell);
  const double passNanos = std::max(NanosSince(begin), 1.0);
  cell->passes = std::clamp(static_cast<int>(gSettings.batchMs * 1e6 / passNanos), 1, 100000);
  for (int round = 0; round < gSettings.rounds; ++round) {
    double nanos[kWays];
    for (int i = 0; i < kWays; ++i) {
      const int way = (i + round) % kWays;
      nanos[way] = TimeBatch(cell, way);
    }
    for (int way = 0; way < kWays; ++way) {
      cell->nanos[way].push_back(nanos[way]);
      cell->ratios[way].push_back(nanos[way] / nanos[0]);
    }
  }
}

// The value at fraction q of the sorted samples (q = 0.5: the median).
double Quantile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  const double at = q * static_cast<double>(samples.size() - 1);
  const size_t low = static_cast<size_t>(at);
  const size_t high = std::min(low + 1, samples.size() - 1);
  return samples[low] + (samples[high] - samples[low]) * (at - static_cast<double>(low));
}

std::string Bytes(int bytes) {
  return bytes >= 1024 ? std::to_string(bytes / 1024) + " KB" : std::to_string(bytes) + " B";
}

std::string Percent(long part, long whole) {
  return whole == 0 ? "-" : std::to_string((100 * part + whole / 2) / whole) + "%";
}

std::string RatioWithQuartiles(const std::vector<double>& ratios) {
  char text[48];
  snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", Quantile(ratios, 0.5), Quantile(ratios, 0.25),
           Quantile(ratios, 0.75));
  return text;
}

// Where the automaton first beats the backtracker in a row (median ratio below 1), how many bytes
// the calls read there, and whether it stays ahead at every longer length.
std::string Crossover(const std::vector<Cell*>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (Quantile(cells[i]->ratios[1], 0.5) >= 1.0) continue;
    bool stays = true;
    for (size_t j = i + 1; j < cells.size(); ++j) {
      stays &= Quantile(cells[j]->ratios[1], 0.5) < 1.0;
    }
    const std::string at = Bytes(cells[i]->bytes) + " (reading " +
                           std::to_string(static_cast<long>(cells[i]->covered + 0.5)) + " B)";
    return stays ? "from " + at + " on" : "first at " + at + ", not at every longer length";
  }
  return "none up to " + Bytes(cells.back()->bytes);
}

// The automatic choice's worst median ratio over the backtracker in a row.
double WorstAutomatic(const std::vector<Cell*>& cells) {
  double worst = 0;
  for (const Cell* cell : cells) worst = std::max(worst, Quantile(cell->ratios[2], 0.5));
  return worst;
}

void PrintRow(const Row& row, const std::vector<Cell*>& cells) {
  printf("\n/%s/%s%s  (%s, %s)\n", row.pattern, row.options & OptCaseless ? "i" : "",
         row.options & OptUtf8 ? " UTF-8" : "", row.name,
         kSourceNames[static_cast<int>(row.source)]);
  printf("%8s %6s %8s  %11s %11s %11s  %-22s %-22s %6s %6s\n", "length", "match", "covered",
         "backtr. us", "autom. us", "auto us", "automaton/backtracker", "auto/backtracker",
         "A-ans", "auto-A");
  for (const Cell* cell : cells) {
    printf("%8s %6s %8.0f  %11.3f %11.3f %11.3f  %-22s %-22s %6s %6s%s\n", Bytes(cell->bytes).c_str(),
           Percent(cell->matched, static_cast<long>(cell->subjects.size())).c_str(), cell->covered,
           Quantile(cell->nanos[0], 0.5) / 1000, Quantile(cell->nanos[1], 0.5) / 1000,
           Quantile(cell->nanos[2], 0.5) / 1000, RatioWithQuartiles(cell->ratios[1]).c_str(),
           RatioWithQuartiles(cell->ratios[2]).c_str(),
           Percent(cell->automatonAnswered[1], cell->timedCalls[1]).c_str(),
           Percent(cell->automatonAnswered[2], cell->timedCalls[2]).c_str(),
           cell->differs ? "  DIFFERENT ANSWERS" : "");
  }
  printf("automaton faster than the backtracker: %s\n", Crossover(cells).c_str());
  fflush(stdout);
}

int Usage() {
  fprintf(stderr,
          "usage: vre_short [--runs N] [--rounds N] [--subjects N] [--max-bytes N] "
          "[--batch-ms N] [--only SUBSTRING]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (value && strcmp(argv[i], "--runs") == 0) {
      gSettings.runs = std::max(1, atoi(argv[++i]));
    } else if (value && strcmp(argv[i], "--rounds") == 0) {
      gSettings.rounds = std::max(1, atoi(argv[++i]));
    } else if (value && strcmp(argv[i], "--subjects") == 0) {
      gSettings.subjects = std::max(2, atoi(argv[++i]));
    } else if (value && strcmp(argv[i], "--max-bytes") == 0) {
      gSettings.maxBytes = std::max(kMinBytes, atoi(argv[++i]));
    } else if (value && strcmp(argv[i], "--batch-ms") == 0) {
      gSettings.batchMs = std::max(0.01, atof(argv[++i]));
    } else if (value && strcmp(argv[i], "--only") == 0) {
      gSettings.only = argv[++i];
    } else {
      return Usage();
    }
  }
  const std::string sherlock = ReadFile(std::string(VUSK_BENCH_DATA) + "/sherlock.txt");
  const std::string utf8Text = GeneratedUtf8Haystack();

  // The cells, row by row; rows whose text is missing or too short are left out.
  std::vector<std::vector<Cell*>> table;
  std::vector<const Row*> rows;
  for (const Row& row : kRows) {
    if (!gSettings.only.empty() && strstr(row.pattern, gSettings.only.c_str()) == nullptr &&
        strstr(row.name, gSettings.only.c_str()) == nullptr) {
      continue;
    }
    const std::string& text = row.source == Source::kUtf8Words ? utf8Text : sherlock;
    if (row.source != Source::kLetterRuns &&
        text.size() < 2 * static_cast<size_t>(gSettings.maxBytes) + 16) {
      fprintf(stderr, "vre_short: no text for /%s/ (%s missing or short)\n", row.pattern,
              row.source == Source::kUtf8Words ? "the generated text" : VUSK_BENCH_DATA "/sherlock.txt");
      continue;
    }
    const char* error = nullptr;
    int offset = 0;
    CompiledPattern* pattern = vre_compile(row.pattern, row.options, &error, &offset, nullptr);
    if (!pattern) {
      fprintf(stderr, "vre_short: /%s/: %s at %d\n", row.pattern, error, offset);
      return 2;
    }
    StudyData* study = vre_study(pattern, 0, &error);
    std::vector<Cell*> cells;
    for (int bytes = kMinBytes; bytes <= gSettings.maxBytes; bytes *= 2) {
      Cell* cell = new Cell;
      cell->row = &row;
      cell->pattern = pattern;
      cell->study = study;
      cell->bytes = bytes;
      ChooseSubjects(cell, text);
      cells.push_back(cell);
    }
    rows.push_back(&row);
    table.push_back(cells);
  }
  if (table.empty()) return 2;

  printf("vre_short: time per vre_exec call (one search from offset 0 of each subject), %d subjects\n"
         "per length, %d rounds x %d runs; the automaton and the automatic choice after warm-up\n"
         "calls (cache warm, figures made): their steady state. us: median per call; ratios:\n"
         "median [quartiles] of the per-round ratios over the backtracker. match: subjects that\n"
         "match; covered: mean bytes read to the match's end or the subject's end; A-ans: calls\n"
         "the forced automaton answered itself; auto-A: calls the automatic choice gave it.\n",
         gSettings.subjects, gSettings.rounds, gSettings.runs);
  fflush(stdout);
  for (int run = 0; run < gSettings.runs; ++run) {
    for (auto& cells : table) {
      for (Cell* cell : cells) MeasureCell(cell);
    }
    fprintf(stderr, "vre_short: run %d of %d done\n", run + 1, gSettings.runs);
  }
  for (size_t i = 0; i < table.size(); ++i) PrintRow(*rows[i], table[i]);

  printf("\n%-20s %-40s %-56s %-14s %s\n", "summary", "pattern", "automaton faster",
         "autom./bt", "auto/bt");
  printf("%-20s %-40s %-56s %-14s %s\n", "", "", "", "16 B..largest", "worst");
  for (size_t i = 0; i < table.size(); ++i) {
    const std::vector<Cell*>& cells = table[i];
    char ends[32];
    snprintf(ends, sizeof ends, "%.2f..%.2f", Quantile(cells.front()->ratios[1], 0.5),
             Quantile(cells.back()->ratios[1], 0.5));
    printf("%-20s %-40s %-56s %-14s %.2f\n", rows[i]->name, rows[i]->pattern,
           Crossover(cells).c_str(), ends, WorstAutomatic(cells));
  }
  for (auto& cells : table) {
    vre_free(cells.front()->study);
    vre_free(cells.front()->pattern);
    for (Cell* cell : cells) delete cell;
  }
  if (gAnyDifference) {
    printf("\nvre_short: the matchers gave DIFFERENT ANSWERS (see above)\n");
    return 1;
  }
  return 0;
}
