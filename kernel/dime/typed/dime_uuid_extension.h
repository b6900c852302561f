#pragma once
// The UUID method's instant-update extension: the values of records added to a loaded base, in
// the base's file-mapped shared memory, so every process that maps the file finds them. Every
// added value is one item (repeats too); lookups walk the visible items linearly, which is meant
// to stay cheap until the next rebuild. Linking this file in sets the factory that
// `DimeUuidMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: the value array ("ARRAR" of "ARRUU", fill
// the nil UUID), item -> records, record -> items. Snapshot words: the visible item count, then
// the two relations' words (5 in all).
//
// Appends need the memory's writer lock, held by the caller, so two processes never write one
// slot. A value is stored before its count is published (release), and the relations after the
// value, so a reader never meets an item without its value.

#include <cstdint>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/typed/dime_uuid_method.h"

// Nothing throws but allocation; failures come back by value.
class DimeUuidInstantExt : public DimeUuidMethodExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory.
  explicit DimeUuidInstantExt(const Setup& setup);
  ~DimeUuidInstantExt() override = default;
  DimeUuidInstantExt(const DimeUuidInstantExt&) = delete;
  DimeUuidInstantExt& operator=(const DimeUuidInstantExt&) = delete;

  // 0, or -1 with an error line.
  [[nodiscard]] int create() override;
  [[nodiscard]] int load() override;
  // Records below `first` disappear; kNone hides everything.
  [[nodiscard]] int set_from_limit(unsigned int first) override;
  // -1 without the writer lock, for a record below the first id or when the memory is full.
  [[nodiscard]] int append_item(uint32_t record, const Uuid& value) override;
  int scan(const Uuid& value, const char* text, TeraResult* result) override;
  [[nodiscard]] const char* show(uint32_t record, bool capital, bool no_sep,
                                 AceAttach* arena) override;
  // The items visible under the active snapshot, else all published.
  int get_num_items() override;
  uint32_t first_base_id() const override { return firstId; }

  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  AceFileMapArray<Uuid>& values() { return valueArray; }

 private:
  uint32_t visible();

  AceFileMapMem* mapMem;
  AceFileMapArray<Uuid> valueArray;
  AceInstMultiInfo hitList;
  AceInstMultiInfo revList;
  uint32_t firstId;
  uint32_t fromLimit;
  uint32_t toItemId = kNone;
};

// Keeps the factory of this file part of a static link; 1.
int DimeUuidExtension_init();
