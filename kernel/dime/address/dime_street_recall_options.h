#pragma once
// The recall options of the STREET method: the common limits, the share of the affix (the
// street-type word) in a street's quality, and the edit budget of the affix and stem automaton
// scans. Set from an option string ("-affix_weight 30"), copied from another STREET method and
// saved as a "STROP" block.
//
// Block: "STROP", min_value, max_dist, num_cands, affix_weight, max_edits (int32 each).

#include <cstdint>

#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeStreetRecallOptions {
 public:
  static constexpr const char* kMagic = "STROP";
  static constexpr int32_t kAffixWeight = 20;
  static constexpr int32_t kMaxEdits = 3;
  // The automaton walks count at most this many edits.
  static constexpr int32_t kMaxEditsLimit = 3;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeStreetRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: a parse failure, an affix weight outside 0..100 (the weighted
  // mean would leave 0..255), max edits outside 0..kMaxEditsLimit.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies all five values; 0, -1 for null.
  [[nodiscard]] int configure(const DimeStreetRecallOptions* other);
  // The "STROP" block. `read` gives -1 with the options at their defaults for another tag, a
  // short block or values that `apply` would refuse.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeStreetRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t affix_weight = kAffixWeight;
  int32_t max_edits = kMaxEdits;
};
