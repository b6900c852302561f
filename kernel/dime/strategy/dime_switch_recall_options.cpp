/*
 * Describes the eight options of the SWITCH recall as rows of one static table; the parser, the
 * option string, saving and reading all hand that table to the shared table functions. An option
 * is therefore added or changed in its row, and the other methods follow. Names that decode to no
 * mode or model are refused, and a stored number is accepted when the evaluator has a name for it.
 */
#include "kernel/dime/strategy/dime_switch_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

using O = DimeSwitchRecallOptions;

// Validity is asked of the evaluator's own name table, so no range has to be kept in step here
// when modes are added.
bool is_mode(int32_t mode) {
  return TeraEval::get_mode_name(mode) != nullptr;
}
bool is_model(int32_t model) {
  return TeraEval::get_model_name(model) != nullptr;
}

// `value` is written even when the name is unknown, and is negative then; a caller has to look at
// the return code before using it.
int find_mode(const char* name, int32_t* value) {
  *value = TeraEval::find_mode_of(name);
  return *value < 0 ? -1 : 0;
}

int find_model(const char* name, int32_t* value) {
  *value = TeraEval::get_model_enum(name);
  return *value < 0 ? -1 : 0;
}

}  // namespace

// Rows stand in the order of the saved block, so moving one changes the block. `at_place` is a
// separate order: sub_mode is the third row but has place 4, behind pattern_mode (2) and
// pattern_model (3).
const DimeOptionTable<O>& DimeSwitchRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_flag<&O::best_pattern_only>("best_pattern_only",
                                       "Just use the best matched pattern in DETECT-mode")
          .at_place(0),
      dime_flag<&O::localize_pattern>("localize_pattern",
                                      "Localize the pattern and just use the matched part as "
                                      "query in DETECT-mode")
          .at_place(1),
      dime_choice<&O::sub_mode>("sub_mode", DastOptions::get_call_string(kSubMode),
                                dime_decode_call,
                                "Recall mode for use on the sub-method in DETECT-mode")
          .check(dime_is_call_mode, "sub_mode names a call mode", "SWROP sub_mode")
          .at_place(4),
      // Unknown names are refused rather than replaced by a default: the pattern recall would
      // silently run in a mode nobody asked for.
      dime_choice<&O::pattern_mode>("pattern_mode", TeraEval::get_mode_name(kPatternMode),
                                    find_mode, "Mode to use for the pattern recall in DETECT-mode",
                                    "pattern_mode names a mode")
          .check(is_mode, nullptr, "SWROP pattern_mode")
          .at_place(2),
      dime_choice<&O::pattern_model>(
          "pattern_model", TeraEval::get_model_name(kPatternModel), find_model,
          "Model to use for the pattern recall in DETECT-mode", "pattern_model names a model")
          .check(is_model, nullptr, "SWROP pattern_model")
          .at_place(3),
      dime_int<&O::patternOptions, &DimeRecallOptions::min_value>(
          "pattern_min_value", DimeRecallOptions::kMinValue,
          "Minimum quality for candidate in result set of the pattern recall")
          .at_place(5),
      dime_int<&O::patternOptions, &DimeRecallOptions::max_dist>(
          "pattern_max_dist", DimeRecallOptions::kMaxDist,
          "Maximum distance from best candidate for candidate in result set of the pattern "
          "recall")
          .at_place(6),
      dime_int<&O::patternOptions, &DimeRecallOptions::num_cands>(
          "pattern_num_cands", DimeRecallOptions::kNumCands,
          "Target number of candidates of the pattern recall")
          .at_place(7),
  };
  // The table points into the static `rows`, so both last until the process ends and references to
  // the table may be kept.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(SWROP)",
                                        .read_magic_error = "version = file->get_magic(\"SWROP\")",
                                        .flags_error = "SWROP flags",
                                        .failed_read_resets = true};
  return table;
}

// Built once, on the first call, which the language guards against concurrent callers. The static
// keeps ownership: callers borrow the pointer and must not delete it.
AceOptionsParser* DimeSwitchRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeSwitchRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// Takes over the nested pattern limits along with the plain fields; a null source leaves the
// options as they were.
int DimeSwitchRecallOptions::configure(const DimeSwitchRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeSwitchRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeSwitchRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
