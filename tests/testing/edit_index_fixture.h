#pragma once
// Pieces the edit index tests share: a word list held in memory as a reader, indexes built from
// one, and a result's candidates as a plain map from entry (or id) to quality.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/vector_reader.h"

namespace edit_test {

// Phonetic form of the tests: the word without its vowels.
class VowelFree : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override {
    if (!text) return nullptr;
    std::string out;
    for (const char* p = text; *p; ++p)
      if (!std::strchr("aeiouAEIOU", *p)) out += *p;
    return arena->attach(out.c_str(), -1);
  }
  int magic() const override { return 0x7E57; }
  TeraTransform* make(const char*, const char*) override { return new VowelFree; }
  TeraTransform* copy() const override { return new VowelFree; }
};

// Lines with the ids 1, 2, 3, ...
inline std::vector<Line> numbered(const std::vector<std::string>& words) {
  std::vector<Line> lines;
  for (size_t i = 0; i < words.size(); ++i)
    lines.push_back({words[i], static_cast<uint32_t>(i + 1)});
  return lines;
}

inline std::unique_ptr<TeraEdit> build(const std::vector<Line>& lines, const TeraMap* map,
                                       int options = 0, int max = 0) {
  auto index = std::make_unique<TeraEdit>();
  VectorReader reader(lines);
  EXPECT_GE(index->make(&reader, map, 0, 0, options, max, nullptr, nullptr), 0);
  return index;
}

// Candidate key (entry or id) -> quality; a key seen twice keeps its first quality and counts
// in `duplicates`.
struct Found {
  std::map<int64_t, int> quality;
  int duplicates = 0;
};

inline Found found(const TeraResult& result) {
  Found out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      std::vector<int64_t> keys;
      if (!ids)
        keys.push_back(c.num);
      else
        for (int i = 0; i < n; ++i) keys.push_back(ids[i]);
      for (int64_t k : keys)
        if (!out.quality.emplace(k, g.qual).second) ++out.duplicates;
    }
  return out;
}

}  // namespace edit_test
