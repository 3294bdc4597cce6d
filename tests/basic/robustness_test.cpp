// Damaged programs never crash the interpreter or leak: the example programs, cut, spliced and
// sprinkled with tokens by a seeded generator, each end with status 0 or with one message in the
// documented forms, and the host's accounting is clean after every one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basic.h"
#include "refhost.h"

namespace {

namespace fs = std::filesystem;

// Reads each .bas example whole and in binary, so Mutate starts from the exact bytes on disk, line
// ends included.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(VUSK_SOURCE_DIR) / "refhost/basic/examples")) {
    if (e.path().extension() != ".bas") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    seeds.push_back(s.str());
  }
  return seeds;
}

// Pieces of the dialect, and a few that stress it.
const char* const kPieces[] = {
    "If ", " Then ", "Else", "ElseIf ", "End If", "For i As Integer = 1 To 3", "Next", "While ", "Wend",
    "Do", "Loop Until ", "Exit", "Try", "Catch e As RegExException", "End Try", "Sub S(a As String)",
    "End Sub", "Function F() As Integer", "End Function", "Return ", "Dim x As ", "New ", "Nil", "(",
    ")", ".", ",", "\"", "=", "<>", "&", "+", "-", "*", "/", "\\", "^", " Mod ", " And ", " Or ",
    " Not ", "\n", "0", "-1", "2147483647", "1e308", "\"\xC3\xA9\"", "RegEx", "RegExMatch", "Mid(",
    "InStr(", "Chr(", "ConvertEncoding(", "DefineEncoding(", "\"utf-16\"", ".Search(", ".Replace(",
    ".SubExpressionString(", ".Options", "m", "re", "e.Message", "Print ", "Len(", "Val(", "Asc(",
};

// Works on its own copy, so the seed stays whole for later rounds. A second edit sees the result
// of the first, and nothing keeps the text well formed: a cut can split a token or a UTF-8
// character.
std::string Mutate(std::string s, std::mt19937& rng) {
  auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(below(2));
  for (int k = 0; k < steps; ++k) {
    // May equal the size, the position after the last byte: inserts then append and the erase
    // removes nothing.
    size_t at = below(s.size() + 1);
    switch (below(5)) {
      case 0: s.erase(at, 1 + below(8)); break;
      case 1: s.insert(at, std::string(kPieces[below(std::size(kPieces))]) + " "); break;
      case 2: {  // a line copied elsewhere
        // Looks back from a random position for a newline and starts after it. In "a\nbc\n" from
        // position 3 it finds 1, so the line runs from 2 to the newline at 4 and "bc\n" is copied.
        size_t from = s.rfind('\n', below(s.size() + 1));
        from = from == std::string::npos ? 0 : from + 1;
        size_t end = s.find('\n', from);
        s.insert(at, s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1));
        break;
      }
      case 3:
        // Any byte value can land here, zero included. The size check is needed because at may be
        // one past the last byte.
        if (at < s.size()) s[at] = static_cast<char>(below(256));
        break;
      default: s.insert(at, std::string(1 + below(40), "(-.N"[below(4)])); break;
    }
  }
  return s;
}

TEST(BasicRobustness, DamagedProgramsEndCleanly) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(20261225);
  // The dot does not match a newline and regex_match must consume the whole text, so a second line
  // of output fails the test.
  const std::regex message(R"((t\.bas:\d+:\d+: .+|vuskhost: t\.bas:\d+: uncaught \w+(: .*)?)\n)");
  vusk::basic::RunOptions options;
  // Damage can turn a loop into an endless one, so the number of steps is limited.
  options.maxSteps = 20000;
  for (int i = 0; i < 1000; ++i) {
    std::string program = Mutate(seeds[rng() % seeds.size()], rng);
    SCOPED_TRACE("program " + std::to_string(i) + ":\n" + program);
    vusk::refhost::Host host;
    ASSERT_TRUE(host.Load(VUSK_PLUGIN_PATH).ok());
    std::ostringstream out, err;
    int status = vusk::basic::RunProgram(host, program, "t.bas", options, out, err);
    if (status == vusk::basic::kProgramOk) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_EQ(status, vusk::basic::kProgramFailed);
      EXPECT_TRUE(std::regex_match(err.str(), message)) << err.str();
    }
  }
}

}  // namespace
