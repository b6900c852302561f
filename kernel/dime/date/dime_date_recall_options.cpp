/*
 * Holds the name tables, the range checks and the field table behind the recall options. Parsing,
 * saving and reading all run through one static field table, so a field's name, default, decoder
 * and place in the block are stated once. The table carries two hooks, one for parsed text and one
 * for a loaded block, and both end in the same check, so the two ways in accept the same values.
 * The parser is built from that table on first use and shared by every later call.
 */
#include "kernel/dime/date/dime_date_recall_options.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

const char* const DimeDateRecallOptions::search_mode[3] = {"TIME", "STRING", "STRING_TIME"};
const char* const DimeDateRecallOptions::dist_model[3] = {"LINEAR", "LOG", "SQUARED"};

namespace {

using O = DimeDateRecallOptions;

// Linear search by exact, case-sensitive match. Null and unknown names give 0, the same answer as
// the first entry, so a caller can't tell "TIME" from a misspelt "time".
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
  // The finiteness test has to be there: NaN compares false with everything, so `< 0` alone would
  // let it through.
  if (!std::isfinite(o.scale_factor) || o.scale_factor < 0)
    return ACE_ERROR("scale_factor finite and >= 0", -1, -1);
  if (o.edit_distance < 0 || o.edit_distance > DimeDateRecallOptions::kMaxEditDistance)
    return ACE_ERROR("edit_distance within 0..32", o.edit_distance, -1);
  // The mode arrives as a plain int32_t, from a block as well as from a name, so the range is
  // tested before anything relies on it being one of the three enumerators.
  if (o.search < DimeDateRecallOptions::TIME || o.search > DimeDateRecallOptions::STRING_TIME)
    return ACE_ERROR("search mode names a mode", o.search, -1);
  if (o.dist < DimeDateRecallOptions::LINEAR || o.dist > DimeDateRecallOptions::SQUARED)
    return ACE_ERROR("distance model names a model", o.dist, -1);
  return 0;
}

int check_parsed(O* parsed, AceOptionsParser*, AceReporter*) {
  return check(*parsed);
}

// Adds a second error line after the one from `check`, so the log shows that the bad value came
// from a loaded block and not from an option string.
int check_loaded(const O& in) {
  if (check(in) < 0) return ACE_ERROR("DAROP values within their ranges", -1, -1);
  return 0;
}

// Reports success for every name: "-dist CUBIC" is not an error here but selects LINEAR through
// the fallback of `index_of`.
int decode_dist(const char* name, int32_t* value) {
  *value = O::get_dist_model(name);
  return 0;
}

int decode_search(const char* name, int32_t* value) {
  *value = O::get_search_method(name);
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimeDateRecallOptions::option_table() {
  // Row order is the block's field order, so moving a row changes the saved format. The `at_place`
  // numbers are a separate numbering: the search mode is the third row but has place 5. The array
  // is static because the table below keeps a pointer to it.
  static const DimeOptionField rows[] = {
      dime_flag<&O::switched>("switched",
                              "Flag that allows additional search with switched day/month")
          .at_place(0),
      dime_int<&O::switch_penalty>("switch_penalty", kSwitchPenalty,
                                   "Penalty for the search with switched day/month")
          .at_place(1),
      dime_choice<&O::search>("smth", "TIME", decode_search,
                              "Default search mode for the dates. Choices are: TIME, STRING and "
                              "STRING_TIME")
          .at_place(5),
      dime_choice<&O::dist>(
          "dist", "LINEAR", decode_dist,
          "Distance model (how to penalize distances) Choices are: LINEAR, LOG and SQUARED")
          .at_place(4),
      dime_float<&O::scale_factor>("scale_factor", 1.0f,
                                   "Factor that scales the difference in days")
          .at_place(3),
      dime_int<&O::edit_distance>("edit_distance", kEditDistance,
                                  "Maximum edit distance for the automaton")
          .at_place(2),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"DAROP\")",
                                        .read_magic_error = "version = file->get_magic(\"DAROP\")",
                                        .primary = &O::primaryOptions,
                                        .parse_error = "parser->parse(string, rep)",
                                        .flags_error = "DAROP switched flag 0 or 1",
                                        .parsed = check_parsed,
                                        .loaded = check_loaded};
  return table;
}

// The static unique_ptr keeps ownership, so callers must not delete the result. It is built once,
// on the first call.
AceOptionsParser* DimeDateRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeDateRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeDateRecallOptions::get_search_method(const char* name) {
  return index_of(search_mode, 3, name);
}

int DimeDateRecallOptions::get_dist_model(const char* name) {
  return index_of(dist_model, 3, name);
}

int DimeDateRecallOptions::configure(const DimeDateRecallOptions* other) {
  // Null is refused before the copy. The assignment takes every field, the primary options
  // included, without running `check` again.
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDateRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeDateRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
