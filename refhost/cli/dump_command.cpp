// vuskhost dump: the byte code the plug-in compiles for a pattern. The RegEx class compiles the
// pattern (with the settings given) on a search of the empty text and keeps the compiled block in
// the first field of its data record; the engine's disassembler prints that block.
#include <cstdio>
#include <string>

#include "disassembler.h"
#include "regex_command.h"

namespace vusk::cli {
namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Value;

void PrintHelp() {
  PrintOut(
      "usage: vuskhost dump [options] PATTERN\n"
      "\n"
      "Prints the header and the byte code of PATTERN as the plug-in's RegEx class compiles it,\n"
      "with the class's default settings (case-insensitive, multi-line) unless told otherwise.\n"
      "A pattern with non-ASCII letters is compiled in UTF-8 mode.\n"
      "\n"
      "options:\n%s"
      "\n"
      "exit status: 0 printed, 2 an error (a pattern error, a bad option)\n",
      OptionHelp(kForDump).c_str());
}

int Dump(Host& host, const RegExCommandOptions& options) {
  Held regex = NewConfiguredRegEx(host, options.operands[0], options);
  if (regex.IsNil()) return Fail("the plug-in registered no class RegEx");
  Held empty = host.NewString("", vusk::refhost::kEncUTF8);
  bool failed = false;
  Held match = CallReporting(host, regex, "Search(TargetString as String) as RegExMatch", {empty},
                             failed);
  if (failed) return kExitError;
  // The RegEx data record begins with its compiled pattern.
  auto* data = static_cast<const CompiledPattern* const*>(host.ClassData(regex, "RegEx"));
  if (!data || !*data) return Fail("the RegEx holds no compiled pattern");
  const std::string dump = vre::DisassemblePattern(*data);
  WriteOut(dump);
  return kExitFound;
}

}  // namespace

int RunDumpCommand(const CommandContext& context, const CommandArgs& args) {
  RegExCommandOptions options;
  if (std::optional<int> done = ParseRegExCommand(context, args, kForDump, &PrintHelp, options))
    return *done;
  if (options.operands.size() != 1)
    return Fail("usage: vuskhost dump [options] PATTERN (try --help)");
  Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  int status = Dump(host, options);
  FlushOut();
  if (ReportHostErrors(host)) return kExitError;
  return status;
}

}  // namespace vusk::cli
