// The branch compiler: one alternative of a group, item by item, with the quantifiers that rewrite
// the item before them and the parenthesised forms that open nested groups.
#include <limits.h>

#include "compiler.h"
#include "scan.h"
#include "unicode.h"

namespace vre {
namespace {

constexpr size_t kNoItem = static_cast<size_t>(-1);

// State of one alternative being compiled.
struct Branch {
  CodeGen& g;
  uint32_t options;    // in force; a setting changes it for the rest of the alternative
  int* optionChange;   // the enclosing group's option-change slot
  int defaultMode;     // 0 greedy, 1 minimal, fixed when the alternative starts
  int requiredByte = -1;
  int previousRequiredByte = -1;
  int literalCount = 0;
  size_t previous = kNoItem;  // the item a quantifier applies to
  size_t lastCharStart = 0;   // for a literal previous item: where its last character starts
  int groupLiteralCount = 0;  // literal count of the last group compiled
  bool groupSetRequired = false;  // the last group compiled set the required byte
};

bool Fail(CodeGen& g, CompileError id, const uint8_t* at) {
  g.error = id;
  g.errorAt = at;
  return false;
}

// ---- Quantifiers ----------------------------------------------------------------------------

// Writes a repeat of one character, negated character or type c; t is the family offset (0, 9
// or 18) and r the mode. comeBack writes the item itself again for {1,m}.
template <typename ComeBack>
void WriteSingleRepeat(CodeWriter& w, uint8_t c, int t, int r, int min, int max,
                       ComeBack comeBack) {
  if (max == 0) return;
  if (min == 0) {
    if (max == -1) {
      Emit(w, static_cast<uint8_t>(OpStar + t + r));
    } else if (max == 1) {
      Emit(w, static_cast<uint8_t>(OpQuery + t + r));
    } else {
      Emit(w, static_cast<uint8_t>(OpUpTo + t + r));
      Emit16(w, static_cast<unsigned>(max));
    }
    Emit(w, c);
  } else if (min == 1 && max == -1) {
    Emit(w, static_cast<uint8_t>(OpPlus + t + r));
    Emit(w, c);
  } else if (min == 1) {
    comeBack();
    if (max > 1) {
      Emit(w, static_cast<uint8_t>(OpUpTo + t + r));
      Emit16(w, static_cast<unsigned>(max - 1));
      Emit(w, c);
    }
  } else {
    Emit(w, static_cast<uint8_t>(OpExact + t));
    Emit16(w, static_cast<unsigned>(min));
    Emit(w, c);
    if (max == -1) {
      Emit(w, static_cast<uint8_t>(OpStar + t + r));
      Emit(w, c);
    } else if (max > min) {
      Emit(w, static_cast<uint8_t>(OpUpTo + t + r));
      Emit16(w, static_cast<unsigned>(max - min));
      Emit(w, c);
    }
  }
}

// Writes k optional copies of the L-byte group at `source`, nested: each copy but the last is
// wrapped with everything after it in an extra OpGroup. `chain` is an extra group already open
// (or kNoItem); while open, an extra group's link holds the distance back to the previous one.
void WriteOptionalCopies(CodeWriter& w, size_t source, size_t length, int k, int r, size_t chain) {
  for (int i = k - 1; i >= 0 && !w.overflow; --i) {
    Emit(w, static_cast<uint8_t>(OpOptionalGroup + r));
    if (i > 0) {
      const size_t at = Offset(w);
      Emit(w, OpGroup);
      Emit16(w, chain == kNoItem ? 0 : static_cast<unsigned>(at - chain));
      chain = at;
    }
    EmitCopy(w, source, length);
  }
  while (chain != kNoItem && !w.overflow) {
    const size_t ket = Offset(w);
    Emit(w, OpKet);
    Emit16(w, static_cast<unsigned>(ket - chain));
    const unsigned back = Get16(w.start + chain + 1);
    Patch16(w, chain + 1, static_cast<unsigned>(ket - chain));
    chain = back == 0 ? kNoItem : chain - back;
  }
}

// Repeats the group that starts at `start` and ends at the cursor. adjust is false for the
// wrapper of a multi-byte character, whose literal bookkeeping the caller already did.
void RepeatGroup(Branch& b, size_t start, int min, int max, int r, bool adjust) {
  CodeWriter& w = b.g.writer;
  const size_t end = Offset(w);
  const size_t length = end - start;
  size_t ketFromEnd = 0;
  if (max == -1) ketFromEnd = end - FindGroupEnd(w.start, start);

  if (min == 0) {
    // An optional group takes back the required byte it gave, even one that came from a
    // look-ahead inside it with no literals.
    if (adjust && (b.groupLiteralCount > 0 || b.groupSetRequired)) {
      b.requiredByte = b.previousRequiredByte;
      b.literalCount -= b.groupLiteralCount;
    }
    if (max == 0) {
      Rewind(w, start);
    } else if (max == 1 || max == -1) {
      OpenGap(w, start, 1);
      Patch(w, start, static_cast<uint8_t>(OpOptionalGroup + r));
      if (max == -1) Patch(w, Offset(w) - ketFromEnd, static_cast<uint8_t>(OpKetRepeat + r));
    } else {
      OpenGap(w, start, 4);
      Patch(w, start, static_cast<uint8_t>(OpOptionalGroup + r));
      Patch(w, start + 1, OpGroup);
      Patch16(w, start + 2, 0);
      WriteOptionalCopies(w, start + 4, length, max - 1, r, start + 1);
    }
    return;
  }
  for (int i = 1; i < min && !w.overflow; ++i) EmitCopy(w, start, length);
  if (max == -1) {
    Patch(w, Offset(w) - ketFromEnd, static_cast<uint8_t>(OpKetRepeat + r));
  } else if (max > min) {
    WriteOptionalCopies(w, start, length, max - min, r, kNoItem);
  }
}

// Applies the quantifier {min,max} in mode r to the previous item.
bool ApplyRepeat(Branch& b, int min, int max, int r, const uint8_t* at) {
  CodeWriter& w = b.g.writer;
  const size_t prev = b.previous;
  const size_t end = Offset(w);
  const uint8_t op = w.start[prev];

  if (op == OpChars) {
    if (min == 0) b.requiredByte = b.previousRequiredByte;
    b.literalCount += min - 1;
    const int length = w.start[prev + 1];
    const uint8_t last = w.start[end - 1];
    if (b.g.ctx->utf8 && (IsUtf8Continuation(last) || ((b.options & OptCaseless) && FoldsBeyondByte(last)))) {
      // The whole multi-byte character moves into a wrapper group, which is repeated. So does a
      // caseless k or s, whose partners (the Kelvin sign, the long s) are not single bytes.
      const size_t charStart = b.lastCharStart;
      const int k = static_cast<int>(end - charStart);
      uint8_t bytes[8];
      for (int i = 0; i < k; ++i) bytes[i] = w.start[charStart + i];
      if (length == k) {
        Rewind(w, prev);
      } else {
        Patch(w, prev + 1, static_cast<uint8_t>(length - k));
        Rewind(w, charStart);
      }
      const size_t wrapper = Offset(w);
      Emit(w, OpGroup);
      Emit16(w, static_cast<unsigned>(k + 5));
      Emit(w, OpChars);
      Emit(w, static_cast<uint8_t>(k));
      EmitBytes(w, bytes, static_cast<size_t>(k));
      Emit(w, OpKet);
      Emit16(w, static_cast<unsigned>(k + 5));
      RepeatGroup(b, wrapper, min, max, r, false);
      return true;
    }
    if (length == 1) {
      Rewind(w, prev);
    } else {
      Patch(w, prev + 1, static_cast<uint8_t>(length - 1));
      Rewind(w, end - 1);
    }
    WriteSingleRepeat(w, last, 0, r, min, max, [&] {
      if (length == 1) {
        Emit(w, OpChars);
        Emit(w, 1);
      } else {
        Patch(w, prev + 1, static_cast<uint8_t>(length));
      }
      Emit(w, last);
    });
    return true;
  }
  if (op == OpNotChar) {
    const uint8_t c = w.start[prev + 1];
    Rewind(w, prev);
    WriteSingleRepeat(w, c, OpNotStar - OpStar, r, min, max, [&] {
      Emit(w, OpNotChar);
      Emit(w, c);
    });
    return true;
  }
  if (HasFlag(op, kTypeOperand)) {
    Rewind(w, prev);
    WriteSingleRepeat(w, op, OpTypeStar - OpStar, r, min, max, [&] { Emit(w, op); });
    return true;
  }
  if (HasFlag(op, kTakesSuffix)) {
    if (max == 0) {
      Rewind(w, prev);
    } else if (min == 0 && max == -1) {
      Emit(w, static_cast<uint8_t>(OpSuffixStar + r));
    } else if (min == 1 && max == -1) {
      Emit(w, static_cast<uint8_t>(OpSuffixPlus + r));
    } else if (min == 0 && max == 1) {
      Emit(w, static_cast<uint8_t>(OpSuffixQuery + r));
    } else {
      Emit(w, static_cast<uint8_t>(OpSuffixRange + r));
      Emit16(w, static_cast<unsigned>(min));
      Emit16(w, static_cast<unsigned>(max == -1 ? 0 : max));
    }
    return true;
  }
  if (IsGroupOpener(op)) {
    RepeatGroup(b, prev, min, max, r, true);
    return true;
  }
  return Fail(b.g, CompileError::kErrUnexpectedRepeat, at);
}

bool CompileQuantifier(Branch& b) {
  CodeGen& g = b.g;
  const uint8_t* at = g.p;
  int min = 0, max = -1;
  switch (*at) {
    case '*': break;
    case '+': min = 1; break;
    case '?': max = 1; break;
    default:
      at = ReadRepeatCounts(at + 1, &min, &max, &g.error, g.ctx->tables);
      if (g.error != CompileError::kNone) return Fail(g, g.error, at);
      break;
  }
  int r = b.defaultMode;
  const uint8_t* next = at + 1;
  if (*next == '?') {
    r ^= 1;
    ++next;
  }
  if (b.previous == kNoItem) return Fail(g, CompileError::kErrNothingToRepeat, at);
  if (!ApplyRepeat(b, min, max, r, at)) return false;
  b.previous = kNoItem;
  g.p = next;
  return true;
}

// ---- Single items ---------------------------------------------------------------------------

bool CompileLiteralRun(Branch& b) {
  CodeGen& g = b.g;
  const uint8_t* q = g.p;
  LiteralRun& run = g.run;
  if (!ScanLiteralRun(*g.ctx, &q, b.options, g.groupCount, &run, &g.error)) {
    return Fail(g, g.error, q);
  }
  if (run.length == 0) {  // cannot happen: a run always takes its first character
    g.p = q + (q == g.p ? 1 : 0);
    return true;
  }
  const size_t here = Offset(g.writer);
  Emit(g.writer, OpChars);
  Emit(g.writer, static_cast<uint8_t>(run.length));
  EmitBytes(g.writer, run.bytes, static_cast<size_t>(run.length));
  b.previous = here;
  b.lastCharStart = here + 2 + static_cast<size_t>(run.lastCharStart);
  b.previousRequiredByte =
      run.lastCharStart > 0 ? run.bytes[run.lastCharStart - 1] : b.requiredByte;
  b.requiredByte = run.bytes[run.length - 1];
  b.literalCount += run.length;
  g.p = q;
  return true;
}

bool CompileClass(Branch& b) {
  CodeGen& g = b.g;
  CodeWriter& w = g.writer;
  const uint8_t* q = g.p;
  ClassScan cls;
  if (!ScanClass(*g.ctx, &q, b.options, g.groupCount, true, &cls, &g.error)) {
    return Fail(g, g.error, q);
  }
  g.p = q + 1;
  const size_t here = Offset(w);
  b.previous = here;
  const bool utf8 = g.ctx->utf8;
  if (cls.count == 1 && !(cls.negated && !NotCharHolds(cls.lastChar, utf8, b.options))) {
    if (cls.negated) {
      Emit(w, OpNotChar);
      Emit(w, static_cast<uint8_t>(cls.lastChar));
    } else {
      // One character: the literal. In UTF-8 mode one of 128 or more is its UTF-8 bytes.
      uint8_t bytes[6];
      const int n = utf8 ? EncodeUtf8(static_cast<uint32_t>(cls.lastChar), bytes) : 1;
      if (!utf8) bytes[0] = static_cast<uint8_t>(cls.lastChar);
      Emit(w, OpChars);
      Emit(w, static_cast<uint8_t>(n));
      EmitBytes(w, bytes, static_cast<size_t>(n));
      b.lastCharStart = here + 2;
    }
    return true;
  }
  if (cls.wide) {
    WriteWideClass(cls, w);
    return true;
  }
  uint8_t bits[32];
  for (int i = 0; i < 32; ++i) bits[i] = cls.negated ? static_cast<uint8_t>(~cls.bits[i]) : cls.bits[i];
  Emit(w, OpClass);
  EmitBytes(w, bits, sizeof(bits));
  return true;
}

// An escape in the main loop: a type, an assertion, a back reference, or the start of a run.
bool CompileEscape(Branch& b) {
  CodeGen& g = b.g;
  const uint8_t* q = g.p;
  const int value = ReadEscape(&q, &g.error, g.groupCount, b.options, false, *g.ctx);
  if (g.error != CompileError::kNone) return Fail(g, g.error, q);
  if (value >= 0) return CompileLiteralRun(b);
  const size_t here = Offset(g.writer);
  if (value >= -OpEndOfSubject) {
    const uint8_t op = static_cast<uint8_t>(-value);
    Emit(g.writer, op);
    b.previous = IsCharType(op) ? here : kNoItem;
  } else {
    const int number = -value - kEscapeBackRefBase;
    Emit(g.writer, OpBackRef);
    Emit(g.writer, static_cast<uint8_t>(number));
    if (number > g.highestBackReference) g.highestBackReference = number;
    b.previous = here;
  }
  g.p = q + 1;
  return true;
}

// ---- Parenthesised forms --------------------------------------------------------------------

int CountAlternatives(const uint8_t* code, size_t group) {
  int n = 1;
  for (size_t at = group + Get16(code + group + 1); code[at] == OpAlt; at += Get16(code + at + 1)) {
    ++n;
  }
  return n;
}

bool CompileParenthesis(Branch& b) {
  CodeGen& g = b.g;
  CodeWriter& w = g.writer;
  const GroupOpening open = ReadGroupOpening(*g.ctx, g.p);
  if (open.error != CompileError::kNone) return Fail(g, open.error, open.errorAt);
  uint8_t opcode = open.opcode;
  int change = -1;

  switch (open.form) {
    case GroupForm::kCapture:
      if (++g.groupCount > kMaxCaptureGroups) {
        return Fail(g, CompileError::kErrTooManyGroups, open.next);
      }
      opcode = CaptureOpcode(g.groupCount);
      break;
    case GroupForm::kComment:
      g.p = open.next;
      return true;  // the previous item stays repeatable
    case GroupForm::kRecurse:
      Emit(w, OpRecurse);
      b.previous = kNoItem;  // a quantifier right after (?R) is refused
      g.p = open.next;
      return true;
    case GroupForm::kOptionSetting:
    case GroupForm::kGroup: {
      if (!open.optionLetters) break;
      const uint32_t changed = (b.options | open.set) & ~open.clear;
      const bool runtimeChange = ((changed ^ b.options) & kRuntimeOptionBits) != 0;
      if (open.form == GroupForm::kOptionSetting) {
        // A setting: the rest of the alternative. Inside a group it also takes effect at run
        // time from here, and in the group's later alternatives.
        if ((b.options & OptInGroup) != 0 && runtimeChange) {
          Emit(w, OpSetOptions);
          Emit(w, static_cast<uint8_t>(changed & kRuntimeOptionBits));
          *b.optionChange = static_cast<int>(changed & kRuntimeOptionBits);
        }
        b.options = changed;
        b.previous = kNoItem;
        g.p = open.next;
        return true;
      }
      change = runtimeChange ? static_cast<int>(changed & kRuntimeOptionBits) : -1;
      break;
    }
    default:
      break;
  }
  g.p = open.next;
  const bool lookBehind = HasFlag(opcode, kBehind);
  const int condition = open.form == GroupForm::kConditionNumber ? open.condition : -1;

  const size_t start = Offset(w);
  Emit(w, opcode);
  Emit16(w, 0);
  int groupRequired = -1, groupLiterals = 0;
  if (!CompileGroup(g, b.options | OptInGroup, change, start, lookBehind, condition,
                    &groupRequired, &groupLiterals)) {
    return false;
  }
  if (w.overflow) return Fail(g, CompileError::kErrCodeOverflow, g.p);
  int alternatives = 0;
  if (opcode == OpConditional) {
    alternatives = CountAlternatives(w.start, start);
    if (alternatives > 2) return Fail(g, CompileError::kErrConditionBranches, g.p);
  }
  b.groupSetRequired =
      groupRequired > 0 &&
      (CaptureNumber(opcode) != 0 || opcode == OpGroup || opcode == OpAtomicGroup ||
       opcode == OpAssertAhead || (opcode == OpConditional && alternatives == 2));
  if (b.groupSetRequired) {
    b.previousRequiredByte = b.requiredByte;
    b.requiredByte = groupRequired;
    if (opcode != OpAssertAhead) b.literalCount += groupLiterals;
  }
  b.groupLiteralCount = groupLiterals;
  if (*g.p != ')') return Fail(g, CompileError::kErrMissingParenthesis, g.p);
  ++g.p;
  const bool assertion = HasFlag(opcode, kAssertion);
  b.previous = assertion ? kNoItem : start;
  return true;
}

}  // namespace

bool CompileBranch(CodeGen& g, uint32_t options, int* optionChange, int* requiredByte,
                   int* literalCount) {
  Branch b{g, options, optionChange, (options & OptUngreedy) != 0 ? 1 : 0};
  const TableView& t = g.ctx->tables;
  for (;;) {
    if (g.writer.overflow) return Fail(g, CompileError::kErrCodeOverflow, g.p);
    if (SkipExtendedSpace(*g.ctx, &g.p, b.options)) continue;
    const uint8_t c = *g.p;
    bool ok = true;
    switch (c) {
      case 0:
      case ')':
      case '|':
        *requiredByte = b.requiredByte;
        *literalCount = b.literalCount;
        return true;
      case '^':
        Emit(g.writer, OpCircumflex);
        b.previous = kNoItem;
        ++g.p;
        break;
      case '$':
        Emit(g.writer, OpDollar);
        b.previous = kNoItem;
        ++g.p;
        break;
      case '.':
        b.previous = Offset(g.writer);
        Emit(g.writer, OpAnyChar);
        ++g.p;
        break;
      case '[': ok = CompileClass(b); break;
      case '(': ok = CompileParenthesis(b); break;
      case '*':
      case '+':
      case '?': ok = CompileQuantifier(b); break;
      case '{':
        ok = IsCountedRepeat(g.p + 1, t) ? CompileQuantifier(b) : CompileLiteralRun(b);
        break;
      case '\\': ok = CompileEscape(b); break;
      default: ok = CompileLiteralRun(b); break;
    }
    if (!ok) return false;
  }
}

}  // namespace vre
