#pragma once
// The GEOMETRIC method: fields whose values are points "x,y" in raw coordinates. It builds no
// index: every call is answered through `eval`, whose `GeoQuery` scores each stored value by its
// distance from the query box (one point, or up to 32 points separated by ';'), so the record
// layer evaluates the field's values one by one. Distances are in grid units (the raw
// difference divided by the unit of its axis); the quality is `DimeCord::dist2cred` with the
// call mode's hit circle and half distance. Registered as "GEOMETRIC" (magic "GEO2").
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("geometric"));
//   m->configure_recall_options("-xunit 10 -yunit 10");
//   TeraQueryRef q = m->eval(DastOptions::APPROX, "0,0;100,50", rep);
//   int quality = q->compare("1100,0");   // 100 grid units beside the box: 127
//
// Saved block (after the magic), inside the size section "Geometric Method": the stored int and
// the "GOROP" recall options. A failed read leaves the method as after construction.
//
// Threads: keeps the promise of the method interface (dast_method.h); each query keeps what it
// compares with from its construction on.

#include <cstdint>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/geo/dime_geo_recall_options.h"
#include "kernel/dime/typed/dime_cord.h"
#include "kernel/tera/result/tera_query.h"

// Throws: save passes on what writing throws; the rest fails by value.
class DimeGeoMethod : public DimeMethodBase<DimeGeoMethod> {
 public:
  static constexpr const char* kName = "GEOMETRIC";
  static constexpr const char* kMagic = "GEO2";
  // The name its recall-option parser is registered under.
  static constexpr const char* kOptionsName = "GEO";

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  // No candidates of its own: the record layer scores through `eval`.
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  // Nothing to build: kCannotKeepStrings (-2).
  [[nodiscard]] int make(TeraReader*, int, AceReporter*, const char*) override {
    return kCannotKeepStrings;
  }
  int clean() override { return 0; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // The stored int and the recall options of another GEOMETRIC method; -1 for another class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  // `DimeGeoRecallOptions::apply` with the default reporter.
  int configure_recall_options(const char* options) override;
  // No build options: any text is accepted and does nothing.
  int configure_build_options(const char*, const TeraMap*) override { return 0; }
  // A new `GeoQuery` over the bounding box of `query` with the call mode's settings.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t, AceAttach*) const override { return nullptr; }

  const DimeGeoRecallOptions& recall_options() const { return recallOpts; }
  int32_t stored() const { return stored_; }

 private:
  int32_t stored_ = 0;  // kept, saved and copied; nothing sets it
  DimeGeoRecallOptions recallOpts;
};

// Scores point texts by their distance in grid units from a query box in raw coordinates. It
// refers to the units of its method, which outlives it; it changes nothing, so any number of
// threads may score through one query.
// Nothing throws but allocation; failures come back by value.
class GeoQuery : public TeraQuery {
 public:
  GeoQuery(const DimeGeoRecallOptions::GeoHit& hit, const DimeBox& box, const DimeCord& unit);
  // 0 for a null or empty text; else the quality of the point's distance from the box (a
  // malformed point is warned about and read as (0,0)).
  int compare(const char* candidate) const override;
  using TeraQuery::compare;
  // The distance in grid units as "%.2f" in `arena`; null for a null or empty text.
  [[nodiscard]] const char* display(const char* candidate, AceAttach* arena) const override;
  // The squared distance in grid units of a point from the box.
  double dist_sqrd(const DimeCord& point) const;

  double sigma;
  int32_t hit_circle;
  DimeBox box;
  const DimeCord& unit;

 private:
  // 255 * exp(-5.6) < 1: a squared distance past sigma times this scores 0.
  static constexpr double kZeroExponent = 5.6;
  double zero_beyond;
};

int DimeGeoMethod_init();
