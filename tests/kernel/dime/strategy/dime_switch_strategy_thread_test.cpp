// SWITCH sub-scans on worker threads: every thread count gives the same merged result and
// query as one thread, a sub-method that is not parallelisable is never entered by two
// threads at once, and a sub-method that throws leaves only its own slot empty.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/strategy_fixture.h"
#include "testing/switch_fixture.h"
#include "testing/temp_dir.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using strategy_test::ScriptedMethod;

// Scripted, not parallelisable: counts callers inside `lookup` at once.
class SerialMethod : public ScriptedMethod {
 public:
  static inline std::atomic<int> inside{0};
  static inline std::atomic<int> overlaps{0};
  // The serial method is the only sub-method in these tests that sets this to 0, and one such
  // member is enough for the strategy itself to report 0.
  int is_parallelizable() const override { return 0; }
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, C::Call call,
                                           AceReporter* rep) override {
    // fetch_add returns the count before this call, so a value above 0 means another thread is
    // still between here and the fetch_sub below.
    if (inside.fetch_add(1) > 0) ++overlaps;
    TeraScanGraphHandle g = ScriptedMethod::lookup(query, call, rep);
    inside.fetch_sub(1);
    return g;
  }
};

// Throws from every lookup.
class ThrowingMethod : public ScriptedMethod {
 public:
  [[nodiscard]] TeraScanGraphHandle lookup(const char*, C::Call, AceReporter*) override {
    throw AceException("sub-method failure");
  }
};

std::string random_word(std::mt19937& rng) {
  // Lengths run from 2 to 10 over the letters a to e; so small an alphabet yields many near
  // matches for the approximate scans.
  const int len = 2 + static_cast<int>(rng() % 9);
  std::string w;
  for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % 5);
  return w;
}

struct Snapshot {
  std::vector<strategy_test::Plain> cands;
  int32_t mask;
  std::vector<bool> queries;
  bool operator==(const Snapshot&) const = default;
};

// Mask and queries stay at 0 and empty when the scan gives no result or its query is not a
// SwitchQuery, so two such scans still compare equal. Only the presence of each sub-query is kept,
// not its content.
Snapshot snapshot(DimeSwitchStrategy& sw, const std::string& query) {
  std::unique_ptr<TeraResult> r(sw.scan(query.c_str(), C::APPROX, nullptr));
  Snapshot s{strategy_test::plain(r.get()), 0, {}};
  if (auto* q = dynamic_cast<SwitchQuery*>(r ? r->query : nullptr)) {
    s.mask = q->mask();
    for (int i = 0; i < sw.num_sub_methods(); ++i) s.queries.push_back(q->query(i) != nullptr);
  }
  return s;
}

TEST(SwitchThreads, EveryThreadCountGivesTheSameAnswers) {
  TempDir dir;
  std::mt19937 rng(4);
  std::vector<Line> lines;
  for (uint32_t id = 1; id <= 150; ++id) lines.push_back({random_word(rng), id});
  const int t[] = {0, 4, 6, 8, 9};
  std::vector<DastBaseMethod*> subs;
  for (int i = 0; i < 4; ++i) subs.push_back(strategy_test::edit_method());
  auto* serial = new SerialMethod();
  serial->cands = {{230, {500}, "serial"}};
  subs.push_back(serial);
  DimeSwitchStrategy sw(5, subs.data(), t, nullptr, nullptr, new switch_test::CategoryTransform(0),
                        1, nullptr, nullptr);
  ASSERT_GT(switch_test::build(sw, dir, lines), 0);
  // Odd entries are fresh random words, even ones are texts of stored lines, so both inexact and
  // certain hits are asked.
  std::vector<std::string> queries;
  for (int i = 0; i < 25; ++i)
    queries.push_back(i % 2 ? random_word(rng) : lines[rng() % 150].text);
  // The single-threaded answers are taken first and serve as the reference for each later thread
  // count.
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  std::vector<Snapshot> single;
  for (const std::string& q : queries) single.push_back(snapshot(sw, q));
  for (int threads : {2, 4, -1}) {
    AceTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
    for (size_t i = 0; i < queries.size(); ++i)
      EXPECT_EQ(snapshot(sw, queries[i]), single[i]) << queries[i] << " threads " << threads;
  }
  // The setting is static and outlives the test, so it is not left at the loop's last value, -1.
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
  // The counter is static and sums over the single-threaded pass and all three thread counts; one
  // overlap anywhere fails the test.
  EXPECT_EQ(SerialMethod::overlaps.load(), 0);
  EXPECT_EQ(sw.is_parallelizable(), 0);
}

TEST(SwitchThreads, AThrowingSubMethodLeavesOnlyItsSlotEmpty) {
  TempDir dir;
  auto* good = new ScriptedMethod();
  good->cands = {{200, {1}, "good"}};
  // The throwing method comes first, so with one thread the good one is reached only if the scan
  // carries on after the exception.
  DastBaseMethod* subs[] = {new ThrowingMethod(), good};
  const int t[] = {0, 100};
  DimeSwitchStrategy sw(2, subs, t, nullptr, nullptr, new switch_test::CategoryTransform(1), 0,
                        nullptr, nullptr);
  ASSERT_GE(switch_test::build(sw, dir, {{"aa", 1}, {"ba", 2}}), 0);
  for (int threads : {1, 2}) {
    AceTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
    std::unique_ptr<TeraResult> r(sw.scan("x", C::APPROX, nullptr));
    ASSERT_NE(r, nullptr);
    // The good candidate must come back with quality 200 unchanged, and the exception must not
    // escape from scan.
    const std::vector<strategy_test::Plain> expected = {{200, {1}, "good"}};
    EXPECT_EQ(strategy_test::plain(r.get()), expected) << threads;
  }
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
}

}  // namespace
