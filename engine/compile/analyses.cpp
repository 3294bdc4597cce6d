// The whole-pattern analyses that let the matcher skip hopeless start positions: anchoring, the
// first byte, the start-of-line property.
#include "compiler.h"
#include "unicode.h"

namespace vre {
namespace {

// Steps over the items at the start of an alternative that cannot decide how a match begins: the
// items that match nothing and test no edge of the subject or a line, and the assertions other
// than a positive look-ahead (whose branches the caller reads as a nested group). With `bit` set,
// an OpSetOptions that changes that bit either stops the walk (stop) or replaces the tracked
// option word.
size_t SkipToSignificant(const uint8_t* code, size_t at, uint32_t* options, uint32_t bit,
                         bool stop) {
  for (;;) {
    const uint8_t op = code[at];
    const OpcodeInfo& info = InfoOf(op);
    if (op == OpSetOptions) {
      if (bit != 0 && ((code[at + 1] ^ *options) & bit) != 0) {
        if (stop) return at;
        *options = code[at + 1];
      }
    } else if ((info.flags & kAssertion) != 0) {
      if (IsLookAhead(op)) return at;
      at = FindGroupEnd(code, at);  // then step over its closing opcode
    } else if (info.width != Width::kZero || (info.flags & kEdgeTest) != 0) {
      return at;
    }
    at += ItemLength(code + at);
  }
}

// A group whose verdict is that of its own alternatives.
bool IsNestedGroup(const uint8_t* code, size_t at) {
  const uint8_t op = code[at];
  return (IsGroupOpener(op) || IsLookAhead(op)) && !IsOneBranchConditional(code, at);
}

bool IsDotStar(const uint8_t* item) {
  return (item[0] == OpTypeStar || item[0] == OpTypeMinStar) && item[1] == OpAnyChar;
}

// Next alternative of a group (the position of its OpAlt), or 0 after the last.
size_t NextAlternative(const uint8_t* code, size_t alt) {
  const size_t next = alt + Get16(code + alt + 1);
  return code[next] == OpAlt ? next : 0;
}

}  // namespace

bool IsAnchored(const uint8_t* code, size_t group, uint32_t* options) {
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    const size_t item =
        SkipToSignificant(code, alt + kLinkItemLength, options, OptMultiline, false);
    const uint8_t op = code[item];
    if (IsNestedGroup(code, item)) {
      if (!IsAnchored(code, item, options)) return false;
    } else if (IsDotStar(code + item)) {
      if ((*options & OptDotAll) == 0) return false;
    } else if (op == OpCircumflex) {
      if ((*options & OptMultiline) != 0) return false;
    } else if (op != OpStartOfSubject) {
      return false;
    }
    if (NextAlternative(code, alt) == 0) break;
  }
  return true;
}

int FindFirstByte(const uint8_t* code, size_t group, uint32_t* options) {
  int result = -1;
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    const size_t item = SkipToSignificant(code, alt + kLinkItemLength, options, OptCaseless, true);
    const uint8_t* p = code + item;
    int c;
    if (IsNestedGroup(code, item)) {
      c = FindFirstByte(code, item, options);
    } else if (p[0] == OpChars) {
      c = p[2];
    } else if (HasFlag(p[0], kOfChar) && NeedsOneUnit(InfoOf(p[0]).form)) {
      c = p[RepeatOperandOffset(p[0])];  // a repeat of one char that takes it at least once
    } else {
      c = -1;
    }
    if (c < 0) return -1;
    // Caseless in UTF-8 mode the first character of a byte of 128 or more may fold alike with
    // one of another first byte: no single byte stands for them. (For k and s the match entry
    // also looks for the first byte of the Kelvin sign and the long s.)
    if ((*options & OptUtf8) && (*options & OptCaseless) &&
        !FoldableByteShortcut(static_cast<uint8_t>(c))) {
      return -1;
    }
    if (result < 0) {
      result = c;
    } else if (result != c) {
      return -1;
    }
    if (NextAlternative(code, alt) == 0) break;
  }
  return result;
}

bool IsStartOfLine(const uint8_t* code, size_t group) {
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    uint32_t ignored = 0;
    const size_t item = SkipToSignificant(code, alt + kLinkItemLength, &ignored, 0, false);
    if (IsNestedGroup(code, item)) {
      if (!IsStartOfLine(code, item)) return false;
    } else if (code[item] != OpCircumflex && !IsDotStar(code + item)) {
      return false;
    }
    if (NextAlternative(code, alt) == 0) break;
  }
  return true;
}

}  // namespace vre
