// Conversion between the encodings the host knows, with glibc's iconv. Text is decoded to UTF-32
// first and then encoded, so that an undecodable input unit (it becomes U+FFFD) and an
// unrepresentable character (it becomes '?') are each handled in one place and never stop a
// conversion.
#include <iconv.h>

#include <cerrno>
#include <cstring>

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

// Runs one iconv pass over `in`. On an input it cannot take, appends `replacement` and skips
// `skip` input bytes (or the rest, when fewer remain).
bool Pass(const char* from, const char* to, std::string_view in, size_t skip,
          std::string_view replacement, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  out.reserve(in.size() * 4 + 16);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char chunk[4096];
  while (inLeft > 0) {
    char* outPtr = chunk;
    size_t outLeft = sizeof chunk;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int error = (rc == static_cast<size_t>(-1)) ? errno : 0;
    out.append(chunk, static_cast<size_t>(outPtr - chunk));
    if (error == E2BIG) continue;
    if (error == EILSEQ || error == EINVAL) {
      out.append(replacement);
      size_t n = inLeft < skip ? inLeft : skip;
      inPtr += n;
      inLeft -= n;
      continue;
    }
    if (error != 0) break;
  }
  // Flush any shift state.
  char* outPtr = chunk;
  size_t outLeft = sizeof chunk;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(chunk, static_cast<size_t>(outPtr - chunk));
  iconv_close(cd);
  return true;
}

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

std::string ConvertBytes(std::string_view bytes, uint32_t from, uint32_t to) {
  const char* fromName = IconvName(from);
  const char* toName = IconvName(to);
  if (!fromName || !toName || std::strcmp(fromName, toName) == 0) return std::string(bytes);
  // All the known single-byte encodings and UTF-8 agree on bytes below 0x80.
  if (!IsUTF16(from) && !IsUTF16(to) && AllBelow0x80(bytes)) return std::string(bytes);

  static const char kFFFD[4] = {'\xFD', '\xFF', 0, 0};  // U+FFFD in UTF-32LE
  std::string pivot;
  if (!Pass(fromName, kPivot, bytes, IsUTF16(from) ? 2 : 1, std::string_view(kFFFD, 4), pivot))
    return std::string(bytes);
  std::string question = IsUTF16(to) ? std::string("?\0", 2) : std::string("?");
  std::string out;
  if (!Pass(kPivot, toName, pivot, 4, question, out)) return std::string(bytes);
  return out;
}

}  // namespace vusk::refhost
