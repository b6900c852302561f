#pragma once
// A seeded record file for base builds: one record a line, five TAB-separated fields (first
// name, last name, street, city, a number of up to five digits), drawn from the installed word
// lists with skewed picks so that some values are frequent, as names and cities are. One first
// name in ten holds two values ("a|b"). Same seed and count, same file.

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/installed_words.h"

namespace record_file {

constexpr int kFields = 5;
inline const char* const kNames[kFields] = {"FIRST", "LAST", "STREET", "CITY", "NUMBER"};

inline bool letters_only(const std::string& w) {
  return w.size() >= 3 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

// Writes `records` lines to `path`; with `distinct` (five sets) every field's distinct values
// (the parts of multi-values apart) go there too. False when the file cannot be written.
inline bool write(const std::string& path, size_t records, unsigned seed = 71,
                  std::vector<std::set<std::string>>* distinct = nullptr) {
  std::vector<std::string> words;
  for (const auto& w : installed_words())
    if (letters_only(w)) words.push_back(w);
  if (words.empty()) return false;
  std::mt19937 rng(seed);
  auto pool = [&](size_t n) {
    std::vector<std::string> p;
    for (size_t i = 0; i < n; ++i) p.push_back(words[rng() % words.size()]);
    return p;
  };
  const auto first = pool(5000), last = pool(80000), street = pool(30000), city = pool(3000);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  for (size_t r = 0; r < records; ++r) {
    auto pick = [&](const std::vector<std::string>& p) {
      const double x = std::uniform_real_distribution<double>(0, 1)(rng);
      return p[static_cast<size_t>(static_cast<double>(p.size()) * x * x)];
    };
    std::string v[kFields] = {pick(first), pick(last), pick(street) + " str", pick(city),
                              std::to_string(rng() % 100000)};
    if (rng() % 10 == 0) {
      v[0] += '|';
      v[0] += pick(first);
    }
    for (int k = 0; k < kFields; ++k) {
      if (distinct) {
        auto& set = (*distinct)[static_cast<size_t>(k)];
        size_t start = 0;
        for (size_t bar; (bar = v[k].find('|', start)) != std::string::npos; start = bar + 1)
          set.insert(v[k].substr(start, bar - start));
        set.insert(v[k].substr(start));
      }
      std::fputs(v[k].c_str(), f);
      std::fputc(k + 1 < kFields ? '\t' : '\n', f);
    }
  }
  // A short write is a failed file, not a smaller one.
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

}  // namespace record_file
