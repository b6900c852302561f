/*
 * Checks iterators over sets of record numbers by turning their output back into plain sets or
 * intervals and comparing. The first tests use small fixed id arrays to pin down single steps,
 * jumps, clones and sizes. The random ones draw a tree of unions and intersections and compute the
 * expected Model beside it with ordinary set operations, then walk, reset, clone and jump through
 * the tree. Within a round, sets and later choices come from the generator held by one SetMaker,
 * so the order of draws matters. Arenas are declared before the iterators built on them and so are
 * destroyed after them.
 */
#include "kernel/dast/records/dast_info_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "testing/dast_info_sets.h"

namespace {

using dast_sets::intervals;
using dast_sets::kEnd;
using dast_sets::Model;
using dast_sets::walk;
using Intervals = std::vector<std::pair<uint32_t, uint32_t>>;
using Ptr = std::unique_ptr<DastInfoIterator>;

// Sub-iterator arrays live in an arena, as the combinations expect.
DastInfoIterator** parts(AceAttach* arena, std::initializer_list<DastInfoIterator*> list) {
  auto** out = arena->alloc_array<DastInfoIterator*>(static_cast<int64_t>(list.size()));
  std::copy(list.begin(), list.end(), out);
  return out;
}

TEST(DastInfoIterator, SingleIdEvents) {
  const uint32_t ids[] = {3, 4, 9};
  // The last argument is an offset added to each id, 0 here. The iterator starts on its first id,
  // without a promote().
  DastInfoSingleIterator it(ids, 3, 0);
  EXPECT_EQ(it.get_record(), 3u);
  struct Step {
    int result;
    uint32_t record;
  };
  // Record numbers alternate between a range's start and its exclusive end. promote() returns 1
  // when the stretch just left was in the set and -1 when it was a gap. Ids 3 and 4 are not
  // joined: 4 comes first as the end of 3, then as a start of its own, across an empty gap. Once
  // at kEnd, a further promote() stays there and returns -1.
  const Step steps[] = {{1, 4}, {-1, 4}, {1, 5}, {-1, 9}, {1, 10}, {-1, kEnd}, {-1, kEnd}};
  for (const Step& s : steps) {
    EXPECT_EQ(it.promote(), s.result);
    EXPECT_EQ(it.get_record(), s.record);
  }
  EXPECT_TRUE(it.is_single());
  EXPECT_EQ(it.get_size(), 3);
}

TEST(DastInfoIterator, UnionAndIntersectionOfTwoRanges) {
  const uint32_t a[] = {2, 6};
  const uint32_t b[] = {4, 9};
  AceAttach arena;
  DastInfoOrIterator u(
      2, parts(&arena, {new DastInfoFromToIterator(a, 2), new DastInfoFromToIterator(b, 2)}));
  // The ranges are 2..5 and 4..8 with exclusive ends 6 and 9, so the union is {2, 9} and the
  // overlap {4, 6}.
  EXPECT_EQ(intervals(&u), (Intervals{{2, 9}}));
  DastInfoAndIterator x(
      2, parts(&arena, {new DastInfoFromToIterator(a, 2), new DastInfoFromToIterator(b, 2)}));
  EXPECT_EQ(intervals(&x), (Intervals{{4, 6}}));
  EXPECT_EQ(u.get_size(), -1);
  EXPECT_FALSE(x.is_single());
}

TEST(DastInfoIterator, PromoteToTargetInsideRange) {
  const uint32_t r[] = {2, 9, 12, 14};
  struct Case {
    uint32_t target;
    uint32_t record;  // after promote(target)
    uint32_t next;    // after one more promote()
  };
  // Unlike promote(), promote(target) returns the record it lands on. Ends are exclusive, so
  // target 14 finds nothing left. Target 2 equals the current record and acts as a plain
  // promote(), landing on the end 9, which is why the next step gives 12.
  const Case cases[] = {
      {5, 5, 9},     // inside: a start at the target, then the range's end
      {9, 12, 14},   // at the end: the next range
      {10, 12, 14},  // between ranges
      {13, 13, 14}, {14, kEnd, kEnd}, {2, 9, 12},  // not above the record: one promote()
  };
  for (const Case& c : cases) {
    DastInfoFromToIterator it(r, 4);
    EXPECT_EQ(it.promote(c.target), c.record) << c.target;
    it.promote();
    EXPECT_EQ(it.get_record(), c.next) << c.target;
  }
}

TEST(DastInfoIterator, ClonesCutToTheirRange) {
  AceAttach arena;
  const uint32_t r[] = {5, 30};
  DastInfoFromToIterator range(r, 2);
  // The limit comes last and is exclusive; 0 in its place means no limit.
  Ptr limited(range.clone(10, &arena, 20));
  ASSERT_TRUE(limited);
  auto* lim = dynamic_cast<DastInfoLimitFromToIterator*>(limited.get());
  ASSERT_NE(lim, nullptr);
  EXPECT_EQ(lim->limit(), 20u);
  EXPECT_EQ(intervals(limited.get()), (Intervals{{10, 20}}));
  limited->reset();
  EXPECT_EQ(intervals(limited.get()), (Intervals{{10, 20}})) << "reset keeps the raised start";
  // A clone with nothing in its range is null, not an empty iterator: 30 is already past the last
  // record 29, and a limit of 5 excludes the first record 5.
  EXPECT_EQ(range.clone(30, &arena, 0), nullptr);
  EXPECT_EQ(range.clone(1, &arena, 5), nullptr);

  const uint32_t ids[] = {3, 4, 9};
  DastInfoSingleIterator single(ids, 3, 0);
  EXPECT_EQ(single.clone(10, &arena, 0), nullptr);
  EXPECT_EQ(single.clone(5, &arena, 9), nullptr) << "an id equal to `to` is left out";
  Ptr tail(single.clone(4, &arena, 0));
  EXPECT_EQ(walk(tail.get()), (Model{4, 9}));
}

TEST(DastInfoIterator, FrequentAndSortSizes) {
  AceAttach arena;
  Ptr frequent(DastInfoIterator::create_frequent_iterator());
  EXPECT_TRUE(DastInfoIterator::is_frequent(frequent.get()));
  // The largest sort size puts the frequent iterator last in an ascending order.
  EXPECT_EQ(DastInfoIterator::get_sort_size(frequent.get()), kEnd);
  Ptr cut(frequent->clone(10, &arena, 0));
  EXPECT_FALSE(DastInfoIterator::is_frequent(cut.get()));
  const uint32_t other[] = {0, 100};
  DastInfoFromToIterator range(other, 2);
  EXPECT_FALSE(DastInfoIterator::is_frequent(&range));
  EXPECT_FALSE(DastInfoIterator::is_frequent(nullptr));
  Ptr empty(DastInfoIterator::create_empty_iterator());
  EXPECT_FALSE(DastInfoIterator::is_frequent(empty.get()));
  EXPECT_EQ(empty->get_record(), kEnd);
  EXPECT_EQ(DastInfoIterator::get_sort_size(empty.get()), 0u);
  const uint32_t ids[] = {1, 2, 3};
  DastInfoSingleIterator single(ids, 3, 0);
  EXPECT_EQ(DastInfoIterator::get_sort_size(&single), 3u);
  DastInfoOrIterator u(1, parts(&arena, {new DastInfoSingleIterator(ids, 3, 0)}));
  // A combination has no known size and sorts as 0, the same as an empty or null iterator.
  EXPECT_EQ(DastInfoIterator::get_sort_size(&u), 0u);
  EXPECT_EQ(DastInfoIterator::get_sort_size(nullptr), 0u);
}

// Random leaves over the maker's sets, with their models.
struct Leaf {
  // A bare pointer that Leaf never frees; the tests put the root of a tree into a Ptr at once.
  DastInfoIterator* it;
  Model model;
};

Leaf random_leaf(dast_sets::SetMaker& maker) {
  DastInfoList s = maker.make_restricted();
  return {s.create_iterator(), *dast_sets::records_of(s)};
}

// A random tree of unions and intersections, `depth` levels deep at most.
Leaf random_tree(dast_sets::SetMaker& maker, AceAttach* arena, int depth) {
  auto& rng = maker.rng();
  // At depth 0 the test short-circuits and draws no number; above that, one node in three ends
  // early as a leaf.
  if (depth == 0 || rng() % 3 == 0) return random_leaf(maker);
  int n = 1 + static_cast<int>(rng() % 4);
  bool is_union = rng() % 2;
  auto** subs = arena->alloc_array<DastInfoIterator*>(n);
  Model model;
  for (int i = 0; i < n; ++i) {
    Leaf l = random_tree(maker, arena, depth - 1);
    subs[i] = l.it;
    // The first part fills the model for intersections too; starting from an empty model, they
    // would always stay empty.
    if (i == 0 || is_union) {
      model.insert(l.model.begin(), l.model.end());
    } else {
      Model both;
      std::set_intersection(model.begin(), model.end(), l.model.begin(), l.model.end(),
                            std::inserter(both, both.end()));
      model = both;
    }
  }
  if (is_union) return {new DastInfoOrIterator(n, subs), model};
  return {new DastInfoAndIterator(n, subs), model};
}

// Keeps ids in the half-open range from..to, with the same meaning of 0 as clone(): {3, 4, 9} cut
// to 4..9 leaves {4}.
Model within(const Model& m, uint32_t from, uint32_t to) {
  Model out;
  for (uint32_t id : m)
    if (id >= from && (to == 0 || id < to)) out.insert(id);
  return out;
}

TEST(DastInfoIterator, WalksMatchTheModel) {
  for (uint32_t round = 0; round < 400; ++round) {
    dast_sets::SetMaker maker(round, 40 + round % 200);
    AceAttach arena;
    Leaf tree = random_tree(maker, &arena, 3);
    Ptr it(tree.it);
    ASSERT_EQ(walk(it.get()), tree.model) << "round " << round;
    it->reset();
    ASSERT_EQ(walk(it.get()), tree.model) << "reset, round " << round;

    auto& rng = maker.rng();
    for (int c = 0; c < 4; ++c) {
      uint32_t from = rng() % maker.records();
      // Half the clones have no limit. Otherwise `to` is above `from` and may lie beyond the last
      // record: with 40 records and from 10 it is 11 to 50.
      uint32_t to = rng() % 2 ? 0 : from + 1 + rng() % maker.records();
      // `it` has already been walked twice, so the clone's content must not depend on where the
      // original stands.
      Ptr clone(it->clone(from, &arena, to));
      Model expected = within(tree.model, from, to);
      if (!clone) {
        // Null is accepted only for an empty expectation, but the reverse is not required: a clone
        // may exist and walk over nothing.
        ASSERT_TRUE(expected.empty()) << "round " << round << " clone " << from << "," << to;
        continue;
      }
      ASSERT_EQ(walk(clone.get()), expected) << "round " << round << " clone " << from << "," << to;
      clone->reset();
      ASSERT_EQ(walk(clone.get()), expected) << "round " << round << " reset clone";
      // A clone of a clone stays inside both ranges.
      uint32_t from2 = from + rng() % 20;
      // No new limit is given, so the first clone's `to` must still hold; expected2 is cut from
      // `expected` for that reason.
      Ptr again(clone->clone(from2, &arena, 0));
      Model expected2 = within(expected, from2, 0);
      if (again)
        ASSERT_EQ(walk(again.get()), expected2) << "round " << round;
      else
        ASSERT_TRUE(expected2.empty()) << "round " << round;
    }
  }
}

// Walks with random jumps: after promote(target) the iterator stands on the first record at or
// after the target, and what follows is the model without the skipped windows.
TEST(DastInfoIterator, PromoteToTargetMatchesTheModel) {
  for (uint32_t round = 0; round < 400; ++round) {
    dast_sets::SetMaker maker(1000 + round, 40 + round % 200);
    auto& rng = maker.rng();
    AceAttach arena;
    Leaf tree = random_tree(maker, &arena, round % 4);
    Ptr it(tree.it);
    Model seen;
    Model expected = tree.model;
    // Drops the ids in from..target from the model, then expects the jump to land on the first id
    // left at or after target. `from` itself goes too, since its id has not been seen yet.
    auto skip = [&](uint32_t from, uint32_t target) {
      for (auto at = expected.lower_bound(from); at != expected.end() && *at < target;)
        at = expected.erase(at);
      auto first = expected.lower_bound(target);
      ASSERT_EQ(it->promote(target), first == expected.end() ? kEnd : *first)
          << "round " << round << " target " << target;
    };
    // Each pass begins on a record that is in the set. The step cap ends the loop if an iterator
    // stops advancing.
    for (int steps = 0; it->get_record() != kEnd && steps < 10000; ++steps) {
      uint32_t from = it->get_record();
      if (rng() % 3 == 0) {
        skip(from, from + 1 + rng() % 25);
        continue;
      }
      ASSERT_EQ(it->promote(), 1) << "round " << round;
      uint32_t to = it->get_record();
      // `to` is the exclusive end of the stretch, so it is not added. It may still be a member, as
      // with ids 3 and 4, and then shows up as the next start.
      for (uint32_t id = from; id < to; ++id) seen.insert(id);
      if (to == kEnd) break;
      // From an end, either jump or step over the gap to the next start. With ranges 2..9 and
      // 12..14, a jump from 9 to 13 removes 12 and must land on 13.
      if (rng() % 4 == 0)
        skip(to, to + 1 + rng() % 25);
      else
        ASSERT_EQ(it->promote(), -1) << "round " << round;
    }
    ASSERT_EQ(seen, expected) << "round " << round;
  }
}

TEST(DastInfoIterator, MergeAndIntersectSingleIds) {
  for (uint32_t round = 0; round < 200; ++round) {
    dast_sets::SetMaker maker(5000 + round, 30 + round % 100);
    AceAttach arena;
    DastInfoList a = maker.make(DastInfoList::kSingle);
    DastInfoList b = maker.make(DastInfoList::kSingle);
    uint32_t shift = maker.rng()() % 5;
    Model ma, mb;
    for (int i = 0; i < a.count; ++i) ma.insert(a.ids[i] + shift);
    for (int i = 0; i < b.count; ++i) mb.insert(b.ids[i]);
    Model both, either = ma;
    either.insert(mb.begin(), mb.end());
    std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(),
                          std::inserter(both, both.end()));

    DastInfoSingleIterator merged(a.ids, a.count, shift);
    DastInfoSingleIterator other(b.ids, b.count, 0);
    ASSERT_EQ(merged.merge(other, &arena), 0);
    // The two lists may have different offsets, so the merged ids are stored with the shift
    // already added and the offset returns to 0.
    EXPECT_EQ(merged.offset(), 0u);
    EXPECT_EQ(walk(&merged), either) << "round " << round;

    DastInfoSingleIterator cut(a.ids, a.count, shift);
    // Returns the number of ids kept. A fresh iterator is used because merge() has changed the
    // first one.
    ASSERT_EQ(cut.intersect(&other, &arena), static_cast<int>(both.size()));
    EXPECT_EQ(walk(&cut), both) << "round " << round;

    // Against ranges, also a clone's raised start and limit.
    DastInfoList r = maker.make(DastInfoList::kFromTo);
    DastInfoFromToIterator ranges(r.ids, r.count);
    uint32_t from = maker.rng()() % 20;
    uint32_t to = from + 1 + maker.rng()() % 40;
    Ptr part(ranges.clone(from, &arena, to));
    Model mr = within(*dast_sets::records_of(r), from, to);
    Model expected;
    std::set_intersection(ma.begin(), ma.end(), mr.begin(), mr.end(),
                          std::inserter(expected, expected.end()));
    DastInfoSingleIterator cut2(a.ids, a.count, shift);
    if (part) {
      ASSERT_EQ(cut2.intersect(part.get(), &arena), static_cast<int>(expected.size()));
      EXPECT_EQ(walk(&cut2), expected) << "round " << round;
    }
  }
  AceAttach arena;
  const uint32_t ids[] = {1, 2};
  DastInfoSingleIterator single(ids, 2, 0);
  DastInfoOrIterator u(1, parts(&arena, {new DastInfoSingleIterator(ids, 2, 0)}));
  // -1 means the other iterator cannot be intersected with directly, which differs from 0, an
  // empty result. The list must then stay as it was.
  EXPECT_EQ(single.intersect(&u, &arena), -1);
  EXPECT_EQ(single.intersect(nullptr, &arena), -1);
  EXPECT_EQ(walk(&single), (Model{1, 2})) << "unchanged";
}

}  // namespace
