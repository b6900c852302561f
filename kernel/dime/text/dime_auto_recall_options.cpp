#include "kernel/dime/text/dime_auto_recall_options.h"

#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeAutoRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("no_glob", "Do not interpret wildcards or local alternatives");
    made->add_flag_option("no_transpose", "Do not use transpose operations");
    made->add_flag_option("split_unmapped", "In scan mode, use unmapped characters as separators");
    made->add_int_option("orig_weight", kOrigWeight,
                         "The weight of the literal string recall when using phonetics");
    made->add_int_option(
        "max_edit", kMaxEdit,
        "Maximum number of edit operations to allow, should be between 1 and 3 inclusive");
    made->add_string_option(
        "complete_markers", "",
        "If one of these characters is at the end of a query word try to complete this word",
        nullptr);
    made->add_string_option("add_seps", "",
                            "Separators within a string that make parts standalone access keys",
                            nullptr);
    made->add_string_option("eval_type", "LEVENSHTEIN", "Algorithm used for recall", nullptr);
    made->add_string_option("eval_model", "REDUNDANT", "Evaluation model used for recall", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeAutoRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(string, rep)", [this](AceOptionsParser* p) {
        DimeAutoRecallOptions parsed;
        if (dime_eval_model(p->get_string_value("eval_model"), &parsed.eval_model) < 0) return -1;
        parsed.max_edit = p->get_int_value("max_edit");
        // The walks count at most kMaxEditLimit edits; a larger budget would be cut silently.
        if (parsed.max_edit < 0 || parsed.max_edit > kMaxEditLimit)
          return ACE_ERROR("0 <= max_edit <= 3", parsed.max_edit, -1);
        parsed.common.assign(p);
        parsed.no_glob = p->get_bool_value("no_glob") != 0;
        parsed.no_transpose = p->get_bool_value("no_transpose") != 0;
        parsed.split_unmapped = p->get_bool_value("split_unmapped") != 0;
        parsed.orig_weight = p->get_int_value("orig_weight");
        const char* markers = p->get_string_value("complete_markers");
        const char* seps = p->get_string_value("add_seps");
        parsed.complete_markers = markers ? markers : "";
        parsed.add_seps = seps ? seps : "";
        parsed.eval_type = TeraEval::get_mode(p->get_string_value("eval_type"));
        *this = parsed;
        return 0;
      });
}

int DimeAutoRecallOptions::configure(const DimeAutoRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeAutoRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(AUROP)", -1, -1);
  if (common.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_bool(no_glob);
  file->put_bool(no_transpose);
  file->put_bool(split_unmapped);
  // Empty strings are saved as "", not null: the block holds a string of length 1.
  file->put_string(complete_markers.c_str());
  file->put_string(add_seps.c_str());
  file->put_int(orig_weight);
  file->put_int(max_edit);
  file->put_int(eval_model);
  file->put_int(eval_type);
  return 0;
}

int DimeAutoRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"AUROP\")", -1, -1);
    DimeAutoRecallOptions in;
    if (in.common.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    bool flags_ok = true;
    in.no_glob = dime_read_flag(file, &flags_ok);
    in.no_transpose = dime_read_flag(file, &flags_ok);
    in.split_unmapped = dime_read_flag(file, &flags_ok);
    AceAttach arena;
    const char* markers = file->get_string(&arena);
    const char* seps = file->get_string(&arena);
    in.complete_markers = markers ? markers : "";
    in.add_seps = seps ? seps : "";
    in.orig_weight = file->get_int();
    in.max_edit = file->get_int();
    in.eval_model = file->get_int();
    in.eval_type = file->get_int();
    if (!flags_ok) return ACE_ERROR("AUROP flags are 0 or 1", -1, -1);
    if (in.max_edit < 0 || in.max_edit > kMaxEditLimit)
      return ACE_ERROR("AUROP max_edit within 0..3", in.max_edit, -1);
    if (in.eval_type < 0 || in.eval_type >= TeraEval::kNumModes)
      return ACE_ERROR("AUROP eval_type names a mode", in.eval_type, -1);
    if (in.eval_model < 0 || in.eval_model >= TeraEval::kNumModels)
      return ACE_ERROR("AUROP eval_model names a model", in.eval_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("AUROP block within the file", -1, -1);
  }
}

namespace {

struct ModeModel {
  TeraEval::Mode mode;
  TeraEval::Model model;
};

ModeModel mode_model(const DimeAutoRecallOptions& o, DastOptions::Call call) {
  switch (call) {
    case DastOptions::EXACT:
      return {TeraEval::EXACT, TeraEval::MAXIMUM};
    case DastOptions::COMPLETE:
      return {TeraEval::PREFIX, TeraEval::SHORT};
    case DastOptions::APPROX:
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
