#pragma once
// The SWITCH strategy's own instant-update structures; its sub-methods extend themselves. Live
// patterns go into an instant edit index whose entries carry the one-bit mask of the sub-method
// that received them, so that pattern recall finds them beside the built pattern index; live
// record biases go into a byte array indexed by record - first live record.
//
// Shared items, in chain order: the instant edit index's, then the bias array ("ARRAR" of
// "ARRAT", fill 0). Patterns follow the snapshots; biases do not: a bias is visible to every
// reader as soon as it is stored, its element written before the published count is raised by
// compare-and-swap (only ever upward).
//
// Every append needs the memory's writer lock, held by the caller; without it nothing is
// stored and the call gives -1.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_edit_inst.h"

class AceReporter;
class TeraMap;
class TeraResult;

// Nothing throws but allocation; failures come back by value.
class DimeSwitchStrategyExtension : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kBlock = 1024;
  // What pattern recall asks of the live index, as of the built one.
  static constexpr int kTranspose = 2;
  static constexpr int kPhoneticWeight = 100;

  // A live pattern index (over a copy of `pattern_map`) when the strategy has a pattern index,
  // a bias array when it keeps biases. Touches no shared memory.
  DimeSwitchStrategyExtension(AceFileMapMem* mem, const TeraMap* pattern_map,
                              bool has_pattern_index, uint32_t first_base_id, bool use_bias);
  ~DimeSwitchStrategyExtension() override;
  DimeSwitchStrategyExtension(const DimeSwitchStrategyExtension&) = delete;
  DimeSwitchStrategyExtension& operator=(const DimeSwitchStrategyExtension&) = delete;

  // For a new file; 0, or -1 with an error line.
  [[nodiscard]] int create();
  // For an existing one; -1 with an error line naming the member.
  [[nodiscard]] int load();

  // Appends a normalised pattern for sub-method d (info 1 << d). 0; -1 without a pattern
  // index, the writer lock, a pattern, for d outside 0..31, or when the memory refuses it.
  [[nodiscard]] int add_pattern(const char* pattern, int d);
  // Stores the bias of `category` (the build's rule: none at or below 0, at most 255) for a
  // live record, and raises the published count past it. 0 (also without a bias array); -1 without
  // the writer lock, for a record below the live range, or when the memory refuses it.
  [[nodiscard]] int add_bias(uint32_t info, long long category);
  // The live bias of a record; 0 below the live range, past the count, or without an array.
  int get_bias_value(uint32_t info);
  // The live patterns of the result's query added to `result` (infos: sub-method masks). 0, or
  // -1 with an error line.
  [[nodiscard]] int pattern_recall(TeraResult* result, int mode, int model, AceReporter* rep);

  // Whether this process may append: it holds the memory's writer lock.
  bool holds_writer_lock() const { return mapMem && mapMem->holds_writer_lock(); }

  // The pattern index's words; 0 without one. Biases take no part.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t first_base_id;
  std::unique_ptr<TeraInstEdit> patternEdit;
  std::unique_ptr<AceFileMapArray<unsigned char>> biasByBaseId;

 private:
  AceFileMapMem* mapMem;
};
