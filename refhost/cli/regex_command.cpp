// Options, input and error reporting shared by the search, replace and dump commands.
#include "regex_command.h"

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

// The input encodings by name: the identifier the input text is tagged with.
struct EncodingName {
  const char* name;
  uint32_t encoding;
};
constexpr EncodingName kEncodings[] = {
    {"utf-8", vusk::refhost::kEncUTF8},       {"utf8", vusk::refhost::kEncUTF8},
    {"macroman", vusk::refhost::kEncMacRoman}, {"mac", vusk::refhost::kEncMacRoman},
    {"latin1", vusk::refhost::kEncLatin1},     {"latin-1", vusk::refhost::kEncLatin1},
    {"iso-8859-1", vusk::refhost::kEncLatin1}, {"cp1252", vusk::refhost::kEncCP1252},
    {"windows-1252", vusk::refhost::kEncCP1252}, {"cp437", vusk::refhost::kEncCP437},
    {"ascii", vusk::refhost::kEncASCII},
};

// The line-end types by name; the numbers 0 to 4 are taken as they are.
struct LineEndName {
  const char* name;
  int32_t type;
};
constexpr LineEndName kLineEnds[] = {{"any", 0}, {"platform", 1}, {"cr", 2}, {"lf", 3}};

// A count or offset: decimal digits only (no sign, no spaces), from low to high.
bool ParseCount(const std::string& text, long low, long high, long& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

using OptionHandler = bool (*)(RegExCommandOptions& options, const std::string& value,
                               std::string& error);

struct OptionRow {
  const char* name;       // long form
  const char* shortName;  // or nullptr
  const char* valueName;  // nullptr for a flag
  unsigned scope;
  const char* help;
  OptionHandler apply;
};

// Every option of the three commands, one row each.
const OptionRow kOptions[] = {
    {"--case-sensitive", nullptr, nullptr, kForAll,
     "letters match only their own case (CaseSensitive; default: either case)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.caseSensitive = true; return true; }},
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
       if (!ParseCount(v, 0, INT32_MAX, start)) { error = "invalid start offset '" + v + "'"; return false; }
       o.start = static_cast<int32_t>(start);
       return true;
     }},
    {"--encoding", nullptr, "NAME", kForMatching,
     "encoding of the input text: utf-8 (default), macroman, latin1, cp1252, cp437, ascii",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       for (const EncodingName& row : kEncodings)
         if (strcasecmp(v.c_str(), row.name) == 0) { o.encoding = row.encoding; return true; }
       error = "unknown encoding '" + v + "'";
       return false;
     }},
    {"--json", nullptr, nullptr, kForSearch,
     "one JSON object per match: start, end, text and groups (null for a group that took no part)",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.json = true; return true; }},
    {"--count", "-c", nullptr, kForSearch,
     "print only the number of matches",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.count = true; return true; }},
    {"--quiet", "-q", nullptr, kForSearch | kForReplace,
     "print nothing; the exit status tells",
     [](RegExCommandOptions& o, const std::string&, std::string&) { o.quiet = true; return true; }},
    {"--max-count", "-m", "NUM", kForSearch | kForReplace,
     "stop after NUM matches (replace: make NUM single replacements)",
     [](RegExCommandOptions& o, const std::string& v, std::string& error) {
       long count = 0;
       if (!ParseCount(v, 0, LONG_MAX, count)) { error = "invalid count '" + v + "'"; return false; }
       o.maxCount = count;
       return true;
     }},
};

constexpr const char* kVersionLine = "vuskhost 1.0";
constexpr size_t kHelpColumn = 24;
constexpr size_t kHelpWidth = 92;

}  // namespace

std::optional<int> ParseRegExCommand(const CommandArgs& args, OptionScope scope,
                                     void (*printHelp)(), RegExCommandOptions& options) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      printHelp();
      return kExitFound;
    }
    if (arg == "--version") {
      PrintOut("%s\n", kVersionLine);
      return kExitFound;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : kOptions)
      if ((candidate.scope & scope) &&
          (name == candidate.name || (candidate.shortName && name == candidate.shortName)))
        row = &candidate;
    if (!row) return Fail("unknown option '" + arg + "' (try --help)");
    if (!row->valueName && value) return Fail("option " + name + " takes no value");
    if (row->valueName && !value) {
      if (i + 1 >= args.size()) return Fail("option " + name + " needs a value");
      value = args[++i];
    }
    std::string error;
    if (!row->apply(options, value.value_or(""), error)) return Fail(error);
  }
  return std::nullopt;
}

std::string OptionHelp(OptionScope scope) {
  std::string text;
  for (const OptionRow& row : kOptions) {
    if (!(row.scope & scope)) continue;
    std::string form = "  ";
    if (row.shortName) form += std::string(row.shortName) + ", ";
    form += row.name;
    if (row.valueName) form += std::string(" ") + row.valueName;
    if (form.size() < kHelpColumn) form.resize(kHelpColumn, ' ');
    else form += "\n" + std::string(kHelpColumn, ' ');
    // The description, wrapped at word boundaries under its column.
    std::string line = form;
    size_t column = kHelpColumn;
    const std::string words = row.help;
    for (size_t at = 0; at < words.size();) {
      size_t space = words.find(' ', at);
      if (space == std::string::npos) space = words.size();
      const std::string word = words.substr(at, space - at);
      at = space + 1;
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
  text += "  -h, --help            this text\n";
  text += "      --version         the program's version\n";
  return text;
}

Held NewConfiguredRegEx(Host& host, const std::string& pattern,
                        const RegExCommandOptions& options) {
  Held regex = host.New("RegEx");
  if (regex.IsNil()) return regex;
  Held patternString = host.NewString(pattern, vusk::refhost::kEncUTF8);
  host.Set(regex, "SearchPattern", patternString);
  vusk::refhost::Result own = host.Get(regex, "Options");
  if (!own.ok() || own.value.IsNil()) return regex;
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
  for (const Setting& s : settings)
    if (s.value) host.Set(own.value, s.property, Value::Bool(*s.value));
  if (options.lineEndType) host.Set(own.value, "LineEndType", Value::Int(*options.lineEndType));
  return regex;
}

std::optional<std::string> ReadInput(const std::string* path) {
  const bool standardInput = !path || *path == "-";
  std::FILE* file = standardInput ? stdin : std::fopen(path->c_str(), "rb");
  if (!file) {
    Fail("cannot read " + *path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!standardInput) std::fclose(file);
  if (failed) {
    Fail("cannot read " + (standardInput ? std::string("standard input") : *path) + ": " +
         std::strerror(error));
    return std::nullopt;
  }
  return text;
}

bool ReportException(Host& host) {
  std::optional<vusk::refhost::RaisedException> raised = host.TakeException();
  if (!raised) return false;
  Fail(raised->className + ": " + raised->message);
  return true;
}

Held CallReporting(Host& host, Value self, const char* declaration,
                   const std::vector<Value>& args, bool& failed) {
  vusk::refhost::Result result = host.Call(self, declaration, args);
  if (ReportException(host)) failed = true;
  if (!result.ok()) {
    Fail(std::string(declaration) + ": " + result.message);
    failed = true;
  }
  return std::move(result.value);
}

bool ReportHostErrors(Host& host) {
  const vusk::refhost::Accounting accounting = host.Check();
  for (const std::string& e : accounting.errors)
    std::fprintf(stderr, "vuskhost: host: %s\n", e.c_str());
  for (const std::string& alive : accounting.live)
    std::fprintf(stderr, "vuskhost: host: still alive: %s\n", alive.c_str());
  return !accounting.Clean();
}

size_t Utf8CharLength(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  return length;
}

size_t WellFormedUtf8Length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The lead byte gives the length and the range of the second byte, which excludes overlong
  // forms, surrogates and code points above U+10FFFF; further bytes are any continuation byte.
  size_t length = 0;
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
  if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

std::string JsonString(const std::string& utf8) {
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
