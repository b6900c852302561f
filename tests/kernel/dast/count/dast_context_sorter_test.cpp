/*
 * Checks the sort keys that ContextSorter objects give to records, with small hand-made maps in
 * place of a built base. A level sorter goes from a level record to its members through MembersMap
 * and from a member to its values, either through the entry-to-base map or through
 * ItemsMethod::get_items; Fixture fills both routes from one table, so they must give equal keys.
 * Limits then cut values away and the filter cuts members away, and a record left with nothing
 * gets kNoKey. The fixture owns the maps and the method, so it has to outlive the sorters made
 * from it.
 */
#include "kernel/dast/count/dast_context_sorter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_method_stubs.h"
#include "kernel/dast/records/dast_context_map.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "testing/capture_reporter.h"
#include "testing/dast_maps.h"
#include "testing/field_fixture.h"

namespace {

constexpr uint32_t kNoKey = ContextSorter::kNoKey;

// Level records and their members; `fail` makes every lookup fail.
class MembersMap : public DastContextMap {
 public:
  DastInfoList* forward(const DastInfoList&, AceAttach*) const override { return nullptr; }
  // Answers for exactly one level record. Zero or several ids give null, just as `fail` does,
  // while a single unknown record such as 3 gives an empty list, so a failed lookup and a record
  // without members stay distinct.
  DastInfoList* reverse(const DastInfoList& set, AceAttach* arena) const override {
    if (fail) return nullptr;
    const uint32_t* ids = nullptr;
    if (set.get(&ids) != 1) return nullptr;
    const auto it = members.find(ids[0]);
    // The list and its ids are placed in the caller's arena, so they last as long as the arena and
    // are not deleted one by one.
    auto* out = new (arena->alloc(sizeof(DastInfoList))) DastInfoList(0, nullptr, false);
    if (it == members.end()) return out;
    uint32_t* copy = arena->alloc_array<uint32_t>(static_cast<int64_t>(it->second.size()));
    std::copy(it->second.begin(), it->second.end(), copy);
    *out = DastInfoList(static_cast<int>(it->second.size()), copy, false);
    return out;
  }
  std::map<uint32_t, std::vector<uint32_t>> members;
  bool fail = false;
};

// Values of key records through `get_items`, as a method without entry-to-base map gives them.
class ItemsMethod : public StubMethod {
 public:
  // An unknown id returns 0 and leaves `*items` untouched, so the pointer may be read only after a
  // positive count.
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override {
    const auto it = values.find(id);
    if (it == values.end()) return 0;
    *items = arena->alloc_array<uint32_t>(static_cast<int64_t>(it->second.size()));
    std::copy(it->second.begin(), it->second.end(), *items);
    return static_cast<int>(it->second.size());
  }
  std::map<uint32_t, std::vector<uint32_t>> values;
};

// Record 1 of a level has the members 10, 11, 12 with the values 7, 3, 9; record 2 the member
// 13 with the values 4 and 6; record 3 has no members.
struct Fixture {
  Fixture() {
    members.members = {{1, {10, 11, 12}}, {2, {13}}};
    method.values = {{10, {7}}, {11, {3}}, {12, {9}}, {13, {4, 6}}};
    field_test::IdLists lists;
    for (const auto& [k, vs] : method.values)
      for (uint32_t v : vs) lists.add(k, v);
    lists.reserve(20);
    entry_bases = lists.build();
  }
  // Mode 0 picks LimitSorter, which is asked for the key of a member record directly. Other modes
  // go to make_abstraction_sorter, which gives null for a mode it does not know, so only supported
  // modes may be passed: the sorter is dereferenced at once.
  std::unique_ptr<ContextSorter> make(int mode, bool by_map, DastInfoMap* level_map = nullptr) {
    std::unique_ptr<ContextSorter> s(mode ? make_abstraction_sorter(mode) : new LimitSorter());
    s->map = level_map;
    s->set_mapping(new AbstractionsMapping(&members));
    if (by_map)
      s->entry_bases = entry_bases.get();
    else
      s->method = &method;
    return s;
  }
  MembersMap members;
  ItemsMethod method;
  std::shared_ptr<AceIdMap> entry_bases;
};

// The container borrows the vector's buffer, so the vector must outlive its use by the sorter and
// must not grow meanwhile.
LimitsContainer* limits_of(std::vector<LimitStruct>* items) {
  auto* l = new LimitsContainer();
  l->items = items->data();
  l->count = l->capacity = static_cast<int>(items->size());
  return l;
}

TEST(ContextSorter, AbstractionModesTakeTheFirstSmallestOrLargestValue) {
  Fixture fx;
  dast_maps::MapPtr level2(new DastSingleInfoMap(dast_maps::interval_of({1, 10, 14}), 0,
                                                 DastInfoMap::kLevelAbstraction));
  // Limits of 5 to 8 leave only 7 of the values 7, 3, 9 and only 6 of 4 and 6, so with limits the
  // three modes agree.
  std::vector<LimitStruct> inside = {{nullptr, nullptr, nullptr, 5, 8}};
  struct Case {
    int mode;
    bool limits;
    uint32_t key1, key2;
  };
  const Case cases[] = {{kSortFirst, false, 7, 4}, {kSortMin, false, 3, 4}, {kSortMax, false, 9, 6},
                        {kSortFirst, true, 7, 6},  {kSortMin, true, 7, 6},  {kSortMax, true, 7, 6}};
  for (bool by_map : {true, false})
    for (DastInfoMap* map : {static_cast<DastInfoMap*>(nullptr), level2.get()})
      for (const Case& c : cases) {
        auto s = fx.make(c.mode, by_map, map);
        if (c.limits) s->set_limits(limits_of(&inside));
        EXPECT_EQ(s->get_key(1), c.key1) << c.mode << " " << c.limits << " " << by_map;
        EXPECT_EQ(s->get_key(2), c.key2) << c.mode << " " << c.limits << " " << by_map;
        EXPECT_EQ(s->get_key(3), kNoKey) << c.mode;
        s->clear_limits();
        EXPECT_EQ(s->limits, nullptr);
      }
}

TEST(ContextSorter, TheFilterLeavesMembersOut) {
  Fixture fx;
  // Without member 10 its value 7 is gone. Record 1 has 3 and 9 left, so its first value is now
  // also its smallest.
  const uint32_t kept[] = {11, 12, 13};
  const DastInfoList filter(3, kept, false);
  struct Case {
    int mode;
    uint32_t key;
  };
  for (const Case& c : {Case{kSortFirst, 3}, Case{kSortMin, 3}, Case{kSortMax, 9}}) {
    auto s = fx.make(c.mode, true);
    s->filter = &filter;
    EXPECT_EQ(s->get_key(1), c.key) << c.mode;
  }
  const uint32_t none[] = {13};
  const DastInfoList only13(1, none, false);
  auto s = fx.make(kSortMax, true);
  s->filter = &only13;
  EXPECT_EQ(s->get_key(1), kNoKey);
}

TEST(ContextSorter, LimitSorterKeysRecordsInsideTheFilter) {
  Fixture fx;
  const uint32_t kept[] = {10, 13};
  const DastInfoList filter(2, kept, false);
  // Record 13 holds 4 and 6. Unlimited it is keyed by 4, its first value; 5 to 100 drops the 4 and
  // leaves 6; 50 to 60 drops both.
  std::vector<LimitStruct> upper = {{nullptr, nullptr, nullptr, 5, 100}};
  std::vector<LimitStruct> far = {{nullptr, nullptr, nullptr, 50, 60}};
  for (bool by_map : {true, false}) {
    auto s = fx.make(0, by_map);
    s->filter = &filter;
    EXPECT_EQ(s->get_key(10), 7u);
    EXPECT_EQ(s->get_key(13), 4u);
    EXPECT_EQ(s->get_key(11), kNoKey);  // outside the filter
    s->set_limits(limits_of(&upper));
    EXPECT_EQ(s->get_key(13), 6u);
    s->set_limits(limits_of(&far));
    EXPECT_EQ(s->get_key(13), kNoKey);
  }
}

TEST(ContextSorter, FailingMemberLookupsGiveNoKey) {
  Fixture fx;
  fx.members.fail = true;
  for (int mode : {kSortFirst, kSortMin, kSortMax}) {
    // A new capture per mode means that a message logged for the mode before cannot satisfy the
    // check.
    CaptureDefault errors;
    auto s = fx.make(mode, true);
    EXPECT_EQ(s->get_key(1), kNoKey) << mode;
    EXPECT_NE(errors.all().find("ERROR"), std::string::npos) << mode;
    s->set_mapping(nullptr);
    EXPECT_EQ(s->get_key(1), kNoKey) << mode;
  }
  // 1 and 16 lie just outside the modes 2, 4 and 8 that get_sort_mode returns below.
  EXPECT_EQ(make_abstraction_sorter(1), nullptr);
  EXPECT_EQ(make_abstraction_sorter(16), nullptr);
}

// The abstraction sort modes by name: exact and case-sensitive.
TEST(AbstractionSortModes, NamesGiveTheirModes) {
  const struct {
    const char* name;
    int mode;
  } rows[] = {{"MIN", 4}, {"MAX", 8}, {"min", 2}, {"DEFAULT", 2}, {"", 2}, {nullptr, 2}};
  for (const auto& row : rows)
    EXPECT_EQ(get_sort_mode(row.name), row.mode) << (row.name ? row.name : "(none)");
}

}  // namespace
