// The item readers both compiler passes share: literal runs, extended-mode space and comments, and
// character classes. Sharing them keeps the sizing pass and the code generator in step: a run or
// a class ends at the same byte in both, so the estimate can be checked against what is written.
#include <string.h>

#include <algorithm>

#include "compiler.h"
#include "scan.h"
#include "unicode.h"

namespace vre {

bool SkipExtendedSpace(const CompileContext& ctx, const uint8_t** pp, uint32_t options) {
  if ((options & OptExtended) == 0) return false;
  const uint8_t* p = *pp;
  for (;;) {
    if ((ctx.tables.charType[*p] & kCharSpace) != 0) {
      ++p;
    } else if (*p == '#') {
      // A comment runs up to and including the first line-end byte, or to the end.
      ++p;
      while (*p != 0 && !EndsLine(ctx.lineEnds, *p)) ++p;
      if (*p != 0) ++p;
    } else {
      break;
    }
  }
  const bool skipped = p != *pp;
  *pp = p;
  return skipped;
}

bool ScanLiteralRun(const CompileContext& ctx, const uint8_t** pp, uint32_t options,
                    int groupsSoFar, LiteralRun* run, CompileError* error) {
  const uint8_t* p = *pp;
  run->length = 0;
  run->lastCharStart = 0;
  for (;;) {
    if (!SkipExtendedSpace(ctx, &p, options)) {
      const int start = run->length;
      if (*p == '\\') {
        const uint8_t* q = p;
        const int value = ReadEscape(&q, error, groupsSoFar, options, false, ctx);
        if (*error != CompileError::kNone) {
          *pp = q;
          return false;
        }
        if (value < 0) break;  // a type, assertion or back reference: the main loop reads it
        if (value >= 128 && ctx.utf8) {
          run->length += EncodeUtf8(static_cast<uint32_t>(value), run->bytes + run->length);
        } else {
          run->bytes[run->length++] = static_cast<uint8_t>(value);
        }
        p = q + 1;
      } else {
        // A character as written: in UTF-8 mode a lead byte keeps its continuation bytes.
        const int n = ctx.utf8 ? Utf8CharLength(p) : 1;
        memcpy(run->bytes + run->length, p, static_cast<size_t>(n));
        run->length += n;
        p += n;
      }
      run->lastCharStart = start;
      if (run->length >= kRunLimit) break;
    }
    if ((ctx.tables.charType[*p] & kCharMeta) != 0) break;
  }
  *pp = p;
  return true;
}

namespace {

// A character written in a class: in UTF-8 mode a complete multi-byte sequence in its shortest
// form is one member with its character value; any other byte (the lead of a truncated or
// overlong sequence, a stray continuation byte) is a member by itself.
// On return *p is on the character's last byte.
int ReadClassCharacter(const uint8_t** p, bool utf8) {
  const uint8_t lead = **p;
  if (!utf8 || lead < 0xC0) return lead;
  const int n = Utf8CharLength(*p);
  const int expected = lead >= 0xFE ? 1 : lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : lead >= 0xF0 ? 4
                     : lead >= 0xE0 ? 3 : 2;
  if (n == 1 || n != expected) return lead;
  uint32_t value = lead & (0x7Fu >> n);
  for (int i = 1; i < n; ++i) value = (value << 6) | ((*p)[i] & 0x3Fu);
  if (Utf8Length(value) != n) return lead;  // an overlong form is no character, as in subjects
  *p += n - 1;
  return static_cast<int>(value);
}

void AddBit(ClassScan* cls, int c) { cls->bits[c / 8] |= static_cast<uint8_t>(1u << (c % 8)); }

// Adds character c and, when caseless, its other-case partner.
int AddCharacter(ClassScan* cls, int c, bool caseless, const TableView& t) {
  AddBit(cls, c);
  cls->count++;
  if (caseless) {
    const int partner = t.flipCase[c];
    AddBit(cls, partner);
    return partner;
  }
  return c;
}

// Adds a table bitmap (a POSIX class, \d \s \w) or its complement.
void AddBitmap(ClassScan* cls, const uint8_t* bitmap, bool complement) {
  for (int i = 0; i < 32; ++i) cls->bits[i] |= complement ? static_cast<uint8_t>(~bitmap[i]) : bitmap[i];
}

// ---- UTF-8 mode: ranges and property terms --------------------------------------------------

int MergeRanges(ClassRange* r, int n);

// Sorts the ranges and merges those that overlap or touch.
void NormalizeRanges(ClassScan* cls) { cls->rangeCount = MergeRanges(cls->ranges, cls->rangeCount); }

// Adds the characters first to last; false when the class has no room for another range.
bool AddRange(ClassScan* cls, uint32_t first, uint32_t last) {
  if (cls->rangeCount == kMaxClassRanges) {
    NormalizeRanges(cls);
    if (cls->rangeCount == kMaxClassRanges) return false;
  }
  cls->ranges[cls->rangeCount] = ClassRange{first, last};
  ++cls->rangeCount;
  return true;
}

// True when c lies in one of the first n ranges, which are sorted and disjoint.
bool InRanges(const ClassRange* ranges, int n, uint32_t c) {
  int low = 0, high = n;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (ranges[mid].last < c) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < n && ranges[low].first <= c;
}

// Sorts and merges n ranges in place; returns the new count.
int MergeRanges(ClassRange* r, int n) {
  std::sort(r, r + n, [](const ClassRange& a, const ClassRange& b) { return a.first < b.first; });
  int out = 0;
  for (int i = 0; i < n; ++i) {
    if (out > 0 && r[i].first <= r[out - 1].last + 1) {
      r[out - 1].last = std::max(r[out - 1].last, r[i].last);
    } else {
      r[out++] = r[i];
    }
  }
  return out;
}

// Adds every character that folds alike with a member; blocks of characters without case are
// passed over sixteen at a time. The partners are gathered apart, so the walk reads the members
// as they were; false when they do not fit.
bool CloseUnderCase(ClassScan* cls) {
  NormalizeRanges(cls);
  static_assert(sizeof(ClassScan::ranges) == kMaxClassRanges * sizeof(ClassRange));
  ClassRange partners[kMaxClassRanges];
  int count = 0;
  const int n = cls->rangeCount;
  for (int i = 0; i < n; ++i) {
    const uint32_t last = std::min(cls->ranges[i].last, kUnicodeLimit - 1);
    for (uint32_t c = cls->ranges[i].first; c <= last; ++c) {
      if (!UnicodeBlockHasCase(c)) {
        c |= 15;
        continue;
      }
      for (uint32_t m = UnicodeNextInOrbit(c); m != c; m = UnicodeNextInOrbit(m)) {
        if (InRanges(cls->ranges, n, m)) continue;
        if (count == kMaxClassRanges) {
          count = MergeRanges(partners, count);
          if (count == kMaxClassRanges) return false;
        }
        partners[count++] = ClassRange{m, m};
      }
    }
  }
  count = MergeRanges(partners, count);
  for (int i = 0; i < count; ++i) {
    if (!AddRange(cls, partners[i].first, partners[i].last)) return false;
  }
  NormalizeRanges(cls);
  return true;
}

bool TermHolds(const ClassTerm& term, uint32_t c) {
  const bool has = c < 128 ? ((term.ascii[c / 8] >> (c % 8)) & 1) != 0
                           : (UnicodeProperties(c) & term.mask) != 0;
  return has != term.complement;
}

// What a class holds above 255: nothing, everything, or some characters.
enum class Above { kNone, kAll, kSome };

// Turns the ranges and terms into the bitmap of the members 0-255 and decides whether OpClass can
// describe the class: it can when the class holds either no character above 255 or all of them,
// and the bit of U+0080 says which (the matcher's rule for OpClass in UTF-8 mode).
void FinishUtf8Class(ClassScan* cls) {
  memset(cls->bits, 0, sizeof(cls->bits));
  for (int c = 0; c < 256; ++c) {
    bool member = InRanges(cls->ranges, cls->rangeCount, static_cast<uint32_t>(c));
    for (int i = 0; i < cls->termCount && !member; ++i) member = TermHolds(cls->terms[i], c);
    if (member) AddBit(cls, c);
  }
  Above above = Above::kNone;
  int wideRanges = 0;
  for (int i = 0; i < cls->rangeCount; ++i) {
    if (cls->ranges[i].last > 255) {
      above = Above::kSome;
      ++wideRanges;
    }
  }
  bool all = false;
  for (int i = 0; i < cls->termCount; ++i) {
    const ClassTerm& term = cls->terms[i];
    // ASCII and the hex digits hold nothing above 255; every other property holds some.
    const bool asciiOnly = (term.mask & ~(kUniAscii | kUniHexDigit)) == 0;
    if (!asciiOnly) {
      above = Above::kSome;
    } else if (term.complement) {
      all = true;
    }
  }
  if (all) above = Above::kAll;
  if (cls->negated && above != Above::kSome) above = above == Above::kAll ? Above::kNone : Above::kAll;
  const bool bit80 = (((cls->bits[0x80 / 8] >> (0x80 % 8)) & 1) != 0) != cls->negated;
  cls->wide = above == Above::kSome || (above == Above::kAll) != bit80;
  cls->wideLength = kWideClassHeader + 3 * cls->termCount + 8 * wideRanges;
}

void Put32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

}  // namespace

bool NotCharHolds(int c, bool utf8, uint32_t options) {
  if (!utf8) return true;
  return c < 128 && !((options & OptCaseless) && FoldsBeyondByte(static_cast<uint8_t>(c)));
}

void WriteWideClass(const ClassScan& cls, CodeWriter& w) {
  Emit(w, OpWideClass);
  Emit16(w, static_cast<unsigned>(cls.wideLength));
  for (int i = 0; i < 32; ++i) Emit(w, cls.negated ? static_cast<uint8_t>(~cls.bits[i]) : cls.bits[i]);
  Emit(w, cls.negated ? kWideClassNegated : 0);
  Emit(w, static_cast<uint8_t>(cls.termCount));
  for (int i = 0; i < cls.termCount; ++i) {
    Emit16(w, cls.terms[i].mask);
    Emit(w, cls.terms[i].complement ? 1 : 0);
  }
  unsigned above = 0;
  for (int i = 0; i < cls.rangeCount; ++i) above += cls.ranges[i].last > 255 ? 1 : 0;
  Emit16(w, above);
  for (int i = 0; i < cls.rangeCount; ++i) {
    if (cls.ranges[i].last <= 255) continue;
    uint8_t bytes[8];
    Put32(bytes, std::max<uint32_t>(cls.ranges[i].first, 256));
    Put32(bytes + 4, cls.ranges[i].last);
    EmitBytes(w, bytes, sizeof bytes);
  }
}

bool ScanClass(const CompileContext& ctx, const uint8_t** pp, uint32_t options, int groupsSoFar,
               bool strict, ClassScan* cls, CompileError* error) {
  const TableView& t = ctx.tables;
  const bool caseless = (options & OptCaseless) != 0;
  const bool utf8 = ctx.utf8;
  const uint8_t* p = *pp + 1;
  memset(cls->bits, 0, sizeof(cls->bits));
  cls->count = 0;
  cls->lastChar = 0;
  cls->negated = false;
  cls->rangeCount = 0;
  cls->termCount = 0;
  cls->wide = false;
  cls->wideLength = 0;
  if (*p == '^') {
    cls->negated = true;
    ++p;
  }
  cls->onePlainByte = (p[0] != '\\' && p[0] != 0 && p[1] == ']') ||
                      (p[0] == '\\' && p[1] == 'b' && p[2] == ']');

  // A failure of the code generator's checks; the sizing pass reads on.
  auto fail = [&](CompileError id, const uint8_t* at) {
    *error = id;
    *pp = at;
    return false;
  };
  bool full = false;  // UTF-8 mode: more ranges than a class can hold

  // Members. Byte mode sets bits at once, folding through the tables; UTF-8 mode collects ranges
  // and property terms and folds when the class is complete.
  auto addCharacter = [&](int c) {
    if (!utf8) return AddCharacter(cls, c, caseless, t);
    full = full || !AddRange(cls, static_cast<uint32_t>(c), static_cast<uint32_t>(c));
    cls->count++;
    return caseless && c < 128 ? t.flipCase[c] : c;  // the literal a one-member class stands for
  };
  auto addRange = [&](int c, int d) {
    if (!utf8) {
      for (int x = c; x <= d; ++x) AddCharacter(cls, x, caseless, t);
    } else {
      full = full || !AddRange(cls, static_cast<uint32_t>(c), static_cast<uint32_t>(d));
      cls->count = std::min<int64_t>(int64_t{cls->count} + d - c + 1, 10);
    }
    cls->lastChar = d;
  };
  auto addSet = [&](const uint8_t* set, bool complement, uint16_t properties) {
    cls->count = 10;
    if (!utf8) return AddBitmap(cls, set, complement);
    for (int i = 0; i < cls->termCount; ++i) {
      const ClassTerm& known = cls->terms[i];
      if (known.mask == properties && known.complement == complement &&
          memcmp(known.ascii, set, 16) == 0) {
        return;
      }
    }
    if (cls->termCount == kMaxClassTerms) {
      full = true;
      return;
    }
    ClassTerm& term = cls->terms[cls->termCount++];
    term.mask = properties;
    term.complement = complement;
    memcpy(term.ascii, set, 16);
  };

  for (bool first = true;; first = false) {
    if (full) return fail(CompileError::kErrTooLarge, p);
    if (*p == 0) {
      if (strict) return fail(CompileError::kErrClassUnterminated, p);
      break;
    }
    if (*p == ']' && !first) break;

    const uint8_t* end = nullptr;
    if (*p == '[' && (p[1] == ':' || p[1] == '.' || p[1] == '=') && CheckPosixSyntax(p, &end, t)) {
      const uint8_t* name = p + 2;
      const bool complement = *name == '^';
      if (complement) ++name;
      int index = LookupPosixClass(name, static_cast<int>(end - name));
      if (p[1] != ':') {
        if (strict) return fail(CompileError::kErrPosixCollating, p);
      } else if (index < 0) {
        if (strict) return fail(CompileError::kErrPosixUnknown, name);
      } else {
        if (caseless && (index == kPosixLower || index == kPosixUpper)) index = kPosixAlpha;
        uint8_t set[32] = {};
        for (const int* b = PosixClassBitmaps(index); *b >= 0; ++b) {
          for (int i = 0; i < 32; ++i) set[i] |= t.classBitmaps[*b + i];
        }
        addSet(set, complement, PosixClassProperties(index));
      }
      p = end + 2;
      continue;
    }

    int c;
    if (*p == '\\') {
      const uint8_t* q = p;
      c = ReadEscape(&q, error, groupsSoFar, options, true, ctx);
      if (*error != CompileError::kNone) {
        *pp = q;
        return false;
      }
      if (c == -OpWordBoundary) c = 8;  // \b is backspace in a class
      if (c < 0) {
        const uint8_t type = static_cast<uint8_t>(-c);  // an escape's opcode, or a back reference
        if (IsCharType(type)) {
          const uint16_t property = HasFlag(type, kDigitTest)   ? kUniDigit
                                    : HasFlag(type, kSpaceTest) ? kUniSpace
                                                                : kUniWord;
          addSet(t.classBitmaps + CharTypeBitmap(type), HasFlag(type, kNegated), property);
        } else if (strict) {
          return fail(CompileError::kErrClassEscape, q);
        }
        p = q + 1;
        continue;
      }
      p = q;
    } else {
      c = ReadClassCharacter(&p, utf8);
    }
    // p is on the last byte of character c (above 255 only in UTF-8 mode).

    if (p[1] == '-' && p[2] != ']') {
      const uint8_t* q = p + 2;
      if (*q == 0) {
        if (strict) return fail(CompileError::kErrClassUnterminated, q);
        p = q;
        break;
      }
      int d;
      if (*q == '\\') {
        d = ReadEscape(&q, error, groupsSoFar, options, true, ctx);
        if (*error != CompileError::kNone) {
          *pp = q;
          return false;
        }
        if (d == -OpWordBoundary) d = 8;
        if (d < 0) {
          // No range: c alone, then the '-' and the escape as ordinary members.
          cls->lastChar = addCharacter(c);
          p += 1;
          continue;
        }
      } else {
        d = ReadClassCharacter(&q, utf8);
      }
      if (d < c) {
        if (strict) return fail(CompileError::kErrClassRangeOrder, q);
      } else {
        addRange(c, d);
      }
      p = q + 1;
      continue;
    }

    cls->lastChar = addCharacter(c);
    ++p;
  }
  if (utf8) {
    if ((caseless && !CloseUnderCase(cls)) || full) return fail(CompileError::kErrTooLarge, p);
    NormalizeRanges(cls);
    FinishUtf8Class(cls);
  }
  *pp = p;
  return true;
}

namespace {

// Reads the option letters of "(?" at q (i m s x U X, a '-' making the following ones clear their
// option) into *set and *clear. Returns the ')' or ':' that ends them, or, when another byte comes
// first, that byte.
const uint8_t* ReadOptionLetters(const uint8_t* q, uint32_t* set, uint32_t* clear) {
  *set = 0;
  *clear = 0;
  bool clearing = false;
  for (;; ++q) {
    uint32_t bit = 0;
    switch (*q) {
      case 'i': bit = OptCaseless; break;
      case 'm': bit = OptMultiline; break;
      case 's': bit = OptDotAll; break;
      case 'x': bit = OptExtended; break;
      case 'U': bit = OptUngreedy; break;
      case 'X': bit = OptExtra; break;
      case '-': clearing = true; continue;
      default: return q;  // ')', ':' or a byte that belongs to no option
    }
    (clearing ? *clear : *set) |= bit;
  }
}

}  // namespace

GroupOpening ReadGroupOpening(const CompileContext& ctx, const uint8_t* p) {
  GroupOpening g{GroupForm::kGroup, OpGroup, -1, 0, 0, false, p + 3, p + 2,
                 CompileError::kNone, nullptr};
  const auto fail = [&g](CompileError id, const uint8_t* at) {
    g.error = id;
    g.errorAt = at;
    return g;
  };
  if (p[1] != '?') {
    g.form = GroupForm::kCapture;
    g.next = p + 1;
    g.lastRead = p;
    return g;
  }
  switch (p[2]) {
    case ':':
      return g;
    case '=':
    case '!':
      g.form = GroupForm::kAssertion;
      g.opcode = p[2] == '=' ? OpAssertAhead : OpAssertNotAhead;
      return g;
    case '>':
      g.form = GroupForm::kAtomic;
      g.opcode = OpAtomicGroup;
      return g;
    case '<':
      if (p[3] != '=' && p[3] != '!') return fail(CompileError::kErrAfterLookBehindMark, p);
      g.form = GroupForm::kAssertion;
      g.opcode = p[3] == '=' ? OpAssertBehind : OpAssertNotBehind;
      g.next = p + 4;
      g.lastRead = p + 3;
      return g;
    case 'R':
      if (p[3] != ')') return fail(CompileError::kErrRecurseSyntax, p);
      g.form = GroupForm::kRecurse;
      g.next = p + 4;
      return g;
    case '#': {
      const uint8_t* q = p + 3;
      while (*q != 0 && *q != ')') ++q;
      if (*q == 0) return fail(CompileError::kErrCommentUnterminated, q);
      g.form = GroupForm::kComment;
      g.next = q + 1;
      return g;
    }
    case '(': {
      g.opcode = OpConditional;
      const uint8_t* charType = ctx.tables.charType;
      if ((charType[p[3]] & kCharDigit) != 0) {
        const uint8_t* q = p + 3;
        int number = 0;
        while ((charType[*q] & kCharDigit) != 0) {
          if (number <= kMaxCaptureGroups) number = number * 10 + (*q - '0');
          ++q;
        }
        // Only 1-99 can name a capturing group.
        if (*q != ')' || number == 0 || number > kMaxCaptureGroups) {
          return fail(CompileError::kErrMalformedCondition, q);
        }
        g.form = GroupForm::kConditionNumber;
        g.condition = number;
        g.next = q + 1;
        g.lastRead = q;
        return g;
      }
      if (p[3] == '?' && (p[4] == '=' || p[4] == '!' || p[4] == '<')) {
        // The assertion is the first item of the first alternative: reading goes on at its '('.
        g.form = GroupForm::kConditionAssertion;
        g.next = p + 2;
        return g;
      }
      return fail(CompileError::kErrAssertionExpected, p + 3);
    }
    default: {
      // Option letters, ended by ')' (a setting) or ':' (a group with changed options).
      const uint8_t* q = ReadOptionLetters(p + 2, &g.set, &g.clear);
      if (*q != ')' && *q != ':') return fail(CompileError::kErrAfterGroupMark, q);
      g.form = *q == ')' ? GroupForm::kOptionSetting : GroupForm::kGroup;
      g.optionLetters = true;
      g.next = q + 1;
      g.lastRead = q;
      return g;
    }
  }
}

}  // namespace vre
