#pragma once
// Seeded records of two to five words (names, streets, cities from the installed word list)
// for the multi-word benchmarks, and their data file: one "<hex id>\t<text>" line each.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"

inline std::vector<std::string> multi_word_records(uint32_t count) {
  std::vector<std::string> names, streets, cities;
  for (const std::string& w : installed_words()) {
    if (w.size() < 3 || w.size() > 12) continue;
    bool alpha = true;
    for (char c : w) alpha &= std::isalpha(static_cast<unsigned char>(c)) != 0;
    if (!alpha) continue;
    if (std::isupper(static_cast<unsigned char>(w[0])))
      (names.size() <= cities.size() ? names : cities).push_back(w);
    else
      streets.push_back(w);
  }
  std::mt19937 rng(102);
  std::shuffle(names.begin(), names.end(), rng);
  std::shuffle(streets.begin(), streets.end(), rng);
  std::shuffle(cities.begin(), cities.end(), rng);
  names.resize(std::min<size_t>(names.size(), 30000));
  streets.resize(std::min<size_t>(streets.size(), 20000));
  cities.resize(std::min<size_t>(cities.size(), 5000));
  const char* kinds[] = {"street", "road", "lane", "way"};
  std::vector<std::string> records(count);
  for (auto& r : records) {
    const int n = 2 + rng() % 4;
    r = names[rng() % names.size()];
    if (n >= 3) r += " " + names[rng() % names.size()];
    if (n >= 4) r += " " + streets[rng() % streets.size()] + " " + kinds[rng() % 4];
    r += " " + cities[rng() % cities.size()];
    if (n == 5) r.resize(r.rfind(' '));
  }
  return records;
}

// Writes the records with ids 1, 2, ... in hex; false when the file cannot be written whole.
inline bool write_multi_word_file(const std::string& path,
                                  const std::vector<std::string>& records) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (size_t i = 0; i < records.size(); ++i)
    ok &= std::fprintf(f, "%zx\t%s\n", i + 1, records[i].c_str()) > 0;
  return std::fclose(f) == 0 && ok;
}
