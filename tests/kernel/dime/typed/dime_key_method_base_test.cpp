// The integer and floating-point key methods inside a record base: built from the base's word
// lists, saved into the base file, loaded mapped, and asked through the field's recall.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_double.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"

namespace {

// DETECT2 has no scoring rule of its own: the test maps it to APPROX before computing the expected
// qualities.
constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT, DastOptions::APPROX,
                                        DastOptions::COMPLETE, DastOptions::DETECT,
                                        DastOptions::DETECT2};

// The same random rows held twice: as numbers for the expected answers, and as the text the base
// is built from. Position r in both vectors must stay line r of the text, because the test turns
// positions into record ids.
struct Records {
  std::vector<long long> customer;  // record r + 1 is line r
  std::vector<double> amount;
  std::string tsv;
};

// Writes four tab-separated columns per row: row number, customer, amount, and the customer again.
// Amounts are drawn as whole cents, so the two printed decimals read back as the same double:
// 12345 / 100.0 and the text 123.45 give one value, which lets amounts be compared with ==.
Records make_records(std::mt19937& rng, int n) {
  Records r;
  std::ostringstream tsv;
  for (int i = 0; i < n; ++i) {
    // Most customer numbers near 4711, some far away; amounts in cents up to 500.
    const long long c = rng() % 5 ? 4650 + static_cast<long long>(rng() % 140)
                                  : static_cast<long long>(rng() % 100000);
    const double a = static_cast<double>(1 + rng() % 50000) / 100.0;
    r.customer.push_back(c);
    r.amount.push_back(a);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", a);
    tsv << i << "\t" << c << "\t" << amount << "\t" << c << "\n";
  }
  r.tsv = tsv.str();
  return r;
}

// Record id -> quality of a resolved recall of the field.
std::map<uint32_t, int> records_of(const DastBaseField& field, const char* query,
                                   DastOptions::Call call, int* min_value) {
  std::unique_ptr<TeraScanGraph> graph(
      field.full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
  std::map<uint32_t, int> got;
  // Without a result the map is empty and *min_value stays as the caller set it.
  const TeraResult* result = method_test::result_of(graph.get());
  if (!result) return got;
  *min_value = result->min_value;
  for (auto it = result->begin(); it != result->end(); ++it) {
    const uint32_t* ids = nullptr;
    const int n = it->get(&ids);
    // A candidate can carry several record ids. Should a record turn up under more than one
    // candidate, max keeps its best quality; a new map entry starts at 0.
    for (int i = 0; i < n; ++i) got[ids[i]] = std::max<int>(got[ids[i]], it.group().qual);
  }
  return got;
}

// Plain qualities with the default recall options (factor 100, no compression; LINEAR, 100).
int customer_quality(long long low, long long high, long long key, DastOptions::Call call) {
  // With the range 4711 to 4720, key 4700 lies 11 below and gets 244 for APPROX and COMPLETE but
  // 255 for DETECT. Key 4730 lies 10 above and gets 245, or 255 for COMPLETE. EXACT gives 0 to
  // both.
  if (key >= low && key <= high) return 255;
  if (call == DastOptions::EXACT) return 0;
  if (key < low && call == DastOptions::DETECT) return 255;
  if (key > high && call == DastOptions::COMPLETE) return 255;
  return static_cast<int>(std::max<long long>(0, 255 - (key < low ? low - key : key - high)));
}

// Same rules for a single number, but a whole unit of distance costs 100 points: 0.25 away leaves
// about 230, and from about 2.55 on the quality is 0. The cast truncates, so a rounding error in
// the last bit can turn 230 into 229; rewriting the formula may change expected values.
int amount_quality(double query, double value, DastOptions::Call call) {
  if (value == query) return 255;
  if (call == DastOptions::EXACT) return 0;
  if (value < query && call == DastOptions::DETECT) return 255;
  if (value > query && call == DastOptions::COMPLETE) return 255;
  const double q = 255 - std::fabs(query - value) * 100.0;
  return q <= 0 ? 0 : static_cast<int>(q);
}

TEST(DimeKeyMethodBase, CustomerAndAmountFieldsAnswerLikeAPlainScan) {
  std::mt19937 rng(4711);
  const Records data = make_records(rng, 400);
  // A position in this list is both the column in the text and the index given to get_field()
  // below, so the order must follow make_records().
  std::vector<built_base::FieldSpec> fields(4);
  fields[0].name = "ID";
  fields[1].name = "CUSTOMER";
  fields[1].method = "DIRECT";
  fields[1].configure = true;
  fields[2].name = "AMOUNT";
  fields[2].method = "DOUBLE";
  fields[2].configure = true;
  fields[3].name = "REFERENCE";
  fields[3].method = "DIRECT";
  fields[3].build_options = "-secondary";
  CaptureReporter rep;
  built_base::Options options;
  options.reporter = &rep;
  built_base::Built b = built_base::build(data.tsv, fields, options);
  ASSERT_EQ(b.rc, 0);
  // The secondary field builds nothing; the base says so and goes on.
  EXPECT_NE(rep.all().find("No Primary access for method."), std::string::npos);

  auto* customer = dynamic_cast<DastBaseField*>(b.loaded->get_field(1));
  auto* amount = dynamic_cast<DastBaseField*>(b.loaded->get_field(2));
  ASSERT_NE(customer, nullptr);
  ASSERT_NE(amount, nullptr);
  auto* direct = dynamic_cast<DimeDirectMethod*>(customer->method());
  auto* floating = dynamic_cast<DimeDoubleMethod*>(amount->method());
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(floating, nullptr);
  // Read from the mapped base file: the key arrays stay in the mapping.
  EXPECT_TRUE(floating->keys_mapped());
  EXPECT_TRUE(direct->dense_array().key_count == 0 || direct->dense_array().mapped());

  for (DastOptions::Call call : kCalls) {
    for (const char* query : {"4711;4720", "4711", "4800;4700", "99999"}) {
      // strtoll stops at the semicolon, and an upper end below the lower one is lifted to it:
      // 4800;4700 is expected to mean the single key 4800.
      long long low = std::strtoll(query, nullptr, 10), high = low;
      if (const char* semi = std::strchr(query, ';'))
        high = std::max(low, std::strtoll(semi + 1, nullptr, 10));
      // If the recall gives no result this stays 0, every record then meets the threshold, and the
      // comparison with the empty answer fails.
      int min_value = 0;
      const std::map<uint32_t, int> got = records_of(*customer, query, call, &min_value);
      std::map<uint32_t, int> expected;
      const DastOptions::Call as = call == DastOptions::DETECT2 ? DastOptions::APPROX : call;
      for (size_t r = 0; r < data.customer.size(); ++r) {
        const int q = customer_quality(low, high, data.customer[r], as);
        // The result's own final threshold decides which records are expected.
        if (q >= min_value) expected[static_cast<uint32_t>(r + 1)] = q;
      }
      EXPECT_EQ(got, expected) << query << " " << DastOptions::get_call_string(call);
      // Two empty maps would also be equal, so one query must be known to have real matches.
      if (std::string(query) == "4711;4720" && call == DastOptions::EXACT)
        EXPECT_FALSE(expected.empty());
    }
    for (int i = 0; i < 4; ++i) {
      // Near a stored amount: a quarter above it.
      const double query = data.amount[rng() % data.amount.size()] + 0.25;
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", query);
      int min_value = 0;
      const std::map<uint32_t, int> got = records_of(*amount, text, call, &min_value);
      std::map<uint32_t, int> expected;
      const DastOptions::Call as = call == DastOptions::DETECT2 ? DastOptions::APPROX : call;
      for (size_t r = 0; r < data.amount.size(); ++r) {
        // Scores against the parsed text, not `query`: the recall sees only the two decimals, and
        // the sum can differ from that number in its last bits.
        const int q = amount_quality(std::atof(text), data.amount[r], as);
        if (q >= min_value) expected[static_cast<uint32_t>(r + 1)] = q;
      }
      // A quarter above a stored amount need not be a stored amount itself, so EXACT may rightly
      // find nothing.
      if (call != DastOptions::EXACT) EXPECT_FALSE(expected.empty());
      EXPECT_EQ(got, expected) << text << " " << DastOptions::get_call_string(call);
    }
  }

  // The methods read from the base file answer as the built ones.
  auto* built_customer = dynamic_cast<DastBaseField*>(b.built->get_field(1));
  auto* built_amount = dynamic_cast<DastBaseField*>(b.built->get_field(2));
  ASSERT_NE(built_customer, nullptr);
  ASSERT_NE(built_amount, nullptr);
  EXPECT_EQ(method_test::saved(*direct), method_test::saved(*built_customer->method()));
  EXPECT_EQ(method_test::saved(*floating), method_test::saved(*built_amount->method()));
  // These lookups go straight to the methods, without the field recall used above. Numbers from
  // 4600 to 4849 surround the dense block of customers, and every third query is a range whose
  // second number may be the smaller one.
  for (int i = 0; i < 30; ++i) {
    const std::string c = std::to_string(4600 + rng() % 250) +
                          (i % 3 ? "" : ";" + std::to_string(4600 + rng() % 250));
    // Adds 0 to 0.4 in steps of 0.1, so every fifth query hits a stored amount itself.
    const std::string a = std::to_string(data.amount[rng() % data.amount.size()] + 0.1 * (i % 5));
    for (DastOptions::Call call : kCalls) {
      EXPECT_EQ(method_test::lookup(*direct, c.c_str(), call),
                method_test::lookup(*built_customer->method(), c.c_str(), call))
          << c;
      EXPECT_EQ(method_test::lookup(*floating, a.c_str(), call),
                method_test::lookup(*built_amount->method(), a.c_str(), call))
          << a;
    }
  }
}

}  // namespace
