#pragma once
// Bit-sliced counters: one small unsigned counter per lane, 64 lanes per machine word. Lane l is
// bit l % 64 of word l / 64 of every vector; level k is a vector holding bit k of every counter,
// so one word operation adds to, compares or reads 64 counters at once. The word indexes count
// with it how many bit rows mark each entry, store per 64-entry column the values the edit
// kernels return as bit planes, and read out the best entries as scored candidates.
//
// Two ways to fill a counting object, then read it:
//
//   TeraProc rows(levels, lanes);            TeraProc cols(levels, lanes);
//   for (row : rows) rows.add(row);          cols.set(-1);  // vectors, contents left
//   rows.finish();                           for (c ...) cols.add_array(c, n, planes);
//   rows.get_cands(...);                     cols.get_cands(...);
//
// Rows are buffered, not copied: the caller keeps each row alive until `finish`. Every reader
// expects `finish` to have run after the last `add`.
//
// Capacity: a counter of L levels holds 0 .. 2^L - 1. A value that would pass the top saturates
// at 2^L - 1 (never wraps, never drops to 0) and `overflowed()` becomes true, so a caller that
// sized the levels from the largest possible count can check that it really never saturates.
//
// Word-wise helpers on plain arrays of 64-bit words (logic, bit counts, set-bit lists) live here
// as static members; the module cache and the flag indexes use them too.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/tera/score/tera_eval.h"

class TeraResult;
struct TeraColumns;

// Nothing throws but allocation; arguments outside the vectors fail by value.
class TeraProc {
 public:
  // The word type of the edit kernels, so rows and work arrays pass between them unchanged.
  using Word = uint64_t;
  // Most levels a counter may have, so that every counter reads as a non-negative int.
  static constexpr int kMaxLevels = 30;

  // Counting form over `lanes` lanes with max(levels, 3) levels (at most kMaxLevels); no vector
  // is allocated before the first use.
  TeraProc(int levels, int lanes);
  // Counting form over one word (64 lanes); its vectors come from `set`/`reset`.
  explicit TeraProc(int levels);
  // Exact form: one level, the caller's `target` of (lanes + 63) / 64 words, which `add` and
  // `finish` AND every row into. The object never frees it.
  TeraProc(Word* target, int lanes);
  ~TeraProc();
  TeraProc(const TeraProc&) = delete;
  TeraProc& operator=(const TeraProc&) = delete;

  // --- Counting and writing -----------------------------------------------------------------
  // Adds 1 to every lane set in `row` (first `word_len()` words); a null row only counts as
  // added. Exact form: ANDs the row into the target. 0.
  int add(const Word* row);
  // Brings buffered rows and pending carries into the levels; afterwards every level has a
  // vector and holds the exact (or saturated) counts. 0.
  int finish();
  // `finish`, then halves every counter, rounding down. 0.
  int half();
  // Gives every level a vector. value >= 0: every lane below the lane count becomes `value`
  // (2^levels - 1 when it does not fit), lanes of the last word beyond the lane count 0, and
  // buffered rows are dropped; value < 0 leaves the contents as they are. 0.
  int set(int value);
  // `word_len()` back to the allocated length, then `set(value)`. 0.
  int reset(int value);
  // For a counter filled column by column (add_array, diff_array, set_column, columns): every
  // level gets a vector, and a column not written reads 0 without the vectors being cleared
  // first; the read-out then looks at the written columns alone. 0.
  int open_columns();
  // Lowers the words in use to cover `lanes` lanes (never raises them); the new word count.
  int reduce(int lanes);
  // Levels 0 to 2 get vectors (contents undefined); 0.
  int basic_counters();
  // A vector of the allocated length: from the free list, else new.
  Word* next_counter();

  // Column `col` (64 lanes) := per-lane number of set bits over words[0 .. n). 0; -1 for a
  // column outside the vectors or a negative n.
  [[nodiscard]] int add_array(int col, int n, const Word* words);
  // The same sum for n < 64 words: into column `col` (out null) or as 64 integers in lane order
  // into `out` (the counter untouched). 0; -1 with fewer than 6 levels, n outside 0..63 or a
  // column outside the vectors.
  [[nodiscard]] int add_64(int col, int n, const Word* words, int* out);
  // Column `col` := max(0, s + sum plus[i] - sum minus[i]) per lane over i < n; s is the lane's
  // current counter for start < 0, 0 for start 0 and the constant `start` otherwise. 0; -1 as
  // add_array.
  [[nodiscard]] int diff_array(int col, int n, const Word* plus, const Word* minus, int start);
  // Column `col` := a per-lane value given bit-sliced (word k holds bit k of every lane, `width`
  // words), as add_array and diff_array store their sums; values past the top saturate. 0; -1
  // for a column outside the vectors or a width outside 0 .. kMaxLevels + 3.
  [[nodiscard]] int set_column(int col, const Word* value, int width);
  // Columns col .. col + n - 1 for a writer that stores values itself, as set_column would
  // (TeraTableauMulti::run_sums); every level gets its vector. 0; -1 for columns outside the
  // vectors or the exact form. `columns_written` takes note of the lanes it saturated.
  [[nodiscard]] int columns(int col, int n, TeraColumns* out);
  void columns_written(const TeraColumns& columns);
  // Column `col` := the counters of `src` at `col` plus `add`. 0 when no lane saturated, 1 when
  // one did; -1 for a negative add or a column outside either object.
  [[nodiscard]] int copy_value(int col, const TeraProc* src, int add);

  // --- Reading ------------------------------------------------------------------------------
  // Adds the lanes with the highest counters to `result` as candidates base + lane with the
  // qualities of `model` (query length, counter, entry length class). `len_sum[c]` is the lane
  // bound (exclusive) of the classes up to c, for c = 0 .. max_len. BISEQ mode (`biseq`) doubles
  // query and class lengths and starts a value v at class (v + 1) / 2. Group mode adds one
  // candidate per counter value listing its accepted ids. Counter 0 is never a candidate.
  // 0; the number of set lanes in the exact form; -1 for a model that needs entry lengths but
  // is null, a missing class table or result.
  [[nodiscard]] int get_cands(int base, int max_len, const int* len_sum, int query_len,
                              TeraEval::ModelFunc model, int biseq, TeraResult* result,
                              int as_groups);
  // The lane with the largest counter (among the lanes of `mask`, when given, of `word_len()`
  // words) and that counter in *value; the lowest such lane, or a random one when `random` is
  // set. -1 when there is none (a counter of 0 is never best).
  [[nodiscard]] int get_best(int* value, const Word* mask, int random) const;
  // The highest level >= 1 with a set bit; 0 when none; levels - 1 below 2 levels.
  int most() const;
  // out[first_word .. first_word + num_words) := lanes whose counter is >= threshold. 0; -1
  // (nothing written) for threshold >= 2^levels or a range outside the vectors.
  [[nodiscard]] int filter(Word* out, int threshold, int first_word, int num_words) const;
  // The same for word 0 into *out.
  int mini_filter(Word* out, int threshold) const;
  // The counter of one lane (0 for a lane outside); a plain read for callers and checks.
  int value(int lane) const;

  int num_levels() const { return levels_; }
  int num_lanes() const { return lanes_; }
  int word_len() const { return word_len_; }
  int alloc_len() const { return alloc_len_; }
  int rows_added() const { return rows_added_; }
  // True once any lane below the lane count saturated since construction.
  bool overflowed() const { return overflowed_; }
  // Level k's vector; null while it has none.
  const Word* level(int k) const {
    settle();
    return k >= 0 && k < levels_ ? count_[k] : nullptr;
  }

  // --- Word-wise helpers on arrays of n 64-bit words ------------------------------------------
  static void bit_not(int n, const Word* a, Word* out);
  static void bit_or(int n, const Word* a, const Word* b, Word* out);
  static void bit_or_not(int n, const Word* a, const Word* b, Word* out);
  static void bit_and(int n, const Word* a, const Word* b, Word* out);
  static void bit_and_not(int n, const Word* a, const Word* b, Word* out);
  // 1 when all n words are zero.
  static int is_empty(int n, const Word* a);
  static int num_bits(int n, const Word* a);
  static int num_and_bits(int n, const Word* a, const Word* b);
  // Indices (word * 64 + bit) of the set bits, ascending, at most `max`; how many.
  static int get_bits(int n, const Word* a, int* out, int max);
  // Lowest set bit, -1 when none.
  [[nodiscard]] static int first(int n, const Word* a);
  // Lowest set bit at or after a random start word (wrapping to word 0), -1 when none.
  [[nodiscard]] static int any(int n, const Word* a);
  // one_out := src, zero_out := NOT src; the set bits of src.
  static int init_select(int n, Word* zero_out, Word* one_out, const Word* src);
  // to := from AND mask, and those bits leave `from`; how many moved.
  static int select(int n, Word* from, Word* to, const Word* mask);
  // out[l] = sum over k of (bit l of wk) << k: 64 values, or 32 from 32-bit words.
  static void transpose_byte(Word w0, Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7,
                             int* out);
  static void transpose_byte(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                             uint32_t w5, uint32_t w6, uint32_t w7, int* out);

 private:
  struct Split;
  // The state of one `get_cands` read-out, in steps (tera_proc_cands.cpp).
  struct ReadOut;
  // The internal steps of row counting: sum of seven buffered rows into fresh levels 0 to 2;
  // AND of the eight buffered rows into the exact target; AND of the rest into it; sum of the
  // buffered rows into levels 0 to 2 with the carry of weight 8 into level 3 and up.
  int start();
  int middle_exact();
  int finish_exact();
  int finish_full();
  // Carries vector `carry` (weight 2^k) upwards, keeping at most one pending vector per level.
  void propagate(Word* carry, int k);
  // Sets every level of the lanes in `lanes` (word_len words) to one: the counter is full.
  void saturate(const Word* lanes);
  // Gives every level a vector; false for an object that cannot hold vectors.
  void ensure_levels();
  // Clears the columns `open_columns` left unwritten, for every reader but the read-out.
  void settle() const;
  void mark_written(int col, int n);
  void release(Word* v);
  // Writes the bit-sliced value val[0 .. width) into column `col`, saturating what does not fit.
  void store_column(int col, const Word* val, int width);
  // The bits of word `word` that stand for lanes below the lane count.
  Word real_lanes(int word) const;
  Word get_word(int k, int col) const { return count_[k] ? count_[k][col] : 0; }
  int top_level() const;
  // Value decomposition of `get_cands`: the lanes holding value v over `words` words of the
  // level vectors `levels` (the counter's own or a packed copy of some of its columns).
  int level_bits(Split* split, int v, int words, const Word* const* levels);
  int cands_exact(int base, TeraResult* result);

  int rows_added_ = 0;
  int lanes_ = 0;
  int word_len_ = 0;
  int alloc_len_ = 0;
  int levels_ = 0;
  int num_buffered_ = 0;
  bool exact_ = false;
  bool overflowed_ = false;
  bool levels_made_ = false;  // every level has its vector (none is ever taken away again)
  // Set by `open_columns` until `settle`: the columns whose bit in written_ is clear hold
  // whatever the vectors held and read as 0.
  mutable bool open_ = false;
  Word* written_ = nullptr;
  Word* count_[kMaxLevels] = {};
  Word* save_[kMaxLevels] = {};
  std::vector<Word*> free_;
  // Every vector ever made: the first block (one vector per level, so that a counter filled
  // column by column makes one heap block), then the later ones; vectors of the newest block
  // not handed out yet start at fresh_.
  std::unique_ptr<Word[]> first_;
  int64_t first_words_ = 0;  // its length, which a later counter of this thread may reuse
  std::vector<std::unique_ptr<Word[]>> store_;
  Word* fresh_ = nullptr;
  int fresh_left_ = 0;
  Word* target_ = nullptr;
  const Word* buffer_[8] = {};
};
