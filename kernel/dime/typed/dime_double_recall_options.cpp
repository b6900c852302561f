/*
 * Describes the DOUBLE recall options in one table of rows and lets parsing, saving and reading
 * all run from it. Option text goes through the parser and then `check_parsed`; a stored block
 * goes through `check_loaded`, so both ways in hold the places and the factor to the same limits.
 * Printing then relies on those limits when it formats a key into fixed buffers.
 */
#include "kernel/dime/typed/dime_double_recall_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeDoubleRecallOptions;

bool places_ok(int32_t v) {
  return v >= 0 && v <= O::kMaxPlaces;
}
bool names_function(int32_t v) {
  return v >= O::LINEAR && v <= O::SQRT_OF_DIFF;
}

// Returns 0 for every name, so an unknown function name is taken as LINEAR and not refused.
int decode_function(const char* name, int32_t* value) {
  *value = O::get_eval_mode(name);
  return 0;
}

// The factor is refused as given, before it is divided; then the two places together.
int check_parsed(O* parsed, AceOptionsParser* p, AceReporter*) {
  // Asks the parser for the whole-number option, because the field holds it divided by 100: 10000
  // becomes 100.0.
  const int factor = p->get_int_value("factor");
  if (factor < 0) return ACE_ERROR("factor >= 0", factor, -1);
  if (!places_ok(parsed->min_int_place) || !places_ok(parsed->num_dec_place))
    return ACE_ERROR("min_int_place, num_dec_place within 0 .. 100", -1, -1);
  return 0;
}

int check_loaded(const O& in) {
  if (!places_ok(in.min_int_place) || !places_ok(in.num_dec_place))
    return ACE_ERROR("DOROP places within 0 .. 100", -1, -1);
  // Written as a negated test so that NaN is refused too; `factor < 0` would let it pass.
  if (!(in.factor >= 0)) return ACE_ERROR("DOROP factor >= 0", -1, -1);
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimeDoubleRecallOptions::option_table() {
  // Row order is the order of the saved block, so moving a row changes the stored format. The
  // `at_place` numbers are a separate order, with the factor at 0 and the function at 3. The array
  // is static because the table below keeps pointing at it.
  static const DimeOptionField rows[] = {
      dime_choice<&O::function>("function", "LINEAR", decode_function,
                                "evaluation mode being LINEAR, DIFF_OF_LOGS, or SQRT_OF_DIFF")
          .check(names_function, nullptr, "DOROP function names a function")
          .at_place(3),
      dime_int<&O::min_int_place>("min_int_place", kMinIntPlace,
                                  "Minimum number of digits to be printed before decimal point")
          .at_place(1),
      dime_int<&O::num_dec_place>("num_dec_place", kNumDecPlace,
                                  "Digits to be printed after decimal point")
          .at_place(2),
      dime_percent<&O::factor>("factor", kFactorOption, "Scaling factor before further processing")
          .at_place(0),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(DOROP)",
                                        .read_magic_error = "file->get_magic(DOROP)",
                                        .primary = &O::primaryOptions,
                                        .parse_error = "parser->parse(string, rep)",
                                        .parsed = check_parsed,
                                        .loaded = check_loaded};
  return table;
}

AceOptionsParser* DimeDoubleRecallOptions::get_parser() {
  // Built on the first call and shared by all later ones; it stays owned here, so callers must not
  // delete it.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeDoubleRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// The match is exact and case-sensitive: "sqrt_of_diff" gives LINEAR.
int DimeDoubleRecallOptions::get_eval_mode(const char* text) {
  if (!text) return LINEAR;
  if (std::strcmp(text, "DIFF_OF_LOGS") == 0) return DIFF_OF_LOGS;
  if (std::strcmp(text, "SQRT_OF_DIFF") == 0) return SQRT_OF_DIFF;
  return LINEAR;
}

int DimeDoubleRecallOptions::configure(const DimeDoubleRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDoubleRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeDoubleRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

const char* DimeDoubleRecallOptions::print(double value, AceAttach* arena) const {
  char buffer[1024];
  // The width counts the sign and the point. With 3 and 4 places it is 8: 2.25 prints as
  // "002.2500" and -2.25 as "-02.2500".
  const int width = min_int_place + num_dec_place + 1;
  if (std::isfinite(value)) {
    // The digits printf's "%0*.*f" gives, without its format parsing (every candidate of a
    // recall is printed); zeros pad after the sign.
    char digits[512];
    // The largest double has 309 integer digits; with a sign, a point and 100 decimals that makes
    // 411 characters, so 512 suffice while the places keep their limit. If it fails, the
    // `snprintf` below takes over.
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value,
                                         std::chars_format::fixed, num_dec_place);
    if (ec == std::errc()) {
      const int n = static_cast<int>(end - digits);
      const int sign = digits[0] == '-' ? 1 : 0;
      const int pad = std::max(width - n, 0);
      if (n + pad < static_cast<int>(sizeof buffer)) {
        std::memcpy(buffer, digits, static_cast<size_t>(sign));
        std::memset(buffer + sign, '0', static_cast<size_t>(pad));
        // The digits after the sign go behind the zeros; copying them straight after the padding
        // with the sign included would give "0-2.2500".
        std::memcpy(buffer + sign + pad, digits + sign, static_cast<size_t>(n - sign));
        return arena->attach(buffer, n + pad);
      }
    }
  }
  // Infinities and NaN come here directly; printf pads those with spaces even under the 0 flag.
  const int n = std::snprintf(buffer, sizeof buffer, "%0*.*f", width, num_dec_place, value);
  // `snprintf` returns the length the full text needs, so a value of 1024 or more means the buffer
  // holds a cut text.
  if (n < 0 || n >= static_cast<int>(sizeof buffer)) return nullptr;
  return arena->attach(buffer, n);
}
