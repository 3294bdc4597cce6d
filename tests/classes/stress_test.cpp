// The classes under arbitrary input, as host programs hand it to them: random patterns built from
// pieces of the pattern language (broken UTF-8 and zero bytes included), random templates, targets,
// encoding tags, option settings and start positions, and random sequences of calls on a RegEx and
// the matches it made. A seeded generator makes every run the same. Nothing here knows what a
// pattern should match; the checks hold for any correct implementation: no crash, nothing alive or
// released twice after each scenario, only the exceptions the classes document, matches that lie
// inside the text searched, searches that move forward, replacing all matches equal to replacing
// one at a time where the two agree, and the same scenario giving the same transcript twice.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "classes_fixture.h"

namespace vusk::classes_test {
namespace {

// A small deterministic generator (splitmix64); the standard distributions differ between
// libraries, this does not.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
  int32_t Between(int32_t low, int32_t high) {  // inclusive
    return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low + 1)));
  }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

// Pieces of patterns that stand alone. A recursion (?R) always comes after a byte it consumes:
// one reached again at the same place recurses without end, and the matcher gives up on it only
// after a whole gigabyte of stack segments, some seconds per search (more under the sanitizers),
// which the bounded run cannot afford at every round. Left recursion is therefore not generated.
const std::string kAtoms[] = {
    "a", "b", "ab", "abc", "x", "A", " ", "-", ",", "\n", "\r", "\t",
    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xFF", "\xE9", "\xE2\x82",
    ".", "\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\b", "\\B", "\\A", "\\Z", "\\z", "^", "$",
    "[a-c]", "[^a]", "[\xC3\xA9x]", "[^\xC3\xA9]", "[[:alpha:]]", "[[:digit:][:space:]]",
    "[\\d\\s]", "[\\w-]", "[]a]", "[^]]", "\\x41", "\\x{e9}", "\\x{100}", "\\x{20ac}", "\\n",
    "\\r", "\\t", "\\e", "\\0", "\\01", "\\101", "\\cA", "\\.", "\\$", "\\(",
    "a(?R)", "(?:x|\\w(?R))", "(?#note)", "(?i)", "(?-i)", "(?s)", "(?m)", "(?-m)", "(?x)", "(?U)",
    "(?im-sx)", "|",
};
// Pieces that mostly make the pattern fail to compile.
const std::string kBadAtoms[] = {
    Bytes("\0", 1), Bytes("a\0b", 3), "[z-a]", "[[:foo:]]", "[[.a.]]", "[a", "\\xZ", "\\9",
    "\\99", "\\1", "\\2", "\\1", "\\2", "\\c", "\\", "\\Q", "\\E", "\\y", "(?#open", "(?X)", "(?z)", "(?", "(", ")",
    "]", "}", "{", "*", "{3,1}", "{70000}", "**", "+*",
};
const char* const kQuantifiers[] = {
    "*", "+", "?", "{2}", "{1,3}", "{0,}", "{,2}", "*?", "+?", "??", "{2,}?",
};

// Assertions, option settings, comments, alternation and recursion take no quantifier.
bool Repeatable(const std::string& atom) {
  static const std::set<std::string> kNot = {"^", "$", "\\b", "\\B", "\\A", "\\Z", "\\z", "|",
                                             "a(?R)"};
  return !kNot.count(atom) && atom.rfind("(?", 0) != 0;
}

// A pattern of up to `budget` pieces; groups nest at most `depth` deep.
std::string NewPattern(Random& r, int budget, int depth) {
  std::string out;
  const int pieces = r.Between(0, budget);
  for (int i = 0; i < pieces; ++i) {
    const uint32_t kind = r.Below(10);
    bool repeatable = true;
    if (r.OneIn(30)) {
      out += r.Pick(kBadAtoms);
    } else if (kind < 6 || depth == 0) {
      const std::string& atom = r.Pick(kAtoms);
      out += atom;
      repeatable = Repeatable(atom);
    } else {
      static const char* const kOpen[] = {"(", "(?:", "(?=", "(?!", "(?<=", "(?<!", "(?>",
                                          "(?i:", "(?(1)", "(?(2)", "(?(?=a)", "(?(?<=b)",
                                          "(?(?!x)"};
      const std::string open = r.Pick(kOpen);
      out += open;
      repeatable = open == "(" || open == "(?:" || open == "(?>" || open == "(?i:";
      out += NewPattern(r, 3, depth - 1);
      if (r.OneIn(2)) {
        out += "|";
        out += NewPattern(r, 2, depth - 1);
      }
      if (!r.OneIn(30)) out += ")";
    }
    // Now and then a quantifier where the language refuses one.
    if (repeatable ? r.OneIn(4) : r.OneIn(60)) out += r.Pick(kQuantifiers);
  }
  return out;
}

const std::string kTemplatePieces[] = {
    "x", "-", "<", ">", "$0", "$1", "$2", "$12", "$49", "$99999999999", "$&", "$`", "$'", "$$",
    "$", "$a", "\\", "\\0", "\\1", "\\2", "\\101", "\\19", "\\777", "\\8", "\\x41", "\\x4142",
    "\\x", "\\x-1", "\\xzz", "\\c", "\\cA", "\\ca", "\\n", "\\r", "\\t", "\\f", "\\$", "\\\\",
    "\\a", "\xC3\xA9", "\xE9", "\xC3", Bytes("\0", 1),
};

std::string NewTemplate(Random& r) {
  std::string out;
  const int pieces = r.Between(0, 5);
  for (int i = 0; i < pieces; ++i) out += r.Pick(kTemplatePieces);
  return out;
}

const std::string kWords[] = {
    "a", "b", "ab", "abc", "aaa", "cat", "x1", "22", " ", "  ", ",", ".", "\n", "\r\n", "\r",
    "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xE9", "caf\xE9", "\xF0\x9F\x98\x80", "\xC3", "\x80\x80",
    Bytes("\0", 1), "\xFF\xFE",
};

std::string NewTarget(Random& r) {
  std::string out;
  if (r.OneIn(3)) {
    // Random bytes, mostly from a small alphabet so that patterns find something.
    static const char kAlphabet[] = "aabbcx \n\r-,1";
    const int length = r.Between(0, 24);
    for (int i = 0; i < length; ++i) {
      out += r.OneIn(4) ? static_cast<char>(r.Below(256)) : kAlphabet[r.Below(sizeof kAlphabet - 1)];
    }
    return out;
  }
  const int words = r.Between(0, 8);
  for (int i = 0; i < words; ++i) out += r.Pick(kWords);
  return out;
}

uint32_t NewEncoding(Random& r) {
  static const uint32_t kTags[] = {0x0,   0x201, 0x400, 0x500, 0x600, kUTF8, kUTF8, kUTF8,
                                   0x100, 0x1FF, 0xC01, 0xC02, 0xFFFF, 0x700, 0xC00, 0xC03,
                                   0x08000103};
  if (r.OneIn(8)) return 256 + r.Below(256);
  if (r.OneIn(16)) return static_cast<uint32_t>(r.Next());
  return r.Pick(kTags);
}

int32_t NewPosition(Random& r, int32_t length) {
  switch (r.Below(8)) {
    case 0: return -1;
    case 1: return length + r.Between(1, 3);
    case 2: return r.OneIn(2) ? INT32_MIN : INT32_MAX;
    case 3: return length;
    default: return r.Between(0, length);
  }
}

const char* const kBooleanOptions[] = {
    "DotMatchAll", "CaseSensitive", "ReplaceAllMatches", "StringBeginIsLineBegin",
    "StringEndIsLineEnd", "MatchEmpty", "TreatTargetAsOneLine", "Greedy",
};

int32_t NewLineEndType(Random& r) {
  static const int32_t kValues[] = {0, 1, 2, 3, 4, 5, -1, 1000, INT32_MIN, INT32_MAX};
  return r.Pick(kValues);
}

// Messages the compiler and the study can give; the classes add the zero-byte one.
const std::set<std::string>& PatternMessages() {
  static const std::set<std::string> messages = {
      "SearchPattern contains a null",
      "erroffset passed as NULL",
      "unknown option bit(s) set",
      "\\ at end of pattern",
      "\\c at end of pattern",
      "unrecognized character follows \\",
      "character value in \\x{...} sequence is too large",
      "numbers out of order in {} quantifier",
      "number too big in {} quantifier",
      "too many sets of parentheses",
      "missing ) after comment",
      "malformed number after (?(",
      "assertion expected after (?(",
      "unrecognized character after (?<",
      "(?p must be followed by )",
      "unrecognized character after (?",
      "regular expression too large",
      "failed to get memory",
      "unmatched parentheses",
      "internal error: code overflow",
      "back reference to non-existent subpattern",
      "missing terminating ] for character class",
      "POSIX collating elements are not supported",
      "unknown POSIX class name",
      "invalid escape sequence in character class",
      "characters with values > 255 are not yet supported in classes",
      "range out of order in character class",
      "nothing to repeat",
      "internal error: unexpected repeat",
      "too many capturing parenthesized sub-patterns",
      "conditional group contains more than two branches",
      "missing )",
      "lookbehind assertion is not fixed length",
      "argument is not a compiled regular expression",
      "unknown or incorrect option bit(s) set",
  };
  return messages;
}

class StressTest : public ClassesTest {
 protected:
  // What a call may raise: nothing, or one of the documented exceptions of its kind.
  enum class Allowed { Nothing, SearchOrReplace, MatchNumber };

  // Takes the exception of the last call, checks it, and writes it to the transcript.
  void Exception(Allowed allowed) {
    const size_t raised = host.RaisedCount();
    EXPECT_LE(raised - raisedBefore_, 1u) << where_;
    raisedBefore_ = raised;
    std::optional<refhost::RaisedException> e = host.TakeException();
    if (!e) return;
    log_ += " !" + e->className + ":" + e->message;
    bool fits = false;
    if (allowed == Allowed::SearchOrReplace) {
      fits = (e->className == "RegExSearchPatternException" &&
              PatternMessages().count(e->message)) ||
             (e->className == "RegExException" &&
              (e->message == "match recursion limit exceeded" ||
               e->message == "match backtracking limit exceeded"));
    } else if (allowed == Allowed::MatchNumber) {
      fits = e->className == "OutOfBoundsException";
    }
    EXPECT_TRUE(fits) << where_ << ": " << e->className << ": " << e->message;
  }

  Result Do(Value self, const char* declaration, const std::vector<Value>& args, Allowed allowed) {
    Result result = host.Call(self, declaration, args);
    EXPECT_TRUE(result.ok()) << where_ << ": " << declaration << ": " << result.message;
    Exception(allowed);
    return result;
  }

  void Log(const std::string& text) {
    log_ += " ";
    log_ += text;
  }
  void LogBytes(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    log_ += " \"";
    for (unsigned char c : bytes) {
      log_ += kHex[c >> 4];
      log_ += kHex[c & 15];
    }
    log_ += "\"";
  }

  int32_t Start(const Held& regex) {
    Result got = host.Get(regex, "SearchStartPosition");
    EXPECT_TRUE(got.ok()) << got.message;
    return got.value.value().integer;
  }

  // The whole text the match was made in and the matched text, as the match's own template
  // expansion gives them: "$`$&$'" is the subject again, "$&" the match.
  struct Seen {
    std::string subject;
    int32_t start = -1;
    int32_t end = -1;
    bool exact = true;  // subject and match are the bytes as matched, not converted back
  };
  Seen CheckMatch(const Held& match, uint32_t targetEncoding, const std::string* given = nullptr) {
    Seen seen;
    EXPECT_EQ(host.ClassName(match), "RegExMatch") << where_;
    Result count = host.Get(match, "SubExpressionCount");
    EXPECT_TRUE(count.ok());
    const int32_t n = count.value.value().integer;
    EXPECT_GE(n, 1) << where_;
    EXPECT_LE(n, 50) << where_;
    Held whole = Str("$`$&$'");
    Held subject = Do(match, kMatchReplace1, {whole}, Allowed::Nothing).value;
    Held matched = Str("$&");
    Held text = Do(match, kMatchReplace1, {matched}, Allowed::Nothing).value;
    // A search that matched a UTF-8 conversion hands expansions back converted: the three bytes
    // of U+20AC come back as one byte (or two or four), not as they are. The offsets then count
    // bytes of a text this test cannot rebuild exactly (the conversion back may lose bytes).
    Held probe = Str("\xE2\x82\xAC");
    seen.exact = Text(Do(match, kMatchReplace1, {probe}, Allowed::Nothing).value).size() == 3;
    seen.subject = Text(subject);
    const std::string m = Text(text);
    seen.start = Do(match, kSubStart, {Value::Int(0)}, Allowed::Nothing).value.value().integer;
    EXPECT_GE(seen.start, 0) << where_;
    if (seen.exact) {
      EXPECT_LE(static_cast<size_t>(seen.start) + m.size(), seen.subject.size()) << where_;
      if (seen.start >= 0 && static_cast<size_t>(seen.start) <= seen.subject.size()) {
        EXPECT_EQ(seen.subject.substr(seen.start, m.size()), m) << where_;
      }
    }
    seen.end = seen.start + static_cast<int32_t>(m.size());
    Held zero = Do(match, kSubString, {Value::Int(0)}, Allowed::Nothing).value;
    EXPECT_FALSE(zero.IsNil()) << where_;
    // Searched as given, the text of the whole match is the matched bytes themselves.
    if (given && *given == seen.subject) {
      EXPECT_EQ(Text(zero), m) << where_;
    }
    // Text handed back in a single-byte encoding is never longer than its UTF-8 form; UTF-16
    // text may be.
    if (seen.exact && (targetEncoding < 0x100 || targetEncoding > 0x1FF)) {
      EXPECT_LE(static_cast<size_t>(seen.start) + Text(zero).size(), seen.subject.size())
          << where_;
    }
    // Every group lies inside the subject or took no part.
    for (int32_t g = 1; g < n; ++g) {
      const int32_t s = Do(match, kSubStart, {Value::Int(g)}, Allowed::Nothing).value.value().integer;
      EXPECT_GE(s, -1) << where_;
      if (seen.exact) {
        EXPECT_LE(s, static_cast<int32_t>(seen.subject.size())) << where_;
      }
      Held group = Do(match, kSubString, {Value::Int(g)}, Allowed::Nothing).value;
      if (s == -1) {
        EXPECT_EQ(Text(group), "") << where_;
      }
    }
    Log("m" + std::to_string(n) + "@" + std::to_string(seen.start) + "-" +
        std::to_string(seen.end));
    LogBytes(seen.subject);
    return seen;
  }

  // One scenario: a RegEx, its matches and a random sequence of calls. Returns the transcript.
  std::string Scenario(uint64_t seed) {
    Random r(seed);
    log_.clear();
    raisedBefore_ = host.RaisedCount();
    where_ = "seed " + std::to_string(seed);
    {
      Held regex = host.New("RegEx");
      uint32_t targetEncoding = kUTF8;
      std::vector<Held> matches;
      std::vector<Held> keep;  // free-standing options objects and strings a step keeps alive
      auto newPattern = [&] {
        const uint32_t encoding = NewEncoding(r);
        const std::string pattern =
            r.OneIn(2) ? NewPattern(r, 5, 2) : NewPattern(r, 3, static_cast<int>(r.Below(2)));
        Held text = Str(pattern, encoding);
        EXPECT_TRUE(host.Set(regex, "SearchPattern", text).ok());
        where_ += " | pattern " + std::to_string(encoding);
        LogBytes(pattern);
      };
      auto newTemplate = [&] {
        if (r.OneIn(10)) {
          EXPECT_TRUE(host.Set(regex, "ReplacementPattern", Value::Nil()).ok());
          return;
        }
        Held text = Str(NewTemplate(r), NewEncoding(r));
        EXPECT_TRUE(host.Set(regex, "ReplacementPattern", text).ok());
      };
      newPattern();
      if (r.OneIn(2)) newTemplate();

      const int steps = r.Between(1, 12);
      for (int step = 0; step < steps; ++step) {
        where_ = "seed " + std::to_string(seed) + " step " + std::to_string(step);
        const uint32_t action = r.Below(regex.IsNil() ? 4 : 24);
        if (regex.IsNil() || action < 4) {
          // Work on a match, also after its RegEx is gone.
          if (matches.empty()) continue;
          const Held& match = matches[r.Below(static_cast<uint32_t>(matches.size()))];
          int32_t number = r.Between(-2, 52);
          if (r.OneIn(10)) number = r.OneIn(2) ? INT32_MIN : INT32_MAX;
          switch (r.Below(5)) {
            case 0: {
              Held s = Do(match, kSubString, {Value::Int(number)}, Allowed::MatchNumber).value;
              EXPECT_FALSE(s.IsNil());
              LogBytes(Text(s));
              break;
            }
            case 1:
              Log(std::to_string(
                  Do(match, kSubStart, {Value::Int(number)}, Allowed::MatchNumber).value.value().integer));
              break;
            case 2: {
              Held s = Do(match, kMatchReplace0, {}, Allowed::Nothing).value;
              EXPECT_FALSE(s.IsNil());
              LogBytes(Text(s));
              break;
            }
            case 3: {
              Held t = Str(NewTemplate(r), NewEncoding(r));
              Held s = Do(match, kMatchReplace1, {t}, Allowed::Nothing).value;
              EXPECT_FALSE(s.IsNil());
              LogBytes(Text(s));
              break;
            }
            default:
              Log(std::to_string(Integer(match, "SubExpressionCount")));
              break;
          }
          continue;
        }
        switch (action) {
          case 4: case 5: case 6: case 7: case 8: case 9: {
            // A search: with a new target, a new target and start, or again.
            const uint32_t form = r.Below(3);
            Held match;
            std::string bytes;
            if (form == 2) {
              if (r.OneIn(3)) SetProperty(regex, "SearchStartPosition", Value::Int(NewPosition(r, 30)));
              match = Do(regex, kSearch0, {}, Allowed::SearchOrReplace).value;
            } else {
              targetEncoding = NewEncoding(r);
              bytes = NewTarget(r);
              Held target = r.OneIn(20) ? Held() : Str(bytes, targetEncoding);
              if (target.IsNil()) targetEncoding = refhost::kEncUnknown;
              if (form == 0) {
                match = Do(regex, kSearch1, {target}, Allowed::SearchOrReplace).value;
              } else {
                const int32_t start = NewPosition(r, static_cast<int32_t>(bytes.size()));
                match = Do(regex, kSearch2, {target, Value::Int(start)}, Allowed::SearchOrReplace).value;
              }
            }
            if (match.IsNil()) {
              Log("nil");
              break;
            }
            const Seen seen = CheckMatch(match, targetEncoding, form == 2 ? nullptr : &bytes);
            // The start moves to the end of the match.
            if (seen.exact) {
              EXPECT_EQ(Start(regex), seen.end) << where_;
            }
            // The next search finds its match at or after that end, or nothing; an empty match
            // is found again.
            if (r.OneIn(2)) {
              Held next = Do(regex, kSearch0, {}, Allowed::SearchOrReplace).value;
              if (!next.IsNil()) {
                const Seen again = CheckMatch(next, targetEncoding);
                if (seen.exact) {
                  EXPECT_GE(again.start, seen.end) << where_;
                }
                if (seen.exact && again.exact && seen.start == seen.end) {
                  EXPECT_EQ(again.start, seen.start) << where_;
                  EXPECT_EQ(again.end, seen.end) << where_;
                }
                matches.push_back(std::move(next));
              } else {
                Log("nil");
              }
            }
            matches.push_back(std::move(match));
            break;
          }
          case 10: case 11: case 12: case 13: {
            const uint32_t form = r.Below(3);
            Result replaced;
            if (form == 2) {
              if (r.OneIn(3)) SetProperty(regex, "SearchStartPosition", Value::Int(NewPosition(r, 30)));
              replaced = Do(regex, kReplace0, {}, Allowed::SearchOrReplace);
            } else {
              targetEncoding = NewEncoding(r);
              const std::string bytes = NewTarget(r);
              Held target = r.OneIn(20) ? Held() : Str(bytes, targetEncoding);
              if (form == 0) {
                replaced = Do(regex, kReplace1, {target}, Allowed::SearchOrReplace);
              } else {
                const int32_t start = NewPosition(r, static_cast<int32_t>(bytes.size()));
                replaced = Do(regex, kReplace2, {target, Value::Int(start)}, Allowed::SearchOrReplace);
              }
            }
            if (replaced.value.IsNil()) {
              Log("nil");
            } else {
              LogBytes(Text(replaced.value));
            }
            Log(std::to_string(Start(regex)));
            break;
          }
          case 14: newPattern(); break;
          case 15: newTemplate(); break;
          case 16: {
            // A setting of the RegEx's own options, changed in place.
            Result options = host.Get(regex, "Options");
            EXPECT_TRUE(options.ok());
            if (options.value.IsNil()) break;
            if (r.OneIn(4)) {
              SetProperty(options.value, "LineEndType", Value::Int(NewLineEndType(r)));
            } else {
              SetProperty(options.value, r.Pick(kBooleanOptions), Value::Bool(r.OneIn(2)));
            }
            if (r.OneIn(8)) keep.push_back(std::move(options.value));  // outlives the RegEx
            break;
          }
          case 17: {
            // A boolean byte a host program wrote as something other than 0 or 1.
            Result options = host.Get(regex, "Options");
            if (!options.ok() || options.value.IsNil()) break;
            const std::optional<refhost::ClassView> view = host.FindClass("RegExOptions");
            if (!view) break;
            const refhost::PropertyView& p = view->properties[r.Below(8)];
            auto* data = static_cast<unsigned char*>(host.ClassData(options.value, "RegExOptions"));
            if (data && p.type == "Boolean") data[p.parameter] = static_cast<unsigned char>(r.Below(256));
            break;
          }
          case 18: {
            // A free-standing options object with random settings, assigned to Options.
            Held options = host.New("RegExOptions");
            for (const char* name : kBooleanOptions) {
              if (r.OneIn(2)) SetProperty(options, name, Value::Bool(r.OneIn(2)));
            }
            if (r.OneIn(2)) SetProperty(options, "LineEndType", Value::Int(NewLineEndType(r)));
            SetProperty(regex, "Options", r.OneIn(10) ? Value::Obj(nullptr) : options.value());
            if (r.OneIn(2)) {
              SetProperty(options, r.Pick(kBooleanOptions), Value::Bool(r.OneIn(2)));
              keep.push_back(std::move(options));
            }
            break;
          }
          case 19:
            SetProperty(regex, "SearchStartPosition", Value::Int(NewPosition(r, 30)));
            break;
          case 20: {
            Result p = host.Get(regex, "SearchPattern");
            Result t = host.Get(regex, "ReplacementPattern");
            EXPECT_TRUE(p.ok() && t.ok());
            Log(std::to_string(Start(regex)));
            break;
          }
          case 21:
            // The RegEx goes; its matches stay.
            regex.Reset();
            Log("gone");
            break;
          default: {
            // Replacing all matches against replacing one at a time.
            if (r.OneIn(2)) {
              CompareReplaceAll(r);
            } else {
              CompareReplaceAllStepByStep(r);
            }
            break;
          }
        }
        EXPECT_FALSE(host.ExceptionPending()) << where_;
      }
    }
    // The counts alone: the full report walks every string the host ever made.
    host.Sweep();
    if (host.LiveStrings() != 0 || host.LiveObjects() != 0 || !host.Errors().empty()) {
      ADD_FAILURE() << where_ << "\n" << host.Check().Describe();
    }
    return log_;
  }

  // For matches that are never empty (MatchEmpty off) and templates that always insert a byte,
  // ReplaceAllMatches gives the text and start that single Replace() calls give when repeated
  // until one finds nothing. All three strings share one tag, so no step converts the text and
  // both results keep the same encoding.
  void CompareReplaceAll(Random& r) {
    static const uint32_t kSameTags[] = {0x0, 0x201, 0x500, kUTF8};
    const uint32_t encoding = r.Pick(kSameTags);
    const std::string pattern = NewPattern(r, 4, 2);
    const std::string replacement = "#" + NewTemplate(r);
    const std::string text = NewTarget(r);
    const int32_t start = NewPosition(r, static_cast<int32_t>(text.size()));
    const bool caseSensitive = r.OneIn(2);
    const int32_t lineEnd = NewLineEndType(r);

    auto prepare = [&](bool all) {
      Held regex = NewRegEx(pattern, encoding);
      SetTemplate(regex, replacement, encoding);
      SetOption(regex, "MatchEmpty", Value::Bool(false));
      SetOption(regex, "CaseSensitive", Value::Bool(caseSensitive));
      SetOption(regex, "LineEndType", Value::Int(lineEnd));
      SetOption(regex, "ReplaceAllMatches", Value::Bool(all));
      return regex;
    };
    Held target = Str(text, encoding);
    Held all = prepare(true);
    lastRaised_ = host.RaisedCount();
    Held together = Do(all, kReplace2, {target, Value::Int(start)}, Allowed::SearchOrReplace).value;
    const bool allFailed = raisedBefore_ != lastRaised_;
    lastRaised_ = raisedBefore_;

    Held single = prepare(false);
    Held stepped = Do(single, kReplace2, {target, Value::Int(start)}, Allowed::SearchOrReplace).value;
    for (int steps = 0; steps < 200 && raisedBefore_ == lastRaised_; ++steps) {
      const int32_t before = Start(single);
      stepped = Do(single, kReplace0, {}, Allowed::SearchOrReplace).value;
      if (Start(single) == before) break;
    }
    const bool singleFailed = raisedBefore_ != lastRaised_;
    lastRaised_ = raisedBefore_;
    if (allFailed || singleFailed) return;  // a compile error or a limit: nothing to compare
    const std::string what = where_ + " replace all: pattern " + std::to_string(encoding);
    EXPECT_EQ(Text(together), Text(stepped)) << what;
    EXPECT_EQ(Start(all), Start(single)) << what;
    Log("all");
    LogBytes(Text(together));
  }

  // Any pattern, template and MatchEmpty setting: replacing all matches is one replacement after
  // another, each from where the last ended, until one finds nothing. A search from the same
  // place tells, before each single Replace(), whether the match it will replace is empty; the
  // search's move of the start is undone before the Replace().
  void CompareReplaceAllStepByStep(Random& r) {
    static const uint32_t kSameTags[] = {0x0, 0x201, 0x500, kUTF8};
    const uint32_t encoding = r.Pick(kSameTags);
    const std::string pattern = NewPattern(r, 4, 2);
    const std::string replacement = NewTemplate(r);
    const std::string text = NewTarget(r);
    const int32_t start = NewPosition(r, static_cast<int32_t>(text.size()));
    const bool matchEmpty = !r.OneIn(3);
    const bool oneLine = r.OneIn(3);
    const int32_t lineEnd = NewLineEndType(r);

    auto prepare = [&](bool all) {
      Held regex = NewRegEx(pattern, encoding);
      SetTemplate(regex, replacement, encoding);
      SetOption(regex, "MatchEmpty", Value::Bool(matchEmpty));
      SetOption(regex, "TreatTargetAsOneLine", Value::Bool(oneLine));
      SetOption(regex, "LineEndType", Value::Int(lineEnd));
      SetOption(regex, "ReplaceAllMatches", Value::Bool(all));
      return regex;
    };
    Held target = Str(text, encoding);
    Held all = prepare(true);
    lastRaised_ = host.RaisedCount();
    Held together = Do(all, kReplace2, {target, Value::Int(start)}, Allowed::SearchOrReplace).value;
    const bool allFailed = raisedBefore_ != lastRaised_;
    lastRaised_ = raisedBefore_;

    // The model: single Replace calls. After an empty match the next match is looked for at the
    // same place but must not be empty there (a search with MatchEmpty off that finds a match
    // starting right there); failing that, the search goes on one byte further, which the
    // classes move on to the next character in UTF-8 mode.
    Held single = prepare(false);
    Held stepped;
    bool singleFailed = false;
    int32_t position = start;
    int32_t replacedEnd = start;  // where the last replacement ended
    bool afterEmpty = false;
    for (int steps = 0; steps < 400; ++steps) {
      if (afterEmpty) {
        afterEmpty = false;
        SetOption(single, "MatchEmpty", Value::Bool(false));
        SetProperty(single, "SearchStartPosition", Value::Int(position));
        Held other = Do(single, kSearch0, {}, Allowed::SearchOrReplace).value;
        singleFailed = raisedBefore_ != lastRaised_;
        const bool here =
            !singleFailed && !other.IsNil() &&
            Do(other, kSubStart, {Value::Int(0)}, Allowed::Nothing).value.value().integer == position;
        if (here) {
          SetProperty(single, "SearchStartPosition", Value::Int(position));
          stepped = Do(single, kReplace0, {}, Allowed::SearchOrReplace).value;
          singleFailed = raisedBefore_ != lastRaised_;
        }
        SetOption(single, "MatchEmpty", Value::Bool(matchEmpty));
        if (singleFailed) break;
        if (here) {
          position = replacedEnd = Start(single);
          continue;
        }
        ++position;
      }
      Held match;
      if (steps == 0) {
        match = Do(single, kSearch2, {target, Value::Int(position)}, Allowed::SearchOrReplace).value;
      } else {
        SetProperty(single, "SearchStartPosition", Value::Int(position));
        match = Do(single, kSearch0, {}, Allowed::SearchOrReplace).value;
      }
      singleFailed = raisedBefore_ != lastRaised_;
      if (singleFailed) break;
      if (match.IsNil()) {
        // Nothing more to replace: the text stands as the last step left it.
        if (steps == 0) {
          stepped = Do(single, kReplace2, {target, Value::Int(position)}, Allowed::SearchOrReplace).value;
          singleFailed = raisedBefore_ != lastRaised_;
        }
        break;
      }
      Held matched = Str("$&");
      const bool empty = Text(Do(match, kMatchReplace1, {matched}, Allowed::Nothing).value).empty();
      if (steps == 0) {
        stepped = Do(single, kReplace2, {target, Value::Int(position)}, Allowed::SearchOrReplace).value;
      } else {
        SetProperty(single, "SearchStartPosition", Value::Int(position));
        stepped = Do(single, kReplace0, {}, Allowed::SearchOrReplace).value;
      }
      singleFailed = raisedBefore_ != lastRaised_;
      if (singleFailed) break;
      position = replacedEnd = Start(single);
      afterEmpty = empty;
    }
    lastRaised_ = raisedBefore_;
    if (allFailed || singleFailed) return;
    const std::string what = where_ + " replace all step by step: pattern " + std::to_string(encoding);
    if (stepped.IsNil()) {
      ADD_FAILURE() << what;
      return;
    }
    // A zero byte ends the plain-ASCII scan of a target tagged UTF-8: once a step has written one
    // before the first byte of 128 or more, the next single step runs in byte mode while the
    // one-pass replacement keeps the mode it chose for the whole text.
    if (encoding == kUTF8 && Text(together).find('\0') != std::string::npos) return;
    EXPECT_EQ(Text(together), Text(stepped)) << what;
    EXPECT_EQ(Start(all), replacedEnd) << what;
    Log("steps");
    LogBytes(Text(together));
  }

  std::string log_;
  std::string where_;
  size_t raisedBefore_ = 0;
  size_t lastRaised_ = 0;
};

TEST_F(StressTest, RandomScenariosKeepTheClassesSound) {
  const uint64_t kSeeds[] = {1, 0x5EED, 20240611};
  const int kScenarios = 1500;
  for (uint64_t base : kSeeds) {
    for (int i = 0; i < kScenarios; ++i) {
      const uint64_t seed = base * 1000003 + static_cast<uint64_t>(i);
      lastRaised_ = host.RaisedCount();
      const std::string first = Scenario(seed);
      lastRaised_ = host.RaisedCount();
      const std::string second = Scenario(seed);
      EXPECT_EQ(first, second) << "seed " << seed;
      if (HasFailure()) return;  // the first failing seed is the one to reduce
    }
  }
}

}  // namespace
}  // namespace vusk::classes_test
