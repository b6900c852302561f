#pragma once
// Compact read-only map from 32-bit keys to lists of 32-bit ids, each list in the order it was
// given. Built once from the lists of an index build in whichever of four layouts takes the
// fewest words, saved as an "IDMAP" block and used in place after a mapped load.
//
// Layouts (which arrays exist):
//   dense         offsets per key, values
//   mixed         a primary entry per key (the single id, a side-list code or none), offsets
//                 and values for the side lists (keys with two or more ids) only
//   sparse        the ascending keys that have ids, offsets per such key, values
//   sparse-mixed  sparse keys and primary entries per such key, side lists as in mixed
// Dense and mixed maps may put a key -> distinct-list table in front when many keys share few
// lists. With 2^32 ids or more the offsets become relative to 64-bit section bases.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"

class AceReporter;

// Throws: save, and read of a cut block, pass on AceException from the file; builds and look-ups
// fail by value.
class AceIdMap : public AceWrap {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Block flags: which arrays follow.
  static constexpr uint32_t kSparseKeys = 1;
  static constexpr uint32_t kPrimary = 2;
  static constexpr uint32_t kOffsets = 4;
  static constexpr uint32_t kDedup = 8;
  static constexpr uint32_t kTinyDedup = 16;
  // Table entries that mean "no list".
  static constexpr uint16_t kDedupNone = 0xFFFF;
  static constexpr uint8_t kTinyDedupNone = 255;

  enum Layout { kEmpty, kDense, kMixed, kSparse, kSparseMixed };

  // The ids of one key: `count` ids from `ids` (null when count is 0).
  struct Ids {
    int count;
    const uint32_t* ids;
  };

  AceIdMap() = default;
  ~AceIdMap() override = default;

  // From `n` lists indexed by key (null: none). 0, also with an empty map when no list has
  // ids; -1 for a missing array, a negative count or a layout that cannot be built (the map is
  // then empty). Reports progress 100 at the end when a reporter is given.
  [[nodiscard]] int build(int64_t n, AceBulk::List* const* lists, AceReporter* reporter);
  // The sparse layout from a map's entries in key order. -1 for a null or empty map or a key
  // outside 0 .. 0xFFFFFFFE.
  [[nodiscard]] int build(BMap<AceBulk::List*>* map, AceReporter* reporter);

  // (0, null) for a key outside the key space or without ids. A single id in a mixed layout
  // points at its primary entry.
  [[nodiscard]] Ids get(uint32_t key) const {
    if (key >= numKeys) return {0, nullptr};
    uint32_t slot = key;
    if (tiny_dedup_entries) {
      slot = tiny_dedup_entries[key];
      if (slot == kTinyDedupNone) return {0, nullptr};
    } else if (dedup_entries) {
      slot = dedup_entries[key];
      if (slot == kDedupNone) return {0, nullptr};
    }
    if (sparse_keys) {
      int64_t found = find_sparse(key);
      if (found < 0) return {0, nullptr};
      slot = static_cast<uint32_t>(found);
    }
    return slot_ids(slot);
  }
  // The first word `get(key)` reads, read now (0 for a key outside the key space and for the
  // sparse layout, whose probes depend on each other): the keys of a batch read in one tight
  // loop have their misses overlap, where a prefetch hint may be dropped (a mapped page not in
  // the translation buffer).
  uint32_t first_word(uint32_t key) const {
    if (key >= numKeys) return 0;
    if (tiny_dedup_entries) return tiny_dedup_entries[key];
    if (dedup_entries) return dedup_entries[key];
    if (sparse_keys) return 0;
    if (primary_entries) return primary_entries[key];
    return offset_entries[key];
  }
  // The number of ids; the pointer to the first goes through `ids`.
  int get_array(uint32_t key, const uint32_t** ids) const {
    Ids r = get(key);
    *ids = r.ids;
    return r.count;
  }
  // Copies the ids into `buffer`; their number (0 for an absent key), or -1 after an error
  // line when they exceed `capacity`.
  [[nodiscard]] int get_array_copy(uint32_t key, uint32_t* buffer, int capacity) const;
  // The first id, or kNone.
  uint32_t get_first(uint32_t key) const {
    Ids r = get(key);
    return r.count ? r.ids[0] : kNone;
  }
  // The key of slot `index` (the sparse key, else the index); kNone at or beyond the last slot.
  uint32_t get_key(uint32_t index) const;
  // Slot `index`'s key and ids; the number of ids, or -1 beyond the last slot.
  [[nodiscard]] int get_by_index(uint32_t index, uint32_t* key, const uint32_t** ids) const;
  // The slot of `key`: its sparse slot, or the key itself in the other layouts; -1 for none.
  [[nodiscard]] int64_t find_key_index(uint32_t key) const;
  // Number of slots that get_key and get_by_index walk.
  uint32_t num_slots() const { return sparse_keys ? arraySize : numKeys; }
  Layout layout() const;

  // The id -> key map. 0, or -1 after an error line when an id is under two keys or above
  // maxValue or the block index cannot be prepared; the map itself is unchanged.
  [[nodiscard]] int build_reverse();
  // The key whose list holds `id`; kNone without one or without a reverse map.
  [[nodiscard]] uint32_t get_index(uint32_t id) const;

  [[nodiscard]] int save(AceFile* file) const override;
  // 0; -1 when the next tag is not "IDMAP" (the tag is given back), or after an error line for
  // a block that is not a consistent map (the map is then empty).
  [[nodiscard]] int read(AceFile* file) override;
  void print(AceReporter* reporter) const;
  // Frees what the map owns (nothing of a mapping) and the reverse structures; zeroes all.
  void clean();
  // Sections for `entries` offset entries over `total` ids: none below 2^32 ids. With the list
  // starts `starts` (absolute, `entries` of them) the bases are filled and the shift lowered
  // until no section spans 2^32 ids or more. 0, or -1 after an error line.
  [[nodiscard]] int prepare_sections(int64_t entries, int64_t total,
                                     const int64_t* starts = nullptr);

  uint32_t numKeys = 0;
  uint32_t arraySize = 0;
  uint32_t maxValue = 0;
  int64_t totalValues = 0;
  uint32_t numSideKeys = 0;
  uint32_t sideThreshold = 0;
  uint32_t flags = 0;
  // Each array is owned, or borrowed from the file a mapped or buffer load read it from.
  AceOwnedArray<uint16_t> dedup_entries;
  AceOwnedArray<uint8_t> tiny_dedup_entries;
  AceOwnedArray<uint32_t> sparse_keys;
  AceOwnedArray<uint32_t> primary_entries;
  AceOwnedArray<uint32_t> offset_entries;
  uint32_t section_count = 0;
  uint32_t section_shift = 0;
  AceOwnedArray<int64_t> section_bases;
  AceOwnedArray<uint32_t> values;
  std::unique_ptr<AceBits> reverse_mapping;
  std::unique_ptr<BlockIndex> reverse_index;
  // The arrays point into a loaded file (and are not freed by `clean`).
  bool mapped() const {
    return dedup_entries.borrowed() || tiny_dedup_entries.borrowed() || sparse_keys.borrowed() ||
           primary_entries.borrowed() || offset_entries.borrowed() || section_bases.borrowed() ||
           values.borrowed();
  }

 private:
  // Branch-free lower bound: the halving steps do not depend on the comparisons' outcome, so
  // the probes of the next steps can be fetched while the current one is still loading.
  [[nodiscard]] int64_t find_sparse(uint32_t key) const {
    if (arraySize == 0) return -1;
    const uint32_t* base = sparse_keys;
    uint32_t n = arraySize;
    while (n > 1) {
      uint32_t half = n >> 1;
      __builtin_prefetch(base + (half >> 1));
      __builtin_prefetch(base + half + (half >> 1));
      base = base[half] < key ? base + half : base;
      n -= half;
    }
    int64_t at = (base - sparse_keys) + (*base < key);
    return at < arraySize && sparse_keys[at] == key ? at : -1;
  }
  // Start of offset entry `i` in the value array.
  int64_t start(uint32_t i) const {
    int64_t s = offset_entries[i];
    if (section_count) s += section_bases[i >> section_shift];
    return s;
  }
  Ids slot_ids(uint32_t slot) const {
    uint32_t list = slot;
    if (primary_entries) {
      uint32_t e = primary_entries[slot];
      if (e == kNone) return {0, nullptr};
      if (e < sideThreshold) return {1, primary_entries + slot};
      list = ~e - 1;
    }
    int64_t from = start(list);
    int64_t to = start(list + 1);
    if (to == from) return {0, nullptr};
    return {static_cast<int>(to - from), values + from};
  }
  [[nodiscard]] int lay_out(const AceBulk::List* const* slot_lists, uint32_t slots, bool mixed);
  [[nodiscard]] int check_loaded() const;
  [[nodiscard]] int read_block(AceFile* file);
  // build_reverse for `held` ids far fewer than maxValue + 1.
  [[nodiscard]] int build_sparse_reverse(int width, int64_t held);
};
