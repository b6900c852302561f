#pragma once
// The recall options of the QUADTREE method: the common limits and, per call mode, the hit
// circle (a distance in grid cells that still scores 255) and the half distance (the distance
// that scores 127). Set from an option string ("-half_approx 50 -hitcircle_detect 2"), copied
// from another QUADTREE method and saved as a "QTROP" block. EXACT is fixed at {0, 0}: 255 for
// a cell touching the query box, 0 for any other. DETECT0..DETECT9 take the process-wide geo
// detection level of their number.
//
// Block: "QTROP", min_value, max_dist, num_cands, then half distance and hit circle of approx,
// complete and detect (int32 each).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/dime/geo/dime_geo_hit.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeQuadTreeRecallOptions {
 public:
  static constexpr const char* kMagic = "QTROP";

  using QuadHit = DimeGeoHit;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeQuadTreeRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged.
  [[nodiscard]] int parse_options(const char* text, AceReporter* rep = nullptr);
  // The common options and the approx, complete and detect settings of `other`; 0, -1 for null.
  [[nodiscard]] int configure(const DimeQuadTreeRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag or a short block.
  [[nodiscard]] int read(AceFile* file);
  // The settings of a call mode; a geo detection level is read once, as one pair.
  QuadHit get_quad_hit(DastOptions::Call call) const;

  bool operator==(const DimeQuadTreeRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  QuadHit approx{0, 100};
  QuadHit detect{0, 1000};
  QuadHit complete{0, 500};
  QuadHit exact{0, 0};
};
