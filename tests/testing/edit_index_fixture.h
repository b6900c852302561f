#pragma once
// Pieces the edit index tests share: a word list held in memory as a reader, indexes built from
// one, and a result's candidates as a plain map from entry (or id) to quality.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"

namespace edit_test {

struct Line {
  std::string text;
  uint32_t id;
};

// The lines in order; rewinds.
class VectorReader : public TeraReader {
 public:
  explicit VectorReader(std::vector<Line> lines) : lines_(std::move(lines)) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= lines_.size()) return 0;
    *s = lines_[next_].text.c_str();
    *id = lines_[next_].id;
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(lines_.size()); }

 private:
  std::vector<Line> lines_;
  size_t next_ = 0;
};

// Lines with the ids 1, 2, 3, ...
inline std::vector<Line> numbered(const std::vector<std::string>& words) {
  std::vector<Line> lines;
  for (size_t i = 0; i < words.size(); ++i) lines.push_back({words[i], static_cast<uint32_t>(i + 1)});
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
  for (const TeraCandGroup* g = result.groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      int n = c->get(&ids);
      std::vector<int64_t> keys;
      if (!ids)
        keys.push_back(c->num);
      else
        for (int i = 0; i < n; ++i) keys.push_back(ids[i]);
      for (int64_t k : keys)
        if (!out.quality.emplace(k, g->qual).second) ++out.duplicates;
    }
  return out;
}

}  // namespace edit_test
