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
// option word. `assertion`, when given, is set when an item stepped over tests the subject where
// it stands (\b, \B, a look-behind or a negative look-ahead).
size_t SkipToSignificant(const uint8_t* code, size_t at, uint32_t* options, uint32_t bit,
                         bool stop, bool* assertion = nullptr) {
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
      if (assertion) *assertion = true;
      at = FindGroupEnd(code, at);  // then step over its closing opcode
    } else if (info.width != Width::kZero || (info.flags & kEdgeTest) != 0) {
      return at;
    } else if (op != OpCondGroupRef && assertion) {
      *assertion = true;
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

// What the walk from the start of the pattern down to a leading `.*` has passed. A match that
// begins with `.*` at some position could also begin at an earlier one (the start of its line, or,
// with dot-all, the start offset), the `.*` taking the bytes between, only when the rest of the
// match cannot tell the two apart. It can when
//   - a zero-width assertion before the `.*` is tested where the match begins;
//   - the `.*` lies in a look-ahead, which takes nothing of the match;
//   - the `.*` lies in an atomic group, which keeps its first success. A greedy `.*` tries its
//     longest take first, so from either position the first success is the same one, found
//     before the earlier position's extra takes are tried; that holds only while no branch tried
//     before the `.*`'s own (in the atomic group or in a group inside it) could succeed at the one
//     position and not at the other, and not for a lazy `.*?`, which tries the shortest first;
//   - a conditional's condition is an assertion, tested where the match begins, which picks the
//     branch;
//   - a capturing group around the `.*` is referred to by a back reference, which then reads
//     other text.
// A `^` or `\A` makes no such assumption and qualifies wherever it is reached.
struct Walk {
  const uint8_t* code;
  const bool* referenced;  // back-referenced groups, by number
};

struct Path {
  bool afterAssertion = false;
  bool inLookAhead = false;
  bool inAtomic = false;     // an atomic group encloses the item
  bool laterBranch = false;  // ... and the item lies in a branch after the first of a group in it
  bool referencedGroup = false;
};

// What the walk has passed on entering the alternative at `alt` of the group at `group`: a later
// branch of a group in an atomic group, or a branch of a conditional whose condition, an
// assertion, picks the branch where the match begins (the first branch's walk meets that
// assertion first).
void EnterAlternative(const uint8_t* code, size_t group, size_t alt, Path* path) {
  if (path->inAtomic && alt != group) path->laterBranch = true;
  if (code[group] == OpConditional && HasFlag(code[group + kLinkItemLength], kAssertion)) {
    path->afterAssertion = true;
  }
}

// The path inside the nested group that opens at `at`.
Path Enter(const Walk& w, Path path, size_t at) {
  const uint8_t op = w.code[at];
  if (IsLookAhead(op)) path.inLookAhead = true;
  if (op == OpAtomicGroup) path.inAtomic = true;
  const int n = CaptureNumber(op);
  if (n != 0 && w.referenced[n]) path.referencedGroup = true;
  return path;
}

bool DotStarQualifies(const Walk& w, const Path& path, size_t item) {
  if (path.afterAssertion || path.inLookAhead || path.referencedGroup) return false;
  return !path.inAtomic || (!path.laterBranch && w.code[item] == OpTypeStar);
}

// The groups that back references anywhere in the code (which starts with the outermost group)
// refer to.
Walk MakeWalk(const uint8_t* code, bool* referenced) {
  for (int n = 0; n <= kMaxCaptureGroups; ++n) referenced[n] = false;
  const size_t end = FindGroupEnd(code, 0);
  for (size_t at = 0; at < end;) {
    const size_t length = ItemLength(code + at);
    if (length == 0) break;
    if (code[at] == OpBackRef && code[at + 1] <= kMaxCaptureGroups) referenced[code[at + 1]] = true;
    at += length;
  }
  return Walk{code, referenced};
}

// `options` holds the tracked options where the group begins; each alternative starts from them.
bool Anchored(const Walk& w, size_t group, uint32_t options, const Path& path) {
  const uint8_t* code = w.code;
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    uint32_t tracked = options;
    Path here = path;
    EnterAlternative(code, group, alt, &here);
    const size_t item = SkipToSignificant(code, alt + kLinkItemLength, &tracked,
                                          OptMultiline | OptDotAll, false, &here.afterAssertion);
    const uint8_t op = code[item];
    if (IsNestedGroup(code, item)) {
      if (!Anchored(w, item, tracked, Enter(w, here, item))) return false;
    } else if (IsDotStar(code + item)) {
      if ((tracked & OptDotAll) == 0 || !DotStarQualifies(w, here, item)) return false;
    } else if (op == OpCircumflex) {
      if ((tracked & OptMultiline) != 0) return false;
    } else if (op != OpStartOfSubject) {
      return false;
    }
    if (NextAlternative(code, alt) == 0) break;
  }
  return true;
}

bool StartOfLine(const Walk& w, size_t group, const Path& path) {
  const uint8_t* code = w.code;
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    uint32_t ignored = 0;
    Path here = path;
    EnterAlternative(code, group, alt, &here);
    const size_t item =
        SkipToSignificant(code, alt + kLinkItemLength, &ignored, 0, false, &here.afterAssertion);
    if (IsNestedGroup(code, item)) {
      if (!StartOfLine(w, item, Enter(w, here, item))) return false;
    } else if (IsDotStar(code + item)) {
      if (!DotStarQualifies(w, here, item)) return false;
    } else if (code[item] != OpCircumflex) {
      return false;
    }
    if (NextAlternative(code, alt) == 0) break;
  }
  return true;
}

}  // namespace

bool IsAnchored(const uint8_t* code, size_t group, uint32_t options) {
  bool referenced[kMaxCaptureGroups + 1];
  return Anchored(MakeWalk(code, referenced), group, options, Path{});
}

int FindFirstByte(const uint8_t* code, size_t group, uint32_t options) {
  int result = -1;
  for (size_t alt = group;; alt = NextAlternative(code, alt)) {
    uint32_t tracked = options;  // never changed: a change of caseless stops the walk
    const size_t item = SkipToSignificant(code, alt + kLinkItemLength, &tracked, OptCaseless, true);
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
    if ((options & OptUtf8) && (options & OptCaseless) &&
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
  bool referenced[kMaxCaptureGroups + 1];
  return StartOfLine(MakeWalk(code, referenced), group, Path{});
}

}  // namespace vre
