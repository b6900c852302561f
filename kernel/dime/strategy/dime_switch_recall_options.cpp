#include "kernel/dime/strategy/dime_switch_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

bool is_mode(int32_t mode) { return TeraEval::get_mode_name(mode) != nullptr; }
bool is_model(int32_t model) { return TeraEval::get_model_name(model) != nullptr; }

}  // namespace

AceOptionsParser* DimeSwitchRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("best_pattern_only", "Just use the best matched pattern in DETECT-mode");
    made->add_flag_option("localize_pattern",
                          "Localize the pattern and just use the matched part as query in "
                          "DETECT-mode");
    made->add_string_option("pattern_mode", TeraEval::get_mode_name(kPatternMode),
                            "Mode to use for the pattern recall in DETECT-mode", nullptr);
    made->add_string_option("pattern_model", TeraEval::get_model_name(kPatternModel),
                            "Model to use for the pattern recall in DETECT-mode", nullptr);
    made->add_string_option("sub_mode", DastOptions::get_call_string(kSubMode),
                            "Recall mode for use on the sub-method in DETECT-mode", nullptr);
    made->add_int_option("pattern_min_value", DimeRecallOptions::kMinValue,
                         "Minimum quality for candidate in result set of the pattern recall");
    made->add_int_option("pattern_max_dist", DimeRecallOptions::kMaxDist,
                         "Maximum distance from best candidate for candidate in result set of "
                         "the pattern recall");
    made->add_int_option("pattern_num_cands", DimeRecallOptions::kNumCands,
                         "Target number of candidates of the pattern recall");
    return made;
  }();
  return parser.get();
}

int DimeSwitchRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, rep)", [this](AceOptionsParser* p) {
        DimeSwitchRecallOptions parsed;
        parsed.best_pattern_only = p->get_bool_value("best_pattern_only") != 0;
        parsed.localize_pattern = p->get_bool_value("localize_pattern") != 0;
        // Unknown names are refused rather than replaced by a default: the pattern recall
        // would silently run in a mode nobody asked for.
        parsed.pattern_mode = TeraEval::find_mode_of(p->get_string_value("pattern_mode"));
        if (parsed.pattern_mode < 0) return ACE_ERROR("pattern_mode names a mode", -1, -1);
        parsed.pattern_model = TeraEval::get_model_enum(p->get_string_value("pattern_model"));
        if (parsed.pattern_model < 0) return ACE_ERROR("pattern_model names a model", -1, -1);
        parsed.sub_mode = DastOptions::get_call_mode(p->get_string_value("sub_mode"));
        if (!dime_is_call_mode(parsed.sub_mode))
          return ACE_ERROR("sub_mode names a call mode", parsed.sub_mode, -1);
        parsed.patternOptions.min_value = p->get_int_value("pattern_min_value");
        parsed.patternOptions.max_dist = p->get_int_value("pattern_max_dist");
        parsed.patternOptions.num_cands = p->get_int_value("pattern_num_cands");
        *this = parsed;
        return 0;
      });
}

int DimeSwitchRecallOptions::configure(const DimeSwitchRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeSwitchRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(SWROP)", -1, -1);
  file->put_bool(best_pattern_only);
  file->put_bool(localize_pattern);
  file->put_int(sub_mode);
  file->put_int(pattern_mode);
  file->put_int(pattern_model);
  if (patternOptions.save(file) < 0) return ACE_ERROR("patternOptions.save(file)", -1, -1);
  return 0;
}

int DimeSwitchRecallOptions::read(AceFile* file) {
  // A failed read leaves the defaults, as after construction.
  *this = DimeSwitchRecallOptions();
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"SWROP\")", -1, -1);
    DimeSwitchRecallOptions in;
    bool ok = true;
    in.best_pattern_only = dime_read_flag(file, &ok);
    in.localize_pattern = dime_read_flag(file, &ok);
    if (!ok) return ACE_ERROR("SWROP flags", -1, -1);
    in.sub_mode = file->get_int();
    in.pattern_mode = file->get_int();
    in.pattern_model = file->get_int();
    if (in.patternOptions.read(file) < 0) return ACE_ERROR("patternOptions.read(file)", -1, -1);
    if (!dime_is_call_mode(in.sub_mode)) return ACE_ERROR("SWROP sub_mode", in.sub_mode, -1);
    if (!is_mode(in.pattern_mode)) return ACE_ERROR("SWROP pattern_mode", in.pattern_mode, -1);
    if (!is_model(in.pattern_model)) return ACE_ERROR("SWROP pattern_model", in.pattern_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("SWROP block within the file", -1, -1);
  }
}
