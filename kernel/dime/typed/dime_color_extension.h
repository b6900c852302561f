#pragma once
// The COLOR method's instant-update extension: colours of records added to a loaded base, in
// the base's file-mapped shared memory, so every process that maps the file finds them. Each
// distinct added colour gets a colour id (also one the build knew: the tree is not consulted);
// recall compares the query with every added colour. Linking this file in sets the factory that
// `DimeColorMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: colour id -> records, (record - first id)
// -> colour id ("ARRAR" of "ARRAL", fill 0xFFFFFFFF), colour id -> colour word (the same).
// Snapshot words: those of colour id -> records (2); a colour whose records the active snapshot
// hides all gives no candidate.
//
// Appends need the memory's writer lock, held by the caller. Under it a writer first takes the
// colours other processes appended since its last look into its own colour map, so no colour
// gets two ids.

#include <cstdint>
#include <unordered_map>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/typed/dime_color_method.h"

// Nothing throws but allocation; failures come back by value.
class DimeColorInstantExt : public DimeColorMethodExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory.
  DimeColorInstantExt(AceFileMapMem* mem, uint32_t first_base_id);
  ~DimeColorInstantExt() override = default;
  DimeColorInstantExt(const DimeColorInstantExt&) = delete;
  DimeColorInstantExt& operator=(const DimeColorInstantExt&) = delete;

  [[nodiscard]] int create() override;
  // Attaches the items and fills the colour map from every published colour.
  [[nodiscard]] int load() override;
  int set_from_limit(unsigned int first) override;
  // The record info; -1 without the writer lock, for a record below the first id or when the
  // memory is full.
  [[nodiscard]] int append_item(uint32_t record, DimeColor color) override;
  [[nodiscard]] int recall(TeraResult* result, DimeColor color, double divisor, int hit_radius,
                           int lum_weight, int space) override;
  [[nodiscard]] const char* show(uint32_t record, AceAttach* arena, int space) override;
  uint32_t first_base_id() const override { return firstBaseId; }

  // Takes every colour published since the last look into the colour map.
  void fill_color_map();
  size_t known_colors() const { return colorMap.size(); }
  // The colour id of a record; kNone for none.
  [[nodiscard]] uint32_t color_id(uint32_t record);
  uint32_t num_colors() { return colorArray.count(); }

  uint32_t snapshot_len() const override { return baseIdByMethodId.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  AceFileMapMem* mapMem;
  AceInstMultiInfo baseIdByMethodId;
  AceFileMapArray<unsigned int> methodIdByBaseId;
  AceFileMapArray<unsigned int> colorArray;
  uint32_t firstBaseId;
  std::unordered_map<uint32_t, uint32_t> colorMap;  // colour word -> colour id
  uint32_t seen = 0;                                // colours taken into the map
};

// Keeps the factory of this file part of a static link; 1.
int DimeColorExtension_init();
