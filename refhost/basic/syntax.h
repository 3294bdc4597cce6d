// The program as the interpreter sees it: tokens, and the tree the parser builds from them.
#ifndef VUSK_REFHOST_BASIC_SYNTAX_H
#define VUSK_REFHOST_BASIC_SYNTAX_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vusk::basic {

struct Pos {
  int line = 1;
  int column = 1;  // in characters, from 1
};

// An error in the program itself: what and where. Thrown inside the interpreter only.
struct ProgramError {
  Pos pos;
  std::string message;
};

// Names and keywords ignore the case of ASCII letters.
std::string Fold(std::string_view name);
bool SameName(std::string_view a, std::string_view b);

// ---- Tokens ---------------------------------------------------------------------------------------

enum class Tok { Name, Integer, Double, String, Symbol, Newline, End };

struct Token {
  Tok kind = Tok::End;
  Pos pos;
  std::string text;  // a name as written, a symbol ("<>", "("), a string literal's bytes
  int32_t integer = 0;
  double number = 0;
};

// Splits the source into tokens; comments (' and Rem) are dropped, every line ends in a Newline.
std::vector<Token> Lex(std::string_view source);

// ---- Tree -------------------------------------------------------------------------------------------

// A type as a declaration names it; the class name is resolved when the program runs.
struct TypeRef {
  Pos pos;
  std::string name;
};

enum class Op {
  Add, Subtract, Multiply, Divide, IntDivide, Mod, Power, Concat,
  Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, And, Or, Not, Negate,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    Integer, Double, String, Boolean, Nil,
    Name,    // text: the name
    Member,  // left.text
    Call,    // left(args): left is a Name or a Member
    New,     // New text
    Unary,   // op left
    Binary,  // left op right
  };
  Kind kind;
  Pos pos;
  std::string text;
  int32_t integer = 0;
  double number = 0;
  bool boolean = false;
  Op op = Op::Add;
  ExprPtr left, right;
  std::vector<ExprPtr> args;
  int height = 1;  // of the tree below: the interpreter's recursion depth for it
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

// What an Exit leaves; a bare Exit leaves the innermost loop, or the Sub or Function.
enum class ExitKind { For, While, Do, Procedure };

struct ElseIfPart {
  ExprPtr condition;
  Block body;
};

struct CatchPart {
  Pos pos;
  std::string variable;  // empty: the exception is not named
  TypeRef type;          // empty name: any exception
  Block body;
};

struct Stmt {
  enum class Kind { Dim, Assign, Call, Print, If, For, While, Do, Exit, Return, Try };
  Kind kind;
  Pos pos;
  // Dim: name, type, isNew, value (optional). For: name, type (optional), value (from), limit, step.
  std::string name;
  TypeRef type;
  bool isNew = false;
  ExprPtr target;  // Assign: a Name or a Member. Call: the call.
  ExprPtr value;   // Dim, Assign, Print (optional), Return (optional), While, For
  ExprPtr limit, step;
  // If: parts (the first is the If itself), elseBody. Loops and Try: body.
  std::vector<ElseIfPart> parts;
  Block body, elseBody;
  // Do: conditions before or after the body; until: loop until it holds (else while it holds).
  ExprPtr before, after;
  bool beforeUntil = false, afterUntil = false;
  ExitKind exit = ExitKind::For;
  std::vector<CatchPart> catches;
};

struct Parameter {
  std::string name;
  TypeRef type;
};

struct Procedure {
  Pos pos;
  std::string name;
  bool isFunction = false;
  std::vector<Parameter> parameters;
  TypeRef result;  // Function only
  Block body;
};

struct Program {
  Block main;
  std::vector<std::unique_ptr<Procedure>> procedures;
};

// Parses the whole source; throws ProgramError at the first error.
Program Parse(std::string_view source);

}  // namespace vusk::basic

#endif  // VUSK_REFHOST_BASIC_SYNTAX_H
