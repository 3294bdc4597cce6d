// Byte-code disassembler. One line per item, indented by group nesting:
//
//      0  Group -> 23
//      3    Chars "a"
//      6    OptionalGroup
//      7    CaptureGroup 1 -> 13
//     10      Chars "b"
//     13    Alt -> 20
//     ...
//     20    KetRepeat <- 7
//
// Forward links are shown as "-> target", backward links of closing opcodes as "<- opening", both as
// absolute offsets from the start of the code. The walk trusts nothing in the block: every read is
// checked against the code length first.
#include "disassembler.h"

#include <stdio.h>
#include <string.h>

#include "char_tables.h"
#include "unicode.h"

namespace vre {
namespace {

struct OptionName {
  uint32_t bit;
  const char* name;
};

// Every bit an option word may hold, in bit order.
constexpr OptionName kOptionNames[] = {
    {OptCaseless, "caseless"},
    {OptMultiline, "multiline"},
    {OptDotAll, "dotall"},
    {OptExtended, "extended"},
    {OptAnchored, "anchored"},
    {OptDollarEndOnly, "dollar-end-only"},
    {OptExtra, "extra"},
    {OptNotBol, "not-bol"},
    {OptNotEol, "not-eol"},
    {OptUngreedy, "ungreedy"},
    {OptNotEmpty, "not-empty"},
    {OptUtf8, "utf8"},
    {OptCaseChanges, "case-changes"},
    {OptInGroup, "in-group"},
    {OptStartsAtLineStart, "starts-at-line-start"},
    {OptRequiredByteKnown, "required-byte-known"},
    {OptFirstByteKnown, "first-byte-known"},
};

// Run-time option bits as OpSetOptions holds them.
constexpr OptionName kRunTimeNames[] = {
    {0x01, "caseless"},
    {0x02, "multiline"},
    {0x04, "dotall"},
};

std::string Format(const char* format, long long value) {
  char buffer[160];
  snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string NamesOf(uint32_t bits, const OptionName* names, size_t count) {
  std::string out;
  uint32_t known = 0;
  for (size_t i = 0; i < count; ++i) {
    known |= names[i].bit;
    if (bits & names[i].bit) {
      if (!out.empty()) out += '|';
      out += names[i].name;
    }
  }
  if (bits & ~known) {
    if (!out.empty()) out += '|';
    out += Format("0x%llx", bits & ~known);
  }
  return out.empty() ? "none" : out;
}

// A byte inside a quoted string or a class: printable ASCII as itself, the rest escaped.
std::string EscapeByte(uint8_t c, const char* alsoEscaped) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
  }
  if (c < 0x20 || c > 0x7E) return Format("\\x%02llx", c);
  std::string out;
  for (const char* e = alsoEscaped; *e; ++e) {
    if (*e == static_cast<char>(c)) out += '\\';
  }
  out += static_cast<char>(c);
  return out;
}

bool InBitmap(const uint8_t* bitmap, int c) { return (bitmap[c >> 3] >> (c & 7)) & 1; }

// Members of a set as ranges; runs of three or more are written first-last.
std::string RangesOf(const uint8_t* bitmap, bool negate) {
  std::string out;
  for (int c = 0; c < 256;) {
    if (InBitmap(bitmap, c) == negate) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < 256 && InBitmap(bitmap, last + 1) != negate) ++last;
    out += EscapeByte(static_cast<uint8_t>(c), "]^-");
    if (last - c >= 2) out += '-';
    for (int m = (last - c >= 2 ? last : c + 1); m <= last; ++m) {
      out += EscapeByte(static_cast<uint8_t>(m), "]^-");
    }
    c = last + 1;
  }
  return out;
}

// Name of a type operand (one of the single-item opcodes).
std::string TypeName(uint8_t type) {
  if (HasFlag(type, kTypeOperand)) return OpcodeName(type);
  return Format("<bad type 0x%02llx>", type);
}

std::string QuotedString(const uint8_t* bytes, size_t n) {
  std::string out = "\"";
  for (size_t i = 0; i < n; ++i) out += EscapeByte(bytes[i], "\"");
  out += '"';
  return out;
}

// Names of the Unicode property bits, as the README defines them.
constexpr OptionName kPropertyNames[] = {
    {kUniSpace, "space"},   {kUniDigit, "digit"},   {kUniWord, "word"},
    {kUniAlpha, "alpha"},   {kUniUpper, "upper"},   {kUniLower, "lower"},
    {kUniPunct, "punct"},   {kUniGraph, "graph"},   {kUniPrint, "print"},
    {kUniControl, "cntrl"}, {kUniHexDigit, "xdigit"}, {kUniAscii, "ascii"},
};

// An OpWideClass item whose length was checked: "[members 0-255] above U+00FF: [^...] with
// properties as {word} or not {digit} and ranges U+0100-U+017F". Parts that run past the item are
// flagged.
std::string DescribeWideClass(const uint8_t* item) {
  const size_t length = Get16(item + 1);
  std::string out = DescribeBitmap(item + kWideBitmap) + " above U+00FF: ";
  if (item[kWideFlags] & kWideClassNegated) out += "not ";
  out += "[";
  const int terms = item[kWideTermCount];
  size_t at = kWideTerms;
  bool firstPart = true;
  for (int i = 0; i < terms; ++i, at += 3) {
    if (at + 3 > length) return out + " ?? terms run past the item]";
    if (!firstPart) out += ' ';
    firstPart = false;
    out += item[at + 2] ? "^{" : "{";
    out += NamesOf(Get16(item + at), kPropertyNames, sizeof kPropertyNames / sizeof kPropertyNames[0]);
    out += "}";
  }
  if (at + 2 > length) return out + " ?? range count runs past the item]";
  const unsigned ranges = Get16(item + at);
  at += 2;
  for (unsigned i = 0; i < ranges; ++i, at += 8) {
    if (at + 8 > length) return out + " ?? ranges run past the item]";
    const auto read32 = [&](size_t o) {
      return (static_cast<long long>(item[o]) << 24) | (item[o + 1] << 16) | (item[o + 2] << 8) |
             item[o + 3];
    };
    if (!firstPart) out += ' ';
    firstPart = false;
    out += Format("U+%04llX", read32(at));
    if (read32(at + 4) != read32(at)) out += Format("-U+%04llX", read32(at + 4));
  }
  return out + "]";
}

// The operands of one complete item (its length already checked against the code).
std::string Operands(const uint8_t* item, size_t offset, size_t codeLength) {
  const uint8_t op = item[0];
  const auto target = [&](long to) {
    if (to < 0 || static_cast<size_t>(to) >= codeLength) return Format("%lld (outside the code)", to);
    return Format("%lld", to);
  };
  if (op == OpSetOptions) return NamesOf(item[1], kRunTimeNames, 3);
  if (op == OpChars) return QuotedString(item + 2, item[1]);
  if (op == OpClass) return DescribeBitmap(item + 1);
  if (op == OpWideClass) return DescribeWideClass(item);
  if (op == OpBackRef || op == OpCondGroupRef) return Format("%llu", item[1]);
  if (op == OpStepBack) return Format("%llu", Get16(item + 1));
  if (HasFlag(op, kOfType)) {
    const std::string type = TypeName(item[RepeatOperandOffset(op)]);
    return KindOf(op) == OperandKind::kCountByte ? Format("%llu ", Get16(item + 1)) + type : type;
  }
  if (IsRepeatSuffix(op) && KindOf(op) == OperandKind::kTwoCounts) {
    const unsigned max = Get16(item + 1 + kCountSize);
    return Format("{%llu,", Get16(item + 1)) + (max == 0 ? std::string() : Format("%llu", max)) + "}";
  }
  if (ClosesGroup(op)) {
    return "<- " + target(static_cast<long>(offset) - static_cast<long>(Get16(item + 1)));
  }
  if (op == OpAlt || OpensGroup(op)) {
    std::string out = CaptureNumber(op) ? Format("%llu ", CaptureNumber(op)) : std::string();
    return out + "-> " + target(static_cast<long>(offset + Get16(item + 1)));
  }
  switch (KindOf(op)) {
    case OperandKind::kByte: return DescribeByte(item[1]);  // NotChar and the one-char repeats
    case OperandKind::kCountByte:
      return Format("%llu ", Get16(item + 1)) + DescribeByte(item[RepeatOperandOffset(op)]);
    default: return std::string();
  }
}

}  // namespace

std::string DescribeByte(uint8_t c) { return "'" + EscapeByte(c, "'") + "'"; }

std::string DescribeBitmap(const uint8_t* bitmap) {
  int members = 0;
  for (int c = 0; c < 256; ++c) members += InBitmap(bitmap, c);
  if (members > 128) return "[^" + RangesOf(bitmap, true) + "]";
  return "[" + RangesOf(bitmap, false) + "]";
}

std::string DescribeOptions(uint32_t options) {
  return NamesOf(options, kOptionNames, sizeof kOptionNames / sizeof kOptionNames[0]);
}

std::string DisassembleCode(const uint8_t* code, size_t length) {
  std::string out;
  int depth = 0;
  size_t offset = 0;
  while (offset < length) {
    const uint8_t* item = code + offset;
    const uint8_t op = item[0];
    out += Format("%5llu  ", offset);
    if (!IsOpcode(op)) {
      out += Format("?? byte 0x%02llx is not an opcode; walk stopped\n", op);
      return out;
    }
    // OpChars needs its length byte before its item length can be known.
    if (KindOf(op) == OperandKind::kString && offset + 1 >= length) {
      out += std::string(OpcodeName(op)) + " ?? length byte missing at the end of the code\n";
      return out;
    }
    if (KindOf(op) == OperandKind::kSized &&
        (offset + 2 >= length || ItemLength(item) == 0)) {
      out += std::string(OpcodeName(op)) + " ?? item length missing or too short; walk stopped\n";
      return out;
    }
    const size_t itemLength = ItemLength(item);
    if (offset + itemLength > length) {
      out += std::string(OpcodeName(op)) +
             Format(" ?? item of %llu bytes runs past the end of the code; walk stopped\n",
                    itemLength);
      return out;
    }
    if (ClosesGroup(op) && depth > 0) --depth;
    const int indent = (op == OpAlt && depth > 0) ? depth - 1 : depth;
    out += std::string(2 * static_cast<size_t>(indent), ' ') + OpcodeName(op);
    const std::string operands = Operands(item, offset, length);
    if (!operands.empty()) out += ' ' + operands;
    out += '\n';
    if (OpensGroup(op)) ++depth;
    offset += itemLength;
    if (op == OpEnd) return out;
  }
  out += Format("%5llu  ?? code ends without End\n", offset);
  return out;
}

std::string DisassemblePattern(const CompiledPattern* pattern) {
  if (pattern == nullptr) return "null pattern\n";
  if (pattern->magic != kPatternMagic) {
    return Format("magic 0x%08llx is wrong: not a compiled pattern\n", pattern->magic);
  }
  std::string out = Format("compiled pattern, magic ok: size %llu", pattern->size);
  out += Format(", code %llu bytes", pattern->size >= sizeof(CompiledPattern)
                                       ? pattern->size - sizeof(CompiledPattern)
                                       : 0);
  // Compared by content: a plug-in loaded as a library has its own copy of the default tables.
  if (pattern->tables == nullptr) {
    out += ", no tables\n";
  } else if (memcmp(pattern->tables, kDefaultTables, kTablesSize) == 0) {
    out += ", default tables\n";
  } else {
    out += ", caller's tables\n";
  }
  out += "options: " + DescribeOptions(pattern->options) + "\n";
  out += Format("groups: %llu", pattern->groupCount) +
         Format(", highest back reference: %llu\n", pattern->highestBackReference);
  if (pattern->options & OptFirstByteKnown) {
    out += "first byte: " + DescribeByte(pattern->firstByte) + "\n";
  }
  if (pattern->options & OptRequiredByteKnown) {
    out += "required byte: " + DescribeByte(pattern->requiredByte) + "\n";
  }
  if (pattern->size < sizeof(CompiledPattern)) {
    out += "?? size is smaller than the header; code not walked\n";
    return out;
  }
  return out + DisassembleCode(PatternCode(pattern), pattern->size - sizeof(CompiledPattern));
}

}  // namespace vre
