// Haystacks of the benchmarks: reading a shared text in place, and the generated texts, about
// 2 MB each of English-like text and of UTF-8 text in four languages, with line feeds, the same
// bytes on every run.
#ifndef VUSK_BENCH_HAYSTACKS_H
#define VUSK_BENCH_HAYSTACKS_H

#include <stdio.h>

#include <string>

// The whole file, or an empty text when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}


// About 2 MB of English-like text: words drawn from a small vocabulary by a fixed linear
// congruential generator, lines of 60-80 bytes, a sentence end now and then, an e-mail address in
// every twentieth line.
inline std::string GeneratedHaystack() {
  static const char* const kWords[] = {
      "the",     "of",      "and",     "Sherlock", "Holmes",  "Watson",    "said",     "was",
      "morning", "evening", "walking", "something", "nothing", "Baker",    "street",   "door",
      "Irene",   "Adler",   "letter",  "looking",  "a",       "to",        "in",       "it",
      "his",     "that",    "had",     "upon",     "little",  "being",     "thing",    "case",
      "Lestrade", "come",   "into",    "room",     "sitting", "there",     "which",    "very",
  };
  const int kCount = sizeof kWords / sizeof kWords[0];
  std::string text;
  text.reserve(2 << 20);
  unsigned state = 42;
  auto next = [&state](unsigned bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int line = 0; text.size() < (2u << 20); ++line) {
    std::string current;
    if (line % 20 == 7) current += "mail holmes" + std::to_string(line % 97) + "@baker221.org ";
    const size_t width = 60 + next(21);
    bool capital = true;
    while (current.size() < width) {
      std::string word = kWords[next(kCount)];
      if (capital && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      capital = false;
      current += word;
      if (next(9) == 0) {
        current += '.';
        capital = true;
      }
      current += ' ';
    }
    current.back() = next(3) == 0 ? '.' : ',';
    text += current;
    text += '\n';
  }
  return text;
}

// About 2 MB of UTF-8 text in the manner of GeneratedHaystack: German, French, Greek and Russian
// words (the Greek and Russian ones wholly beyond ASCII), lines of 60-80
// bytes, some digits.
inline std::string GeneratedUtf8Haystack() {
  static const char* const kWords[] = {
      "und", "die", "\xc3\xbc" "ber", "Stra\xc3\x9f" "e", "Gr\xc3\xb6\xc3\x9f" "e", "M\xc3\xa4" "dchen",
      "\xc3\x9c" "bung", "Zeitung", "l'\xc3\xa9t\xc3\xa9", "fran\xc3\xa7" "ais", "\xc3\xa0", "o\xc3\xb9",
      "ch\xc3\xa2teau", "No\xc3\xabl", "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
      "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", "\xce\x9a\xcf\x8c\xcf\x83\xce\xbc\xce\xbf\xcf\x82",
      "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", "\xd0\xb8", "\xd0\xb2",
      "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
      "\xd1\x81\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe", "\xd0\xb4\xd0\xbe\xd0\xbc", "the", "and",
      "walking", "2023", "17",
  };
  const int kCount = sizeof kWords / sizeof kWords[0];
  std::string text;
  unsigned state = 7;
  auto next = [&state](unsigned bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  while (text.size() < (2u << 20)) {
    std::string line;
    const size_t width = 60 + next(21);
    while (line.size() < width) {
      line += kWords[next(kCount)];
      line += next(11) == 0 ? ", " : " ";
    }
    line.back() = '.';
    text += line;
    text += '\n';
  }
  return text;
}

#endif  // VUSK_BENCH_HAYSTACKS_H
