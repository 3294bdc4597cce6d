// vuskhost replace: the text rewritten by the plug-in's RegEx class, as a host program rewrites
// it: ReplacementPattern set, then Replace(target, start), and Replace() for each further step.
// The result goes to standard output, or with --in-place back into the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
      "usage: vuskhost replace [options] PATTERN TEMPLATE [FILE...]\n"
      "       vuskhost replace [options] -e PATTERN TEMPLATE [FILE...]\n"
      "\n"
      "Writes each FILE (standard input for - or none) to standard output with the first match of\n"
      "PATTERN, or with --all every match, replaced by TEMPLATE; with --in-place the files are\n"
      "rewritten instead. The settings are the RegEx class's own defaults: matching is caseless\n"
      "(case-insensitive) and multi-line unless told otherwise (-s, --one-line). The output keeps\n"
      "the input's encoding.\n"
      "\n"
      "template: $1 or \\1 a sub-expression (any number of digits after $), $& or \\0 the whole\n"
      "match, $` the text before it, $' the text after it; \\n the line end, \\t \\r \\f, \\xHH a\n"
      "byte, \\cX a control byte, \\\\ and \\$ themselves.\n"
      "\n"
      "--count prints the number of replacements made instead of the text (with --all: the number\n"
      "of matches replacing all replaces in the original text).\n"
      "\n"
      "options:\n%s"
      "\n"
      "exit status: 0 something was replaced, 1 nothing matched, 2 an error (a pattern error, a\n"
      "match that hit the engine's limits, a bad option or file)\n",
      OptionHelp(kForReplace).c_str());
}

// Writes `text` over the file at `path` without a moment in which the file is lost or half
// written: into a new file in the same folder, flushed to the disk, then renamed over it. The file
// keeps its permission bits; a symbolic link stays a link to the rewritten file.
bool RewriteFile(const std::string& path, std::string_view text) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  const std::string target = error ? path : real.string();
  auto fail = [&](const std::string& temporary, int code) {
    if (!temporary.empty()) unlink(temporary.c_str());
    Fail("cannot rewrite " + path + ": " + std::strerror(code));
    return false;
  };
  struct stat info;
  if (stat(target.c_str(), &info) != 0) return fail("", errno);
  std::string temporary = target + ".vuskhost-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return fail("", errno);
  if (fchmod(fd, info.st_mode & 07777) != 0) {
    const int code = errno;
    close(fd);
    return fail(temporary, code);
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      close(fd);
      return fail(temporary, code);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    const int code = errno;
    close(fd);
    return fail(temporary, code);
  }
  if (close(fd) != 0) return fail(temporary, errno);
  if (rename(temporary.c_str(), target.c_str()) != 0) return fail(temporary, errno);
  return true;
}

class Replacer {
 public:
  Replacer(Host& host, const RegExCommandOptions& options, bool showNames)
      : host_(host), options_(options), showNames_(showNames) {}

  bool Prepare(const std::string& pattern, const std::string& replacement) {
    regex_ = NewConfiguredRegEx(host_, pattern, options_);
    if (regex_.IsNil()) return false;
    Held templateString = host_.NewString(replacement, vusk::refhost::kEncUTF8);
    host_.Set(regex_, "ReplacementPattern", templateString);
    return true;
  }

  // Rewrites one input: kExitFound, kExitNothing or kExitError.
  int Run(const std::string& path) {
    failed_ = false;
    std::optional<Held> read = ReadInput(host_, path, options_.encoding);
    if (!read) return kExitError;
    Held target = std::move(*read);
    const std::string_view text = host_.View(target);

    Held result;
    long replacements = 0;
    const long steps = options_.maxCount.value_or(1);
    if (steps > 0) {
      result = Call(regex_, "Replace(TargetString as String, SearchStartPosition as Integer) as String",
                    {target, Value::Int(options_.start)});
      // Each further step continues where the previous one ended. A step that leaves both the text
      // and the start position as they were found nothing to replace (or replaced an empty match
      // by nothing), and so would every step after it: the steps end there, whatever the count.
      int32_t position = IntegerProperty(host_, regex_, "SearchStartPosition");
      if (host_.View(result) != text || position != options_.start) replacements = 1;
      // Only further steps compare with the text before them; one step keeps no copy of a large text.
      std::string previous(steps > 1 ? host_.View(result) : std::string_view());
      for (long i = 1; i < steps && !failed_; ++i) {
        Held next = Call(regex_, "Replace() as String", {});
        if (failed_) break;
        const std::string_view now = host_.View(next);
        const int32_t nextPosition = IntegerProperty(host_, regex_, "SearchStartPosition");
        const bool same = now == previous && nextPosition == position;
        if (!same) {
          previous.assign(now);
          position = nextPosition;
          ++replacements;
        }
        result = std::move(next);
        if (same) break;
      }
    }
    if (failed_) return kExitError;
    // A step after one that converted the text to UTF-8 works on that conversion and hands back
    // UTF-8 (the class keeps the converted target); the output is in the input's encoding.
    if (steps > 0 && !result.IsNil() && host_.Encoding(result) != options_.encoding)
      result = host_.Convert(result, options_.encoding);
    const std::string_view rewritten = steps > 0 ? host_.View(result) : text;
    const bool changed = rewritten != text;
    int status = changed ? kExitFound : kExitNothing;
    // The text may read the same after a replacement; a search tells whether anything matched.
    // With --all and --count the search counts what replacing all did.
    const bool countAll = options_.count && options_.replaceAllMatches.value_or(false);
    if (steps > 0 && (!changed || countAll)) {
      const long found = CountMatches(target, countAll);
      if (failed_) return kExitError;
      if (found > 0) status = kExitFound;
      if (countAll) replacements = found;
      else if (!changed) replacements = found > 0 ? 1 : 0;
    }

    const std::string prefix = showNames_ ? InputName(path) + ":" : "";
    if (options_.inPlace) {
      if (changed && !RewriteFile(path, rewritten)) return kExitError;
    } else if (!options_.quiet && !options_.count) {
      WriteOut(rewritten);
    }
    if (options_.count && !options_.quiet) PrintOut("%s%ld\n", prefix.c_str(), replacements);
    return status;
  }

 private:
  Held Call(Value self, const char* declaration, std::initializer_list<Value> args) {
    return CallReporting(host_, self, declaration, args, failed_);
  }

  // The matches in the original text: the first one only, or (`all`) every one that replacing
  // all replaces: each search from the end of the previous match. After an empty match at p the
  // next one is looked for at p but may not be empty there (a search with MatchEmpty off that
  // finds a match starting at p); failing that, the search goes on from p + 1, which the class
  // takes as the next character in UTF-8 mode.
  long CountMatches(const Held& target, bool all) {
    long found = 0;
    Held match = Call(regex_, "Search(TargetString as String, SearchStartPosition as Integer) as RegExMatch",
                      {target, Value::Int(options_.start)});
    while (!failed_ && !match.IsNil()) {
      ++found;
      if (!all) break;
      const int32_t end = IntegerProperty(host_, regex_, "SearchStartPosition");
      if (MatchStart(match) == end) {
        vusk::refhost::Result options = host_.Get(regex_, "Options");
        host_.Set(options.value, "MatchEmpty", Value::Bool(false));
        match = Call(regex_, "Search() as RegExMatch", {});
        host_.Set(options.value, "MatchEmpty", Value::Bool(options_.matchEmpty.value_or(true)));
        if (failed_ || (!match.IsNil() && MatchStart(match) == end)) continue;
        host_.Set(regex_, "SearchStartPosition", Value::Int(end + 1));
      }
      match = Call(regex_, "Search() as RegExMatch", {});
    }
    return found;
  }

  int32_t MatchStart(const Held& match) {
    return Call(match, "SubExpressionStartB(MatchNumber as Integer) as Integer", {Value::Int(0)})
        .value()
        .integer;
  }

  Host& host_;
  const RegExCommandOptions& options_;
  const bool showNames_;
  Held regex_;
  bool failed_ = false;
};

}  // namespace

int RunReplaceCommand(const CommandContext& context, const CommandArgs& args) {
  RegExCommandOptions options;
  if (std::optional<int> done = ParseRegExCommand(context, args, kForReplace, &PrintHelp, options))
    return *done;
  const char* usage = "usage: vuskhost replace [options] PATTERN TEMPLATE [FILE...] (try --help)";
  std::optional<std::string> pattern = TakePattern(options);
  if (!pattern || options.operands.empty()) return Fail(usage);
  const std::string replacement = options.operands.front();
  std::vector<std::string> inputs(options.operands.begin() + 1, options.operands.end());
  if (inputs.empty()) {
    if (options.inPlace) return Fail("--in-place needs a FILE to rewrite");
    inputs.push_back("-");
  }
  for (const std::string& input : inputs)
    if (options.inPlace && input == "-") return Fail("--in-place cannot rewrite standard input");
  // Counted steps are single replacements, each continuing after the previous one.
  if (options.maxCount) options.replaceAllMatches = false;

  Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  int status = kExitNothing;
  bool error = false;
  {
    Replacer replacer(host, options, inputs.size() > 1);
    if (!replacer.Prepare(*pattern, replacement)) return Fail("the plug-in registered no class RegEx");
    for (const std::string& input : inputs) {
      const int one = replacer.Run(input);
      if (one == kExitError) error = true;
      if (one == kExitFound) status = kExitFound;
      if (OutputFailed()) break;
    }
  }
  FlushOut();
  if (ReportHostErrors(host)) return kExitError;
  return error ? kExitError : status;
}

}  // namespace vusk::cli
