#pragma once
// The DOUBLE method's instant-update extension: values of records added to a loaded base, in
// the base's file-mapped shared memory, so every process that maps the file finds them. Every
// distinct added value gets a position after the static keys (also one equal to a static key);
// lookups compare every visible added value with the query. Linking this file in sets the
// factory that `DimeDoubleMethod::instant_extend` uses.
//
// Shared items, created and attached in this order: the values ("ARRAR" of "ARRAD", fill 0.0),
// position -> records, record -> position (only with the reverse map). Snapshot words: the
// visible value count, then the relations' words. The items, the words and the writer-lock rule
// are those of `DimeInstantKeyedValues`.

#include <cstdint>

#include "kernel/dime/typed/dime_double.h"
#include "kernel/dime/typed/dime_instant_values.h"

// Nothing throws but allocation; failures come back by value.
class DimeDoubleInstantExt : public DimeDoubleMethodExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory.
  explicit DimeDoubleInstantExt(const Setup& setup);
  ~DimeDoubleInstantExt() override = default;
  DimeDoubleInstantExt(const DimeDoubleInstantExt&) = delete;
  DimeDoubleInstantExt& operator=(const DimeDoubleInstantExt&) = delete;

  [[nodiscard]] int create() override { return added.create(); }
  [[nodiscard]] int load() override { return added.load(); }
  int set_from_limit(unsigned int first) override;
  // The index (from 0) of the value among the added ones: an equal published one, else a new
  // one. -1 without the writer lock, for NaN or when the memory is full.
  [[nodiscard]] int append_value(double value) override;
  [[nodiscard]] int add_hit(uint32_t record, uint32_t position) override {
    return added.add_hit(record, position);
  }
  int scan(const DoubleQuery& query, const DimeDoubleRecallOptions& opts,
           TeraResult* result) override;
  bool value_of(uint32_t record, double* value) override;
  int get_items(uint32_t record, uint32_t** items, AceAttach* arena) override {
    return added.items_of(record, items, arena);
  }
  bool value_at(uint32_t index, double* value) override;
  int get_num_items() override { return static_cast<int>(added.visible()); }
  uint32_t first_base_id() const override { return firstBaseId; }

  uint32_t snapshot_len() const override { return added.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return added.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return added.activate_snapshot(iter); }
  [[nodiscard]] int release_snapshot() override { return added.release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return added.clean_snapshot(iter); }

 private:
  DimeInstantKeyedValues<double> added;
  uint32_t firstBaseId;
};

// Keeps the factory of this file part of a static link; 1.
int DimeDoubleExtension_init();
