#include "kernel/dime/typed/dime_double_recall_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

namespace {
bool places_ok(int32_t v) { return v >= 0 && v <= DimeDoubleRecallOptions::kMaxPlaces; }
}  // namespace

AceOptionsParser* DimeDoubleRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("factor", kFactorOption, "Scaling factor before further processing");
    made->add_int_option("min_int_place", kMinIntPlace,
                         "Minimum number of digits to be printed before decimal point");
    made->add_int_option("num_dec_place", kNumDecPlace, "Digits to be printed after decimal point");
    made->add_string_option("function", "LINEAR",
                            "evaluation mode being LINEAR, DIFF_OF_LOGS, or SQRT_OF_DIFF", nullptr);
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeDoubleRecallOptions::get_eval_mode(const char* text) {
  if (!text) return LINEAR;
  if (std::strcmp(text, "DIFF_OF_LOGS") == 0) return DIFF_OF_LOGS;
  if (std::strcmp(text, "SQRT_OF_DIFF") == 0) return SQRT_OF_DIFF;
  return LINEAR;
}

int DimeDoubleRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeDoubleRecallOptions parsed;
                              const int factor = p->get_int_value("factor");
                              parsed.factor = factor / 100.0;
                              parsed.min_int_place = p->get_int_value("min_int_place");
                              parsed.num_dec_place = p->get_int_value("num_dec_place");
                              parsed.function = get_eval_mode(p->get_string_value("function"));
                              parsed.primaryOptions.assign(p);
                              if (factor < 0) return ACE_ERROR("factor >= 0", factor, -1);
                              if (!places_ok(parsed.min_int_place) || !places_ok(parsed.num_dec_place))
                                return ACE_ERROR("min_int_place, num_dec_place within 0 .. 100", -1, -1);
                              *this = parsed;
                              return 0;
                            });
}

int DimeDoubleRecallOptions::configure(const DimeDoubleRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDoubleRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(DOROP)", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  file->put_int(function);
  file->put_int(min_int_place);
  file->put_int(num_dec_place);
  file->put_double(factor);
  return 0;
}

int DimeDoubleRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(DOROP)", -1, -1);
    DimeDoubleRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    in.function = file->get_int();
    in.min_int_place = file->get_int();
    in.num_dec_place = file->get_int();
    in.factor = file->get_double();
    if (in.function < LINEAR || in.function > SQRT_OF_DIFF)
      return ACE_ERROR("DOROP function names a function", in.function, -1);
    if (!places_ok(in.min_int_place) || !places_ok(in.num_dec_place))
      return ACE_ERROR("DOROP places within 0 .. 100", -1, -1);
    if (!(in.factor >= 0)) return ACE_ERROR("DOROP factor >= 0", -1, -1);
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("DOROP block within the file", -1, -1);
  }
}

const char* DimeDoubleRecallOptions::print(double value, AceAttach* arena) const {
  char buffer[1024];
  const int width = min_int_place + num_dec_place + 1;
  if (std::isfinite(value)) {
    // The digits printf's "%0*.*f" gives, without its format parsing (every candidate of a
    // recall is printed); zeros pad after the sign.
    char digits[512];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, num_dec_place);
    if (ec == std::errc()) {
      const int n = static_cast<int>(end - digits);
      const int sign = digits[0] == '-' ? 1 : 0;
      const int pad = std::max(width - n, 0);
      if (n + pad < static_cast<int>(sizeof buffer)) {
        std::memcpy(buffer, digits, static_cast<size_t>(sign));
        std::memset(buffer + sign, '0', static_cast<size_t>(pad));
        std::memcpy(buffer + sign + pad, digits + sign, static_cast<size_t>(n - sign));
        return arena->attach(buffer, n + pad);
      }
    }
  }
  const int n = std::snprintf(buffer, sizeof buffer, "%0*.*f", width, num_dec_place, value);
  if (n < 0 || n >= static_cast<int>(sizeof buffer)) return nullptr;
  return arena->attach(buffer, n);
}
