#pragma once
// The DIRECT method's instant-update extension: keys of records added to a loaded base, in the
// base's file-mapped shared memory, so every process that maps the file finds them. A key the
// build knew keeps its static position; a new key gets the next position after the static ones
// (one per key, however many records carry it). Linking this file in sets the factory that
// `DimeDirectMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: the appended keys ("ARRAR" of "ARRAI",
// fill -1), position -> records (only for an indexed field), record -> position (only with the
// reverse map). Snapshot words: the visible key count, then the relations' words. The items,
// the words and the writer-lock rule are those of `DimeInstantKeyedValues`.

#include <cstdint>

#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_instant_values.h"

// Nothing throws but allocation; failures come back by value.
class DimeDirectInstantExt : public DimeDirectMethodExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;
  static constexpr const char* kFilled = "Filled direct method speedup structure with %i entries";

  // Touches no shared memory.
  explicit DimeDirectInstantExt(const Setup& setup);
  ~DimeDirectInstantExt() override = default;
  DimeDirectInstantExt(const DimeDirectInstantExt&) = delete;
  DimeDirectInstantExt& operator=(const DimeDirectInstantExt&) = delete;

  [[nodiscard]] int create() override { return keys.create(); }
  // Attaches the items and fills the key map from every published key.
  [[nodiscard]] int load() override;
  int set_from_limit(unsigned int first) override;
  // The key's position: its known one, else a new one. -1 without the writer lock or when the
  // memory is full.
  [[nodiscard]] int append_item(int64_t key) override;
  [[nodiscard]] int add_hit(uint32_t record, uint32_t position) override {
    return keys.add_hit(record, position);
  }
  int get_forward(uint32_t position, const uint32_t** ids, AceAttach* arena) override;
  int scan(const DimeDirectQuery& query, TeraResult* result) override;
  // The appended key of a record; null for a record on a static position (the method prints
  // those) or without one.
  [[nodiscard]] const char* show(uint32_t record, AceAttach* arena) override;
  int get_items(uint32_t record, uint32_t** items, AceAttach* arena) override {
    return keys.items_of(record, items, arena);
  }
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;
  int get_num_items() override { return static_cast<int>(keys.visible()); }
  uint32_t first_base_id() const override { return firstBaseId; }

  // Takes every key published since the last look into the key map, reporting kFilled with
  // the number it holds then.
  int fill_speedup_structure();
  size_t known_keys() const { return keys.known(); }

  uint32_t snapshot_len() const override { return keys.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return keys.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return keys.activate_snapshot(iter); }
  int release_snapshot() override { return keys.release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return keys.clean_snapshot(iter); }

 private:
  // A damaged or absent entry names no key; its position stays unused.
  struct IsKey {
    bool operator()(int key) const { return key >= 0; }
  };

  DimeInstantKeyedValues<int, IsKey> keys;
  uint32_t firstBaseId;
};

// Keeps the factory of this file part of a static link; 1.
int DimeDirectExtension_init();
