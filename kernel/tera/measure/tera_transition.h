#pragma once
// Token transition statistics: how often each token follows the one (and, for second order,
// the two) before it in a body of strings, and how unusual a new string is under those counts.
// Strings are tokenised through a map of the object's own; with N the map's num_tokens, the
// symbol N stands for the start and the end of a string.
//
// Every count carries a level, the number of `log_limit` thresholds it has reached, about four
// per doubling: eval sums, over a string's transitions, the level of the context minus the
// level of the transition, so no logarithm is taken while scoring. Counts saturate at
// 2^31 - 1. Saved as a "TRANS" block; statistics read from a mapped file are read-only.

#include <array>
#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/text/tera_map.h"

// Throws: `save` passes on what writing throws; `read` and `make` catch what the file and the map
// throw and fail by value.
class TeraTransition : public AceWrap {
 public:
  static constexpr int kLevels = 110;
  // Level thresholds: 4, 5, 6, 7, 8, 10, then 12, 14, 17, 20 doubled after every four entries,
  // up to 671088640.
  static const std::array<int32_t, kLevels> log_limit;

  // Copies `map` (the identity map for null); `second_order` not 0 counts trigrams too.
  TeraTransition(const TeraMap* map, int second_order);
  ~TeraTransition() override;

  // Counts the transitions of one string; 0, or -1 when the statistics are mapped.
  [[nodiscard]] int stat(const char* text);
  // The unusualness of a string; 0 while nothing has been counted or after clean.
  int eval(const char* text) const;
  // Counts the string of every line of a word-list file ("id TAB string", or a bare string);
  // empty lines are passed over. 0, or -1 (reported) when the file cannot be read.
  [[nodiscard]] int make(const char* path);
  // Stored block: map, total, levels and every table. read gives -1 (reported) for another
  // tag, a stored map whose token count is out of range, or tables the file cannot hold; it
  // then leaves the statistics TeraTransition(nullptr, 0) makes, holding nothing of the file.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // Frees all tables; total and total_level stay; the statistics are countable again. 0.
  int clean();
  // Allocates the zeroed tables and their row pointers when they do not exist; 0.
  int init_empty_counts();
  int prep_ptr_arr();

  const TeraMap& map() const { return map_; }
  int symbols() const { return map_.num_tokens; }
  int second_order() const { return second_order_; }
  int total() const { return total_; }
  int total_level() const { return total_level_; }
  bool mapped() const { return mapped_; }
  // Counts and levels by context symbols (each 0 .. N); 0 without tables.
  int uni_count(int a) const;
  int uni_level(int a) const;
  int bi_count(int a, int b) const;
  int bi_level(int a, int b) const;
  int tri_count(int a, int b, int c) const;
  int tri_level(int a, int b, int c) const;

 private:
  bool has_tables() const { return uni_count_ != nullptr; }
  int rows() const { return second_order_ ? (map_.num_tokens + 1) * (map_.num_tokens + 1) : 0; }
  // One event of a count with its level.
  static void count(int32_t* value, int8_t* level);
  void forget();
  // Back to the identity map, first order, nothing counted, not mapped.
  void reset();

  TeraMap map_;
  int32_t second_order_;
  int32_t total_ = 0;
  int8_t total_level_ = 0;
  bool mapped_ = false;
  AceAttach arena_;  // all tables and row pointers (unless they point into a mapping)
  int32_t* uni_count_ = nullptr;
  int8_t* uni_level_ = nullptr;
  int32_t** bi_count_ = nullptr;  // N + 1 rows of N + 1
  int8_t** bi_level_ = nullptr;
  int32_t** tri_count_ = nullptr;  // row a * (N + 1) + b holds the counts after the pair a, b
  int8_t** tri_level_ = nullptr;
};
