#include "kernel/dime/text/dime_regexp_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {
using O = DimeRegexpRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeRegexpRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_flag<&O::ignore_case>("ignore_case", "Ignore character case when matching"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"RXROP\")",
                                        .read_magic_error = "file->get_magic(\"RXROP\")",
                                        .parse_error = "parser->parse(string, rep)",
                                        .flags_error = "RXROP flag is 0 or 1"};
  return table;
}

AceOptionsParser* DimeRegexpRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeRegexpRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeRegexpRecallOptions::configure(const DimeRegexpRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeRegexpRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeRegexpRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
