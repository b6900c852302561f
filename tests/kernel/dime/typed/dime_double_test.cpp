/*
 * Tests the DOUBLE method: how numeric keys are built, scored, printed, saved and reloaded, and
 * how lookup answers agree with its scoring. Methods are made by method_test::build from numbered
 * value lines and queried through lookup, whose answer maps a key's printed text to a quality and
 * record ids. Fixed cases pin hand-computed qualities, while the randomized tests draw a Field and
 * let check_oracle compare lookup with what expected_of derives from the method's own evaluation
 * query. Detect levels, tracer values and the default reporter are state outside the method, so
 * tests that change them reset them.
 */
#include "kernel/dime/typed/dime_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;
using Levels = DetectModeResource<DimeDoubleRecallOptions>;

// The calls check_oracle runs for each query. The numbered detect levels among them use the
// method's own options only while no level is set, so a level left over from another test would
// change the expected answers.
constexpr DastOptions::Call kAllCalls[] = {
    DastOptions::EMPTY,   DastOptions::ARRAYOP,   DastOptions::EXACT,      DastOptions::COMPLETE,
    DastOptions::APPROX,  DastOptions::DETECT,    DastOptions::DETECT0,    DastOptions::DETECT5,
    DastOptions::DETECT9, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

// Gives null when m is of another type; callers here use the result directly, so they must pass a
// DOUBLE method.
DimeDoubleMethod* as_double(DastBaseMethod* m) {
  return dynamic_cast<DimeDoubleMethod*>(m);
}

TEST(DimeDouble, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("double"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "DOUBLE");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("DOUBL")));
  EXPECT_NE(dast_build_options_parser("DOUBLE", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("DOUBLE", nullptr), nullptr);
  EXPECT_EQ(DimeDoubleMethod_init(), 1);
  // The factor is held as a hundredth of its option value: 100.0 here is what "-factor 10000"
  // would set.
  EXPECT_EQ(as_double(m.get())->recall_options().factor, 100.0);
}

// Keys {1.0, 2.0, 2.5}, one record each (ids 1, 2, 3).
TEST(DimeDouble, CasesOverThreeKeys) {
  struct Case {
    const char* query;
    DastOptions::Call call;
    Found expected;
  };
  // With factor 100 a linear distance costs 100 points per unit: 2.25 to 2.0 is 0.25, so 255 - 25
  // = 230, and 2.25 to 1.0 gives 255 - 125 = 130. COMPLETE gives 255 to keys at or above the query
  // and DETECT to keys at or below it; the other side still loses by distance. "3 ; 1" shows that
  // a range may name its bounds in either order and with blanks.
  const Case cases[] = {
      {"2.25",
       DastOptions::APPROX,
       {{"2.0000", {230, {2}}}, {"2.5000", {230, {3}}}, {"1.0000", {130, {1}}}}},
      {"2.25",
       DastOptions::COMPLETE,
       {{"2.5000", {255, {3}}}, {"2.0000", {230, {2}}}, {"1.0000", {130, {1}}}}},
      {"2.25",
       DastOptions::DETECT,
       {{"1.0000", {255, {1}}}, {"2.0000", {255, {2}}}, {"2.5000", {230, {3}}}}},
      {"2.25", DastOptions::EXACT, {}},
      {"3 ; 1",
       DastOptions::EXACT,
       {{"1.0000", {255, {1}}}, {"2.0000", {255, {2}}}, {"2.5000", {255, {3}}}}},
      {"2.5", DastOptions::EXACT, {{"2.5000", {255, {3}}}}},
      {"abc", DastOptions::APPROX, {}},
      {"3",
       DastOptions::APPROX,
       {{"2.5000", {205, {3}}}, {"2.0000", {155, {2}}}, {"1.0000", {55, {1}}}}},
      {"3",
       DastOptions::DETECT,
       {{"2.5000", {255, {3}}}, {"2.0000", {255, {2}}}, {"1.0000", {255, {1}}}}},
      {"0.5;1",
       DastOptions::COMPLETE,
       {{"2.5000", {255, {3}}}, {"2.0000", {255, {2}}}, {"1.0000", {255, {1}}}}},
  };
  // The qualities in full: no minimum.
  auto b = method_test::build("double", "", "-min_value 0",
                              method_test::numbered({"1.0", "2.0", " 2.5 "}));
  // Three keys also means that the blanks around " 2.5 " did not turn it into key 0.
  ASSERT_EQ(b.made, 3);
  for (const Case& c : cases) {
    EXPECT_EQ(method_test::lookup(*b.method, c.query, c.call), c.expected)
        << c.query << " " << DastOptions::get_call_string(c.call);
    // The evaluation query must score a key's printed text exactly as lookup scored the stored
    // key.
    TeraQueryRef q = b.method->eval(c.call, c.query, nullptr);
    for (const auto& [text, cand] : c.expected) EXPECT_EQ(q->compare(text.c_str()), cand.quality);
  }
  // A query that is no number scores 0 against everything, even against its own text.
  TeraQueryRef q = b.method->eval(DastOptions::APPROX, "abc", nullptr);
  EXPECT_EQ(q->compare("2.0"), 0);
  EXPECT_EQ(q->compare("abc"), 0);
}

TEST(DimeDouble, DistanceFunctionsAndPrinting) {
  DimeDoubleMethod::Scoring logs{DimeDoubleRecallOptions::DIFF_OF_LOGS, 100.0, 0.0};
  // The logarithm is natural and the quality is cut, not rounded: ln(100/10) = 2.3026, times 100
  // is 230.26, and 255 - 230.26 = 24.74 becomes 24.
  EXPECT_EQ(DimeDoubleMethod::compare(10, 10, 100, DimeDoubleMethod::EVAL_APPROX, logs), 24);
  auto b = method_test::build("double", "", "-function DIFF_OF_LOGS -factor 10000 -min_value 0",
                              method_test::numbered({"100", "10"}));
  EXPECT_EQ(method_test::lookup(*b.method, "10", DastOptions::APPROX)["100.0000"].quality, 24);
  DimeDoubleMethod::Scoring root{DimeDoubleRecallOptions::SQRT_OF_DIFF, 100.0, 0.0};
  // The root is taken before the factor: sqrt(0.25) = 0.5 costs 50 points, so 205, where a linear
  // distance would give 230.
  EXPECT_EQ(DimeDoubleMethod::compare(1, 1, 1.25, DimeDoubleMethod::EVAL_APPROX, root), 205);
  // A bound at or below smallest scores 0 under DIFF_OF_LOGS.
  DimeDoubleMethod::Scoring above{DimeDoubleRecallOptions::DIFF_OF_LOGS, 100.0, 1.5};
  EXPECT_EQ(DimeDoubleMethod::compare(1.5, 2.0, above), 0);
  // A NaN value compares false with both bounds, so it needs a defined result: 0, even for a
  // one-sided evaluation.
  EXPECT_EQ(DimeDoubleMethod::compare(1, 1, NAN, DimeDoubleMethod::EVAL_HIGHER, root), 0);
  EXPECT_EQ(DimeDoubleRecallOptions::get_eval_mode("SQRT_OF_DIFF"), 2);
  // An unknown function name yields mode 0 and not an error, so a caller cannot tell it from a
  // valid name by this result.
  EXPECT_EQ(DimeDoubleRecallOptions::get_eval_mode("other"), 0);

  AceAttach arena;
  DimeDoubleRecallOptions opts;
  EXPECT_STREQ(opts.print(2.5, &arena), "2.5000");
  EXPECT_STREQ(opts.print(3.14159, &arena), "3.1416");
  EXPECT_STREQ(opts.print(12.5, &arena), "12.5000");
  ASSERT_EQ(opts.apply("-min_int_place 3 -num_dec_place 1", nullptr), 0);
  // The zero padding fills a total width of 3 + 1 + 1 = 5 characters, the point included, hence
  // "002.5".
  EXPECT_STREQ(opts.print(2.5, &arena), "002.5");
  ASSERT_EQ(opts.apply("-num_dec_place 100 -min_int_place 100", nullptr), 0);
  EXPECT_EQ(std::strlen(opts.print(-1.7e308, &arena)), 411u);  // sign, 309 digits, point, 100
  QuietReporter quiet;
  // A copy from before the refused texts; a failed apply must leave no option half changed.
  const DimeDoubleRecallOptions before = opts;
  EXPECT_EQ(opts.apply("-num_dec_place 101", nullptr), -1);
  EXPECT_EQ(opts.apply("-factor -1", nullptr), -1);
  EXPECT_EQ(opts.apply("-bogus 1", nullptr), -1);
  EXPECT_EQ(opts, before);
}

// Key texts are printed without printf; they must be what "%0*.*f" gives.
TEST(DimeDouble, PrintAgreesWithPrintf) {
  std::mt19937_64 rng(25);
  AceAttach arena;
  const double specials[] = {0.0,      -0.0,   0.5,       -0.5,     2.5,       0.125, 1e300,
                             -1.7e308, 5e-324, 999.99995, INFINITY, -INFINITY, NAN};
  for (int round = 0; round < 4000; ++round) {
    DimeDoubleRecallOptions opts;
    opts.min_int_place = static_cast<int32_t>(rng() % 12);
    // Two draws in three stay at 0 to 7 places, the usual sizes; the rest go up to the limit of
    // 100.
    opts.num_dec_place = static_cast<int32_t>(rng() % 3 ? rng() % 8 : rng() % 101);
    double v;
    switch (rng() % 4) {
      case 0:
        v = specials[rng() % std::size(specials)];
        break;
      case 1:
        // Thousandths from -1000 to 999.999, which exercise rounding when fewer than three places
        // are printed.
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000000) - 1000000) / 1000.0;
        break;
      case 2:
        v = std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 80) - 60);
        break;
      default: {
        // Raw bits reach subnormals, huge values, infinities and NaNs that arithmetic draws would
        // hardly produce.
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
      }
    }
    char expected[1100];
    // The width counts one character for the point even when no decimals are printed. With 3
    // integer places and 0 decimals it is 4, so 7 becomes "0007", and the printer has to follow
    // that too.
    const int n = std::snprintf(expected, sizeof expected, "%0*.*f",
                                opts.min_int_place + opts.num_dec_place + 1, opts.num_dec_place, v);
    const char* got = opts.print(v, &arena);
    if (n >= 1024) {
      EXPECT_EQ(got, nullptr) << v;
    } else {
      ASSERT_NE(got, nullptr) << v;
      ASSERT_STREQ(got, expected) << v << " " << opts.min_int_place << " " << opts.num_dec_place;
    }
  }
}

TEST(DimeDouble, BuildRefusesValuesAtOrBelowSmallest) {
  CaptureReporter rep;
  // Messages may go to the default reporter as well as to the one passed in. The old default is
  // restored right after the build, before rep goes out of scope.
  AceReporter* previous = AceReporter::use_default();
  rep.set_as_default();
  auto b =
      method_test::build("double", "", nullptr, method_test::numbered({"2", "7.25x"}), 0, &rep);
  previous->set_as_default();
  // "7.25x" is read as key 0, and 0 is not above the default smallest of 0, so that one value
  // fails the whole build.
  EXPECT_EQ(b.made, -1);
  const std::string all = rep.all();
  EXPECT_NE(all.find("'7.25x' not double, using key 0.000000 \n"), std::string::npos) << all;
  EXPECT_NE(all.find("Key 0.000000 is smaller than or equal the minimal value 0.000000"),
            std::string::npos)
      << all;
  // Nothing of the failed build is kept.
  EXPECT_EQ(as_double(b.method.get())->key_count(), 0);
  // The bound itself is excluded: a key of 1.5 is refused when smallest is 1.5.
  auto s =
      method_test::build("double", "-smallest 1.5", nullptr, method_test::numbered({"2", "1.5"}));
  EXPECT_EQ(s.made, -1);
  // With smallest at -10 key 0 is allowed, so an unreadable value no longer stops the build.
  auto ok =
      method_test::build("double", "-smallest -10", nullptr, method_test::numbered({"0", "nan"}));
  EXPECT_EQ(ok.made, 1);  // "nan" is no number: key 0 like the empty value
  // Blanks around the number are dropped, a blank inside ends it.
  CaptureReporter blanks;
  auto spaced =
      method_test::build("double", "-smallest -10", nullptr,
                         method_test::numbered({"\t4.5\n", "3.5 x", "  ", "1e2"}), 0, &blanks);
  // The keys are 4.5, 0 and 100: "3.5 x" and the blank value both become 0 and share one key.
  EXPECT_EQ(spaced.made, 3);
  EXPECT_NE(blanks.all().find("'3.5 x' not double, using key 0.000000 \n"), std::string::npos);
  // The value with a tab and a newline around it must not be reported as unreadable.
  EXPECT_EQ(blanks.all().find("'4.5"), std::string::npos);
  EXPECT_EQ(method_test::lookup(*spaced.method, "4.5", DastOptions::EXACT),
            (Found{{"4.5000", {255, {1}}}}));
}

// Key sets of multiples of 1/100 (exact in their printed texts), in several spreads.
struct Field {
  // Distinct and ascending, since random_field fills it from an ordered set; records holds the
  // same keys by printed text, with their ids ascending.
  std::vector<double> keys;
  std::vector<Line> lines;
  std::map<std::string, std::vector<uint32_t>> records;
};

// Four decimals match the method's default key text, so these strings can serve as expected lookup
// texts.
std::string text_of(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", v);
  return buffer;
}

// Draws 1 to 300 values and gives each distinct one 1 to 3 records with consecutive ids. The
// narrow spread of 300 hundredths makes close neighbours and repeated draws, the widest reaches
// about a million.
Field random_field(std::mt19937& rng, double smallest) {
  std::set<long long> hundredths;
  const int n = 1 + static_cast<int>(rng() % 300);
  const long long spread = std::vector<long long>{300, 10000, 100000000}[rng() % 3];
  // One hundredth above the bound, because a key equal to smallest would make the build fail: 1.5
  // gives 151, so the least key is 1.51.
  const long long base = static_cast<long long>(smallest * 100) + 1;
  for (int i = 0; i < n; ++i) hundredths.insert(base + static_cast<long long>(rng() % spread));
  Field f;
  uint32_t id = 1;
  for (long long h : hundredths) {
    f.keys.push_back(static_cast<double>(h) / 100.0);
    for (int r = 1 + static_cast<int>(rng() % 3); r > 0; --r) {
      f.records[text_of(f.keys.back())].push_back(id);
      f.lines.push_back({text_of(f.keys.back()), id++});
    }
  }
  // The ids were handed out in key order, so the lines are mixed to keep the build from receiving
  // sorted input.
  std::shuffle(f.lines.begin(), f.lines.end(), rng);
  return f;
}

// Makes a query on a key, beside one, a range with or without blanks, or a text that is no number.
// The bounds of a range are drawn independently, so reversed ranges occur as well.
std::string random_query(std::mt19937& rng, const Field& f) {
  auto near = [&] {
    const double k = f.keys[rng() % f.keys.size()];
    // The offset runs from -3.00 to 2.99, so a query can fall between keys, outside them all, or
    // at or below the smallest allowed value.
    return k + (static_cast<double>(rng() % 600) - 300) / 100.0;
  };
  switch (rng() % 5) {
    case 0:
      return text_of(f.keys[rng() % f.keys.size()]);
    case 1:
      return text_of(near());
    case 2:
      return text_of(near()) + " ; " + text_of(near());
    case 3:
      return text_of(near()) + ";" + text_of(near());
    default:
      return "x" + text_of(near());
  }
}

// Computes a lookup answer the slow way: it scores every key text with the evaluation query, then
// applies both cut-offs itself, since compare does not. The second pass has to wait for the best
// score: with best 255 and max_dist 40, keys under 215 drop out. If nothing reaches min_value, the
// result is empty.
Found expected_of(DastBaseMethod& m, const Field& f, const char* query, DastOptions::Call call,
                  int min_value, int max_dist) {
  TeraQueryRef q = m.eval(call, query, nullptr);
  std::map<std::string, int> score;
  int best = -1;
  for (const auto& [text, ids] : f.records) {
    const int s = q->compare(text.c_str());
    if (s >= min_value) {
      score[text] = s;
      best = std::max(best, s);
    }
  }
  Found out;
  for (const auto& [text, s] : score)
    if (s >= best - max_dist) out[text] = {s, f.records.at(text)};
  return out;
}

// min_value and max_dist must equal those the method was built with, as the oracle cannot read
// them from it. A failed ASSERT leaves this function only; the calling test goes on.
void check_oracle(DastBaseMethod& m, const Field& f, std::mt19937& rng, int rounds, int min_value,
                  int max_dist, const std::string& label) {
  for (int r = 0; r < rounds; ++r) {
    const std::string query = random_query(rng, f);
    for (DastOptions::Call call : kAllCalls)
      ASSERT_EQ(method_test::lookup(m, query.c_str(), call),
                expected_of(m, f, query.c_str(), call, min_value, max_dist))
          << label << " query '" << query << "' " << DastOptions::get_call_string(call);
  }
}

TEST(DimeDouble, LookupAgreesWithItsEvaluationQuery) {
  std::mt19937 rng(112);
  for (const char* function : {"LINEAR", "DIFF_OF_LOGS", "SQRT_OF_DIFF"})
    for (double smallest : {0.0, 1.5})
      for (int factor : {1000, 10000, 100000}) {
        Field f = random_field(rng, smallest);
        const int max_dist = rng() % 2 ? 255 : 40;
        const std::string build = "-smallest " + text_of(smallest);
        // The candidate limit is set far above the at most 300 keys, because expected_of knows no
        // such limit. No minimum is named, so the oracle is given 190, the default one.
        const std::string recall = std::string("-num_cands 1000000 -function ") + function +
                                   " -factor " + std::to_string(factor) + " -max_dist " +
                                   std::to_string(max_dist);
        auto b = method_test::build("double", build.c_str(), recall.c_str(), f.lines,
                                    rng() % 2 ? static_cast<int>(IN_INDEX_STORAGE) : 0);
        // The build reports distinct keys, not records, of which there may be three times as many.
        ASSERT_EQ(b.made, static_cast<int>(f.keys.size())) << build;
        check_oracle(*b.method, f, rng, 5, 190, max_dist, build + " " + recall);
      }
}

// Lowers the group limit to 4, so that a handful of keys is enough to cross it. TearDown sets it
// back to 0 even after a failed assertion, as the tracer value outlives the test.
class DimeDoublePlaceholder : public ::testing::Test {
 protected:
  static constexpr int kG = 4;
  void SetUp() override { AceTracer::set("BIGGEST_GROUP", kG); }
  void TearDown() override { AceTracer::set("BIGGEST_GROUP", 0); }
};

TEST_F(DimeDoublePlaceholder, AtGMinusOneGAndGPlusOne) {
  // Places n keys on either side of 100. At n = 4 COMPLETE covers 100 to 104, five keys at 255,
  // and still lists them, so the key equal to the query does not count towards the limit. At n = 5
  // a single "..." with no records replaces them.
  for (int n = kG - 1; n <= kG + 1; ++n) {
    std::vector<std::string> values{"100"};
    for (int i = 1; i <= n; ++i) {
      values.push_back(std::to_string(100 + i));
      values.push_back(std::to_string(100 - i));
    }
    auto b = method_test::build("double", "", nullptr, method_test::numbered(values));
    for (DastOptions::Call call : {DastOptions::COMPLETE, DastOptions::DETECT}) {
      Found f = method_test::lookup(*b.method, "100", call);
      if (n > kG) {
        EXPECT_EQ(f, (Found{{"...", {255, {}}}})) << n;
      } else {
        EXPECT_EQ(f.count("..."), 0u) << n;
        EXPECT_EQ(f["100.0000"].quality, 255) << n;
      }
    }
    // The upper bound 99.5 keeps key 100 out, so the range holds exactly n keys: 95 to 99 for n =
    // 5.
    const std::string range = std::to_string(100 - n) + ";99.5";
    EXPECT_EQ(method_test::lookup(*b.method, range.c_str(), DastOptions::EXACT).count("..."),
              n > kG ? 1u : 0u)
        << n;
  }
}

TEST(DimeDouble, SecondaryGivesNoLookupButScores) {
  auto b = method_test::build("double", "-secondary", nullptr, method_test::numbered({"4"}));
  // A secondary build returns -2, which is neither a key count nor the -1 of a refused build.
  // Lookup then yields no result object at all, while scoring, which needs no stored keys, still
  // works.
  EXPECT_EQ(b.made, -2);
  EXPECT_EQ(b.method->lookup("4", DastOptions::APPROX, nullptr).get(), nullptr);
  TeraQueryRef q = b.method->eval(DastOptions::APPROX, "4", nullptr);
  EXPECT_EQ(q->compare("4.5"), 205);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kBuffer);
  EXPECT_EQ(l.rc, 0);
  // The loaded method has no flags set, although it was saved from a secondary one.
  EXPECT_EQ(as_double(l.method.get())->flags(), 0);
}

TEST(DimeDouble, AccessorsAndNoExtension) {
  auto b = method_test::build("double", "", "-num_dec_place 2",
                              method_test::numbered({"2.5", "1", "2.5"}), IN_INDEX_STORAGE);
  AceAttach arena;
  EXPECT_STREQ(b.method->show(1, &arena), "2.50");
  EXPECT_STREQ(b.method->show(2, &arena), "1.00");
  EXPECT_EQ(b.method->show(7, &arena), nullptr);
  // Positions follow key order and not record order: record 2 holds the value 1, which is item 0,
  // and records 1 and 3 share item 1.
  EXPECT_STREQ(b.method->get_item(0, &arena), "1.00");
  EXPECT_EQ(b.method->get_item(2, &arena), nullptr);
  // The all-ones position is a special case that gives an empty text; other positions past the
  // end, such as 2, give null.
  EXPECT_STREQ(b.method->get_item(static_cast<uint32_t>(-1), &arena), "");
  EXPECT_EQ(b.method->get_num_items(), 2);
  CaptureReporter rep;
  AceReporter* previous = AceReporter::use_default();
  rep.set_as_default();
  EXPECT_EQ(b.method->set_instant_enabled(true), -1);
  previous->set_as_default();
  EXPECT_EQ(rep.all(), "Double method has no instant extension.\n");
}

TEST(DimeDouble, RoundTripKeepsAnswersAndMapsKeys) {
  std::mt19937 rng(21);
  Field f = random_field(rng, 1.5);
  auto b =
      method_test::build("double", "-smallest 1.5", "-num_cands 1000000 -function SQRT_OF_DIFF",
                         f.lines, IN_INDEX_STORAGE);
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*b.method, mode);
    ASSERT_EQ(l.rc, 0);
    DimeDoubleMethod* d = as_double(l.method.get());
    // The buffer and mapped loads must report mapped keys, the plain file load must not.
    EXPECT_EQ(d->keys_mapped(), mode != method_test::kFile);
    EXPECT_EQ(d->smallest(), 1.5);
    // The oracle scores with the loaded method itself, so it could miss an option lost on the way;
    // comparing the saved bytes catches that.
    EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
    check_oracle(*l.method, f, rng, 5, 190, 255, "mode " + std::to_string(mode));
  }
}

TEST(DimeDouble, DamagedBlocksAreRefused) {
  QuietReporter quiet;
  auto b = method_test::build("double", "", "-factor 500", method_test::numbered({"1", "2", "3"}));
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  // The saved form of an untouched method. A refused read must leave the target saving to these
  // same bytes, with nothing of the bad block taken over.
  const std::vector<uint8_t> fresh = method_test::saved(DimeDoubleMethod());
  auto read_back = [](std::vector<uint8_t> bytes) {
    return method_test::read_into_fresh<DimeDoubleMethod>(std::move(bytes), "-factor 5");
  };
  ASSERT_EQ(read_back(good).first, 0);
  // After the magic: flags 4, DOROP 8, common 12..23, function 24, places 28, 32, factor 40,
  // smallest 48, key count 56, keys from 64 (2.0 at 72).
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // The bytes are little-endian, so the last byte of a field weighs most. 0x70 at 31 makes a place
  // count of over a billion, 0x3F at 79 turns key 2.0 into 2^-15, which is below the 1.0 before
  // it, and 0x7F at 55 lifts smallest far above the keys. The count of 9 claims more keys than the
  // three stored.
  const Damage damages[] = {{"flags", 4, 2},       {"tag", 8, 'Y'},      {"function", 24, 7},
                            {"places", 31, 0x70},  {"key count", 56, 9}, {"order", 79, 0x3F},
                            {"smallest", 55, 0x7F}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    bytes[d.at] = d.value;
    auto [rc, kept] = read_back(bytes);
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(kept, fresh) << d.what;
  }
  // Cuts after the tag, before the first key, and four bytes short of the end.
  for (size_t cut : {size_t{12}, size_t{60}, good.size() - 4}) {
    auto [rc, kept] = read_back(std::vector<uint8_t>(good.begin(), good.begin() + cut));
    EXPECT_EQ(rc, -1) << cut;
    EXPECT_EQ(kept, fresh) << cut;
  }
}

// The detect levels: only DETECT0..DETECT9, a refused text changes nothing, options not named
// go back to their defaults, and DOUBLE reads a level once it is set.
class DimeDoubleLevels : public ::testing::Test {
 protected:
  // Levels are shared by all DOUBLE methods in the process, so leftovers would reach other tests
  // that use DETECT0 to DETECT9.
  void TearDown() override { Levels::reset(); }
};

TEST_F(DimeDoubleLevels, SetReadBackAndUsed) {
  QuietReporter quiet;
  EXPECT_EQ(Levels::set_custom_opts(16, "-min_value 200"), -1);
  // DETECT without a number is no level either. On success the return value is the level's number,
  // as with 3 below.
  EXPECT_EQ(Levels::set_custom_opts(DastOptions::DETECT, "-min_value 200"), -1);
  for (int level = 0; level < 10; ++level)
    EXPECT_EQ(Levels::get_detect_opts(level), DimeDoubleRecallOptions());
  ASSERT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-min_value 200 -factor 20000"), 3);
  EXPECT_EQ(Levels::get_detect_opts(3).primaryOptions.min_value, 200);
  EXPECT_EQ(Levels::get_detect_opts(3).factor, 200.0);
  // A refused text leaves the level as it was.
  EXPECT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-min_value x"), -1);
  EXPECT_EQ(Levels::get_detect_opts(3).primaryOptions.min_value, 200);
  EXPECT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-unknown 1"), -1);
  EXPECT_EQ(Levels::get_detect_opts(3).factor, 200.0);
  ASSERT_EQ(Levels::set_custom_opts(DastOptions::DETECT3, "-min_value 210"), 3);
  EXPECT_EQ(Levels::get_detect_opts(3).factor, 100.0);  // not named: its default again
  EXPECT_EQ(Levels::get_detect_opts(4), DimeDoubleRecallOptions());

  // The method's own factor of 10.0 differs from the level's 100.0, so the qualities show which
  // one was used: 2.0 would score 252 with the former and scores 230 with the latter. Unlike plain
  // DETECT, the numbered level lowers keys on both sides of the query.
  auto b = method_test::build("double", "", "-factor 1000",
                              method_test::numbered({"1.0", "2.0", "2.5"}));
  // Level 3 is set: factor 100 and minimum 210; level 4 is not: the method's own options.
  EXPECT_EQ(method_test::lookup(*b.method, "2.25", DastOptions::DETECT3),
            (Found{{"2.0000", {230, {2}}}, {"2.5000", {230, {3}}}}));
  EXPECT_EQ(method_test::lookup(*b.method, "2.25", DastOptions::DETECT4),
            method_test::lookup(*b.method, "2.25", DastOptions::APPROX));
  TeraQueryRef q = b.method->eval(DastOptions::DETECT3, "2.25", nullptr);
  // Lookup drops this key for being under 210, but compare reports the plain score; the minimum
  // belongs to lookup.
  EXPECT_EQ(q->compare("1.0"), 130);
}

TEST(DimeMethodKit, SharedStrings) {
  EXPECT_STREQ(dime_shown_string(nullptr), "%%%UNDEF%%%");
  EXPECT_STREQ(dime_shown_string(""), "-BLANK-");
  EXPECT_STREQ(dime_shown_string("x"), "x");
  AceAttach arena;
  EXPECT_STREQ(dime_first_alternative("meier|mayer|maier", &arena), "meier");
  EXPECT_STREQ(dime_first_alternative("plain", &arena), "plain");
  // An empty first alternative is returned as empty, not skipped in favour of "b".
  EXPECT_STREQ(dime_first_alternative("|b", &arena), "");
  EXPECT_EQ(dime_first_alternative(nullptr, &arena), nullptr);
  CaptureReporter rep;
  AceReporter* previous = AceReporter::use_default();
  rep.set_as_default();
  // With the trace value unset this call must print nothing; the exact match on one line at the
  // end proves it.
  dime_iu_verbose("Create", "DimeDirectMethodExt", "numKeys", 7);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  dime_iu_verbose("Create", "DimeDirectMethodExt", "numKeys", 7);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  previous->set_as_default();
  EXPECT_EQ(rep.all(), "[IU_VERBOSE] Create DimeDirectMethodExt::numKeys = 7\n");
}

}  // namespace
