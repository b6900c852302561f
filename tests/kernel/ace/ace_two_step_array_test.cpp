#include "kernel/ace/ace_two_step_array.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

int64_t pages_made(const TwoStepArray<int>& a) {
  int64_t n = 0;
  for (int64_t p = 0; p < a.num_pages; ++p) n += a.pages[p] != nullptr;
  return n;
}

}  // namespace

TEST(TwoStepArray, PagesAreMadeOnFirstAccess) {
  struct Case {
    int32_t lo, hi;
    int64_t pages;
  };
  const Case cases[] = {{0, 0, 1}, {0, 255, 1}, {0, 256, 2}, {-1000, 1000, 8}, {5, 4, 0}};
  for (const auto& c : cases) {
    TwoStepArray<int> a(c.lo, c.hi, -1);
    EXPECT_EQ(a.num_pages, c.pages) << c.lo << ".." << c.hi;
    EXPECT_EQ(pages_made(a), 0);
    if (c.hi < c.lo) continue;
    EXPECT_EQ(a.at(c.hi), -1);  // a read makes the page
    EXPECT_EQ(pages_made(a), 1);
    a.at(c.lo) = 7;
    EXPECT_EQ(a.at(c.lo), 7);
  }
}

TEST(TwoStepArray, MatchesMapAndCopiesOnlyMadePages) {
  std::mt19937 rng(6);
  TwoStepArray<long long> a(-5000, 60000, 3);
  std::map<int, long long> model;
  for (int op = 0; op < 5000; ++op) {
    int i = -5000 + static_cast<int>(rng() % 65001);
    if (rng() % 2) {
      long long v = static_cast<long long>(rng());
      a.at(i) = v;
      model[i] = v;
    } else {
      auto it = model.find(i);
      ASSERT_EQ(a.at(i), it == model.end() ? 3 : it->second) << i;
    }
  }
  TwoStepArray<long long> copy(a);
  for (int64_t p = 0; p < a.num_pages; ++p) {
    ASSERT_EQ(copy.pages[p] != nullptr, a.pages[p] != nullptr);
    ASSERT_NE(copy.pages[p] != nullptr && copy.pages[p] == a.pages[p], true);
  }
  for (const auto& [i, v] : model) ASSERT_EQ(copy.at(i), v);
  EXPECT_EQ(copy.at(59999), a.at(59999));
}

TEST(TwoStepArray, MergeCombinesSharedPagesAndCopiesTheOthers) {
  TwoStepArray<int> mine(0, 1023, 0);
  TwoStepArray<int> theirs(0, 1023, 0);
  mine.at(10) = 1;  // page 0 on both sides
  theirs.at(10) = 2;
  theirs.at(11) = 5;
  theirs.at(600) = 9;  // page 2 only in theirs
  mine.at(900) = 4;    // page 3 only in mine
  int calls = 0;
  auto add = [&calls](int x, int y, int fallback) {
    ++calls;
    return x + y + fallback;
  };
  EXPECT_EQ(mine.merge(theirs, add), 0);
  EXPECT_EQ(calls, 256);  // only the shared page goes through fn
  EXPECT_EQ(mine.at(10), 3);
  EXPECT_EQ(mine.at(11), 5);
  EXPECT_EQ(mine.at(600), 9);
  EXPECT_EQ(mine.at(900), 4);
  EXPECT_NE(mine.pages[2], theirs.pages[2]);

  TwoStepArray<int> other_range(0, 1024, 0);
  other_range.at(0) = 1;
  EXPECT_EQ(mine.merge(other_range, add), -1);
  EXPECT_EQ(mine.at(0), 0);
  TwoStepArray<int> empty_a(3, 2, 0), empty_b(3, 2, 0);
  EXPECT_EQ(empty_a.merge(empty_b, add), 0);
}

// Pages come from runs of several pages: every page must still be its own room, also past the
// longest run, in a range whose last page is short, and when the pages go to another arena.
TEST(TwoStepArray, EveryPageOfEveryRunHoldsItsOwnValues) {
  struct Case {
    int32_t lo, hi;
    bool other_arena;
  };
  const Case cases[] = {{0, 255, false},       {0, 256, false},      {-700, 2000, false},
                        {0, 256 * 300, false}, {0, 256 * 300, true}, {3, 256 * 5 + 3, true}};
  for (const auto& c : cases) {
    AceAttach arena;
    TwoStepArray<int> a(c.lo, c.hi, -1);
    if (c.other_arena) a.alloc_arena = &arena;
    // Pages made from the top down and then every other one, so runs mix far-apart pages.
    for (int32_t i = c.hi; i >= c.lo; i -= 2) a.at(i) = i * 3;
    for (int32_t i = c.hi - 1; i >= c.lo; i -= 2) a.at(i) = i * 3;
    EXPECT_EQ(pages_made(a), a.num_pages) << c.lo << ".." << c.hi;
    for (int32_t i = c.lo; i <= c.hi; ++i) ASSERT_EQ(a.at(i), i * 3) << c.lo << ".." << c.hi;
    TwoStepArray<int> copy(a);
    for (int32_t i = c.lo; i <= c.hi; ++i) ASSERT_EQ(copy.at(i), i * 3);
  }
}
