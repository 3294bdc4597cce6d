// The study record: a map of the bytes with which a match can begin.
#ifndef VUSK_ENGINE_COMPILE_STUDY_H
#define VUSK_ENGINE_COMPILE_STUDY_H

#include <stdint.h>

#include "vre.h"

inline constexpr uint8_t kStudyHasStartBitmap = 0x01;

struct StudyData {
  uint8_t flags;           // kStudyHasStartBitmap
  uint8_t startBitmap[32]; // bit (c & 7) of byte (c >> 3) set when byte c can begin a match
};

#endif  // VUSK_ENGINE_COMPILE_STUDY_H
