// vuskhost run: runs a BASIC program against the plug-in, as the host's own interpreter would.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "basic.h"
#include "commands.h"
#include "output.h"
#include "regex_command.h"

namespace vusk::cli {
namespace {

// What the program prints, through the checked standard output.
class ProgramOutput : public std::streambuf {
 protected:
  // Reports all n bytes as taken whatever WriteOut met, so a failed write does not put the stream
  // into a bad state here.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    WriteOut(std::string_view(s, static_cast<size_t>(n)));
    return n;
  }
  // No put area is ever set, so a character put singly arrives here at once. An eof argument
  // carries no character, and not_eof turns it into a value that means success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char byte = static_cast<char>(c);
    WriteOut(std::string_view(&byte, 1));
    return c;
  }
};

// Messages about the program, on standard error after what it printed so far.
class ProgramMessages : public std::streambuf {
 protected:
  // Flushing standard output first keeps a message behind the text printed before it. A short
  // count from fwrite makes the ostream set its badbit.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    FlushOut();
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stderr));
  }
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    FlushOut();
    return std::fputc(c, stderr) == EOF ? traits_type::eof() : c;
  }
};

void PrintHelp() {
  PrintOut("%s",
      "usage: vuskhost run [--max-steps N] FILE\n"
      "\n"
      "Runs the BASIC program in FILE (- for standard input) with the plug-in's classes: Dim, New,\n"
      "properties and methods of the registered classes, If, For, While, Do, Try ... Catch, Sub and\n"
      "Function, Print and the text built-ins. String literals are UTF-8; ConvertEncoding and\n"
      "DefineEncoding make text in other encodings. Print writes UTF-8.\n"
      "\n"
      "  --max-steps N   stop the program after N statements (default: no limit)\n"
      "\n"
      "exit status: 0 the program ran to its end, 2 an error in it, an uncaught exception, or a\n"
      "leak the host found\n");
}

}  // namespace

// Arguments are handled strictly in order, so --help wins only over what follows it: a bad option
// before it ends the command first.
int RunBasicCommand(const CommandContext& context, const CommandArgs& args) {
  vusk::basic::RunOptions options;
  const std::string* file = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return kExitFound;
    }
    if (arg == "--max-steps" || arg.rfind("--max-steps=", 0) == 0) {
      std::string value;
      // The option name is 11 characters long, so anything longer has its "=" at index 11 and the
      // value from 12: "--max-steps=500" gives "500", and "--max-steps=" gives an empty value,
      // refused below.
      if (arg.size() > 11) {
        value = arg.substr(12);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail("run: option --max-steps needs a value");
      }
      char* end = nullptr;
      // strtoull would accept a leading minus and wrap the number around, so that case and the
      // empty value skip it and leave end null. "12x" stops at the x and is refused too, as is 0.
      unsigned long long steps = value.empty() || value[0] == '-' ? 0 : std::strtoull(value.c_str(), &end, 10);
      if (!end || *end != '\0' || steps == 0) return Fail("run: invalid step count '" + value + "'");
      options.maxSteps = steps;
      continue;
    }
    // A lone "-" passes this test and becomes the program's file, meaning standard input.
    if (arg.size() > 1 && arg[0] == '-') return Fail("run: unknown option '" + arg + "'");
    if (file) return Fail("run: one program at a time ('" + arg + "' is one too many)");
    file = &arg;
  }
  if (!file) return Fail("run: no program given (try vuskhost run --help)");
  // Reading comes before the plug-in is loaded, so an unreadable program ends the command early.
  std::optional<std::string> source = ReadInput(file);
  if (!source) return kExitError;

  vusk::refhost::Host host;
  if (!LoadPlugin(host, context)) return kExitError;
  const std::string name = *file == "-" ? "(standard input)" : *file;
  ProgramOutput outBuffer;
  ProgramMessages errBuffer;
  std::ostream out(&outBuffer), err(&errBuffer);
  int status = vusk::basic::RunProgram(host, *source, name, options, out, err);
  return status == vusk::basic::kProgramOk ? kExitFound : kExitError;
}

}  // namespace vusk::cli
