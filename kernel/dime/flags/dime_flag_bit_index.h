#pragma once
// The column-blocked bit index of the flag combinations that instant update adds to a domain,
// in file-mapped shared memory: row r is one combination, local flag j one column. Every 64
// rows form a block of V words (V = the domain's value count), so word j + V * (r / 64) holds,
// in bit r % 64, whether row r carries flag j; group, exact and numeric reads then work a word
// at a time as the static `TeraCount` does. A second array holds every row's number of labels.
//
// Shared items, created or attached in this order: "BITSH" (the row count `numEntries`), the
// root of the bit words ("ARRAU", blocks of 128, fill 0), the root of the lengths ("ARRAS").
// One snapshot word: the row count.
//
// One writer appends at a time under the memory's writer lock (`add_entry` refuses without
// it). A row's words and length are stored before `numEntries` is raised with a release store;
// readers load it with acquire and see only rows below it (or below their snapshot's count),
// so a writer that dies while adding leaves no torn row: the next writer clears the row's
// stale bits before it writes the row again.

#include <atomic>
#include <cstdint>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"

class TeraResult;

struct InstBitShared : FileMapItem {
  static constexpr const char* kTag = "BITSH";
  uint32_t numEntries;
};
static_assert(sizeof(InstBitShared) == file_map_item_size("BITSH"));

// Nothing throws but allocation; failures come back by value.
class InstBitIndex : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kBlock = 128;
  // Rows as bit sets: word w holds rows 64w .. 64w + 63.
  using Bits = std::vector<uint64_t>;

  // Touches no shared memory; `values` columns (the domain's V).
  InstBitIndex(AceFileMapMem* memory, int values);
  InstBitIndex(const InstBitIndex&) = delete;
  InstBitIndex& operator=(const InstBitIndex&) = delete;

  // 0, or -1 after an error line.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends a row with the local flags `flags` (negative ones skipped) and `labels` labels:
  // the new row, or -1 without the writer lock, for a flag outside the columns or when the
  // memory is exhausted.
  [[nodiscard]] int add_entry(const std::vector<int>& flags, int labels);

  // Rows a reader may see: the snapshot's count, else the live one.
  uint32_t visible_rows() const;
  uint32_t live_rows() const;
  int values() const { return values_; }

  bool is_set(int flag, uint32_t row);
  // The row's label count; 0 past the visible rows.
  int row_length(uint32_t row);
  // The local flags of the row plus `base`, ascending, into `out` (cleared first).
  int get_flags(uint32_t row, std::vector<int>* out, int base);
  // The visible rows that carry `flag`, each plus `base`.
  int get_all_combis(int flag, std::vector<uint32_t>* out, uint32_t base);

  // Row sets over the visible rows (bits at and past them cleared). A negated flag (its
  // complement) stands for the rows without it.
  Bits get_flag_bits(int flag);
  Bits get_group_bits(const std::vector<int>& codes);
  Bits get_exact_bits(const std::vector<int>& codes);
  // The first row carrying every present flag and no absent one, plus `base`; -1 when none.
  [[nodiscard]] int64_t exact(const std::vector<int>& codes, uint32_t base);
  // Rows whose number in the bit flags first .. first + width equals / is at least `number`;
  // none when the number needs more bits.
  Bits get_numeric_eq_bits(long long number, int first, int width);
  Bits get_numeric_ge_bits(long long number, int first, int width);
  // The row folded over `flags` (local codes, a complement read as its flag) as the static
  // count folds a combination: 31 flags a word, bit 31 "more follow"; null without flags.
  [[nodiscard]] AceBulk::List* fold(uint32_t row, const std::vector<int>& flags, AceBulk* bulk);
  // The visible rows by how many of `groups` they meet: `by_held[k]` gets the rows, each plus
  // `base`, in k groups (rows meeting none are left out); sized to groups + 1.
  void match(const std::vector<Bits>& groups, uint32_t base,
             std::vector<std::vector<uint32_t>>* by_held);
  Bits all_rows() const;
  Bits no_rows() const { return Bits(words_for(visible_rows()), 0); }
  // `a` without its rows, within the visible rows.
  void complement(Bits* a) const;

  uint32_t snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  static size_t words_for(uint32_t rows) { return (rows + 63) / 64; }
  // The word of flag j in row block b (0 past the published words).
  uint64_t word(int flag, uint32_t block);
  void trim(Bits* a, uint32_t rows) const;

  AceFileMapMem* mapMem;
  InstBitShared* sharedItem = nullptr;
  AceFileMapArray<uint64_t> bitArray;
  AceFileMapArray<uint16_t> lenArray;
  int values_;
  // -1 (live) until a snapshot is activated, and again after its release: the writer's own
  // lookups must see the rows it added.
  int64_t numEntries = -1;
};
