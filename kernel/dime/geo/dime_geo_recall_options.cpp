/*
 * Describes the options once, as a table of rows, and lets parsing, saving and reading run from
 * that table. The parser is made from the same rows on first use, and one check after a parse and
 * one after a load refuse units of 0 or less.
 */
#include "kernel/dime/geo/dime_geo_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/geo/dime_geo_hit.h"

namespace {

using O = DimeGeoRecallOptions;

// A zero unit would be divided by at every evaluation.
int check_parsed(O* parsed, AceOptionsParser*, AceReporter* rep) {
  if (parsed->unitCord.x <= 0 || parsed->unitCord.y <= 0) {
    // The reporter is optional and only decides whether the warning appears; the refusal stands
    // without it.
    if (rep) rep->ev_wprintf(O::kBadGrid, parsed->unitCord.x, parsed->unitCord.y);
    return -1;
  }
  return 0;
}

int check_loaded(const O& in) {
  if (in.unitCord.x <= 0 || in.unitCord.y <= 0) return ACE_ERROR("grid units positive", -1, -1);
  return 0;
}

}  // namespace

// The latitude is parsed only: it keeps what it was, so a parse starts from the current values.
const DimeOptionTable<O>& DimeGeoRecallOptions::option_table() {
  // Starting at 2 puts the half distances at parser places 2 to 4 and the hit circles at 5 to 7,
  // between the units at 0 and 1 and the latitude at 8.
  static constexpr auto hits = dime_geo_hit_rows<O>(2);
  // The row order fixes the layout of the saved block, while `at_place` fixes the order on the
  // parser. Moving a row would make existing blocks load into the wrong fields.
  static const DimeOptionField rows[] = {
      dime_int<&O::unitCord, &DimeCord::x>(
          "xunit", 100, "Size of the grid, i.e. number of units in the x direction")
          .at_place(0),
      dime_int<&O::unitCord, &DimeCord::y>(
          "yunit", 100, "Size of the grid, i.e. number of units in the y direction")
          .at_place(1),
      hits[0],
      hits[1],
      hits[2],
      hits[3],
      hits[4],
      hits[5],
      dime_double<&O::latitude>("latitude", 0,
                                "Central Latitude of the data if using spherical coordinates on "
                                "earth in degree floating-point")
          .at_place(8)
          .parse_only(),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"GOROP\")",
                                        .read_magic_error = "version = file->get_magic(\"GOROP\")",
                                        .apply_from_current = true,
                                        .parsed = check_parsed,
                                        .loaded = check_loaded};
  return table;
}

AceOptionsParser* DimeGeoRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeGeoRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// `exact` is not copied: it has no option row, so neither a parse nor a load changes it.
int DimeGeoRecallOptions::configure(const DimeGeoRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  unitCord = other->unitCord;
  approx = other->approx;
  complete = other->complete;
  detect = other->detect;
  latitude = other->latitude;
  return 0;
}

int DimeGeoRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeGeoRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeGeoRecallOptions::GeoHit DimeGeoRecallOptions::get_geo_hit(DastOptions::Call call) const {
  return dime_geo_hit_of(*this, call);
}
