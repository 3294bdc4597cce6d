// vuskhost search: every match of a pattern in a text, found as a host program finds them: one
// RegEx, Search(target, start) and then Search() until it returns nil.
#include <cstdio>
#include <string>

#include "regex_command.h"

namespace vusk::cli {
namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;

void PrintHelp() {
  PrintOut(
      "usage: vuskhost search [options] PATTERN [FILE]\n"
      "\n"
      "Prints every match of PATTERN in FILE (standard input for - or none) with its byte offsets\n"
      "and the text of each sub-expression, found by the plug-in's RegEx class. The settings are\n"
      "the class's own defaults: case-insensitive and multi-line unless told otherwise.\n"
      "Offsets count bytes of the text as matched: when the classes convert the input to UTF-8\n"
      "(a non-ASCII pattern on a text in another encoding), of its UTF-8 form. Match text is\n"
      "printed in UTF-8.\n"
      "\n"
      "output: START-END: TEXT per match, then one line per sub-expression: N START-END: TEXT,\n"
      "or N - for one that took no part.\n"
      "\n"
      "options:\n%s"
      "\n"
      "exit status: 0 a match was found, 1 none, 2 an error (a pattern error, a match that hit\n"
      "the engine's limits, a bad option or file)\n",
      OptionHelp(kForSearch).c_str());
}

// One sub-expression as reported: byte offsets into the text as matched, and its text in UTF-8.
struct Piece {
  bool tookPart = false;
  int32_t start = -1;
  int32_t end = -1;
  std::string text;
};

class Searcher {
 public:
  Searcher(Host& host, const RegExCommandOptions& options) : host_(host), options_(options) {}

  // Runs the search loop; the exit status.
  int Run(const std::string& pattern, const std::string& text) {
    Held regex = NewConfiguredRegEx(host_, pattern, options_);
    if (regex.IsNil()) return Fail("the plug-in registered no class RegEx");
    Held target = host_.NewString(text, options_.encoding);
    // As grep's -m 0: no match is wanted, so none is searched for.
    Held match;
    if (!options_.maxCount || *options_.maxCount > 0)
      match = Call(regex, "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
                   {target, Value::Int(options_.start)});
    long found = 0;
    std::string subject;  // the text as matched, raw bytes
    while (!failed_ && !OutputFailed() && !match.IsNil()) {
      ++found;
      if (found == 1) {
        // The whole subject as the class matched it: its UTF-8 conversion, if it made one. It
        // stays so for the following searches, which work on the RegEx's stored target.
        subject = Raw(match, "$`$&$'");
        converted_ = subject != text;
        utf8Subject_ = converted_ || options_.encoding == vusk::refhost::kEncUTF8;
      }
      const int32_t count = Integer(match, "SubExpressionCount");
      const Piece whole = Read(match, 0);
      if (!options_.quiet && !options_.count) Print(match, whole, count);
      if (options_.quiet || (options_.maxCount && found >= *options_.maxCount)) break;
      if (whole.end == whole.start) {
        // The class finds an empty match again and again; move on by one character.
        if (static_cast<size_t>(whole.end) >= subject.size()) break;
        const size_t step = utf8Subject_ ? Utf8CharLength(subject, whole.end) : 1;
        host_.Set(regex, "SearchStartPosition", Value::Int(whole.end + static_cast<int32_t>(step)));
      }
      match = Call(regex, "Search() as RegExMatch", {});
    }
    if (failed_) return kExitError;
    if (options_.count && !options_.quiet) PrintOut("%ld\n", found);
    return found > 0 ? kExitFound : kExitNothing;
  }

 private:
  Held Call(Value self, const char* declaration, const std::vector<Value>& args) {
    return CallReporting(host_, self, declaration, args, failed_);
  }

  int32_t Integer(Value self, const char* property) {
    vusk::refhost::Result result = host_.Get(self, property);
    return result.ok() ? result.value.value().integer : 0;
  }

  // The expansion of a template against the match: raw bytes of the text as matched.
  std::string Raw(const Held& match, const std::string& templateText) {
    Held templateString = host_.NewString(templateText, vusk::refhost::kEncUTF8);
    Held expanded =
        Call(match, "Replace(ReplacementPattern as string) as String", {templateString});
    return host_.Text(expanded);
  }

  Piece Read(const Held& match, int32_t number) {
    Piece piece;
    Held start = Call(match, "SubExpressionStartB(MatchNumber as Integer) as Integer",
                      {Value::Int(number)});
    piece.start = start.value().integer;
    if (piece.start < 0) return piece;
    piece.tookPart = true;
    // The text comes back in the input's encoding; its length in the text as matched is that of
    // its UTF-8 form when the class matched a UTF-8 conversion.
    Held text = Call(match, "SubExpressionString(MatchNumber as Integer) as String",
                     {Value::Int(number)});
    Held utf8 = host_.Convert(text, vusk::refhost::kEncUTF8);
    piece.text = host_.Text(utf8);
    const size_t length = converted_ ? piece.text.size() : host_.Text(text).size();
    piece.end = piece.start + static_cast<int32_t>(length);
    return piece;
  }

  void Print(const Held& match, const Piece& whole, int32_t count) {
    if (options_.json) {
      std::string line = "{\"start\":" + std::to_string(whole.start) +
                         ",\"end\":" + std::to_string(whole.end) +
                         ",\"text\":" + JsonString(whole.text) + ",\"groups\":[";
      for (int32_t n = 1; n < count; ++n) {
        const Piece group = Read(match, n);
        if (n > 1) line += ",";
        if (!group.tookPart) line += "null";
        else
          line += "{\"start\":" + std::to_string(group.start) +
                  ",\"end\":" + std::to_string(group.end) + ",\"text\":" + JsonString(group.text) + "}";
      }
      PrintOut("%s]}\n", line.c_str());
      return;
    }
    PrintOut("%d-%d: ", whole.start, whole.end);
    PrintText(whole.text);
    for (int32_t n = 1; n < count; ++n) {
      const Piece group = Read(match, n);
      if (!group.tookPart) {
        PrintOut("  %d -\n", n);
        continue;
      }
      PrintOut("  %d %d-%d: ", n, group.start, group.end);
      PrintText(group.text);
    }
  }

  // The text as it is, zero bytes included, and a line end.
  static void PrintText(const std::string& text) {
    WriteOut(text);
    WriteOut("\n");
  }

  Host& host_;
  const RegExCommandOptions& options_;
  bool failed_ = false;
  bool converted_ = false;    // the class matched the input's UTF-8 conversion
  bool utf8Subject_ = false;  // the text as matched is UTF-8
};

}  // namespace

int RunSearchCommand(const CommandContext& context, const CommandArgs& args) {
  RegExCommandOptions options;
  if (std::optional<int> done = ParseRegExCommand(args, kForSearch, &PrintHelp, options))
    return *done;
  if (options.operands.empty() || options.operands.size() > 2)
    return Fail("usage: vuskhost search [options] PATTERN [FILE] (try --help)");
  std::optional<std::string> text =
      ReadInput(options.operands.size() == 2 ? &options.operands[1] : nullptr);
  if (!text) return kExitError;

  Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  int status = Searcher(host, options).Run(options.operands[0], *text);
  FlushOut();
  if (ReportHostErrors(host)) return kExitError;
  return status;
}

}  // namespace vusk::cli
