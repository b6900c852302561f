#include "kernel/dime/typed/dime_direct_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeDirectRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("log_max", kLogMax, "Value that should definitely be mapped to 255");
    made->add_int_option("factor", kFactor, "Scaling factor before further processing");
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeDirectRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeDirectRecallOptions parsed;
                              parsed.log_max = p->get_int_value("log_max");
                              parsed.factor = p->get_int_value("factor");
                              parsed.primaryOptions.assign(p);
                              if (parsed.factor < 0)
                                return ACE_ERROR("factor >= 0", parsed.factor, -1);
                              *this = parsed;
                              return 0;
                            });
}

int DimeDirectRecallOptions::configure(const DimeDirectRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDirectRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(DIROP)", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(log_max);
  file->put_int(factor);
  return 0;
}

int DimeDirectRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(DIROP)", -1, -1);
    DimeDirectRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.log_max = file->get_int();
    in.factor = file->get_int();
    if (in.factor < 0) return ACE_ERROR("DIROP factor >= 0", in.factor, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("DIROP block within the file", -1, -1);
  }
}
