/*
 * Checks the sort keys and comparators that a base's field makes for sets of records, always
 * against an order or key worked out separately from the record strings or group members. Most
 * tests share one base, built on the first call of sample() and left unchanged. For abstraction
 * levels, Groups plays the level map: a sorter is initialised with a mapping over it and then
 * passed to get_sort_key together with the same map. The last test needs no base and gives a key
 * function directly to the comparing wrapper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/records/dast_context_map.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "testing/built_base.h"
#include "testing/dast_maps.h"
#include "testing/field_fixture.h"

namespace {

// Slot 0 of values is a filler, because record ids start at 1 and values[r] must be the word of
// record r.
struct Sample {
  std::vector<std::string> values{""};  // by record id
  built_base::Built built;
};

// A base of one advanced field over seeded words (values repeat) and one basic field.
const Sample& sample() {
  // Built on the first call and reused afterwards. The result code is not checked here, so each
  // test that uses the sample asserts rc == 0 before it touches the bases.
  static const Sample s = [] {
    Sample out;
    // The fixed seed gives the same words and records on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(17);
    std::vector<std::string> pool;
    for (int i = 0; i < 40; ++i) {
      std::string w;
      // The bound is drawn again on each pass, so words have 3 to 6 letters: passes 0 to 2 always
      // run, and a pass with k = 6 can't start because the bound is at most 6.
      for (int k = 0; k < 3 + static_cast<int>(rng() % 4); ++k)
        w += static_cast<char>('a' + rng() % 26);
      pool.push_back(w);
    }
    std::string tsv;
    // 700 records draw from a pool of 40 words, so many records tie, which the tests of equal keys
    // depend on.
    for (int r = 1; r <= 700; ++r) {
      const std::string& v = pool[rng() % pool.size()];
      out.values.push_back(v);
      tsv += v + "\t" + std::to_string(r) + "\n";
    }
    out.built = built_base::build(tsv, {{"WORD"}, {"NUMBER", "basic|changing|full|numeric"}});
    return out;
  }();
  return s;
}

// Returns strictly ascending record ids without duplicates. One step is drawn per set and fixes
// its density: step 1 takes every record, step 9 leaves gaps of 1 to 9. The first id is at most 9,
// so for this sample the set is never empty, and an empty set would get no comparator at all.
std::vector<uint32_t> random_set(std::mt19937& rng, uint32_t num_records) {
  std::vector<uint32_t> out;
  const uint32_t step = 1 + rng() % 9;
  for (uint32_t r = 1 + rng() % step; r < num_records; r += 1 + rng() % step) out.push_back(r);
  return out;
}

TEST(DastSortKeys, SortsLikeTheValuesOfTheRecords) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  // The freshly built base and the one loaded back must sort alike.
  for (const DastBase* base : {s.built.built.get(), s.built.loaded.get()}) {
    const DastBaseField* field = base->get_base_field(0);
    ASSERT_TRUE(field->can_sort());
    std::mt19937 rng(5);
    for (int round = 0; round < 30; ++round) {
      std::vector<uint32_t> ids = random_set(rng, base->get_num_records());
      AceAttach arena;
      AceCompareFunction* cmp = field->get_compare_function(
          ids.data(), static_cast<int>(ids.size()), &arena, 0, nullptr, nullptr, nullptr);
      ASSERT_NE(cmp, nullptr);
      std::vector<uint32_t> got = ids, want = ids;
      // Both sorts are stable and start from the same ids, so the results agree only if the
      // comparator ties where the collation ties. A comparator that ordered two records of the
      // same word would move them.
      std::stable_sort(got.begin(), got.end(),
                       [&](uint32_t a, uint32_t b) { return cmp->cmp(a, b) < 0; });
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
        return field->compare_collation(s.values[a].c_str(), s.values[b].c_str(), 0) < 0;
      });
      ASSERT_EQ(got, want) << round;
      for (size_t i = 1; i < ids.size(); ++i) {
        // std::string::compare promises only a sign, while compare_lexicographic is expected to
        // return exactly -1, 0 or 1, so the sign is reduced first.
        const int by_value = s.values[ids[i - 1]].compare(s.values[ids[i]]);
        EXPECT_EQ(field->compare_lexicographic(ids[i - 1], ids[i]), by_value < 0   ? -1
                                                                    : by_value > 0 ? 1
                                                                                   : 0);
      }
    }
  }
}

// Level records 1..n, each standing for a few base records.
class Groups : public DastContextMap {
 public:
  DastInfoList* forward(const DastInfoList&, AceAttach*) const override { return nullptr; }
  // Answers for a set of exactly one group id that is in range, and null for anything else. The
  // member ids and the list object are both placed in the caller's arena, so the result must not
  // be used after the arena is gone.
  DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const override {
    const uint32_t* ids = nullptr;
    if (set.get(&ids) != 1 || ids[0] >= members.size()) return nullptr;
    const auto& m = members[ids[0]];
    // The extra slot keeps the request above zero elements for a group without members.
    uint32_t* copy = arena->alloc_array<uint32_t>(static_cast<int64_t>(m.size()) + 1);
    std::copy(m.begin(), m.end(), copy);
    return new (arena->alloc(sizeof(DastInfoList)))
        DastInfoList(static_cast<int>(m.size()), copy, false);
  }
  // Group 0 is an empty filler, so group ids start at 1 like record ids.
  std::vector<std::vector<uint32_t>> members{{}};
};

TEST(DastSortKeys, AbstractionModesMatchBruteForceOverTheMembers) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBaseField* field = s.built.loaded->get_base_field(0);
  Groups groups;
  std::mt19937 rng(9);
  for (int g = 1; g <= 80; ++g) {
    std::vector<uint32_t> m;
    // The size limit is drawn on each pass and is at least 1, so a group always gets its first
    // member and never more than 5. Members ascend, which makes the first member the one with the
    // lowest record id.
    for (uint32_t r = 1 + rng() % 700; m.size() < 1 + rng() % 5 && r < 701; r += 1 + rng() % 40)
      m.push_back(r);
    groups.members.push_back(m);
  }
  std::vector<uint32_t> level(groups.members.size() - 1);
  for (uint32_t g = 1; g < groups.members.size(); ++g) level[g - 1] = g;
  for (int mode : {kSortFirst, kSortMin, kSortMax}) {
    std::unique_ptr<ContextSorter> sorter(field->get_context_sorter(mode));
    ASSERT_NE(sorter, nullptr);
    field->init_context_sorter(sorter.get(), new AbstractionsMapping(&groups));
    AceAttach arena;
    DastSortKey* key = field->get_sort_key(level.data(), static_cast<int>(level.size()), &arena,
                                           mode, sorter.get(), &groups, nullptr);
    ASSERT_NE(key, nullptr);
    for (uint32_t g : level) {
      // kNoKey means that no member has been seen yet, so the first member always sets the key.
      // For member keys 7, 3, 9 the expected key is 7 for kSortFirst, 3 for kSortMin and 9 for
      // kSortMax.
      uint32_t want = ContextSorter::kNoKey;
      for (uint32_t r : groups.members[g]) {
        const uint32_t k = field->get_first_base_id(r);
        if (want == ContextSorter::kNoKey || (mode == kSortMin && k < want) ||
            (mode == kSortMax && k > want))
          want = k;
        if (mode == kSortFirst) break;
      }
      EXPECT_EQ(key->key(g), want) << mode << " group " << g;
    }
  }
}

// There are two separate reasons for a null answer: a count of 0 on a field that can sort, and a
// field that can't sort even with three records.
TEST(DastSortKeys, NoKeyWithoutRecordsOrWithoutSortOrder) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBaseField* word = s.built.loaded->get_base_field(0);
  const DastBaseField* number = s.built.loaded->get_base_field(1);
  const uint32_t ids[] = {1, 2, 3};
  AceAttach arena;
  EXPECT_EQ(word->get_sort_key(ids, 0, &arena, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(word->get_compare_function(ids, 0, &arena, 0, nullptr, nullptr, nullptr), nullptr);
  ASSERT_FALSE(number->can_sort());
  EXPECT_EQ(number->get_sort_key(ids, 3, &arena, 0, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(number->get_compare_function(ids, 3, &arena, 0, nullptr, nullptr, nullptr), nullptr);
}

TEST(DastSortKeys, ALevelMapThatNeedsASorterGetsNoneWithoutAMode) {
  field_test::Built f = field_test::build({"b", "a", "c", "a"}, field_test::Shape{});
  ASSERT_NE(f.field, nullptr);
  dast_maps::MapPtr offset(DastInfoMap::make_offset_map(0));
  // The case depends on a map of another kind than kSingle, so this is checked before the map is
  // added.
  ASSERT_NE(offset->kind(), DastInfoMap::kSingle);
  ASSERT_EQ(f.field->add_foreign_interval(offset.get()), 0);
  const uint32_t ids[] = {1, 2, 3, 4};
  Groups groups;
  // Group g holds just record g, so groups 2 and 4 both stand for "a" and must get equal keys.
  groups.members = {{}, {1}, {2}, {3}, {4}};
  AceAttach arena;
  for (int mode : {0, 1, 16})
    EXPECT_EQ(f.field->get_sort_key(ids, 4, &arena, mode, nullptr, &groups, nullptr), nullptr)
        << mode;
  // No sorter is passed here either, but with a real mode the field still delivers a key.
  DastSortKey* key = f.field->get_sort_key(ids, 4, &arena, kSortFirst, nullptr, &groups, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_LT(key->key(2), key->key(1));  // "a" before "b"
  EXPECT_EQ(key->key(2), key->key(4));
}

TEST(DastSortKeys, KeyTablePagesNeverWrittenReadZero) {
  const Sample& s = sample();
  ASSERT_EQ(s.built.rc, 0);
  const DastBaseField* field = s.built.loaded->get_base_field(0);
  Groups groups;
  for (uint32_t g = 1; g <= 700; ++g) groups.members.push_back({g});
  std::unique_ptr<ContextSorter> sorter(field->get_context_sorter(kSortFirst));
  field->init_context_sorter(sorter.get(), new AbstractionsMapping(&groups));
  // Only groups 3 and 650 are given to the key, although the map knows 700.
  const uint32_t ids[] = {3, 650};
  AceAttach arena;
  DastSortKey* key =
      field->get_sort_key(ids, 2, &arena, kSortFirst, sorter.get(), &groups, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key(3), field->get_first_base_id(3));
  EXPECT_EQ(key->key(650), field->get_first_base_id(650));
  // The ids next to the filled ones (4 and 649) are read as well as ids far from both, and none
  // was listed.
  for (uint32_t r : {4u, 300u, 649u, 1u, 699u}) EXPECT_EQ(key->key(r), 0u) << r;
}

TEST(DastSortKeys, KeysPastTheCapTie) {
  // Keys from 0x7FFFFFFF upwards compare equal, so records 1, 2 and 4 tie, while 0x7FFFFFFE still
  // sorts below them. The map is static so that the lambda can read it without a capture.
  static const std::map<uint32_t, uint32_t> keys = {
      {1, 0x80000000u}, {2, 0xFFFFFFFFu}, {3, 0x7FFFFFFEu}, {4, 0x7FFFFFFFu}, {5, 0}};
  DastSortKey key;
  key.function = [](uint32_t r, const void*, uint32_t) { return keys.at(r); };
  AceKeyWrapperCompare cmp(&key);
  struct Case {
    uint32_t a, b;
    int expected;
  };
  const Case cases[] = {{1, 2, 0},  {1, 4, 0}, {3, 1, -1}, {1, 3, 1},
                        {5, 3, -1}, {2, 5, 1}, {5, 5, 0}};
  for (const Case& c : cases) EXPECT_EQ(cmp.cmp(c.a, c.b), c.expected) << c.a << " " << c.b;
}

}  // namespace
