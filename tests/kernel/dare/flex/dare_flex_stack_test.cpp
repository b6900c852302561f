/*
 * Checks how the four kinds of field stack count the hits of one field: row tests fix single
 * results, then a random sweep compares each stack with a plain model. A stack writes the field
 * bit and the penalty into two intervals held by States, a running state for ranges and a leaf for
 * the current record. A leaf starts as a copy of the range state, so the range changes of a record
 * come before its leaf is made. Hits of one duplicate group share a slot with a record number,
 * which the tests move by hand.
 */
#include "kernel/dare/flex/dare_flex_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_interval_heap.h"

namespace {

using Stack = DareFlexHeap::FieldStack;
constexpr int kField = 9;
constexpr uint64_t kBit = uint64_t{1} << kField;
constexpr int kPenalty = 2550;
// Starts well above the penalty, so a penalty taken twice or given back twice shows as a different
// entry length.
constexpr int kBaseEntry = 100000;

// An iterator the test places by hand; the stacks read only its record and duplicate slot.
class Probe : public DareFlexIterator {
 public:
  explicit Probe(uint32_t* slot = nullptr, int weight = 1)
      : DareFlexIterator(nullptr, weight, 255, kField, slot, 0) {}
  DareFlexIterator* clone(uint32_t, AceAttach*) const override { return nullptr; }
  int promote(int) override { return 0; }
  // promote moves nothing here, so a test moves a probe to a record by calling this.
  void at(uint32_t record) { record_ = record; }
};

// The heap's two running states for one field.
struct States {
  States() : range(heap.clean_interval(0)), leaf(heap.clean_interval(0)) {
    range->entry_length = kBaseEntry;
    // A record number no test reaches, so the leaf belongs to no record until new_leaf is called.
    leaf->first_record = 0xFFFFFFFFu;
  }
  // A new leaf for `record`: a copy of the range state, as the heap starts every leaf.
  void new_leaf(uint32_t record) {
    *leaf = *range;
    // The copy took the range's record bounds along, so both are set again; the field bit and the
    // penalty it inherited stay.
    leaf->first_record = record;
    leaf->end_record = record + 1;
  }
  // Has to be declared before the two pointers: members are initialized in this order, and the
  // constructor takes both blocks from this heap.
  DareFlexIntervalHeap heap;
  DareFlexInterval* range;
  DareFlexInterval* leaf;
};

// The caller owns the stack, but the stack works on the two intervals in `s`, so `s` must outlive
// it.
std::unique_ptr<Stack> make(int has_intervals, int additive, States& s) {
  return std::unique_ptr<Stack>(
      Stack::create(has_intervals, additive, kField, kPenalty, s.range, s.leaf));
}

// ---- rows ----

TEST(DareFlexFieldStack, CreatesTheStackOfEachKind) {
  States s;
  EXPECT_TRUE(dynamic_cast<DareFlexHeap::AdditiveIntervalFieldStack*>(make(1, 1, s).get()));
  EXPECT_TRUE(dynamic_cast<DareFlexHeap::ExclusiveIntervalFieldStack*>(make(1, 0, s).get()));
  EXPECT_TRUE(dynamic_cast<DareFlexHeap::AdditiveSingleFieldStack*>(make(0, 1, s).get()));
  EXPECT_TRUE(dynamic_cast<DareFlexHeap::ExclusiveSingleFieldStack*>(make(0, 0, s).get()));
  auto stack = make(1, 1, s);
  EXPECT_EQ(stack->penalty(), kPenalty);
  EXPECT_EQ(stack->bit(), kBit);
}

TEST(DareFlexFieldStack, ExclusiveIntervalTakesOneRange) {
  States s;
  auto stack = make(1, 0, s);
  Probe a, b;
  a.at(5);
  b.at(5);
  // An interval stack refuses single hits and leaves the states alone; the check below for exactly
  // one penalty would show otherwise.
  EXPECT_EQ(stack->add_single_iterator(&a), -1);
  EXPECT_EQ(stack->add_interval_iterator(&a), 1);
  EXPECT_EQ(s.range->entry_length, kBaseEntry - kPenalty);
  EXPECT_EQ(s.range->fields_mask, kBit);
  EXPECT_EQ(stack->add_interval_iterator(&b), -1) << "a second range is refused";
  // The holder may register again, and the result counts its registrations. The mark goes only
  // when as many removals have followed.
  EXPECT_EQ(stack->add_interval_iterator(&a), 2);
  EXPECT_EQ(stack->remove_iterator(&b), -1) << "nothing to give back";
  EXPECT_EQ(stack->remove_iterator(&a), 1);
  EXPECT_EQ(s.range->fields_mask, kBit) << "registered twice: still counted";
  EXPECT_EQ(stack->remove_iterator(&a), 0);
  EXPECT_EQ(s.range->entry_length, kBaseEntry);
  EXPECT_EQ(s.range->fields_mask, 0u);
  EXPECT_EQ(stack->add_interval_iterator(&b), 1) << "free again";
}

TEST(DareFlexFieldStack, FrequentFieldsLoseThePenaltyForGood) {
  // The loop number packs both flags, has_intervals in bit 1 and additive in bit 0, so 2 is the
  // exclusive interval stack.
  for (int kind = 0; kind < 4; ++kind) {
    States s;
    auto stack = make(kind >> 1, kind & 1, s);
    // The penalty leaves the entry length at once and the stack's own penalty becomes 0, so later
    // hits only switch the field bit.
    stack->add_frequent();
    EXPECT_EQ(stack->penalty(), 0) << kind;
    EXPECT_EQ(s.range->entry_length, kBaseEntry - kPenalty) << kind;
    Probe a;
    a.at(3);
    EXPECT_GT(stack->add_interval_iterator(&a), 0) << kind;
    EXPECT_EQ(s.range->fields_mask, kBit) << kind;
    stack->remove_iterator(&a);
    EXPECT_EQ(s.range->fields_mask, 0u) << kind;
    EXPECT_EQ(s.range->entry_length, kBaseEntry - kPenalty) << kind << ": not given back";
  }
  // Dropped while marked, the penalty leaves exactly once too.
  States s;
  auto stack = make(1, 0, s);
  Probe a;
  stack->add_interval_iterator(&a);
  // The first hit has already taken the penalty, so it must not be taken again here nor come back
  // with the removal: 100000 - 2550 = 97450 in the end.
  stack->add_frequent();
  stack->remove_iterator(&a);
  EXPECT_EQ(s.range->entry_length, kBaseEntry - kPenalty);
}

TEST(DareFlexFieldStack, AdditiveSingleDuplicates) {
  States s;
  auto stack = make(0, 1, s);
  uint32_t slot = 0;
  Probe a(&slot), b(&slot), c;
  for (Probe* p : {&a, &b, &c}) p->at(7);
  s.new_leaf(7);
  EXPECT_EQ(stack->add_single_iterator(&a), 1);
  EXPECT_EQ(s.leaf->fields_mask, kBit);
  EXPECT_EQ(s.leaf->entry_length, kBaseEntry - kPenalty);
  EXPECT_EQ(stack->add_single_iterator(&b), 1) << "its candidate not yet used here";
  slot = 7;  // a's step at record 7 marked the candidate used
  Probe d(&slot);
  d.at(7);
  // A hit not yet registered is refused when its slot is at or past the record: 7 >= 7. The next
  // line shows that registration counts before the slot.
  EXPECT_EQ(stack->add_single_iterator(&d), 0);
  EXPECT_EQ(stack->add_single_iterator(&b), 1) << "registered already";
  EXPECT_EQ(stack->add_single_iterator(&c), 1) << "no slot, no duplicate";
  EXPECT_EQ(s.leaf->entry_length, kBaseEntry - kPenalty) << "marked once";
  // The next record starts over; a slot from an earlier record does not refuse.
  s.new_leaf(8);
  d.at(8);
  a.at(8);
  EXPECT_EQ(stack->add_single_iterator(&a), 1);
  // The shared slot still holds 7, which is before record 8, so this hit is no duplicate here.
  EXPECT_EQ(stack->add_single_iterator(&d), 1);
}

// The registered lists grow instead of stopping at 64 entries.
TEST(DareFlexFieldStack, HundredHitsOfOneFieldAtOneRecord) {
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 100; ++i) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->at(12);
  }
  {
    States s;
    auto stack = make(1, 1, s);
    auto* additive = dynamic_cast<DareFlexHeap::AdditiveIntervalFieldStack*>(stack.get());
    // An additive interval stack returns its number of references, so hit i gives i + 1.
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(stack->add_interval_iterator(probes[i].get()), i + 1) << i;
    EXPECT_EQ(additive->registered(), 100);
    EXPECT_EQ(additive->references(), 100);
    for (int i = 0; i < 100; ++i) {
      // Checked before each removal, because the mark has to last until the final reference is
      // gone.
      ASSERT_EQ(s.range->fields_mask, kBit) << i;
      stack->remove_iterator(probes[i].get());
    }
    EXPECT_EQ(s.range->fields_mask, 0u);
    EXPECT_EQ(s.range->entry_length, kBaseEntry);
    EXPECT_EQ(additive->registered(), 0);
  }
  {
    States s;
    auto stack = make(0, 1, s);
    s.new_leaf(12);
    // Single hits return 1 each instead of a running count, and the leaf pays one penalty for all
    // hundred.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(stack->add_single_iterator(probes[i].get()), 1) << i;
    EXPECT_EQ(dynamic_cast<DareFlexHeap::AdditiveSingleFieldStack*>(stack.get())->registered(),
              100);
    EXPECT_EQ(s.leaf->entry_length, kBaseEntry - kPenalty);
  }
}

// ---- the field stacks against a plain model of which hits count ----

struct Hit {
  bool range = false;
  uint32_t start = 0, end = 0;  // a range [start, end); a single hit at start
  int parts = 1;                // query parts the hit covers (one stack call each)
  int group = -1;               // duplicate group, -1 for none
};

// What the Part's rules say counts, kept in plain containers. Marks follow from the hits
// that count, never from a running toggle.
struct Model {
  Model(int additive_, int intervals_) : additive(additive_), intervals(intervals_) {}
  int additive, intervals;
  // Range parts that count, by hit.
  std::map<int, int> active;
  // Additive interval run: who joined since the run began, and where it began.
  std::set<int> run;
  uint32_t run_first = 0;
  // The hit that holds the one range an exclusive stack allows, -1 while it is free.
  int exclusive_range = -1;
  // Single hits that count at `single_record`.
  std::set<int> singles;
  // Tells whether `singles` is current. The set is not cleared with a new leaf; it is stale once
  // this differs from the record asked for.
  uint32_t single_record = 0xFFFFFFFFu;
  // Range parts taken off the current leaf only. The range state keeps them, so the next leaf
  // inherits them again and this restarts at 0.
  int displaced = 0;
  uint32_t leaf_record = 0xFFFFFFFFu;
  bool frequent = false;

  int active_parts() const {
    int n = 0;
    // Adds the counts instead of counting entries: a hit may hold several parts, and an entry can
    // stay in the map at 0.
    for (const auto& [id, k] : active) n += k;
    return n;
  }
  bool range_hit() const { return active_parts() > 0; }
  // Either source is enough: with 2 active parts and both displaced, a single hit at the leaf's
  // record still keeps the mark.
  bool leaf_hit() const {
    return active_parts() - displaced > 0 || (!singles.empty() && single_record == leaf_record);
  }

  // The expected result of `add_interval_iterator`; counts the hit when it is accepted.
  int add_range(int id, uint32_t record, uint32_t slot, bool has_slot) {
    if (!intervals && additive) {
      active[id]++;
      return active_parts();
    }
    if (!additive) {
      // Another hit is refused either way, but with -1 by the interval stack and 0 by the single
      // stack.
      if (exclusive_range >= 0 && exclusive_range != id) return intervals ? -1 : 0;
      exclusive_range = id;
      active[id]++;
      return intervals ? active[id] : 1;
    }
    // The first hit of a run is taken without a look at its slot, as nothing else counts yet. Its
    // record is what later slots are compared with.
    if (active_parts() == 0) {
      run = {id};
      run_first = record;
      active[id]++;
      return 1;
    }
    // Members of the run may add parts whatever their slot says. A newcomer is a duplicate if its
    // slot is not before the run: with a run begun at 5, slot 6 gives 0 and slot 4 gets in.
    if (!run.count(id)) {
      if (has_slot && slot >= run_first) return 0;
      run.insert(id);
    }
    active[id]++;
    return active_parts();
  }
  void remove_range(int id) {
    if (active[id] > 0) active[id]--;
    if (!additive && active[id] == 0 && exclusive_range == id) exclusive_range = -1;
    // A hit that has ended stays a member while others keep the run going; only the last part to
    // leave clears it.
    if (additive && intervals && active_parts() == 0) run.clear();
  }
  int add_single(int id, uint32_t record, uint32_t slot, bool has_slot) {
    if (intervals) return -1;
    if (!singles.empty() && single_record == record) {
      // Has to come before the slot check: the sweep moves the slot to the record after the first
      // accepted part, so the hit's second part would otherwise be refused as its own duplicate.
      if (singles.count(id)) return 1;
      if (!additive) return 0;
      if (has_slot && slot >= record) return 0;
      singles.insert(id);
      return 1;
    }
    // The first single hit at a record replaces the old set and is not checked against its slot.
    singles = {id};
    single_record = record;
    return 1;
  }
  void new_leaf(uint32_t record) {
    leaf_record = record;
    displaced = 0;
  }
};

std::string describe(int kind) {
  static const char* const names[] = {"ExclusiveSingle", "AdditiveSingle", "ExclusiveInterval",
                                      "AdditiveInterval"};
  return names[kind];
}

TEST(DareFlexFieldStack, FollowsThePlainModelOverRandomSweeps) {
  // The fixed seed repeats the same rounds on each run, so the round number in the trail is enough
  // to find a failure again.
  std::mt19937 rng(177);
  for (int round = 0; round < 1200; ++round) {
    const int kind = round % 4;
    const int intervals = kind >> 1, additive = kind & 1;
    const uint32_t records = 5 + rng() % 40;
    const int groups = 1 + static_cast<int>(rng() % 6);
    // Some rounds crowd many hits onto few records so the lists pass 64 entries.
    const bool crowd = rng() % 8 == 0;
    const int count = crowd ? 90 + static_cast<int>(rng() % 60) : 1 + static_cast<int>(rng() % 25);
    std::vector<Hit> hits(count);
    for (Hit& h : hits) {
      h.range = rng() % 2;
      // A crowded round puts its 90 to 149 hits on records 1 to 3.
      h.start = 1 + rng() % (crowd ? 3 : records);
      h.end = h.start + 1 + rng() % 6;
      h.parts = h.range ? 1 + static_cast<int>(rng() % 3) : 1 + static_cast<int>(rng() % 2);
      h.group = rng() % 3 ? -1 : static_cast<int>(rng() % groups);
    }
    // Sized before the probes take addresses into it, and must not grow afterwards. Records start
    // at 1, so a slot of 0 refuses nothing.
    std::vector<uint32_t> slots(groups, 0);
    std::vector<std::unique_ptr<Probe>> probes;
    for (const Hit& h : hits)
      probes.push_back(std::make_unique<Probe>(h.group >= 0 ? &slots[h.group] : nullptr));

    States s;
    auto stack = make(intervals, additive, s);
    Model model(additive, intervals);
    if (rng() % 3 == 0) {
      stack->add_frequent();
      model.frequent = true;
    }
    std::vector<int> net(count, 0);  // range parts each hit still holds
    std::string trail;
    uint32_t now = 0;
    auto check = [&](const char* what) {
      // A frequent field and a counting range together still take the penalty once.
      const int64_t range_entry = kBaseEntry - (model.frequent || model.range_hit() ? kPenalty : 0);
      ASSERT_EQ(s.range->fields_mask, model.range_hit() ? kBit : 0) << what << trail;
      ASSERT_EQ(s.range->entry_length, range_entry) << what << trail;
      if (model.leaf_record != now) return;  // the leaf of an earlier record is not read
      const int64_t leaf_entry = kBaseEntry - (model.frequent || model.leaf_hit() ? kPenalty : 0);
      ASSERT_EQ(s.leaf->fields_mask, model.leaf_hit() ? kBit : 0) << what << trail;
      ASSERT_EQ(s.leaf->entry_length, leaf_entry) << what << trail;
    };
    trail = " [" + describe(kind) + " round " + std::to_string(round) + "]";
    // Starts go up to `records` and a range is at most 6 long, so the last one ends at records + 6
    // and all are closed when the loop is done.
    for (uint32_t r = 1; r <= records + 7; ++r) {
      now = r;
      // Range ends first, then range starts, then single hits, as the heap orders them.
      for (int i = 0; i < count; ++i) {
        if (!hits[i].range || hits[i].end != r || net[i] == 0) continue;
        for (; net[i] > 0; --net[i]) {
          stack->remove_iterator(probes[i].get());
          model.remove_range(i);
          trail += " end" + std::to_string(i) + "@" + std::to_string(r);
          check("range end");
        }
        if (hits[i].group >= 0) slots[hits[i].group] = r;
      }
      for (int i = 0; i < count; ++i) {
        if (!hits[i].range || hits[i].start != r) continue;
        probes[i]->at(r);
        for (int part = 0; part < hits[i].parts; ++part) {
          // Read again for each part, because an accepted part moves the slot and the next one is
          // judged by the new value.
          const uint32_t* slot = probes[i]->duplicate_slot();
          const int want = model.add_range(i, r, slot ? *slot : 0, slot != nullptr);
          const int got = stack->add_interval_iterator(probes[i].get());
          trail += " start" + std::to_string(i) + "@" + std::to_string(r);
          ASSERT_EQ(got, want) << trail;
          check("range start");
          if (got <= 0) continue;
          ++net[i];
          if (hits[i].group >= 0) slots[hits[i].group] = r;
          // A lighter range than the part's holder does not count yet.
          if (rng() % 5 == 0) {
            stack->remove_iterator(probes[i].get());
            model.remove_range(i);
            --net[i];
            trail += " back" + std::to_string(i);
            check("backup");
          }
        }
      }
      bool leaf = false;
      for (int i = 0; i < count; ++i) {
        if (hits[i].range || hits[i].start != r) continue;
        // Made at the first single hit, when the range ends and starts of this record are done, so
        // the copy has the final range state.
        if (!leaf) {
          s.new_leaf(r);
          model.new_leaf(r);
          leaf = true;
        }
        // The guard keeps `displaced` from passing the active parts, as there must be a range part
        // on the leaf to take off.
        if (rng() % 6 == 0 && model.active_parts() - model.displaced > 0) {
          stack->remove_interval_from_leaf();
          model.displaced++;
          trail += " displace@" + std::to_string(r);
          check("displaced");
        }
        probes[i]->at(r);
        for (int part = 0; part < hits[i].parts; ++part) {
          const uint32_t* slot = probes[i]->duplicate_slot();
          const int want = model.add_single(i, r, slot ? *slot : 0, slot != nullptr);
          const int got = stack->add_single_iterator(probes[i].get());
          trail += " single" + std::to_string(i) + "@" + std::to_string(r);
          ASSERT_EQ(got, want) << trail;
          check("single");
          // Also true for -1, so on an interval stack a single hit moves its group's slot too and
          // can affect later ranges; only 0 leaves it alone.
          if (got != 0 && hits[i].group >= 0) slots[hits[i].group] = r;
        }
      }
      if (leaf && rng() % 4 == 0 && model.active_parts() - model.displaced > 0) {
        stack->remove_interval_from_leaf();
        model.displaced++;
        trail += " displace@" + std::to_string(r);
        check("displaced after singles");
      }
    }
    ASSERT_FALSE(model.range_hit()) << trail;
    ASSERT_EQ(s.range->fields_mask, 0u) << trail;
  }
}

}  // namespace
