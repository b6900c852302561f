#pragma once
// A word list held in memory, read as a build reader: lines of text with their ids, in order.
// Needs no test framework, so the fuzz support can use it too.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/tera/store/tera_reader.h"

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

}  // namespace edit_test
