// Character tables: one read-only 1088-byte block of four tables. All character knowledge of the
// engine (case, classes, metacharacters) is read from the tables a pattern was compiled with; the
// standard library's classification functions are never used.
#ifndef VUSK_ENGINE_COMPILE_CHAR_TABLES_H
#define VUSK_ENGINE_COMPILE_CHAR_TABLES_H

#include <stdint.h>

#include "vre.h"

namespace vre {

// Distances of the four tables from the start of the block.
inline constexpr int kLowerCaseOffset = 0;
inline constexpr int kFlipCaseOffset = 256;
inline constexpr int kClassBitmapsOffset = 512;
inline constexpr int kCharTypeOffset = 832;
inline constexpr int kTablesSize = 1088;

// Character-type bits of CharTypeTable.
inline constexpr uint8_t kCharSpace = 0x01;
inline constexpr uint8_t kCharLetter = 0x02;
inline constexpr uint8_t kCharDigit = 0x04;
inline constexpr uint8_t kCharHexDigit = 0x08;
inline constexpr uint8_t kCharWord = 0x10;
inline constexpr uint8_t kCharMeta = 0x80;

// Positions of the ten 32-byte bitmaps inside ClassBitmaps.
inline constexpr int kBitmapSpace = 0;
inline constexpr int kBitmapHexDigit = 32;
inline constexpr int kBitmapDigit = 64;
inline constexpr int kBitmapUpper = 96;
inline constexpr int kBitmapLower = 128;
inline constexpr int kBitmapWord = 160;
inline constexpr int kBitmapGraph = 192;
inline constexpr int kBitmapPrint = 224;
inline constexpr int kBitmapPunct = 256;
inline constexpr int kBitmapControl = 288;

// The built-in tables: C locale below 128, Mac OS Roman above.
extern const CharTables kDefaultTables[kTablesSize];

// The four parts of a table block, as the compiler context and the matcher hold them.
struct TableView {
  const uint8_t* lowerCase;
  const uint8_t* flipCase;
  const uint8_t* classBitmaps;
  const uint8_t* charType;
};

inline TableView ViewTables(const CharTables* tables) {
  return TableView{tables + kLowerCaseOffset, tables + kFlipCaseOffset,
                   tables + kClassBitmapsOffset, tables + kCharTypeOffset};
}

}  // namespace vre

#endif  // VUSK_ENGINE_COMPILE_CHAR_TABLES_H
