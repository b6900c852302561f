#pragma once
// Instant update of a loaded base: records are added to and deleted from a built base while it
// serves searches, across processes, through one file map next to the base files and the
// snapshots published in it. Owned by its base (`DastBase::load_instant_extension`), which
// forwards its instant operations here.
//
//   base->load_instant_extension("dir/base", false, rep);       // create or attach the map
//   const char* diff[] = {"17", "anna", "berlin"};              // one string per field
//   base->apply_instant_diff_snapshotted(diff, block, rep);     // writer: lock, apply, publish
//   Snapshot* s = base->get_instant_snapshot();                 // reader: one reference
//   base->activate_instant_snapshot(true, s, base->get_to_block_id());
//   ... recall; hide base->make_instant_delset(&arena) ...
//   base->decr_instant_snapshot_ref_count(s);
//
// The structures create or attach their shared items in one fixed order: the base extension,
// each field (its extension, then its method's), each detector, then the "SNAPB" item, whose
// first publication (version 1) so holds every structure's words. A snapshot
// holds their words in the same order: the base extension's two, then (unless the base records
// deletions only) every field's and every detector's.
//
// Writers: every diff, publication, creation and transfer runs under the map's writer lock,
// taken here unless this process holds it already; readers take no lock, and a copy of the
// published snapshot is never torn (the copy is retried when a publication overlapped it).
// Everything that can fail is checked before a diff takes its record id; a diff that fails
// while appending deletes its half-added record before it reports -1, so no record shows
// partly.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/records/dast_info_list.h"

class AceReporter;
class DastBase;
class DastInstantBaseExt;

// Nothing throws but allocation; failures come back by value.
class DastInstantUpdate : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  // The first chunk of a map: 64 MiB.
  static constexpr uint32_t kFirstChunkBytes = 0x4000000;

  explicit DastInstantUpdate(DastBase* base);
  // Drops the extensions of the base's fields and detectors (the shared data stays).
  ~DastInstantUpdate() override;
  DastInstantUpdate(const DastInstantUpdate&) = delete;
  DastInstantUpdate& operator=(const DastInstantUpdate&) = delete;

  // Creates or attaches the map of `path` (the caller's; chunk files "<path>#<k>.pls") and
  // enables instant update. 0; -1 with the failing step reported, the incompatibility message
  // when the map holds another number of items than the base's structures attach.
  [[nodiscard]] int open(const char* path, bool deletions_only, AceReporter* rep,
                         uint32_t first_chunk_bytes = kFirstChunkBytes);

  // The composite over the base extension, the fields and the detectors.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  [[nodiscard]] int set_instant_enabled(bool on);
  int set_from_limit(uint32_t record);

  // One record's strings, one per field in field order (null or "" for an empty value, "|"
  // between several values): deletions by the id fields' values, then the record. 0 or -1.
  [[nodiscard]] int apply_instant_diff(const char* const* strings, int64_t block, AceReporter* rep);
  // Under the writer lock: the open environment, the diff, a publication.
  [[nodiscard]] int apply_instant_diff_snapshotted(const char* const* strings, int64_t block,
                                                   AceReporter* rep);
  // Publishes the current state: 0; -1 without publishing when a structure writes another
  // number of words than it announced.
  [[nodiscard]] int create_and_publish_snapshot();
  // The published snapshot with one reference for the caller; the same object while nothing
  // was published since.
  [[nodiscard]] Snapshot* get_instant_snapshot();
  Snapshot* incr_instant_snapshot_ref_count(Snapshot* snapshot);
  // The last reference cleans the snapshot's words and deletes it; an applied one is then no
  // longer applied.
  void decr_instant_snapshot_ref_count(Snapshot* snapshot);
  [[nodiscard]] int activate_instant_snapshot(bool enabled, Snapshot* snapshot, int64_t block);
  // Activates the snapshot unless it is the applied one, then sets the from-limit of the block.
  [[nodiscard]] int apply_instant_range(Snapshot* snapshot, int64_t block);
  // Instant on, every limit released: the writers' view of everything appended.
  [[nodiscard]] int set_open_snapshot_environment();
  // The records to hide (deleted, or instant records below the from-limit), in `arena`.
  DastInfoList make_instant_delset(AceAttach* arena);
  // Replays this base's live instant records from `block` on (and, first, the deletions of
  // built records made meanwhile, as pure deletions by their id-field values) on `other`,
  // then publishes there. The number of records transferred, 0 for block 0 or nothing to
  // transfer, negative on failure.
  [[nodiscard]] int64_t transfer_instant_records(DastBase* other, int64_t block, AceReporter* rep);
  // The published snapshot equals a fresh snapshot of the shared state.
  bool is_instant_valid();
  bool is_instant_new() const;
  void clear_instant_new();

  // The highest visible record id plus 1 while enabled.
  unsigned int get_num_records() const;
  bool enabled() const { return instantEnabled; }
  bool deletions_only() const { return deletionsOnly; }
  uint32_t applied_sign() const { return appliedSign; }
  uint32_t snapshot_words() const { return snapshotLen; }
  AceFileMapMem* map() const { return mapMem.get(); }
  DastInstantBaseExt* base_ext() const { return instBaseExt.get(); }
  AceSnapshotShare* snapshots() { return snapMan.get(); }

 private:
  [[nodiscard]] int extend();
  [[nodiscard]] int create_items();
  [[nodiscard]] int load_items();
  // The records the id-field values of `strings` name, ascending; -1 on failure.
  [[nodiscard]] int find_deleted(const char* const* strings, std::vector<uint32_t>* records,
                                 AceReporter* rep);
  [[nodiscard]] int apply_locked(const char* const* strings, int64_t block, AceReporter* rep);
  // Deletes the records of writers that died inside their diff.
  [[nodiscard]] int recover_dead_writers();

  DastBase* base;
  std::unique_ptr<AceFileMapMem> mapMem;
  std::unique_ptr<DastInstantBaseExt> instBaseExt;
  std::unique_ptr<AceSnapshotShare> snapMan;
  uint32_t snapshotLen = 0;
  uint32_t appliedSign = kNone;
  bool instantEnabled = false;
  bool deletionsOnly = false;
  bool created = false;
};
