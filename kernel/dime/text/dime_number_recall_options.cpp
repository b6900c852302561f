#include "kernel/dime/text/dime_number_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

DimeNumberRecallOptions::DimeNumberRecallOptions(DastOptions::Call call,
                                                 const DimeNumberRecallOptions& options)
    : DimeNumberRecallOptions(options) {
  switch (call) {
    case DastOptions::EXACT:
      eval_type = TeraEval::EXACT;
      eval_model = TeraEval::MAXIMUM;
      allow_wildcards = true;
      do_transpose = false;
      break;
    case DastOptions::COMPLETE:
      // The unfilled query as a factor of the filled entries.
      eval_type = TeraEval::FACTOR;
      eval_model = TeraEval::QUERY;
      no_normalization = true;
      break;
    case DastOptions::DETECT:
      eval_model = TeraEval::ENTRY;
      break;
    default:
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        int mode = eval_type, model = eval_model, transpose = do_transpose ? 1 : 0;
        // A detect call: the row is always taken.
        (void)adjust_edit_detect_options(call, &mode, &model, &common.min_value, &common.max_dist,
                                         &common.num_cands, &transpose, nullptr);
        eval_type = mode;
        eval_model = model;
        do_transpose = transpose != 0;
      }
      break;
  }
}

namespace {
using O = DimeNumberRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeNumberRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_flag<&O::do_transpose>("do_transpose", "Allow transpositions"),
      dime_flag<&O::no_normalization>("no_normalization", "Do not fill string with leading zeros"),
      dime_flag<&O::allow_wildcards>("allow_wildcards", "Allows wildcards in query string"),
      dime_choice<&O::eval_type>("eval_type", "SEQ", dime_decode_mode,
                                 "Evaluation algorithm to be used")
          .check(dime_names_mode, nullptr, "NUROP eval_type names a mode"),
      dime_choice<&O::eval_model>("eval_model", "MAXIMUM", dime_decode_model,
                                  "Evaluation model to be used")
          .check(dime_names_model, nullptr, "NUROP eval_model names a model"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(NUROP)",
                                        .read_magic_error = "version = file->get_magic(\"NUROP\")",
                                        .primary = &O::common,
                                        .flags_error = "NUROP flags are 0 or 1"};
  return table;
}

AceOptionsParser* DimeNumberRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeNumberRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeNumberRecallOptions::configure(const DimeNumberRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeNumberRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeNumberRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
