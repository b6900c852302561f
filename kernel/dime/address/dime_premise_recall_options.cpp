/*
 * Defines the seven recall options of the premise comparison through one table of fields, and
 * parsing, saving and reading all run from that table. The table, the parser built from it and the
 * exact option set are function-local statics, made on first use and kept for the rest of the
 * program. Each operation hands the table and the object to a shared helper, so a new option needs
 * a row here and a member in the class, with no code of its own.
 */
#include "kernel/dime/address/dime_premise_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimePremiseRecallOptions;

}  // namespace

const DimeOptionTable<O>& DimePremiseRecallOptions::option_table() {
  // Row order is the order of the saved block, so moving a row changes the file layout. The
  // `at_place` numbers are separate from it: the two flags stand last here but hold places 0 and
  // 1, and the five integers hold 2 to 6.
  static const DimeOptionField rows[] = {
      dime_int<&O::missing_extension>("missing_extension", 20, "Penalty for a missing extension")
          .at_place(2),
      dime_int<&O::incorrect_extension>("incorrect_extension", 50,
                                        "Penalty for incorrect extension")
          .at_place(3),
      dime_int<&O::boundary_fault>("boundary_fault", 60,
                                   "Penalty for invalid range boundaries: Start and end have "
                                   "different parity")
          .at_place(4),
      dime_int<&O::parity_fault>("parity_fault", 30, "Penalty for incorrect parity in range")
          .at_place(5),
      dime_int<&O::display_minqual>("display_minqual", 0, "Minimum value for display").at_place(6),
      dime_flag<&O::extension_penalty>("extension_penalty",
                                       "Penalize extensions in query if entry contains a range")
          .at_place(0),
      dime_flag<&O::use_lcs>("use_lcs", "Use LCS string comparison additionally").at_place(1),
  };
  // The table keeps only a pointer to `rows`, so the array has to be static as well.
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"PREOP\")",
                                        .read_magic_error = "version = file->get_magic(\"PREOP\")"};
  return table;
}

AceOptionsParser* DimePremiseRecallOptions::get_parser() {
  // The static pointer owns the parser, so callers must not delete what they get.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimePremiseRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text,
                          rep ? rep : AceReporter::use_default());
}

const DimePremiseRecallOptions& DimePremiseRecallOptions::get_exact_opt() {
  static const DimePremiseRecallOptions exact = [] {
    DimePremiseRecallOptions o;
    // Quality is 255 minus the penalty, so a single fault already leaves 255 - 255 = 0.
    o.missing_extension = o.incorrect_extension = o.boundary_fault = o.parity_fault = 255;
    o.display_minqual = 255;
    o.extension_penalty = true;
    // The subsequence score could lift an imperfect entry above 0 again, so it has to stay off
    // here.
    o.use_lcs = false;
    return o;
  }();
  return exact;
}

int DimePremiseRecallOptions::configure(const DimePremiseRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimePremiseRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimePremiseRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}
