// The commands of vuskhost. Each command lives in its own file as one CommandFunction and is listed
// by one row of the dispatch table in main.cpp. A command receives the arguments after its name
// (global options such as --plugin removed) and returns the exit status: 0 found or done, 1 nothing
// found, 2 an error.
#ifndef VUSK_REFHOST_CLI_COMMANDS_H
#define VUSK_REFHOST_CLI_COMMANDS_H

#include <string>
#include <vector>

#include "output.h"
#include "refhost.h"

namespace vusk::cli {

inline constexpr int kExitFound = 0;
inline constexpr int kExitNothing = 1;
inline constexpr int kExitError = 2;

// What every command gets from the frame.
struct CommandContext {
  std::string pluginPath;   // --plugin PATH, or the plug-in built beside vuskhost
  double hostVersion = vusk::refhost::kDefaultHostVersion;  // --host-version N
};

using CommandArgs = std::vector<std::string>;
using CommandFunction = int (*)(const CommandContext& context, const CommandArgs& args);

// Loads the plug-in into `host` as the context says. On failure prints "vuskhost: <message>" on
// standard error and returns false; the command then exits with kExitError.
bool LoadPlugin(vusk::refhost::Host& host, const CommandContext& context);

// Prints "vuskhost: <message>" on standard error and returns kExitError.
int Fail(const std::string& message);

}  // namespace vusk::cli

#endif  // VUSK_REFHOST_CLI_COMMANDS_H
