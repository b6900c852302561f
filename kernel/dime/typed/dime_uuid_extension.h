#pragma once
// The UUID method's instant-update extension: the values of records added to a loaded base, in
// the base's file-mapped shared memory, so every process that maps the file finds them. Every
// added value is one item (repeats too); lookups walk the visible items linearly, which is meant
// to stay cheap until the next rebuild. Linking this file in sets the factory that
// `DimeUuidMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: the value array ("ARRAR" of "ARRUU", fill
// the nil UUID), item -> records, record -> items. Snapshot words: the visible item count, then
// the two relations' words (5 in all). The items, the words and the writer-lock rule are those
// of `DimeInstantValues`, with no value map: a repeat is an item of its own.

#include <cstdint>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/dime/typed/dime_instant_values.h"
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
  [[nodiscard]] int create() override { return items.create(); }
  [[nodiscard]] int load() override { return items.load(); }
  // Records below `first` disappear; kNone hides everything.
  [[nodiscard]] int set_from_limit(unsigned int first) override;
  // -1 without the writer lock, for a record below the first id or when the memory is full.
  [[nodiscard]] int append_item(uint32_t record, const Uuid& value) override;
  int scan(const Uuid& value, const char* text, TeraResult* result) override;
  [[nodiscard]] const char* show(uint32_t record, bool capital, bool no_sep,
                                 AceAttach* arena) override;
  // The items visible under the active snapshot, else all published.
  int get_num_items() override { return static_cast<int>(items.visible()); }
  uint32_t first_base_id() const override { return firstId; }

  uint32_t snapshot_len() const override { return items.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return items.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return items.activate_snapshot(iter); }
  int release_snapshot() override { return items.release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return items.clean_snapshot(iter); }

  AceFileMapArray<Uuid>& values() { return items.values(); }

 private:
  DimeInstantValues<Uuid> items;
  uint32_t firstId;
  uint32_t fromLimit;
};

// Keeps the factory of this file part of a static link; 1.
int DimeUuidExtension_init();
