#include "kernel/dime/geo/dime_quadtree_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/geo/dime_geo_levels.h"

namespace {
using O = DimeQuadTreeRecallOptions;
using Hit = DimeQuadTreeRecallOptions::QuadHit;
}  // namespace

const DimeOptionTable<O>& DimeQuadTreeRecallOptions::option_table() {
  static const DimeOptionField rows[] = {
      dime_int<&O::approx, &Hit::half_dist>("half_approx", 100,
                                            "Half distance in units to use in approx mode")
          .at_place(0),
      dime_int<&O::approx, &Hit::hit_circle>(
          "hitcircle_approx", 0, "Distance in units that is still a perfect hit in approx mode")
          .at_place(3),
      dime_int<&O::complete, &Hit::half_dist>("half_complete", 500,
                                              "Half distance in units to use in complete mode")
          .at_place(1),
      dime_int<&O::complete, &Hit::hit_circle>(
          "hitcircle_complete", 0, "Distance in units that is still a perfect hit in complete mode")
          .at_place(4),
      dime_int<&O::detect, &Hit::half_dist>("half_detect", 1000,
                                            "Half distance in units to use in detect mode")
          .at_place(2),
      dime_int<&O::detect, &Hit::hit_circle>(
          "hitcircle_detect", 0, "Distance in units that is still a perfect hit in detect mode")
          .at_place(5),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"QTROP\")",
                                        .read_magic_error = "version = file->get_magic(\"QTROP\")",
                                        .primary = &O::primaryOptions};
  return table;
}

AceOptionsParser* DimeQuadTreeRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeQuadTreeRecallOptions::parse_options(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeQuadTreeRecallOptions::configure(const DimeQuadTreeRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  primaryOptions = other->primaryOptions;
  approx = other->approx;
  complete = other->complete;
  detect = other->detect;
  return 0;
}

int DimeQuadTreeRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeQuadTreeRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeQuadTreeRecallOptions::QuadHit DimeQuadTreeRecallOptions::get_quad_hit(
    DastOptions::Call call) const {
  switch (call) {
    case DastOptions::EXACT:
      return exact;
    case DastOptions::COMPLETE:
      return complete;
    case DastOptions::DETECT:
      return detect;
    default:
      break;
  }
  const int level = static_cast<int>(call) - static_cast<int>(DastOptions::DETECT0);
  if (level >= 0 && level < kDimeGeoDetectLevels) {
    const DimeGeoDetectHit hit = get_geo_detect_hit(level)->load();
    return {hit.hit_circle, hit.half_dist};
  }
  return approx;
}
