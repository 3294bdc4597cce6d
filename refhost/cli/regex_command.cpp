// Options, input and error reporting shared by the search, replace and dump commands.
#include "regex_command.h"

#include <dlfcn.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vusk::cli {
namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;

// The line-end types by name; the numbers 0 to 4 are taken as they are.
struct LineEndName {
  // The name is compared exactly, so "LF" in capitals is not accepted.
  const char* name;
  int32_t type;
};
// Type 4 has no name here and can be given only as the number. The other types have two spellings:
// "lf" and "3" both give 3.
constexpr LineEndName kLineEnds[] = {{"any", 0}, {"platform", 1}, {"cr", 2}, {"lf", 3}};

// A count or offset: decimal digits only (no sign, no spaces), from low to high.
bool ParseCount(const std::string& text, long low, long high, long& value) {
  // strtol itself would skip leading spaces and take a sign, so the first character is checked
  // here. This also turns away the empty text.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // All four tests are needed: errno catches a number too large for long, *end catches trailing
  // text ("12x" stops at the x), and the last two keep the range. `value` is written only on
  // success, so a caller's default survives a failure.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

using OptionHandler = bool (*)(RegExCommandOptions& options, const std::string& value,
                               std::string& error);

// One command-line option. The same row feeds the getopt_long tables in ParseRegExCommand and the
// text built by OptionHelp, so a new option needs only a new row in kOptions.
struct OptionRow {
  // Must begin with "--": ParseRegExCommand skips two characters to get the name getopt_long
  // expects.
  const char* name;       // long form
  const char* shortName;  // "-x", or nullptr
  const char* valueName;  // nullptr for a flag
  // A bit set of the commands that know the option. A row whose bits do not meet the command's
  // scope is neither parsed nor shown in the help.
  unsigned scope;
  const char* help;
  // Stores the value in the options. On false it must have set `error`, which becomes the message
  // the user sees; for a flag the value is empty.
  OptionHandler apply;
};

// Returns true so that a row can set its field and report success in one expression. In `o.lines =
// Flag(o.lineNumbers)` the same true also switches on line mode, which is how -n, -o and -v imply
// --lines.
bool Flag(bool& field) {
  field = true;
  return true;
}

// Every option of the three commands, one row each.
const OptionRow kOptions[] = {
    {"--case-sensitive", "-s", nullptr, kForAll,
     "letters match only their own case (CaseSensitive; the default is caseless: either case)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.caseSensitive = true; return true; }},
    {"--ignore-case", "-i", nullptr, kForSearch,
     "letters match either case (CaseSensitive false, the default)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.caseSensitive = false; return true; }},
    {"--regexp", "-e", "PATTERN", kForMatching,
     "match PATTERN (also one beginning with -); several -e match any of them",
     [](RegExCommandOptions& o, const std::string& v, std::string&) { o.patterns.push_back(v); return true; }},
    {"--one-line", nullptr, nullptr, kForAll,
     "^ and $ only at the start and end of the text (TreatTargetAsOneLine; default: every line)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.treatTargetAsOneLine = true; return true; }},
    {"--dot-all", nullptr, nullptr, kForAll,
     ". also matches line ends (DotMatchAll)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.dotMatchAll = true; return true; }},
    {"--ungreedy", nullptr, nullptr, kForAll,
     "quantifiers take as little as they can (Greedy false)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.greedy = false; return true; }},
    {"--line-end", nullptr, "TYPE", kForAll,
     "which bytes end a line: any (CR or LF, the default), platform (LF), cr, lf, or 0-4 (LineEndType)",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       // Names are tried first; only a value that matches none of them is read as a number.
       for (const LineEndName& row : kLineEnds)
         if (v == row.name) { o.lineEndType = row.type; return true; }
       long type = 0;
       if (!ParseCount(v, 0, 4, type)) { error = "invalid line-end type '" + v + "'"; return false; }
       o.lineEndType = static_cast<int32_t>(type);
       return true;
     }},
    {"--all", nullptr, nullptr, kForReplace,
     "replace every match (ReplaceAllMatches; default: the first only)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.replaceAllMatches = true; return true; }},
    {"--not-bol", nullptr, nullptr, kForMatching,
     "the start of the text is no line start for ^ (StringBeginIsLineBegin false)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.stringBeginIsLineBegin = false; return true; }},
    {"--not-eol", nullptr, nullptr, kForMatching,
     "the end of the text is no line end for $ (StringEndIsLineEnd false)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.stringEndIsLineEnd = false; return true; }},
    {"--no-empty", nullptr, nullptr, kForMatching,
     "an empty match does not count (MatchEmpty false)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.matchEmpty = false; return true; }},
    {"--start", nullptr, "N", kForMatching,
     "start at byte offset N of the text (SearchStartPosition; default 0)",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       long start = 0;
       // The upper bound is that of the int32_t field, so the cast below cannot change the value.
       if (!ParseCount(v, 0, INT32_MAX, start)) { error = "invalid start offset '" + v + "'"; return false; }
       o.start = static_cast<int32_t>(start);
       return true;
     }},
    {"--encoding", nullptr, "NAME", kForMatching,
     "encoding of the input text: utf-8 (default), macroman, latin1, cp1252, cp437, ascii, "
     "utf-16 (little-endian), unknown",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       std::optional<uint32_t> encoding = vusk::refhost::EncodingByName(v);
       if (!encoding) { error = "unknown encoding '" + v + "'"; return false; }
       o.encoding = *encoding;
       return true;
     }},
    {"--json", nullptr, nullptr, kForSearch,
     "one JSON object per match: start, end, text and groups (null for a group that took no part); "
     "bytes that are not UTF-8 are written as \\ufffd",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.json); }},
    {"--lines", nullptr, nullptr, kForSearch,
     "print the lines that hold a match, as grep does, instead of byte offsets",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.lines); }},
    {"--line-number", "-n", nullptr, kForSearch,
     "line mode: each line with its number",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return o.lines = Flag(o.lineNumbers); }},
    {"--with-filename", "-H", nullptr, kForSearch,
     "each output line with its file name (the default for several files)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.withFileName); }},
    {"--only-matching", "-o", nullptr, kForSearch,
     "line mode: only the text of each non-empty match, one per line",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return o.lines = Flag(o.onlyMatching); }},
    {"--invert-match", "-v", nullptr, kForSearch,
     "line mode: the lines that hold no match",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return o.lines = Flag(o.invert); }},
    {"--recursive", "-r", nullptr, kForSearch,
     "search the files in each FILE that is a folder, and in its folders (default: .)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.recursive); }},
    {"--count", "-c", nullptr, kForSearch | kForReplace,
     "print only the number of matches (line mode: of lines; replace: of replacements made)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.count); }},
    {"--quiet", "-q", nullptr, kForSearch | kForReplace,
     "print nothing; the exit status tells",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.quiet); }},
    {"--max-count", "-m", "NUM", kForSearch | kForReplace,
     "stop after NUM matches (line mode: lines; replace: make NUM single replacements, ending "
     "early when nothing is left to replace)",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       long count = 0;
       // 0 is accepted as a count, and the upper bound is that of long itself, so only a number
       // that overflows long is refused for its size.
       if (!ParseCount(v, 0, LONG_MAX, count)) { error = "invalid count '" + v + "'"; return false; }
       o.maxCount = count;
       return true;
     }},
    {"--in-place", nullptr, nullptr, kForReplace,
     "rewrite each FILE where it is: the new text goes to a temporary file beside it, which then "
     "replaces it, so that a failure leaves the file as it was",
     [](RegExCommandOptions& o, const std::string&, std::string&) { return Flag(o.inPlace); }},
};

constexpr const char* kVersionLine = "vuskhost 1.0";

// The pattern of the command's RegEx and the compile options its settings give, so that a pattern
// error can name the offset where the compiler stopped (the classes pass on the message alone).
struct PatternForErrors {
  // Kept as the bytes given on the command line, since the offset reported for an error counts
  // into them.
  std::string text;
  int options = 0;
};
// Set by NewConfiguredRegEx and read by PatternErrorOffset. It holds only the latest pattern, so
// an error must be reported before another RegEx is configured; otherwise the offset would belong
// to the wrong pattern.
std::optional<PatternForErrors> gPattern;

// The engine's option bits that shape compiling (they change where an error is found).
constexpr int kOptCaseless = 0x001, kOptMultiline = 0x002, kOptDotAll = 0x004, kOptUngreedy = 0x200,
              kOptUtf8 = 0x800;

// The loop variable is unsigned on purpose: where char is signed, a byte such as 0xC3 would be
// negative and the comparison with 0x80 would never hold.
bool HasHighByte(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// Where the plug-in's own compiler stops on the pattern, or -1.
int PatternErrorOffset(vusk::refhost::Host& host) {
  // No RegEx has been configured yet, so there is nothing to compile again.
  if (!gPattern) return -1;
  using Compile = void* (*)(const char*, int, const char**, int*, const void*);
  auto compile = reinterpret_cast<Compile>(host.Symbol("vre_compile"));
  // vre_free is looked up as a variable that holds a function pointer, not as a function. Hence
  // the extra level of pointer here and the dereference at the call.
  auto release = reinterpret_cast<void (**)(void*)>(host.Symbol("vre_free"));
  // Both symbols are required before compiling, because a block that compiles must also be
  // released.
  if (!compile || !release) return -1;
  const char* error = nullptr;
  int offset = -1;
  // Compiles the pattern a second time just to learn the offset. This matches the class's own
  // attempt only as far as the recorded option bits agree with the settings the class was given.
  void* compiled = compile(gPattern->text.c_str(), gPattern->options, &error, &offset, nullptr);
  // The pattern compiled after all, so there is no offset to name; the block is given back and the
  // message goes out without one.
  if (compiled) {
    (*release)(compiled);
    return -1;
  }
  return offset;
}
// getopt_long's code of a row without a short form: past every byte.
constexpr int kLongOnly = 256;
// Where descriptions begin. The form "  -s, --case-sensitive" is 22 characters and is padded with
// 4 spaces to reach it.
constexpr size_t kHelpColumn = 26;
constexpr size_t kHelpWidth = 92;

}  // namespace

// Parses one command's arguments into `options`. An empty result means the command should go on; a
// number is the exit status to return at once, after help, version or an error that has already
// been printed. Options take effect in the order given, so of -s and -i the later one decides.
// `options` may be partly filled when an error ends the scan.
std::optional<int> ParseRegExCommand(const CommandContext& context, const CommandArgs& args,
                                     OptionScope scope, void (*printHelp)(),
                                     RegExCommandOptions& options) {
  // The rows of this command as getopt_long's tables; a row's code is its short letter, or
  // kLongOnly plus its index.
  constexpr int kHelp = 'h', kVersion = kLongOnly - 1;
  // Built afresh for each call, since the set of rows depends on the scope.
  std::vector<option> longOptions;
  std::string shortOptions = ":h";  // ':' first: a missing value is reported as ':'
  // Maps a code from getopt_long back to its row. Short letters use the first 256 places and rows
  // without one use the places after them. The codes of help and version stay null, as they are
  // handled before the lookup.
  std::vector<const OptionRow*> byCode(kLongOnly + std::size(kOptions), nullptr);
  for (size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    // A row of another command is left out entirely, so --json given to replace is reported as an
    // unknown option.
    if (!(row.scope & scope)) continue;
    // For example, --case-sensitive gets the code of 's', while --one-line, at index 3 without a
    // short form, gets 256 + 3 = 259. The two kinds cannot collide.
    const int code = row.shortName ? row.shortName[1] : kLongOnly + static_cast<int>(i);
    byCode[code] = &row;
    longOptions.push_back({row.name + 2, row.valueName ? required_argument : no_argument, nullptr, code});
    // A ':' after the letter tells getopt_long that the short option takes a value.
    if (row.shortName) shortOptions += std::string(1, row.shortName[1]) + (row.valueName ? ":" : "");
  }
  longOptions.push_back({"help", no_argument, nullptr, kHelp});
  longOptions.push_back({"version", no_argument, nullptr, kVersion});
  // getopt_long finds the end of the table by this all-zero row.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> words;
  // getopt_long takes the first word for the program's name and does not scan it.
  words.push_back("vuskhost");
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must not change from here on.
  // getopt_long may reorder the pointers, but the strings stay where they are.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  // With GNU getopt, 0 also resets the scanner's hidden state, which setting 1 would not do.
  optind = 0;  // a fresh scan
  opterr = 0;  // the messages are ours
  for (;;) {
    const int code = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    if (code == -1) break;
    // The argument getopt_long was reading, for messages.
    const std::string word = argv[optind - 1] ? argv[optind - 1] : "";
    const bool longForm = word.rfind("--", 0) == 0;
    // A long option is named without its value: "--start=x" gives "--start". A short one is
    // rebuilt from optopt, the letter getopt_long stopped at.
    const std::string named = longForm ? word.substr(0, word.find('=')) : "-" + std::string(1, static_cast<char>(optopt));
    if (code == '?') {
      // getopt_long returns '?' for two mistakes with a long option. It sets optopt to the
      // option's code when a flag was given a value, as in --all=1, and leaves it 0 when the name
      // is unknown.
      if (longForm && optopt != 0) return Fail("option " + named + " takes no value");
      return Fail("unknown option '" + (longForm ? named : "-" + std::string(1, static_cast<char>(optopt))) +
                  "' (try --help)");
    }
    if (code == ':') return Fail("option " + named + " needs a value");
    if (code == kHelp) {
      printHelp();
      return kExitFound;
    }
    if (code == kVersion) {
      PrintOut("%s\nengine %s\n", kVersionLine, EngineVersion(context.pluginPath).c_str());
      return kExitFound;
    }
    // The range check comes before the index, so an unforeseen code ends in a message instead of a
    // read past the table.
    const OptionRow* row = code >= 0 && code < static_cast<int>(byCode.size()) ? byCode[code] : nullptr;
    if (!row) return Fail("unknown option '" + word + "' (try --help)");
    std::string error;
    // optarg is null for a flag, and a std::string cannot be made from a null pointer, hence the
    // empty text.
    if (!row->apply(options, optarg ? optarg : "", error)) return Fail(error);
  }
  // By the end of the scan getopt_long has moved the words that are not options behind the others,
  // so the operands run from optind to the end in their given order. Words after "--" are operands
  // even if they begin with a dash.
  for (int i = optind; i < argc; ++i) options.operands.push_back(argv[i]);
  return std::nullopt;
}

// Finds the pattern and leaves the remaining operands in `options`. Without -e the first operand
// is the pattern and is removed from the list; with -e all operands stay. An empty result means no
// pattern was given either way.
std::optional<std::string> TakePattern(RegExCommandOptions& options) {
  if (options.patterns.empty()) {
    if (options.operands.empty()) return std::nullopt;
    std::string pattern = options.operands.front();
    options.operands.erase(options.operands.begin());
    return pattern;
  }
  // A single -e pattern is passed on unchanged, so error offsets count from its own start.
  if (options.patterns.size() == 1) return options.patterns.front();
  std::string joined;
  // Each pattern gets its own non-capturing group: "a" and "b|c" become "(?:a)|(?:b|c)". The
  // groups add no sub-expression numbers, but capturing groups in the patterns are numbered across
  // the joined text.
  for (const std::string& p : options.patterns) joined += (joined.empty() ? "(?:" : "|(?:") + p + ")";
  return joined;
}

// Builds the option part of a command's help from the rows in its scope, in table order, and ends
// it with the two options that every command shares. Each line ends in a line feed.
std::string OptionHelp(OptionScope scope) {
  std::string text;
  for (const OptionRow& row : kOptions) {
    if (!(row.scope & scope)) continue;
    std::string form = "  ";
    // Rows without a short form get four spaces, the width of "-x, ", so that the long names line
    // up.
    form += row.shortName ? std::string(row.shortName) + ", " : std::string("    ");
    form += row.name;
    if (row.valueName) form += std::string(" ") + row.valueName;
    // A form that reaches the column would touch its description, so the description then starts
    // on the next line.
    if (form.size() < kHelpColumn) form.resize(kHelpColumn, ' ');
    else form += "\n" + std::string(kHelpColumn, ' ');
    // The description, wrapped at word boundaries under its column.
    std::string line = form;
    // Counted apart from line.size(), because `line` may already hold a line break and the form
    // above it.
    size_t column = kHelpColumn;
    const std::string words = row.help;
    for (size_t at = 0; at < words.size();) {
      size_t space = words.find(' ', at);
      if (space == std::string::npos) space = words.size();
      const std::string word = words.substr(at, space - at);
      at = space + 1;
      // Breaks when a space and the word would pass column 92: at column 88 a word of 3 letters
      // still fits (92) and one of 4 does not (93). The first test keeps a word too long for any
      // line from causing an empty one.
      if (column > kHelpColumn && column + 1 + word.size() > kHelpWidth) {
        text += line + "\n";
        line = std::string(kHelpColumn, ' ');
        column = kHelpColumn;
      } else if (column > kHelpColumn) {
        line += ' ';
        ++column;
      }
      line += word;
      column += word.size();
    }
    text += line + "\n";
  }
  text += "  -h, --help              this text\n";
  text += "      --version           the program's version and the plug-in's engine version\n";
  return text;
}

// Makes a RegEx object and gives it the pattern and the settings from the command line. The result
// is nil when the object could not be made, which callers must check. The pattern is recorded
// first, so that ReportException can name an offset if a later search raises a pattern error.
Held NewConfiguredRegEx(Host& host, const std::string& pattern,
                        const RegExCommandOptions& options) {
  PatternForErrors record{pattern, 0};
  // The value_or defaults stand for options that were not given and have to agree with the class's
  // own defaults. With no options the record holds caseless and multi-line, 0x001 | 0x002 = 0x003;
  // --dot-all makes it 0x007.
  if (!options.caseSensitive.value_or(false)) record.options |= kOptCaseless;
  if (!options.treatTargetAsOneLine.value_or(false)) record.options |= kOptMultiline;
  if (options.dotMatchAll.value_or(false)) record.options |= kOptDotAll;
  if (!options.greedy.value_or(true)) record.options |= kOptUngreedy;
  // A non-ASCII pattern is compiled in UTF-8 mode (where the offset of an error can differ).
  if (HasHighByte(pattern)) record.options |= kOptUtf8;
  gPattern = record;
  Held regex = host.New("RegEx");
  if (regex.IsNil()) return regex;
  Held patternString = host.NewString(pattern, vusk::refhost::kEncUTF8);
  host.Set(regex, "SearchPattern", patternString);
  vusk::refhost::Result own = host.Get(regex, "Options");
  if (!own.ok() || own.value.IsNil()) return regex;
  // Pairs a property name with the option that feeds it. The reference is good for as long as the
  // caller's `options`, which outlives this call.
  struct Setting {
    const char* property;
    const std::optional<bool>& value;
  };
  const Setting settings[] = {
      {"CaseSensitive", options.caseSensitive},
      {"TreatTargetAsOneLine", options.treatTargetAsOneLine},
      {"DotMatchAll", options.dotMatchAll},
      {"Greedy", options.greedy},
      {"ReplaceAllMatches", options.replaceAllMatches},
      {"StringBeginIsLineBegin", options.stringBeginIsLineBegin},
      {"StringEndIsLineEnd", options.stringEndIsLineEnd},
      {"MatchEmpty", options.matchEmpty},
  };
  // Only settings given on the command line are written; for the others the class keeps its own
  // default.
  for (const Setting& s : settings)
    if (s.value) host.Set(own.value, s.property, Value::Bool(*s.value));
  if (options.lineEndType) host.Set(own.value, "LineEndType", Value::Int(*options.lineEndType));
  return regex;
}

namespace {

// Reads the rest of `file` into `text`: 0, or the errno of the failure.
int ReadToEnd(std::FILE* file, std::string& text) {
  // Input is gathered in pieces of 64 KiB because the length of a pipe is not known beforehand.
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Checked before the append, so `text` never grows past INT32_MAX bytes, the same limit that
    // ReadInput sets for regular files.
    if (text.size() + n > static_cast<size_t>(INT32_MAX)) return EFBIG;
    text.append(chunk, n);
  }
  // fread returns 0 both at the end and on an error, and ferror tells them apart. EIO stands in
  // when errno is 0, since a result of 0 would mean success.
  return std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
}

}  // namespace

// For messages and output only; the path itself is still needed to open the file.
std::string InputName(const std::string& path) {
  return path == "-" ? std::string("(standard input)") : path;
}

// Reads a file, or standard input for "-", into a host string marked with `encoding`; the bytes
// are not converted. On failure the message has already been printed and the result is empty, so
// the caller only has to choose its exit status.
std::optional<Held> ReadInput(Host& host, const std::string& path, uint32_t encoding) {
  const bool standardInput = path == "-";
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  // Takes the error number by value, so the calls made here cannot change it. The file is closed
  // unless it never opened or is standard input, which this function does not own.
  auto failed = [&](int error) -> std::optional<Held> {
    Fail("cannot read " + InputName(path) + ": " + std::strerror(error));
    if (file && !standardInput) std::fclose(file);
    return std::nullopt;
  };
  if (!file) return failed(errno);
  // The engine takes lengths below 2 GiB.
  constexpr uint64_t kLargest = INT32_MAX;
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return failed(errno);
  // On Linux fopen can open a folder for reading, so it is caught here and not at a later read.
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (S_ISREG(info.st_mode)) {
    // A file of known size is read straight into the host string: one copy of the text.
    if (static_cast<uint64_t>(info.st_size) > kLargest) return failed(EFBIG);
    const size_t size = static_cast<size_t>(info.st_size);
    char* bytes = nullptr;
    Held text = host.NewStringBuffer(size, encoding, &bytes);
    const size_t got = size > 0 ? std::fread(bytes, 1, size, file) : 0;
    if (std::ferror(file)) return failed(errno);
    // A file that grew while it was read is read as it was; one that shrank, as far as it goes.
    if (got < size) text = host.NewString(std::string_view(bytes, got), encoding);
    if (!standardInput) std::fclose(file);
    return text;
  }
  // A pipe or a terminal: read to the end, then one copy into the host string.
  std::string buffer;
  if (const int error = ReadToEnd(file, buffer); error != 0) return failed(error);
  if (!standardInput) std::fclose(file);
  return host.NewString(buffer, encoding);
}

// The variant for commands that need plain bytes and not a host string. A null path and "-" both
// mean standard input.
std::optional<std::string> ReadInput(const std::string* path) {
  const std::string name = path ? *path : "-";
  std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  std::string text;
  // The error is saved before fclose below, which may itself change errno.
  const int error = file ? ReadToEnd(file, text) : errno;
  if (file && file != stdin) std::fclose(file);
  if (error != 0) {
    Fail("cannot read " + InputName(name) + ": " + std::strerror(error));
    return std::nullopt;
  }
  return text;
}

// Takes the pending exception from the host, if there is one, and prints it as "class: message".
// It returns whether there was one; the caller decides what that means for the exit status.
bool ReportException(Host& host) {
  std::optional<vusk::refhost::RaisedException> raised = host.TakeException();
  if (!raised) return false;
  std::string message = raised->className + ": " + raised->message;
  // Only a pattern error has a place in the pattern. Offset 0 is a real position, so the test is
  // for >= 0, and -1 leaves the message without an offset.
  if (raised->className == "RegExSearchPatternException")
    if (const int offset = PatternErrorOffset(host); offset >= 0)
      message += " at offset " + std::to_string(offset);
  Fail(message);
  return true;
}

// Gives 0 when the property cannot be read, which a caller cannot tell from a property that is 0.
int32_t IntegerProperty(Host& host, Value self, const char* property) {
  vusk::refhost::Result result = host.Get(self, property);
  return result.ok() ? result.value.value().integer : 0;
}

// Asks the library directly, without a Host, so that --version works without registering any
// class. Failures come back as text beginning "unknown" and not as an error.
std::string EngineVersion(const std::string& pluginPath) {
  // dlopen looks up a name without a slash in the system's library folders. With "./" in front,
  // "libvuskregex.so" means the file in the current folder, as it would for other file arguments.
  const std::string file = pluginPath.find('/') == std::string::npos ? "./" + pluginPath : pluginPath;
  void* library = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) return "unknown (cannot load the plug-in " + pluginPath + ")";
  auto version = reinterpret_cast<const char* (*)()>(dlsym(library, "vre_version"));
  // The version text belongs to the library, so it is copied into a std::string before dlclose can
  // unmap it.
  std::string text = version ? std::string(version()) + " (plug-in " + pluginPath + ")"
                             : "unknown (the plug-in " + pluginPath + " has no vre_version)";
  dlclose(library);
  return text;
}

// Calls a method by its declaration and prints whatever goes wrong. `failed` is only ever set to
// true, so the caller must start it at false and may share one flag between several calls.
Held CallReporting(Host& host, Value self, const char* declaration,
                   std::initializer_list<Value> args, bool& failed) {
  vusk::refhost::Result result = host.Call(self, declaration, args);
  // An exception raised by the method and a call the host could not carry out are separate
  // failures. Both are checked, and each prints its own message.
  if (ReportException(host)) failed = true;
  if (!result.ok()) {
    Fail(std::string(declaration) + ": " + result.message);
    failed = true;
  }
  return std::move(result.value);
}

// The closing check of a command, true when something was wrong. The dump command runs it after
// Dump has returned, when the handles held there have gone out of scope, and lets its result
// override the command's own status.
bool ReportHostErrors(Host& host) {
  const vusk::refhost::Accounting accounting = host.Check();
  for (const std::string& e : accounting.errors)
    std::fprintf(stderr, "vuskhost: host: %s\n", e.c_str());
  for (const std::string& alive : accounting.live)
    std::fprintf(stderr, "vuskhost: host: still alive: %s\n", alive.c_str());
  return !accounting.Clean();
}

// The length of the character at `at`, judged leniently: a byte that starts no complete sequence
// counts as a character of 1. The result is 0 only at or past the end, so a loop that steps by it
// always moves on.
size_t Utf8CharLength(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // Bytes below 0xC0 are ASCII or stray continuation bytes, and both count as 1. E2 82 AC gives 3,
  // while E2 82 at the end of the text gives 1.
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return length;
}

// The strict counterpart of Utf8CharLength: 0 for anything that is not well-formed. The surrogate
// ED A0 80 has length 3 there and 0 here.
size_t WellFormedUtf8Length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The lead byte gives the length and the range of the second byte, which excludes overlong
  // forms, surrogates and code points above U+10FFFF; further bytes are any continuation byte.
  size_t length = 0;
  // The usual range of a continuation byte, narrowed below for four lead bytes. For E0 the low end
  // becomes A0, so the overlong E0 80 80 is refused.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead == 0xE0) length = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
  else if (lead == 0xED) length = 3, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF) length = 3;
  else if (lead == 0xF0) length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
  else if (lead == 0xF4) length = 4, high = 0x8F;
  else return 0;
  // The length test must come first, since byte(1) would otherwise read past the end of a cut-off
  // sequence.
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// Returns the text as a JSON string with its quotes. Well-formed UTF-8 is copied as it is, and
// only what JSON requires is escaped, so the result is itself valid UTF-8 whatever the input.
std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      const size_t length = WellFormedUtf8Length(utf8, i);
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(utf8, i, length);
        i += length;
      }
      continue;
    }
  switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace vusk::cli
