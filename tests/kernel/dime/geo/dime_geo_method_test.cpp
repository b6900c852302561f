/*
 * Drives the geometric method from its option text to the quality of a single value. Options set
 * the grid units and, per call mode, a half distance and a hit circle; eval turns the query points
 * into a bounding box, and compare scores a stored point by its distance to that box. Qualities
 * are checked against a formula written out here, and options against refused, copied, saved and
 * damaged input. DETECT9 takes its half distance from a level table outside the method, so a test
 * that changes the table has to restore it.
 */
#include "kernel/dime/geo/dime_geo_method.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/geo/dime_geo_levels.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"

namespace {

// Refused options are only reported, and the method still comes back. A null `recall` leaves the
// options as constructed.
std::unique_ptr<DastBaseMethod> geo_method(const char* recall = nullptr) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("geometric"));
  EXPECT_NE(m, nullptr);
  if (m && recall) EXPECT_EQ(m->configure_recall_options(recall), 0) << recall;
  return m;
}

// Null for a method of another class; the callers here pass geometric methods and use the result
// unchecked.
DimeGeoMethod* as_geo(DastBaseMethod* m) {
  return dynamic_cast<DimeGeoMethod*>(m);
}

// Evaluates the query anew for each value, so settings changed between two calls take effect in
// the second.
int score(DastBaseMethod& m, DastOptions::Call call, const char* query, const char* value) {
  TeraQueryRef q = m.eval(call, query, nullptr);
  const int quality = q->compare(value);
  return quality;
}

// The quality written out from its definition: the gap beside the box per axis in grid units,
// less the hit circle, scored 255 * exp(-d^2 / sigma) below 255.
int reference_quality(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int ux,
                      int uy, int half, int hit) {
  // Zero inside the box and on its border. For v = 250 beside a box from 0 to 100 with unit 100
  // the gap is 1.5: fractions of a unit count.
  auto gap = [](int64_t v, int64_t lo, int64_t hi, int u) {
    return v > hi ? double(v - hi) / u : v < lo ? double(lo - v) / u : 0.0;
  };
  double d = std::hypot(gap(x, x0, x1, ux), gap(y, y0, y1, uy));
  // The circle shortens the distance itself, not its square: 5 units away with a circle of 3
  // scores as 2 units.
  if (hit > 0) d -= hit;
  if (d <= 0) return 255;
  // Dividing by ln 2 makes the exponential one half at d = half, so the quality there is 127.5,
  // cut to 127.
  const double sigma = double(half) * half / 0.69314718;
  const int q = static_cast<int>(255 * std::exp(-d * d / sigma));
  // 255 is kept for points within the box or the circle. A distance so small that exp rounds to 1
  // would reach it too, hence the cap at 254.
  return q == 255 ? 254 : q;
}

TEST(DimeGeoMethod, RegisteredAsAnEvaluationOnlyMethod) {
  auto m = geo_method();
  EXPECT_STREQ(m->get_name(), "GEOMETRIC");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("GEO2")));
  EXPECT_EQ(DimeGeoMethod_init(), 1);
  EXPECT_NE(dast_recall_options_parser("GEO", nullptr), nullptr);
  EXPECT_EQ(m->configure_build_options("anything at all", nullptr), 0);
  // Building over even one record is refused, and lookup below returns null in both modes tried:
  // qualities come from eval alone.
  method_test::Built b =
      method_test::build("geometric", "", nullptr, method_test::numbered({"1,2"}));
  EXPECT_EQ(b.made, DastBaseMethod::kCannotKeepStrings);
  EXPECT_EQ(m->lookup("1,2", DastOptions::APPROX, nullptr).get(), nullptr);
  EXPECT_EQ(m->lookup("1,2", DastOptions::FS_DETECT, nullptr).get(), nullptr);
  AceAttach arena;
  EXPECT_EQ(m->show(1, &arena), nullptr);
  EXPECT_EQ(m->get_item(0, &arena), nullptr);
  EXPECT_EQ(m->get_num_items(), -1);
  EXPECT_EQ(m->is_parallelizable(), 1);
  EXPECT_FALSE(m->is_extendable());
  const DimeGeoRecallOptions& o = as_geo(m.get())->recall_options();
  EXPECT_EQ(o.unitCord, DimeCord(100, 100));
  EXPECT_EQ(o.approx, (DimeGeoRecallOptions::GeoHit{0, 100}));
  EXPECT_EQ(o.complete, (DimeGeoRecallOptions::GeoHit{0, 500}));
  EXPECT_EQ(o.detect, (DimeGeoRecallOptions::GeoHit{0, 1000}));
}

TEST(DimeGeoMethod, CompareMatchesTheFormulaOnRandomBoxes) {
  // A fixed seed lets a failing round be repeated.
  std::mt19937 rng(116);
  std::uniform_int_distribution<int> coord(-50000, 50000), unit(1, 300), half(1, 400), hit(0, 30),
      pick(0, 2), points(1, 4);
  const DastOptions::Call calls[] = {DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT};
  for (int round = 0; round < 300; ++round) {
    const int ux = unit(rng), uy = unit(rng), h = half(rng), c = hit(rng);
    const DastOptions::Call call = calls[pick(rng)];
    // Only the mode the query runs in gets the drawn settings; the other two keep their defaults,
    // so reading the wrong mode's settings shows up as a wrong quality.
    const char* mode = call == DastOptions::APPROX     ? "approx"
                       : call == DastOptions::COMPLETE ? "complete"
                                                       : "detect";
    const std::string opts = "-xunit " + std::to_string(ux) + " -yunit " + std::to_string(uy) +
                             " -half_" + mode + " " + std::to_string(h) + " -hitcircle_" + mode +
                             " " + std::to_string(c);
    auto m = geo_method(opts.c_str());
    std::string query;
    // Inverted extremes let the first point set all four sides. A query of one point gives a box
    // of zero size.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (int i = 0, n = points(rng); i < n; ++i) {
      const int x = coord(rng), y = coord(rng);
      query += (i ? ";" : "") + std::to_string(x) + "," + std::to_string(y);
      x0 = std::min<int64_t>(x0, x), x1 = std::max<int64_t>(x1, x);
      y0 = std::min<int64_t>(y0, y), y1 = std::max<int64_t>(y1, y);
    }
    TeraQueryRef q = m->eval(call, query.c_str(), nullptr);
    for (int k = 0; k < 40; ++k) {
      const int x = coord(rng), y = coord(rng);
      const std::string value = std::to_string(x) + "," + std::to_string(y);
      ASSERT_EQ(q->compare(value.c_str()), reference_quality(x, y, x0, y0, x1, y1, ux, uy, h, c))
          << opts << " query " << query << " value " << value;
    }
  }
}

TEST(DimeGeoMethod, QualitiesByCallMode) {
  auto m = geo_method();
  struct Case {
    DastOptions::Call call;
    const char* query;
    const char* value;
    int quality;
  };
  // By the formula, 100 units at half distance 1000 lose only a factor of 2^-0.01, which gives
  // 253.
  const int detect9 = DimeCord::dist2cred(100.0 * 100.0, DimeCord::half_dist_sigma(1000), 0);
  // Twice the half distance quarters the exponent's base value: 200 units at half distance 100
  // give 255 / 16, cut to 15. The distance runs from the nearest side, so 20100 is 200 units from
  // a box ending at 100.
  const Case cases[] = {
      // 100 and 200 grid units (unit 100) beside the box at half distance 100.
      {DastOptions::APPROX, "0,0", "10000,0", 127},
      {DastOptions::APPROX, "0,0", "0,-20000", 15},
      {DastOptions::APPROX, "0,0;100,100", "20100,100", 15},
      // Inside the bounding box of three points, and on its border, in every mode.
      {DastOptions::APPROX, "0,0;1000,200;400,900", "999,899", 255},
      {DastOptions::EXACT, "0,0;1000,200;400,900", "1000,900", 255},
      {DastOptions::DETECT0, "0,0;1000,200;400,900", "0,450", 255},
      {DastOptions::COMPLETE, "0,0;1000,200;400,900", "500,0", 255},
      // EXACT: the point itself only.
      {DastOptions::EXACT, "300,400", "300,400", 255},
      {DastOptions::EXACT, "300,400", "301,400", 0},
      // DETECT0 has half distance 1: one grid unit away is 127.
      {DastOptions::DETECT0, "0,0", "100,0", 127},
      {DastOptions::DETECT9, "0,0", "10000,0", detect9},
      // FS_DETECT and modes without settings of their own take the approx settings.
      {DastOptions::FS_DETECT, "0,0", "10000,0", 127},
      {DastOptions::EMPTY, "0,0", "10000,0", 127},
      {DastOptions::APPROX, "0,0", "", 0},
      {DastOptions::APPROX, "0,0", nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(score(*m, c.call, c.query, c.value), c.quality)
        << DastOptions::get_call_string(c.call) << " " << c.query << " "
        << (c.value ? c.value : "null");
  // Level 9 until a face changes it, then the new half distance.
  ASSERT_EQ(get_geo_detect_half_dist(9), 1000);
  // The method made before this change must follow it, so the level may not be copied when the
  // method is constructed.
  ASSERT_EQ(set_geo_detect_half_dist(9, 100), 0);
  EXPECT_EQ(score(*m, DastOptions::DETECT9, "0,0", "10000,0"), 127);
  // The table is shared by the whole process; a level left at 100 would change later DETECT9
  // results.
  EXPECT_SETUP(set_geo_detect_half_dist(9, 1000));
  // A malformed value warns and scores as (0,0).
  CaptureDefault rep;
  EXPECT_EQ(score(*m, DastOptions::APPROX, "0,0", "12,x"), 255);
  EXPECT_NE(rep.all().find("malformed"), std::string::npos);
}

// Stored values in the plain form are read by a shortcut: every text scores as the full reading
// of the point gives it, warnings included.
TEST(DimeGeoMethod, StoredPointsReadAsTheFullReadingGivesThem) {
  // Unequal units make swapped axes visible. For "100,-40" the gaps are 80 / 3 and 50 / 4, about
  // 29.45 units, which scores 200 at half distance 50.
  auto m = geo_method("-xunit 3 -yunit 4 -half_approx 50");
  TeraQueryRef q = m->eval(DastOptions::APPROX, "10,10;20,30", nullptr);
  const auto* geo = dynamic_cast<const GeoQuery*>(q.get());
  ASSERT_NE(geo, nullptr);
  // Texts at the edges of the plain form: signs, blanks, both ends of the 32-bit range and one
  // past each, missing or surplus coordinates, leading zeros.
  const char* texts[] = {"100,-40",
                         "+100,+40",
                         " 100,40",
                         "100, 40",
                         "100,40 ",
                         "2147483647,-2147483648",
                         "2147483648,0",
                         "-2147483649,1",
                         "99999999999,1",
                         "12,x",
                         "12",
                         "1,2,3",
                         ",5",
                         "-,5",
                         "+-1,2",
                         "0x10,4",
                         "00012,0007"};
  for (const char* text : texts) {
    std::string fast_lines, full_lines;
    int got, want;
    {
      // Each reading has its own capture in its own scope, so the warnings of one cannot mix with
      // the other's.
      CaptureDefault fast;
      got = q->compare(text);
      fast_lines = fast.all();
    }
    {
      CaptureDefault full;
      want = DimeCord::dist2cred(geo->dist_sqrd(DimeCord(text, 10)), geo->sigma, geo->hit_circle);
      full_lines = full.all();
    }
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(fast_lines, full_lines) << text;
  }
}

TEST(DimeGeoMethod, DisplayShowsTheDistanceInGridUnits) {
  auto m = geo_method("-xunit 10 -yunit 20");
  TeraQueryRef q = m->eval(DastOptions::APPROX, "0,0;10,10", nullptr);
  AceAttach arena;
  EXPECT_STREQ(q->display("40,50", &arena), "3.61");  // (3, 2) units: sqrt(13)
  EXPECT_STREQ(q->display("5,5", &arena), "0.00");
  // No value gives null, not "0.00", which would read as a point inside the box.
  EXPECT_EQ(q->display("", &arena), nullptr);
  EXPECT_EQ(q->display(nullptr, &arena), nullptr);
}

TEST(DimeGeoMethod, NonPositiveUnitsAreRefusedAndTheOldOnesKept) {
  auto m = geo_method("-xunit 50 -yunit 50 -half_approx 10");
  // The last text also carries a valid half distance. It must stay at 10, as one bad unit refuses
  // the whole text.
  for (const char* text : {"-yunit 0", "-xunit -3", "-xunit 0 -yunit 0 -half_approx 99"}) {
    CaptureDefault rep;
    EXPECT_EQ(m->configure_recall_options(text), -1) << text;
    EXPECT_NE(rep.all().find("Grid sizes must be positive but grid is only of size"),
              std::string::npos)
        << rep.all();
    const DimeGeoRecallOptions& o = as_geo(m.get())->recall_options();
    EXPECT_EQ(o.unitCord, DimeCord(50, 50)) << text;
    EXPECT_EQ(o.approx.half_dist, 10) << text;
    // Still finite qualities: 10 units of 50 at half distance 10.
    EXPECT_EQ(score(*m, DastOptions::APPROX, "0,0", "500,0"), 127) << text;
  }
  DimeGeoRecallOptions opts;
  CaptureDefault quiet;
  CaptureReporter rep;
  EXPECT_EQ(opts.apply("-yunit 0 -xunit 7", &rep), -1);
  // The message names the sizes asked for, while the options keep 100 x 100.
  EXPECT_EQ(rep.all(), "Grid sizes must be positive but grid is only of size 7 x 0");
  EXPECT_EQ(opts.apply("-yunit 0", nullptr), -1);  // silent without a reporter
  EXPECT_EQ(opts.apply("-bogus 1", nullptr), -1);
  EXPECT_EQ(opts, DimeGeoRecallOptions());
  // Latitude is parsed and kept as it was.
  EXPECT_EQ(opts.apply("-latitude 48.5 -xunit 3", nullptr), 0);
  EXPECT_EQ(opts.latitude, 0);
  // An option that is not named keeps its value, here the y unit.
  EXPECT_EQ(opts.unitCord, DimeCord(3, 100));
}

TEST(DimeGeoMethod, ReconfigureCopiesTheOptions) {
  auto a = geo_method("-xunit 7 -yunit 9 -half_detect 3 -hitcircle_complete 4");
  auto b = geo_method();
  ASSERT_EQ(b->reconfigure(a.get()), 0);
  EXPECT_EQ(as_geo(b.get())->recall_options(), as_geo(a.get())->recall_options());
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::create("premise"));
  CaptureDefault rep;
  // A source of another method class is refused.
  EXPECT_EQ(b->reconfigure(other.get()), -1);
}

TEST(DimeGeoMethod, SavedBlockRoundTrips) {
  // The eight values all differ, so two fields swapped between writing and reading cannot go
  // unnoticed.
  auto m = geo_method(
      "-xunit 7 -yunit 9 -half_approx 3 -hitcircle_approx 2 -half_complete 11 "
      "-hitcircle_complete 5 -half_detect 13 -hitcircle_detect 6");
  for (method_test::Mode mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    EXPECT_EQ(as_geo(l.method.get())->recall_options(), as_geo(m.get())->recall_options());
    // Reading has to use up exactly what was written, or whatever follows a block in a file would
    // be read from the wrong place.
    EXPECT_TRUE(l.file->is_fully_read()) << mode;
    // "21,18" lies 3 and 2 units away, about 3.61. Approx takes off its circle of 2 and scores
    // 209; the circles of 5 and 6 cover the point, giving 255.
    for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT})
      EXPECT_EQ(score(*l.method, call, "0,0", "21,18"), score(*m, call, "0,0", "21,18"));
  }
}

TEST(DimeGeoMethod, DamagedBlockLeavesTheMethodAsConstructed) {
  auto m = geo_method("-xunit 7 -yunit 9");
  const std::vector<uint8_t> intact = method_test::saved(*m);
  // Magic, stored int, "GOROP", xunit at byte 12, yunit at 16, latitude last.
  struct Damage {
    const char* what;
    size_t at;
    int32_t value;
    size_t cut;
  };
  const Damage damages[] = {{"intact", 0, 0, 0},   {"tag", 8, 0x12345678, 0},
                            {"xunit 0", 12, 0, 0}, {"yunit negative", 16, -5, 0},
                            {"short", 0, 0, 6},    {"no latitude", 0, 0, 8}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = intact;
    // Offset 0 means no overwriting: those rows leave the block whole or only cut its end.
    if (d.at) std::memcpy(&bytes[d.at], &d.value, 4);
    bytes.resize(bytes.size() - d.cut);
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // The magic is taken off the file here, before read, which goes on with the fields after it.
    ASSERT_EQ(file.get_large(), m->magic());
    auto fresh = geo_method();
    // Starting from 7 x 9 shows that a failed read resets the options to their defaults; a fresh
    // method would hold the defaults anyway.
    ASSERT_EQ(fresh->reconfigure(m.get()), 0);
    CaptureDefault rep;
    const int rc = fresh->read(&file);
    if (std::string(d.what) == "intact") {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(as_geo(fresh.get())->recall_options().unitCord, DimeCord(7, 9));
    } else {
      EXPECT_EQ(rc, -1) << d.what;
      EXPECT_EQ(as_geo(fresh.get())->recall_options(), DimeGeoRecallOptions()) << d.what;
    }
  }
}

}  // namespace
