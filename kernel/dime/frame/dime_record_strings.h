#pragma once
// Strings of records added by instant update, kept by record: the strings are appended to a
// shared string index in the order they come, and a shared array indexed by the record's
// offset from the first instant record gives the string's id there. Records may so come in
// any order and with gaps; a record given again shows its newest string.
//
//   DimeRecordStrings strings(&mem, first_record);
//   mem.attached() ? strings.load() : strings.create();
//   strings.append(first_record + 7, "Miller");          // one writer
//   strings.get_string(first_record + 7, &arena);        // "Miller", in any process
//
// Shared items, in this order: the string index's five, then the slot array ("ARRAL").
// Snapshot words: the string index's one (the string count); a slot whose string the active
// snapshot does not cover reads as no string.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_index.h"
#include "kernel/ace/ace_snapshot.h"

// Nothing throws but allocation; failures come back by value.
class DimeRecordStrings : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Touches no shared memory.
  DimeRecordStrings(AceFileMapMem* memory, uint32_t first_record);

  // 0, or -1 after an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Keeps `text` as the string of `record` (writer only): the record, or -1 after an error line
  // for a record below the first one, a null text or shared memory that refuses the step.
  [[nodiscard]] int append(uint32_t record, const char* text);
  // The string of `record` (in shared memory or copied into `arena`), null when it has none.
  [[nodiscard]] const char* get_string(uint32_t record, AceAttach* arena);
  uint32_t first_record() const { return first_; }

  uint32_t snapshot_len() const override { return strings_.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return strings_.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return strings_.activate_snapshot(iter); }
  int release_snapshot() override { return strings_.release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return strings_.clean_snapshot(iter); }

 private:
  uint32_t first_;
  AceInstantIndex strings_;
  AceFileMapArray<uint32_t> slots_;
};
