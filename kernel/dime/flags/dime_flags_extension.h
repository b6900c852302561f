#pragma once
// The FLAGS method's instant-update extension: flag strings of records added to a loaded base,
// in the base's file-mapped shared memory. Only flags the field knows can be added. An added
// entry's flags are sorted into the existing domains; in each domain they form a combination
// that exists already (static, or added before) or a new row of the domain's `InstBitIndex`.
//
// Entries: instant entries count from the first instant entry F. In a domain with C static
// combinations, instant combination C + r is row r of the bit index.
//
// Shared items, created or attached in this order: "FLGMS", the root of the entry lengths
// ("ARRAS"); then per domain the two roots of combination -> instant entries ("ARRAM",
// "ARRAL"), the root of entry -> combination ("ARRAL", fill -1), and the bit index's three.
// Snapshot words: the visible entry count, then per domain the two words of its entry lists
// and its row count: 1 + 3 x domains.
//
// Every writing call requires the memory's writer lock, held by the outermost writer (the
// record layer); each checks `holds_writer_lock()` and refuses with -1 otherwise.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dime/flags/dime_flag_bit_index.h"

class AceIdMap;

struct FlagsMethodShared : FileMapItem {
  static constexpr const char* kTag = "FLGMS";
};
static_assert(sizeof(FlagsMethodShared) == file_map_item_size("FLGMS"));

// Per method: every instant entry's number of labels.
// Nothing throws but allocation; failures come back by value.
class DimeFlagsMethodExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kBlock = 1024;

  DimeFlagsMethodExt(AceFileMapMem* memory, uint32_t first_entry);
  DimeFlagsMethodExt(const DimeFlagsMethodExt&) = delete;
  DimeFlagsMethodExt& operator=(const DimeFlagsMethodExt&) = delete;

  [[nodiscard]] int create();
  [[nodiscard]] int load();
  // Publishes the length of entry e (>= F): 0, or -1 without the writer lock or room.
  [[nodiscard]] int append_item(uint32_t entry, int length);
  // Visible entries from F: the snapshot's count, else the live one.
  uint32_t get_num_items() const;
  // The entry's length; 0 for an entry not visible.
  int length_of(uint32_t entry);
  bool visible(uint32_t entry) const {
    return entry >= firstEntry && entry - firstEntry < get_num_items();
  }
  uint32_t first_entry() const { return firstEntry; }
  AceFileMapMem* memory() const { return mapMem; }

  uint32_t snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  AceFileMapMem* mapMem;
  FlagsMethodShared* sharedItem = nullptr;
  mutable AceFileMapArray<uint16_t> itemLength;
  uint32_t firstEntry;
  int64_t numItems = -1;  // -1: live
};

// Per domain: the instant entries of every combination, every instant entry's combination, and
// the bit index of the added combinations.
// Nothing throws but allocation; failures come back by value.
class FlagsDomainExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kBlock = 1024;
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // `values` V, `combinations` C, `first_entry` F.
  FlagsDomainExt(AceFileMapMem* memory, int values, int combinations, uint32_t first_entry);
  FlagsDomainExt(const FlagsDomainExt&) = delete;
  FlagsDomainExt& operator=(const FlagsDomainExt&) = delete;

  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // The instant combination (C + row) with exactly the present codes and none of the absent
  // ones; -1 when none.
  [[nodiscard]] int64_t get_exact(const std::vector<int>& codes);
  // A new row: C + row, or -1.
  [[nodiscard]] int64_t add_combination(const std::vector<int>& flags, int labels);
  // Attaches instant entry e to combination c: 0, or -1 without the writer lock or room.
  [[nodiscard]] int add_hit(uint32_t combination, uint32_t entry);
  // The combination of a visible instant entry (static or instant), kNone for none here. The
  // caller checks visibility against the method extension.
  [[nodiscard]] uint32_t combination_of(uint32_t entry);
  // The visible instant entries of a combination, ascending.
  int entries_of(uint32_t combination, std::vector<uint32_t>* out);
  // The local flags (plus `base`) of an instant combination (>= C).
  int get_flags(uint32_t combination, std::vector<int>* out, int base);
  bool is_instant(uint32_t combination) const {
    return combination >= static_cast<uint32_t>(combinations_) && combination != kNone;
  }
  int set_from_limit(uint32_t limit) { return static_cast<int>(hitList.set_from_limit(limit)); }

  InstBitIndex& bits() { return bitIndex; }
  int static_combinations() const { return combinations_; }

  uint32_t snapshot_len() const override { return 3; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  AceInstMultiInfo hitList;
  AceFileMapArray<uint32_t> revList;
  InstBitIndex bitIndex;
  int combinations_;
  uint32_t firstEntry;
  AceFileMapMem* mapMem;
  // Rows by a hash of their flags, for the writer's exact lookups: rows [0, seen_) are in,
  // those other writers added since are taken in on the next lookup.
  std::unordered_map<uint64_t, uint32_t> rowIndex_;
  uint32_t seen_ = 0;
};
