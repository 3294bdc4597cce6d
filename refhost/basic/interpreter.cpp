// The interpreter: walks the tree, keeps variables in block scopes, and reaches the plug-in only
// through the reference host's member interface (Get, Set, Call, New), as the host's own
// interpreter does. Class names, properties and method declarations come from the registered class
// records; a method call picks the declaration whose name, argument count and parameter types fit.
//
// An exception the plug-in raises ends the statement at once: the call's failure value is never
// seen by the program. Try ... Catch catches it by class (superclasses included); an uncaught one
// ends the program.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <unordered_map>

#include "basic.h"
#include "values.h"

namespace vusk::basic {
namespace {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::Kind;
using vusk::refhost::RaisedException;
using vusk::refhost::Result;
using vusk::refhost::Value;

// The host's root of every exception class.
constexpr const char* kExceptionRoot = "RuntimeException";

// Subs and Functions may nest this deep; deeper recursion is an error, not a stack overflow.
constexpr int kMaxCallDepth = 200;

// A host exception on its way to a Catch (or out of the program), with the statement it ended.
struct HostRaised {
  // Shared because a thrown object must be copyable, while the record itself is handed on by
  // moving. ExecTry takes the pointer out of the exception when a Catch matches.
  std::shared_ptr<RaisedException> raised;
  Pos pos;
};

// A declared type: a value type, or a class by its registered name.
struct VarType {
  Type type = Type::Nil;
  std::string className;
  std::string Name() const {
    switch (type) {
      case Type::String: return "String";
      case Type::Integer: return "Integer";
      case Type::Boolean: return "Boolean";
      case Type::Double: return "Double";
      case Type::Object: return className;
      case Type::Nil: break;
    }
    return "?";
  }
};

struct Variable {
  // Fixed when the variable is declared. Assign converts each new value to this type, so the value
  // does not change type afterwards.
  VarType type;
  Val value;
};
using Scope = std::unordered_map<std::string, Variable>;  // by folded name

struct Frame {
  // One frame serves the module and one each running Sub or Function; within a frame the last
  // scope is the innermost block.
  std::deque<Scope> scopes;  // a deque keeps references to variables valid as scopes come and go
};

// A registered class as the interpreter uses it: members of the class and its superclasses,
// the class's own first.
struct MethodInfo {
  std::string declaration;  // the registered text, passed to Host::Call unchanged
  vusk::refhost::Declaration parsed;
};
struct PropertyInfo {
  std::string name;  // as registered
  std::string type;
};
struct ClassInfo {
  std::string name;
  std::vector<std::string> chain;  // the class and its superclasses, as registered
  // Compares exact spellings, so className must be the registered name, as ResolveType supplies
  // it. A class counts as its own ancestor.
  bool IsA(std::string_view className) const {
    return std::find(chain.begin(), chain.end(), className) != chain.end();
  }
  // The order matters for lookups: FindProperty takes the first match, so a class's own property
  // hides one of the same name in a superclass.
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
};

enum class Flow { Normal, ExitFor, ExitWhile, ExitDo, Return };

Flow FlowOf(ExitKind k) {
  switch (k) {
    case ExitKind::For: return Flow::ExitFor;
    case ExitKind::While: return Flow::ExitWhile;
    case ExitKind::Do: return Flow::ExitDo;
    // Leaving a procedure early is the same as a Return without a value, so it falls through to
    // Flow::Return and no loop on the way absorbs it.
    case ExitKind::Procedure: break;
  }
  return Flow::Return;
}

// The lowest stack address the interpreter's recursion may reach: a quarter of this thread's stack
// (at least 256 KiB) stays free for the host, the plug-in and the C library. Null when the thread's
// stack cannot be told; the depth limits of parser and calls still hold then.
const char* StackLimit() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  size_t size = 0;
  int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || !low || size == 0) return nullptr;
  // The stack grows down from its highest address toward `low`, so the reserve lies at the bottom.
  // An 8 MiB stack has its limit at low + 2 MiB; for a 512 KiB stack a quarter would be 128 KiB,
  // so the 256 KiB minimum applies.
  return static_cast<const char*>(low) + std::max<size_t>(size / 4, 256 * 1024);
}

// Keeps the low 32 bits of a 64-bit result: 2147483647 + 1 = 2147483648 becomes -2147483648.
// Callers compute in int64_t first, because overflow in int32_t would be undefined.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

class Machine {
 public:
  Machine(Host& host, const Program& program, const RunOptions& options, std::ostream& out)
      : host_(host), program_(program), options_(options), out_(out) {
    // Classes are loaded before the procedures are checked, because parameter and result types may
    // name them. All signatures are resolved here, so a bad type is reported before any statement
    // runs, even in a procedure nobody calls.
    LoadClasses();
    for (const auto& p : program.procedures) {
      std::string folded = Fold(p->name);
      if (IsBuiltin(folded)) Fail(p->pos, p->name + " is a built-in and cannot be defined again");
      if (!procedures_.emplace(folded, p.get()).second) Fail(p->pos, p->name + " is defined twice");
      for (const Parameter& param : p->parameters) ResolveType(param.type);
      if (p->isFunction) ResolveType(p->result);
    }
    // Frame 0 with one open scope is the module's. Declare and FindVariable take it for granted
    // that a frame and a scope exist, and procedures look for globals in exactly this scope.
    frames_.emplace_back();
    frames_.back().scopes.emplace_back();
  }

  // The module's statements run in its outermost scope, whose variables every procedure sees.
  void Run() {
    // Statements are run directly and not through ExecBlock, which would open an inner scope;
    // variables declared there would be invisible to procedures and gone at its end.
    for (const auto& s : program_.main) Exec(*s);
  }

 private:
  [[noreturn]] static void Fail(Pos pos, std::string message) { throw ProgramError{pos, std::move(message)}; }

  // ---- Classes ----

  void LoadClasses() {
    std::vector<vusk::refhost::ClassView> views = host_.Classes();
    std::unordered_map<std::string, const vusk::refhost::ClassView*> byName;
    // The map points into `views`, which must stay unchanged until the loop below is done. The
    // ClassInfo records copy the names and texts they need, so nothing refers to the views
    // afterwards.
    for (const auto& v : views) byName[v.name] = &v;
    for (const auto& v : views) {
      ClassInfo info;
      info.name = v.name;
      // Walks from the class up through its superclasses, adding members as it goes, so nearer
      // classes come first. The walk ends at a class without a superclass or with one the host did
      // not list.
      for (const vusk::refhost::ClassView* c = &v; c;) {
        info.chain.push_back(c->name);
        for (const auto& p : c->properties) info.properties.push_back({p.name, p.type});
        for (const auto& m : c->methods) {
          std::optional<vusk::refhost::Declaration> parsed = vusk::refhost::ParseDeclaration(m.declaration);
          // A method whose declaration text does not parse is left out, so a program calling it is
          // told that there is no such method.
          if (parsed) info.methods.push_back({m.declaration, std::move(*parsed)});
        }
        auto parent = byName.find(c->superclass);
        c = c->superclass.empty() || parent == byName.end() ? nullptr : parent->second;
      }
      classes_[Fold(v.name)] = std::move(info);
    }
  }

  const ClassInfo* FindClass(std::string_view name) const {
    auto it = classes_.find(Fold(name));
    return it == classes_.end() ? nullptr : &it->second;
  }

  VarType ResolveType(const TypeRef& ref) const {
    VarType t;
    std::string folded = Fold(ref.name);
    // Value types are tried before classes, so a registered class of the same name cannot replace
    // them. For a class, the registered spelling is stored rather than the program's, because
    // later IsA tests compare names exactly.
    if (folded == "string") t.type = Type::String;
    else if (folded == "integer") t.type = Type::Integer;
    else if (folded == "boolean") t.type = Type::Boolean;
    else if (folded == "double") t.type = Type::Double;
    else if (const ClassInfo* c = FindClass(ref.name)) {
      t.type = Type::Object;
      t.className = c->name;
    } else {
      Fail(ref.pos, "unknown type " + ref.name);
    }
    return t;
  }

  // The type of a property or parameter as the class records spell it.
  VarType HostType(const std::string& name, Pos pos) const { return ResolveType(TypeRef{pos, name}); }

  // ---- Values and types ----

  Val Default(const VarType& t) {
    Val v;
    v.type = t.type;
    // Strings and objects start as typed nils held like other references, so code that reads v.ref
    // needs no special case for a variable without a value.
    if (t.type == Type::String) v.ref = Held(host_, Value::Str(nullptr));
    if (t.type == Type::Object) v.ref = Held(host_, Value::Obj(nullptr));
    return v;
  }

  // How well a value fits a type: 2 as it is, 1 after a conversion, 0 not at all.
  int Fit(const Val& v, const VarType& t) const {
    // This one table serves two purposes: CallMethod adds the scores to choose an overload, and
    // Coerce refuses whatever scores 0. Booleans and numbers do not convert into each other.
    switch (t.type) {
      case Type::String: return v.type == Type::String ? 2 : v.type == Type::Nil ? 1 : 0;
      case Type::Integer:
        return v.type == Type::Integer ? 2 : v.type == Type::Double ? 1 : 0;
      case Type::Double: return v.type == Type::Double ? 2 : v.type == Type::Integer ? 1 : 0;
      case Type::Boolean: return v.type == Type::Boolean ? 2 : 0;
      case Type::Object:
        if (v.type == Type::Nil) return 1;
        if (v.type != Type::Object) return 0;
        // A nil object that already has type Object fits every class with a full score, whereas
        // the literal Nil scores 1 above.
        return v.ref.IsNil() || host_.IsA(v.ref.value(), t.className) ? 2 : 0;
      case Type::Nil: break;
    }
    return 0;
  }

  // The value converted to the type; `what` names the receiver in the message.
  Val Coerce(Val v, const VarType& t, Pos pos, const std::string& what) {
    if (Fit(v, t) == 0)
      Fail(pos, "type mismatch: " + what + " is " + t.Name() + ", given " + Describe(host_, v));
    switch (t.type) {
      case Type::Integer:
        if (v.type == Type::Double) {
          // Checked before the cast, which is undefined for NaN, infinities and values outside the
          // range. Within it, 2.9 becomes 2 and -2.9 becomes -2.
          if (!std::isfinite(v.number) || std::fabs(v.number) >= 2147483648.0)
            Fail(pos, "the Double " + FormatNumber(v) + " does not fit in an Integer");
          return Val::Int(static_cast<int32_t>(v.number));  // toward zero
        }
        return v;
      case Type::Double: return Val::Dbl(v.AsDouble());
      case Type::String:
        if (v.type == Type::Nil) return Default(t);
        return v;
      case Type::Object:
        if (v.type == Type::Nil) return Default(t);
        return v;
      case Type::Boolean:
      case Type::Nil: break;
    }
    return v;
  }

  // A value of a host type as it crosses the interface (borrowed).
  static Value ToHost(const Val& v) {
    switch (v.type) {
      case Type::String:
      case Type::Object: return v.ref.value();
      case Type::Integer: return Value::Int(v.integer);
      case Type::Boolean: return Value::Bool(v.boolean);
      case Type::Double:
      case Type::Nil: break;
    }
    return Value::Nil();
  }

  // A result of the host: a raised exception ends the statement; a refused access is an error in
  // the program (nothing was called).
  Val FromHost(Result r, Pos pos) {
    if (std::optional<RaisedException> raised = host_.TakeException())
      throw HostRaised{std::make_shared<RaisedException>(std::move(*raised)), pos};
    if (!r.ok()) Fail(pos, r.message);
    Val v;
    switch (r.value.value().kind) {
      case Kind::String: v.type = Type::String; break;
      case Kind::Object: v.type = Type::Object; break;
      case Kind::Integer: return Val::Int(r.value.value().integer);
      case Kind::Boolean: return Val::Bool(r.value.value().boolean);
      case Kind::Nil: return v;
    }
    // The reference moves from the result into the value, so no Lock is needed and it is released
    // once, when the value goes.
    v.ref = std::move(r.value);
    return v;
  }

  // A member access on a Nil object raises the host's NilObjectException, as in the host.
  [[noreturn]] void RaiseNilObject(Pos pos, const std::string& member) {
    auto raised = std::make_shared<RaisedException>();
    raised->className = "NilObjectException";
    raised->message = "member " + member + " of a Nil object";
    // The exception is a real host object, so a Catch variable can read its Message like that of
    // an exception raised by the plug-in. If the host cannot make one, the same text ends the
    // program as an ordinary error.
    raised->object = host_.New(raised->className);
    if (raised->object.IsNil()) Fail(pos, raised->message);
    Val message = NewText(host_, raised->message, vusk::refhost::kEncUTF8);
    // The text travels through the host's property write, and FromHost turns a failed write into
    // an error of its own.
    FromHost(host_.Set(raised->object, "Message", message.ref), pos);
    throw HostRaised{raised, pos};
  }

  const ClassInfo& ObjectClass(const Val& object, Pos pos, const std::string& member) {
    // Access on Nil can be caught by the program; access on a number or text is a mistake in the
    // program and cannot.
    if (object.type == Type::Nil || (object.type == Type::Object && object.ref.IsNil()))
      RaiseNilObject(pos, member);
    if (object.type != Type::Object) Fail(pos, Describe(host_, object) + " has no member " + member);
    // Members are looked up in the object's actual class, not in the variable's declared type, so
    // a subclass's members can be reached through a variable of its superclass.
    const ClassInfo* c = FindClass(host_.ClassName(object.ref.value()));
    if (!c) Fail(pos, "the object's class is not registered");
    return *c;
  }

  static const PropertyInfo* FindProperty(const ClassInfo& c, std::string_view name) {
    for (const PropertyInfo& p : c.properties)
      if (SameName(p.name, name)) return &p;
    return nullptr;
  }

  static bool HasMethod(const ClassInfo& c, std::string_view name) {
    for (const MethodInfo& m : c.methods)
      if (SameName(m.parsed.name, name)) return true;
    return false;
  }

  // ---- Variables ----

  Frame& Current() { return frames_.back(); }

  Variable* FindVariable(std::string_view name) {
    std::string folded = Fold(name);
    Frame& f = Current();
    // Searches from the innermost block outwards, so an inner variable hides an outer one. A
    // procedure sees its own frame and the module's outermost scope, but neither its caller's
    // variables nor those in a nested block of the module. The pointer stays valid until the scope
    // holding the variable is removed.
    for (auto it = f.scopes.rbegin(); it != f.scopes.rend(); ++it) {
      auto v = it->find(folded);
      if (v != it->end()) return &v->second;
    }
    if (frames_.size() > 1) {  // module-level variables are seen from every Sub and Function
      Scope& globals = frames_.front().scopes.front();
      auto v = globals.find(folded);
      if (v != globals.end()) return &v->second;
    }
    return nullptr;
  }

  void Declare(const std::string& name, VarType type, Val value, Pos pos) {
    Scope& scope = Current().scopes.back();
    std::string folded = Fold(name);
    // Only the innermost scope is checked, so a block may declare a name again and hide the outer
    // variable. Procedure names are refused because a variable is looked up first and would make
    // the procedure unreachable.
    if (scope.count(folded)) Fail(pos, name + " is already declared");
    if (procedures_.count(folded)) Fail(pos, name + " is the name of a Sub or Function");
    scope.emplace(folded, Variable{std::move(type), std::move(value)});
  }

  class ScopeGuard {
   public:
    explicit ScopeGuard(Machine& m) : m_(m) { m_.Current().scopes.emplace_back(); }
    // Closing the scope in a destructor covers early returns and exceptions too, and it releases
    // the host references its variables hold. Scopes nest strictly, so the last one is the one
    // this guard opened.
    ~ScopeGuard() { m_.Current().scopes.pop_back(); }

   private:
    Machine& m_;
  };

  // ---- Statements ----

  // Refuses to go deeper when the stack runs short: a program never overflows it.
  void CheckStack(Pos pos) const {
    // The address of the current stack frame stands for the depth reached; below the limit means
    // too deep. Both Exec and Eval call this, so nested statements and nested expressions are
    // covered. A null limit turns the check off.
    if (stackLimit_ && static_cast<const char*>(__builtin_frame_address(0)) < stackLimit_)
      Fail(pos, "the program nests too deeply for the interpreter's stack");
  }

  void Tick(Pos pos) {
    // With maxSteps = 3, three ticks pass and the fourth fails. Loops tick once more per round, so
    // a loop with an empty body still meets the limit.
    if (options_.maxSteps && ++steps_ > options_.maxSteps)
      Fail(pos, "the program ran for more than " + std::to_string(options_.maxSteps) + " steps");
  }

  Flow ExecBlock(const Block& block) {
    // Every run of a block gets a fresh scope, so a Dim inside a loop body creates a new variable
    // each round instead of failing as a duplicate.
    ScopeGuard scope(*this);
    for (const auto& s : block) {
      Flow f = Exec(*s);
      // Anything but Normal stops the block and is passed outwards until the matching loop, or the
      // procedure call, takes it.
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  bool Condition(const Expr& e, const char* what) {
    Val v = Eval(e);
    if (v.type != Type::Boolean)
      Fail(e.pos, std::string("the condition of ") + what + " is a Boolean, not " + Describe(host_, v));
    return v.boolean;
  }

  Flow Exec(const Stmt& s) {
    Tick(s.pos);
    CheckStack(s.pos);
    switch (s.kind) {
      case Stmt::Kind::Dim: {
        VarType t = ResolveType(s.type);
        Val v;
        if (s.isNew) {
          if (t.type != Type::Object) Fail(s.type.pos, "New makes objects, and " + t.Name() + " is no class");
          v = NewObject(t.className, s.type.pos);
        } else if (s.value) {
          // The value is computed before the name is declared, so in an inner block Dim x As
          // Integer = x reads the outer x.
          v = Coerce(Eval(*s.value), t, s.value->pos, s.name);
        } else {
          v = Default(t);
        }
        Declare(s.name, std::move(t), std::move(v), s.pos);
        return Flow::Normal;
      }
      case Stmt::Kind::Assign:
        Assign(*s.target, *s.value);
        return Flow::Normal;
      case Stmt::Kind::Call:
        // The false marks a call whose value is not used, which is what lets a Sub or a method
        // without a result stand here.
        Eval(*s.target, false);
        return Flow::Normal;
      case Stmt::Kind::Print:
        Print(s);
        return Flow::Normal;
      case Stmt::Kind::If:
        for (const ElseIfPart& part : s.parts)
          if (Condition(*part.condition, "If")) return ExecBlock(part.body);
        return ExecBlock(s.elseBody);
      case Stmt::Kind::For: return ExecFor(s);
      case Stmt::Kind::While:
        while (Condition(*s.value, "While")) {
          Flow f = ExecBlock(s.body);
          // A loop takes only its own kind of exit. An Exit For inside a While leaves the While
          // with ExitFor still in force and ends the For around it.
          if (f == Flow::ExitWhile) break;
          if (f != Flow::Normal) return f;
          Tick(s.pos);
        }
        return Flow::Normal;
      case Stmt::Kind::Do:
        for (;;) {
          // One comparison serves both forms: Until stops when the condition equals true, While
          // when it equals false. The test before the body can prevent the first round; the one
          // after it cannot.
          if (s.before && Condition(*s.before, "Do") == s.beforeUntil) break;
          Flow f = ExecBlock(s.body);
          if (f == Flow::ExitDo) break;
          if (f != Flow::Normal) return f;
          if (s.after && Condition(*s.after, "Loop") == s.afterUntil) break;
          Tick(s.pos);
        }
        return Flow::Normal;
      case Stmt::Kind::Exit: return FlowOf(s.exit);
      case Stmt::Kind::Return:
        // The value is parked in returnValue_ for CallProcedure to collect. Without a value the
        // field keeps the Nil that CallProcedure put there.
        if (s.value) returnValue_ = Eval(*s.value);
        return Flow::Return;
      case Stmt::Kind::Try: return ExecTry(s);
    }
    return Flow::Normal;
  }

  void Print(const Stmt& s) {
    std::string text;
    if (s.value) {
      Val v = Eval(*s.value);
      // Text is written as UTF-8 whatever its encoding in the host. Print without an expression
      // writes an empty line.
      if (v.type == Type::String) text = Utf8(host_, v);
      else if (v.IsNumber() || v.type == Type::Boolean) text = FormatNumber(v);
      else Fail(s.value->pos, "Print takes text or a number, not " + Describe(host_, v));
    }
    out_ << text << '\n';
  }

  Flow ExecFor(const Stmt& s) {
    ScopeGuard scope(*this);  // holds a loop variable declared by the For itself
    // Start, end and step are evaluated once, before the loop variable is declared, so they can
    // still refer to an outer variable of the same name and later changes to their operands do not
    // move the end.
    Val from = Eval(*s.value);
    Val limit = Eval(*s.limit);
    Val step = s.step ? Eval(*s.step) : Val::Int(1);
    VarType type;
    if (!s.type.name.empty()) {
      type = ResolveType(s.type);
      Declare(s.name, type, Default(type), s.pos);
    } else {
      Variable* v = FindVariable(s.name);
      if (!v) Fail(s.pos, "unknown variable " + s.name + " (declare it with Dim, or write For " + s.name + " As Integer)");
      type = v->type;
    }
    if (type.type != Type::Integer && type.type != Type::Double)
      Fail(s.pos, "a For counts with an Integer or a Double, not " + type.Name());
    // All three take on the counter's type, so with an Integer counter a Step of 1.5 counts as 1.
    from = Coerce(std::move(from), type, s.value->pos, "the start of the For");
    limit = Coerce(std::move(limit), type, s.limit->pos, "the end of the For");
    step = Coerce(std::move(step), type, s.step ? s.step->pos : s.pos, "the Step of the For");
    FindVariable(s.name)->value = std::move(from);
    for (;;) {
      // The counter is read from the variable each round, so an assignment in the body changes the
      // count. For i = 1 To 3 runs three times and leaves i at 4, since the test fails after the
      // increment.
      const Val& counter = FindVariable(s.name)->value;
      double c = counter.AsDouble(), end = limit.AsDouble(), by = step.AsDouble();
      if (by >= 0 ? c > end : c < end) break;
      Flow f = ExecBlock(s.body);
      if (f == Flow::ExitFor) break;
      if (f != Flow::Normal) return f;
      Tick(s.pos);
      Variable* v = FindVariable(s.name);
      if (type.type == Type::Integer) {
        int64_t next = static_cast<int64_t>(v->value.integer) + step.integer;
        // Adding in 64 bits shows the overflow before it happens. A loop up to 2147483647 ends
        // after that round with the counter left there; a wrapped counter would be negative and
        // the loop would go on.
        if (next > INT32_MAX || next < INT32_MIN) break;  // the counter would leave the Integers
        v->value = Val::Int(static_cast<int32_t>(next));
      } else {
        v->value = Val::Dbl(v->value.number + step.number);
      }
    }
    return Flow::Normal;
  }

  Flow ExecTry(const Stmt& s) {
    // The classes each Catch takes, checked before the body runs.
    std::vector<VarType> types;
    for (const CatchPart& c : s.catches) {
      VarType type;
      type.type = Type::Object;
      // A Catch without a type takes the root class, and thus every exception derived from it.
      type.className = kExceptionRoot;
      if (!c.type.name.empty()) type = ResolveType(c.type);
      if (type.type != Type::Object || !FindClass(type.className)->IsA(kExceptionRoot))
        Fail(c.type.pos, "Catch takes an exception class, not " + type.Name());
      types.push_back(std::move(type));
    }
    try {
      // The body's scope is already closed when a handler starts, so its variables are gone.
      // ProgramError is not caught here: mistakes in the program cannot be handled by the program.
      return ExecBlock(s.body);
    } catch (HostRaised& h) {
      // Catches are tried in written order and the first fitting class wins, so a Catch for a
      // superclass placed first hides later ones for its subclasses.
      for (size_t i = 0; i < s.catches.size(); ++i) {
        const CatchPart& c = s.catches[i];
        const VarType& type = types[i];
        if (!host_.IsA(h.raised->object, type.className)) continue;
        // The record is moved out of the exception, and its object goes on to the Catch variable
        // if there is one. After the reset below, that variable is the holder; without a variable
        // the object is released before the body runs.
        std::shared_ptr<RaisedException> raised = std::move(h.raised);
        ScopeGuard scope(*this);
        if (!c.variable.empty()) {
          Val e;
          e.type = Type::Object;
          e.ref = std::move(raised->object);
          Declare(c.variable, type, std::move(e), c.pos);
        }
        raised.reset();
        // An exception raised in this body goes to an enclosing Try, because the handlers of this
        // one no longer apply.
        return ExecBlock(c.body);
      }
      throw;
    }
  }

  void Assign(const Expr& target, const Expr& valueExpr) {
    if (target.kind == Expr::Kind::Name) {
      Val v = Eval(valueExpr);
      Variable* var = FindVariable(target.text);
      if (!var) Fail(target.pos, "unknown variable " + target.text + " (declare it with Dim)");
      var->value = Coerce(std::move(v), var->type, valueExpr.pos, target.text);
      return;
    }
    // A property: object.Name = value, written through the host.
    Val object = Eval(*target.left);
    Val v = Eval(valueExpr);
    const ClassInfo& c = ObjectClass(object, target.pos, target.text);
    const PropertyInfo* p = FindProperty(c, target.text);
    if (!p) Fail(target.pos, c.name + " has no property " + target.text);
    // The value is converted to the registered property type before the host sees it; v stays
    // alive across the Set because ToHost only borrows its reference.
    v = Coerce(std::move(v), HostType(p->type, target.pos), valueExpr.pos, c.name + "." + p->name);
    FromHost(host_.Set(object.ref, p->name, ToHost(v)), target.pos);
  }

  // ---- Expressions ----

  Val NewObject(const std::string& className, Pos pos) {
    const ClassInfo* c = FindClass(className);
    if (!c) Fail(pos, "unknown class " + className);
    Val v;
    v.type = Type::Object;
    v.ref = host_.New(c->name);
    // Looked for before the nil test: when creation raised, the program gets the exception it can
    // catch instead of the general message below.
    if (std::optional<RaisedException> raised = host_.TakeException())
      throw HostRaised{std::make_shared<RaisedException>(std::move(*raised)), pos};
    if (v.ref.IsNil()) Fail(pos, "the host could not make a " + c->name);
    return v;
  }

  // `wantValue`: the expression stands where a value is used (not as a statement of its own).
  Val Eval(const Expr& e, bool wantValue = true) {
    CheckStack(e.pos);
    switch (e.kind) {
      case Expr::Kind::Integer: return Val::Int(e.integer);
      case Expr::Kind::Double: return Val::Dbl(e.number);
      case Expr::Kind::Boolean: return Val::Bool(e.boolean);
      case Expr::Kind::Nil: return Val();
      case Expr::Kind::String: return NewText(host_, e.text, vusk::refhost::kEncUTF8);
      case Expr::Kind::New: return NewObject(e.text, e.pos);
      case Expr::Kind::Name: {
        // Variables come before procedures. The copy holds a reference of its own, so it stays
        // usable when the same expression later gives the variable another value.
        if (Variable* v = FindVariable(e.text)) return Copy(host_, v->value);
        std::vector<Val> none;
        return CallNamed(e, none, wantValue);
      }
      case Expr::Kind::Member: {
        Val object = Eval(*e.left);
        const ClassInfo& c = ObjectClass(object, e.pos, e.text);
        // A property is preferred to a method of the same name when no parentheses follow. A
        // method can be called without them, with no arguments.
        if (const PropertyInfo* p = FindProperty(c, e.text)) return FromHost(host_.Get(object.ref, p->name), e.pos);
        if (!HasMethod(c, e.text)) Fail(e.pos, c.name + " has no property or method " + e.text);
        return CallMethod(object, c, e, {}, wantValue);
      }
      case Expr::Kind::Call: {
        std::vector<Val> args;
        if (e.left->kind == Expr::Kind::Member) {
          // The object is evaluated before the arguments and held in this local, so it survives
          // the call even if an argument expression clears the variable it came from.
          Val object = Eval(*e.left->left);
          for (const auto& a : e.args) args.push_back(Eval(*a));
          const ClassInfo& c = ObjectClass(object, e.left->pos, e.left->text);
          return CallMethod(object, c, *e.left, std::move(args), wantValue);
        }
        if (FindVariable(e.left->text)) Fail(e.pos, e.left->text + " is a variable, not a Sub or Function");
        for (const auto& a : e.args) args.push_back(Eval(*a));
        return CallNamed(*e.left, args, wantValue);
      }
      case Expr::Kind::Unary: return Unary(e);
      case Expr::Kind::Binary: return Binary(e);
    }
    return Val();
  }

  // A Sub, a Function or a built-in called by name.
  Val CallNamed(const Expr& name, std::vector<Val>& args, bool wantValue) {
    std::string folded = Fold(name.text);
    auto p = procedures_.find(folded);
    if (p != procedures_.end()) return CallProcedure(*p->second, args, name.pos, wantValue);
    if (IsBuiltin(folded)) return CallBuiltin(host_, name.text, args, name.pos);
    Fail(name.pos, "unknown name " + name.text);
  }

  Val CallProcedure(const Procedure& p, std::vector<Val>& args, Pos pos, bool wantValue) {
    // Checked before the call, so a Sub used as a value has no side effects before the error.
    if (wantValue && !p.isFunction) Fail(pos, p.name + " is a Sub and gives no value");
    if (args.size() != p.parameters.size())
      Fail(pos, p.name + " takes " + std::to_string(p.parameters.size()) +
                    (p.parameters.size() == 1 ? " argument, given " : " arguments, given ") +
                    std::to_string(args.size()));
    if (depth_ >= kMaxCallDepth)
      Fail(pos, "Subs and Functions call each other more than " + std::to_string(kMaxCallDepth) + " deep");
    // The frame is filled before it is pushed and discarded if an argument does not fit. Each
    // parameter owns its converted value, so assigning to it does not reach the caller's variable.
    Frame frame;
    frame.scopes.emplace_back();
    for (size_t i = 0; i < args.size(); ++i) {
      const Parameter& param = p.parameters[i];
      VarType t = ResolveType(param.type);
      Val v = Coerce(std::move(args[i]), t, pos, "parameter " + param.name + " of " + p.name);
      frame.scopes.back().emplace(Fold(param.name), Variable{std::move(t), std::move(v)});
    }
    struct FrameGuard {
      Machine& m;
      // Undoes the push and the depth count on normal return and on exceptions alike. Without it,
      // a Catch in a caller would go on running with the called procedure's variables. It is
      // created after both changes, so it undoes only what was done.
      ~FrameGuard() {
        m.frames_.pop_back();
        --m.depth_;
      }
    };
    frames_.push_back(std::move(frame));
    ++depth_;
    FrameGuard guard{*this};
    // Cleared so that a body ending without Return yields Nil and not a value left from before.
    // All calls share this field, which works because a nested call has finished and emptied it
    // before the outer Return stores its own value.
    returnValue_ = Val();
    ExecBlock(p.body);
    Val result = std::move(returnValue_);
    returnValue_ = Val();
    if (!p.isFunction) return Val();
    VarType t = ResolveType(p.result);
    // A Function that gives no value returns its type's default. Strings and objects take the path
    // below, where Coerce turns Nil into a typed nil.
    if (result.type == Type::Nil && t.type != Type::String && t.type != Type::Object) return Default(t);
    return Coerce(std::move(result), t, pos, "the result of " + p.name);
  }

  Val CallMethod(const Val& object, const ClassInfo& c, const Expr& member, std::vector<Val> args,
                 bool wantValue) {
    // The declaration that fits best: same name and argument count, every argument fitting its
    // parameter type; ties go to the first in table order.
    const MethodInfo* best = nullptr;
    int bestScore = -1;
    for (const MethodInfo& m : c.methods) {
      if (!SameName(m.parsed.name, member.text) || m.parsed.parameterTypes.size() != args.size()) continue;
      int score = 0;
      for (size_t i = 0; i < args.size() && score >= 0; ++i) {
        int fit = Fit(args[i], HostType(m.parsed.parameterTypes[i], member.pos));
        // Scores add up over the arguments, and one that does not fit rules the method out. Given
        // a Double, a method taking Integer scores 1 and one taking Double scores 2, so the second
        // is called. Without arguments the score is 0, which still beats the initial -1.
        score = fit == 0 ? -1 : score + fit;
      }
      // The strict comparison keeps the earlier method on a tie, and the table lists a class's own
      // methods before inherited ones.
      if (score > bestScore) {
        best = &m;
        bestScore = score;
      }
    }
    if (!best) {
      std::string given;
      for (const Val& a : args) given += (given.empty() ? "" : ", ") + Describe(host_, a);
      if (!HasMethod(c, member.text)) Fail(member.pos, c.name + " has no method " + member.text);
      Fail(member.pos, c.name + " has no method " + member.text + " taking (" + given + ")");
    }
    // These values borrow the references held in args, so args must stay alive and unchanged until
    // the host call returns.
    std::vector<Value> values;
    for (size_t i = 0; i < args.size(); ++i) {
      args[i] = Coerce(std::move(args[i]), HostType(best->parsed.parameterTypes[i], member.pos), member.pos,
                       "parameter " + best->parsed.parameterNames[i]);
      values.push_back(ToHost(args[i]));
    }
    if (wantValue && best->parsed.resultType.empty())
      Fail(member.pos, c.name + "." + best->parsed.name + " gives no value");
    // The registered declaration text is what selects the method in the host, which is why it is
    // kept beside its parsed form.
    return FromHost(host_.Call(object.ref, best->declaration, values), member.pos);
  }

  Val Unary(const Expr& e) {
    Val v = Eval(*e.left);
    if (e.op == Op::Not) {
      if (v.type != Type::Boolean) Fail(e.pos, "Not takes a Boolean, not " + Describe(host_, v));
      return Val::Bool(!v.boolean);
    }
    // Negating in 64 bits avoids overflow: -2147483648 becomes 2147483648, which wraps back to
    // -2147483648.
    if (v.type == Type::Integer) return Val::Int(Wrap(-static_cast<int64_t>(v.integer)));
    if (v.type == Type::Double) return Val::Dbl(-v.number);
    Fail(e.pos, "- takes a number, not " + Describe(host_, v));
  }

  // Text for &: strings as they are, numbers and Booleans as Str gives them, Nil as "".
  Val AsText(Val v, Pos pos) {
    if (v.type == Type::String) return v;
    // Gives a nil string, which reads as empty, so Concat returns the other side unchanged.
    if (v.type == Type::Nil) return Default(VarType{Type::String, ""});
    if (v.IsNumber() || v.type == Type::Boolean) return NewText(host_, FormatNumber(v), vusk::refhost::kEncUTF8);
    Fail(pos, "& joins text, numbers and Booleans, not " + Describe(host_, v));
  }

  Val Binary(const Expr& e) {
    if (e.op == Op::And || e.op == Op::Or) {
      Val l = Eval(*e.left);
      const char* name = e.op == Op::And ? "And" : "Or";
      if (l.type != Type::Boolean) Fail(e.pos, std::string(name) + " takes Booleans, not " + Describe(host_, l));
      // False decides And, True decides Or: for And the comparison is with false, for Or with
      // true. The right side is then not evaluated, so its type goes unchecked and its calls do
      // not happen.
      if (l.boolean == (e.op == Op::Or)) return l;  // decided by the left side
      Val r = Eval(*e.right);
      if (r.type != Type::Boolean) Fail(e.pos, std::string(name) + " takes Booleans, not " + Describe(host_, r));
      return r;
    }
    Val l = Eval(*e.left);
    Val r = Eval(*e.right);
    switch (e.op) {
      case Op::Concat: return Concat(host_, AsText(std::move(l), e.pos), AsText(std::move(r), e.pos));
      case Op::Add:
        // Two strings are joined, but + does not convert: text plus a number is a type mismatch,
        // while & turns the number into text.
        if (l.type == Type::String && r.type == Type::String) return Concat(host_, l, r);
        return Arithmetic(e, l, r);
      case Op::Subtract:
      case Op::Multiply:
      case Op::Divide:
      case Op::IntDivide:
      case Op::Mod:
      case Op::Power: return Arithmetic(e, l, r);
      case Op::Equal:
      case Op::NotEqual:
      case Op::Less:
      case Op::Greater:
      case Op::LessEqual:
      case Op::GreaterEqual: return Compare(e, l, r);
      case Op::And:
      case Op::Or:
      case Op::Not:
      case Op::Negate: break;
    }
    return Val();
  }

  static const char* OpName(Op op) {
    switch (op) {
      case Op::Add: return "+";
      case Op::Subtract: return "-";
      case Op::Multiply: return "*";
      case Op::Divide: return "/";
      case Op::IntDivide: return "\\";
      case Op::Mod: return "Mod";
      case Op::Power: return "^";
      case Op::Concat: return "&";
      case Op::Equal: return "=";
      case Op::NotEqual: return "<>";
      case Op::Less: return "<";
      case Op::Greater: return ">";
      case Op::LessEqual: return "<=";
      case Op::GreaterEqual: return ">=";
      case Op::And: return "And";
      case Op::Or: return "Or";
      case Op::Not: return "Not";
      case Op::Negate: return "-";
    }
    return "?";
  }

  [[noreturn]] void Mismatch(const Expr& e, const Val& l, const Val& r) {
    Fail(e.pos, std::string("type mismatch: ") + OpName(e.op) + " between " + Describe(host_, l) + " and " +
                    Describe(host_, r));
  }

  Val Arithmetic(const Expr& e, const Val& l, const Val& r) {
    if (!l.IsNumber() || !r.IsNumber()) Mismatch(e, l, r);
    bool integers = l.type == Type::Integer && r.type == Type::Integer;
    switch (e.op) {
      // Division gives a Double even for two Integers, so 7 / 2 is 3.5. A zero divisor is not an
      // error here, unlike in the integer operators below.
      case Op::Divide: return Val::Dbl(l.AsDouble() / r.AsDouble());
      case Op::Power: return Val::Dbl(std::pow(l.AsDouble(), r.AsDouble()));
      case Op::IntDivide:
      case Op::Mod: {
        if (!integers) Fail(e.pos, std::string(OpName(e.op)) + " takes Integers");
        // Tested first because integer division by zero is undefined in C++.
        if (r.integer == 0) Fail(e.pos, "division by zero");
        int64_t a = l.integer, b = r.integer;
        return Val::Int(Wrap(e.op == Op::Mod ? a % b : a / b));
      }
      default: break;
    }
    if (integers) {
      // Sums, differences and products of two 32-bit values all fit in 64 bits, so Wrap sees the
      // exact result.
      int64_t a = l.integer, b = r.integer;
      switch (e.op) {
        case Op::Add: return Val::Int(Wrap(a + b));
        case Op::Subtract: return Val::Int(Wrap(a - b));
        case Op::Multiply: return Val::Int(Wrap(a * b));
        default: break;
      }
    }
    // Reached when at least one side is a Double; the other is widened, and the result is a
    // Double.
    double a = l.AsDouble(), b = r.AsDouble();
    switch (e.op) {
      case Op::Add: return Val::Dbl(a + b);
      case Op::Subtract: return Val::Dbl(a - b);
      case Op::Multiply: return Val::Dbl(a * b);
      default: break;
    }
    Mismatch(e, l, r);
  }

  Val Compare(const Expr& e, const Val& l, const Val& r) {
    // Each kind of operand reduces to one number, negative, zero or positive, that the switch at
    // the end reads for all six operators.
    int order = 0;
    bool orderOnly = false;  // Booleans and objects are equal or not, never less or greater
    auto isObject = [](const Val& v) { return v.type == Type::Object || v.type == Type::Nil; };
    if (l.IsNumber() && r.IsNumber()) {
      if (l.type == Type::Integer && r.type == Type::Integer) order = (l.integer > r.integer) - (l.integer < r.integer);
      else {
        double a = l.AsDouble(), b = r.AsDouble();
        // NaN has no place in the order. Without this test both comparisons below would be false,
        // giving 0, and NaN would count as equal.
        if (std::isnan(a) || std::isnan(b)) return Val::Bool(e.op == Op::NotEqual);
        order = (a > b) - (a < b);
      }
    } else if (l.type == Type::String && r.type == Type::String) {
      order = CompareText(host_, l, r);
    } else if (l.type == Type::Boolean && r.type == Type::Boolean) {
      order = l.boolean == r.boolean ? 0 : 1;
      orderOnly = true;
    } else if (isObject(l) && isObject(r)) {
      // Objects are compared by identity, not by content. The literal Nil and an object variable
      // holding nothing both become a null pointer and so are equal.
      const void* a = l.type == Type::Nil ? nullptr : l.ref.obj();
      const void* b = r.type == Type::Nil ? nullptr : r.ref.obj();
      order = a == b ? 0 : 1;
      orderOnly = true;
    } else {
      Mismatch(e, l, r);
    }
    if (orderOnly && e.op != Op::Equal && e.op != Op::NotEqual) Mismatch(e, l, r);
    switch (e.op) {
      case Op::Equal: return Val::Bool(order == 0);
      case Op::NotEqual: return Val::Bool(order != 0);
      case Op::Less: return Val::Bool(order < 0);
      case Op::Greater: return Val::Bool(order > 0);
      case Op::LessEqual: return Val::Bool(order <= 0);
      case Op::GreaterEqual: return Val::Bool(order >= 0);
      default: break;
    }
    return Val();
  }

  Host& host_;
  // Held by reference, and procedures_ points into it, so the program must outlive the machine.
  const Program& program_;
  RunOptions options_;
  std::ostream& out_;
  // Filled in the constructor and not changed later, which keeps the ClassInfo references given
  // out during a call valid.
  std::unordered_map<std::string, ClassInfo> classes_;  // by folded name
  std::unordered_map<std::string, const Procedure*> procedures_;
  // A deque keeps references to existing frames valid when a call pushes another one.
  std::deque<Frame> frames_;
  Val returnValue_;
  uint64_t steps_ = 0;
  int depth_ = 0;
  // Measured on the thread that constructs the machine, so the program must run on that same
  // thread.
  const char* stackLimit_ = StackLimit();
};

}  // namespace

int RunProgram(Host& host, std::string_view source, const std::string& fileName, const RunOptions& options,
               std::ostream& out, std::ostream& err) {
  int status = kProgramOk;
  try {
    Program program = Parse(source);
    // Both objects live inside the try, so they are destroyed, along with every host reference the
    // variables held, before the accounting below. The machine is declared second and goes first,
    // as it refers to the program.
    Machine machine(host, program, options, out);
    machine.Run();
  } catch (const ProgramError& e) {
    // Covers parse errors as well as errors found while running, since both arrive as ProgramError
    // with a position.
    err << fileName << ':' << e.pos.line << ':' << e.pos.column << ": " << e.message << '\n';
    status = kProgramFailed;
  } catch (const HostRaised& h) {
    // The exception still holds its host object here; it is released when this handler ends, in
    // time for the check.
    err << "vuskhost: " << fileName << ':' << h.pos.line << ": uncaught " << h.raised->className
        << (h.raised->message.empty() ? "" : ": " + h.raised->message) << '\n';
    status = kProgramFailed;
  } catch (const std::exception& e) {
    err << "vuskhost: " << fileName << ": " << e.what() << '\n';
    status = kProgramFailed;
  }
  out.flush();
  // Everything the program held is released by now: what is still alive leaked.
  vusk::refhost::Accounting accounting = host.Check();
  for (const std::string& e : accounting.errors) err << "vuskhost: host: " << e << '\n';
  for (const std::string& l : accounting.live) err << "vuskhost: host: still alive at the end: " << l << '\n';
  // A leak or misuse fails the run even when the program itself ended normally.
  if (!accounting.Clean()) status = kProgramFailed;
  return status;
}

}  // namespace vusk::basic
