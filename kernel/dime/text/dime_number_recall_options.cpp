#include "kernel/dime/text/dime_number_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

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
        (void)adjust_edit_detect_options(call, &mode, &model, &common.min_value, &common.max_dist,
                                         &common.num_cands, &transpose, nullptr);
        eval_type = mode;
        eval_model = model;
        do_transpose = transpose != 0;
      }
      break;
  }
}

AceOptionsParser* DimeNumberRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("do_transpose", "Allow transpositions");
    made->add_flag_option("no_normalization", "Do not fill string with leading zeros");
    made->add_flag_option("allow_wildcards", "Allows wildcards in query string");
    made->add_string_option("eval_type", "SEQ", "Evaluation algorithm to be used", nullptr);
    made->add_string_option("eval_model", "MAXIMUM", "Evaluation model to be used", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeNumberRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, rep)", [this](AceOptionsParser* p) {
        DimeNumberRecallOptions parsed;
        if (dime_eval_model(p->get_string_value("eval_model"), &parsed.eval_model) < 0) return -1;
        parsed.common.assign(p);
        parsed.do_transpose = p->get_bool_value("do_transpose") != 0;
        parsed.no_normalization = p->get_bool_value("no_normalization") != 0;
        parsed.allow_wildcards = p->get_bool_value("allow_wildcards") != 0;
        parsed.eval_type = TeraEval::get_mode(p->get_string_value("eval_type"));
        *this = parsed;
        return 0;
      });
}

int DimeNumberRecallOptions::configure(const DimeNumberRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeNumberRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(NUROP)", -1, -1);
  if (common.save(file) < 0) return ACE_ERROR("common.save(file)", -1, -1);
  file->put_bool(do_transpose);
  file->put_bool(no_normalization);
  file->put_bool(allow_wildcards);
  file->put_int(eval_type);
  file->put_int(eval_model);
  return 0;
}

int DimeNumberRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"NUROP\")", -1, -1);
    DimeNumberRecallOptions in;
    if (in.common.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    bool flags_ok = true;
    in.do_transpose = dime_read_flag(file, &flags_ok);
    in.no_normalization = dime_read_flag(file, &flags_ok);
    in.allow_wildcards = dime_read_flag(file, &flags_ok);
    in.eval_type = file->get_int();
    in.eval_model = file->get_int();
    if (!flags_ok) return ACE_ERROR("NUROP flags are 0 or 1", -1, -1);
    if (in.eval_type < 0 || in.eval_type >= TeraEval::kNumModes)
      return ACE_ERROR("NUROP eval_type names a mode", in.eval_type, -1);
    if (in.eval_model < 0 || in.eval_model >= TeraEval::kNumModels)
      return ACE_ERROR("NUROP eval_model names a model", in.eval_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("NUROP block within the file", -1, -1);
  }
}
