#pragma once
// The recall options of the GEOMETRIC method: the grid units (raw units per grid unit on each
// axis) and, per call mode, the hit circle (a distance in grid units that still scores 255) and
// the half distance (the distance beyond it that scores 127). EXACT is fixed at {0, 0}: 255 for
// a point inside the query box, 0 for any other. DETECT0..DETECT9 take the process-wide geo
// detection level of their number. Set from an option string, copied from another GEOMETRIC
// method, saved as a "GOROP" block.
//
// Block: "GOROP", xunit, yunit, then half distance and hit circle of approx, complete and
// detect (int32 each), latitude (double, aligned 8). `latitude` is parsed and kept but scores
// nothing.

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/geo/dime_geo_hit.h"
#include "kernel/dime/typed/dime_cord.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeGeoRecallOptions {
 public:
  static constexpr const char* kMagic = "GOROP";
  static constexpr const char* kBadGrid =
      "Grid sizes must be positive but grid is only of size %i x %i";

  using GeoHit = DimeGeoHit;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeGeoRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0; -1 after an error line for
  // a text the parser refuses, and -1 after the warning kBadGrid on `rep` (none without one) for
  // a unit of 0 or less. A refused text changes nothing, so a query never divides by a zero unit.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Units, the three configurable pairs and the latitude of `other`; 0, or -1 for null.
  [[nodiscard]] int configure(const DimeGeoRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag, a short block or a unit of 0 or less.
  [[nodiscard]] int read(AceFile* file);
  // The settings of a call mode; a geo detection level is read once, as one pair.
  GeoHit get_geo_hit(DastOptions::Call call) const;

  bool operator==(const DimeGeoRecallOptions&) const = default;

  DimeCord unitCord{100, 100};
  GeoHit approx{0, 100};
  GeoHit detect{0, 1000};
  GeoHit complete{0, 500};
  GeoHit exact{0, 0};
  double latitude = 0;
};
