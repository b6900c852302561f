/*
 * Describes the two display flags in one static table and lets parsing, saving and reading all
 * work from it, so the option names and the saved block cannot drift apart.
 */
#include "kernel/dime/typed/dime_uuid_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {
using O = DimeUuidRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeUuidRecallOptions::option_table() {
  // The row order is also the byte order of the saved block, so swapping rows would exchange the
  // two flags of existing files. The array is static because the table refers to it for the life
  // of the process.
  static const DimeOptionField rows[] = {
      dime_flag<&O::capital>("capital", "Flag to display UUIDs with capital letters"),
      dime_flag<&O::no_sep>("no_sep", "Flag to display UUIDs without separators"),
  };
  // The flag bytes are checked: a damaged file may hold anything there.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"UUROP\")",
                                        .read_magic_error = "version = file->get_magic(\"UUROP\")",
                                        .parse_error = "parser->parse(string, rep)",
                                        .flags_error = "UUROP flags are 0 or 1",
                                        .cut_block_throws = true};
  return table;
}

AceOptionsParser* DimeUuidRecallOptions::get_parser() {
  // Built from the table on the first call and owned by this static; callers borrow the pointer
  // and must not delete it.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeUuidRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeUuidRecallOptions::configure(const DimeUuidRecallOptions* other) {
  // A null source is refused before the copy, so the current flags stay as they were.
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeUuidRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeUuidRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
