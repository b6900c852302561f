#pragma once
// A word-list reader over a fixed list of (string, id) lines, in the order given; the position
// of a line is its index.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/store/tera_reader.h"

namespace tera_test {

class ListReader : public TeraReader {
 public:
  explicit ListReader(std::vector<std::pair<std::string, uint32_t>> lines)
      : lines_(std::move(lines)) {}
  // Every id of every word, largest word first (the order a descending build reads).
  static ListReader descending(const std::map<std::string, std::vector<uint32_t>>& words) {
    std::vector<std::pair<std::string, uint32_t>> lines;
    for (auto it = words.rbegin(); it != words.rend(); ++it)
      for (uint32_t id : it->second) lines.emplace_back(it->first, id);
    return ListReader(std::move(lines));
  }
  int get_line(const char** string, uint32_t* id, long long* position) override {
    if (at_ >= lines_.size()) return 0;
    *string = lines_[at_].first.c_str();
    *id = lines_[at_].second;
    *position = static_cast<long long>(at_++);
    return 1;
  }
  int rewind() override {
    at_ = 0;
    return 0;
  }

 private:
  std::vector<std::pair<std::string, uint32_t>> lines_;
  size_t at_ = 0;
};

}  // namespace tera_test
