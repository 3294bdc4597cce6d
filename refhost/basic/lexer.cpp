// The lexer: names, numbers, string literals (a doubled quote stands for one), symbols and line
// ends. Comments run from ' or the word Rem to the end of the line.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "syntax.h"

namespace vusk::basic {

// Adding 32 turns 'A' (65) into 'a' (97). Bytes of multi-byte UTF-8 characters lie outside A to Z
// and pass through, so the result keeps the length of the input.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return folded;
}

// Folding never changes the length, so names of different sizes are told apart without building
// the two folded copies.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Run looks at one character, picks the method for it, and that method consumes at least that
// character. src_ is only a view, so the source must outlive the Lexer, while tokens hold copies
// of their text. Run moves tokens_ out, so a Lexer serves for one run.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  std::vector<Token> Run() {
    while (at_ < src_.size()) {
      char c = src_[at_];
      if (c == ' ' || c == '\t') {
        Advance(1);
      } else if (c == '\r' || c == '\n') {
        Newline();
      } else if (c == '\'') {
        SkipComment();
      } else if (IsNameStart(c)) {
        NameOrRem();
      } else if (IsDigit(c) || (c == '.' && at_ + 1 < src_.size() && IsDigit(src_[at_ + 1]))) {
        // ".5" starts a number, but a point with no digit after it goes to Symbol, as in a.b.
        Number();
      } else if (c == '"') {
        StringLiteral();
      } else {
        Symbol();
      }
    }
    // A last line without a line break still gets its Newline, and End follows. Even an empty
    // source yields two tokens, which the parser counts on when it clamps to the last one.
    if (tokens_.empty() || tokens_.back().kind != Tok::Newline) Push(Tok::Newline, pos_);
    Push(Tok::End, pos_);
    return std::move(tokens_);
  }

 private:
  void Advance(size_t n) {
    for (size_t i = 0; i < n; ++i, ++at_)
      if ((static_cast<unsigned char>(src_[at_]) & 0xC0) != 0x80) ++pos_.column;
    // A UTF-8 continuation byte adds no column: columns count characters.
  }

  // The reference holds only until the next Push, so callers fill in the token at once.
  Token& Push(Tok kind, Pos pos) {
    tokens_.push_back({});
    tokens_.back().kind = kind;
    tokens_.back().pos = pos;
    return tokens_.back();
  }

  void Newline() {
    Push(Tok::Newline, pos_);
    // "\r\n" is one line end: this skips the '\r' and the next line the '\n'. Otherwise the pair
    // would count as two lines.
    if (src_[at_] == '\r' && at_ + 1 < src_.size() && src_[at_ + 1] == '\n') ++at_;
    ++at_;
    ++pos_.line;
    pos_.column = 1;
  }

  void SkipComment() {
    while (at_ < src_.size() && src_[at_] != '\r' && src_[at_] != '\n') Advance(1);
  }

  void NameOrRem() {
    size_t start = at_;
    Pos pos = pos_;
    while (at_ < src_.size() && IsNameChar(src_[at_])) Advance(1);
    std::string_view name = src_.substr(start, at_ - start);
    // The whole name is compared, so Remark stays a name. The comment stops before the line break,
    // and Run still emits the Newline.
    if (SameName(name, "rem")) {
      SkipComment();
      return;
    }
    Push(Tok::Name, pos).text = std::string(name);
  }

  void Number() {
    size_t start = at_;
    Pos pos = pos_;
    bool isDouble = false;
    while (at_ < src_.size() && IsDigit(src_[at_])) Advance(1);
    if (at_ < src_.size() && src_[at_] == '.') {
      isDouble = true;
      Advance(1);
      while (at_ < src_.size() && IsDigit(src_[at_])) Advance(1);
    }
    if (at_ < src_.size() && (src_[at_] == 'e' || src_[at_] == 'E')) {
      // The exponent counts only if a digit follows: 1e5 is one Double, while "2e+" goes back to
      // just after the 2, column included.
      size_t save = at_;
      Pos savePos = pos_;
      Advance(1);
      if (at_ < src_.size() && (src_[at_] == '+' || src_[at_] == '-')) Advance(1);
      if (at_ < src_.size() && IsDigit(src_[at_])) {
        isDouble = true;
        while (at_ < src_.size() && IsDigit(src_[at_])) Advance(1);
      } else {
        at_ = save;  // "2e" is the number 2 followed by the name e
        pos_ = savePos;
      }
    }
    std::string text(src_.substr(start, at_ - start));
    if (at_ < src_.size() && IsNameStart(src_[at_]))
      throw ProgramError{pos, "a number runs into a name: " + text + src_[at_]};
    if (!isDouble) {
      // strtoll sets errno on overflow but does not clear it on success. 2147483647 becomes an
      // Integer, 2147483648 falls through to Double.
      errno = 0;
      long long value = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0 && value <= INT32_MAX) {
        Token& t = Push(Tok::Integer, pos);
        t.integer = static_cast<int32_t>(value);
        t.text = text;
        return;
      }
      // Too large for an Integer: the literal is a Double, as the dialect has it.
    }
    Token& t = Push(Tok::Double, pos);
    t.number = std::strtod(text.c_str(), nullptr);
    t.text = text;
    if (!std::isfinite(t.number)) throw ProgramError{pos, "the number " + text + " is too large"};
  }

  void StringLiteral() {
    Pos pos = pos_;
    Advance(1);
    std::string bytes;
    for (;;) {
      if (at_ >= src_.size() || src_[at_] == '\r' || src_[at_] == '\n')
        throw ProgramError{pos, "the string has no closing quote"};
      if (src_[at_] == '"') {
        // The doubled quote is tested before the closing one, so "a""b" gives a"b.
        if (at_ + 1 < src_.size() && src_[at_ + 1] == '"') {
          bytes += '"';
          Advance(2);
          continue;
        }
        Advance(1);
        break;
      }
      bytes += src_[at_];
      Advance(1);
    }
    if (!ValidUtf8(bytes)) throw ProgramError{pos, "the string is not UTF-8 (programs are read as UTF-8)"};
    Push(Tok::String, pos).text = std::move(bytes);
  }

  // Literals are UTF-8 strings; a program saved in another encoding would hand the classes text
  // whose tag lies.
  static bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
      // Zero marks a byte that cannot start a character. The length test keeps the loop below
      // inside the string.
      if (n == 0 || i + n > s.size()) return false;
      // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
      uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (t & 0x3F);
      }
      static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      // kLeast, indexed by length, refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
      // Surrogates are refused too.
      if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += n;
    }
    return true;
  }

  void Symbol() {
    static const char* const kTwo[] = {"<>", "<=", ">="};
    Pos pos = pos_;
    // The pairs go first, or "<=" would come out as "<" and "=".
    for (const char* two : kTwo) {
      if (src_.substr(at_, 2) == two) {
        Push(Tok::Symbol, pos).text = two;
        Advance(2);
        return;
      }
    }
    static const std::string_view kOne = "()=<>+-*/\\^&,.";
    char c = src_[at_];
    if (kOne.find(c) == std::string_view::npos) {
      unsigned char u = static_cast<unsigned char>(c);
      std::string shown = u >= 0x20 && u < 0x7F ? std::string(1, c) : "byte " + std::to_string(u);
      throw ProgramError{pos, "unexpected character " + shown};
    }
    Push(Tok::Symbol, pos).text = std::string(1, c);
    Advance(1);
  }

  std::string_view src_;
  size_t at_ = 0;
  Pos pos_;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> Lex(std::string_view source) { return Lexer(source).Run(); }

}  // namespace vusk::basic
