// vuskhost replace: the text rewritten by the plug-in's RegEx class, as a host program rewrites
// it: ReplacementPattern set, then Replace(target, start), and Replace() for each further step.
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
      "usage: vuskhost replace [options] PATTERN TEMPLATE [FILE]\n"
      "\n"
      "Writes FILE (standard input for - or none) to standard output with the first match of\n"
      "PATTERN, or with --all every match, replaced by TEMPLATE. The settings are the RegEx class's\n"
      "own defaults: case-insensitive and multi-line unless told otherwise. The output keeps the\n"
      "input's encoding.\n"
      "\n"
      "template: $1 or \\1 a sub-expression (any number of digits after $), $& or \\0 the whole\n"
      "match, $` the text before it, $' the text after it; \\n the line end, \\t \\r \\f, \\xHH a\n"
      "byte, \\cX a control byte, \\\\ and \\$ themselves.\n"
      "\n"
      "options:\n%s"
      "\n"
      "exit status: 0 something was replaced, 1 nothing matched, 2 an error (a pattern error, a\n"
      "match that hit the engine's limits, a bad option or file)\n",
      OptionHelp(kForReplace).c_str());
}

class Replacer {
 public:
  Replacer(Host& host, const RegExCommandOptions& options) : host_(host), options_(options) {}

  int Run(const std::string& pattern, const std::string& replacement, const std::string& text) {
    Held regex = NewConfiguredRegEx(host_, pattern, options_);
    if (regex.IsNil()) return Fail("the plug-in registered no class RegEx");
    Held templateString = host_.NewString(replacement, vusk::refhost::kEncUTF8);
    host_.Set(regex, "ReplacementPattern", templateString);
    Held target = host_.NewString(text, options_.encoding);

    Held result;
    const long steps = options_.maxCount.value_or(1);
    if (steps > 0) {
      result = Call(regex,
                    "Replace(TargetString as String, SearchStartPosition as Integer) as String",
                    {target, Value::Int(options_.start)});
      // Each further step continues where the previous one ended. A step that leaves both the text
      // and the start position as they were found nothing to replace (or replaced an empty match
      // by nothing), and so would every step after it: the steps end there, whatever the count.
      std::string previous = host_.Text(result);
      int32_t position = StartPosition(regex);
      for (long i = 1; i < steps && !failed_; ++i) {
        Held next = Call(regex, "Replace() as String", {});
        if (failed_) break;
        std::string text = host_.Text(next);
        const int32_t nextPosition = StartPosition(regex);
        result = std::move(next);
        if (text == previous && nextPosition == position) break;
        previous = std::move(text);
        position = nextPosition;
      }
    }
    if (failed_) return kExitError;
    // A step after one that converted the text to UTF-8 works on that conversion and hands back
    // UTF-8 (the class keeps the converted target); the output is in the input's encoding.
    if (steps > 0 && !result.IsNil() && host_.Encoding(result) != options_.encoding)
      result = host_.Convert(result, options_.encoding);
    const std::string rewritten = steps > 0 ? host_.Text(result) : text;
    if (!options_.quiet) WriteOut(rewritten);
    if (rewritten != text) return kExitFound;
    // The text may read the same after a replacement; a search tells whether anything matched.
    Held match = Call(regex,
                      "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
                      {target, Value::Int(options_.start)});
    if (failed_) return kExitError;
    return match.IsNil() || steps == 0 ? kExitNothing : kExitFound;
  }

 private:
  Held Call(Value self, const char* declaration, const std::vector<Value>& args) {
    return CallReporting(host_, self, declaration, args, failed_);
  }

  int32_t StartPosition(Value regex) {
    vusk::refhost::Result position = host_.Get(regex, "SearchStartPosition");
    return position.ok() ? position.value.value().integer : -1;
  }

  Host& host_;
  const RegExCommandOptions& options_;
  bool failed_ = false;
};

}  // namespace

int RunReplaceCommand(const CommandContext& context, const CommandArgs& args) {
  RegExCommandOptions options;
  if (std::optional<int> done = ParseRegExCommand(args, kForReplace, &PrintHelp, options))
    return *done;
  if (options.operands.size() < 2 || options.operands.size() > 3)
    return Fail("usage: vuskhost replace [options] PATTERN TEMPLATE [FILE] (try --help)");
  // Counted steps are single replacements, each continuing after the previous one.
  if (options.maxCount) options.replaceAllMatches = false;
  std::optional<std::string> text =
      ReadInput(options.operands.size() == 3 ? &options.operands[2] : nullptr);
  if (!text) return kExitError;

  Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  int status = Replacer(host, options).Run(options.operands[0], options.operands[1], *text);
  FlushOut();
  if (ReportHostErrors(host)) return kExitError;
  return status;
}

}  // namespace vusk::cli
