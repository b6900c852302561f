#pragma once
// The recall options of the PRUNE strategy: the common limits, the share of the evaluation
// method in a candidate's quality, and the call mode its held methods are asked in for the
// modes that do not pass on as they are. Set from an option string ("-weight 60"), copied
// from another PRUNE strategy and saved as a "PSROP" block.
//
// Block: "PSROP", min_value, max_dist, num_cands, weight, sub_mode (int32 each).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimePruneRecallOptions {
 public:
  static constexpr const char* kMagic = "PSROP";
  static constexpr int32_t kWeight = 100;
  static constexpr int32_t kSubMode = DastOptions::APPROX;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimePruneRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a sub-mode that names no call mode,
  // which the held methods would be asked in).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies all five values; 0, -1 for null.
  [[nodiscard]] int configure(const DimePruneRecallOptions* other);
  // The "PSROP" block. `read` gives -1 with the options unchanged for another tag, a short
  // block or a sub-mode outside the call modes.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimePruneRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t weight = kWeight;
  int32_t sub_mode = kSubMode;
};

// A call mode a held method can be asked in: EMPTY .. FS_COMPLETE.
inline bool dime_is_call_mode(int32_t call) {
  return call >= DastOptions::EMPTY && call <= DastOptions::FS_COMPLETE;
}
