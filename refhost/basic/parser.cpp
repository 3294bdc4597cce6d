// The parser: one statement per line, blocks closed by their keywords, expressions by precedence
// climbing. It resolves what an Exit leaves and where a Return may stand, so that the interpreter
// never meets a misplaced one.
#include <algorithm>

#include "syntax.h"

namespace vusk::basic {
namespace {

// Words that cannot name a variable or a procedure.
const char* const kReserved[] = {
    "and", "as", "catch", "dim", "do", "else", "elseif", "end", "exit", "false", "for", "function",
    "if", "loop", "mod", "new", "next", "nil", "not", "or", "print", "return", "step", "sub",
    "then", "to", "true", "try", "until", "wend", "while",
};

// The name is folded but the table is not, so entries in kReserved must be written in lower case.
bool IsReserved(std::string_view name) {
  std::string folded = Fold(name);
  return std::any_of(std::begin(kReserved), std::end(kReserved),
                     [&](const char* word) { return folded == word; });
}

// Deep nesting (of expressions and blocks together) is refused before it can exhaust the stack,
// and so is an expression tree too tall for the interpreter's recursion (1 + 1 + ... + 1).
constexpr int kMaxNesting = 100;
// A chain such as 1 + 1 + 1 is built in a loop and never raises the nesting depth, yet each
// operator makes the tree one level taller. That is why height has a limit of its own.
constexpr int kMaxExpressionHeight = 1000;

// Recursive descent over a token list that is fixed at construction, so references to tokens stay
// valid while i_ moves on. The methods rely on this when they keep `first` or `t` across Take. The
// first error is thrown as ProgramError and nothing here catches it, so no state has to be
// restored after a failure.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  Program Run() {
    Program program;
    for (;;) {
      SkipNewlines();
      if (Peek().kind == Tok::End) break;
      // Procedures may stand between main statements. They go to their own list, and the
      // statements around them join into one main block in source order.
      if (IsWord("sub") || IsWord("function")) {
        program.procedures.push_back(ParseProcedure());
        continue;
      }
      if (StartsBlockEnd()) Fail(Peek(), "unexpected " + Describe(Peek()));
      program.main.push_back(ParseStatement());
    }
    return program;
  }

 private:
  // ---- Tokens ----
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(i_ + ahead, t_.size() - 1)]; }
  const Token& Take() {
    const Token& t = Peek();
    // The position never passes the final End token, so Peek at the end keeps answering End
    // however often Take is called.
    if (i_ < t_.size() - 1) ++i_;
    return t;
  }
  bool IsWord(std::string_view word, size_t ahead = 0) const {
    // The lexer has no keyword kind, so keywords arrive as names. The kind test keeps a string
    // literal "end" from passing for the keyword.
    return Peek(ahead).kind == Tok::Name && SameName(Peek(ahead).text, word);
  }
  bool IsSymbol(std::string_view symbol) const {
    return Peek().kind == Tok::Symbol && Peek().text == symbol;
  }
  bool EatWord(std::string_view word) {
    if (!IsWord(word)) return false;
    Take();
    return true;
  }
  bool EatSymbol(std::string_view symbol) {
    if (!IsSymbol(symbol)) return false;
    Take();
    return true;
  }
  [[noreturn]] static void Fail(const Token& at, std::string message) {
    throw ProgramError{at.pos, std::move(message)};
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::Name: return "'" + t.text + "'";
      case Tok::Integer:
      case Tok::Double: return "the number " + t.text;
      case Tok::String: return "a string";
      case Tok::Symbol: return "'" + t.text + "'";
      case Tok::Newline: return "the end of the line";
      case Tok::End: return "the end of the program";
    }
    return "?";
  }
  void ExpectWord(std::string_view word) {
    if (!EatWord(word)) Fail(Peek(), "expected " + std::string(word) + ", found " + Describe(Peek()));
  }
  void ExpectSymbol(std::string_view symbol) {
    if (!EatSymbol(symbol))
      Fail(Peek(), "expected '" + std::string(symbol) + "', found " + Describe(Peek()));
  }
  void ExpectLineEnd() {
    // This also works on the last line of the program, because the lexer puts a Newline before
    // End.
    if (Peek().kind != Tok::Newline) Fail(Peek(), "expected the end of the line, found " + Describe(Peek()));
    Take();
  }
  void SkipNewlines() {
    while (Peek().kind == Tok::Newline) Take();
  }
  std::string ExpectName(const char* what) {
    const Token& t = Peek();
    if (t.kind != Tok::Name) Fail(t, std::string("expected ") + what + ", found " + Describe(t));
    // Keywords are refused here because the lexer hands them over as ordinary names.
    if (IsReserved(t.text)) Fail(t, "'" + t.text + "' is a keyword, not " + what);
    return Take().text;
  }
  TypeRef ExpectType() {
    TypeRef type;
    type.pos = Peek().pos;
    type.name = ExpectName("a type name");
    return type;
  }

  // Holds one level of depth_ for as long as the object lives, so each return path gives the level
  // back. Statements and expressions share the counter: an expression inside three nested blocks
  // starts with their levels already used.
  class Nesting {
   public:
    Nesting(Parser& p, const Token& at) : p_(p) {
      if (++p_.depth_ > kMaxNesting) Fail(at, "the program nests too deeply");
    }
    ~Nesting() { --p_.depth_; }

   private:
    Parser& p_;
  };

  // ---- Blocks and statements ----

  // Does the line start with a word that ends or divides a block?
  bool StartsBlockEnd() const {
    // These words are all in kReserved, so no assignment or call can begin with one of them.
    return IsWord("end") || IsWord("else") || IsWord("elseif") || IsWord("next") || IsWord("wend") ||
           IsWord("loop") || IsWord("catch");
  }

  // Stops in front of the word that ends or divides the block and leaves it there. The caller must
  // check that it is the right one: a While body stopped by Next is reported by the While branch,
  // not here.
  Block ParseBlock() {
    Block block;
    for (;;) {
      SkipNewlines();
      if (Peek().kind == Tok::End || StartsBlockEnd()) return block;
      // Procedure bodies come through here as well, so a Sub that lacks its End Sub is reported at
      // the next Sub or Function line.
      if (IsWord("sub") || IsWord("function")) {
        const Token& word = Peek();
        Fail(word, "a " + word.text + " cannot be defined inside a block");
      }
      block.push_back(ParseStatement());
    }
  }

  void ExpectEnd(std::string_view word, const Stmt& opened) {
    // Looks at both words before taking either. If the source has run out, the error points at the
    // statement that was opened, which helps more than the end of the program.
    if (!IsWord("end") || !IsWord(word, 1)) {
      if (Peek().kind == Tok::End)
        throw ProgramError{opened.pos, "this " + std::string(word) + " has no End " + std::string(word)};
      Fail(Peek(), "expected End " + std::string(word) + ", found " + Describe(Peek()));
    }
    // Takes End and the word after it; the line end is left to the caller.
    Take();
    Take();
  }

  std::unique_ptr<Stmt> NewStmt(Stmt::Kind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = at.pos;
    return s;
  }

  // Branches that return directly have already taken their own line end. Those that only set s
  // leave it to the ExpectLineEnd at the bottom, so a new kind of statement must do exactly one of
  // the two. The Nesting object lives through the whole call and so counts the enclosing blocks.
  std::unique_ptr<Stmt> ParseStatement() {
    Nesting nesting(*this, Peek());
    const Token& first = Peek();
    std::unique_ptr<Stmt> s;
    if (EatWord("dim")) {
      s = ParseDim(first);
    } else if (EatWord("print")) {
      s = NewStmt(Stmt::Kind::Print, first);
      if (Peek().kind != Tok::Newline) s->value = ParseExpression();
    } else if (EatWord("if")) {
      return ParseIf(first);
    } else if (EatWord("for")) {
      return ParseFor(first);
    } else if (EatWord("while")) {
      s = NewStmt(Stmt::Kind::While, first);
      s->value = ParseExpression();
      ExpectLineEnd();
      // The loop is on the stack only while its body is parsed, so ParseExit sees exactly the
      // loops around it. The condition is parsed before the push.
      loops_.push_back(ExitKind::While);
      s->body = ParseBlock();
      loops_.pop_back();
      if (!EatWord("wend")) {
        if (Peek().kind == Tok::End) throw ProgramError{s->pos, "this While has no Wend"};
        Fail(Peek(), "expected Wend, found " + Describe(Peek()));
      }
    } else if (EatWord("do")) {
      return ParseDo(first);
    } else if (EatWord("exit")) {
      s = ParseExit(first);
    } else if (EatWord("return")) {
      s = NewStmt(Stmt::Kind::Return, first);
      // procedure_ is null while main statements are parsed, so this test must come before the two
      // below that read through it.
      if (!procedure_) Fail(first, "Return outside a Sub or Function");
      if (Peek().kind != Tok::Newline) s->value = ParseExpression();
      if (procedure_->isFunction && !s->value) Fail(Peek(), "this Return needs a value");
      if (!procedure_->isFunction && s->value) Fail(first, "a Sub returns no value");
    } else if (EatWord("try")) {
      return ParseTry(first);
    } else {
      s = ParseAssignmentOrCall();
    }
    ExpectLineEnd();
    return s;
  }

  std::unique_ptr<Stmt> ParseDim(const Token& first) {
    auto s = NewStmt(Stmt::Kind::Dim, first);
    s->name = ExpectName("a variable name");
    ExpectWord("As");
    s->isNew = EatWord("new");
    s->type = ExpectType();
    if (EatSymbol("=")) {
      // EatSymbol has just moved past the "=", so the token before i_ is that sign and the error
      // points at it.
      if (s->isNew) Fail(t_[i_ - 1], "a Dim ... As New has no = value");
      s->value = ParseExpression();
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseIf(const Token& first) {
    auto s = NewStmt(Stmt::Kind::If, first);
    ElseIfPart part;
    part.condition = ParseExpression();
    ExpectWord("Then");
    // What follows Then decides the form: a line end opens a block closed by End If, and anything
    // else must fit on this line.
    if (Peek().kind != Tok::Newline) {
      // The one-line form: If c Then statement [Else statement].
      part.body.push_back(ParseSimpleStatement());
      // Each simple statement stops in front of Else, so "If c Then Print Else Print 2" splits
      // into two statements. The Else must be on the same line.
      if (EatWord("else")) s->elseBody.push_back(ParseSimpleStatement());
      s->parts.push_back(std::move(part));
      ExpectLineEnd();
      return s;
    }
    Take();
    part.body = ParseBlock();
    s->parts.push_back(std::move(part));
    // ElseIf is a single word. "Else If" takes the Else branch below and fails there, because a
    // line end must follow Else.
    while (EatWord("elseif")) {
      ElseIfPart next;
      next.condition = ParseExpression();
      ExpectWord("Then");
      ExpectLineEnd();
      next.body = ParseBlock();
      s->parts.push_back(std::move(next));
    }
    if (EatWord("else")) {
      ExpectLineEnd();
      s->elseBody = ParseBlock();
    }
    // A second Else, or an ElseIf after Else, stops the last block and is reported here as a
    // missing End If.
    ExpectEnd("If", *s);
    ExpectLineEnd();
    return s;
  }

  // A statement that fits on the rest of an If line: no blocks.
  std::unique_ptr<Stmt> ParseSimpleStatement() {
    if (IsWord("if") || IsWord("for") || IsWord("while") || IsWord("do") || IsWord("try") ||
        IsWord("dim"))
      Fail(Peek(), "a one-line If takes a simple statement, not " + Describe(Peek()));
    const Token& first = Peek();
    if (EatWord("print")) {
      auto s = NewStmt(Stmt::Kind::Print, first);
      // Else must be checked as well as the line end, or a bare Print before Else would try to
      // read Else as a value.
      if (Peek().kind != Tok::Newline && !IsWord("else")) s->value = ParseExpression();
      return s;
    }
    if (EatWord("exit")) return ParseExit(first);
    if (EatWord("return")) {
      auto s = NewStmt(Stmt::Kind::Return, first);
      if (!procedure_) Fail(first, "Return outside a Sub or Function");
      // In a Function a missing value fails inside ParseExpression. In a Sub nothing is read, so a
      // value left on the line is refused by the caller's line end check.
      if (procedure_->isFunction) s->value = ParseExpression();
      return s;
    }
    return ParseAssignmentOrCall();
  }

  std::unique_ptr<Stmt> ParseFor(const Token& first) {
    auto s = NewStmt(Stmt::Kind::For, first);
    s->name = ExpectName("a loop variable");
    // Without As the type name stays empty, which is how the tree tells the two forms apart.
    if (EatWord("as")) s->type = ExpectType();
    ExpectSymbol("=");
    s->value = ParseExpression();
    // To and Step are not operators, so the expressions before them end there by themselves: "For
    // i = 1 To n + 1 Step 2" gives the limit n + 1.
    ExpectWord("To");
    s->limit = ParseExpression();
    if (EatWord("step")) s->step = ParseExpression();
    ExpectLineEnd();
    loops_.push_back(ExitKind::For);
    s->body = ParseBlock();
    loops_.pop_back();
    if (!IsWord("next")) {
      if (Peek().kind == Tok::End) throw ProgramError{s->pos, "this For has no Next"};
      Fail(Peek(), "expected Next, found " + Describe(Peek()));
    }
    Take();
    // The name after Next is optional, but if present it must match this loop's variable, ignoring
    // case. That catches crossed loops, such as Next i where the inner loop runs over j.
    if (Peek().kind == Tok::Name) {
      const Token& name = Take();
      if (!SameName(name.text, s->name)) Fail(name, "Next " + name.text + " closes the For " + s->name);
    }
    ExpectLineEnd();
    return s;
  }

  std::unique_ptr<Stmt> ParseDo(const Token& first) {
    auto s = NewStmt(Stmt::Kind::Do, first);
    if (IsWord("until") || IsWord("while")) {
      // The flag means something only when `before` is set: false stands for While, but it is also
      // the value when there is no condition.
      s->beforeUntil = SameName(Take().text, "until");
      s->before = ParseExpression();
    }
    ExpectLineEnd();
    loops_.push_back(ExitKind::Do);
    s->body = ParseBlock();
    loops_.pop_back();
    if (!EatWord("loop")) {
      if (Peek().kind == Tok::End) throw ProgramError{s->pos, "this Do has no Loop"};
      Fail(Peek(), "expected Loop, found " + Describe(Peek()));
    }
    // Conditions before and after the body are read independently, so a Do may have both, one or
    // neither.
    if (IsWord("until") || IsWord("while")) {
      s->afterUntil = SameName(Take().text, "until");
      s->after = ParseExpression();
    }
    ExpectLineEnd();
    return s;
  }

  // Turns each form of Exit into a definite ExitKind. The procedure forms return early because
  // loops_ never holds ExitKind::Procedure and the check at the end would refuse them.
  std::unique_ptr<Stmt> ParseExit(const Token& first) {
    auto s = NewStmt(Stmt::Kind::Exit, first);
    // Searches all the open loops, not just the innermost, so Exit For is accepted in a While that
    // stands inside a For.
    auto inside = [&](ExitKind k) { return std::find(loops_.begin(), loops_.end(), k) != loops_.end(); };
    if (EatWord("for")) {
      s->exit = ExitKind::For;
    } else if (EatWord("while")) {
      s->exit = ExitKind::While;
    } else if (EatWord("do")) {
      s->exit = ExitKind::Do;
    } else if (IsWord("sub") || IsWord("function")) {
      // The word must match the kind of procedure: Exit Sub in a Function is refused. Open loops
      // do not matter here.
      bool isFunction = SameName(Take().text, "function");
      if (!procedure_ || procedure_->isFunction != isFunction)
        Fail(first, std::string("Exit ") + (isFunction ? "Function" : "Sub") + " outside a " +
                        (isFunction ? "Function" : "Sub"));
      s->exit = ExitKind::Procedure;
      return s;
    } else if (!loops_.empty()) {
      // A bare Exit takes the kind of the innermost loop. Only with no loop open does it mean the
      // procedure.
      s->exit = loops_.back();
      return s;
    } else {
      if (!procedure_) Fail(first, "Exit outside a loop, Sub or Function");
      s->exit = ExitKind::Procedure;
      return s;
    }
    if (!inside(s->exit)) Fail(first, "this Exit is not inside such a loop");
    return s;
  }

  std::unique_ptr<Stmt> ParseTry(const Token& first) {
    auto s = NewStmt(Stmt::Kind::Try, first);
    ExpectLineEnd();
    s->body = ParseBlock();
    while (IsWord("catch")) {
      CatchPart c;
      c.pos = Take().pos;
      // A type can follow only a variable: in "Catch As T" the As is read as the variable name and
      // refused as a keyword.
      if (Peek().kind == Tok::Name) {
        c.variable = ExpectName("an exception variable");
        if (EatWord("as")) c.type = ExpectType();
      }
      ExpectLineEnd();
      c.body = ParseBlock();
      s->catches.push_back(std::move(c));
    }
    // A Try with no Catch at all is accepted if End Try follows directly. This check only gives a
    // better message when some other word stands there.
    if (s->catches.empty() && !IsWord("end")) Fail(Peek(), "expected Catch, found " + Describe(Peek()));
    ExpectEnd("Try", *s);
    ExpectLineEnd();
    return s;
  }

  std::unique_ptr<Stmt> ParseAssignmentOrCall() {
    const Token& first = Peek();
    if (first.kind != Tok::Name || IsReserved(first.text))
      Fail(first, "expected a statement, found " + Describe(first));
    // Reads the left side as a postfix form and not as an expression, because there "=" would be a
    // comparison. So "a = b = c" assigns to a the result of comparing b with c.
    ExprPtr target = ParsePostfix();
    if (IsSymbol("=")) {
      if (target->kind != Expr::Kind::Name && target->kind != Expr::Kind::Member)
        Fail(Peek(), "only a variable or a property can be assigned");
      Take();
      auto s = NewStmt(Stmt::Kind::Assign, first);
      s->target = std::move(target);
      s->value = ParseExpression();
      return s;
    }
    auto s = NewStmt(Stmt::Kind::Call, first);
    // "Foo 1, 2" builds the same tree as "Foo(1, 2)", and "Foo -1" is a call with the argument -1,
    // not a subtraction. Only a plain name may drop the parentheses: after obj.Method a further
    // argument fails at the line end check. Else is excluded for "If c Then Foo Else Bar".
    if (target->kind == Expr::Kind::Name && Peek().kind != Tok::Newline && !IsWord("else")) {
      // A Sub called with its arguments and no parentheses: Name a, b.
      auto call = std::make_unique<Expr>();
      call->kind = Expr::Kind::Call;
      call->pos = target->pos;
      call->left = std::move(target);
      do call->args.push_back(ParseExpression());
      while (EatSymbol(","));
      target = std::move(call);
    }
    // A lone name becomes a call with no arguments. A lone member stays a Member node, so a Call
    // statement's target can be either kind.
    if (target->kind == Expr::Kind::Name) {
      auto call = std::make_unique<Expr>();
      call->kind = Expr::Kind::Call;
      call->pos = target->pos;
      call->left = std::move(target);
      target = std::move(call);
    }
    if (target->kind != Expr::Kind::Call && target->kind != Expr::Kind::Member)
      Fail(first, "expected a statement");
    s->target = std::move(target);
    return s;
  }

  std::unique_ptr<Procedure> ParseProcedure() {
    auto p = std::make_unique<Procedure>();
    const Token& first = Take();
    p->pos = first.pos;
    p->isFunction = SameName(first.text, "function");
    p->name = ExpectName("a procedure name");
    ExpectSymbol("(");
    if (!EatSymbol(")")) {
      // Each comma must be followed by another parameter, so a trailing comma fails in ExpectName.
      do {
        Parameter param;
        param.name = ExpectName("a parameter name");
        ExpectWord("As");
        param.type = ExpectType();
        p->parameters.push_back(std::move(param));
      } while (EatSymbol(","));
      ExpectSymbol(")");
    }
    if (p->isFunction) {
      ExpectWord("As");
      p->result = ExpectType();
    }
    ExpectLineEnd();
    // Points at the heap object that p owns and is set only while the body is parsed, for the
    // checks on Return and Exit. Procedures start only from Run, where no loop is open, so loops_
    // is empty at this point.
    procedure_ = p.get();
    p->body = ParseBlock();
    procedure_ = nullptr;
    const char* word = p->isFunction ? "function" : "sub";
    if (!IsWord("end") || !IsWord(word, 1)) {
      if (Peek().kind == Tok::End)
        throw ProgramError{p->pos, std::string("this ") + (p->isFunction ? "Function" : "Sub") +
                                       " has no End " + (p->isFunction ? "Function" : "Sub")};
      Fail(Peek(), std::string("expected End ") + (p->isFunction ? "Function" : "Sub") + ", found " +
                       Describe(Peek()));
    }
    Take();
    Take();
    ExpectLineEnd();
    return p;
  }

  // ---- Expressions ----

  ExprPtr Node(Expr::Kind kind, Pos pos) {
    // A fresh node keeps the default height of 1, which is right for a leaf. Nodes with children
    // need Over to set theirs.
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    return e;
  }

  // A node over its children, refused when the tree grows too tall.
  ExprPtr Over(ExprPtr e) {
    // The children already carry their heights, so one level is enough and the tree is not walked
    // again. In 1 + 2 * 3 the leaves have 1, the product 2 and the sum 3. The children must be
    // attached before the call.
    int below = 0;
    if (e->left) below = e->left->height;
    if (e->right) below = std::max(below, e->right->height);
    for (const ExprPtr& a : e->args) below = std::max(below, a->height);
    e->height = below + 1;
    if (e->height > kMaxExpressionHeight) throw ProgramError{e->pos, "this expression nests too deeply"};
    return e;
  }

  ExprPtr Binary(Op op, Pos pos, ExprPtr left, ExprPtr right) {
    ExprPtr e = Node(Expr::Kind::Binary, pos);
    e->op = op;
    e->left = std::move(left);
    e->right = std::move(right);
    return Over(std::move(e));
  }

  // Entry to the precedence ladder, from loosest to tightest: Or, And, Not, comparison, &, + and
  // -, the multiplying operators, minus sign, ^, postfix. Each level parses its operands with the
  // next tighter one. Parentheses and arguments come back through here, so each adds a level of
  // nesting.
  ExprPtr ParseExpression() {
    Nesting nesting(*this, Peek());
    return ParseOr();
  }

  ExprPtr ParseOr() {
    ExprPtr left = ParseAnd();
    while (IsWord("or")) {
      Pos pos = Take().pos;
      // Wrapping the tree so far as the left operand makes the operator group from the left. The
      // order in which the arguments are evaluated makes no difference, since ParseAnd does not
      // touch `left`.
      left = Binary(Op::Or, pos, std::move(left), ParseAnd());
    }
    return left;
  }

  ExprPtr ParseAnd() {
    ExprPtr left = ParseNot();
    // And binds tighter than Or: "a Or b And c" is a Or (b And c).
    while (IsWord("and")) {
      Pos pos = Take().pos;
      left = Binary(Op::And, pos, std::move(left), ParseNot());
    }
    return left;
  }

  ExprPtr ParseNot() {
    // Not sits above comparison, so "Not a = b" is Not (a = b). For the same reason "a = Not b" is
    // refused: the right side of a comparison cannot start with Not.
    if (IsWord("not")) {
      // A run of Nots recurses without passing through ParseExpression, so it has to count its own
      // levels.
      Nesting nesting(*this, Peek());
      ExprPtr e = Node(Expr::Kind::Unary, Take().pos);
      e->op = Op::Not;
      e->left = ParseNot();
      return Over(std::move(e));
    }
    return ParseComparison();
  }

  ExprPtr ParseComparison() {
    static const std::pair<const char*, Op> kOps[] = {
        {"=", Op::Equal}, {"<>", Op::NotEqual}, {"<", Op::Less}, {">", Op::Greater},
        {"<=", Op::LessEqual}, {">=", Op::GreaterEqual},
    };
    ExprPtr left = ParseConcat();
    for (;;) {
      const std::pair<const char*, Op>* found = nullptr;
      // The lexer delivers "<=" as one token and the whole text is compared, so the order of the
      // rows does not matter.
      for (const auto& row : kOps)
        if (IsSymbol(row.first)) found = &row;
      if (!found) return left;
      Pos pos = Take().pos;
      // Comparisons chain from the left: a < b < c compares the result of a < b with c.
      left = Binary(found->second, pos, std::move(left), ParseConcat());
    }
  }

  ExprPtr ParseConcat() {
    ExprPtr left = ParseAdditive();
    // & binds looser than +, so "n" & 1 + 2 joins the text to the sum.
    while (IsSymbol("&")) {
      Pos pos = Take().pos;
      left = Binary(Op::Concat, pos, std::move(left), ParseAdditive());
    }
    return left;
  }

  ExprPtr ParseAdditive() {
    ExprPtr left = ParseMultiplicative();
    while (IsSymbol("+") || IsSymbol("-")) {
      const Token& t = Take();
      // Grouping from the left gives 10 - 3 - 2 = 5; from the right it would be 9.
      left = Binary(t.text == "+" ? Op::Add : Op::Subtract, t.pos, std::move(left),
                    ParseMultiplicative());
    }
    return left;
  }

  ExprPtr ParseMultiplicative() {
    ExprPtr left = ParseNegation();
    // All four operators share one level and group from the left: 2 * 7 Mod 4 is 14 Mod 4, which
    // is 2, and not 2 * 3.
    for (;;) {
      Op op;
      if (IsSymbol("*")) op = Op::Multiply;
      else if (IsSymbol("/")) op = Op::Divide;
      else if (IsSymbol("\\")) op = Op::IntDivide;
      else if (IsWord("mod")) op = Op::Mod;
      else return left;
      Pos pos = Take().pos;
      left = Binary(op, pos, std::move(left), ParseNegation());
    }
  }

  ExprPtr ParseNegation() {
    // The lexer gives numbers no sign, so -5 is a Negate node over 5. As a result -2147483648
    // negates a Double, because 2147483648 does not fit an Integer.
    if (IsSymbol("-")) {
      Nesting nesting(*this, Peek());
      ExprPtr e = Node(Expr::Kind::Unary, Take().pos);
      e->op = Op::Negate;
      e->left = ParseNegation();
      return Over(std::move(e));
    }
    return ParsePower();
  }

  ExprPtr ParsePower() {
    ExprPtr left = ParsePostfix();
    // Powers group from the left: 2 ^ 3 ^ 2 is 8 ^ 2 = 64, not 2 ^ 9 = 512.
    while (IsSymbol("^")) {
      Pos pos = Take().pos;
      // -2 ^ 2 is -(2 ^ 2); 2 ^ -1 is allowed.
      ExprPtr right;
      if (IsSymbol("-")) {
        Nesting nesting(*this, Peek());
        right = Node(Expr::Kind::Unary, Take().pos);
        right->op = Op::Negate;
        // The minus covers just the operand next to it, so 2 ^ -1 ^ 2 is (2 ^ -1) ^ 2. A second
        // minus in a row is refused.
        right->left = ParsePostfix();
        right = Over(std::move(right));
      } else {
        right = ParsePostfix();
      }
      left = Binary(Op::Power, pos, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParsePostfix() {
    ExprPtr e = ParsePrimary();
    // Each round wraps what has been read so far: a.b(1).c becomes Member c over a Call over
    // Member b over the name a.
    for (;;) {
      if (IsSymbol(".")) {
        Take();
        const Token& name = Peek();
        // Keywords are not refused after a point, so a member may be called End or Next.
        if (name.kind != Tok::Name) Fail(name, "expected a member name after '.', found " + Describe(name));
        ExprPtr member = Node(Expr::Kind::Member, name.pos);
        member->text = Take().text;
        member->left = std::move(e);
        e = Over(std::move(member));
      } else if (IsSymbol("(")) {
        // Refuses f(1)(2), and also "New Foo()", since New takes a bare class name.
        if (e->kind != Expr::Kind::Name && e->kind != Expr::Kind::Member)
          Fail(Peek(), "only a procedure, a built-in or a method can be called");
        Nesting nesting(*this, Peek());
        ExprPtr call = Node(Expr::Kind::Call, e->pos);
        Take();
        if (!EatSymbol(")")) {
          do call->args.push_back(ParseExpression());
          while (EatSymbol(","));
          ExpectSymbol(")");
        }
        // `e` is moved only now, after its position was copied and the arguments were parsed. Over
        // then sees all the children.
        call->left = std::move(e);
        e = Over(std::move(call));
      } else {
        return e;
      }
    }
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::Integer: {
        ExprPtr e = Node(Expr::Kind::Integer, Take().pos);
        e->integer = t.integer;
        return e;
      }
      case Tok::Double: {
        ExprPtr e = Node(Expr::Kind::Double, Take().pos);
        e->number = t.number;
        return e;
      }
      case Tok::String: {
        ExprPtr e = Node(Expr::Kind::String, Take().pos);
        e->text = t.text;
        return e;
      }
      case Tok::Symbol:
        if (t.text == "(") {
          Take();
          // Parentheses leave no node of their own; they only shape the tree.
          ExprPtr e = ParseExpression();
          ExpectSymbol(")");
          return e;
        }
        break;
      case Tok::Name: {
        if (IsWord("true") || IsWord("false")) {
          ExprPtr e = Node(Expr::Kind::Boolean, t.pos);
          e->boolean = SameName(Take().text, "true");
          return e;
        }
        if (IsWord("nil")) return Node(Expr::Kind::Nil, Take().pos);
        if (IsWord("new")) {
          ExprPtr e = Node(Expr::Kind::New, Take().pos);
          e->text = ExpectName("a class name");
          return e;
        }
        // A keyword that is no value, such as Then, leaves the switch and is reported by the Fail
        // below.
        if (IsReserved(t.text)) break;
        ExprPtr e = Node(Expr::Kind::Name, t.pos);
        e->text = Take().text;
        return e;
      }
      case Tok::Newline:
      case Tok::End:
        break;
    }
    Fail(t, "expected a value, found " + Describe(t));
  }

  // Never empty and always closed by End; Peek and Take subtract 1 from the size without a check.
  std::vector<Token> t_;
  size_t i_ = 0;
  int depth_ = 0;
  std::vector<ExitKind> loops_;         // the loops around the statement being parsed
  const Procedure* procedure_ = nullptr;  // the Sub or Function being parsed
};

}  // namespace

// The whole source is lexed first, so a bad character on the last line is reported before a syntax
// error on the first.
Program Parse(std::string_view source) { return Parser(Lex(source)).Run(); }

}  // namespace vusk::basic
