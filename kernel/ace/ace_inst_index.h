#pragma once
// The instant part of a string index: strings appended to a file-mapped index after a static
// part of `idOffset` ids, numbered on from there (id = position + idOffset). A reader under a
// snapshot sees the positions below the snapshot's string count; without one, every published
// position. Shared layout: that of AceFileMapIndex.
//
//   AceInstantIndex index(&mem, static_count);
//   mem.attached() ? index.load() : index.create();
//   uint32_t id = index.append_string("word");   // one writer
//   uint32_t found = index.get_id("word");       // any process

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_index.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"

class AceInstantIndex : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Touches no shared memory; no snapshot.
  AceInstantIndex(AceFileMapMem* memory, uint32_t id_offset);

  // The index's items: 0, or -1 after an error line.
  [[nodiscard]] int create() { return index.create(); }
  int load() { return index.load(); }

  // Appends `s` (writer only); its id, or kNone with an error line.
  [[nodiscard]] uint32_t append_string(const char* s);
  // The snapshot's string count while one is active, else the published count.
  uint32_t get_size() const;
  // The string of a visible id: in shared memory, or a copy in `arena` across a block. Null for
  // an id that is not visible or lies below the id offset.
  const char* get_string(uint32_t id, AceAttach* arena);
  // The same, always copied into `arena`.
  char* get_string_copy(uint32_t id, AceAttach* arena);
  // The id of `s` when the index holds it at a visible position; kNone otherwise.
  uint32_t get_id(const char* s);
  bool contains(const char* s) { return get_id(s) != kNone; }
  // The visible strings on the default reporter.
  void print();
  // Nothing to limit here; returns `limit`.
  uint32_t set_from_limit(uint32_t limit) { return limit; }

  // One word: the published string count.
  uint32_t snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t id_offset() const { return idOffset; }
  uint32_t to_base_id() const { return toBaseId; }
  // The shared index, ordered by its cmp: what an instant sort tree compares with.
  AceFileMapIndex& strings() { return index; }

 private:
  // The position of a visible id, kNone otherwise.
  uint32_t visible(uint32_t id) const;

  AceFileMapIndex index;
  uint32_t idOffset;
  uint32_t toBaseId = kNone;
};
