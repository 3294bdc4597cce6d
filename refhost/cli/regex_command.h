// What the search, replace and dump commands share: their options (each RegExOptions setting has
// the option of the same meaning, so the tool behaves as a host program with the class's defaults
// does, plus grep's and sed's habits), reading the input texts, and reporting the exceptions the
// classes raise.
#ifndef VUSK_REFHOST_CLI_REGEX_COMMAND_H
#define VUSK_REFHOST_CLI_REGEX_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"

namespace vusk::cli {

// Which command an option belongs to (bits).
enum OptionScope : unsigned {
  kForSearch = 1,
  kForReplace = 2,
  kForDump = 4,
  kForMatching = kForSearch | kForReplace,
  kForAll = kForSearch | kForReplace | kForDump,
};

struct RegExCommandOptions {
  // RegExOptions settings; each is applied only when its option was given.
  std::optional<bool> caseSensitive;
  std::optional<bool> treatTargetAsOneLine;
  std::optional<bool> dotMatchAll;
  std::optional<bool> greedy;
  std::optional<bool> replaceAllMatches;
  std::optional<bool> stringBeginIsLineBegin;
  std::optional<bool> stringEndIsLineEnd;
  std::optional<bool> matchEmpty;
  std::optional<int32_t> lineEndType;
  // The search start, and the encoding that becomes the input text's tag.
  int32_t start = 0;
  uint32_t encoding = vusk::refhost::kEncUTF8;
  // grep's habits.
  bool json = false;
  bool count = false;
  bool quiet = false;
  std::optional<long> maxCount;
  std::vector<std::string> patterns;  // -e PATTERN, in order
  // The line mode: matching lines instead of byte offsets.
  bool lines = false;
  bool lineNumbers = false;   // -n
  bool withFileName = false;  // -H
  bool onlyMatching = false;  // -o
  bool invert = false;        // -v
  bool recursive = false;     // -r
  // sed's habit: the files rewritten where they are.
  bool inPlace = false;
  // PATTERN, TEMPLATE, FILE... as the command takes them (PATTERN not among them after -e).
  std::vector<std::string> operands;
};

// Parses the command's arguments (short options may be bundled and take attached values, as
// getopt_long reads them). Returns an exit status when the command is finished already (--help,
// --version: 0; a bad option or value: 2, with the message printed), nothing otherwise.
std::optional<int> ParseRegExCommand(const CommandContext& context, const CommandArgs& args,
                                     OptionScope scope, void (*printHelp)(),
                                     RegExCommandOptions& options);

// The option lines of the help text that belong to `scope`.
std::string OptionHelp(OptionScope scope);

// The pattern the command matches: the -e patterns as alternatives of one pattern (each in a
// group without capture, so their own groups keep their numbers in order), or else the first
// operand, which is then taken from the operands.
std::optional<std::string> TakePattern(RegExCommandOptions& options);

// A new RegEx with the pattern (tagged UTF-8, as the command line gives it) and the settings. A
// pattern error reported later names the offset where the compiler stopped.
vusk::refhost::Held NewConfiguredRegEx(vusk::refhost::Host& host, const std::string& pattern,
                                       const RegExCommandOptions& options);

// The input text of a FILE operand ("-" for standard input), read straight into a host string
// tagged `encoding`. Prints the error and gives nothing when the file cannot be read.
std::optional<vusk::refhost::Held> ReadInput(vusk::refhost::Host& host, const std::string& path,
                                             uint32_t encoding);

// The whole text of a small input (a program): FILE, or standard input for "-" or none. Prints
// the error and gives nothing when the file cannot be read.
std::optional<std::string> ReadInput(const std::string* path);

// The name of an input in messages and output prefixes.
std::string InputName(const std::string& path);

// Calls a method of the plug-in's classes. A raised exception or a call the host refuses is
// printed and sets `failed`.
vusk::refhost::Held CallReporting(vusk::refhost::Host& host, vusk::refhost::Value self,
                                  const char* declaration,
                                  std::initializer_list<vusk::refhost::Value> args, bool& failed);

// When the last call into the plug-in raised an exception, prints
// "vuskhost: <class>: <message>" (a pattern error with " at offset N") and returns true.
bool ReportException(vusk::refhost::Host& host);

// Host-side faults seen during the command (double releases, unknown handles, strings or objects
// still alive once the command has dropped all it held); printed, and true when there were any.
bool ReportHostErrors(vusk::refhost::Host& host);

// An integer property of an object (0 when it cannot be read).
int32_t IntegerProperty(vusk::refhost::Host& host, vusk::refhost::Value self, const char* property);

// JSON string literal of UTF-8 text, itself valid UTF-8: every byte that is not part of a
// well-formed UTF-8 character (a stray or truncated byte, an overlong form, a surrogate, a code
// point above U+10FFFF) becomes U+FFFD, written as the escape \ufffd.
std::string JsonString(std::string_view utf8);

// Length of the well-formed UTF-8 character at the start of `text`, 0 when there is none there.
size_t WellFormedUtf8Length(std::string_view text, size_t at);

// Length of the UTF-8 character at the start of `text` (1 for a stray byte), 0 at the end.
size_t Utf8CharLength(std::string_view text, size_t at);

// The engine version of the plug-in at `pluginPath`, or why it cannot be told.
std::string EngineVersion(const std::string& pluginPath);

}  // namespace vusk::cli

#endif  // VUSK_REFHOST_CLI_REGEX_COMMAND_H
