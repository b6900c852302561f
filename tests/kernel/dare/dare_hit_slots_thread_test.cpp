/*
 * Eight producer threads push 5000 sets each into one shared heap while the main thread keeps
 * taking chains off it and records the `from` value of each member. Producer t numbers its sets t
 * * 5000 + i, so the 40000 values are distinct and a lost or doubled set shows up by its number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kernel/dare/dare_hit_slots.h"
#include "kernel/dare/dare_logic_eval.h"

namespace {

// Eight parts return sets through the pending stack while one taker drains it: every set
// arrives exactly once.
TEST(DareHitSlotsHeapThreads, PendingStackLosesNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  DareLogicEval eval;  // no slots: a set holds the marker word only
  HitSlotsHeap heap(0, 1000, 1, &eval);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  std::vector<AceContainer*> stores;
  for (int t = 0; t < kThreads; ++t) stores.push_back(new AceContainer(10000));
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<char> buf(static_cast<size_t>(heap.set_size()));
      auto* s = reinterpret_cast<HitSlots*>(buf.data());
      for (int i = 0; i < kPerThread; ++i) {
        s->next = nullptr;
        s->from = static_cast<uint32_t>(t * kPerThread + i);
        s->to = s->from + 1;
        ASSERT_EQ(heap.push_pending(s, 1 + (s->from % 997), stores[t]), 0);
      }
      done.fetch_add(1);
    });
  std::multiset<uint32_t> seen;
  for (;;) {
    // The flag is read before the drain, not after. Only when the producers had finished
    // beforehand does an empty drain prove that the stack is empty; read afterwards, it could miss
    // a set pushed in between.
    const bool finished = done.load() == kThreads;
    bool any = false;
    while (HitSlots* c = heap.take_best(true)) {
      any = true;
      for (HitSlots* s = c; s; s = s->next) seen.insert(s->from);
    }
    if (finished && !any) break;
  }
  for (auto& th : threads) th.join();
  while (HitSlots* c = heap.take_best(true))
    for (HitSlots* s = c; s; s = s->next) seen.insert(s->from);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  for (uint32_t id = 0; id < kThreads * kPerThread; ++id) EXPECT_EQ(seen.count(id), 1u) << id;
  for (AceContainer* s : stores) delete s;
}

}  // namespace
