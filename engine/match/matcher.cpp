// The backtracking matcher: one loop around a switch on the opcode. Straight-line items run in the
// loop; only choice points (a branch, an iteration of a group, an optional group, a repeat) call
// MatchAt again, through MatchRest (the rest of the pattern) or MatchGroupCall (a branch or an
// iteration). Single items and their repeats are in match_items.cpp.
#include "matcher.h"

#include <string.h>

#include "char_tables.h"
#include "line_end.h"
#include "pattern_format.h"
#include "unicode.h"

namespace vre {

MatchLimits gMatchLimits = kDefaultMatchLimits;
unsigned gMatchTuning = kTuneAll;

namespace {

// UTF-8 mode: true when a word character starts at p and ends exactly at `end`. Characters
// other than ASCII are judged by their Unicode properties; a byte that belongs to no proper
// character is no word character.
bool IsWordCharacterEndingAt(const uint8_t* p, const uint8_t* end) {
  const Utf8Char c = DecodeUtf8(p, end);
  return c.length > 0 && p + c.length == end && (UnicodeProperties(c.value) & kUniWord) != 0;
}

inline bool IsWordBefore(const MatchState* state, const uint8_t* position) {
  if (position == state->subjectStart) return false;
  const uint8_t last = position[-1];
  if (!state->utf8Mode || last < 0x80) return (state->charTypes[last] & kCharWord) != 0;
  // The character that ends here starts at most five continuation bytes further back.
  const uint8_t* lead = position - 1;
  while (lead > state->subjectStart && position - lead < 6 && (*lead & 0xC0) == 0x80) --lead;
  return IsWordCharacterEndingAt(lead, position);
}
inline bool IsWordAfter(const MatchState* state, const uint8_t* position) {
  if (position >= state->subjectEnd) return false;
  const uint8_t next = *position;
  if (!state->utf8Mode || next < 0x80) return (state->charTypes[next] & kCharWord) != 0;
  const Utf8Char c = DecodeUtf8(position, state->subjectEnd);
  return c.length > 0 && (UnicodeProperties(c.value) & kUniWord) != 0;
}

inline bool IsAssertionOrAtomic(uint8_t op) {
  return HasFlag(op, kAssertion) || op == OpAtomicGroup;
}


// `\Z`: at the end, or before a line end that is the last byte.
inline bool AtEndOrFinalLineEnd(const MatchState* state, const uint8_t* position) {
  return AtEndOrFinalLineEnd(state->lineEnds, position, state->subjectEnd);
}

// The arguments of a MatchAt call that continues on a new stack segment, and its answer.
struct SegmentCall {
  const uint8_t* position;
  const uint8_t* code;
  int pairTop;
  MatchState* state;
  unsigned activeOptions;
  GroupStartRecord* groupStart;
  int callFlags;
  int result;
};

void RunSegmentCall(void* arg) {
  SegmentCall* call = static_cast<SegmentCall*>(arg);
  call->result = MatchAt(call->position, call->code, call->pairTop, call->state,
                         call->activeOptions, call->groupStart, call->callFlags);
}

// The current stack is running low: make the same call on the next segment.
[[gnu::noinline]] int MatchAtOnNewSegment(const uint8_t* position, const uint8_t* code,
                                          int pairTop, MatchState* state, unsigned activeOptions,
                                          GroupStartRecord* groupStart, int callFlags) {
  SegmentCall call{position, code, pairTop, state, activeOptions, groupStart, callFlags, kNoMatch};
  if (!RunOnNewSegment(&state->stack, RunSegmentCall, &call)) {
    return AbortMatch(state, ResultRecursionLimit);
  }
  return call.result;
}

// OpRecurse: the whole pattern, recursively, at `position`. The recursion writes no more than the
// pattern's own groups write: the pairs below pairEnd and the working slots of groups 1 to
// pairEnd/2 - 1 (group n's at index U - n). Of those, the entries from U/3 up belong to the groups
// open out here and are saved around the call; entries the pattern never writes need no saving,
// however large the vector. Up to kLocalSaves entries are kept in this frame, more in a block from
// the allocation hook, which counts against the stack budget while the recursion runs: a block
// beyond the budget stops the match with ResultRecursionLimit, one the hook refuses with
// ResultOutOfMemory. On a match the recursion's end and pair mark are in matchEnd and matchPairTop.
[[gnu::noinline]] int Recurse(const uint8_t* position, int pairTop, MatchState* state,
                              GroupStartRecord* groupStart) {
  constexpr int kLocalSaves = 32;
  const int size = state->offsetCount;
  const int third = size / 3;
  // The saved entries: [third, pairsEnd) and [slotsStart, size).
  const int pairsEnd = state->pairEnd > third ? state->pairEnd : third;
  const int groups = state->pairEnd / 2 > 1 ? state->pairEnd / 2 - 1 : 0;
  const int slotsStart = size - groups > pairsEnd ? size - groups : pairsEnd;
  const int lowCount = pairsEnd - third;
  const int count = lowCount + (size - slotsStart);
  int local[kLocalSaves];
  int* saved = local;
  int* block = nullptr;
  const size_t blockBytes = count > kLocalSaves ? static_cast<size_t>(count) * sizeof(int) : 0;
  if (blockBytes) {
    if (!StackChainCharge(&state->stack, blockBytes)) {
      return AbortMatch(state, ResultRecursionLimit);
    }
    block = static_cast<int*>(vre_malloc(blockBytes));
    if (!block) {
      StackChainRefund(&state->stack, blockBytes);
      return AbortMatch(state, ResultOutOfMemory);
    }
    saved = block;
  }
  int* offsets = state->offsets;
  for (int i = 0; i < lowCount; ++i) saved[i] = offsets[third + i];
  for (int i = lowCount; i < count; ++i) saved[i] = offsets[slotsStart + i - lowCount];
  // The pattern runs with its own options, not with those of the group the recursion stands in.
  const int result =
      MatchGroupCall(position, state->codeStart, pairTop, state, state->patternOptions, groupStart);
  for (int i = 0; i < lowCount; ++i) offsets[third + i] = saved[i];
  for (int i = lowCount; i < count; ++i) offsets[slotsStart + i - lowCount] = saved[i];
  if (block) {
    vre_free(block);
    StackChainRefund(&state->stack, blockBytes);
  }
  return result;
}

// The pairs (from pair 1 up to the entries the pattern can set) as they were before a group whose
// choices are settled once it has matched: an atomic group, a positive assertion, a recursion.
// What such a group's branch wrote belongs to the match only if the rest of the pattern matches
// too, and no capturing group's rule is left to undo it (those rules returned with the branch),
// so the group that settled puts the pairs back when the rest fails. Up to kLocal entries are kept
// in the frame, more in a block from the allocation hook that counts against the stack budget
// while it is held (see Recurse); failure() says why a snapshot could not be taken.
class PairSnapshot {
 public:
  explicit PairSnapshot(MatchState* state) : offsets_(state->offsets) {
    const int count = state->pairEnd - 2;
    if (count <= 0) return;
    saved_ = local_;
    if (count > kLocal) {
      const size_t blockBytes = static_cast<size_t>(count) * sizeof(int);
      if (!StackChainCharge(&state->stack, blockBytes)) {
        failure_ = ResultRecursionLimit;
        return;
      }
      block_ = static_cast<int*>(vre_malloc(blockBytes));
      if (!block_) {
        StackChainRefund(&state->stack, blockBytes);
        failure_ = ResultOutOfMemory;
        return;
      }
      chain_ = &state->stack;
      saved_ = block_;
    }
    bytes_ = static_cast<size_t>(count) * sizeof(int);
    memcpy(saved_, offsets_ + 2, bytes_);
  }
  ~PairSnapshot() {
    if (block_) {
      vre_free(block_);
      StackChainRefund(chain_, bytes_);
    }
  }
  PairSnapshot(const PairSnapshot&) = delete;
  PairSnapshot& operator=(const PairSnapshot&) = delete;

  bool failed() const { return failure_ != 0; }
  int32_t failure() const { return failure_; }
  bool Changed() const { return bytes_ != 0 && memcmp(saved_, offsets_ + 2, bytes_) != 0; }
  void Restore() const {
    if (bytes_ != 0) memcpy(offsets_ + 2, saved_, bytes_);
  }

 private:
  static constexpr int kLocal = 32;
  int* offsets_;
  int local_[kLocal];
  int* saved_ = nullptr;
  int* block_ = nullptr;
  StackChain* chain_ = nullptr;
  size_t bytes_ = 0;
  int32_t failure_ = 0;
};

// After an iteration of a group that may repeat without limit (its closing opcode OpKetRepeat or
// OpKetMinRepeat, `opening` its opening opcode, `after` the opcode after the closing one): greedy
// tries one more iteration first and then the rest of the pattern, minimal the other way round.
// One more iteration enters the group at its opening opcode, whose branch calls make the
// iteration's own record; a record made here too would be left over for an enclosing group's end
// to take as its own.
inline int IterateAgainOrGoOn(bool minimal, const uint8_t* position, const uint8_t* opening,
                              const uint8_t* after, int pairTop, MatchState* state,
                              unsigned activeOptions, GroupStartRecord* groupStart) {
  const uint8_t* first = minimal ? after : opening;
  const uint8_t* second = minimal ? opening : after;
  const int r = MatchRest(position, first, pairTop, state, activeOptions, groupStart);
  if (r != kNoMatch) return r;
  return MatchRest(position, second, pairTop, state, activeOptions, groupStart);
}

// Where a settled group leaves the match: kItemContinue with the position, code and pair mark to
// go on with in the caller's loop, or the final answer of the caller.
struct Settled {
  const uint8_t* position;
  const uint8_t* code;
  int pairTop;
  int outcome;
};

// The rest of the pattern after a settled group whose branch changed pairs: tried here, so that
// the pairs can be put back when it fails.
int RestAfterSettled(const PairSnapshot& before, const uint8_t* position, const uint8_t* code,
                     int pairTop, MatchState* state, unsigned activeOptions,
                     GroupStartRecord* groupStart) {
  const int r = MatchRest(position, code, pairTop, state, activeOptions, groupStart);
  if (r == kNoMatch) before.Restore();
  return r;
}

// OpAtomicGroup link: the first branch that matches is kept; its choices are never revisited.
[[gnu::noinline]] Settled MatchAtomicGroup(const uint8_t* position, const uint8_t* code,
                                           int pairTop, MatchState* state,
                                           unsigned activeOptions, GroupStartRecord* groupStart) {
  const PairSnapshot before(state);
  if (before.failed()) return {position, code, pairTop, AbortMatch(state, before.failure())};
  const uint8_t* saved = position;
  const uint8_t* branch = code;
  for (;;) {
    const int r = MatchGroupCall(position, branch + kLinkItemLength, pairTop, state, activeOptions,
                                 groupStart);
    if (r == kMatched) break;
    if (r != kNoMatch) return {position, code, pairTop, r};
    branch += Get16(branch + 1);
    if (*branch != OpAlt) return {position, code, pairTop, kNoMatch};
  }
  const uint8_t* closing = SkipToGroupEnd(branch);
  const uint8_t* after = closing + kLinkItemLength;
  pairTop = state->matchPairTop;
  position = state->matchEnd;
  if (*closing == OpKet || position == saved) {
    if (!before.Changed()) return {position, after, pairTop, kItemContinue};
    const int r =
        RestAfterSettled(before, position, after, pairTop, state, activeOptions, groupStart);
    return {position, code, pairTop, r};
  }
  if (after[0] == OpSetOptions) activeOptions = after[1];
  const int r = IterateAgainOrGoOn(*closing == OpKetMinRepeat, position, code, after,
                                   pairTop, state, activeOptions, groupStart);
  if (r == kNoMatch) before.Restore();
  return {position, code, pairTop, r};
}

// OpAssertAhead, OpAssertBehind link: some branch must match here; nothing is consumed. Groups
// captured inside stay captured for the rest of the match.
[[gnu::noinline]] Settled MatchPositiveAssertion(const uint8_t* position, const uint8_t* code,
                                                 int pairTop, MatchState* state,
                                                 unsigned activeOptions,
                                                 GroupStartRecord* groupStart) {
  const PairSnapshot before(state);
  if (before.failed()) return {position, code, pairTop, AbortMatch(state, before.failure())};
  for (;;) {
    const int r =
        MatchGroupCall(position, code + kLinkItemLength, pairTop, state, activeOptions, nullptr);
    if (r == kMatched) break;
    if (r != kNoMatch) return {position, code, pairTop, r};
    code += Get16(code + 1);
    if (*code != OpAlt) return {position, code, pairTop, kNoMatch};
  }
  code = SkipToGroupEnd(code) + kLinkItemLength;
  pairTop = state->matchPairTop;
  if (!before.Changed()) return {position, code, pairTop, kItemContinue};
  return {position, code, pairTop,
          RestAfterSettled(before, position, code, pairTop, state, activeOptions, groupStart)};
}

// OpRecurse: the whole pattern again at this point; the recursion's end becomes the position.
[[gnu::noinline]] Settled MatchRecursion(const uint8_t* position, const uint8_t* code,
                                         int pairTop, MatchState* state, unsigned activeOptions,
                                         GroupStartRecord* groupStart) {
  const PairSnapshot before(state);
  if (before.failed()) return {position, code, pairTop, AbortMatch(state, before.failure())};
  const int r = Recurse(position, pairTop, state, groupStart);
  if (r != kMatched) return {position, code, pairTop, r};
  pairTop = state->matchPairTop;
  position = state->matchEnd;
  const uint8_t* after = code + LengthOf(OpRecurse);
  if (!before.Changed()) return {position, after, pairTop, kItemContinue};
  return {position, code, pairTop,
          RestAfterSettled(before, position, after, pairTop, state, activeOptions, groupStart)};
}

// OpConditional whose condition is an assertion: what a positive condition captured stays for the
// branch, and is put back when the branch (and so the conditional) fails.
[[gnu::noinline]] int MatchAssertionConditional(const uint8_t* position, const uint8_t* code,
                                                int pairTop, MatchState* state,
                                                unsigned activeOptions,
                                                GroupStartRecord* groupStart,
                                                const uint8_t* second) {
  const PairSnapshot before(state);
  if (before.failed()) return AbortMatch(state, before.failure());
  const uint8_t* condition = code + kLinkItemLength;
  const int r = MatchAt(position, condition, pairTop, state, activeOptions, nullptr,
                        kMatchIsCondition | kMatchIsGroup);
  if (r < 0) return r;
  // True: the first branch starts after the assertion's closing opcode.
  const uint8_t* next = r == kMatched ? SkipToGroupEnd(condition) + kLinkItemLength : second;
  const int result = MatchGroupCall(position, next, pairTop, state, activeOptions, groupStart);
  if (result == kNoMatch) before.Restore();
  return result;
}

// The branch after `branch` (an opening opcode or OpAlt) begins with a case-sensitive literal whose
// first byte is not at `position`: entering it would fail at once.
inline bool BranchCannotStart(const uint8_t* branch, const uint8_t* position,
                              const MatchState* state, unsigned activeOptions) {
  const uint8_t* first = branch + kLinkItemLength;
  if (*first != OpChars || first[1] == 0 || (activeOptions & OptCaseless) ||
      !(state->tuning & kTuneBranchFirstByte)) {
    return false;
  }
  return position >= state->subjectEnd || *position != first[2];
}

}  // namespace

int MatchAt(const uint8_t* position, const uint8_t* code, int pairTop, MatchState* state,
            unsigned activeOptions, GroupStartRecord* groupStart, int callFlags) {
  if (StackIsLow(&state->stack, __builtin_frame_address(0)) &&
      StackChainLow(&state->stack, __builtin_frame_address(0))) {
    return MatchAtOnNewSegment(position, code, pairTop, state, activeOptions, groupStart,
                               callFlags);
  }
  if (--state->stepsLeft < 0) return AbortMatch(state, ResultMatchLimit);

  GroupStartRecord record;
  if (callFlags & kMatchIsGroup) {
    record.previous = groupStart;
    record.position = position;
    record.options = activeOptions;
    groupStart = &record;
  }

  for (;;) {
    const uint8_t op = *code;

    // OpCaptureGroup n (forward link): records its pair when the vector has room for it;
    // otherwise it matches exactly like OpGroup and its end notes the overflow.
    // Opcodes above the capturing groups, and bytes that are none, go to the switch.
    if (const int n = CaptureNumber(op); n != 0) {
      if (2 * n < state->pairLimit) {
        int* vector = state->offsets;
        int* slot = vector + state->offsetCount - n;
        const int savedStart = vector[2 * n];
        const int savedEnd = vector[2 * n + 1];
        const int savedSlot = *slot;
        *slot = static_cast<int>(position - state->subjectStart);
        do {
          if (!BranchCannotStart(code, position, state, activeOptions)) {
            const int r = MatchGroupCall(position, code + kLinkItemLength, pairTop, state,
                                         activeOptions, groupStart);
            if (r != kNoMatch) return r;
          }
          code += Get16(code + 1);
        } while (*code == OpAlt);
        vector[2 * n] = savedStart;
        vector[2 * n + 1] = savedEnd;
        *slot = savedSlot;
        return kNoMatch;
      }
    }

    switch (op) {
      // OpEnd: the pattern (or a recursion) is complete.
      case OpEnd:
        if (state->rejectEmpty && position == state->attemptStart) return kNoMatch;
        state->matchEnd = position;
        state->matchPairTop = pairTop;
        return kMatched;

      // OpStartOfSubject (\A).
      case OpStartOfSubject:
        if (position != state->subjectStart) return kNoMatch;
        ++code;
        break;

      // OpNotWordBoundary (\B), OpWordBoundary (\b): word status before and after, as bytes.
      case OpNotWordBoundary:
      case OpWordBoundary: {
        const bool boundary = IsWordBefore(state, position) != IsWordAfter(state, position);
        if (boundary != (op == OpWordBoundary)) return kNoMatch;
        ++code;
        break;
      }

      // OpNotDigit ... OpWordChar: one byte of a character type.
      case OpNotDigit:
      case OpDigit:
      case OpNotWhitespace:
      case OpWhitespace:
      case OpNotWordChar:
      case OpWordChar:
        position = MatchCharType(position, op, state);
        if (!position) return kNoMatch;
        ++code;
        break;

      // OpEndOrFinalLineEnd (\Z).
      case OpEndOrFinalLineEnd:
        if (!AtEndOrFinalLineEnd(state, position)) return kNoMatch;
        ++code;
        break;

      // OpEndOfSubject (\z).
      case OpEndOfSubject:
        if (position != state->subjectEnd) return kNoMatch;
        ++code;
        break;

      // OpSetOptions bits: the run-time options from here to the end of the group.
      case OpSetOptions:
        activeOptions = code[1];
        code += LengthOf(OpSetOptions);
        break;

      // OpCircumflex (^).
      case OpCircumflex:
        if (position == state->subjectStart) {
          if (state->noLineStartAtStart) return kNoMatch;
        } else if (!(activeOptions & OptMultiline) ||
                   !AtLineStart(state->lineEnds, state->subjectStart, position)) {
          return kNoMatch;
        }
        ++code;
        break;

      // OpDollar ($).
      case OpDollar:
        if (activeOptions & OptMultiline) {
          if (position < state->subjectEnd) {
            if (!AtLineEnd(state->lineEnds, position, state->subjectEnd)) return kNoMatch;
          } else if (state->noLineEndAtEnd) {
            return kNoMatch;
          }
        } else {
          if (state->noLineEndAtEnd) return kNoMatch;
          if (state->dollarAtEndOnly ? position != state->subjectEnd
                                     : !AtEndOrFinalLineEnd(state, position)) {
            return kNoMatch;
          }
        }
        ++code;
        break;

      // OpAnyChar (.).
      case OpAnyChar:
        position = MatchAnyChar(position, state, activeOptions);
        if (!position) return kNoMatch;
        ++code;
        break;

      // OpChars length, bytes: a literal run.
      case OpChars:
        position = MatchChars(position, code, state, activeOptions);
        if (!position) return kNoMatch;
        code += LengthOf(OpChars) + code[1];
        break;

      // OpNotChar c: one byte other than c.
      case OpNotChar:
        position = MatchNotChar(position, code[1], state, activeOptions);
        if (!position) return kNoMatch;
        code += LengthOf(OpNotChar);
        break;

      // OpStar ... OpTypeExact: repeats of a character, a negated character or a type.
      case OpStar: case OpMinStar: case OpPlus: case OpMinPlus: case OpQuery: case OpMinQuery:
      case OpUpTo: case OpMinUpTo: case OpExact:
      case OpNotStar: case OpNotMinStar: case OpNotPlus: case OpNotMinPlus: case OpNotQuery:
      case OpNotMinQuery: case OpNotUpTo: case OpNotMinUpTo: case OpNotExact:
      case OpTypeStar: case OpTypeMinStar: case OpTypePlus: case OpTypeMinPlus: case OpTypeQuery:
      case OpTypeMinQuery: case OpTypeUpTo: case OpTypeMinUpTo: case OpTypeExact: {
        const ItemStep step =
            MatchRepeat(position, code, pairTop, state, activeOptions, groupStart);
        if (step.outcome != kItemContinue) return step.outcome;
        position = step.position;
        code += ItemLength(code);
        break;
      }

      // A repeat suffix belongs directly after OpClass or OpBackRef.
      case OpSuffixStar: case OpSuffixMinStar: case OpSuffixPlus: case OpSuffixMinPlus:
      case OpSuffixQuery: case OpSuffixMinQuery: case OpSuffixRange: case OpSuffixMinRange:
        return AbortMatch(state, ResultCorruptCode);

      // OpClass bitmap [suffix]; OpBackRef n [suffix].
      // OpWideClass length, bitmap, flags, terms, ranges [suffix] (UTF-8 mode).
      case OpClass:
      case OpWideClass:
      case OpBackRef: {
        if (ItemLength(code) == 0) return AbortMatch(state, ResultCorruptCode);  // a damaged length
        const ItemStep step =
            op == OpBackRef ? MatchBackReference(position, code, pairTop, state, activeOptions,
                                                 groupStart)
                            : MatchClass(position, code, pairTop, state, activeOptions, groupStart);
        if (step.outcome != kItemContinue) return step.outcome;
        position = step.position;
        code += ItemLength(code);
        if (IsRepeatSuffix(*code)) code += ItemLength(code);
        break;
      }

      // OpRecurse: the whole pattern again at this point.
      case OpRecurse: {
        const Settled step = MatchRecursion(position, code, pairTop, state, activeOptions, groupStart);
        if (step.outcome != kItemContinue) return step.outcome;
        position = step.position;
        code = step.code;
        pairTop = step.pairTop;
        break;
      }

      // OpAlt link: the branch has matched up to its end; go on at the group's closing opcode.
      case OpAlt:
        code = SkipToGroupEnd(code);
        break;

      // OpKet, OpKetRepeat, OpKetMinRepeat backward link: the end of a group.
      case OpKet:
      case OpKetRepeat:
      case OpKetMinRepeat: {
        const uint8_t* opening = code - Get16(code + 1);
        const uint8_t* saved = nullptr;
        unsigned groupOptions = activeOptions;
        if (groupStart) {
          saved = groupStart->position;
          groupOptions = groupStart->options;
          groupStart = groupStart->previous;
        }
        if (IsAssertionOrAtomic(*opening)) {
          state->matchEnd = position;
          state->matchPairTop = pairTop;
          return kMatched;
        }
        if (const int n = CaptureNumber(*opening)) {
          if (2 * n >= state->pairLimit) {
            state->pairOverflow = true;
          } else {
            int* vector = state->offsets;
            vector[2 * n] = vector[state->offsetCount - n];
            vector[2 * n + 1] = static_cast<int>(position - state->subjectStart);
            if (pairTop <= 2 * n) pairTop = 2 * n + 2;
          }
        }
        activeOptions = groupOptions;
        if (op == OpKet || position == saved) {
          code += kLinkItemLength;
          break;
        }
        return IterateAgainOrGoOn(op == OpKetMinRepeat, position, opening, code + kLinkItemLength,
                                  pairTop, state, activeOptions, groupStart);
      }

      // OpAssertAhead, OpAssertBehind link: some branch must match here; nothing is consumed.
      case OpAssertAhead:
      case OpAssertBehind: {
        if (callFlags & kMatchIsCondition) {
          for (;;) {
            const int r = MatchGroupCall(position, code + kLinkItemLength, pairTop, state,
                                         activeOptions, nullptr);
            if (r != kNoMatch) return r;
            code += Get16(code + 1);
            if (*code != OpAlt) return kNoMatch;
          }
        }
        const Settled step =
            MatchPositiveAssertion(position, code, pairTop, state, activeOptions, groupStart);
        if (step.outcome != kItemContinue) return step.outcome;
        code = step.code;
        pairTop = step.pairTop;  // groups captured inside stay captured
        break;
      }

      // OpAssertNotAhead, OpAssertNotBehind link: no branch may match here.
      case OpAssertNotAhead:
      case OpAssertNotBehind: {
        for (;;) {
          const int r = MatchGroupCall(position, code + kLinkItemLength, pairTop, state,
                                       activeOptions, nullptr);
          if (r == kMatched) return kNoMatch;
          if (r != kNoMatch) return r;
          code += Get16(code + 1);
          if (*code != OpAlt) break;
        }
        if (callFlags & kMatchIsCondition) return kMatched;
        code += kLinkItemLength;
        break;
      }

      // OpStepBack length: the first item of a look-behind branch moves back that many
      // characters (bytes in byte mode).
      case OpStepBack: {
        unsigned count = Get16(code + 1);
        if (!state->utf8Mode) {
          if (static_cast<size_t>(position - state->subjectStart) < count) return kNoMatch;
          position -= count;
        } else {
          for (; count > 0; --count) {
            if (position == state->subjectStart) return kNoMatch;
            --position;
            while (position > state->subjectStart && (*position & 0xC0) == 0x80) --position;
          }
        }
        code += LengthOf(OpStepBack);
        break;
      }

      // OpAtomicGroup link: the first branch that matches is kept; its choices are never
      // revisited.
      case OpAtomicGroup: {
        const Settled step =
            MatchAtomicGroup(position, code, pairTop, state, activeOptions, groupStart);
        if (step.outcome != kItemContinue) return step.outcome;
        position = step.position;
        code = step.code;
        pairTop = step.pairTop;
        break;
      }

      // OpConditional link: a group reference or an assertion decides between the branches.
      // A false condition enters the second branch past its OpAlt or, when there is none, the
      // conditional's own closing opcode: that closing opcode must be run, as at the end of any
      // branch, so that it takes back the group-start record the group call made; entering past
      // it would leave the record to an enclosing repeated group, which would then see its own
      // iteration as empty.
      case OpConditional: {
        const uint8_t* second = code + Get16(code + 1);  // OpAlt of the second branch, or the end
        if (*second == OpAlt) second += LengthOf(OpAlt);
        const uint8_t* condition = code + kLinkItemLength;
        if (condition[0] == OpCondGroupRef) {
          const int n = condition[1];
          const bool holds =
              2 * n < pairTop && 2 * n < state->pairLimit && state->offsets[2 * n] >= 0;
          const uint8_t* next = holds ? condition + LengthOf(OpCondGroupRef) : second;
          return MatchGroupCall(position, next, pairTop, state, activeOptions, groupStart);
        }
        return MatchAssertionConditional(position, code, pairTop, state, activeOptions,
                                         groupStart, second);
      }

      // OpCondGroupRef n met in sequence: only meaningful as a conditional's first item.
      case OpCondGroupRef:
        code += LengthOf(OpCondGroupRef);
        break;

      // OpOptionalGroup: try the following group, else skip it. Neither try is a branch of a
      // group (the group's own branch calls make its records), so neither makes a record.
      case OpOptionalGroup: {
        const uint8_t* group = code + LengthOf(OpOptionalGroup);
        const int r = MatchRest(position, group, pairTop, state, activeOptions, groupStart);
        if (r != kNoMatch) return r;
        code = SkipToGroupEnd(group) + kLinkItemLength;
        break;
      }

      // OpMinOptionalGroup: try skipping the following group first, else enter it.
      case OpMinOptionalGroup: {
        const uint8_t* group = code + LengthOf(OpMinOptionalGroup);
        const uint8_t* after = SkipToGroupEnd(group) + kLinkItemLength;
        const int r = MatchRest(position, after, pairTop, state, activeOptions, groupStart);
        if (r != kNoMatch) return r;
        code = group;
        break;
      }

      // OpGroup link, and a capturing group that cannot be recorded: each branch in turn.
      default:
        if (op == OpGroup || CaptureNumber(op) != 0) {
          do {
            if (!BranchCannotStart(code, position, state, activeOptions)) {
              const int r = MatchGroupCall(position, code + kLinkItemLength, pairTop, state,
                                           activeOptions, groupStart);
              if (r != kNoMatch) return r;
            }
            code += Get16(code + 1);
          } while (*code == OpAlt);
          return kNoMatch;
        }
        return AbortMatch(state, ResultCorruptCode);
    }
  }
}

}  // namespace vre
