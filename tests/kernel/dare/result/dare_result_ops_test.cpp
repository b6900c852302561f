// Result operations: the listed cases, then sorts, deduplication, grouping and the joins
// against plain references on seeded random results, and the shuffle's distribution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/result/dare_result_sort.h"
#include "testing/capture_reporter.h"
#include "testing/dare_results.h"
#include "testing/succeeded.h"

using dare_test::Cand;
using dare_test::cands_of;
using dare_test::describe;
using dare_test::make_result;
using dare_test::set_cands;
using dare_test::Sugg;
using dare_test::suggs_of;

namespace {

// Ids count from 1 because 0 marks a blank suggestion. The braces evaluate from left to right, so
// the id is raised before the text is made: the first entry has id 1 and the text "v2".
std::vector<Sugg> by_quality(const std::vector<int>& qualities) {
  std::vector<Sugg> out;
  uint32_t id = 1;
  for (int q : qualities) out.push_back({id++, q, {"v" + std::to_string(id)}});
  return out;
}

std::vector<int> qualities_of(const DastResult& r) {
  std::vector<int> out;
  for (const Sugg& s : suggs_of(r)) out.push_back(s.quality);
  return out;
}

std::vector<uint32_t> ids_of(const DastResult& r) {
  std::vector<uint32_t> out;
  for (const Sugg& s : suggs_of(r)) out.push_back(s.id);
  return out;
}

}  // namespace

// cut returns how many suggestions it removed, so shortening three to one gives 2. A length at or
// above the present count removes nothing and gives 0.
TEST(DastResultOps, Cut) {
  auto r = make_result(1, by_quality({250, 240, 230}));
  EXPECT_EQ(r->cut(3), 0);
  EXPECT_EQ(r->get_num_suggs(), 3);
  EXPECT_EQ(r->cut(4), 0);
  {
    // The message goes to the default reporter, which is captured for this block; the return value
    // alone would not tell a refused length from a cut with nothing to do.
    CaptureDefault capture;
    EXPECT_EQ(r->cut(-3), 0);
    EXPECT_NE(capture.all().find("DastResult::cut was called with invalid length '-3'. Size must "
                                 "be a positive number."),
              std::string::npos);
  }
  EXPECT_EQ(r->get_num_suggs(), 3);
  EXPECT_EQ(r->cut(1), 2);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1}));
  EXPECT_EQ(r->get_max_suggs(), 1);
}

TEST(DastResultOps, CutSuggs) {
  struct Case {
    std::vector<int> qualities;
    int n, distance;
    std::vector<int> kept;
  };
  // With distance 20 the floor is 250 - 20 = 230, which ends the first case after four. A negative
  // distance sets no floor. The sixth entry then stays beyond n = 5 because it ties with the
  // fifth, but a seventh 220 is cut.
  const Case cases[] = {
      {{250, 240, 235, 230, 220, 220, 200}, 5, 20, {250, 240, 235, 230}},
      {{250, 240, 235, 230, 220, 220, 200}, 5, -1, {250, 240, 235, 230, 220, 220}},
      {{250, 240, 235, 230, 220, 220, 220}, 5, -1, {250, 240, 235, 230, 220, 220}},
      {{250, 100, 90}, 3, 10, {250, 100}},  // the first two always stay
      {{250, 240}, 5, 0, {250, 240}},
      {{250}, 5, 0, {250}},
      {{250, 240, 230}, 0, 10, {}},
      // Limits of an int: the floor is no overflow below the lowest quality.
      {{5, 4, 3}, 3, 2147483647, {5, 4, 3}},
      {{250, 240, 230}, 2147483647, 2147483647, {250, 240, 230}},
      {{250, 240, 230}, 2, -2147483647 - 1, {250, 240}},
  };
  for (const Case& c : cases) {
    auto r = make_result(1, by_quality(c.qualities));
    EXPECT_SETUP(r->cut_suggs(c.n, c.distance));
    EXPECT_EQ(qualities_of(*r), c.kept) << c.n << " " << c.distance;
    // The stored maximum shrinks with the list, so it must equal the number kept in each case,
    // zero included.
    EXPECT_EQ(r->get_max_suggs(), static_cast<int>(c.kept.size()));
  }
}

TEST(DastResultOps, CutCandsAndRemove) {
  auto r = make_result(2, by_quality({250, 240, 230}));
  set_cands(r.get(), 1, {{"a", 3, 4, 1}, {"b", 2, 4, 2}, {"c", 1, 4, 3}});
  EXPECT_EQ(r->cut_cands(1, 3), 0);
  EXPECT_EQ(r->get_num_alts(1), 3);
  EXPECT_EQ(r->cut_cands(1, 2), 0);
  EXPECT_EQ(cands_of(*r, 1), (std::vector<Cand>{{"a", 3, 4, 1}, {"b", 2, 4, 2}}));
  r->set_alt_field(1);
  // With a single argument the candidate is taken from the focus field set just above. The
  // removals report what is left: one candidate here, two suggestions further down.
  EXPECT_EQ(r->remove_cand(0), 1);
  EXPECT_EQ(cands_of(*r, 1), (std::vector<Cand>{{"b", 2, 4, 2}}));
  EXPECT_EQ(r->cut_cands(1, 0), 0);
  EXPECT_EQ(r->get_num_alts(1), 0);
  EXPECT_EQ(r->remove_sugg(1), 2);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(r->get_max_suggs(), 2);
}

TEST(DastResultOps, Filters) {
  auto r = make_result(2, {{1, 250, {"x", "a"}},
                           {2, 240, {dare_test::kMissing, "b"}},
                           {3, 230, {"x", "c"}},
                           {1, 220, {"y", "d"}},
                           {4, 210, {"", "e"}}});
  // filter drops the suggestions whose field equals the text: ids 2 and 4 go, and the following
  // call with "x" leaves just the last entry, whose field is "y".
  EXPECT_EQ(r->filter(0, ""), 0);  // a missing string is the empty one
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 3, 1}));
  EXPECT_EQ(r->filter(0, "x"), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1}));
  EXPECT_EQ(r->get_max_suggs(), 1);
  auto s = make_result(1, {{5, 1, {"a"}}, {6, 1, {"b"}}, {5, 1, {"c"}}, {5, 1, {"d"}}});
  // The search for id 5 starts at position 1, so the first suggestion with that id stays and the
  // two later ones go.
  EXPECT_EQ(s->filter_suggs(1, 5), 0);
  EXPECT_EQ(ids_of(*s), (std::vector<uint32_t>{5, 6}));

  DastResult c(2, 0, 0, 0);
  set_cands(&c, 1, {{"p", 9, 4, 2}, {"q", 8, 4, 1}, {"p", 7, 4, 5}, {"p", 6, 4, -1}});
  c.set_alt_field(1);
  // Field -1 means the focus field: 2 + 1 + 5 = 8, with the unknown count of -1 left out of the
  // sum.
  EXPECT_EQ(c.sum_alt_hits(-1), 8);
  EXPECT_EQ(c.filter_alts(1, "p"), 5);  // from position 1 on; the unknown count adds nothing
  EXPECT_EQ(cands_of(c, 1), (std::vector<Cand>{{"p", 9, 4, 2}, {"q", 8, 4, 1}}));
  // filter_alts returns the hits of the candidates it dropped, here the 2 of the remaining "p",
  // which leaves 1 for "q".
  EXPECT_EQ(c.filter_alts(0, "p"), 2);
  EXPECT_EQ(c.sum_alt_hits(1), 1);
  EXPECT_EQ(c.sum_alt_hits(0), 0);
}

TEST(DastResultOps, BlankEntries) {
  {
    auto r = make_result(2, by_quality({250, 240, 230}));
    // Two blanks go in before position 1 and the new count of 5 comes back. Blanks have id 0 and a
    // record with the result's number of fields, so code that reads their fields meets no null
    // record.
    EXPECT_EQ(r->add_suggs(2, 1), 5);
    EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 0, 0, 2, 3}));
    for (int i : {1, 2}) {
      const DastSuggestion* s = r->get_sugg(i);
      ASSERT_NE(s->record, nullptr);
      EXPECT_EQ(s->record->get_num_fields(), 2);
      EXPECT_EQ(s->delayed, 0u);
    }
    EXPECT_EQ(r->get_max_suggs(), 5);
  }
  {
    auto r = make_result(2, by_quality({250, 240, 230}));
    // A position past the end is reached by padding: four blanks fill positions 3 to 6, the two
    // requested ones take 7 and 8, and the count becomes 9.
    EXPECT_EQ(r->add_suggs(2, 7), 9);
    EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 2, 3, 0, 0, 0, 0, 0, 0}));
    // A negative position appends.
    EXPECT_EQ(r->add_suggs(1, -1), 10);
  }
  {
    DastResult r(2, 0, 0, 0);
    set_cands(&r, 0, {{"a", 200, 4, 1}});
    // The return value is the position of the first new candidate: 1 behind the existing one here,
    // 0 in the empty field below.
    EXPECT_EQ(r.add_cands(2), 1);  // the focus field 0
    EXPECT_EQ(cands_of(r, 0), (std::vector<Cand>{{"a", 200, 4, 1}, {"", 0, 0, 0}, {"", 0, 0, 0}}));
    EXPECT_EQ(r.add_cands(1, 1), 0);
    EXPECT_EQ(r.get_num_alts(1), 1);
  }
}

// Counts and positions at the limits of an int: refused with a message and the result as it was,
// never a wrapped size or a write past the array.
TEST(DastResultOps, BlankEntriesAndShuffleRefuseCountsPastWhatAResultHolds) {
  constexpr int kMax = 2147483647;
  constexpr int kMin = -kMax - 1;
  struct Case {
    const char* name;
    int a, b;
    int expected;  // -1: refused
  };
  // The two-argument add_cands takes the field first and then the count, unlike the one-argument
  // form, which takes a count. In add_suggs the count comes first and a negative position appends,
  // so (1, kMin) gives 4. shuffle_suggs takes a half-open span, so (0, 3) covers all three.
  const Case cases[] = {
      {"add_suggs", 0, -1, 3},
      {"add_suggs", -1, 0, -1},
      {"add_suggs", kMax, 0, -1},
      {"add_suggs", 1, kMax, -1},
      {"add_suggs", kMax, kMax, -1},
      {"add_suggs", 2, DastResult::kMaxEntries, -1},
      {"add_suggs", kMin, 1, -1},
      {"add_suggs", 1, kMin, 4},
      {"add_cands", 0, 0, 0},
      {"add_cands", 0, -1, -1},
      {"add_cands", 0, kMax, -1},
      {"add_cands", 0, kMin, -1},
      {"add_cands", 0, DastResult::kMaxEntries + 1, -1},
      {"add_cands", kMax, 1, -1},
      {"add_cands", 2, 1, -1},
      {"add_cands", -2, 1, 0},  // any negative field is the focus field
      {"shuffle_suggs", 0, 0, 0},
      {"shuffle_suggs", -1, 3, -1},
      {"shuffle_suggs", kMin, kMax, -1},
      {"shuffle_suggs", kMin, 3, -1},
      {"shuffle_suggs", 0, kMax, -1},
      {"shuffle_suggs", kMax, kMin, -1},
      // A backwards span is refused with a reason, not answered as a code of its length.
      {"shuffle_suggs", 1, kMin, -1},
      {"shuffle_suggs", 0, kMin, -1},
      {"shuffle_suggs", kMax, 0, -1},
      {"shuffle_suggs", 2, 1, -1},
      {"shuffle_suggs", 0, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.a) + ", " + std::to_string(c.b) +
                 ")");
    // A new result for each case, so an accepted call that adds entries cannot change the starting
    // count of the next one.
    auto r = make_result(2, by_quality({250, 240, 230}));
    CaptureDefault capture;
    // The failure record outlives a call, so it is cleared first; otherwise the code checked below
    // could stem from an earlier case.
    ace_clear_failure();
    int rc = 0;
    if (std::string(c.name) == "add_suggs") rc = r->add_suggs(c.a, c.b);
    if (std::string(c.name) == "add_cands") rc = r->add_cands(c.a, c.b);
    if (std::string(c.name) == "shuffle_suggs") rc = r->shuffle_suggs(c.a, c.b);
    EXPECT_EQ(rc, c.expected);
    if (c.expected == -1) {
      EXPECT_EQ(ace_failure_code(), -1);
      // The message must name the refused operation, not just report some failure.
      EXPECT_NE(std::string(ace_failure_message()).find(c.name), std::string::npos)
          << ace_failure_message();
      EXPECT_EQ(r->get_num_suggs(), 3);
      EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 2, 3}));
    }
    ace_clear_failure();
  }
}

TEST(DastResultOps, SwapMoveShuffleCases) {
  auto r = make_result(1, by_quality({5, 4, 3, 2, 1}));
  // A span of one entry counts as 1 and an empty span as 0, and neither can change the order.
  EXPECT_EQ(r->shuffle_suggs(3, 4), 1);
  EXPECT_EQ(r->shuffle_suggs(2, 2), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(r->swap_suggs(0, 4), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{5, 2, 3, 4, 1}));
  // The entry is taken out first and then put in at its target index: without id 5 the list is 2 3
  // 4 1, and index 3 gives 2 3 4 5 1.
  EXPECT_EQ(r->move_sugg(0, 3), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{2, 3, 4, 5, 1}));
  EXPECT_EQ(r->move_sugg(4, 1), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{2, 1, 3, 4, 5}));
  // Index 5 is one past the last entry; the call returns 0 and the order stays as it was.
  EXPECT_EQ(r->move_sugg(1, 5), 0);
  EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{2, 1, 3, 4, 5}));
}

// Fisher-Yates over four suggestions: every one of the 24 orders about equally often.
TEST(DastResultOps, ShuffleGivesEveryOrderEquallyOften) {
  // Six entries for a span of four: the outer two lie just outside positions 1 to 4, so a shuffle
  // reaching one too far shows up as a moved first or last id.
  auto r = make_result(1, by_quality({1, 1, 1, 1, 1, 1}));
  // A set seed makes the draws from std::rand repeatable, so the statistical bound below does not
  // fail by chance from run to run.
  std::srand(20261216);
  const int rounds = 24000;
  std::map<std::vector<uint32_t>, int> seen;
  for (int i = 0; i < rounds; ++i) {
    // Each round shuffles the order left by the one before. That does no harm, since a uniform
    // shuffle is uniform from any starting order.
    ASSERT_EQ(r->shuffle_suggs(1, 5), 4);
    std::vector<uint32_t> ids = ids_of(*r);
    ASSERT_EQ(ids.front(), 1u);
    ASSERT_EQ(ids.back(), 6u);
    ++seen[std::vector<uint32_t>(ids.begin() + 1, ids.end() - 1)];
  }
  // This has to hold before the sum: an order that never came up has no entry in the map and would
  // add nothing to chi2. With 24000 rounds each order is expected 1000 times.
  ASSERT_EQ(seen.size(), 24u);
  double expected = rounds / 24.0, chi2 = 0;
  for (const auto& [order, count] : seen)
    chi2 += (count - expected) * (count - expected) / expected;
  // 23 degrees of freedom: 49.7 is the 0.1 % point.
  EXPECT_LT(chi2, 49.7);
}

TEST(DastResultOps, DedupAndGroupCases) {
  {
    auto r = make_result(1, {{1, 200, {"x"}}, {2, 210, {"y"}}, {3, 220, {"x"}}, {4, 220, {"x"}}});
    // "x" has qualities 200, 220 and 220: the best one stays, and of the two equals the earlier,
    // id 3. The survivors keep their places, so id 2 still comes first.
    EXPECT_EQ(r->dedup_suggs(0), 2);
    EXPECT_EQ(ids_of(*r), (std::vector<uint32_t>{2, 3}));
  }
  {
    auto r = make_result(2, {{1, 200, {"x", "a|b"}}, {2, 230, {"x", "b|c"}}});
    // The member with the best quality gives the id, the quality and the leading parts. The other
    // member adds just the parts not yet there, so "b|c" and "a|b" become "b|c|a".
    EXPECT_EQ(r->group_suggs(0), 1);
    EXPECT_EQ(suggs_of(*r), (std::vector<Sugg>{{2, 230, {"x", "b|c|a"}}}));
  }
  {
    // The first candidate of each representation in quality order; hits not added.
    DastResult r(1, 0, 0, 0);
    set_cands(&r, 0, {{"a", 100, 4, 1}, {"b", 200, 4, 2}, {"a", 200, 4, 3}, {"a", 200, 4, 4}});
    // In quality order the entry with 3 hits is the first "a". The others are dropped with their
    // hits, so the count stays 3 and does not become 8.
    EXPECT_EQ(r.dedup_cands(-1), 2);
    EXPECT_EQ(cands_of(r, 0), (std::vector<Cand>{{"a", 200, 4, 3}, {"b", 200, 4, 2}}));
    DastResult empty(1, 0, 0, 0);
    EXPECT_EQ(empty.dedup_cands(0), 0);
  }
}

TEST(DastResultOps, JoinCases) {
  {
    auto a = make_result(1, {{17, 200, {"a17"}}, {0, 190, {"blank a"}}});
    auto b = make_result(1, {{17, 230, {"b17"}}, {0, 190, {"blank b"}}});
    // A successful merge takes over the raw pointer, hence release. Of the two entries with id 17
    // the better one stays, while blanks with id 0 are never duplicates of each other; at equal
    // quality the left one comes first.
    EXPECT_EQ(a->merge(b.release()), 0);
    EXPECT_EQ(suggs_of(*a), (std::vector<Sugg>{
                                {17, 230, {"b17"}}, {0, 190, {"blank a"}}, {0, 190, {"blank b"}}}));
  }
  {
    auto a = make_result(1, {{1, 200, {"a"}}});
    auto b = make_result(2, {{2, 200, {"b", "c"}}});
    // One field against two is refused. A refused join leaves the argument with its caller, so get
    // is used here and b can still be read and is freed by its own pointer.
    EXPECT_EQ(a->concat(b.get()), -1);
    EXPECT_EQ(a->merge(b.get()), -1);
    EXPECT_EQ(a->add(b.get()), -1);
    EXPECT_EQ(ids_of(*a), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ids_of(*b), (std::vector<uint32_t>{2}));  // still alive
  }
  {
    auto a = make_result(2, {{1, 200, {"a", "x"}}});
    auto b = make_result(2, {{1, 210, {"b", "y"}}, {2, 190, {"c", "z"}}});
    a->set_alt_field(-1);
    b->set_alt_field(1);
    b->get_field_status(0)->num_records = 5;
    b->get_field_status(0)->status = 3;
    a->get_field_status(0)->num_records = 2;
    set_cands(a.get(), 1, {{"p", 200, 4, 2}, {"q", 190, 4, 1}});
    set_cands(b.get(), 1, {{"q", 220, 3, 4}, {"p", 100, 4, -1}, {"r", 90, 2, 3}});
    // concat appends the right side's suggestions without comparing ids. A focus field of -1 takes
    // the other's, records add up to 2 + 5 = 7, and the higher status stays.
    EXPECT_EQ(a->concat(b.release()), 0);
    EXPECT_EQ(ids_of(*a), (std::vector<uint32_t>{1, 1, 2}));
    EXPECT_EQ(a->get_max_suggs(), 3);
    EXPECT_EQ(a->get_alt_field(), 1);
    EXPECT_EQ(a->get_field_status(0)->num_records, 7u);
    EXPECT_EQ(a->get_field_status(0)->status, 3);
    // A representation found on both sides keeps the left entry and adds known hits: "q" stays at
    // 190 with 1 + 4 = 5, and the unknown -1 leaves "p" at 2.
    EXPECT_EQ(cands_of(*a, 1),
              (std::vector<Cand>{{"p", 200, 4, 2}, {"q", 190, 4, 5}, {"r", 90, 2, 3}}));
  }
}

// --- Sorts against std::stable_sort ---

namespace {

// Few representations and four qualities make ties and repeats frequent, which is what the
// stability checks need. Hits run from -1, the unknown count, to 4.
std::vector<Cand> random_cands(std::mt19937& rng, int n) {
  static const char* reps[] = {"a", "b", "c", "ab", "", "ba"};
  std::vector<Cand> out;
  for (int i = 0; i < n; ++i)
    out.push_back({reps[rng() % 6], 180 + 10 * static_cast<int>(rng() % 4),
                   2 + static_cast<int>(rng() % 3), static_cast<int>(rng() % 6) - 1});
  return out;
}

std::vector<Sugg> random_suggs(std::mt19937& rng, int n, int num_fields, uint32_t* next_id,
                               bool unique_ids) {
  static const char* values[] = {"a", "b", "a|b", "b|c", "", "c|a|d"};
  std::vector<Sugg> out;
  for (int i = 0; i < n; ++i) {
    // Unique ids tell equal suggestions apart after a sort. The other kind, 0 to 4, gives the
    // joins both clashing ids and blanks, and leaves next_id unread.
    Sugg s{unique_ids ? (*next_id)++ : static_cast<uint32_t>(rng() % 5),
           200 + 10 * static_cast<int>(rng() % 5),
           {}};
    for (int f = 0; f < num_fields; ++f) s.fields.push_back(values[rng() % 6]);
    out.push_back(s);
  }
  return out;
}

// A std::stable_sort order from a comparator of the result's element type.
template <class T, class V, class Cmp>
void reference_sort(std::vector<V>* values, Cmp cmp, T (*make)(const V&)) {
  // The comparators take pointers to result elements, so each comparison builds two temporaries
  // from the plain values. These may point into the strings of x and y, which stay in place during
  // the call.
  std::stable_sort(values->begin(), values->end(), [&](const V& x, const V& y) {
    T a = make(x), b = make(y);
    return cmp(&a, &b) < 0;
  });
}

DastCandidate as_candidate(const Cand& c) {
  DastCandidate d;
  d.set(c.quality, c.rep.c_str(), c.status, c.hits);
  return d;
}

// Suggestions by overall quality, descending, ties in their order.
void sort_by_quality(std::vector<Sugg>* suggs) {
  std::stable_sort(suggs->begin(), suggs->end(),
                   [](const Sugg& a, const Sugg& b) { return a.quality > b.quality; });
}

int sum_hits(int a, int b) {
  // An unknown count makes the sum unknown: -1 and 3 give -1. The absorb helper follows a
  // different rule.
  return a < 0 || b < 0 ? -1 : a + b;
}

}  // namespace

TEST(DastResultSorts, ResortFollowsEachSortMode) {
  std::mt19937 rng(5);
  uint32_t id = 1;
  // The reference uses the comparator that of_sort_mode returns, so this test shows that resort
  // picks it for the mode and keeps ties in order; it does not judge the comparator itself.
  for (int mode : {0, 1, -1, 2, -2, 4, -4, 3}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<Sugg> suggs = random_suggs(rng, static_cast<int>(rng() % 12), 2, &id, true);
      std::vector<Cand> cands = random_cands(rng, static_cast<int>(rng() % 12));
      auto r = make_result(2, suggs);
      set_cands(r.get(), 1, cands);
      EXPECT_SETUP(r->set_alt_sort(1, mode));
      r->resort();
      sort_by_quality(&suggs);
      reference_sort(&cands, DastCandidate::of_sort_mode(mode), as_candidate);
      ASSERT_EQ(suggs_of(*r), suggs) << "mode " << mode;
      ASSERT_EQ(cands_of(*r, 1), cands) << "mode " << mode << ": " << describe(cands_of(*r, 1));
    }
  }
}

TEST(DastResultSorts, StableSortMatchesTheStandardOne) {
  std::mt19937 rng(6);
  struct Order {
    const char* name;
    DastCandidate::Cmp cmp;
  };
  const Order orders[] = {{"cmp", DastCandidate::cmp},
                          {"cmp_quality", DastCandidate::cmp_quality},
                          {"cmp_quality_rev", DastCandidate::cmp_quality_rev},
                          {"cmp_freq", DastCandidate::cmp_freq},
                          {"cmp_freq_rev", DastCandidate::cmp_freq_rev},
                          {"cmp_collation", DastCandidate::cmp_collation},
                          {"cmp_collation_rev", DastCandidate::cmp_collation_rev},
                          {"DastCandSet::cmp", DastCandSet::cmp}};
  for (const Order& order : orders) {
    for (int round = 0; round < 60; ++round) {
      std::vector<Cand> cands = random_cands(rng, static_cast<int>(rng() % 40));
      // The sorted candidates may point into these strings. Sorting cands moves its own strings
      // about, so the pointers are taken from a copy that is not reordered.
      const std::vector<Cand> given = cands;  // the candidates' strings
      std::vector<DastCandidate> sorted;
      for (const Cand& c : given) sorted.push_back(as_candidate(c));
      dast_stable_sort(sorted.data(), static_cast<int64_t>(sorted.size()), order.cmp);
      reference_sort(&cands, order.cmp, as_candidate);
      // All four values are compared, because candidates that are equal to one comparator can
      // still differ elsewhere, and a swapped tie shows just there.
      for (size_t i = 0; i < cands.size(); ++i) {
        ASSERT_EQ(sorted[i].get_rep(), cands[i].rep) << order.name;
        ASSERT_EQ(sorted[i].num_hits, cands[i].hits) << order.name;
        ASSERT_EQ(sorted[i].status, cands[i].status) << order.name;
        ASSERT_EQ(sorted[i].quality, cands[i].quality) << order.name;
      }
    }
  }
}

TEST(DastResultSorts, ResortSuggsWithACallersOrderKeepsTies) {
  std::mt19937 rng(8);
  uint32_t id = 1;
  // By the first field's string, descending: many ties.
  auto by_field = [](const DastSuggestion* a, const DastSuggestion* b, void* context) {
    int field = *static_cast<int*>(context);
    return -std::strcmp(a->get_field(field), b->get_field(field));
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<Sugg> suggs = random_suggs(rng, static_cast<int>(rng() % 20), 2, &id, true);
    auto r = make_result(2, suggs);
    int field = 1;
    r->resort_suggs(by_field, &field);
    std::stable_sort(suggs.begin(), suggs.end(),
                     [](const Sugg& a, const Sugg& b) { return a.fields[1] > b.fields[1]; });
    ASSERT_EQ(suggs_of(*r), suggs);
    // Without arguments the order is by quality again. Ties keep the order of the sort before,
    // which is why the reference goes on from its sorted list and not from the first one.
    r->resort_suggs();
    sort_by_quality(&suggs);
    ASSERT_EQ(suggs_of(*r), suggs);
  }
}

TEST(DastResultSorts, ResortCandsCollapsesAndOrders) {
  std::mt19937 rng(9);
  for (int freq : {0, 1}) {
    for (int round = 0; round < 60; ++round) {
      std::vector<Cand> cands = random_cands(rng, static_cast<int>(rng() % 15));
      DastResult r(2, 0, 0, 0);
      set_cands(&r, 0, cands);
      r.resort_cands(freq);
      reference_sort(&cands, DastCandidate::cmp, as_candidate);
      std::vector<Cand> expected;
      // Only neighbours collapse: after the sort a candidate joins the one before it when the
      // representations match, whatever their qualities. The first keeps its quality and status,
      // and the hits are summed.
      for (const Cand& c : cands) {
        if (!expected.empty() && expected.back().rep == c.rep)
          expected.back().hits = sum_hits(expected.back().hits, c.hits);
        else
          expected.push_back(c);
      }
      // Sorting by frequency has to wait until the hits are summed, since the sums decide the
      // order.
      if (freq) reference_sort(&expected, DastCandidate::cmp_freq, as_candidate);
      ASSERT_EQ(cands_of(r, 0), expected) << describe(cands_of(r, 0));
      // cands is in comparator order by now, so its first entry holds the expected best quality;
      // an empty list has no such entry.
      if (!cands.empty()) {
        EXPECT_EQ(r.get_field_status(0)->best_qual, cands[0].quality);
      }
    }
  }
}

// --- Deduplication and grouping against references ---

namespace {

std::vector<Sugg> reference_dedup(const std::vector<Sugg>& suggs, int field) {
  std::map<std::string, int> best;
  // The best quality must be known before the second pass can choose. A new map entry starts at 0,
  // which is below each quality that random_suggs makes.
  for (const Sugg& s : suggs) best[s.fields[field]] = std::max(best[s.fields[field]], s.quality);
  std::vector<Sugg> out;
  std::set<std::string> taken;
  // The insert runs just for entries of the best quality, so a weaker one met earlier does not use
  // up the string's place.
  for (const Sugg& s : suggs)
    if (s.quality == best[s.fields[field]] && taken.insert(s.fields[field]).second)
      out.push_back(s);
  return out;
}

std::vector<std::string> parts_of(const std::string& s) {
  std::vector<std::string> out;
  // An empty string has no parts, not one empty part; the grouping relies on this to recognise an
  // empty field.
  if (s.empty()) return out;
  size_t start = 0;
  for (size_t bar; (bar = s.find('|', start)) != std::string::npos; start = bar + 1)
    out.push_back(s.substr(start, bar - start));
  out.push_back(s.substr(start));
  return out;
}

std::vector<Sugg> reference_group(const std::vector<Sugg>& suggs, int field) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < suggs.size(); ++i) {
    // The second value is the number the group would get if it is new. Groups are thus numbered by
    // first appearance, which is also the order of the output.
    auto [it, fresh] = index.emplace(suggs[i].fields[field], groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<Sugg> out;
  for (const auto& members : groups) {
    size_t best = members[0];
    // The strict comparison keeps the first of several equally good members.
    for (size_t m : members)
      if (suggs[m].quality > suggs[best].quality) best = m;
    Sugg s = suggs[best];
    // The grouping field goes through the loop too; all members share its string, so no part is
    // added to it.
    for (size_t f = 0; f < s.fields.size(); ++f) {
      std::vector<std::string> parts = parts_of(suggs[best].fields[f]);
      bool empty_best = parts.empty();
      for (size_t m : members) {
        if (m == best) continue;
        std::vector<std::string> more = parts_of(suggs[m].fields[f]);
        // If the best member's field is empty, the first non-empty string is taken over whole.
        // Later ones add just new parts: "", "b|c" and "a|b" give "b|c|a".
        if (empty_best && parts.empty()) {
          parts = more;  // the other's string as it stands
          continue;
        }
        for (const std::string& p : more)
          if (std::find(parts.begin(), parts.end(), p) == parts.end()) parts.push_back(p);
      }
      std::string joined;
      for (size_t k = 0; k < parts.size(); ++k) joined += (k ? "|" : "") + parts[k];
      s.fields[f] = joined;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(DastResultDedup, SuggestionsAgainstReferences) {
  std::mt19937 rng(12);
  uint32_t id = 1;
  for (int round = 0; round < 200; ++round) {
    std::vector<Sugg> suggs = random_suggs(rng, static_cast<int>(rng() % 14), 3, &id, true);
    int field = static_cast<int>(rng() % 3);
    auto dedup = make_result(3, suggs);
    EXPECT_EQ(dedup->dedup_suggs(field), static_cast<int>(reference_dedup(suggs, field).size()));
    ASSERT_EQ(suggs_of(*dedup), reference_dedup(suggs, field)) << describe(suggs);
    auto group = make_result(3, suggs);
    // Passing -1 below makes group_suggs use this focus field, while dedup_suggs above was given
    // the field directly.
    group->set_alt_field(field);
    EXPECT_EQ(group->group_suggs(-1), static_cast<int>(reference_group(suggs, field).size()));
    ASSERT_EQ(suggs_of(*group), reference_group(suggs, field)) << describe(suggs) << "\n"
                                                               << describe(suggs_of(*group));
    EXPECT_EQ(group->get_max_suggs(), group->get_num_suggs());
  }
}

// --- Joins against references ---

namespace {

// A result as plain values, so the join rules can be worked out apart from the class under test.
// In alt_field -1 means no focus field, and in size_context it means an unknown size.
struct Side {
  std::vector<Sugg> suggs;
  std::vector<std::vector<Cand>> cands;  // per field
  std::vector<int> alt_sort;
  std::vector<std::tuple<int, int, unsigned>> status;  // per field: status, best_qual, records
  int alt_field, max_dist, sugg_limit, size_context, max_suggs;
};

constexpr int kFields = 2;

Side random_side(std::mt19937& rng) {
  static const int modes[] = {0, 1, -1, 2, -2, 4, -4};
  Side s;
  uint32_t unused = 0;
  s.suggs = random_suggs(rng, static_cast<int>(rng() % 8), kFields, &unused, false);
  // The merge loops take the better head of two lists, which gives a descending list only if both
  // sides are already descending.
  sort_by_quality(&s.suggs);
  for (int f = 0; f < kFields; ++f) {
    // One time in three the count is forced to 0, so that joins with an empty field on one side or
    // on both come up often.
    std::vector<Cand> c = random_cands(rng, rng() % 3 ? static_cast<int>(rng() % 6) : 0);
    // Sorted by quality and not by the field's sort mode, so a join that has to re-sort shows a
    // different order from one that leaves the field alone.
    std::stable_sort(c.begin(), c.end(),
                     [](const Cand& a, const Cand& b) { return a.quality > b.quality; });
    s.cands.push_back(c);
    s.alt_sort.push_back(modes[rng() % 7]);
    s.status.emplace_back(static_cast<int>(rng() % 6), static_cast<int>(rng() % 256),
                          static_cast<unsigned>(rng() % 50));
  }
  s.alt_field = static_cast<int>(rng() % 3) - 1;
  static const int distances[] = {5, 20, 255};
  s.max_dist = distances[rng() % 3];
  s.sugg_limit = 1 + static_cast<int>(rng() % 10);
  s.size_context = static_cast<int>(rng() % 4) == 0 ? -1 : static_cast<int>(rng() % 100);
  s.max_suggs = static_cast<int>(s.suggs.size());
  return s;
}

// The result of a side; its candidate strings live in its own arena only, so a join that
// loses that arena leaves them dangling.
std::unique_ptr<DastResult> build(const Side& s) {
  // The distance and the limit go in at construction; add later takes the stricter value of the
  // two sides.
  auto r = make_result(kFields, s.suggs, s.max_dist, s.sugg_limit);
  for (int f = 0; f < kFields; ++f) {
    set_cands(r.get(), f, s.cands[f]);
    EXPECT_SETUP(r->set_alt_sort(f, s.alt_sort[f]));
    DastStatus* st = r->get_field_status(f);
    st->status = std::get<0>(s.status[f]);
    st->best_qual = static_cast<uint8_t>(std::get<1>(s.status[f]));
    st->num_records = std::get<2>(s.status[f]);
  }
  r->set_alt_field(s.alt_field);
  r->set_size_context(s.size_context);
  return r;
}

void absorb(std::vector<Cand>* cands) {
  std::vector<Cand> out;
  for (const Cand& c : *cands) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Cand& o) { return o.rep == c.rep; });
    if (it == out.end())
      out.push_back(c);
    else if (c.hits > 0 && it->hits >= 0)
      it->hits += c.hits;
  }
  *cands = out;
}

void resort_reference(Side* s) {
  sort_by_quality(&s->suggs);
  for (int f = 0; f < kFields; ++f)
    reference_sort(&s->cands[f], DastCandidate::of_sort_mode(s->alt_sort[f]), as_candidate);
}

void join_status(Side* a, const Side& b) {
  for (int f = 0; f < kFields; ++f) {
    // The structured binding holds references, so these assignments change the side itself. Status
    // and best quality take the maximum, and the records are added.
    auto& [status, best, records] = a->status[f];
    status = std::max(status, std::get<0>(b.status[f]));
    best = std::max(best, std::get<1>(b.status[f]));
    records += std::get<2>(b.status[f]);
  }
}

Side reference_concat(Side a, const Side& b) {
  join_status(&a, b);
  for (int f = 0; f < kFields; ++f) {
    a.cands[f].insert(a.cands[f].end(), b.cands[f].begin(), b.cands[f].end());
    absorb(&a.cands[f]);
  }
  // The left side's focus field wins, and the right one is used just when the left has none.
  if (a.alt_field < 0) a.alt_field = b.alt_field;
  a.suggs.insert(a.suggs.end(), b.suggs.begin(), b.suggs.end());
  a.max_suggs = static_cast<int>(a.suggs.size());
  return a;
}

Side reference_merge(Side a, const Side& b) {
  join_status(&a, b);
  bool both = false;
  for (int f = 0; f < kFields; ++f) {
    if (b.cands[f].empty()) continue;
    if (a.cands[f].empty()) {
      // Taken over as it stands: repeated representations within the right side are not collapsed,
      // because absorb runs just when both sides have candidates.
      a.cands[f] = b.cands[f];
      continue;
    }
    both = true;
    std::vector<Cand> merged;
    size_t i = 0, j = 0;
    const std::vector<Cand>& x = a.cands[f];
    const std::vector<Cand>& y = b.cands[f];
    while (i < x.size() || j < y.size()) {
      // Strictly better is needed to take from the right, so the left side comes first among
      // equals.
      bool other = i == x.size() || (j < y.size() && y[j].quality > x[i].quality);
      merged.push_back(other ? y[j++] : x[i++]);
    }
    absorb(&merged);
    a.cands[f] = merged;
  }
  if (a.alt_field < 0) a.alt_field = b.alt_field;
  std::vector<Sugg> merged;
  std::set<uint32_t> taken;
  size_t i = 0, j = 0;
  while (i < a.suggs.size() || j < b.suggs.size()) {
    bool other =
        i == a.suggs.size() || (j < b.suggs.size() && b.suggs[j].quality > a.suggs[i].quality);
    const Sugg& s = other ? b.suggs[j++] : a.suggs[i++];
    // Both lists descend in quality, so the first entry taken for an id is its best one. Blanks
    // have id 0 and skip the test, so all of them stay.
    if (s.id != 0 && !taken.insert(s.id).second) continue;
    merged.push_back(s);
  }
  a.suggs = merged;
  a.max_suggs = static_cast<int>(merged.size());
  // One field with candidates on both sides is enough to re-sort all fields, including those taken
  // over whole. Without such a field the candidates keep their order.
  if (both) resort_reference(&a);
  return a;
}

Side reference_add(Side a, const Side& b) {
  a.size_context = a.size_context < 0 || b.size_context < 0 ? -1 : a.size_context + b.size_context;
  a.max_suggs += b.max_suggs;
  join_status(&a, b);
  for (int f = 0; f < kFields; ++f) {
    if (b.cands[f].empty()) continue;
    if (a.cands[f].empty()) {
      a.cands[f] = b.cands[f];
      continue;
    }
    // Negating the quality makes the map run from the best down, and by representation within a
    // quality. Just entries equal in both are joined, so "a" at 200 and "a" at 190 stay apart.
    std::map<std::pair<int, std::string>, Cand> set;
    for (const std::vector<Cand>* side :
         std::initializer_list<const std::vector<Cand>*>{&a.cands[f], &b.cands[f]})
      for (const Cand& c : *side) {
        auto [it, fresh] = set.emplace(std::make_pair(-c.quality, c.rep), c);
        if (!fresh) {
          // Here an unknown count on either side makes the sum unknown, unlike in merge and
          // concat.
          it->second.status = std::max(it->second.status, c.status);
          it->second.hits = sum_hits(it->second.hits, c.hits);
        }
      }
    a.cands[f].clear();
    for (const auto& [key, c] : set) a.cands[f].push_back(c);
  }
  if (a.alt_field < 0) a.alt_field = b.alt_field;
  if (a.suggs.empty() && !b.suggs.empty()) {
    a.suggs = b.suggs;
  } else if (!b.suggs.empty()) {
    size_t limit = std::min({a.suggs.size() + b.suggs.size(), static_cast<size_t>(a.sugg_limit),
                             static_cast<size_t>(b.sugg_limit)});
    // The floor starts from the better of the two best qualities and uses the smaller distance:
    // 240 and 220 with distances 20 and 5 give 235.
    int floor = std::max(a.suggs[0].quality, b.suggs[0].quality) - std::min(a.max_dist, b.max_dist);
    std::vector<Sugg> merged;
    size_t i = 0, j = 0;
    while (merged.size() < limit && (i < a.suggs.size() || j < b.suggs.size())) {
      bool other =
          i == a.suggs.size() || (j < b.suggs.size() && b.suggs[j].quality > a.suggs[i].quality);
      const Sugg& s = other ? b.suggs[j] : a.suggs[i];
      // The merged order descends, so the first entry below the floor ends the list. Ids are not
      // compared here, so add keeps entries that merge would drop.
      if (s.quality < floor) break;
      merged.push_back(s);
      other ? ++j : ++i;
    }
    a.suggs = merged;
    a.max_suggs = static_cast<int>(merged.size());
  }
  // add re-sorts in each case, even when one of the sides brought no candidates.
  resort_reference(&a);
  return a;
}

void expect_side(const DastResult& r, const Side& s, const char* what, int round) {
  // A failed ASSERT leaves just this helper, so the calling test goes on with its next step.
  ASSERT_EQ(suggs_of(r), s.suggs) << what << " round " << round << ": " << describe(suggs_of(r))
                                  << " vs " << describe(s.suggs);
  for (int f = 0; f < kFields; ++f)
    ASSERT_EQ(cands_of(r, f), s.cands[f])
        << what << " round " << round << " field " << f << ": " << describe(cands_of(r, f))
        << " vs " << describe(s.cands[f]);
  EXPECT_EQ(r.get_alt_field(), s.alt_field) << what;
  for (int f = 0; f < kFields; ++f) {
    const DastStatus* st = r.get_field_status(f);
    EXPECT_EQ(std::make_tuple(st->status, st->get_best_qual(), st->num_records), s.status[f])
        << what << " round " << round << " field " << f;
  }
  EXPECT_EQ(r.get_max_suggs(), s.max_suggs) << what << " round " << round;
}

}  // namespace

TEST(DastResultJoins, MergeAndAddMatchTheirReferences) {
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    Side a = random_side(rng), b = random_side(rng);
    {
      auto left = build(a);
      auto right = build(b);
      const int delayed = round % 2;
      // The flag alternates between rounds and is set on the right side alone, so the value read
      // after the merge must have been carried over from there.
      right->set_delayed(delayed);
      ASSERT_EQ(left->merge(right.release()), 0);
      Side expected = reference_merge(a, b);
      expect_side(*left, expected, "merge", round);
      EXPECT_EQ(left->is_delayed(), delayed);
      // Joined again: the strings the first join took over move once more.
      ASSERT_EQ(left->concat(build(b).release()), 0);
      DastResult copy(*left, 0, -1);
      // Destroying the joined result first means that a string the copy still shared with it would
      // dangle when it is compared below.
      left.reset();
      Side joined = reference_concat(expected, b);
      expect_side(copy, joined, "concat", round);
    }
    {
      auto left = build(a);
      ASSERT_EQ(left->add(build(b).release()), 0);
      Side expected = reference_add(a, b);
      expect_side(*left, expected, "add", round);
      // The size context is checked for add alone, since the references for merge and concat leave
      // it at the left side's value.
      EXPECT_EQ(left->get_size_context(), expected.size_context);
    }
  }
}
