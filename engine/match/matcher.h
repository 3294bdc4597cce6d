// The backtracking matcher: the state one vre_exec call shares with every MatchAt call, and the
// entry points of the matcher's pieces (groups and anchors in matcher.cpp, single items and their
// repeats in match_items.cpp, stack segments in match_stack.cpp).
#ifndef VUSK_ENGINE_MATCH_MATCHER_H
#define VUSK_ENGINE_MATCH_MATCHER_H

#include <stddef.h>
#include <stdint.h>

#include "line_end.h"
#include "match_stack.h"
#include "pattern_format.h"
#include "unicode.h"
#include "vre.h"

namespace vre {

// What a MatchAt call (and every helper that makes continuation calls) answers. A match and an
// abort both end every enclosing loop at once: an abort (a limit was reached or the code is bad,
// `failureCode` says which) must never be read as "this branch failed", or a negative assertion
// would hold and the search would go on.
enum MatchResult : int {
  kNoMatch = 0,
  kMatched = 1,
  kAborted = -1,
};

// Flags of a MatchAt call.
enum MatchCallFlags : int {
  kMatchIsCondition = 1,  // evaluate the assertion that is a conditional's condition, then return
  kMatchIsGroup = 2,      // this call begins an iteration of a group: push a GroupStartRecord
};

// One per MatchAt call that enters a branch of a group; the chain runs through the machine stack,
// newest first. The group's end takes back exactly the record its branch call made: its position
// spots a repeated group whose last iteration matched empty, and its options are the run-time
// options in force where the group began, which the end puts back (an option set inside a group
// ends with the group, also when the end is reached in a continuation call made inside it).
struct GroupStartRecord {
  GroupStartRecord* previous;
  const uint8_t* position;
  unsigned options;
};

// Shared by every MatchAt call of one vre_exec call.
struct MatchState {
  int32_t failureCode;      // reported when nothing matched: ResultNoMatch, or why the match stopped
  int* offsets;             // the vector in use (the caller's or the temporary one)
  int offsetCount;          // its usable size U, a multiple of three
  int pairLimit;            // 2U/3: group n is recorded only if 2n < pairLimit
  int pairEnd;              // one past the last pair entry the pattern can set (at most pairLimit)
  const uint8_t* lowerCase; // case folding used by comparisons (ASCII only in UTF-8 mode)
  const uint8_t* charTypes; // the pattern's character-type table
  bool pairOverflow;        // a group took part that could not be recorded
  bool noLineStartAtStart;  // OptNotBol
  bool noLineEndAtEnd;      // OptNotEol
  bool utf8Mode;            // the pattern's OptUtf8
  bool dollarAtEndOnly;     // the pattern's OptDollarEndOnly
  bool rejectEmpty;         // OptNotEmpty
  LineEnds lineEnds;        // the line-end type of this vre_exec call
  const uint8_t* codeStart;     // the outermost OpGroup
  unsigned patternOptions;      // the pattern's run-time options, with which a recursion starts
  const uint8_t* subjectStart;
  const uint8_t* subjectEnd;
  const uint8_t* attemptStart;  // where the current start-position attempt began
  const uint8_t* matchEnd;      // out: where the match, assertion, atomic group or recursion ended
  int matchPairTop;             // out: the pair high-water mark there

  unsigned tuning;              // the MatchTuning switches in force for this call
  // What the give-back to a required byte (match_items.cpp) knows of aheadByte (-1: nothing yet):
  // [aheadFrom, subjectEnd) has been searched, and aheadAt is its last occurrence there (null:
  // none). Only that search writes them.
  int aheadByte;
  const uint8_t* aheadFrom;
  const uint8_t* aheadAt;
  // The last rest of the pattern whose required byte was looked for (null: none yet), the options
  // it was looked for with, and the answer.
  const uint8_t* aheadCode;
  unsigned aheadCodeOptions;
  int aheadCodeByte;
  bool caseChanges;             // the pattern's OptCaseChanges: case sensitivity may change inside
  // UTF-8 mode: the type bits of the ASCII bytes that are spaces, ORed (-1: not looked at yet).
  int asciiSpaceTypes;
  // UTF-8 mode: the leading repeat whose run end the candidate loop wants (null: none), and where
  // its greedy run from the attempt's start ended (null: it did not get that far).
  const uint8_t* leadingRunItem;
  const uint8_t* leadingRunEnd;

  // Budgets that keep a match from exhausting the stack or running without bound.
  int64_t stepsLeft;   // MatchAt calls left for this vre_exec call
  int64_t unitsLeft;   // byte tests left for the repeat loops (see MatchLimits)
  StackChain stack;    // where deep recursion continues once the caller's stack runs low
};

// The budgets of one vre_exec call. A search may make stepBase MatchAt calls plus, for every
// subject byte, stepsPerByte and one more per byte of byte code (at most 4096 of them), so work
// that grows linearly with the subject never reaches the limit; exponential backtracking does
// within about a second. The repeat loops test, take and give back bytes without calling MatchAt
// (a greedy repeat before a literal tests the next byte at every give-back position); each such
// byte is one unit of a second budget, unitBase plus unitsPerByte for every subject byte, sized
// so that a repeat that runs on over a long subject from every start position stops in about a
// second, as the exponential kind does. Either budget spent ends the search with
// ResultMatchLimit. The stack segments and recursion save blocks of one call may take
// stackBudgetBytes. Internal: tests lower them to reach the limits quickly.
struct MatchLimits {
  int64_t stepBase;
  int64_t stepsPerByte;
  int64_t unitBase;
  int64_t unitsPerByte;
  size_t stackBudgetBytes;
};
#ifdef VRE_SMALL_MATCH_LIMITS
// Fuzzing builds: small budgets keep every input quick.
inline constexpr MatchLimits kDefaultMatchLimits = {200'000, 8, 20'000'000, 64,
                                                    4 * kStackSegmentBytes};
#else
inline constexpr MatchLimits kDefaultMatchLimits = {10'000'000, 32, 1'200'000'000, 256,
                                                    kStackBudgetBytes};
#endif
extern MatchLimits gMatchLimits;

// Shortcuts that change no result (offsets, captures, result codes, and whether a match completes
// within the budgets), each behind one switch: the tests and the match fuzz target run the same
// cases with every switch on and off and require identical answers. Internal; all on by default.
enum MatchTuning : unsigned {
  // A failed attempt whose pattern starts with a repeat of a one-byte test (in UTF-8 mode also of
  // a character type, a negated character or a class) skips the start positions that repeat
  // covered.
  kTuneSkipCoveredStarts = 1u << 0,
  // A greedy repeat whose next item can never match a byte the repeat takes gives nothing back.
  kTunePossessiveRepeats = 1u << 1,
  // The next-byte test of a repeat looks past the closing bracket of a plain group.
  kTuneGuardPastGroupEnd = 1u << 2,
  // An alternation of literals is matched through the study record's trie.
  kTuneLiteralTrie = 1u << 3,
  // A literal of two bytes or more that every match starts with is found whole before an attempt.
  kTuneLiteralSearch = 1u << 4,
  // A repeat of single bytes gives back straight to the next byte the next item can start with.
  kTuneGiveBackSearch = 1u << 5,
  // A start bitmap of a few bytes is scanned sixteen subject bytes at a time.
  kTuneStartSetScan = 1u << 6,
  // A pattern without a start bitmap whose first consuming item (past word-boundary tests) is a
  // type, a class or a literal has its starts scanned for that item's bytes, at word starts after
  // a leading \b.
  kTuneLeadingItemScan = 1u << 7,
  // A leading repeat whose run must be followed by a literal has its starts found from the
  // literal's occurrences (memmem).
  kTuneRunBeforeLiteral = 1u << 8,
  // The leading-item scan's byte set is made only after a few attempts of a call have failed, so
  // that a call whose match starts near its start offset (a loop over short words) does not pay
  // for it. Off: the set is made before the first attempt.
  kTuneLateLeadingScan = 1u << 9,
  // The starts of an alternation of literals are scanned for the words' first two or three
  // bytes, sixteen positions at a time; a caseless leading literal's scan tests its third byte.
  kTuneLiteralPrefilter = 1u << 10,
  // A pattern whose matches start at line starts has the byte at each line start tested against
  // the bytes its match can start with (past ^) before an attempt there.
  kTuneLineStartBytes = 1u << 11,
  // A greedy repeat that has given back a few positions in vain gives back straight to the last
  // occurrence of a byte the rest of the pattern must read at or after its start.
  kTuneGiveBackToRequired = 1u << 12,
  // A branch of a group that begins with a case-sensitive literal is entered only where the
  // subject holds the literal's first byte.
  kTuneBranchFirstByte = 1u << 13,
  // A pattern every match of which reads a literal within a few bytes of its start has no attempt
  // made where the literal's first byte does not occur that near.
  kTuneNearRequiredByte = 1u << 14,
  // An attempt at a pattern whose outermost group has one branch enters that branch directly,
  // without the matcher call that would only pass the position on to it.
  kTuneEnterOnlyBranch = 1u << 15,
  // A repeat followed by a back reference tests the first byte of the group's text before it
  // calls the rest.
  kTuneBackRefFirstByte = 1u << 16,
  // A pattern of ^, a class repeated and a literal has its starts found from the literal's
  // occurrences, at the line starts that a run of the class leads from to one of them.
  kTuneLineRunLiteral = 1u << 17,
  // A repeat whose rest is the end of the pattern (the outermost group's closing bracket) completes
  // the match itself, without a matcher call for the two opcodes.
  kTuneEndAfterRepeat = 1u << 18,
  // UTF-8 mode: the next-item test of a repeat also covers a character type (alone or repeated at
  // least once), tested on the character at the position.
  kTuneTypeGuardUtf8 = 1u << 19,
  // UTF-8 mode, caseless: a pattern that is an alternation of a few literals, or one literal, has
  // each attempt made by the literals' item tests in branch order, without a matcher call.
  kTuneCaselessWords = 1u << 20,
  kTuneAll = (1u << 21) - 1,
};
extern unsigned gMatchTuning;

// UTF-8 mode: whether p lies inside a proper character that starts before it; vre_exec tries no
// start there after the start offset (exec.cpp).
bool InsideCharacter(const uint8_t* p, const uint8_t* subjectStart, const uint8_t* end);

// Runs the byte code from `code` against the subject at `position` (see matcher.cpp).
int MatchAt(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
            unsigned activeOptions, GroupStartRecord* groupStart, int callFlags);

// A continuation call: tries the rest of the pattern after a choice.
inline int MatchRest(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
                     unsigned activeOptions, GroupStartRecord* groupStart) {
  return MatchAt(position, code, pairTop, state, activeOptions, groupStart, 0);
}

// A group call: enters a branch or one more iteration of a group.
inline int MatchGroupCall(const uint8_t* position, const uint8_t* code, int pairTop,
                          MatchState* state, unsigned activeOptions, GroupStartRecord* groupStart) {
  return MatchAt(position, code, pairTop, state, activeOptions, groupStart, kMatchIsGroup);
}

// From an opening opcode or an OpAlt, follows the links to the group's closing opcode.
inline const uint8_t* SkipToGroupEnd(const uint8_t* code) {
  do {
    code += Get16(code + 1);
  } while (*code == OpAlt);
  return code;
}

// A UTF-8 continuation byte (binary 10xxxxxx): it starts no character.
inline bool IsContinuationByte(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Records why the match stops and answers kAborted.
inline int AbortMatch(MatchState* state, int32_t code) {
  state->failureCode = code;
  return kAborted;
}

// ---- Single items and repeats (match_items.cpp) -------------------------------------------------

// Outcome of an item that may continue: kNoMatch, kMatched or kAborted end the MatchAt call with
// that answer; kItemContinue means the item matched up to `position` and the caller goes on with
// the next item.
inline constexpr int kItemContinue = 2;
struct ItemStep {
  const uint8_t* position;
  int outcome;
};

// One of the repeat opcodes 18-44 (character, not-character and type families) at `code`.
ItemStep MatchRepeat(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
                     unsigned activeOptions, GroupStartRecord* groupStart);
// OpClass or OpWideClass at `code`, with or without a repeat suffix.
ItemStep MatchClass(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
                    unsigned activeOptions, GroupStartRecord* groupStart);
// OpBackRef at `code`, with or without a repeat suffix.
ItemStep MatchBackReference(const uint8_t* position, const uint8_t* code, int pairTop,
                            MatchState* state, unsigned activeOptions,
                            GroupStartRecord* groupStart);

// True when the `length` bytes at vector entry `pairIndex` equal the `length` bytes at `position`
// (caseless: after folding both); false without comparing when fewer bytes remain.
bool CompareBackReference(int pairIndex, const uint8_t* position, ptrdiff_t length,
                          const MatchState* state, unsigned activeOptions);

// The single items without a choice. Each answers the position after the item, or null when the
// item does not match at `position`.
const uint8_t* MatchChars(const uint8_t* position, const uint8_t* code, const MatchState* state,
                          unsigned activeOptions);
const uint8_t* MatchNotChar(const uint8_t* position, uint8_t c, const MatchState* state,
                            unsigned activeOptions);
const uint8_t* MatchAnyChar(const uint8_t* position, const MatchState* state,
                            unsigned activeOptions);
// One byte of type OpNotDigit ... OpWordChar.
const uint8_t* MatchCharType(const uint8_t* position, uint8_t type, const MatchState* state);

// UTF-8 mode: where the greedy run of the repeat at `item` (a repeat of a character type or a
// negated character, or a class, read as the repeat reads them, without a bound) that starts at
// `position` ends: at the first character it refuses, or the end. Null when one of the characters
// it takes begins with a continuation byte (a stray one, taken alone), or the item is of another
// kind. Giving back steps over such a character's first byte, so the positions an attempt from
// `position` tries are then not all the ones a later start tries (see the candidate loop's
// covered starts in exec.cpp).
const uint8_t* LeadingRunEndUtf8(const uint8_t* item, const uint8_t* position,
                                 const MatchState* state, unsigned activeOptions);
// Whether that repeat may take a character that begins with a continuation byte.
bool RunMayTakeStrayUtf8(const uint8_t* item);

// UTF-8 mode: the Unicode property a character type tests on characters other than ASCII.
inline uint16_t TypeProperty(uint8_t type) {
  return HasFlag(type, kDigitTest) ? kUniDigit : HasFlag(type, kSpaceTest) ? kUniSpace : kUniWord;
}

// OpWideClass membership of a character above 255 (a value read as a class reads characters; the
// value kept for a malformed sequence is no member). The automaton builds its classes with it too.
bool InWideClassAbove255(const uint8_t* item, uint32_t c);

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_MATCHER_H
