/*
 * Walks hit lists into intervals of records with collect_intervals_worker and checks what
 * take_best then hands out. The random test keeps a coverage map beside each list and recomputes
 * single records from those maps through the same DareLogicEval, so it tests the walk and not the
 * evaluation's formulas. Two small cases pin the interval borders around a one-record hit and the
 * sum of very large negative values. In all of them the evaluation is built, given its fields and
 * weighed before the heap exists, and the scratch set gets its base values before the walk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/fixed/dare_hit_slots.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "testing/succeeded.h"

namespace {

using Value = DareLogicEval::Value;

// One random list: its field, value and the records it covers, for the plain recomputation.
struct ListModel {
  int logic_id;
  Value value;
  std::vector<char> covers;  // by record
};

// Sorted disjoint ranges [from, to) inside [1, n], as from, to elements.
std::vector<uint32_t> random_pairs(std::mt19937& rng, uint32_t n, int max_ranges) {
  std::vector<uint32_t> out;
  uint32_t at = 1 + rng() % 20;
  for (int i = 0; i < max_ranges && at < n; ++i) {
    // The end is exclusive and capped at n + 1, so record n can still be covered. The gap that
    // follows may be 0, which yields touching ranges such as [5, 9) and [9, 12).
    const uint32_t to = std::min(n + 1, at + 1 + static_cast<uint32_t>(rng() % 30));
    out.push_back(at);
    out.push_back(to);
    at = to + static_cast<uint32_t>(rng() % 40);
  }
  return out;
}

// Random hit lists of four fields walked into intervals: the stored intervals never share a
// record, each holds the values a plain recomputation gives every one of its records, and
// every record of the context reaching the threshold is stored.
TEST(DareHitWalk, IntervalsAgreeWithPlainRecomputation) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(A&B&(C|D))", false, nullptr), 0);
  const char* names[] = {"A", "B", "C", "D"};
  std::mt19937 rng(930);
  int intervals = 0;
  for (int round = 0; round < 40; ++round) {
    const uint32_t n = 150 + rng() % 250;
    GrandMask mask;
    int ids[4];
    for (int f = 0; f < 4; ++f) mask.set(ids[f] = tree.get_logic_id(names[f]));
    DareLogicEval eval;
    ASSERT_EQ(eval.build(tree, mask), 0);
    for (int f = 0; f < 4; ++f)
      ASSERT_EQ(eval.init_slot(ids[f], 5 * (f + 1), 10 + 20 * f, false, true, false, false, false,
                               true, true, false),
                0);
    int32_t total_weight = 0;
    ASSERT_EQ(eval.calc_node_weights(&total_weight), 0);
    ASSERT_EQ(eval.compute_reeval_order(), 0);

    std::vector<ListModel> models;
    std::vector<HitList*> lists;
    // Appending to a deque leaves its earlier elements in place, so references to them and the
    // data pointers held by the lists stay valid while more lists are added.
    std::deque<std::vector<uint32_t>> keep;  // ids and pairs the lists point to
    for (int k = 0; k < 10; ++k) {
      const int f = static_cast<int>(rng() % 4);
      ListModel m{ids[f], 0, std::vector<char>(n + 2, 0)};
      const int w = 10 + 20 * f;
      // About one list in eight gets weight x -1000, for instance -10000 for field A with weight
      // 10. The others get weight x 0 to 255.
      m.value = rng() % 8 == 0 ? Value{w} * -1000000 / 1000 : w * static_cast<Value>(rng() % 256);
      HitList* l = nullptr;
      if (f == 3 || (f == 1 && rng() % 2 == 0)) {
        keep.emplace_back();
        for (uint32_t r = 1; r <= n; ++r)
          if (rng() % 9 == 0) keep.back().push_back(r);
        if (f == 3)
          l = new HitListSingleNew(keep.back().data(), static_cast<int>(keep.back().size()), 0, 0,
                                   static_cast<int>(m.value), 0, ids[f], -1, 0);
        else
          l = new HitListSingle(keep.back().data(), static_cast<int>(keep.back().size()), 0,
                                HitList::kStartEnd, 0, static_cast<int>(m.value), 0, ids[f], -1, 0);
        for (uint32_t r : keep.back()) m.covers[r] = 1;
      } else {
        keep.push_back(random_pairs(rng, n, 8));
        const std::vector<uint32_t>& pairs = keep.back();
        l = new HitListGroup(pairs.data(), static_cast<int>(pairs.size()), HitList::kRange, 0,
                             static_cast<int>(m.value), 0, ids[f], -1, 0);
        for (size_t i = 0; i < pairs.size(); i += 2)
          for (uint32_t r = pairs[i]; r < pairs[i + 1]; ++r) m.covers[r] = 1;
      }
      // About a third of the lists see a narrower window. With n = 200, vf is at most 100 and vt
      // at most 200, so the window stays inside the records.
      uint32_t vf = 1, vt = n + 1;
      if (rng() % 3 == 0) {
        vf = 1 + rng() % (n / 2);
        vt = vf + 1 + rng() % (n / 2);
      }
      l->set_view(vf, vt);
      // The list still holds its ids or pairs outside the window, so the model has to drop those
      // records itself to agree with the view.
      for (uint32_t r = 0; r < m.covers.size(); ++r)
        if (r < vf || r >= vt) m.covers[r] = 0;
      l->label = "";
      lists.push_back(l);
      models.push_back(std::move(m));
    }
    std::vector<char> in_context(n + 2, 1);
    in_context[0] = 0;
    HitList* context = nullptr;
    if (rng() % 2 == 0) {
      keep.push_back(random_pairs(rng, n, 6));
      const std::vector<uint32_t>& pairs = keep.back();
      context = new ContextListGroup(pairs.data(), static_cast<int>(pairs.size()));
      context->set_view(1, n + 1);
      std::fill(in_context.begin(), in_context.end(), 0);
      for (size_t i = 0; i < pairs.size(); i += 2)
        for (uint32_t r = pairs[i]; r < pairs[i + 1]; ++r) in_context[r] = 1;
      lists.push_back(context);
    }

    // The plain recomputation of one record.
    auto reference = [&](uint32_t r) {
      std::vector<Value> v(eval.num_values());
      eval.init_slots(v.data());
      for (int f = 0; f < 4; ++f) {
        bool any = false;
        Value best = 0;
        for (const ListModel& m : models)
          if (m.logic_id == ids[f] && m.covers[r] && (!any || m.value > best))
            best = m.value, any = true;
        if (any) EXPECT_SETUP(eval.update_leaf(v.data(), ids[f], best));
      }
      return v;
    };
    std::vector<Value> fresh(eval.num_values());
    // Half the rounds ask for one more than the untouched total, so a record without hits must
    // stay out. The others draw from 0 up to 255 x weight: the OR weighs 70 and the AND 10 + 30 +
    // 70 = 110, which makes 28049 the highest draw.
    const Value threshold = rng() % 2 ? eval.init_slots(fresh.data()) + 1
                                      : static_cast<Value>(rng() % (255 * total_weight));
    HitSlotsHeap heap(threshold, Value{255} * total_weight, 1, &eval);
    std::vector<char> scratch_block(static_cast<size_t>(heap.set_size()));
    auto* scratch = reinterpret_cast<HitSlots*>(scratch_block.data());
    eval.init_slots(scratch->values());
    ASSERT_EQ(heap.collect_intervals_worker(0, &lists, context, threshold, scratch), 0);
    EXPECT_TRUE(lists.empty());

    std::vector<char> stored(n + 2, 0);
    Value total = 0;
    while (HitSlots* chain = heap.take_best(false, &total))
      for (HitSlots* s = chain; s; s = s->next) {
        ASSERT_LT(s->from, s->to);
        ++intervals;
        ASSERT_LE(s->to, n + 1);
        EXPECT_GE(eval.get_total_value(s->values()), threshold);
        // All slot values are compared, not just the total, since a wrong leaf can be hidden by an
        // OR whose best child is another one.
        const std::vector<Value> got(s->values(), s->values() + eval.num_values());
        for (uint32_t r = s->from; r < s->to; ++r) {
          EXPECT_FALSE(stored[r]) << "record " << r << " stored twice, round " << round;
          stored[r] = 1;
          EXPECT_TRUE(in_context[r]) << r;
          EXPECT_EQ(reference(r), got)
              << "record " << r << " of [" << s->from << ", " << s->to << "), round " << round;
        }
      }
    // The loop above shows that what was stored is right; this one shows that nothing is missing.
    // Index 0 of the values is read as the total.
    for (uint32_t r = 1; r <= n; ++r)
      if (in_context[r] && reference(r)[0] >= threshold)
        EXPECT_TRUE(stored[r]) << "record " << r << " missing, round " << round;
  }
  EXPECT_GT(intervals, 400);
}

// A single field's hit on record 8 gives [8, 9) with the field set; the next interval has it
// back at its base value.
TEST(DareHitWalk, SingleHitIsOneRecord) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(A&B)", false, nullptr), 0);
  const int a = tree.get_logic_id("A"), b = tree.get_logic_id("B");
  GrandMask mask;
  mask.set(a);
  mask.set(b);
  DareLogicEval eval;
  ASSERT_EQ(eval.build(tree, mask), 0);
  ASSERT_EQ(eval.init_slot(a, 10, 10, false, true, false, false, false, true, true, false), 0);
  ASSERT_EQ(eval.init_slot(b, 10, 10, false, true, false, false, false, true, true, false), 0);
  int32_t w = 0;
  ASSERT_EQ(eval.calc_node_weights(&w), 0);
  const uint32_t single[] = {8};
  const uint32_t range[] = {5, 12};
  std::vector<HitList*> lists = {new HitListSingleNew(single, 1, 0, 0, 2000, 0, a, -1, 0),
                                 new HitListGroup(range, 2, HitList::kRange, 0, 1000, 0, b, -1, 0)};
  for (HitList* l : lists) l->set_view(1, 100);
  HitSlotsHeap heap(1, 255 * w, 1, &eval);
  std::vector<char> block(static_cast<size_t>(heap.set_size()));
  auto* scratch = reinterpret_cast<HitSlots*>(block.data());
  const Value base_total = eval.init_slots(scratch->values());
  ASSERT_EQ(heap.collect_intervals_worker(0, &lists, nullptr, base_total + 1, scratch), 0);
  struct Got {
    uint32_t from, to;
    Value a;
  };
  std::vector<Got> got;
  while (HitSlots* c = heap.take_best(false))
    for (HitSlots* s = c; s; s = s->next)
      got.push_back({s->from, s->to, eval.get_val_by_logic_id(s->values(), a)});
  // The heap hands out higher totals first: [8, 9) has 2000 + 1000 = 3000 and its two neighbours
  // 10 + 1000 = 1010. Sorting by record puts them back in walk order.
  std::sort(got.begin(), got.end(), [](const Got& x, const Got& y) { return x.from < y.from; });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].from, 5u);
  EXPECT_EQ(got[0].to, 8u);
  EXPECT_EQ(got[0].a, 10);
  EXPECT_EQ(got[1].from, 8u);
  EXPECT_EQ(got[1].to, 9u);
  EXPECT_EQ(got[1].a, 2000);
  EXPECT_EQ(got[2].from, 9u);
  EXPECT_EQ(got[2].to, 12u);
  EXPECT_EQ(got[2].a, 10);
}

}  // namespace

namespace {

// Twelve AND fields that must not count (weight x -1000000 each) sum far below int32: the
// interval stays below any threshold instead of wrapping into a winning total.
TEST(DareHitWalk, ManyExcludingFieldsNeverWrap) {
  std::string logic = "(";
  for (int f = 0; f < 12; ++f) logic += (f ? "&F" : "F") + std::to_string(f);
  logic += ")";
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0);
  GrandMask mask;
  std::vector<int> ids;
  for (int f = 0; f < 12; ++f)
    mask.set(ids.emplace_back(tree.get_logic_id(("F" + std::to_string(f)).c_str())));
  DareLogicEval eval;
  ASSERT_EQ(eval.build(tree, mask), 0);
  for (int id : ids)
    ASSERT_EQ(eval.init_slot(id, 0, 255, false, true, false, false, false, true, true, false), 0);
  int32_t w = 0;
  ASSERT_EQ(eval.calc_node_weights(&w), 0);
  const uint32_t range[] = {10, 20};
  std::vector<HitList*> lists;
  for (int id : ids) {
    // One value, -255000000, still fits an int, but twelve sum to -3060000000, below the int32
    // minimum. Wrapped to 32 bits that would be 1234967296, a total far above the threshold of 1.
    lists.push_back(new HitListGroup(range, 2, HitList::kRange, 0, 255 * -1000000, 0, id, -1, 0));
    lists.back()->set_view(1, 100);
  }
  HitSlotsHeap heap(1, Value{255} * w, 1, &eval);
  std::vector<char> block(static_cast<size_t>(heap.set_size()));
  auto* scratch = reinterpret_cast<HitSlots*>(block.data());
  eval.init_slots(scratch->values());
  ASSERT_EQ(heap.collect_intervals_worker(0, &lists, nullptr, 1, scratch), 0);
  EXPECT_EQ(heap.take_best(false), nullptr);
  std::vector<Value> v(eval.num_values());
  eval.init_slots(v.data());
  for (int id : ids) EXPECT_SETUP(eval.update_leaf(v.data(), id, 255 * -1000000));
  // Value{12} makes the whole product a Value; in plain int the multiplication would overflow.
  EXPECT_EQ(eval.get_total_value(v.data()), Value{12} * 255 * -1000000);
}

}  // namespace
