/*
 * Exercises the quadtree geo method through building, scoring, lookup, saving, loading and instant
 * additions. The tests build small methods from numbered "x,y" lines, one record id per line, and
 * compare lookup results with hand-worked values or with a brute-force pass over the same points.
 * In the random lookup test the brute force scores with the method's own evaluation query, so it
 * proves that the tree scan agrees with that query, while the hand-worked tests pin the scores
 * themselves. Two settings live outside the methods, the geo detect levels and the extension
 * factory, and the tests that change them put them back. Random data comes from fixed seeds.
 */
#include "kernel/dime/geo/dime_quadtree_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/geo/dime_geo_levels.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Found;
using method_test::Line;

// The calls that give a scan graph. FS_DETECT and FS_COMPLETE are left out because lookup returns
// null for them, which would break the loops that read candidates.
constexpr DastOptions::Call kScanCalls[] = {
    DastOptions::EMPTY,  DastOptions::EXACT,   DastOptions::COMPLETE, DastOptions::APPROX,
    DastOptions::DETECT, DastOptions::DETECT0, DastOptions::DETECT4,  DastOptions::DETECT9};

// Gives null for a method of another type. Most callers use the result unchecked, so they must
// pass a quadtree method.
DimeQuadTreeMethod* as_quad(DastBaseMethod* m) {
  return dynamic_cast<DimeQuadTreeMethod*>(m);
}

std::string point_text(int64_t x, int64_t y) {
  return std::to_string(x) + "," + std::to_string(y);
}

TEST(DimeQuadTreeMethod, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("quadtree"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "QUADTREE");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("QUADM")));
  EXPECT_NE(dast_build_options_parser("QUADTREE", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("QUADTREE", nullptr), nullptr);
  EXPECT_EQ(DimeQuadTreeMethod_init(), 1);
  EXPECT_EQ(m->is_parallelizable(), 1);
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_TRUE(m->is_extendable());
  const DimeQuadTreeRecallOptions& o = as_quad(m.get())->recall_options();
  // Each pair is the hit circle followed by the half distance, both counted in grid cells and not
  // in raw coordinates.
  EXPECT_EQ(o.approx, (DimeQuadTreeRecallOptions::QuadHit{0, 100}));
  EXPECT_EQ(o.complete, (DimeQuadTreeRecallOptions::QuadHit{0, 500}));
  EXPECT_EQ(o.detect, (DimeQuadTreeRecallOptions::QuadHit{0, 1000}));
  EXPECT_EQ(o.primaryOptions, DimeRecallOptions());
}

TEST(DimeQuadTreeMethod, GridOfTwoPointsAndItsAnswers) {
  // With a unit of 100, the point 250,100 falls into cell (2,1), and the repeated point puts
  // records 2 and 3 into that same leaf.
  auto b =
      method_test::build("quadtree", "", "-min_value 0 -num_cands 100000",
                         method_test::numbered({"0,0", "250,100", "250,100"}), IN_INDEX_STORAGE);
  ASSERT_EQ(b.made, 0);
  DimeQuadTreeMethod* m = as_quad(b.method.get());
  EXPECT_EQ(m->unit(), DimeCord(100, 100));
  EXPECT_EQ(m->zero(), DimeCord(0, 0));
  EXPECT_EQ(m->max_cord(), DimeCord(2, 1));
  ASSERT_EQ(m->tree().num_leaves, 2);
  // Cells 0 to 2 on the x axis need a side of 4, which is 2 to the power 2. The leaves therefore
  // sit at level 2, and depth counts the root level as well, giving 3.
  EXPECT_EQ(m->tree().depth, 3);  // level 2
  EXPECT_EQ(m->tree().leaves[0], DimeCord(0, 0).get_index(2));
  EXPECT_EQ(m->tree().leaves[1], DimeCord(2, 1).get_index(2));
  // Shown and listed as the cell's lower-left corner in raw coordinates.
  AceAttach arena;
  EXPECT_STREQ(b.method->show(1, &arena), "0,0");
  // Record 2 was entered as 250,100, but only its cell is kept: (2,1) times 100 gives 200,100.
  EXPECT_STREQ(b.method->show(2, &arena), "200,100");
  EXPECT_EQ(b.method->show(9, &arena), nullptr);
  // Items are leaves numbered from 0, unlike record ids, which start at 1 here. Two leaves make
  // item 2 the first one past the end.
  EXPECT_STREQ(b.method->get_item(1, &arena), "200,100");
  EXPECT_EQ(b.method->get_item(2, &arena), nullptr);
  EXPECT_STREQ(b.method->get_item(static_cast<uint32_t>(-1), &arena), "");
  EXPECT_EQ(b.method->get_num_items(), 2);
  uint32_t* items = nullptr;
  // Maps a record to its item: record 3 lies in the second leaf, which is item 1. A record that
  // was not built gives -1 instead of a count.
  ASSERT_EQ(b.method->get_items(3, &items, &arena), 1);
  EXPECT_EQ(items[0], 1u);
  EXPECT_EQ(b.method->get_items(9, &items, &arena), -1);

  // A box holding a stored point scores it 255 in every mode.
  for (DastOptions::Call call : kScanCalls)
    EXPECT_EQ(method_test::lookup(*b.method, "260,120", call)["200,100"],
              (method_test::Cand{255, {2, 3}}))
        << DastOptions::get_call_string(call);
  // EXACT: 255 for cells touching the box, 0 (kept here: minimum 0) for the others.
  EXPECT_EQ(method_test::lookup(*b.method, "260,120", DastOptions::EXACT),
            (Found{{"0,0", {0, {1}}}, {"200,100", {255, {2, 3}}}}));
  // 150,50 falls on grid point (1,0). Cell (0,0) covers 0 to 1 on both axes, so the query lies on
  // its edge, and touching is enough for 255. Cell (2,1) starts at x 2 and is missed.
  EXPECT_EQ(method_test::lookup(*b.method, "150,50", DastOptions::EXACT),
            (Found{{"0,0", {255, {1}}}, {"200,100", {0, {2, 3}}}}));
  // In grid terms the box runs from (1,0) to (2,1), so its corners touch both cells.
  EXPECT_EQ(method_test::lookup(*b.method, "100,0;200,100", DastOptions::EXACT),
            (Found{{"0,0", {255, {1}}}, {"200,100", {255, {2, 3}}}}));
  // After this call the zero minimum given at build no longer holds, so cells that score 0 are
  // dropped and a query touching neither cell finds nothing.
  ASSERT_EQ(b.method->configure_recall_options(""), 0);
  EXPECT_TRUE(method_test::lookup(*b.method, "1000,1000", DastOptions::EXACT).empty());
  // The evaluation query scores a text by its coordinates, whether or not it is stored: 1000,1000
  // is in no leaf but still matches itself.
  TeraQueryRef exact = b.method->eval(DastOptions::EXACT, "1000,1000", nullptr);
  EXPECT_EQ(exact->compare("250,100"), 0);
  EXPECT_EQ(exact->compare("1000,1000"), 255);
  // FS_DETECT and FS_COMPLETE give no graph and no error.
  CaptureDefault rep;
  EXPECT_EQ(b.method->lookup("0,0", DastOptions::FS_DETECT, nullptr).get(), nullptr);
  EXPECT_EQ(b.method->lookup("0,0", DastOptions::FS_COMPLETE, nullptr).get(), nullptr);
  EXPECT_EQ(rep.all(), "");
}

TEST(DimeQuadTreeMethod, HalfDistanceInCells) {
  // Unit 10: the query cell 0 and a point 100 cells further along x.
  auto b = method_test::build("quadtree", "-xunit 10 -yunit 10", "-min_value 0",
                              method_test::numbered({"0,0", "1010,0", "2000,2000"}));
  ASSERT_EQ(b.made, 0);
  // The query's box [1, 1] and the cell [101, 102] are 100 cells apart: 127.
  TeraQueryRef q = b.method->eval(DastOptions::APPROX, "10,0", nullptr);
  // 100 cells is the default half distance for APPROX, where the score falls to half of 255, cut
  // to 127.
  EXPECT_EQ(q->compare("1010,0"), 127);
  EXPECT_EQ(q->compare("10,0"), 255);
  EXPECT_EQ(q->compare(""), 0);
  // A null text scores 0 like a blank one, so callers need no check of their own before comparing.
  EXPECT_EQ(q->compare(nullptr), 0);
  AceAttach arena;
  // The display is the distance in cells with two decimals, neither the quality nor the raw
  // distance of 1000.
  EXPECT_STREQ(q->display("1010,0", &arena), "100.00");
  EXPECT_STREQ(q->display("-BLANK-", &arena), "");
  EXPECT_EQ(q->display("", &arena), nullptr);
  EXPECT_EQ(method_test::lookup(*b.method, "10,0", DastOptions::APPROX)["1010,0"].quality, 127);
  // COMPLETE (half 500) and DETECT (half 1000) fall off more slowly.
  const int complete =
      method_test::lookup(*b.method, "10,0", DastOptions::COMPLETE)["1010,0"].quality;
  const int detect = method_test::lookup(*b.method, "10,0", DastOptions::DETECT)["1010,0"].quality;
  // At the same 100 cells a longer half distance costs less quality, so the order must be APPROX,
  // COMPLETE, DETECT.
  EXPECT_LT(127, complete);
  EXPECT_LT(complete, detect);
  // A hit circle of 100 cells makes it perfect.
  ASSERT_EQ(b.method->configure_recall_options("-hitcircle_approx 100 -min_value 0"), 0);
  // The distance equals the hit circle exactly, which shows that its rim counts as inside.
  EXPECT_EQ(method_test::lookup(*b.method, "10,0", DastOptions::APPROX)["1010,0"].quality, 255);
}

TEST(DimeQuadTreeMethod, DetectLevelsComeFromTheGeoLevels) {
  auto b = method_test::build("quadtree", "-xunit 1 -yunit 1", "-min_value 0",
                              method_test::numbered({"0,0", "20,0"}));
  ASSERT_EQ(b.made, 0);
  // Level 4 is {0, 20}: the point 20 cells away scores 127; after a change the new pair.
  EXPECT_EQ(method_test::lookup(*b.method, "0,0", DastOptions::DETECT4)["20,0"].quality, 127);
  // Takes effect on the next lookup without building or configuring the method again, because the
  // DETECT levels are read from the shared geo table.
  ASSERT_EQ(set_geo_detect_hit_circle(4, 20), 0);
  EXPECT_EQ(method_test::lookup(*b.method, "0,0", DastOptions::DETECT4)["20,0"].quality, 255);
  // Level 4 goes back to a hit circle of 0. The table is not part of this method, so the change
  // would otherwise reach later tests in the same process.
  set_geo_detect_hit_circle(4, 0);
  // dist2cred takes a squared distance, so 20 cells are passed as 400. Level 9 has a half distance
  // of 1000 and no hit circle.
  EXPECT_EQ(method_test::lookup(*b.method, "0,0", DastOptions::DETECT9)["20,0"].quality,
            DimeCord::dist2cred(400, DimeCord::half_dist_sigma(1000), 0));
}

TEST(DimeQuadTreeMethod, GridChoice) {
  // One axis of a grid. Unit, min and max are passed by pointer, so each has a given value and an
  // expected value after the call.
  struct Case {
    std::vector<int32_t> values;
    int32_t unit, min, max;  // given
    int rc;
    int32_t unit_out, min_out, max_out;
    std::string said;
  };
  // A unit of 0 asks for one to be chosen: 10, 30 and 70 have gaps of 20 and 40 and give 20.
  // Limits of 0 and 0 count as not given, so the minimum there becomes 10. Given limits are only
  // ever widened: 6 to 8 becomes 5 to 9 for the keys 5 and 9, while -100 to 200 stays. At unit 1,
  // a span of 61439 is accepted and 61440 is refused.
  const Case cases[] = {
      {{10, 30, 70},
       0,
       0,
       0,
       0,
       20,
       10,
       70,
       "Chose 20 as grid size, but 3 keys are not multiples of it\n"},
      {{0, 20, 60}, 0, 0, 0, 0, 20, 0, 60, ""},
      {{0, 1, 61440}, 0, 0, 0, -1, 0, 0, 61440, "ERROR:Keys and grid don't seem to work here\n"},
      {{0, 1, 61439}, 0, 0, 0, 0, 1, 0, 61439, ""},
      {{7},
       0,
       0,
       0,
       0,
       1000000,
       7,
       7,
       "Chose 1000000 as grid size, but 1 keys are not multiples of it\n"},
      {{-50, 50}, 5, 0, 0, 0, 5, -50, 50, ""},
      {{5, 9}, 5, -100, 200, 0, 5, -100, 200, ""},
      {{5, 9}, 5, 6, 8, 0, 5, 5, 9, ""},
      {{}, 0, 3, 4, -1, 0, 3, 4, ""},
  };
  for (const Case& c : cases) {
    CaptureReporter rep;
    int32_t unit = c.unit, min = c.min, max = c.max;
    // A refusal for too large a span sets the unit to 0 but still leaves the limits found in the
    // data, whereas an empty list leaves all three values untouched.
    EXPECT_EQ(DimeQuadTreeMethod::analyze_grid(c.values.data(), static_cast<int>(c.values.size()),
                                               &unit, &min, &max, &rep),
              c.rc)
        << c.values.size();
    EXPECT_EQ(unit, c.unit_out) << c.values.size();
    EXPECT_EQ(min, c.min_out) << c.values.size();
    EXPECT_EQ(max, c.max_out) << c.values.size();
    EXPECT_EQ(rep.all(), c.said);
  }
}

TEST(DimeQuadTreeMethod, BuildMessagesAndRefusals) {
  {
    CaptureReporter rep;
    auto b = method_test::build("quadtree", "-xunit 0", nullptr,
                                method_test::numbered({"10,0", "30,100", "70,300"}), 0, &rep);
    EXPECT_EQ(b.made, 0);
    // Only the x unit is chosen from the data; y keeps the default of 100.
    EXPECT_EQ(as_quad(b.method.get())->unit(), DimeCord(20, 100));
    const std::string all = rep.all();
    // The count looks at the raw coordinates, not at offsets from the minimum: 10, 30 and 70 are
    // not multiples of 20, although they lie 0, 20 and 60 from the grid's origin at 10.
    EXPECT_NE(all.find("Chose 20 as grid size, but 3 keys are not multiples of it\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Choosing 20,100 as grid size\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Choosing 10,0 as minimal x,y coordinates\n"), std::string::npos) << all;
    EXPECT_NE(all.find("Choosing 70,300 as maximal x,y coordinates\n"), std::string::npos) << all;
  }
  {
    CaptureReporter rep;
    auto b = method_test::build("quadtree", "-xunit 0", nullptr,
                                method_test::numbered({"0,0", "1,0", "61440,0"}), 0, &rep);
    EXPECT_EQ(b.made, -1);
    const std::string all = rep.all();
    // The refused x axis leaves its unit at 0, and that 0 is what the second message prints beside
    // the default y unit of 100.
    EXPECT_NE(all.find("ERROR:Keys and grid don't seem to work here\n"
                       "Grid sizes must be positive but grid is only of size 0 x 100"),
              std::string::npos)
        << all;
    // A refused build must leave no partial tree behind.
    EXPECT_EQ(as_quad(b.method.get())->tree().num_leaves, 0);
  }
  {
    // A grid of more cells a side than a cell index holds.
    QuietReporter quiet;
    // At unit 1 these two points are 4294967295 cells apart, more than a signed 32-bit difference
    // can hold.
    auto b = method_test::build("quadtree", "-xunit 1", nullptr,
                                method_test::numbered({"-2147483648,0", "2147483647,0"}));
    EXPECT_EQ(b.made, -1);
  }
  {
    // Malformed texts are (0,0) with a warning; empty ones are skipped.
    CaptureReporter rep;
    auto b =
        method_test::build("quadtree", "", nullptr, method_test::numbered({"", "12", "300,300"}),
                           IN_INDEX_STORAGE, &rep);
    EXPECT_EQ(b.made, 0);
    EXPECT_EQ(as_quad(b.method.get())->tree().num_leaves, 2);
    AceAttach arena;
    EXPECT_EQ(b.method->show(1, &arena), nullptr);
    EXPECT_STREQ(b.method->show(2, &arena), "0,0");
  }
  // Building from no points succeeds, and lookups on the empty tree must return no candidates
  // instead of failing.
  auto empty = method_test::build("quadtree", "", nullptr, {});
  EXPECT_EQ(empty.made, 0);
  for (DastOptions::Call call : kScanCalls)
    EXPECT_TRUE(method_test::lookup(*empty.method, "0,0", call).empty());
  QuietReporter quiet;
  DimeQuadTreeMethod m;
  EXPECT_EQ(m.configure_build_options("-xunit x", nullptr), -1);
  EXPECT_EQ(m.configure_recall_options("-half_approx"), -1);
  // Both refused option strings leave the recall options at their defaults, with nothing half
  // applied.
  EXPECT_EQ(m.recall_options(), DimeQuadTreeRecallOptions());
}

// Random points on a random grid; a lookup's candidates are exactly the stored cells that the
// evaluation query scores within the limits, at that score and with all their records.
struct Field {
  std::vector<Line> lines;
  // One entry per generated point, used to place queries. The lines above repeat each point under
  // one or two record ids.
  std::vector<std::string> texts;
};

// Shapes 0 and 3 scatter points on both axes, shape 1 makes a tree that varies only along x, and
// shape 2 stacks many records into few cells.
Field random_field(std::mt19937& rng, int unit) {
  Field f;
  const int n = 1 + static_cast<int>(rng() % 400);
  const int shape = static_cast<int>(rng() % 4);
  const int64_t spread = std::vector<int64_t>{50, 2000, 100000}[rng() % 3] * unit;
  // The origin can be negative, so grids whose minimum lies below zero are covered too.
  const int64_t cx = static_cast<int64_t>(rng() % 100000) - 50000;
  for (int i = 0; i < n; ++i) {
    int64_t x = cx + static_cast<int64_t>(rng() % spread), y = static_cast<int64_t>(rng() % spread);
    if (shape == 1) y = 7;                                     // all on one line
    if (shape == 2) x = cx + static_cast<int64_t>(rng() % 3);  // few cells
    f.texts.push_back(point_text(x, y));
  }
  uint32_t id = 1;
  for (const std::string& t : f.texts)
    for (int r = 1 + static_cast<int>(rng() % 2); r > 0; --r) f.lines.push_back({t, id++});
  // Ids are handed out before the shuffle, so the build receives both points and record ids out of
  // order.
  std::shuffle(f.lines.begin(), f.lines.end(), rng);
  return f;
}

// Gives a point, or two points joined by ";" for a box. The corners are drawn independently, so
// the first may be the larger on either axis.
std::string random_query(std::mt19937& rng, const Field& f, int unit) {
  auto near = [&] {
    const DimeCord p(f.texts[rng() % f.texts.size()].c_str(), 10);
    // Queries stay within 40 units of a stored point on each axis. With the half distances of 1 to
    // 20 cells used below, scores then spread over the range instead of being nearly all 0.
    const int64_t d = 40 * static_cast<int64_t>(unit);
    return point_text(p.x + static_cast<int64_t>(rng() % (2 * d)) - d,
                      p.y + static_cast<int64_t>(rng() % (2 * d)) - d);
  };
  return rng() % 2 ? near() : near() + ";" + near();
}

// Works out what a lookup should return by scoring each line on its own, without the tree. The
// limits passed in must match the method's recall options, or the two sides filter differently.
Found expected_of(DimeQuadTreeMethod& m, const Field& f, const char* query, DastOptions::Call call,
                  int min_value, int max_dist) {
  TeraQueryRef q = m.eval(call, query, nullptr);
  std::map<std::string, method_test::Cand> all;
  int best = -1;
  AceAttach arena;
  for (const Line& l : f.lines) {
    DimeCord corner(l.text.c_str(), 10);
    // Normalizing and then scaling snaps the point to its cell's lower-left corner, the text a
    // lookup reports. With zero 0 and unit 100, 250,100 becomes (2,1) and then 200,100.
    corner.normalize(m.zero(), m.unit());
    corner.scale(m.zero(), m.unit());
    const std::string shown = corner.print(&arena);
    const int s = q->compare(l.text.c_str());
    if (s < min_value) continue;
    // Records that share a cell merge into one candidate. Writing the quality again is harmless
    // because the score depends on the cell, not on the raw point inside it.
    method_test::Cand& c = all[shown];
    c.quality = s;
    c.ids.push_back(l.id);
    // Ids arrive in shuffled order and have to be sorted before they can equal those of a lookup.
    std::sort(c.ids.begin(), c.ids.end());
    best = std::max(best, s);
  }
  Found out;
  // The second limit is relative to the best score, so it can only be applied once all lines are
  // scored: with a best of 240 and a max_dist of 30, cells below 210 are dropped.
  for (const auto& [text, c] : all)
    if (c.quality >= best - max_dist) out[text] = c;
  return out;
}

TEST(DimeQuadTreeMethod, LookupAgreesWithBruteForce) {
  std::mt19937 rng(105);
  for (int round = 0; round < 16; ++round) {
    const int unit = std::vector<int>{1, 7, 100}[rng() % 3];
    Field f = random_field(rng, unit);
    const int min_value = std::vector<int>{0, 100, 190, 254}[rng() % 4];
    // Scores run from 0 to 255, so a max_dist of 255 switches the relative limit off.
    const int max_dist = rng() % 2 ? 255 : 30;
    const std::string build =
        rng() % 3 ? "-xunit " + std::to_string(unit) + " -yunit " + std::to_string(unit)
                  : "-xunit 0 -yunit 0";
    // The candidate limit is set far above the number of cells, because the brute force has no
    // such limit.
    const std::string recall = "-num_cands 1000000 -min_value " + std::to_string(min_value) +
                               " -max_dist " + std::to_string(max_dist) + " -half_approx " +
                               std::to_string(1 + rng() % 20) + " -hitcircle_detect " +
                               std::to_string(rng() % 4);
    QuietReporter quiet;
    auto b = method_test::build("quadtree", build.c_str(), recall.c_str(), f.lines);
    if (b.made < 0) continue;  // a chosen grid too fine for the data
    DimeQuadTreeMethod* m = as_quad(b.method.get());
    for (int r = 0; r < 6; ++r) {
      // Uses the unit the method ended up with, which differs from the random one when the build
      // chose its own grid.
      const std::string query = random_query(rng, f, m->unit().x);
      for (DastOptions::Call call : kScanCalls)
        ASSERT_EQ(method_test::lookup(*m, query.c_str(), call),
                  expected_of(*m, f, query.c_str(), call, min_value, max_dist))
            << build << " " << recall << " query '" << query << "' "
            << DastOptions::get_call_string(call);
    }
  }
}

TEST(DimeQuadTreeMethod, RoundTripKeepsAnswersAndMapsTheTree) {
  std::mt19937 rng(7);
  Field f = random_field(rng, 100);
  auto b =
      method_test::build("quadtree", "-xunit 100 -yunit 50",
                         "-num_cands 1000000 -half_approx 3 -hitcircle_complete 2 -half_detect 9",
                         f.lines, IN_INDEX_STORAGE);
  ASSERT_EQ(b.made, 0);
  std::vector<std::string> queries;
  for (int i = 0; i < 10; ++i) queries.push_back(random_query(rng, f, 100));
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*b.method, mode);
    ASSERT_EQ(l.rc, 0);
    DimeQuadTreeMethod* m = as_quad(l.method.get());
    // Reading from a file copies the tree, while loading from a buffer or a mapping leaves it
    // pointing into that memory.
    EXPECT_EQ(m->tree().mapped(), mode != method_test::kFile);
    EXPECT_EQ(m->recall_options(), as_quad(b.method.get())->recall_options());
    // Saving the loaded method must give the same bytes, which also covers state that no lookup
    // shows.
    EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
    for (const std::string& q : queries)
      for (DastOptions::Call call : kScanCalls)
        EXPECT_EQ(method_test::lookup(*l.method, q.c_str(), call),
                  method_test::lookup(*b.method, q.c_str(), call))
            << mode << " " << q;
    AceAttach arena;
    // A random field may hold fewer than 77 records. Both sides must then return null, which is
    // turned into "-" for the comparison.
    for (uint32_t id : {1u, 2u, 77u})
      EXPECT_STREQ(l.method->show(id, &arena) ? l.method->show(id, &arena) : "-",
                   b.method->show(id, &arena) ? b.method->show(id, &arena) : "-");
  }
  // reconfigure takes the recall options of another QUADTREE method.
  DimeQuadTreeMethod other;
  ASSERT_EQ(other.reconfigure(b.method.get()), 0);
  EXPECT_EQ(other.recall_options(), as_quad(b.method.get())->recall_options());
  QuietReporter quiet;
  std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::create("direct"));
  // Options can only be taken from a method of the same type; a direct method is refused.
  EXPECT_EQ(other.reconfigure(direct.get()), -1);
}

TEST(DimeQuadTreeMethod, DamagedBlocksLeaveTheMethodAsConstructed) {
  QuietReporter quiet;
  auto b = method_test::build("quadtree", "", "-half_approx 7",
                              method_test::numbered({"0,0", "250,100", "900,900"}));
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  // The bytes a newly constructed method saves, against which each failed read is compared to show
  // that nothing of the damaged block was kept.
  const std::vector<uint8_t> fresh = method_test::saved(DimeQuadTreeMethod());
  auto read_back = [](std::vector<uint8_t> bytes) {
    return method_test::read_into_fresh<DimeQuadTreeMethod>(std::move(bytes), "-half_approx 3");
  };
  // The undamaged block has to load first; otherwise the failures below would prove nothing about
  // the damage.
  ASSERT_EQ(read_back(good).first, 0);
  // After the magic: stored int 4, zero 8, max 16, unit 24, the tree's tag at 32, its depth 36.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each entry overwrites one byte, lowest byte first within an int. A unit of 100 is stored as 64
  // 00 00 00 in hex, so clearing byte 24 makes the x unit 0, and 0x80 in byte 31 makes the y unit
  // negative.
  const Damage damages[] = {{"unit", 24, 0},        {"unit sign", 31, 0x80}, {"max", 16, 0x40},
                            {"max sign", 23, 0xFF}, {"tree tag", 32, 'X'},   {"depth", 36, 40}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    bytes[d.at] = d.value;
    auto [rc, kept] = read_back(bytes);
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(kept, fresh) << d.what;
  }
  // The options' tag, found from the end: min_value .. hit circles are 12 ints.
  {
    std::vector<uint8_t> bytes = good;
    bytes[bytes.size() - 40] ^= 0x20;
    auto [rc, kept] = read_back(bytes);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(kept, fresh);
  }
  // The cuts fall inside the zero coordinate, right after the tree's depth, in the middle, and one
  // int before the end, so a short block must be noticed at each stage of reading.
  for (size_t cut : {size_t{10}, size_t{40}, good.size() / 2, good.size() - 4}) {
    auto [rc, kept] = read_back(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_EQ(rc, -1) << cut;
    EXPECT_EQ(kept, fresh) << cut;
  }
}

// Instant additions go to the extension at their cell on the leaf level; points outside the
// grid are refused with a warning.
class FakeQuadExt : public DimeQuadTreeMethodExt {
 public:
  // Keeps a copy of the setup so the test can check what the method passed to its extension.
  explicit FakeQuadExt(const Setup& s) : setup(s) {}
  int create() override { return 0; }
  int load() override { return 0; }
  int set_from_limit(unsigned int) override { return 0; }
  int append_item(uint32_t record, int64_t cell) override {
    // One chosen record id stands for a full store, which lets the test see how the method handles
    // an exception from its extension.
    if (record == 666) throw AceException("append_item", "file map full");
    added.emplace_back(record, cell);
    return 0;
  }
  // Adds nothing to the result; it only counts calls, to show whether a lookup consults the
  // extension.
  int find(TeraResult*, const DimeBox&, double, int, const DimeCord&, const DimeCord&) override {
    ++finds;
    return 0;
  }
  // Decodes the cell index kept for the record back into a cell. A negative result from set counts
  // as not found.
  bool point_of(uint32_t record, DimeCord* cell) override {
    for (auto [r, c] : added)
      if (r == record) return cell->set(c) >= 0;
    return false;
  }
  int get_items(uint32_t, uint32_t**, AceAttach*) override { return 0; }
  // Items are numbered from 0 in order of addition, without regard to the leaves of the base tree.
  bool point_at(uint32_t item, DimeCord* cell) override {
    if (item >= added.size()) return false;
    cell->set(added[item].second);
    return true;
  }
  int get_num_items() override { return static_cast<int>(added.size()); }
  uint32_t first_base_id() const override { return setup.first_base_id; }
  uint32_t snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }

  Setup setup;
  std::vector<std::pair<uint32_t, int64_t>> added;
  int finds = 0;
};

TEST(DimeQuadTreeMethod, InstantAdditionsThroughTheExtension) {
  auto b = method_test::build("quadtree", "", "-min_value 0",
                              method_test::numbered({"0,0", "250,100"}), IN_INDEX_STORAGE);
  DimeQuadTreeMethod* m = as_quad(b.method.get());
  {
    CaptureDefault rep;
    // Without an extension the switch must fail with a message, not quietly turn on.
    EXPECT_EQ(m->set_instant_enabled(true), -1);
    EXPECT_EQ(rep.all(), "QuadTree method has no instant extension.\n");
  }
  // The linked extension's factory comes back afterwards, for the tests that use it.
  const DimeQuadTreeMethodExt::Factory linked = DimeQuadTreeMethodExt::factory();
  DimeQuadTreeMethodExt::set_factory(
      [](const DimeQuadTreeMethodExt::Setup& s) -> DimeQuadTreeMethodExt* {
        return new FakeQuadExt(s);
      });
  // The base holds records 1 and 2, so the first instant record is 3.
  ASSERT_EQ(m->instant_extend(nullptr, 3, SCANNABLE | IN_INDEX_STORAGE), 0);
  // The factory is needed only while instant_extend creates the extension, so it can be put back
  // here.
  DimeQuadTreeMethodExt::set_factory(linked);
  auto* ext = static_cast<FakeQuadExt*>(m->extension);
  EXPECT_EQ(ext->setup.leaf_count, 2u);
  EXPECT_EQ(ext->setup.first_base_id, 3u);
  EXPECT_TRUE(ext->setup.reverse);
  EXPECT_EQ(ext->setup.depth, 3);
  ASSERT_EQ(m->set_instant_enabled(true), 0);
  EXPECT_EQ(m->add_instant_item(3, "150,50", nullptr), 3);
  ASSERT_EQ(ext->added.size(), 1u);
  // 150,50 lies in cell (1,0). Its index is taken at level 2, the leaf level of a tree of depth 3,
  // so that it can be compared with the leaves.
  EXPECT_EQ(ext->added[0].second, DimeCord(1, 0).get_index(2));
  CaptureReporter rep;
  // 300 divided by 100 is cell 3, one past the largest x cell 2. The grid is fixed at build time
  // and does not grow for instant points.
  EXPECT_EQ(m->add_instant_item(4, "300,0", &rep), -1);
  EXPECT_EQ(m->add_instant_item(5, "-100,0", &rep), -1);
  EXPECT_EQ(rep.all(),
            "Coordinate (3,0) lies outside of grid: min=(0,0), max=(2,1)\n"
            "Coordinate (-1,0) lies outside of grid: min=(0,0), max=(2,1)\n");
  EXPECT_EQ(ext->added.size(), 1u);
  rep.clear();
  // The exception must not leave add_instant_item: it becomes -1 and a report, and the extension's
  // list stays as it was.
  EXPECT_EQ(m->add_instant_item(666, "0,0", &rep), -1);
  EXPECT_NE(rep.all().find("file map full"), std::string::npos) << rep.all();
  EXPECT_EQ(ext->added.size(), 1u);
  AceAttach arena;
  EXPECT_STREQ(m->show(3, &arena), "100,0");
  // Items of the extension follow those of the base: with two leaves, item 2 is the extension's
  // item 0, and the total is 3.
  EXPECT_STREQ(m->get_item(2, &arena), "100,0");
  EXPECT_EQ(m->get_num_items(), 3);
  method_test::lookup(*m, "0,0", DastOptions::APPROX);
  EXPECT_EQ(ext->finds, 1);
  m->set_instant_enabled(false);
  // Switching instant off keeps the extension attached but takes it out of lookups, so the count
  // stays at 1.
  method_test::lookup(*m, "0,0", DastOptions::APPROX);
  EXPECT_EQ(ext->finds, 1);
}

// A base field of positions: built from its word list, written, mapped back and scanned.
TEST(DimeQuadTreeMethod, FieldBuiltSavedMappedAndScanned) {
  std::mt19937 rng(15);
  Field f = random_field(rng, 100);
  TempDir dir;
  {
    std::FILE* list = std::fopen(dir.file("pos.tera").c_str(), "w");
    ASSERT_NE(list, nullptr);
    // One record per line: the id as eight hex digits, a tab, then the position text.
    for (const Line& l : f.lines) std::fprintf(list, "%08x\t%s\n", l.id, l.text.c_str());
    std::fclose(list);
  }
  DastBaseField built;
  EXPECT_SETUP(built.set_name("pos"));
  built.set_type(SCANNABLE);
  auto* made = new DimeQuadTreeMethod();
  // The options are set before the method is handed to the field, so they are part of what is
  // built and dumped.
  EXPECT_SETUP(made->configure_recall_options("-num_cands 1000000 -half_approx 2"));
  EXPECT_SETUP(built.reconfigure(made));
  QuietReporter quiet;
  ASSERT_EQ(built.make_method(dir.path().c_str(), IN_INDEX_STORAGE, nullptr), 0);
  const std::string path = dir.file("pos.acc");
  ASSERT_GE(built.dump_method(path.c_str(), nullptr), 0);

  DastBaseField loaded;
  EXPECT_SETUP(loaded.set_name("pos"));
  loaded.set_type(SCANNABLE);
  // A method with default options goes in, whose APPROX half distance is 100. The value 2 expected
  // below must therefore come from the saved file.
  EXPECT_SETUP(loaded.reconfigure(new DimeQuadTreeMethod()));
  ASSERT_EQ(loaded.load_method(path.c_str(), AceWrap::kMap, nullptr), 0);
  auto* m = as_quad(loaded.method());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->tree().mapped());
  for (int r = 0; r < 20; ++r) {
    const std::string query = random_query(rng, f, 100);
    std::unique_ptr<TeraScanGraph> graph(
        loaded.full_scan(query.c_str(), DastOptions::APPROX, 0, nullptr));
    ASSERT_NE(graph, nullptr);
    // Brute force over the data file: every record whose point lies within the distance that
    // still reaches the minimum quality.
    const DimeBox box(query.c_str());
    std::vector<uint32_t> expected;
    for (const Line& l : f.lines) {
      DimeBox cell(l.text.c_str());
      cell.normalize(m->zero(), m->unit());
      // Boxify widens the point's cell to its full extent, while the query is only normalized.
      // Doing the same to the query would shorten the distances and accept too many records.
      cell.boxify();
      DimeBox target = box;
      target.normalize(m->zero(), m->unit());
      // Both boxes are in cells by now, so the squared separation fits a half distance of 2 cells.
      // The two sides must be normalized with the loaded grid's own zero and unit.
      if (DimeCord::dist2cred(static_cast<double>(cell.sep_sqrd(target)),
                              DimeCord::half_dist_sigma(2), 0) >= 190)
        expected.push_back(l.id);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<uint32_t> got;
    // The scan groups records by cell while the brute force lists them singly, so the candidates
    // are flattened to plain ids before sorting and comparing.
    for (const auto& [text, c] : method_test::found_of(method_test::result_of(graph.get())))
      got.insert(got.end(), c.ids.begin(), c.ids.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << query;
  }
}

}  // namespace
