// The example programs, run by vuskhost as a user runs them: each FILE.bas beside FILE.out (its
// standard output) and, for a program that must fail, FILE.err (its standard error; the exit
// status is then 2, otherwise 0). The program ends with the host's accounting, so every example
// also checks that nothing leaked. The README's BASIC example is one of them, word for word.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(VUSK_SOURCE_DIR) / "refhost" / "basic" / "examples";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct HostRun {
  int status = -1;
  std::string out, err;
};

// Runs `vuskhost run NAME` in the examples folder, so that messages name the file as given.
HostRun RunExample(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vuskhost-basic-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string command = "cd " + Quote(kExamples.string()) + " && " + Quote(VUSK_HOST_PATH) + " --plugin " +
                        Quote(VUSK_PLUGIN_PATH) + " run " + Quote(name) + " >" + Quote((dir / "out").string()) +
                        " 2>" + Quote((dir / "err").string()) + " </dev/null";
  HostRun run;
  int raw = system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFile(dir / "out");
  run.err = ReadFile(dir / "err");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return run;
}

std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(kExamples))
    if (e.path().extension() == ".bas") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BasicExamples, EachProgramGivesItsExpectedOutput) {
  std::vector<std::string> names = ExampleNames();
  // The examples that the documentation and the reference host's users rely on.
  for (const char* required : {"readme", "all_matches", "replace_all", "shared_options", "pattern_errors",
                               "uncaught", "latin1", "syntax_error"})
    EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required << ".bas is missing";
  for (const std::string& name : names) {
    SCOPED_TRACE(name + ".bas");
    ASSERT_TRUE(fs::exists(kExamples / (name + ".out"))) << "no expected output beside it";
    const bool fails = fs::exists(kExamples / (name + ".err"));
    HostRun run = RunExample(name + ".bas");
    EXPECT_EQ(run.out, ReadFile(kExamples / (name + ".out")));
    EXPECT_EQ(run.err, fails ? ReadFile(kExamples / (name + ".err")) : "");
    EXPECT_EQ(run.status, fails ? 2 : 0);
  }
}

// The README shows one program; it is readme.bas, byte for byte, so the two cannot drift apart.
TEST(BasicExamples, ReadmeExampleIsTheReadmeProgram) {
  std::string readme = ReadFile(fs::path(VUSK_SOURCE_DIR) / "README.md");
  const std::string open = "```basic\n";
  size_t start = readme.find(open);
  ASSERT_NE(start, std::string::npos) << "the README has no BASIC example";
  start += open.size();
  size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(start, end - start), ReadFile(kExamples / "readme.bas"));
  EXPECT_EQ(readme.find(open, end), std::string::npos) << "the README has a second BASIC example";
}

// Standard input names the program "(standard input)" in messages.
TEST(BasicExamples, ProgramFromStandardInput) {
  fs::path dir = fs::temp_directory_path() / ("vuskhost-basic-stdin-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in") << "Print 1 + 1\nPrint x\n";
  std::string command = Quote(VUSK_HOST_PATH) + " --plugin " + Quote(VUSK_PLUGIN_PATH) + " run - <" +
                        Quote((dir / "in").string()) + " >" + Quote((dir / "out").string()) + " 2>" +
                        Quote((dir / "err").string());
  int raw = system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(ReadFile(dir / "out"), "2\n");
  EXPECT_EQ(ReadFile(dir / "err"), "(standard input):2:7: unknown name x\n");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// The command's own errors: usage, an unreadable file, --max-steps.
TEST(BasicExamples, CommandLine) {
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const std::string missing = (fs::temp_directory_path() / "vuskhost-basic-no-such-file.bas").string();
  const Case cases[] = {
      {"run", 2, "vuskhost: run: no program given (try vuskhost run --help)\n"},
      {"run a.bas b.bas", 2, "vuskhost: run: one program at a time ('b.bas' is one too many)\n"},
      {"run --max-steps 0 a.bas", 2, "vuskhost: run: invalid step count '0'\n"},
      {"run --max-steps=-3 a.bas", 2, "vuskhost: run: invalid step count '-3'\n"},
      {"run --max-steps 12x a.bas", 2, "vuskhost: run: invalid step count '12x'\n"},
      {"run --bogus a.bas", 2, "vuskhost: run: unknown option '--bogus'\n"},
      {"run " + missing, 2, "vuskhost: cannot read " + missing + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::path err = fs::temp_directory_path() / ("vuskhost-basic-err-" + std::to_string(getpid()));
    std::string command = Quote(VUSK_HOST_PATH) + " --plugin " + Quote(VUSK_PLUGIN_PATH) + " " + c.args +
                          " </dev/null >/dev/null 2>" + Quote(err.string());
    int raw = system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status);
    EXPECT_EQ(ReadFile(err), c.err);
    fs::remove(err);
  }
}

// What the program prints goes through the checked standard output: a full disk is an error.
TEST(BasicExamples, WriteErrorIsReported) {
  fs::path err = fs::temp_directory_path() / ("vuskhost-basic-full-" + std::to_string(getpid()));
  std::string command = "cd " + Quote(kExamples.string()) + " && " + Quote(VUSK_HOST_PATH) + " --plugin " +
                        Quote(VUSK_PLUGIN_PATH) + " run readme.bas >/dev/full 2>" + Quote(err.string());
  int raw = system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(ReadFile(err), "vuskhost: write error: No space left on device\n");
  fs::remove(err);
}

}  // namespace
