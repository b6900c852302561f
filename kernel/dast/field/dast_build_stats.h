#pragma once
// Build statistics: one pass over a build data file (one record per line, TAB-separated values
// in field order, a value may hold several parts separated by "|") that counts, per field, the
// values, separators and multi-valued records and the largest numeric value; keeps for every
// OPTIMIZED field a frequency tree of its whole values and for every ADVANCED field the set of
// its value parts with their counts (bounded in memory, spilled to files). The pass runs in
// several threads over chunks of lines, each on a copy of its own, merged at the end.
//
// From the frequency trees the same object builds the presort head: a `SortHead` whose
// descriptors are the most frequent key values, so that sorting brings records with shared
// frequent values together, and gives every line its best presort term.
//
//   DastBaseStats stats(base, DastBaseStats::kFreqTrees, "out/base", ranks, reporter);
//   FileChunkProvider lines(std::move(file));
//   stats.collect_word_stat(&lines);          // throws AceException for a short line
//   std::unique_ptr<SortHead> head = stats.sort(&data, 100);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_bigtree.h"

class AceBSInterface;
class AceFile;
class AceReporter;
class ChunkProvider;
class DastBase;
class SortHead;
class TeraAliasReader;
class TeraIndex;

// Throws AceException: the constructor, `bound_memory`, `collect_field_stat` and `process_input`;
// the rest fails by value.
class DastBaseStats {
 public:
  // Construction flags: which fields get which structure (with the field's type bit).
  static constexpr int kFreqTrees = 0x1;   // OPTIMIZED fields: frequency tree
  static constexpr int kAliasSets = 0x40;  // ADVANCED fields: alias-candidate set
  // Spill names hold at most this many characters.
  static constexpr size_t kMaxSpillName = 254;
  // A partial presort: descriptors need this count, and at most this many are kept.
  static constexpr long long kPartialMinCount = 5;
  static constexpr size_t kPartialMaxDescriptors = 500000;
  static constexpr int kFullSortLevel = 100;
  // Small enough that the threads end the pass together and the first of them waits little
  // for its first chunk, large enough that the provider's lock is taken rarely.
  static constexpr int kChunkLines = 2048;

  struct Field {
    int64_t max_numeric = 0;
    uint32_t num_values = 0;      // every "|"-separated part
    uint32_t num_separators = 0;  // "|" characters
    uint32_t num_multi = 0;       // records with more than one part
    std::unique_ptr<AceBSInterface> aliases;
    std::unique_ptr<AceBigTree<long long>> freq;
    std::unique_ptr<TeraIndex> index;  // over `aliases`, made by `prepare_alias_file`
  };

  // Field types and names from `base`; `priorities` (one per field, may be null) are the
  // fields' presort priorities. Throws AceException "Error: No sort field specified!" when
  // kFreqTrees is asked and no field is OPTIMIZED.
  DastBaseStats(const DastBase* base, int flags, const char* stem, const int* priorities,
                AceReporter* reporter);
  // A per-thread copy of `master` with the master's structures, spill names suffixed by
  // `suffix` and the master's memory limit divided by `threads`.
  DastBaseStats(const DastBaseStats* master, const char* suffix, int threads);
  ~DastBaseStats();
  DastBaseStats(const DastBaseStats&) = delete;
  DastBaseStats& operator=(const DastBaseStats&) = delete;

  // The whole input, in the threads the build worker threads setting gives; the number of
  // records. A short line throws AceException on the calling thread, whichever thread read
  // it; no thread is left running then.
  // `threads` above 0 replaces the setting for this pass.
  long long collect_word_stat(ChunkProvider* provider, int threads = 0);
  // Every chunk of the provider into this object; a short line throws AceException.
  void process_input(ChunkProvider* provider);
  // One record given as its field values.
  void process_fields(const char* const* values);
  void collect_field_stat(const char* value, Field* field);
  // Adds `n` per-thread copies into this object, taking over their sets; the record count.
  long long merge(DastBaseStats** copies, int n);
  // Counts the strings of an alias list into the field's alias-candidate set. 0, -1 for a read
  // error.
  [[nodiscard]] static int prepare_alias_file(Field* field, TeraAliasReader* reader);

  // The presort term of one input line: an identity of the best frequency-tree entry of the
  // line's OPTIMIZED values, equal for equal values of one field; -1 for none.
  [[nodiscard]] int64_t find_best_term(const char* line) const;
  // Builds and sorts the presort head over `file`'s lines, closing the file and freeing the
  // frequency trees; null after a failure (reported).
  [[nodiscard]] std::unique_ptr<SortHead> sort(AceFile* file, int sort_level);
  // The steps of `sort`.
  [[nodiscard]] std::unique_ptr<SortHead> create_sort_head(int sort_level);
  void fill_freq_single(std::vector<long long>* out) const;
  // 0, or -1 for a line with too few fields or a failing progress call.
  [[nodiscard]] int build_sort_records(AceFile* file, SortHead* head, long long count,
                                       AceReporter* reporter);

  long long num_records() const { return num_records_; }
  int num_fields() const { return static_cast<int>(fields_.size()); }
  Field* field(int i) { return &fields_[static_cast<size_t>(i)]; }
  const Field* field(int i) const { return &fields_[static_cast<size_t>(i)]; }
  uint32_t field_type(int i) const { return types_[static_cast<size_t>(i)]; }
  const char* field_name(int i) const { return names_[static_cast<size_t>(i)].c_str(); }
  // The memory the bounded sets of this object may hold together before the largest spills.
  long long memory_limit() const { return memory_limit_; }
  void set_memory_limit(long long bytes) { memory_limit_ = bytes; }
  // Lines per chunk a thread takes (kChunkLines unless set); copies take the master's.
  void set_chunk_lines(int n) { chunk_lines_ = n > 0 ? n : 1; }
  // The spill name of field `i`'s set ("" without one).
  const char* spill_name(int i) const { return spill_names_[static_cast<size_t>(i)].c_str(); }
  // The limit `BOUNDED_SET_LIMIT` (in GiB) gives a set list; 4,294,967,295 below 1.
  static long long bounded_set_limit();
  // "<stem>.<field>.aliases[.<suffix>]" in at most kMaxSpillName characters: a long stem is
  // cut, the field name and the suffix are kept whole as long as they fit.
  static std::string make_spill_name(const std::string& stem, const std::string& field,
                                     const char* suffix);

 private:
  void make_structures();
  // After a chunk: spills the set with the most memory when all reach the limit.
  void bound_memory();
  // Splits at TAB into at most `most` parts in place; their number.
  static int split_line(char* line, int most, std::vector<char*>* parts);

  long long num_records_ = 0;
  std::vector<uint32_t> types_;
  std::vector<std::string> names_;
  std::vector<Field> fields_;
  std::vector<int> priorities_;
  std::string stem_;
  std::string suffix_;
  std::vector<std::string> spill_names_;
  int flags_ = 0;
  long long memory_limit_ = 0;
  int chunk_lines_ = kChunkLines;
  AceReporter* reporter_;
};
