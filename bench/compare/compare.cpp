// vre_compare: the engine side by side with other regular-expression engines. Every engine counts
// the non-overlapping matches of the same workloads in the same haystacks, and the program prints
// one table: each engine's median time, the engine's ratio to the fastest backtracking peer and to
// RE2, and whether every engine agreed on the number of matches and their total length.
//
// The haystacks are the public texts in ../shared/bench-data/ (read in place) and generated ones.
// Every engine sees bytes with ASCII character classes, and line feed as the only line end: the
// engine gets C-locale tables and line-end type 3. Each measurement runs in a child process, so a
// peer that crashes or runs away costs one cell of the table.
//
//   vre_compare [--runs N] [--cap SECONDS] [--timeout SECONDS] [--only SUBSTRING]
//               [--engines NAME,NAME...]
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctype.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "automaton.h"
#include "char_tables.h"
#include "haystacks.h"
#include "peers.h"
#include "vre.h"

namespace compare {

namespace {

// Defaults for the command-line options. ParseArguments fills the one global instance before the
// first measurement, and child processes inherit it through fork. `capSeconds` is checked only
// after a run has ended, so it limits repetition and never cuts a run short; `timeoutSeconds` is
// the limit that kills.
struct Settings {
  int runs = 5;
  double capSeconds = 2.0;       // a run longer than this is not repeated
  double timeoutSeconds = 60.0;  // a measurement that takes longer is stopped
  std::string only;
  std::set<std::string> engines;  // empty: all
};
Settings gSettings;

// ---- The engine ---------------------------------------------------------------------------------

// The built-in tables with their upper half cleared: C-locale classes and case folding, as the
// peers use on bytes.
const CharTables* AsciiTables() {
  // Static, so the pointer handed to vre_compile stays valid for the life of the process. The
  // lambda that fills the tables runs once, on the first call.
  static CharTables tables[vre::kTablesSize];
  static bool made = [] {
    memcpy(tables, vre::kDefaultTables, sizeof tables);
    for (int c = 128; c < 256; ++c) {
      // Above 127 each byte maps to itself in both case tables, so caseless matching pairs no two
      // high bytes, and its type flags are zero.
      tables[vre::kLowerCaseOffset + c] = static_cast<CharTables>(c);
      tables[vre::kFlipCaseOffset + c] = static_cast<CharTables>(c);
      tables[vre::kCharTypeOffset + c] = 0;
    }
    // Each class bitmap takes 32 bytes, one bit per character, so bytes 16 to 31 hold characters
    // 128 to 255. Character 200, for example, sits in byte 25 and is cleared here, while the ASCII
    // half stays as it was.
    for (int map = vre::kBitmapSpace; map <= vre::kBitmapControl; map += 32) {
      memset(tables + vre::kClassBitmapsOffset + map + 16, 0, 16);
    }
    return true;
  }();
  (void)made;
  return tables;
}

// The handle behind the `void*` of the three Vre functions. It owns both pointers, and VreRelease
// gives them back.
struct VreCompiled {
  CompiledPattern* pattern;
  StudyData* study;
};

// Compiles and studies `query.pattern`; the variants kept for other engines (`crEndsLinePattern`,
// `re2Pattern`) are not read here. On failure it returns null and puts the message and pattern
// offset in `*error`. On success the caller must pass the handle to VreRelease.
void* VreCompile(const Query& query, std::string* error) {
  int options = 0;
  if (query.caseless) options |= OptCaseless;
  if (query.multiline) options |= OptMultiline;
  if (query.dotAll) options |= OptDotAll;
  if (query.utf8) options |= OptUtf8;
  const char* message = nullptr;
  int offset = 0;
  CompiledPattern* compiled =
      vre_compile(query.pattern.c_str(), options, &message, &offset, AsciiTables());
  if (!compiled) {
    *error = std::string(message ? message : "?") + " at " + std::to_string(offset);
    return nullptr;
  }
  return new VreCompiled{compiled, vre_study(compiled, 0, &message)};
}

// Adds to `*tally` every match found by restarting the search where the last match ended. The
// whole haystack is passed each time with a start offset, not a shortened copy. Returns false,
// with `*error` set, when vre_exec reports anything negative other than no match.
bool VreCount(void* handle, const std::string& haystack, Tally* tally, std::string* error) {
  const auto* c = static_cast<VreCompiled*>(handle);
  const int length = static_cast<int>(haystack.size());
  int vector[30];
  // `<=` lets an empty match at the very end of the haystack count too.
  for (int start = 0; start <= length;) {
    const int rc = vre_exec(c->pattern, c->study, haystack.data(), length, start, 0, vector, 30);
    // No match is the normal way out, so it is tested before the general check for negative codes.
    if (rc == ResultNoMatch) break;
    if (rc < 0) {
      *error = "vre_exec " + std::to_string(rc);
      return false;
    }
    ++tally->matches;
    tally->length += vector[1] - vector[0];
    // An empty match would be found again at the same place for ever, so the scan steps one byte
    // past it. A match from 4 to 9 continues at 9; an empty one at 4 continues at 5.
    start = vector[1] > vector[0] ? vector[1] : vector[1] + 1;
  }
  return true;
}

void VreRelease(void* handle) {
  auto* c = static_cast<VreCompiled*>(handle);
  vre_free(c->study);
  vre_free(c->pattern);
  delete c;
}

// memmem counts a literal: the floor for the literal workloads.
void* MemmemCompile(const Query& query, std::string*) { return new std::string(query.pattern); }

// Counts without overlap: "aa" in "aaaa" is found at 0 and 2, giving 2 matches of total length 4.
// The needle must not be empty, because memmem would then succeed at once and `at` would never
// advance.
bool MemmemCount(void* handle, const std::string& haystack, Tally* tally, std::string*) {
  const std::string& needle = *static_cast<std::string*>(handle);
  const char* at = haystack.data();
  const char* end = at + haystack.size();
  while (const void* hit = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size())) {
    ++tally->matches;
    tally->length += static_cast<long long>(needle.size());
    at = static_cast<const char*>(hit) + needle.size();
  }
  return true;
}

void MemmemRelease(void* handle) { delete static_cast<std::string*>(handle); }

// The reference engine. Main compares every other column's tally with this one's.
const Peer kVre = {"vre", true, VreCompile, VreCount, VreRelease};

// The engine with its backtracker alone (the automaton switched off), for the ratio that shows
// what the automaton changes. Each measurement runs in its own child process.
void* VreBacktrackerCompile(const Query& query, std::string* error) {
  // The choice is a process-wide global and is not set back here. For search workloads Measure
  // goes to MeasurePaired instead, so this function serves the compile workloads.
  vre::gMatcherChoice = vre::MatcherChoice::kBacktracker;
  return VreCompile(query, error);
}
// Measure recognises this peer by its address, so columns must point at this very object, not at a
// copy. Its second field is false, which keeps it out of the search for the fastest backtracking
// peer.
const Peer kVreBacktracker = {"vre-bt", false, VreBacktrackerCompile, VreCount, VreRelease};
const Peer kMemmem = {"memmem", false, MemmemCompile, MemmemCount, MemmemRelease};

// ---- Haystacks ----------------------------------------------------------------------------------

// A run of 32 KB of letters (none of them an i), then " sing": `[a-z]+ing` must not try the run
// from each of its positions.
std::string LetterRun() {
  std::string text;
  // With no "ing" in the run, the one match is "sing", of length 4. An engine that retried from
  // each letter and scanned to the end of the run would take about 32768 * 32769 / 2, or 537
  // million, steps.
  for (int i = 0; i < 32 * 1024; ++i) text += "abcdefgh"[i % 8];
  return text + " sing\n";
}

struct Haystack {
  std::string text;
  std::string path;  // a file with the same bytes, for the scripts
};

// Main must set this before it calls LoadHaystacks, and it later deletes the files whose path
// begins with it.
std::string gWorkDir;
// Filled once before the first fork, so child processes read the texts from inherited memory. Map
// nodes do not move, so pointers from FindHaystack stay valid.
std::map<std::string, Haystack> gHaystacks;

const Haystack* FindHaystack(const std::string& name) {
  auto it = gHaystacks.find(name);
  return it == gHaystacks.end() ? nullptr : &it->second;
}

void LoadHaystacks() {
  for (const char* name : {"sherlock", "learnxinyminutes-2017-09-10", "cloud-flare-redos"}) {
    const std::string path = std::string(VUSK_BENCH_DATA) + "/" + name + ".txt";
    std::string text = ReadFile(path);
    // A text that comes back empty is left out of the map, and Main then skips the workloads that
    // name it.
    if (!text.empty()) gHaystacks[name] = {std::move(text), path};
  }
  // These texts exist only in memory, so they are also written to the work directory, where the
  // Perl and Python scripts can read the same bytes. If a file cannot be written, the program
  // stops with status 2.
  const std::pair<const char*, std::string> generated[] = {
      {"generated", GeneratedHaystack()},
      {"letters-32k", LetterRun()},
      {"utf8-words", GeneratedUtf8Haystack()},
  };
  for (const auto& [name, text] : generated) {
    const std::string path = gWorkDir + "/" + name + ".txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
      fprintf(stderr, "vre_compare: cannot write %s\n", path.c_str());
      exit(2);
    }
    fclose(f);
    gHaystacks[name] = {text, path};
  }
}

// The first 1,000 different words of three or more letters in sherlock.txt, as one alternation.
std::string ThousandWords() {
  const Haystack* sherlock = FindHaystack("sherlock");
  if (!sherlock) return "";
  // Only tells whether a word is new. The pattern keeps the order of first appearance, which
  // matters because a backtracking engine takes the first alternative that fits. Words differ by
  // case, so "The" and "the" are two entries.
  std::set<std::string> seen;
  std::string pattern;
  const std::string& text = sherlock->text;
  for (size_t i = 0; i < text.size() && seen.size() < 1000;) {
    // The cast is needed because isalpha is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    if (!isalpha(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && isalpha(static_cast<unsigned char>(text[j]))) ++j;
    std::string word = text.substr(i, j - i);
    if (word.size() >= 3 && seen.insert(word).second) {
      if (!pattern.empty()) pattern += '|';
      pattern += word;
    }
    // Continues after the whole word, used or not, so that the tail of a short or repeated word is
    // never taken for a word of its own.
    i = j;
  }
  return pattern;
}

// ---- Workloads ----------------------------------------------------------------------------------

enum class Kind { kSearch, kCompile };

// One row of the table. `haystack` is a key into the loaded texts and must be present even for a
// compile workload, since Main skips rows whose text is missing.
struct Workload {
  std::string name;
  std::string haystack;
  Query query;
  Kind kind = Kind::kSearch;
  bool literal = false;  // memmem joins in
};

// Builds the rows in the order they are printed. `w` is reused as a scratch value and copied into
// the list, so each assignment from `search` also resets the flags set for the row before.
std::vector<Workload> Workloads() {
  auto search = [](const char* name, const char* haystack, const char* pattern) {
    Workload w;
    w.name = name;
    w.haystack = haystack;
    w.query.pattern = pattern;
    return w;
  };
  std::vector<Workload> list;
  Workload w = search("literal", "sherlock", "Sherlock Holmes");
  w.literal = true;
  list.push_back(w);
  w = search("literal", "learnxinyminutes-2017-09-10", "function");
  w.literal = true;
  list.push_back(w);
  w = search("literal-caseless", "sherlock", "sherlock holmes");
  w.query.caseless = true;
  list.push_back(w);
  list.push_back(search("alternation-5", "sherlock", "Sherlock|Watson|Irene|Moriarty|Lestrade"));
  w = search("alternation-5-caseless", "sherlock", "sherlock|watson|irene|moriarty|lestrade");
  w.query.caseless = true;
  list.push_back(w);
  const std::string words = ThousandWords();
  if (!words.empty()) {
    // The pattern is a std::string built at run time, so it replaces the empty one after `search`
    // has set up the rest.
    w = search("words-1000", "sherlock", "");
    w.query.pattern = words;
    list.push_back(w);
    // The same pattern again, timed for compilation alone; only the name and the kind change.
    w.name = "words-1000-compile";
    w.kind = Kind::kCompile;
    list.push_back(w);
  }
  list.push_back(search("word", "sherlock", "\\w+"));
  list.push_back(search("ing-words", "sherlock", "[a-zA-Z]+ing"));
  list.push_back(search("ing-group", "sherlock", "([a-z]+)ing"));
  list.push_back(search("ing-run", "letters-32k", "[a-z]+ing"));
  list.push_back(search("email", "learnxinyminutes-2017-09-10", "[\\w.+-]+@[\\w.-]+\\.[\\w.-]+"));
  list.push_back(search("uri", "learnxinyminutes-2017-09-10",
                        "[\\w]+://[^/\\s?#]+[^\\s?#]+(?:\\?[^\\s#]*)?(?:#[^\\s]*)?"));
  list.push_back(search("ipv4", "learnxinyminutes-2017-09-10",
                        "(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
                        "(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)"));
  w = search("comment-lines", "learnxinyminutes-2017-09-10", "^[ \\t]*#.*$");
  w.query.multiline = true;
  // For engines that also take a carriage return as a line end. `[^\n]*` runs through a carriage
  // return where `.*` would stop, and the lookahead ties the end to a line feed or the end of the
  // text.
  w.query.crEndsLinePattern = "^[ \\t]*#[^\\n]*(?=\\n|$)";
  list.push_back(w);
  w = search("sentence-lines", "generated", "^[A-Z].*[.?!]$");
  w.query.multiline = true;
  list.push_back(w);
  list.push_back(search("dot-star-literal", "sherlock", ".*Holmes"));
  list.push_back(search("dot-star", "generated", ".*"));
  list.push_back(search("back-reference", "sherlock", "\\b(\\w+)\\s+\\1\\b"));
  w = search("bounded-across-lines", "sherlock", "Holmes.{0,60}Watson");
  w.query.dotAll = true;
  // `[\s\S]` matches any byte including line ends, so this form needs no dot-all option.
  // StdCompile and BoostCompile pick it over the plain pattern.
  w.query.crEndsLinePattern = "Holmes[\\s\\S]{0,60}Watson";
  list.push_back(w);
  // Where no '=' follows, a plain backtracker tries every pair of lengths for the two leading
  // `.*`. Over just 3 characters that is already 10 pairs, and the number grows with the square of
  // the line length.
  w = search("quadratic", "cloud-flare-redos", ".*.*=.*");
  list.push_back(w);
  // UTF-8 mode on UTF-8 text: Unicode letters and classes, a caseless word beyond ASCII.
  auto utf8 = [&search](const char* name, const char* pattern, const char* re2) {
    // `re2` is a separate spelling for RE2, whose `\w` and `[[:alpha:]]` cover ASCII only. An
    // empty string means that RE2 gets the common pattern.
    Workload u = search(name, "utf8-words", pattern);
    u.query.utf8 = true;
    u.query.re2Pattern = re2;
    return u;
  };
  list.push_back(utf8("utf8-letters", "[[:alpha:]]+", "[\\pL\\pM]+"));
  // The RE2 class spells out a Unicode `\w`: letters, marks, decimal digits and connector
  // punctuation.
  list.push_back(utf8("utf8-word-pairs", "\\w+\\s+\\w+ung", "[\\pL\\pM\\p{Nd}\\p{Pc}]+\\s+[\\pL\\pM\\p{Nd}\\p{Pc}]+ung"));
  // The same pairs with both words in groups: the captures come from the Pike VM.
  list.push_back(utf8("utf8-word-pair-groups", "(\\w+)\\s+(\\w+)ung",
                      "([\\pL\\pM\\p{Nd}\\p{Pc}]+)\\s+([\\pL\\pM\\p{Nd}\\p{Pc}]+)ung"));
  list.push_back(utf8("utf8-cyrillic", "[\\x{410}-\\x{44f}]+\\s+[\\x{410}-\\x{44f}]+", "[\\x{410}-\\x{44f}]+\\s+[\\x{410}-\\x{44f}]+"));
  // Lines of words and spaces: the backtracker alone explodes on the lines that fail.
  w = utf8("utf8-word-lines", "^(?:\\w+\\s?)+\\.$", "^(?:[\\pL\\pM\\p{Nd}\\p{Pc}]+\\s?)+\\.$");
  w.query.multiline = true;
  list.push_back(w);
  // The last literal is split in two because a hex escape takes in every hex digit that follows.
  // Without the break, the `b` of "bung" would become part of the escape.
  w = utf8("utf8-caseless", "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1|\xc3\xbc" "bung", "");
  w.query.caseless = true;
  list.push_back(w);
  // One caseless word that begins beyond ASCII, and one of ASCII letters, in UTF-8 mode.
  w = utf8("utf8-caseless-word", "\xc3\xbc" "bung", "");
  w.query.caseless = true;
  list.push_back(w);
  w = utf8("utf8-caseless-ascii", "zeitung", "");
  w.query.caseless = true;
  list.push_back(w);
  return list;
}

// ---- Running one measurement --------------------------------------------------------------------

struct Cell {
  // While this is false, the tally and the time mean nothing and `note` holds the reason. The note
  // "-" is special: Main uses it for a pairing that does not apply and does not list it under
  // "differs".
  bool ok = false;
  Tally tally;
  double seconds = 0;
  std::string note;  // why there is no time
  double pairedRatio = 0;  // vre-bt: the automatic choice over it, timed in pairs
};

// Runs `body` in a child process and collects what it writes, up to the timeout.
std::string RunChild(const std::function<void(int fd)>& body, bool* timedOut) {
  *timedOut = false;
  // The child writes its answer to this pipe and the parent reads until end of file, so an answer
  // may come in several pieces.
  int fds[2];
  if (pipe(fds) != 0) return "error\tpipe";
  // Empties the buffer before the fork, so that the child does not inherit pending table text that
  // could be printed twice.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return "error\tfork";
  if (pid == 0) {
    close(fds[0]);
    body(fds[1]);
    close(fds[1]);
    // Leaves without running exit handlers or flushing the stdio buffers copied from the parent.
    _exit(0);
  }
  // The parent must drop its own write end. While it stayed open, read would never report end of
  // file and each measurement would run into the timeout.
  close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(gSettings.timeoutSeconds * 1000));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      *timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    // Waits at most a second at a time. When nothing has arrived, or poll fails, the loop goes
    // back to check the deadline.
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // Zero means that every write end is closed, which is the normal end of an answer.
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Collects the child in every case, also after the kill, so that no zombie stays behind.
  waitpid(pid, &status, 0);
  // A crash replaces whatever the child had written. A timeout is left out because there the
  // signal is the parent's own SIGKILL.
  if (!*timedOut && WIFSIGNALED(status)) return "error\tcrashed (signal " + std::to_string(WTERMSIG(status)) + ")";
  return output;
}

// Repeats after partial writes, which are normal on pipes. On an error it gives up without a
// report, and the reader then sees a short or empty answer.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Takes a copy because it sorts. The list must not be empty. With an even count it returns the
// lower of the two middle values: 4 values give index 1, 5 values give index 2.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

std::string MeasurePaired(const Workload& workload, const Haystack* haystack);

// The measurement itself, in the child: compile, then count (or compile) `runs` times.
std::string Measure(const Peer& peer, const Workload& workload, const Haystack* haystack) {
  using Clock = std::chrono::steady_clock;
  // Compile workloads have no search to pair, so for them this peer takes the ordinary path below.
  if (&peer == &kVreBacktracker && workload.kind == Kind::kSearch) {
    return MeasurePaired(workload, haystack);
  }
  std::string error;
  std::vector<double> times;
  Tally tally;
  for (int run = 0; run < gSettings.runs; ++run) {
    const auto start = Clock::now();
    // Compiles afresh in every run, so nothing a pattern gathers during one search helps the next.
    // For a search workload this lies outside the timed part, because `searchStart` is taken
    // later.
    void* compiled = peer.compile(workload.query, &error);
    if (!compiled) return "error\t" + error;
    if (workload.kind == Kind::kCompile) {
      // The clock is read before the release, so freeing the pattern is not part of the compile
      // time.
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      peer.release(compiled);
    } else {
      Tally counted;
      const auto searchStart = Clock::now();
      const bool ok = peer.count(compiled, haystack->text, &counted, &error);
      times.push_back(std::chrono::duration<double>(Clock::now() - searchStart).count());
      peer.release(compiled);
      if (!ok) return "error\t" + error;
      // Each run overwrites the last, so the final run's tally is reported. A compile workload
      // leaves it at zero.
      tally = counted;
    }
    // Tested after the time is stored, so at least one value reaches Median. With the default cap
    // of 2 s, a first run of 2.5 s is also the only one.
    if (times.back() > gSettings.capSeconds) break;
  }
  char line[128];
  // Tab-separated fields in the order ParseCell expects, with seconds to nine decimals so that
  // very short runs keep their digits.
  snprintf(line, sizeof line, "ok\t%ld\t%lld\t%.9f", tally.matches, tally.length, Median(times));
  return line;
}

// The backtracker alone, timed in pairs with the automatic choice: each pair runs both on one
// compiled pattern, one right after the other (in turn first), so that the ratio of the two
// compares runs made under the same load. Short searches get more pairs. Reports the
// backtracker's median and the median of the pairs' ratios.
std::string MeasurePaired(const Workload& workload, const Haystack* haystack) {
  using Clock = std::chrono::steady_clock;
  std::string error;
  void* compiled = VreCompile(workload.query, &error);
  if (!compiled) return "error\t" + error;
  std::vector<double> alone;
  std::vector<double> ratios;
  Tally tally;
  const auto began = Clock::now();
  for (int pair = 0;; ++pair) {
    // Makes at least `runs` pairs, then goes on until a quarter of a second has passed or 101
    // pairs are done. With 5 runs, a search of a few microseconds stops at 101 pairs, while one of
    // 100 ms stops after 5.
    if (pair >= gSettings.runs &&
        (pair >= 101 || std::chrono::duration<double>(Clock::now() - began).count() > 0.25)) {
      break;
    }
    double seconds[2] = {0, 0};  // automatic, backtracker
    for (int turn = 0; turn < 2; ++turn) {
      // Pair 0 runs the automatic choice first, pair 1 the backtracker, and so on, so neither side
      // gains from always running second on a warm cache.
      const int which = (pair + turn) % 2;
      vre::gMatcherChoice = which == 0 ? vre::MatcherChoice::kAuto : vre::MatcherChoice::kBacktracker;
      Tally counted;
      const auto start = Clock::now();
      const bool ok = VreCount(compiled, haystack->text, &counted, &error);
      seconds[which] = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        VreRelease(compiled);
        return "error\t" + error;
      }
      // The row shows the backtracker's count, so its tally is kept and the automatic choice's is
      // dropped.
      if (which == 1) tally = counted;
    }
    alone.push_back(seconds[1]);
    // A time of zero, possible on a coarse clock, cannot be a divisor. Automatic 2 ms over
    // backtracker 8 ms gives 0.25: the automatic choice needs a quarter of the time.
    if (seconds[1] > 0) ratios.push_back(seconds[0] / seconds[1]);
    // The cap applies to both runs together, and only after the pair has been stored.
    if (seconds[0] + seconds[1] > gSettings.capSeconds) break;
  }
  VreRelease(compiled);
  char line[160];
  // Has one field more than Measure's answer, the median ratio. Zero stands for no ratio, and Main
  // prints it as "-".
  snprintf(line, sizeof line, "ok\t%ld\t%lld\t%.9f\t%.6f", tally.matches, tally.length,
           Median(alone), ratios.empty() ? 0.0 : Median(ratios));
  return line;
}

// Carries the arguments into MeasureThread and the answer out. It lives on the stack of
// MeasureLinked's child, which reads `result` only after joining the thread.
struct MeasureJob {
  const Peer* peer;
  const Workload* workload;
  const Haystack* haystack;
  std::string result;
};

void* MeasureThread(void* arg) {
  auto* job = static_cast<MeasureJob*>(arg);
  job->result = Measure(*job->peer, *job->workload, job->haystack);
  return nullptr;
}

// Turns an answer into a cell. "ok", 12, 180, 0.004 gives 12 matches, total length 180 and 4 ms; a
// fifth field is the paired ratio. "error" and a message gives the message as the note. A text
// without a tab becomes the note itself, and an empty one gives "no answer".
Cell ParseCell(const std::string& output, bool timedOut) {
  Cell cell;
  if (timedOut) {
    cell.note = "timeout";
    return cell;
  }
  std::vector<std::string> fields;
  size_t from = 0;
  // Only the first line counts, so an error message that spans lines is cut at its first line
  // feed.
  const std::string line = output.substr(0, output.find('\n'));
  for (;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  if ((fields.size() == 4 || fields.size() == 5) && fields[0] == "ok") {
    cell.ok = true;
    cell.tally.matches = atol(fields[1].c_str());
    cell.tally.length = atoll(fields[2].c_str());
    cell.seconds = atof(fields[3].c_str());
    if (fields.size() == 5) cell.pairedRatio = atof(fields[4].c_str());
  } else {
    cell.note = fields.size() >= 2 ? fields[1] : (output.empty() ? "no answer" : output);
  }
  return cell;
}

// An engine of this program, measured in a child process on a thread with a large stack (some
// peers recurse deeply on long matches).
Cell MeasureLinked(const Peer& peer, const Workload& workload, const Haystack* haystack) {
  bool timedOut = false;
  const std::string output = RunChild(
      [&](int fd) {
        // Set inside the child and before the pattern is compiled, so the parent's own setting
        // never changes.
        gLineEndType = 3;  // line feed ends a line, and \n stands for it
        MeasureJob job{&peer, &workload, haystack, ""};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 1 GiB of stack. The size must be set through thread attributes, which is why the
        // measurement does not simply run on the child's main thread.
        pthread_attr_setstacksize(&attr, size_t{1} << 30);
        pthread_t thread;
        if (pthread_create(&thread, &attr, MeasureThread, &job) != 0) {
          // Without the large thread the measurement still runs, on the child's ordinary stack.
          job.result = Measure(peer, workload, haystack);
        } else {
          pthread_join(thread, nullptr);
        }
        WriteAll(fd, job.result + "\n");
      },
      &timedOut);
  return ParseCell(output, timedOut);
}

// Lets a pattern travel in a one-line, tab-separated job even if it holds tabs or line feeds: "A"
// becomes "41" and a tab "09". The loop variable must be unsigned, or bytes from 0x80 up would
// give negative indexes.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Perl or Python, through its script: one job on the script's standard input.
Cell MeasureScript(const char* interpreter, const char* script, const Workload& workload,
                   const Haystack* haystack) {
  std::string flags;
  if (workload.query.caseless) flags += 'i';
  if (workload.query.multiline) flags += 'm';
  if (workload.query.dotAll) flags += 's';
  char numbers[64];
  snprintf(numbers, sizeof numbers, "%d\t%g", gSettings.runs, gSettings.capSeconds);
  // One line of tab-separated fields: id, kind, flags, runs, cap, path and pattern in hex. A
  // caseless search with the defaults begins 1, search, i, 5, 2.
  const std::string job = std::string("1\t") +
                          (workload.kind == Kind::kCompile ? "compile" : "search") + "\t" +
                          flags + "\t" + numbers + "\t" + (haystack ? haystack->path : "-") +
                          "\t" + Hex(workload.query.pattern) + "\n";
  const std::string path = std::string(VUSK_BENCH_SCRIPTS) + "/" + script;
  bool timedOut = false;
  const std::string output = RunChild(
      [&](int fd) {
        int input[2];
        if (pipe(input) != 0) _exit(1);
        const pid_t pid = fork();
        if (pid == 0) {
          // The script reads the job from the inner pipe and writes its answer straight into the
          // pipe that RunChild reads.
          dup2(input[0], 0);
          dup2(fd, 1);
          // The script's process must not keep a write end of its own input, or it would never see
          // end of file there.
          close(input[1]);
          execlp(interpreter, interpreter, path.c_str(), static_cast<char*>(nullptr));
          // Reached only when execlp fails. The message carries the id like a real answer, so the
          // code that drops the id works on it too.
          WriteAll(fd, std::string("1\terror\tcannot run ") + interpreter + "\n");
          _exit(1);
        }
        close(input[0]);
        WriteAll(input[1], job);
        // Closing the pipe is what tells the script that no more jobs follow.
        close(input[1]);
        int status;
        waitpid(pid, &status, 0);
      },
      &timedOut);
  // The script answers "id TAB ..."; drop the id.
  const size_t tab = output.find('\t');
  return ParseCell(tab == std::string::npos ? output : output.substr(tab + 1), timedOut);
}

// ---- The table ----------------------------------------------------------------------------------

std::string FormatTime(double seconds) {
  char text[32];
  // Fewer decimals as the number grows keep the columns narrow: 0.0004 s prints as 0.400, 0.0123 s
  // as 12.3 and 0.25 s as 250.
  const double ms = seconds * 1000;
  if (ms >= 100) {
    snprintf(text, sizeof text, "%.0f", ms);
  } else if (ms >= 10) {
    snprintf(text, sizeof text, "%.1f", ms);
  } else if (ms >= 1) {
    snprintf(text, sizeof text, "%.2f", ms);
  } else {
    snprintf(text, sizeof text, "%.3f", ms);
  }
  return text;
}

std::string FormatRatio(double ratio) {
  char text[32];
  // From 10 up the decimals are dropped: 12.4 prints as 12x and 0.5 as 0.50x. A ratio below 1
  // means that the engine is faster.
  snprintf(text, sizeof text, ratio >= 10 ? "%.0fx" : "%.2fx", ratio);
  return text;
}

bool Wanted(const char* name) {
  return gSettings.engines.empty() || gSettings.engines.count(name) != 0;
}

void Usage() {
  fprintf(stderr,
          "usage: vre_compare [--runs N] [--cap SECONDS] [--timeout SECONDS] [--only SUBSTRING]\n"
          "                   [--engines NAME,NAME...]\n");
  exit(2);
}

void ParseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a last argument standing alone is an error. Usage does not
    // return.
    if (i + 1 >= argc) Usage();
    const char* value = argv[++i];
    if (arg == "--runs") {
      // At least one run, whatever the text says: atoi gives 0 for a word. Median relies on this,
      // since it needs a value.
      gSettings.runs = std::max(1, atoi(value));
    } else if (arg == "--cap") {
      gSettings.capSeconds = atof(value);
    } else if (arg == "--timeout") {
      gSettings.timeoutSeconds = atof(value);
    } else if (arg == "--only") {
      gSettings.only = value;
    } else if (arg == "--engines") {
      std::string list = value;
      // For "vre,re2" the steps start at 0 and 4; then `from` is 8, past the length of 7, and the
      // loop ends.
      for (size_t from = 0; from <= list.size();) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        gSettings.engines.insert(list.substr(from, comma - from));
        from = comma + 1;
      }
      // Added whatever the user lists, because Main takes the first column as the reference for
      // counts and ratios.
      gSettings.engines.insert("vre");
    } else {
      Usage();
    }
  }
}

int Main(int argc, char** argv) {
  ParseArguments(argc, argv);
  // A writable array, because mkdtemp replaces the X characters in place.
  char work[] = "/tmp/vre_compare.XXXXXX";
  if (!mkdtemp(work)) {
    perror("vre_compare: mkdtemp");
    return 2;
  }
  gWorkDir = work;
  LoadHaystacks();

  // The columns: the engine, memmem, the linked peers, the scripts.
  struct Column {
    // Either `peer` is set or the interpreter and script are; Main picks the way to measure by
    // testing `peer`.
    const char* name;
    bool backtracking;
    const Peer* peer;         // linked
    const char* interpreter;  // or a script
    const char* script;
  };
  // The engine must stay first: the code below reads `cells[0]` as its result and skips index 0 in
  // the comparisons.
  std::vector<Column> columns = {{"vre", true, &kVre, nullptr, nullptr},
                                 {"vre-bt", false, &kVreBacktracker, nullptr, nullptr},
                                 {"memmem", false, &kMemmem, nullptr, nullptr}};
  // Keeps pointers into the vector that LinkedPeers returns by reference. That vector is static,
  // so they stay valid.
  for (const Peer& peer : LinkedPeers()) columns.push_back({peer.name, peer.backtracking, &peer, nullptr, nullptr});
  columns.push_back({"perl", true, nullptr, "perl", "count_matches.pl"});
  columns.push_back({"python", true, nullptr, "python3", "count_matches.py"});
  // Done before the heading is printed, so headings, columns and cells share the same indexes.
  columns.erase(std::remove_if(columns.begin(), columns.end(),
                               [](const Column& c) { return !Wanted(c.name); }),
                columns.end());

  printf("Median of %d runs, milliseconds (a run over %gs is not repeated). vre/bt: the engine's\n"
         "time over the fastest backtracking peer that agrees; vre/re2: over RE2;\n"
         "vre/-bt: over the engine with its backtracker alone (vre-bt), both timed in pairs in\n"
         "one process (the median of the pairs' ratios, so that both see the same load).\n"
         "Count and length: the engine's matches and their total length; a peer that disagrees\n"
         "is listed under \"differs\" and left out of the ratios.\n\n",
         gSettings.runs, gSettings.capSeconds);
  printf("%-22s %-11s %7s %9s", "workload", "haystack", "count", "length");
  for (const Column& c : columns) printf(" %8s", c.name);
  printf(" %7s %7s %7s  %s\n", "vre/bt", "vre/re2", "vre/-bt", "differs");

  for (const Workload& workload : Workloads()) {
    // A substring test, so `--only words` selects words-1000, words-1000-compile and also
    // ing-words.
    if (!gSettings.only.empty() && workload.name.find(gSettings.only) == std::string::npos) continue;
    const Haystack* haystack = FindHaystack(workload.haystack);
    if (!haystack) continue;
    std::vector<Cell> cells;
    for (const Column& c : columns) {
      const std::string name = c.name;
      // memmem can only count plain literals, and UTF-8 workloads go only to the engine, its
      // backtracker and RE2. The cell is still added, so that `cells` stays in step with
      // `columns`.
      if ((name == "memmem" && !workload.literal) ||
          (workload.query.utf8 && name != "vre" && name != "vre-bt" && name != "re2")) {
        cells.push_back(Cell{false, {}, 0, "-"});
      } else if (c.peer) {
        cells.push_back(MeasureLinked(*c.peer, workload, haystack));
      } else {
        cells.push_back(MeasureScript(c.interpreter, c.script, workload, haystack));
      }
    }
    const Cell& vre = cells[0];
    const bool compile = workload.kind == Kind::kCompile;
    // Cut to the width of the column: the long public text shows as "learnxinymi".
    std::string haystackName = compile ? "-" : workload.haystack.substr(0, 11);
    if (vre.ok && !compile) {
      printf("%-22s %-11s %7ld %9lld", workload.name.c_str(), haystackName.c_str(),
             vre.tally.matches, vre.tally.length);
    } else {
      printf("%-22s %-11s %7s %9s", workload.name.c_str(), haystackName.c_str(), "-", "-");
    }
    double bestBacktracking = 0;
    double re2 = 0;
    double pairedRatio = 0;
    std::string differs;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Cell& cell = cells[i];
      std::string shown = cell.ok ? FormatTime(cell.seconds) : cell.note.substr(0, 8);
      // Compile workloads have no matches to compare, so there every peer counts as agreeing.
      // Otherwise both sides must have succeeded with equal tallies.
      const bool agrees = compile || (vre.ok && cell.ok && cell.tally == vre.tally);
      if (cell.ok && i > 0 && !agrees) {
        shown += "*";
        differs += std::string(differs.empty() ? "" : ", ") + columns[i].name + " " +
                   std::to_string(cell.tally.matches) + "/" + std::to_string(cell.tally.length);
      } else if (!cell.ok && cell.note != "-" && i > 0) {
        differs += std::string(differs.empty() ? "" : ", ") + columns[i].name + ": " + cell.note;
      }
      printf(" %8s", shown.c_str());
      // The engine itself, failed cells and disagreeing peers go no further, so a fast wrong
      // answer cannot become the basis of a ratio.
      if (i == 0 || !cell.ok || !agrees) continue;
      // Zero means that no peer has been accepted yet.
      if (columns[i].backtracking && (bestBacktracking == 0 || cell.seconds < bestBacktracking)) {
        bestBacktracking = cell.seconds;
      }
      if (std::string(columns[i].name) == "re2") re2 = cell.seconds;
      if (std::string(columns[i].name) == "vre-bt") pairedRatio = cell.pairedRatio;
    }
    const bool haveVre = vre.ok;
    // With the engine at 4 ms and the best backtracking peer at 10 ms this prints 0.40x. If the
    // engine itself failed, the three ratios are "-" and the last column gives its reason.
    printf(" %7s %7s %7s  %s\n",
           haveVre && bestBacktracking > 0 ? FormatRatio(vre.seconds / bestBacktracking).c_str() : "-",
           haveVre && re2 > 0 ? FormatRatio(vre.seconds / re2).c_str() : "-",
           haveVre && pairedRatio > 0 ? FormatRatio(pairedRatio).c_str() : "-",
           !haveVre ? ("vre: " + vre.note).c_str() : differs.c_str());
    // Shows each row as soon as it is measured, even when the output goes to a file.
    fflush(stdout);
  }

  for (const auto& [name, haystack] : gHaystacks) {
    // rfind with position 0 is a test for a prefix. It deletes only the files written to the work
    // directory and leaves the shared texts alone. rmdir needs the directory empty, so this comes
    // first.
    if (haystack.path.rfind(gWorkDir, 0) == 0) unlink(haystack.path.c_str());
  }
  rmdir(gWorkDir.c_str());
  return 0;
}

}  // namespace

}  // namespace compare

int main(int argc, char** argv) { return compare::Main(argc, argv); }
