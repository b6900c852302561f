#include "kernel/dime/text/dime_words_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeWordsRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("reeval", "Ensure all words are hit approximately");
    made->add_flag_option("no_teaser", "Do not generate a teaser");
    made->add_flag_option("split_unmapped", "In scan mode, use unmapped characters as separators");
    made->add_flag_option("decompose", "Trigger decomposition of single words");
    made->add_flag_option("no_transpose",
                          "Disables transpositions use pure levenshtein distance instead");
    made->add_int_option("single_minqual", kSingleMinQual,
                         "Minimum quality during single word recall");
    made->add_int_option("single_maxedit", kSingleMaxEdit,
                         "Maximum edit distance during automaton single word recall");
    made->add_int_option("orig_weight", kOrigWeight,
                         "Weight of the literal index as percentage when combining with phonetic "
                         "hit");
    made->add_string_option("complete_markers", nullptr, "Markers for word completion", nullptr);
    made->add_string_option("model", "SHORT",
                            "Evaluation model during intersection of single word hits", nullptr);
    made->add_string_option("det_model", "SHORT",
                            "Evaluation model during intersection of single word hits in "
                            "detection",
                            nullptr);
    made->add_string_option("eval_mode", "LEVENSHTEIN",
                            "Evaluation mode to be used in single words recall", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeWordsRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeWordsRecallOptions parsed;
                              if (dime_eval_model(p->get_string_value("model"), &parsed.model) < 0 ||
                                  dime_eval_model(p->get_string_value("det_model"),
                                                  &parsed.det_model) < 0)
                                return -1;
                              parsed.common.assign(p);
                              parsed.reeval = p->get_bool_value("reeval") != 0;
                              parsed.no_teaser = p->get_bool_value("no_teaser") != 0;
                              parsed.split_unmapped = p->get_bool_value("split_unmapped") != 0;
                              parsed.decompose = p->get_bool_value("decompose") != 0;
                              parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
                              parsed.single_minqual = p->get_int_value("single_minqual");
                              parsed.single_maxedit = p->get_int_value("single_maxedit");
                              parsed.orig_weight = p->get_int_value("orig_weight");
                              if (const char* m = dime_given_name(p->get_string_value("complete_markers")))
                                parsed.complete_markers = std::string(m);
                              parsed.eval_mode = TeraEval::get_mode(p->get_string_value("eval_mode"));
                              *this = parsed;
                              return 0;
                            });
}

int DimeWordsRecallOptions::configure(const DimeWordsRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeWordsRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"WOROP\")", -1, -1);
  if (common.save(file) < 0) return ACE_ERROR("common.save(file)", -1, -1);
  file->put_bool(reeval);
  file->put_bool(no_teaser);
  file->put_bool(split_unmapped);
  file->put_bool(no_transpose);
  file->put_string(comp_markers());
  file->put_int(single_minqual);
  file->put_int(single_maxedit);
  file->put_int(orig_weight);
  file->put_int(model);
  file->put_int(det_model);
  file->put_int(eval_mode);
  file->put_bool(decompose);
  return 0;
}

int DimeWordsRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("version = file->get_magic(\"WOROP\")", -1, -1);
    DimeWordsRecallOptions in;
    if (in.common.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    bool flags_ok = true;
    in.reeval = dime_read_flag(file, &flags_ok);
    in.no_teaser = dime_read_flag(file, &flags_ok);
    in.split_unmapped = dime_read_flag(file, &flags_ok);
    in.no_transpose = dime_read_flag(file, &flags_ok);
    AceAttach scratch;
    if (const char* m = file->get_string(&scratch)) in.complete_markers = std::string(m);
    in.single_minqual = file->get_int();
    in.single_maxedit = file->get_int();
    in.orig_weight = file->get_int();
    in.model = file->get_int();
    in.det_model = file->get_int();
    in.eval_mode = file->get_int();
    in.decompose = dime_read_flag(file, &flags_ok);
    if (!flags_ok) return ACE_ERROR("WOROP flags are 0 or 1", -1, -1);
    for (int32_t m : {in.model, in.det_model})
      if (m < 0 || m >= TeraEval::kNumModels) return ACE_ERROR("WOROP model names a model", m, -1);
    if (in.eval_mode < 0 || in.eval_mode >= TeraEval::kNumModes)
      return ACE_ERROR("WOROP eval_mode names a mode", in.eval_mode, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("WOROP block within the file", -1, -1);
  }
}

DimeWordsRecallOptions::Settings DimeWordsRecallOptions::settings(DastOptions::Call call) const {
  Settings s{static_cast<TeraEval::Mode>(eval_mode), static_cast<TeraEval::Model>(model),
             common.min_value, common.max_dist, common.num_cands, !no_transpose};
  if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
    // The row's mode, model and transposition; its limits where it sets them.
    int mode = s.mode, row_model = s.model, transpose = s.transpose;
    (void)adjust_edit_detect_options(call, &mode, &row_model, &s.min_value, &s.max_dist,
                                     &s.num_cands, &transpose, nullptr);  // a detect call
    s.mode = static_cast<TeraEval::Mode>(mode);
    s.model = static_cast<TeraEval::Model>(row_model);
    s.transpose = transpose != 0;
  }
  return s;
}
