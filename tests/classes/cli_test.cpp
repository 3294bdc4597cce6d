// vuskhost's search, replace and dump commands end to end: the program run as a user runs it, with
// the input on standard input or in a file, its output, messages and exit status compared. The
// program itself ends each command with the host's accounting and fails on a leak or a double
// release, so every case here also checks that.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vuskhost_run.h"

namespace {

using vusk::testing::HostRun;

// Runs vuskhost with the built plug-in, `input` on standard input.
HostRun RunHost(const std::vector<std::string>& args, const std::string& input) {
  vusk::testing::RunOptions options;
  options.input = input;
  return vusk::testing::RunProgram(args, options);
}

// UTF-16 little-endian text of Latin-1 characters, each byte one character.
std::string Utf16(std::string_view latin1) {
  std::string out;
  for (char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

struct CliCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  std::string err;  // "" for none; else the whole of standard error
};

// Searching: every match with its offsets, grep's habits, and the class's defaults.
const CliCase kSearches[] = {
    {"every match, from standard input", {"search", "b"}, "abc\nxbx\n", 0, "1-2: b\n5-6: b\n", ""},
    {"- names standard input", {"search", "b", "-"}, "ab", 0, "1-2: b\n", ""},
    {"nothing found", {"search", "q"}, "abc", 1, "", ""},
    {"count", {"search", "--count", "b"}, "abcb", 0, "2\n", ""},
    {"count of nothing", {"search", "-c", "q"}, "abc", 1, "0\n", ""},
    {"quiet", {"search", "-q", "b"}, "abc", 0, "", ""},
    {"max count", {"search", "-m", "1", "b"}, "bbb", 0, "0-1: b\n", ""},
    // As grep: no match is wanted, so none is printed or counted, and nothing counts as found.
    {"max count 0", {"search", "-m", "0", "b"}, "bbb", 1, "", ""},
    {"max count 0, counted", {"search", "-c", "-m", "0", "b"}, "bbb", 1, "0\n", ""},
    {"start offset", {"search", "--start", "2", "b"}, "abcb", 0, "3-4: b\n", ""},
    {"sub-expressions", {"search", "(\\w+)@(\\w+)"}, "me@host", 0,
     "0-7: me@host\n  1 0-2: me\n  2 3-7: host\n", ""},
    // Match text is printed as it is, zero bytes included.
    {"a zero byte in the match", {"search", "(a).(b)"}, std::string("xa\0b", 4), 0,
     std::string("1-4: a\0b\n  1 1-2: a\n  2 3-4: b\n", 31), ""},
    {"a group that took no part", {"search", "(a)|(b)"}, "b", 0, "0-1: b\n  1 -\n  2 0-1: b\n", ""},
    {"json", {"search", "--json", "(a)|(b)"}, "b", 0,
     "{\"start\":0,\"end\":1,\"text\":\"b\",\"groups\":[null,{\"start\":0,\"end\":1,\"text\":\"b\"}]}\n", ""},
    {"json escapes", {"search", "--json", "--dot-all", "a.b"}, "a\nb\"", 0,
     "{\"start\":0,\"end\":3,\"text\":\"a\\nb\",\"groups\":[]}\n", ""},
    {"empty matches move on by one byte", {"search", "x*"}, "ab", 0, "0-0: \n1-1: \n2-2: \n", ""},
    {"empty matches move on by one UTF-8 character", {"search", "x*"}, "\xC3\xA9", 0,
     "0-0: \n2-2: \n", ""},
    {"a start inside a character", {"search", "--start", "1", "."}, "\xC3\xA9" "a", 0, "2-3: a\n", ""},
    {"case-insensitive by default", {"search", "B"}, "b", 0, "0-1: b\n", ""},
    {"case-sensitive", {"search", "--case-sensitive", "B"}, "b", 1, "", ""},
    {"multi-line by default", {"search", "^b$"}, "a\nb\nc", 0, "2-3: b\n", ""},
    {"one line", {"search", "--one-line", "^b$"}, "a\nb\nc", 1, "", ""},
    {"line ends: cr", {"search", "--line-end", "cr", "^b"}, "a\nb", 1, "", ""},
    {"line ends: number", {"search", "--line-end=2", "^b"}, "a\rb", 0, "2-3: b\n", ""},
    {"ungreedy", {"search", "--ungreedy", "a+"}, "aa", 0, "0-1: a\n1-2: a\n", ""},
    {"no empty matches", {"search", "--no-empty", "x*|b"}, "ab", 0, "1-2: b\n", ""},
    {"not bol", {"search", "--not-bol", "^a"}, "ab", 1, "", ""},
    {"not eol", {"search", "--not-eol", "b$"}, "ab", 1, "", ""},
    // A Latin-1 text and a non-ASCII pattern: UTF-8 mode, offsets into the UTF-8 form.
    {"latin-1 text, non-ASCII pattern", {"search", "--encoding", "latin1", "\xC3\xA9"}, "caf\xE9!", 0,
     "3-5: \xC3\xA9\n", ""},
    {"latin-1 text, ASCII pattern", {"search", "--encoding", "latin1", "f."}, "caf\xE9!", 0,
     "2-4: f\xC3\xA9\n", ""},
    // UTF-16 text is always matched in its UTF-8 form, which the offsets and the lines count in.
    {"utf-16 text", {"search", "--encoding", "utf-16", "na\\w+"}, Utf16("caf\xE9 na\xEFve"), 0,
     "6-12: na\xC3\xAFve\n", ""},
    {"utf-16 text, line mode", {"search", "-n", "--encoding", "UTF-16", "ve$"},
     Utf16("a\nna\xEFve\n"), 0, "2:na\xC3\xAFve\n", ""},
    {"utf-16 text cut off in a character", {"search", "--encoding", "utf-16", "e."},
     Utf16("ve") + "A", 0, "1-5: e\xEF\xBF\xBD\n", ""},
    {"unknown encoding: the bytes as they are", {"search", "--encoding", "unknown", "f."},
     "caf\xE9!", 0, "2-4: f\xE9\n", ""},
    {"encoding names ignore case", {"search", "--encoding", "Latin1", "f."}, "caf\xE9!", 0,
     "2-4: f\xC3\xA9\n", ""},
};

// Replacing: once, for all matches, step by step; the output keeps the input's encoding.
const CliCase kReplaces[] = {
    {"first match", {"replace", "a", "b"}, "aaa", 0, "baa", ""},
    {"every match", {"replace", "--all", "a", "b"}, "aaa", 0, "bbb", ""},
    {"two steps", {"replace", "-m", "2", "a", "b"}, "aaa", 0, "bba", ""},
    {"nothing matched", {"replace", "q", "z"}, "abc", 1, "abc", ""},
    {"replaced by itself", {"replace", "b", "b"}, "abc", 0, "abc", ""},
    {"templates", {"replace", "(\\w+)@(\\w+)", "$2 at \\1"}, "me@host", 0, "host at me", ""},
    {"from an offset", {"replace", "--all", "--start", "1", "a", "-"}, "aaa", 0, "a--", ""},
    // A pattern that can match empty: after an empty match the search goes on, so trailing
    // blanks go from every line of the file, not only from the first.
    {"trailing blanks of every line", {"replace", "--all", " *$", ""},
     "one  \ntwo \n three\n\nfour   ", 0, "one\ntwo\n three\n\nfour", ""},
    {"every empty match", {"replace", "--all", "a*", "X"}, "baaac", 0, "XbXXcX", ""},
    {"every empty match counted", {"replace", "--all", "--count", "a*", "X"}, "baaac", 0, "4\n", ""},
    {"every empty match in UTF-8 counted", {"replace", "--all", "--count", "x*", "-"},
     "\xC3\xA9\xC3\xA9", 0, "3\n", ""},
    // Offset 6 is the second byte of the e-acute: the search starts after the character.
    {"a start inside a character", {"replace", "--start", "6", ".", "_"}, "abcde\xC3\xA9z", 0,
     "abcde\xC3\xA9_", ""},
    {"a start inside a character, all", {"replace", "--all", "--start", "6", ".", "_"},
     "abcde\xC3\xA9zz", 0, "abcde\xC3\xA9__", ""},
    {"quiet", {"replace", "-q", "a", "b"}, "aaa", 0, "", ""},
    {"latin-1 in, latin-1 out", {"replace", "--all", "--encoding", "latin1", "\xC3\xA9", "e"},
     "caf\xE9 \xE9t\xE9", 0, "cafe ete", ""},
    // The second step works on the class's UTF-8 text; the output is Latin-1 all the same.
    {"latin-1 in two steps, latin-1 out", {"replace", "-m", "2", "--encoding", "latin1", "\xC3\xA9", "e"},
     "\xE9\xE9\xFC", 0, "ee\xFC", ""},
    {"non-ASCII template into latin-1", {"replace", "--encoding", "latin1", "e$", "\xC3\xA9"}, "cafe",
     0, "caf\xE9", ""},
    {"utf-16 in, utf-16 out", {"replace", "--all", "--encoding", "utf-16", "\xC3\xA9", "e"},
     Utf16("caf\xE9 \xE9t\xE9"), 0, Utf16("cafe ete"), ""},
    {"utf-16 and an ASCII pattern", {"replace", "--encoding", "utf-16", "a", "A"}, Utf16("caf\xE9"),
     0, Utf16("cAf\xE9"), ""},
    {"unknown in, unknown out", {"replace", "--all", "--encoding", "unknown", "f.", "F"},
     "caf\xE9!", 0, "caF!", ""},
};

// Errors: status 2 and one line on standard error.
const CliCase kErrors[] = {
    {"pattern error", {"search", "(a"}, "abc", 2, "",
     "vuskhost: RegExSearchPatternException: missing ) at offset 2\n"},
    {"pattern error in replace", {"replace", "a)", "b"}, "abc", 2, "",
     "vuskhost: RegExSearchPatternException: unmatched parentheses at offset 1\n"},
    // A look-ahead keeps the pattern on the backtracker, which gives up.
    {"limit breach", {"search", "(a+)+(?=[bc])"}, std::string(40, 'a'), 2, "",
     "vuskhost: RegExException: match backtracking limit exceeded\n"},
    {"unknown option", {"search", "--bogus", "b"}, "", 2, "",
     "vuskhost: unknown option '--bogus' (try --help)\n"},
    {"option of another command", {"replace", "--json", "a", "b"}, "", 2, "",
     "vuskhost: unknown option '--json' (try --help)\n"},
    {"unknown encoding", {"search", "--encoding", "klingon", "b"}, "", 2, "",
     "vuskhost: unknown encoding 'klingon'\n"},
    {"invalid start", {"search", "--start", "x", "b"}, "", 2, "",
     "vuskhost: invalid start offset 'x'\n"},
    {"negative count", {"search", "-m", "-1", "b"}, "", 2, "", "vuskhost: invalid count '-1'\n"},
    {"invalid line end", {"search", "--line-end", "5", "b"}, "", 2, "",
     "vuskhost: invalid line-end type '5'\n"},
    {"missing value", {"search", "b", "--start"}, "", 2, "", "vuskhost: option --start needs a value\n"},
    {"missing file", {"search", "b", "/nonexistent/file"}, "", 2, "",
     "vuskhost: cannot read /nonexistent/file: No such file or directory\n"},
    {"no pattern", {"search"}, "", 2, "",
     "vuskhost: usage: vuskhost search [options] PATTERN [FILE...] (try --help)\n"},
    {"dump of a bad pattern", {"dump", "*a"}, "", 2, "",
     "vuskhost: RegExSearchPatternException: nothing to repeat at offset 0\n"},
};

void Check(const CliCase& c) {
  SCOPED_TRACE(c.what);
  const HostRun run = RunHost(c.args, c.input);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

TEST(VuskhostSearch, PrintsEveryMatch) {
  for (const CliCase& c : kSearches) Check(c);
}

TEST(VuskhostReplace, WritesTheRewrittenText) {
  for (const CliCase& c : kReplaces) Check(c);
}

TEST(VuskhostErrors, ReportAndExitWithTwo) {
  for (const CliCase& c : kErrors) Check(c);
}

// Help and version go to standard output with status 0, for every command.
TEST(VuskhostHelp, HelpAndVersion) {
  for (const char* command : {"search", "replace", "dump"}) {
    SCOPED_TRACE(command);
    const HostRun help = RunHost({command, "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: vuskhost ") + command, 0), 0u);
    EXPECT_NE(help.out.find("case-insensitive"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const HostRun version = RunHost({command, "--version"}, "");
    EXPECT_EQ(version.status, 0);
    // The program's version, then the engine's, from the plug-in itself.
    EXPECT_EQ(version.out.rfind("vuskhost 1.0\nengine 1.0 ", 0), 0u) << version.out;
    EXPECT_NE(version.out.find(std::string("(plug-in ") + VUSK_PLUGIN_PATH + ")\n"), std::string::npos);
  }
}

// The dump shows the compiled pattern with the compile options the settings chose.
TEST(VuskhostDump, ShowsTheCompiledPattern) {
  const HostRun defaults = RunHost({"dump", "ab"}, "");
  EXPECT_EQ(defaults.status, 0);
  EXPECT_NE(defaults.out.find("caseless"), std::string::npos) << defaults.out;
  EXPECT_EQ(defaults.err, "");
  const HostRun sensitive = RunHost({"dump", "--case-sensitive", "ab"}, "");
  EXPECT_EQ(sensitive.status, 0);
  EXPECT_EQ(sensitive.out.find("caseless"), std::string::npos) << sensitive.out;
  EXPECT_NE(sensitive.out.find("multiline"), std::string::npos) << sensitive.out;
}

// The shipped samples: the same text in UTF-8 and in Latin-1 gives the same matches.
TEST(VuskhostSamples, BothEncodingsAgree) {
  const std::string utf8 = std::string(VUSK_SOURCE_DIR) + "/samples/guests.txt";
  const std::string latin1 = std::string(VUSK_SOURCE_DIR) + "/samples/guests-latin1.txt";
  const HostRun fromUtf8 = RunHost({"search", "--count", "\xC3\xA9|\xC3\xBC", utf8}, "");
  const HostRun fromLatin1 =
      RunHost({"search", "--count", "--encoding", "latin1", "\xC3\xA9|\xC3\xBC", latin1}, "");
  EXPECT_EQ(fromUtf8.status, 0);
  EXPECT_EQ(fromUtf8.out, fromLatin1.out);
  EXPECT_EQ(fromLatin1.err, "");
}

}  // namespace
