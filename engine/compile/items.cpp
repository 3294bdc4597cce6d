// The item readers both compiler passes share: literal runs, extended-mode space and comments, and
// character classes. Sharing them keeps the sizing pass and the code generator in step: a run or
// a class ends at the same byte in both, so the estimate can be checked against what is written.
#include <string.h>

#include "compiler.h"
#include "scan.h"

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

// Adds character c and, when caseless, its other-case partner (in UTF-8 mode ASCII letters only).
int AddCharacter(ClassScan* cls, int c, bool caseless, bool utf8, const TableView& t) {
  AddBit(cls, c);
  cls->count++;
  if (caseless && (!utf8 || c < 128)) {
    const int partner = t.flipCase[c];
    AddBit(cls, partner);
    return partner;
  }
  return c;
}

// Adds a table bitmap (a POSIX class, \d \s \w) or its complement. In UTF-8 mode a class member
// is a character value, and the tables' upper half describes Mac OS Roman bytes, not the characters
// U+0080 to U+00FF: only the ASCII half is taken there, so a complement holds every character from
// 128 on (and, through the bit of U+0080, every one above 255 as well: see the matcher's class test).
void AddBitmap(ClassScan* cls, const uint8_t* bitmap, bool complement, bool utf8) {
  for (int i = 0; i < 32; ++i) {
    const uint8_t set = (utf8 && i >= 16) ? 0 : bitmap[i];
    cls->bits[i] |= complement ? static_cast<uint8_t>(~set) : set;
  }
}

}  // namespace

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

  for (bool first = true;; first = false) {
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
        AddBitmap(cls, set, complement, utf8);
        cls->count = 10;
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
          AddBitmap(cls, t.classBitmaps + CharTypeBitmap(type), HasFlag(type, kNegated), utf8);
          cls->count = 10;
        } else if (strict) {
          return fail(CompileError::kErrClassEscape, q);
        }
        p = q + 1;
        continue;
      }
      if (c > 255) {
        if (strict) return fail(CompileError::kErrClassValueTooLarge, q);
        p = q + 1;
        continue;
      }
      p = q;
    } else {
      c = ReadClassCharacter(&p, utf8);
      if (c > 255) {
        if (strict) return fail(CompileError::kErrClassValueTooLarge, p);
        ++p;
        continue;
      }
    }
    // p is on the last byte of character c.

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
          cls->lastChar = AddCharacter(cls, c, caseless, utf8, t);
          p += 1;
          continue;
        }
      } else {
        d = ReadClassCharacter(&q, utf8);
      }
      if (d > 255) {
        if (strict) return fail(CompileError::kErrClassValueTooLarge, q);
      } else if (d < c) {
        if (strict) return fail(CompileError::kErrClassRangeOrder, q);
      } else {
        for (int x = c; x <= d; ++x) AddCharacter(cls, x, caseless, utf8, t);
        cls->lastChar = d;
      }
      p = q + 1;
      continue;
    }

    cls->lastChar = AddCharacter(cls, c, caseless, utf8, t);
    ++p;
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
