// The messages vre_compile hands back, as one table of {id, exact text}. Code raises an id; the
// text is what callers (and through the RegEx class, host programs) see, so it never changes.
#ifndef VUSK_ENGINE_COMPILE_COMPILE_ERRORS_H
#define VUSK_ENGINE_COMPILE_COMPILE_ERRORS_H

#include <stdint.h>

namespace vre {

// One macro list drives both the error ids and their texts. The enum expands each entry to its id
// and CompileErrorText expands the same entries to an array of strings, so an id's numeric value
// doubles as the index of its text. That only holds while both expansions walk this one list in
// the same order; an entry added here reaches both, and inserting one in the middle renumbers the
// ids after it. Code passes the small enum value around and turns it into a string at the end.
#define VRE_COMPILE_ERRORS(X)                                                                    \
  X(kErrOffsetNull, "erroffset passed as NULL")                                                  \
  X(kErrUnknownOption, "unknown option bit(s) set")                                              \
  X(kErrBackslashAtEnd, "\\ at end of pattern")                                                  \
  X(kErrControlAtEnd, "\\c at end of pattern")                                                   \
  X(kErrUnrecognizedEscape, "unrecognized character follows \\")                                 \
  X(kErrHexTooLarge, "character value in \\x{...} sequence is too large")                        \
  X(kErrRepeatOrder, "numbers out of order in {} quantifier")                                    \
  X(kErrRepeatTooBig, "number too big in {} quantifier")                                         \
  X(kErrTooManyParentheses, "too many sets of parentheses")                                      \
  X(kErrCommentUnterminated, "missing ) after comment")                                          \
  X(kErrMalformedCondition, "malformed number after (?(")                                        \
  X(kErrAssertionExpected, "assertion expected after (?(")                                       \
  X(kErrAfterLookBehindMark, "unrecognized character after (?<")                                 \
  X(kErrRecurseSyntax, "(?p must be followed by )")                                              \
  X(kErrAfterGroupMark, "unrecognized character after (?")                                       \
  X(kErrTooLarge, "regular expression too large")                                                \
  X(kErrNoMemory, "failed to get memory")                                                        \
  X(kErrUnmatchedParentheses, "unmatched parentheses")                                           \
  X(kErrCodeOverflow, "internal error: code overflow")                                           \
  X(kErrNoSuchGroup, "back reference to non-existent subpattern")                                \
  X(kErrClassUnterminated, "missing terminating ] for character class")                          \
  X(kErrPosixCollating, "POSIX collating elements are not supported")                            \
  X(kErrPosixUnknown, "unknown POSIX class name")                                                \
  X(kErrClassEscape, "invalid escape sequence in character class")                               \
  X(kErrClassValueTooLarge, "characters with values > 255 are not yet supported in classes")     \
  X(kErrClassRangeOrder, "range out of order in character class")                                \
  X(kErrNothingToRepeat, "nothing to repeat")                                                    \
  X(kErrUnexpectedRepeat, "internal error: unexpected repeat")                                   \
  X(kErrTooManyGroups, "too many capturing parenthesized sub-patterns")                          \
  X(kErrConditionBranches, "conditional group contains more than two branches")                  \
  X(kErrMissingParenthesis, "missing )")                                                         \
  X(kErrLookBehindLength, "lookbehind assertion is not fixed length")

// The one-byte underlying type leaves room for 255 messages besides kNone.
enum class CompileError : uint8_t {
  kNone = 0,
#define VRE_COMPILE_ERROR_ID(id, text) id,
  // Ids count up from 1 in list order, because kNone holds 0. kErrBackslashAtEnd is the third
  // entry, so its value is 3.
  VRE_COMPILE_ERRORS(VRE_COMPILE_ERROR_ID)
#undef VRE_COMPILE_ERROR_ID
};

// The text of a message; null for kNone.
inline const char* CompileErrorText(CompileError id) {
  // The leading null fills slot 0 for kNone; without it each text would move down one and id 3
  // would give the fourth message. The strings have static storage, so the returned pointer stays
  // valid for the whole run and must not be freed.
  static constexpr const char* kTexts[] = {
      nullptr,
#define VRE_COMPILE_ERROR_TEXT(id, text) text,
      VRE_COMPILE_ERRORS(VRE_COMPILE_ERROR_TEXT)
#undef VRE_COMPILE_ERROR_TEXT
  };
  // The value is used as an index without a range check, so the id has to be one of the
  // enumerators.
  return kTexts[static_cast<uint8_t>(id)];
}

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_COMPILE_ERRORS_H
