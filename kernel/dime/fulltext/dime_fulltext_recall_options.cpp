#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeFulltextRecallOptions;

int find_mode(const char* name, int32_t* value) {
  *value = TeraEval::find_mode_of(name);
  return *value < 0 ? -1 : 0;
}

int find_model(const char* name, int32_t* value) {
  *value = TeraEval::get_model_enum(name);
  return *value < 0 ? -1 : 0;
}

}  // namespace

const DimeOptionTable<O>& DimeFulltextRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_flag<&O::norm_tf>("norm_tf", "Normalize term frequency by document length").at_place(0),
      dime_flag<&O::do_decompose>("do_decompose", "Try to decompose query words").at_place(1),
      // No option sets it: only a read block does.
      dime_saved<&O::complete_last>(),
      dime_flag<&O::no_transpose>("no_transpose",
                                  "Disable transpositions and use pure levenshtein distance")
          .at_place(2),
      dime_int<&O::sequence_bonus>("sequence_bonus", 5,
                                   "Bonus applied if query words hit in sequence")
          .at_place(3),
      dime_int<&O::max_prox>("max_prox", 16,
                             "Maximum distance to receive a fraction of the sequence bonus")
          .at_place(4),
      dime_int<&O::first_word_factor>("first_word_factor", 5,
                                      "Penalty applied if a word is far in a document")
          .at_place(5),
      dime_int<&O::position_factor>("position_factor", 5,
                                    "Penalty applied if a word is far within the query")
          .at_place(6),
      dime_int<&O::teaser_length>("teaser_length", 32768, "Maximum length of teaser").at_place(7),
      dime_int<&O::orig_weight>("orig_weight", 50,
                                "The weight of the literal string recall when using phonetics")
          .at_place(8),
      dime_text<&O::prefix>("prefix", "<b>",
                            "Define a string that will be attached to the front of each marked "
                            "match")
          .at_place(9),
      dime_text<&O::postfix>(
          "postfix", "</b>",
          "Define a string that will be attached to the end of each marked match")
          .at_place(10),
      dime_choice<&O::eval_mode>(
          "eval_mode", "LEVENSHTEIN", find_mode,
          "Defines the algorithm to be used for single recall or single scan recall types",
          "evalAlgorithm = TeraEval::get_mode (parser->get_string_value(\"eval_mode\"))")
          .check(dime_names_mode, nullptr, "FTROP eval_mode names a mode")
          .at_place(12),
      dime_choice<&O::eval_model>(
          "eval_model", "REDUNDANT", find_model,
          "Defines the model to be used for single recall or single scan recall types",
          "evalModel = TeraEval::get_model_enum(parser->get_string_value(\"eval_model\"))")
          .check(dime_names_model, nullptr, "FTROP eval_model names a model")
          .at_place(11),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(FTROP)",
                                        .read_magic_error = "version = file->get_magic(\"FTROP\")",
                                        .primary = &O::common,
                                        .flags_error = "FTROP flags are 0 or 1",
                                        .apply_from_current = true};
  return table;
}

AceOptionsParser* DimeFulltextRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeFulltextRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeFulltextRecallOptions::configure(const DimeFulltextRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  bool kept = complete_last;
  *this = *other;
  complete_last = kept;
  return 0;
}

int DimeFulltextRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeFulltextRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

namespace {

// The row of a DETECT0..DETECT9 call; false for every other call.
bool detect_row(DastOptions::Call call, int row[7]) {
  if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) return false;
  return get_edit_detect_row(call - DastOptions::DETECT0, row) == 0;
}

}  // namespace

int DimeFulltextRecallOptions::get_min_value(DastOptions::Call call) const {
  int row[7];
  return detect_row(call, row) && row[2] >= 0 ? row[2] : common.min_value;
}

int DimeFulltextRecallOptions::get_max_dist(DastOptions::Call call) const {
  int row[7];
  return detect_row(call, row) && row[3] >= 0 ? row[3] : common.max_dist;
}

int DimeFulltextRecallOptions::get_num_cands(DastOptions::Call call) const {
  int row[7];
  return detect_row(call, row) && row[4] >= 0 ? row[4] : common.num_cands;
}

TeraEval::Model DimeFulltextRecallOptions::get_eval_model(DastOptions::Call call) const {
  int row[7];
  return static_cast<TeraEval::Model>(detect_row(call, row) ? row[1] : eval_model);
}

TeraEval::Mode DimeFulltextRecallOptions::get_eval_algorithm(DastOptions::Call call) const {
  int row[7];
  return static_cast<TeraEval::Mode>(detect_row(call, row) ? row[0] : eval_mode);
}

bool DimeFulltextRecallOptions::get_transpose(DastOptions::Call call) const {
  int row[7];
  return detect_row(call, row) ? row[5] != 0 : !no_transpose;
}
