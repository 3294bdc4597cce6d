// RegEx: the whole class in one file. Its data, the compile cache with its key, the encoding steps
// of each operation, the search and replace drivers, the property setters and methods, and the
// class record. It asks the options object for its settings and option bits and the encoding
// policy for its decision; neither calls back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "class_data.h"
#include "host_services.h"

namespace {

// Results of the engine that stop a search without answering it. A host program must not read
// them as "no match": they are raised as RegExException with these messages.
struct FailureMessage {
  int32_t result;
  const char* text;
};
constexpr FailureMessage kFailureMessages[] = {
    {ResultRecursionLimit, "match recursion limit exceeded"},
    {ResultMatchLimit, "match backtracking limit exceeded"},
    {ResultOutOfMemory, "failed to get memory"},
};
constexpr const char* kOutOfMemory = "failed to get memory";
// A replace whose text would be longer than a string can be (INT32_MAX bytes).
constexpr const char* kResultTooLong = "replacement result longer than the largest string";

// Raises the exception for a result that stops the search; false for every other result.
bool RaiseIfFailure(int32_t result) {
  for (const FailureMessage& failure : kFailureMessages) {
    if (failure.result == result) {
      RaiseHostException("RegExException", failure.text);
      return true;
    }
  }
  return false;
}

inline bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr const char* kNullInPattern = "SearchPattern contains a null";

RegExData* Data(VUSKobjectStruct* object) {
  return static_cast<RegExData*>(VUSKGetClassData(object, &RegExClass));
}

RegExMatchData* MatchDataOf(VUSKobjectStruct* match) {
  return static_cast<RegExMatchData*>(VUSKGetClassData(match, &RegExMatchClass));
}

// A start position a host program set outside the target finds nothing and reads nothing.
bool StartInTarget(int32_t start, const VUSKstringStruct* target) {
  return start >= 0 && static_cast<uint32_t>(start) <= StringLength(target);
}

}  // namespace

RegExOptionsData* RegExData::Options() const {
  if (!options) return nullptr;
  return static_cast<RegExOptionsData*>(VUSKGetClassData(options, &RegExOptionsClass));
}

void RegExData::AssignTarget(VUSKstringStruct* value) {
  if (value != target) targetText = kTargetNotScanned;
  AssignString(target, value);
}

void RegExData::Create() {
  compiledPattern = nullptr;
  studyData = nullptr;
  searchStartPosition = 0;
  options = nullptr;
  workPattern = nullptr;
  workReplacement = nullptr;
  target = nullptr;
  targetText = kTargetNotScanned;
  compiledKey = 0;
  // The classes run on a host whose text lines end in line feeds.
  gPlatformEndChar = 10;
  options = VUSKnewInstance("RegExOptions");
  if (RegExOptionsData* own = Options()) {
    own->owner = this;
    own->lineEndType = 0;
  }
}

void RegExData::Destroy() {
  if (RegExOptionsData* own = Options()) {
    // A host program that still holds the options object keeps a free-standing one.
    own->owner = nullptr;
    VUSKUnlockObject(options);
  }
  options = nullptr;
  DeletePrecompiledData();
  ReleaseString(searchPattern);
  ReleaseString(replacementPattern);
  ReleaseString(result);
  ReleaseString(workPattern);
  ReleaseString(workReplacement);
  ReleaseString(target);
}

void RegExData::DeletePrecompiledData() {
  vre_free(compiledPattern);
  vre_free(studyData);
  compiledPattern = nullptr;
  studyData = nullptr;
}

uint16_t CompileKey(uint32_t compileOptions, int32_t lineEndType, unsigned char tables) {
  // The five compile bits the options produce, in bits 0-4: caseless, multiline and dot-all as
  // they are, ungreedy and UTF-8 below them; the line-end type (0-4) in bits 5-7; the tables in
  // bits 8-9.
  static_assert(OptCaseless == 0x1 && OptMultiline == 0x2 && OptDotAll == 0x4 &&
                OptUngreedy == 0x200 && OptUtf8 == 0x800);
  const uint32_t bits = (compileOptions & 0x7) | ((compileOptions & OptUngreedy) ? 0x8 : 0) |
                        ((compileOptions & OptUtf8) ? 0x10 : 0);
  return static_cast<uint16_t>(bits | (static_cast<uint32_t>(lineEndType & 0x7) << 5) |
                               (static_cast<uint32_t>(tables & 0x3) << 8));
}

bool RegExData::PreCompilePattern(unsigned char tables) {
  RegExOptionsData* own = Options();
  if (!own) return false;  // no options object, nothing to compile with
  own->SetRegExCompileOptions();
  gLineEndType = own->lineEndType;
  // Other option bits, another line-end type or other character tables change what the pattern
  // means: the compiled one is stale.
  const uint16_t key = CompileKey(own->compileOptions, own->lineEndType, tables);
  if (compiledPattern && compiledKey != key) DeletePrecompiledData();
  if (compiledPattern) {
    own->SetRegExExecuteOptions();
    return true;
  }
  const char* errorText = nullptr;
  const char* text = StringText(workPattern);
  if (strlen(text) < StringLength(workPattern)) {
    errorText = kNullInPattern;
  } else {
    int errorOffset = 0;
    compiledPattern = vre_compile(text, static_cast<int>(own->compileOptions), &errorText,
                                  &errorOffset, TablesBlock(tables));
    compiledKey = key;
    if (!errorText) studyData = vre_study(compiledPattern, 0, &errorText);
  }
  if (!errorText && compiledPattern) {
    own->SetRegExExecuteOptions();
    return true;
  }
  DeletePrecompiledData();
  RaiseHostException("RegExSearchPatternException", errorText ? errorText : "");
  return false;
}

// The encoding policy applied to this operation's strings (see encoding_policy.cpp): sets
// workPattern, workReplacement, savedEncoding, targetConverted and the options' utf8 flag, may
// replace the target by its UTF-8 conversion, and returns the character tables to compile with.
unsigned char RegExData::PreserveEncoding() {
  AssignString(workPattern, searchPattern);
  AssignString(workReplacement, replacementPattern);
  targetConverted = 0;
  RegExOptionsData* own = Options();
  uint32_t agreed = kEncodingASCIIValue;
  uint32_t tags[3];  // pattern, template, target
  const uint32_t working =
      ChooseWorkingEncoding(workPattern, workReplacement, target, targetText, &agreed, tags);
  savedEncoding = tags[2];
  if (working == kEncodingASCIIValue) {
    if (own) own->utf8 = 0;
    return TablesForEncoding(agreed);
  }
  // A conversion carries no reference for the plug-in until AssignString takes one.
  if (savedEncoding != kEncodingUTF8Value) {
    AssignTarget(VUSKConvertString(target, kEncodingUTF8Value));
    targetConverted = 1;
  }
  if (workPattern && tags[0] != kEncodingUTF8Value)
    AssignString(workPattern, VUSKConvertString(workPattern, kEncodingUTF8Value));
  if (workReplacement && tags[1] != kEncodingUTF8Value)
    AssignString(workReplacement, VUSKConvertString(workReplacement, kEncodingUTF8Value));
  if (own) own->utf8 = 1;
  return kTablesDefault;
}

// The target's encoding for the text handed back: `result` becomes the target, converted back when
// the operation converted it.
void RegExData::RestoreEncoding() {
  if (targetConverted) {
    // The rewritten target of a replace was built from raw bytes: tag it before converting back.
    VUSKSetStringEncoding(target, kEncodingUTF8Value);
    AssignString(result, VUSKConvertString(target, savedEncoding));
  } else {
    VUSKSetStringEncoding(target, savedEncoding);
    AssignString(result, target);
  }
}

VUSKobjectStruct* RegExData::Search() {
  if (!PreCompilePattern(PreserveEncoding())) return nullptr;
  VUSKobjectStruct* match = VUSKnewInstance("RegExMatch");
  if (!match) {
    RestoreEncoding();
    return nullptr;
  }
  RegExMatchData* found = MatchDataOf(match);
  int32_t count = ResultNoMatch;
  if (StartInTarget(searchStartPosition, target)) {
    count = vre_exec(compiledPattern, studyData, StringText(target),
                     static_cast<int>(StringLength(target)), SearchStart(),
                     static_cast<int>(Options()->executeOptions), found->MatchVector,
                     kMatchVectorSize);
  }
  found->matchCount = count;
  if (count <= 0) {
    VUSKUnlockObject(match);
    RaiseIfFailure(count);
    return nullptr;
  }
  found->savedEncoding = savedEncoding;
  found->targetConverted = targetConverted;
  AssignString(found->replacementTemplate, workReplacement);
  AssignString(found->subject, target);
  searchStartPosition = found->MatchVector[1];
  RestoreEncoding();
  return match;
}

// In UTF-8 mode a start position inside a character is taken as the start of the next character,
// so that no search begins with half a character; otherwise the position as it is. Only for a
// position inside the target.
int32_t RegExData::SearchStart() const {
  RegExOptionsData* own = Options();
  if (!own || !own->utf8) return searchStartPosition;
  const unsigned char* text = reinterpret_cast<const unsigned char*>(StringText(target));
  const int32_t length = static_cast<int32_t>(StringLength(target));
  int32_t start = searchStartPosition;
  while (start > 0 && start < length && IsContinuationByte(text[start])) ++start;
  return start;
}

// One replacement step. It is the engine's vre_replace step written out with vre_exec and
// vre_expand, so that a failure of the match is told apart from "no match": `stopped` is set when
// the engine gave up or had no memory, after the exception has been raised.
bool RegExData::ReplaceOnce(unsigned char* emptyMatch, bool& stopped, Rewrites* rewrites) {
  int length = static_cast<int>(StringLength(target));
  if (!StartInTarget(searchStartPosition, target)) return false;
  int vector[kMatchVectorSize];
  const char* subject = StringText(target);
  const int count = vre_exec(compiledPattern, studyData, subject, length, SearchStart(),
                             static_cast<int>(Options()->executeOptions), vector,
                             kMatchVectorSize);
  if (count <= 0) {
    stopped = RaiseIfFailure(count);
    return false;
  }
  int expansionLength = 0;
  char* rewritten = vre_expand(subject, &length, StringText(workReplacement),
                               static_cast<int>(StringLength(workReplacement)), count, vector,
                               &expansionLength);
  if (!rewritten) {
    // No memory for the new text, or it would be longer than a string can be.
    RaiseHostException("RegExException", kOutOfMemory);
    stopped = true;
    return false;
  }
  *emptyMatch = vector[0] == vector[1] ? 1 : 0;
  if (rewrites) {
    rewrites->Add(static_cast<size_t>(vector[0]), static_cast<size_t>(vector[0] + expansionLength),
                  CountUtf8Characters(subject + vector[0], static_cast<size_t>(vector[1] - vector[0])));
  }
  searchStartPosition = vector[0] + expansionLength;
  ReleaseString(target);
  target = VUSKBuildString(rewritten, length);  // takes over the built string's reference
  targetText = kTargetNotScanned;
  vre_free(rewritten);
  return true;
}

namespace {

// Bytes of the rewritten text the matcher may read before a position without look-behind: the
// byte before it for \b and ^, the lead byte of a UTF-8 character for \b in UTF-8 mode.
constexpr size_t kLookBack = 16;

// A growing byte buffer on the process heap; a failed allocation leaves it as it was.
struct ByteBuffer {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  ~ByteBuffer() { free(data); }
  bool Append(const char* bytes, size_t count) {
    if (count > capacity - size) {
      size_t wanted = capacity ? capacity : 256;
      while (wanted - size < count) {
        if (wanted > SIZE_MAX / 2) return false;
        wanted *= 2;
      }
      char* grown = static_cast<char*>(realloc(data, wanted));
      if (!grown) return false;
      data = grown;
      capacity = wanted;
    }
    if (count) memcpy(data + size, bytes, count);
    size += count;
    return true;
  }
};

bool Contains(const char* text, size_t length, const char* what) {
  const size_t n = strlen(what);
  for (size_t i = 0; i + n <= length; ++i) {
    if (memcmp(text + i, what, n) == 0) return true;
  }
  return false;
}

// The bytes before `end` that `steps` look-behind characters step back over, as the matcher steps
// (one byte, then in UTF-8 mode back over continuation bytes), never before `start`.
size_t StepBackBytes(const char* start, const char* end, int steps, bool utf8) {
  const char* p = end;
  for (int i = 0; i < steps && p > start; ++i) {
    --p;
    if (utf8) {
      while (p > start && IsContinuationByte(static_cast<unsigned char>(*p))) --p;
    }
  }
  return static_cast<size_t>(end - p);
}

}  // namespace

// Replaces every match, in one pass over the target. Each step searches the text as the steps
// before it rewrote it, from just after the last inserted replacement; rewriting the whole text at
// every step would make that quadratic in the number of matches. Here the rewritten part grows in
// `output`, and each step matches in a window made of the last bytes of the rewritten part
// followed by the part of the target not yet replaced (kept in `work`, with room in front for
// those bytes): what the matcher reads from the window is byte for byte what it would read from
// the whole rewritten text, because the window holds every byte before the search start that the
// pattern can look at (kLookBack, plus what its look-behinds step back over), or starts where the
// rewritten text starts. A template that inserts the text before the match gets the whole
// rewritten part in front of the match for its expansion, one that inserts the text after it gets
// the target's rest.
//
// After an empty match the next match is looked for at the same place but must not be empty there
// (an anchored search that refuses the empty match); when there is none, the search goes on one
// character further. So every match is replaced and the loop ends.
//
// Returns whether a match was replaced; `stopped` is set when an exception was raised (the engine
// gave up or had no memory, or the text would be too long), and the target then stays as it was.
bool RegExData::ReplaceAll(bool& stopped, Rewrites* rewrites) {
  if (!StartInTarget(searchStartPosition, target)) return false;
  const char* templateText = StringText(workReplacement);
  const size_t templateLength = StringLength(workReplacement);
  const bool wantsBefore = Contains(templateText, templateLength, "$`");
  const bool wantsAfter = Contains(templateText, templateLength, "$'");
  int reach = -1;  // look-behind characters; -1: no bound, the window takes all the output
  if (vre_fullinfo(compiledPattern, nullptr, InfoLookBehind, &reach) != 0) reach = -1;
  const bool utf8 = Options()->utf8 != 0;
  const int executeOptions = static_cast<int>(Options()->executeOptions);
  const size_t length = StringLength(target);
  const size_t start = static_cast<size_t>(SearchStart());
  auto fail = [&stopped](const char* message) {
    RaiseHostException("RegExException", message);
    stopped = true;
  };

  // `work` holds the target's bytes from `rest` on at restPtr, with `room` bytes in front.
  size_t room = kLookBack;
  char* work = static_cast<char*>(malloc(room + length + 1));
  ByteBuffer output;
  if (!work || !output.Append(StringText(target), start)) {
    free(work);
    fail(kOutOfMemory);
    return false;
  }
  memcpy(work + room, StringText(target), length);
  char* restPtr = work + room + start;
  size_t rest = start;       // the target's first byte not yet in `output`
  size_t from = start;       // where the next search starts in the target
  bool afterEmpty = false;   // the last match was empty and ended at `from`
  bool replaced = false;
  size_t lastEnd = 0;        // output length after the last inserted replacement

  for (;;) {
    size_t back = kLookBack;
    if (reach < 0) {
      back = output.size;
    } else if (reach > 0) {
      back += StepBackBytes(output.data, output.data + output.size, reach, utf8);
    }
    if (back > output.size) back = output.size;
    const size_t remaining = length - rest;
    if (back > static_cast<size_t>(restPtr - work)) {
      // More room in front: the rest moves to a larger block, which happens a few times at most.
      size_t wanted = 2 * room > back ? 2 * room : back;
      char* moved = static_cast<char*>(malloc(wanted + remaining + 1));
      if (!moved) {
        fail(kOutOfMemory);
        break;
      }
      memcpy(moved + wanted, restPtr, remaining);
      free(work);
      work = moved;
      room = wanted;
      restPtr = work + room;
    }
    char* window = restPtr - back;
    if (back) memcpy(window, output.data + output.size - back, back);
    const int windowLength = static_cast<int>(back + remaining);
    const int searchFrom = static_cast<int>(back + (from - rest));
    int vector[kMatchVectorSize];
    const int options = afterEmpty ? executeOptions | OptNotEmpty | OptAnchored : executeOptions;
    const int count = vre_exec(compiledPattern, studyData, window, windowLength, searchFrom,
                               options, vector, kMatchVectorSize);
    if (afterEmpty && (count == ResultNoMatch || count == 0)) {
      // No other match here: go on one character further.
      afterEmpty = false;
      if (from >= length) break;
      ++from;
      while (utf8 && from < length && IsContinuationByte(static_cast<unsigned char>(restPtr[from - rest]))) {
        ++from;
      }
      continue;
    }
    if (count <= 0) {
      if (RaiseIfFailure(count)) stopped = true;
      break;
    }
    const int matchStart = vector[0];
    const int matchEnd = vector[1];
    // Bytes up to the match start join the rewritten part; with $` the expansion needs all of it.
    if (!output.Append(window + back, static_cast<size_t>(matchStart) - back)) {
      fail(kOutOfMemory);
      break;
    }
    int regionEnd = matchEnd;  // the subject the expansion needs: up to every group's end
    for (int i = 0; i < 2 * count; ++i) {
      if (vector[i] > regionEnd) regionEnd = vector[i];
    }
    if (wantsAfter) regionEnd = windowLength;
    const char* subject = window + matchStart;
    int shift = -matchStart;
    size_t prefix = output.size;
    if (wantsBefore) {
      // The rewritten part, then the match and what the expansion reads after it.
      if (!output.Append(window + matchStart, static_cast<size_t>(regionEnd - matchStart))) {
        fail(kOutOfMemory);
        break;
      }
      subject = output.data;
      shift = static_cast<int>(prefix) - matchStart;
      if (output.size > static_cast<size_t>(INT32_MAX)) {
        fail(kResultTooLong);
        break;
      }
    }
    for (int i = 0; i < 2 * count; ++i) {
      if (vector[i] >= 0) vector[i] += shift;
    }
    int subjectLength = wantsBefore ? static_cast<int>(output.size) : regionEnd - matchStart;
    int expansionLength = 0;
    char* expanded = vre_expand(subject, &subjectLength, templateText,
                                static_cast<int>(templateLength), count, vector, &expansionLength);
    output.size = prefix;
    if (!expanded) {
      fail(kOutOfMemory);
      break;
    }
    const size_t rewrittenEnd = rest + static_cast<size_t>(matchEnd) - back;
    const bool fits = output.size + static_cast<size_t>(expansionLength) + (length - rewrittenEnd) <=
                      static_cast<size_t>(INT32_MAX);
    const bool appended = fits && output.Append(expanded + (wantsBefore ? prefix : 0),
                                                static_cast<size_t>(expansionLength));
    vre_free(expanded);
    if (!appended) {
      fail(fits ? kOutOfMemory : kResultTooLong);
      break;
    }
    replaced = true;
    lastEnd = output.size;
    if (rewrites) {
      rewrites->Add(prefix, lastEnd,
                    CountUtf8Characters(window + matchStart, static_cast<size_t>(matchEnd - matchStart)));
    }
    restPtr += rewrittenEnd - rest;
    rest = rewrittenEnd;
    from = rest;
    afterEmpty = matchStart == matchEnd;
  }

  if (replaced && !stopped) {
    // The rewritten part, then the target's unreplaced rest. The working copy goes before the
    // host builds its string, so that a large text is never held four times over.
    const bool complete = output.Append(restPtr, length - rest);
    free(work);
    work = nullptr;
    if (complete) {
      ReleaseString(target);
      target = VUSKBuildString(output.data, static_cast<int>(output.size));
      targetText = kTargetNotScanned;
      searchStartPosition = static_cast<int32_t>(lastEnd);
    } else {
      fail(kOutOfMemory);
    }
  }
  free(work);
  return replaced && !stopped;
}

namespace {

// The converted-back result of a replace with the original target's bytes put back everywhere
// outside the replaced matches, or null when that cannot be done. It needs a single-byte target
// encoding and a host converter that maps each byte of it to one character and each character
// back to one byte, in order (an undecodable byte or an unencodable character to one substitute):
// then character n of the UTF-8 text is byte n of the original and of the converted-back result,
// which the lengths confirm before anything is copied. The bytes (`backLength` of them, in a
// malloc block the caller frees) are not yet a host string, so that the caller can let go of the
// converted-back result first.
char* WithOriginalBytes(const char* original, size_t originalLength,
                                    const char* utf8, size_t utf8Length, const char* back,
                                    size_t backLength, const Rewrites& rewrites) {
  if (rewrites.lost || CountUtf8Characters(utf8, utf8Length) != backLength) return nullptr;
  char* patched = static_cast<char*>(malloc(backLength + 1));
  if (!patched) return nullptr;
  memcpy(patched, back, backLength);
  size_t at = 0;        // byte of `utf8` where the next unchanged stretch begins
  size_t written = 0;   // its character in the result, that is its byte in `patched`
  size_t from = 0;      // its byte in the original
  bool fits = true;
  for (size_t i = 0; i <= rewrites.count && fits; ++i) {
    const size_t end = i < rewrites.count ? rewrites.pieces[i].start : utf8Length;
    const size_t characters = CountUtf8Characters(utf8 + at, end - at);
    fits = from + characters <= originalLength;
    if (!fits) break;
    memcpy(patched + written, original + from, characters);
    written += characters;
    from += characters;
    if (i == rewrites.count) break;
    const RewrittenPiece& piece = rewrites.pieces[i];
    written += CountUtf8Characters(utf8 + piece.start, piece.end - piece.start);
    from += piece.matchedCharacters;
    at = piece.end;
  }
  if (fits && from == originalLength && written == backLength) return patched;
  free(patched);
  return nullptr;
}

}  // namespace

void RegExData::RestoreReplacedText(VUSKstringStruct* original, bool replaced,
                                    const Rewrites& rewrites) {
  if (!targetConverted) {
    RestoreEncoding();
    return;
  }
  // The conversion to UTF-8 and back may change bytes the host's converter cannot decode: a
  // replace that replaced nothing hands back the target itself, one that did keeps the original
  // bytes outside the matches.
  if (!replaced) {
    VUSKSetStringEncoding(target, kEncodingUTF8Value);
    AssignString(result, original);
    return;
  }
  RestoreEncoding();
  if (!IsSingleByteEncoding(savedEncoding)) return;
  const size_t length = StringLength(result);
  char* patched = WithOriginalBytes(StringText(original), StringLength(original),
                                    StringText(target), StringLength(target), StringText(result),
                                    length, rewrites);
  if (!patched) return;
  // The converted-back text goes before its patched copy becomes a host string, so that a large
  // text is held once less; should the host build no string, the text is converted back again.
  ReleaseString(result);
  result = VUSKBuildString(patched, static_cast<int>(length));
  free(patched);
  if (!result) {
    RestoreEncoding();
    return;
  }
  VUSKSetStringEncoding(result, savedEncoding);
}

bool RegExData::Replace() {
  // The target as the host program gave it, for the encoding policy to hand back its bytes.
  VUSKstringStruct* original = nullptr;
  AssignString(original, target);
  if (!PreCompilePattern(PreserveEncoding())) {
    ReleaseString(original);
    return false;
  }
  unsigned char emptyMatch = 0;
  bool stopped = false;
  Rewrites rewrites;
  Rewrites* record = targetConverted ? &rewrites : nullptr;
  const bool first = Options()->replaceAllMatches == 1 ? ReplaceAll(stopped, record)
                                                        : ReplaceOnce(&emptyMatch, stopped, record);
  // After a failure the call fails as a failed compile does: the previous result stands.
  if (!stopped) RestoreReplacedText(original, first, rewrites);
  ReleaseString(original);
  return first && !stopped;
}

namespace {

void RegExConstructor(VUSKobjectStruct* object) {
  if (object) Data(object)->Create();
}

void RegExDestructor(VUSKobjectStruct* object) {
  if (object) Data(object)->Destroy();
}

// Every assignment discards the compiled pattern, also one of the same text.
void SetSearchPattern(VUSKobjectStruct* object, uint32_t /*parameter*/, VUSKstringStruct* value) {
  if (!object) return;
  RegExData* data = Data(object);
  AssignString(data->searchPattern, value);
  data->DeletePrecompiledData();
}

// Options: copies the given object's settings into the RegEx's own options object; the given
// object itself is not kept. A copied setting that shapes compiling makes the compiled pattern
// stale through the cache key at the next operation.
void SetRegExOptions(VUSKobjectStruct* object, uint32_t /*parameter*/, VUSKobjectStruct* source) {
  if (!object || !source) return;
  RegExData* data = Data(object);
  RegExOptionsData* own = data->Options();
  if (!own) return;  // the host could not create the RegEx's own options
  own->owner = data;
  own->CopySettingsFrom(*static_cast<const RegExOptionsData*>(
      VUSKGetClassData(source, &RegExOptionsClass)));
}

VUSKobjectStruct* SearchFrom(VUSKobjectStruct* object, VUSKstringStruct* targetString,
                             int32_t start) {
  if (!object) return nullptr;
  RegExData* data = Data(object);
  data->AssignTarget(targetString);
  data->searchStartPosition = start;
  return data->Search();
}

VUSKobjectStruct* SearchTarget(VUSKobjectStruct* object, VUSKstringStruct* targetString) {
  return SearchFrom(object, targetString, 0);
}

VUSKobjectStruct* SearchAgain(VUSKobjectStruct* object) {
  if (!object) return nullptr;
  RegExData* data = Data(object);
  if (!data->target) return nullptr;
  return data->Search();
}

// The Replace methods hand the host a reference of its own on the result.
VUSKstringStruct* ReturnResult(RegExData* data) {
  if (data->result) VUSKLockString(data->result);
  return data->result;
}

VUSKstringStruct* ReplaceFrom(VUSKobjectStruct* object, VUSKstringStruct* targetString,
                              int32_t start) {
  if (!object) return NewEmptyString();
  RegExData* data = Data(object);
  data->AssignTarget(targetString);
  data->searchStartPosition = start;
  data->Replace();
  return ReturnResult(data);
}

VUSKstringStruct* ReplaceTarget(VUSKobjectStruct* object, VUSKstringStruct* targetString) {
  return ReplaceFrom(object, targetString, 0);
}

VUSKstringStruct* ReplaceAgain(VUSKobjectStruct* object) {
  if (!object) return NewEmptyString();
  RegExData* data = Data(object);
  if (!data->target) return NewEmptyString();
  data->Replace();
  return ReturnResult(data);
}

constexpr intptr_t kHostField = -1;  // getter or setter: the host accesses the field itself

template <typename F>
intptr_t Setter(F* function) {
  return reinterpret_cast<intptr_t>(function);
}

template <typename F>
void* Method(F* function) {
  return reinterpret_cast<void*>(function);
}

// The pattern and the options have setters (both can make the compiled pattern stale); the
// template and the start position are plain fields.
PropertyEntry gRegExProperties[] = {
    // first name                   type            flags getter      setter                     parameter                                 reserved
    {0, "SearchPattern",       "String",       4, kHostField, Setter(&SetSearchPattern), offsetof(RegExData, searchPattern),       {0, 0, 0}},
    {0, "ReplacementPattern",  "String",       4, kHostField, kHostField,                offsetof(RegExData, replacementPattern),  {0, 0, 0}},
    {0, "Options",             "RegExOptions", 4, kHostField, Setter(&SetRegExOptions),  offsetof(RegExData, options),             {0, 0, 0}},
    {0, "SearchStartPosition", "Integer",      4, kHostField, kHostField,                offsetof(RegExData, searchStartPosition), {0, 0, 0}},
};

// Search and replace, each with a new target, a new target and start, or the stored ones.
MethodEntry gRegExMethods[] = {
    // function               second declaration                                                                        flags
    {Method(&SearchTarget),  0, "Search(TargetString as String) as RegExMatch",                                  4},
    {Method(&SearchFrom),    0, "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",  4},
    {Method(&SearchAgain),   0, "Search() as RegExMatch",                                                        4},
    {Method(&ReplaceTarget), 0, "Replace(TargetString as String) as String",                                     4},
    {Method(&ReplaceFrom),   0, "Replace(TargetString as String, SearchStartPosition as Integer) as String",     4},
    {Method(&ReplaceAgain),  0, "Replace() as String",                                                           4},
};

}  // namespace

VUSKclassDefinition RegExClass = {
    9,                                  // version
    "RegEx",                            // name
    nullptr,                            // superclassName
    sizeof(RegExData),                  // dataSize
    0,                                  // dataOffset, filled by the host
    &RegExConstructor,                  // constructor
    &RegExDestructor,                   // destructor
    gRegExProperties,                   // properties
    sizeof(gRegExProperties) / sizeof(gRegExProperties[0]),  // propertyCount
    gRegExMethods,                      // methods
    sizeof(gRegExMethods) / sizeof(gRegExMethods[0]),        // methodCount
    {0, 0, 0, 0, 0, 0, 0, 0, 0},        // reserved1
    0,                                  // flags
    {0, 0, 0, 0},                       // reserved2
};
