// The class data records of RegEx, RegExOptions and RegExMatch, the five exported class records and
// the encoding constants. A data record lies inside each host object at the class's dataOffset and
// is zero-filled by the host before the constructor runs; the host reads and writes some of its
// fields itself at the byte positions the property tables give, so the field order and widths are
// part of the interface. The documented 32-bit layout is checked below; other builds take sizes and
// positions from sizeof/offsetof.
#ifndef VUSK_CLASSES_CLASS_DATA_H
#define VUSK_CLASSES_CLASS_DATA_H

#include <stddef.h>
#include <stdint.h>

#include "vre.h"
#include "vusk_records.h"

extern "C" {
VUSK_EXPORT extern VUSKclassDefinition RegExClass;
VUSK_EXPORT extern VUSKclassDefinition RegExOptionsClass;
VUSK_EXPORT extern VUSKclassDefinition RegExMatchClass;
VUSK_EXPORT extern VUSKclassDefinition RegExExceptionClass;
VUSK_EXPORT extern VUSKclassDefinition RegExSearchPatternExceptionClass;

// Host encoding identifiers the plug-in knows by name.
VUSK_EXPORT extern const uint32_t kEncodingUnknown;   // 65535
VUSK_EXPORT extern const uint32_t kEncodingASCII;     // 1536
VUSK_EXPORT extern const uint32_t kEncodingMacRoman;  // 0
VUSK_EXPORT extern const uint32_t kEncodingUTF8;      // 0x08000100
}

// The same values for use in constant expressions inside the plug-in.
inline constexpr uint32_t kEncodingUnknownValue = 0xFFFF;
inline constexpr uint32_t kEncodingASCIIValue = 0x600;
inline constexpr uint32_t kEncodingMacRomanValue = 0;
inline constexpr uint32_t kEncodingUTF8Value = 0x08000100;

// Entries of a match vector: 50 offset pairs and the matcher's working third.
inline constexpr int kMatchVectorSize = 150;

struct RegExData;

// Where a replace in UTF-8 mode rewrote the converted target: for each replaced match, in order,
// the byte range of its expansion in the rewritten UTF-8 text and the number of characters the
// match spanned. The encoding policy uses it to hand back the original bytes around the matches.
struct RewrittenPiece {
  size_t start;
  size_t end;
  size_t matchedCharacters;
};
struct Rewrites {
  RewrittenPiece* pieces = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  bool lost = false;  // a piece could not be recorded (no memory): the list is incomplete

  Rewrites() = default;
  Rewrites(const Rewrites&) = delete;
  Rewrites& operator=(const Rewrites&) = delete;
  ~Rewrites();
  void Add(size_t start, size_t end, size_t matchedCharacters);
};

// Characters of UTF-8 text: the bytes that are not continuation bytes.
size_t CountUtf8Characters(const char* text, size_t length);

// RegExOptions: the settings that shape compiling and matching. The object knows nothing of the
// compile cache: a RegEx compares its cache key with these settings before each operation.
struct RegExOptionsData {
  RegExData* owner;                      // the RegEx that owns this object, or null; never read
                                         // back by the options
  unsigned char caseSensitive;           // CaseSensitive
  unsigned char treatTargetAsOneLine;    // TreatTargetAsOneLine
  unsigned char dotMatchAll;             // DotMatchAll
  unsigned char greedy;                  // Greedy
  int32_t lineEndType;                   // LineEndType, 0 to 4
  unsigned char utf8;                    // set by the encoding policy before each compile
  uint32_t compileOptions;               // compile bits as last computed
  unsigned char stringBeginIsLineBegin;  // StringBeginIsLineBegin
  unsigned char stringEndIsLineEnd;      // StringEndIsLineEnd
  unsigned char matchEmpty;              // MatchEmpty
  uint32_t executeOptions;               // execute bits as last computed
  unsigned char replaceAllMatches;       // ReplaceAllMatches; the replace loop wants exactly 1

  void SetRegExCompileOptions();
  void SetRegExExecuteOptions();
  // Range-limits and stores a line-end type.
  void ApplyLineEndType(int32_t value);
  // The settings an assignment to a RegEx's Options copies: all but the owner and the computed
  // option bits.
  void CopySettingsFrom(const RegExOptionsData& source);
};

// The compile-cache key: what a compiled pattern depends on besides the pattern's text, whose
// every assignment discards the compiled pattern at once. It packs the compile option bits, the
// line-end type (which fixes the byte \n stands for) and the character tables into the two bytes
// the class data has for it.
uint16_t CompileKey(uint32_t compileOptions, int32_t lineEndType, unsigned char tables);

// RegEx: pattern, template, options, target and start position, with the compile cache.
struct RegExData {
  CompiledPattern* compiledPattern;      // owned; null while not compiled
  StudyData* studyData;                  // owned; may be null also when compiled
  uint32_t savedEncoding;                // the target's encoding at the start of the last operation
  unsigned char targetConverted;         // the last operation converted the target to UTF-8
  unsigned char targetText;              // what a scan of target's bytes found (a TargetText)
  uint16_t compiledKey;                  // the CompileKey compiledPattern was compiled with
  VUSKobjectStruct* options;             // Options: the RegEx's own RegExOptions, one reference
  VUSKstringStruct* searchPattern;       // SearchPattern
  VUSKstringStruct* replacementPattern;  // ReplacementPattern, written by the host
  VUSKstringStruct* result;              // what the Replace methods return
  VUSKstringStruct* workPattern;         // the pattern as compiled (maybe its UTF-8 conversion)
  VUSKstringStruct* workReplacement;     // the template as used (maybe its UTF-8 conversion)
  VUSKstringStruct* target;              // the text searched; after a replace, the rewritten text
  int32_t searchStartPosition;           // SearchStartPosition

  void Create();
  void Destroy();
  void DeletePrecompiledData();
  // The compile cache: compiles, unless the pattern compiled last has the key of this operation.
  bool PreCompilePattern(unsigned char tables);
  VUSKobjectStruct* Search();
  // `rewrites`, when given, receives where the matches were replaced.
  bool ReplaceOnce(unsigned char* emptyMatch, bool& stopped, Rewrites* rewrites);
  bool ReplaceAll(bool& stopped, Rewrites* rewrites);
  // searchStartPosition as a search uses it (in UTF-8 mode never inside a character).
  int32_t SearchStart() const;
  bool Replace();
  // Returns the character tables of the operation (a ByteTables).
  unsigned char PreserveEncoding();
  void RestoreEncoding();
  // RestoreEncoding after a replace; `original` is the target as the host program gave it.
  void RestoreReplacedText(VUSKstringStruct* original, bool replaced, const Rewrites& rewrites);
  RegExOptionsData* Options() const;
  // AssignString on `target`, forgetting what is known of the old text.
  void AssignTarget(VUSKstringStruct* value);
};

// What the plain-ASCII scan found in the bytes of a RegEx's target. A host string's bytes never
// change while the RegEx holds its reference, so the answer stands until `target` holds another
// handle; a program that searches one long text again and again then scans it once, not once per
// search.
enum TargetText : unsigned char { kTargetNotScanned = 0, kTargetPlainASCII = 1, kTargetNotASCII = 2 };

// The character tables a pattern is compiled with. Byte mode judges every byte by the tables of the
// one single-byte encoding the strings agree on; UTF-8 mode, ASCII, Mac OS Roman and "unknown" use
// the built-in default tables.
enum ByteTables : unsigned char {
  kTablesDefault = 0,
  kTablesLatin1 = 1,
  kTablesCP1252 = 2,
  kTablesCP437 = 3,
};
// The tables of a single-byte encoding identifier (kTablesDefault for any other), and the block
// vre_compile takes for them (null for the default tables).
ByteTables TablesForEncoding(uint32_t encoding);
const CharTables* TablesBlock(unsigned char tables);

// RegExMatch: the result of one successful search.
struct RegExMatchData {
  int32_t MatchVector[kMatchVectorSize];  // offset pairs filled by vre_exec
  uint32_t savedEncoding;                 // the target's encoding before the search
  unsigned char targetConverted;          // the search converted the target to UTF-8
  VUSKstringStruct* subject;              // the text searched, one reference
  VUSKstringStruct* replacementTemplate;  // the template current at the search, or null
  int32_t matchCount;                     // SubExpressionCount: what vre_exec returned
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(RegExOptionsData) == 32);
static_assert(offsetof(RegExOptionsData, caseSensitive) == 4);
static_assert(offsetof(RegExOptionsData, treatTargetAsOneLine) == 5);
static_assert(offsetof(RegExOptionsData, dotMatchAll) == 6);
static_assert(offsetof(RegExOptionsData, greedy) == 7);
static_assert(offsetof(RegExOptionsData, lineEndType) == 8);
static_assert(offsetof(RegExOptionsData, utf8) == 12);
static_assert(offsetof(RegExOptionsData, compileOptions) == 16);
static_assert(offsetof(RegExOptionsData, stringBeginIsLineBegin) == 20);
static_assert(offsetof(RegExOptionsData, stringEndIsLineEnd) == 21);
static_assert(offsetof(RegExOptionsData, matchEmpty) == 22);
static_assert(offsetof(RegExOptionsData, executeOptions) == 24);
static_assert(offsetof(RegExOptionsData, replaceAllMatches) == 28);

static_assert(sizeof(RegExData) == 48);
static_assert(offsetof(RegExData, savedEncoding) == 8);
static_assert(offsetof(RegExData, targetConverted) == 12);
static_assert(offsetof(RegExData, targetText) == 13);  // in the padding before `options`
static_assert(offsetof(RegExData, compiledKey) == 14);  // in the padding before `options`
static_assert(offsetof(RegExData, options) == 16);
static_assert(offsetof(RegExData, searchPattern) == 20);
static_assert(offsetof(RegExData, replacementPattern) == 24);
static_assert(offsetof(RegExData, result) == 28);
static_assert(offsetof(RegExData, target) == 40);
static_assert(offsetof(RegExData, searchStartPosition) == 44);

static_assert(sizeof(RegExMatchData) == 620);
static_assert(offsetof(RegExMatchData, savedEncoding) == 600);
static_assert(offsetof(RegExMatchData, targetConverted) == 604);
static_assert(offsetof(RegExMatchData, subject) == 608);
static_assert(offsetof(RegExMatchData, replacementTemplate) == 612);
static_assert(offsetof(RegExMatchData, matchCount) == 616);
#endif

// The only way a string field changes: drop the old handle's reference, take one on the new.
void AssignString(VUSKstringStruct*& field, VUSKstringStruct* value);
// Drops the field's reference, if it holds a handle, and clears it.
void ReleaseString(VUSKstringStruct*& field);

// Creates an instance of the named host exception class and raises it; nothing when the host
// cannot create one. With a message, a fresh string is stored in the exception's message slot.
void RaiseHostException(const char* className, const char* message = nullptr);
// A new empty string: the failure value of the methods that return text.
VUSKstringStruct* NewEmptyString();

// The encoding policy's working decision: 1536 (use the strings as they are) or UTF-8 mode.
// `targetText` remembers the scan of the target's bytes across calls (see TargetText). With 1536,
// `agreed` (when given) receives the encoding the strings agree on: the identifier of one that is
// not plain ASCII, or 1536 when all three are. `tags` (when given) receives the three strings'
// encoding identifiers as read, so that the caller need not ask the host again.
uint32_t ChooseWorkingEncoding(VUSKstringStruct* pattern, VUSKstringStruct* replacement,
                               VUSKstringStruct* target, unsigned char& targetText,
                               uint32_t* agreed = nullptr, uint32_t* tags = nullptr);
bool IsSingleByteEncoding(uint32_t encoding);
bool IsSupportedEncoding(uint32_t encoding);
bool IsPlainASCII(VUSKstringStruct* s, uint32_t& encoding);
bool EncodingsAgree(uint32_t a, uint32_t b, uint32_t c);

#endif  // VUSK_CLASSES_CLASS_DATA_H
