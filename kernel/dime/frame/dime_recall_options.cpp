/*
 * Declares, assigns, saves and reads three candidate limits through one small table of option
 * rows, so option names, order and defaults are set in a single place. Each method rebuilds that
 * table from an object's current values and hands it to the shared row functions, which do the
 * parsing and file work.
 */
#include "kernel/dime/frame/dime_recall_options.h"

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeRecallOptions;

constexpr int kRows = 3;

// The three limits with the given object's values as defaults.
void rows_of(const O& values, DimeOptionField (&rows)[kRows]) {
  const DimeOptionField fields[kRows] = {
      dime_int<&O::min_value>("min_value", O::kMinValue,
                              "Minimum quality for candidate in result set"),
      dime_int<&O::max_dist>("max_dist", O::kMaxDist,
                             "Maximum distance from best candidate for candidate in result set"),
      dime_int<&O::num_cands>("num_cands", O::kNumCands, "Target number of candidates"),
  };
  for (int i = 0; i < kRows; ++i) {
    rows[i] = fields[i];
    // The constants in the table are only placeholders: each row's default becomes the value held
    // in `values`, so an object with num_cands 10 declares 10, not 2500. The const_cast serves the
    // lookup of the member; nothing is written through it.
    rows[i].int_default = *static_cast<const int32_t*>(rows[i].at(const_cast<O*>(&values)));
  }
}

}  // namespace

void DimeRecallOptions::append(AceOptionsParser* parser) const {
  DimeOptionField rows[kRows];
  rows_of(*this, rows);
  dime_option_rows::declare(rows, kRows, parser);
}

void DimeRecallOptions::assign(AceOptionsParser* parser) {
  DimeOptionField rows[kRows];
  rows_of(*this, rows);
  (void)dime_option_rows::read_back(rows, kRows, parser, this);  // ints: no decoder to refuse
}

int DimeRecallOptions::configure(const DimeRecallOptions* other) {
  *this = *other;
  return 0;
}

int DimeRecallOptions::save(AceFile* file) const {
  DimeOptionField rows[kRows];
  rows_of(*this, rows);
  dime_option_rows::save(rows, kRows, this, file);
  return 0;
}

int DimeRecallOptions::read(AceFile* file) {
  // Reading goes into a local object, so an exception from a cut block leaves this one unchanged.
  DimeRecallOptions read_in;
  DimeOptionField rows[kRows];
  rows_of(read_in, rows);
  bool unused = true;
  dime_option_rows::read(rows, kRows, &read_in, file, true, &unused);
  *this = read_in;
  return 0;
}

bool dime_read_flag(AceFile* file, bool* ok) {
  const char c = file->get_char();
  if (c != 0 && c != 1) *ok = false;
  return c == 1;
}
