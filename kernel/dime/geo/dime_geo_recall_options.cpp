#include "kernel/dime/geo/dime_geo_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/geo/dime_geo_levels.h"

AceOptionsParser* DimeGeoRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("xunit", 100, "Size of the grid, i.e. number of units in the x direction");
    made->add_int_option("yunit", 100, "Size of the grid, i.e. number of units in the y direction");
    made->add_int_option("half_approx", 100, "Half distance in units to use in approx mode");
    made->add_int_option("half_complete", 500, "Half distance in units to use in complete mode");
    made->add_int_option("half_detect", 1000, "Half distance in units to use in detect mode");
    made->add_int_option("hitcircle_approx", 0,
                         "Distance in units that is still a perfect hit in approx mode");
    made->add_int_option("hitcircle_complete", 0,
                         "Distance in units that is still a perfect hit in complete mode");
    made->add_int_option("hitcircle_detect", 0,
                         "Distance in units that is still a perfect hit in detect mode");
    made->add_double_option("latitude", 0,
                            "Central Latitude of the data if using spherical coordinates on "
                            "earth in degree floating-point");
    return made;
  }();
  return parser.get();
}

int DimeGeoRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(
      get_parser(), text, rep, "parser->parse(config_string, rep)", [this, rep](AceOptionsParser* p) {
        const DimeCord unit{p->get_int_value("xunit"), p->get_int_value("yunit")};
        if (unit.x <= 0 || unit.y <= 0) {
          if (rep) rep->ev_wprintf(kBadGrid, unit.x, unit.y);
          return -1;
        }
        unitCord = unit;
        approx = {p->get_int_value("hitcircle_approx"), p->get_int_value("half_approx")};
        complete = {p->get_int_value("hitcircle_complete"), p->get_int_value("half_complete")};
        detect = {p->get_int_value("hitcircle_detect"), p->get_int_value("half_detect")};
        // The latitude is parsed only: it keeps what it was.
        return 0;
      });
}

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
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"GOROP\")", -1, -1);
  if (unitCord.save(file) < 0) return ACE_ERROR("unitCord.save(file)", -1, -1);
  for (const GeoHit* hit : {&approx, &complete, &detect}) {
    file->put_int(hit->half_dist);
    file->put_int(hit->hit_circle);
  }
  file->put_double(latitude);
  return 0;
}

int DimeGeoRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"GOROP\")", -1, -1);
    DimeGeoRecallOptions in;
    if (in.unitCord.read(file) < 0) return ACE_ERROR("unitCord. read(file)", -1, -1);
    // A zero unit would be divided by at every evaluation.
    if (in.unitCord.x <= 0 || in.unitCord.y <= 0)
      return ACE_ERROR("grid units positive", -1, -1);
    for (GeoHit* hit : {&in.approx, &in.complete, &in.detect}) {
      hit->half_dist = file->get_int();
      hit->hit_circle = file->get_int();
    }
    in.latitude = file->get_double();
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("GOROP block within the file", -1, -1);
  }
}

DimeGeoRecallOptions::GeoHit DimeGeoRecallOptions::get_geo_hit(DastOptions::Call call) const {
  switch (call) {
    case DastOptions::EXACT:
      return exact;
    case DastOptions::COMPLETE:
      return complete;
    case DastOptions::APPROX:
      return approx;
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
