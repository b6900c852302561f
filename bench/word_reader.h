#pragma once
// Build input of the word-index benchmarks: a word list read in place (ids from 1, in order), and
// the map every one of them tokenises with.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

// Reads the words without copying them, so that a timed build pays for none.
class WordReader : public TeraReader {
 public:
  explicit WordReader(const std::vector<std::string>* words = &installed_words()) : words_(words) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= words_->size()) return 0;
    *s = (*words_)[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(words_->size()); }

 private:
  const std::vector<std::string>* words_;
  size_t next_ = 0;
};

// Every byte its own token except the blank, capitals folded: the map of the main example.
inline const TeraMap& folding_map() {
  static const TeraMap map = [] {
    TeraMap m(TeraMap::get_nospace_map());
    for (int c = 'A'; c <= 'Z'; ++c) m.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
    return TeraMap(&m);
  }();
  return map;
}
