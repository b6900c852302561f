#pragma once
// The base-level part of instant update, in the base's file-mapped shared memory: the counter of
// instant record ids (they continue the built base's ids), a journal that tells for every block
// of updates where its records and deletions begin, and the deleted record ids with a search
// tree over them. Each process keeps the limits of its activated snapshot and of its from-limit,
// and turns them into the set of records that recall hides.
//
//   DastInstantBaseExt ext(&mem, base_records);
//   mem.attached() ? ext.load() : ext.create();
//   AceFileMapWriterLock lock(&mem);              // the outermost writer takes the lock
//   uint32_t id = ext.get_next_record_id();
//   ext.update_journal(block, id, ext.get_next_delete_id());
//   ext.append_deletion(old_id);
//
// Shared items, in chain order: "BCNTR", the array roots of the journal ("ARRAJ"), of the
// deleted ids ("ARRAL") and of the tree nodes ("ARRAE"), then the tree's "TREER". A deletion is
// named by its index in the deletion list (its delete id); deletions are only appended.
//
// Writers: every call that changes shared data requires the memory's writer lock, held by the
// caller (this class never takes it, so that an outer hold is never released from inside). The
// journal stays ascending in block ids and record ids, so its binary searches hold.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_file_map_tree.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/records/dast_info_list.h"

// Nothing throws but allocation; failures come back by value.
class DastInstantBaseExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // What get_block_id answers when no journal item qualifies.
  static constexpr int64_t kNoBlock = 0xFFFFFFFF;
  static constexpr uint32_t kJournalBlock = 256;
  static constexpr uint32_t kDeletionBlock = 1024;

  // The "BCNTR" item.
  struct Control : FileMapItem {
    static constexpr const char* kTag = "BCNTR";
    uint32_t lastRecordId;  // the last instant record id handed out
    uint32_t reserved;      // end of the record ids whose diffs completed (get_completed_end)
  };

  struct JournalItem {
    static constexpr const char* kArrayTag = "ARRAJ";
    int64_t blockId;
    uint32_t nextRecordId;  // the record id of the block's first diff
    uint32_t nextDeleteId;  // deletions recorded before the block's first diff
  };

  // Orders deletion indexes by the record id the deletion list holds at them.
  class DelIdCompare : public AceFileMapValueCompare<unsigned int> {
   public:
    using AceFileMapValueCompare<unsigned int>::AceFileMapValueCompare;
  };

  // Touches no shared memory; no snapshot.
  DastInstantBaseExt(AceFileMapMem* map, uint32_t first_record_id);
  ~DastInstantBaseExt() override;
  DastInstantBaseExt(const DastInstantBaseExt&) = delete;
  DastInstantBaseExt& operator=(const DastInstantBaseExt&) = delete;

  // Creates the five items: 0, or -1 with an error line.
  [[nodiscard]] int create();
  // Attaches them in the same order: 0, or -1 after the memory's message and an error line
  // naming the step; the object is then as after construction.
  [[nodiscard]] int load();

  // Hands out the next instant record id (compare-and-swap: safe without the lock); kNone
  // before create or load, or when the ids are used up.
  [[nodiscard]] uint32_t get_next_record_id();
  // The published number of deletions.
  uint32_t get_next_delete_id();
  // The index of the journal item of `block`, appended when the block is not the last one; -1
  // with an error line for a block id below the last item's, for a record or delete id below
  // the last item's, without the writer lock, or when the memory is exhausted (nothing
  // appended then).
  [[nodiscard]] int64_t update_journal(int64_t block, uint32_t record_id, uint32_t delete_id);
  // Appends a deletion of `record_id`: its delete id, or kNone with an error line (without the
  // writer lock or room). The caller checks has_deletion first: an id is deleted once.
  [[nodiscard]] uint32_t append_deletion(uint32_t record_id);
  // Whether `record_id` was ever deleted, by any process, whatever the limits.
  bool has_deletion(uint32_t record_id);

  // The end (exclusive) of the record ids whose diffs completed: the ids from there to the
  // last one handed out belong to writers that died inside their diff. Kept in the control
  // item's reserved word (0: none completed yet, read as the first instant record id).
  [[nodiscard]] uint32_t get_completed_end();
  // Under the writer lock: the diff of `record` completed.
  void set_completed_end(uint32_t end);
  // The record id of deletion `index`; kNone past the published deletions.
  [[nodiscard]] uint32_t get_deleted_id(uint32_t index);

  // The published journal items.
  uint32_t get_journal_size();
  // The first item whose block id is at least `block` (a copy in `*out`); false when none.
  bool get_journal_item(int64_t block, JournalItem* out);
  // That item's record id; kNone for block 0 or when every block id is smaller.
  [[nodiscard]] uint32_t get_from_record_id(int64_t block);
  // The block id of the last item whose record id is not above `record_id`; kNoBlock when none.
  int64_t get_block_id(uint32_t record_id);

  // The highest instant record id visible: toRecordId - 1 under a snapshot, else lastRecordId.
  uint32_t get_max_record_id();
  // Instant records from the from-limit to the snapshot's end (the published end without one).
  uint32_t get_num_records();
  // Sets the from-limit to the journal item of `block` (block 0: everything from the first
  // instant record); beyond the journal the limit is the snapshot's end. The new fromRecordId.
  uint32_t set_from_limit(int64_t block);
  // The records to hide, as single ids or ranges in `arena`: the deletions of
  // [fromDeleteId, toDeleteId) and the instant records below the from-limit. Without a
  // snapshot the published deletion count ends the range.
  DastInfoList make_delset(AceAttach* arena);

  // Two words: toRecordId (lastRecordId + 1), then the published deletion count.
  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t first_record_id() const { return firstRecordId; }
  uint32_t from_record_id() const { return fromRecordId; }
  uint32_t from_delete_id() const { return fromDeleteId; }
  uint32_t to_record_id() const { return toRecordId; }
  uint32_t to_delete_id() const { return toDeleteId; }
  // The last instant record id handed out as this process sees it; kNone before create/load.
  [[nodiscard]] uint32_t last_record_id() const;

 private:
  // The handles of the shared items, made anew when a load fails.
  struct Shared {
    explicit Shared(DastInstantBaseExt* owner);
    Control* sharedData = nullptr;
    AceFileMapArray<JournalItem> blockArr;
    AceFileMapArray<unsigned int> delArr;
    DelIdCompare order;
    AceFileMapTree<DelIdCompare, unsigned int> delIdTree;
  };

  // Enters the newest deletion into the tree when a writer died between the list and the tree.
  bool complete_deletions();
  // Published deletions / journal items readable under the current limits.
  uint32_t deletion_end() const;
  uint32_t record_end() const;
  // The first journal item with blockId >= block (signed), as an index; the item count if none.
  uint32_t journal_lower_bound(int64_t block);
  bool holds_lock(const char* what) const;
  void trace(const char* operation) const;

  AceFileMapMem* mapMem;
  std::unique_ptr<Shared> shared;
  uint32_t firstRecordId;
  uint32_t fromRecordId = 0;
  uint32_t fromDeleteId = 0;
  uint32_t toRecordId = kSnapshotNoLimit;
  uint32_t toDeleteId = kSnapshotNoLimit;
};

static_assert(sizeof(DastInstantBaseExt::Control) == file_map_item_size("BCNTR"));
static_assert(sizeof(DastInstantBaseExt::JournalItem) == 16 &&
              std::is_trivially_copyable_v<DastInstantBaseExt::JournalItem>);
