// Transitional: the engine's compile, match and expand entries are being written in parallel. Until
// their definitions are in the tree, these weak ones let the plug-in link; they refuse every
// pattern and find nothing. The linker takes the engine's own definitions over these as soon as
// they exist, and this file goes away then.
#include "vre.h"

extern "C" {

__attribute__((weak)) CompiledPattern* vre_compile(const char*, int, const char** errorText,
                                                   int* errorOffset, const CharTables*) {
  if (errorText) *errorText = "pattern compiler not built";
  if (errorOffset) *errorOffset = 0;
  return nullptr;
}

__attribute__((weak)) int vre_exec(const CompiledPattern*, const StudyData*, const char*, int, int,
                                   int, int*, int) {
  return ResultNoMatch;
}

__attribute__((weak)) char* vre_expand(const char*, int*, const char*, int, int, int*, int*) {
  return nullptr;
}

}  // extern "C"
