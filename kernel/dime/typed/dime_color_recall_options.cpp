#include "kernel/dime/typed/dime_color_recall_options.h"

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"

namespace {

// The detect level of a call, -1 for any other call.
int detect_level(DastOptions::Call call) {
  const int level = static_cast<int>(call) - static_cast<int>(DastOptions::DETECT0);
  return level >= 0 && level < 10 ? level : -1;
}

}  // namespace

AceOptionsParser* DimeColorRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    const DimeColorRecallOptions d;
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("lum_weight", d.lum_weight,
                         "Luminance (z-axis) weight. only used when matching in HSV or YUV");
    made->add_int_option("half_approx", d.half_approx, "Half distance in units to use in approx mode");
    made->add_int_option("hitcircle_approx", d.hitcircle_approx,
                         "Distance in units that is still a perfect hit in approx mode");
    made->add_int_option("half_complete", d.half_complete,
                         "Half distance in units to use in complete mode");
    made->add_int_option("hitcircle_complete", d.hitcircle_complete,
                         "Distance in units that is still a perfect hit in complete mode");
    made->add_int_option("half_detect", d.half_detect, "Half distance in units to use in detect mode");
    made->add_int_option("hitcircle_detect", d.hitcircle_detect,
                         "Distance in units that is still a perfect hit in detect mode");
    d.primaryOptions.append(made.get());
    return made;
  }();
  return parser.get();
}

int DimeColorRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_parse_options(get_parser(), text, rep, "parser->parse(config_string, rep)",
                            [this](AceOptionsParser* p) {
                              DimeColorRecallOptions parsed;
                              parsed.lum_weight = p->get_int_value("lum_weight");
                              parsed.half_approx = p->get_int_value("half_approx");
                              parsed.hitcircle_approx = p->get_int_value("hitcircle_approx");
                              parsed.half_complete = p->get_int_value("half_complete");
                              parsed.hitcircle_complete = p->get_int_value("hitcircle_complete");
                              parsed.half_detect = p->get_int_value("half_detect");
                              parsed.hitcircle_detect = p->get_int_value("hitcircle_detect");
                              parsed.primaryOptions.assign(p);
                              *this = parsed;
                              return 0;
                            });
}

int DimeColorRecallOptions::configure(const DimeColorRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeColorRecallOptions::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"COROP\")", -1, -1);
  if (primaryOptions.save(file) < 0) return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  for (int32_t v : {lum_weight, half_approx, hitcircle_approx, half_complete, hitcircle_complete,
                    half_detect, hitcircle_detect})
    file->put_int(v);
  return 0;
}

int DimeColorRecallOptions::read(AceFile* file) {
  try {
    if (file->get_magic(kMagic) != 0)
      return ACE_ERROR("version = file->get_magic(\"COROP\")", -1, -1);
    DimeColorRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    for (int32_t* v : {&in.lum_weight, &in.half_approx, &in.hitcircle_approx, &in.half_complete,
                       &in.hitcircle_complete, &in.half_detect, &in.hitcircle_detect})
      *v = file->get_int();
    *this = in;
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("COROP block within the file", -1, -1);
  }
}

int32_t DimeColorRecallOptions::get_half_dist(DastOptions::Call call) const {
  if (call == DastOptions::EXACT) return 1;
  if (call == DastOptions::COMPLETE) return half_complete;
  if (call == DastOptions::DETECT) return half_detect;
  const int level = detect_level(call);
  return level >= 0 ? color_detect_half_dist[level] : half_approx;
}

int32_t DimeColorRecallOptions::get_hit_circle(DastOptions::Call call) const {
  if (call == DastOptions::EXACT) return 0;
  if (call == DastOptions::COMPLETE) return hitcircle_complete;
  if (call == DastOptions::DETECT) return hitcircle_detect;
  return detect_level(call) >= 0 ? 0 : hitcircle_approx;
}
