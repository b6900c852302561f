/*
 * Builds one static table of the option fields and hands it to the shared table functions for
 * parsing, saving and reading. The parse hook and the load hook use the same range test, so both
 * ways in accept the same values; `configure` copies without it.
 */
#include "kernel/dime/address/dime_street_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeStreetRecallOptions;

// The weighted mean would leave 0..255 outside these.
bool valid(const O& o) {
  // With a weight of 120, an affix quality of 255 and a stem quality of 0 would mix to 306.
  return o.affix_weight >= 0 && o.affix_weight <= 100 && o.max_edits >= 0 &&
         o.max_edits <= O::kMaxEditsLimit;
}

int check_parsed(O* parsed, AceOptionsParser*, AceReporter*) {
  if (!valid(*parsed))
    return ACE_ERROR("affix_weight in 0..100, max_edits in 0..3", parsed->affix_weight, -1);
  return 0;
}

int check_loaded(const O& in) {
  if (!valid(in)) return ACE_ERROR("STROP values within range", in.affix_weight, -1);
  return 0;
}

}  // namespace

const DimeOptionTable<O>& DimeStreetRecallOptions::option_table() {
  // Static like the table, which keeps a pointer to the rows. Their order is that of the saved
  // block, so moving or adding a row changes the block's layout.
  static const DimeOptionField rows[] = {
      dime_int<&O::affix_weight>("affix_weight", kAffixWeight,
                                 "Weight of the affix of a street name"),
      dime_int<&O::max_edits>("max_edits", kMaxEdits,
                              "Maximum number of errors in sub index recall"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"STROP\")",
                                        .read_magic_error = "version = file->get_magic(\"STROP\")",
                                        .primary = &O::primaryOptions,
                                        .failed_read_resets = true,
                                        .parsed = check_parsed,
                                        .loaded = check_loaded};
  return table;
}

// The static pointer owns the parser, so callers borrow it and must not delete it.
AceOptionsParser* DimeStreetRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeStreetRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// The copied values are as valid as those of `other`, since no range is tested here.
int DimeStreetRecallOptions::configure(const DimeStreetRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeStreetRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeStreetRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
