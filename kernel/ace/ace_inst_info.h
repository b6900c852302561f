#pragma once
// Instant id relations: relations in file-mapped shared memory that extend a static part whose
// keys and values are numbered 0 .. N-1, read under snapshot and value limits.
//
//   AceInstMultiInfo: keys to lists of values. Its shared layout is that of
//     AceFileMapMultiInfo: the roots of the item list ("ARRAM", items {value, next}) and of the
//     per-key heads ("ARRAL"), created or attached in that order. Relation key = key -
//     keyOffset. A key's values are appended in increasing order, so its chain (newest to
//     oldest) decreases; readers stop at the first value below `valueLimit`.
//   AceInstantInfo: a forward (internal id -> external ids) and a reverse relation.
//
// Visibility: an item is visible when its index is below `stateTo` (compared unsigned, so
// kSnapshotNoLimit shows every published item) and below the published item count. Every chain
// walk is bounded by the published count and follows only links that go back to older items,
// so damaged links end a walk instead of holding it.
//
//   AceInstMultiInfo rel(&mem, 0);
//   mem.attached() ? rel.load() : rel.create();
//   rel.append(key, value);                      // one writer
//   rel.activate_snapshot(&iter);                // a reader's limits
//   uint32_t n = rel.get_forward(key, &values, &arena);

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_info.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"

class AceIdMap;

class AceInstMultiInfo : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;
  using Item = AceFileMapMultiInfo::Item;

  // Touches no shared memory; no snapshot, no value limit, no cached maximum.
  AceInstMultiInfo(AceFileMapMem* memory, uint32_t key_offset);
  AceInstMultiInfo(const AceInstMultiInfo&) = delete;
  AceInstMultiInfo& operator=(const AceInstMultiInfo&) = delete;

  // 0, or -1 with an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends `value` as the newest of `key` (writer only): 0, or -1 with an error line for a
  // key below the key offset or when the memory is exhausted.
  [[nodiscard]] int append(uint32_t key, uint32_t value);
  // Whether `key` holds `value` among all it published, whatever the limits (the writer's
  // view), in whatever order its values came.
  bool holds(uint32_t key, uint32_t value);

  // The number of visible values of `key` not below the value limit; `*pos` the item where
  // reading starts. `*no_item` (when given) is true exactly when the key has no item at all,
  // published or not. Key kNone: -1. A key below the key offset has no item.
  [[nodiscard]] int get_size_and_pos(uint32_t key, uint32_t* pos, bool* no_item = nullptr);
  [[nodiscard]] int get_size(uint32_t key, bool* no_item = nullptr);

  // The visible values in an `arena` array, oldest first; their number (`*values` null for 0).
  // Key kNone: -1 with `*values` null.
  [[nodiscard]] int get_forward(uint32_t key, uint32_t** values, AceAttach* arena,
                                bool* no_item = nullptr);
  // The static list of `key` in `map` (null: none) followed by the visible values. When only
  // the map has values, its own array is returned, not a copy. Key kNone: -1.
  [[nodiscard]] int get_forward(uint32_t key, const AceIdMap* map, const uint32_t** values,
                                AceAttach* arena, bool* no_item = nullptr);
  // Writes the oldest min(count, capacity) visible values, oldest first; how many. Key kNone
  // writes nothing: -1.
  [[nodiscard]] int copy_forward(uint32_t key, uint32_t* buffer, int capacity,
                                 bool* no_item = nullptr);
  // The oldest visible value not below the value limit; kNone when there is none.
  uint32_t get_first(uint32_t key);
  // Whether get_size(key) > 0, without the count.
  bool has_value(uint32_t key);
  // The largest visible value, at least the value limit; cached until the limits change.
  uint32_t get_max_info();

  // Visible key count + key offset, and that - 1.
  uint32_t get_num_keys();
  uint32_t get_max_key() { return get_num_keys() - 1; }
  // The snapshot's key count when `live` is false and a snapshot is active, else the published
  // key count (both without the key offset).
  uint32_t get_num_items(bool live);

  // Hides values below `limit` (the static part has absorbed them); the new limit.
  uint32_t set_from_limit(uint32_t limit);

  // Two words: the published item count, then the published key count.
  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t key_offset() const { return keyOffset; }
  uint32_t value_limit() const { return valueLimit; }
  uint32_t state_to() const { return stateTo; }
  uint32_t items_to() const { return itemsTo; }
  uint32_t max_info() const { return maxInfo; }

 private:
  // The relation key of `key`, kNone below the key offset.
  uint32_t relation_key(uint32_t key) const;
  // The key's newest published item, kNone when it has none (`*no_item` then tells whether
  // its head was never stored).
  uint32_t head(uint32_t rkey, bool* no_item);
  // The item behind `i` on its chain; kNone at the end or for a link that does not go back.
  uint32_t older(uint32_t i);
  uint32_t value_at(uint32_t i);
  // From item i (kNone allowed), the first item below stateTo.
  uint32_t first_visible(uint32_t i);
  void trace(const char* operation) const;

  AceFileMapArray<Item> infoList;
  AceFileMapArray<unsigned int> startArray;
  uint32_t keyOffset;
  uint32_t maxInfo = kNone;
  uint32_t stateTo = kNone;
  uint32_t itemsTo = kNone;
  uint32_t valueLimit = 0;
};

class AceInstantInfo : public AceSnapshotInterface {
 public:
  // Both relations with `key_offset`; touches no shared memory.
  AceInstantInfo(AceFileMapMem* memory, uint32_t key_offset);

  // The forward relation's items, then the reverse relation's. 0, or -1 with an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends `external` to the forward list of `internal` and `internal` to the reverse list
  // of `external`, each unless it holds it already (a pair is stored once, however often a
  // writer that took over repeats it): 0, or -1 with an error line.
  [[nodiscard]] int put(uint32_t internal, uint32_t external);
  int get_forward(uint32_t internal, uint32_t** values, AceAttach* arena) {
    return forwardInfo.get_forward(internal, values, arena);
  }
  uint32_t get_first_forward(uint32_t internal) { return forwardInfo.get_first(internal); }
  int get_reverse(uint32_t external, uint32_t** values, AceAttach* arena) {
    return reverseInfo.get_forward(external, values, arena);
  }
  uint32_t get_num_keys() { return forwardInfo.get_num_keys(); }
  // External ids below `limit` disappear from forward lookups; the reverse relation keeps 0.
  uint32_t set_from_limit(uint32_t limit) { return forwardInfo.set_from_limit(limit); }

  // Four words: the forward relation's two, then the reverse relation's two.
  uint32_t snapshot_len() const override { return 4; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  AceInstMultiInfo& forward() { return forwardInfo; }
  AceInstMultiInfo& reverse() { return reverseInfo; }

 private:
  AceInstMultiInfo forwardInfo;
  AceInstMultiInfo reverseInfo;
};
