#pragma once
// The recall options of the AUTO method: the common limits, the glob, transposition and
// splitting switches, the edit budget of the automaton walks, the phonetic weighting, the
// completion markers and extra separators of scans, and the matching mode and scoring model of
// APPROX. Set from an option string, copied from another AUTO method, saved as an "AUROP"
// block. Unlike EDIT, DETECT0..DETECT9 take only the mode and model of the detect table's row:
// limits and transposition always come from these options.

#include <cstdint>
#include <string>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/tera/score/tera_eval.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeAutoRecallOptions {
 public:
  static constexpr const char* kMagic = "AUROP";
  static constexpr int32_t kOrigWeight = 50;
  static constexpr int32_t kMaxEdit = 2;
  // The most edits the automaton walks count; a larger budget is refused when parsed.
  static constexpr int32_t kMaxEditLimit = 3;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeAutoRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: a parse failure, an "eval_model" naming no model, a "max_edit"
  // outside 0..kMaxEditLimit.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeAutoRecallOptions* other);
  // The "AUROP" block; `read` gives -1 (another tag not consumed, the options unchanged) for
  // another tag, a short block or values no option string could give.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  // The matching mode and scoring model of a call.
  TeraEval::Mode get_eval_mode(DastOptions::Call call) const;
  TeraEval::Model get_eval_model(DastOptions::Call call) const;

  bool operator==(const DimeAutoRecallOptions&) const = default;

  DimeRecallOptions common;
  bool no_glob = false;
  bool no_transpose = false;
  bool split_unmapped = false;
  std::string complete_markers;
  std::string add_seps;
  int32_t orig_weight = kOrigWeight;
  int32_t max_edit = kMaxEdit;
  int32_t eval_model = TeraEval::REDUNDANT;
  int32_t eval_type = TeraEval::LEVENSHTEIN;
};
