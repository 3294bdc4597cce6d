// vuskhost search: every match of a pattern in a text, found as a host program finds them: one
// RegEx, Search(target, start) and then Search() until it returns nil. By default each match is
// printed with its byte offsets; the line mode prints the matching lines, as grep does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "regex_command.h"

namespace vusk::cli {
namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;

void PrintHelp() {
  PrintOut(
      "usage: vuskhost search [options] PATTERN [FILE...]\n"
      "       vuskhost search [options] -e PATTERN... [FILE...]\n"
      "\n"
      "Prints every match of PATTERN in each FILE (standard input for - or none) with its byte\n"
      "offsets and the text of each sub-expression, found by the plug-in's RegEx class. The\n"
      "settings are the class's own defaults: matching is caseless (case-insensitive) and\n"
      "multi-line unless told otherwise (-s, --one-line).\n"
      "Offsets count bytes of the text as matched: when the classes work on the UTF-8 form of the\n"
      "input (a non-ASCII pattern on a text in another encoding), of that form. Match text and\n"
      "lines are printed in UTF-8.\n"
      "\n"
      "output: START-END: TEXT per match, then one line per sub-expression: N START-END: TEXT,\n"
      "or N - for one that took no part. With --lines (or -n, -o, -v) the matching lines, as grep\n"
      "prints them: [FILE:][LINE:]TEXT; a file holding a zero byte is reported as\n"
      "\"vuskhost: FILE: binary file matches\". Lines end at line feeds (at carriage returns\n"
      "with --line-end cr).\n"
      "\n"
      "options:\n%s"
      "\n"
      "exit status: 0 a match was found, 1 none, 2 an error (a pattern error, a match that hit\n"
      "the engine's limits, a bad option or file)\n",
      OptionHelp(kForSearch).c_str());
}

bool HasHighByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// One sub-expression as reported: byte offsets into the text as matched, and its text.
struct Piece {
  bool tookPart = false;
  int32_t start = -1;
  int32_t end = -1;
  std::string text;  // UTF-8
};

class Searcher {
 public:
  Searcher(Host& host, const RegExCommandOptions& options, const std::string& pattern, bool showNames)
      : host_(host), options_(options), showNames_(showNames),
        patternHasHighByte_(HasHighByte(pattern)) {
    regex_ = NewConfiguredRegEx(host_, pattern, options_);
  }

  bool Ready() const { return !regex_.IsNil(); }

  // Searches one input: kExitFound, kExitNothing or kExitError.
  int Run(const std::string& path) {
    failed_ = false;
    name_ = InputName(path);
    std::optional<Held> text = ReadInput(host_, path, options_.encoding);
    if (!text) return kExitError;
    // A non-ASCII pattern makes the classes match the UTF-8 form of a text in another encoding,
    // and so does UTF-16 text, always. The tool hands them that form itself: the original goes,
    // and one copy of the text (the converted one) serves the classes and the output alike.
    if (options_.encoding != vusk::refhost::kEncUTF8 &&
        (patternHasHighByte_ || options_.encoding == vusk::refhost::kEncUTF16))
      *text = host_.Convert(*text, vusk::refhost::kEncUTF8);
    target_ = std::move(*text);
    subject_ = host_.View(target_);
    utf8Subject_ = host_.Encoding(target_) == vusk::refhost::kEncUTF8;
    const long found = options_.lines ? RunLines() : RunOffsets();
    target_.Reset();
    subject_ = {};
    if (failed_) return kExitError;
    if (options_.count && !options_.quiet) PrintOut("%s%ld\n", Prefix().c_str(), found);
    return found > 0 ? kExitFound : kExitNothing;
  }

 private:
  // ---- Both modes ---------------------------------------------------------------------------------

  Held Call(Value self, const char* declaration, std::initializer_list<Value> args) {
    return CallReporting(host_, self, declaration, args, failed_);
  }

  bool Stopped() const { return failed_ || OutputFailed(); }

  Held First() {
    if (options_.maxCount && *options_.maxCount == 0) return {};  // as grep's -m 0: nothing wanted
    return Call(regex_, "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
                {target_, Value::Int(options_.start)});
  }

  Held Next() { return Call(regex_, "Search() as RegExMatch", {}); }

  // Where the match begins, and where it ends: the class moves SearchStartPosition to its end.
  int32_t MatchStart(const Held& match) {
    return Call(match, "SubExpressionStartB(MatchNumber as Integer) as Integer", {Value::Int(0)})
        .value()
        .integer;
  }
  int32_t MatchEnd() { return IntegerProperty(host_, regex_, "SearchStartPosition"); }

  // After an empty match the class finds the same match again; the search moves on by one
  // character. The new start, or -1 at the end of the text.
  int32_t StepOver(int32_t end) {
    if (static_cast<size_t>(end) >= subject_.size()) return -1;
    const size_t step = utf8Subject_ ? Utf8CharLength(subject_, static_cast<size_t>(end)) : 1;
    const int32_t next = end + static_cast<int32_t>(step);
    host_.Set(regex_, "SearchStartPosition", Value::Int(next));
    return next;
  }

  // Bytes of the text as matched, in UTF-8 for printing.
  std::string Utf8(std::string_view bytes) {
    if (utf8Subject_) return std::string(bytes);
    Held raw = host_.NewString(bytes, host_.Encoding(target_));
    Held converted = host_.Convert(raw, vusk::refhost::kEncUTF8);
    return std::string(host_.View(converted));
  }

  std::string Prefix() const { return showNames_ ? name_ + ":" : std::string(); }

  // ---- Byte offsets -------------------------------------------------------------------------------

  long RunOffsets() {
    if (options_.quiet || options_.count) return CountOffsets();
    long found = 0;
    for (Held match = First(); !Stopped() && !match.IsNil(); match = Next()) {
      ++found;
      const int32_t start = MatchStart(match);
      const int32_t end = MatchEnd();
      Print(match, start, end);
      if (options_.maxCount && found >= *options_.maxCount) break;
      if (end == start && StepOver(end) < 0) break;
    }
    return found;
  }

  // The same matches counted with one call less for most of them: a match that ends past where
  // its search began is counted without asking where it starts. Only a match that ends where its
  // search began (an empty one there) needs the previous match's start: when that one was this
  // same empty match, found ahead of its search, it was counted already.
  long CountOffsets() {
    long found = 0;
    int32_t from = options_.start;
    Held previous;  // the last match that ended past where its search began
    for (Held match = First(); !Stopped() && !match.IsNil(); match = Next()) {
      const int32_t end = MatchEnd();
      const bool again = end == from && !previous.IsNil() && MatchStart(previous) == end;
      if (!again) ++found;
      if (options_.quiet || (options_.maxCount && found >= *options_.maxCount)) break;
      if (end == from) {
        if ((from = StepOver(end)) < 0) break;
        previous.Reset();
      } else {
        from = end;
        previous = std::move(match);
      }
    }
    return found;
  }

  Piece Read(const Held& match, int32_t number) {
    Piece piece;
    piece.start = Call(match, "SubExpressionStartB(MatchNumber as Integer) as Integer",
                       {Value::Int(number)}).value().integer;
    if (piece.start < 0) return piece;
    piece.tookPart = true;
    // The class gives the text in the target's encoding, which is the text as matched.
    Held text = Call(match, "SubExpressionString(MatchNumber as Integer) as String",
                     {Value::Int(number)});
    const std::string_view bytes = host_.View(text);
    piece.end = piece.start + static_cast<int32_t>(bytes.size());
    piece.text = Utf8(bytes);
    return piece;
  }

  void Print(const Held& match, int32_t start, int32_t end) {
    const int32_t count = IntegerProperty(host_, match, "SubExpressionCount");
    const std::string whole =
        Utf8(subject_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    if (options_.json) {
      std::string line = "{";
      if (showNames_) line += "\"file\":" + JsonString(name_) + ",";
      line += "\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) +
              ",\"text\":" + JsonString(whole) + ",\"groups\":[";
      for (int32_t n = 1; n < count; ++n) {
        const Piece group = Read(match, n);
        if (n > 1) line += ",";
        if (!group.tookPart) line += "null";
        else
          line += "{\"start\":" + std::to_string(group.start) + ",\"end\":" +
                  std::to_string(group.end) + ",\"text\":" + JsonString(group.text) + "}";
      }
      WriteOut(line + "]}\n");
      return;
    }
    PrintOut("%s%d-%d: ", Prefix().c_str(), start, end);
    WriteOut(whole);
    WriteOut("\n");
    for (int32_t n = 1; n < count; ++n) {
      const Piece group = Read(match, n);
      if (!group.tookPart) {
        PrintOut("  %d -\n", n);
        continue;
      }
      PrintOut("  %d %d-%d: ", n, group.start, group.end);
      WriteOut(group.text);
      WriteOut("\n");
    }
  }

  // ---- Lines --------------------------------------------------------------------------------------

  char LineEnd() const { return options_.lineEndType.value_or(0) == 2 ? '\r' : '\n'; }

  size_t LineStart(size_t at) const {
    const size_t before = at == 0 ? std::string_view::npos : subject_.rfind(LineEnd(), at - 1);
    return before == std::string_view::npos ? 0 : before + 1;
  }

  // The position of the line end that ends the line holding `at` (the text's length if none).
  size_t LineEndAt(size_t at) const {
    const size_t end = subject_.find(LineEnd(), at);
    return end == std::string_view::npos ? subject_.size() : end;
  }

  // The number of the line that starts at `at`, counted on from the last one asked for.
  long LineNumber(size_t at) {
    lineNumber_ += std::count(subject_.begin() + static_cast<long>(counted_),
                              subject_.begin() + static_cast<long>(at), LineEnd());
    counted_ = at;
    return lineNumber_;
  }

  // One selected line (or, with -o, one match) from `from` to `to`; false when no more are wanted.
  bool Select(size_t from, size_t to, size_t lineStart) {
    ++selected_;
    if (options_.quiet) return false;
    if (binary_ && !options_.count) {
      PrintOut("vuskhost: %s: binary file matches\n", name_.c_str());
      return false;
    }
    if (!options_.count) {
      std::string line = Prefix();
      if (options_.lineNumbers) line += std::to_string(LineNumber(lineStart)) + ":";
      line += Utf8(subject_.substr(from, to - from));
      line += '\n';
      WriteOut(line);
    }
    return !(options_.maxCount && selected_ >= *options_.maxCount) && !OutputFailed();
  }

  // Every line from `from` up to `to` (a line start, or the end of the text), each selected.
  bool SelectLines(size_t from, size_t to) {
    while (from < to) {
      const size_t end = LineEndAt(from);
      if (!Select(from, end, from)) return false;
      from = end + 1;
    }
    return true;
  }

  long RunLines() {
    selected_ = 0;
    lineNumber_ = 1;
    counted_ = 0;
    binary_ = subject_.find('\0') != std::string_view::npos;
    // Lines are judged from the one that holds the start position on.
    size_t pending = LineStart(std::min(static_cast<size_t>(options_.start), subject_.size()));
    Held match = First();
    if (options_.maxCount && *options_.maxCount == 0) return 0;
    while (!Stopped() && !match.IsNil()) {
      const size_t start = static_cast<size_t>(MatchStart(match));
      const size_t end = static_cast<size_t>(MatchEnd());
      if (options_.onlyMatching && !options_.invert) {
        if (end > start && !Select(start, end, LineStart(start))) return selected_;
        if (end == start && StepOver(static_cast<int32_t>(end)) < 0) break;
        match = Next();
        continue;
      }
      // The lines the match touches: from the one holding its start to the one holding its last
      // byte.
      const size_t first = LineStart(start);
      const size_t last = LineEndAt(end > start ? end - 1 : start);
      if (options_.invert) {
        if (!SelectLines(pending, first)) return selected_;
      } else if (!SelectLines(first, last + 1 > subject_.size() ? subject_.size() : last + 1)) {
        return selected_;
      }
      pending = last + 1;
      // The lines after the matched ones are searched from their own start.
      if (pending >= subject_.size()) break;
      host_.Set(regex_, "SearchStartPosition", Value::Int(static_cast<int32_t>(pending)));
      match = Next();
    }
    if (options_.invert && !Stopped() && pending < subject_.size()) SelectLines(pending, subject_.size());
    return selected_;
  }

  Host& host_;
  const RegExCommandOptions& options_;
  const bool showNames_;
  const bool patternHasHighByte_;
  Held regex_;
  bool failed_ = false;
  // The input being searched.
  std::string name_;
  Held target_;
  std::string_view subject_;  // the text as matched
  bool utf8Subject_ = false;  // ... is UTF-8 (as the classes matched it, in UTF-8 mode)
  // Line mode.
  bool binary_ = false;
  long selected_ = 0;
  long lineNumber_ = 1;
  size_t counted_ = 0;
};

// The inputs: the FILE operands (standard input when there are none), with -r the files inside
// the folders among them, in name order.
std::vector<std::string> Inputs(const RegExCommandOptions& options) {
  std::vector<std::string> operands = options.operands;
  if (operands.empty()) operands.push_back(options.recursive ? "." : "-");
  if (!options.recursive) return operands;
  std::vector<std::string> inputs;
  for (const std::string& operand : operands) {
    std::error_code error;
    if (operand == "-" || !std::filesystem::is_directory(operand, error)) {
      inputs.push_back(operand);
      continue;
    }
    std::vector<std::string> found;
    const auto walk = std::filesystem::directory_options::skip_permission_denied;
    for (std::filesystem::recursive_directory_iterator it(operand, walk, error), end; !error && it != end;
         it.increment(error))
      if (it->is_regular_file(error)) found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  return inputs;
}

}  // namespace

int RunSearchCommand(const CommandContext& context, const CommandArgs& args) {
  RegExCommandOptions options;
  if (std::optional<int> done = ParseRegExCommand(context, args, kForSearch, &PrintHelp, options))
    return *done;
  std::optional<std::string> pattern = TakePattern(options);
  if (!pattern) return Fail("usage: vuskhost search [options] PATTERN [FILE...] (try --help)");
  const std::vector<std::string> inputs = Inputs(options);

  Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  const bool showNames = options.withFileName || options.recursive || inputs.size() > 1;
  int status = kExitNothing;
  bool error = false;
  {
    Searcher searcher(host, options, *pattern, showNames);
    if (!searcher.Ready()) return Fail("the plug-in registered no class RegEx");
    for (const std::string& input : inputs) {
      const int one = searcher.Run(input);
      if (one == kExitError) error = true;
      if (one == kExitFound) status = kExitFound;
      // A quiet search is answered by its first match.
      if ((options.quiet && status == kExitFound) || OutputFailed()) break;
    }
  }
  FlushOut();
  if (ReportHostErrors(host)) return kExitError;
  if (options.quiet && status == kExitFound) return kExitFound;
  return error ? kExitError : status;
}

}  // namespace vusk::cli
