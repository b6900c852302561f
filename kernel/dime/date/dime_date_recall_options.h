#pragma once
// The recall options of the DATE method: the common limits, whether the date with day and month
// exchanged is searched too (and its penalty), how a query is searched (by date, by the stored
// strings or both), how a distance in days becomes a quality (distance model and scale factor)
// and how many edits the string recall allows. Set from an option string
// ("-switched -dist SQUARED"), copied from another DATE method, set per detect level through
// `DetectModeResource`, and saved as a "DAROP" block.
//
// Block: "DAROP", min_value, max_dist, num_cands (int32), switched (bool, then padding to 4),
// switch_penalty, search mode, distance model (int32), scale factor (float), edit distance
// (int32).

#include <cstdint>

#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDateRecallOptions {
 public:
  static constexpr const char* kMagic = "DAROP";
  enum SearchMode { TIME = 0, STRING = 1, STRING_TIME = 2 };
  enum DistModel { LINEAR = 0, LOG = 1, SQUARED = 2 };
  static constexpr int32_t kSwitchPenalty = 20;
  static constexpr int32_t kEditDistance = 3;
  // Edits beyond this are refused: the automaton's recall grows with every edit allowed.
  static constexpr int32_t kMaxEditDistance = 32;

  // Names by number.
  static const char* const search_mode[3];
  static const char* const dist_model[3];

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeDateRecallOptions>& option_table();
  static AceOptionsParser* get_parser();
  // The number of a name; 0 (TIME, LINEAR) for null and any unknown name.
  [[nodiscard]] static int get_search_method(const char* name);
  static int get_dist_model(const char* name);

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged (unknown option, bad value, a penalty outside 0..255, a negative
  // or non-finite scale factor, an edit distance outside 0..kMaxEditDistance).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeDateRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag, a short block or values `apply` refuses.
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeDateRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  bool switched = false;
  int32_t switch_penalty = kSwitchPenalty;
  int32_t search = TIME;
  int32_t dist = LINEAR;
  float scale_factor = 1.0f;
  int32_t edit_distance = kEditDistance;
};
