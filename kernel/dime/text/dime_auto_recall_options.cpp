/*
 * Keeps the AUTO recall options behind one static table, so that parsing an option string, saving
 * the block and reading it back all work from the same rows. The table helpers do the work, and
 * the methods only hand them this object. The second half turns a call mode into a matching mode
 * and a scoring model, where APPROX alone uses the stored choices. An option added to the class
 * needs a row here, or none of those paths will see it.
 */
#include "kernel/dime/text/dime_auto_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeAutoRecallOptions;

// The walks count at most kMaxEditLimit edits; a larger budget would be cut silently.
bool edits_ok(int32_t v) {
  return v >= 0 && v <= O::kMaxEditLimit;
}

}  // namespace

// The order of the rows and the at_place numbers are two separate orders: orig_weight is the sixth
// row but has place 3. The row order is that of the saved block, so moving a row changes the
// layout of the block.
const DimeOptionTable<O>& DimeAutoRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_flag<&O::no_glob>("no_glob", "Do not interpret wildcards or local alternatives")
          .at_place(0),
      dime_flag<&O::no_transpose>("no_transpose", "Do not use transpose operations").at_place(1),
      dime_flag<&O::split_unmapped>("split_unmapped",
                                    "In scan mode, use unmapped characters as separators")
          .at_place(2),
      dime_text<&O::complete_markers>(
          "complete_markers", "",
          "If one of these characters is at the end of a query word try to complete this word")
          .at_place(5),
      dime_text<&O::add_seps>("add_seps", "",
                              "Separators within a string that make parts standalone access keys")
          .at_place(6),
      dime_int<&O::orig_weight>("orig_weight", kOrigWeight,
                                "The weight of the literal string recall when using phonetics")
          .at_place(3),
      dime_int<&O::max_edit>(
          "max_edit", kMaxEdit,
          "Maximum number of edit operations to allow, should be between 1 and 3 inclusive")
          .check(edits_ok, "0 <= max_edit <= 3", "AUROP max_edit within 0..3")
          .at_place(4),
      dime_choice<&O::eval_model>("eval_model", "REDUNDANT", dime_decode_model,
                                  "Evaluation model used for recall")
          .check(dime_names_model, nullptr, "AUROP eval_model names a model")
          .at_place(8),
      dime_choice<&O::eval_type>("eval_type", "LEVENSHTEIN", dime_decode_mode,
                                 "Algorithm used for recall")
          .check(dime_names_mode, nullptr, "AUROP eval_type names a mode")
          .at_place(7),
  };
  // Both statics are built on the first call and live until the process ends, so callers may hold
  // on to the returned reference.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(AUROP)",
                                        .read_magic_error = "version = file->get_magic(\"AUROP\")",
                                        .primary = &O::common,
                                        .parse_error = "parser->parse(string, rep)",
                                        .flags_error = "AUROP flags are 0 or 1"};
  return table;
}

// The parser is derived from the table once and stays owned by this static. Callers borrow the
// pointer and must not delete it.
AceOptionsParser* DimeAutoRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeAutoRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// Copies the whole object, common limits and strings included. A null source gives -1 and leaves
// this object as it was.
int DimeAutoRecallOptions::configure(const DimeAutoRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeAutoRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeAutoRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

namespace {

// Both halves are chosen together, so the two getters below cannot disagree about a call.
struct ModeModel {
  TeraEval::Mode mode;
  TeraEval::Model model;
};

// EXACT, COMPLETE and DETECT have fixed pairs that no option changes, and a call without its own
// case starts from LEVENSHTEIN with MAXIMUM. With default options APPROX gives LEVENSHTEIN and
// REDUNDANT; after eval_type is changed APPROX follows it, while COMPLETE still gives PREFIX and
// SHORT.
ModeModel mode_model(const DimeAutoRecallOptions& o, DastOptions::Call call) {
  switch (call) {
    case DastOptions::EXACT:
      return {TeraEval::EXACT, TeraEval::MAXIMUM};
    case DastOptions::COMPLETE:
      return {TeraEval::PREFIX, TeraEval::SHORT};
    case DastOptions::APPROX:
      // The options store both choices as int32_t, so they are cast back here. The casts rely on
      // the checks in the table rows, which require each value to name a mode or a model.
      return {static_cast<TeraEval::Mode>(o.eval_type), static_cast<TeraEval::Model>(o.eval_model)};
    case DastOptions::DETECT:
      return {TeraEval::COVER, TeraEval::REDUNDANT};
    default:
      break;
  }
  int mode = TeraEval::LEVENSHTEIN, model = TeraEval::MAXIMUM;
  // Only the row's mode and model, for a detect call (another keeps these): the limits stay
  // those of these options.
  (void)adjust_edit_detect_options(call, &mode, &model, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
  return {static_cast<TeraEval::Mode>(mode), static_cast<TeraEval::Model>(model)};
}

}  // namespace

TeraEval::Mode DimeAutoRecallOptions::get_eval_mode(DastOptions::Call call) const {
  return mode_model(*this, call).mode;
}

TeraEval::Model DimeAutoRecallOptions::get_eval_model(DastOptions::Call call) const {
  return mode_model(*this, call).model;
}
