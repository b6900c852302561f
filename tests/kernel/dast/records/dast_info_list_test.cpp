/*
 * Checks the record set and its split cache in two ways: rows with results worked out by hand, and
 * random rounds held against a plain model. In the model a set is a Model of ids, and a Universe
 * without a value stands for the unrestricted set, so cut and uni state the expected algebra in a
 * few lines. The random rounds run an operation on a copy, then compare the expanded ids and,
 * where it is fixed, the form and the owner of the result's array. Ranges are half-open pairs
 * throughout: 5, 9 means 5 to 8.
 */
#include "kernel/dast/records/dast_info_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/dast_info_sets.h"

namespace {

using dast_sets::Model;
using dast_sets::owns;
using dast_sets::records_of;
using dast_sets::show;
using dast_sets::Universe;
using Values = std::vector<uint32_t>;

// Gives the raw array and not the members: a range set yields its bounds and a reference set its
// table indexes. The pointer is not touched unless count is positive, as an empty set may hold a
// null one.
Values values_of(const DastInfoList& s) {
  return s.count > 0 ? Values(s.ids, s.ids + s.count) : Values{};
}

// An unrestricted set has no model and would come out as empty here, so the calls below pass sets
// known to be restricted.
Model records(const DastInfoList& s) {
  return records_of(s).value_or(Model{});
}

// The unrestricted set is the neutral element: the other operand comes back as it is, and two
// unrestricted ones give b, which has no value either.
Universe cut(const Universe& a, const Universe& b) {
  if (!a) return b;
  if (!b) return a;
  Model out;
  std::set_intersection(a->begin(), a->end(), b->begin(), b->end(), std::inserter(out, out.end()));
  return out;
}

// One unrestricted operand is enough to make the union unrestricted, the opposite of cut.
Universe uni(const Universe& a, const Universe& b) {
  if (!a || !b) return std::nullopt;
  Model out = *a;
  out.insert(b->begin(), b->end());
  return out;
}

// A leading 0 followed by at least two more values marks ranges: the 0 is dropped and the rest is
// read in pairs, so {0, 5, 9} is 5 to 8. {0, 5} is too short for that and stays two single ids, 0
// included. In {0, 1, 6, 9} three values remain, which make no pairs, so the set comes out empty
// with a report.
TEST(DastInfoList, CandidatesGiveSingleIdsOrRanges) {
  struct Case {
    Values infos;
    int type;
    Values ids;
    bool reported;
  };
  const Case cases[] = {
      {{0, 5, 9}, DastInfoList::kFromTo, {5, 9}, false},
      {{0, 5}, DastInfoList::kSingle, {0, 5}, false},
      {{7}, DastInfoList::kSingle, {7}, false},
      {{0, 1, 6, 9, 10}, DastInfoList::kFromTo, {1, 6, 9, 10}, false},  // every pair counts
      {{0, 1, 6, 9}, DastInfoList::kFromTo, {}, true},                  // odd: malformed
      {{3, 5, 9}, DastInfoList::kSingle, {3, 5, 9}, false},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that a report from the malformed row can't be counted for
    // the row after it.
    CaptureDefault capture;
    TeraCand cand(static_cast<int>(c.infos.size()), c.infos.data(), "x");
    DastInfoList s(cand);
    EXPECT_EQ(s.type, c.type) << c.infos.size();
    EXPECT_EQ(values_of(s), c.ids) << c.infos.size();
    EXPECT_EQ(!capture.lines.empty(), c.reported) << capture.all();
  }
  CaptureDefault capture;
  TeraCand* unresolved = TeraCand::create_entry_cand(4);
  DastInfoList none(*unresolved);
  // The candidate is gone before the checks, so the list's emptiness must not depend on it.
  delete unresolved;
  EXPECT_TRUE(none.is_empty());
  EXPECT_FALSE(capture.lines.empty());
}

TEST(DastInfoList, AlgebraRows) {
  AceAttach arena;
  const uint32_t single[] = {2, 4, 6};
  const uint32_t range[] = {3, 6};
  DastInfoList a(3, single, false);
  // Of 2, 4 and 6 the range holds 4 alone, since 6 is its exclusive end. Mixed forms give single
  // ids.
  ASSERT_EQ(a.intersect_with(DastInfoList(2, range, true), &arena), 0);
  EXPECT_EQ(a.type, DastInfoList::kSingle);
  EXPECT_EQ(values_of(a), (Values{4}));

  const uint32_t r13[] = {1, 3};
  const uint32_t five[] = {5};
  DastInfoList u(2, r13, true);
  // The range 1 to 3 is expanded to the ids 1 and 2 before 5 joins them, because the other operand
  // holds single ids.
  ASSERT_EQ(u.union_with(DastInfoList(1, five, false), &arena), 0);
  EXPECT_EQ(u.type, DastInfoList::kSingle);
  EXPECT_EQ(values_of(u), (Values{1, 2, 5}));

  // Every record: it takes no part in an intersection and absorbs a union.
  const uint32_t r110[] = {1, 10};
  const uint32_t s37[] = {3, 7};
  DastInfoList all;
  ASSERT_EQ(all.intersect_with(DastInfoList(2, r110, true), &arena), 0);
  EXPECT_EQ(all.type, DastInfoList::kFromTo);
  EXPECT_EQ(values_of(all), (Values{1, 10}));
  EXPECT_NE(all.ids, r110) << "a copy in the arena";
  DastInfoList x(2, s37, false);
  ASSERT_EQ(x.union_with(DastInfoList(), &arena), 0);
  EXPECT_TRUE(x.is_unrestricted());

  const uint32_t s125[] = {1, 2, 5};
  DastInfoList inv;
  // The complement is taken within 1 to 7, as the bound is exclusive and id 0 is left out. Without
  // 1, 2 and 5 that leaves 3, 4, 6 and 7, written as the ranges 3 to 5 and 6 to 8.
  ASSERT_EQ(inv.invert(DastInfoList(3, s125, false), 8, &arena), 0);
  EXPECT_EQ(inv.type, DastInfoList::kFromTo);
  EXPECT_EQ(values_of(inv), (Values{3, 5, 6, 8}));
  const uint32_t r18[] = {1, 8};
  // inv still holds the last result; invert replaces it and does not add to it. The range covers 1
  // to 7 in full, so nothing is left.
  ASSERT_EQ(inv.invert(DastInfoList(2, r18, true), 8, &arena), 0);
  EXPECT_EQ(inv.type, DastInfoList::kFromTo);
  EXPECT_EQ(inv.count, 0);
  ASSERT_EQ(inv.invert(DastInfoList(), 8, &arena), 0);
  EXPECT_EQ(inv.type, DastInfoList::kFromTo);
  EXPECT_EQ(inv.count, 0) << "the complement of every record is empty";

  const uint32_t table[] = {0, 1, 4, 9};
  const uint32_t refs[] = {1, 2};
  // A reference set holds indexes into a table of boundaries: index 1 stands for 1 to 4 and index
  // 2 for 4 to 9, so the size is 3 + 5 = 8.
  DastInfoList ref(2, refs, table);
  EXPECT_EQ(ref.type, DastInfoList::kReference);
  EXPECT_EQ(ref.get_size(), 8);
  // Resolving the references joins ranges that touch, so 1 to 4 and 4 to 9 become 1 to 9, and
  // clears the table. The number of records stays the same.
  ASSERT_EQ(ref.ensure_no_reference(&arena), 0);
  EXPECT_EQ(ref.type, DastInfoList::kFromTo);
  EXPECT_EQ(ref.table, nullptr);
  EXPECT_EQ(values_of(ref), (Values{1, 9}));
  EXPECT_EQ(ref.get_size(), 8);
}

TEST(DastInfoList, QueryRows) {
  const uint32_t r59[] = {5, 9};
  DastInfoList r(2, r59, true);
  EXPECT_TRUE(r.has(5));
  EXPECT_TRUE(r.has(8));
  EXPECT_FALSE(r.has(9));
  EXPECT_FALSE(r.has(4));

  const uint32_t r15[] = {1, 5};
  const uint32_t five[] = {5};
  const uint32_t four[] = {4};
  DastInfoList r1(2, r15, true);
  // The range 1 to 5 stops before 5, so it shares nothing with {5} but does share 4. The last
  // check swaps the operands, as both orders must agree.
  EXPECT_FALSE(r1.has_intersection(DastInfoList(1, five, false)));
  EXPECT_TRUE(r1.has_intersection(DastInfoList(1, four, false)));
  EXPECT_TRUE(DastInfoList(1, four, false).has_intersection(r1));

  AceAttach arena;
  DastInfoList all;
  const uint32_t* out = nullptr;
  // The unrestricted set has no list to count or hand out, so the size and get calls return -1,
  // and has and has_intersection return false although it stands for every record. A false from
  // them means "not restricted to a list" as well as "not a member"; is_unrestricted tells the two
  // apart.
  EXPECT_EQ(all.get_size(), -1);
  EXPECT_FALSE(all.is_empty());
  EXPECT_EQ(all.get(&out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(all.has(1));
  EXPECT_FALSE(all.has_intersection(r1));
  EXPECT_FALSE(r1.has_intersection(all));
  EXPECT_EQ(all.get_single(&out, &arena), -1);
  std::unique_ptr<DastInfoIterator> it(all.create_iterator());
  EXPECT_EQ(it->get_record(), DastInfoIterator::kEnd);
  DastInfoList bad;
  // A type value outside the known forms gives a size of -1 and a null iterator, not an empty one.
  bad.type = 7;
  EXPECT_EQ(bad.get_size(), -1);
  EXPECT_EQ(bad.create_iterator(), nullptr);

  // The const expansion hands out a single-id set's own array.
  const uint32_t ids[] = {2, 3};
  DastInfoList s(2, ids, false);
  EXPECT_EQ(s.get_single(&out, &arena), 2);
  EXPECT_EQ(out, ids);
  // The overload for a writable pointer copies into the arena instead, so the caller can change
  // the ids without changing the set.
  uint32_t* copy = nullptr;
  EXPECT_EQ(s.get_single(&copy, &arena), 2);
  EXPECT_NE(copy, ids);
  EXPECT_TRUE(owns(arena, copy));
  DastInfoList empty(0, nullptr, true);
  // With an empty set the pointer isn't written, so a caller has to go by the returned 0 and not
  // by the pointer.
  out = ids;
  EXPECT_EQ(empty.get_single(&out, &arena), 0);
  EXPECT_EQ(out, ids) << "left untouched";
}

// The form of an intersection or union of two restricted sets: single ids when either is.
int combined_form(const DastInfoList& a, const DastInfoList& b) {
  return a.type == DastInfoList::kSingle || b.type == DastInfoList::kSingle ? DastInfoList::kSingle
                                                                            : DastInfoList::kFromTo;
}

TEST(DastInfoList, AlgebraMatchesTheModel) {
  for (uint32_t round = 0; round < 3000; ++round) {
    // Seeded with the round number, so a failing round can be repeated from its message. The
    // second argument cycles from 20 to 169.
    dast_sets::SetMaker maker(round, 20 + round % 150);
    AceAttach arena;
    DastInfoList a = maker.make_any();
    DastInfoList b = maker.make_any();
    const Values table_before = maker.table();
    const Universe ma = records_of(a);
    const Universe mb = records_of(b);
    std::string where = "round " + std::to_string(round) + " " + show(a) + " with " + show(b);

    // intersect_with changes its own object, so it runs on a copy and a stays the operand for the
    // later steps.
    DastInfoList x = a;
    ASSERT_EQ(x.intersect_with(b, &arena), 0) << where;
    EXPECT_TRUE(dast_sets::well_formed(x)) << where << " gives " << show(x);
    ASSERT_EQ(records_of(x), cut(ma, mb)) << where;
    // The form follows from the operands. Two restricted sets give the combined form with no table
    // left; an unrestricted a takes over b's form and table, so a reference stays a reference.
    // With b unrestricted no form is expected here.
    if (!a.is_unrestricted() && !b.is_unrestricted()) {
      EXPECT_EQ(x.type, combined_form(a, b)) << where;
      EXPECT_EQ(x.table, nullptr) << where;
      if (x.count > 0) {
        EXPECT_TRUE(owns(arena, x.ids)) << where;
      }
    } else if (a.is_unrestricted() && !b.is_unrestricted()) {
      EXPECT_EQ(x.type, b.type) << where;
      EXPECT_EQ(x.table, b.table) << "a reference copy shares the table: " << where;
      if (x.count > 0) {
        EXPECT_TRUE(owns(arena, x.ids)) << where;
      }
    }

    DastInfoList y = a;
    ASSERT_EQ(y.union_with(b, &arena), 0) << where;
    EXPECT_TRUE(dast_sets::well_formed(y)) << where << " gives " << show(y);
    ASSERT_EQ(records_of(y), uni(ma, mb)) << where;
    if (!a.is_unrestricted() && !b.is_unrestricted()) {
      EXPECT_EQ(y.type, combined_form(a, b)) << where;
      if (y.count > 0) {
        EXPECT_TRUE(owns(arena, y.ids)) << where;
      }
    }

    // From 1 to records + 10: a bound of 1 leaves no ids at all, and a high one runs past the
    // maker's records.
    uint32_t bound = 1 + maker.rng()() % (maker.records() + 10);
    DastInfoList inv;
    ASSERT_EQ(inv.invert(a, bound, &arena), 0) << where;
    EXPECT_TRUE(dast_sets::well_formed(inv)) << where << " gives " << show(inv);
    // Starts at 1, so id 0 is never expected, and stays empty for an unrestricted a. Wrapping it
    // in a Universe below makes the check fail if inv came out unrestricted.
    Model expected;
    for (uint32_t id = 1; id < bound; ++id)
      if (ma && !ma->count(id)) expected.insert(id);
    ASSERT_EQ(records_of(inv), Universe(expected)) << where << " bound " << bound;
    EXPECT_EQ(inv.type, DastInfoList::kFromTo);

    // Queries of restricted sets.
    if (ma) {
      EXPECT_EQ(a.get_size(), static_cast<int64_t>(ma->size())) << where;
      EXPECT_EQ(a.is_empty(), ma->empty()) << where;
      uint32_t* flat = nullptr;
      int n = a.get_single(&flat, &arena);
      ASSERT_EQ(n, static_cast<int>(ma->size())) << where;
      EXPECT_EQ(n ? Model(flat, flat + n) : Model{}, *ma) << where;
      std::unique_ptr<DastInfoIterator> it(a.create_iterator());
      EXPECT_EQ(dast_sets::walk(it.get()), *ma) << where;
      // Membership is asked of single ids and ranges, not of reference sets. The loop runs from 0
      // to records + 1, so ids outside the set are asked too.
      if (a.type != DastInfoList::kReference) {
        for (uint32_t id = 0; id < maker.records() + 2; ++id)
          ASSERT_EQ(a.has(id), ma->count(id) == 1) << where << " id " << id;
      }
      if (mb) {
        Universe both = cut(ma, mb);
        EXPECT_EQ(a.has_intersection(b), !both->empty()) << where;
      }

      DastInfoList merged = a;
      ASSERT_EQ(merged.ensure_no_reference(&arena), 0);
      EXPECT_TRUE(dast_sets::well_formed(merged)) << where;
      EXPECT_NE(merged.type, DastInfoList::kReference);
      EXPECT_EQ(records(merged), *ma) << where;
      // ids[i - 1] is the end of one range and ids[i] the start of the next. If 1 to 4 and 4 to 9
      // were left unmerged, 4 would be compared with 4 and the check would fail.
      if (a.type == DastInfoList::kReference) {
        for (int i = 2; i < merged.count; i += 2)
          EXPECT_LT(merged.ids[i - 1], merged.ids[i]) << "touching ranges merged: " << where;
      }

      // From 0 to 49 and never negative, so no id can fall below zero and the model just adds it.
      int32_t offset = static_cast<int32_t>(maker.rng()() % 50);
      DastInfoList shifted = a;
      ASSERT_EQ(shifted.apply_offset(offset, &arena), 0);
      Model moved;
      for (uint32_t id : *ma) moved.insert(id + offset);
      EXPECT_EQ(records(shifted), moved) << where;
    }
    EXPECT_EQ(maker.table(), table_before) << "the table is never written";
  }
}

TEST(DastInfoList, FoldsMatchTheModel) {
  for (uint32_t round = 0; round < 1000; ++round) {
    dast_sets::SetMaker maker(7000 + round, 20 + round % 120);
    AceAttach arena;
    int n = static_cast<int>(maker.rng()() % 6);
    std::vector<DastInfoList> sets;
    for (int i = 0; i < n; ++i) sets.push_back(maker.make_any());
    std::vector<DastInfoList*> ptrs;
    // Taken once the vector is complete, as growing it could move the sets and leave the pointers
    // dangling.
    for (auto& s : sets) ptrs.push_back(&s);
    // Each fold starts from its neutral element: unrestricted for the intersection, empty for the
    // union. These are also the expected answers when n is 0, which the draw of 0 to 5 sets
    // includes.
    Universe all_of = std::nullopt;
    Universe any_of = Model{};
    for (auto& s : sets) {
      all_of = cut(all_of, records_of(s));
      any_of = uni(any_of, records_of(s));
    }
    std::string where = "round " + std::to_string(round) + " n " + std::to_string(n);
    DastInfoList x;
    ASSERT_EQ(x.intersect_lists(n, ptrs.data(), &arena), 0) << where;
    ASSERT_EQ(records_of(x), all_of) << where;
    EXPECT_TRUE(dast_sets::well_formed(x)) << where;
    DastInfoList y;
    ASSERT_EQ(y.union_lists(n, ptrs.data(), &arena), 0) << where;
    ASSERT_EQ(records_of(y), any_of) << where;
    EXPECT_TRUE(dast_sets::well_formed(y)) << where;
  }
}

TEST(DastInfoList, InvertPassesOverIdsOutsideTheBound) {
  AceAttach arena;
  const uint32_t ids[] = {0, 3, 9, 12};
  DastInfoList inv;
  // Within 1 to 9 the ids 3 and 9 drop out, leaving 1 to 3 and 4 to 9. Ids 0 and 12 lie outside
  // and must neither cut a range nor widen one.
  ASSERT_EQ(inv.invert_single(4, ids, 10, &arena), 0);
  EXPECT_EQ(values_of(inv), (Values{1, 3, 4, 9}));
  const uint32_t ranges[] = {0, 2, 4, 20};
  // The first range takes out id 1 and the second all from 4 up to the bound, so 2 and 3 remain.
  ASSERT_EQ(inv.invert_ranges(4, ranges, 10, &arena), 0);
  EXPECT_EQ(values_of(inv), (Values{2, 4}));
  CaptureDefault capture;
  // Three values can't form pairs, so the call is refused.
  EXPECT_EQ(inv.invert_ranges(3, ranges, 10, &arena), -1);
  EXPECT_EQ(values_of(inv), (Values{2, 4})) << "unchanged after a failure";
}

TEST(DastInfoListCache, CutsAtTheSplit) {
  const uint32_t ids[] = {2, 5, 11, 12};
  DastInfoList context(4, ids, false);
  DastInfoListCache cache(&context);
  EXPECT_EQ(cache.split, -1);
  EXPECT_TRUE(cache.main_part.is_unrestricted());
  EXPECT_EQ(cache.cut(), -1) << "no split yet";
  // Ids below the split keep their numbers. Those from the split on are renumbered from 1, as id -
  // split + 1, so at 10 the ids 11 and 12 become 2 and 3.
  cache.set_split(10);
  ASSERT_EQ(cache.cut(), 0);
  EXPECT_EQ(cache.main_part.type, DastInfoList::kSingle);
  EXPECT_EQ(values_of(cache.main_part), (Values{2, 5}));
  EXPECT_EQ(values_of(cache.increment_part), (Values{2, 3}));
  ASSERT_TRUE(cache.main_cache && cache.increment_cache);
  // The children point at the parts inside their parent, so they can't be used once it is gone.
  EXPECT_EQ(cache.main_cache->source, &cache.main_part);
  EXPECT_EQ(cache.increment_cache->source, &cache.increment_part);
  EXPECT_EQ(cache.main_cache->split, -1);

  DastInfoListCache* child = cache.main_cache.get();
  ASSERT_EQ(cache.cut(), 0);
  EXPECT_EQ(cache.main_cache.get(), child) << "a second cut keeps the children";
  cache.set_split(10);
  EXPECT_EQ(cache.main_cache.get(), child) << "the same split keeps them";
  // A different split drops the parts and children until the next cut. child dangles from here on
  // and isn't read again. At 4 the ids 5, 11 and 12 become 2, 8 and 9.
  cache.set_split(4);
  EXPECT_FALSE(cache.main_cache);
  EXPECT_TRUE(cache.main_part.is_unrestricted());
  ASSERT_EQ(cache.cut(), 0);
  EXPECT_EQ(values_of(cache.main_part), (Values{2}));
  EXPECT_EQ(values_of(cache.increment_part), (Values{2, 8, 9}));

  DastInfoList all;
  DastInfoListCache open(&all);
  open.set_split(10);
  ASSERT_EQ(open.cut(), 0);
  EXPECT_TRUE(open.main_part.is_unrestricted());
  EXPECT_TRUE(open.increment_part.is_unrestricted());
}

TEST(DastInfoListCache, PartsMatchTheModel) {
  for (uint32_t round = 0; round < 500; ++round) {
    dast_sets::SetMaker maker(9000 + round, 20 + round % 150);
    DastInfoList context = maker.make_any();
    Universe m = records_of(context);
    // A split of 1 leaves the main part empty, and one past the records leaves the increment part
    // empty.
    uint32_t split = 1 + maker.rng()() % (maker.records() + 5);
    DastInfoListCache cache(&context);
    cache.set_split(split);
    ASSERT_EQ(cache.cut(), 0);
    std::string where = "round " + std::to_string(round) + " " + show(context);
    if (!m) {
      EXPECT_TRUE(cache.main_part.is_unrestricted()) << where;
      EXPECT_TRUE(cache.increment_part.is_unrestricted()) << where;
      continue;
    }
    Model below, above;
    // Id 0 falls into neither part: the main part starts at 1, and the split is at least 1.
    for (uint32_t id : *m) {
      if (id >= 1 && id < split) below.insert(id);
      if (id >= split) above.insert(id - split + 1);
    }
    EXPECT_EQ(records_of(cache.main_part), Universe(below)) << where;
    EXPECT_EQ(records_of(cache.increment_part), Universe(above)) << where;
    EXPECT_TRUE(dast_sets::well_formed(cache.main_part) &&
                dast_sets::well_formed(cache.increment_part));
    // A nested split of the increment part.
    uint32_t split2 = 1 + maker.rng()() % 20;
    // The nested split counts in the numbers of the increment part, not of the context: with
    // splits 10 and 3, id 14 becomes 5 and then 3.
    cache.increment_cache->set_split(split2);
    ASSERT_EQ(cache.increment_cache->cut(), 0);
    Model nested;
    for (uint32_t id : above)
      if (id >= split2) nested.insert(id - split2 + 1);
    EXPECT_EQ(records_of(cache.increment_cache->increment_part), Universe(nested)) << where;
  }
}

}  // namespace
