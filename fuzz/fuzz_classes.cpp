// Drives the classes of the built plug-in through the reference host, as a host program would: a
// random pattern, template and target, each with a random encoding tag, random options and start
// positions, and a random sequence of calls (searches, replaces, the match's methods, option and
// property changes, allocation failures). Nothing may crash or read outside its memory, every
// offset a match reports lies inside its text, and at the end of each input the host's accounting
// must be clean: no string or object left alive, none released twice.
//
// Input: three bytes choose the encodings of pattern, template and target; then the pattern, the
// template and the target, each up to a zero byte; the rest is the call sequence, one byte per
// call followed by the bytes its arguments take.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "refhost.h"

namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;

// Tags the policy treats differently: single-byte ones, UTF-8, UTF-16 (rejected), unknown.
constexpr uint32_t kEncodings[] = {0x0, 0x201, 0x400, 0x500, 0x600, 0xFFFF, 0x08000100, 0x100};

constexpr const char* kSearch1 = "Search(TargetString as String) as RegExMatch";
constexpr const char* kSearch2 =
    "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch";
constexpr const char* kSearch0 = "Search() as RegExMatch";
constexpr const char* kReplace1 = "Replace(TargetString as String) as String";
constexpr const char* kReplace2 =
    "Replace(TargetString as String, SearchStartPosition as Integer) as String";
constexpr const char* kReplace0 = "Replace() as String";
constexpr const char* kMatchReplace0 = "Replace() as String";
constexpr const char* kMatchReplace1 = "Replace(ReplacementPattern as string) as String";
constexpr const char* kSubString = "SubExpressionString(MatchNumber as Integer) as String";
constexpr const char* kSubStart = "SubExpressionStartB(MatchNumber as Integer) as Integer";

constexpr const char* kBooleanOptions[] = {
    "CaseSensitive", "TreatTargetAsOneLine", "DotMatchAll", "Greedy", "StringBeginIsLineBegin",
    "StringEndIsLineEnd", "MatchEmpty", "ReplaceAllMatches"};

// The input read from the front; past its end every byte reads as zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view UpToZero() {
    const size_t start = at_;
    while (at_ < size_ && data_[at_] != 0) ++at_;
    std::string_view text(reinterpret_cast<const char*>(data_ + start), at_ - start);
    if (at_ < size_) ++at_;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

Host& TheHost() {
  static Host* host = [] {
    Host* made = new Host();
    if (!made->Load(VUSK_PLUGIN_PATH).ok()) abort();
    return made;
  }();
  return *host;
}

// A start position: mostly inside the text, now and then just outside it or negative.
int32_t Position(Reader& in, size_t textLength) {
  const uint8_t b = in.Byte();
  if (b == 0xFF) return -1;
  return static_cast<int32_t>(b % (textLength + 2));
}


// The match answers for every sub-expression it reports: a start offset or -1, its text and the
// expansion of a template that reads the whole text.
void CheckMatch(Host& host, const Held& match) {
  if (match.IsNil()) return;
  if (host.ClassName(match) != "RegExMatch") abort();
  vusk::refhost::Result count = host.Get(match, "SubExpressionCount");
  if (!count.ok()) abort();
  const int32_t n = count.value.value().integer;
  if (n < 1 || n > 75) abort();  // at most the 150-entry vector's pairs
  Held whole = host.NewString("$`$&$'");
  vusk::refhost::Result subject = host.Call(match, kMatchReplace1, {whole});
  if (!subject.ok()) abort();
  (void)host.TakeException();
  for (int32_t g = 0; g < n; ++g) {
    vusk::refhost::Result start = host.Call(match, kSubStart, {Value::Int(g)});
    if (!start.ok()) abort();
    const int32_t s = start.value.value().integer;
    if (s < -1 || (g == 0 && s < 0)) abort();
    if (g < 50 && !host.Call(match, kSubString, {Value::Int(g)}).ok()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  Reader in(data, size);
  const uint32_t patternEncoding = kEncodings[in.Byte() % 8];
  const uint32_t templateEncoding = kEncodings[in.Byte() % 8];
  const uint32_t targetEncoding = kEncodings[in.Byte() % 8];
  const std::string_view pattern = in.UpToZero();
  std::string replacement(in.UpToZero());
  const std::string_view text = in.UpToZero();
  // A template that inserts the text before or after the match grows a replace-all result by
  // the whole text at every match, exponentially with $` (every expansion holds all the
  // expansions before it). That is right, up to the largest string, but slow: such templates are
  // kept for short targets and templates only, and otherwise insert the match.
  const auto insertsText = [&replacement] {
    return replacement.find("$`") != std::string::npos || replacement.find("$'") != std::string::npos;
  };
  if ((text.size() > 4 || replacement.size() > 8) && insertsText()) {
    for (size_t at = 0; (at = replacement.find('$', at)) != std::string::npos; ++at) {
      if (at + 1 < replacement.size() && (replacement[at + 1] == '`' || replacement[at + 1] == '\'')) {
        replacement[at + 1] = '&';
      }
    }
  }
  // With such a template one replace-all of a text of n bytes can double it n times, so the
  // calls stop at a text of a few bytes.
  const size_t grownLimit = insertsText() ? 16u : (256u << 10);
  {
    Held regex = host.New("RegEx");
    if (regex.IsNil()) abort();
    Held patternString = host.NewString(pattern, patternEncoding);
    Held templateString = host.NewString(replacement, templateEncoding);
    Held target = host.NewString(text, targetEncoding);
    host.Set(regex, "SearchPattern", patternString);
    host.Set(regex, "ReplacementPattern", templateString);
    std::vector<Held> matches;
    std::vector<Held> kept;  // results and free-standing objects, alive until the input ends
    size_t replaced = 0;     // the length of the last replace result, which the RegEx keeps
    for (int calls = 0; calls < 64 && !in.Done(); ++calls) {
      const uint8_t op = in.Byte();
      const size_t keptBefore = kept.size();
      switch (op % 14) {
        case 0: matches.push_back(std::move(host.Call(regex, kSearch1, {target}).value)); break;
        case 1: {
          const int32_t start = Position(in, text.size());
          matches.push_back(std::move(host.Call(regex, kSearch2, {target, Value::Int(start)}).value));
          break;
        }
        case 2: matches.push_back(std::move(host.Call(regex, kSearch0).value)); break;
        case 3: kept.push_back(std::move(host.Call(regex, kReplace1, {target}).value)); break;
        case 4: {
          const int32_t start = Position(in, text.size());
          kept.push_back(std::move(host.Call(regex, kReplace2, {target, Value::Int(start)}).value));
          break;
        }
        case 5: kept.push_back(std::move(host.Call(regex, kReplace0).value)); break;
        case 6: {
          // A setting of the RegEx's own options object.
          const uint8_t which = in.Byte();
          vusk::refhost::Result options = host.Get(regex, "Options");
          if (!options.ok()) abort();
          if (which % 9 == 8) {
            host.Set(options.value, "LineEndType", Value::Int(static_cast<int8_t>(in.Byte()) % 7));
          } else {
            host.Set(options.value, kBooleanOptions[which % 9], Value::Bool(in.Byte() & 1));
          }
          break;
        }
        case 7: {
          const int32_t start = Position(in, text.size());
          host.Set(regex, "SearchStartPosition", Value::Int(start));
          break;
        }
        case 8: case 9: case 10: case 11: {
          // The methods of a match made earlier, with any match number.
          if (matches.empty()) break;
          const Held& chosen = matches[in.Byte() % matches.size()];
          const int32_t number = static_cast<int8_t>(in.Byte()) % 52;
          if (op % 14 == 8) kept.push_back(std::move(host.Call(chosen, kSubString, {Value::Int(number)}).value));
          if (op % 14 == 9) host.Call(chosen, kSubStart, {Value::Int(number)});
          if (op % 14 == 10) kept.push_back(std::move(host.Call(chosen, kMatchReplace0).value));
          if (op % 14 == 11) {
            kept.push_back(std::move(host.Call(chosen, kMatchReplace1, {templateString}).value));
          }
          break;
        }
        case 12:
          // The pattern again (it recompiles), or the template, or a whole new options object.
          if (in.Byte() & 1) {
            host.Set(regex, "SearchPattern", patternString);
          } else {
            Held options = host.New("RegExOptions");
            host.Set(options, "CaseSensitive", Value::Bool(in.Byte() & 1));
            host.Set(regex, "Options", options);
          }
          break;
        case 13:
          // The engine's n-th allocation from now fails (0: none).
          host.FailAllocationAt(in.Byte() % 8);
          break;
      }
      if (!matches.empty()) CheckMatch(host, matches.back());
      (void)host.TakeException();
      if (op % 14 == 3 || op % 14 == 4 || op % 14 == 5) {
        replaced = kept.size() > keptBefore ? host.View(kept.back()).size() : 0;
      }
      // A text grown large by its replacements is not rewritten again: each call could make it
      // larger still.
      if (replaced > grownLimit) break;
    }
    host.FailAllocationAt(0);
  }
  (void)host.TakeException();
  if (!host.Check().Clean()) abort();
  return 0;
}
