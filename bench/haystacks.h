// Haystacks of both benchmarks: reading a shared text in place, and the generated text, about
// 2 MB of English-like text with line feeds, the same bytes on every run.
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

#endif  // VUSK_BENCH_HAYSTACKS_H
