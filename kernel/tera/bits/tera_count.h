#pragma once
// Bit-counting index of flag sets: a fixed set of entries (records of one field), a fixed set
// of values (flags, and the bits of numeric labels) and per value a bit array of the entries
// holding it (bit e of word e / 64 for entry e). Queries combine the arrays word by word; a
// counting query scores every entry by how many of its arrays contain it, in bit-sliced
// counters. Saved as a "COUNT" block; a mapped block is used in place and only queried.
//
// Value codes in queries: v >= 0 asks that an entry holds value v, a negative c that it does
// not hold value -c - 1 (~c). Bits at and above NUM_ENTRY are clear in every array returned.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"

class AceFile;
class AceReporter;
class TeraResult;

// Nothing throws but allocation; `read` catches what the file throws and fails by value.
class TeraCount {
 public:
  // Fill histogram: counts[k] entries hold k values (k = 0..n); `summed` once they have been
  // turned into running sums.
  struct Histo {
    int n = 0;
    int* counts = nullptr;
    int summed = 0;
  };

  TeraCount() = default;
  // Every entry disabled; the histogram (when given) is summed in place and gives the fill
  // classes. Negative sizes count as 0.
  TeraCount(int num_entry, int num_values, Histo* histo);
  ~TeraCount() { clean(); }
  TeraCount(const TeraCount&) = delete;
  TeraCount& operator=(const TeraCount&) = delete;

  // Frees what the structure owns and resets every field; 0.
  int clean();
  // The "COUNT" block; returns NUM_ENTRY.
  int save(AceFile* file) const;
  // Reads such a block (in place from a mapped file); 0, or -1 after an error line with the
  // structure as after construction.
  [[nodiscard]] int read(AceFile* file);
  // "NUM_VALUES: %d", "MAX_GROUPS: %d", "NUM_ENTRY:  %d", "NUM_WORDS:  %d".
  int print(AceReporter* rep) const;
  // Set bits over all value bits; 0 without values or entries.
  double get_density() const;

  // --- Filling (refused on a mapped structure) ---
  // Gives `entry` the n values; the bits newly set. 0 for an entry outside the structure;
  // values outside it are skipped.
  int set_flags_horizontal(int entry, int n, const int* values);
  // Sets a value's whole array to a copy of `array`; 0, or -1 for a value outside.
  [[nodiscard]] int set_flags_vertical(int value, const uint64_t* array);
  // Creates the value's array, empty, when missing; 0, or -1.
  [[nodiscard]] int check_array(int value);
  // ORs the array of `from` into that of `to` (made when missing); 0, or -1.
  [[nodiscard]] int map(int from, int to);
  // Clears the entry's bit in every value array; 0.
  int clear_flags(int entry);
  int enable(int entry);
  int disable(int entry);
  int enabled(int entry) const;
  int enable_all();

  // --- One entry ---
  // Writes base + v for the values v the entry holds (at most n) and returns how many; without
  // `out` the number of values it holds.
  int get_flags(int entry, int n, int* out, int base) const;
  // The label of width + 1 values from `first`, least significant first.
  long long get_numeric_flag(int entry, int first, int width) const;
  // The entry's fill class: the smallest k whose fill offset exceeds it.
  int num_groups(int entry) const;
  // Appends to `list` in words of 31 bits which of the n codes the entry meets in its values
  // (bit 31 marks every word but the last). The list.
  AceBulk::List* fold(int entry, int n, const int* codes, AceBulk::List* list, AceBulk* bulk) const;
  // The number of runs of met codes of one group number.
  int reeval(int entry, int n, const int* codes, const int* groups) const;
  // The ascending entries that hold the value, in `*out` from `attach`; their number.
  int get_all_combis(int value, int** out, AceAttach* attach) const;

  // --- Queries: entry arrays from `attach` ---
  // Entries meeting every code; null for n <= 0.
  [[nodiscard]] uint64_t* get_exact(int n, const int* codes, AceAttach* attach) const;
  // Entries meeting at least one code; null for n <= 0. A single non-negative code gives the
  // stored array itself (null when no entry holds the value): read it only.
  [[nodiscard]] const uint64_t* get_group(int n, const int* codes, AceAttach* attach) const;
  uint64_t* get_numeric_exact(long long number, int first, int width, int negate,
                              AceAttach* attach) const;
  uint64_t* get_numeric_geq(long long number, int first, int width, AceAttach* attach) const;
  uint64_t* get_numeric_smaller(long long number, int first, int width, AceAttach* attach) const;

  // Scores every entry by how many of the n arrays hold it and adds one candidate per count
  // to `result` (ids of its entries; quality of `model` at query length n, the count and the
  // fill class). NUM_ENTRY, or -1 after an error line.
  [[nodiscard]] int match(TeraResult* result, int n, const uint64_t* const* arrays,
                          int model) const;

  // --- Entry arrays ---
  void trim_bits(uint64_t* array) const;
  int get_first_entry(const uint64_t* array) const;
  void intersect(const uint64_t* a, const uint64_t* b, uint64_t* out) const;
  void bit_union(const uint64_t* a, const uint64_t* b, uint64_t* out) const;

  const uint64_t* value_array(int value) const {
    return value >= 0 && value < NUM_VALUES && values_ ? values_[value] : nullptr;
  }
  int density(int value) const {
    return value >= 0 && value < NUM_VALUES && densities_ ? densities_[value] : 0;
  }
  int widest() const { return widest_; }
  bool is_mapped() const { return mapped_; }
  const int* fill_offsets() const { return fill_offsets_; }

  int NUM_VALUES = 0;
  int MAX_GROUPS = 0;
  int NUM_ENTRY = 0;
  int NUM_WORDS = 0;

 private:
  bool holds(int entry, int value) const;
  bool valid_entry(int entry) const { return entry >= 0 && entry < NUM_ENTRY; }
  bool valid_value(int value) const { return value >= 0 && value < NUM_VALUES; }
  uint64_t* words(AceAttach* attach, uint64_t fill) const;
  uint64_t* array_of(int value);

  AceAttach arena_;  // every owned array
  int widest_ = 0;
  uint64_t** values_ = nullptr;
  int* densities_ = nullptr;
  int* fill_offsets_ = nullptr;
  uint64_t* filter_ = nullptr;
  bool mapped_ = false;
};
