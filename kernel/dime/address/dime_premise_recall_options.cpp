#include "kernel/dime/address/dime_premise_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"

AceOptionsParser* DimePremiseRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("extension_penalty",
                          "Penalize extensions in query if entry contains a range");
    made->add_flag_option("use_lcs", "Use LCS string comparison additionally");
    made->add_int_option("missing_extension", 20, "Penalty for a missing extension");
    made->add_int_option("incorrect_extension", 50, "Penalty for incorrect extension");
    made->add_int_option("boundary_fault", 60,
                         "Penalty for invalid range boundaries: Start and end have different "
                         "parity");
    made->add_int_option("parity_fault", 30, "Penalty for incorrect parity in range");
    made->add_int_option("display_minqual", 0, "Minimum value for display");
    return made;
  }();
  return parser.get();
}

const DimePremiseRecallOptions& DimePremiseRecallOptions::get_exact_opt() {
  static const DimePremiseRecallOptions exact = [] {
    DimePremiseRecallOptions o;
    o.missing_extension = o.incorrect_extension = o.boundary_fault = o.parity_fault = 255;
    o.display_minqual = 255;
    o.extension_penalty = true;
    o.use_lcs = false;
    return o;
  }();
  return exact;
}

int DimePremiseRecallOptions::apply(const char* text, AceReporter* rep) {
  if (!rep) rep = AceReporter::use_default();
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              extension_penalty = p->get_bool_value("extension_penalty") != 0;
                              use_lcs = p->get_bool_value("use_lcs") != 0;
                              missing_extension = p->get_int_value("missing_extension");
                              incorrect_extension = p->get_int_value("incorrect_extension");
                              boundary_fault = p->get_int_value("boundary_fault");
                              parity_fault = p->get_int_value("parity_fault");
                              display_minqual = p->get_int_value("display_minqual");
                              return 0;
                            });
}

int DimePremiseRecallOptions::configure(const DimePremiseRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePremiseRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"PREOP\")", -1, -1);
  for (int32_t v : {missing_extension, incorrect_extension, boundary_fault, parity_fault,
                    display_minqual})
    file->put_int(v);
  file->put_bool(extension_penalty);
  file->put_bool(use_lcs);
  return 0;
}

int DimePremiseRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"PREOP\")", -1, -1);
    DimePremiseRecallOptions in;
    for (int32_t* v : {&in.missing_extension, &in.incorrect_extension, &in.boundary_fault,
                       &in.parity_fault, &in.display_minqual})
      *v = file->get_int();
    // As bytes: a stored value other than 0 and 1 is no bool.
    in.extension_penalty = file->get_char() != 0;
    in.use_lcs = file->get_char() != 0;
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("PREOP block within the file", -1, -1);
  }
}
