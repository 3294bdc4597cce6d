// vuskhost where a user's data or a reader is at stake: output that cannot be written, JSON that a
// reader must accept, option values that make no sense, step counts without end, and where the
// program finds the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vuskhost_run.h"

namespace {

using vusk::testing::HostRun;
using vusk::testing::Output;
using vusk::testing::RunProgram;
using vusk::testing::RunOptions;
using vusk::testing::TempFolder;

// Enough matches that the output fills the stream buffer several times before the end.
std::string ManyLines() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "an error here\n";
  return text;
}

// Every command checks its writes: a full disk or a closed standard output is an error (one line,
// status 2); a closed pipe ends quietly, by the signal or, with SIGPIPE ignored, with status 2.
TEST(VuskhostWriteErrors, EveryCommandReportsThem) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Output output;
    std::string err;
  };
  const std::string noSpace = "vuskhost: write error: No space left on device\n";
  const std::string badDescriptor = "vuskhost: write error: Bad file descriptor\n";
  const Case kCases[] = {
      {"search, full disk", {"search", "error"}, Output::Full, noSpace},
      {"search --json, full disk", {"search", "--json", "error"}, Output::Full, noSpace},
      {"search --count, full disk", {"search", "--count", "error"}, Output::Full, noSpace},
      {"replace, full disk", {"replace", "--all", "error", "fault"}, Output::Full, noSpace},
      {"classes, full disk", {"classes"}, Output::Full, noSpace},
      {"dump, full disk", {"dump", "a+b"}, Output::Full, noSpace},
      {"help, full disk", {"--help"}, Output::Full, noSpace},
      {"search, closed output", {"search", "error"}, Output::Closed, badDescriptor},
      {"replace, closed output", {"replace", "error", "fault"}, Output::Closed, badDescriptor},
      {"classes, closed output", {"classes"}, Output::Closed, badDescriptor},
      {"search, closed pipe", {"search", "error"}, Output::BrokenPipe, ""},
      {"replace, closed pipe", {"replace", "--all", "error", "x"}, Output::BrokenPipe, ""},
  };
  RunOptions options;
  options.input = ManyLines();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    options.output = c.output;
    const HostRun run = RunProgram(c.args, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
  }
  // With SIGPIPE at its default, the signal ends the program, silently, as it ends grep.
  options.output = Output::BrokenPipeSignal;
  const HostRun signalled = RunProgram({"search", "error"}, options);
  EXPECT_EQ(signalled.signal, SIGPIPE);
  EXPECT_EQ(signalled.err, "");
}

// The whole output of a successful command is written (the last buffer included).
TEST(VuskhostWriteErrors, NoneWhenTheOutputFits) {
  RunOptions options;
  options.input = ManyLines();
  const HostRun run = RunProgram({"search", "--count", "error"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "20000\n");
  EXPECT_EQ(run.err, "");
}

// True when `text` is well-formed UTF-8 (no overlong form, surrogate or code point above U+10FFFF).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((at(k) & 0xC0) != 0x80) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (at(k) & 0x3F);
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// --json prints valid UTF-8 whatever the bytes: each byte outside a well-formed character is
// written as \ufffd; well-formed characters stay as they are.
TEST(VuskhostJson, AlwaysValidUtf8) {
  struct Case {
    const char* what;
    std::string input;
    std::string text;  // the "text" member as printed
  };
  const Case kCases[] = {
      {"overlong zero", "\xC0\x80", "\\ufffd\\ufffd"},
      {"overlong slash in three bytes", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"lead byte F5", "\xF5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"truncated", "\xE2\x82", "\\ufffd\\ufffd"},
      {"stray continuation", "\x80", "\\ufffd"},
      {"well-formed around bad", "\xC3\xA9\xC0\xAF\xF0\x9F\x98\x80\xEF\xBF\xBF",
       "\xC3\xA9\\ufffd\\ufffd\xF0\x9F\x98\x80\xEF\xBF\xBF"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.input = c.input;
    const HostRun run = RunProgram({"search", "--json", "--dot-all", "--one-line", "^.+"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsUtf8(run.out)) << run.out;
    EXPECT_NE(run.out.find("\"text\":\"" + c.text + "\""), std::string::npos) << run.out;
  }
}

// Every option value is checked: not a number, not finite, negative, too large or followed by
// anything is a usage error with status 2, never a crash.
TEST(VuskhostOptionValues, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {{"--host-version", "nan", "classes"}, "vuskhost: invalid host version 'nan'\n"},
      {{"--host-version", "-nan", "classes"}, "vuskhost: invalid host version '-nan'\n"},
      {{"--host-version", "inf", "classes"}, "vuskhost: invalid host version 'inf'\n"},
      {{"--host-version", "-1", "classes"}, "vuskhost: invalid host version '-1'\n"},
      {{"--host-version", "1e300", "classes"}, "vuskhost: invalid host version '1e300'\n"},
      {{"--host-version", "100001", "classes"}, "vuskhost: invalid host version '100001'\n"},
      {{"--host-version", "5.9x", "classes"}, "vuskhost: invalid host version '5.9x'\n"},
      {{"--host-version", " 5.9", "classes"}, "vuskhost: invalid host version ' 5.9'\n"},
      {{"--host-version=", "classes"}, "vuskhost: invalid host version ''\n"},
      {{"search", "-m", "99999999999999999999", "a"}, "vuskhost: invalid count '99999999999999999999'\n"},
      {{"search", "-m", "3x", "a"}, "vuskhost: invalid count '3x'\n"},
      {{"search", "-m", "+3", "a"}, "vuskhost: invalid count '+3'\n"},
      {{"search", "-m", " 3", "a"}, "vuskhost: invalid count ' 3'\n"},
      {{"replace", "-m", "-2", "a", "b"}, "vuskhost: invalid count '-2'\n"},
      {{"search", "--start", "2147483648", "a"}, "vuskhost: invalid start offset '2147483648'\n"},
      {{"search", "--start", "-1", "a"}, "vuskhost: invalid start offset '-1'\n"},
      {{"search", "--start", "1.5", "a"}, "vuskhost: invalid start offset '1.5'\n"},
      {{"search", "--start", "", "a"}, "vuskhost: invalid start offset ''\n"},
      {{"search", "--line-end", "nan", "a"}, "vuskhost: invalid line-end type 'nan'\n"},
      {{"search", "--line-end", "-0", "a"}, "vuskhost: invalid line-end type '-0'\n"},
      {{"search", "--line-end", "99999999999999999999", "a"},
       "vuskhost: invalid line-end type '99999999999999999999'\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const HostRun run = RunProgram(c.args);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // The edges that are valid.
  EXPECT_EQ(RunProgram({"--host-version", "0", "classes"}).status, 1);  // too old: nothing registered
  EXPECT_EQ(RunProgram({"--host-version", "100000", "classes"}).status, 0);
  EXPECT_EQ(RunProgram({"--host-version", "5.9", "classes"}).status, 0);
}

// Counted replacement steps end when a step finds nothing left to replace, whatever the count.
TEST(VuskhostReplaceSteps, EndWhenNothingIsLeft) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  };
  const std::string huge = "9223372036854775807";
  const Case kCases[] = {
      {"two matches, the largest count", {"replace", "-m", huge, "a", "b"}, "xaxa", 0, "xbxb"},
      {"no match, the largest count", {"replace", "-m", huge, "q", "b"}, "xaxa", 1, "xaxa"},
      {"replaced by itself", {"replace", "-m", huge, "a", "a"}, "aaa", 0, "aaa"},
      // A step that leaves the text the same but moves on is no end: the next match is still
      // replaced.
      {"a step that changes nothing, then one that does", {"replace", "-m", huge, "(a)|b", "$1"},
       "a b a", 0, "a  a"},
      // An empty match replaced by nothing leaves text and position as they were: the end.
      {"empty match by nothing", {"replace", "-m", huge, "x*", ""}, "abc", 0, "abc"},
      {"counted steps stop at the count", {"replace", "-m", "2", "a", "b"}, "aaaa", 0, "bbaa"},
      {"converted text, the largest count",
       {"replace", "-m", huge, "--encoding", "latin1", "\xC3\xA9", "e"}, "\xE9t\xE9", 0, "ete"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.input = c.input;
    const HostRun run = RunProgram(c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// Without --plugin the program takes $VUSKHOST_PLUGIN, else the plug-in beside itself: a build
// folder moved elsewhere keeps working. --plugin overrides both.
TEST(VuskhostPluginLookup, BesideTheProgramThenTheEnvironment) {
  TempFolder moved;
  namespace fs = std::filesystem;
  const std::string program = moved / "vuskhost";
  const std::string plugin = moved / fs::path(VUSK_PLUGIN_PATH).filename().string();
  fs::copy_file(VUSK_HOST_PATH, program);
  fs::copy_file(VUSK_PLUGIN_PATH, plugin);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);

  RunOptions options;
  options.program = program;
  options.withPlugin = false;
  options.environment = {"VUSKHOST_PLUGIN="};
  const HostRun beside = RunProgram({"classes"}, options);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out.rfind("plug-in " + plugin + ",", 0), 0u) << beside.out;

  options.environment = {std::string("VUSKHOST_PLUGIN=") + VUSK_FIXTURE_PLUGIN};
  const HostRun fromEnvironment = RunProgram({"classes"}, options);
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
  EXPECT_NE(fromEnvironment.out.find("class Fixture"), std::string::npos) << fromEnvironment.out;

  const HostRun named = RunProgram({"--plugin", plugin, "classes"}, options);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("class RegEx "), std::string::npos) << named.out;

  // Neither beside the program nor named: the error names where it looked first.
  fs::remove(plugin);
  options.environment = {"VUSKHOST_PLUGIN="};
  const HostRun missing = RunProgram({"classes"}, options);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("vuskhost: cannot load the plug-in ", 0), 0u) << missing.err;
}

}  // namespace
