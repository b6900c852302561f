#pragma once
// The recall options of the WORDS method: the common limits, then how the words of a query are
// recalled and their hits intersected into records. Set from an option string ("-reeval
// -model LONG -num_cands 50"), copied from another WORDS method, saved as a "WOROP" block, and
// asked per call: DETECT0..DETECT9 take mode, model, transposition and the limits they set from
// the process-wide detect table, every other mode the options themselves.

#include <cstdint>
#include <optional>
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
class DimeWordsRecallOptions {
 public:
  static constexpr const char* kMagic = "WOROP";
  static constexpr int32_t kSingleMinQual = 165;
  static constexpr int32_t kSingleMaxEdit = 3;
  static constexpr int32_t kOrigWeight = 50;

  // What one lookup in a call mode uses.
  struct Settings {
    TeraEval::Mode mode;
    TeraEval::Model model;
    int min_value;
    int max_dist;
    int num_cands;
    bool transpose;
    bool operator==(const Settings&) const = default;
  };

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeWordsRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: an unknown option, a bad value, a "model" or "det_model" that
  // names no scoring model.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeWordsRecallOptions* other);
  // The "WOROP" block. `read` gives -1 (the options unchanged) for another tag, a short block
  // or values no option string could give.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  Settings settings(DastOptions::Call call) const;
  int get_min_value(DastOptions::Call call) const { return settings(call).min_value; }
  int get_max_dist(DastOptions::Call call) const { return settings(call).max_dist; }
  int get_num_cands(DastOptions::Call call) const { return settings(call).num_cands; }
  bool do_transpose(DastOptions::Call call) const { return settings(call).transpose; }
  TeraEval::Model get_eval_model(DastOptions::Call call) const { return settings(call).model; }
  TeraEval::Mode get_eval_mode(DastOptions::Call call) const { return settings(call).mode; }
  const char* comp_markers() const {
    return complete_markers ? complete_markers->c_str() : nullptr;
  }

  bool operator==(const DimeWordsRecallOptions&) const = default;

  DimeRecallOptions common;
  bool reeval = false;
  bool no_teaser = false;
  bool split_unmapped = false;
  bool decompose = false;
  bool no_transpose = false;
  int32_t single_minqual = kSingleMinQual;
  int32_t single_maxedit = kSingleMaxEdit;
  int32_t orig_weight = kOrigWeight;
  std::optional<std::string> complete_markers;
  int32_t model = TeraEval::SHORT;
  int32_t det_model = TeraEval::SHORT;
  int32_t eval_mode = TeraEval::LEVENSHTEIN;
};
