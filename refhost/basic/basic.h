// A small interpreter for the part of the host's BASIC dialect that programs using the plug-in's
// classes need. It runs one program, top to bottom, on a reference host that has loaded the
// plug-in: every property read and write and every method call goes through the host's member
// interface (the registered tables and declaration texts), every string the program makes is a host
// string with an encoding, and the host's accounting is checked when the program ends.
//
// The dialect, as far as it goes here:
// - Dim name As Type [= expression], Dim name As New Type, New Type, assignment, Nil;
//   types String, Integer (32 bits, wrapping), Boolean, Double and every class the host registered;
// - Sub and Function definitions with typed parameters (passed by value) and Return;
// - If/ElseIf/Else/End If and the one-line If ... Then ... [Else ...], For ... To ... Step ... Next,
//   While ... Wend, Do [Until|While c] ... Loop [Until|While c], Exit [For|While|Do|Sub|Function];
// - Try ... Catch [e [As Type]] ... End Try, by class with superclasses; e.Message;
// - operators ^, unary -, * / \ Mod, + -, &, = <> < > <= >=, Not, And, Or (And, Or short-circuit);
// - built-ins Len, LenB, Mid, Left, Right, InStr, Str, Val, Chr, Asc, UCase, LCase, EndOfLine, and
//   ConvertEncoding, DefineEncoding, Encoding for text encodings;
// - Print, ' and Rem comments; keywords and names ignore case.
#ifndef VUSK_REFHOST_BASIC_BASIC_H
#define VUSK_REFHOST_BASIC_BASIC_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "refhost.h"

namespace vusk::basic {

inline constexpr int kProgramOk = 0;
inline constexpr int kProgramFailed = 2;

struct RunOptions {
  uint64_t maxSteps = 0;  // statements (and loop rounds) a program may run; 0: no limit
};

// Runs the program `source`; `fileName` names it in messages. Print writes to `out`; errors go to
// `err` as "file:line:column: message" (errors in the program), "vuskhost: file:line: uncaught
// Class: message" (an exception nobody caught) or "vuskhost: host: ..." (a leak or misuse the host
// found once the program had released everything). Returns kProgramOk or kProgramFailed.
// `host` must have loaded the plug-in.
int RunProgram(vusk::refhost::Host& host, std::string_view source, const std::string& fileName,
               const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vusk::basic

#endif  // VUSK_REFHOST_BASIC_BASIC_H
