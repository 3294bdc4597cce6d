// The automaton's program: the compiled byte code translated into a graph of small instructions
// that every automaton matcher (the lazy DFA and the Pike VM) runs the same way.
//
// The translation keeps the backtracker's exploration order exactly: a choice lists the branch
// the backtracker tries first as `out` and the other as `out1`, so the first path (in that order)
// that reaches kMatch is the backtracker's match. It also keeps the one piece of backtracker state
// that steers a match: the chain of group-start records, which decides whether a repeated group's
// iteration matched the empty string. Every branch of a group makes a record (kPush) and the
// group's end takes it back (kKet); the iteration was empty when the record was made at the
// current position. Along one path only the records made since the last consumed byte can be at
// the current position, and they are the newest, so that state is a count (`depth`) of them,
// reset to zero by every byte consumed: kKet reports an empty iteration exactly when the count
// is above zero.
#ifndef VUSK_ENGINE_MATCH_AUTOMATON_PROGRAM_H
#define VUSK_ENGINE_MATCH_AUTOMATON_PROGRAM_H

#include <stddef.h>
#include <stdint.h>

#include "hook_array.h"
#include "vre.h"

struct CompiledPattern;

namespace vre {

enum InstKind : uint8_t {
  kInstByte,    // consume one byte that belongs to sets[set], go on at out
  kInstSplit,   // go on at out, and at out1 with lower priority
  kInstAssert,  // go on at out when the assertion `arg` holds at this position
  kInstPush,    // one more group-start record at this position
  kInstOpen,    // capturing group `group` begins here (its working slot)
  kInstKet,     // a group's closing opcode: see KetMode
  kInstMatch,   // the end of the pattern
};

// What a group's closing opcode does after it has taken its record and recorded its pair.
enum KetMode : uint8_t {
  kKetPlain,        // go on at out
  kKetRepeat,       // not empty: one more iteration (out1) first, then out
  kKetMinRepeat,    // not empty: out first, then one more iteration (out1)
};

// Zero-width tests. The options of the call (NotBol, NotEol, dollar-end-only, multiline) are
// already folded into the kind, so a test reads only the position's context.
enum AssertKind : uint8_t {
  kAssertStartOfSubject,     // \A
  kAssertEndOfSubject,       // \z
  kAssertEndOrFinalLineEnd,  // \Z
  kAssertLineStart,          // ^ with multiline
  kAssertSubjectStart,       // ^ without multiline (fails at the start under NotBol)
  kAssertLineStartNotBol,    // ^ with multiline under NotBol
  kAssertLineEnd,            // $ with multiline
  kAssertLineEndNotEol,      // $ with multiline under NotEol
  kAssertDollar,             // $ otherwise: \Z
  kAssertDollarEndOnly,      // $ with dollar-end-only: \z
  kAssertNever,              // $ without multiline under NotEol
  kAssertWordBoundary,       // \b
  kAssertNotWordBoundary,    // \B
  kAssertNextNotInSet,       // at the end, or the next byte is not in sets[set]
};

struct Inst {
  InstKind kind;
  uint8_t arg;      // AssertKind, KetMode
  uint8_t group;    // kInstOpen, kInstKet: capturing group number, 0 for none
  uint8_t unused;
  uint16_t set;     // kInstByte, kInstAssert kAssertNextNotInSet: index into sets
  uint16_t unused2;
  int32_t out;
  int32_t out1;
};

struct ByteSet {
  uint8_t bits[32];
  bool Has(uint8_t c) const { return (bits[c >> 3] >> (c & 7)) & 1; }
};

// What a zero-width test may read about a position.
struct Context {
  bool atStart;      // the position is the subject's start
  bool atEnd;        // the position is the subject's end (no next byte)
  bool nextIsLast;   // the next byte is the subject's last
  bool prevWord;     // the byte before is a word byte
  bool prevLineEnd;  // the byte before ends a line
  uint8_t next;      // the next byte, when not at the end
};

// The per-call facts the program is built for.
struct ProgramOptions {
  const uint8_t* lowerCase;  // folding in effect (ASCII only in UTF-8 mode)
  const uint8_t* charTypes;  // character types in effect
  bool notBol;
  bool notEol;
  int pairLimit;             // groups n with 2n >= pairLimit cannot be recorded
};

struct Program {
  HookArray<Inst> insts;
  HookArray<ByteSet> sets;
  int start = 0;            // entry: the record vre_exec pushes, then the outermost group
  int groupCount = 0;        // the pattern's capturing groups (set before building)
  bool usesWord = false;      // \b or \B: contexts must tell word bytes
  bool usesLineEnd = false;   // ^ $ \Z: contexts must tell line-end bytes
  bool usesLast = false;      // \Z or $ before a final line end: contexts must tell the last byte
  ByteSet word;               // the word bytes
  ByteSet lineEnd;            // bytes that end a line for ^ $ \Z
  int byteInsts = 0;          // number of kInstByte instructions
  // UTF-8 mode: a negated character takes a lead byte alone when no proper character follows it;
  // the program takes only proper characters there, so a search must decline where a subject
  // stretch it read holds such a lead byte (WellFormedLeads).
  bool needsProperLeads = false;
  // UTF-8 mode: \b and \B judge the characters on each side by their Unicode properties, the
  // program judges the bytes beside the position, which is the same when those are ASCII; so a
  // search must decline where a subject stretch it read holds any other byte (AsciiStretch).
  bool needsAsciiContext = false;
};

// UTF-8 mode: whether every lead byte from `from` up to `to` starts a proper character.
bool WellFormedLeads(const uint8_t* subject, int length, int from, int to);

// Whether every byte from `from` up to `to` is ASCII.
bool AsciiStretch(const uint8_t* subject, int length, int from, int to);

// The deepest count of group-start records one position may hold; a search that needs more
// declines (it never happens for patterns the compiler accepts).
inline constexpr int kMaxRecordDepth = 31;

// Most instructions a program may have (counted repeats are spelled out).
inline constexpr size_t kMaxProgramInsts = 40000;

// Whether the byte code holds only constructs the automaton answers exactly: a quick scan, made
// before any work is spent on building.
bool AutomatonMayRun(const CompiledPattern* pattern);

// Builds the program for one call; false when the pattern is not eligible or memory fails.
bool BuildProgram(const CompiledPattern* pattern, const ProgramOptions& options, Program* program);

inline bool AssertHolds(const Program& program, const Inst& inst, const Context& c) {
  const bool nextLineEnd = !c.atEnd && program.lineEnd.Has(c.next);
  const bool endOrFinal = c.atEnd || (c.nextIsLast && nextLineEnd);
  switch (static_cast<AssertKind>(inst.arg)) {
    case kAssertStartOfSubject: return c.atStart;
    case kAssertEndOfSubject: return c.atEnd;
    case kAssertEndOrFinalLineEnd: return endOrFinal;
    case kAssertLineStart: return c.atStart || c.prevLineEnd;
    case kAssertSubjectStart: return c.atStart;
    case kAssertLineStartNotBol: return !c.atStart && c.prevLineEnd;
    case kAssertLineEnd: return c.atEnd || nextLineEnd;
    case kAssertLineEndNotEol: return !c.atEnd && nextLineEnd;
    case kAssertDollar: return endOrFinal;
    case kAssertDollarEndOnly: return c.atEnd;
    case kAssertNever: return false;
    case kAssertWordBoundary:
    case kAssertNotWordBoundary: {
      const bool nextWord = !c.atEnd && program.word.Has(c.next);
      return (c.prevWord != nextWord) == (inst.arg == kAssertWordBoundary);
    }
    case kAssertNextNotInSet: return c.atEnd || !program.sets[inst.set].Has(c.next);
  }
  return false;
}

}  // namespace vre

#endif  // VUSK_ENGINE_MATCH_AUTOMATON_PROGRAM_H
