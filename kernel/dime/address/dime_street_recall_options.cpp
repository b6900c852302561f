#include "kernel/dime/address/dime_street_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimeStreetRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("affix_weight", kAffixWeight, "Weight of the affix of a street name");
    made->add_int_option("max_edits", kMaxEdits, "Maximum number of errors in sub index recall");
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

bool DimeStreetRecallOptions::valid() const {
  return affix_weight >= 0 && affix_weight <= 100 && max_edits >= 0 &&
         max_edits <= kMaxEditsLimit;
}

int DimeStreetRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeStreetRecallOptions parsed;
                              parsed.affix_weight = p->get_int_value("affix_weight");
                              parsed.max_edits = p->get_int_value("max_edits");
                              parsed.primaryOptions.assign(p);
                              if (!parsed.valid())
                                return ACE_ERROR("affix_weight in 0..100, max_edits in 0..3",
                                                 parsed.affix_weight, -1);
                              *this = parsed;
                              return 0;
                            });
}

int DimeStreetRecallOptions::configure(const DimeStreetRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeStreetRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"STROP\")", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(affix_weight);
  file->put_int(max_edits);
  return 0;
}

int DimeStreetRecallOptions::read(AceFile* file) {
  // A failed read leaves the defaults, as after construction.
  *this = DimeStreetRecallOptions();
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"STROP\")", -1, -1);
    DimeStreetRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.affix_weight = file->get_int();
    in.max_edits = file->get_int();
    if (!in.valid()) return ACE_ERROR("STROP values within range", in.affix_weight, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("STROP block within the file", -1, -1);
  }
}
