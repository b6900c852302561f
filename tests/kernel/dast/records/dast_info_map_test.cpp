/*
 * Checks the maps between lower and upper ids by turning them into plain relations and comparing
 * these with relations worked out from the same partitions. A boundary list such as {0, 1, 4, 9}
 * puts id 0 in group 0, 1 to 3 in group 1 and 4 to 8 in group 2; up goes from an id to its group,
 * down from a group to its ids. Hand-worked rows come first, then random single, interval, chained
 * and updated maps, and last reference counts, parallel readers and saved blocks. Boundary lists
 * are declared ahead of the maps that use them and so outlive them.
 */
#include "kernel/dast/records/dast_info_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dast/records/dast_info_relation.h"
#include "testing/capture_reporter.h"
#include "testing/dast_info_sets.h"
#include "testing/dast_maps.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using dast_sets::Model;
using dast_sets::records_of;
using Values = std::vector<uint32_t>;
// Key to related ids; keys without relations may be missing.
using Relation = std::map<uint32_t, std::set<uint32_t>>;

constexpr uint32_t kNone = DastInfoMap::kNone;

using dast_maps::interval_of;
using dast_maps::MapPtr;

// Null and empty both give no values, so a test that must tell them apart looks at the pointer
// itself.
Values values_of(const DastInfoList* s) {
  return s && s->count > 0 ? Values(s->ids, s->ids + s->count) : Values{};
}

// The records of a mapped set, which must keep its form's invariants.
Model set_records(const DastInfoList* s) {
  if (!s) return Model{};
  EXPECT_TRUE(dast_sets::well_formed(*s)) << dast_sets::show(*s);
  return records_of(*s).value_or(Model{});
}

// A partition 0, 1, ... of `records` lower ids into non-empty groups.
Values random_partition(std::mt19937& rng, uint32_t records, uint32_t widest) {
  Values b = {0};
  for (uint32_t at = 1; at < records; at += 1 + rng() % widest) b.push_back(at);
  b.push_back(records);
  return b;
}

// The image of a set of ids: an id without an entry adds nothing, and an upper id reached twice is
// kept once.
Model relate(const Relation& r, const Model& ids) {
  Model out;
  for (uint32_t id : ids) {
    auto it = r.find(id);
    if (it != r.end()) out.insert(it->second.begin(), it->second.end());
  }
  return out;
}

Relation invert(const Relation& r) {
  Relation out;
  for (const auto& [k, vs] : r)
    for (uint32_t v : vs) out[v].insert(k);
  return out;
}

// Follows a and then b. Keys that reach nothing are left out, just as of_idmap leaves out empty
// lists, so two relations compare equal when their pairs do. Key 0 isn't followed, as group 0 is
// no real group.
Relation compose(const Relation& a, const Relation& b) {
  Relation out;
  for (const auto& [k, vs] : a) {
    if (k == 0) continue;
    std::set<uint32_t> to;
    for (uint32_t v : vs)
      if (auto it = b.find(v); it != b.end()) to.insert(it->second.begin(), it->second.end());
    if (!to.empty()) out[k] = to;
  }
  return out;
}

Relation of_idmap(const AceIdMap& map) {
  Relation out;
  for (uint32_t k = 0; k < map.numKeys; ++k) {
    AceIdMap::Ids ids = map.get(k);
    // An empty list is passed over, so a map with unused keys equals a model that never had them.
    if (ids.count) out[k] = std::set<uint32_t>(ids.ids, ids.ids + ids.count);
  }
  return out;
}

// Lower id to its group, for the real groups of a partition.
Relation groups_of(const Values& b) {
  Relation out;
  // Groups run from 1 to b.size() - 2, since b holds one more boundary than there are groups,
  // group 0 included.
  for (uint32_t g = 1; g + 1 < b.size(); ++g)
    for (uint32_t id = b[g]; id < b[g + 1]; ++id) out[id] = {g};
  return out;
}

// The relations of a map: lower to upper (`forward`) and upper to lower (`back`).
Relation forward_of(const DastInfoMap& m) {
  // An interval map stores its pairs as a table; the branch below derives them from the boundary
  // list and fits single maps. Offset maps are not passed in.
  if (auto* i = dynamic_cast<const DastIntervalInfoMap*>(&m)) return of_idmap(*i->forward());
  const DastInterval* list = m.get_intervals();
  return groups_of(Values(list->boundaries(), list->boundaries() + list->count()));
}
Relation back_of(const DastInfoMap& m) {
  // The two directions of an interval map are separate tables, so this one is read and not
  // derived. Inverting the forward table would hide a disagreement between them.
  if (auto* i = dynamic_cast<const DastIntervalInfoMap*>(&m)) return of_idmap(*i->reverse_map());
  return invert(forward_of(m));
}

// A random set of `type` over ids below `limit`, its arrays kept in `arena`.
DastInfoList random_set(std::mt19937& rng, uint32_t limit, int type, AceAttach* arena) {
  Values w;
  if (type == DastInfoList::kSingle) {
    for (uint32_t id = 1; id < limit; ++id)
      if (rng() % 3 == 0) w.push_back(id);
  } else {
    // The next start lies 0 to 5 past the last end, so touching ranges such as 2 to 4 and 4 to 6
    // do occur, but no overlapping or empty ones. Id 0 is never drawn in either form, and limit
    // itself is never a member.
    for (uint32_t at = 1 + rng() % 3; at < limit;) {
      uint32_t to = std::min(limit, at + 1 + static_cast<uint32_t>(rng() % 7));
      w.push_back(at);
      w.push_back(to);
      at = to + rng() % 6;
    }
  }
  // At least one element is allocated, as the drawn set may be empty.
  uint32_t* ids = arena->alloc_array<uint32_t>(std::max<size_t>(w.size(), 1));
  std::copy(w.begin(), w.end(), ids);
  return DastInfoList(static_cast<int>(w.size()), ids, type == DastInfoList::kFromTo);
}

TEST(DastInfoMap, SingleMapRows) {
  DastInterval list = interval_of({0, 1, 4, 9});
  AceAttach arena;
  for (int speedup : {1, 2}) {  // with the lookup and without
    // Speedup 1 builds the lookup along with the map and 2 leaves it out at first. The answers
    // below must be the same for both.
    MapPtr map(DastInfoMap::make_map(&list, nullptr, speedup, DastInfoMap::kLevelField));
    ASSERT_TRUE(map);
    auto* single = dynamic_cast<DastSingleInfoMap*>(map.get());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->has_lookup(), speedup == 1);
    EXPECT_EQ(map->up(5), 2u);
    // For a lone group down gives its first record, 4 out of 4 to 8; the overload for sets gives
    // the whole group.
    EXPECT_EQ(map->down(2), 4u);
    const uint32_t groups[] = {1, 2};
    DastInfoList* down = map->down(DastInfoList(2, groups, false), &arena);
    ASSERT_TRUE(down);
    // The result names groups 1 and 2 in the boundary list and doesn't list their records, so it
    // is usable only as long as that list lives. Its size is 3 + 5 = 8.
    EXPECT_EQ(down->type, DastInfoList::kReference);
    EXPECT_EQ(down->table, list.boundaries()) << "no copy of the boundaries";
    EXPECT_EQ(down->get_size(), 8);
    // 2 and 3 share group 1, which is listed once; 8 adds group 2.
    const uint32_t ids[] = {2, 3, 8};
    EXPECT_EQ(values_of(map->up(DastInfoList(3, ids, false), &arena)), (Values{1, 2}));
    // Records 2 to 5 touch groups 1 and 2, given back as the range 1 to 3 with its exclusive end.
    const uint32_t range[] = {2, 6};
    DastInfoList* up = map->up(DastInfoList(2, range, true), &arena);
    EXPECT_EQ(up->type, DastInfoList::kFromTo);
    EXPECT_EQ(values_of(up), (Values{1, 3}));
    // The plain count includes group 0. With a context, even the unrestricted one, group 0 is not
    // counted.
    EXPECT_EQ(map->get_num_entries(), 3);
    EXPECT_EQ(map->get_num_entries(DastInfoList()), 2);
    EXPECT_EQ(map->get_num_entries(DastInfoList(3, ids, false)), 2);
    // A set returned by down can't serve as the context as it stands: the reference form is
    // reported and answered with -1.
    CaptureDefault capture;
    EXPECT_EQ(map->get_num_entries(*down), -1);
    EXPECT_NE(capture.all().find("Unexpected type for context list in "
                                 "DastSingleInfoMap::get_num_entries(context)."),
              std::string::npos);
    uint32_t first = 0, from = 0, to = 0;
    ASSERT_EQ(map->range(5, &first, &from, &to), 0);
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(from, 4u);
    EXPECT_EQ(to, 9u);
    EXPECT_EQ(map->down(DastInfoList(), &arena), nullptr) << "the unrestricted set";
    // Group 3 would run from 9 to a fifth boundary, which this list doesn't have.
    const uint32_t beyond[] = {3};
    EXPECT_EQ(map->down(DastInfoList(1, beyond, false), &arena), nullptr) << "no group 3";
  }
}

TEST(DastInfoMap, OffsetMapRows) {
  AceAttach arena;
  MapPtr map(DastInfoMap::make_offset_map(10));
  const uint32_t ids[] = {5, 12};
  // down subtracts the offset. In a list an id that would fall to 0 or below is dropped, so 5 goes
  // and 12 becomes 2. A range is cut at 1 in the same way, so 3 to 11 vanishes and 11 to 15
  // becomes 1 to 5.
  EXPECT_EQ(values_of(map->down(DastInfoList(2, ids, false), &arena)), (Values{2}));
  const uint32_t ranges[] = {3, 11, 11, 15};
  EXPECT_EQ(values_of(map->down(DastInfoList(4, ranges, true), &arena)), (Values{1, 5}));
  // Unlike in a list, a lone id below the offset is not dropped: the result is a set that holds 0.
  EXPECT_EQ(values_of(map->down(5, &arena)), (Values{0}));
  EXPECT_EQ(values_of(map->up(5, &arena)), (Values{15}));
  EXPECT_EQ(values_of(map->up(DastInfoList(2, ids, false), &arena)), (Values{15, 22}));
  EXPECT_EQ(map->level(), DastInfoMap::kLevelRelation);
  // The reverse exchanges the directions, so its up subtracts 10.
  MapPtr back(map->make_reverse());
  EXPECT_EQ(values_of(back->up(DastInfoList(2, ids, false), &arena)), (Values{2}));
}

TEST(DastInfoMap, LevelsPickTheDirection) {
  DastInterval list = interval_of({0, 1, 4, 9});
  AceAttach arena;
  const uint32_t groups[] = {2};
  const uint32_t records[] = {5, 6};
  // At the field level entry2abstraction goes down from groups to records, and reverse goes up. At
  // the abstraction level the two are exchanged, as the same calls on the second map show.
  MapPtr field(DastInfoMap::make_map(&list, nullptr, 1, DastInfoMap::kLevelField));
  EXPECT_EQ(set_records(field->entry2abstraction(DastInfoList(1, groups, false), &arena)),
            (Model{4, 5, 6, 7, 8}));
  EXPECT_EQ(values_of(field->reverse(DastInfoList(2, records, false), &arena)), (Values{2}));
  EXPECT_EQ(field->entry2abstraction(2u), 4u);
  // Speedup 0 is passed, yet at this level the map has its lookup.
  MapPtr level(DastInfoMap::make_map(&list, nullptr, 0, DastInfoMap::kLevelAbstraction));
  EXPECT_TRUE(dynamic_cast<DastSingleInfoMap*>(level.get())->has_lookup());
  EXPECT_EQ(values_of(level->entry2abstraction(DastInfoList(2, records, false), &arena)),
            (Values{2}));
  EXPECT_EQ(level->reverse(2u), 4u);
  uint32_t first = 0, from = 0, to = 0;
  // For record 7 the abstraction level answers with the record itself, 7 to 8. The field level
  // answers with its group, 2, and that group's range, 4 to 9.
  level->get_range(7, &first, &from, &to);
  EXPECT_EQ(Values({first, from, to}), (Values{7, 7, 8}));
  field->get_range(7, &first, &from, &to);
  EXPECT_EQ(Values({first, from, to}), (Values{2, 4, 9}));
  uint32_t* entries = nullptr;
  // The entries differ in the same way: one group for record 7 at the field level, five records
  // for group 2 at the abstraction level.
  ASSERT_EQ(field->get_entries(7, &entries, &from, &to, &arena), 1);
  EXPECT_EQ(entries[0], 2u);
  ASSERT_EQ(level->get_entries(2, &entries, &from, &to, &arena), 5);
  EXPECT_EQ(Values(entries, entries + 5), (Values{4, 5, 6, 7, 8}));
}

// Single maps against the group function, with and without the lookup table.
TEST(DastInfoMap, SingleMapsMatchTheGroups) {
  for (uint32_t round = 0; round < 300; ++round) {
    std::mt19937 rng(round);
    uint32_t records = 2 + rng() % 120;
    Values b = random_partition(rng, records, 1 + rng() % 8);
    DastInterval list = interval_of(b);
    // Odd rounds have the lookup from the start, even ones do not.
    MapPtr map(DastInfoMap::make_map(&list, nullptr, round % 2 ? 1 : 2, DastInfoMap::kLevelField));
    Relation up = groups_of(b);
    Relation down = invert(up);
    AceAttach arena;
    std::string where = "round " + std::to_string(round);
    for (uint32_t id = 1; id < records; ++id) ASSERT_EQ(map->up(id), *up[id].begin()) << where;
    for (int type : {DastInfoList::kSingle, DastInfoList::kFromTo}) {
      DastInfoList s = random_set(rng, records, type, &arena);
      // random_set never returns an unrestricted set, so the model always has a value.
      Model m = *records_of(s);
      DastInfoList* mapped = map->up(s, &arena);
      ASSERT_TRUE(mapped) << where;
      ASSERT_EQ(set_records(mapped), relate(up, m)) << where;
      EXPECT_EQ(mapped->type, type) << where;
      EXPECT_EQ(map->get_num_entries(s), static_cast<int64_t>(relate(up, m).size())) << where;
      uint32_t* out = nullptr;
      // The overload on raw arrays returns a count and an array. They are wrapped in a set so that
      // set_records can check the form as well as the ids.
      int n = map->up(s.count, s.ids, &out, type == DastInfoList::kFromTo, &arena);
      ASSERT_EQ(set_records(new (&arena) DastInfoList(n, out, type == DastInfoList::kFromTo)),
                relate(up, m))
          << where;
      // Groups down to their records.
      DastInfoList g = random_set(rng, static_cast<uint32_t>(b.size() - 1), type, &arena);
      Model mg = *records_of(g);
      DastInfoList* lower = map->down(g, &arena);
      ASSERT_TRUE(lower) << where;
      ASSERT_EQ(set_records(lower), relate(down, mg)) << where;
      n = map->down(g.count, g.ids, &out, type == DastInfoList::kFromTo, &arena);
      // Records come back as ranges whatever the form of the groups, hence the fixed true.
      ASSERT_EQ(set_records(new (&arena) DastInfoList(n, out, true)), relate(down, mg)) << where;
    }
    // The reverse: the same relation, directions exchanged.
    MapPtr back(map->make_reverse());
    // The reverse can't be a single map: a group may lead to many records, while a boundary list
    // gives each id one group.
    ASSERT_EQ(back->kind(), DastInfoMap::kInterval);
    EXPECT_EQ(forward_of(*back), down) << where;
    EXPECT_EQ(back_of(*back), up) << where;
  }
}

// Interval maps built from two partitions: d and b are related exactly when their ranges meet.
TEST(DastInfoMap, IntervalMapsFromTwoPartitions) {
  for (uint32_t round = 0; round < 300; ++round) {
    std::mt19937 rng(500 + round);
    uint32_t records = 2 + rng() % 100;
    Values p = random_partition(rng, records, 1 + rng() % 6);
    Values q = random_partition(rng, records, 1 + rng() % 12);
    DastInterval lp = interval_of(p);
    DastInterval lq = interval_of(q);
    MapPtr fine(DastInfoMap::make_map(&lp, nullptr, 1, DastInfoMap::kLevelField));
    // Leads from the groups of p, which the fine map supplies, to the groups of q.
    MapPtr map(DastInfoMap::make_map(&lq, fine.get(), 0, DastInfoMap::kLevelRelation));
    ASSERT_EQ(map->kind(), DastInfoMap::kInterval);
    Relation meet;
    for (uint32_t d = 1; d + 1 < p.size(); ++d)
      for (uint32_t b = 1; b + 1 < q.size(); ++b)
        if (std::max(p[d], q[b]) < std::min(p[d + 1], q[b + 1])) meet[d].insert(b);
    std::string where = "round " + std::to_string(round);
    ASSERT_EQ(forward_of(*map), meet) << where;
    ASSERT_EQ(back_of(*map), invert(meet)) << where;
    AceAttach arena;
    for (int type : {DastInfoList::kSingle, DastInfoList::kFromTo}) {
      // The limit lets one id past the last group be drawn, which must map to nothing.
      DastInfoList s = random_set(rng, static_cast<uint32_t>(p.size()), type, &arena);
      ASSERT_EQ(set_records(map->up(s, &arena)), relate(meet, *records_of(s))) << where;
      DastInfoList g = random_set(rng, static_cast<uint32_t>(q.size()), type, &arena);
      ASSERT_EQ(set_records(map->down(g, &arena)), relate(invert(meet), *records_of(g))) << where;
    }
    // Each group of q holds records and so meets some group of p, which makes the last key of the
    // inverse the highest group. The added 1 stands for group 0.
    EXPECT_EQ(map->get_num_entries(), static_cast<int64_t>(invert(meet).rbegin()->first + 1));
  }
}

// Random maps of each kind over shared id spaces.
struct Spaces {
  explicit Spaces(uint32_t seed) : rng(seed) {
    records = 3 + rng() % 80;
    fine = random_partition(rng, records, 4);
    // Divides the group numbers of fine, not the records: fine.size() - 1 is its number of groups
    // with group 0. fine has to be filled before this line.
    coarse_over_fine = random_partition(rng, static_cast<uint32_t>(fine.size() - 1), 3);
    other = random_partition(rng, records, 9);
  }
  std::mt19937 rng;
  uint32_t records;
  Values fine;              // records to fine groups
  Values coarse_over_fine;  // fine groups to coarse groups
  Values other;             // records to other groups
};

TEST(DastInfoMap, ChainedMapsComposeTheRelations) {
  for (uint32_t round = 0; round < 200; ++round) {
    Spaces s(900 + round);
    std::string where = "round " + std::to_string(round);
    DastInterval fine = interval_of(s.fine);
    DastInterval coarse = interval_of(s.coarse_over_fine);
    DastInterval other = interval_of(s.other);
    MapPtr a(DastInfoMap::make_map(&fine, nullptr, 2, DastInfoMap::kLevelField));
    MapPtr c(DastInfoMap::make_map(&coarse, nullptr, 2, DastInfoMap::kLevelField));
    MapPtr ab(DastInfoMap::make_map(&other, a.get(), 0, DastInfoMap::kLevelRelation));

    // Single after single: records to coarse groups through the fine ones.
    MapPtr cc(DastInfoMap::make_chained_map(c.get(), a.get(), false));
    ASSERT_TRUE(cc) << where;
    EXPECT_EQ(cc->kind(), DastInfoMap::kSingle);
    EXPECT_EQ(cc->level(), DastInfoMap::kLevelField);
    for (uint32_t id = 1; id < s.records; ++id)
      ASSERT_EQ(cc->up(id), c->up(a->up(id))) << where << " id " << id;

    const Relation fa = forward_of(*a), ba = back_of(*a);
    const Relation fi = forward_of(*ab), bi = back_of(*ab);
    struct Case {
      DastInfoMap* first;
      DastInfoMap* second;
      bool reverse;
      Relation forward, back;
    };
    // reverse picks the way the single map is walked, in either position: false goes from groups
    // to records, true from records to groups. The second row joins spaces that fit, records to
    // fine groups to other groups; the remaining rows join by number alone, which the model does
    // as well. back is composed on its own and not derived from forward, so both tables of the
    // result are tested.
    const Case cases[] = {
        {a.get(), ab.get(), false, compose(ba, fi), compose(bi, fa)},
        {a.get(), ab.get(), true, compose(fa, fi), compose(bi, ba)},
        {ab.get(), a.get(), false, compose(fi, ba), compose(fa, bi)},
        {ab.get(), a.get(), true, compose(fi, fa), compose(ba, bi)},
        {ab.get(), ab.get(), false, compose(fi, fi), compose(bi, bi)},
    };
    for (const Case& k : cases) {
      MapPtr m(DastInfoMap::make_chained_map(k.first, k.second, k.reverse));
      ASSERT_TRUE(m) << where;
      ASSERT_EQ(m->kind(), DastInfoMap::kInterval) << where;
      EXPECT_EQ(m->level(), DastInfoMap::kLevelRelation);
      EXPECT_EQ(forward_of(*m), k.forward) << where << " reverse " << k.reverse;
      EXPECT_EQ(back_of(*m), k.back) << where << " reverse " << k.reverse;
    }

    // With an offset map: the lower ids (level 1) or the groups (level 2) move.
    int32_t shift = 1 + static_cast<int32_t>(s.rng() % 20);
    MapPtr offset(DastInfoMap::make_offset_map(shift));
    MapPtr moved(DastInfoMap::make_chained_map(a.get(), offset.get(), false));
    ASSERT_TRUE(moved);
    for (uint32_t id = 1; id < s.records; ++id)
      ASSERT_EQ(moved->up(id + shift), a->up(id)) << where;
    MapPtr level(DastInfoMap::make_map(&fine, nullptr, 2, DastInfoMap::kLevelAbstraction));
    MapPtr renumbered(DastInfoMap::make_chained_map(level.get(), offset.get(), false));
    ASSERT_TRUE(renumbered);
    for (uint32_t id = 1; id < s.records; ++id)
      ASSERT_EQ(renumbered->up(id), level->up(id) + shift) << where;
    MapPtr ioff(DastInfoMap::make_chained_map(ab.get(), offset.get(), false));
    ASSERT_TRUE(ioff);
    // Both directions are compared, as the shift changes the values of one table and the keys of
    // the other.
    Relation shifted, back_shifted;
    for (const auto& [k, vs] : fi)
      for (uint32_t v : vs) shifted[k].insert(v + shift);
    EXPECT_EQ(forward_of(*ioff), shifted) << where;
    EXPECT_EQ(back_of(*ioff), invert(shifted)) << where;

    // An offset map in first place can't be chained with a single map, and two missing maps leave
    // nothing to chain. Both answer null.
    EXPECT_EQ(DastInfoMap::make_chained_map(offset.get(), a.get(), false), nullptr);
    EXPECT_EQ(DastInfoMap::make_chained_map(nullptr, nullptr, false), nullptr);
  }
}

// The update rule on plain relations: new lists first, then the old values no new list takes.
Relation overridden(const Relation& old, const Relation& fresh, const Relation* fresh_back) {
  // fresh_back chooses the rule. With it an old value is dropped when a new list holds that value;
  // without it the old list of a key is dropped whole when the key has a new one. These are two
  // directions of one change: old 1 to {1, 2} with new 3 to {2} gives 1 to {1} and 3 to {2}, and
  // backwards 1 to {1} and 2 to {3}.
  Relation out = fresh;
  for (const auto& [k, vs] : old) {
    if (k == 0) continue;
    for (uint32_t v : vs) {
      bool taken = fresh_back ? fresh_back->count(v) > 0 : fresh.count(k) > 0;
      if (!taken) out[k].insert(v);
    }
  }
  // The copied new lists may have a key 0 as well, so it is removed here to match the skipped old
  // one.
  out.erase(0);
  return out;
}

TEST(DastInfoMap, UpdatedMapsOverrideTheRelations) {
  for (uint32_t round = 0; round < 200; ++round) {
    Spaces s(3000 + round);
    std::string where = "round " + std::to_string(round);
    DastInterval fine = interval_of(s.fine);
    DastInterval other = interval_of(s.other);
    // Drawn over the same records, so the old and the new map start from the same fine groups and
    // differ in the groups they lead to.
    DastInterval third = interval_of(random_partition(s.rng, s.records, 5));
    MapPtr a(DastInfoMap::make_map(&fine, nullptr, 2, DastInfoMap::kLevelField));
    MapPtr old_map(DastInfoMap::make_map(&other, a.get(), 0, DastInfoMap::kLevelRelation));
    MapPtr fresh(DastInfoMap::make_map(&third, a.get(), 0, DastInfoMap::kLevelRelation));
    const Relation fa = forward_of(*a), ba = back_of(*a);
    const Relation fo = forward_of(*old_map), bo = back_of(*old_map);
    const Relation ff = forward_of(*fresh), bf = back_of(*fresh);
    struct Case {
      DastInfoMap* first;
      bool reverse;
      Relation forward, back;
    };
    // In the last two rows the old map is single, and reverse picks its direction as in a chain.
    // The forward relation is given bf, to drop old values by value; the backward one is given
    // null, to drop them by key.
    const Case cases[] = {
        {old_map.get(), false, overridden(fo, ff, &bf), overridden(bo, bf, nullptr)},
        {a.get(), false, overridden(ba, ff, &bf), overridden(fa, bf, nullptr)},
        {a.get(), true, overridden(fa, ff, &bf), overridden(ba, bf, nullptr)},
    };
    for (const Case& k : cases) {
      MapPtr m(DastInfoMap::make_updated_map(k.first, fresh.get(), k.reverse));
      ASSERT_TRUE(m) << where;
      EXPECT_EQ(forward_of(*m), k.forward) << where;
      EXPECT_EQ(back_of(*m), k.back) << where;
    }
    // Two single maps give no updated map but null.
    EXPECT_EQ(DastInfoMap::make_updated_map(a.get(), a.get(), false), nullptr);
  }
}

TEST(DastInfoMap, SharedByReferenceCount) {
  DastInterval list = interval_of({0, 1, 4, 9});
  // A raw pointer, as the references are counted and released by hand below.
  DastInfoMap* map = DastInfoMap::make_map(&list, nullptr, 1, DastInfoMap::kLevelField);
  EXPECT_EQ(map->refcount(), 1);
  // With nothing to chain, the same map comes back with one more reference, so each pointer
  // returned is owed a release of its own.
  DastInfoMap* same = DastInfoMap::make_chained_map(map, nullptr, false);
  EXPECT_EQ(same, map);
  EXPECT_EQ(map->refcount(), 2);
  DastInfoMap* again = DastInfoMap::make_updated_map(nullptr, map, false);
  EXPECT_EQ(again, map);
  EXPECT_EQ(map->refcount(), 3);
  // Reversing gives a new map, which adds no reference to its source and is released separately.
  DastInfoMap* reversed = DastInfoMap::make_chained_map(nullptr, map, true);
  EXPECT_NE(reversed, map);
  EXPECT_EQ(map->refcount(), 3);
  reversed->release();
  map->release();
  map->release();
  EXPECT_EQ(map->refcount(), 1);
  map->release();  // the last: deleted (the sanitizer sees a leak or a double free)
}

// Readers may ask a fresh map for its lookup at once: it is built by one of them, once.
TEST(DastInfoMap, LazyLookupIsBuiltOnceUnderParallelReaders) {
  std::mt19937 rng(77);
  Values b = random_partition(rng, 20000, 7);
  DastInterval list = interval_of(b);
  // A new map for each round, as one map can show the first build of its lookup just once.
  for (int round = 0; round < 5; ++round) {
    MapPtr map(DastInfoMap::make_map(&list, nullptr, 2, DastInfoMap::kLevelField));
    auto* single = dynamic_cast<DastSingleInfoMap*>(map.get());
    ASSERT_FALSE(single->has_lookup());
    // Each thread writes its own slot, so the vectors need no lock, and the results are checked
    // after the join.
    std::vector<const AceIdMap*> seen(6, nullptr);
    std::vector<int> wrong(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        // Steps of 1 to 6 put the threads at different ids, and their first calls to get_entries
        // fall at different points, so up may run in one thread while another builds the lookup.
        for (uint32_t id = 1; id < 20000; id += 1 + t) {
          if (id % 1000 == static_cast<uint32_t>(t)) seen[t] = map->get_entries();
          uint32_t g = map->up(id);
          // Judged by the boundaries, which need no lookup: id must lie from b[g] up to but not
          // including b[g + 1].
          if (!(b[g] <= id && id < b[g + 1])) ++wrong[t];
        }
        seen[t] = map->get_entries();
      });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) {
      // One pointer for all six threads means that a single lookup was built and shared.
      EXPECT_EQ(seen[t], seen[0]);
      EXPECT_EQ(wrong[t], 0);
    }
    EXPECT_TRUE(single->has_lookup());
  }
}

// ---- map blocks ----

MapPtr round_trip(const DastInfoMap& map, const std::string& path, bool mapped,
                  std::unique_ptr<AceFile>* keep) {
  {
    AceFile out;
    EXPECT_GE(out.build(path.c_str(), nullptr), 0);
    EXPECT_EQ(map.save_map(&out), 0);
    // Closed before the same path is opened again below, so that the reader finds the whole block.
    out.close();
  }
  auto in = std::make_unique<AceFile>();
  if (mapped)
    EXPECT_GE(in->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  else
    EXPECT_GE(in->prep(path.c_str(), nullptr), 0);
  // The map may point into the file's mapping, so the file is handed to the caller through keep,
  // and the caller must drop the map first.
  MapPtr back(DastInfoMap::read_map(in.get()));
  *keep = std::move(in);
  return back;
}

// Both maps answer alike for every id of the space.
void expect_same_answers(const DastInfoMap& a, const DastInfoMap& b, uint32_t space,
                         const std::string& where) {
  // A failed ASSERT ends this helper alone and the caller goes on. Kind and level come first, as
  // the answers mean little if these differ.
  ASSERT_EQ(a.kind(), b.kind()) << where;
  ASSERT_EQ(a.level(), b.level()) << where;
  EXPECT_EQ(a.get_num_entries(), b.get_num_entries()) << where;
  AceAttach arena;
  // The sets are compared through set_records, so null and empty count as the same answer.
  for (uint32_t id = 0; id < space; ++id) {
    ASSERT_EQ(a.up(id), b.up(id)) << where << " id " << id;
    ASSERT_EQ(a.down(id), b.down(id)) << where << " id " << id;
    ASSERT_EQ(set_records(a.up(id, &arena)), set_records(b.up(id, &arena))) << where;
    ASSERT_EQ(set_records(a.down(id, &arena)), set_records(b.down(id, &arena))) << where;
  }
}

TEST(DastInfoMap, BlocksRoundTripInEveryMode) {
  TempDir dir;
  std::mt19937 rng(11);
  Values p = random_partition(rng, 300, 6);
  Values q = random_partition(rng, 300, 20);
  DastInterval lp = interval_of(p);
  DastInterval lq = interval_of(q);
  // The four maps cover what a block can hold: boundaries with a lookup, boundaries without one,
  // two id tables, and a bare offset, here a negative one.
  MapPtr with_lookup(DastInfoMap::make_map(&lp, nullptr, 1, DastInfoMap::kLevelField));
  MapPtr lazy(DastInfoMap::make_map(&lp, nullptr, 2, DastInfoMap::kLevelAbstraction));
  MapPtr interval(DastInfoMap::make_map(&lq, with_lookup.get(), 0, DastInfoMap::kLevelRelation));
  MapPtr offset(DastInfoMap::make_offset_map(-7));
  const DastInfoMap* maps[] = {with_lookup.get(), lazy.get(), interval.get(), offset.get()};
  for (bool mapped : {false, true}) {
    for (const DastInfoMap* m : maps) {
      std::string where =
          std::string(mapped ? "mapped" : "read") + " kind " + std::to_string(m->kind());
      std::unique_ptr<AceFile> file;
      MapPtr back = round_trip(*m, dir.file("map"), mapped, &file);
      ASSERT_TRUE(back) << where;
      // 320 lies past the 300 records, so ids without a group are compared too.
      expect_same_answers(*m, *back, 320, where);
      // The answers are the same with and without a lookup, so its presence and the speedup have
      // to be compared by themselves.
      if (auto* single = dynamic_cast<const DastSingleInfoMap*>(m)) {
        auto* read = dynamic_cast<DastSingleInfoMap*>(back.get());
        EXPECT_EQ(read->has_lookup(), single->has_lookup()) << where;
        EXPECT_EQ(read->speedup_value(), single->speedup_value());
      }
      back.reset();  // before the mapping it points into
    }
  }
}

// Writes a block by hand: the pieces in order.
std::vector<uint8_t> block(const std::function<void(AceFile*)>& write) {
  // A block has to fit in these 65536 bytes; the buffer is then cut down to the bytes written.
  std::vector<uint8_t> buffer(1 << 16);
  AceFile out;
  out.init_write(buffer.data(), static_cast<int64_t>(buffer.size()));
  write(&out);
  buffer.resize(out.get_position());
  return buffer;
}

// The position in lists is the key, so the first list belongs to id 0, which the callers leave
// empty.
void put_idmap(AceFile* f, const std::vector<std::vector<uint32_t>>& lists) {
  EXPECT_TRUE(succeeded(DastInfoRelation::build(lists)->save(f)));
}

TEST(DastInfoMap, DamagedBlocksAreRefused) {
  DastInterval list = interval_of({0, 1, 4, 9});
  DastInterval falling = interval_of({0, 4, 1, 9});
  // Keys 0 to 8 with the groups that {0, 1, 4, 9} gives them. wrong puts id 2 in group 2 and ends
  // at id 3, which the same boundaries contradict.
  const std::vector<std::vector<uint32_t>> lookup = {{}, {1}, {1}, {1}, {2}, {2}, {2}, {2}, {2}};
  const std::vector<std::vector<uint32_t>> wrong = {{}, {1}, {2}, {1}};
  struct Case {
    const char* name;
    bool loads;
    std::function<void(AceFile*)> write;
  };
  // A block starts with level and kind. A single map goes on with a lookup flag, the lookup if the
  // flag is 1, the boundaries and the speedup; an interval map with its forward and reverse
  // tables; an offset map with one number. The three intact rows prove that the layout written
  // here loads, so a refused row can be put down to its damage.
  const Case cases[] = {
      {"intact single", true,
       [&](AceFile* f) {
         f->put_int(1);
         f->put_int(1);
         f->put_int(1);
         put_idmap(f, lookup);
         EXPECT_SETUP(list.save(f));
         f->put_int(1);
       }},
      {"intact interval", true,
       [&](AceFile* f) {
         f->put_int(0);
         f->put_int(2);
         put_idmap(f, {{}, {1}, {1, 2}});
         put_idmap(f, {{}, {1, 2}, {2}});
       }},
      {"intact offset", true,
       [](AceFile* f) {
         f->put_int(0);
         f->put_int(3);
         f->put_int(5);
       }},
      {"kind 4", false,
       [](AceFile* f) {
         f->put_int(0);
         f->put_int(4);
         f->put_int(5);
       }},
      {"level 3", false,
       [](AceFile* f) {
         f->put_int(3);
         f->put_int(3);
         f->put_int(5);
       }},
      {"cut short", false,
       [](AceFile* f) {
         // The offset that should follow the kind is left out.
         f->put_int(0);
         f->put_int(3);
       }},
      {"lookup flag 2", false,
       [&](AceFile* f) {
         f->put_int(1);
         f->put_int(1);
         f->put_int(2);
         EXPECT_SETUP(list.save(f));
         f->put_int(1);
       }},
      {"falling boundaries", false,
       [&](AceFile* f) {
         f->put_int(1);
         f->put_int(1);
         f->put_int(0);
         EXPECT_SETUP(falling.save(f));
         f->put_int(1);
       }},
      {"lookup disagrees", false,
       [&](AceFile* f) {
         f->put_int(1);
         f->put_int(1);
         f->put_int(1);
         put_idmap(f, wrong);
         EXPECT_SETUP(list.save(f));
         f->put_int(1);
       }},
      {"upper id beyond the reverse keys", false,
       [&](AceFile* f) {
         f->put_int(0);
         f->put_int(2);
         // The reverse table below has the keys 0 to 2, so id 7 has no place in it.
         put_idmap(f, {{}, {1}, {1, 7}});
         put_idmap(f, {{}, {1, 2}, {2}});
       }},
      {"unsorted list", false,
       [&](AceFile* f) {
         f->put_int(0);
         f->put_int(2);
         // The pairs agree with the reverse table; just the order inside the last list is wrong.
         put_idmap(f, {{}, {1}, {2, 1}});
         put_idmap(f, {{}, {1, 2}, {2}});
       }},
  };
  QuietReporter quiet;
  for (const Case& c : cases) {
    // Declared first, so the bytes outlive both the reader and the map made from them.
    std::vector<uint8_t> bytes = block(c.write);
    AceFile in;
    EXPECT_TRUE(succeeded(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    MapPtr map(DastInfoMap::read_map(&in));
    EXPECT_EQ(map != nullptr, c.loads) << c.name;
  }
}

// A map read without its lookup builds one on demand only as large as its block backs. Past
// that it answers, alone and chained, as the map made from the same boundaries, and saves the
// block it was read from; within it the lookup is built as before.
TEST(DastInfoMap, ReadClaimsBeyondTheBlockBuildNoLookup) {
  QuietReporter quiet;
  // The block holds five boundaries, but the last one claims this many records: one size below
  // 65536, one a little above it, and 4194304.
  for (uint32_t records : {60000u, 70000u, 1u << 22}) {
    const std::string where = std::to_string(records) + " records";
    DastInterval list = interval_of({0, 1, 4, 9, records});
    const std::vector<uint8_t> bytes = block([&](AceFile* f) {
      f->put_int(DastInfoMap::kLevelField);
      f->put_int(DastInfoMap::kSingle);
      // Flag 0 means that no lookup is stored, and the speedup of 2 written last leaves it to be
      // built on demand.
      f->put_int(0);
      EXPECT_SETUP(list.save(f));
      f->put_int(2);
    });
    AceFile in;
    ASSERT_TRUE(succeeded(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    MapPtr read(DastInfoMap::read_map(&in));
    ASSERT_TRUE(read) << where;
    auto* single = dynamic_cast<DastSingleInfoMap*>(read.get());
    ASSERT_NE(single, nullptr);
    const bool within = records <= 65536;
    EXPECT_EQ(single->lookup_beyond_block(), !within) << where;
    const AceIdMap* lookup = read->get_entries();
    // A lookup that was built has a key for each record, id 0 included; a withheld one is null and
    // counts as 0 here.
    EXPECT_EQ(lookup ? lookup->numKeys : 0u, within ? records : 0u) << where;
    if (!within) {
      EXPECT_EQ(lookup, nullptr) << where;
      // Holding the lookup back must not show in the saved flag or speedup, or the bytes would
      // differ.
      EXPECT_EQ(block([&](AceFile* f) { EXPECT_SETUP(read->save_map(f)); }), bytes) << where;
    }
    // Ids on both sides of the boundaries 4 and 9, then one from the middle and the last record.
    // The expected group follows from the boundaries: below 4 it is 1, below 9 it is 2, otherwise
    // 3.
    for (uint32_t id : {1u, 3u, 4u, 8u, 9u, records / 2, records - 1})
      EXPECT_EQ(read->up(id), id < 4 ? 1u : id < 9 ? 2u : 3u) << where << " id " << id;
    // The steps below work through lists over the records, so the largest size stops here.
    if (records > 70000) continue;
    // The made map builds its lookup: the chained relations must not tell the two apart.
    MapPtr made(DastInfoMap::make_map(&list, nullptr, 1, DastInfoMap::kLevelField));
    expect_same_answers(*made, *read, 100, where);
    // These boundaries span records 1 to 3, which lie within group 1 of the made map.
    DastInterval upper = interval_of({0, 1, 3, 4});
    MapPtr relation(DastInfoMap::make_map(&upper, made.get(), 0, DastInfoMap::kLevelRelation));
    // Both ways of an interval map as plain lists (a set per record would be slow here).
    auto lists = [](const DastInfoMap* m) {
      auto* i = dynamic_cast<const DastIntervalInfoMap*>(m);
      EXPECT_NE(i, nullptr);
      // A map of another kind has already failed the check above; it gives empty lists, so no null
      // pointer is followed.
      return i ? std::make_pair(DastInfoRelation::of_map(*i->forward()),
                                DastInfoRelation::of_map(*i->reverse_map()))
               : std::make_pair(DastInfoRelation::Lists{}, DastInfoRelation::Lists{});
    };
    // Both values are run so that the single map is walked from group to records and from record
    // to group. The read map may have no lookup for either walk, and its lists must still equal
    // those of the made map.
    for (bool reverse : {false, true}) {
      MapPtr from_made(DastInfoMap::make_chained_map(made.get(), relation.get(), reverse));
      MapPtr from_read(DastInfoMap::make_chained_map(read.get(), relation.get(), reverse));
      ASSERT_TRUE(from_made && from_read) << where;
      EXPECT_EQ(lists(from_read.get()), lists(from_made.get())) << where << " " << reverse;
      MapPtr updated_made(DastInfoMap::make_updated_map(made.get(), relation.get(), reverse));
      MapPtr updated_read(DastInfoMap::make_updated_map(read.get(), relation.get(), reverse));
      ASSERT_TRUE(updated_made && updated_read) << where;
      EXPECT_EQ(lists(updated_read.get()), lists(updated_made.get())) << where << " " << reverse;
    }
  }
}

}  // namespace
