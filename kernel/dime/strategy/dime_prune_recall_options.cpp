#include "kernel/dime/strategy/dime_prune_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimePruneRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("weight", kWeight, "Weight of the evaluation method in percent (0-100)");
    made->add_string_option("sub_mode", DastOptions::get_call_string(kSubMode),
                            "Recall mode for use on the sub-method in DETECT-mode", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimePruneRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimePruneRecallOptions parsed;
                              parsed.weight = p->get_int_value("weight");
                              parsed.sub_mode =
                                  DastOptions::get_call_mode(p->get_string_value("sub_mode"));
                              parsed.primaryOptions.assign(p);
                              if (!dime_is_call_mode(parsed.sub_mode))
                                return ACE_ERROR("sub_mode names a call mode", parsed.sub_mode, -1);
                              *this = parsed;
                              return 0;
                            });
}

int DimePruneRecallOptions::configure(const DimePruneRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePruneRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(PSROP)", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(weight);
  file->put_int(sub_mode);
  return 0;
}

int DimePruneRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"PSROP\")", -1, -1);
    DimePruneRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.weight = file->get_int();
    in.sub_mode = file->get_int();
    if (!dime_is_call_mode(in.sub_mode)) return ACE_ERROR("PSROP sub_mode", in.sub_mode, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("PSROP block within the file", -1, -1);
  }
}
