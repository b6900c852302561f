// Abstraction levels of a base and its level views: the groups a mask gives, the views a base
// keeps, their fields' maps and the base ids of a group.

#include "kernel/dast/count/dast_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "tests/testing/field_fixture.h"
#include "tests/testing/quiet_reporter.h"
#include "tests/testing/succeeded.h"

namespace {

std::vector<uint32_t> bounds_of(const DastInterval* list) {
  if (!list) return {};
  return std::vector<uint32_t>(list->boundaries(), list->boundaries() + list->count());
}

// A base of `records` records (ids 1 .. records) over three fields:
//   A  advanced, no intervals: entry = record, 1 or 2 base ids per record
//   B  interval field over random runs, 1 or 2 base ids per entry
//   C  interval field over other random runs
// with level 0 over {B} and level 1 over {B, C} (two hierarchies).
class LevelBase {
 public:
  LevelBase(uint32_t records, uint32_t seed, uint32_t distinct = 30) {
    std::mt19937 rng(seed);
    const char* names[] = {"A", "B", "C"};
    base = std::make_unique<DastBase>(3, names, nullptr, "lv", "", "utf-8", 0, 0, "v", 2, 2);
    base->set_num_records(records + 1);
    auto ids_for = [&](field_test::IdLists* lists, uint32_t key, std::vector<uint32_t>* model) {
      const int n = 1 + static_cast<int>(rng() % 2);
      std::set<uint32_t> chosen;
      for (int i = 0; i < n; ++i) chosen.insert(1 + rng() % distinct);
      for (uint32_t id : chosen) {
        lists->add(key, id);
        model->push_back(id);
      }
    };
    // A
    field_test::IdLists a_lists;
    entry_ids[0].resize(records + 1);
    for (uint32_t r = 1; r <= records; ++r) ids_for(&a_lists, r, &entry_ids[0][r]);
    DastBaseField* a = base->get_base_field(0);
    a->set_type(ADVANCED | HAS_DATA);
    a->set_entry_to_base(a_lists.build());
    // B and C
    for (int f = 1; f <= 2; ++f) {
      std::vector<uint32_t> b = {0, 1};
      for (uint32_t r = 2; r <= records; ++r)
        if (rng() % (f == 1 ? 4 : 9) == 0) b.push_back(r);
      b.push_back(records + 1);
      runs[f] = b;
      field_test::IdLists lists;
      entry_ids[f].resize(b.size());
      for (uint32_t e = 1; e + 1 < b.size(); ++e) ids_for(&lists, e, &entry_ids[f][e]);
      DastInterval list;
      for (uint32_t x : b) EXPECT_SETUP(list.add(x));
      auto* map = new DastSingleInfoMap(std::move(list), 0, DastInfoMap::kLevelField);
      DastBaseField* field = base->get_base_field(f);
      field->set_type(ADVANCED | INTERVAL | OPTIMIZED | HAS_DATA);
      field->set_entry_to_base(lists.build());
      EXPECT_SETUP(field->add_foreign_interval(map));
      map->release();
    }
    const char* level0[] = {"B"};
    const char* level1[] = {"B", "C"};
    EXPECT_SETUP(base->add_abstract(0, 1, level0));
    EXPECT_SETUP(base->add_abstract(1, 2, level1));
    levels[0] = runs[1];
    std::set<uint32_t> joined(runs[1].begin(), runs[1].end());
    joined.insert(runs[2].begin(), runs[2].end());
    levels[1].assign(joined.begin(), joined.end());
    for (int l = 0; l < 2; ++l)
      for (uint32_t x : levels[l]) EXPECT_SETUP(base->get_level(l)->add(x));
  }

  // The entry of record `r` in field `f`.
  uint32_t entry_of(int f, uint32_t r) const {
    if (f == 0) return r;
    const auto& b = runs[f];
    return static_cast<uint32_t>(std::upper_bound(b.begin(), b.end(), r) - b.begin() - 1);
  }
  // Base ids of all records of [from, to) in field `f`, sorted without repeats.
  std::vector<uint32_t> brute_base_ids(int f, uint32_t from, uint32_t to) const {
    std::set<uint32_t> out;
    for (uint32_t r = from; r < to; ++r) {
      const uint32_t e = entry_of(f, r);
      if (e < entry_ids[f].size()) out.insert(entry_ids[f][e].begin(), entry_ids[f][e].end());
    }
    return {out.begin(), out.end()};
  }

  std::unique_ptr<DastBase> base;
  std::vector<uint32_t> runs[3];
  std::vector<uint32_t> levels[2];
  std::vector<std::vector<uint32_t>> entry_ids[3];  // by field, by entry
};

TEST(DastLevels, AbstractionIntervalOfAMask) {
  QuietReporter quiet;
  LevelBase lb(120, 7);
  std::set<uint32_t> b_and_c(lb.runs[1].begin(), lb.runs[1].end());
  b_and_c.insert(lb.runs[2].begin(), lb.runs[2].end());
  struct Row {
    uint64_t mask;
    std::vector<uint32_t> expected;  // empty: null
  };
  const Row rows[] = {
      {0x2, lb.levels[0]},  // the level of {B}
      {0x6, lb.levels[1]},  // the level of {B, C}
      {0x4, lb.runs[2]},    // interval field C alone
      {0x6 | 0x0, std::vector<uint32_t>(b_and_c.begin(), b_and_c.end())},
      {0x1, {}},  // A: no level, no intervals
      {0x3, {}},  // A uncovered
      {0x0, {}},
  };
  for (const Row& row : rows) {
    std::unique_ptr<DastInterval> got(lb.base->get_abstr_interval(row.mask));
    if (row.expected.empty()) {
      EXPECT_EQ(got, nullptr) << row.mask;
      continue;
    }
    ASSERT_NE(got, nullptr) << row.mask;
    EXPECT_EQ(bounds_of(got.get()), row.expected) << row.mask;
  }
}

TEST(DastLevels, UnionOfALevelAndAnIntervalField) {
  QuietReporter quiet;
  // Level 1 holds only C's runs here, so {B, C} comes from level 1 and B's own runs.
  LevelBase lb(90, 3);
  lb.base->get_level(1)->clean();
  for (uint32_t x : lb.runs[2]) EXPECT_SETUP(lb.base->get_level(1)->add(x));
  const char* only_c[] = {"C"};
  EXPECT_SETUP(lb.base->add_abstract(1, 1, only_c));
  lb.base->get_level(0)->clean();  // an empty level is passed over
  std::unique_ptr<DastInterval> got(lb.base->get_abstr_interval(0x6));
  ASSERT_NE(got, nullptr);
  std::set<uint32_t> joined(lb.runs[1].begin(), lb.runs[1].end());
  joined.insert(lb.runs[2].begin(), lb.runs[2].end());
  EXPECT_EQ(bounds_of(got.get()), std::vector<uint32_t>(joined.begin(), joined.end()));
}

TEST(DastLevels, ViewsAreKeptPerPatternAndRefusedWithoutCover) {
  QuietReporter quiet;
  LevelBase lb(60, 11);
  EXPECT_EQ(lb.base->make_abstract_copy(0), nullptr);
  DastBaseRecall* view = lb.base->make_abstract_copy(0x6);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(lb.base->make_abstract_copy(0x6), view);
  EXPECT_EQ(view->get_abstraction(), 0x6u);
  EXPECT_EQ(view->get_num_records(), lb.levels[1].size() - 1);
  EXPECT_NE(view->get_context_map(), nullptr);
  EXPECT_EQ(lb.base->get_context_map(), nullptr);
  // A pattern with A's bit has no cover: no view, and none kept.
  EXPECT_EQ(lb.base->make_abstract_copy(0x3), nullptr);
  EXPECT_EQ(lb.base->make_abstract_copy(0x3), nullptr);
  // A clean releases the views with the levels: the cache holds no view of old levels.
  lb.base->clean();
  EXPECT_EQ(lb.base->make_abstract_copy(0x6), nullptr);
}

TEST(DastLevels, ContextsMoveBetweenRecordsAndGroups) {
  QuietReporter quiet;
  LevelBase lb(80, 5);
  AceAttach arena;
  const uint32_t records[] = {1, 2, 40, 79};
  DastInfoList set(4, records, false);
  EXPECT_EQ(lb.base->abstract_context(set, &arena), nullptr);  // a full base has no level map
  auto* view = static_cast<DastAbstractBase*>(lb.base->make_abstract_copy(0x2));
  ASSERT_NE(view, nullptr);
  DastInfoList* up = view->abstract_context(set, &arena);
  ASSERT_NE(up, nullptr);
  std::set<uint32_t> expected;
  for (uint32_t r : records) expected.insert(lb.entry_of(1, r));
  uint32_t* groups = nullptr;
  const int n = up->get_single(&groups, &arena);
  EXPECT_EQ(std::vector<uint32_t>(groups, groups + n),
            std::vector<uint32_t>(expected.begin(), expected.end()));
  // And down again: every record of those groups.
  DastInfoList* down = view->get_context_map()->down(*up, &arena);
  ASSERT_NE(down, nullptr);
  uint32_t* back = nullptr;
  const int m = down->get_single(&back, &arena);
  std::vector<uint32_t> all;
  for (uint32_t g : expected)
    for (uint32_t r = lb.levels[0][g]; r < lb.levels[0][g + 1]; ++r) all.push_back(r);
  EXPECT_EQ(std::vector<uint32_t>(back, back + m), all);
}

TEST(DastLevels, LevelFieldsTakeTheMapTheirFieldAllows) {
  QuietReporter quiet;
  LevelBase lb(100, 9);
  struct Row {
    uint64_t pattern;
    int field;
    bool interval;   // keeps INTERVAL: a hierarchical copy
    bool level_map;  // uses the view's level map itself
  };
  // Level {B, C} is finer than B's and C's runs; level {B} is finer than B's but C's runs
  // cross it; A has no map.
  const Row rows[] = {{0x6, 0, false, true},
                      {0x6, 1, true, false},
                      {0x6, 2, true, false},
                      {0x2, 1, true, false},
                      {0x2, 2, false, false}};
  for (const Row& row : rows) {
    auto* view = static_cast<DastAbstractBase*>(lb.base->make_abstract_copy(row.pattern));
    ASSERT_NE(view, nullptr);
    const uint32_t type = static_cast<uint32_t>(view->get_field_type(row.field));
    EXPECT_EQ((type & INTERVAL) != 0, row.interval) << row.pattern << " " << row.field;
    EXPECT_NE(type & MULTI_BASE_IDS, 0u);
    EXPECT_EQ(view->get_info_map(row.field) == view->get_info_map(-1), row.level_map)
        << row.pattern << " " << row.field;
    EXPECT_NE(view->get_info_map(row.field), nullptr);
    // The base's own field keeps its own type.
    EXPECT_EQ((lb.base->get_field_type(row.field) & MULTI_BASE_IDS), 0);
  }
}

TEST(DastLevels, GroupBaseIdsAreTheUnionOfTheirRecords) {
  QuietReporter quiet;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    LevelBase lb(150 + seed * 37, seed);
    for (uint64_t pattern : {0x2ull, 0x4ull, 0x6ull}) {
      auto* view = static_cast<DastAbstractBase*>(lb.base->make_abstract_copy(pattern));
      ASSERT_NE(view, nullptr);
      const std::vector<uint32_t> groups = bounds_of(view->level_intervals());
      for (int f = 0; f < 3; ++f) {
        DastAbstractBaseField* field = view->get_level_field(f);
        for (uint32_t g = 1; g + 1 < groups.size(); ++g) {
          AceAttach arena;
          uint32_t* ids = nullptr;
          const int n = field->get_base_ids(g, &ids, &arena);
          const std::vector<uint32_t> got(ids, ids + std::max(n, 0));
          EXPECT_EQ(got, lb.brute_base_ids(f, groups[g], groups[g + 1]))
              << "seed " << seed << " pattern " << pattern << " field " << f << " group " << g;
          uint32_t room[3] = {};
          const int k = field->get_base_ids_arr_int(g, 3, room);
          EXPECT_EQ(k, std::min<int>(3, static_cast<int>(got.size())));
          EXPECT_TRUE(std::equal(room, room + k, got.begin()));
        }
      }
    }
  }
}

TEST(DastLevels, NoDedupeSwitchRepeatsSharedBaseIds) {
  QuietReporter quiet;
  // Few distinct ids: the records of a group share some.
  LevelBase lb(120, 21, 3);
  auto* view = static_cast<DastAbstractBase*>(lb.base->make_abstract_copy(0x4));
  ASSERT_NE(view, nullptr);
  DastAbstractBaseField* a = view->get_level_field(0);
  const std::vector<uint32_t> groups = bounds_of(view->level_intervals());
  // The largest group of C's runs.
  uint32_t g = 1;
  for (uint32_t i = 1; i + 1 < groups.size(); ++i)
    if (groups[i + 1] - groups[i] > groups[g + 1] - groups[g]) g = i;
  ASSERT_GT(groups[g + 1] - groups[g], 3u);
  std::vector<uint32_t> raw;
  for (uint32_t r = groups[g]; r < groups[g + 1]; ++r)
    raw.insert(raw.end(), lb.entry_ids[0][r].begin(), lb.entry_ids[0][r].end());
  for (int off : {0, 1}) {
    AceTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", off);
    AceAttach arena;
    uint32_t* ids = nullptr;
    const int n = a->get_base_ids(g, &ids, &arena);
    const std::vector<uint32_t> got(ids, ids + n);
    if (off)
      EXPECT_EQ(got, raw);
    else
      EXPECT_EQ(got, lb.brute_base_ids(0, groups[g], groups[g + 1]));
  }
  AceTracer::set("NO_ABSTRACTION_ALIAS_DEDUPE", 0);
}

}  // namespace
