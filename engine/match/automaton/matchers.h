// The two automaton matchers over one program, and what they share: the start positions a search
// allows and the context of a position.
#ifndef VUSK_ENGINE_MATCH_AUTOMATON_MATCHERS_H
#define VUSK_ENGINE_MATCH_AUTOMATON_MATCHERS_H

#include "automaton.h"
#include "matcher.h"
#include "program.h"

namespace vre {

// The start positions of one search, as vre_exec's candidate loop would try them.
struct StartRule {
  int startOffset;
  int firstCandidate;
  int lastCandidate;
  bool anchored;
  bool notEmpty;
  const ByteSet* startBytes;  // null: no byte filter
  bool lineStart;
  bool utf8;
  const uint8_t* subject;
  int length;

  // Whether a start at `p` (context `c`) is tried.
  bool Allows(int p, const Context& c) const {
    if (p < firstCandidate || p > lastCandidate) return false;
    if (anchored) return p == startOffset;
    if (c.atEnd) return true;
    if (startBytes && !startBytes->Has(c.next)) return false;
    if (!startBytes && lineStart && p != startOffset && !c.prevLineEnd) return false;
    return !utf8 || p == startOffset || !InsideCharacter(subject + p, subject, subject + length);
  }
};

inline Context ContextAt(const Program& program, const uint8_t* subject, int length, int p) {
  Context c;
  c.atStart = p == 0;
  c.atEnd = p == length;
  c.nextIsLast = p == length - 1;
  c.prevWord = p > 0 && program.word.Has(subject[p - 1]);
  c.prevLineEnd = p > 0 && program.lineEnd.Has(subject[p - 1]);
  c.next = p < length ? subject[p] : 0;
  return c;
}

// Result of the DFA scan.
inline constexpr int kDfaStopped = 2;
struct DfaAnswer {
  int status;    // 1 a match, 0 none, kDfaStopped (a race lost), kAutomatonDeclined
  int matchEnd;  // where the match ends
  int from;      // no start before this position can lead to the match
  int scannedTo; // the scan read no byte after this position
};

// A race against the backtracker, unless a match has been seen first: at `firstCheck` the scan
// stops when it has taken more than twice the backtracker's time per byte (since `beganNanos`,
// set-up included), at `finalCheck` when it has taken more than the backtracker's time.
struct DfaRace {
  int firstCheck;
  int finalCheck;
  int64_t beganNanos;
  double backtrackerNanosPerByte;
  bool DfaLoses(int bytes, double slack) const;
};
// A DFA's byte classes, states and transitions kept from one search to the next on the same
// program and the same start rule (see automaton_cache.h): made from malloc, as the cache keeps
// memory only while the built-in allocation hooks are installed.
struct DfaKept;
DfaKept* NewDfaKept();
void DeleteDfaKept(DfaKept* kept);
size_t DfaKeptBytes(const DfaKept* kept);  // what its states hold

// Scans for the end of the match; `kept`, when not null, carries the states of earlier searches.
DfaAnswer DfaScan(const Program& program, const StartRule& rule, const uint8_t* subject,
                  int length, const DfaRace* race, DfaKept* kept);

// Runs the Pike VM from `from` up to `matchEnd` and leaves the match's pairs in `pairs`
// (2 * (groupCount + 1) entries) and its pair high-water mark in *pairTop. Answers 1 when the
// match ends at matchEnd, 0 when it does not, kAutomatonDeclined when memory failed.
// Its lists kept from one search to the next (as DfaKept).
struct PikeKept;
PikeKept* NewPikeKept();
void DeletePikeKept(PikeKept* kept);
size_t PikeKeptBytes(const PikeKept* kept);       // its lists and tables, the reverse scan's tables
size_t PikeKeptListBytes(const PikeKept* kept);   // its lists alone
void PikeKeptReleaseLists(PikeKept* kept);
size_t PikeKeptStateBytes(const PikeKept* kept);  // the reverse scan's cached steps
void PikeKeptReleaseStates(PikeKept* kept);
int PikeMatch(const Program& program, const StartRule& rule, const uint8_t* subject, int length,
              int from, int matchEnd, int* pairs, int* pairTop, PikeKept* kept);

// The reverse scan (its memory kept in the PikeKept, when there is one): the smallest start s from
// `from` up to matchEnd that the rule allows and from which a path of the program reaches kMatch
// at matchEnd; -1 when there is none, kAutomatonDeclined when memory failed, kReverseTooWide when
// a position holds more than kMaxReverseWidth instructions. With the DFA's answer that is where
// the backtracker's match starts.
//
// The scan's sets carry no priorities, so nothing cuts them: a long counted repeat (`.{0,9000}`
// and the like) puts thousands of its copies in one position's set, and each step would cost that
// many instructions times the sort. Such a search takes the Pike VM over the stretch instead,
// whose threads the priorities keep few.
inline constexpr size_t kMaxReverseWidth = 512;
inline constexpr int kReverseTooWide = -2;
int ReverseStart(const Program& program, const StartRule& rule, const uint8_t* subject,
                 int length, int from, int matchEnd, PikeKept* kept);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_AUTOMATON_MATCHERS_H
