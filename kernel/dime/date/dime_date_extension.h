#pragma once
// The DATE method's instant-update extension: the dates of records added to a loaded base, in
// the base's file-mapped shared memory, so every process that maps the file finds them. Linking
// this file in sets the factory that `DimeDateMethod::instant_extend` uses.
//
// Shared items, in chain order: the distinct date codes of the added records ("ARRAR" of
// "ARRAI", fill -1) in the order of their first addition, entry -> record ids, record -> entry
// (with the reverse flag only), then the instant automaton's items (the added texts, for string
// recall). An instant entry number is its code's index plus the static entry count.
//
// Writers add under the memory's writer lock, held by the caller: finding a code among the
// published ones and appending it are then one step for all processes, so one date has one
// entry. A record without a date keeps its text for string recall and gets no entry, as in a
// build. The writer finds codes through an index of its own over the published ones, brought up
// to the live count before each lookup (values are only ever appended). Readers see the codes,
// relations and texts that their active snapshot covers; without one every published code (string
// recall then needs a snapshot).
//
// The searches walk the visible codes in index order (linear by design: the instant part stays
// small between rebuilds) and score a code as the static searches score a stored one.

#include <cstdint>
#include <unordered_map>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/tera/index/tera_auto_instant.h"

// Nothing throws but allocation; failures come back by value.
class DimeDateInstantExt : public DimeDateMethodExt {
 public:
  static constexpr uint32_t kBlock = 1024;
  static constexpr int kNoLimit = -1;

  // Touches no shared memory.
  explicit DimeDateInstantExt(const Setup& setup);
  ~DimeDateInstantExt() override;
  DimeDateInstantExt(const DimeDateInstantExt&) = delete;
  DimeDateInstantExt& operator=(const DimeDateInstantExt&) = delete;

  // 0, or -1 with an error line naming the member.
  [[nodiscard]] int create() override;
  [[nodiscard]] int load() override;
  int set_from_limit(unsigned int first) override;

  // A record's code (0: no date) and text; 0, or -1 (no writer lock, a failed append).
  [[nodiscard]] int add(uint32_t record, int code, const char* text) override;
  // Find-or-append of a code among all published ones: its index, or kNone.
  [[nodiscard]] uint32_t append_item(int code);
  // Relates a record and an entry index in both lists; 0 or -1.
  [[nodiscard]] int add_hit(uint32_t record, uint32_t index);

  int approx(TeraResult* result, int date, int penalty, const DimeDateRecallOptions& opts) override;
  // Bounds in either order; the distance of a code below the range is from - v, above v - to.
  int range(TeraResult* result, int from, int to, int penalty,
            const DimeDateRecallOptions& opts) override;
  [[nodiscard]] int exact(TeraResult* result, int code) override;
  [[nodiscard]] int recall_strings(TeraResult* result, int max_edit, AceReporter* rep) override;
  [[nodiscard]] int exact_strings(TeraResult* result) override;

  bool value_of(uint32_t record, int* code) override;
  int get_items(uint32_t record, uint32_t** items, AceAttach* arena) override;
  bool value_at(uint32_t index, int* code) override;
  // The visible codes.
  int get_num_items() override;
  uint32_t first_base_id() const override { return firstBaseId; }
  uint32_t first_entry() const { return firstEntry; }

  // Moves every candidate of `inst`, best group first, into `result` and hands over its arena;
  // -1 for a null result, 0 for a null `inst`.
  [[nodiscard]] static int merge(TeraResult* result, TeraResult* inst);

  // The value count, then the automaton's words, then those of the hit list and of the reverse
  // list (when present).
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  AceFileMapArray<int>& values() { return valueStorage; }
  AceInstMultiInfo& hits() { return hitList; }
  AceInstMultiInfo* reverse() { return revList.get(); }
  TeraAutoInstant& instant_auto() { return instantAuto; }
  int value_limit() const { return valueLimitTo; }

 private:
  // The number of visible codes, never above the published count.
  uint32_t visible() const;
  // The candidate of code index `index` at quality q, when the result accepts q.
  void add_cand(TeraResult* result, int code, uint32_t index, int q);
  template <class Distance>
  int scored(TeraResult* result, int penalty, const DimeDateRecallOptions& opts,
             Distance&& distance);

  AceFileMapMem* mapMem;
  AceFileMapArray<int> valueStorage;
  TeraAutoInstant instantAuto;
  AceInstMultiInfo hitList;
  std::unique_ptr<AceInstMultiInfo> revList;
  uint32_t firstEntry;
  uint32_t firstBaseId;
  int mode;
  int valueLimitTo = kNoLimit;
  // The writer's code -> first index, over the first `indexedValues` published values.
  std::unordered_map<int, uint32_t> writerIndex;
  uint32_t indexedValues = 0;
};

int DimeDateExtension_init();
