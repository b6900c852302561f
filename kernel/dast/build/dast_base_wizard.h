#pragma once
// Profiles a separated data file before a base is configured for it. The frequency pass counts
// every selected field's values (bounded sets spilling to the temporary directory); its dump
// writes each field's frequency list "<tmp>/<name>.freq.txt" ("%lld\t%s\n" lines, by
// descending frequency) and the key/value statistics (distinct values, extreme and average
// frequencies, coverage curves, entropy). The correlation pass reads the lists back and
// measures joint entropy and mutual information of every pair of correlation fields; it can
// run in a later session with each field's figures given by `set_frequency_stats`.
//
//   const char* names[] = {"FIRST", "CITY"};  const int flags[] = {0x1, 0x3};
//   DastBaseWizard w("data.txt", false, true, '\t', 2, names, flags, "stats.txt", "tmp", rep);
//   w.collect_frequency_stats();  w.dump_frequency_stats();
//   w.collect_correlation_stats();  w.dump_correlation_stats();
//
// Field flags: 0x01 a frequency list, 0x02 correlations (with a frequency list too). A field
// name that would become a path ("" or holding "/" or "..") is refused at construction: every
// pass then fails with -1. Values longer than 1,024 bytes are clipped to 1,021 bytes and "..."
// (whole UTF-8 characters), and so are bad lines echoed in messages.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_file.h"

class AceReporter;

// Throws AceException: `collect_stats` and `load_frequency_list`; the rest fails by value.
class DastBaseWizard {
 public:
  static constexpr int kFrequency = 0x01;
  static constexpr int kCorrelation = 0x02;
  static constexpr size_t kMaxValue = 1024;
  static constexpr int kMaxCorrelationFields = 16;
  static constexpr long long kMemoryShare = 1LL << 31;
  // Above this many distinct values only the frequent values are sorted in memory.
  static constexpr long long kDirectLimit = 5000;
  // Distinct values a batch holds before it goes to its set.
  static constexpr size_t kBatch = 8192;
  // Batches are searched by the value as read, without making a string first.
  struct BatchHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using Batch = std::unordered_map<std::string, uint64_t, BatchHash, std::equal_to<>>;

  // n records, S the sum of f x log2(f); H = (n log2 n - S) / n, 0 for n = 0, computed on
  // first use (-1 until then).
  struct Entropy {
    uint64_t n = 0;
    double s = 0;
    double h = -1;
    void set(uint64_t records, double sum, double entropy) {
      n = records;
      s = sum;
      h = entropy;
    }
    double get();
    // Adds f x log2(f) for f > 1.
    void update(uint64_t f);
    void coll_update(uint64_t f, uint64_t count);
    double calculate();
    // "%s.%s\t%.12Lf\n".
    void print(FILE* out, const char* name, const char* key);
  };

  class Field {
   public:
    // The lowest frequencies: frequency -> number of values, at most `max` keys.
    struct FrqLowestStat {
      std::map<uint64_t, long long> counts;
      size_t max = 20;
      uint64_t threshold = 0;
      long long not_covered = 0, covered = 0;
      void add(uint64_t f);
      // The threshold rule over `v` distinct values; 0 for none.
      uint64_t get_lowest_threshold(long long v);
      double coverage() const;
      uint64_t min_key() const { return counts.empty() ? 0 : counts.begin()->first; }
      uint64_t max_key() const { return counts.empty() ? 0 : counts.rbegin()->first; }
    };

    // Running coverage totals while the list is written, in descending frequency.
    struct CoverageStat {
      uint64_t covered_all = 0, covered_not_empty = 0;
      int last_not_empty = -1, last_all = -1;
      bool empty_counted = false;
      long long values = 0;
      void update(Field* field, FILE* out, uint64_t f);
      void coll_update(Field* field, FILE* out, uint64_t f, uint64_t count);
      void finish(Field* field, FILE* out);

     private:
      void write_all(Field* field, FILE* out);
    };

    Field(int index, std::string name, int flags)
        : index(index), name(std::move(name)), flags(flags) {}
    bool frequency() const { return (flags & (kFrequency | kCorrelation)) != 0; }
    bool correlation() const { return (flags & kCorrelation) != 0; }
    // Clips `value` in place: 1, or 0 when it fits.
    static int clip(char* value, bool utf8);

    int index;
    std::string name;
    int flags;
    long long memory_limit = kMemoryShare;
    long long overlong = 0;
    Entropy figures;
    bool has_figures = false;
    uint64_t empty = 0, not_empty = 0;
    std::unique_ptr<AceBoundedSet> values;
    // Counts of the values read since the last hand-over to `values`: repeated values reach
    // the set once per batch.
    Batch batch;
    // Hands the batch to the set: 0, -1 when a spill failed.
    [[nodiscard]] int flush_batch();
    std::unique_ptr<AceBigTree<long long>> tree;
    std::string list_path;
  };

  struct CorrelationMatrix {
    struct FieldPair {
      Field* first;
      Field* second;
      uint64_t unique = 0;
      std::unique_ptr<AceBoundedSet> joint;
      Batch batch;
      [[nodiscard]] int flush_batch();
      Entropy figures;
      bool finished = false;
      // Sum of the joint counts and of their x log2 x terms; -1 for a set that cannot be read.
      [[nodiscard]] int finish(uint64_t records);
      double mi();
      double norm_mi();
    };
    std::vector<Field*> fields;
    std::vector<FieldPair> pairs;  // i < j in row order: (0,1), (0,2), .., (1,2), ..
    FieldPair* pair(size_t i, size_t j);
  };

  DastBaseWizard(const char* data_file, bool has_header, bool is_utf, char separator,
                 int num_fields, const char* const* names, const int* flags, const char* stats_file,
                 const char* tmp_dir, AceReporter* reporter);
  ~DastBaseWizard();
  DastBaseWizard(const DastBaseWizard&) = delete;
  DastBaseWizard& operator=(const DastBaseWizard&) = delete;

  // 0, or -1 when a name was refused or the data file could not be opened.
  [[nodiscard]] int status() const { return status_; }
  // The frequency pass: records read; -1 on a failing progress report or a refused wizard.
  long long collect_frequency_stats();
  // The statistics file and the frequency lists: 0 (also without a statistics file); -1 (with
  // a warning) when the statistics file cannot be opened or a list cannot be written.
  [[nodiscard]] int dump_frequency_stats();
  // The figures of a field from an earlier session: 1; -1 for a bad field.
  [[nodiscard]] int set_frequency_stats(int field, unsigned long long records,
                                        unsigned long long empty, long double entropy);
  // The correlation pass: records read, 0 when nothing is to be done or figures are missing,
  // -1 on a failing progress report, a bad frequency list or a refused wizard.
  long long collect_correlation_stats();
  // Appends the correlation part: 0 (also without matrix or statistics file), -1 (with a
  // warning) when the statistics file cannot be opened.
  [[nodiscard]] int dump_correlation_stats();

  // Bytes a field's value set may hold before it spills (tests force spilling with it).
  void set_memory_limit(int field, long long bytes);
  const Field* field(int i) const { return fields_[static_cast<size_t>(i)].get(); }
  int num_fields() const { return num_fields_; }
  unsigned long long num_records() const { return records_; }

 private:
  enum Pass { kFrequencyPass, kCorrelationPass };
  long long collect_stats(Pass pass);
  // The field's list lines and statistics lines: 0, -1.
  [[nodiscard]] int dump_frequency_list_sorted(Field* field);
  // value -> frequency for the lines at or above `threshold`: the lines read, -1.
  long long load_frequency_list(Field* field, uint64_t threshold);
  void correlate(const std::vector<char*>& parts);
  // Field name joined into a path under the temporary directory.
  std::string path_of(const std::string& name, const char* suffix) const;

  AceFile data_;
  std::string data_path_;
  bool has_header_;
  bool is_utf_;
  char separator_;
  int num_fields_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::string stats_path_;
  std::string tmp_dir_;
  AceReporter* rep_;
  unsigned long long records_ = 0;
  std::unique_ptr<CorrelationMatrix> matrix_;
  FILE* out_ = nullptr;  // the statistics file while a dump writes it
  bool correlation_failed_ = false;
  int status_ = 0;
};
