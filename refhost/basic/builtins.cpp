// Text as the dialect treats it, and the built-in functions.
//
// Character positions (Len, Mid, Left, Right, InStr) count characters: UTF-8 sequences in UTF-8
// text, bytes in the single-byte encodings; UTF-16 text is worked on through its UTF-8 form and
// converted back. LenB counts bytes. Comparisons and InStr ignore the case of ASCII letters, as the
// dialect's do; UCase and LCase change ASCII letters only.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "values.h"

namespace vusk::basic {

using vusk::refhost::Held;
using vusk::refhost::Host;
using vusk::refhost::kEncUTF8;

namespace {

// Bounds are inclusive on both ends. Text with an encoding in this range is handled through its
// UTF-8 form, since neither byte positions nor ASCII byte tests mean anything in 16-bit units.
bool IsUTF16(uint32_t e) { return e >= vusk::refhost::kEncUTF16 && e <= vusk::refhost::kEncUTF16Last; }

bool AllAscii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

// Lower-cases A to Z by adding 32 ('A' 65 becomes 'a' 97) and leaves other bytes alone, so the
// bytes of a multi-byte UTF-8 character pass through unchanged.
char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

[[noreturn]] void Fail(Pos pos, std::string message) { throw ProgramError{pos, std::move(message)}; }

// The text a character built-in works on: the bytes, and whether they are UTF-8.
struct Working {
  // These bytes may be edited in place, as ChangeCase does; Result turns them, or a slice of them,
  // back into a value.
  std::string bytes;
  uint32_t encoding = kEncUTF8;  // of `bytes`
  uint32_t original = kEncUTF8;  // of the value; results are converted back to it
  bool utf8 = true;
};

Working Work(Host& host, const Val& v) {
  Working w;
  // The original encoding is noted before any conversion, because Result needs it to hand UTF-16
  // callers UTF-16 text again.
  w.original = host.Encoding(v.ref);
  if (IsUTF16(w.original)) {
    w.bytes = Utf8(host, v);
    w.encoding = kEncUTF8;
  } else {
    w.bytes = host.Text(v.ref);
    w.encoding = w.original;
  }
  w.utf8 = w.encoding == kEncUTF8;
  return w;
}

Val Result(Host& host, const Working& w, std::string_view bytes) {
  // The new string is tagged with the encoding of the working bytes, not the original one. When
  // the two differ, that string is only an intermediate: the host converts it and the converted
  // string is what the caller gets.
  Val v = NewText(host, bytes, w.encoding);
  if (w.encoding == w.original) return v;
  Val back;
  back.type = Type::String;
  back.ref = host.Convert(v.ref, w.original);
  return back;
}

// Byte offsets at which the characters start, and the length as the last entry.
std::vector<size_t> CharStarts(const Working& w) {
  // In UTF-8, bytes of the form 10xxxxxx continue a character and start none. "aé" is 61 C3 A9,
  // which gives {0, 1, 3}: two starts and the end. Byte 0 counts as a start even if it is a
  // continuation byte, so non-empty text begins at offset 0. Empty text gives {0}. The character
  // count is therefore size() - 1, and character k spans starts[k] to starts[k + 1].
  std::vector<size_t> starts;
  for (size_t i = 0; i < w.bytes.size(); ++i)
    if (!w.utf8 || i == 0 || (static_cast<unsigned char>(w.bytes[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(w.bytes.size());
  return starts;
}

// Indexes args without a bounds check, relying on CallBuiltin having compared the count with the
// table. A Nil argument is rewritten in place, and the reference returned points into args, so
// args must not be resized while it is in use.
const Val& TextArg(Host& host, std::vector<Val>& args, size_t i, const char* fn, Pos pos) {
  if (args[i].type == Type::Nil) {  // Nil stands for the nil string
    args[i].type = Type::String;
    args[i].ref = Held(host, vusk::refhost::Value::Str(nullptr));
  }
  if (args[i].type != Type::String)
    Fail(pos, std::string(fn) + " takes a String as argument " + std::to_string(i + 1) + ", not " +
                  Describe(host, args[i]));
  return args[i];
}

int32_t IntArg(Host& host, const std::vector<Val>& args, size_t i, const char* fn, Pos pos) {
  const Val& v = args[i];
  if (v.type == Type::Integer) return v.integer;
  // The range test comes before the cast because converting an out-of-range or non-finite double
  // to an integer is undefined. The cast drops the fraction toward zero: 2.9 gives 2.
  if (v.type == Type::Double && std::isfinite(v.number) && std::fabs(v.number) < 2147483648.0)
    return static_cast<int32_t>(v.number);
  Fail(pos, std::string(fn) + " takes an Integer as argument " + std::to_string(i + 1) + ", not " +
                Describe(host, v));
}

uint32_t EncodingArg(Host& host, const std::vector<Val>& args, size_t i, const char* fn, Pos pos) {
  const Val& v = args[i];
  // An integer is taken as the host's encoding identifier and passed on without a check; names go
  // through the host's table and fail here when it does not know them.
  if (v.type == Type::Integer) return static_cast<uint32_t>(v.integer);
  if (v.type == Type::String) {
    std::string name = host.Text(v.ref);
    if (std::optional<uint32_t> e = vusk::refhost::EncodingByName(name)) return *e;
    Fail(pos, std::string(fn) + ": unknown encoding \"" + name + "\"");
  }
  Fail(pos, std::string(fn) + " takes an encoding name or identifier, not " + Describe(host, v));
}

std::string EncodeUtf8(uint32_t cp) {
  std::string out;
  // The ranges choose 1 to 4 bytes; the lead byte carries the top bits and each following byte six
  // more. 0xE9 has 0xE9 >> 6 = 3 and low bits 0x29, giving C3 A9. Values above 0x10FFFF and
  // surrogates must be refused by the caller, as Chr does.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The code point of the UTF-8 character at the start of `s`; a stray byte gives its own value.
int32_t DecodeUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // Covers ASCII, a stray continuation byte and a sequence cut off by the end of the text. The
  // text must not be empty, since the first byte has been read by now; Asc tests for that.
  if (n == 1 || s.size() < n) return c;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, or 233.
  uint32_t cp = c & (0x3F >> (n - 1));
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return static_cast<int32_t>(cp);
}

// Val: the number at the start of the text (after spaces), 0 when there is none.
double ParseLeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // A sign or a point without a digit is no number. Digits on both sides of the point are counted
  // together, so ".5" and "5." both pass.
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is scanned with a second index and accepted only if a digit follows, so "12e"
    // and "12e+" read as 12 while "12e3" reads as 12000.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
    }
  }
  // Only the scanned slice reaches strtod, which would otherwise also accept forms such as "inf"
  // or hexadecimal numbers.
  return std::strtod(text.substr(start, i - start).c_str(), nullptr);
}

size_t FindFolded(std::string_view hay, std::string_view needle, size_t from) {
  // An empty needle matches at `from` itself, provided `from` is not past the end. The result is a
  // byte offset, which InStr turns into a character position.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && FoldByte(hay[i + k]) == FoldByte(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

struct Builtin {
  const char* name;
  // Inclusive bounds that CallBuiltin checks before run. The bodies depend on this: they read
  // arguments up to minArgs without looking at the size, and test a.size() for an optional one.
  int minArgs, maxArgs;
  Val (*run)(Host& host, std::vector<Val>& args, Pos pos);
};

Val ChangeCase(Host& host, std::vector<Val>& args, Pos pos, const char* fn, bool upper) {
  // The argument's own string is not touched: the letters are changed in the working copy and a
  // new string is built from it.
  Working w = Work(host, TextArg(host, args, 0, fn, pos));
  for (char& c : w.bytes) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return Result(host, w, w.bytes);
}

// Name, argument counts, body; names are matched folded.
const Builtin kBuiltins[] = {
    {"len", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       Working w = Work(host, TextArg(host, a, 0, "Len", pos));
       return Val::Int(static_cast<int32_t>(CharStarts(w).size() - 1));
     }},
    {"lenb", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       // Skips Work so that the stored bytes are counted in the text's own encoding; in UTF-16 an
       // ASCII letter therefore counts as 2.
       return Val::Int(static_cast<int32_t>(host.Text(TextArg(host, a, 0, "LenB", pos).ref).size()));
     }},
    {"mid", 2, 3, [](Host& host, std::vector<Val>& a, Pos pos) {
       Working w = Work(host, TextArg(host, a, 0, "Mid", pos));
       int32_t start = IntArg(host, a, 1, "Mid", pos);
       if (start < 1) Fail(pos, "Mid starts at position 1 or later, not " + std::to_string(start));
       std::vector<size_t> s = CharStarts(w);
       size_t chars = s.size() - 1;
       // A start beyond the text is clamped to its end and gives "". For Mid("hello", 2, 3), from
       // is 1, the 4 characters left are cut to 3, and bytes s[1] to s[4] are "ell". Since count
       // is at most chars - from, s[from + count] stays inside the table.
       size_t from = std::min<size_t>(static_cast<size_t>(start) - 1, chars);
       size_t count = chars - from;
       if (a.size() == 3) {
         int32_t length = IntArg(host, a, 2, "Mid", pos);
         if (length < 0) Fail(pos, "Mid takes a length of 0 or more, not " + std::to_string(length));
         count = std::min<size_t>(count, static_cast<size_t>(length));
       }
       return Result(host, w, std::string_view(w.bytes).substr(s[from], s[from + count] - s[from]));
     }},
    {"left", 2, 2, [](Host& host, std::vector<Val>& a, Pos pos) {
       Working w = Work(host, TextArg(host, a, 0, "Left", pos));
       int32_t n = IntArg(host, a, 1, "Left", pos);
       if (n < 0) Fail(pos, "Left takes a count of 0 or more, not " + std::to_string(n));
       std::vector<size_t> s = CharStarts(w);
       // The count becomes a byte offset through the table: "héllo" has offsets {0, 1, 3, 4, 5,
       // 6}, so Left of 2 takes the first 3 bytes. A count above the length takes the whole text.
       size_t count = std::min<size_t>(static_cast<size_t>(n), s.size() - 1);
       return Result(host, w, std::string_view(w.bytes).substr(0, s[count]));
     }},
    {"right", 2, 2, [](Host& host, std::vector<Val>& a, Pos pos) {
       Working w = Work(host, TextArg(host, a, 0, "Right", pos));
       int32_t n = IntArg(host, a, 1, "Right", pos);
       if (n < 0) Fail(pos, "Right takes a count of 0 or more, not " + std::to_string(n));
       std::vector<size_t> s = CharStarts(w);
       size_t chars = s.size() - 1;
       // Clamping before the subtraction keeps the unsigned result from wrapping: Right("hello",
       // 9) gives 5 - 5 = 0, the whole text.
       size_t from = chars - std::min<size_t>(static_cast<size_t>(n), chars);
       return Result(host, w, std::string_view(w.bytes).substr(s[from]));
     }},
    // InStr([start,] text, find): the position of find in text from character start, or 0.
    {"instr", 2, 3, [](Host& host, std::vector<Val>& a, Pos pos) {
       size_t first = a.size() == 3 ? 1 : 0;
       int32_t start = a.size() == 3 ? IntArg(host, a, 0, "InStr", pos) : 1;
       if (start < 1) Fail(pos, "InStr starts at position 1 or later, not " + std::to_string(start));
       Working w = Work(host, TextArg(host, a, first, "InStr", pos));
       const Val& find = TextArg(host, a, first + 1, "InStr", pos);
       std::string needle = host.Text(find.ref);
       uint32_t findEncoding = host.Encoding(find.ref);
       // Both texts must be in one encoding for a byte search. ASCII bytes mean the same in UTF-8
       // and the single-byte encodings, so such a needle is used as it is; a UTF-16 needle or one
       // with high bytes is converted first.
       if (findEncoding != w.encoding && (IsUTF16(findEncoding) || !AllAscii(needle))) {
         Held converted = host.Convert(find.ref, w.encoding);
         needle = host.Text(converted);
       }
       std::vector<size_t> s = CharStarts(w);
       size_t chars = s.size() - 1;
       // A start one past the last character is still allowed: s[start - 1] is then the end of the
       // text, where only an empty needle can match.
       if (static_cast<size_t>(start) > chars + 1) return Val::Int(0);
       size_t at = FindFolded(w.bytes, needle, s[start - 1]);
       if (at == std::string_view::npos) return Val::Int(0);
       // Maps the byte offset back to a character by binary search in the sorted table. With
       // offsets {0, 1, 3}, a match at byte 1 has index 1 and is reported as position 2.
       size_t index = static_cast<size_t>(std::lower_bound(s.begin(), s.end(), at) - s.begin());
       return Val::Int(static_cast<int32_t>(index + 1));
     }},
    {"str", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       if (a[0].type == Type::String) return Copy(host, a[0]);
       if (!a[0].IsNumber() && a[0].type != Type::Boolean)
         Fail(pos, "Str takes a number, not " + Describe(host, a[0]));
       return NewText(host, FormatNumber(a[0]), kEncUTF8);
     }},
    {"val", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       return Val::Dbl(ParseLeadingNumber(Utf8(host, TextArg(host, a, 0, "Val", pos))));
     }},
    {"chr", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       int32_t cp = IntArg(host, a, 0, "Chr", pos);
       // Surrogates D800 to DFFF are UTF-16 halves and not characters, so they have no valid UTF-8
       // form.
       if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
         Fail(pos, "Chr takes a Unicode code point, not " + std::to_string(cp));
       return NewText(host, EncodeUtf8(static_cast<uint32_t>(cp)), kEncUTF8);
     }},
    {"asc", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       std::string text = Utf8(host, TextArg(host, a, 0, "Asc", pos));
       return Val::Int(text.empty() ? 0 : DecodeUtf8(text));
     }},
    {"ucase", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) { return ChangeCase(host, a, pos, "UCase", true); }},
    {"lcase", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) { return ChangeCase(host, a, pos, "LCase", false); }},
    {"endofline", 0, 0, [](Host& host, std::vector<Val>&, Pos) { return NewText(host, "\n", kEncUTF8); }},
    // ConvertEncoding(text, encoding): the same characters encoded in another encoding.
    {"convertencoding", 2, 2, [](Host& host, std::vector<Val>& a, Pos pos) {
       const Val& text = TextArg(host, a, 0, "ConvertEncoding", pos);
       Val v;
       v.type = Type::String;
       v.ref = host.Convert(text.ref, EncodingArg(host, a, 1, "ConvertEncoding", pos));
       return v;
     }},
    // DefineEncoding(text, encoding): the same bytes, tagged with another encoding (a new string:
    // other values that share the old one keep its tag).
    {"defineencoding", 2, 2, [](Host& host, std::vector<Val>& a, Pos pos) {
       const Val& text = TextArg(host, a, 0, "DefineEncoding", pos);
       return NewText(host, host.Text(text.ref), EncodingArg(host, a, 1, "DefineEncoding", pos));
     }},
    // Encoding(text): the name of the text's encoding ("utf-8", "latin1", ...), or its number.
    {"encoding", 1, 1, [](Host& host, std::vector<Val>& a, Pos pos) {
       const Val& text = TextArg(host, a, 0, "Encoding", pos);
       return NewText(host, vusk::refhost::EncodingName(host.Encoding(text.ref)), kEncUTF8);
     }},
};

const Builtin* FindBuiltin(std::string_view folded) {
  for (const Builtin& b : kBuiltins)
    if (folded == b.name) return &b;
  return nullptr;
}

}  // namespace

Val Copy(Host& host, const Val& v) {
  Val c;
  c.type = v.type;
  c.integer = v.integer;
  c.boolean = v.boolean;
  c.number = v.number;
  // A second value for the same host object needs a reference of its own. Lock takes it first, and
  // the Held then takes charge of it; without the Lock, two Helds would release one reference.
  // Strings are shared this way, not duplicated.
  if (v.type == Type::String || v.type == Type::Object) {
    host.Lock(v.ref.value());
    c.ref = Held(host, v.ref.value());
  }
  return c;
}

Val NewText(Host& host, std::string_view bytes, uint32_t encoding) {
  Val v;
  v.type = Type::String;
  v.ref = host.NewString(bytes, encoding);
  return v;
}

std::string Describe(Host& host, const Val& v) {
  switch (v.type) {
    case Type::Nil: return "Nil";
    case Type::String: return "a String";
    case Type::Integer: return "an Integer";
    case Type::Boolean: return "a Boolean";
    case Type::Double: return "a Double";
    case Type::Object:
      if (v.ref.IsNil()) return "a Nil object";
      return "a " + host.ClassName(v.ref.value());
  }
  return "?";
}

std::string Utf8(Host& host, const Val& v) {
  if (host.Encoding(v.ref) == kEncUTF8) return host.Text(v.ref);
  Held converted = host.Convert(v.ref, kEncUTF8);
  return host.Text(converted);
}

std::string FormatNumber(const Val& v) {
  switch (v.type) {
    case Type::Integer: return std::to_string(v.integer);
    case Type::Boolean: return v.boolean ? "True" : "False";
    case Type::Double: {
      if (std::isnan(v.number)) return "NAN";
      if (std::isinf(v.number)) return v.number < 0 ? "-INF" : "INF";
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.15g", v.number);
      return buffer;
    }
    case Type::Nil:
    case Type::String:
    case Type::Object: break;
  }
  return "";
}

Val Concat(Host& host, const Val& a, const Val& b) {
  std::string left = host.Text(a.ref), right = host.Text(b.ref);
  // An empty side adds nothing, so the other value is shared as it is and keeps its encoding. When
  // both are empty, the left one is returned.
  if (right.empty()) return Copy(host, a);
  if (left.empty()) return Copy(host, b);
  uint32_t ea = host.Encoding(a.ref), eb = host.Encoding(b.ref);
  if (ea == eb) return NewText(host, left + right, ea);
  // Plain ASCII agrees with every encoding but UTF-16: it takes the other side's.
  if (!IsUTF16(ea) && !IsUTF16(eb)) {
    // An ASCII "abc" in UTF-8 joined to a Latin-1 "é" stays Latin-1. If both sides are ASCII, the
    // right side's encoding wins because the left is tested first.
    if (AllAscii(left)) return NewText(host, left + right, eb);
    if (AllAscii(right)) return NewText(host, left + right, ea);
  }
  return NewText(host, Utf8(host, a) + Utf8(host, b), kEncUTF8);
}

int CompareText(Host& host, const Val& a, const Val& b) {
  // Both sides are compared as UTF-8, so equal characters stored in different encodings compare
  // equal. Bytes are taken as unsigned, since a signed char would sort non-ASCII letters before
  // ASCII ones.
  std::string x = Utf8(host, a), y = Utf8(host, b);
  size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char cx = static_cast<unsigned char>(FoldByte(x[i]));
    unsigned char cy = static_cast<unsigned char>(FoldByte(y[i]));
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

bool IsBuiltin(std::string_view folded) { return FindBuiltin(folded) != nullptr; }

Val CallBuiltin(Host& host, const std::string& name, std::vector<Val>& args, Pos pos) {
  // The name must be a built-in: the pointer is used unchecked, and callers ask IsBuiltin first.
  // The lookup is folded, while messages keep the program's own spelling.
  const Builtin* b = FindBuiltin(Fold(name));
  int n = static_cast<int>(args.size());
  if (n < b->minArgs || n > b->maxArgs) {
    std::string wanted = b->minArgs == b->maxArgs
                             ? std::to_string(b->minArgs)
                             : std::to_string(b->minArgs) + " or " + std::to_string(b->maxArgs);
    Fail(pos, name + " takes " + wanted + " argument" +
                  (b->maxArgs == 1 ? "" : "s") + ", given " + std::to_string(n));
  }
  return b->run(host, args, pos);
}

}  // namespace vusk::basic
