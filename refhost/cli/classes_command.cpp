// vuskhost classes: the classes the plug-in registered, each with its superclass, its properties
// (type, how the host reads and writes them, the field position) and its method declarations.
#include <cstdio>

#include "commands.h"

namespace vusk::cli {
namespace {

// Reached only from the --help branch of RunClassesCommand, which returns before a Host exists, so
// the help can be read even when the plug-in cannot be loaded.
void PrintHelp() {
  PrintOut(
      "usage: vuskhost classes [--all]\n"
      "\n"
      "Loads the plug-in and prints each class it registered: superclass, size and position of its\n"
      "data, properties (type; getter and setter: field = the host reads or writes the field itself,\n"
      "function = the host calls the plug-in, read-only = no setter; the field position) and method\n"
      "declarations.\n"
      "\n"
      "  --all    also print the host's own classes (RuntimeException and its subclasses)\n");
}

// Turns a getter or setter word into text: -1 gives "field", 0 gives the caller's `none`, and any
// other value counts as a plug-in function. The word for 0 is a parameter because a missing getter
// prints as "none" and a missing setter as "read-only".
const char* AccessKind(intptr_t word, const char* none) {
  if (word == -1) return "field";
  if (word == 0) return none;
  return "function";
}

}  // namespace

int RunClassesCommand(const CommandContext& context, const CommandArgs& args) {
  bool all = false;
  for (const std::string& arg : args) {
    // Arguments are taken in order, so help wins over a bad argument after it but not over one
    // before it.
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return kExitFound;
    }
    if (arg == "--all") {
      all = true;
      continue;
    }
    // The test for an empty argument comes first because arg[0] is then no character of it; an
    // empty argument falls through to the "unexpected argument" message.
    if (!arg.empty() && arg[0] == '-') return Fail("classes: unknown option '" + arg + "'");
    return Fail("classes: unexpected argument '" + arg + "'");
  }

  vusk::refhost::Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  std::optional<int32_t> announced = host.AnnouncedPluginVersion();
  // The temporary string from to_string lives until the end of this whole statement, so its
  // c_str() is still valid while PrintOut formats it.
  PrintOut("plug-in %s, interface version %s, host version %g\n", context.pluginPath.c_str(),
              announced ? std::to_string(*announced).c_str() : "(not announced)", host.Version());
  // Counts the classes that pass the filter below, not all that the host knows. With only host
  // classes present and no --all it stays 0, and the command ends with kExitNothing.
  int printed = 0;
  for (const vusk::refhost::ClassView& c : host.Classes()) {
    if (c.hostClass && !all) continue;
    ++printed;
    PrintOut("\nclass %s", c.name.c_str());
    if (!c.superclass.empty()) PrintOut(" inherits %s", c.superclass.c_str());
    PrintOut(" (data %u bytes at offset %u%s)\n", c.dataSize, c.dataOffset,
                c.hostClass ? ", host class" : "");
    for (const vusk::refhost::PropertyView& p : c.properties)
      PrintOut("  property %s as %s: getter %s, setter %s, parameter %u\n", p.name.c_str(),
                  p.type.c_str(), AccessKind(p.getter, "none"), AccessKind(p.setter, "read-only"),
                  p.parameter);
    for (const vusk::refhost::MethodView& m : c.methods)
      PrintOut("  method %s%s\n", m.declaration.c_str(), m.function ? "" : " (no function)");
  }
  if (printed == 0) PrintOut("\nno classes registered\n");
  // Host errors outrank the listing: the classes are printed in either case, but one error makes
  // the status kExitError.
  std::vector<std::string> errors = host.Errors();
  for (const std::string& e : errors) std::fprintf(stderr, "vuskhost: host: %s\n", e.c_str());
  if (!errors.empty()) return kExitError;
  return printed > 0 ? kExitFound : kExitNothing;
}

}  // namespace vusk::cli
