#include "kernel/dime/text/dime_edit_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeEditRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("no_glob", "Do not interpret wildcards or local alternatives");
    made->add_flag_option("no_transpose", "Do not use transpose operations");
    made->add_flag_option("subset_cont",
                          "Use subset with completion (only available for SUBSET, SUPERSET or "
                          "BLOCK)");
    made->add_flag_option("allow_wildcards", "Flag to allow wildcard queries");
    made->add_int_option("orig_weight", kOrigWeight,
                         "The weight of the literal string recall when using phonetics");
    made->add_string_option("eval_type", "LEVENSHTEIN", "Evaluation algorithm to be used",
                            nullptr);
    made->add_string_option("eval_model", "REDUNDANT", "Evaluation model to be used", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeEditRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeEditRecallOptions parsed;
                              if (dime_eval_model(p->get_string_value("eval_model"),
                                                  &parsed.eval_model) < 0)
                                return -1;
                              parsed.common.assign(p);
                              parsed.no_glob = p->get_bool_value("no_glob") != 0;
                              parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
                              parsed.subset_cont = p->get_bool_value("subset_cont") != 0;
                              parsed.allow_wildcards = p->get_bool_value("allow_wildcards") != 0;
                              parsed.orig_weight = p->get_int_value("orig_weight");
                              parsed.eval_type = TeraEval::get_mode(p->get_string_value("eval_type"));
                              *this = parsed;
                              return 0;
                            });
}

int DimeEditRecallOptions::configure(const DimeEditRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeEditRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(EDROP)", -1, -1);
  if (common.save(file) < 0) return ACE_ERROR("common.save(file)", -1, -1);
  file->put_bool(no_glob);
  file->put_bool(no_transpose);
  file->put_bool(subset_cont);
  file->put_bool(allow_wildcards);
  file->put_int(orig_weight);
  file->put_int(eval_type);
  file->put_int(eval_model);
  return 0;
}

int DimeEditRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(EDROP)", -1, -1);
    DimeEditRecallOptions in;
    if (in.common.read(file) < 0) return ACE_ERROR("common.read(file)", -1, -1);
    bool flags_ok = true;
    in.no_glob = dime_read_flag(file, &flags_ok);
    in.no_transpose = dime_read_flag(file, &flags_ok);
    in.subset_cont = dime_read_flag(file, &flags_ok);
    in.allow_wildcards = dime_read_flag(file, &flags_ok);
    in.orig_weight = file->get_int();
    in.eval_type = file->get_int();
    in.eval_model = file->get_int();
    if (!flags_ok) return ACE_ERROR("EDROP flags are 0 or 1", -1, -1);
    if (in.eval_type < 0 || in.eval_type >= TeraEval::kNumModes)
      return ACE_ERROR("EDROP eval_type names a mode", in.eval_type, -1);
    if (in.eval_model < 0 || in.eval_model >= TeraEval::kNumModels)
      return ACE_ERROR("EDROP eval_model names a model", in.eval_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("EDROP block within the file", -1, -1);
  }
}

DimeEditRecallOptions::Settings DimeEditRecallOptions::settings(DastOptions::Call call) const {
  Settings s{static_cast<TeraEval::Mode>(eval_type), static_cast<TeraEval::Model>(eval_model),
             common.min_value, common.max_dist, common.num_cands, !no_transpose};
  switch (call) {
    case DastOptions::EXACT:
      // Wildcards and character alternatives of the query still work unless no_glob is set.
      s.mode = TeraEval::WILDCARD;
      s.model = TeraEval::MAXIMUM;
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
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        // The row's mode, model and transposition; its limits where it sets them.
        int mode = s.mode, model = s.model, transpose = s.transpose;
        (void)adjust_edit_detect_options(call, &mode, &model, &s.min_value, &s.max_dist,
                                         &s.num_cands, &transpose, nullptr);
        s.mode = static_cast<TeraEval::Mode>(mode);
        s.model = static_cast<TeraEval::Model>(model);
        s.transpose = transpose != 0;
      }
      break;
  }
  return s;
}
