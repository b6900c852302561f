/*
 * Builds small graphs of AceMemPoint objects and checks how they are linked, reversed, copied,
 * scaled and freed. A new point links back to earlier ones and raises their reference counts, so a
 * chain is held by its latest point. Removing that point releases its predecessors in turn, and a
 * point still referenced elsewhere stays. Each test therefore ends by removing the points that
 * nothing links to.
 */
#include "kernel/ace/ace_mem_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Follows link 0 alone, so at a join only the first branch is listed.
std::vector<int64_t> values_of(AceMemPoint* p) {
  std::vector<int64_t> out;
  for (; p; p = p->link(0)) out.push_back(p->value);
  return out;
}
}  // namespace

TEST(AceMemPoint, TurnReversesAndRemoveFreesTheChain) {
  auto* a = new AceMemPoint(1, 0, 0, "a", 1, 0, nullptr);
  auto* b = new AceMemPoint(2, 0, 0, "b", 0, 0, a);
  auto* c = new AceMemPoint(3, 0, 0, "c", -1, 0, b);
  EXPECT_EQ(a->references, 1);
  EXPECT_EQ(values_of(c), (std::vector<int64_t>{3, 2, 1}));
  // The chain is reversed in place: a, the oldest point, becomes the head, and the old pointer c
  // now names the tail.
  AceMemPoint* first = AceMemPoint::turn(c);
  EXPECT_EQ(first, a);
  EXPECT_EQ(values_of(first), (std::vector<int64_t>{1, 2, 3}));
  AceMemPoint::remove(first);  // ASan reports a leak or a double free otherwise
}

TEST(AceMemPoint, SharedPointSurvivesUntilItsLastReference) {
  auto* shared = new AceMemPoint(5, 0, 0, "shared", 0, 0, nullptr);
  auto* x = new AceMemPoint(6, 0, 0, "x", 0, 0, shared);
  auto* y = new AceMemPoint(7, 0, 0, "y", 0, 0, shared);
  AceMemPoint* ends[] = {x, y};
  auto* join1 = new AceMemPoint(8, 0, 0, "join", 0, 0, ends, 1);
  auto* join2 = new AceMemPoint(9, 0, 0, "join", 0, 0, ends + 1, 1);
  EXPECT_EQ(shared->references, 2);
  // This drops join1 and x, and with x one of the two references to shared; y still holds the
  // other.
  AceMemPoint::remove(join1);
  EXPECT_EQ(shared->references, 1);
  EXPECT_EQ(shared->value, 5);
  AceMemPoint::remove(join2);
}

TEST(AceMemPoint, ArrayConstructorLimits) {
  std::vector<AceMemPoint*> many;
  for (int i = 0; i < 3000; ++i) many.push_back(new AceMemPoint(i, 0, 0, "p", 0, 0, nullptr));
  auto* join = new AceMemPoint(0, 0, 0, "join", 0, 0, many.data(), 3000);
  // The link count is capped at 2048. Points from index 2048 on gain no reference, so removing the
  // join does not reach them and they are removed one by one.
  EXPECT_EQ(join->num_links(), 2048);
  EXPECT_EQ(many[2047]->references, 1);
  EXPECT_EQ(many[2048]->references, 0);
  AceMemPoint::remove(join);
  for (int i = 2048; i < 3000; ++i) AceMemPoint::remove(many[i]);

  AceMemPoint* p1 = new AceMemPoint(1, 0, 0, "1", 0, 0, nullptr);
  AceMemPoint* p2 = new AceMemPoint(2, 0, 0, "2", 0, 0, nullptr);
  // Linking stops at the first null, so the p1 behind it is not linked a second time.
  AceMemPoint* holes[] = {p1, p2, nullptr, p1};
  auto* two = new AceMemPoint(0, 0, 0, "two", 0, 0, holes, 4);
  EXPECT_EQ(two->num_links(), 2);
  AceMemPoint::remove(two);
  auto* none = new AceMemPoint(0, 0, 0, "none", 0, 0, static_cast<AceMemPoint**>(nullptr), 5);
  EXPECT_EQ(none->num_links(), 0);
  AceMemPoint::remove(none);
}

TEST(AceMemPoint, TurnPathFollowsTheChosenLink) {
  // Two thread chains t0 and t1 from a fork point, joined.
  auto* fork = new AceMemPoint(0, 0, 0, "fork", 0, 0, nullptr);
  auto* t0 = new AceMemPoint(10, 0, 0, "t0", 0, 0, fork);
  auto* t1 = new AceMemPoint(11, 0, 0, "t1", 0, 0, fork);
  AceMemPoint* ends[] = {t0, t1};
  auto* join = new AceMemPoint(20, 0, 0, "join", 0, 0, ends, 2);
  struct Case {
    int index;
    std::vector<int64_t> path;
  };
  // An index beyond the links of a point falls back to link 0, so 5 gives the same path as 0.
  const Case cases[] = {{0, {0, 10, 20}}, {1, {0, 11, 20}}, {5, {0, 10, 20}}};
  for (const auto& c : cases) {
    // The path is a copy in forward order; the original graph stays whole, and both have to be
    // removed.
    AceMemPoint* copy = AceMemPoint::turn_path(join, c.index);
    EXPECT_EQ(values_of(copy), c.path) << c.index;
    AceMemPoint::remove(copy);
  }
  AceMemPoint::remove(join);
}

TEST(AceMemPoint, ScaleChangesEachValueOnceAcrossMeetingPaths) {
  auto* fork = new AceMemPoint(100, 0, 0, "fork", 0, 0, nullptr);
  auto* t0 = new AceMemPoint(10, 0, 0, "t0", 0, 0, fork);
  auto* t1 = new AceMemPoint(11, 0, 0, "t1", 0, 0, fork);
  AceMemPoint* ends[] = {t0, t1};
  auto* join = new AceMemPoint(21, 0, 0, "join", 0, 0, ends, 2);
  // The marker is cleared first, because scale uses it to recognise points it has already changed.
  // Without it fork would be halved twice, from 100 to 25.
  AceMemPoint::reset_marker(join, 4);
  AceMemPoint::scale(join, 0.5, 4);
  // Fractions are cut off: 21 * 0.5 = 10.5 becomes 10, and 11 * 0.5 = 5.5 becomes 5.
  EXPECT_EQ(join->value, 10);
  EXPECT_EQ(t0->value, 5);
  EXPECT_EQ(t1->value, 5);
  EXPECT_EQ(fork->value, 50);  // once, although two paths lead there
  AceMemPoint::remove(join);
}

TEST(AceMemPoint, LabelsAreCopiedOnlyWhenAsked) {
  char text[] = "label";
  auto* copied = new AceMemPoint(0, 0, 0, text, 0, 1, nullptr);
  auto* referred = new AceMemPoint(0, 0, 0, text, 0, 0, copied);
  text[0] = 'X';
  EXPECT_STREQ(copied->label, "label");
  EXPECT_STREQ(referred->label, "Xabel");
  // Frees copied as well, which referred links to; the text array is on the stack and stays with
  // the test.
  AceMemPoint::remove(referred);
}
