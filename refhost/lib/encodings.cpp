// Conversion between the encodings the host knows, with glibc's iconv. Text is decoded to UTF-32
// first and then encoded, so that an undecodable input unit (it becomes U+FFFD) and an
// unrepresentable character (it becomes '?') are each handled in one place and never stop a
// conversion.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "host_state.h"

namespace vusk::refhost {
namespace {

struct EncodingRow {
  uint32_t id;
  const char* iconvName;
};
// The identifiers the host converts; the UTF-16 range is handled apart.
const EncodingRow kEncodings[] = {
    {kEncMacRoman, "MACINTOSH"},
    {kEncLatin1, "ISO-8859-1"},
    {kEncCP437, "CP437"},
    {kEncCP1252, "CP1252"},
    {kEncASCII, "ASCII"},
    {kEncUTF8, "UTF-8"},
};

constexpr const char* kUTF16 = "UTF-16LE";
constexpr const char* kPivot = "UTF-32LE";

bool IsUTF16(uint32_t id) { return id >= kEncUTF16 && id <= kEncUTF16Last; }

// One iconv pass, fed piece by piece. On an input it cannot take it appends `replacement` and
// skips `skip` input bytes (or the rest, when fewer remain); a sequence cut off at the end of a
// piece waits for the next piece, and counts as one it cannot take only at the end of the input.
class Pass {
 public:
  Pass(const char* from, const char* to, size_t skip, std::string_view replacement)
      : cd_(iconv_open(to, from)), skip_(skip), replacement_(replacement) {}
  ~Pass() {
    if (ok()) iconv_close(cd_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts from `in` on, appending to `out`, and returns how many input bytes it took.
  size_t Feed(std::string_view in, bool final, std::string& out) {
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char chunk[4096];
    while (inLeft > 0) {
      char* outPtr = chunk;
      size_t outLeft = sizeof chunk;
      size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      int error = (rc == static_cast<size_t>(-1)) ? errno : 0;
      out.append(chunk, static_cast<size_t>(outPtr - chunk));
      if (error == E2BIG) continue;
      if (error == EINVAL && !final) break;
      if (error == EILSEQ || error == EINVAL) {
        out.append(replacement_);
        size_t n = inLeft < skip_ ? inLeft : skip_;
        inPtr += n;
        inLeft -= n;
        continue;
      }
      if (error != 0) break;
    }
    return in.size() - inLeft;
  }

  // Flushes any shift state.
  void Finish(std::string& out) {
    char chunk[64];
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(chunk, static_cast<size_t>(outPtr - chunk));
  }

 private:
  iconv_t cd_;
  size_t skip_;
  std::string_view replacement_;
};

bool AllBelow0x80(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

const char* IconvName(uint32_t encoding) {
  if (IsUTF16(encoding)) return kUTF16;
  for (const EncodingRow& row : kEncodings)
    if (row.id == encoding) return row.iconvName;
  return nullptr;
}

bool ConvertPieces(std::string_view bytes, uint32_t from, uint32_t to,
                   const std::function<void(std::string_view)>& emit) {
  const char* fromName = IconvName(from);
  const char* toName = IconvName(to);
  if (!fromName || !toName || std::strcmp(fromName, toName) == 0) return false;
  // All the known single-byte encodings and UTF-8 agree on bytes below 0x80.
  if (!IsUTF16(from) && !IsUTF16(to) && AllBelow0x80(bytes)) return false;

  static const char kFFFD[4] = {'\xFD', '\xFF', 0, 0};  // U+FFFD in UTF-32LE
  const std::string question = IsUTF16(to) ? std::string("?\0", 2) : std::string("?");
  Pass decode(fromName, kPivot, IsUTF16(from) ? 2 : 1, std::string_view(kFFFD, 4));
  Pass encode(kPivot, toName, 4, question);
  if (!decode.ok() || !encode.ok()) return false;
  // The text goes through the pivot a piece at a time, so that the pivot (four bytes a character)
  // never holds more than one piece.
  constexpr size_t kPiece = 1 << 16;
  std::string pivot, out;
  for (size_t at = 0; at < bytes.size();) {
    const size_t piece = std::min(kPiece, bytes.size() - at);
    const bool final = at + piece == bytes.size();
    pivot.clear();
    size_t taken = decode.Feed(bytes.substr(at, piece), final, pivot);
    // A piece that held only the start of a sequence takes the next piece along.
    if (taken == 0 && !final)
      taken = decode.Feed(bytes.substr(at, std::min(2 * kPiece, bytes.size() - at)),
                          at + 2 * kPiece >= bytes.size(), pivot);
    if (taken == 0) break;
    at += taken;
    out.clear();
    encode.Feed(pivot, true, out);
    emit(out);
  }
  pivot.clear();
  decode.Finish(pivot);
  out.clear();
  encode.Feed(pivot, true, out);
  encode.Finish(out);
  emit(out);
  return true;
}

namespace {

struct NamedEncoding {
  const char* name;  // the first name of an identifier is its own
  uint32_t encoding;
};
constexpr NamedEncoding kEncodingNames[] = {
    {"utf-8", kEncUTF8},       {"utf8", kEncUTF8},           {"macroman", kEncMacRoman},
    {"mac", kEncMacRoman},     {"latin1", kEncLatin1},       {"latin-1", kEncLatin1},
    {"iso-8859-1", kEncLatin1}, {"cp1252", kEncCP1252},      {"windows-1252", kEncCP1252},
    {"cp437", kEncCP437},      {"ascii", kEncASCII},         {"utf-16", kEncUTF16},
    {"unknown", kEncUnknown},
};

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::optional<uint32_t> EncodingByName(std::string_view name) {
  for (const NamedEncoding& row : kEncodingNames)
    if (SameNameIgnoringCase(name, row.name)) return row.encoding;
  return std::nullopt;
}

std::string EncodingName(uint32_t encoding) {
  for (const NamedEncoding& row : kEncodingNames)
    if (row.encoding == encoding) return row.name;
  return std::to_string(encoding);
}

std::string ConvertBytes(std::string_view bytes, uint32_t from, uint32_t to) {
  std::string out;
  if (!ConvertPieces(bytes, from, to, [&](std::string_view piece) { out.append(piece); }))
    return std::string(bytes);
  return out;
}

}  // namespace vusk::refhost
