#pragma once
// The recall options of the SWITCH strategy: how the pattern index is asked which sub-methods
// can answer (mode, model, the three limits, whether only the best pattern counts and whether
// the query is cut to the located pattern), and the call mode the sub-methods are asked in for
// DETECT. Set from an option string ("-best_pattern_only -pattern_mode PREFIX"), copied from
// another SWITCH strategy and saved as a "SWROP" block.
//
// Block: "SWROP", best_pattern_only, localize_pattern (one byte each), sub_mode, pattern_mode,
// pattern_model, then min value, max distance, number of candidates (int32 each).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/tera/score/tera_eval.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeSwitchRecallOptions {
 public:
  static constexpr const char* kMagic = "SWROP";
  static constexpr int32_t kPatternMode = TeraEval::LEVENSHTEIN;
  static constexpr int32_t kPatternModel = TeraEval::REDUNDANT;
  static constexpr int32_t kSubMode = DastOptions::APPROX;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeSwitchRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, unknown mode or model, a sub-mode naming no
  // call mode).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies all fields; 0, -1 for null.
  [[nodiscard]] int configure(const DimeSwitchRecallOptions* other);
  // The "SWROP" block. `read` gives -1 with the defaults for another tag, a short block, a
  // flag byte other than 0 or 1, or a mode, model or sub-mode out of range.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeSwitchRecallOptions&) const = default;

  bool best_pattern_only = false;
  bool localize_pattern = false;
  int32_t pattern_mode = kPatternMode;
  int32_t pattern_model = kPatternModel;
  DimeRecallOptions patternOptions;
  int32_t sub_mode = kSubMode;
};
