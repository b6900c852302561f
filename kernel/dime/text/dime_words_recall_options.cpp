/*
 * Keeps the word recall options in one static table that binds each member to its option name,
 * default, help text and place. Parsing, saving and reading hand that same table to shared
 * helpers, so a field added as a row reaches all three. Lookups go through `settings`, which
 * starts from the stored members and, for detect calls, lets the process-wide detect table
 * override them. The option table and its parser are built once and shared by every instance.
 */
#include "kernel/dime/text/dime_words_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {
using O = DimeWordsRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeWordsRecallOptions::option_table() {
  // Row order is the order of the saved block, so moving a row changes the format. The places are
  // a separate numbering, 0 to 11 without gap or repeat: `decompose` is the last row yet has place
  // 3, and `complete_markers` is the fifth with place 8.
  static const DimeOptionField rows[] = {
      dime_flag<&O::reeval>("reeval", "Ensure all words are hit approximately").at_place(0),
      dime_flag<&O::no_teaser>("no_teaser", "Do not generate a teaser").at_place(1),
      dime_flag<&O::split_unmapped>("split_unmapped",
                                    "In scan mode, use unmapped characters as separators")
          .at_place(2),
      dime_flag<&O::no_transpose>("no_transpose",
                                  "Disables transpositions use pure levenshtein distance instead")
          .at_place(4),
      dime_text<&O::complete_markers>("complete_markers", nullptr, "Markers for word completion")
          .at_place(8),
      dime_int<&O::single_minqual>("single_minqual", kSingleMinQual,
                                   "Minimum quality during single word recall")
          .at_place(5),
      dime_int<&O::single_maxedit>("single_maxedit", kSingleMaxEdit,
                                   "Maximum edit distance during automaton single word recall")
          .at_place(6),
      dime_int<&O::orig_weight>("orig_weight", kOrigWeight,
                                "Weight of the literal index as percentage when combining with "
                                "phonetic hit")
          .at_place(7),
      dime_choice<&O::model>("model", "SHORT", dime_decode_model,
                             "Evaluation model during intersection of single word hits")
          .check(dime_names_model, nullptr, "WOROP model names a model")
          .at_place(9),
      dime_choice<&O::det_model>("det_model", "SHORT", dime_decode_model,
                                 "Evaluation model during intersection of single word hits in "
                                 "detection")
          .check(dime_names_model, nullptr, "WOROP model names a model")
          .at_place(10),
      dime_choice<&O::eval_mode>("eval_mode", "LEVENSHTEIN", dime_decode_mode,
                                 "Evaluation mode to be used in single words recall")
          .check(dime_names_mode, nullptr, "WOROP eval_mode names a mode")
          .at_place(11),
      dime_flag<&O::decompose>("decompose", "Trigger decomposition of single words").at_place(3),
  };
  // The table refers to `rows` instead of holding them, so both are static and outlive the call.
  // The row count follows the array by itself.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"WOROP\")",
                                        .read_magic_error = "version = file->get_magic(\"WOROP\")",
                                        .primary = &O::common,
                                        .flags_error = "WOROP flags are 0 or 1"};
  return table;
}

AceOptionsParser* DimeWordsRecallOptions::get_parser() {
  // Built on the first call and kept until the process ends. Callers borrow the pointer and must
  // not delete it.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeWordsRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeWordsRecallOptions::configure(const DimeWordsRecallOptions* other) {
  // A null source is reported and leaves the options as they were.
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeWordsRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeWordsRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeWordsRecallOptions::Settings DimeWordsRecallOptions::settings(DastOptions::Call call) const {
  // The initialisers are positional and must follow the member order of `Settings`. `no_transpose`
  // is stored as a negative, so it is inverted here: the default false gives transpose true.
  Settings s{static_cast<TeraEval::Mode>(eval_mode),
             static_cast<TeraEval::Model>(model),
             common.min_value,
             common.max_dist,
             common.num_cands,
             !no_transpose};
  // The range test relies on the ten detect codes being consecutive in the enum.
  if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
    // The row's mode, model and transposition; its limits where it sets them.
    int mode = s.mode, row_model = s.model, transpose = s.transpose;
    (void)adjust_edit_detect_options(call, &mode, &row_model, &s.min_value, &s.max_dist,
                                     &s.num_cands, &transpose, nullptr);  // a detect call
    // Mode, model and transposition went through plain ints because the helper writes through int
    // pointers, so they are converted back here. The three limits were passed as addresses inside
    // `s` and need no copy.
    s.mode = static_cast<TeraEval::Mode>(mode);
    s.model = static_cast<TeraEval::Model>(row_model);
    s.transpose = transpose != 0;
  }
  return s;
}
