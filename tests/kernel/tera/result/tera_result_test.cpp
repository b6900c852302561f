/*
 * Exercises a quality-grouped candidate list through its public calls and its raw links. A
 * TeraResult owns a chain of TeraCandGroup nodes, one group per quality, and each group chains its
 * TeraCand nodes newest first. Adding runs a candidate through min_value, max_dist, num_cands and
 * biggest_group, and best_rejected records what was turned away, so the tests assert limits, chain
 * order and counts together. The fixed cases trace single rules, while seeded runs compare the
 * list with a twin, a plain map model or a walk by hand. Settings held in AceTracer and the alias
 * overlap are shared between tests, so values set there outlive the result that read them.
 */
#include "kernel/tera/result/tera_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/ace/ace_watch.h"
#include "kernel/tera/result/tera_result_lists.h"
#include "testing/succeeded.h"

namespace {

// Qualities of the groups in list order.
std::vector<int> quals(const TeraResult& r) {
  std::vector<int> out;
  for (const TeraCandGroup& g : r.group_list()) out.push_back(g.qual);
  return out;
}

// Allocates with new because a result takes over the nodes added to it: the tests delete by hand
// only candidates they never added or have detached.
TeraCand* cand(const char* text, uint32_t id = 1) {
  return new TeraCand(id, text);
}

// Makes the end of a query visible: its destructor bumps the caller's counter, so a test can tell
// the exact call that dropped the last reference. The counter must outlive the query.
class CountedQuery : public TeraQuery {
 public:
  explicit CountedQuery(int* freed) : freed_(freed) {}
  ~CountedQuery() override { ++*freed_; }

 private:
  int* freed_;
};

// A min_value above 255 becomes 255, but negative ones stay. best_rejected starts one below the
// clamped minimum and not under 0, num_cands is held within 1 to 1000000, and a negative max_dist
// turns into 255 while 0 stays 0.
TEST(TeraResult, ConstructionClampsLimits) {
  struct Case {
    int min_value, num_cands, max_dist;
    int want_min, want_rejected, want_cands, want_dist;
  };
  // For example, 300 gives a minimum of 255 and a mark of 254. For -5 the minimum stays -5, and
  // the mark is 0 rather than -6.
  const Case cases[] = {
      {300, 10, 10, 255, 254, 10, 10},
      {256, 10, 10, 255, 254, 10, 10},
      {255, 10, 10, 255, 254, 10, 10},
      {0, 10, 10, 0, 0, 10, 10},
      {1, 10, 10, 1, 0, 10, 10},
      {-5, 10, 10, -5, 0, 10, 10},
      {100, 0, 10, 100, 99, 1, 10},
      {100, -3, 10, 100, 99, 1, 10},
      {100, 2000000, 10, 100, 99, 1000000, 10},
      {100, 1000000, 10, 100, 99, 1000000, 10},
      {100, 10, -1, 100, 99, 10, 255},
      {100, 10, 0, 100, 99, 10, 0},
  };
  for (const auto& c : cases) {
    TeraResult r("q", c.min_value, c.num_cands, c.max_dist, nullptr);
    SCOPED_TRACE(c.min_value);
    EXPECT_EQ(r.min_value, c.want_min);
    EXPECT_EQ(r.best_rejected, c.want_rejected);
    EXPECT_EQ(r.num_cands, c.want_cands);
    EXPECT_EQ(r.max_dist, c.want_dist);
    EXPECT_EQ(r.biggest_group, 10000);
    EXPECT_EQ(r.info_mode, 1);
    EXPECT_STREQ(r.query_string, "q");
  }
}

// The tracer value is read when a result is constructed, and 0 selects the default of 10000.
// Setting it back to 0 also keeps the 7 from reaching later tests that expect the default.
TEST(TeraResult, BiggestGroupFollowsTracerValue) {
  AceTracer::set("BIGGEST_GROUP", 7);
  {
    TeraResult r(nullptr, 0, 10, 10, nullptr);
    EXPECT_EQ(r.biggest_group, 7);
    EXPECT_EQ(r.query_string, nullptr);
  }
  AceTracer::set("BIGGEST_GROUP", 0);
  TeraResult r(nullptr, 0, 10, 10, nullptr);
  EXPECT_EQ(r.biggest_group, 10000);
}

// A result built from another takes its current limits, not the ones that one was constructed
// with, and leaves its candidates and its RESOLVED flag behind.
TEST(TeraResult, CopyOfLimitsKeepsOnlySettings) {
  TeraResult a("a", 120, 5, 20, nullptr);
  a.flags = TERA_RESULT_COMPRESS_MODE | TERA_RESULT_APPEND_QUERY | TERA_RESULT_RESOLVED;
  a.biggest_group = 4;
  a.info_mode = 2;
  // With max_dist 20 this add lifts the minimum of a from 120 to 180, so b must start at 180.
  a.add(200, cand("x"));
  TeraResult b("b", a);
  EXPECT_EQ(b.min_value, a.min_value);
  // The mark is derived afresh as 179. In a it is still 119, since raising the minimum dropped no
  // group there.
  EXPECT_EQ(b.best_rejected, a.min_value - 1);
  EXPECT_EQ(b.num_cands, 5);
  EXPECT_EQ(b.max_dist, 20);
  EXPECT_EQ(b.biggest_group, 4);
  EXPECT_EQ(b.info_mode, 2);
  EXPECT_EQ(b.flags, TERA_RESULT_COMPRESS_MODE | TERA_RESULT_APPEND_QUERY);
  EXPECT_EQ(b.groups, nullptr);
}

// Each row isolates one limit by setting the others wide enough not to act. The expected groups
// are in lowest-first order.
TEST(TeraResult, AddSequences) {
  struct Case {
    const char* name;
    int min_value, num_cands, max_dist, biggest;
    std::vector<int> adds;
    std::vector<int> kept;  // return of each add
    std::vector<int> groups;
    int want_min, want_rejected, want_count;
  };
  // In "distance", 200 lifts the minimum to 200 - 30 = 170, so 180 stays and 150 is refused. In
  // "candidate limit", 210 leaves two candidates above 190, which meets num_cands 2, so the group
  // at 190 goes and the minimum becomes 200. In "group limit", the fourth 100 exceeds biggest 3
  // and is still kept, but it moves the minimum to 101, so the fifth is refused.
  const Case cases[] = {
      {"distance", 0, 100, 30, 0, {200, 180, 150}, {1, 1, 0}, {180, 200}, 170, 150, 2},
      {"candidate limit", 0, 2, 255, 0, {200, 190, 210}, {1, 1, 1}, {200, 210}, 200, 190, 2},
      {"group never split", 0, 2, 255, 0, {200, 200, 200}, {1, 1, 1}, {200}, 0, 0, 3},
      {"group limit",
       0,
       100,
       255,
       3,
       {100, 100, 100, 100, 100},
       {1, 1, 1, 1, 0},
       {100},
       101,
       100,
       4},
      {"below minimum", 50, 10, 255, 0, {40, 30, 60}, {0, 0, 1}, {60}, 50, 49, 1},
      {"new lowest", 0, 10, 255, 0, {200, 100, 150}, {1, 1, 1}, {100, 150, 200}, 0, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TeraResult r("q", c.min_value, c.num_cands, c.max_dist, nullptr);
    // A biggest of 0 in a row means that the constructor's default group limit stays in force.
    if (c.biggest) r.biggest_group = c.biggest;
    for (size_t i = 0; i < c.adds.size(); i++)
      EXPECT_EQ(r.add(c.adds[i], cand("x")), c.kept[i]) << i;
    EXPECT_EQ(quals(r), c.groups);
    EXPECT_EQ(r.min_value, c.want_min);
    EXPECT_EQ(r.best_rejected, c.want_rejected);
    EXPECT_EQ(r.get_num_cands(), c.want_count);
  }
}

// `refuses` says ahead what `add` does (keeps nothing exactly then), and `refuse` leaves the
// limits as that refused add leaves them: twin results, one fed candidates and one told to
// refuse, stay alike through seeded runs in both list orders.
TEST(TeraResult, RefuseIsTheAddThatKeepsNothing) {
  // A fixed seed makes a failing round and step repeatable.
  std::mt19937 rng(219);
  for (int round = 0; round < 300; ++round) {
    const int room = 1 + static_cast<int>(rng() % 6);
    // Every third round uses 255, which disables the distance rule: the qualities end at 255 and
    // the minimum starts at 0 or more, so q - 255 can't exceed it.
    const int dist = round % 3 == 0 ? 255 : 20 + static_cast<int>(rng() % 60);
    TeraResult fed("q", static_cast<int>(rng() % 40), room, dist, nullptr);
    TeraResult told("q", fed.min_value, room, dist, nullptr);
    // A group limit of 2 in every fourth round brings out refusals caused by an overfull lowest
    // group, which the default of 10000 would not reach in 40 steps.
    if (round % 4 == 1) fed.biggest_group = told.biggest_group = 2;
    for (int step = 0; step < 40; ++step) {
      // Both twins are switched together, so a difference that shows up later comes from refuse
      // and not from the list order.
      if (rng() % 9 == 0) {
        fed.high_first();
        told.high_first();
      }
      const int q = 100 + static_cast<int>(rng() % 156);
      // The question has to come before the add, because adding can move the limits that the
      // answer depends on.
      const bool refused = told.refuses(q);
      if (refused) {
        told.refuse(q);
      } else {
        ASSERT_EQ(told.add(q, cand("x")), 1) << round << " " << step;
      }
      ASSERT_EQ(fed.add(q, cand("x")), refused ? 0 : 1) << round << " " << step << " q " << q;
      ASSERT_EQ(quals(told), quals(fed)) << round << " " << step;
      ASSERT_EQ(told.min_value, fed.min_value) << round << " " << step;
      ASSERT_EQ(told.best_rejected, fed.best_rejected) << round << " " << step;
      ASSERT_EQ(told.get_num_cands(), fed.get_num_cands()) << round << " " << step;
      // A refused quality takes every lower one with it.
      if (refused) {
        ASSERT_TRUE(told.refuses(q - 1)) << round << " " << step;
      }
    }
  }
}

TEST(TeraResult, AddOfEntryMakesUnresolvedCandidate) {
  TeraResult r("q", 100, 10, 255, nullptr);
  // The overload for a bare entry number returns 0 for the stored 150 as well as for the refused
  // 90, so its return value can't tell them apart. The checks below look at the list instead.
  EXPECT_EQ(r.add(150, 42), 0);
  EXPECT_EQ(r.add(90, 43), 0);
  ASSERT_NE(r.groups, nullptr);
  TeraCand* c = r.groups->cands;
  EXPECT_TRUE(c->is_unresolved());
  EXPECT_EQ(c->num, 42);
  // The refused 90 lies under the starting mark of 99, so the mark does not move.
  EXPECT_EQ(r.best_rejected, 99);
  EXPECT_EQ(r.get_num_cands(), 1);
  EXPECT_EQ(r.add(300, cand("x")), 0);  // no such quality
}

// Moves whole groups in and checks the code that tells where each went: 0 refused by the minimum,
// 1 into an empty list, 2 as the new lowest, 3 above the lowest as a group of its own, 4 merged
// into the group of equal quality.
TEST(TeraResult, AddCandGroupPlacesWholeListsWithoutLimits) {
  TeraResult r("q", 50, 1, 255, nullptr);
  struct Step {
    int qual, size, want;
  };
  const Step steps[] = {{40, 2, 0}, {100, 2, 1}, {80, 3, 2}, {90, 1, 3}, {120, 2, 3}, {90, 2, 4}};
  for (const auto& s : steps) {
    TeraCandGroup g(s.qual);
    for (int i = 0; i < s.size; i++) g.add_cand(cand("g"));
    EXPECT_EQ(r.add_cand_group(&g), s.want) << s.qual;
    // A refused group keeps its candidates. An accepted one is left empty, so the local g no
    // longer holds nodes that now belong to r when it goes out of scope.
    if (s.want == 0) {
      EXPECT_EQ(g.num, static_cast<uint32_t>(s.size));
    } else {
      EXPECT_EQ(g.cands, nullptr);
      EXPECT_EQ(g.num, 0u);
    }
  }
  EXPECT_EQ(r.best_rejected, 49);  // 40 is below the prior mark of 49
  EXPECT_EQ(quals(r), (std::vector<int>{80, 90, 100, 120}));
  // No candidate limit was applied: all 10 stay.
  EXPECT_EQ(r.get_num_cands(), 10);
  std::vector<uint32_t> better, sizes;
  for (TeraCandGroup* g = r.groups; g; g = g->next) {
    better.push_back(g->num_better);
    sizes.push_back(g->num);
  }
  // num_better counts the candidates in all higher groups: 120 has 0, 100 has 2, 90 has 2 + 2 = 4,
  // and 80 has 4 + 3 = 7.
  EXPECT_EQ(better, (std::vector<uint32_t>{7, 4, 2, 0}));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 3, 2, 2}));
  // The next add applies the limit again: it frees one group; the candidate's own group
  // (the lowest) goes with it and the add reports it as not kept.
  EXPECT_EQ(r.add(80, cand("late")), 0);
  EXPECT_EQ(quals(r), (std::vector<int>{90, 100, 120}));
}

// The distance rule applies to whole groups too: a top of 200 with max_dist 20 puts the minimum at
// 180, which drops the group at 150 and leaves 150 as the mark.
TEST(TeraResult, AddCandGroupRaisesMinimumOnNewTop) {
  TeraResult r("q", 0, 10, 20, nullptr);
  r.add(150, cand("a"));
  TeraCandGroup g(200);
  g.add_cand(cand("b"));
  EXPECT_EQ(r.add_cand_group(&g), 3);
  EXPECT_EQ(quals(r), std::vector<int>{200});
  EXPECT_EQ(r.min_value, 180);
  EXPECT_EQ(r.best_rejected, 150);
}

TEST(TeraResult, OrderKeepsCountsAndBest) {
  TeraResult r("q", 0, 100, 255, nullptr);
  // The second 30 joins the existing group, so five candidates make four groups.
  for (int q : {10, 30, 20, 30, 5}) r.add(q, cand("x"));
  EXPECT_EQ(r.get_num_cands(), 5);
  EXPECT_EQ(r.get_max_value(), 30);
  EXPECT_EQ(r.get_best_group()->qual, 30);
  // After the switch the best group stands at the head instead of the tail. The total and the best
  // quality must come out the same from either end.
  r.high_first();
  EXPECT_EQ(quals(r), (std::vector<int>{30, 20, 10, 5}));
  EXPECT_EQ(r.get_num_cands(), 5);
  EXPECT_EQ(r.get_max_value(), 30);
  EXPECT_EQ(r.get_best_group()->qual, 30);
  r.low_first();
  EXPECT_EQ(quals(r), (std::vector<int>{5, 10, 20, 30}));
  // Adding in high-first order puts the list back lowest first.
  r.high_first();
  EXPECT_EQ(r.add(25, cand("y")), 1);
  EXPECT_EQ(quals(r), (std::vector<int>{5, 10, 20, 25, 30}));
  EXPECT_EQ(r.get_num_cands(), 6);
}

// The steps build on each other: each call starts from the limits that the one before it left.
TEST(TeraResult, LimitOperations) {
  TeraResult r("q", 100, 10, 255, nullptr);
  EXPECT_FALSE(r.accept(90));
  EXPECT_EQ(r.best_rejected, 99);
  EXPECT_TRUE(r.accept(100));
  // Widening lowers the minimum to 80, sets the mark back to 79 although 99 was reached before,
  // and adds 5 to the 10 candidates allowed.
  r.allow(80, 5);
  EXPECT_EQ(r.min_value, 80);
  EXPECT_EQ(r.best_rejected, 79);
  EXPECT_EQ(r.num_cands, 15);
  for (int q : {80, 90, 100, 110}) r.add(q, cand("x"));
  // Cutting at 95 frees the groups at 80 and 90. The mark is the best quality dropped, 90, not 94.
  r.cut(95);
  EXPECT_EQ(quals(r), (std::vector<int>{100, 110}));
  EXPECT_EQ(r.min_value, 95);
  EXPECT_EQ(r.best_rejected, 90);
  r.cut(50);  // never lowers
  EXPECT_EQ(r.min_value, 95);
  // With the distance narrowed to 5, a top of 110 asks for a minimum of 105, so the group at 100
  // goes. Before this, 255 kept the rule idle.
  r.max_dist = 5;
  r.high_first();
  r.update_min_value(110);  // high first: the low group sits at the end
  EXPECT_EQ(quals(r), std::vector<int>{110});
  EXPECT_EQ(r.best_rejected, 100);
}

// force_exact keeps at 255 only the candidates whose string equals the query and moves the others
// down to 254, returning how many it moved. A null string counts as equal to a null query.
TEST(TeraResult, ForceExact) {
  struct Case {
    const char* query;
    std::vector<const char*> at255;
    int want_moved;
    int want_255, want_254;
  };
  // With query "abc", "abd" moves and "abc" stays, giving one candidate at each quality. With
  // "abd" and "xyz" both move and 255 holds none.
  const Case cases[] = {
      {"abc", {"abc", "abd"}, 1, 1, 1},
      {"abc", {"abd", "xyz"}, 2, 0, 2},
      {"", {"", "a"}, 1, 1, 1},
      {nullptr, {nullptr, "a"}, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query ? c.query : "(null)");
    TeraResult r(c.query, 0, 100, 255, nullptr);
    r.add(200, cand("low"));
    for (const char* s : c.at255) r.add(255, cand(s));
    EXPECT_EQ(r.force_exact(), c.want_moved);
    int n255 = 0, n254 = 0;
    for (TeraCandGroup* g = r.groups; g; g = g->next) {
      if (g->qual == 255) n255 = g->num;
      if (g->qual == 254) n254 = g->num;
    }
    EXPECT_EQ(n255, c.want_255);
    EXPECT_EQ(n254, c.want_254);
    // Moving candidates between groups must not change the total, while the room for candidates
    // doubles from 100 to 200.
    EXPECT_EQ(r.get_num_cands(), 3);
    EXPECT_EQ(r.best_rejected, 0);
    EXPECT_EQ(r.min_value, 0);
    EXPECT_EQ(r.num_cands, 200);
    EXPECT_EQ(r.groups->qual, 200);
    // Both the 255 and the 254 candidates rank above the 200 group, wherever the split between
    // them falls.
    EXPECT_EQ(r.groups->num_better, 2u);
  }
  TeraResult empty("abc", 255, 300, 0, nullptr);
  EXPECT_EQ(empty.force_exact(), 0);
  // The limits have to open up for the moved candidate: the minimum falls from 255 to 254 and
  // max_dist grows from 0 to 1, as 254 would otherwise lie outside both.
  TeraResult r("abc", 255, 300, 0, nullptr);
  r.add(255, cand("abd"));
  EXPECT_EQ(r.force_exact(), 1);
  EXPECT_EQ(r.min_value, 254);
  EXPECT_EQ(r.num_cands, 600);
  EXPECT_EQ(r.max_dist, 1);
  EXPECT_EQ(r.get_max_value(), 254);
}

TEST(TeraCand, SpecialCandidates) {
  const uint32_t ids[] = {7, 9};
  // A single id is stored inside the candidate, with num -1 marking that form and infos pointing
  // at its own info field.
  TeraCand* one = TeraCand::create_collection_cand("c", 1, ids);
  EXPECT_EQ(one->num, -1);
  EXPECT_EQ(one->flags, 3);
  EXPECT_EQ(one->infos, &one->info);
  EXPECT_EQ(one->info, 7u);
  TeraCand* two = TeraCand::create_collection_cand("c", 2, ids);
  EXPECT_EQ(two->num, 2);
  // With more than one id the candidate points at the caller's array and makes no copy, so the
  // array has to outlive it.
  EXPECT_EQ(two->infos, ids);
  TeraCand* all = TeraCand::create_always_hits_cand("*");
  const uint32_t* got;
  ASSERT_EQ(all->get(&got), 3);
  EXPECT_EQ(std::vector<uint32_t>(got, got + 3), (std::vector<uint32_t>{0, 1, 0xFFFFFFFFu}));
  TeraCand* freq = TeraCand::create_frequent_cand("f");
  EXPECT_TRUE(freq->is_frequent());
  TeraCand* none = TeraCand::create_null_cand("n");
  EXPECT_EQ(none->num, 0);
  EXPECT_EQ(none->infos, nullptr);
  EXPECT_EQ(none->set_entry(3), -1);  // infos null, num not -1: unresolved

  // Frequent and null candidates count as special. A collection candidate does not, so adding one
  // ends the special-only state and sets its own flag in the result.
  TeraResult r("q", 0, 100, 255, nullptr);
  r.add(100, freq);
  r.add(90, none);
  EXPECT_TRUE(r.has_special_cands_only());
  // Takes the quality at which the frequent candidate was added.
  EXPECT_EQ(r.frequent_max, 100);
  r.add(80, one);
  EXPECT_FALSE(r.has_special_cands_only());
  EXPECT_TRUE(r.flags & TERA_RESULT_HAS_COLLECTIONS);
  // These two were never added to r, so they are freed here. The other three belong to r.
  delete two;
  delete all;
}

// Both extra and next are left out of the comparison, so position in a chain does not matter.
// String, num, flags, incr_shift and the ids all count.
TEST(TeraCand, EqualsIgnoresExtraOnly) {
  const uint32_t ids[] = {1, 2};
  const uint32_t other_ids[] = {1, 3};
  TeraCand base(2, ids, "a");
  // Each call changes one field on a new copy of base, so an unexpected result points at that
  // field alone.
  auto check = [&](const char* what, auto change, int want) {
    TeraCand c(base);
    change(c);
    EXPECT_EQ(TeraCand::equals(&base, &c), want) << what;
  };
  check(
      "copy", [](TeraCand&) {}, 1);
  check(
      "extra", [](TeraCand& c) { c.extra = 5; }, 1);
  check(
      "next", [&](TeraCand& c) { c.next = &base; }, 1);
  check(
      "string", [](TeraCand& c) { c.string = "b"; }, 0);
  check(
      "null string", [](TeraCand& c) { c.string = nullptr; }, 0);
  check(
      "num", [](TeraCand& c) { c.num = 1; }, 0);
  check(
      "flags", [](TeraCand& c) { c.flags = 4; }, 0);
  check(
      "shift", [](TeraCand& c) { c.incr_shift = 1; }, 0);
  check(
      "ids", [&](TeraCand& c) { c.infos = other_ids; }, 0);
  check(
      "unresolved", [&](TeraCand& c) { c.infos = nullptr; }, 0);
  EXPECT_EQ(TeraCand::equals(&base, nullptr), 0);
  TeraCand u1(5, nullptr, nullptr), u2(5, nullptr, nullptr);
  EXPECT_EQ(TeraCand::equals(&u1, &u2), 1);
  // Each inline candidate has infos pointing into itself, so the pointers differ and equality has
  // to come from the id values: 9 equals 9, but not 8.
  TeraCand i1(9u, "x"), i2(9u, "x"), i3(8u, "x");
  EXPECT_EQ(TeraCand::equals(&i1, &i2), 1);
  EXPECT_EQ(TeraCand::equals(&i1, &i3), 0);
  TeraCand copy(i1);
  EXPECT_EQ(copy.infos, &copy.info);  // the inline id moves with the copy
}

TEST(TeraCand, InfoCursorAndSkips) {
  const uint32_t ids[] = {4, 5, 6};
  TeraCand c(3, ids, "ab");
  TeraCand::Info it(c);
  std::vector<uint32_t> seen;
  // The cursor starts on the first id, so it is read before it is advanced. next gives 0 while
  // there is another id and -1 at the end, after which get yields 0xFFFFFFFF.
  do seen.push_back(it.get());
  while (it.next() == 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(it.get(), 0xFFFFFFFFu);
  EXPECT_EQ(it.next(), -1);
  TeraCand::Info empty(TeraCand(0, nullptr, "x"));
  EXPECT_EQ(empty.get(), 0xFFFFFFFFu);
  // Skipping moves the candidate's own string and infos pointers forward and leaves the text and
  // the ids array unchanged. After skip_info, num is 2 and id 4 is out of reach.
  EXPECT_EQ(c.skip_char(), 0);
  EXPECT_STREQ(c.string, "b");
  EXPECT_EQ(c.skip_info(), 0);
  EXPECT_EQ(c.num, 2);
  EXPECT_EQ(c.infos[0], 5u);
  EXPECT_TRUE(c.has_info(6));
  EXPECT_FALSE(c.has_info(4));
  // With no string and no id list there is nothing to skip, and both calls report -1.
  TeraCand n(1, nullptr, nullptr);
  EXPECT_EQ(n.skip_char(), -1);
  EXPECT_EQ(n.skip_info(), -1);
  TeraCand single(3u, "s");
  // Skipping the only inline id takes num from -1 to 0, which leaves a candidate without ids.
  EXPECT_EQ(single.skip_info(), 0);
  EXPECT_EQ(single.num, 0);
  EXPECT_FALSE(single.has_info(3));
  EXPECT_STREQ(TeraCand(0, nullptr, nullptr).shown_string(), "%%%UNDEF%%%");
  EXPECT_STREQ(TeraCand(0, nullptr, "").shown_string(), "-BLANK-");
}

TEST(TeraResult, ExpandAndRemoveNoInfo) {
  const uint32_t ab[] = {11, 12};
  TeraResult r("q", 0, 100, 255, nullptr);
  r.flags |= TERA_RESULT_RESOLVED;
  r.add(100, new TeraCand(2, ab, "ab"));
  r.add(100, new TeraCand(0, nullptr, "none"));
  r.add(150, new TeraCand(0, nullptr, "empty"));
  r.add(200, new TeraCand(13u, "c"));
  // The two ids of "ab" and the inline one of "c" make 3. Candidates without ids add nothing.
  EXPECT_EQ(r.get_num_infos(), 3);
  EXPECT_EQ(r.get_max_value_with_hitlist(), 200);

  TeraResult s("q", 0, 100, 255, nullptr);
  s.add(100, new TeraCand(2, ab, "ab"));
  s.add(100, new TeraCand(0, nullptr, "none"));
  s.add(150, new TeraCand(0, nullptr, "empty"));
  // Removal is checked in high-first order, where the group that vanishes stands ahead of the one
  // that stays.
  s.high_first();
  s.remove_no_info_cands();
  EXPECT_EQ(quals(s), std::vector<int>{100});
  EXPECT_EQ(s.groups->num, 1u);
  // The 100 group had one better candidate, the one at 150. Once that is gone the count has to
  // drop to 0.
  EXPECT_EQ(s.groups->num_better, 0u);
  EXPECT_EQ(s.get_num_cands(), 1);

  // Expanding turns each id into an unresolved candidate of its own without a string, at the
  // quality of the candidate that held it. "ab" becomes entries 11 and 12 in that order, and a
  // candidate with no ids disappears along with its group if that is left empty.
  r.expand();
  EXPECT_FALSE(r.flags & TERA_RESULT_RESOLVED);
  EXPECT_EQ(quals(r), (std::vector<int>{100, 200}));
  std::vector<int> entries;
  for (TeraCand* c = r.groups->cands; c; c = c->next) {
    EXPECT_TRUE(c->is_unresolved());
    EXPECT_EQ(c->string, nullptr);
    entries.push_back(c->num);
  }
  EXPECT_EQ(entries, (std::vector<int>{11, 12}));
  EXPECT_EQ(r.groups->num, 2u);
  EXPECT_EQ(r.groups->num_better, 1u);
  EXPECT_EQ(r.get_num_cands(), 3);
}

TEST(TeraResult, EqualCandsAndLookups) {
  const uint32_t ids[] = {1, 2};
  // Gives each result the same candidates, so that only the shift passed in can make two of them
  // differ.
  auto fill = [&](TeraResult& r, int shift) {
    r.add(200, new TeraCand(2, ids, "a"));
    r.add(200, new TeraCand(5u, "b"));
    r.add(150, new TeraCand(5u, "c"));
    r.set_incr_shift(shift);
  };
  TeraResult a("q", 0, 100, 255, nullptr), b("q", 0, 100, 255, nullptr),
      c("q", 0, 100, 255, nullptr);
  fill(a, 0);
  fill(b, 0);
  fill(c, 1);
  EXPECT_TRUE(a.equal_cands(&b));
  EXPECT_FALSE(a.equal_cands(&c));
  EXPECT_FALSE(a.equal_cands(nullptr));
  b.add(100, new TeraCand(5u, "d"));
  EXPECT_FALSE(a.equal_cands(&b));

  // A quality of 0 searches every group, while another value limits the search to that quality:
  // "c" is stored at 150 and so is not found at 200.
  EXPECT_NE(a.get_cand("c", 0), nullptr);
  EXPECT_EQ(a.get_cand("c", 200), nullptr);
  EXPECT_NE(a.get_cand("a", 200), nullptr);
  EXPECT_EQ(a.get_cand("zz", 0), nullptr);
  EXPECT_EQ(a.get_first_info(), 5u);  // high first after equal_cands: "b" heads the 200 group
  // The chooser sees raw num values: "a" has 2, while the inline candidates have -1, so "a" wins
  // although "b" stands first.
  TeraCand* longest =
      a.get_best_cand([](TeraCand* x, TeraCand* y) { return y->num > x->num ? y : x; });
  EXPECT_STREQ(longest->string, "a");
  TeraResult empty("q", 0, 1, 1, nullptr);
  EXPECT_EQ(empty.get_first_info(), 0xFFFFFFFFu);
  EXPECT_EQ(empty.get_best_cand(), nullptr);
  EXPECT_EQ(empty.get_max_value(), 0);
}

TEST(TeraResult, QueryReferences) {
  int freed = 0;
  {
    // A new query has count 0, which stands for one holder, and unref at 0 frees it. The result
    // takes over that one reference.
    TeraResult r("q", 0, 1, 1, new CountedQuery(&freed));
    // The result already has a query and the second argument is 0, so the newcomer is refused. Its
    // reference is consumed all the same, which is why one query has been freed.
    EXPECT_EQ(r.add_query(new CountedQuery(&freed), 0), -1);
    EXPECT_EQ(freed, 1);
    auto* kept = new CountedQuery(&freed);
    // The additional reference lets the test go on using the query while the result holds it too.
    kept->ref();
    // With 1 as the second argument the new query replaces the old one, whose last reference is
    // dropped here.
    EXPECT_EQ(r.add_query(kept, 1), 0);
    EXPECT_EQ(freed, 2);
    // Detaching hands the result's reference back to the caller, who now holds two. The unref
    // gives up one, and the next add_query passes the other back to the result.
    EXPECT_EQ(r.detach_query(), kept);
    EXPECT_EQ(kept->unref(), 0);
    EXPECT_EQ(r.add_query(kept, 0), 0);
  }
  EXPECT_EQ(freed, 3);
  CountedQuery* fixed = new CountedQuery(&freed);
  // A static query has count -1, and neither ref nor unref changes it. Storing 0 makes it an
  // ordinary query with one holder again, so that the test can free it.
  fixed->make_static();
  EXPECT_EQ(fixed->unref(), 0);
  EXPECT_EQ(fixed->ref(), fixed);
  EXPECT_EQ(fixed->count.load(), -1);
  EXPECT_EQ(freed, 3);
  fixed->count.store(0);
  EXPECT_EQ(fixed->unref(), 1);
  EXPECT_EQ(freed, 4);
}

TEST(TeraResult, AliasOverlapRange) {
  // The row order matters: 101 and -1 are outside 0 to 100 and must leave the 40 of the first row
  // in place. The value belongs to the class, so the 0 of the last row remains after the test.
  const struct {
    int p, rc, stored;
  } cases[] = {{40, 0, 40}, {101, -1, 40}, {-1, -1, 40}, {100, 0, 100}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(TeraResult::set_alias_overlap(c.p), c.rc) << c.p;
    EXPECT_EQ(TeraResult::get_alias_overlap(), c.stored) << c.p;
  }
}

// Lists num from the head of the chain on. A candidate with an inline id shows up as -1, not as
// its id.
std::vector<int> group_nums(const TeraCandGroup* g) {
  std::vector<int> out;
  for (TeraCand* c = g->cands; c; c = c->next) out.push_back(c->num);
  return out;
}

TEST(TeraResult, RandomizeGroupsPermutes) {
  auto make = [](TeraResult& r) {
    for (int i = 1; i <= 6; i++) r.add(100, new TeraCand(i, nullptr, nullptr));
    r.add(90, new TeraCand(50, nullptr, nullptr));
  };
  // Each add puts its candidate at the head, so adding 1 to 6 gives the chain 6 down to 1.
  const std::vector<int> start{6, 5, 4, 3, 2, 1};
  // Types 0 and 7 leave the order alone, 1 rotates and 2 shuffles.
  for (int type : {0, 1, 2, 7}) {
    SCOPED_TRACE(type);
    TeraResult r("q", 0, 100, 255, nullptr);
    make(r);
    for (int round = 0; round < 20; round++) {
      EXPECT_EQ(r.randomize_groups(type), 0);
      // The list is lowest first, so the group at 90 is the head and the six candidates are in the
      // next one.
      std::vector<int> got = group_nums(r.groups->next);
      if (type == 0 || type == 7) {
        EXPECT_EQ(got, start);
      }
      // The rounds run on the same result, so the rotations add up, and their sum is still a
      // rotation. Turning the 6 back to the front has to restore the start.
      if (type == 1) {
        // A rotation of the original order.
        auto at = std::find(got.begin(), got.end(), 6);
        ASSERT_NE(at, got.end());
        std::rotate(got.begin(), at, got.end());
        EXPECT_EQ(got, start);
      }
      // Whatever the order, relinking must neither lose nor repeat a candidate.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(r.groups->next->num, 6u);
      EXPECT_EQ(group_nums(r.groups), std::vector<int>{50});
    }
  }
  // The shuffle starts from the configured seed on every call.
  AceTracer::set("SEQUENCING_RANDOM_SEED", 17);
  TeraResult a("q", 0, 100, 255, nullptr), b("q", 0, 100, 255, nullptr);
  make(a);
  make(b);
  a.randomize_groups(2);
  // Disturbs the C generator between the two calls, so equal orders can't come from a shared
  // starting state.
  std::srand(12345);
  b.randomize_groups(2);
  EXPECT_EQ(group_nums(a.groups->next), group_nums(b.groups->next));
  // Puts the shared seed back to 0 for the code that runs later.
  AceTracer::set("SEQUENCING_RANDOM_SEED", 0);
}

TEST(TeraResult, SortEntries) {
  TeraResult r("q", 0, 100, 255, nullptr);
  for (const char* t : {"m", "z", "a"}) r.add(100, new TeraCand(1u, t));
  // info_mode serves as a counter only because it is an int at hand with the known value 1. The
  // comparison raises it through ctx.
  EXPECT_SETUP(r.sort_entries(
      [](const TeraCand* x, const TeraCand* y, void* ctx) {
        ++*static_cast<int*>(ctx);
        return std::strcmp(x->string, y->string);
      },
      &r.info_mode));
  std::string order;
  for (TeraCand* c = r.groups->cands; c; c = c->next) order += c->string;
  EXPECT_EQ(order, "amz");
  EXPECT_GT(r.info_mode, 1);  // the context reached the comparison

  struct Case {
    const char* name;
    std::vector<int> nums;
    int biggest;
    int rc;
    std::vector<int> want;
  };
  // In "trimmed", a group limit of 2 keeps the two largest, 200 and 7, and frees the rest. In "too
  // big", 256 makes the call return -1, yet the group still ends up in descending order.
  const Case cases[] = {
      {"descending", {3, 200, 3, 0, 7}, 10, 0, {200, 7, 3, 3, 0}},
      {"trimmed", {3, 200, 3, 0, 7}, 2, 0, {200, 7}},
      {"one value", {4, 4}, 10, 0, {4, 4}},
      {"too big", {3, 256}, 10, -1, {256, 3}},
      {"inline", {3, -1, 0, 7}, 10, 0, {7, 3, 0, -1}},  // an inline id sorts as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TeraResult s("q", 0, 100, 255, nullptr);
    s.biggest_group = c.biggest;
    // Compress mode keeps the group limit from acting during the adds. Without it, the third add
    // under a limit of 2 would raise the minimum to 101 and the last two numbers would be refused.
    s.flags |= TERA_RESULT_COMPRESS_MODE;
    for (int n : c.nums)
      s.add(100, n == -1 ? new TeraCand(9u, "i") : new TeraCand(n, nullptr, nullptr));
    s.add(150, new TeraCand(1, nullptr, nullptr));
    EXPECT_EQ(s.sort_entries(false), c.rc);
    EXPECT_EQ(group_nums(s.groups), c.want);
    EXPECT_EQ(s.groups->num, c.want.size());
    // The one more is the candidate at 150. The total has to follow the trimming in the group
    // below it.
    EXPECT_EQ(s.get_num_cands(), static_cast<int>(c.want.size()) + 1);
  }
  const uint32_t ids[] = {1, 2};
  TeraResult s("q", 0, 100, 255, nullptr);
  s.add(100, new TeraCand(2, ids, "listed"));
  s.add(100, new TeraCand(5, nullptr, nullptr));
  s.add(150, new TeraCand(1, ids, "alone"));
  // With clear, a candidate that has an id list gets num 0, even when it is alone in its group.
  // The unresolved one keeps its 5.
  EXPECT_EQ(s.sort_entries(true), 0);
  EXPECT_EQ(group_nums(s.groups), (std::vector<int>{5, 0}));
  EXPECT_EQ(group_nums(s.groups->next), std::vector<int>{0});
  // With clear an inline id gets num 0 too.
  TeraResult t("q", 0, 100, 255, nullptr);
  t.flags |= TERA_RESULT_COMPRESS_MODE;
  t.add(100, new TeraCand(9u, "inline"));
  t.add(100, new TeraCand(5, nullptr, nullptr));
  EXPECT_EQ(t.sort_entries(true), 0);
  EXPECT_EQ(group_nums(t.groups), (std::vector<int>{5, 0}));
}

TEST(TeraCandGroup, DetachAndRecount) {
  TeraCandGroup g(10);
  for (int e : {1, 2, 3, 2}) g.add_cand(new TeraCand(e, nullptr, nullptr));
  // The chain is 2, 3, 2, 1, and the first match is taken out, so the later 2 remains. The caller
  // owns the detached node and frees it.
  TeraCand* dup = tera_lists::detach_duplicate(&g, 2);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->next, nullptr);
  EXPECT_EQ(g.num, 3u);
  EXPECT_EQ(group_nums(&g), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(tera_lists::detach_duplicate(&g, 9), nullptr);
  delete dup;
  TeraCandGroup a(1), b(2), c(3);
  // The groups are linked by hand and given counts without candidates, because recounting relies
  // on num alone.
  a.next = &b;
  b.next = &c;
  a.num = 4;
  b.num = 2;
  c.num = 1;
  // Lowest first, a group's better ones follow it: a gets 2 + 1 = 3, b gets 1 and c gets 0. The
  // returned total covers all groups, 4 + 2 + 1 = 7.
  EXPECT_EQ(TeraCandGroup::recount_low_first(&a), 7u);
  EXPECT_EQ(std::vector<uint32_t>({a.num_better, b.num_better, c.num_better}),
            (std::vector<uint32_t>{3, 1, 0}));
  // High first, the count runs forward from the given start: a gets 5, b gets 5 + 4 = 9 and c gets
  // 9 + 2 = 11.
  TeraCandGroup::recount_high_first(&a, 5);
  EXPECT_EQ(std::vector<uint32_t>({a.num_better, b.num_better, c.num_better}),
            (std::vector<uint32_t>{5, 9, 11}));
}

TEST(TeraResult, ArrayGuardFreesResults) {
  // Each result holds the only reference to its query: a freed result frees its query.
  int freed = 0;
  {
    // The empty middle slot checks that the guard passes over a null and still reaches the result
    // after it.
    TeraResult* arr[3] = {new TeraResult("a", 0, 1, 1, new CountedQuery(&freed)), nullptr,
                          new TeraResult("b", 0, 1, 1, new CountedQuery(&freed))};
    arr[0]->add(10, new TeraCand(1u, "x"));
    AceArrWatch<TeraResult> watch(arr, 3);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 2);
}

// Plain model of adding: qualities to candidate tags, limits applied as the rules say.
struct ModelResult {
  int min_value, best_rejected, max_dist, num_cands, biggest;
  bool compress;
  // Ordered lowest quality first, with the newest tag at the front of each vector, to match the
  // order of the real chains.
  std::map<int, std::vector<int>> groups;

  // Counts strictly better candidates, which makes it the expected num_better for a group and the
  // measure for the candidate limit.
  int count_above(int q) const {
    int n = 0;
    for (const auto& [qual, tags] : groups)
      if (qual > q) n += static_cast<int>(tags.size());
    return n;
  }
  int add(int q, int tag) {
    if (q < min_value) {
      // A refusal can only raise the mark: with a mark of 49, refusing 40 leaves it at 49.
      best_rejected = std::max(best_rejected, q);
      return 0;
    }
    int kept = 1;
    // Has to be decided before the insertion, since afterwards q would itself be the highest key.
    bool new_top = groups.empty() || q > groups.rbegin()->first;
    groups[q].insert(groups[q].begin(), tag);
    if (new_top && q - max_dist > min_value) {
      min_value = q - max_dist;
      // Groups go lowest first, so the mark ends on the best one dropped. The new top lies at or
      // above the minimum, so the map can't run empty here.
      while (!groups.empty() && groups.begin()->first < min_value) {
        best_rejected = groups.begin()->first;
        groups.erase(groups.begin());
      }
    }
    // The lowest group goes only when the better ones alone fill num_cands, so a group is kept or
    // dropped as a whole. At most one group goes per add.
    if (count_above(groups.begin()->first) >= num_cands) {
      // The candidate's own group may be the one to go: then it was not kept.
      if (groups.begin()->first == q) kept = 0;
      best_rejected = groups.begin()->first;
      groups.erase(groups.begin());
      // The minimum jumps to the next group's quality: with 190 dropped and 200 now the lowest, a
      // later 195 is refused.
      min_value = groups.empty() ? best_rejected + 1 : groups.begin()->first;
    }
    // An overfull lowest group stays but is closed to further adds, so here the mark names a
    // quality that is still in the list.
    if (!compress && !groups.empty() && static_cast<int>(groups.begin()->second.size()) > biggest) {
      min_value = groups.begin()->first + 1;
      best_rejected = groups.begin()->first;
    }
    return kept;
  }
};

TEST(TeraResult, RandomAddsMatchPlainModel) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; round++) {
    int min_value = static_cast<int>(rng() % 120);
    int num_cands = 1 + static_cast<int>(rng() % 12);
    int max_dist = static_cast<int>(rng() % 80);
    int biggest = 1 + static_cast<int>(rng() % 6);
    bool compress = rng() % 4 == 0;
    TeraResult r("q", min_value, num_cands, max_dist, nullptr);
    r.biggest_group = biggest;
    if (compress) r.flags |= TERA_RESULT_COMPRESS_MODE;
    // The model starts from the limits as the constructor left them, so only the adding is
    // compared and not the clamping.
    ModelResult m{r.min_value, r.best_rejected, max_dist, num_cands, biggest, compress, {}};
    int span = 20 + static_cast<int>(rng() % 236);
    int adds = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < adds; i++) {
      // Drawing from a narrow span makes equal qualities frequent. About one draw in eight is
      // shifted towards the top, which brings sudden new best values and sets off the distance
      // rule.
      int q = static_cast<int>(rng() % span) + (rng() % 8 == 0 ? 255 - span : 0);
      if (q > 255) q = 255;
      SCOPED_TRACE(testing::Message()
                   << "round " << round << " add " << i << " q " << q << " limits " << min_value
                   << "/" << num_cands << "/" << max_dist << "/" << biggest << "/" << compress);
      ASSERT_EQ(r.add(q, new TeraCand(static_cast<uint32_t>(i), "x")), m.add(q, i));
      r.low_first();  // a refused add leaves the order as it was
      ASSERT_EQ(r.min_value, m.min_value);
      ASSERT_EQ(r.best_rejected, m.best_rejected);
      std::vector<int> want_quals;
      uint32_t total = 0;
      for (auto it = m.groups.rbegin(); it != m.groups.rend(); ++it) total += it->second.size();
      for (const auto& [qual, tags] : m.groups) want_quals.push_back(qual);
      ASSERT_EQ(quals(r), want_quals);
      for (TeraCandGroup* g = r.groups; g; g = g->next) {
        // Indexing a map inserts missing keys. The qualities were asserted equal just above, so
        // this lookup only finds existing groups and leaves the model unchanged.
        const auto& tags = m.groups[g->qual];
        std::vector<int> got;
        for (TeraCand* c = g->cands; c; c = c->next) got.push_back(static_cast<int>(c->info));
        ASSERT_EQ(got, tags);
        ASSERT_EQ(g->num, tags.size());
        ASSERT_EQ(static_cast<int>(g->num_better), m.count_above(g->qual));
      }
      int want_max = m.groups.empty() ? 0 : m.groups.rbegin()->first;
      ASSERT_EQ(r.get_num_cands(), static_cast<int>(total));
      ASSERT_EQ(r.get_max_value(), want_max);
      r.high_first();
      ASSERT_EQ(r.get_num_cands(), static_cast<int>(total));
      ASSERT_EQ(r.get_max_value(), want_max);
      // The result stays in high-first order in about half of the steps.
      if (rng() % 2) r.low_first();  // the next add must cope with either order
    }
  }
}

}  // namespace

// Candidates and groups are reused from a per-thread stock: results filled on several threads
// and destroyed on others (so nodes change stocks) keep their contents, and a node that comes
// back from the stock starts as a fresh one.
// The ranges walk exactly what the `next` links hold, in order: seeded results of many shapes
// (either order, after cuts, with empty groups spliced in at the head, inside and at the end).
TEST(TeraResult, RangesWalkWhatTheLinksHold) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    TeraResult r("q", static_cast<int>(rng() % 120), 1 + static_cast<int>(rng() % 30),
                 static_cast<int>(rng() % 256), nullptr);
    const int adds = static_cast<int>(rng() % 40);
    std::vector<std::string> texts;
    // All texts are built before c_str() is called on them, because a push_back that regrows the
    // vector moves the strings and can invalidate earlier pointers.
    for (int i = 0; i < adds; ++i) texts.push_back("c" + std::to_string(i));
    for (int i = 0; i < adds; ++i)
      r.add(100 + static_cast<int>(rng() % 156),
            cand(texts[static_cast<size_t>(i)].c_str(), rng() % 9));
    if (rng() % 2) r.high_first();
    // Splices in up to two groups without candidates and at random qualities. The ranges have to
    // follow the links alone, without relying on sorted qualities or on each group holding
    // something.
    for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
      auto* empty = new TeraCandGroup(static_cast<int>(rng() % 256));
      // Walking the address of the link rather than the node lets the same two assignments insert
      // at the head, inside or at the end.
      TeraCandGroup** at = &r.groups;
      for (int skip = static_cast<int>(rng() % 4); *at && skip > 0; --skip) at = &(*at)->next;
      empty->next = *at;
      *at = empty;
    }
    // Holds node addresses, not contents, so the comparison proves that the same nodes are visited
    // in the same order.
    std::vector<std::pair<int, const TeraCand*>> by_hand, by_range;
    std::vector<const TeraCandGroup*> groups_by_hand, groups_by_range;
    for (TeraCandGroup* g = r.groups; g; g = g->next) {
      groups_by_hand.push_back(g);
      for (TeraCand* c = g->cands; c; c = c->next) by_hand.emplace_back(g->qual, c);
    }
    for (auto it = r.begin(); it != r.end(); ++it) by_range.emplace_back(it.group().qual, &*it);
    for (const TeraCandGroup& g : r.group_list()) {
      groups_by_range.push_back(&g);
      size_t k = 0;
      for (const TeraCand& c : g) {
        (void)c;
        ++k;
      }
      EXPECT_EQ(k, static_cast<size_t>(std::distance(g.begin(), g.end())));
    }
    ASSERT_EQ(by_range, by_hand) << round;
    ASSERT_EQ(groups_by_range, groups_by_hand) << round;
    std::vector<const TeraCand*> plain;
    for (const TeraCand& c : r) plain.push_back(&c);
    ASSERT_EQ(plain.size(), by_hand.size());
    EXPECT_EQ(static_cast<int>(plain.size()), static_cast<int>(by_hand.size()));
    EXPECT_EQ(r.group_list().empty(), r.groups == nullptr);
    // The writing forms reach the same candidates and groups, and what they write stays.
    std::vector<std::pair<int, const TeraCand*>> written;
    // begin and end come from separate calls on every pass, so iterators of two range objects over
    // one result must compare as equal at the end.
    for (auto it = r.writable_cands().begin(); it != r.writable_cands().end(); ++it) {
      // Numbers the candidates by position. The nested group walk below reads the numbers back and
      // fails on a skipped or reordered candidate.
      it->incr_shift = static_cast<uint32_t>(written.size());
      written.emplace_back(it.group().qual, &*it);
    }
    ASSERT_EQ(written, by_hand) << round;
    std::vector<const TeraCandGroup*> groups_written;
    uint32_t shift = 0;
    for (TeraCandGroup& g : r.writable_groups()) {
      groups_written.push_back(&g);
      for (TeraCand& c : g.writable_cands()) EXPECT_EQ(c.incr_shift, shift++);
      // Overwrites the true counts with a recognisable value, to be seen again through the
      // read-only range.
      g.num_better = 7;
    }
    ASSERT_EQ(groups_written, groups_by_hand) << round;
    for (const TeraCandGroup& g : r.group_list()) EXPECT_EQ(g.num_better, 7u);
  }
  const TeraResult none("q", 0, 1, 1, nullptr);
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(none.group_list().empty());
}

TEST(TeraResult, NodesReusedAcrossThreadsKeepTheirContents) {
  constexpr int kThreads = 4, kRounds = 40;
  // The slots exist before the threads start and each thread writes only its own block of 40, so
  // the vector needs no lock.
  std::vector<std::unique_ptr<TeraResult>> made(kThreads * kRounds);
  auto fill = [&](int t) {
    for (int r = 0; r < kRounds; ++r) {
      auto result = std::make_unique<TeraResult>("q", 0, 1000, 255, nullptr);
      // Each entry number encodes thread, round and index, and the 50 indexes land on 50 different
      // qualities. The limits of 1000 and 255 let all of them stay.
      for (int i = 0; i < 50; ++i) result->add(100 + (i + t + r) % 50, t * 100000 + r * 100 + i);
      made[t * kRounds + r] = std::move(result);
      // Half of them die here at once, so this thread's stock is taken and given back.
      if (r % 2) made[t * kRounds + r].reset();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(fill, t);
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; r += 2) {
      const TeraResult& result = *made[t * kRounds + r];
      std::vector<int> entries;
      for (const TeraCandGroup& g : result.group_list())
        for (const TeraCand& c : g) {
          EXPECT_TRUE(c.is_unresolved());
          EXPECT_EQ(c.string, nullptr);
          // num % 100 gives back the index: entry 100203 is thread 1, round 2, index 3, so its
          // quality is 100 + (3 + 1 + 2) % 50 = 106. A node with mixed-up contents would not
          // match.
          EXPECT_EQ(g.qual, 100 + (c.num % 100 + t + r) % 50);
          entries.push_back(c.num);
        }
      std::sort(entries.begin(), entries.end());
      ASSERT_EQ(entries.size(), 50u);
      for (int i = 0; i < 50; ++i) EXPECT_EQ(entries[i], t * 100000 + r * 100 + i);
    }
  // Destroyed on this thread: the other threads' nodes join its stock.
  made.clear();
  TeraResult again("q", 0, 10, 255, nullptr);
  again.add(200, 7);
  ASSERT_NE(again.groups, nullptr);
  EXPECT_EQ(again.groups->cands->num, 7);
  // A reused node must not carry the link from its earlier chain, or this group would appear to
  // hold further candidates.
  EXPECT_EQ(again.groups->cands->next, nullptr);
}
