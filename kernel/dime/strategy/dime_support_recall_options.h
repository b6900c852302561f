#pragma once
// The recall options of the SUPPORT strategy: the common limits, the primary method's share
// in a supported quality, how the transformation indexes' qualities are combined, how they are
// recalled, and the call mode the primary method is asked in. Set from an option string
// ("-combination mean -orig_weight 60"), copied from another SUPPORT strategy and saved as a
// "SUROP" block.
//
// Block: "SUROP", min_value, max_dist, num_cands, orig_weight, sub_mode, combination,
// trans_mode, trans_model (int32 each; `sub_mode` comes before `combination`).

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
class DimeSupportRecallOptions {
 public:
  // How the qualities of several transformation indexes for one record are combined.
  enum SupportCombiType : int32_t { MAXIMUM = 0, MEAN = 1, CASCADE = 2, PLUS = 3 };

  static constexpr const char* kMagic = "SUROP";
  static constexpr int32_t kOrigWeight = 50;
  static constexpr int32_t kTransMode = TeraEval::LEVENSHTEIN;
  static constexpr int32_t kTransModel = TeraEval::REDUNDANT;
  static constexpr int32_t kSubMode = DastOptions::APPROX;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeSupportRecallOptions>& option_table();
  static AceOptionsParser* get_parser();
  // "MAXIMUM", "MEAN", "CASCADE", "PLUS"; null outside.
  [[nodiscard]] static const char* get_combination_name(int type);
  // The type of a name in any case; MAXIMUM for null and for any other name.
  static SupportCombiType get_combination_type(const char* name);

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: an unknown option, a bad value, a sub-mode naming no call mode,
  // a transformation model naming no model, an `orig_weight` outside 0..100.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies all eight values; 0, -1 for null.
  [[nodiscard]] int configure(const DimeSupportRecallOptions* other);
  // The "SUROP" block; `read` gives -1 with the options unchanged for another tag, a short
  // block or values outside their ranges.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeSupportRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t orig_weight = kOrigWeight;
  int32_t combination = MAXIMUM;
  int32_t trans_mode = kTransMode;
  int32_t trans_model = kTransModel;
  int32_t sub_mode = kSubMode;
};
