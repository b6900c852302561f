#pragma once
// The recall options of the FLAGS method: the common limits, the scoring model of APPROX
// calls, the matching mode of the detect levels and two switches. Set from an option string
// ("-approx_model MAXIMUM -full_cands"), copied from another FLAGS method and saved as a
// "FLROP" block.
//
// Per call mode: EXACT asks for 255 within distance 1 scored by MAXIMUM; COMPLETE scores by
// SHORT, DETECT by ENTRY, every other call by `approx_model`; DETECT0..DETECT9 take the mode,
// model and the limits their level of the edit-detect table sets.
//
// Block: "FLROP", min_value, max_dist, num_cands, approx_model, eval_type (int32 each), then
// no_transpose and full_cands (one byte each).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeFlagsRecallOptions {
 public:
  static constexpr const char* kMagic = "FLROP";

  // The limits, model, mode and transposition of one call.
  struct Settings {
    int32_t min_value;
    int32_t max_dist;
    int32_t num_cands;
    int32_t model;
    int32_t mode;
    bool transpose;
  };

  DimeFlagsRecallOptions();

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeFlagsRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a model or mode that names none).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies every value; 0, -1 for null.
  [[nodiscard]] int configure(const DimeFlagsRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag, a short block or values out of range.
  [[nodiscard]] int read(AceFile* file);

  Settings settings(DastOptions::Call call) const;

  bool operator==(const DimeFlagsRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  bool no_transpose = false;
  bool full_cands = false;
  int32_t approx_model;
  int32_t eval_type;
};
