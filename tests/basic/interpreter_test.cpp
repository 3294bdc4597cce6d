// The interpreter run in-process on a reference host with the built plug-in loaded: the dialect's
// statements and operators, the built-ins, text encodings, errors in programs, exceptions, the
// step limit and the accounting at the end. Each case is a small program with its whole output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "basic.h"
#include "refhost.h"

namespace {

using vusk::refhost::Host;

// What one run leaves behind: the status that RunProgram returned and the whole text of its two
// streams, copied so that it outlives the host that produced it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs one program on a host of its own, so string records, serial numbers and errors of one run
// cannot reach the next. The host is destroyed on return, hence an Outcome holds plain strings
// only. The options are taken by value and default to RunOptions as constructed; a test that needs
// a step limit passes its own.
Outcome RunSource(const std::string& source, vusk::basic::RunOptions options = {}) {
  Host host;
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning Outcome cannot do. A plug-in that fails to load is therefore recorded as a failure,
  // and the program is run all the same.
  vusk::refhost::Result loaded = host.Load(VUSK_PLUGIN_PATH);
  EXPECT_TRUE(loaded.ok()) << loaded.message;
  std::ostringstream out, err;
  Outcome o;
  // The name given here is the one that messages carry, so the expected errors in the tables below
  // start with "t.bas:". A change of the name has to be made in them too.
  o.status = vusk::basic::RunProgram(host, source, "t.bas", options, out, err);
  // The text is taken only after RunProgram has returned, so it includes what is reported once the
  // program has ended, such as strings still alive.
  o.out = out.str();
  o.err = err.str();
  return o;
}

// One row of a table. The fields point at string literals and are read as zero-terminated text, so
// a zero byte inside a source or an expected text would cut it short there.
struct Case {
  const char* what;
  const char* source;
  const char* out;  // the whole standard output
  const char* err;  // the whole of the messages; "" for a program that runs to its end
};

// Runs the rows from begin up to, but not including, end, each through RunSource and so on a fresh
// host. The checks are EXPECTs, so a failing row does not keep the later ones from running.
void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // Lives to the end of this round, so a failure below, or one inside RunSource, is reported
    // with the name of its row.
    SCOPED_TRACE(c->what);
    Outcome o = RunSource(c->source);
    EXPECT_EQ(o.out, c->out);
    // The whole text is compared, so a row also fails when the host adds a line of its own, for
    // example about a string left alive. Rows with an empty err check the accounting in this way
    // without saying so.
    EXPECT_EQ(o.err, c->err);
    // The status is not stored in the row but follows from err: its first character is the
    // terminating zero for "", which gives kProgramOk, and 't' for "t.bas:2:7: ...", which gives
    // kProgramFailed. A row therefore cannot describe a program that fails without a message.
    EXPECT_EQ(o.status, *c->err ? vusk::basic::kProgramFailed : vusk::basic::kProgramOk);
  }
}

// Statements, scopes and procedures.
const Case kStatements[] = {
    {"If, ElseIf, Else", "For i As Integer = 1 To 3\nIf i = 1 Then\nPrint \"one\"\nElseIf i = 2 Then\nPrint \"two\"\n"
     "Else\nPrint \"many\"\nEnd If\nNext", "one\ntwo\nmany\n", ""},
    {"one-line If with Else", "If 1 > 2 Then Print \"yes\" Else Print \"no\"\nIf True Then Print \"t\"", "no\nt\n", ""},
    {"For with a negative Step, Next with its name", "For i As Integer = 5 To 1 Step -2\nPrint i\nNext i", "5\n3\n1\n", ""},
    {"For that runs no round", "For i As Integer = 2 To 1\nPrint i\nNext\nPrint \"done\"", "done\n", ""},
    {"For over a Dim'd Double", "Dim x As Double\nFor x = 0 To 1 Step 0.5\nPrint x\nNext", "0\n0.5\n1\n", ""},
    {"For ends at the largest Integer", "Dim n As Integer\nFor i As Integer = 2147483646 To 2147483647\nn = n + 1\nNext\nPrint n", "2\n", ""},
    {"Exit For leaves the inner loop only", "For i As Integer = 1 To 2\nFor j As Integer = 1 To 5\nIf j = 2 Then Exit For\n"
     "Print i & \",\" & j\nNext\nNext", "1,1\n2,1\n", ""},
    {"While and Exit While", "Dim i As Integer\nWhile True\ni = i + 1\nIf i = 3 Then Exit\nWend\nPrint i", "3\n", ""},
    {"Do Until before, Loop While after", "Dim i As Integer\nDo Until i >= 2\ni = i + 1\nLoop\nDo\ni = i + 10\n"
     "Loop While i < 30\nPrint i", "32\n", ""},
    {"Do ... Loop Until runs once at least", "Dim i As Integer = 5\nDo\nPrint i\nLoop Until True", "5\n", ""},
    {"a Dim in a loop body starts afresh every round", "For i As Integer = 1 To 2\nDim s As String\ns = s & \"x\"\nPrint s\nNext",
     "x\nx\n", ""},
    {"Function with recursion and Return", "Function Fact(n As Integer) As Integer\nIf n <= 1 Then Return 1\n"
     "Return n * Fact(n - 1)\nEnd Function\nPrint Fact(10)", "3628800\n", ""},
    {"Sub called with and without parentheses, Exit Sub", "Sub Show(a As String, n As Integer)\nIf n = 0 Then Exit Sub\n"
     "Print a & n\nEnd Sub\nShow(\"a\", 1)\nShow \"b\", 0\nShow \"c\", 2", "a1\nc2\n", ""},
    {"a Function without Return gives its type's default", "Function F() As Integer\nEnd Function\nPrint F() + F", "0\n", ""},
    {"module variables are seen from procedures; parameters are copies",
     "Dim total As Integer = 1\nSub Add(n As Integer)\ntotal = total + n\nn = 0\nEnd Sub\nDim k As Integer = 5\nAdd k\n"
     "Print total & \" \" & k", "6 5\n", ""},
    {"an object passed to a Function", "Function Count(re As RegEx, s As String) As Integer\nDim n As Integer\n"
     "Dim m As RegExMatch = re.Search(s)\nWhile m <> Nil\nn = n + 1\nm = re.Search()\nWend\nReturn n\nEnd Function\n"
     "Dim re As New RegEx\nre.SearchPattern = \"o\"\nPrint Count(re, \"foo boo\")", "4\n", ""},
    {"keywords and names ignore case; Rem and ' comments", "DIM S as STRING = \"a\" ' note\nrem all of this\nPRINT s & S",
     "aa\n", ""},
    {"Dim ... As New and New in an expression", "Dim a As New RegExOptions\nDim b As RegExOptions\nb = New RegExOptions\n"
     "Print a = b\nb = a\nPrint a = b\nb = Nil\nPrint b = Nil", "False\nTrue\nTrue\n", ""},
    {"a method called without parentheses", "Dim re As New RegEx\nre.SearchPattern = \"b\"\nDim m As RegExMatch = re.Search(\"abc\")\n"
     "re.ReplacementPattern = \"[$&]\"\nm = re.Search(\"abc\")\nPrint m.Replace", "[b]\n", ""},
    {"And and Or do not evaluate their right side when the left decides",
     "Dim m As RegExMatch\nIf m <> Nil And m.SubExpressionCount > 0 Then Print \"no\"\nIf m = Nil Or m.SubExpressionCount > 0 Then Print \"yes\"",
     "yes\n", ""},
};
// Some rows guard a boundary. For to 2147483647 must stop after two rounds, though adding 1 to the
// counter once more would wrap to a negative number and never pass the end. In the row with both
// Do forms, i reaches 2 in the first loop, then 12, 22 and 32 in the second, whose test comes
// after the body.
TEST(BasicInterpreter, Statements) { RunCases(std::begin(kStatements), std::end(kStatements)); }

// Operators, numbers and comparisons.
const Case kOperators[] = {
    {"precedence: ^, unary -, * / \\ Mod, + -, &, comparisons, Not, And, Or",
     "Print 2 + 3 * 4 ^ 2\nPrint -2 ^ 2\nPrint 7 \\ 2 * 2\nPrint 7 Mod 4 + 1\nPrint 1 + 2 & 3\nPrint Not 1 > 2 And 2 > 1 Or False",
     "50\n-4\n6\n4\n33\nTrue\n", ""},
    {"Integers wrap at 32 bits; / gives a Double", "Dim i As Integer = 2147483647\nPrint i + 1\nPrint 7 / 2\nPrint 6 / 3\nPrint -7 \\ 2\nPrint -7 Mod 2",
     "-2147483648\n3.5\n2\n-3\n-1\n", ""},
    {"a Double assigned to an Integer is cut toward zero", "Dim i As Integer = 2.9\nDim j As Integer = -2.9\nPrint i & \" \" & j", "2 -2\n", ""},
    {"Doubles print with up to 15 digits", "Print 1 / 3\nPrint 0.1 + 0.2\nPrint 1e20\nPrint 2.5e-3", "0.333333333333333\n0.3\n1e+20\n0.0025\n", ""},
    {"strings compare ignoring the case of ASCII letters", "Print \"abc\" = \"ABC\"\nPrint \"a\" < \"B\"\nPrint \"b\" >= \"AB\"\nPrint \"é\" = \"É\"",
     "True\nTrue\nTrue\nFalse\n", ""},
    {"numbers of both kinds compare", "Print 1 = 1.0\nPrint 2 > 1.5\nPrint 3 <> 3", "True\nTrue\nFalse\n", ""},
    {"+ joins strings, & joins anything printable", "Print \"a\" + \"b\"\nPrint 1 & True & 2.5 & \"x\"", "ab\n1True2.5x\n", ""},
};
TEST(BasicInterpreter, Operators) { RunCases(std::begin(kOperators), std::end(kOperators)); }

// The built-ins; positions count characters, LenB bytes.
const Case kBuiltins[] = {
    {"Len, LenB, Mid, Left, Right on UTF-8 text",
     "Dim s As String = \"Zürich\"\nPrint Len(s) & \" \" & LenB(s)\nPrint Mid(s, 2, 3) & \"|\" & Mid(s, 5) & \"|\" & Mid(s, 9) & \"|\"\n"
     "Print Left(s, 2) & \"|\" & Right(s, 5) & \"|\" & Left(s, 99) & \"|\" & Right(s, 0) & \"|\"",
     "6 7\nüri|ch||\nZü|ürich|Zürich||\n", ""},
    {"InStr, from a start and ignoring case", "Print InStr(\"Zürich\", \"ich\")\nPrint InStr(\"abcABC\", \"bc\")\nPrint InStr(3, \"abcABC\", \"BC\")\n"
     "Print InStr(\"abc\", \"x\")\nPrint InStr(\"abc\", \"\")",
     "4\n2\n5\n0\n1\n", ""},
    {"Str, Val, Chr, Asc, UCase, LCase, EndOfLine",
     "Print Str(42) & Str(-1.5) & Str(True)\nPrint Val(\"  12.5kg\") + Val(\"x\") + Val(\"-2e1\")\nPrint Chr(65) & Chr(252) & Chr(8364)\n"
     "Print Asc(\"A\") & \" \" & Asc(\"ü\") & \" \" & Asc(\"\")\nPrint UCase(\"Zürich\") & LCase(\"ÄBC\")\nPrint \"a\" & EndOfLine & \"b\"",
     "42-1.5True\n-7.5\nAü€\n65 252 0\nZüRICHÄbc\na\nb\n", ""},
    {"Asc reads the character, whatever the encoding", "Print Asc(ConvertEncoding(\"é\", \"latin1\")) & \" \" & Asc(ConvertEncoding(\"é\", \"macroman\"))",
     "233 233\n", ""},
};
// "Zürich" has 6 characters in 7 bytes, since ü takes two. InStr counts its result from the start
// of the text even when given a start: from 3, "BC" in "abcABC" is found at 5. Val reads a leading
// number and gives 0 without one, so the sum is 12.5 + 0 - 20 = -7.5. UCase and LCase leave ü and
// Ä alone.
TEST(BasicInterpreter, Builtins) { RunCases(std::begin(kBuiltins), std::end(kBuiltins)); }

// Every string carries its encoding; joining keeps a single-byte encoding when the other side is
// plain ASCII, and goes to UTF-8 when the two disagree.
const Case kEncodings[] = {
    {"literals are UTF-8; ConvertEncoding by name and by identifier",
     "Print Encoding(\"x\")\nDim l As String = ConvertEncoding(\"é\", \"latin1\")\nPrint Encoding(l) & LenB(l)\n"
     "Dim u As String = ConvertEncoding(l, 256)\nPrint Encoding(u) & LenB(u) & u",
     "utf-8\nlatin11\nutf-162é\n", ""},
    {"joining with plain ASCII keeps the other encoding", "Dim l As String = ConvertEncoding(\"é\", \"latin1\")\n"
     "Print Encoding(l & \"abc\") & \" \" & Encoding(\"abc\" + l) & \" \" & LenB(l & \"abc\")", "latin1 latin1 4\n", ""},
    {"joining disagreeing encodings gives UTF-8", "Dim l As String = ConvertEncoding(\"é\", \"latin1\")\n"
     "Dim m As String = ConvertEncoding(\"ü\", \"macroman\")\nDim j As String = l & m\nPrint Encoding(j) & \" \" & LenB(j) & \" \" & j\n"
     "Print Encoding(l & \"ü\")",
     "utf-8 4 éü\nutf-8\n", ""},
    {"DefineEncoding retags a copy; the original keeps its tag", "Dim s As String = \"é\"\nDim t As String = DefineEncoding(s, \"latin1\")\n"
     "Print Encoding(s) & \" \" & Encoding(t) & \" \" & LenB(t) & \" \" & t",
     "utf-8 latin1 2 Ã©\n", ""},
    {"character built-ins on UTF-16 text give UTF-16 text", "Dim u As String = ConvertEncoding(\"Zürich\", \"utf-16\")\n"
     "Print Len(u) & \" \" & LenB(u) & \" \" & Mid(u, 2, 2) & \" \" & Encoding(Mid(u, 2, 2)) & \" \" & InStr(u, \"ich\")",
     "6 12 ür utf-16 4\n", ""},
    {"the classes see the tags: a Mac OS Roman target with a UTF-8 pattern",
     "Dim re As New RegEx\nre.SearchPattern = \"ü\"\nDim m As RegExMatch = re.Search(ConvertEncoding(\"Zürich\", \"macroman\"))\n"
     "Print m.SubExpressionStartB(0) & \" \" & Encoding(m.SubExpressionString(0))",
     "1 macroman\n", ""},
    {"unknown encoding names are errors", "Print ConvertEncoding(\"a\", \"klingon\")", "",
     "t.bas:1:7: ConvertEncoding: unknown encoding \"klingon\"\n"},
};
// Several expected lines run a name and a number together: "latin11" is latin1 followed by LenB 1,
// and "utf-162é" is utf-16, LenB 2 and the text. Output is UTF-8 whatever the string's tag, so é
// in UTF-16 prints as é. The retagged é keeps its two bytes, which read as Latin-1 are the two
// characters Ã and ©.
TEST(BasicInterpreter, Encodings) { RunCases(std::begin(kEncodings), std::end(kEncodings)); }

// Errors in the program: file:line:column: message, exit status 2, nothing run after them.
const Case kProgramErrors[] = {
    {"a string without its closing quote", "Print 1\nPrint \"abc", "", "t.bas:2:7: the string has no closing quote\n"},
    {"a character the dialect does not have", "Dim x As Integer\nx = 1 ; 2", "", "t.bas:2:7: unexpected character ;\n"},
    {"a string literal that is not UTF-8", "Print \"ok\"\nPrint \"caf\xE9\"", "", "t.bas:2:7: the string is not UTF-8 (programs are read as UTF-8)\n"},
    {"an overlong UTF-8 form in a literal", "Print \"\xC0\xAF\"", "", "t.bas:1:7: the string is not UTF-8 (programs are read as UTF-8)\n"},
    {"a surrogate in a literal", "Print \"\xED\xA0\x80\"", "", "t.bas:1:7: the string is not UTF-8 (programs are read as UTF-8)\n"},
    {"columns count characters", "Print \"é\" !", "", "t.bas:1:11: unexpected character !\n"},
    {"a For without Next", "For i As Integer = 1 To 2\nPrint i", "", "t.bas:1:1: this For has no Next\n"},
    {"Next closing another For", "For i As Integer = 1 To 2\nNext j", "", "t.bas:2:6: Next j closes the For i\n"},
    {"an If without End If", "If True Then\nPrint 1\n", "", "t.bas:1:1: this If has no End If\n"},
    {"Wend without While", "Print 1\nWend", "", "t.bas:2:1: unexpected 'Wend'\n"},
    {"Exit outside a loop", "Exit", "", "t.bas:1:1: Exit outside a loop, Sub or Function\n"},
    {"Exit For in a While", "While True\nExit For\nWend", "", "t.bas:2:1: this Exit is not inside such a loop\n"},
    {"Return outside a procedure", "Return", "", "t.bas:1:1: Return outside a Sub or Function\n"},
    {"a keyword as a name", "Dim next As Integer", "", "t.bas:1:5: 'next' is a keyword, not a variable name\n"},
    {"a Sub inside a block", "If True Then\nSub F()\nEnd Sub\nEnd If", "", "t.bas:2:1: a Sub cannot be defined inside a block\n"},
    {"nesting too deep for the parser", "Print ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))",
     "", "t.bas:1:106: the program nests too deeply\n"},
    {"an unknown name", "Print 1\nPrint y + 1", "1\n", "t.bas:2:7: unknown name y\n"},
    {"an unknown type", "Dim r As Regex\nDim o As RegExOptionz", "", "t.bas:2:10: unknown type RegExOptionz\n"},
    {"assigning an undeclared variable", "z = 1", "", "t.bas:1:1: unknown variable z (declare it with Dim)\n"},
    {"a type mismatch in an assignment", "Dim s As String\ns = 1", "", "t.bas:2:5: type mismatch: s is String, given an Integer\n"},
    {"an object of the wrong class", "Dim m As RegExMatch = New RegEx", "",
     "t.bas:1:23: type mismatch: m is RegExMatch, given a RegEx\n"},
    {"a type mismatch in an operator", "Print \"a\" + 1", "", "t.bas:1:11: type mismatch: + between a String and an Integer\n"},
    {"a condition that is no Boolean", "If 1 Then Print 2", "", "t.bas:1:4: the condition of If is a Boolean, not an Integer\n"},
    {"division by zero", "Dim z As Integer\nPrint 1 \\ z", "", "t.bas:2:9: division by zero\n"},
    {"a read-only property", "Dim re As New RegEx\nre.SearchPattern = \"a\"\nDim m As RegExMatch = re.Search(\"a\")\nm.SubExpressionCount = 2",
     "", "t.bas:4:3: property RegExMatch.SubExpressionCount is read-only\n"},
    {"a property no class declares", "Dim re As New RegEx\nPrint re.Pattern", "", "t.bas:2:10: RegEx has no property or method Pattern\n"},
    {"a method no class declares", "Dim re As New RegEx\nre.Compile()", "", "t.bas:2:4: RegEx has no method Compile\n"},
    {"no overload takes these arguments", "Dim re As New RegEx\nPrint re.Search(\"a\", True)", "",
     "t.bas:2:10: RegEx has no method Search taking (a String, a Boolean)\n"},
    {"a property of the wrong type", "Dim re As New RegEx\nre.SearchStartPosition = \"3\"", "",
     "t.bas:2:26: type mismatch: RegEx.SearchStartPosition is Integer, given a String\n"},
    {"a Sub used as a value", "Sub S()\nEnd Sub\nPrint S()", "", "t.bas:3:7: S is a Sub and gives no value\n"},
    {"a procedure given too many arguments", "Sub S(a As Integer)\nEnd Sub\nS 1, 2", "", "t.bas:3:1: S takes 1 argument, given 2\n"},
    {"a built-in given too few arguments", "Print Mid(\"abc\")", "", "t.bas:1:7: Mid takes 2 or 3 arguments, given 1\n"},
    {"a built-in defined again", "Function Len(s As String) As Integer\nEnd Function", "",
     "t.bas:1:1: Len is a built-in and cannot be defined again\n"},
    {"a variable declared twice in one block", "Dim a As Integer\nDim A As String", "", "t.bas:2:1: A is already declared\n"},
    {"Print of an object", "Dim re As New RegEx\nPrint re", "", "t.bas:2:7: Print takes text or a number, not a RegEx\n"},
    {"recursion without end", "Sub R()\nR\nEnd Sub\nR", "", "t.bas:2:1: Subs and Functions call each other more than 200 deep\n"},
    {"a Chr of no character", "Print Chr(55296)", "", "t.bas:1:7: Chr takes a Unicode code point, not 55296\n"},
};
// The out column shows when an error is found. A syntax error is found before anything runs, so
// "Print 1" followed by a stray Wend prints nothing; an unknown name is found when its statement
// is reached, so the 1 before it is printed. Columns count characters: in Print "é" ! the mark is
// at 11, though it is the 12th byte.
TEST(BasicInterpreter, ProgramErrors) { RunCases(std::begin(kProgramErrors), std::end(kProgramErrors)); }

// Host exceptions: caught by class and superclass, or reported with the line they ended.
const Case kExceptions[] = {
    {"Catch without a variable catches every exception", "Dim re As New RegEx\nre.SearchPattern = \"(\"\nTry\nPrint re.Replace(\"a\")\n"
     "Catch\nPrint \"caught\"\nEnd Try", "caught\n", ""},
    {"an exception no Catch takes goes on to the enclosing Try", "Dim re As New RegEx\nre.SearchPattern = \"(\"\nTry\nTry\n"
     "Print re.Replace(\"a\")\nCatch e As NilObjectException\nPrint \"inner\"\nEnd Try\nPrint \"skipped\"\n"
     "Catch e As RegExException\nPrint \"outer: \" + e.Message\nEnd Try",
     "outer: missing )\n", ""},
    {"an exception raised in a Function is caught by its caller", "Function Find(p As String) As RegExMatch\nDim re As New RegEx\n"
     "re.SearchPattern = p\nReturn re.Search(\"abc\")\nEnd Function\nTry\nPrint Find(\"b\").SubExpressionStartB(0)\n"
     "Print Find(\"[b\").SubExpressionStartB(0)\nCatch e As RegExSearchPatternException\nPrint e.Message\nEnd Try",
     "1\nmissing terminating ] for character class\n", ""},
    {"an uncaught exception names the line of the statement it ended", "Function Bad() As RegExMatch\nDim re As New RegEx\n"
     "re.SearchPattern = \"a{3,2}\"\nReturn re.Search(\"x\")\nEnd Function\nPrint \"before\"\nDim m As RegExMatch = Bad()",
     "before\n", "vuskhost: t.bas:4: uncaught RegExSearchPatternException: numbers out of order in {} quantifier\n"},
    {"an uncaught exception without a message", "Dim re As New RegEx\nDim m As RegExMatch = re.Search(\"a\")\nPrint m.SubExpressionString(1)",
     "", "vuskhost: t.bas:3: uncaught OutOfBoundsException\n"},
    {"a member of Nil raises the host's NilObjectException", "Dim m As RegExMatch\nPrint m.SubExpressionStartB(0)", "",
     "vuskhost: t.bas:2: uncaught NilObjectException: member SubExpressionStartB of a Nil object\n"},
    {"the exception variable belongs to its Catch", "Dim re As New RegEx\nre.SearchPattern = \"(\"\nTry\nre.Search(\"a\")\n"
     "Catch e As RegExException\nEnd Try\nPrint e.Message", "", "t.bas:7:7: unknown name e\n"},
    {"Catch of a type that is no exception class", "Print 0\nTry\nPrint 1\nCatch e As Integer\nEnd Try", "0\n",
     "t.bas:4:12: Catch takes an exception class, not Integer\n"},
    {"Catch of a class that is no exception", "Try\nCatch e As RegEx\nEnd Try", "",
     "t.bas:2:12: Catch takes an exception class, not RegEx\n"},
};
TEST(BasicInterpreter, Exceptions) { RunCases(std::begin(kExceptions), std::end(kExceptions)); }

// Checks that the step limit ends a loop that would never end by itself, and then its exact edge,
// with the same program run at a limit that just suffices and at one less.
TEST(BasicInterpreter, MaxStepsStopsARunawayProgram) {
  vusk::basic::RunOptions options;
  options.maxSteps = 50;
  Outcome o = RunSource("Dim i As Integer\nWhile True\ni = i + 1\nWend", options);
  EXPECT_EQ(o.status, vusk::basic::kProgramFailed);
  // The position is that of the assignment in the loop body, not of the While. As the whole text
  // is compared, a stopped program must also leave nothing for the host to report as still alive.
  EXPECT_EQ(o.err, "t.bas:3:1: the program ran for more than 50 steps\n");
  // A program within its budget runs to its end: 2 statements, 3 rounds of 2 statements, 1 Print.
  options.maxSteps = 9;
  o = RunSource("Dim i As Integer\nFor j As Integer = 1 To 3\ni = i + j\nNext\nPrint i", options);
  // The sum 1 + 2 + 3, so all three rounds ran, and the ninth step, the Print, was still allowed:
  // the limit is the number of steps a program may take, not the first one refused.
  EXPECT_EQ(o.out, "6\n");
  EXPECT_EQ(o.status, vusk::basic::kProgramOk);
  // One step fewer than the program needs, so it must fail; together with the run above this pins
  // the limit to exactly 9.
  options.maxSteps = 8;
  o = RunSource("Dim i As Integer\nFor j As Integer = 1 To 3\ni = i + j\nNext\nPrint i", options);
  EXPECT_EQ(o.status, vusk::basic::kProgramFailed);
}

// Programs that would take the interpreter's recursion too deep are stopped, never crash.
TEST(BasicInterpreter, DeepProgramsAreRefused) {
  // Each + takes everything before it as its left operand, so the expression tree grows one level
  // taller with every term, although the source has no parentheses. 5000 terms go well past the
  // limit.
  std::string sum = "Print 1";
  for (int i = 0; i < 5000; ++i) sum += "+1";
  Outcome o = RunSource(sum);
  // "Print 1" fills 7 columns and each "+1" takes two, so the nth + stands at column 6 + 2n, which
  // for n = 1000 is 2006.
  EXPECT_EQ(o.err, "t.bas:1:2006: this expression nests too deeply\n");  // at the 1000th +
  EXPECT_EQ(o.status, vusk::basic::kProgramFailed);
  // The same height reached through member accesses instead of operators: each .Options has the
  // whole chain before it as its object.
  std::string chain = "Dim re As New RegEx\nPrint re";
  for (int i = 0; i < 5000; ++i) chain += ".Options";
  o = RunSource(chain);
  // "Print re" fills 8 columns and each ".Options" takes 8 more, so the nth dot is at 1 + 8n and
  // the name after it at 2 + 8n. For n = 1000 that is 8002: the position is the name's, not the
  // dot's.
  EXPECT_EQ(o.err, "t.bas:2:8002: this expression nests too deeply\n");  // at the 1000th .Options
  // Tall expressions in a recursion: the stack runs short before the call limit is reached.
  std::string tall = "F(n - 1)";
  // 990 additions stay below the 1000 at which an expression is refused. The call is the innermost
  // left operand, so all 990 are still waiting for it while it runs.
  for (int i = 0; i < 990; ++i) tall += " + 1";
  // F(190) calls itself down to F(0), 191 calls in all and so below the limit of 200. Neither
  // limit applies alone, but some 190 calls with 990 pending additions each are far more than the
  // stack can take. Raising either number could bring up one of the other two messages instead.
  o = RunSource("Function F(n As Integer) As Integer\nIf n = 0 Then Return 0\nReturn " + tall +
                "\nEnd Function\nPrint F(190)");
  EXPECT_EQ(o.status, vusk::basic::kProgramFailed);
  // Only the end of the message is checked. Where the stack runs short depends on the size of the
  // stack and of its frames, which differ between builds, so the position in front is not fixed.
  EXPECT_NE(o.err.find(": the program nests too deeply for the interpreter's stack\n"), std::string::npos) << o.err;
}

// What the program leaves alive, or what the host finds wrong, is reported once it has ended.
TEST(BasicInterpreter, AccountingAtTheEndIsReported) {
  {
    // Each block has its own host, so the error provoked in the second cannot mix with the string
    // left alive in the first.
    Host host;
    ASSERT_TRUE(host.Load(VUSK_PLUGIN_PATH).ok());
    // NewString starts the string with one reference, and kept holds it while the program runs, so
    // it is alive when the accounting is made. It is declared after host and so is destroyed
    // before it, while the host it belongs to still exists.
    vusk::refhost::Held kept = host.NewString("kept", vusk::refhost::kEncUTF8);
    std::ostringstream out, err;
    // The program itself succeeds and prints its line; the failure comes from the accounting
    // alone.
    EXPECT_EQ(vusk::basic::RunProgram(host, "Print \"ok\"", "t.bas", {}, out, err), vusk::basic::kProgramFailed);
    EXPECT_EQ(out.str(), "ok\n");
    // rfind with position 0 can match only at the very start, so this tests a prefix. The number
    // after # is left out because serials are handed out in order to every string the host makes,
    // which includes those made before this one.
    EXPECT_EQ(err.str().rfind("vuskhost: host: still alive at the end: string #", 0), 0u) << err.str();
    EXPECT_NE(err.str().find("\"kept\""), std::string::npos) << err.str();
  }
  {
    Host host;
    ASSERT_TRUE(host.Load(VUSK_PLUGIN_PATH).ok());
    // Detach takes the value out of its Held, so the one reference from NewString is now for the
    // test to release by hand.
    vusk::refhost::Value twice = host.NewString("twice", vusk::refhost::kEncUTF8).Detach();
    // This takes the count from 1 to 0. The record is then marked dead but stays in the
    // quarantine, still listed under its handle, which lets the next release be told from one of
    // an unknown handle.
    host.Unlock(twice);
    host.Unlock(twice);  // one release too many
    std::ostringstream out, err;
    // The error was made before the program started, yet the run still fails: RunProgram reports
    // what the host has recorded, not only what happened during the program.
    EXPECT_EQ(vusk::basic::RunProgram(host, "Print 1", "t.bas", {}, out, err), vusk::basic::kProgramFailed);
    // Again only the prefix, up to the serial number. The wording is FindString's, with "release"
    // as the operation.
    EXPECT_EQ(err.str().rfind("vuskhost: host: release of a released string (#", 0), 0u) << err.str();
  }
}

}  // namespace
