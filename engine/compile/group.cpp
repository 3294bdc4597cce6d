// The group compiler: the alternatives of one group with their links, option changes and
// look-behind lengths, and the fixed-length measure of look-behind alternatives.
#include <algorithm>
#include <limits.h>

#include "compiler.h"
#include "scan.h"

namespace vre {

// Turns the alternatives of a group into a linked chain of code and measures how many characters
// such code matches. CompileGroup has CompileBranch write each alternative, then patches the link
// in front of it to reach the next OpAlt or the closing opcode. FindGroupEnd hops along those
// forward links, so it needs them patched already. For a look-behind, FindFixedLength walks each
// alternative as soon as it is written, and its result becomes the operand of OpStepBack.
size_t FindGroupEnd(const uint8_t* code, size_t at) {
  for (;;) {
    const unsigned link = Get16(code + at + 1);
    if (link == 0) return at;  // never in finished code; stops a walk over a damaged group
    at += link;
    if (code[at] != OpAlt) return at;
  }
}

// One hop along the opening link is enough: it lands on OpAlt if there is a second alternative,
// otherwise on the closing opcode.
bool IsOneBranchConditional(const uint8_t* code, size_t at) {
  return code[at] == OpConditional && code[at + Get16(code + at + 1)] != OpAlt;
}

bool CompileGroup(CodeGen& g, uint32_t options, int optionChange, size_t groupStart,
                  bool lookBehind, int conditionNumber, int* requiredByte, int* literalCount) {
  CodeWriter& w = g.writer;
  const uint8_t entryBits = static_cast<uint8_t>(options & kRuntimeOptionBits);
  int groupRequired = -1;
  int groupLiterals = INT_MAX;

  // Written before the loop, so the group reference stands only at the head of the first
  // alternative.
  if (conditionNumber > 0) {
    Emit(w, OpCondGroupRef);
    Emit(w, static_cast<uint8_t>(conditionNumber));
  }
  size_t altStart = groupStart;  // the opening opcode, then each OpAlt
  for (;;) {
    uint32_t altOptions = options;
    // CompileBranch gets optionChange by address, so a setting it reports in one alternative is
    // emitted again at the start of the following ones. Only the run-time bits are replaced; the
    // other options stay as passed in.
    if (optionChange != -1) {
      Emit(w, OpSetOptions);
      Emit(w, static_cast<uint8_t>(optionChange));
      altOptions = (options & ~kRuntimeOptionBits) | static_cast<uint32_t>(optionChange);
    }
    size_t stepBack = 0;
    if (lookBehind) {
      stepBack = Offset(w);
      Emit(w, OpStepBack);
      Emit16(w, 0);
    }
    int required = -1, literals = 0;
    if (!CompileBranch(g, altOptions, &optionChange, &required, &literals)) return false;
    if (w.overflow) {
      g.error = CompileError::kErrCodeOverflow;
      g.errorAt = g.p;
      return false;
    }
    Patch16(w, altStart + 1, static_cast<unsigned>(Offset(w) - altStart));

    // -1 means no alternative seen yet and -2 means no common byte, which is final. Alternatives
    // requiring 97 and 97 give 97; 97 and 98, or one without a required byte, give -2.
    if (groupRequired != -2) {
      if (required < 0) {
        groupRequired = -2;
      } else if (groupRequired == -1) {
        groupRequired = required;
      } else if (groupRequired != required) {
        groupRequired = -2;
      }
    }
    groupLiterals = std::min(groupLiterals, literals);

    if (lookBehind) {
      // The mark does not advance the cursor, so the next opcode overwrites it. Each alternative
      // is measured alone, which lets (?<=ab\|c) store 2 and 1.
      PutMark(w, OpEnd);  // stops the walk at the end of this alternative
      const int64_t length = w.overflow ? 0 : FindFixedLength(w.start, altStart, g.ctx->utf8);
      if (length < 0 || length > kMax16) {
        g.error = CompileError::kErrLookBehindLength;
        g.errorAt = g.p;
        return false;
      }
      Patch16(w, stepBack + 1, static_cast<unsigned>(length));
    }

    if (*g.p == '|') {
      altStart = Offset(w);
      Emit(w, OpAlt);
      Emit16(w, 0);
      ++g.p;
      continue;
    }
    // The closing link points backwards: a group opening at 10 and closing at 40 stores 30.
    const size_t ket = Offset(w);
    Emit(w, OpKet);
    Emit16(w, static_cast<unsigned>(ket - groupStart));
    if (optionChange != -1) {
      // Restore the run-time bits in force before the group.
      Emit(w, OpSetOptions);
      Emit(w, entryBits);
    }
    *requiredByte = groupRequired;
    *literalCount = groupLiterals;
    return true;
  }
}

// Alternatives inside the walked code must agree on one length, so a nested (ab\|c) yields -1.
int64_t FindFixedLength(const uint8_t* code, size_t at, bool utf8) {
  int64_t agreed = -1;
  int64_t running = 0;
  size_t cc = at + kLinkItemLength;
  for (;;) {
    const uint8_t* item = code + cc;
    const uint8_t op = *item;
    const OpcodeInfo& info = InfoOf(op);
    if (info.flags & kEndsBranch) {
      if (agreed < 0) {
        agreed = running;
      } else if (agreed != running) {
        return -1;
      }
      if (op != OpAlt) return agreed;
      running = 0;
      cc += ItemLength(item);
      continue;
    }
    if (info.flags & kAssertion) {  // matches nothing, whatever its branches hold
      const size_t end = FindGroupEnd(code, cc);
      cc = end + ItemLength(code + end);
      continue;
    }
    switch (info.width) {
      case Width::kGroup: {
        const int64_t inner = FindFixedLength(code, cc, utf8);
        if (inner < 0) return -1;
        const size_t end = FindGroupEnd(code, cc);
        if (code[end] == OpKetRepeat || code[end] == OpKetMinRepeat) return -1;
        // A false condition skips the only alternative and matches nothing, so (?(1)ab) could
        // match 2 characters or 0.
        if (IsOneBranchConditional(code, cc) && inner != 0) return -1;
        running += inner;
        cc = end + ItemLength(code + end);
        continue;
      }
      case Width::kZero:
        break;
      case Width::kOne:
        running += 1;
        break;
      case Width::kRun: {
        int n = item[1];
        if (utf8) {
          // Lengths count characters, not bytes: a 3-byte run with one two-byte character counts
          // as 2.
          for (int i = 0; i < item[1]; ++i) n -= IsUtf8Continuation(item[2 + i]) ? 1 : 0;
        }
        running += n;
        break;
      }
      case Width::kCount:
        running += Get16(item + 1);
        break;
      case Width::kClass: {
        const uint8_t* suffix = item + ItemLength(item);
        if (IsRepeatSuffix(*suffix)) {
          // A repeat with equal bounds is still fixed: [ab]{3,3} adds 3, while {2,4} fails. The
          // suffix is skipped here and the class itself after the switch.
          if ((*suffix == OpSuffixRange || *suffix == OpSuffixMinRange) &&
              Get16(suffix + 1) == Get16(suffix + 1 + kCountSize)) {
            running += Get16(suffix + 1);
            cc += ItemLength(suffix);
            break;
          }
          return -1;
        }
        running += 1;
        break;
      }
      // What a back reference, a recursion or an open repeat matches has no fixed length.
      case Width::kNone:
      case Width::kVariable:
        return -1;
    }
    cc += ItemLength(item);
  }
}

}  // namespace vre
