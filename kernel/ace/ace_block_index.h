#pragma once
// Maps a strictly ascending set of 32-bit keys to dense positions 0, 1, 2, ... and back, so a
// caller keeps one entry per key in a plain array. Built in two ascending passes (count, then
// insert), it picks whichever takes the fewest 32-bit words: direct (position = key), runs of
// keys with gaps of at most 3 (the gap keys get positions too), or a plain key list. Saved
// inside its owner's block and used in place after a mapped load.

#include <cstdint>

#include "kernel/ace/ace_owned_array.h"

class BlockIndex {
 public:
  BlockIndex() = default;
  ~BlockIndex() { clean(); }
  BlockIndex(const BlockIndex&) = delete;
  BlockIndex& operator=(const BlockIndex&) = delete;

  // Before counting: every position then stands for a counted key (runs hold no gap keys, and
  // the direct form is taken only when no key below the last is missing), for an owner whose
  // value at a gap position would read as a real value. Kept until `clean`.
  void set_gapless() { run_step_ = 1; }
  // Counts a key, which must exceed the last one: 0, or -1 (nothing changes).
  [[nodiscard]] int in_order_count(uint32_t key);
  // Chooses the form; the number of positions the caller must provide (0 when nothing was
  // counted, -1 for an index that was read or is not counting).
  [[nodiscard]] int prepare();
  // The key's position, in the counting order; -1 out of order or beyond the reserved room.
  [[nodiscard]] int in_order_insert(uint32_t key);
  int finish();
  // The key's position, or -1 when it has none.
  [[nodiscard]] int get_key(uint32_t key) const;
  // The key's position when it has one; otherwise that of the next key with one (`upper`; the
  // number of positions above the last) or of the previous one (-1 below the first).
  [[nodiscard]] int get_pos(uint32_t key, bool upper) const;
  // The key at a position, or -1 (as unsigned) beyond the last.
  [[nodiscard]] uint32_t get_orig(int position) const;
  // Number of positions.
  int size() const { return static_cast<int>(positions); }
  // Deep copy; the number of positions.
  int copy(const BlockIndex& other);
  // Frees the arrays (unless mapped) and empties the index.
  void clean();
  // The block: key count, offset count, positions and last key as 32-bit values, then the key
  // array and the offset array (when not empty), each aligned to 8.
  int save(AceFile* file) const;
  // 0, or -1 after an error line for a block that is not a valid index (inconsistent counts,
  // keys or offsets out of order, arrays past the file); then the index is empty. The arrays
  // stay in place in a mapped file.
  [[nodiscard]] int read(AceFile* file);

  // Runs: the first key of every run; list: every key; direct: null.
  AceOwnedArray<uint32_t> block_keys;
  // Runs only: the position of every run's first key, then the total number of positions.
  AceOwnedArray<uint32_t> block_offsets;
  uint32_t key_count = 0;
  uint32_t offset_count = 0;
  uint32_t positions = 0;
  uint32_t last_key = 0;
  // The arrays point into a loaded file (and are not freed by `clean`).
  bool mapped() const { return block_keys.borrowed() || block_offsets.borrowed(); }

 private:
  enum Form { kCounting, kDirect, kRuns, kList };
  Form form_ = kCounting;
  uint32_t run_start_ = 0;
  uint32_t capacity_ = 0;
  // The largest step between neighbouring keys of one run: 3, or 1 for a gapless index.
  uint32_t run_step_ = 3;
  bool started_ = false;
};
