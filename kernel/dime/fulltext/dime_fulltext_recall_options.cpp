#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeFulltextRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("norm_tf", "Normalize term frequency by document length");
    made->add_flag_option("do_decompose", "Try to decompose query words");
    made->add_flag_option("no_transpose", "Disable transpositions and use pure levenshtein distance");
    made->add_int_option("sequence_bonus", 5, "Bonus applied if query words hit in sequence");
    made->add_int_option("max_prox", 16,
                         "Maximum distance to receive a fraction of the sequence bonus");
    made->add_int_option("first_word_factor", 5, "Penalty applied if a word is far in a document");
    made->add_int_option("position_factor", 5, "Penalty applied if a word is far within the query");
    made->add_int_option("teaser_length", 32768, "Maximum length of teaser");
    made->add_int_option("orig_weight", 50,
                         "The weight of the literal string recall when using phonetics");
    made->add_string_option("prefix", "<b>",
                            "Define a string that will be attached to the front of each marked "
                            "match",
                            nullptr);
    made->add_string_option("postfix", "</b>",
                            "Define a string that will be attached to the end of each marked match",
                            nullptr);
    made->add_string_option("eval_model", "REDUNDANT",
                            "Defines the model to be used for single recall or single scan recall "
                            "types",
                            nullptr);
    made->add_string_option("eval_mode", "LEVENSHTEIN",
                            "Defines the algorithm to be used for single recall or single scan "
                            "recall types",
                            nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeFulltextRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, rep)", [this](AceOptionsParser* p) {
        DimeFulltextRecallOptions parsed;
        parsed.complete_last = complete_last;
        parsed.norm_tf = p->get_bool_value("norm_tf") != 0;
        parsed.do_decompose = p->get_bool_value("do_decompose") != 0;
        parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
        parsed.sequence_bonus = p->get_int_value("sequence_bonus");
        parsed.max_prox = p->get_int_value("max_prox");
        parsed.first_word_factor = p->get_int_value("first_word_factor");
        parsed.position_factor = p->get_int_value("position_factor");
        parsed.teaser_length = p->get_int_value("teaser_length");
        parsed.orig_weight = p->get_int_value("orig_weight");
        const char* prefix_value = p->get_string_value("prefix");
        const char* postfix_value = p->get_string_value("postfix");
        parsed.prefix = prefix_value ? prefix_value : "";
        parsed.postfix = postfix_value ? postfix_value : "";
        int model = TeraEval::get_model_enum(p->get_string_value("eval_model"));
        if (model < 0)
          return ACE_ERROR(
              "evalModel = TeraEval::get_model_enum(parser->get_string_value(\"eval_model\"))",
              -1, -1);
        int mode = TeraEval::find_mode_of(p->get_string_value("eval_mode"));
        if (mode < 0)
          return ACE_ERROR(
              "evalAlgorithm = TeraEval::get_mode (parser->get_string_value(\"eval_mode\"))", -1,
              -1);
        parsed.eval_model = model;
        parsed.eval_mode = mode;
        parsed.common.assign(p);
        *this = parsed;
        return 0;
      });
}

int DimeFulltextRecallOptions::configure(const DimeFulltextRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  bool kept = complete_last;
  *this = *other;
  complete_last = kept;
  return 0;
}

int DimeFulltextRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(FTROP)", -1, -1);
  if (common.save(file) < 0) return ACE_ERROR("common.save(file)", -1, -1);
  file->put_bool(norm_tf);
  file->put_bool(do_decompose);
  file->put_bool(complete_last);
  file->put_bool(no_transpose);
  for (int32_t v : {sequence_bonus, max_prox, first_word_factor, position_factor, teaser_length,
                    orig_weight})
    file->put_int(v);
  file->put_string(prefix.c_str());
  file->put_string(postfix.c_str());
  file->put_int(eval_mode);
  file->put_int(eval_model);
  return 0;
}

int DimeFulltextRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"FTROP\")", -1, -1);
    DimeFulltextRecallOptions in = *this;
    if (in.common.read(file) < 0) return ACE_ERROR("common.read(file)", -1, -1);
    bool ok = true;
    in.norm_tf = dime_read_flag(file, &ok);
    in.do_decompose = dime_read_flag(file, &ok);
    in.complete_last = dime_read_flag(file, &ok);
    in.no_transpose = dime_read_flag(file, &ok);
    int32_t* ints[] = {&in.sequence_bonus, &in.max_prox,      &in.first_word_factor,
                       &in.position_factor, &in.teaser_length, &in.orig_weight};
    for (int32_t* v : ints) *v = file->get_int();
    AceAttach strings;
    const char* prefix_value = file->get_string(&strings);
    const char* postfix_value = file->get_string(&strings);
    in.prefix = prefix_value ? prefix_value : "";
    in.postfix = postfix_value ? postfix_value : "";
    in.eval_mode = file->get_int();
    in.eval_model = file->get_int();
    if (!ok) return ACE_ERROR("FTROP flags are 0 or 1", -1, -1);
    if (in.eval_mode < 0 || in.eval_mode >= TeraEval::kNumModes)
      return ACE_ERROR("FTROP eval_mode names a mode", in.eval_mode, -1);
    if (in.eval_model < 0 || in.eval_model >= TeraEval::kNumModels)
      return ACE_ERROR("FTROP eval_model names a model", in.eval_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("FTROP block within the file", -1, -1);
  }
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
