#pragma once
// The instant string index of a field: the strings that instant update adds (and, separately, a
// field's alias strings) in the base's file-mapped shared memory. It appends strings, finds a
// string's id, returns a string by id, and gives every string a sort key that places it among
// the built field's sorted strings.
//
//   DastInstantIndex index(&mem, first_base_id, DastFileMapIndex::kSortStep, collation);
//   mem.attached() ? index.load() : index.create();
//   uint32_t id = index.append_string("Miller", main_position);   // under the writer lock
//   uint64_t key = index.get_lexicographic_sort_key(id);
//
// Sort keys are 64-bit: main position * step + rank, where the main position is the position in
// the built field's sorted strings of the string itself or of the last one sorting before it,
// and the rank counts from 1 among the instant strings of one main position. A built string at
// main position m has the key m * step. With the default step 2^32 no gap can hold enough
// strings to reach the next built key, and no main position can wrap the key, so keys never tie
// and compare as plain 64-bit numbers.
//
// The sorted view orders strings by main position first and by the collation within one main
// position, so keys rise strictly along it even where a caller's main positions disagree with
// the collation.
//
// Shared items, in chain order: the roots of the characters ("ARRAC"), the offsets ("ARRAL") and
// the search tree's nodes ("ARRAE"), "TREER", "IDXSH", then the sorted view's node array
// ("ARRAQ") and "STRER". Every append requires the memory's writer lock, held by the caller.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/ace/ace_snapshot.h"

class TeraCollation;
class DastFileMapIndex;

// A string as the sorted view compares it: its main position, then its text.
struct DastSortProbe {
  uint32_t main_position;
  const char* text;
};

// The sorted view's order over the strings of a DastFileMapIndex.
class DastSortOrder {
 public:
  explicit DastSortOrder(DastFileMapIndex* index) : index_(index) {}
  int cmp(const DastSortProbe& probe, uint32_t position);

 private:
  DastFileMapIndex* index_;
};

// Nothing throws but allocation; failures come back by value.
class DastFileMapIndex : public AceFileMapIndex, public AceSnapshotInterface {
 public:
  static constexpr uint64_t kSortStep = uint64_t{1} << 32;
  static constexpr uint64_t kNoKey = ~uint64_t{0};

  // `id_offset`: the sorted view's ids are positions + id_offset. `multiplier`: the sort-key step
  // (0 or more than 2^32: kSortStep). `collation` (not owned) may be null: byte order.
  DastFileMapIndex(AceFileMapMem* map, uint32_t id_offset, uint64_t multiplier,
                   TeraCollation* collation);
  ~DastFileMapIndex() override;

  // The string index's five items and the first offset, then the sorted view's two items: 0,
  // or -1 with an error line. A failed load leaves the handles partly attached: discard the
  // object.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends `s` with its main position (writer lock required); its position, or kNone with an
  // error line. A string whose writer died before the sorted view took it is entered there
  // first, at main position 0.
  [[nodiscard]] uint32_t append(const char* s, uint32_t main_position);

  // The collation's order (third argument 0).
  int cmp(const char* s, uint32_t position) override;
  int cmp(uint32_t a, uint32_t b) override;

  // The sort key of `position`; kNoKey beyond the sorted view's visible nodes. Computed for all
  // visible nodes on the first request after an activation, and without a snapshot again
  // whenever strings were added since.
  uint64_t get_sort_key(uint32_t position);
  // The main position stored with `position`; -1 beyond the visible nodes.
  [[nodiscard]] int64_t get_main_index_pos(uint32_t position);
  TeraCollation* get_collation() const { return collation; }
  uint64_t multiplier() const { return step; }
  AceInstantSortTree<DastSortOrder, DastSortProbe>& sorted() { return sortedTree; }

  // Two words: the sorted view's root and node count. Activation drops the cached keys.
  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  friend class DastSortOrder;
  bool holds_lock() const;
  // Enters positions [sortedTree.node_count(), upto] into the sorted view; `main_position` for
  // `upto`, 0 for any a dead writer left behind.
  bool sort_through(uint32_t upto, uint32_t main_position);

  DastSortOrder order;
  AceInstantSortTree<DastSortOrder, DastSortProbe> sortedTree;
  TeraCollation* collation;
  bool ownCollation = false;
  uint64_t step;
  std::vector<uint64_t> keys;  // by position; empty until computed
  bool keysValid = false;
};

// Nothing throws but allocation; failures come back by value.
class DastInstantIndex : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Ids are `first_id` + position; `multiplier` and `collation` as for DastFileMapIndex.
  DastInstantIndex(AceFileMapMem* map, uint32_t first_id, uint64_t multiplier,
                   TeraCollation* collation);
  ~DastInstantIndex() override;

  // 0, or -1 with an error line; a failed load leaves the object as after construction.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends `s` (writer lock required); firstId + its position, or kNone.
  [[nodiscard]] uint32_t append_string(const char* s, uint32_t main_position);
  // toBaseId under a snapshot, else the published count.
  uint32_t get_size();
  // The string of a visible id (in the map, or a copy in `arena` across a block); null for
  // ids below firstId or not visible.
  [[nodiscard]] const char* get_string(uint32_t id, AceAttach* arena);
  char* get_string_copy(uint32_t id, AceAttach* arena);
  // The id of the first visible string equal to `s`; kNone for null, absent or hidden strings.
  [[nodiscard]] uint32_t get_id(const char* s);
  // The sort key of a visible id; DastFileMapIndex::kNoKey otherwise.
  uint64_t get_lexicographic_sort_key(uint32_t id);
  // The main position stored with string `position`; -1 beyond the visible nodes.
  [[nodiscard]] int64_t get_main_index_pos(uint32_t position);
  TeraCollation* get_collation() const;

  // Three words: the sorted view's two, then the published string count (toBaseId).
  uint32_t snapshot_len() const override { return 3; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t first_id() const { return firstId; }
  uint32_t to_base_id() const { return toBaseId; }
  DastFileMapIndex& strings() { return *index; }

 private:
  // The position of a visible id, kNone otherwise.
  [[nodiscard]] uint32_t visible(uint32_t id);
  void trace(const char* operation, uint32_t value) const;

  AceFileMapMem* mapMem;
  uint64_t step;
  TeraCollation* givenCollation;
  std::unique_ptr<DastFileMapIndex> index;
  uint32_t firstId;
  uint32_t toBaseId = kSnapshotNoLimit;
};
