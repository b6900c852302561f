/*
 * Rates how near a candidate point lies to a query box. DimeGeoMethod keeps the recall options,
 * and eval combines them with the query text into a GeoQuery, which measures a candidate's
 * distance to the box for both compare and display. The method and its options parser are
 * registered by static objects, before any query is made.
 */
#include "kernel/dime/dime_geo_method.h"

#include <cmath>
#include <cstdio>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/dime_method_frame.h"
#include "kernel/dime/dime_method_kit.h"

namespace {

DastBaseMethod* create_method() { return new DimeGeoMethod(); }

DimeMethodRegistration registration(DimeGeoMethod::kMagic, DimeGeoMethod::kName, &create_method,
                                    nullptr, nullptr, nullptr);
// The recall options are listed under the short name the faces know them by.
[[maybe_unused]] const AceOptionsParser* const recall_parser =
    dast_recall_options_parser(DimeGeoMethod::kOptionsName, DimeGeoRecallOptions::get_parser());

// The gap of `v` outside [lo, hi] in units of `unit`.
double axis_gap(int32_t v, int32_t lo, int32_t hi, int32_t unit) {
  // Widening to double before the subtraction keeps int32 values that lie far apart from
  // overflowing. With the range 0..100 and unit 10, v = 120 gives 2.0 and v = -5 gives 0.5.
  if (v > hi) return (static_cast<double>(v) - hi) / unit;
  if (v < lo) return (static_cast<double>(lo) - v) / unit;
  return 0;
}

}  // namespace

// Does no work itself, but a reference to it makes a linker take this object file out of a static
// library, together with the registration objects above.
int DimeGeoMethod_init() { return 1; }

uint32_t DimeGeoMethod::magic() const { return static_cast<uint32_t>(magic_number(kMagic)); }

GeoQuery::GeoQuery(const DimeGeoRecallOptions::GeoHit& hit, const DimeBox& query_box,
                   const DimeCord& unit_cord)
    : sigma(DimeCord::half_dist_sigma(hit.half_dist)),
      hit_circle(hit.hit_circle),
      box(query_box),
      unit(unit_cord) {}

// Gaps of 3 and 4 units give 25, which display shows as "5.00", while compare passes the square on
// without taking the root. A point inside the box or on its edge has distance 0.
double GeoQuery::dist_sqrd(const DimeCord& p) const {
  const double dx = axis_gap(p.x, box.x0, box.x1, unit.x);
  const double dy = axis_gap(p.y, box.y0, box.y1, unit.y);
  return dx * dx + dy * dy;
}

int GeoQuery::compare(const char* candidate) const {
  if (!candidate || !*candidate) return 0;
  return DimeCord::dist2cred(dist_sqrd(DimeCord(candidate, 10)), sigma, hit_circle);
}

const char* GeoQuery::display(const char* candidate, AceAttach* arena) const {
  if (!candidate || !*candidate) return nullptr;
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.2f",
                              std::sqrt(dist_sqrd(DimeCord(candidate, 10))));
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
  // Taken over last, so a failing configure leaves stored_ as it was.
  stored_ = config_method->stored_;
  return 0;
}

TeraQuery* DimeGeoMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  return new GeoQuery(recallOpts.get_geo_hit(call), DimeBox(query ? query : ""),
                      recallOpts.unitCord);
}

int DimeGeoMethod::save(AceFile* file) const {
  file->mem_open("Geometric Method");
  // read fetches the values in the same order, first this integer and then the recall options;
  // change both together.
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
        // Held in a local until the recall options are read, so stored_ does not take a value from
        // a block that fails halfway.
        const int32_t stored = file->get_int();
        if (recallOpts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
        stored_ = stored;
        return 0;
      });
}
