// Public interface of the VUSK regular-expression engine.
//
// The engine is a Perl-style backtracking matcher: vre_compile turns a pattern into one block of
// byte code, vre_study derives an optional start-byte bitmap, vre_exec runs the pattern against a
// subject and reports byte offsets in a caller-supplied vector, and the substring, expand and
// replace functions work on the offsets it produced.
//
// Threads: compiled patterns and study records are read-only after creation and may be shared by
// any number of threads; vre_exec keeps no state between calls, so several threads may run it on
// one compiled pattern at once (each with its own vector). The line-end globals and the
// allocation hooks are process-wide and unsynchronised: set them before matching starts, or from
// the one thread that does all the matching. vre_exec runs on the calling thread's stack for at
// most 1 MiB (never its last 64 KiB); a deeper match continues on stack segments it maps itself
// and unmaps before it returns, so threads with small stacks are safe.
#ifndef VUSK_ENGINE_VRE_H
#define VUSK_ENGINE_VRE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VRE_EXPORT __attribute__((visibility("default")))
#else
#define VRE_EXPORT
#endif

// The version of the engine this header declares, at compile time; vre_version() gives the text
// "MAJOR.MINOR DATE" of the library at run time. The project version is read from these two lines.
#define VRE_VERSION_MAJOR 1
#define VRE_VERSION_MINOR 0

#ifdef __cplusplus
extern "C" {
#endif

// ---- Option bits (one 32-bit word) ----------------------------------------------------------
enum {
  OptCaseless = 0x001,       // compile
  OptMultiline = 0x002,      // compile
  OptDotAll = 0x004,         // compile
  OptExtended = 0x008,       // compile
  OptAnchored = 0x010,       // compile and execute
  OptDollarEndOnly = 0x020,  // compile
  OptExtra = 0x040,          // compile
  OptNotBol = 0x080,         // execute
  OptNotEol = 0x100,         // execute
  OptUngreedy = 0x200,       // compile
  OptNotEmpty = 0x400,       // execute
  OptUtf8 = 0x800,           // compile

  // Internal flags: kept in a compiled pattern's option word, never passed in by callers.
  OptCaseChanges = 0x04000000,
  OptInGroup = 0x08000000,  // only while compiling
  OptStartsAtLineStart = 0x10000000,
  OptRequiredByteKnown = 0x20000000,
  OptFirstByteKnown = 0x40000000,

  kPublicCompileMask = 0xA7F,
  kPublicExecuteMask = 0x590,
};

// ---- Result codes ------------------------------------------------------------------------------
// Zero or more is success. The last two are not part of the classic set: they stop a match that
// would otherwise exhaust the stack or run without bound, and must never be read as "no match".
//   ResultRecursionLimit: the match needed more than 1 GiB of stack segments (256 MiB on 32-bit
//     processors), or the system refused to map one. A repeated group costs about 0.3 KiB per
//     iteration, so some three million iterations fit.
//   ResultMatchLimit: the search made more than 10,000,000 matcher steps plus, for each subject
//     byte, 32 and one more per byte of byte code (at most 4096). Work that grows linearly with
//     the subject stays far below it; exponential backtracking reaches it in well under a second.
enum {
  ResultNoMatch = -1,
  ResultMissingArgument = -2,
  ResultInvalidOption = -3,
  ResultNotCompiled = -4,
  ResultCorruptCode = -5,
  ResultOutOfMemory = -6,
  ResultNoSuchGroup = -7,
  ResultRecursionLimit = -8,
  ResultMatchLimit = -9,
};

// ---- vre_fullinfo items ------------------------------------------------------------------------
enum {
  InfoOptionBits = 0,
  InfoCompiledSize = 1,
  InfoGroupCount = 2,
  InfoHighestBackReference = 3,
  InfoFirstByte = 4,
  InfoStartBitmap = 5,
  InfoRequiredByte = 6,
  // int: how many characters a match tried at a position may read before it through look-behind
  // (the look-behind lengths added up), -1 when there is no such bound (a pattern with both a
  // look-behind and a recursion, which may enter the look-behind again from inside it).
  InfoLookBehind = 7,
};

// Opaque to callers; defined by the engine's internal headers.
typedef struct CompiledPattern CompiledPattern;
typedef struct StudyData StudyData;
// The four character tables in one 1088-byte block (case folding, flip case, class bitmaps,
// character types). Pass null for the built-in tables.
typedef unsigned char CharTables;

// Built-in tables of three more single-byte character sets, in the same layout: ISO Latin-1,
// Windows Latin-1 (code page 1252) and DOS Latin US (code page 437). Their ASCII half is that of the
// built-in default tables (C locale); their upper half describes each byte by its character, as the
// engine's UTF-8 mode describes that character. Not exported from the plug-in or the shared
// libvre (the plug-in's classes pick them by encoding); a program that links the engine statically
// may pass them to vre_compile.
extern const CharTables vre_latin1_tables[];
extern const CharTables vre_cp1252_tables[];
extern const CharTables vre_cp437_tables[];

// ---- Line-end policy ---------------------------------------------------------------------------
// gLineEndType: 0 = CR or LF, 1 = gPlatformEndChar, 2 = CR, 3 and 4 = LF; other values: no byte
// ends a line. gPlatformEndChar starts as 13 and becomes 10 when the RegEx class creates an object.
VRE_EXPORT extern int32_t gLineEndType;
VRE_EXPORT extern unsigned char gPlatformEndChar;
// The byte that \n stands for in patterns and replacement templates under the current type.
VRE_EXPORT int GetLineEndChar(void);

// ---- Allocation hooks --------------------------------------------------------------------------
// Every engine allocation and release goes through these at the moment of the call.
VRE_EXPORT extern void* (*vre_malloc)(size_t);
VRE_EXPORT extern void (*vre_free)(void*);

// ---- Compile and study -------------------------------------------------------------------------
// Returns a new compiled pattern (release with vre_free) or null with *errorText set to a constant
// message and *errorOffset to the byte offset in the pattern where the error was found.
VRE_EXPORT CompiledPattern* vre_compile(const char* pattern, int options, const char** errorText,
                                        int* errorOffset, const CharTables* tables);
// Returns a study record (release with vre_free), or null: with *errorText null when studying
// gains nothing, with a constant message otherwise.
VRE_EXPORT StudyData* vre_study(const CompiledPattern* pattern, int studyOptions,
                                const char** errorText);

// ---- Matching ----------------------------------------------------------------------------------
// Returns the number of offset pairs set (n >= 1), 0 when the vector was too small for them all, or
// a negative result code. vector holds pairs in its first two thirds; the last third is scratch.
VRE_EXPORT int vre_exec(const CompiledPattern* pattern, const StudyData* study, const char* subject,
                        int length, int startOffset, int execOptions, int* vector, int vectorSize);

// ---- Information and substrings ----------------------------------------------------------------
VRE_EXPORT const char* vre_version(void);
VRE_EXPORT int vre_info(const CompiledPattern* pattern, int* options, int* firstByte);
VRE_EXPORT int vre_fullinfo(const CompiledPattern* pattern, const StudyData* study, int item,
                            void* where);
VRE_EXPORT int vre_copy_substring(const char* subject, const int* vector, int count, int number,
                                  char* buffer, int bufferSize);
VRE_EXPORT int vre_get_substring(const char* subject, const int* vector, int count, int number,
                                 const char** result);
VRE_EXPORT int vre_get_substring_list(const char* subject, const int* vector, int count,
                                      const char*** result);
VRE_EXPORT void vre_free_substring(const char* string);
VRE_EXPORT void vre_free_substring_list(const char** list);

// ---- Replacement -------------------------------------------------------------------------------
// Expands template against the match in vector and returns the rewritten subject (release with
// vre_free): text before the match, the expansion, text after it. *length is the subject's length
// on entry and the result's on return; *expansionLength receives the expansion's length.
VRE_EXPORT char* vre_expand(const char* subject, int* length, const char* templateText,
                            int templateLength, int count, int* vector, int* expansionLength);
// Matches once from *start and returns the rewritten subject, or null when nothing matched.
VRE_EXPORT char* vre_replace(const CompiledPattern* pattern, const StudyData* study,
                             const char* subject, int* length, int* start, int options,
                             const char* templateText, int templateLength,
                             unsigned char* emptyMatch);

#ifdef __cplusplus
}
#endif

#endif  // VUSK_ENGINE_VRE_H
