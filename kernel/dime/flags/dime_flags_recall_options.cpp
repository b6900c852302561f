/*
 * Describes the recall options once, as a table of rows, from which shared helpers parse, save and
 * read them. Text enters through apply and blocks through read, both using that one table, while
 * configure copies another object directly. The settings method then works out the figures for one
 * call from the stored values without changing them. The table and the parser are function-local
 * statics shared by every instance.
 */
#include "kernel/dime/flags/dime_flags_recall_options.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/tera/score/tera_eval.h"

DimeFlagsRecallOptions::DimeFlagsRecallOptions()
    : approx_model(TeraEval::UNION), eval_type(TeraEval::LEVENSHTEIN) {}

namespace {

using O = DimeFlagsRecallOptions;

// A model without a quality function would reach the scan.
bool has_model_func(int32_t model) {
  return TeraEval::get_model_func(model, 0) != nullptr;
}

// The recall type is parsed for old option strings only.
int warn_recall_type(O*, AceOptionsParser* p, AceReporter* rep) {
  const char* recall_type = p->get_string_value("recall_type");
  // The row for recall_type declares "deprecated" as its default, so text that omits the option
  // prints nothing. Any other value warns but still returns 0, which keeps old option strings
  // usable.
  if (recall_type && std::strcmp(recall_type, "deprecated") != 0)
    rep->ev_wprintf("recall type was replaced by single_flag option\n");
  return 0;
}

}  // namespace

// Row order and at_place are two separate orders: approx_model is the first row but has place 4,
// and no_transpose is the third row with place 0. Moving a row would change the layout of the
// saved block.
const DimeOptionTable<O>& DimeFlagsRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_choice<&O::approx_model>("approx_model", TeraEval::get_model_name(TeraEval::UNION),
                                    dime_decode_model,
                                    "Evaluation model to be applied on the number of queried and "
                                    "matched flags, not values in approx mode",
                                    "approx_model names a model")
          .check(has_model_func, nullptr, "FLROP approx_model names a model")
          .at_place(4),
      dime_choice<&O::eval_type>("eval_type", TeraEval::get_mode_name(TeraEval::LEVENSHTEIN),
                                 dime_decode_mode, "Evaluation algorithm to be used")
          .check(dime_names_mode, nullptr, "FLROP eval_type names a mode")
          .at_place(3),
      dime_flag<&O::no_transpose>("no_transpose", "Do not use transpose operations").at_place(0),
      dime_flag<&O::full_cands>("full_cands", "Produce candidates with all flags displayed")
          .at_place(1),
      dime_declared("recall_type", "deprecated", "Recall type to be used").at_place(2),
  };
  // The table refers to rows instead of owning a copy, so rows must be static as well.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(FLROP)",
                                        .read_magic_error = "version = file->get_magic(\"FLROP\")",
                                        .primary = &O::primaryOptions,
                                        .flags_error = "FLROP flags are 0 or 1",
                                        .parsed = warn_recall_type};
  return table;
}

AceOptionsParser* DimeFlagsRecallOptions::get_parser() {
  // The static keeps ownership, so callers must not delete the pointer they get.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

// A null reporter is replaced here because warn_recall_type uses its reporter without a test.
int DimeFlagsRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text,
                          rep ? rep : AceReporter::use_default());
}

int DimeFlagsRecallOptions::configure(const DimeFlagsRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeFlagsRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeFlagsRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeFlagsRecallOptions::Settings DimeFlagsRecallOptions::settings(DastOptions::Call call) const {
  // The values are matched by position, and model comes before mode in Settings. Both have the
  // same type, so swapping them would still compile. The transpose member is the inverse of the
  // stored switch.
  Settings s{primaryOptions.min_value,
             primaryOptions.max_dist,
             primaryOptions.num_cands,
             approx_model,
             eval_type,
             !no_transpose};
  switch (call) {
    case DastOptions::EXACT:
      // Only the limits and the model are overridden; num_cands, mode and transpose keep the
      // configured values.
      s.min_value = 255;
      s.max_dist = 1;
      s.model = TeraEval::MAXIMUM;
      break;
    case DastOptions::COMPLETE:
      s.model = TeraEval::SHORT;
      break;
    case DastOptions::DETECT:
      s.model = TeraEval::ENTRY;
      break;
    default:
      // Calls outside the detect range keep the stored options, including approx_model.
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        // These locals give the helper int addresses, which the bool transpose cannot. They start
        // from the current values, so whatever a level leaves alone survives the copy back.
        int mode = s.mode, model = s.model, transpose = s.transpose;
        (void)adjust_edit_detect_options(call, &mode, &model, &s.min_value, &s.max_dist,
                                         &s.num_cands, &transpose, nullptr);  // a detect call
        s.mode = mode;
        s.model = model;
        s.transpose = transpose != 0;
      }
  }
  return s;
}
