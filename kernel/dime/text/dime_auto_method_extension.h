#pragma once
// What an AUTO method keeps in the instant-update file map of a loaded base: an instant
// automaton of the strings of records added since the build, the hit list from entry numbers
// to record ids, and, for fields that keep their strings, the reverse list from record id to
// entry number. Every process that maps the file sees the state of the snapshot it activated.
//
// Entry numbers continue the main automaton's paths: the first new string gets the main
// automaton's number of paths (`first_entry`), each later one one above the largest entry the
// hit list holds. Records whose string is a main entry only gain a hit on that path. The instant
// automaton holds each new string under its entry number as external id, so its resolved
// candidates carry entry numbers that the hit list turns into record ids.
//
// Shared items, in chain order: the instant automaton's, the hit list's two roots ("ARRAM",
// "ARRAL"), then the reverse list's root ("ARRAR" of "ARRAL", fill -1, count = largest record
// id + 1). Writers run inside the base's writer-lock hold (one lock around each diff); they take
// no lock of their own.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_instant.h"

class AceAttach;
class TeraMap;
class TeraTransform;

// Nothing throws but allocation; failures come back by value.
class DimeAutoMethodExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory. `keep_strings`: the field's IN_FIELD bit (a reverse list);
  // `backward`: the main automaton has a backward automaton of reversed entries.
  DimeAutoMethodExt(AceFileMapMem* mem, uint32_t first_entry, uint32_t first_record,
                    bool keep_strings, const TeraMap* map, bool backward,
                    const TeraTransform* phonetics);
  ~DimeAutoMethodExt() override;
  DimeAutoMethodExt(const DimeAutoMethodExt&) = delete;
  DimeAutoMethodExt& operator=(const DimeAutoMethodExt&) = delete;

  // New shared items (first process) or the existing ones; 0, or -1 after an error line naming
  // the part that failed.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // A new entry for `text` (writer, under the writer lock): its number, or kNone after an
  // error line.
  [[nodiscard]] uint32_t append_item(const char* text);
  // Record `record` holds entry `entry` (of either index); 0, or -1 after an error line.
  [[nodiscard]] int add_hit(uint32_t record, uint32_t entry);
  // The entry number of an added record; -1 without a reverse list or for an unknown record.
  [[nodiscard]] int64_t get_item(uint32_t record);
  // The item of an added record: its entry number, which `get_item` of the method turns back
  // into its string; -1 when it has none. (Ranks in the instant automaton would not: they
  // count from 0 within it and do not order against main paths, so they could name neither.)
  [[nodiscard]] int64_t sort_key(uint32_t record);
  // The instant automaton's paths less the empty one; -1 without automaton.
  [[nodiscard]] int get_num_items();
  // The string of an extension entry in `arena`; null for none.
  [[nodiscard]] const char* get_item_string(uint32_t entry, AceAttach* arena);
  int set_from_limit(unsigned int limit);

  // Whether a snapshot is active: the automaton's lookups need one.
  bool active() const { return active_; }
  TeraAutoInstant& instant() { return instAuto; }
  AceInstMultiInfo* hits() { return &hitList; }
  uint32_t first_entry() const { return firstEntry; }
  uint32_t first_record() const { return firstRecord; }
  bool has_reverse_list() const { return revList != nullptr; }
  // The reverse list's published count (largest record id + 1), 0 without one.
  uint32_t reverse_count() const { return revList ? revList->count() : 0; }

  // The automaton's words, then the hit list's.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter) override;
  // 0, or -1 after an error line naming the part that failed (both parts are released).
  [[nodiscard]] int release_snapshot() override;
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter) override;

 private:
  AceFileMapMem* mapMem;
  TeraAutoInstant instAuto;
  AceInstMultiInfo hitList;
  std::unique_ptr<AceFileMapArray<uint32_t>> revList;
  uint32_t firstEntry;
  uint32_t firstRecord;
  bool active_ = false;
};
