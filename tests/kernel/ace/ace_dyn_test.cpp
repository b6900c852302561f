/*
 * Checks a growing array, a stack, a ring queue and two heaps, with small traced cases and with
 * thousands of random operations run beside a standard container that must agree at each step.
 * DynHeap orders values by a comparison function. IndexHeap holds pointers to elements that record
 * their own slot in heap_pos, which lets a given element be re-sorted or erased. heap_ordered and
 * index_heap_valid read the heap storage directly and check each slot in use against its parent.
 */
#include "kernel/ace/ace_dyn.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <vector>

namespace {

// A heap element whose key decides the order and whose id tells equal keys apart.
struct Item {
  int key;
  int id;
};
// Leaves id out, so items with equal keys are ties and the id shows which of them the heap put on
// top.
int cmp_items(Item a, Item b) {
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}
int cmp_ints(int a, int b) {
  // Comparing instead of returning a - b avoids overflow for values far apart.
  return a < b ? -1 : a > b ? 1 : 0;
}

template <class H>
testing::AssertionResult heap_ordered(const H& heap) {
  // The parent of slot i is (i - 1) / 2, so slots 1 and 2 are checked against slot 0. Equal
  // neighbours are allowed, and a heap of none or one passes.
  for (uint32_t i = 1; i < heap.count; ++i)
    if (heap.comparison(heap.storage.data[(i - 1) / 2], heap.storage.data[i]) > 0)
      return testing::AssertionFailure() << "slot " << i << " sorts before its parent";
  return testing::AssertionSuccess();
}

}  // namespace

TEST(DynArray, GrowthRuleAndZeroedSlots) {
  struct Case {
    uint32_t capacity, length, resize_to;
    uint32_t capacity_after, length_after;
  };
  // Within capacity, doubling, a jump past double, and a smaller size that changes nothing.
  const Case cases[] = {
      {4, 2, 3, 4, 3}, {4, 4, 5, 8, 5}, {4, 4, 20, 20, 20}, {8, 6, 2, 8, 6}, {0, 0, 1, 1, 1}};
  for (const auto& c : cases) {
    DynArray<int> a;
    if (c.capacity) {
      a.resize(c.capacity);
      // The whole capacity is filled, so resize meets old values above `length` and has to zero
      // them: in {4, 2, 3} slot 2 must go from 102 to 0.
      for (uint32_t i = 0; i < c.capacity; ++i) a[i] = 100 + static_cast<int>(i);
      // Shrink the used part by hand to put a stale value above `length`.
      a.length = c.length;
    }
    // Growth takes the larger of double the capacity and the size asked for: from 4, a resize to 5
    // gives 8 and a resize to 20 gives 20.
    a.resize(c.resize_to);
    EXPECT_EQ(a.capacity, c.capacity_after);
    EXPECT_EQ(a.length, c.length_after);
    for (uint32_t i = 0; i < std::min(c.length, a.length); ++i) EXPECT_EQ(a[i], 100 + (int)i);
    for (uint32_t i = c.length; i < a.length; ++i) EXPECT_EQ(a[i], 0) << "slot " << i;
  }

  DynArray<const char*> pointers;
  // Setting past the end grows the array, and the skipped slots read as null pointers.
  pointers.set(5, "x");
  EXPECT_EQ(pointers.length, 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(pointers.get(i), nullptr);
  EXPECT_STREQ(pointers.get(5), "x");
}

TEST(DynArray, SetFromOwnSlotSurvivesTheMove) {
  // Room for one element only, so the set below has to move the storage and must take the value
  // before it does.
  DynArray<long long> a(1);
  a[0] = 77;
  a.set(1000, a[0]);  // the reference points into storage that growth frees
  EXPECT_EQ(a[1000], 77);
}

TEST(DynStack, MatchesVector) {
  std::mt19937 rng(4);
  DynStack<int> stack;
  std::vector<int> model;
  for (int op = 0; op < 5000; ++op) {
    // Two pushes to each pop on average, so the stack keeps growing; an empty model forces a push.
    if (model.empty() || rng() % 3) {
      stack.push(op);
      model.push_back(op);
    } else {
      ASSERT_EQ(stack.pop(), model.back());
      model.pop_back();
    }
    ASSERT_EQ(stack.count, model.size());
  }
}

TEST(DynQueue, DoublesOnTheAppendThatFillsTheRing) {
  DynQueue<int> q(2);
  EXPECT_EQ(q.ring.capacity, 2u);
  EXPECT_EQ(q.append(1), 0);
  EXPECT_EQ(q.ring.capacity, 2u);
  // The second append fills both slots and the ring doubles at once, so an append never leaves it
  // full.
  EXPECT_EQ(q.append(2), 0);
  EXPECT_EQ(q.ring.capacity, 4u);
  EXPECT_EQ(q.count, 2u);

  // Fill across the wrap so that growth happens with elements at both ends of the ring.
  EXPECT_EQ(q.fetch(), 1);
  EXPECT_EQ(q.fetch(), 2);
  // After the two fetches head and tail are both at slot 2 of 4. 3 and 4 go to slots 2 and 3, 5
  // and 6 to slots 0 and 1, and growth must join the two runs in the right order.
  for (int v = 3; v <= 6; ++v) q.append(v);  // tail wraps to the front and meets head
  EXPECT_EQ(q.ring.capacity, 8u);
  std::vector<int> out;
  while (!q.empty()) out.push_back(q.fetch());
  EXPECT_EQ(out, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(q.count, 0u);

  DynQueue<int> tiny(0);  // a zero size still gives a usable ring
  tiny.append(9);
  tiny.append(10);
  EXPECT_EQ(tiny.fetch(), 9);
  EXPECT_EQ(tiny.fetch(), 10);
}

TEST(DynQueue, MatchesDequeAcrossWrapsAndGrowth) {
  struct Element {  // 12 bytes, like the detector's queued results
    int a, b, c;
  };
  std::mt19937 rng(8);
  // Size 3 is there so that wrapping is also tried on a ring that does not start at a power of
  // two.
  for (uint32_t size : {1u, 2u, 3u, 16u}) {
    DynQueue<Element> q(size);
    std::deque<int> model;
    for (int op = 0; op < 3000; ++op) {
      if (model.empty() || rng() % 5 < 3) {
        q.append({op, -op, op * 2});
        model.push_back(op);
      } else {
        Element e = q.fetch();
        ASSERT_EQ(e.a, model.front()) << "size " << size << " op " << op;
        // A second field is compared to show that whole elements are moved, not just their first
        // int.
        ASSERT_EQ(e.b, -model.front());
        model.pop_front();
      }
      ASSERT_EQ(q.count, model.size());
      ASSERT_EQ(q.empty(), model.empty());
    }
  }
}

TEST(DynHeap, TiesKeepTheFirstOnTop) {
  DynHeap<Item> heap(cmp_items, 4);
  // The storage has its full length from the start; the number of elements in use is kept apart in
  // `count`.
  EXPECT_EQ(heap.storage.length, 4u);
  EXPECT_EQ(heap.insert({5, 1}), 0);
  EXPECT_EQ(heap.insert({5, 2}), 0);  // equal to the top: stays below it
  EXPECT_EQ(heap.get_min().id, 1);
  EXPECT_EQ(heap.insert({7, 3}), 0);
  EXPECT_EQ(heap.insert({1, 4}), 1);
  EXPECT_EQ(heap.get_min().id, 4);
  // insert returns 1 if the element moved up at all, not only if it reached the top. This one
  // starts in slot 4, passes the 5 in slot 1 and stops below the equal key in slot 0.
  EXPECT_EQ(heap.insert({1, 5}), 1);  // rose, but not past the equal top
  EXPECT_EQ(heap.get_min().id, 4);
  EXPECT_TRUE(heap_ordered(heap));

  // Equal children: the left one moves up.
  DynHeap<Item> ties(cmp_items);
  for (Item it : {Item{0, 0}, Item{3, 1}, Item{3, 2}}) ties.insert(it);
  // get_min returns a reference, so the top can be changed in place; demote_min must follow to
  // restore the order.
  ties.get_min().key = 9;
  EXPECT_EQ(ties.demote_min(), 0);
  EXPECT_EQ(ties.get_min().id, 1);
}

TEST(DynHeap, DemoteAndReplaceOnEmptyOneAndFullHeaps) {
  DynHeap<int> heap(cmp_ints);
  EXPECT_EQ(heap.demote_min(), -1);
  // With nothing to replace, the value comes straight back and is not stored.
  EXPECT_EQ(heap.replace_min(42), 42);
  EXPECT_EQ(heap.count, 0u);

  heap.insert(10);
  EXPECT_EQ(heap.demote_min(), 0);
  EXPECT_EQ(heap.replace_min(20), 10);  // one element: the value takes slot 0 unseen
  EXPECT_EQ(heap.get_min(), 20);
  EXPECT_EQ(heap.count, 1u);

  // Full storage: replace_min needs no growth.
  for (int v : {30, 40, 50}) heap.insert(v);
  ASSERT_EQ(heap.count, heap.storage.capacity);
  EXPECT_EQ(heap.replace_min(5), 20);  // smaller than the top: still the old top comes back
  EXPECT_EQ(heap.get_min(), 5);
  // 45 takes the top of 5, 30, 40, 50 and sinks: 30 is the smaller child and moves up, and 45
  // stays in slot 1 above 50.
  EXPECT_EQ(heap.replace_min(45), 5);
  EXPECT_EQ(heap.get_min(), 30);
  EXPECT_EQ(heap.count, 4u);
  EXPECT_TRUE(heap_ordered(heap));
  // The heap is now 30, 45, 40, 50. With 100 on top the smaller child is 40, in slot 2, and it
  // moves up.
  heap.get_min() = 100;
  EXPECT_EQ(heap.demote_min(), 0);
  EXPECT_EQ(heap.get_min(), 40);
  EXPECT_TRUE(heap_ordered(heap));
  EXPECT_EQ(heap.fetch_min(), 40);
  // fetch_min leaves the value it removed in the slot just past the ones still in use.
  EXPECT_EQ(heap.storage.data[heap.count], 40);
}

TEST(DynHeap, MatchesMultisetAsAMergeQueue) {
  std::mt19937 rng(12);
  auto cmp = [](long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; };
  DynHeap<long long, decltype(cmp)> heap(cmp, 2);
  std::multiset<long long> model;
  for (int op = 0; op < 6000; ++op) {
    long long v = static_cast<long long>(rng() % 200);
    // An empty heap allows only an insert, as the other three branches need a top element.
    switch (model.empty() ? 0 : rng() % 4) {
      case 0:
        heap.insert(v);
        model.insert(v);
        break;
      case 1:
        // The model's smallest value is compared before it is erased. Erasing by iterator removes
        // one copy and leaves equal values in place.
        ASSERT_EQ(heap.fetch_min(), *model.begin());
        model.erase(model.begin());
        break;
      case 2:
        ASSERT_EQ(heap.replace_min(v), *model.begin());
        model.erase(model.begin());
        model.insert(v);
        break;
      case 3:  // advance the smallest stream in place
        heap.get_min() += v;
        // The new value is computed from the old smallest one, so it is inserted before that one
        // is erased.
        model.insert(*model.begin() + v);
        model.erase(model.begin());
        ASSERT_EQ(heap.demote_min(), 0);
        break;
    }
    ASSERT_EQ(heap.count, model.size());
    if (!model.empty()) {
      ASSERT_EQ(heap.get_min(), *model.begin());
    }
    ASSERT_TRUE(heap_ordered(heap)) << "op " << op;
  }
}

namespace {

// less also holds for equal scores, so a child that ties with its parent is already in order and
// does not rise.
struct Scored : HeapEntry {
  int score = 0;
  bool less(const HeapEntry* other) const override {
    return score <= static_cast<const Scored*>(other)->score;
  }
};

testing::AssertionResult index_heap_valid(const IndexHeap<Scored>& heap) {
  for (uint32_t i = 0; i < heap.count; ++i) {
    // heap_pos is how push and erase find an element, so a stale one is an error even when the
    // order is right.
    if (heap.storage.data[i]->heap_pos != i)
      return testing::AssertionFailure() << "heap_pos of slot " << i;
    if (i > 0 && !heap.storage.data[(i - 1) / 2]->less(heap.storage.data[i]))
      return testing::AssertionFailure() << "slot " << i << " above its parent";
  }
  return testing::AssertionSuccess();
}

}  // namespace

TEST(IndexHeap, BadPositionsAreRefused) {
  Scored a, b, c, stranger;
  a.score = 1;
  b.score = 2;
  c.score = 3;
  IndexHeap<Scored> heap;
  EXPECT_EQ(heap.erase(&a), -1);  // empty heap
  EXPECT_EQ(heap.push(&b), 0);
  EXPECT_EQ(heap.push(&c), 0);
  // a starts in slot 2 and swaps with b in slot 0, leaving the order a, c, b.
  EXPECT_EQ(heap.push(&a), 1);  // rose to the top
  EXPECT_EQ(heap.top(), &a);

  struct Case {
    int64_t pos;
  };
  // Slots 0 and 2 belong to a and b, 3 equals the count, 99 is far beyond it, and -2 is negative
  // without being the -1 that marks an element outside the heap.
  for (const Case& k : {Case{0}, Case{2}, Case{3}, Case{99}, Case{-2}}) {
    stranger.heap_pos = k.pos;  // slot of another element, or beyond count
    EXPECT_EQ(heap.push(&stranger), -1) << k.pos;
    EXPECT_EQ(heap.erase(&stranger), -1) << k.pos;
    EXPECT_EQ(heap.count, 3u);
    EXPECT_TRUE(index_heap_valid(heap));
  }
  stranger.heap_pos = -1;
  EXPECT_EQ(heap.erase(&stranger), -1);

  // Re-ordering after a key change returns 0.
  a.score = 10;
  // push on an element already in the heap re-sorts it. With 10 on top, b with 2 is the smaller
  // child and takes its place.
  EXPECT_EQ(heap.push(&a), 0);
  EXPECT_EQ(heap.top(), &b);
  EXPECT_TRUE(index_heap_valid(heap));

  // The element in the last slot leaves the others untouched and can come back.
  Scored* last = heap.storage.data[heap.count - 1];
  Scored* first = heap.storage.data[0];
  EXPECT_EQ(heap.erase(last), 0);
  EXPECT_EQ(last->heap_pos, -1);
  EXPECT_EQ(heap.storage.data[0], first);
  // The last slot holds a with score 10 and the top is b with 2, so the expected result here is 0.
  EXPECT_EQ(heap.push(last), last->score < first->score ? 1 : 0);
  EXPECT_TRUE(index_heap_valid(heap));
}

TEST(IndexHeap, AnEqualElementStaysBelowItsParent) {
  Scored a, b;
  a.score = b.score = 4;
  IndexHeap<Scored> heap;
  heap.push(&a);
  EXPECT_EQ(heap.push(&b), 0);  // less(parent, b) holds: b stays below
  EXPECT_EQ(heap.top(), &a);
  b.score = 4;
  EXPECT_EQ(heap.push(&b), 0);
  EXPECT_EQ(heap.top(), &a);
}

TEST(IndexHeap, MatchesMultisetUnderKeyChangesAndErasures) {
  std::mt19937 rng(21);
  // Sized once and never resized, because the heap keeps pointers to these elements.
  std::vector<Scored> items(64);
  IndexHeap<Scored> heap;
  std::multiset<int> model;
  auto in_heap = [](const Scored& s) { return s.heap_pos != -1; };
  for (int op = 0; op < 6000; ++op) {
    Scored& s = items[rng() % items.size()];
    int new_score = static_cast<int>(rng() % 100);
    switch (rng() % 3) {
      case 0:
        // The old score must leave the model before it is overwritten below. find gives one copy,
        // where erasing by value would drop all equal scores.
        if (in_heap(s)) model.erase(model.find(s.score));
        s.score = new_score;
        model.insert(s.score);
        // The same call inserts an element that is outside the heap and re-sorts one that is in
        // it, with its score moved either way.
        ASSERT_GE(heap.push(&s), 0);
        break;
      case 1:
        if (in_heap(s)) {
          model.erase(model.find(s.score));
          ASSERT_EQ(heap.erase(&s), 0);
        } else {
          ASSERT_EQ(heap.erase(&s), -1);
        }
        break;
      case 2:
        if (heap.count) {
          ASSERT_EQ(heap.top()->score, *model.begin());
        }
        break;
    }
    ASSERT_EQ(heap.count, model.size());
    ASSERT_TRUE(index_heap_valid(heap)) << "op " << op;
  }
}
