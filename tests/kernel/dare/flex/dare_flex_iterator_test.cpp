/*
 * Drives the flex iterators over short hand-written record lists and checks where each step leaves
 * them: record, state and query part. Most come from create_flex_iterator, which picks a single,
 * multi-part or amortized kind from the part count and the amortized flag; filters are built
 * directly. promote() moves an iterator, and its argument tells whether the current position was
 * used. Two words owned by the test link the steps: a bound, which filters write and ranges obey,
 * and a duplicate slot, which receives the record of a used step.
 */
#include "kernel/dare/flex/dare_flex_iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "testing/capture_reporter.h"

namespace {

using It = DareFlexIterator;
using Ptr = std::unique_ptr<DareFlexIterator>;
// The record number of an exhausted iterator; an exhausted filter also leaves it in the bound.
constexpr uint32_t kEnd = DareFlexIterator::kEnd;

// The field takes the top byte, the confidence the next one and the contribution the low 16 bits,
// so packed(7, 200, 35) is 0x07C80023. Nothing is masked: an oversized argument would spill into
// its neighbour. The unsigned shift keeps a large field from overflowing int.
int packed(int field, int confidence, int contribution) {
  return static_cast<int>((static_cast<uint32_t>(field) << 24) | (confidence << 16) | contribution);
}

// Hands over a bare pointer and a count, so callers keep the vector in a named local that outlives
// the iterator. An empty vector gives a count of 0.
DastInfoIterator* singles(const std::vector<uint32_t>& ids) {
  return new DastInfoSingleIterator(ids.data(), static_cast<int>(ids.size()), 0);
}
// The list is flat from/to pairs, the end exclusive: {3, 6, 8, 10} means [3, 6) and [8, 10). The
// count passed is that of numbers, not of pairs.
DastInfoIterator* ranges(const std::vector<uint32_t>& items) {
  return new DastInfoFromToIterator(items.data(), static_cast<int>(items.size()));
}

TEST(DareFlexIterator, CreationSplitsTheContribution) {
  AceAttach arena;
  const std::vector<uint32_t> ids = {4, 9};
  // Arguments after the record iterator: contribution 101, maximum 510, confidence 200, first part
  // 2, three parts, field 7, not amortized.
  Ptr multi(It::create_flex_iterator(singles(ids), 101, 510, 200, 2, 3, 7, 0, &arena));
  ASSERT_TRUE(multi);
  ASSERT_TRUE(dynamic_cast<It::MultiIterator*>(multi.get()));
  EXPECT_EQ(multi->weight(), 101);
  EXPECT_EQ(multi->max_contrib(), 510);
  EXPECT_EQ(multi->query_part(), 2);
  EXPECT_EQ(multi->state(), It::SINGLE);
  EXPECT_EQ(multi->record(), 4u);
  // 101 / 3 is 33 with 2 left over, and the first part takes the remainder, so the shares still
  // add up to 101. The maximum splits evenly into 170 each.
  const int weights[] = {35, 33, 33};
  for (int p = 2; p < 5; ++p) {
    EXPECT_EQ(multi->get_weight(p), weights[p - 2]) << p;
    EXPECT_EQ(multi->get_max_contrib(p), 170) << p;
    EXPECT_EQ(multi->get_full_contrib(p), packed(7, 200, weights[p - 2])) << p;
  }
  EXPECT_EQ(multi->duplicate_slot(), nullptr);
  EXPECT_EQ(multi->label(), nullptr);

  // One part and no amortizing gives the single kind, which keeps the contribution of 90
  // undivided.
  Ptr single(It::create_flex_iterator(singles(ids), 90, 255, 180, 5, 1, 3, 0, &arena));
  ASSERT_TRUE(dynamic_cast<It::SingleIterator*>(single.get()));
  EXPECT_EQ(single->query_part(), 5);
  EXPECT_EQ(single->get_full_contrib(5), packed(3, 180, 90));
  EXPECT_EQ(single->get_weight(5), 90);
  EXPECT_EQ(single->get_max_contrib(5), 255);
  EXPECT_EQ(single->is_amortized(), 0);

  // The amortized kind covers parts 1 to 3, with end_part() exclusive. It does not split: the word
  // for part 2 carries the whole 90, while the weight and maximum of that part read 0.
  Ptr amortized(It::create_flex_iterator(singles(ids), 90, 255, 180, 1, 3, 3, 1, &arena));
  auto* a = dynamic_cast<It::AmortizedIterator*>(amortized.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first_part(), 1);
  EXPECT_EQ(a->end_part(), 4);
  EXPECT_EQ(a->is_amortized(), 1);
  EXPECT_EQ(a->get_weight(2), 0);
  EXPECT_EQ(a->get_max_contrib(2), 0);
  EXPECT_EQ(a->get_full_contrib(2), packed(3, 180, 90));

  const std::vector<uint32_t> range = {10, 20};
  // Part -1 with no parts and no contribution is accepted, so -1 is a valid first part here,
  // whereas -2 is refused in the next test.
  Ptr mandatory(It::create_flex_iterator(ranges(range), 0, 0, 0, -1, 0, 4, 0, &arena));
  ASSERT_TRUE(mandatory);
  EXPECT_EQ(mandatory->state(), It::RANGE_START);
  EXPECT_EQ(mandatory->query_part(), -1);
}

// The contribution is 16 bits wide: the largest a bounded weight gives fits, anything above
// is refused before it could reach the confidence byte.
TEST(DareFlexIterator, CreationRefusesWhatTheWordCannotHold) {
  AceAttach arena;
  const std::vector<uint32_t> ids = {4};
  Ptr top(It::create_flex_iterator(singles(ids), 255 * 255, 255 * 255, 255, 0, 1, 63, 0, &arena));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->get_full_contrib(0), packed(63, 255, 65025));
  // 65535 halves to 32767 with 1 left over, so the first part gets 32768.
  Ptr top_multi(It::create_flex_iterator(singles(ids), 65535, 0, 255, 0, 2, 1, 0, &arena));
  ASSERT_TRUE(top_multi);
  EXPECT_EQ(top_multi->get_full_contrib(0), packed(1, 255, 32768));

  struct Case {
    int contribution, confidence, first, parts, field;
  };
  // Each row breaks one limit. Starting at 62 with three parts would reach part 64. The last row
  // shows that the total is checked, not the share: a third of 65536 would fit in 16 bits by
  // itself.
  const Case refused[] = {{65536, 255, 0, 1, 1}, {-1, 255, 0, 1, 1},   {100, 256, 0, 1, 1},
                          {100, -1, 0, 1, 1},    {100, 255, 0, 1, 64}, {100, 255, 0, 1, -1},
                          {100, 255, 62, 3, 1},  {100, 255, -2, 1, 1}, {65536, 255, 0, 3, 1}};
  for (const Case& c : refused) {
    // A new capture for each row, so that a message from an earlier refusal cannot satisfy the
    // check after the loop.
    CaptureDefault rep;
    for (int amortized : {0, 1}) {
      EXPECT_EQ(It::create_flex_iterator(singles(ids), c.contribution, 0, c.confidence, c.first,
                                         c.parts, c.field, amortized, &arena),
                nullptr)
          << c.contribution << " " << c.confidence << " " << c.field << " " << amortized;
    }
    EXPECT_FALSE(rep.lines.empty());
  }

  // The multi-part creation checks the per-part words it is given.
  const int w[] = {60000, 10};
  const int m[] = {255, 255};
  // The low 16 bits of each word must equal the weight of the same part, and the weights add up to
  // the total of 60010 passed below.
  const int good[] = {packed(2, 200, 60000), packed(2, 200, 10)};
  // Only the second word differs: it says 11 where the weight is 10.
  const int bad[] = {packed(2, 200, 60000), packed(2, 200, 11)};
  const int huge[] = {70000, 10};
  Ptr ok(It::create_multi_iterator(singles(ids), 60010, 510, 3, 2, w, m, good, 2));
  ASSERT_TRUE(ok);
  // Parts are addressed by their query number, not by array index: with first part 3, part 4 is
  // the second entry.
  EXPECT_EQ(ok->get_full_contrib(4), packed(2, 200, 10));
  CaptureDefault rep;
  // Each of these four calls changes one thing from the accepted one: a word that contradicts its
  // weight, a weight above 16 bits, a total above 16 bits, and no parts at all.
  EXPECT_EQ(It::create_multi_iterator(singles(ids), 60010, 510, 3, 2, w, m, bad, 2), nullptr);
  EXPECT_EQ(It::create_multi_iterator(singles(ids), 60010, 510, 3, 2, huge, m, good, 2), nullptr);
  EXPECT_EQ(It::create_multi_iterator(singles(ids), 70000, 510, 3, 2, w, m, good, 2), nullptr);
  EXPECT_EQ(It::create_multi_iterator(singles(ids), 10, 510, 3, 0, w, m, good, 2), nullptr);
}

TEST(DareFlexIterator, MultiPartStepsReturnToTheFirstPart) {
  AceAttach arena;
  const std::vector<uint32_t> ids = {10, 20};
  Ptr it(It::create_flex_iterator(singles(ids), 300, 765, 100, 4, 3, 2, 0, &arena));
  uint32_t slot = 0;
  it->set_duplicate_slot(&slot);
  std::vector<int> steps, parts;
  // promote() returns 1 while it only changes the part and 0 once it reaches a new record: (10,
  // part 4) goes to part 5, then part 6, then (20, part 4). The slot is cleared before each step
  // so that a value from the previous one cannot pass for a new write.
  for (int i = 0; i < 3; ++i) {
    slot = 0;
    steps.push_back(it->promote(1));
    parts.push_back(it->query_part());
    if (i < 2) EXPECT_EQ(slot, 10u) << "a used part step writes the slot";
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(parts, (std::vector<int>{5, 6, 4}));
  EXPECT_EQ(slot, 10u);
  EXPECT_EQ(it->record(), 20u);

  // The amortized iterator steps over its parts the same way but writes the slot only when
  // it moves on.
  Ptr am(It::create_flex_iterator(singles(ids), 300, 765, 100, 4, 3, 2, 1, &arena));
  am->set_duplicate_slot(&slot);
  steps.clear();
  for (int i = 0; i < 3; ++i) {
    slot = 0;
    steps.push_back(am->promote(1));
    if (i < 2) EXPECT_EQ(slot, 0u) << "part step " << i;
  }
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(slot, 10u);
  EXPECT_EQ(am->query_part(), 4);
  EXPECT_EQ(am->record(), 20u);
}

TEST(DareFlexIterator, HeapOrder) {
  AceAttach arena;
  const std::vector<uint32_t> at5 = {5}, none = {}, r59 = {5, 9}, r25 = {2, 5}, filter = {1, 5};
  uint32_t bound = 0;
  std::vector<Ptr> its;
  its.emplace_back(It::create_flex_iterator(singles(at5), 10, 0, 10, 0, 1, 1, 0, &arena));
  its.emplace_back(It::create_flex_iterator(singles(none), 90, 0, 10, 0, 1, 1, 0, &arena));
  its.emplace_back(It::create_flex_iterator(ranges(r59), 5, 0, 10, 0, 1, 1, 0, &arena));
  its.emplace_back(It::create_flex_iterator(singles(at5), 20, 0, 10, 0, 1, 1, 0, &arena));
  its.emplace_back(It::create_flex_iterator(ranges(r25), 1, 0, 10, 0, 1, 1, 0, &arena));
  // Construction already takes the first range: its start, 1, goes into the bound and the filter
  // stands on its end, 5.
  its.emplace_back(new It::FilterIterator(ranges(filter), &bound));
  EXPECT_EQ(bound, 1u);
  // The bound of 1 lies below the start at 2, so it does not shift this range.
  its[4]->set_bound(&bound);
  ASSERT_EQ(its[4]->record(), 2u);
  its[4]->promote(1);  // used at its start: now at its end, record 5
  ASSERT_EQ(its[4]->state(), It::RANGE_END);
  ASSERT_EQ(its[4]->record(), 5u);
  ASSERT_EQ(its[5]->record(), 5u);
  std::vector<const It*> order;
  for (const Ptr& p : its) order.push_back(p.get());
  std::sort(order.begin(), order.end(),
            [](const It* a, const It* b) { return It::compare(a, b) < 0; });
  // All but the exhausted one stand on record 5, so the state decides first: filter, range end,
  // range start, single. Between the two singles the greater weight, 20, goes before 10. The empty
  // iterator comes last in spite of its weight of 90.
  const std::vector<const It*> expected = {its[5].get(), its[4].get(), its[2].get(),
                                           its[3].get(), its[0].get(), its[1].get()};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(It::compare(its[0].get(), its[0].get()), 0);
  EXPECT_GT(It::compare(its[1].get(), its[0].get()), 0) << "exhausted sinks";
}

TEST(DareFlexIterator, RangesVisitTheirEndOnlyWhenUsed) {
  AceAttach arena;
  const std::vector<uint32_t> items = {3, 6, 8, 10, 12, 15};
  uint32_t bound = 0, slot = 0;
  // Three ranges: [3, 6), [8, 10) and [12, 15).
  Ptr it(It::create_flex_iterator(ranges(items), 50, 255, 200, 0, 1, 1, 0, &arena));
  it->set_bound(&bound);
  it->set_duplicate_slot(&slot);
  ASSERT_EQ(it->state(), It::RANGE_START);
  it->promote(0);  // not used at 3: [3, 6) is skipped with its end
  EXPECT_EQ(it->state(), It::RANGE_START);
  EXPECT_EQ(it->record(), 8u);
  EXPECT_EQ(slot, 0u);
  it->promote(1);  // used at 8: visited again at 10
  EXPECT_EQ(it->state(), It::RANGE_END);
  EXPECT_EQ(it->record(), 10u);
  EXPECT_EQ(slot, 8u);
  it->promote(-1);  // the end handled: the slot shows the end
  EXPECT_EQ(it->state(), It::RANGE_START);
  EXPECT_EQ(it->record(), 12u);
  EXPECT_EQ(slot, 10u);
  // Below the bound a start is moved up to the bound instead.
  bound = 13;
  // The range at 12 is unused, yet it is not skipped as [3, 6) was: 13 still lies inside [12, 15),
  // so the iterator restarts there.
  it->promote(0);
  EXPECT_EQ(it->state(), It::RANGE_START);
  EXPECT_EQ(it->record(), 13u);
  it->promote(1);
  EXPECT_EQ(it->record(), 15u);
  it->promote(1);
  EXPECT_TRUE(it->exhausted());

  // Single records: a used one writes the slot, an unused one does not.
  const std::vector<uint32_t> ids = {2, 4, 9};
  Ptr single(It::create_flex_iterator(singles(ids), 50, 255, 200, 0, 1, 1, 0, &arena));
  // The bound still holds 13 and the slot an old record from the range steps, so both are cleared
  // before this iterator is attached to them.
  bound = 0;
  slot = 0;
  single->set_bound(&bound);
  single->set_duplicate_slot(&slot);
  EXPECT_EQ(single->get_next_record(0), 4u);
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(single->get_next_record(1), 9u);
  EXPECT_EQ(slot, 4u);
  EXPECT_EQ(single->get_next_record(1), kEnd);

  // The plain step is one event of the record iterator.
  Ptr plain(It::create_flex_iterator(ranges(items), 50, 255, 200, 0, 1, 1, 0, &arena));
  // Without an argument the step stops at the end, 6, although nothing was reported as used;
  // promote(0) from the same start went straight to 8.
  EXPECT_EQ(plain->get_next_record(), 6u);
  EXPECT_EQ(plain->get_next_record(), 8u);
}

TEST(DareFlexIterator, ClonesStartAtOrAfterTheirBound) {
  AceAttach arena;
  const std::vector<uint32_t> ids = {3, 7, 12};
  const std::vector<uint32_t> items = {3, 6, 8, 10};
  uint32_t slot = 0;
  Ptr single(It::create_flex_iterator(singles(ids), 50, 255, 200, 2, 1, 1, 0, &arena));
  single->set_duplicate_slot(&slot);
  single->set_label(It::kMandatoryLabel);
  struct Case {
    uint32_t from, record;
  };
  // The bound is inclusive (3 gives 3, 12 gives 12) and one between records moves on to the next
  // (5 gives 7). Past the last record the clone is still created, but exhausted.
  for (const Case& c : {Case{0, 3}, Case{3, 3}, Case{5, 7}, Case{12, 12}, Case{13, kEnd}}) {
    Ptr clone(single->clone(c.from, &arena));
    ASSERT_TRUE(clone) << c.from;
    EXPECT_EQ(clone->record(), c.record) << c.from;
    // The clone keeps the same slot pointer, so source and clone would write to one word.
    EXPECT_EQ(clone->duplicate_slot(), &slot);
    EXPECT_STREQ(clone->label(), "MANDATORY_ITERATOR");
    EXPECT_EQ(clone->get_full_contrib(2), single->get_full_contrib(2));
    EXPECT_EQ(clone->query_part(), 2);
  }
  // A range clone starts inside a range at its bound, on a start even when the source stood
  // on an end.
  Ptr range(It::create_flex_iterator(ranges(items), 50, 255, 200, 2, 1, 1, 0, &arena));
  range->promote(1);
  ASSERT_EQ(range->state(), It::RANGE_END);
  // 4 lies inside [3, 6) and becomes the start, although the source already stands on 6. The bound
  // of 7 below falls between the ranges and yields 8.
  Ptr cut(range->clone(4, &arena));
  EXPECT_EQ(cut->record(), 4u);
  EXPECT_EQ(cut->state(), It::RANGE_START);
  Ptr after(range->clone(7, &arena));
  EXPECT_EQ(after->record(), 8u);

  // A multi-part clone shares the part arrays and stands on its first part.
  Ptr multi(It::create_flex_iterator(singles(ids), 101, 510, 200, 4, 3, 1, 0, &arena));
  // The part advances from 4 to 5 even for an unused step, which puts the source off its first
  // part before it is cloned.
  multi->promote(0);
  ASSERT_EQ(multi->query_part(), 5);
  Ptr mc(multi->clone(4, &arena));
  EXPECT_EQ(mc->query_part(), 4);
  EXPECT_EQ(mc->record(), 7u);
  for (int p = 4; p < 7; ++p) EXPECT_EQ(mc->get_weight(p), multi->get_weight(p)) << p;
  Ptr am(It::create_flex_iterator(singles(ids), 101, 510, 200, 4, 3, 1, 1, &arena));
  am->promote(0);
  Ptr ac(am->clone(8, &arena));
  EXPECT_EQ(ac->query_part(), 4);
  EXPECT_EQ(ac->record(), 12u);
  EXPECT_EQ(ac->is_amortized(), 1);

  uint32_t bound = 0;
  It::FilterIterator filter(singles(ids), &bound);
  // A filter answers null to clone(), so code that clones arbitrary iterators has to test the
  // result.
  EXPECT_EQ(filter.clone(0, &arena), nullptr);
}

TEST(DareFlexIterator, FilterMovesTheBound) {
  uint32_t bound = 0;
  const std::vector<uint32_t> ids = {5, 9};
  // A single record acts as a range of length one: 5 becomes [5, 6), with 5 in the bound and 6 as
  // the record.
  It::FilterIterator filter(singles(ids), &bound);
  EXPECT_EQ(filter.state(), It::FILTER);
  EXPECT_EQ(bound, 5u);
  EXPECT_EQ(filter.record(), 6u);
  EXPECT_EQ(filter.promote(0), 0);
  EXPECT_EQ(bound, 9u);
  EXPECT_EQ(filter.record(), 10u);
  filter.promote(0);
  EXPECT_EQ(bound, kEnd);
  EXPECT_TRUE(filter.exhausted());

  const std::vector<uint32_t> items = {2, 4, 7, 9};
  // The bound still holds kEnd from the exhausted filter; construction overwrites it with 2.
  // Leaving the range at 4 then lifts it over the gap to 7.
  It::FilterIterator over_ranges(ranges(items), &bound);
  EXPECT_EQ(bound, 2u);
  EXPECT_EQ(over_ranges.record(), 4u);
  over_ranges.promote(0);
  EXPECT_EQ(bound, 7u);
  EXPECT_EQ(over_ranges.record(), 9u);

  const std::vector<uint32_t> none = {};
  It::FilterIterator empty(singles(none), &bound);
  EXPECT_EQ(bound, kEnd) << "nothing allowed ends the sweep at once";
  EXPECT_TRUE(empty.exhausted());
}

}  // namespace
