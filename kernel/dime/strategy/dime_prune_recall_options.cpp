/*
 * Keeps the PRUNE options in one static table of rows that parsing, saving and reading share, so a
 * new row changes the option string and the block together. The weight is a plain number, while
 * the sub-mode is written as a mode name and checked before it is accepted. Copying alone bypasses
 * the table.
 */
#include "kernel/dime/strategy/dime_prune_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimePruneRecallOptions;

}  // namespace

const DimeOptionTable<O>& DimePruneRecallOptions::option_table() {
  // The table stores a pointer to these rows, so they have to live as long as it does. Their order
  // is the order in the block, and moving one would make saved blocks unreadable.
  static const DimeOptionField rows[] = {
      dime_int<&O::weight>("weight", kWeight, "Weight of the evaluation method in percent (0-100)"),
      // The held methods are asked in this mode.
      dime_choice<&O::sub_mode>("sub_mode", DastOptions::get_call_string(kSubMode),
                                dime_decode_call,
                                "Recall mode for use on the sub-method in DETECT-mode")
          .check(dime_is_call_mode, "sub_mode names a call mode", "PSROP sub_mode"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(PSROP)",
                                        .read_magic_error = "version = file->get_magic(\"PSROP\")",
                                        .primary = &O::primaryOptions};
  return table;
}

// The static pointer keeps ownership, so callers must not delete what they get.
AceOptionsParser* DimePruneRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimePruneRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// The whole object is assigned, so a field added later is copied without a change here.
int DimePruneRecallOptions::configure(const DimePruneRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePruneRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimePruneRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
