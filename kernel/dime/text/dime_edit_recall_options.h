#pragma once
// The recall options of the EDIT method: the common limits, then how a query is laid against
// the entries. Set from an option string ("-no_transpose -eval_type prefix -num_cands 10"),
// copied from another EDIT method, saved as an "EDROP" block, and asked per call for the mode,
// model, limits and transposition of a lookup: the call mode picks a row of one table
// (`settings`), DETECT0..DETECT9 reading the process-wide edit-detect table.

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
class DimeEditRecallOptions {
 public:
  static constexpr const char* kMagic = "EDROP";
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
  static const DimeOptionTable<DimeEditRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: an unknown option, a bad value, an "eval_model" naming no model.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies every field; 0.
  [[nodiscard]] int configure(const DimeEditRecallOptions* other);
  // The "EDROP" block. `read` gives -1 (nothing consumed of another tag, the options unchanged)
  // for another tag, a short block or values no option string could give.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  Settings settings(DastOptions::Call call) const;
  TeraEval::Mode get_eval_algorithm(DastOptions::Call call) const { return settings(call).mode; }
  TeraEval::Model get_eval_model(DastOptions::Call call) const { return settings(call).model; }
  int get_min_value(DastOptions::Call call) const { return settings(call).min_value; }
  int get_max_dist(DastOptions::Call call) const { return settings(call).max_dist; }
  int get_num_cands(DastOptions::Call call) const { return settings(call).num_cands; }
  bool do_transpose(DastOptions::Call call) const { return settings(call).transpose; }

  bool operator==(const DimeEditRecallOptions&) const = default;

  DimeRecallOptions common;
  bool no_glob = false;
  bool no_transpose = false;
  bool subset_cont = false;  // kept and saved; no lookup reads it yet
  bool allow_wildcards = false;
  int32_t orig_weight = kOrigWeight;
  int32_t eval_model = TeraEval::REDUNDANT;
  int32_t eval_type = TeraEval::LEVENSHTEIN;
};
