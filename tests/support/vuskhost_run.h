// Runs vuskhost (or another program) as a user runs it: arguments passed as they are, no shell, the
// input on standard input, standard output and standard error captured, or standard output sent
// somewhere that makes writing fail. Temporary files live under $TMPDIR and are removed with
// std::filesystem.
#ifndef VUSK_TESTS_SUPPORT_VUSKHOST_RUN_H
#define VUSK_TESTS_SUPPORT_VUSKHOST_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace vusk::testing {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vusk-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the program's standard output goes.
enum class Output {
  Captured,       // a file, read back into HostRun::out
  Full,           // /dev/full: every write fails with ENOSPC
  Closed,         // descriptor 1 closed
  BrokenPipe,     // a pipe whose reading end is closed, SIGPIPE ignored: writes fail with EPIPE
  BrokenPipeSignal,  // the same with SIGPIPE at its default: the signal ends the program
};

struct RunOptions {
  std::string input;
  Output output = Output::Captured;
  std::vector<std::string> environment;  // NAME=VALUE added to (or replacing in) the environment
  std::string program;                   // default: the built vuskhost
  bool withPlugin = true;                // pass --plugin with the built plug-in first
};

struct HostRun {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

inline HostRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempFolder folder;
  HostRun run;
  if (folder.path().empty()) return run;
  const std::string in = folder / "in", out = folder / "out", err = folder / "err";
  WriteFile(in, options.input);

  std::vector<std::string> argv;
  argv.push_back(options.program.empty() ? std::string(VUSK_HOST_PATH) : options.program);
  if (options.withPlugin) {
    argv.push_back("--plugin");
    argv.push_back(VUSK_PLUGIN_PATH);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& added : options.environment)
      if (entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1))
        replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pipeEnds[2] = {-1, -1};
  switch (options.output) {
    case Output::Captured:
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Output::Full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Output::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Output::BrokenPipe:
    case Output::BrokenPipeSignal:
      if (pipe(pipeEnds) != 0) return run;
      close(pipeEnds[0]);  // nobody will ever read
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
      break;
  }
  // The child's SIGPIPE: ignored (inherited as ignored) or set back to its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (options.output != Output::BrokenPipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  pid_t child = -1;
  const int spawned = posix_spawn(&child, argp[0], &actions, &attributes, argp.data(), envp.data());
  sigaction(SIGPIPE, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (spawned != 0) return run;
  int raw = 0;
  if (waitpid(child, &raw, 0) != child) return run;
  if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

}  // namespace vusk::testing

#endif  // VUSK_TESTS_SUPPORT_VUSKHOST_RUN_H
