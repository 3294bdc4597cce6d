// The library peers of the comparison: Boost.Regex, Oniguruma, RE2 and std::regex. Each is built
// only when its library was found; none of them is ever linked into the plug-in.
#include "peers.h"

#include <regex>

#ifdef VUSK_HAVE_BOOST
#include <boost/regex.hpp>
#endif
#ifdef VUSK_HAVE_ONIG
#include <oniguruma.h>
#endif
#ifdef VUSK_HAVE_RE2
#include <re2/re2.h>
#endif

namespace compare {

namespace {

// Moves a scan on past a match: to its end, or one byte further after an empty match.
inline size_t NextStart(size_t start, size_t end) { return end > start ? end : end + 1; }

// ---- std::regex ---------------------------------------------------------------------------------

struct StdCompiled {
  std::regex regex;
};

// Builds the regex inside the try, since std::regex reports a bad pattern by throwing.
// `query.dotAll` is not read: the ECMAScript grammar here has no such flag, so a workload that
// needs it must spell it out in `crEndsLinePattern`.
void* StdCompile(const Query& query, std::string* error) {
  auto flags = std::regex::ECMAScript | std::regex::optimize;
  if (query.caseless) flags |= std::regex::icase;
  if (query.multiline) flags |= std::regex::multiline;
  const std::string& pattern =
      query.crEndsLinePattern.empty() ? query.pattern : query.crEndsLinePattern;
  try {
    return new StdCompiled{std::regex(pattern, flags)};
  } catch (const std::regex_error& e) {
    *error = e.what();
    return nullptr;
  }
}

bool StdCount(void* compiled, const std::string& haystack, Tally* tally, std::string* error) {
  const std::regex& regex = static_cast<StdCompiled*>(compiled)->regex;
  const char* begin = haystack.data();
  const char* end = begin + haystack.size();
  std::cmatch m;
  size_t start = 0;
  try {
    // Runs up to and including the end, so an empty match there counts. NextStart then gives size
    // + 1 and the loop stops.
    while (start <= haystack.size()) {
      // After the first match the search begins in the middle of the text. This flag says that the
      // byte before it may be read, so `^` and `\b` judge by the real neighbour and do not take
      // the new start for the start of the text.
      auto flags = start > 0 ? std::regex_constants::match_prev_avail
                             : std::regex_constants::match_default;
      if (!std::regex_search(begin + start, end, m, regex, flags)) break;
      // Measured from the start of the haystack and not from `begin + start`, because `start`
      // itself counts from there.
      const size_t from = static_cast<size_t>(m[0].first - begin);
      const size_t to = static_cast<size_t>(m[0].second - begin);
      ++tally->matches;
      tally->length += static_cast<long long>(to - from);
      start = NextStart(from, to);
    }
  } catch (const std::regex_error& e) {
    *error = e.what();
    return false;
  }
  return true;
}

void StdRelease(void* compiled) { delete static_cast<StdCompiled*>(compiled); }

// ---- Boost.Regex --------------------------------------------------------------------------------

#ifdef VUSK_HAVE_BOOST
struct BoostCompiled {
  boost::regex regex;
};

void* BoostCompile(const Query& query, std::string* error) {
  // One of the two modes is always set, so the pattern settles what the dot does with line ends
  // and the flags of the search do not.
  auto flags = boost::regex::perl | (query.dotAll ? boost::regex::mod_s : boost::regex::no_mod_s);
  if (query.caseless) flags |= boost::regex::icase;
  // Boost's Perl syntax lets `^` and `$` match at inner line ends unless told otherwise, so the
  // flag is needed for the single-line case, the reverse of StdCompile.
  if (!query.multiline) flags |= boost::regex::no_mod_m;
  // Boost's dot and anchors also treat a carriage return as a line end, so it takes the same
  // replacement pattern as std::regex.
  const std::string& pattern =
      query.crEndsLinePattern.empty() ? query.pattern : query.crEndsLinePattern;
  try {
    return new BoostCompiled{boost::regex(pattern, flags)};
  } catch (const std::exception& e) {
    *error = e.what();
    return nullptr;
  }
}

// The same scan as StdCount. The handler catches every std::exception, so a search that Boost
// abandons makes this one cell an error and does not end the measurement process.
bool BoostCount(void* compiled, const std::string& haystack, Tally* tally, std::string* error) {
  const boost::regex& regex = static_cast<BoostCompiled*>(compiled)->regex;
  const char* begin = haystack.data();
  const char* end = begin + haystack.size();
  boost::cmatch m;
  size_t start = 0;
  try {
    while (start <= haystack.size()) {
      auto flags = start > 0 ? boost::match_prev_avail : boost::match_default;
      if (!boost::regex_search(begin + start, end, m, regex, flags)) break;
      const size_t from = static_cast<size_t>(m[0].first - begin);
      const size_t to = static_cast<size_t>(m[0].second - begin);
      ++tally->matches;
      tally->length += static_cast<long long>(to - from);
      start = NextStart(from, to);
    }
  } catch (const std::exception& e) {
    *error = e.what();  // Boost gives up on runaway backtracking with an exception
    return false;
  }
  return true;
}

void BoostRelease(void* compiled) { delete static_cast<BoostCompiled*>(compiled); }
#endif

// ---- Oniguruma ----------------------------------------------------------------------------------

#ifdef VUSK_HAVE_ONIG
struct OnigCompiled {
  // Both are owned by the handle. The region is written by every search and reused, so one handle
  // must not serve two searches at once.
  regex_t* regex;
  OnigRegion* region;
};

void* OnigCompile(const Query& query, std::string* error) {
  // The library is initialised once per process, on the first compile.
  static bool initialised = [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_ASCII};
    onig_initialize(encodings, 1);
    return true;
  }();
  (void)initialised;
  // In Oniguruma's terms ONIG_OPTION_MULTILINE is dot-all; `^` always works at every line, and
  // the Perl syntax's single-line `$` is negated for a multi-line search.
  OnigOptionType options = ONIG_OPTION_NONE;
  if (query.caseless) options |= ONIG_OPTION_IGNORECASE;
  if (query.dotAll) options |= ONIG_OPTION_MULTILINE;
  if (query.multiline) options |= ONIG_OPTION_NEGATE_SINGLELINE;
  const auto* pattern = reinterpret_cast<const OnigUChar*>(query.pattern.data());
  regex_t* regex = nullptr;
  OnigErrorInfo info;
  // Takes the pattern as a begin and end pointer, so its length comes from the string and not from
  // a terminating zero. On failure `info` holds the details that the error text is built from, and
  // no handle is created.
  const int rc = onig_new(&regex, pattern, pattern + query.pattern.size(), options,
                          ONIG_ENCODING_ASCII, ONIG_SYNTAX_PERL, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(text, rc, &info);
    *error = reinterpret_cast<char*>(text);
    return nullptr;
  }
  return new OnigCompiled{regex, onig_region_new()};
}

bool OnigCount(void* compiled, const std::string& haystack, Tally* tally, std::string* error) {
  auto* c = static_cast<OnigCompiled*>(compiled);
  const auto* begin = reinterpret_cast<const OnigUChar*>(haystack.data());
  const auto* end = begin + haystack.size();
  size_t start = 0;
  while (start <= haystack.size()) {
    // Gets the whole text plus a separate start position, so `\b` and `^` see the bytes before the
    // start without a flag like match_prev_avail.
    const int at = onig_search(c->regex, begin, end, begin + start, end, c->region,
                               ONIG_OPTION_NONE);
    // ONIG_MISMATCH is itself negative, so it must be tested before the check for errors.
    if (at == ONIG_MISMATCH) break;
    if (at < 0) {
      OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(text, at);
      *error = reinterpret_cast<char*>(text);
      return false;
    }
    // Entry 0 of the region is the whole match, as offsets from `begin`.
    const size_t from = static_cast<size_t>(c->region->beg[0]);
    const size_t to = static_cast<size_t>(c->region->end[0]);
    ++tally->matches;
    tally->length += static_cast<long long>(to - from);
    start = NextStart(from, to);
  }
  return true;
}

void OnigRelease(void* compiled) {
  auto* c = static_cast<OnigCompiled*>(compiled);
  // The 1 asks for the region structure to be freed too, not just the arrays inside it.
  onig_region_free(c->region, 1);
  onig_free(c->regex);
  delete c;
}
#endif

// ---- RE2 ----------------------------------------------------------------------------------------

#ifdef VUSK_HAVE_RE2
void* Re2Compile(const Query& query, std::string* error) {
  RE2::Options options;
  // Bytes, as every other engine here, but for the UTF-8 workloads.
  options.set_encoding(query.utf8 ? RE2::Options::EncodingUTF8 : RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!query.caseless);
  options.set_dot_nl(query.dotAll);
  // RE2 would otherwise print pattern errors to standard error; here they are returned through
  // `*error`.
  options.set_log_errors(false);
  options.set_max_mem(int64_t{256} << 20);  // room for the large alternations
  const std::string& own = query.re2Pattern.empty() ? query.pattern : query.re2Pattern;
  // Multi-line mode is switched on inside the pattern: with RE2's default syntax, `^` and `$`
  // match at line ends only under `(?m)`.
  const std::string pattern = query.multiline ? "(?m)" + own : own;
  auto* re = new RE2(pattern, options);
  // RE2's constructor does not throw, so failure shows only here. The message is copied out before
  // the object is deleted.
  if (!re->ok()) {
    *error = re->error();
    delete re;
    return nullptr;
  }
  return re;
}

bool Re2Count(void* compiled, const std::string& haystack, Tally* tally, std::string*) {
  const RE2& re = *static_cast<RE2*>(compiled);
  // A view, not a copy: the haystack must outlive it, and the submatches below point into the same
  // bytes.
  re2::StringPiece text(haystack);
  // Every group's submatch, as vre_exec and the other peers report them: asked for the whole
  // match alone, RE2 would skip the work of finding the groups.
  std::vector<re2::StringPiece> m(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  size_t start = 0;
  while (start <= haystack.size()) {
    // The full text is passed with a start offset, so anchors and word boundaries still see what
    // comes before the start.
    if (!re.Match(text, start, haystack.size(), RE2::UNANCHORED, m.data(),
                  static_cast<int>(m.size()))) {
      break;
    }
    // A submatch is a pointer and a length, so its offset is the distance from the start of the
    // haystack.
    const size_t from = static_cast<size_t>(m[0].data() - haystack.data());
    const size_t to = from + m[0].size();
    ++tally->matches;
    tally->length += static_cast<long long>(to - from);
    start = NextStart(from, to);
  }
  return true;
}

void Re2Release(void* compiled) { delete static_cast<RE2*>(compiled); }
#endif

}  // namespace

// Returns the peers built into this program; std::regex is there in every build. The vector is
// static because the caller keeps pointers to its elements. The second field admits a peer to the
// fastest-backtracking ratio. RE2 has false there, since Main gives it a ratio of its own, found
// by the name "re2", so that name must not change.
const std::vector<Peer>& LinkedPeers() {
  static const std::vector<Peer> peers = {
#ifdef VUSK_HAVE_BOOST
      {"boost", true, BoostCompile, BoostCount, BoostRelease},
#endif
#ifdef VUSK_HAVE_ONIG
      {"onig", true, OnigCompile, OnigCount, OnigRelease},
#endif
#ifdef VUSK_HAVE_RE2
      {"re2", false, Re2Compile, Re2Count, Re2Release},
#endif
      {"std", true, StdCompile, StdCount, StdRelease},
  };
  return peers;
}

}  // namespace compare
