// vuskhost: the reference host as a command-line program. The frame parses the global options,
// finds the command in the dispatch table and hands it the remaining arguments.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "output.h"
#include "regex_command.h"

// The plug-in's file name, and where an installation keeps it: the library folder relative to the
// folder of the program, and as an absolute path.
#ifndef VUSK_PLUGIN_FILE_NAME
#define VUSK_PLUGIN_FILE_NAME "libvuskregex.so"
#endif
#ifndef VUSK_RELATIVE_LIBDIR
#define VUSK_RELATIVE_LIBDIR "../lib"
#endif
#ifndef VUSK_INSTALL_LIBDIR
#define VUSK_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace vusk::cli {

// The commands: name, function, one-line summary. Each row also declares its function, which
// lives in the command's own file.
#define VUSKHOST_COMMANDS(X) \
  X("classes", RunClassesCommand, "print the registered classes with their properties and methods") \
  X("search", RunSearchCommand, "print every match of a pattern in a file, with its sub-expressions") \
  X("replace", RunReplaceCommand, "write a file with the matches of a pattern replaced") \
  X("dump", RunDumpCommand, "print the byte code the plug-in compiles for a pattern") \
  X("run", RunBasicCommand, "run a BASIC program that uses the plug-in's classes")

#define VUSKHOST_DECLARE(name, function, summary) int function(const CommandContext&, const CommandArgs&);
VUSKHOST_COMMANDS(VUSKHOST_DECLARE)
#undef VUSKHOST_DECLARE

namespace {

struct Command {
  const char* name;
  CommandFunction function;
  const char* summary;
};

#define VUSKHOST_ROW(name, function, summary) {name, &function, summary},
const Command kCommands[] = {VUSKHOST_COMMANDS(VUSKHOST_ROW)};
#undef VUSKHOST_ROW

constexpr const char* kVersion = "1.0";
constexpr const char* kPluginVariable = "VUSKHOST_PLUGIN";
// A host version is a release number such as 2026.1; anything outside this range is a mistake.
constexpr double kHighestHostVersion = 100000;

// The folder this program lives in, or nothing when the system does not say.
std::filesystem::path ProgramFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path();
}

// The plug-in loaded when no --plugin is given: $VUSKHOST_PLUGIN, else the plug-in beside this
// program (a build folder, wherever it was moved), else the one in the library folder of the
// installation the program belongs to, else the one in the configured installation folder. When
// none exists, the one beside the program, so that the load error names a useful place.
std::string DefaultPluginPath() {
  if (const char* named = std::getenv(kPluginVariable); named && *named) return named;
  const std::filesystem::path folder = ProgramFolder();
  std::vector<std::filesystem::path> candidates;
  if (!folder.empty()) {
    candidates.push_back(folder / VUSK_PLUGIN_FILE_NAME);
    candidates.push_back((folder / VUSK_RELATIVE_LIBDIR / VUSK_PLUGIN_FILE_NAME).lexically_normal());
  }
  candidates.push_back(std::filesystem::path(VUSK_INSTALL_LIBDIR) / VUSK_PLUGIN_FILE_NAME);
  for (const std::filesystem::path& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
  }
  return candidates.front().string();
}

// A host version: a plain decimal number from 0 to kHighestHostVersion.
bool ParseHostVersion(const std::string& text, double& version) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < 0 ||
      parsed > kHighestHostVersion)
    return false;
  version = parsed;
  return true;
}

void PrintHelp() {
  PrintOut(
      "usage: vuskhost [--plugin PATH] [--host-version N] COMMAND [ARGS...]\n"
      "       vuskhost --help | --version\n"
      "\n"
      "The reference host of the VUSK RegEx plug-in: it loads the plug-in as the host does and\n"
      "runs the command through the classes it registers.\n"
      "\n"
      "commands:\n");
  for (const Command& c : kCommands) PrintOut("  %-10s %s\n", c.name, c.summary);
  PrintOut(
      "\n"
      "options:\n"
      "  --plugin PATH       the plug-in to load; without it $%s, else %s beside\n"
      "                      vuskhost, else the installed one (now: %s)\n"
      "  --host-version N    the host version reported to the plug-in, 0 to %g (default: %g)\n"
      "  --help              this text; COMMAND --help describes a command\n"
      "  --version           the program's version and the plug-in's engine version\n"
      "\n"
      "exit status: 0 found or done, 1 nothing found, 2 an error\n",
      kPluginVariable, VUSK_PLUGIN_FILE_NAME, DefaultPluginPath().c_str(), kHighestHostVersion,
      vusk::refhost::kDefaultHostVersion);
}

// Takes a global option at args[i] (with its value) if it is one; false otherwise.
bool TakeGlobalOption(int argc, char** argv, int& i, CommandContext& context, int& status) {
  std::string arg = argv[i];
  std::string value;
  bool inlineValue = false;
  std::string name = arg;
  if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    inlineValue = true;
  }
  if (name != "--plugin" && name != "--host-version") return false;
  if (!inlineValue) {
    if (i + 1 >= argc) {
      status = Fail("option " + name + " needs a value");
      return true;
    }
    value = argv[++i];
  }
  if (name == "--plugin") {
    context.pluginPath = value;
  } else if (!ParseHostVersion(value, context.hostVersion)) {
    status = Fail("invalid host version '" + value + "'");
  }
  return true;
}

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "vuskhost: %s\n", message.c_str());
  return kExitError;
}

bool LoadPlugin(vusk::refhost::Host& host, const CommandContext& context) {
  host.SetVersion(context.hostVersion);
  vusk::refhost::Result loaded = host.Load(context.pluginPath);
  if (!loaded.ok()) {
    Fail(loaded.message);
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  CommandContext context;
  context.pluginPath = DefaultPluginPath();
  const Command* command = nullptr;
  CommandArgs args;
  bool afterDashes = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    int status = -1;
    if (!afterDashes && TakeGlobalOption(argc, argv, i, context, status)) {
      if (status >= 0) return status;
      continue;
    }
    if (command) {
      if (arg == "--") afterDashes = true;
      args.push_back(arg);
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    }
    if (arg == "--version") {
      PrintOut("vuskhost %s (reference host, host version %g)\nengine %s\n", kVersion,
               vusk::refhost::kDefaultHostVersion, EngineVersion(context.pluginPath).c_str());
      return 0;
    }
    if (!arg.empty() && arg[0] == '-') return Fail("unknown option '" + arg + "' (try --help)");
    for (const Command& c : kCommands)
      if (arg == c.name) command = &c;
    if (!command) return Fail("unknown command '" + arg + "' (try --help)");
  }
  if (!command) return Fail("no command given (try --help)");
  return command->function(context, args);
}

int Main(int argc, char** argv) {
  GuardStandardDescriptors();
  return FinishOutput(Run(argc, argv));
}

}  // namespace vusk::cli

int main(int argc, char** argv) { return vusk::cli::Main(argc, argv); }
