#pragma once
// The recall options of the DIRECT method: the common limits, then how key distances are
// scaled into quality steps. Set from an option string ("-log_max 5000 -factor 50"), copied
// from another DIRECT method and saved as a "DIROP" block.
//
// Block: "DIROP", min_value, max_dist, num_cands, log_max, factor (int32 each).

#include <cstdint>

#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDirectRecallOptions {
 public:
  static constexpr const char* kMagic = "DIROP";
  static constexpr int32_t kLogMax = 0;
  static constexpr int32_t kFactor = 100;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeDirectRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a negative factor, which would turn
  // the order of scaled keys around).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies all five values; 0, -1 for null.
  [[nodiscard]] int configure(const DimeDirectRecallOptions* other);
  // The "DIROP" block. `read` gives -1 with the options unchanged for another tag, a short
  // block or a negative factor.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeDirectRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t log_max = kLogMax;
  int32_t factor = kFactor;
};
