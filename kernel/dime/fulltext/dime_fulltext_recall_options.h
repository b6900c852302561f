#pragma once
// The recall options of the FULLTEXT method: the common limits, how the ranked search scores
// documents (term frequency by document length, the sequence bonus within a proximity, the
// penalties of far query and document positions, decomposition of long words), how teasers
// mark matches, and the mode and model of the single-word lookups. Set from an option string
// ("-norm_tf -sequence_bonus 8"), copied from another FULLTEXT method, saved as an "FTROP"
// block, and asked per call: DETECT0..DETECT9 take their row of the process-wide edit-detect
// table.
//
// `complete_last` has no option: only a read block sets it, and `configure` leaves it alone.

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
class DimeFulltextRecallOptions {
 public:
  static constexpr const char* kMagic = "FTROP";

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeFulltextRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged: a parse failure, an unknown model or mode name.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Every option of `other` but complete_last; 0.
  [[nodiscard]] int configure(const DimeFulltextRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 (the options unchanged) for another tag, a short block or values no option string gives.
  // A block of a later version ends after the common limits.
  [[nodiscard]] int read(AceFile* file);

  // By call mode: DETECT0..DETECT9 the table row (its limits where it sets them), every other
  // mode these options.
  int get_min_value(DastOptions::Call call) const;
  int get_max_dist(DastOptions::Call call) const;
  int get_num_cands(DastOptions::Call call) const;
  TeraEval::Model get_eval_model(DastOptions::Call call) const;
  TeraEval::Mode get_eval_algorithm(DastOptions::Call call) const;
  bool get_transpose(DastOptions::Call call) const;

  bool operator==(const DimeFulltextRecallOptions&) const = default;

  DimeRecallOptions common;
  bool norm_tf = false;
  bool do_decompose = false;
  bool complete_last = false;
  bool no_transpose = false;
  int32_t sequence_bonus = 5;
  int32_t max_prox = 16;
  int32_t first_word_factor = 5;
  int32_t position_factor = 5;
  int32_t teaser_length = 32768;
  int32_t orig_weight = 50;
  std::string prefix = "<b>";
  std::string postfix = "</b>";
  int32_t eval_model = TeraEval::REDUNDANT;
  int32_t eval_mode = TeraEval::LEVENSHTEIN;
};
