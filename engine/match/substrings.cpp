// Substrings of a match: the bytes of the subject between the offsets of one pair of the match
// vector, copied into the caller's buffer, into a block of their own, or all of them into one list
// block (count + 1 pointers, the last one null, then each string with a zero byte after it).
#include <stdint.h>
#include <string.h>

#include "vre.h"

namespace {

// Length of pair n: end minus start. A group that did not take part holds -1 in both offsets and
// so has length 0; offsets that run backwards are read as an empty string too.
int PairLength(const int* vector, int n) {
  const int length = vector[2 * n + 1] - vector[2 * n];
  return length > 0 ? length : 0;
}

// Copies pair n and a zero byte to `out`, which has room for them.
void CopyPair(const char* subject, const int* vector, int n, char* out) {
  const int length = PairLength(vector, n);
  if (length > 0) memcpy(out, subject + vector[2 * n], static_cast<size_t>(length));
  out[length] = '\0';
}

}  // namespace

extern "C" {

VRE_EXPORT int vre_copy_substring(const char* subject, const int* vector, int count, int number,
                                  char* buffer, int bufferSize) {
  if (number < 0 || number >= count) return ResultNoSuchGroup;
  const int length = PairLength(vector, number);
  if (bufferSize < length + 1) return ResultOutOfMemory;
  if (buffer == nullptr) return ResultMissingArgument;
  CopyPair(subject, vector, number, buffer);
  return length;
}

VRE_EXPORT int vre_get_substring(const char* subject, const int* vector, int count, int number,
                                 const char** result) {
  if (number < 0 || number >= count) return ResultNoSuchGroup;
  if (result == nullptr) return ResultMissingArgument;
  const int length = PairLength(vector, number);
  char* block = static_cast<char*>(vre_malloc(static_cast<size_t>(length) + 1));
  if (block == nullptr) return ResultOutOfMemory;
  CopyPair(subject, vector, number, block);
  *result = block;
  return length;
}

VRE_EXPORT int vre_get_substring_list(const char* subject, const int* vector, int count,
                                      const char*** result) {
  if (result == nullptr) return ResultMissingArgument;
  if (count < 0) count = 0;
  size_t size = sizeof(char*);  // the final null pointer
  for (int n = 0; n < count; ++n) {
    // Fifty copies of nearly 2 GiB each would wrap a 32-bit size: such a list cannot be had.
    const size_t entry = sizeof(char*) + static_cast<size_t>(PairLength(vector, n)) + 1;
    if (entry > SIZE_MAX - size) return ResultOutOfMemory;
    size += entry;
  }
  void* block = vre_malloc(size);
  if (block == nullptr) return ResultOutOfMemory;
  const char** pointers = static_cast<const char**>(block);
  char* text = reinterpret_cast<char*>(pointers + count + 1);
  for (int n = 0; n < count; ++n) {
    CopyPair(subject, vector, n, text);
    pointers[n] = text;
    text += PairLength(vector, n) + 1;
  }
  pointers[count] = nullptr;
  *result = pointers;
  return 0;
}

VRE_EXPORT void vre_free_substring(const char* string) {
  vre_free(const_cast<char*>(string));
}

VRE_EXPORT void vre_free_substring_list(const char** list) {
  vre_free(static_cast<void*>(list));
}

}  // extern "C"
