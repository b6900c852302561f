#pragma once
// The QUADTREE method's instant-update extension. The built quad tree is compressed and cannot
// grow, so points added to a loaded base go into a second, uncompressed quad tree in the base's
// file-mapped shared memory: every leaf cell and every inner cell above it is stored once, each
// set searchable by cell index through a shared AVL tree, and a hit list takes each new leaf to
// its records. Recall walks it best first with the built tree's distance rule and adds its
// candidates already resolved to records. Linking this file in sets the factory that
// `DimeQuadTreeMethod::instant_extend` uses.
//
// Shared items, in chain order: the leaf index (cells "ARRAR"/"ARRAH", tree nodes
// "ARRAR"/"ARRAE", root "TREER"), the inner-cell index (the same three), the hit list
// (item -> records) and, when the field keeps a reverse map, record -> item ("ARRAR"/"ARRAL").
// Item s + p names the leaf at storage position p, s being the built tree's leaf count.
//
// Writers append under the memory's writer lock and look cells up in everything published,
// whatever snapshot they activated, so a cell is stored once and its records share one item.
// Readers see the cells and records below the counts of their active snapshot (all of them
// while none is active). Lookups go through a process-local map of cell -> first position,
// caught up from the stored cells as they grow (the shared trees are kept for the layout, the
// map is what four lookups per expanded cell can afford). A cell read from shared memory is
// only used where it equals a computed child, so every search descends and ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_file_map_tree.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dime/geo/dime_quadtree_method.h"

// A set of cell indexes in shared memory: the cells in insertion order, and a tree over their
// positions ordered by cell.
// Nothing throws but allocation; failures come back by value.
class InstQuadIndex : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory; every stored cell visible.
  explicit InstQuadIndex(AceFileMapMem* memory);
  InstQuadIndex(const InstQuadIndex&) = delete;
  InstQuadIndex& operator=(const InstQuadIndex&) = delete;

  // The storage, the tree's node array and its root. 0, or -1 with an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // The position of `cell`; kNone when it is not stored or, unless `live`, not visible.
  [[nodiscard]] uint32_t find(int64_t cell, bool live = false);
  // The local map caught up with the stored cells, held for reading by the caller (several
  // threads may search at once); `find_held` then looks up below `limit`.
  std::shared_lock<std::shared_mutex> hold();
  [[nodiscard]] uint32_t find_held(int64_t cell, uint32_t limit) const;
  // Stores `cell` at the next position and enters it into the tree (writer only); the
  // position, or kNone with an error line.
  [[nodiscard]] uint32_t append(int64_t cell);
  // The cell at a visible position; -1 past them.
  [[nodiscard]] int64_t cell_at(uint32_t position);
  // Positions stored (whatever the snapshot), and those visible.
  uint32_t stored() const { return idxStorage.count(); }
  uint32_t visible() const;

  // One word: the stored count.
  uint32_t snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  AceFileMapArray<int64_t>& storage() { return idxStorage; }

 private:
  void trace(const char* operation, uint32_t value) const;

  AceFileMapArray<int64_t> idxStorage;
  AceFileMapValueCompare<int64_t> order;
  AceFileMapTree<AceFileMapValueCompare<int64_t>, int64_t> idxTree;
  std::shared_mutex cacheLock;
  // Open addressing over a power-of-two table, at most a quarter full: cell -> first position.
  struct Slot {
    int64_t cell;
    uint32_t position;
  };
  static constexpr int64_t kEmpty = INT64_MIN;
  void cache_insert(int64_t cell, uint32_t position);
  std::vector<Slot> cellCache;
  uint32_t cacheShift = 64;  // 64 - log2 of the table size
  uint32_t cacheUsed = 0;
  std::atomic<uint32_t> cachedTo{0};  // positions taken into the map
  uint32_t numItems = kNone;          // from the active snapshot; kNone: all
};

// Nothing throws but allocation; failures come back by value.
class DimeQuadTreeInstantExt : public DimeQuadTreeMethodExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Touches no shared memory.
  explicit DimeQuadTreeInstantExt(const Setup& setup);
  ~DimeQuadTreeInstantExt() override;
  DimeQuadTreeInstantExt(const DimeQuadTreeInstantExt&) = delete;
  DimeQuadTreeInstantExt& operator=(const DimeQuadTreeInstantExt&) = delete;

  // The shared items in chain order, then the root cell 0 in the inner-cell index. 0, or -1.
  [[nodiscard]] int create() override;
  // Attaches them; -1 with an error line naming the failing member.
  [[nodiscard]] int load() override;
  int set_from_limit(unsigned int first) override;

  // Adds `record` at a leaf-level cell: the cell and its missing ancestors when it is new,
  // else only the record. 0; -1 without the writer lock, for a cell off the leaf level or a
  // record below the first instant one, or when the memory is exhausted.
  [[nodiscard]] int append_item(uint32_t record, int64_t cell) override;
  // The visible points near the raw box, best first, with their records; 0 (also without
  // visible leaves), -1 for a null result or a damaged tree.
  [[nodiscard]] int find(TeraResult* result, const DimeBox& box, double sigma, int hit_circle,
                         const DimeCord& zero, const DimeCord& unit) override;
  bool point_of(uint32_t record, DimeCord* cell) override;
  int get_items(uint32_t record, uint32_t** items, AceAttach* arena) override;
  bool point_at(uint32_t item, DimeCord* cell) override;
  // Visible leaves.
  int get_num_items() override;
  uint32_t first_base_id() const override { return firstBaseId; }

  // The item of an added record through the reverse map; -1 without one or for none.
  [[nodiscard]] int64_t get_item_id(uint32_t record);
  // The visible records of item s + p.
  int records_of(uint32_t item, uint32_t** ids, AceAttach* arena);

  // The leaf index's count, the inner index's count, then the hit list's two words.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  InstQuadIndex& leaf_index() { return leafIndex; }
  InstQuadIndex& node_index() { return nodeIndex; }
  AceInstMultiInfo& hit_list() { return hitList; }
  uint32_t leaf_count() const { return leafCount; }
  int32_t leaf_level() const { return level; }

 private:
  AceFileMapMem* mapMem;
  InstQuadIndex leafIndex;
  uint32_t leafCount;
  InstQuadIndex nodeIndex;
  AceInstMultiInfo hitList;
  std::unique_ptr<AceFileMapArray<uint32_t>> revInfo;  // only with a reverse map
  int64_t firstLeaf;
  uint32_t firstBaseId;
  int32_t level;
};

int DimeQuadTreeMethodExtension_init();
