/*
 * Describes the options once, as rows of a static table, and leaves parsing, saving and reading to
 * the shared table helpers. The parser is built from the same table. A field without a row would
 * still be copied by configure, but no row would carry it through the option string or the block.
 */
#include "kernel/dime/typed/dime_direct_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {
using O = DimeDirectRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeDirectRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_int<&O::log_max>("log_max", kLogMax, "Value that should definitely be mapped to 255"),
      // A negative factor would turn the order of scaled keys around.
      dime_int<&O::factor>("factor", kFactor, "Scaling factor before further processing")
          .check(dime_non_negative, "factor >= 0", "DIROP factor >= 0"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(DIROP)",
                                        .read_magic_error = "file->get_magic(DIROP)",
                                        .primary = &O::primaryOptions};
  return table;
}

AceOptionsParser* DimeDirectRecallOptions::get_parser() {
  // Built on the first call and kept for the life of the process; callers get a borrowed pointer
  // and must not delete it.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeDirectRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeDirectRecallOptions::configure(const DimeDirectRecallOptions* other) {
  // Tested before the dereference; the assignment then copies the whole object, primaryOptions
  // included.
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeDirectRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeDirectRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
