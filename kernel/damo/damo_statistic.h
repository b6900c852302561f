#pragma once
// Record statistics of the data preparation tools: lines and malformed lines, and per field
// the empty values, runs of equal values, aliases ('|'-separated values) and the
// distributions of value lengths, word counts, flag counts, alias counts and characters.
// Fed line by line (and by the error correction of the inputs, which counts bad lines), then
// written as the statistics file: comment lines starting with '#', every other non-empty line
// a key, a TAB and a decimal value.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"

// Sparse int64 counters over the keys 0..max. Keys are grouped in pages of 256 counters and
// pages in groups of 256; both levels are allocated on first use, so an untouched table costs
// only its small top array (a table over ten million keys starts at 153 pointers).
class DamoCountTable {
 public:
  explicit DamoCountTable(int64_t max_key);
  // Counts `key` once; the caller keeps it within 0..max.
  void count(int64_t key) { ++slot(key); }
  int64_t get(int64_t key) const;
  // Calls f(key, count) for every nonzero counter in ascending key order.
  template <class F>
  void for_each(F&& f) const {
    for (int64_t g = 0; g < groups_; ++g) {
      if (!top_[g]) continue;
      for (int64_t pg = 0; pg < kPage; ++pg) {
        const int64_t* page = top_[g][pg];
        if (!page) continue;
        for (int64_t i = 0; i < kPage; ++i)
          if (page[i]) f((g * kPage + pg) * kPage + i, page[i]);
      }
    }
  }

 private:
  static constexpr int64_t kPage = 256;
  int64_t& slot(int64_t key);

  AceAttach arena_;
  int64_t groups_ = 0;
  int64_t*** top_ = nullptr;
};

class DamoStatistic {
 public:
  static constexpr int64_t kMaxKey = 10000000;
  static constexpr int64_t kMaxChar = 16777216;

  // `fieldnames` holds `num_fields` names (copied). `sep` splits the lines of `add_line`.
  DamoStatistic(int num_fields, int is_utf, int sep, const char* const* fieldnames);
  ~DamoStatistic();
  DamoStatistic(const DamoStatistic&) = delete;
  DamoStatistic& operator=(const DamoStatistic&) = delete;

  // Adds the LF-separated lines of `text` (null or empty: nothing); 0. Throws AceException
  // "ERROR: non UTF-8 char in stream" for malformed UTF-8 in UTF-8 mode.
  int add_line(const char* text);
  // Statistics of one alias of field j (`length` bytes at `value`); a null value does nothing.
  int do_field_stats(int j, const char* value, int64_t length);
  int do_field_stats(int j, const char* value);
  // Writes the statistics file: 0 (also for a null or empty path, which writes nothing), or -1
  // after an error line when it cannot be written (no partial file is left).
  [[nodiscard]] int write_file(const char* path) const;

  // A record that an input's error correction looked at.
  void count_bad_line() { ++num_bad_lines; }
  int64_t get_num_lines() const { return num_lines; }
  int64_t get_num_bad_lines() const { return num_bad_lines; }

 private:
  struct FieldStats;
  void add_values(const char* line, const char* end);

  AceAttach attach;
  int is_utf = 0;
  int sep = '\t';
  int num_fields = 0;
  char** fieldnames = nullptr;
  int64_t num_lines = 0;
  int64_t num_bad_lines = 0;
  std::unique_ptr<std::unique_ptr<FieldStats>[]> field_stats;
};
