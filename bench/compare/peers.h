// The engines of the side-by-side comparison. Every engine counts the same thing: the
// non-overlapping matches of one pattern in one haystack, scanning left to right, and their total
// length; after an empty match the scan moves on by one byte. Engines that run in this process are
// rows of one table of functions; Perl and Python run as scripts (compare.cpp).
#ifndef VUSK_BENCH_COMPARE_PEERS_H
#define VUSK_BENCH_COMPARE_PEERS_H

#include <string>
#include <vector>

namespace compare {

// What a workload asks for, in the engine's own syntax and terms. `crEndsLinePattern`, when set,
// is the same search written for an engine whose `.`, `^` and `$` also treat a carriage return as
// a line end (Boost.Regex, std::regex): the comparison counts with line feeds as the only line
// end, as the engine does with line-end type 3.
struct Query {
  std::string pattern;
  std::string crEndsLinePattern;
  bool caseless = false;
  bool multiline = false;
  bool dotAll = false;
  // UTF-8 text and UTF-8 mode. Only the engines that take it run such a workload; RE2 gets
  // `re2Pattern` when set, its spelling of the same Unicode sets (its \w and POSIX classes are
  // ASCII).
  bool utf8 = false;
  std::string re2Pattern;
};

struct Tally {
  long matches = 0;
  long long length = 0;
  bool operator==(const Tally& other) const {
    return matches == other.matches && length == other.length;
  }
};

struct Peer {
  const char* name;
  bool backtracking;  // a backtracking engine, as opposed to an automaton (RE2, memmem)
  // A compiled handle, or null with *error set.
  void* (*compile)(const Query& query, std::string* error);
  // Counts the matches; false with *error set when the engine gave up.
  bool (*count)(void* compiled, const std::string& haystack, Tally* tally, std::string* error);
  void (*release)(void* compiled);
};

// The peers built into this program (those whose libraries were found), in table order.
const std::vector<Peer>& LinkedPeers();

}  // namespace compare

#endif  // VUSK_BENCH_COMPARE_PEERS_H
