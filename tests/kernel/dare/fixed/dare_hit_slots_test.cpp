#include "kernel/dare/fixed/dare_hit_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using Value = HitSlotsHeap::Value;

// A set of one value whose record id names it.
HitSlots* make_set(HitSlotsHeap::IntersectedHeap* heap, uint32_t id) {
  HitSlots* s = heap->new_set();
  s->next = nullptr;
  s->from = id;
  s->to = id + 1;
  s->values()[0] = id;
  return s;
}

// Random adds and takes against a multimap of total -> id: every take is one block of the best
// total (at most 1024 sets, all of that total), and every added set comes out exactly once.
TEST(DareIntersectedHeap, AgreesWithMultimapModel) {
  std::mt19937 rng(93);
  for (int round = 0; round < 4; ++round) {
    const Value lo = round == 0 ? -600 : static_cast<Value>(rng() % 50);
    const Value hi = lo + 2000 + static_cast<Value>(rng() % 3000);
    HitSlotsHeap::IntersectedHeap heap(lo, hi, HitSlots::size_for(1));
    ASSERT_EQ(heap.init(), 0);
    EXPECT_EQ(heap.init(), -1);
    std::multimap<Value, uint32_t> model;
    std::map<uint32_t, std::multimap<Value, uint32_t>::iterator> by_id;
    // Takes set `s` of `total` out of the model; false when the model has no such set.
    auto take = [&](const HitSlots* s, Value total) {
      auto it = by_id.find(s->from);
      if (it == by_id.end() || it->second->first != total) return false;
      model.erase(it->second);
      by_id.erase(it);
      return true;
    };
    uint32_t next_id = 0;
    for (int step = 0; step < 4000; ++step) {
      if (rng() % 3 != 0) {
        // Few distinct totals now and then, so blocks fill up.
        const Value total = rng() % 4 == 0 ? lo + 1 + static_cast<Value>(rng() % 3)
                                           : lo + static_cast<Value>(rng() % (hi - lo + 1));
        const int n = rng() % 60 == 0 ? 1100 : 1;
        for (int k = 0; k < n; ++k) {
          const uint32_t id = next_id++;
          ASSERT_EQ(heap.add(make_set(&heap, id), total, true), 0);
          by_id.emplace(id, model.emplace(total, id));
        }
        continue;
      }
      Value total = 0;
      HitSlots* chain = heap.take_best(&total);
      auto best = model.empty() ? model.end() : std::prev(model.end());
      if (best == model.end() || best->first < 1) {
        EXPECT_EQ(chain, nullptr);
        continue;
      }
      ASSERT_NE(chain, nullptr);
      EXPECT_EQ(total, best->first);
      int count = 0;
      for (HitSlots* s = chain; s; s = s->next, ++count)
        ASSERT_TRUE(take(s, total)) << "set " << s->from << " not of total " << total;
      EXPECT_GE(count, 1);
      EXPECT_LE(count, HitSlotsHeap::kBlockSets);
    }
    // Drain: what is left of a total of 1 or more comes out in descending totals.
    Value last = hi + 1, total = 0;
    while (HitSlots* chain = heap.take_best(&total)) {
      EXPECT_LE(total, last);
      last = total;
      for (HitSlots* s = chain; s; s = s->next) ASSERT_TRUE(take(s, total)) << s->from;
    }
    for (const auto& [t, id] : model) EXPECT_LT(t, 1) << id;
  }
}

TEST(DareIntersectedHeap, EmptyHeapTakesNothingAndFullBlocksSplit) {
  HitSlotsHeap::IntersectedHeap heap(0, 100, HitSlots::size_for(1));
  EXPECT_EQ(heap.take_best(nullptr), nullptr);
  for (uint32_t i = 0; i < 1025; ++i) ASSERT_EQ(heap.add(make_set(&heap, i), 50, true), 0);
  // The 1025th set opened a new first block.
  EXPECT_EQ(heap.first_block_count(50), 1);
  int first = 0, second = 0;
  for (HitSlots* s = heap.take_best(nullptr); s; s = s->next) ++first;
  for (HitSlots* s = heap.take_best(nullptr); s; s = s->next) ++second;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1024);
  EXPECT_EQ(heap.take_best(nullptr), nullptr);
  // Totals 0 and below are never handed out; totals beyond the bounds are clamped.
  ASSERT_EQ(heap.add(make_set(&heap, 1), 0, true), 0);
  EXPECT_EQ(heap.take_best(nullptr), nullptr);
  ASSERT_EQ(heap.add(make_set(&heap, 2), 5000, true), 0);
  Value total = 0;
  ASSERT_NE(heap.take_best(&total), nullptr);
  EXPECT_EQ(total, 100);
}

TEST(DareIntersectedHeap, AddCopiesUnlessKept) {
  HitSlotsHeap::IntersectedHeap heap(0, 10, HitSlots::size_for(1));
  HitSlots* s = make_set(&heap, 7);
  ASSERT_EQ(heap.add(s, 5, false), 0);
  s->from = 99;
  HitSlots* taken = heap.take_best(nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_NE(taken, s);
  EXPECT_EQ(taken->from, 7u);
  EXPECT_EQ(taken->values()[0], 7);
}

// The other's blocks of a total come first; totals only the other had join this heap.
TEST(DareIntersectedHeap, MergePutsTheOthersBlocksFirst) {
  HitSlotsHeap::IntersectedHeap a(0, 1000, HitSlots::size_for(1));
  HitSlotsHeap::IntersectedHeap b(0, 1000, HitSlots::size_for(1));
  ASSERT_EQ(a.add(make_set(&a, 1), 300, true), 0);
  ASSERT_EQ(b.add(make_set(&b, 2), 300, true), 0);
  ASSERT_EQ(b.add(make_set(&b, 3), 700, true), 0);
  a.merge(&b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.take_best(nullptr), nullptr);
  std::vector<std::pair<Value, uint32_t>> order;
  Value total = 0;
  while (HitSlots* c = a.take_best(&total))
    for (HitSlots* s = c; s; s = s->next) order.emplace_back(total, s->from);
  const std::vector<std::pair<Value, uint32_t>> expected = {{700, 3}, {300, 2}, {300, 1}};
  EXPECT_EQ(order, expected);
}

}  // namespace
