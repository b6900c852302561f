#include "kernel/dime/date/dime_date_recall_options.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

const char* const DimeDateRecallOptions::search_mode[3] = {"TIME", "STRING", "STRING_TIME"};
const char* const DimeDateRecallOptions::dist_model[3] = {"LINEAR", "LOG", "SQUARED"};

namespace {

int index_of(const char* const* names, int n, const char* name) {
  if (!name) return 0;
  for (int i = 0; i < n; ++i)
    if (std::strcmp(names[i], name) == 0) return i;
  return 0;
}

// The values `apply` and `read` accept; an error line names the first that is not.
int check(const DimeDateRecallOptions& o) {
  if (o.switch_penalty < 0 || o.switch_penalty > 255)
    return ACE_ERROR("switch_penalty within 0..255", o.switch_penalty, -1);
  if (!std::isfinite(o.scale_factor) || o.scale_factor < 0)
    return ACE_ERROR("scale_factor finite and >= 0", -1, -1);
  if (o.edit_distance < 0 || o.edit_distance > DimeDateRecallOptions::kMaxEditDistance)
    return ACE_ERROR("edit_distance within 0..32", o.edit_distance, -1);
  if (o.search < DimeDateRecallOptions::TIME || o.search > DimeDateRecallOptions::STRING_TIME)
    return ACE_ERROR("search mode names a mode", o.search, -1);
  if (o.dist < DimeDateRecallOptions::LINEAR || o.dist > DimeDateRecallOptions::SQUARED)
    return ACE_ERROR("distance model names a model", o.dist, -1);
  return 0;
}

}  // namespace

AceOptionsParser* DimeDateRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("switched", "Flag that allows additional search with switched day/month");
    made->add_int_option("switch_penalty", kSwitchPenalty,
                         "Penalty for the search with switched day/month");
    made->add_int_option("edit_distance", kEditDistance, "Maximum edit distance for the automaton");
    made->add_float_option("scale_factor", 1.0f, "Factor that scales the difference in days");
    made->add_string_option(
        "dist", "LINEAR",
        "Distance model (how to penalize distances) Choices are: LINEAR, LOG and SQUARED", nullptr);
    made->add_string_option("smth", "TIME",
                            "Default search mode for the dates. Choices are: TIME, STRING and "
                            "STRING_TIME",
                            nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeDateRecallOptions::get_search_method(const char* name) {
  return index_of(search_mode, 3, name);
}

int DimeDateRecallOptions::get_dist_model(const char* name) { return index_of(dist_model, 3, name); }

int DimeDateRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeDateRecallOptions parsed;
                              parsed.switched = p->get_bool_value("switched") != 0;
                              parsed.switch_penalty = p->get_int_value("switch_penalty");
                              parsed.edit_distance = p->get_int_value("edit_distance");
                              parsed.scale_factor = p->get_float_value("scale_factor");
                              parsed.dist = get_dist_model(p->get_string_value("dist"));
                              parsed.search = get_search_method(p->get_string_value("smth"));
                              parsed.primaryOptions.assign(p);
                              if (check(parsed) < 0) return -1;
                              *this = parsed;
                              return 0;
                            });
}

int DimeDateRecallOptions::configure(const DimeDateRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDateRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"DAROP\")", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_bool(switched);
  file->put_int(switch_penalty);
  file->put_int(search);
  file->put_int(dist);
  file->put_float(scale_factor);
  file->put_int(edit_distance);
  return 0;
}

int DimeDateRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("version = file->get_magic(\"DAROP\")", -1, -1);
    DimeDateRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    const char flag = file->get_char();
    if (flag != 0 && flag != 1) return ACE_ERROR("DAROP switched flag 0 or 1", flag, -1);
    in.switched = flag == 1;
    in.switch_penalty = file->get_int();
    in.search = file->get_int();
    in.dist = file->get_int();
    in.scale_factor = file->get_float();
    in.edit_distance = file->get_int();
    if (check(in) < 0) return ACE_ERROR("DAROP values within their ranges", -1, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("DAROP block within the file", -1, -1);
  }
}
