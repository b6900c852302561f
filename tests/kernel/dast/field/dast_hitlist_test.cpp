/*
 * Turns small candidates into HitList iterators and checks the start and end events they give,
 * first on hand-written cases and then on seeded random data. A list stands at `pos`; `promote`
 * passes one event, returns the weight change and takes or gives back bits in a running mask the
 * caller owns. The lists refer to outside id arrays and maps, so the helpers keep those alive for
 * as long as a list is used. The random part builds a `World` of partitions, draws candidates that
 * also record which records they stand for, and compares views with plain filtering. Finally many
 * lists and one context list go through a single heap, and the result per record is compared with
 * a sum computed without events.
 */
#include "kernel/dast/field/dast_hitlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_info_relation.h"
#include "kernel/dast/records/dast_interval.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/dast_maps.h"

namespace {

using Values = std::vector<uint32_t>;
using ListPtr = std::unique_ptr<HitList>;
constexpr uint32_t kEnd = HitList::kEnd;

using dast_maps::interval_of;
using dast_maps::MapPtr;

// A list over a copy of `ids`: lists never own their ids, so the copies stay for the program.
ListPtr make(const Values& ids, uint32_t offset = 0, DastInfoMap* map = nullptr, int qual = 100,
             int weight = 3, uint64_t mask = 0, int point_mode = 0, bool force = false) {
  // A deque, since adding at its end leaves the earlier elements where they are. With a vector of
  // vectors the `held` reference could dangle after growth. The `TeraCand` below is a local that
  // ends with this call, so what has to stay alive for the list is the id array.
  static std::deque<Values> kept;
  const Values& held = kept.emplace_back(ids);
  const TeraCand cand(static_cast<int>(held.size()), held.data(), "cand");
  return ListPtr(HitList::make_hit_iterator(&cand, offset, map, nullptr, qual, weight, mask, 0, -1,
                                            0, point_mode, force));
}

struct Event {
  uint32_t at;
  int change;
  bool operator==(const Event& o) const { return at == o.at && change == o.change; }
};

std::string show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events)
    out += "(" + std::to_string(e.at) + "," + std::to_string(e.change) + ")";
  return out;
}

// Every event of one list walked alone with its own running mask.
std::vector<Event> events_of(HitList* list) {
  std::vector<Event> out;
  uint64_t mask = 0;
  // The guard ends the loop if a list stops advancing, so such an error shows up as a wrong event
  // string instead of a hang. `at` has to be read before `promote`, which moves `pos` to the next
  // event.
  for (int guard = 0; list->pos != kEnd && guard < 100000; ++guard) {
    const uint32_t at = list->pos;
    out.push_back({at, list->promote(&mask)});
    // A point list has no end event at which it could return its bits. Without the reset, a list
    // with a nonzero mask would be blocked by its own bits from its second record on.
    if (list->kind == HitList::kPoint) mask = 0;  // the walker's part for point lists
  }
  return out;
}

// The records a list stands for, read from its events, which must alternate start and end on
// ascending records (points: ascending records).
std::set<uint32_t> records_of(HitList* list) {
  std::set<uint32_t> out;
  uint64_t mask = 0;
  uint32_t last = 0;
  bool first = true;
  for (int guard = 0; list->pos != kEnd && guard < 100000; ++guard) {
    const uint32_t at = list->pos;
    EXPECT_TRUE(first || at >= last) << "event at " << at << " after " << last;
    if (list->kind == HitList::kPoint) {
      EXPECT_TRUE(first || at > last);
      EXPECT_GT(list->promote(&mask), 0);
      mask = 0;
      out.insert(at);
    } else {
      // While a start is due, `end` holds the end of the interval; once the start is passed, `pos`
      // takes that value and `end` becomes `kEnd`. For the single id 5 the pair goes from (5, 6)
      // to (6, `kEnd`), and the next `promote` moves on to the following interval.
      const uint32_t to = list->end;
      EXPECT_NE(to, kEnd) << "a start is due at " << at;
      EXPECT_GT(list->promote(&mask), 0);
      EXPECT_EQ(list->pos, to);
      EXPECT_EQ(list->end, kEnd);
      EXPECT_LT(list->promote(&mask), 0);
      for (uint32_t r = at; r < to; ++r) out.insert(r);
    }
    last = at;
    first = false;
  }
  // Holds for interval lists because each end returns what its start took, and for point lists
  // because of the reset above.
  EXPECT_EQ(mask, 0u);
  return out;
}

// ---- the event cases

TEST(HitList, EventCases) {
  // Entry e covers [b[e], b[e + 1]) of these boundaries: entry 2 is [3,5), entry 3 is [5,8), entry
  // 5 is [90,150) and entry 7 is [180,260).
  const DastInterval field = interval_of({0, 1, 3, 5, 8, 90, 150, 180, 260, 300});
  MapPtr map(DastInfoMap::make_map(&field, nullptr, 0, DastInfoMap::kLevelField));
  struct Case {
    const char* name;
    // A function instead of a finished list, so the list is built only when its case runs and
    // starts out unwalked.
    std::function<ListPtr()> make;
    std::optional<std::pair<uint32_t, uint32_t>> view;
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"ids 5,5,7",
       [] {
         return make({5, 5, 7});
       },
       {},
       {{5, 3}, {6, -3}, {7, 3}, {8, -3}}},
      {"ids 5,5,7 as points",
       [] {
         return make({5, 5, 7}, 0, nullptr, 100, 3, 0, 1);
       },
       {},
       {{5, 3}, {7, 3}}},
      {"points forced to events",
       [] {
         return make({5, 7}, 0, nullptr, 100, 3, 0, 1, true);
       },
       {},
       {{5, 3}, {6, -3}, {7, 3}, {8, -3}}},
      {"ids with offset",
       [] {
         return make({2, 4}, 10);
       },
       {},
       {{12, 3}, {13, -3}, {14, 3}, {15, -3}}},
      {"two ids whose first is 0 are ids",
       [] {
         // A leading 0 marks range pairs only when more than two values are given. Here 0 is an
         // ordinary id and yields the interval [0,1).
         return make({0, 5});
       },
       {},
       {{0, 3}, {1, -3}, {5, 3}, {6, -3}}},
      {"range candidate, offset unused",
       [] {
         // Three values with a leading 0: the marker is dropped and the rest is read as the pair
         // [10,20). The offset 7 does not move it to [17,27).
         return make({0, 10, 20}, 7);
       },
       {},
       {{10, 3}, {20, -3}}},
      {"touching ranges of one candidate",
       [] {
         // Two ranges that meet at 5 are not merged: the end of [3,5) comes out first and then the
         // start of [5,8), both at record 5.
         return make({0, 3, 5, 5, 8});
       },
       {},
       {{3, 3}, {5, -3}, {5, 3}, {8, -3}}},
      {"touching entries of one candidate",
       [&] {
         return make({2, 3}, 0, map.get());
       },
       {},
       {{3, 3}, {5, -3}, {5, 3}, {8, -3}}},
      {"entries cut by a view",
       [&] {
         // Entry 5 is [90,150) and entry 7 is [180,260). The view [100,200) cuts the front of the
         // first and the back of the second, and the cut edges become ordinary events at 100 and
         // 200.
         return make({5, 7}, 0, map.get());
       },
       std::make_pair(100u, 200u),
       {{100, 3}, {150, -3}, {180, 3}, {200, -3}}},
      {"entries with offset", [&] { return make({2}, 100, map.get()); }, {}, {{103, 3}, {105, -3}}},
      {"a view holding nothing",
       [] {
         return make({5, 7});
       },
       std::make_pair(8u, 9u),
       {}},
  };
  for (const Case& c : cases) {
    ListPtr list = c.make();
    ASSERT_TRUE(list) << c.name;
    if (c.view) list->set_view(c.view->first, c.view->second);
    EXPECT_EQ(show(events_of(list.get())), show(c.events)) << c.name;
    EXPECT_EQ(list->pos, kEnd) << c.name;
  }
}

TEST(HitList, MalformedAndUnknownConfigurationsGiveNoList) {
  const DastInterval field = interval_of({0, 1, 3, 5});
  MapPtr odd_level(new DastOffsetInfoMap(0, 7));
  MapPtr no_table(new DastOffsetInfoMap(0, DastInfoMap::kLevelField));
  MapPtr map(DastInfoMap::make_map(&field, nullptr, 0, DastInfoMap::kLevelField));
  struct Case {
    const char* name;
    Values ids;
    DastInfoMap* map;
    const char* report;  // in the captured lines; null: nothing reported
  };
  const Case cases[] = {
      {"odd count behind the marker", {0, 10, 20, 30}, nullptr, "odd number"},
      {"no ids", {}, nullptr, nullptr},
      {"unknown map level",
       {1, 2},
       odd_level.get(),
       "Unexpected list configuration for HitList::make_hit_iterator"},
      {"level-1 map without boundaries", {1}, no_table.get(), "get_intervals"},
      {"entry past the boundaries", {1, 3}, map.get(), "built"},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so a message from one case cannot satisfy or spoil the check of
    // the next.
    CaptureDefault capture;
    EXPECT_FALSE(make(c.ids, 0, c.map)) << c.name;
    if (c.report)
      EXPECT_NE(capture.all().find(c.report), std::string::npos) << c.name << ": " << capture.all();
    else
      EXPECT_EQ(capture.all(), "") << c.name;
  }
  // The last built entry still gets its list.
  EXPECT_TRUE(make({1, 2}, 0, map.get()));
}

// Two lists with a shared mask bit over one record, walked through one running mask: the one
// that sorts first takes the record, the other gives nothing at its start and at its end.
TEST(HitList, SharedMaskBitsGoToTheListThatSortsFirst) {
  for (int point_mode : {0, 1}) {
    // The masks 0b011 and 0b110 meet in the middle bit, and one common bit is enough to refuse a
    // list as a whole. The refused list also leaves its free bit 0b100 unclaimed, so the mask
    // reads 0b011 after both starts.
    ListPtr high = make({5}, 0, nullptr, 200, 4, 0b011, point_mode);
    ListPtr low = make({5}, 0, nullptr, 100, 4, 0b110, point_mode);
    ASSERT_LT(HitList::cmp(high.get(), low.get()), 0);
    uint64_t mask = 0;
    EXPECT_EQ(high->promote(&mask), 4);
    EXPECT_EQ(low->promote(&mask), 0);
    if (point_mode) continue;  // point lists give nothing back
    EXPECT_EQ(mask, 0b011u);
    EXPECT_EQ(high->promote(&mask), -4);
    EXPECT_EQ(low->promote(&mask), 0);
    EXPECT_EQ(mask, 0u);
  }
  // A list that gave nothing at its start clears nobody's bits at its end, even when its end
  // comes first: [5,6) behind [5,10) over the same bit.
  const DastInterval field = interval_of({0, 1, 5, 10, 12});
  MapPtr map(DastInfoMap::make_map(&field, nullptr, 0, DastInfoMap::kLevelField));
  // Entry 2 is [5,10) here. Both lists start at 5, and the larger `end` is compared before `qual`,
  // so quality 10 sorts ahead of quality 250.
  ListPtr wide = make({2}, 0, map.get(), 10, 4, 1);
  ListPtr narrow = make({5}, 0, nullptr, 250, 4, 1);
  uint64_t mask = 0;
  ASSERT_LT(HitList::cmp(wide.get(), narrow.get()), 0);
  EXPECT_EQ(wide->promote(&mask), 4);
  EXPECT_EQ(narrow->promote(&mask), 0);
  // This is the end at 6 of the refused list, while [5,10) still holds the bit. Clearing the bit
  // here would let a third list in over records 6 to 9.
  EXPECT_EQ(narrow->promote(&mask), 0);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(wide->promote(&mask), -4);
  EXPECT_EQ(mask, 0u);
}

TEST(HitList, WeightsAndQualitiesFollowTheEvent) {
  ListPtr list = make({5}, 0, nullptr, 77, 6);
  EXPECT_EQ(list->get_qual(0), 77);
  EXPECT_EQ(list->get_weight(0), 6);
  EXPECT_FALSE(list->is_multi());
  uint64_t mask = 0;
  list->promote(&mask);
  // The weight takes the sign of the event that is due, so it is negative between start and end.
  // `base_weight` keeps its value, which lets it serve as a sort key in both states.
  EXPECT_EQ(list->get_weight(0), -6);
  EXPECT_EQ(list->base_weight, 6);
}

TEST(HitList, ContextLists) {
  const Values ids = {4, 9, 10};
  // Pairs of start and end without the leading 0 that candidates use; the `true` passed below
  // marks them as ranges. They stand for [3,6) and [20,25).
  const Values pairs = {3, 6, 20, 25};
  const DastInfoList single(3, ids.data(), false);
  const DastInfoList ranges(4, pairs.data(), true);
  const Values table = {0, 1, 3, 5, 8, 12};
  const Values refs = {1, 2, 4};
  // The refs are entry numbers into `table`, as with field entries: 1 is [1,3), 2 is [3,5) and 4
  // is [8,12).
  const DastInfoList references(3, refs.data(), table.data());
  const DastInfoList empty(0, nullptr, false);
  const DastInfoList every;
  struct Case {
    const char* name;
    const DastInfoList* set;
    std::set<uint32_t> records;
  };
  const Case cases[] = {
      {"single ids", &single, {4, 9, 10}},
      {"ranges", &ranges, {3, 4, 5, 20, 21, 22, 23, 24}},
      {"references", &references, {1, 2, 3, 4, 8, 9, 10, 11}},
      {"empty", &empty, {}},
  };
  for (const Case& c : cases) {
    ListPtr list(HitList::make_context_list(c.set));
    ASSERT_TRUE(list) << c.name;
    EXPECT_EQ(list->kind, HitList::kContext);
    EXPECT_EQ(list->mask, 0u);
    EXPECT_EQ(list->qual, 255);
    EXPECT_EQ(list->slot, -1);
    auto* ctx = dynamic_cast<ContextHitList*>(list.get());
    ASSERT_TRUE(ctx) << c.name;
    // The next start after every end, and 0xFFFFFFFE once exhausted.
    std::set<uint32_t> seen;
    uint64_t mask = 0;
    uint32_t next = 0;
    while (list->pos != kEnd) {
      // Both ends are saved before the two `promote` calls, since the first call overwrites `end`
      // and the second moves on to the next interval.
      const uint32_t from = list->pos, to = list->end;
      EXPECT_EQ(ctx->get_context_start(), from) << c.name;
      // The change of a context list is plus or minus one, not a weight, so a walker can add it to
      // a counter that says whether a record lies in the context.
      EXPECT_EQ(list->promote(&mask, &next), 1);
      EXPECT_EQ(list->promote(&mask, &next), -1);
      EXPECT_EQ(next, list->pos == kEnd ? HitList::kContextDone : list->pos) << c.name;
      for (uint32_t r = from; r < to; ++r) seen.insert(r);
    }
    EXPECT_EQ(seen, c.records) << c.name;
    EXPECT_EQ(ctx->get_context_start(), HitList::kContextDone) << c.name;
  }
  ListPtr all(HitList::make_context_list(&every));
  EXPECT_EQ(all->pos, 1u);
  // The unrestricted context is one interval from record 1 to `kContextDone`. Its end stays
  // different from `kEnd`, which in `pos` means that the list is exhausted.
  EXPECT_EQ(all->end, HitList::kContextDone);
}

// Single-id lists jump to the context start the walker hands them; the others ignore it.
TEST(HitList, SingleIdListsSkipIdsBelowTheContextStart) {
  for (int point_mode : {0, 1}) {
    ListPtr list = make({1, 2, 40, 60, 61}, 0, nullptr, 100, 3, 0, point_mode);
    uint64_t mask = 0;
    uint32_t ctx = 50;
    list->promote(&mask, &ctx);
    // An interval list jumps when it passes its end, so it needs a second call: start at 1, end at
    // 2, then on to 60 past ids 2 and 40, both below the context start 50. A point list has no end
    // and gets there with the first call.
    if (!point_mode) list->promote(&mask, &ctx);
    EXPECT_EQ(list->pos, 60u) << point_mode;
  }
  ListPtr range = make({0, 1, 3, 40, 42});
  uint64_t mask = 0;
  uint32_t ctx = 50;
  range->promote(&mask, &ctx);
  range->promote(&mask, &ctx);
  // The pair [40,42) lies wholly below the context start 50 and is still visited, so range lists
  // can give events outside the context.
  EXPECT_EQ(range->pos, 40u);
  // `skip` leaves the caller's mask alone.
  ListPtr masked = make({1, 2, 40, 60}, 0, nullptr, 100, 3, 0b1);
  uint32_t at = 41;
  masked->skip(&at);
  EXPECT_EQ(masked->pos, 60u);
  EXPECT_EQ(masked->end, 61u);
}

// ---- ordering

void set_key(HitList* l, int key, uint32_t v) {
  switch (key) {
    case 0:
      l->pos = v;
      break;
    case 1:
      l->end = v;
      break;
    case 2:
      l->kind = static_cast<int32_t>(v);
      break;
    case 3:
      l->qual = static_cast<int32_t>(v);
      break;
    case 4:
      l->base_weight = static_cast<int32_t>(v);
      break;
    case 5:
      l->mask = v;
      break;
    case 6:
      l->order_key = static_cast<int32_t>(v);
      break;
    case 7:
      l->slot = static_cast<int32_t>(v);
      break;
    case 8:
      l->order_key2 = static_cast<int32_t>(v);
      break;
    case 9:
      l->weight = static_cast<int32_t>(v);
      break;
    case 10:
      l->view_end = v;
      break;
    case 11:
      l->seq = v;
      break;
  }
}
constexpr int kKeys = 12;

// Each key decides over every later one, in its own direction: the smaller `pos`, the larger
// value of every other key.
TEST(HitList, CmpKeysInOrder) {
  for (int key = 0; key < kKeys; ++key) {
    ListPtr a = make({5}), b = make({5});
    for (int k = 0; k < kKeys; ++k) {
      set_key(a.get(), k, 2);
      set_key(b.get(), k, 2);
    }
    const bool smaller_first = key == 0;
    set_key(a.get(), key, smaller_first ? 1 : 3);
    // List b gets the better value in each later key, so a can come first only if `key` is decided
    // before them. For key 3, a has the higher `qual` and b the higher `base_weight`, `mask` and
    // so on, and a still has to win.
    for (int later = key + 1; later < kKeys; ++later) set_key(b.get(), later, 3);
    EXPECT_LT(HitList::cmp(a.get(), b.get()), 0) << "key " << key;
    EXPECT_GT(HitList::cmp(b.get(), a.get()), 0) << "key " << key;
  }
  // Equal keys: the higher address first, and a list equals only itself.
  ListPtr a = make({5}), b = make({5});
  // `std::less` is used because it gives a total order on pointers to unrelated objects, which the
  // built-in `<` does not promise.
  const HitList* high = std::max(a.get(), b.get(), std::less<const HitList*>());
  const HitList* low = high == a.get() ? b.get() : a.get();
  EXPECT_LT(HitList::cmp(high, low), 0);
  EXPECT_EQ(HitList::cmp(a.get(), a.get()), 0);
}

TEST(HitList, CmpIsAStrictWeakOrderWithoutTies) {
  std::mt19937 rng(41);
  std::vector<ListPtr> lists;
  for (int i = 0; i < 40; ++i) {
    ListPtr l = make({5});
    for (int k = 0; k < kKeys; ++k) {
      // Few values per key, so ties reach the later keys and the address.
      uint32_t v = rng() % 3;
      if ((k == 0 || k == 1 || k == 10) && v == 2) v = kEnd;
      // Three draws in four are replaced by 1, so many pairs agree on a long run of leading keys
      // and are decided late. The limit value `kEnd` goes only into the three record fields `pos`,
      // `end` and `view_end`.
      if (rng() % 4) v = 1;
      set_key(l.get(), k, v);
    }
    lists.push_back(std::move(l));
  }
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int round = 0; round < 20000; ++round) {
    HitList* a = lists[rng() % lists.size()].get();
    HitList* b = lists[rng() % lists.size()].get();
    HitList* c = lists[rng() % lists.size()].get();
    if (a == b) {
      ASSERT_EQ(HitList::cmp(a, b), 0);
      continue;
    }
    // Distinct lists must not compare equal even if all twelve keys agree, because the address
    // then decides. The two checks after it cover antisymmetry and transitivity, which heap and
    // sort algorithms rely on.
    ASSERT_NE(HitList::cmp(a, b), 0);
    ASSERT_EQ(sign(HitList::cmp(a, b)), -sign(HitList::cmp(b, a)));
    if (HitList::cmp(a, b) < 0 && HitList::cmp(b, c) < 0) {
      ASSERT_LT(HitList::cmp(a, c), 0);
    }
  }
}

// ---- random candidates of every kind against their plain records

// A random field partition of [1, records), an abstraction partition and a many-to-many map
// whose entries' records follow each other (an entry may begin on the last record of the one
// before, or have none).
struct World {
  explicit World(std::mt19937& rng) : records(40 + rng() % 260) {
    // The boundaries start 0, 1, so entry 0 is [0,1) and the entries drawn later begin at 1. Each
    // step is at least 1 and stops below `records`, which is then added as the end of the last
    // entry, so no entry is empty.
    field = {0};
    for (uint32_t at = 1; at < records; at += 1 + rng() % 9) field.push_back(at);
    field.push_back(records);
    groups = {0};
    for (uint32_t at = 1; at < records; at += 1 + rng() % 5) groups.push_back(at);
    groups.push_back(records);
    // Entry 0 is an empty placeholder, so the entries filled below are numbered from 1.
    relation.assign(1, {});
    for (uint32_t at = 1; at < records;) {
      Values recs;
      if (rng() % 5 == 0) {
        relation.push_back(recs);
        continue;
      }
      // Steps back to the last record of the entry before, so two entries can share a record:
      // after {4, 6} the next one may be {6, 8}. An empty predecessor has no last record and is
      // passed over.
      if (!relation.back().empty() && rng() % 3 == 0) at = relation.back().back();
      for (uint32_t n = 1 + rng() % 4; n > 0 && at < records; --n) {
        recs.push_back(at);
        at += 1 + rng() % 3;
      }
      relation.push_back(recs);
    }
    field_list = interval_of(field);
    group_list = interval_of(groups);
    field_map.reset(DastInfoMap::make_map(&field_list, nullptr, 0, DastInfoMap::kLevelField));
    level_map.reset(DastInfoMap::make_map(&group_list, nullptr, 0, DastInfoMap::kLevelAbstraction));
    DastInfoRelation::Lists reverse;
    for (uint32_t e = 1; e < relation.size(); ++e)
      for (uint32_t r : relation[e]) {
        // Grows the table up to record r; records that no entry names keep an empty list. Entries
        // are visited in ascending order, so the list of each record is ascending too.
        if (reverse.size() <= r) reverse.resize(r + 1);
        reverse[r].push_back(e);
      }
    relation_map.reset(new DastIntervalInfoMap(DastInfoRelation::build(relation),
                                               DastInfoRelation::build(reverse),
                                               DastInfoMap::kLevelRelation));
  }
  // The last boundary not above `rec` gives the group. With groups {0, 1, 4, 9}, record 3 has its
  // upper bound at index 2 and lies in group 1, while record 4 lies in group 2.
  uint32_t group_of(uint32_t rec) const {
    return static_cast<uint32_t>(std::upper_bound(groups.begin(), groups.end(), rec) -
                                 groups.begin() - 1);
  }

  uint32_t records;
  Values field, groups;
  DastInfoRelation::Lists relation;
  DastInterval field_list, group_list;
  // Declared after the intervals they are built from, so the maps are destroyed first.
  MapPtr field_map, level_map, relation_map;
};

// The order has to match `kFormNames`, which is indexed by this value. `kForms` is the count used
// to draw a form.
enum Form { kIds, kRanges, kEntries, kRelation, kLevel, kForms };
const char* const kFormNames[] = {"ids", "ranges", "entries", "relation", "level"};

// One candidate and the records it stands for, each with the end of the interval holding it.
struct Cand {
  Form form;
  Values ids;
  uint32_t offset = 0;
  // The expected result, filled straight from the drawn ids without asking a HitList. A record
  // that several ids lead to appears once, just as the list is expected to give it once.
  std::map<uint32_t, uint32_t> ends;

  DastInfoMap* map(const World& w) const {
    return form == kEntries    ? w.field_map.get()
           : form == kRelation ? w.relation_map.get()
           : form == kLevel    ? w.level_map.get()
                               : nullptr;
  }
  std::string describe() const {
    std::string out = std::string(kFormNames[form]) + " +" + std::to_string(offset) + " [";
    for (uint32_t id : ids) out += std::to_string(id) + " ";
    return out + "]";
  }
};

Values random_subset(std::mt19937& rng, uint32_t from, uint32_t to, int every) {
  Values out;
  for (uint32_t id = from; id < to; ++id)
    if (rng() % every == 0) out.push_back(id);
  // Gives one id even if the draw took none, so a candidate built from a range with room in it is
  // never without ids, a case in which `make_hit_iterator` returns no list.
  if (out.empty() && from < to) out.push_back(from + rng() % (to - from));
  return out;
}

// `interval_offset`: the one offset of every entries candidate of a walk (they share the
// field's partition, as the candidates of one field do).
Cand random_cand(std::mt19937& rng, const World& w, uint32_t interval_offset) {
  Cand c;
  c.form = static_cast<Form>(rng() % kForms);
  switch (c.form) {
    case kIds:
      c.offset = rng() % 3 ? 0 : rng() % 12;
      c.ids = random_subset(rng, 1, w.records, 2 + rng() % 20);
      // Repeats the second id, so {4, 9, 12} becomes {4, 9, 9, 12}. The expected records do not
      // change, since duplicates collapse in the list and in the map.
      if (rng() % 4 == 0 && c.ids.size() > 1) c.ids.insert(c.ids.begin() + 1, c.ids[1]);
      for (uint32_t id : c.ids) c.ends[id + c.offset] = id + c.offset + 1;
      break;
    case kRanges: {
      c.ids = {0};
      for (uint32_t at = 1 + rng() % 20; at < w.records;) {
        const uint32_t to = std::min(w.records, at + 1 + static_cast<uint32_t>(rng() % 15));
        c.ids.push_back(at);
        c.ids.push_back(to);
        // The gap may be 0, which makes two ranges touch. Each record then keeps the end of its
        // own range, matching a list that does not merge them. The offset stays 0 because range
        // candidates do not use it.
        at = to + rng() % 30;
      }
      if (c.ids.size() == 1) c.ids = {0, 1, 2};
      for (size_t i = 1; i < c.ids.size(); i += 2)
        for (uint32_t r = c.ids[i]; r < c.ids[i + 1]; ++r) c.ends[r] = c.ids[i + 1];
      break;
    }
    case kEntries:
      c.offset = interval_offset;
      c.ids = random_subset(rng, 1, static_cast<uint32_t>(w.field.size() - 1), 2 + rng() % 4);
      for (uint32_t e : c.ids)
        for (uint32_t r = w.field[e]; r < w.field[e + 1]; ++r)
          c.ends[r + c.offset] = w.field[e + 1] + c.offset;
      break;
    case kRelation:
      c.offset = rng() % 3 ? 0 : rng() % 12;
      // Entries without records can be drawn, even alone. The candidate then has ids but an empty
      // `ends`, and the tests still expect a list for it, one that gives no events.
      c.ids = random_subset(rng, 1, static_cast<uint32_t>(w.relation.size()), 2 + rng() % 4);
      for (uint32_t e : c.ids)
        for (uint32_t r : w.relation[e]) c.ends[r + c.offset] = r + c.offset + 1;
      break;
    case kLevel:
      c.offset = rng() % 3 ? 0 : rng() % 12;
      c.ids = random_subset(rng, 1, w.records, 2 + rng() % 6);
      // The ids are records, but the list stands for their group numbers. With groups {0, 1, 4, 9}
      // the ids 2, 3 and 5 give groups 1, 1 and 2, so offset 10 leaves the records 11 and 12.
      for (uint32_t rec : c.ids)
        c.ends[w.group_of(rec) + c.offset] = w.group_of(rec) + c.offset + 1;
      break;
    default:
      break;
  }
  return c;
}

ListPtr list_of(const Cand& c, const World& w, int qual, int weight, uint64_t mask, int slot,
                int order_key, int order_key2, int point_mode) {
  // Unlike `make`, this takes no copy of the ids: the list refers to those in `c`, which has to
  // outlive the list with its vector unchanged.
  const TeraCand cand(static_cast<int>(c.ids.size()), c.ids.data(), "cand");
  return ListPtr(HitList::make_hit_iterator(&cand, c.offset, c.map(w), nullptr, qual, weight, mask,
                                            slot, order_key, order_key2, point_mode));
}

std::set<uint32_t> filtered(const std::map<uint32_t, uint32_t>& ends, uint32_t from, uint32_t to) {
  std::set<uint32_t> out;
  for (const auto& [r, e] : ends)
    if (r >= from && r < to) out.insert(r);
  return out;
}

// A view equals filtering the records to [from, to), also when a second view replaces the first.
TEST(HitList, ViewsEqualFiltering) {
  std::mt19937 rng(73);
  std::unique_ptr<World> world;
  for (int round = 0; round < 1200; ++round) {
    if (round % 4 == 0) world = std::make_unique<World>(rng);
    const World& w = *world;
    const Cand c = random_cand(rng, w, rng() % 4);
    const int point_mode = static_cast<int>(rng() % 2);
    ListPtr list = list_of(c, w, 100, 2, rng() % 4, 0, -1, 0, point_mode);
    ASSERT_TRUE(list) << c.describe();
    const std::string where = "round " + std::to_string(round) + " " + c.describe();
    // Every third round walks the list to its end first, so the view that follows must also rewind
    // an exhausted list.
    if (round % 3 == 0) {
      ASSERT_EQ(records_of(list.get()), filtered(c.ends, 0, kEnd)) << where;
    }
    for (int view = 0; view < 2; ++view) {
      uint32_t from = rng() % (w.records + 20);
      uint32_t to = rng() % 8 == 0 ? kEnd : from + rng() % (w.records / 2 + 1);
      // Swapping turns the view around, so `from` usually lies above `to`. The filter then finds
      // nothing, and the list has to return 0 and give no events, yet keep `to` as its `view_end`.
      if (rng() % 10 == 0) std::swap(from, to);
      const std::set<uint32_t> expected = filtered(c.ends, from, to);
      EXPECT_EQ(list->set_view(from, to), expected.empty() ? 0 : 1) << where;
      EXPECT_EQ(list->view_end, to);
      if (!expected.empty()) {
        EXPECT_EQ(list->pos, *expected.begin()) << where;
      }
      ASSERT_EQ(records_of(list.get()), expected) << where << " view [" << from << "," << to << ")";
    }
  }
}

// ---- the walk: many lists through one heap against brute force per record

struct Walked {
  ListPtr list;
  const Cand* cand;  // null for the context
};

// A plain walker: the heap by `cmp`, one running mask, the context counter, and the point lists'
// contributions and bits taken back when the walk leaves a record. Per record below `records`:
// the contribution and whether the record lies in the context.
struct Walk {
  std::vector<int64_t> value;
  std::vector<int> inside;
};

Walk walk(const std::vector<HitList*>& lists, HitList* context, uint32_t records) {
  Walk out{std::vector<int64_t>(records, 0), std::vector<int>(records, 0)};
  std::vector<HitList*> heap = lists;
  heap.push_back(context);
  // `seq` is one of the keys of `cmp`, so it must be set before the heap is built. Numbers start
  // at 1, and among lists equal in the earlier keys the one added later comes first.
  for (size_t i = 0; i < heap.size(); ++i) heap[i]->seq = static_cast<uint32_t>(i + 1);
  // The standard heap keeps its largest element in front. Reversing `cmp` puts the list that sorts
  // first there, so events come by ascending `pos`. At the same record an end precedes a start:
  // its `end` is `kEnd`, and the larger `end` sorts first. Bits given back are therefore free for
  // lists starting on that record.
  auto later = [](const HitList* a, const HitList* b) { return HitList::cmp(a, b) > 0; };
  std::make_heap(heap.begin(), heap.end(), later);
  uint64_t mask = 0, point_bits = 0;
  int64_t sum = 0, point_sum = 0;
  int in_context = 0;
  uint32_t ctx = dynamic_cast<ContextHitList*>(context)->get_context_start();
  uint32_t at = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    HitList* top = heap.front();
    // The walk leaves `at` only when no event is due there any more, so the sums are final for
    // [at, top->pos). Points count for `at` alone: with a point at 5 and the next event at 9,
    // record 5 gets both sums and records 6 to 8 only `sum`.
    if (top->pos != at) {
      EXPECT_GT(top->pos, at) << "events go back";
      for (uint32_t r = at; r < std::min(top->pos, records); ++r) {
        out.value[r] = sum + (r == at ? point_sum : 0);
        out.inside[r] = in_context;
      }
      mask &= ~point_bits;
      point_bits = 0;
      point_sum = 0;
      at = top->pos;
    }
    if (at == kEnd) break;
    // The list is taken out before `promote` changes its `pos` and `end`, and put back afterwards.
    // Changing these keys inside the heap would break its order.
    std::pop_heap(heap.begin(), heap.end(), later);
    const uint64_t before = mask;
    // Read beforehand, because `promote` turns the sign for the next event. A list must give
    // either the full amount due or nothing, when its mask bits are taken.
    const int due = top->get_weight(0);
    const int change = top->promote(&mask, &ctx);
    if (top == context) {
      in_context += change;
    } else if (top->kind == HitList::kPoint) {
      EXPECT_TRUE(change == 0 || change == due);
      point_sum += change;
      // Records only the bits this point added. Bits that an interval list already holds must stay
      // set when the walk leaves the record, since that list returns them at its own end.
      point_bits |= mask & ~before;
    } else {
      EXPECT_TRUE(change == 0 || change == due) << change << " for " << due;
      sum += change;
    }
    std::push_heap(heap.begin(), heap.end(), later);
  }
  // At the end all interval lists have passed their ends, so any remainder means a start whose end
  // gave back a different weight or other bits.
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(in_context, 0);
  return out;
}

// Per record, in sort order (the interval's end, then every key after it), the weights of the
// lists whose mask bits are still free; range pairs ignore masks.
int64_t brute_force(const std::vector<Walked>& walked, uint32_t r) {
  using Key = std::tuple<uint32_t, int32_t, int32_t, int32_t, uint64_t, int32_t, int32_t, int32_t,
                         int32_t, uint32_t, uint32_t, const HitList*>;
  std::vector<std::pair<Key, const Walked*>> covering;
  for (const Walked& w : walked) {
    if (!w.cand) continue;
    auto it = w.cand->ends.find(r);
    if (it == w.cand->ends.end()) continue;
    const HitList* l = w.list.get();
    // A view can end an interval early, and `cmp` sees the shortened `end`. An entry [90,150)
    // under a view up to 120 therefore sorts with 120, not 150.
    const uint32_t end = std::min(it->second, l->view_end);
    covering.push_back({Key{end, l->kind, l->qual, l->base_weight, l->mask, l->order_key, l->slot,
                            l->order_key2, l->weight, l->view_end, l->seq, l},
                        &w});
  }
  std::sort(covering.begin(), covering.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  uint64_t taken = 0;
  int64_t sum = 0;
  for (const auto& [key, w] : covering) {
    const HitList* l = w->list.get();
    if (w->cand->form == kRanges) {
      // Range lists neither test nor claim bits, so their weight counts on every record they
      // cover. For the others, a mask of 0 always passes, while masks 0b01 and 0b11 on one record
      // leave the weight of whichever sorts first.
      sum += l->weight;
    } else if ((l->mask & taken) == 0) {
      taken |= l->mask;
      sum += l->weight;
    }
  }
  return sum;
}

DastInfoList random_context(std::mt19937& rng, const World& w, AceAttach* arena,
                            std::set<uint32_t>* records) {
  const int form = static_cast<int>(rng() % 4);
  Values v;
  DastInfoList out;
  if (form == 0) {
    // The unrestricted context has no upper limit of its own; the set stops at `w.records + 40`
    // because the walk compares no record beyond that.
    for (uint32_t r = 1; r < w.records + 40; ++r) records->insert(r);
    return out;
  }
  if (form == 1) {
    v = random_subset(rng, 1, w.records + 20, 1 + rng() % 3);
    records->insert(v.begin(), v.end());
  } else if (form == 2) {
    for (uint32_t at = 1 + rng() % 5; at < w.records + 20;) {
      const uint32_t to = at + 1 + static_cast<uint32_t>(rng() % 40);
      v.push_back(at);
      v.push_back(to);
      for (uint32_t r = at; r < to; ++r) records->insert(r);
      at = to + rng() % 15;
    }
  } else {
    v = random_subset(rng, 1, static_cast<uint32_t>(w.field.size() - 1), 1 + rng() % 3);
    for (uint32_t e : v)
      for (uint32_t r = w.field[e]; r < w.field[e + 1]; ++r) records->insert(r);
  }
  // `v` ends with this function, so the ids move to the arena, which the caller must keep for as
  // long as the list is used. The reference form also reads the boundaries of `w.field_list`, so
  // the world has to stay as well.
  uint32_t* ids = arena->alloc_array<uint32_t>(std::max<size_t>(v.size(), 1));
  std::copy(v.begin(), v.end(), ids);
  const int n = static_cast<int>(v.size());
  if (form == 3) return DastInfoList(n, ids, w.field_list.boundaries());
  return DastInfoList(n, ids, form == 2);
}

TEST(HitList, HeapWalkMatchesBruteForcePerRecord) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 400; ++round) {
    World w(rng);
    // Entries of one partition with one offset either coincide or are disjoint, so bits are
    // settled where both lists start. With differing offsets [5,8) and [6,9) could overlap: the
    // walk would leave a shared bit with the first, while `brute_force` sorts by end and would
    // give it to the second.
    const uint32_t interval_offset = rng() % 3 ? 0 : rng() % 6;
    std::vector<Cand> cands;
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
      cands.push_back(random_cand(rng, w, interval_offset));
    std::vector<Walked> walked;
    std::string where = "round " + std::to_string(round);
    // `cands` is complete before this loop starts. The lists refer to the ids inside it and
    // `walked` keeps pointers to its elements, so adding another candidate now could leave both
    // dangling.
    for (const Cand& c : cands) {
      // Three mask bits, often shared; few qualities, so the later keys decide too.
      const uint64_t mask = rng() % 4 == 0 ? 0 : 1 + rng() % 7;
      ListPtr l = list_of(c, w, static_cast<int>(rng() % 3) * 100, 1 + static_cast<int>(rng() % 9),
                          mask, static_cast<int>(rng() % 3) - 1, static_cast<int>(rng() % 2) - 1,
                          static_cast<int>(rng() % 2), static_cast<int>(rng() % 2));
      ASSERT_TRUE(l) << c.describe();
      where += " | " + c.describe() + " mask " + std::to_string(mask);
      walked.push_back({std::move(l), &c});
    }
    AceAttach arena;
    std::set<uint32_t> context_records;
    const DastInfoList context = random_context(rng, w, &arena, &context_records);
    ListPtr context_list(HitList::make_context_list(&context));
    ASSERT_TRUE(context_list);
    uint32_t from = 0, to = kEnd;
    if (rng() % 2) {
      from = rng() % w.records;
      to = from + 1 + rng() % w.records;
      // The context gets the same view as the lists, so records outside [from, to) must come out
      // as not inside, as checked below.
      for (Walked& x : walked) x.list->set_view(from, to);
      context_list->set_view(from, to);
    }
    std::vector<HitList*> lists;
    for (Walked& x : walked) lists.push_back(x.list.get());
    // Offsets reach at most 11, so shifted candidates can pass `w.records` but stay within the
    // extra 40 records.
    const uint32_t records = w.records + 40;
    const Walk result = walk(lists, context_list.get(), records);
    for (uint32_t r = 0; r < records; ++r) {
      const bool inside = context_records.count(r) && r >= from && r < to;
      ASSERT_EQ(result.inside[r], inside ? 1 : 0) << where << " record " << r;
      // Values are compared only inside the context. Outside it, single-id lists may have jumped
      // over ids below the next context start, while range lists still add their weight, so the
      // sum there has no fixed meaning.
      if (inside) {
        ASSERT_EQ(result.value[r], brute_force(walked, r)) << where << " record " << r;
      }
    }
  }
}

}  // namespace
