// The study pass: a map of the bytes with which a match can begin, for patterns whose start the
// compiler has not pinned down already. The walk looks at the leading items of each branch only and
// recurses into the groups it meets among them.
#include "study.h"

#include <string.h>

#include "char_tables.h"
#include "literal_trie.h"
#include "pattern_format.h"
#include "scan.h"
#include "unicode.h"

static_assert(sizeof(StudyData) % alignof(vre::LiteralTrie) == 0, "the trie follows the record");

namespace vre {
namespace {

constexpr char kNotCompiled[] = "argument is not a compiled regular expression";
constexpr char kBadOption[] = "unknown or incorrect option bit(s) set";
constexpr char kNoMemory[] = "failed to get memory";

// Patterns the compiler has pinned down: anchored, a known first byte, or every branch at a line
// start. Studying them gains nothing.
constexpr uint32_t kNothingToGain = OptAnchored | OptFirstByteKnown | OptStartsAtLineStart;

// One walk: the pattern's tables, UTF-8 mode, and the end of the code for bounds checks.
struct Walk {
  const CharTables* tables;
  bool utf8;
  const uint8_t* end;  // null: no bound
  bool passLineStart;  // ^ tests a position and takes nothing: the walk goes on past it
};

// Item at p lies wholly inside the code.
bool Fits(const Walk& w, const uint8_t* p) {
  if (w.end == nullptr) return IsOpcode(*p) && ItemLength(p) != 0;
  if (p >= w.end || !IsOpcode(*p)) return false;
  if (KindOf(*p) == OperandKind::kString && p + 1 >= w.end) return false;
  if (KindOf(*p) == OperandKind::kSized && (p + 2 >= w.end || ItemLength(p) == 0)) return false;
  return p + ItemLength(p) <= w.end;
}

// The opcode reached by the forward link at `at` (an opening opcode or OpAlt), or null when the
// link is too short to leave the opcode or leaves the code.
const uint8_t* FollowLink(const Walk& w, const uint8_t* at) {
  const unsigned link = Get16(at + 1);
  if (link < kLinkItemLength) return nullptr;
  const uint8_t* next = at + link;
  if (w.end != nullptr && next + kLinkItemLength > w.end) return nullptr;
  return next;
}

// The byte after the whole group opening at `group`, or null.
const uint8_t* SkipGroup(const Walk& w, const uint8_t* group) {
  const uint8_t* p = group;
  do {
    p = FollowLink(w, p);
    if (p == nullptr) return nullptr;
  } while (*p == OpAlt);
  return p + kLinkItemLength;
}

void OrBitmap(const Walk& w, uint8_t* bitmap, const uint8_t* set, bool complement) {
  bool high = false;
  for (int i = 0; i < 32; ++i) {
    const uint8_t bits = complement ? static_cast<uint8_t>(~set[i]) : set[i];
    bitmap[i] |= bits;
    if (i >= 16 && bits) high = true;
  }
  if (w.utf8 && high) memset(bitmap + 16, 0xFF, 16);
}

// A single-item type: its class bitmap. OpAnyChar and anything else give up. In UTF-8 mode every
// type holds characters beyond ASCII, which may begin with any byte of 128 or more.
bool AddType(const Walk& w, uint8_t* bitmap, uint8_t type) {
  if (!IsCharType(type)) return false;
  if (w.utf8) memset(bitmap + 16, 0xFF, 16);
  OrBitmap(w, bitmap, w.tables + kClassBitmapsOffset + CharTypeBitmap(type),
           HasFlag(type, kNegated));
  return true;
}

// The first bytes of a wide class's members above 255 (the class reads them from their proper
// encodings only, whose first byte is C4 or more). Members from ranges alone begin with the first
// bytes of the ranges' ends and those between: UTF-8 keeps the order of the values in the order
// of the first bytes. A property term or a negation may admit any character above 255.
void AddWideClassLeadBytes(uint8_t* bitmap, const uint8_t* item) {
  const auto set = [bitmap](unsigned from, unsigned to) {
    for (unsigned b = from; b <= to; ++b) bitmap[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
  };
  if (item[kWideTermCount] != 0 || (item[kWideFlags] & kWideClassNegated)) {
    set(0xC4, 0xFF);
    return;
  }
  const uint8_t* ranges = item + kWideTerms;
  const unsigned count = Get16(ranges);
  ranges += 2;
  const auto read32 = [](const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  };
  for (unsigned i = 0; i < count; ++i, ranges += 8) {
    uint8_t first[6];
    uint8_t last[6];
    EncodeUtf8(read32(ranges), first);
    EncodeUtf8(read32(ranges + 4), last);
    set(first[0], last[0]);
  }
}

bool Collect(const Walk& w, const uint8_t* group, uint8_t* bitmap, bool caseless);

// What an item does to its branch.
enum class Step { kStop, kContinue, kGiveUp };

// Walks one branch from its first item. `caseless` is the caller's current value and changes
// with OpSetOptions for the rest of the group.
Step WalkBranch(const Walk& w, const uint8_t* p, uint8_t* bitmap, bool& caseless) {
  for (;;) {
    if (!Fits(w, p)) return Step::kGiveUp;
    const uint8_t op = *p;
    const OpcodeInfo& info = InfoOf(op);
    if (op == OpGroup || CaptureNumber(op) != 0 || IsLookAhead(op)) {
      return Collect(w, p, bitmap, caseless) ? Step::kStop : Step::kGiveUp;
    }
    if (op == OpCircumflex && w.passLineStart) {
      ++p;
      continue;
    }
    if (info.flags & kAssertion) {  // a negative assertion or a look-behind: no bytes of its own
      p = SkipGroup(w, p);
      if (p == nullptr) return Step::kGiveUp;
      continue;
    }
    if (info.flags & kCharTypeTest) {
      AddType(w, bitmap, op);
      return Step::kStop;
    }
    if (info.flags & kOfChar) {
      // A repeat that needs one unit ends the branch's first bytes; one that may be empty adds
      // the bytes after it.
      AddStartByte(bitmap, p[RepeatOperandOffset(op)], caseless, w.tables, w.utf8);
      if (NeedsOneUnit(info.form)) return Step::kStop;
      p += ItemLength(p);
      continue;
    }
    if (info.flags & kOfType) {
      const uint8_t type = p[RepeatOperandOffset(op)];
      if (NeedsOneUnit(info.form)) {
        if (!IsCharType(type)) return Step::kGiveUp;
        AddType(w, bitmap, type);
        return Step::kStop;
      }
      if (!AddType(w, bitmap, type)) return Step::kGiveUp;
      p += ItemLength(p);
      continue;
    }
    switch (op) {
      case OpOptionalGroup:
      case OpMinOptionalGroup: {
        // The group may be skipped: its first bytes count, and so do those after it.
        const uint8_t* inner = p + LengthOf(op);
        if (!Fits(w, inner) || !Collect(w, inner, bitmap, caseless)) return Step::kGiveUp;
        p = SkipGroup(w, inner);
        if (p == nullptr) return Step::kGiveUp;
        continue;
      }
      case OpSetOptions:
        caseless = (p[1] & OptCaseless) != 0;
        p += LengthOf(OpSetOptions);
        continue;
      case OpChars:
        if (p[1] == 0) return Step::kGiveUp;  // an empty string bounds nothing
        if (w.utf8 && caseless) {
          // The first character and every character that folds alike with it.
          const Utf8Char c = DecodeUtf8(p + 2, p + 2 + p[1]);
          if (c.length > 0) {
            AddStartCharacter(bitmap, c.value);
            return Step::kStop;
          }
        }
        AddStartByte(bitmap, p[2], caseless, w.tables, w.utf8);
        return Step::kStop;
      case OpClass:
      case OpWideClass: {
        OrBitmap(w, bitmap, op == OpClass ? p + 1 : p + kWideBitmap, false);
        if (op == OpWideClass) AddWideClassLeadBytes(bitmap, p);
        const uint8_t* suffix = p + ItemLength(p);
        if (w.end != nullptr && suffix >= w.end) return Step::kGiveUp;
        if (!IsRepeatSuffix(*suffix) || NeedsOneUnit(InfoOf(*suffix).form)) return Step::kStop;
        if (KindOf(*suffix) == OperandKind::kTwoCounts) {  // a range: may it be empty?
          if (!Fits(w, suffix)) return Step::kGiveUp;
          if (Get16(suffix + 1) != 0) return Step::kStop;
        }
        p = suffix + ItemLength(suffix);
        continue;
      }
      default:
        return Step::kGiveUp;
    }
  }
}

bool Collect(const Walk& w, const uint8_t* group, uint8_t* bitmap, bool caseless) {
  if (!Fits(w, group) || KindOf(*group) != OperandKind::kLink) return false;
  const uint8_t* branch = group;  // the opening opcode or the branch's OpAlt
  for (;;) {
    if (WalkBranch(w, branch + kLinkItemLength, bitmap, caseless) == Step::kGiveUp) return false;
    branch = FollowLink(w, branch);
    if (branch == nullptr) return false;
    if (*branch != OpAlt) return true;
  }
}

}  // namespace

void AddStartCharacter(uint8_t* bitmap, uint32_t c) {
  uint32_t member = c;
  do {
    uint8_t bytes[6];
    EncodeUtf8(member, bytes);
    bitmap[bytes[0] >> 3] |= static_cast<uint8_t>(1u << (bytes[0] & 7));
    member = UnicodeNextInOrbit(member);
  } while (member != c);
}

void AddStartByte(uint8_t* bitmap, uint8_t byte, bool caseless, const CharTables* tables,
                  bool utf8) {
  bitmap[byte >> 3] |= static_cast<uint8_t>(1u << (byte & 7));
  if (caseless && utf8) {
    // A byte of 128 or more alone does not tell its character: any high byte may begin a partner.
    if (byte >= 128) {
      memset(bitmap + 16, 0xFF, 16);
    } else {
      AddStartCharacter(bitmap, byte);
    }
    return;
  }
  if (!caseless) return;
  if (tables[kCharTypeOffset + byte] & kCharLetter) {
    const uint8_t other = tables[kFlipCaseOffset + byte];
    if (utf8 && other >= 128) return;
    bitmap[other >> 3] |= static_cast<uint8_t>(1u << (other & 7));
  }
}

const uint8_t* LeadingItem(const uint8_t* code, int* lowestCapture) {
  for (;;) {
    const uint8_t op = *code;
    if (op != OpGroup && CaptureNumber(op) == 0) return code;
    if (code[Get16(code + 1)] != OpKet) return nullptr;
    if (const int n = CaptureNumber(op); n && n < *lowestCapture) *lowestCapture = n;
    code += kLinkItemLength;
  }
}

bool RunBeforeLiteralForm(const uint8_t* code) {
  int lowestCapture = kMaxCaptureGroups + 1;
  const uint8_t* item = LeadingItem(code, &lowestCapture);
  if (!item) return false;
  const uint8_t* next = nullptr;
  if (*item == OpClass) {
    const uint8_t* suffix = item + LengthOf(OpClass);
    if (!IsRepeatSuffix(*suffix)) return false;
    next = suffix + LengthOf(*suffix);
  } else if (HasFlag(*item, kRepeatOfItem)) {
    next = item + LengthOf(*item);
  } else {
    return false;
  }
  while (*next == OpKet) next += 3;
  return *next == OpChars;
}

bool CollectStartBytes(const uint8_t* group, uint8_t* bitmap, bool caseless,
                       const CharTables* tables, bool utf8, const uint8_t* codeEnd) {
  const Walk w{tables, utf8, codeEnd, false};
  return Collect(w, group, bitmap, caseless);
}

bool CollectLineStartBytes(const uint8_t* group, uint8_t* bitmap, bool caseless,
                           const CharTables* tables, bool utf8) {
  const Walk w{tables, utf8, nullptr, true};
  return Collect(w, group, bitmap, caseless);
}

}  // namespace vre

extern "C" VRE_EXPORT StudyData* vre_study(const CompiledPattern* pattern, int studyOptions,
                                           const char** errorText) {
  // Studying never throws; a caller may pass a null errorText when it does not want the message.
  const char* dummy = nullptr;
  if (errorText == nullptr) errorText = &dummy;
  *errorText = nullptr;
  if (pattern == nullptr || pattern->magic != vre::kPatternMagic) {
    *errorText = vre::kNotCompiled;
    return nullptr;
  }
  if (studyOptions != 0) {
    *errorText = vre::kBadOption;
    return nullptr;
  }
  if (pattern->options & vre::kNothingToGain) return nullptr;
  if (pattern->size <= sizeof(CompiledPattern)) return nullptr;

  uint8_t bitmap[32] = {};
  const uint8_t* code = vre::PatternCode(pattern);
  const uint8_t* end = reinterpret_cast<const uint8_t*>(pattern) + pattern->size;
  if (!vre::CollectStartBytes(code, bitmap, (pattern->options & OptCaseless) != 0, pattern->tables,
                              (pattern->options & OptUtf8) != 0, end)) {
    return nullptr;
  }
  const size_t trieBytes = vre::LiteralTrieSize(pattern);
  auto* study = static_cast<StudyData*>(vre_malloc(sizeof(StudyData) + trieBytes));
  if (study == nullptr) {
    *errorText = vre::kNoMemory;
    return nullptr;
  }
  study->flags = kStudyHasStartBitmap;
  memcpy(study->startBitmap, bitmap, sizeof bitmap);
  int members = 0;
  for (int c = 0; c < 256; ++c) members += (bitmap[c >> 3] >> (c & 7)) & 1;
  study->startByteCount = static_cast<uint8_t>(members < 255 ? members : 255);
  study->scanHints = kScanHintsKnown;
  if (vre::RunBeforeLiteralForm(code)) study->scanHints |= kScanHintRunBeforeLiteral;
  study->trieBytes = static_cast<uint32_t>(trieBytes);
  if (trieBytes) {
    vre::BuildLiteralTrie(pattern, reinterpret_cast<vre::LiteralTrie*>(study + 1));
  }
  return study;
}
