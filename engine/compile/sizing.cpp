// The sizing pass: one scan of the pattern that validates most of the syntax, applies top-level
// option settings and computes an upper bound for the length of the byte code.
//
// It reads literal runs and classes with the same readers as the code generator, and it follows
// extended mode the way the code generator does (a setting lasts to the end of its alternative;
// every alternative of a group starts with the options in force at the group's '('), so that
// spaces and comments are skipped in exactly the same places by both passes. It follows the
// run-time bits (caseless, multiline, dot-all) the way the code generator does too: a (?i:
// group's alternatives run with its letters, and a (?i) setting inside a group carries on into
// the group's later alternatives. Caseless text in UTF-8 mode can need far more code (a character
// with partners beyond one byte is repeated as copies), so sizing it as case-sensitive
// under-estimates.
#include <algorithm>

#include "compiler.h"
#include "scan.h"
#include "unicode.h"

namespace vre {
namespace {

// Estimates saturate here: far above any accepted size, and small enough that a product with a
// repeat count (at most 65535) cannot overflow 64 bits.
constexpr int64_t kSaturated = int64_t{1} << 40;
constexpr int kMaxOpenGroups = 200;

// What a counted repeat found by the main scan applies to.
enum class Repeatable {
  kNothing,
  kSingle,     // a literal byte, a character type, '.', or a one-character class
  kMultiByte,  // a multi-byte UTF-8 character, repeated as copies of a wrapper group
  kSuffixed,   // a class bitmap or a back reference, repeated by a suffix opcode
};

struct Frame {
  int64_t estimateAtOpen;  // the estimate before any byte of the group was added
  int enclosingExtra;      // the enclosing group's per-alternative extra
  uint32_t options;        // options in force at the '(', restored at its ')'
  uint32_t alternative;    // options a further alternative starts with: those at the '(' with
                           // the run-time bits of the group's letters or of its latest setting
};

// Bytes the copies of a group of D bytes need for the repeat {n,m} (m = -1: no limit).
int64_t DuplicationBytes(int n, int m, int64_t d) {
  if (n == 0) return 1 + (m > 0 ? (m - 1) * (d + 7) : 0);
  return (n - 1) * d + (m > n ? (m - n) * (d + 7) - 6 : 0);
}

// Bytes for a counted repeat of a single item.
int64_t CountedRepeatBytes(int n, int m) {
  if ((n == 0 && (m == 1 || m == -1)) || (n == 1 && m == -1)) return 14;
  if (n == 0) return m == 0 ? 28 : 56;
  if (n == 1) return 70;
  return m == -1 ? 84 : 112;
}

bool IsSimpleSuffix(int n, int m) {
  return (n == 0 && (m == 1 || m == -1)) || (n == 1 && m == -1);
}

// Skips what the code generator passes over between an item and its quantifier: extended-mode
// space and comments, and (?#...) comments.
const uint8_t* SkipIgnorable(const CompileContext& ctx, const uint8_t* p, uint32_t options) {
  for (;;) {
    if (SkipExtendedSpace(ctx, &p, options)) continue;
    if (p[0] == '(' && p[1] == '?' && p[2] == '#') {
      const GroupOpening comment = ReadGroupOpening(ctx, p);
      if (comment.error != CompileError::kNone) return p;
      p = comment.next;
      continue;
    }
    return p;
  }
}

}  // namespace

SizingResult SizePattern(const CompileContext& ctx, uint32_t start) {
  const TableView& t = ctx.tables;
  SizingResult result{0, start, CompileError::kNone, nullptr};
  Frame stack[kMaxOpenGroups];
  int depth = 0;
  int64_t estimate = 3;  // the outermost group's opening opcode and link
  int extra = 0;         // the innermost group's per-alternative extra
  uint32_t current = start;
  uint32_t word = start;
  int groups = 0;
  Repeatable last = Repeatable::kNothing;
  int lastBytes = 0;  // byte count of the last character when last is kMultiByte
  CompileError error = CompileError::kNone;
  LiteralRun run;
  ClassScan cls;
  const uint8_t* p = ctx.pattern;

  auto add = [&](int64_t n) { estimate = std::min(estimate + n, kSaturated); };
  auto fail = [&](CompileError id, const uint8_t* at) {
    result.error = id;
    result.errorAt = at;
    return result;
  };
  // Opens a group whose alternatives start with `inside`.
  auto push = [&](const uint8_t* at, int64_t before, int newExtra, uint32_t inside) {
    if (depth >= kMaxOpenGroups) {
      error = CompileError::kErrTooManyParentheses;
      result.errorAt = at;
      return false;
    }
    stack[depth++] = Frame{before, extra, current, inside};
    extra = newExtra;
    current = inside;
    return true;
  };
  // The options of a group's alternatives when letters change the run-time bits to those of
  // `changed`.
  auto withRuntimeBits = [](uint32_t options, uint32_t changed) {
    return (options & ~kRuntimeOptionBits) | (changed & kRuntimeOptionBits);
  };

  for (;;) {
    if (SkipExtendedSpace(ctx, &p, current)) continue;
    const uint8_t c = *p;
    if (c == 0) break;
    bool literal = false;

    if (c == '\\') {
      const uint8_t* q = p;
      const int value = ReadEscape(&q, &error, groups, current, false, ctx);
      if (error != CompileError::kNone) return fail(error, q);
      if (value >= 0) {
        literal = true;
      } else if (value >= -OpEndOfSubject) {
        add(1);
        last = IsCharType(static_cast<uint8_t>(-value)) ? Repeatable::kSingle
                                                          : Repeatable::kNothing;
        p = q + 1;
      } else {
        add(2);
        last = Repeatable::kSuffixed;
        p = q + 1;
      }
    } else if (c == '^' || c == '$' || c == '*' || c == '+' || c == '?' || c == '.') {
      add(14);
      last = c == '.' ? Repeatable::kSingle : Repeatable::kNothing;
      ++p;
    } else if (c == '{') {
      if (!IsCountedRepeat(p + 1, t)) {
        literal = true;
      } else {
        int n = 0, m = 0;
        const uint8_t* end = ReadRepeatCounts(p + 1, &n, &m, &error, t);
        if (error != CompileError::kNone) return fail(error, end);
        switch (last) {
          case Repeatable::kSingle: add(CountedRepeatBytes(n, m)); break;
          case Repeatable::kMultiByte: add(8 + DuplicationBytes(n, m, lastBytes + 8)); break;
          case Repeatable::kSuffixed: add(IsSimpleSuffix(n, m) ? 1 : 5); break;
          case Repeatable::kNothing: add(CountedRepeatBytes(n, m)); break;  // refused later
        }
        p = end + 1;
        if (*p == '?') ++p;
        last = Repeatable::kNothing;
      }
    } else if (c == '[') {
      const uint8_t* q = p;
      if (!ScanClass(ctx, &q, current, groups, false, &cls, &error)) return fail(error, q);
      // One listed byte is 3 bytes of code; in UTF-8 mode a byte of 128 or more becomes a
      // longer literal character, so only ASCII counts there.
      const uint8_t* body = p + 1 + (p[1] == '^' ? 1 : 0);
      const bool small = cls.onePlainByte && !(ctx.utf8 && body[0] >= 0x80);
      const int64_t classLength = LengthOf(OpClass);
      add(cls.wide ? std::max<int64_t>(cls.wideLength, classLength)
                   : small ? LayoutLength(OperandKind::kString) + 1 : classLength);
      if (cls.count == 1 && !cls.negated && ctx.utf8 &&
          (cls.lastChar >= 128 ||
           ((current & OptCaseless) && FoldsBeyondByte(static_cast<uint8_t>(cls.lastChar))))) {
        last = Repeatable::kMultiByte;
        lastBytes = Utf8Length(static_cast<uint32_t>(cls.lastChar));
      } else {
        last = small ? Repeatable::kSingle : Repeatable::kSuffixed;
      }
      p = q;
      if (*p != 0) ++p;
    } else if (c == '(') {
      const GroupOpening open = ReadGroupOpening(ctx, p);
      if (open.error != CompileError::kNone) return fail(open.error, open.errorAt);
      if (open.form == GroupForm::kComment) {
        p = open.next;
        continue;  // a comment leaves the item before it repeatable
      }
      last = Repeatable::kNothing;
      const bool lookBehind = HasFlag(open.opcode, kBehind);
      switch (open.form) {
        case GroupForm::kCapture:
          if (!push(open.lastRead, estimate, 0, current)) return fail(error, result.errorAt);
          add(3);
          ++groups;
          break;
        case GroupForm::kRecurse:
          add(1);
          break;
        case GroupForm::kConditionNumber:
          if (!push(open.lastRead, estimate, 0, current)) return fail(error, result.errorAt);
          add(5);
          break;
        case GroupForm::kOptionSetting:
        case GroupForm::kGroup:
          if (open.optionLetters) {
            const uint32_t named = open.set | open.clear;
            const bool namesRuntime = (named & kRuntimeOptionBits) != 0;
            const uint32_t changed = (current | open.set) & ~open.clear;
            const bool runtimeChange = ((changed ^ current) & kRuntimeOptionBits) != 0;
            if (open.form == GroupForm::kOptionSetting) {
              if (depth == 0) {
                word = (word | open.set) & ~open.clear;
              } else {
                if (namesRuntime) {
                  add(4);
                  if (extra == 0 || extra == 3) extra += 2;
                }
                if ((named & OptCaseless) != 0) word |= OptCaseChanges;
                if (runtimeChange) {
                  Frame& f = stack[depth - 1];
                  f.alternative = withRuntimeBits(f.alternative, changed);
                }
              }
              current = changed;
              break;
            }
            if ((named & OptCaseless) != 0) word |= OptCaseChanges;
            const uint32_t inside = runtimeChange ? withRuntimeBits(current, changed) : current;
            if (!push(open.lastRead, estimate, namesRuntime ? 2 : 0, inside)) {
              return fail(error, result.errorAt);
            }
            add(namesRuntime ? 7 : 3);
            break;
          }
          [[fallthrough]];
        default:  // (?:  an assertion, (?>, or (?( with an assertion, which is sized next
          if (!push(open.lastRead, estimate, lookBehind ? 3 : 0, current)) {
            return fail(error, result.errorAt);
          }
          add(lookBehind ? 6 : 3);
          break;
      }
      p = open.next;
    } else if (c == '|') {
      add(3 + extra);
      current = depth > 0 ? stack[depth - 1].alternative : start;
      last = Repeatable::kNothing;
      ++p;
    } else if (c == ')') {
      add(3);
      int64_t d = 0;
      if (depth > 0) {
        const Frame& f = stack[--depth];
        d = estimate - f.estimateAtOpen;
        extra = f.enclosingExtra;
        current = f.options;
      }
      ++p;
      // The duplication rule: the quantifier that applies to the group, if any.
      int n = 1, m = 1;
      const uint8_t* q = SkipIgnorable(ctx, p, current);
      if (*q == '*' || *q == '+' || *q == '?') {
        n = *q == '+' ? 1 : 0;
        m = *q == '?' ? 1 : -1;
        p = q + 1;
      } else if (*q == '{' && IsCountedRepeat(q + 1, t)) {
        const uint8_t* end = ReadRepeatCounts(q + 1, &n, &m, &error, t);
        if (error != CompileError::kNone) return fail(error, end);
        p = end + 1;
      }
      add(DuplicationBytes(n, m, d));
      last = Repeatable::kNothing;
    } else {
      literal = true;
    }

    if (literal) {
      const uint8_t* q = p;
      if (!ScanLiteralRun(ctx, &q, current, groups, &run, &error)) return fail(error, q);
      if (run.length == 0) {
        ++p;  // cannot happen: a run always takes its first character
        continue;
      }
      add(2 + run.length);
      const uint8_t lastByte = run.bytes[run.length - 1];
      if (ctx.utf8 && (IsUtf8Continuation(lastByte) ||
                       ((current & OptCaseless) && FoldsBeyondByte(lastByte)))) {
        last = Repeatable::kMultiByte;
        lastBytes = run.length - run.lastCharStart;
      } else {
        last = Repeatable::kSingle;
      }
      p = q;
    }
  }

  add(4);  // the outermost closing opcode and OpEnd
  result.estimate = estimate;
  result.options = word;
  return result;
}

}  // namespace vre
