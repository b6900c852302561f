#pragma once
// The recall options of the DOUBLE method: the common limits, the distance function, how key
// texts are printed, and the factor that turns a distance into quality points. Set from an
// option string ("-function DIFF_OF_LOGS -factor 10000"), copied from another DOUBLE method,
// set per detect level through `DetectModeResource`, and saved as a "DOROP" block.
//
// Block: "DOROP", min_value, max_dist, num_cands, function, min_int_place, num_dec_place
// (int32 each), factor (double, the option divided by 100).

#include <cstdint>

#include "kernel/dime/frame/dime_recall_options.h"

class AceAttach;
class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDoubleRecallOptions {
 public:
  static constexpr const char* kMagic = "DOROP";
  enum Function { LINEAR = 0, DIFF_OF_LOGS = 1, SQRT_OF_DIFF = 2 };
  static constexpr int32_t kMinIntPlace = 1;
  static constexpr int32_t kNumDecPlace = 4;
  static constexpr int32_t kFactorOption = 10000;
  // Printing places beyond this are refused: a key text must fit its buffer.
  static constexpr int32_t kMaxPlaces = 100;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeDoubleRecallOptions>& option_table();
  static AceOptionsParser* get_parser();
  // LINEAR for null and any text that names no other function.
  [[nodiscard]] static int get_eval_mode(const char* text);

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a negative factor or places outside
  // 0 .. kMaxPlaces).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeDoubleRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag, a short block or values `apply` refuses.
  [[nodiscard]] int read(AceFile* file);
  // `value` as "%0*.*f" with min_int_place + num_dec_place + 1 and num_dec_place, in `arena`;
  // null when it does not fit 1,024 bytes.
  [[nodiscard]] const char* print(double value, AceAttach* arena) const;

  bool operator==(const DimeDoubleRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t function = LINEAR;
  int32_t min_int_place = kMinIntPlace;
  int32_t num_dec_place = kNumDecPlace;
  double factor = kFactorOption / 100.0;
};
