#pragma once
// Sorted set of code points with a dense slot per key, as a character map keeps the code points
// that have Unicode mappings. Built in two ascending passes (count, then insert); it picks a
// direct form (slot = key), runs of keys with gaps of at most 3 (gap keys get slots too) or a
// plain key list, whichever takes the fewest words. Saved inside its owner's block.

#include <cstdint>

class AceFile;

class TeraUniIndex {
 public:
  TeraUniIndex() = default;
  ~TeraUniIndex() { clean(); }
  TeraUniIndex(const TeraUniIndex&) = delete;
  TeraUniIndex& operator=(const TeraUniIndex&) = delete;

  // Counts a key, which must exceed the last one: 0, or -1.
  int in_order_count(uint32_t key);
  // Chooses the form; the number of slots the caller must provide (0 when nothing was
  // counted, -1 for an index whose arrays live in a mapped file).
  int prepare();
  // The key's slot, in the counting order; -1 out of order or beyond the reserved room.
  int in_order_insert(uint32_t key);
  int finish();
  // The key's slot, or -1 when it has none.
  int get_key(uint32_t key) const;
  // The key at a slot, or -1 (as unsigned) beyond the last.
  uint32_t get_orig(int slot) const;
  // Number of slots.
  int size() const { return static_cast<int>(positions); }
  // Deep copy; the number of slots.
  int copy(const TeraUniIndex& other);
  // Frees the arrays (unless mapped) and empties the index.
  void clean();
  // The block: key count, offset count, slots and last key as 32-bit values, then the key
  // array and the offset array (when not empty), each aligned to 8. `read` keeps the arrays in
  // place in a mapped file and throws AceException for a block that is not a valid index.
  int save(AceFile* file) const;
  int read(AceFile* file);

  // The saved block: four 32-bit counters, then the key array and the offset array.
  uint32_t* block_keys = nullptr;
  uint32_t* block_offsets = nullptr;
  uint32_t key_count = 0;
  uint32_t offset_count = 0;
  uint32_t positions = 0;
  uint32_t last_key = 0;
  bool mapped = false;

 private:
  enum Form { kCounting, kDirect, kRuns, kList };
  Form form_ = kCounting;
  uint32_t run_start_ = 0;
  uint32_t capacity_ = 0;
  bool started_ = false;
};
