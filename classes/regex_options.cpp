// RegExOptions: the settings of a RegEx and their engine option bits. Whether a change makes a
// compiled pattern stale is the RegEx's own question (its compile-cache key), asked before each
// operation; the options never reach back into the RegEx.
#include "class_data.h"
#include "host_services.h"

namespace {

RegExOptionsData* OptionsData(VUSKobjectStruct* object) {
  return static_cast<RegExOptionsData*>(VUSKGetClassData(object, &RegExOptionsClass));
}

// The documented range of line-end types; anything else stands for the default.
int32_t LimitLineEndType(int32_t value) { return (value >= 0 && value <= 4) ? value : 0; }

void RegExOptionsConstructor(VUSKobjectStruct* object) {
  if (!object) return;
  RegExOptionsData* data = OptionsData(object);
  // Case-insensitive and multi-line by default: a host program gets Perl's /im unless it asks.
  data->owner = nullptr;
  data->caseSensitive = 0;
  data->treatTargetAsOneLine = 0;
  data->dotMatchAll = 0;
  data->greedy = 1;
  data->lineEndType = 0;
  data->utf8 = 0;
  data->stringBeginIsLineBegin = 1;
  data->stringEndIsLineEnd = 1;
  data->matchEmpty = 1;
  data->replaceAllMatches = 0;
}

// Releases nothing.
void RegExOptionsDestructor(VUSKobjectStruct* object) {
  if (!object) return;
  (void)OptionsData(object);
}

void SetLineEndType(VUSKobjectStruct* object, uint32_t /*parameter*/, int32_t value) {
  if (!object) return;
  OptionsData(object)->ApplyLineEndType(value);
}

}  // namespace

void RegExOptionsData::SetRegExCompileOptions() {
  uint32_t bits = 0;
  if (!caseSensitive) bits |= OptCaseless;
  if (!treatTargetAsOneLine) bits |= OptMultiline;
  if (dotMatchAll) bits |= OptDotAll;
  if (!greedy) bits |= OptUngreedy;
  if (utf8) bits |= OptUtf8;
  compileOptions = bits;
}

void RegExOptionsData::SetRegExExecuteOptions() {
  uint32_t bits = 0;
  if (!stringBeginIsLineBegin) bits |= OptNotBol;
  if (!stringEndIsLineEnd) bits |= OptNotEol;
  if (!matchEmpty) bits |= OptNotEmpty;
  executeOptions = bits;
}

void RegExOptionsData::ApplyLineEndType(int32_t value) { lineEndType = LimitLineEndType(value); }

void RegExOptionsData::CopySettingsFrom(const RegExOptionsData& from) {
  caseSensitive = from.caseSensitive;
  treatTargetAsOneLine = from.treatTargetAsOneLine;
  dotMatchAll = from.dotMatchAll;
  greedy = from.greedy;
  utf8 = from.utf8;  // set afresh by the encoding policy before every compile
  ApplyLineEndType(from.lineEndType);
  replaceAllMatches = from.replaceAllMatches;
  stringBeginIsLineBegin = from.stringBeginIsLineBegin;
  stringEndIsLineEnd = from.stringEndIsLineEnd;
  matchEmpty = from.matchEmpty;
}

namespace {

constexpr intptr_t kHostField = -1;  // getter or setter: the host accesses the field itself

template <typename F>
intptr_t Setter(F* function) {
  return reinterpret_cast<intptr_t>(function);
}

// Every setting is a plain field but LineEndType, whose setter range-limits the value.
PropertyEntry gRegExOptionsProperties[] = {
    // first name                      type       flags getter      setter                  parameter                                             reserved
    {0, "DotMatchAll",            "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, dotMatchAll),            {0, 0, 0}},
    {0, "CaseSensitive",          "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, caseSensitive),          {0, 0, 0}},
    {0, "ReplaceAllMatches",      "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, replaceAllMatches),      {0, 0, 0}},
    {0, "StringBeginIsLineBegin", "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, stringBeginIsLineBegin), {0, 0, 0}},
    {0, "StringEndIsLineEnd",     "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, stringEndIsLineEnd),     {0, 0, 0}},
    {0, "MatchEmpty",             "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, matchEmpty),             {0, 0, 0}},
    {0, "TreatTargetAsOneLine",   "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, treatTargetAsOneLine),   {0, 0, 0}},
    {0, "Greedy",                 "Boolean", 4, kHostField, kHostField,             offsetof(RegExOptionsData, greedy),                 {0, 0, 0}},
    {0, "LineEndType",            "Integer", 4, kHostField, Setter(&SetLineEndType), offsetof(RegExOptionsData, lineEndType),           {0, 0, 0}},
};

}  // namespace

VUSKclassDefinition RegExOptionsClass = {
    9,                                  // version
    "RegExOptions",                     // name
    nullptr,                            // superclassName
    sizeof(RegExOptionsData),           // dataSize
    0,                                  // dataOffset, filled by the host
    &RegExOptionsConstructor,           // constructor
    &RegExOptionsDestructor,            // destructor
    gRegExOptionsProperties,            // properties
    sizeof(gRegExOptionsProperties) / sizeof(gRegExOptionsProperties[0]),  // propertyCount
    nullptr,                            // methods
    0,                                  // methodCount
    {0, 0, 0, 0, 0, 0, 0, 0, 0},        // reserved1
    0,                                  // flags
    {0, 0, 0, 0},                       // reserved2
};
