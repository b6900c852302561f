#include "kernel/dime/strategy/dime_support_recall_options.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"

namespace {

constexpr const char* kCombinations[] = {"MAXIMUM", "MEAN", "CASCADE", "PLUS"};

bool valid_mode(int32_t mode) { return TeraEval::get_mode_name(mode) != nullptr; }
bool valid_model(int32_t model) { return TeraEval::get_model_name(model) != nullptr; }
// A share in percent; the quality mix would overflow far outside.
bool valid_weight(int32_t weight) { return weight >= 0 && weight <= 100; }

}  // namespace

AceOptionsParser* DimeSupportRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("orig_weight", kOrigWeight, "Weight of the filter method in percent");
    made->add_string_option("combination", kCombinations[MAXIMUM],
                            "Combination of transformed results. Allowed are: MAXIMUM, MEAN, "
                            "CASCADE, PLUS",
                            nullptr);
    made->add_string_option("trans_mode", TeraEval::get_mode_name(kTransMode),
                            "Transformation mode, to be used", nullptr);
    made->add_string_option("trans_model", TeraEval::get_model_name(kTransModel),
                            "Transformation model, to be used", nullptr);
    made->add_string_option("sub_mode", DastOptions::get_call_string(kSubMode),
                            "Recall mode for use on the sub-method in DETECT-mode", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

const char* DimeSupportRecallOptions::get_combination_name(int type) {
  return type >= 0 && type < 4 ? kCombinations[type] : nullptr;
}

DimeSupportRecallOptions::SupportCombiType DimeSupportRecallOptions::get_combination_type(const char* name) {
  if (!name) return MAXIMUM;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 4; ++i)
    if (upper == kCombinations[i]) return static_cast<SupportCombiType>(i);
  return MAXIMUM;
}

int DimeSupportRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, nullptr)",
      [this](AceOptionsParser* p) {
        DimeSupportRecallOptions parsed;
        parsed.orig_weight = p->get_int_value("orig_weight");
        parsed.sub_mode = DastOptions::get_call_mode(p->get_string_value("sub_mode"));
        parsed.combination = get_combination_type(p->get_string_value("combination"));
        parsed.trans_mode = TeraEval::get_mode(p->get_string_value("trans_mode"));
        parsed.trans_model = TeraEval::get_model_enum(p->get_string_value("trans_model"));
        parsed.primaryOptions.assign(p);
        if (!dime_is_call_mode(parsed.sub_mode))
          return ACE_ERROR("sub_mode names a call mode", parsed.sub_mode, -1);
        if (!valid_weight(parsed.orig_weight))
          return ACE_ERROR("orig_weight within 0..100", parsed.orig_weight, -1);
        if (!valid_model(parsed.trans_model))
          return ACE_ERROR("trans_model names a model", parsed.trans_model, -1);
        *this = parsed;
        return 0;
      });
}

int DimeSupportRecallOptions::configure(const DimeSupportRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeSupportRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(SUROP)", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(orig_weight);
  file->put_int(sub_mode);
  file->put_int(combination);
  file->put_int(trans_mode);
  file->put_int(trans_model);
  return 0;
}

int DimeSupportRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"SUROP\")", -1, -1);
    DimeSupportRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.orig_weight = file->get_int();
    in.sub_mode = file->get_int();
    in.combination = file->get_int();
    in.trans_mode = file->get_int();
    in.trans_model = file->get_int();
    if (!dime_is_call_mode(in.sub_mode)) return ACE_ERROR("SUROP sub_mode", in.sub_mode, -1);
    if (!valid_weight(in.orig_weight)) return ACE_ERROR("SUROP orig_weight", in.orig_weight, -1);
    if (in.combination < MAXIMUM || in.combination > PLUS)
      return ACE_ERROR("SUROP combination", in.combination, -1);
    if (!valid_mode(in.trans_mode)) return ACE_ERROR("SUROP trans_mode", in.trans_mode, -1);
    if (!valid_model(in.trans_model)) return ACE_ERROR("SUROP trans_model", in.trans_model, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("SUROP block within the file", -1, -1);
  }
}
