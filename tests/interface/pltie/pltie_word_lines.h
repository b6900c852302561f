#pragma once
// Seeded word lists of the index oracles, and their word-list files ("id<TAB>word" lines).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

struct Line {
  uint32_t id;
  std::string text;
};

// Words of 1 to `max_length` letters of `alphabet`, about one in `repeat_one_in` a word again
// under another id, ids rising with gaps.
inline std::vector<Line> random_lines(std::mt19937& rng, const std::string& alphabet, int count,
                                      int repeat_one_in, int max_length) {
  std::vector<Line> lines;
  uint32_t id = 0;
  for (int i = 0; i < count; ++i) {
    id += 1 + static_cast<uint32_t>(rng() % 40);
    if (!lines.empty() && rng() % repeat_one_in == 0) {
      lines.push_back({id, lines[rng() % lines.size()].text});
      continue;
    }
    std::string w;
    const int length = 1 + static_cast<int>(rng() % max_length);
    for (int k = 0; k < length; ++k) w += alphabet[rng() % alphabet.size()];
    lines.push_back({id, w});
  }
  return lines;
}

// The ids in hexadecimal (8 digits) or, with `base` 10, in decimal.
inline void write_lines(const std::string& path, const std::vector<Line>& lines, int base = 16) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const Line& l : lines)
    std::fprintf(f, base == 16 ? "%08x\t%s\n" : "%u\t%s\n", l.id, l.text.c_str());
  std::fclose(f);
}
