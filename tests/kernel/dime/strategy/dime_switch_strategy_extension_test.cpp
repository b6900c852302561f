// The SWITCH strategy's instant update: live patterns per receiving sub-method, live biases
// outside the snapshots, the writer lock, processes sharing one memory, and a strategy that
// took random additions answering as the strategy rebuilt with them.

#include "kernel/dime/strategy/dime_switch_strategy_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/strategy_fixture.h"
#include "testing/switch_fixture.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using C = DastOptions;
using edit_test::Line;
using switch_test::CategoryTransform;

const TeraMap* letters() {
  static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  return map.get();
}

// Three EDIT sub-methods chosen by the first letter (a: 0, b: 100, c and later: 200 and up;
// thresholds 0, 100, 200), biases kept, patterns over the letters map when asked.
std::unique_ptr<DimeSwitchStrategy> edit_switch(bool patterns) {
  std::vector<DastBaseMethod*> subs;
  for (int i = 0; i < 3; ++i) subs.push_back(strategy_test::edit_method());
  const int t[] = {0, 100, 200};
  return std::make_unique<DimeSwitchStrategy>(3, subs.data(), t, nullptr, nullptr,
                                              new CategoryTransform(1), 1,
                                              patterns ? letters() : nullptr, nullptr);
}

// A strategy built from `lines` in its own directory, extended over a fresh memory whose live
// records start at `first`, enabled; the writer lock held when `writer` is set.
struct Extended {
  Extended(const std::vector<Line>& lines, uint32_t first, bool patterns = true,
           bool writer = true) {
    sw = edit_switch(patterns);
    EXPECT_GT(switch_test::build(*sw, dir, lines), 0);
    mem = std::make_unique<AceFileMapMem>(dir.file("shared").c_str(), 1u << 18);
    EXPECT_EQ(sw->instant_extend(mem.get(), first, DastDetectorInterface::kKeepStrings), 0);
    sw->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(sw->set_instant_enabled(true), 0);
    ext = sw->instant_extension();
  }
  void publish() {
    records.push_back(record_of(*sw));
    EXPECT_GE(activate(sw.get(), records.back().get()), 0);
  }
  TempDir dir;
  std::unique_ptr<DimeSwitchStrategy> sw;
  std::unique_ptr<AceFileMapMem> mem;
  DimeSwitchStrategyExtension* ext = nullptr;
  std::vector<std::unique_ptr<Snapshot>> records;
};

const std::vector<Line> kBuilt = {{"alpha", 1}, {"bravo", 2}, {"charlie", 3}, {"delta", 4}};

int32_t mask_of(DimeSwitchStrategy& sw, const char* query) {
  AceAttach arena;
  const char* q = query;
  return sw.pattern_recall(sw.recall_options(), &q, &arena, nullptr);
}

TEST(DimeSwitchStrategyExtension, PatternsGoInPerReceivingSubMethod) {
  Extended x(kBuilt, 5);
  ASSERT_NE(x.ext, nullptr);
  ASSERT_NE(x.ext->patternEdit, nullptr);
  ASSERT_EQ(x.sw->configure_recall_options("-pattern_min_value 255"), 0);
  // Built patterns first: alpha is sub-method 0's.
  EXPECT_EQ(mask_of(*x.sw, "alpha"), 1);
  ASSERT_EQ(x.sw->add_instant_item(5, "echo", nullptr), 5);  // category 400: sub-method 2
  ASSERT_EQ(x.sw->add_instant_item(6, "bingo", nullptr), 6);
  // One pattern for two sub-methods: appended once for each.
  ASSERT_EQ(x.ext->add_pattern("alpha", 2), 0);
  ASSERT_EQ(x.ext->add_pattern("tango", 0), 0);
  ASSERT_EQ(x.ext->add_pattern("tango", 1), 0);
  x.publish();
  struct Case {
    const char* query;
    int32_t mask;
  };
  const Case cases[] = {{"echo", 4}, {"bingo", 2}, {"alpha", 5}, {"tango", 3}, {"zulu", 0}};
  for (const Case& c : cases) EXPECT_EQ(mask_of(*x.sw, c.query), c.mask) << c.query;
  // A pattern recall of the live index alone.
  TeraResult live("tango", 255, 100, 255, nullptr);
  ASSERT_EQ(x.ext->pattern_recall(&live, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, nullptr), 0);
  uint32_t mask = 0;
  for (const TeraCand& c : live) {
    const uint32_t* ids = nullptr;
    for (int i = 0, n = c.get(&ids); ids && i < n; ++i) mask |= ids[i];
  }
  EXPECT_EQ(mask, 3u);
  QuietReporter quiet;
  EXPECT_EQ(x.ext->add_pattern(nullptr, 0), -1);
  EXPECT_EQ(x.ext->add_pattern("x", 32), -1);
  EXPECT_EQ(x.ext->pattern_recall(nullptr, 0, 0, nullptr), -1);
}

TEST(DimeSwitchStrategyExtension, SnapshotsLimitLivePatterns) {
  Extended x(kBuilt, 5);
  ASSERT_EQ(x.sw->configure_recall_options("-pattern_min_value 255"), 0);
  const std::unique_ptr<Snapshot> before = record_of(*x.sw);
  ASSERT_EQ(x.sw->add_instant_item(5, "echo", nullptr), 5);
  ASSERT_EQ(activate(x.sw.get(), before.get()), static_cast<int>(x.sw->snapshot_len()));
  EXPECT_EQ(mask_of(*x.sw, "echo"), 0);
  ASSERT_EQ(x.sw->release_snapshot(), 0);
  EXPECT_EQ(mask_of(*x.sw, "echo"), 4);
}

TEST(DimeSwitchStrategyExtension, BiasesFollowTheBuildsRule) {
  Extended x(kBuilt, 5);
  struct Case {
    uint32_t record;
    long long category;
    int bias;
  };
  const Case cases[] = {{5, 300, 255}, {6, 0, 0}, {7, -4, 0},
                        {8, 255, 255}, {9, 1, 1}, {12, 77, 77}};
  for (const Case& c : cases) {
    ASSERT_EQ(x.ext->add_bias(c.record, c.category), 0) << c.record;
    EXPECT_EQ(x.ext->get_bias_value(c.record), c.bias) << c.record;
  }
  EXPECT_EQ(x.ext->biasByBaseId->count(), 8u);
  // Gaps and records past the count read as no bias; so does a record below the live range.
  EXPECT_EQ(x.ext->get_bias_value(10), 0);
  EXPECT_EQ(x.ext->get_bias_value(500), 0);
  EXPECT_EQ(x.ext->get_bias_value(4), 0);
  QuietReporter quiet;
  EXPECT_EQ(x.ext->add_bias(4, 100), -1);
  // The strategy raises a live record by its live bias while instant update is on: "delta"
  // is built with category 300, "dart" added with the same.
  ASSERT_EQ(x.sw->add_instant_item(13, "dart", nullptr), 13);
  EXPECT_EQ(x.sw->get_bias(13, 100), x.sw->get_bias(4, 100));
  EXPECT_GT(x.sw->get_bias(13, 100), 100);
  EXPECT_EQ(x.sw->get_bias(6, 100), 100);
  ASSERT_EQ(x.sw->set_instant_enabled(false), 0);
  EXPECT_EQ(x.sw->get_bias(13, 100), 100);
}

TEST(DimeSwitchStrategyExtension, WithoutMappingNoPatternIndex) {
  Extended x(kBuilt, 5, /*patterns=*/false);
  ASSERT_NE(x.ext, nullptr);
  EXPECT_EQ(x.ext->patternEdit, nullptr);
  EXPECT_EQ(x.ext->snapshot_len(), 0u);
  Snapshot s(4);
  SnapshotIter it(&s);
  EXPECT_EQ(x.ext->create_snapshot(&it), 0);
  EXPECT_EQ(x.ext->activate_snapshot(&it), 0);
  EXPECT_EQ(x.ext->release_snapshot(), 0);
  EXPECT_EQ(x.ext->clean_snapshot(&it), 0);
  // Additions still reach the sub-methods and the biases.
  ASSERT_EQ(x.sw->add_instant_item(5, "dart", nullptr), 5);
  EXPECT_EQ(x.ext->get_bias_value(5), 255);
  QuietReporter quiet;
  EXPECT_EQ(x.ext->add_pattern("dart", 2), -1);
}

TEST(DimeSwitchStrategyExtension, AppendsNeedTheWriterLockAndAnExtension) {
  {
    auto sw = edit_switch(true);
    TempDir dir;
    ASSERT_GT(switch_test::build(*sw, dir, kBuilt), 0);
    CaptureDefault rep;
    EXPECT_EQ(sw->set_instant_enabled(true), -1);
    EXPECT_NE(rep.all().find("Switch strategy has no instant extension.\n"), std::string::npos);
    EXPECT_EQ(sw->add_instant_item(5, "echo", nullptr), -1);
  }
  Extended x(kBuilt, 5, true, /*writer=*/false);
  QuietReporter quiet;
  EXPECT_EQ(x.ext->add_bias(5, 10), -1);
  EXPECT_EQ(x.ext->add_pattern("echo", 1), -1);
  EXPECT_EQ(x.sw->add_instant_item(5, "echo", nullptr), -1);
  EXPECT_EQ(x.ext->biasByBaseId->count(), 0u);
  EXPECT_EQ(x.ext->patternEdit->get_num_items(), 0u);
}

// --- processes ----------------------------------------------------------------------------------

// Two processes adding biases for records 10 and 20 of the live range, in either order, leave
// the count at 21; a third without the writer lock is refused.
TEST(DimeSwitchStrategyExtension, TwoProcessesRaiseTheBiasCountToTheLargest) {
  for (bool twenty_first : {false, true}) {
    Extended x(kBuilt, 5, true, /*writer=*/false);
    const std::string path = x.dir.file("shared");
    auto writer = [&path](uint32_t record, bool lock) {
      return [&path, record, lock](ChildProcess& self) {
        QuietReporter quiet;
        TempDir own;
        auto sw = edit_switch(true);
        if (switch_test::build(*sw, own, kBuilt) <= 0) return 1;
        AceFileMapMem mem(path.c_str(), 1u << 18);
        if (sw->instant_extend(&mem, 5, DastDetectorInterface::kKeepStrings) != 0 ||
            sw->instant_ext_load() != 0 || mem.commit() != 0)
          return 1;
        DimeSwitchStrategyExtension& ext = *sw->instant_extension();
        self.signal_parent();
        if (!self.wait_for_parent()) return 2;
        if (!lock) return ext.add_bias(5 + record, 40) == -1 ? 0 : 3;
        if (mem.lock_writer() != 0) return 4;
        const int rc = ext.add_bias(5 + record, static_cast<long long>(record) * 10);
        mem.unlock_writer();
        return rc;
      };
    };
    ChildProcess a(writer(twenty_first ? 20 : 10, true));
    ASSERT_TRUE(a.wait_for_child());
    ChildProcess b(writer(twenty_first ? 10 : 20, true)), c(writer(15, false));
    ASSERT_TRUE(b.wait_for_child());
    ASSERT_TRUE(c.wait_for_child());
    a.signal_child();
    EXPECT_EQ(a.wait(), 0);
    b.signal_child();
    c.signal_child();
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(x.ext->biasByBaseId->count(), 21u) << twenty_first;
    EXPECT_EQ(x.ext->get_bias_value(15), 100);
    EXPECT_EQ(x.ext->get_bias_value(25), 200);
    EXPECT_EQ(x.ext->get_bias_value(20), 0);
  }
}

// Two processes adding one new pattern at once, one after the other under the writer lock,
// store it once; a failed load leaves the strategy without an extension.
TEST(DimeSwitchStrategyExtension, TwoProcessesAddingOnePatternStoreItOnce) {
  Extended x(kBuilt, 5, true, /*writer=*/false);
  const std::string path = x.dir.file("shared");
  auto writer = [&path](uint32_t record) {
    return [&path, record](ChildProcess& self) {
      QuietReporter quiet;
      TempDir own;
      auto sw = edit_switch(true);
      if (switch_test::build(*sw, own, kBuilt) <= 0) return 1;
      AceFileMapMem mem(path.c_str(), 1u << 18);
      if (sw->instant_extend(&mem, 5, DastDetectorInterface::kKeepStrings) != 0 ||
          sw->instant_ext_load() != 0 || mem.commit() != 0 || sw->set_instant_enabled(true) != 0)
        return 2;
      self.signal_parent();
      if (!self.wait_for_parent()) return 3;
      if (mem.lock_writer() != 0) return 4;
      const int rc = sw->add_instant_item(record, "bongo", nullptr);
      mem.unlock_writer();
      return rc == static_cast<int>(record) ? 0 : 5;
    };
  };
  ChildProcess a(writer(5)), b(writer(6));
  ASSERT_TRUE(a.wait_for_child());
  ASSERT_TRUE(b.wait_for_child());
  a.signal_child();
  b.signal_child();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(x.ext->patternEdit->get_num_items(), 1u);
  ASSERT_EQ(x.sw->configure_recall_options("-pattern_min_value 255"), 0);
  EXPECT_EQ(mask_of(*x.sw, "bongo"), 2);

  // A memory whose chain holds other items.
  TempDir dir;
  {
    AceFileMapMem other(dir.file("other").c_str(), 1u << 16);
    AceFileMapArray<int32_t> array(&other, 16, 0);
    ASSERT_EQ(array.create(), 0);
    ASSERT_EQ(other.commit(), 0);
  }
  AceFileMapMem other(dir.file("other").c_str(), 1u << 16);
  auto sw = edit_switch(false);
  QuietReporter quiet;
  ASSERT_GT(switch_test::build(*sw, dir, kBuilt), 0);
  ASSERT_EQ(sw->instant_extend(&other, 5, DastDetectorInterface::kKeepStrings), 0);
  EXPECT_EQ(sw->instant_ext_load(), -1);
  EXPECT_EQ(sw->instant_extension(), nullptr);
  EXPECT_EQ(sw->set_instant_enabled(true), -1);
}

// A child sees live patterns only under a snapshot that covers them, live biases at once.
TEST(DimeSwitchStrategyExtension, ForkedReaderSeesBiasesAtOncePatternsBySnapshot) {
  Extended x(kBuilt, 5);
  ASSERT_EQ(x.sw->configure_recall_options("-pattern_min_value 255"), 0);
  const std::unique_ptr<Snapshot> before = record_of(*x.sw);
  ASSERT_EQ(x.sw->add_instant_item(5, "echo", nullptr), 5);
  const std::unique_ptr<Snapshot> after = record_of(*x.sw);
  const std::string path = x.dir.file("shared");
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    TempDir own;
    auto sw = edit_switch(true);
    if (switch_test::build(*sw, own, kBuilt) <= 0) return 1;
    if (sw->configure_recall_options("-pattern_min_value 255") != 0) return 2;
    AceFileMapMem mem(path.c_str(), 1u << 18);
    if (!mem.attached()) return 3;
    if (sw->instant_extend(&mem, 5, DastDetectorInterface::kKeepStrings) != 0 ||
        sw->instant_ext_load() != 0 || mem.commit() != 0 || sw->set_instant_enabled(true) != 0)
      return 4;
    if (sw->instant_extension()->get_bias_value(5) != 255) return 5;
    if (activate(sw.get(), before.get()) < 0 || mask_of(*sw, "echo") != 0) return 6;
    if (sw->release_snapshot() != 0 || activate(sw.get(), after.get()) < 0) return 7;
    if (mask_of(*sw, "echo") != 4) return 8;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// --- a strategy that took additions answers as the strategy rebuilt with them -----------------

std::string random_word(std::mt19937& rng) {
  const int len = 3 + static_cast<int>(rng() % 5);
  std::string w;
  // First letters a..e reach every sub-method, categories 0 (no bias) to 400 (bias 255).
  for (int i = 0; i < len; ++i) w += static_cast<char>('a' + rng() % (i == 0 ? 5 : 4));
  return w;
}

std::map<uint32_t, int> best_by_record(const TeraResult* r) {
  std::map<uint32_t, int> out;
  for (const auto& [q, ids, text] : strategy_test::plain(r))
    for (uint32_t id : ids) out[id] = std::max(out[id], q);
  return out;
}

TEST(DimeSwitchStrategyExtension, InstantAdditionsAnswerAsTheRebuiltStrategy) {
  QuietReporter quiet;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(161 + round);
    std::vector<Line> lines;
    for (uint32_t id = 1; id <= 50; ++id) lines.push_back({random_word(rng), id});
    Extended x(lines, 51);
    for (uint32_t id = 51; id <= 110; ++id) {
      // Repeats of built and added words (known patterns), and new ones.
      const std::string w = id % 3 == 0 ? lines[rng() % lines.size()].text : random_word(rng);
      ASSERT_EQ(x.sw->add_instant_item(id, w.c_str(), nullptr), static_cast<int>(id)) << w;
      lines.push_back({w, id});
    }
    x.publish();
    TempDir again;
    auto ref = edit_switch(true);
    ASSERT_GT(switch_test::build(*ref, again, lines), 0);
    int live_found = 0;
    for (const char* recall : {"", "-pattern_min_value 255", "-pattern_min_value 150"}) {
      ASSERT_EQ(x.sw->configure_recall_options(recall), 0);
      ASSERT_EQ(ref->configure_recall_options(recall), 0);
      for (int q = 0; q < 30; ++q) {
        std::string query = q % 2 ? lines[rng() % lines.size()].text : random_word(rng);
        if (q % 5 == 0 && query.size() > 3) query.erase(1, 1);
        for (C::Call call : {C::APPROX, C::EXACT}) {
          std::unique_ptr<TeraResult> got(x.sw->scan(query.c_str(), call, nullptr));
          std::unique_ptr<TeraResult> want(ref->scan(query.c_str(), call, nullptr));
          ASSERT_NE(got, nullptr);
          ASSERT_NE(want, nullptr);
          const std::map<uint32_t, int> found = best_by_record(got.get());
          EXPECT_EQ(found, best_by_record(want.get())) << recall << " " << call << " " << query;
          EXPECT_EQ(static_cast<SwitchQuery*>(got->query)->mask(),
                    static_cast<SwitchQuery*>(want->query)->mask())
              << recall << " " << query;
          for (const auto& [id, quality] : found) live_found += id > 50;
        }
      }
    }
    EXPECT_GT(live_found, 0);
  }
}

}  // namespace
