// RegEx: the compile cache, the search and replace drivers and the host-visible methods.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "class_data.h"
#include "host_services.h"

namespace {

// Results of the matcher that stop a search without answering it. A host program must not read
// them as "no match": they are raised as RegExException with these messages.
struct LimitMessage {
  int32_t result;
  const char* text;
};
constexpr LimitMessage kLimitMessages[] = {
    {ResultRecursionLimit, "match recursion limit exceeded"},
    {ResultMatchLimit, "match backtracking limit exceeded"},
};

// Raises the exception for a limit breach; false for every other result.
bool RaiseIfLimit(int32_t result) {
  for (const LimitMessage& limit : kLimitMessages) {
    if (limit.result == result) {
      RaiseHostException("RegExException", limit.text);
      return true;
    }
  }
  return false;
}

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
  workTables = kTablesDefault;
  compiledTables = kTablesDefault;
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

bool RegExData::PreCompilePattern() {
  RegExOptionsData* own = Options();
  if (!own) return false;  // no options object, nothing to compile with
  own->SetRegExCompileOptions();
  gLineEndType = own->lineEndType;
  // Other character tables change what the pattern means, as other options do.
  if (compiledPattern && compiledTables != workTables) DeletePrecompiledData();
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
                                  &errorOffset, TablesBlock(workTables));
    compiledTables = workTables;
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

VUSKobjectStruct* RegExData::Search() {
  PreserveEncoding();
  if (!PreCompilePattern()) return nullptr;
  VUSKobjectStruct* match = VUSKnewInstance("RegExMatch");
  if (!match) {
    RestoreEncoding();
    return nullptr;
  }
  RegExMatchData* found = MatchDataOf(match);
  int32_t count = ResultNoMatch;
  if (StartInTarget(searchStartPosition, target)) {
    count = vre_exec(compiledPattern, studyData, StringText(target),
                     static_cast<int>(StringLength(target)), searchStartPosition,
                     static_cast<int>(Options()->executeOptions), found->MatchVector,
                     kMatchVectorSize);
  }
  found->matchCount = count;
  if (count <= 0) {
    VUSKUnlockObject(match);
    RaiseIfLimit(count);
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

// One replacement step. It is the engine's vre_replace step written out with vre_exec and
// vre_expand, so that a limit breach of the match is told apart from "no match": `stopped` is set
// when the matcher gave up, after the exception has been raised.
bool RegExData::ReplaceOnce(unsigned char* emptyMatch, bool& stopped) {
  int length = static_cast<int>(StringLength(target));
  if (!StartInTarget(searchStartPosition, target)) return false;
  int vector[kMatchVectorSize];
  const char* subject = StringText(target);
  const int count = vre_exec(compiledPattern, studyData, subject, length, searchStartPosition,
                             static_cast<int>(Options()->executeOptions), vector,
                             kMatchVectorSize);
  if (count <= 0) {
    stopped = RaiseIfLimit(count);
    return false;
  }
  int expansionLength = 0;
  char* rewritten = vre_expand(subject, &length, StringText(workReplacement),
                               static_cast<int>(StringLength(workReplacement)), count, vector,
                               &expansionLength);
  if (!rewritten) return false;
  *emptyMatch = vector[0] == vector[1] ? 1 : 0;
  searchStartPosition = vector[0] + expansionLength;
  ReleaseString(target);
  target = VUSKBuildString(rewritten, length);  // takes over the built string's reference
  targetText = kTargetNotScanned;
  vre_free(rewritten);
  return true;
}

namespace {

// Bytes of the rewritten text placed before the unsearched rest of the target in the one-pass
// loop below. The matcher reads at most one byte before the start of a match when the pattern has
// no look-behind; more only make the window's own start unreachable with room to spare.
constexpr int kLookBack = 16;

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

}  // namespace

// Replaces every match in one pass. Done one step at a time, as ReplaceOnce does, every step
// rewrites the whole target, which makes replacing all matches quadratic in their number. Here the
// rewritten part grows in `output`, and each step matches in a window made of the last bytes of the
// rewritten part followed by the part of the target not yet searched: what the matcher reads from
// the window is byte for byte what it would read from the rewritten target at the same step, so
// every match, every expansion and the final text are the same. That holds when the pattern looks
// back at most one byte before the start of a match (no look-behind, which the test on the
// pattern's text rules out conservatively) and the template does not insert the text before or
// after the match; for other patterns and templates `done` stays false and the caller takes the
// step-by-step loop. Returns whether the first step replaced a match.
bool RegExData::ReplaceAllInOnePass(bool& stopped, bool& done) {
  done = false;
  const char* patternText = StringText(workPattern);
  const char* templateText = StringText(workReplacement);
  const size_t templateLength = StringLength(workReplacement);
  if (Contains(patternText, StringLength(workPattern), "(?<") ||
      Contains(templateText, templateLength, "$`") || Contains(templateText, templateLength, "$'")) {
    return false;
  }
  const size_t length = StringLength(target);
  if (!StartInTarget(searchStartPosition, target) || length > static_cast<size_t>(INT32_MAX - kLookBack)) {
    return false;
  }
  // The target's bytes behind room for the look-back bytes.
  char* work = static_cast<char*>(malloc(kLookBack + length + 1));
  if (!work) return false;
  memcpy(work + kLookBack, StringText(target), length);
  ByteBuffer output;
  if (!output.Append(work + kLookBack, static_cast<size_t>(searchStartPosition))) {
    free(work);
    return false;
  }
  done = true;

  size_t rest = static_cast<size_t>(searchStartPosition);  // the target's first byte not yet searched
  const int executeOptions = static_cast<int>(Options()->executeOptions);
  bool first = false;
  for (;;) {
    const size_t back = output.size < static_cast<size_t>(kLookBack) ? output.size : kLookBack;
    char* window = work + kLookBack + rest - back;
    if (back) memcpy(window, output.data + output.size - back, back);
    const int windowLength = static_cast<int>(back + length - rest);
    int vector[kMatchVectorSize];
    const int count = vre_exec(compiledPattern, studyData, window, windowLength,
                               static_cast<int>(back), executeOptions, vector, kMatchVectorSize);
    if (count <= 0) {
      stopped = RaiseIfLimit(count);
      break;
    }
    // The expansion alone: expand against the bytes from the match start on, so that the text
    // before the match is not copied at every step.
    const int matchStart = vector[0];
    const int matchEnd = vector[1];
    int reach = matchEnd;
    for (int i = 0; i < 2 * count; ++i) {
      if (vector[i] > reach) reach = vector[i];
      if (vector[i] >= 0) vector[i] -= matchStart;
    }
    int pieceLength = reach - matchStart;
    int expansionLength = 0;
    char* expanded = vre_expand(window + matchStart, &pieceLength, templateText,
                                static_cast<int>(templateLength), count, vector, &expansionLength);
    if (!expanded) break;
    const size_t before = output.size;
    const bool appended =
        output.Append(window + back, static_cast<size_t>(matchStart) - back) &&
        output.Append(expanded, static_cast<size_t>(expansionLength));
    vre_free(expanded);
    if (!appended) {
      // No memory for this step: it is not made, as when its expansion cannot be built; the
      // steps before it stand.
      output.size = before;
      break;
    }
    first = true;
    rest += static_cast<size_t>(matchEnd) - back;
    if (matchStart == matchEnd) break;  // the loop ends after an empty match has been replaced
  }

  if (first) {
    // The rewritten part, then the target's unsearched rest.
    const size_t newStart = output.size;
    if (output.Append(work + kLookBack + rest, length - rest) &&
        output.size <= static_cast<size_t>(INT32_MAX)) {
      ReleaseString(target);
      target = VUSKBuildString(output.data, static_cast<int>(output.size));
      targetText = kTargetNotScanned;
      searchStartPosition = static_cast<int32_t>(newStart);
    } else {
      first = false;  // no memory for the new text: the target stays as it was
    }
  }
  free(work);
  return first;
}

bool RegExData::Replace() {
  PreserveEncoding();
  if (!PreCompilePattern()) return false;
  unsigned char emptyMatch = 0;
  bool stopped = false;
  bool done = false;
  bool first = false;
  if (Options()->replaceAllMatches == 1) first = ReplaceAllInOnePass(stopped, done);
  if (!done) {
    first = ReplaceOnce(&emptyMatch, stopped);
    if (first && !emptyMatch && Options()->replaceAllMatches == 1) {
      while (ReplaceOnce(&emptyMatch, stopped) && !emptyMatch) {
      }
    }
  }
  // After a limit breach the call fails as a failed compile does: the previous result stands.
  if (stopped) return false;
  RestoreEncoding();
  return first;
}

namespace {

void RegExConstructor(VUSKobjectStruct* object) {
  if (object) Data(object)->Create();
}

void RegExDestructor(VUSKobjectStruct* object) {
  if (object) Data(object)->Destroy();
}

void SetSearchPattern(VUSKobjectStruct* object, uint32_t /*parameter*/, VUSKstringStruct* value) {
  if (!object) return;
  RegExData* data = Data(object);
  AssignString(data->searchPattern, value);
  data->DeletePrecompiledData();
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
