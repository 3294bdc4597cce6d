// vuskhost as a grep and sed user drives it: short options bundled and with attached values, -e,
// the line mode over several files and folders, binary files, replace --count and --in-place,
// pattern errors with their offset.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vuskhost_run.h"

namespace {

using vusk::testing::HostRun;
using vusk::testing::RunOptions;
using vusk::testing::RunProgram;
using vusk::testing::TempFolder;

// Every "{}" in `text` becomes the folder's path.
std::string InFolder(std::string text, const TempFolder& folder) {
  // Each pass searches from the start again, so the loop ends only if the folder's path holds no
  // "{}" itself.
  for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, folder.path().string());
  return text;
}

// The name is a path relative to the case's folder and may hold subfolders. The bytes are a
// std::string so that contents can include zero bytes.
struct File {
  const char* name;
  std::string bytes;
};

// The expected out and err may hold "{}" just as args may, and a row that leaves err out demands
// an empty standard error.
struct Case {
  const char* what;
  std::vector<std::string> args;  // "{}" stands for the folder of the files
  std::string input;              // standard input
  int status;
  std::string out;
  std::string err = "";
};

// Runs one case in a temporary folder of its own, so cases share no files. The folder's path goes
// into the expected texts as well as the arguments, since it is known only once the folder exists.
void Check(const Case& c, const std::vector<File>& files = {}) {
  SCOPED_TRACE(c.what);
  TempFolder folder;
  for (const File& f : files) {
    const std::filesystem::path path = folder.path() / f.name;
    std::filesystem::create_directories(path.parent_path());
    vusk::testing::WriteFile(path.string(), f.bytes);
  }
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(InFolder(a, folder));
  RunOptions options;
  options.input = c.input;
  const HostRun run = RunProgram(args, options);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, InFolder(c.out, folder));
  EXPECT_EQ(run.err, InFolder(c.err, folder));
}

// Short options bundle and take attached values; -e names patterns, also ones that begin with -.
TEST(VuskhostOptions, ShortFormsAsGetoptReadsThem) {
  // Offsets are in bytes with the end exclusive: -x in a-xb is 1-3. Two -e patterns are searched
  // together, so matches come in text order; the indented line is sub-expression 1 of the second
  // match. Empty matches count once per position: x* in ab matches at 0, 1 and 2, and \b in "  ab
  // c" at 2, 4, 5 and 6. For a* in aab the matches are 0-2, then empty ones at 2 and 3. The
  // two-byte character before the a is never split, so x* matches there at 0, 2 and 3.
  const Case kCases[] = {
      {"bundled flags", {"search", "-cq", "b"}, "abc", 0, ""},
      {"attached value", {"search", "-m1", "b"}, "bbb", 0, "0-1: b\n"},
      {"a flag and a value in one", {"search", "-cm2", "b"}, "bbb", 0, "2\n"},
      {"value in the next word", {"search", "-m", "1", "-c", "b"}, "bbb", 0, "1\n"},
      {"long option with =", {"search", "--max-count=1", "b"}, "bbb", 0, "0-1: b\n"},
      {"options after the pattern", {"search", "b", "-c"}, "bb", 0, "2\n"},
      {"-e with a leading dash", {"search", "-e", "-x"}, "a-xb", 0, "1-3: -x\n"},
      {"two -e", {"search", "-e", "a", "-e", "(c)"}, "abc", 0, "0-1: a\n2-3: c\n  1 2-3: c\n"},
      {"-- ends the options", {"search", "--", "-b"}, "a-b", 0, "1-3: -b\n"},
      {"caseless by default", {"search", "-c", "B"}, "bB", 0, "2\n"},
      // Counting tells an empty match found ahead of its search from the same one found again.
      {"count of empty matches", {"search", "-c", "x*"}, "ab", 0, "3\n"},
      {"count of empty matches found ahead", {"search", "-c", "\\b"}, "  ab c", 0, "4\n"},
      {"count of a match then an empty one", {"search", "-c", "a*"}, "aab", 0, "3\n"},
      {"count of look-aheads", {"search", "-c", "(?=b)"}, "abab", 0, "2\n"},
      {"count of UTF-8 empty matches", {"search", "-c", "x*"}, "\xC3\xA9" "a", 0, "3\n"},
      {"-s: case-sensitive", {"search", "-sc", "B"}, "bB", 0, "1\n"},
      {"-i after -s", {"search", "-s", "-i", "-c", "B"}, "bB", 0, "2\n"},
      {"replace with -e", {"replace", "-e", "-", "+"}, "a-b", 0, "a+b"},
      {"unknown short option", {"search", "-z", "b"}, "", 2, "",
       "vuskhost: unknown option '-z' (try --help)\n"},
      {"unknown in a bundle", {"search", "-cz", "b"}, "", 2, "",
       "vuskhost: unknown option '-z' (try --help)\n"},
      {"short option without its value", {"search", "b", "-m"}, "", 2, "",
       "vuskhost: option -m needs a value\n"},
      {"long flag with a value", {"search", "--json=1", "b"}, "", 2, "",
       "vuskhost: option --json takes no value\n"},
      {"-i is no replace option", {"replace", "-i", "a", "b"}, "", 2, "",
       "vuskhost: unknown option '-i' (try --help)\n"},
      // The offset where the compiler stopped follows the message.
      {"pattern error with its offset", {"search", "(ab"}, "", 2, "",
       "vuskhost: RegExSearchPatternException: missing ) at offset 3\n"},
      {"offset of a class error", {"search", "a[z-b]"}, "", 2, "",
       "vuskhost: RegExSearchPatternException: range out of order in character class at offset 4\n"},
  };
  // In the two pattern errors, (ab stops at 3, the end of the pattern, and a[z-b] at 4, the b that
  // ends the range.
  for (const Case& c : kCases) Check(c);
}

// Caseless matching is the reverse of grep's default, so the help of both commands must state it
// and name the option that turns it off.
TEST(VuskhostOptions, HelpSaysMatchingIsCaseless) {
  for (const char* command : {"search", "replace"}) {
    const HostRun help = RunProgram({command, "--help"});
    EXPECT_NE(help.out.find("matching is caseless"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-s, --case-sensitive"), std::string::npos) << help.out;
  }
}

// The line mode prints matching lines as grep does.
TEST(VuskhostLines, MatchingLines) {
  const std::string text = "abc\nxyz\nbob\n";
  const Case kCases[] = {
      {"lines", {"search", "--lines", "b"}, text, 0, "abc\nbob\n"},
      {"line numbers", {"search", "-n", "b"}, text, 0, "1:abc\n3:bob\n"},
      {"count of lines", {"search", "--lines", "-c", "b"}, text, 0, "2\n"},
      {"inverted", {"search", "-v", "b"}, text, 0, "xyz\n"},
      {"inverted with numbers", {"search", "-vn", "b"}, text, 0, "2:xyz\n"},
      {"inverted, all lines match", {"search", "-v", "."}, text, 1, ""},
      {"inverted, no line matches", {"search", "-vc", "q"}, text, 0, "3\n"},
      {"only the matches", {"search", "-o", "b"}, text, 0, "b\nb\nb\n"},
      {"only the matches, numbered", {"search", "-on", "b"}, text, 0, "1:b\n3:b\n3:b\n"},
      {"max count of lines", {"search", "-n", "-m1", "b"}, text, 0, "1:abc\n"},
      {"quiet", {"search", "-nq", "b"}, text, 0, ""},
      {"nothing", {"search", "-n", "q"}, text, 1, ""},
      {"a last line without line end", {"search", "-n", "b"}, "xx\nab", 0, "2:ab\n"},
      {"a match over two lines", {"search", "--lines", "--dot-all", "c.x"}, "abc\nxyz\nq\n", 0,
       "abc\nxyz\n"},
      {"an empty match selects its line", {"search", "-n", "^$"}, "a\n\nb\n", 0, "2:\n"},
      {"from a start offset", {"search", "-n", "--start", "3", "b"}, "b\nxb\nb\n", 0, "2:xb\n3:b\n"},
      {"carriage returns end lines for --line-end cr", {"search", "--lines", "--line-end", "cr", "b"},
       "a\rb\r", 0, "b\n"},
      // A Latin-1 text is matched in its UTF-8 form and printed in UTF-8.
      {"latin-1 text, non-ASCII pattern", {"search", "-n", "--encoding", "latin1", "\xC3\xA9"},
       "x\ncaf\xE9\n", 0, "2:caf\xC3\xA9\n"},
      {"latin-1 text, ASCII pattern", {"search", "-n", "--encoding", "latin1", "f"}, "caf\xE9\n", 0,
       "1:caf\xC3\xA9\n"},
      // A zero byte makes a binary file: reported, not printed.
      {"binary input", {"search", "--lines", "b"}, std::string("a\0b\n", 4), 0,
       "vuskhost: (standard input): binary file matches\n"},
      {"binary input counted", {"search", "--lines", "-c", "b"}, std::string("b\0b\nb\n", 6), 0, "2\n"},
      {"binary input, no match", {"search", "--lines", "q"}, std::string("a\0b\n", 4), 1, ""},
      {"byte offsets are not line mode", {"search", "b"}, std::string("a\0b", 3), 0, "2-3: b\n"},
  };
  for (const Case& c : kCases) Check(c);
}

// Several FILE operands and folders: every output line names its file.
TEST(VuskhostLines, FilesAndFolders) {
  // The letter b occurs in every file but sub/deeper/d.txt, and o only in a.txt and d.txt. The
  // length 2 keeps the zero byte of bin.dat.
  const std::vector<File> files = {
      {"a.txt", "b1\nno\n"}, {"b.txt", "b2\n"}, {"sub/c.txt", "xb\n"}, {"sub/deeper/d.txt", "none\n"},
      {"bin.dat", std::string("b\0", 2)},
  };
  // Operands are searched in the order given, and files within a folder by name. A count of 0 is
  // still printed, and a match in one file is enough for status 0. A file that cannot be read
  // gives status 2 even when another matches, yet the others are still searched.
  const Case kCases[] = {
      {"two files", {"search", "--lines", "b", "{}/a.txt", "{}/b.txt"}, "", 0, "{}/a.txt:b1\n{}/b.txt:b2\n"},
      {"two files, numbered", {"search", "-n", "b", "{}/a.txt", "{}/b.txt"}, "", 0,
       "{}/a.txt:1:b1\n{}/b.txt:1:b2\n"},
      {"two files, counted", {"search", "-c", "--lines", "o", "{}/a.txt", "{}/b.txt"}, "", 0,
       "{}/a.txt:1\n{}/b.txt:0\n"},
      {"one file with -H", {"search", "-H", "--lines", "b", "{}/a.txt"}, "", 0, "{}/a.txt:b1\n"},
      {"two files, byte offsets", {"search", "b", "{}/a.txt", "{}/b.txt"}, "", 0,
       "{}/a.txt:0-1: b\n{}/b.txt:0-1: b\n"},
      {"a folder, recursively", {"search", "-r", "--lines", "b", "{}/sub", "{}/b.txt"}, "", 0,
       "{}/sub/c.txt:xb\n{}/b.txt:b2\n"},
      {"a folder in name order", {"search", "-rc", "--lines", "o", "{}"}, "", 0,
       "{}/a.txt:1\n{}/b.txt:0\n{}/bin.dat:0\n{}/sub/c.txt:0\n{}/sub/deeper/d.txt:1\n"},
      {"a binary file among others", {"search", "--lines", "b", "{}/bin.dat", "{}/b.txt"}, "", 0,
       "vuskhost: {}/bin.dat: binary file matches\n{}/b.txt:b2\n"},
      {"a missing file among others", {"search", "--lines", "b", "{}/none.txt", "{}/b.txt"}, "", 2,
       "{}/b.txt:b2\n", "vuskhost: cannot read {}/none.txt: No such file or directory\n"},
      {"a folder without -r", {"search", "b", "{}/sub"}, "", 2, "",
       "vuskhost: cannot read {}/sub: Is a directory\n"},
  };
  for (const Case& c : kCases) Check(c, files);
}

// replace --count tells how many replacements were made.
TEST(VuskhostReplace, CountsReplacements) {
  // The count is printed instead of the text. x* in abc is empty at 0, 1, 2 and 3, so --all counts
  // 4. Replacing a by a still counts, and no replacement prints 0 with status 1.
  const Case kCases[] = {
      {"all", {"replace", "--count", "--all", "a", "b"}, "aaa", 0, "3\n"},
      {"the first", {"replace", "-c", "a", "b"}, "aaa", 0, "1\n"},
      {"none", {"replace", "-c", "q", "b"}, "aaa", 1, "0\n"},
      {"counted steps", {"replace", "-c", "-m", "2", "a", "b"}, "aaaa", 0, "2\n"},
      {"more steps than matches", {"replace", "-c", "-m", "9", "a", "b"}, "aa", 0, "2\n"},
      {"all, every empty match", {"replace", "-c", "--all", "x*", "-"}, "abc", 0, "4\n"},
      {"replaced by itself", {"replace", "-c", "--all", "a", "a"}, "aa", 0, "2\n"},
  };
  for (const Case& c : kCases) Check(c);
}

// --in-place rewrites the files through a temporary file beside each; nothing else is left.
TEST(VuskhostReplace, InPlace) {
  TempFolder folder;
  const std::string first = folder / "first.txt", second = folder / "second.txt";
  const std::string link = folder / "link.txt", untouched = folder / "untouched.txt";
  vusk::testing::WriteFile(first, "aaa\n");
  vusk::testing::WriteFile(second, "xa\n");
  vusk::testing::WriteFile(untouched, "zzz\n");
  // Only the link is named on the command line, so second.txt must change through it. Renaming a
  // new file over the link would turn it into a regular file and leave second.txt as it was.
  std::filesystem::create_symlink(second, link);
  // A temporary file has a mode of its own, so 0640 survives only if the program carries it over.
  std::filesystem::permissions(first, std::filesystem::perms(0640));
  struct stat before;
  stat(untouched.c_str(), &before);

  const HostRun run = RunProgram({"replace", "--all", "--in-place", "a", "b", first, link, untouched});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(vusk::testing::ReadFile(first), "bbb\n");
  EXPECT_EQ(vusk::testing::ReadFile(second), "xb\n");
  EXPECT_EQ(vusk::testing::ReadFile(untouched), "zzz\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::status(first).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  struct stat after;
  stat(untouched.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);  // nothing replaced: not rewritten
  // The four are first.txt, second.txt, the link and untouched.txt; the link counts as an entry of
  // its own.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // no temporary file left

  // With --count the counts, file by file; a missing file is an error and the others are done.
  const HostRun counted =
      RunProgram({"replace", "--in-place", "--count", "b", "c", first, folder / "missing.txt"});
  // The missing file sets the status, but first.txt is still counted and rewritten. Without --all
  // one replacement is made, so bbb becomes cbb and the count is 1.
  EXPECT_EQ(counted.status, 2);
  EXPECT_EQ(counted.out, first + ":1\n");
  EXPECT_EQ(counted.err, "vuskhost: cannot read " + folder / "missing.txt" + ": No such file or directory\n");
  EXPECT_EQ(vusk::testing::ReadFile(first), "cbb\n");

  // Without a FILE, replace takes standard input, which leaves --in-place nothing to write back
  // to.
  const HostRun noFile = RunProgram({"replace", "--in-place", "a", "b"});
  EXPECT_EQ(noFile.status, 2);
  EXPECT_EQ(noFile.err, "vuskhost: --in-place needs a FILE to rewrite\n");
}

// Several files without --in-place: the rewritten texts one after the other.
TEST(VuskhostReplace, SeveralFiles) {
  // Without --all the first match in each file is replaced, and no file name or separator comes
  // between the texts.
  const std::vector<File> files = {{"a.txt", "xa\n"}, {"b.txt", "ya\n"}};
  Check({"two files", {"replace", "a", "b", "{}/a.txt", "{}/b.txt"}, "", 0, "xb\nyb\n"}, files);
}

}  // namespace
