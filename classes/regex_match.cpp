// RegExMatch: one successful search. It holds its own references to the text searched and to the
// template of the time, so it outlives the RegEx that made it.
#include "class_data.h"
#include "host_services.h"

namespace {

// An expansion or a substring copy the engine could not get memory for.
constexpr const char* kNoMemory = "failed to get memory";

// Sub-expressions a 150-entry match vector can report: 0 to 49.
constexpr uint32_t kHighestMatchNumber = 49;

RegExMatchData* MatchData(VUSKobjectStruct* object) {
  return static_cast<RegExMatchData*>(VUSKGetClassData(object, &RegExMatchClass));
}

bool InRange(const RegExMatchData* data, int32_t number) {
  return static_cast<uint32_t>(number) <= kHighestMatchNumber && number < data->matchCount;
}

void RegExMatchConstructor(VUSKobjectStruct* object) {
  if (!object) return;
  RegExMatchData* data = MatchData(object);
  data->subject = nullptr;
  data->replacementTemplate = nullptr;
}

void RegExMatchDestructor(VUSKobjectStruct* object) {
  if (!object) return;
  RegExMatchData* data = MatchData(object);
  ReleaseString(data->replacementTemplate);
  ReleaseString(data->subject);
}

// Text taken from the match, built from raw bytes, in the encoding the host program gave the
// target: tagged with it in byte mode; converted back to it from UTF-8 when the search converted
// the target. The reference on the conversion is taken before the built string is dropped, so that
// a host that answers with the same string does not lose it.
VUSKstringStruct* HandBack(const RegExMatchData* data, VUSKstringStruct* built) {
  if (!data->targetConverted) {
    VUSKSetStringEncoding(built, data->savedEncoding);
    return built;
  }
  VUSKSetStringEncoding(built, kEncodingUTF8Value);
  VUSKstringStruct* converted = nullptr;
  AssignString(converted, VUSKConvertString(built, data->savedEncoding));
  VUSKUnlockString(built);
  return converted;
}

// The expanded template alone, in the target's encoding (see HandBack).
VUSKstringStruct* Expand(RegExMatchData* data, VUSKstringStruct* templateString) {
  // A match the host program made itself has no match to expand against.
  if (data->matchCount < 1) return NewEmptyString();
  int length = static_cast<int>(StringLength(data->subject));
  int expansionLength = 0;
  char* rewritten = vre_expand(StringText(data->subject), &length, StringText(templateString),
                               static_cast<int>(StringLength(templateString)), data->matchCount,
                               data->MatchVector, &expansionLength);
  if (!rewritten) {
    RaiseHostException("RegExException", kNoMemory);
    return NewEmptyString();
  }
  VUSKstringStruct* expansion = VUSKBuildString(rewritten + data->MatchVector[0], expansionLength);
  vre_free(rewritten);
  return HandBack(data, expansion);
}

VUSKstringStruct* MatchReplaceStored(VUSKobjectStruct* object) {
  if (!object) return NewEmptyString();
  RegExMatchData* data = MatchData(object);
  return Expand(data, data->replacementTemplate);
}

VUSKstringStruct* MatchReplaceWith(VUSKobjectStruct* object, VUSKstringStruct* templateString) {
  if (!object) return NewEmptyString();
  return Expand(MatchData(object), templateString);
}

VUSKstringStruct* SubExpressionString(VUSKobjectStruct* object, int32_t number) {
  if (!object) {
    RaiseHostException("NilObjectException");
    return NewEmptyString();
  }
  RegExMatchData* data = MatchData(object);
  if (!InRange(data, number)) {
    RaiseHostException("OutOfBoundsException");
    return NewEmptyString();
  }
  const char* copy = nullptr;
  const int length =
      vre_get_substring(StringText(data->subject), data->MatchVector, data->matchCount, number, &copy);
  if (length < 0) {  // the heap could not supply the copy
    RaiseHostException("RegExException", kNoMemory);
    return NewEmptyString();
  }
  VUSKstringStruct* built = VUSKBuildString(copy, length);
  vre_free(const_cast<char*>(copy));
  return HandBack(data, built);
}

int32_t SubExpressionStartB(VUSKobjectStruct* object, int32_t number) {
  if (!object) {
    RaiseHostException("NilObjectException");
    return -1;
  }
  RegExMatchData* data = MatchData(object);
  if (!InRange(data, number)) {
    RaiseHostException("OutOfBoundsException");
    return -1;
  }
  return data->MatchVector[2 * number];
}

constexpr intptr_t kHostField = -1;  // getter: the host loads the field itself
constexpr intptr_t kReadOnly = 0;    // setter: host programs cannot assign the property

template <typename F>
void* Method(F* function) {
  return reinterpret_cast<void*>(function);
}

// One read-only property: the number of offset pairs the search reported.
PropertyEntry gRegExMatchProperties[] = {
    // first name                  type       flags getter      setter     parameter                              reserved
    {0, "SubExpressionCount", "Integer", 4, kHostField, kReadOnly, offsetof(RegExMatchData, matchCount), {0, 0, 0}},
};

// Template expansion against the match, and the text and position of each sub-expression.
MethodEntry gRegExMatchMethods[] = {
    // function                      second declaration                                                  flags
    {Method(&MatchReplaceStored),  0, "Replace() as String",                                     4},
    {Method(&MatchReplaceWith),    0, "Replace(ReplacementPattern as string) as String",         4},
    {Method(&SubExpressionString), 0, "SubExpressionString(MatchNumber as Integer) as String",   4},
    {Method(&SubExpressionStartB), 0, "SubExpressionStartB(MatchNumber as Integer) as Integer",  4},
};

}  // namespace

VUSKclassDefinition RegExMatchClass = {
    9,                                  // version
    "RegExMatch",                       // name
    nullptr,                            // superclassName
    sizeof(RegExMatchData),             // dataSize
    0,                                  // dataOffset, filled by the host
    &RegExMatchConstructor,             // constructor
    &RegExMatchDestructor,              // destructor
    gRegExMatchProperties,              // properties
    sizeof(gRegExMatchProperties) / sizeof(gRegExMatchProperties[0]),  // propertyCount
    gRegExMatchMethods,                 // methods
    sizeof(gRegExMatchMethods) / sizeof(gRegExMatchMethods[0]),        // methodCount
    {0, 0, 0, 0, 0, 0, 0, 0, 0},        // reserved1
    0,                                  // flags
    {0, 0, 0, 0},                       // reserved2
};
