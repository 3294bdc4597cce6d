// Replacement expansion: a template in which $ and \ introduce group references and escapes is
// expanded against one match, and the subject is rebuilt around the expansion.
//
// The template is read by one routine, ReadTemplateStep, which says what each step produces and how
// many template bytes it consumes. MeasureTemplate and ExpandTemplate both walk the template with
// it, so the size counted and the bytes written agree by construction.
#include <limits.h>
#include <string.h>

#include "replace.h"

#include "line_end.h"

namespace vre {
namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsOctal(unsigned char c) { return c >= '0' && c <= '7'; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// \x: the bytes from `at` read as an unsigned long in base 16 the way the C library does it
// (leading white space, a sign, a 0x prefix, hex digits; an overflow reads as the largest value),
// never past `end`. Returns the low 8 bits and sets *stop to where the reading ended, or to `at`
// when no digit could be read.
int ReadHexEscape(const unsigned char* at, const unsigned char* end, const unsigned char** stop) {
  const unsigned char* p = at;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // "0x" is a prefix only when a hex digit follows; otherwise the 0 alone is the number.
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0) p += 2;
  if (p >= end || HexValue(*p) < 0) {
    *stop = at;
    return 0;
  }
  unsigned long value = 0;
  bool overflow = false;
  for (; p < end && HexValue(*p) >= 0; ++p) {
    const unsigned long digit = static_cast<unsigned long>(HexValue(*p));
    if (value > (ULONG_MAX - digit) / 16) overflow = true;
    value = value * 16 + digit;
  }
  *stop = p;
  if (overflow) return 0xFF;  // ULONG_MAX, whatever the sign
  if (negative) value = 0UL - value;
  return static_cast<int>(value & 0xFF);
}

}  // namespace

TemplateStep ReadTemplateStep(const unsigned char* text, int length, int pos, int count) {
  const unsigned char c = text[pos];
  if (c != '\\' && c != '$') return {TemplateStep::kByte, c, 1};
  if (pos + 1 >= length) return {TemplateStep::kNothing, 0, 1};  // a trailing introducer
  const unsigned char next = text[pos + 1];
  if (IsDigit(next)) {
    // The whole decimal run is the group number; one too large for 32 bits is never below count.
    long long n = 0;
    int end = pos + 1;
    for (; end < length && IsDigit(text[end]); ++end) {
      if (n <= INT_MAX) n = n * 10 + (text[end] - '0');
    }
    const bool below = n < count;
    if (c == '$') {
      if (below) return {TemplateStep::kPiece, static_cast<int>(n), end - pos};
      return {TemplateStep::kNothing, 0, end - pos};
    }
    const bool threeDigits = end - (pos + 1) >= 3;
    if (below && !threeDigits) return {TemplateStep::kPiece, static_cast<int>(n), end - pos};
    // An octal byte: the longest run of octal digits after the backslash, low 8 bits.
    int value = 0;
    int octalEnd = pos + 1;
    for (; octalEnd < length && IsOctal(text[octalEnd]); ++octalEnd) {
      value = (value * 8 + (text[octalEnd] - '0')) & 0xFF;
    }
    return {TemplateStep::kByte, value, octalEnd - pos};
  }
  if (c == '$') {
    switch (next) {
      case '&': return {TemplateStep::kPiece, 0, 2};
      case '`': return {TemplateStep::kPiece, count, 2};
      case '\'': return {TemplateStep::kPiece, count + 1, 2};
      default: return {TemplateStep::kNothing, 0, 2};
    }
  }
  switch (next) {
    case 'c':
    case 'C':
      // A control byte; a \c at the very end has no operand and reads it as a zero byte.
      if (pos + 2 >= length) return {TemplateStep::kByte, (0 - 64) & 0xFF, 2};
      return {TemplateStep::kByte, (text[pos + 2] - 64) & 0xFF, 3};
    case 'x':
    case 'X': {
      const unsigned char* stop = nullptr;
      const int value = ReadHexEscape(text + pos + 2, text + length, &stop);
      return {TemplateStep::kByte, value, static_cast<int>(stop - (text + pos))};
    }
    case 'n': return {TemplateStep::kByte, GetLineEndChar(), 2};
    case 'r': return {TemplateStep::kByte, 0x0D, 2};
    case 't': return {TemplateStep::kByte, 0x09, 2};
    case 'f': return {TemplateStep::kByte, 0x0C, 2};
    default: return {TemplateStep::kByte, next, 2};
  }
}

long long MeasureTemplate(const unsigned char* text, int length, int count,
                          const int* pieceLengths) {
  long long total = 0;
  for (int pos = 0; pos < length;) {
    const TemplateStep step = ReadTemplateStep(text, length, pos, count);
    if (step.kind == TemplateStep::kByte) total += 1;
    if (step.kind == TemplateStep::kPiece) total += pieceLengths[step.value];
    pos += step.consumed;
  }
  return total;
}

void ExpandTemplate(unsigned char* output, const unsigned char* text, int length, int count,
                    const int* pieceLengths, const char* const* pieceTexts) {
  for (int pos = 0; pos < length;) {
    const TemplateStep step = ReadTemplateStep(text, length, pos, count);
    if (step.kind == TemplateStep::kByte) *output++ = static_cast<unsigned char>(step.value);
    if (step.kind == TemplateStep::kPiece && pieceLengths[step.value] > 0) {
      memcpy(output, pieceTexts[step.value], static_cast<size_t>(pieceLengths[step.value]));
      output += pieceLengths[step.value];
    }
    pos += step.consumed;
  }
}

namespace {

// A fresh block holding `n` bytes from `from` and a zero byte.
char* CopyOf(const char* from, int n) {
  char* block = static_cast<char*>(vre_malloc(static_cast<size_t>(n) + 1));
  if (block == nullptr) return nullptr;
  if (n > 0) memcpy(block, from, static_cast<size_t>(n));
  block[n] = '\0';
  return block;
}

}  // namespace

}  // namespace vre

extern "C" VRE_EXPORT char* vre_expand(const char* subject, int* length, const char* templateText,
                                       int templateLength, int count, int* vector,
                                       int* expansionLength) {
  using namespace vre;
  if (length == nullptr || vector == nullptr || expansionLength == nullptr) return nullptr;
  if (count < 1 || count > kMaxExpandPairs) return nullptr;
  if (templateText == nullptr || templateLength < 0) templateLength = 0;
  const int subjectLength = *length;
  const int s = vector[0], e = vector[1];
  if (s < 0 || e < s || e > subjectLength || (subject == nullptr && subjectLength > 0)) {
    return nullptr;
  }

  const char** list = nullptr;
  if (vre_get_substring_list(subject, vector, count, &list) < 0) return nullptr;
  const char* pieceTexts[kPieceTableSize];
  int pieceLengths[kPieceTableSize];
  for (int n = 0; n < count; ++n) {
    pieceTexts[n] = list[n];
    const int pairLength = vector[2 * n + 1] - vector[2 * n];
    pieceLengths[n] = pairLength > 0 ? pairLength : 0;
  }
  char* before = CopyOf(subject, s);
  char* after = before == nullptr ? nullptr : CopyOf(subject + e, subjectLength - e);
  pieceTexts[count] = before;
  pieceLengths[count] = s;
  pieceTexts[count + 1] = after;
  pieceLengths[count + 1] = subjectLength - e;

  char* result = nullptr;
  const auto* text = reinterpret_cast<const unsigned char*>(templateText);
  if (after != nullptr) {
    const long long expansion = MeasureTemplate(text, templateLength, count, pieceLengths);
    const long long newLength = static_cast<long long>(subjectLength) - (e - s) + expansion;
    if (newLength <= INT_MAX - 1) {
      result = static_cast<char*>(vre_malloc(static_cast<size_t>(newLength) + 1));
    }
    if (result != nullptr) {
      if (s > 0) memcpy(result, subject, static_cast<size_t>(s));
      ExpandTemplate(reinterpret_cast<unsigned char*>(result) + s, text, templateLength, count,
                     pieceLengths, pieceTexts);
      if (subjectLength > e) {
        memcpy(result + s + expansion, subject + e, static_cast<size_t>(subjectLength - e));
      }
      result[newLength] = '\0';
      *length = static_cast<int>(newLength);
      *expansionLength = static_cast<int>(expansion);
    }
  }
  if (after != nullptr) vre_free(after);
  if (before != nullptr) vre_free(before);
  vre_free_substring_list(list);
  return result;
}

extern "C" VRE_EXPORT char* vre_replace(const CompiledPattern* pattern, const StudyData* study,
                                        const char* subject, int* length, int* start, int options,
                                        const char* templateText, int templateLength,
                                        unsigned char* emptyMatch) {
  if (length == nullptr || start == nullptr || emptyMatch == nullptr) return nullptr;
  // 150 integers: at most 50 pairs are reported, which is what the piece table holds.
  int vector[3 * vre::kMaxExpandPairs];
  const int count = vre_exec(pattern, study, subject, *length, *start, options, vector,
                             3 * vre::kMaxExpandPairs);
  if (count <= 0) return nullptr;
  int expansion = 0;
  char* result =
      vre_expand(subject, length, templateText, templateLength, count, vector, &expansion);
  // The next search starts right after the inserted text, so it never searches it again.
  *start = vector[0] + expansion;
  *emptyMatch = vector[0] == vector[1] ? 1 : 0;
  return result;
}
