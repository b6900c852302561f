/*
 * Runs HitSlotsHeap with several producers and checks that the outcome is the same as without
 * them. One test lets threads push numbered sets while the main thread takes chains, then counts
 * the ids. The other cuts a walk over random range lists into parts, has collect_intervals merge
 * them, and compares the resulting map from record to slot values with that of a walk in one part.
 * The evaluation handed to the heap decides how large a set is, so it has to be ready before the
 * heap is made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "kernel/dare/fixed/dare_hit_slots.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/field/dast_hitlist.h"

namespace {

using Value = HitSlotsHeap::Value;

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
      // The same buffer is refilled for each push, so the ids can come out intact only if
      // push_pending has taken its copy by the time it returns.
      std::vector<char> buf(static_cast<size_t>(heap.set_size()));
      auto* s = reinterpret_cast<HitSlots*>(buf.data());
      for (int i = 0; i < kPerThread; ++i) {
        s->next = nullptr;
        // Ids are unique across threads: thread 2 at i = 2 pushes 10002, with total 1 + 10002 %
        // 997 = 33. Totals stay in 1 to 997, inside the heap's bounds and above 0.
        s->from = static_cast<uint32_t>(t * kPerThread + i);
        s->to = s->from + 1;
        ASSERT_EQ(heap.push_pending(s, 1 + (s->from % 997), stores[t]), 0);
      }
      done.fetch_add(1);
    });
  std::multiset<uint32_t> seen;
  for (;;) {
    // The count is read before draining: once it shows all threads done, nothing more can be
    // pushed, so a pass that then finds nothing is conclusive. Read afterwards, it could hide a
    // push made after the last take.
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

// The walk split into parts, one thread each, and merged gives every record the values and
// the total of the walk in one part.
TEST(DareHitSlotsHeapThreads, PartsWalkLikeOne) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(A&(B|C))", false, nullptr), 0);
  const int ids[] = {tree.get_logic_id("A"), tree.get_logic_id("B"), tree.get_logic_id("C")};
  GrandMask mask;
  for (int id : ids) mask.set(id);
  DareLogicEval eval;
  ASSERT_EQ(eval.build(tree, mask), 0);
  for (int id : ids)
    ASSERT_EQ(eval.init_slot(id, 3, 50, false, true, false, false, false, true, true, false), 0);
  int32_t w = 0;
  ASSERT_EQ(eval.calc_node_weights(&w), 0);
  std::mt19937 rng(94);
  constexpr uint32_t kRecords = 3000;
  std::vector<std::vector<uint32_t>> pairs(12);
  std::vector<int> value(pairs.size());
  for (auto& p : pairs) {
    for (uint32_t at = 1 + rng() % 50; at < kRecords; at += 1 + rng() % 90) {
      const uint32_t to = std::min(kRecords, at + 1 + static_cast<uint32_t>(rng() % 60));
      p.push_back(at);
      p.push_back(to);
      at = to;
    }
  }
  for (int& v : value) v = 50 * static_cast<int>(rng() % 256);
  // Every record's values, from the walk with `parts` parts.
  auto walk = [&](int parts) {
    HitSlotsHeap heap(1, 255 * w, parts, &eval);
    std::vector<std::vector<HitList*>> lists(parts);
    std::vector<std::vector<char>> blocks(parts);
    std::vector<HitSlots*> scratch(parts);
    Value threshold = 0;
    for (int part = 0; part < parts; ++part) {
      // One part's end is the next one's start, so together they cover [1, 3000) without gap or
      // overlap; four parts start at 1, 750, 1500 and 2250.
      const uint32_t from = 1 + (kRecords - 1) * part / parts;
      const uint32_t to = 1 + (kRecords - 1) * (part + 1) / parts;
      for (size_t i = 0; i < pairs.size(); ++i) {
        HitList* l = new HitListGroup(pairs[i].data(), static_cast<int>(pairs[i].size()),
                                      HitList::kRange, 0, value[i], 0, ids[i % 3], -1, 0);
        l->set_view(from, to);
        lists[part].push_back(l);
      }
      blocks[part].resize(static_cast<size_t>(heap.set_size()));
      scratch[part] = reinterpret_cast<HitSlots*>(blocks[part].data());
      threshold = eval.init_slots(scratch[part]->values()) + 1;
    }
    EXPECT_EQ(heap.collect_intervals(&lists, {}, threshold, &scratch), 0);
    // Compared by record, not by interval, because a part border may cut an interval in two. A
    // failed emplace means that two intervals share a record.
    std::map<uint32_t, std::vector<Value>> by_record;
    while (HitSlots* c = heap.take_best(parts > 1))
      for (HitSlots* s = c; s; s = s->next)
        for (uint32_t r = s->from; r < s->to; ++r)
          EXPECT_TRUE(
              by_record.emplace(r, std::vector<Value>(s->values(), s->values() + eval.num_values()))
                  .second)
              << r;
    return by_record;
  };
  const auto one = walk(1);
  EXPECT_GT(one.size(), 100u);
  for (int parts : {2, 4, 7}) EXPECT_EQ(walk(parts), one) << parts << " parts";
}

}  // namespace
