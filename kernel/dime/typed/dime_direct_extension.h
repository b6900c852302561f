#pragma once
// The DIRECT method's instant-update extension: keys of records added to a loaded base, in the
// base's file-mapped shared memory, so every process that maps the file finds them. A key the
// build knew keeps its static position; a new key gets the next position after the static ones
// (one per key, however many records carry it). Linking this file in sets the factory that
// `DimeDirectMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: the appended keys ("ARRAR" of "ARRAI",
// fill -1), position -> records (only for an indexed field), record -> position (only with the
// reverse map). Snapshot words: the visible key count, then the relations' words.
//
// Appends need the memory's writer lock, held by the caller. Under it a writer first takes the
// keys other processes appended since its last look into its own key map, so no key is ever
// appended twice. A key is stored before its count is published, so readers in any process
// never meet a half-written entry.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/typed/dime_direct.h"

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

  [[nodiscard]] int create() override;
  // Attaches the items and fills the key map from every published key.
  [[nodiscard]] int load() override;
  int set_from_limit(unsigned int first) override;
  // The key's position: its known one, else a new one. -1 without the writer lock or when the
  // memory is full.
  [[nodiscard]] int append_item(int64_t key) override;
  [[nodiscard]] int add_hit(uint32_t record, uint32_t position) override;
  int get_forward(uint32_t position, const uint32_t** ids, AceAttach* arena) override;
  int scan(const DimeDirectQuery& query, TeraResult* result) override;
  // The appended key of a record; null for a record on a static position (the method prints
  // those) or without one.
  [[nodiscard]] const char* show(uint32_t record, AceAttach* arena) override;
  int get_items(uint32_t record, uint32_t** items, AceAttach* arena) override;
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;
  int get_num_items() override;
  uint32_t first_base_id() const override { return firstBaseId; }

  // Takes every key published since the last look into the key map, reporting kFilled with
  // the number it holds then.
  int fill_speedup_structure();
  size_t known_keys() const { return keyMap.size(); }

  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  uint32_t visible();
  // Keys [seen, published) into the key map.
  void catch_up();

  AceFileMapMem* mapMem;
  AceFileMapArray<int> idxStorage;
  std::unique_ptr<AceInstMultiInfo> hitList;
  std::unique_ptr<AceInstMultiInfo> revList;
  uint32_t staticPositions;
  uint32_t firstBaseId;
  uint32_t toItemId = kNone;
  std::unordered_map<int32_t, uint32_t> keyMap;  // key -> position
  uint32_t seen = 0;                             // entries taken into the key map
};

// Keeps the factory of this file part of a static link; 1.
int DimeDirectExtension_init();
