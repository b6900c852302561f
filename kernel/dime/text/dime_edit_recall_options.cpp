/*
 * Describes the recall options as one table of rows, which parsing, saving and reading all work
 * from, so a field without a row can be neither set by text nor stored. `settings` then combines
 * the stored values with the call mode into what one lookup uses, working on a copy and leaving
 * the options as they are.
 */
#include "kernel/dime/text/dime_edit_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {
using O = DimeEditRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeEditRecallOptions::option_table() {
  // The row order is the order of the saved block, so moving or inserting a row changes how blocks
  // already written are read. The default given in a row has to agree with the member's
  // initialiser, or a fresh object would differ from one set from an empty option list.
  static const DimeOptionField rows[] = {
      dime_flag<&O::no_glob>("no_glob", "Do not interpret wildcards or local alternatives"),
      dime_flag<&O::no_transpose>("no_transpose", "Do not use transpose operations"),
      dime_flag<&O::subset_cont>("subset_cont",
                                 "Use subset with completion (only available for SUBSET, SUPERSET "
                                 "or BLOCK)"),
      dime_flag<&O::allow_wildcards>("allow_wildcards", "Flag to allow wildcard queries"),
      dime_int<&O::orig_weight>("orig_weight", kOrigWeight,
                                "The weight of the literal string recall when using phonetics"),
      dime_choice<&O::eval_type>("eval_type", "LEVENSHTEIN", dime_decode_mode,
                                 "Evaluation algorithm to be used")
          .check(dime_names_mode, nullptr, "EDROP eval_type names a mode"),
      dime_choice<&O::eval_model>("eval_model", "REDUNDANT", dime_decode_model,
                                  "Evaluation model to be used")
          .check(dime_names_model, nullptr, "EDROP eval_model names a model"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(EDROP)",
                                        .read_magic_error = "file->get_magic(EDROP)",
                                        .primary = &O::common,
                                        .parse_error = "parser->parse(string, rep)",
                                        .flags_error = "EDROP flags are 0 or 1"};
  return table;
}

AceOptionsParser* DimeEditRecallOptions::get_parser() {
  // Built once and owned by this static; callers share the pointer and must not delete it.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeEditRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeEditRecallOptions::configure(const DimeEditRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeEditRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeEditRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeEditRecallOptions::Settings DimeEditRecallOptions::settings(DastOptions::Call call) const {
  // Each case below overrides only what its mode dictates. With max_dist 3 and num_cands 10,
  // COMPLETE yields PREFIX and SHORT but still 3 and 10.
  Settings s{static_cast<TeraEval::Mode>(eval_type),
             static_cast<TeraEval::Model>(eval_model),
             common.min_value,
             common.max_dist,
             common.num_cands,
             !no_transpose};
  switch (call) {
    case DastOptions::EXACT:
      // Wildcards and character alternatives of the query still work unless no_glob is set.
      s.mode = TeraEval::WILDCARD;
      s.model = TeraEval::MAXIMUM;
      // Both limits are fixed here, so a configured min_value or max_dist has no effect on an
      // EXACT call; num_cands and transposition still come from the options.
      s.min_value = 255;
      s.max_dist = 1;
      break;
    case DastOptions::COMPLETE:
      s.mode = TeraEval::PREFIX;
      s.model = TeraEval::SHORT;
      break;
    case DastOptions::DETECT:
      s.mode = TeraEval::COVER;
      s.model = TeraEval::LONG;
      break;
    default:
      // The range test relies on DETECT0 to DETECT9 being consecutive values. A call mode matching
      // no case keeps the configured settings.
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        // The row's mode, model and transposition; its limits where it sets them.
        int mode = s.mode, model = s.model, transpose = s.transpose;
        (void)adjust_edit_detect_options(call, &mode, &model, &s.min_value, &s.max_dist,
                                         &s.num_cands, &transpose, nullptr);  // a detect call
        // The table function works on plain ints, hence the locals that are cast back here, while
        // the three limits are written straight into `s`.
        s.mode = static_cast<TeraEval::Mode>(mode);
        s.model = static_cast<TeraEval::Model>(model);
        s.transpose = transpose != 0;
      }
      break;
  }
  return s;
}
