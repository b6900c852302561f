#include "kernel/dime/geo/dime_quadtree_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/geo/dime_geo_levels.h"

AceOptionsParser* DimeQuadTreeRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("half_approx", 100, "Half distance in units to use in approx mode");
    made->add_int_option("half_complete", 500, "Half distance in units to use in complete mode");
    made->add_int_option("half_detect", 1000, "Half distance in units to use in detect mode");
    made->add_int_option("hitcircle_approx", 0,
                         "Distance in units that is still a perfect hit in approx mode");
    made->add_int_option("hitcircle_complete", 0,
                         "Distance in units that is still a perfect hit in complete mode");
    made->add_int_option("hitcircle_detect", 0,
                         "Distance in units that is still a perfect hit in detect mode");
    DimeRecallOptions().append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeQuadTreeRecallOptions::parse_options(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeQuadTreeRecallOptions parsed;
                              parsed.approx = {p->get_int_value("hitcircle_approx"),
                                               p->get_int_value("half_approx")};
                              parsed.complete = {p->get_int_value("hitcircle_complete"),
                                                 p->get_int_value("half_complete")};
                              parsed.detect = {p->get_int_value("hitcircle_detect"),
                                               p->get_int_value("half_detect")};
                              parsed.primaryOptions.assign(p);
                              *this = parsed;
                              return 0;
                            });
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
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"QTROP\")", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  for (const QuadHit* hit : {&approx, &complete, &detect}) {
    file->put_int(hit->half_dist);
    file->put_int(hit->hit_circle);
  }
  return 0;
}

int DimeQuadTreeRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"QTROP\")", -1, -1);
    DimeQuadTreeRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    for (QuadHit* hit : {&in.approx, &in.complete, &in.detect}) {
      hit->half_dist = file->get_int();
      hit->hit_circle = file->get_int();
    }
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("QTROP block within the file", -1, -1);
  }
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
