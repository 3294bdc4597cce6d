// vuskhost: the reference host as a command-line program. The frame parses the global options,
// finds the command in the dispatch table and hands it the remaining arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

#ifndef VUSK_DEFAULT_PLUGIN
#define VUSK_DEFAULT_PLUGIN "libvuskregex.so"
#endif

namespace vusk::cli {

// The commands: name, function, one-line summary. Each row also declares its function, which
// lives in the command's own file.
#define VUSKHOST_COMMANDS(X) \
  X("classes", RunClassesCommand, "print the registered classes with their properties and methods") \
  X("search", RunSearchCommand, "print every match of a pattern in a file, with its sub-expressions") \
  X("replace", RunReplaceCommand, "write a file with the matches of a pattern replaced") \
  X("dump", RunDumpCommand, "print the byte code the plug-in compiles for a pattern")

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

void PrintHelp() {
  std::printf(
      "usage: vuskhost [--plugin PATH] [--host-version N] COMMAND [ARGS...]\n"
      "       vuskhost --help | --version\n"
      "\n"
      "The reference host of the VUSK RegEx plug-in: it loads the plug-in as the host does and\n"
      "runs the command through the classes it registers.\n"
      "\n"
      "commands:\n");
  for (const Command& c : kCommands) std::printf("  %-10s %s\n", c.name, c.summary);
  std::printf(
      "\n"
      "options:\n"
      "  --plugin PATH       the plug-in to load (default: %s)\n"
      "  --host-version N    the host version reported to the plug-in (default: %g)\n"
      "  --help              this text; COMMAND --help describes a command\n"
      "  --version           the program's version\n"
      "\n"
      "exit status: 0 found or done, 1 nothing found, 2 an error\n",
      VUSK_DEFAULT_PLUGIN, vusk::refhost::kDefaultHostVersion);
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
  } else {
    char* end = nullptr;
    double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') {
      status = Fail("invalid host version '" + value + "'");
      return true;
    }
    context.hostVersion = v;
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

int Main(int argc, char** argv) {
  CommandContext context;
  context.pluginPath = VUSK_DEFAULT_PLUGIN;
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
      std::printf("vuskhost %s (reference host, host version %g)\n", kVersion,
                  vusk::refhost::kDefaultHostVersion);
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

}  // namespace vusk::cli

int main(int argc, char** argv) { return vusk::cli::Main(argc, argv); }
