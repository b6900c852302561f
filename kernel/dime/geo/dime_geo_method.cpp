#include "kernel/dime/geo/dime_geo_method.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeGeoMethod();
}

DimeMethodRegistration registration(DimeGeoMethod::kMagic, DimeGeoMethod::kName, &create_method,
                                    nullptr, nullptr, nullptr);
// The recall options are listed under the short name the faces know them by.
[[maybe_unused]] const AceOptionsParser* const recall_parser =
    dast_recall_options_parser(DimeGeoMethod::kOptionsName, DimeGeoRecallOptions::get_parser());

// The gap of `v` outside [lo, hi] in units of `unit`.
double axis_gap(int32_t v, int32_t lo, int32_t hi, int32_t unit) {
  if (v > hi) return (static_cast<double>(v) - hi) / unit;
  if (v < lo) return (static_cast<double>(lo) - v) / unit;
  return 0;
}

// One signed decimal int32 at `*p`, moving past it; false when there is none or it overflows.
bool plain_int(const char** p, int32_t* out) {
  const char* s = *p;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  for (int digits = 0; *s >= '0' && *s <= '9'; ++s)
    if (++digits > 10)
      return false;
    else
      v = v * 10 + (*s - '0');
  v = negative ? -v : v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  *p = s;
  return true;
}

// The point of a stored value. Values are read once per record, so the common form "x,y" is
// read here directly; every other text takes the full reading with its warning.
DimeCord read_point(const char* text) {
  DimeCord p;
  const char* s = text;
  if (plain_int(&s, &p.x) && *s == ',' && (++s, plain_int(&s, &p.y)) && *s == '\0') return p;
  return DimeCord(text, 10);
}

}  // namespace

int DimeGeoMethod_init() {
  return 1;
}

GeoQuery::GeoQuery(const DimeGeoRecallOptions::GeoHit& hit, const DimeBox& query_box,
                   const DimeCord& unit_cord)
    : sigma(DimeCord::half_dist_sigma(hit.half_dist)),
      hit_circle(hit.hit_circle),
      box(query_box),
      unit(unit_cord),
      zero_beyond(sigma * kZeroExponent) {}

double GeoQuery::dist_sqrd(const DimeCord& p) const {
  const double dx = axis_gap(p.x, box.x0, box.x1, unit.x);
  const double dy = axis_gap(p.y, box.y0, box.y1, unit.y);
  return dx * dx + dy * dy;
}

int GeoQuery::compare(const char* candidate) const {
  if (!candidate || !*candidate) return 0;
  const double d2 = dist_sqrd(read_point(candidate));
  // Far points score 0 without the exponential, which is slow deep in its underflow range.
  double beyond = d2;
  if (hit_circle > 0) {
    const double d = std::sqrt(d2) - hit_circle;
    beyond = d > 0 ? d * d : 0;
  }
  if (beyond > zero_beyond) return 0;
  return DimeCord::dist2cred(d2, sigma, hit_circle);
}

const char* GeoQuery::display(const char* candidate, AceAttach* arena) const {
  if (!candidate || !*candidate) return nullptr;
  char buffer[64];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%.2f", std::sqrt(dist_sqrd(read_point(candidate))));
  return arena->attach(buffer, n);
}

int DimeGeoMethod::configure_recall_options(const char* options) {
  return recallOpts.apply(options, AceReporter::use_default()) < 0 ? -1 : 0;
}

int DimeGeoMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeGeoMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeGeoMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&config_method->recallOpts)", -1, -1);
  stored_ = config_method->stored_;
  return 0;
}

TeraQueryRef DimeGeoMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  return tera_make_query<GeoQuery>(recallOpts.get_geo_hit(call), DimeBox(query ? query : ""),
                                   recallOpts.unitCord);
}

int DimeGeoMethod::save(AceFile* file) const {
  file->mem_open("Geometric Method");
  file->put_int(stored_);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->mem_close();
  return 0;
}

int DimeGeoMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "GEO2 block within the file",
      [this] {
        stored_ = 0;
        recallOpts = DimeGeoRecallOptions();
      },
      [this, file] {
        const int32_t stored = file->get_int();
        if (recallOpts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
        stored_ = stored;
        return 0;
      });
}
