// The values a program computes with, and the text operations the interpreter and the built-ins
// share. Strings are host strings: each String value holds one reference to a host string (or the
// nil string, which reads as empty text), so a program's text carries an encoding as in the host.
#ifndef VUSK_REFHOST_BASIC_VALUES_H
#define VUSK_REFHOST_BASIC_VALUES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "refhost.h"
#include "syntax.h"

namespace vusk::basic {

enum class Type { Nil, String, Integer, Boolean, Double, Object };

struct Val {
  Type type = Type::Nil;
  vusk::refhost::Held ref;  // String and Object: the handle with one reference; may be nil
  int32_t integer = 0;
  bool boolean = false;
  double number = 0;

  static Val Int(int32_t i) { Val v; v.type = Type::Integer; v.integer = i; return v; }
  static Val Bool(bool b) { Val v; v.type = Type::Boolean; v.boolean = b; return v; }
  static Val Dbl(double d) { Val v; v.type = Type::Double; v.number = d; return v; }
  bool IsNumber() const { return type == Type::Integer || type == Type::Double; }
  double AsDouble() const { return type == Type::Integer ? integer : number; }
};

// A second reference to the same string or object.
Val Copy(vusk::refhost::Host& host, const Val& v);

// A new host string of these bytes with this encoding.
Val NewText(vusk::refhost::Host& host, std::string_view bytes, uint32_t encoding);

// "String", "Integer", ... or the class of an object value ("a RegExMatch"), for messages.
std::string Describe(vusk::refhost::Host& host, const Val& v);

// The text of a String value as UTF-8 (converted from its encoding).
std::string Utf8(vusk::refhost::Host& host, const Val& v);

// The text of a number or a Boolean as Str gives it; a String's own text.
std::string FormatNumber(const Val& v);

// a + b (and a & b) for two strings: the bytes joined under one encoding.
Val Concat(vusk::refhost::Host& host, const Val& a, const Val& b);

// Compares two strings by their text, ignoring the case of ASCII letters: <0, 0, >0.
int CompareText(vusk::refhost::Host& host, const Val& a, const Val& b);


// Built-in functions and constants (EndOfLine), by name.
bool IsBuiltin(std::string_view folded);
Val CallBuiltin(vusk::refhost::Host& host, const std::string& name, std::vector<Val>& args, Pos pos);

}  // namespace vusk::basic

#endif  // VUSK_REFHOST_BASIC_VALUES_H
