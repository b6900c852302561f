#include "kernel/dime/flags/dime_flags_recall_options.h"

#include <cstring>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/score/tera_eval.h"

DimeFlagsRecallOptions::DimeFlagsRecallOptions()
    : approx_model(TeraEval::UNION), eval_type(TeraEval::LEVENSHTEIN) {}

AceOptionsParser* DimeFlagsRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("no_transpose", "Do not use transpose operations");
    made->add_flag_option("full_cands", "Produce candidates with all flags displayed");
    made->add_string_option("recall_type", "deprecated", "Recall type to be used", nullptr);
    made->add_string_option("eval_type", TeraEval::get_mode_name(TeraEval::LEVENSHTEIN),
                            "Evaluation algorithm to be used", nullptr);
    made->add_string_option("approx_model", TeraEval::get_model_name(TeraEval::UNION),
                            "Evaluation model to be applied on the number of queried and "
                            "matched flags, not values in approx mode",
                            nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeFlagsRecallOptions::apply(const char* text, AceReporter* rep) {
  AceReporter* r = rep ? rep : AceReporter::use_default();
  return dime_parse_options(
      get_parser(), text, r, "parser->parse(config_string, rep)", [this, r](AceOptionsParser* p) {
        DimeFlagsRecallOptions parsed;
        parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
        parsed.full_cands = p->get_bool_value("full_cands") != 0;
        if (dime_eval_model(p->get_string_value("approx_model"), &parsed.approx_model) < 0)
          return ACE_ERROR("approx_model names a model", -1, -1);
        const char* mode = p->get_string_value("eval_type");
        parsed.eval_type = TeraEval::get_mode(mode);
        const char* recall_type = p->get_string_value("recall_type");
        if (recall_type && std::strcmp(recall_type, "deprecated") != 0)
          r->ev_wprintf("recall type was replaced by single_flag option\n");
        parsed.primaryOptions.assign(p);
        *this = parsed;
        return 0;
      });
}

int DimeFlagsRecallOptions::configure(const DimeFlagsRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeFlagsRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(FLROP)", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(approx_model);
  file->put_int(eval_type);
  file->put_bool(no_transpose);
  file->put_bool(full_cands);
  return 0;
}

int DimeFlagsRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"FLROP\")", -1, -1);
    DimeFlagsRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.approx_model = file->get_int();
    in.eval_type = file->get_int();
    bool ok = true;
    in.no_transpose = dime_read_flag(file, &ok);
    in.full_cands = dime_read_flag(file, &ok);
    if (!ok) return ACE_ERROR("FLROP flags are 0 or 1", -1, -1);
    // A model without a quality function would reach the scan.
    if (!TeraEval::get_model_func(in.approx_model, 0))
      return ACE_ERROR("FLROP approx_model names a model", in.approx_model, -1);
    if (in.eval_type < 0 || in.eval_type >= TeraEval::kNumModes)
      return ACE_ERROR("FLROP eval_type names a mode", in.eval_type, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("FLROP block within the file", -1, -1);
  }
}

DimeFlagsRecallOptions::Settings DimeFlagsRecallOptions::settings(DastOptions::Call call) const {
  Settings s{primaryOptions.min_value,
             primaryOptions.max_dist,
             primaryOptions.num_cands,
             approx_model,
             eval_type,
             !no_transpose};
  switch (call) {
    case DastOptions::EXACT:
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
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        int mode = s.mode, model = s.model, transpose = s.transpose;
        (void)adjust_edit_detect_options(call, &mode, &model, &s.min_value, &s.max_dist,
                                         &s.num_cands, &transpose, nullptr);
        s.mode = mode;
        s.model = model;
        s.transpose = transpose != 0;
      }
  }
  return s;
}
