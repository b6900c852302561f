// GEOMETRIC and PREMISE fields in a real base: built (nothing to index), saved, loaded mapped,
// and every record scored with the field's evaluation query, as the record layer scores the
// fields of these methods. The records kept are those a plain scoring of the data keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/address/dime_premise_method.h"
#include "kernel/dime/geo/dime_geo_method.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"

namespace {

struct Record {
  int x, y;
  std::string house;
};

// The geometric quality from its definition (unit 100, half distances 100/500/1000, no hit
// circle; EXACT: inside only).
int plain_geo(const Record& r, int x0, int y0, int x1, int y1, DastOptions::Call call) {
  auto gap = [](int v, int lo, int hi) {
    return v > hi ? (v - hi) / 100.0 : v < lo ? (lo - v) / 100.0 : 0.0;
  };
  const double d2 = std::pow(gap(r.x, x0, x1), 2) + std::pow(gap(r.y, y0, y1), 2);
  if (d2 <= 0) return 255;
  const double half = call == DastOptions::EXACT      ? 0
                      : call == DastOptions::COMPLETE ? 500
                      : call == DastOptions::DETECT   ? 1000
                                                      : 100;
  if (half == 0) return 0;
  const int q = static_cast<int>(255 * std::exp(-d2 / (half * half / 0.69314718)));
  return q == 255 ? 254 : q;
}

// The premise quality of the default options for a query that is a plain odd number: the
// number itself (255), an extension of it (235), a range holding it (255 by parity, 225 not),
// anything else 0. EXACT scores only the number itself.
int plain_house(const std::string& house, int number, DastOptions::Call call) {
  int n = 0, end = 0;
  char sign = 0, ext = 0;
  const int fields = std::sscanf(house.c_str(), "%d%c%d", &n, &sign, &end);
  if (fields == 1) return n == number ? 255 : 0;
  if (fields == 2) {
    ext = sign;
    if (n != number) return 0;
    return call == DastOptions::EXACT ? 0 : ext ? 235 : 255;
  }
  if (number < n || number > end) return 0;
  const int parity = sign == '!' ? 2 : sign == '%' ? 1 : sign == '*' ? 3 : (n % 2 ? 1 : 2);
  const bool agree = (parity & (number % 2 ? 1 : 2)) != 0;
  if (call == DastOptions::EXACT) return agree ? 255 : 0;
  return agree ? 255 : 225;
}

TEST(DimeEvalMethodBase, EveryRecordScoresAsAPlainScoringOfTheData) {
  std::mt19937 rng(116);
  std::uniform_int_distribution<int> coord(-20000, 20000), number(1, 30), form(0, 5), width(1, 8);
  std::vector<Record> records;
  std::string tsv;
  const char signs[] = {'-', '!', '%', '*'};
  for (int i = 0; i < 300; ++i) {
    Record r{coord(rng), coord(rng), ""};
    const int n = number(rng);
    switch (form(rng)) {
      case 0:
      case 1:
        r.house = std::to_string(n);
        break;
      case 2:
        r.house = std::to_string(n) + static_cast<char>('a' + n % 4);
        break;
      default:
        r.house = std::to_string(n) + signs[rng() % 4] + std::to_string(n + width(rng));
    }
    tsv += std::to_string(i + 1) + "\t" + std::to_string(r.x) + "," + std::to_string(r.y) + "\t" +
           r.house + "\n";
    records.push_back(r);
  }
  std::vector<built_base::FieldSpec> fields(3);
  fields[0].name = "ID";
  fields[1].name = "POS";
  fields[1].method = "GEOMETRIC";
  fields[1].configure = true;
  fields[2].name = "HOUSE";
  fields[2].method = "PREMISE";
  fields[2].configure = true;
  CaptureReporter rep;
  built_base::Options options;
  options.reporter = &rep;
  built_base::Built b = built_base::build(tsv, fields, options);
  ASSERT_EQ(b.rc, 0) << rep.all();
  auto* pos = dynamic_cast<DastBaseField*>(b.loaded->get_field(1));
  auto* house = dynamic_cast<DastBaseField*>(b.loaded->get_field(2));
  ASSERT_NE(pos, nullptr);
  ASSERT_NE(house, nullptr);
  ASSERT_NE(dynamic_cast<DimeGeoMethod*>(pos->method()), nullptr);
  ASSERT_NE(dynamic_cast<DimePremiseMethod*>(house->method()), nullptr);
  // Nothing to scan: the base says so, both fields are no longer scannable (so the session
  // layer scores their values), and a scan of either gives no graph and no error line.
  EXPECT_NE(rep.all().find("No Primary access for method."), std::string::npos) << rep.all();
  for (const DastBase* base : {b.built.get(), b.loaded.get()})
    for (int f : {1, 2}) EXPECT_EQ(base->get_field_type(f) & SCANNABLE, 0) << f;
  {
    CaptureDefault quiet;
    EXPECT_EQ(
        std::unique_ptr<TeraScanGraph>(pos->full_scan("0,0", DastOptions::APPROX, 0, nullptr)),
        nullptr);
    EXPECT_EQ(
        std::unique_ptr<TeraScanGraph>(house->full_scan("13", DastOptions::APPROX, 0, nullptr)),
        nullptr);
    EXPECT_EQ(quiet.all(), "");
  }

  const DastOptions::Call calls[] = {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE,
                                     DastOptions::DETECT};
  AceAttach arena;
  // The records a field's query keeps (quality above 0), with their qualities.
  auto kept = [&](DastBaseField* f, const char* query, DastOptions::Call call) {
    std::map<uint32_t, int> out;
    TeraQueryRef q = f->eval(query, call, 0, nullptr);
    EXPECT_TRUE(q);
    if (!q) return out;
    for (uint32_t r = 1; r <= records.size(); ++r) {
      const char* value = f->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
      const int quality = q->compare(value);
      if (quality > 0) out[r] = quality;
    }
    arena.release();
    return out;
  };
  for (DastOptions::Call call : calls) {
    // A box, given by three points.
    std::map<uint32_t, int> expected;
    for (uint32_t r = 1; r <= records.size(); ++r) {
      const int q = plain_geo(records[r - 1], -3000, -1000, 4000, 2500, call);
      if (q > 0) expected[r] = q;
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(kept(pos, "-3000,2500;4000,-1000;0,0", call), expected)
        << DastOptions::get_call_string(call);
    for (int number : {13, 7}) {
      std::map<uint32_t, int> houses;
      for (uint32_t r = 1; r <= records.size(); ++r) {
        const int q = plain_house(records[r - 1].house, number, call);
        if (q > 0) houses[r] = q;
      }
      EXPECT_FALSE(houses.empty());
      EXPECT_EQ(kept(house, std::to_string(number).c_str(), call), houses)
          << number << " " << DastOptions::get_call_string(call);
    }
  }
}

}  // namespace
