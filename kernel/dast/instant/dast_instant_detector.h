#pragma once
// The instant part of a multi-field detector's info space: every new string of one of the
// detector's fields becomes a new detector info at the end of the space, and the extension
// remembers the base id and the item it stands for, in the base's file-mapped shared memory.
//
//   DastInstantDetectExt ext(&mem, first_id);    // first_id 0xFFFFFFFF: no arrays at all
//   mem.attached() ? ext.load() : ext.create();
//   uint32_t info = ext.add_hit(base_id, item);  // under the writer lock
//
// Shared items, in chain order: the array roots of the base ids ("ARRAL") and of the items
// ("ARRAT"). The extension writes no snapshot words: readers see every published hit. A hit is
// published by the item array's count, raised after both entries are stored.
//
// Linking this file installs the extension as the one DastDetector::instant_extend makes.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/dast/frame/dast_detector.h"

// Nothing throws but allocation; failures come back by value.
class DastInstantDetectExt : public DastDetectorExtension {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;
  static constexpr unsigned char kNoItem = 255;

  // Makes both array handles unless `first_id` is 0xFFFFFFFF. Touches no shared memory.
  DastInstantDetectExt(AceFileMapMem* map, uint32_t first_id);
  ~DastInstantDetectExt() override;

  // Creates / attaches both arrays: 0 (also without arrays), or -1 with an error line; a
  // failed load leaves the object as after construction.
  [[nodiscard]] int create() override;
  [[nodiscard]] int load() override;

  uint32_t first_id() const override { return firstId; }
  // The new instant info for (base id, item); kNone with an error line without the writer
  // lock, without arrays, for an item outside 0..254 or without room.
  [[nodiscard]] uint32_t add_hit(uint32_t base_id, int item) override;
  // Position of the first of the ascending `ids` not below firstId; 0 for an empty list, -1
  // when every id is below it (or there are no arrays).
  [[nodiscard]] int get_first_instant_info_pos(const uint32_t* ids, int count) const override;
  // The base ids of the published instant infos of `item` among the ascending `ids`, in an
  // array from `arena` through `out`; their number (0 leaves `*out` null).
  [[nodiscard]] int get_inst_info_list(uint32_t** out, const uint32_t* ids, int count, int item,
                                       AceAttach* arena) const override;
  // Base id and item of a published instant info; kNone and -1 otherwise.
  [[nodiscard]] uint32_t get_base_id(uint32_t info) const override;
  [[nodiscard]] int get_item(uint32_t info) const override;
  // The published hits.
  uint32_t get_num_hits() const;
  bool has_arrays() const { return detectToBase != nullptr; }

  // No words: every operation returns 0.
  uint32_t snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }

 private:
  void make_arrays();
  // The position of a published info, kNone otherwise.
  [[nodiscard]] uint32_t hit_of(uint32_t info) const;

  AceFileMapMem* mapMem;
  uint32_t firstId;
  std::unique_ptr<AceFileMapArray<unsigned int>> detectToBase;
  std::unique_ptr<AceFileMapArray<unsigned char>> detectToField;
};
