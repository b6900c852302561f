/*
 * Tests the interval heap and its intervals: the buckets by quality, the blocks with their part
 * words, and the query, match and entry lengths that a score is made from. An interval is taken
 * from a heap, filled, and put into the bucket of its quality; get_best then hands out the best
 * bucket as a linked list. Blocks stay in the store of the heap that made them, also after a
 * merge. Row tests fix single results, and a random run applies the same steps to an interval and
 * to a plain model and compares the two after each step.
 */
#include "kernel/dare/flex/dare_interval_heap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/stub_base.h"
#include "testing/succeeded.h"

namespace {

// Packs a part word: field from bit 24, confidence in bits 16 to 23, contribution in the low 16
// bits. word(2, 200, 50) is 0x02C80032. Nothing is masked, so a contribution above 65535 would run
// into the confidence.
int32_t word(int field, int confidence, int contribution) {
  return static_cast<int32_t>((static_cast<uint32_t>(field) << 24) | (confidence << 16) |
                              contribution);
}

// A block of a heap of the default size, filled like a collected interval.
DareFlexInterval* interval(DareFlexIntervalHeap& heap, uint32_t first, uint32_t end, int quality) {
  // The block belongs to the heap and is not freed by the caller. The quality is written directly,
  // so a bucket can be chosen without a score calculation.
  DareFlexInterval* i = heap.clean_interval(first);
  i->end_record = end;
  i->quality = quality;
  return i;
}

// Records the lengths a model was called with.
struct ModelCall {
  // Static because the model is passed as a plain function, which has no object to write to. Each
  // call overwrites the last one's values.
  static inline int q, m, e;
  static int model(int query, int match, int entry) {
    q = query;
    m = match;
    e = entry;
    return 77;
  }
};

// The wall-clock record's labels, oldest first; the record is emptied.
std::vector<std::string> labels_recorded() {
  std::vector<std::string> out;
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0)) out.emplace_back(p->label ? p->label : "");
  // The fetched chain is the caller's to remove. The labels are copied into strings first, so none
  // of them points into it.
  AceMemPoint::remove(chain);
  return out;
}

// ---- heap ----

TEST(DareFlexIntervalHeap, QualityGroups) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* zero = interval(heap, 1, 2, 0);
  ASSERT_EQ(heap.add_interval(zero), 0);
  EXPECT_EQ(heap.best_bucket(), 0);
  EXPECT_EQ(heap.get_best(), nullptr) << "quality 0 is never returned";

  DareFlexInterval* first = interval(heap, 3, 4, 200);
  DareFlexInterval* later = interval(heap, 5, 6, 200);
  DareFlexInterval* lower = interval(heap, 7, 8, 150);
  for (DareFlexInterval* i : {first, later, lower}) ASSERT_EQ(heap.add_interval(i), 0);
  EXPECT_EQ(heap.best_bucket(), 200);

  time_analysis_reset(0);
  time_analysis_set_restricted(0);
  time_analysis_switch(1, 0);
  // Empties the record, so that the comparison below sees only the label of the one fetch.
  labels_recorded();
  DareFlexInterval* group = heap.get_best();
  // The estimate in the label is one below the bucket: 199 for the group with quality 200.
  EXPECT_EQ(labels_recorded(),
            std::vector<std::string>{"Interval Heap: Fetching new quality group with an estimate "
                                     "of 199"});
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  ASSERT_EQ(group, later) << "the later one first";
  ASSERT_EQ(group->next, first);
  EXPECT_EQ(first->next, nullptr);
  // Fetching took the whole group out and moved the best bucket to the next filled one, past the
  // empty ones between 200 and 150.
  EXPECT_EQ(heap.best_bucket(), 150);
  EXPECT_EQ(heap.get_best(), lower);
  EXPECT_EQ(heap.best_bucket(), 0);
  EXPECT_EQ(heap.get_best(), nullptr);
}

TEST(DareFlexIntervalHeap, RefusesQualitiesOutsideTheBuckets) {
  DareFlexIntervalHeap heap;
  CaptureDefault rep;
  // Buckets run from 0 to 255, so -1 and 256 are the nearest values outside. A refused interval is
  // reported, returns -1 and leaves the best bucket as it was.
  for (int q : {-1, 256, 100000}) {
    EXPECT_EQ(heap.add_interval(interval(heap, 1, 2, q)), -1) << q;
    EXPECT_EQ(heap.best_bucket(), 0) << q;
  }
  EXPECT_FALSE(rep.lines.empty());
  DareFlexInterval* top = interval(heap, 1, 2, 255);
  EXPECT_EQ(heap.add_interval(top), 0);
  EXPECT_EQ(heap.get_best(), top);
}

// The other heap's intervals move over but stay in its store: it is destroyed after this
// heap's last read of them (under the address sanitizer a wrong order shows).
TEST(DareFlexIntervalHeap, MergeKeepsThisHeapsListsFirst) {
  auto mine = std::make_unique<DareFlexIntervalHeap>();
  auto other = std::make_unique<DareFlexIntervalHeap>();
  DareFlexInterval* top = interval(*mine, 1, 2, 120);
  DareFlexInterval* mine50 = interval(*mine, 3, 4, 50);
  DareFlexInterval* theirs90 = interval(*other, 5, 6, 90);
  DareFlexInterval* theirs50a = interval(*other, 7, 8, 50);
  DareFlexInterval* theirs50b = interval(*other, 9, 10, 50);
  for (DareFlexInterval* i : {top, mine50}) EXPECT_SETUP(mine->add_interval(i));
  for (DareFlexInterval* i : {theirs90, theirs50a, theirs50b}) EXPECT_SETUP(other->add_interval(i));
  mine->merge(other.get());
  EXPECT_EQ(mine->best_bucket(), 120);
  EXPECT_EQ(other->best_bucket(), 0);
  EXPECT_EQ(other->get_best(), nullptr);
  std::vector<uint32_t> order;
  for (DareFlexInterval* g = mine->get_best(); g; g = mine->get_best())
    for (DareFlexInterval* i = g; i; i = i->next) order.push_back(i->first_record);
  // Bucket 120 holds 1 and bucket 90 holds 5. In bucket 50 this heap's own 3 comes first, then the
  // other's list in its order, where 9 was added later and so stands before 7.
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 5, 3, 9, 7}));
  mine.reset();
  other.reset();
}

TEST(DareFlexIntervalHeap, MergeIntoTheLowerHeapTakesTheHigherBest) {
  DareFlexIntervalHeap low, high;
  EXPECT_SETUP(low.add_interval(interval(low, 1, 2, 90)));
  EXPECT_SETUP(high.add_interval(interval(high, 3, 4, 120)));
  low.merge(&high);
  // The best bucket has to rise with the merge; a fetch starting at 90 and going down would miss
  // the group at 120.
  EXPECT_EQ(low.best_bucket(), 120);
  low.merge(&low);  // merging with itself changes nothing
  EXPECT_EQ(low.get_best()->first_record, 3u);
  EXPECT_EQ(low.get_best()->first_record, 1u);
}

TEST(DareFlexIntervalHeap, BlocksAndRecords) {
  DareFlexIntervalHeap heap;
  // A header of 64 bytes and 4 bytes for each of the 64 part words, 320 in all.
  EXPECT_EQ(heap.interval_size(), 64 + 4 * 64);
  DareFlexInterval* run = interval(heap, 3, 6, 90);
  run->parts()[5] = word(2, 200, 50);
  run->match_length = 50;
  // The last record reuses the block.
  EXPECT_EQ(heap.interval_to_record(5, run), run);
  // The end is exclusive, so 3 to 6 holds records 3, 4 and 5. Taking the last one narrows the
  // block in place and loses the earlier ones, so those have to be taken first.
  EXPECT_EQ(run->first_record, 5u);
  EXPECT_EQ(run->end_record, 6u);
  // Any other record gets a copy; the original stays.
  DareFlexInterval* run2 = interval(heap, 3, 6, 90);
  run2->parts()[63] = word(1, 100, 7);
  DareFlexInterval* one = heap.interval_to_record(4, run2);
  ASSERT_NE(one, run2);
  EXPECT_EQ(one->first_record, 4u);
  EXPECT_EQ(one->end_record, 5u);
  EXPECT_EQ(one->parts()[63], word(1, 100, 7));
  EXPECT_EQ(run2->first_record, 3u);
  EXPECT_EQ(run2->end_record, 6u);

  // A heap sized for fewer parts copies only its words.
  DareFlexIntervalHeap small;
  small.set_num_parts(4);
  EXPECT_EQ(small.interval_size(), 64 + 16);
  run2->parts()[3] = word(3, 50, 9);
  DareFlexInterval* cut = small.copy_interval(run2);
  // The word at part 63 lies beyond the four words of this heap and is left behind.
  EXPECT_EQ(cut->num_parts, 4);
  EXPECT_EQ(cut->parts()[3], word(3, 50, 9));
  EXPECT_EQ(cut->next, nullptr);
  // And a small interval copied into a large heap gets zero words beyond its own.
  DareFlexInterval* wide = heap.copy_interval(cut);
  EXPECT_EQ(wide->num_parts, 64);
  EXPECT_EQ(wide->parts()[3], word(3, 50, 9));
  // A non-zero word here would read as a part assigned to some field.
  for (int p = 4; p < 64; ++p) ASSERT_EQ(wide->parts()[p], 0) << p;

  DareFlexInterval* clean = small.clean_interval(41);
  EXPECT_EQ(clean->first_record, 41u);
  EXPECT_EQ(clean->end_record, 42u);
  EXPECT_EQ(clean->parts_mask | clean->fields_mask | clean->pending_amortized, 0u);
}

// ---- interval ----

// The shares are divided by one multiplication; it must equal the plain division wherever a
// share can come from: near every multiple of each divisor and at random.
TEST(DareFlexInterval, SmallDivisionIsExact) {
  std::mt19937 rng(255);
  // The second value is the larger: 65535 * 255 = 16711425, the biggest 16-bit contribution times
  // 255, which a length share then divides by the confidence.
  const uint32_t top = 0x40FFFF > 65535u * 255 ? 0x40FFFF : 65535u * 255;
  for (int d = 1; d < 256; ++d) {
    for (uint32_t n : {0u, 1u, top, top - 1, 65535u * 255}) {
      ASSERT_EQ(DareFlexInterval::divide_small(n, d), n / d) << n << " / " << d;
    }
    for (int k = 0; k < 2000; ++k) {
      // A multiple of d that is at most `top`. The quotient changes there, so a rounding error of
      // the multiplication would show on it or on a direct neighbour; base + 1 may pass `top` and
      // is then skipped.
      const uint32_t base = (rng() % (top / d + 1)) * d;
      for (uint32_t n : {base, base ? base - 1 : 0, base + 1})
        if (n <= top) ASSERT_EQ(DareFlexInterval::divide_small(n, d), n / d) << n << " / " << d;
    }
  }
  // Divisor 0 gives 0, so a part with confidence 0 has no length share.
  EXPECT_EQ(DareFlexInterval::divide_small(12345, 0), 0u);
}

TEST(DareFlexInterval, UpdateRows) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = heap.clean_interval(1);
  // The total is split over two parts, 101 / 2 = 50 with the rest dropped. Each length share is 50
  // * 255 / 200 = 63, so the match length is 100 and the other two are 126.
  i->update(0b1100, 101, 200, 7);
  for (int p : {2, 3}) {
    EXPECT_EQ(DareFlexInterval::contribution(i->parts()[p]), 50) << p;
    EXPECT_EQ(DareFlexInterval::length_share(i->parts()[p]), 63) << p;
    EXPECT_EQ(DareFlexInterval::confidence(i->parts()[p]), 200) << p;
    EXPECT_EQ(DareFlexInterval::field_of(i->parts()[p]), 7) << p;
  }
  EXPECT_EQ(i->match_length, 100);
  EXPECT_EQ(i->query_length, 126);
  EXPECT_EQ(i->entry_length, 126);
  EXPECT_EQ(i->parts_mask, 0b1100u);
  EXPECT_EQ(i->fields_mask, uint64_t{1} << 7);

  // 50 for another field is not more than 50: no change.
  i->update(0b100, 50, 255, 9);
  EXPECT_EQ(i->parts()[2], word(7, 200, 50));
  EXPECT_EQ(i->fields_mask, uint64_t{1} << 7);
  // The same field never replaces its own non-zero share, whatever the total.
  i->update(0b100, 5000, 255, 7);
  EXPECT_EQ(i->parts()[2], word(7, 200, 50));
  // Another field with more takes the part; the old share leaves the lengths.
  i->update(0b100, 60, 255, 9);
  EXPECT_EQ(i->parts()[2], word(9, 255, 60));
  EXPECT_EQ(i->match_length, 110);
  // Part 2 gave back 50 and 63 and took 60 and 60 * 255 / 255 = 60, so the match length is 100 -
  // 50 + 60 = 110. Part 3 still holds field 7, which keeps that bit set.
  EXPECT_EQ(i->query_length, 63 + 60);
  EXPECT_EQ(i->fields_mask, (uint64_t{1} << 7) | (uint64_t{1} << 9));
  // An empty part set only rebuilds the fields mask.
  i->fields_mask |= uint64_t{1} << 30;
  i->update(0, 1000, 100, 3);
  EXPECT_EQ(i->fields_mask, (uint64_t{1} << 7) | (uint64_t{1} << 9));
  // The parts leave the pending amortized parts.
  i->pending_amortized = 0b11000;
  i->update(0b10000, 10, 100, 3);
  EXPECT_EQ(i->pending_amortized, 0b1000u);
}

TEST(DareFlexInterval, UpdateKeepsTheWordsBitFields) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = heap.clean_interval(1);
  // 255 x 255 is the largest contribution a bounded weight gives: it fits.
  i->update(1, 255 * 255, 255, 63);
  EXPECT_EQ(i->parts()[0], word(63, 255, 65025));
  // A larger total is held at the 16-bit maximum instead of spilling into the confidence.
  i->update(2, 70000, 10, 5);
  // Without the limit, 70000 = 65536 + 4464 would set bit 16, the lowest bit of the confidence.
  EXPECT_EQ(DareFlexInterval::contribution(i->parts()[1]), 0xFFFF);
  EXPECT_EQ(DareFlexInterval::confidence(i->parts()[1]), 10);
  EXPECT_EQ(DareFlexInterval::field_of(i->parts()[1]), 5);
  // Parts beyond the block's words are ignored.
  DareFlexIntervalHeap small;
  small.set_num_parts(2);
  DareFlexInterval* s = small.clean_interval(1);
  // Part 2 is dropped before the total is divided. Divided first, part 0 would get only 10.
  s->update(0b101, 20, 100, 1);
  EXPECT_EQ(s->parts_mask, 1u);
  EXPECT_EQ(s->match_length, 20) << "the share is split over the parts it has";
}

TEST(DareFlexInterval, FieldsPartsAndAmortizedArrays) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = heap.clean_interval(1);
  i->fields_mask = uint64_t{1} << 40;
  EXPECT_TRUE(i->field_is_hit(40));
  // 8 and 104 are 40 shifted by 32 and 64. A shift done in 32 bits, or one whose count wraps at
  // 64, would take them for field 40.
  EXPECT_FALSE(i->field_is_hit(8));
  EXPECT_FALSE(i->field_is_hit(-1));
  EXPECT_FALSE(i->field_is_hit(104));

  i->parts()[1] = word(4, 100, 11);
  i->parts()[2] = word(5, 100, 12);
  i->parts()[4] = word(4, 100, 13);
  i->parts()[6] = word(4, 100, 14);
  i->parts_mask = 0b0010110 | 0b1000;  // part 3 joined by an estimate, part 6 not joined
  // Bit 0 is set beforehand to show that the call adds to the mask and keeps what is there. The
  // result counts only the parts found, 1 and 4.
  uint64_t parts = 0b1;
  EXPECT_EQ(i->get_parts_for_field(&parts, 64, 4), 2);
  EXPECT_EQ(parts, 0b10011u);
  parts = 0;
  EXPECT_EQ(i->get_parts_for_field(&parts, 2, 4), 1);
  EXPECT_EQ(parts, 0b10u);
  parts = 0;
  // Part 3 has joined but its word is 0, whose field bits also read 0; it must not pass for a hit
  // on field 0.
  EXPECT_EQ(i->get_parts_for_field(&parts, 64, 0), 0) << "an empty word names no field";

  // Covers parts 1 to 6, with part 1 at index 0. It goes by the words alone, so part 6 is found
  // although it has not joined, and entries of other parts keep the -1 set here.
  int out[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(i->extract_amortized_array(out, 1, 6, 4), (uint64_t{1} << 1) | (1u << 4) | (1u << 6));
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{11, -1, -1, 13, -1, 14}));
}

TEST(DareFlexInterval, ScoreAndAcceptance) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = heap.clean_interval(4);
  i->query_length = 1000;
  i->match_length = 400;
  i->entry_length = 900;
  EXPECT_EQ(i->calculate_score(ModelCall::model, 500), 77);
  EXPECT_EQ(i->quality, 77);
  EXPECT_EQ((std::array<int, 3>{ModelCall::q, ModelCall::m, ModelCall::e}),
            (std::array<int, 3>{1000, 400, 900}))
      << "the extra counts only with pending amortized parts";
  i->potential = 30;
  i->calculate_score(ModelCall::model, 500);
  EXPECT_EQ(ModelCall::m, 430);
  i->pending_amortized = 1;
  i->calculate_score(ModelCall::model, 500);
  // The potential 30 and the extra 500 go onto all three lengths: 1000 + 530, 400 + 530 and 900 +
  // 530. They are added for the call only; the stored lengths stay, or the repeated calls would
  // add up.
  EXPECT_EQ((std::array<int, 3>{ModelCall::q, ModelCall::m, ModelCall::e}),
            (std::array<int, 3>{1530, 930, 1430}));

  struct Case {
    uint32_t first, end;
    uint64_t pending;
    int match, threshold;
    bool accepted;
  };
  // The match length must be above the threshold, 400 against 400 is not enough. A pending
  // amortized part makes up for a missing match, but not for an interval without records, whose
  // end is not after its first record.
  const Case cases[] = {{4, 5, 0, 401, 400, true},
                        {4, 5, 0, 400, 400, false},
                        {4, 5, 1, 0, 400, true},
                        {5, 5, 1, 900, 0, false},
                        {6, 5, 0, 900, 0, false}};
  for (const Case& c : cases) {
    i->first_record = c.first;
    i->end_record = c.end;
    i->pending_amortized = c.pending;
    i->match_length = c.match;
    EXPECT_EQ(i->accept_interval(c.threshold), c.accepted)
        << c.first << " " << c.end << " " << c.pending << " " << c.match;
  }
}

TEST(DareFlexInterval, FieldSwapsLookAtSixtyFourParts) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = interval(heap, 10, 12, 180);
  // Longer than the 64 words of a block on purpose: the call below passes 70 parts, and the scan
  // has to stop at 64.
  std::vector<int> part_session(70, 1), field_session(64, 1);
  // Parts 5 and 63 are assigned to field 2 but come from session field 1, so this makes both of
  // them swaps.
  field_session[2] = 4;
  for (int p = 0; p < 64; ++p) i->parts()[p] = word(p == 5 || p == 63 ? 2 : 1, 100, 1);
  part_session[7] = 3;  // assigned to field 1 of session field 1
  i->parts()[8] = 0;    // unassigned parts never swap
  part_session[8] = 9;
  CaptureReporter rep;
  EXPECT_EQ(i->print_field_swaps(&rep, part_session.data(), field_session.data(), 70), 3);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text,
            "Interval from record 10 to record 12 with quality 180 has the following field "
            "swaps: \n Query part 5 from session field 1 is assigned to session field 4\n Query "
            "part 7 from session field 3 is assigned to session field 1\n Query part 63 from "
            "session field 1 is assigned to session field 4\n");
  rep.clear();
  EXPECT_EQ(i->print_field_swaps(&rep, part_session.data(), field_session.data(), 0), 0);
  // Looks at parts 0 to 4 only, and the first swap is at part 5.
  EXPECT_EQ(i->print_field_swaps(&rep, part_session.data(), field_session.data(), 5), 0);
  EXPECT_TRUE(rep.lines.empty()) << "no swap, no line";

  // The heap sums over its buckets from the best down to 1.
  EXPECT_SETUP(heap.add_interval(i));
  DareFlexInterval* j = heap.copy_interval(i);
  j->quality = 0;
  EXPECT_SETUP(heap.add_interval(j));  // quality 0 is not reported
  EXPECT_EQ(heap.print_field_swaps(&rep, part_session.data(), field_session.data(), 64), 3);
}

TEST(DareFlexInterval, VerboseOutputForOneInterval) {
  DareFlexConfig flex(190, 65, 2500, -1);
  DareFlexEvalConfig config(4, 100, &flex);
  config.numQueryParts = 3;
  config.initialize(1);
  config.extraWeight = 5;
  // The expected lines take these lengths apart: 2550 = 2 * 5 * 255 for part 1, and 765 = 3 * 255
  // for part 2, which at quality 180 adds 3 * 180 = 540 to the match.
  config.partLengths = {1275, 2550, 765};
  config.amortizedMask = 1u << 2;
  // Part 0 hits field 1, so of the two mandatory fields only field 3 is reported, with 10200 = 40
  // * 255.
  config.mandatoryMask = (1u << 1) | (1u << 3);
  config.missingPenalty = {0, 2550, 0, 10200};
  config.verboseAmortizedQual = {0, 0, 180, 0};
  config.verboseRecord = 6;
  const char* const fields[] = {"B_ID", "B_NAME", "B_ZIP", "B_CITY"};
  const char* const texts[] = {"anna", "str", "wien"};

  DareFlexIntervalHeap heap;
  DareFlexInterval* i = interval(heap, 5, 8, 100);
  i->parts()[0] = word(1, 200, 50);
  i->parts()[2] = word(2, 100, 300);
  i->parts_mask = 0b101;
  i->fields_mask = 0b110;
  // The report prints the sums and the quality as stored and does not work them out again: the
  // query shares it lists, 63 + 765 + 2550, make 3378, while its sum line says 5000.
  i->query_length = 5000;
  i->match_length = 890;
  i->entry_length = 6000;
  CaptureReporter rep;
  i->verbose_output(&rep, &config, 4, fields, texts, TeraEval::MEAN);
  std::vector<std::string> lines;
  for (const auto& l : rep.lines) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Found an interval from record 5 to record 8 with quality 100\n",
                       "Part 2 'wien' part of an amortized hit on field 'B_ZIP'.\n",
                       "Amortized hit has Amortized quality of 180. Contribution to match "
                       "length: 540 and to query and entry length 765\n",
                       "Part 0 'anna' assigned to field 'B_NAME', match length: 50, query and "
                       "entry length: 63 \n",
                       "Part 1 'str' not assigned to any field, contribution to query length: "
                       "2550 = num characters (2) * extra weight (5) * 255\n",
                       "Mandatory field B_CITY is not hit by any query part, its contribution "
                       "to the entry length: 10200 = weight (40) * 255\n",
                       "Interval properties sum of the above explained values:\n",
                       "query length: 5000, match length : 890 and entry length 6000\n",
                       "MEAN model to calculate final score: quality (100) = (255 * 2 * match "
                       "length (890))  / (query length (5000) + entry length (6000))\n"}));

  // Only the interval holding the verbose record explains itself.
  rep.clear();
  // The end is exclusive, so 8 is the first record outside the interval from 5 to 8.
  config.verboseRecord = 8;
  i->verbose_output(&rep, &config, 4, fields, texts, TeraEval::MEAN);
  EXPECT_TRUE(rep.lines.empty());
  // The heap's report walks its buckets.
  config.verboseRecord = 5;
  EXPECT_SETUP(heap.add_interval(i));
  heap.verbose_output(&rep, &config, 4, fields, texts, TeraEval::MEAN);
  EXPECT_EQ(rep.lines.size(), 9u);
}

// ---- the three lengths against a plain model ----

// The interval as plain values, changed by the rules of each operation.
struct PlainInterval {
  struct Word {
    int field = 0, confidence = 0, contribution = 0;
    // Matches a non-zero packed word. An update stores a share only if it is larger than the one
    // there, so an assigned part has at least 1 as its contribution, even for field 0 with
    // confidence 0.
    bool assigned() const { return field || confidence || contribution; }
  };
  long q = 0, m = 0, e = 0;
  int potential = 0;
  uint64_t parts = 0, fields = 0, pending = 0;
  std::array<Word, 64> words{};

  // Scales the contribution up to what it would be at confidence 255, with the rest dropped.
  static int share(const Word& w) { return w.confidence ? w.contribution * 255 / w.confidence : 0; }

  void update(uint64_t mask, int total, int confidence, int field) {
    int n = 0;
    for (int p = 0; p < 64; ++p) n += mask >> p & 1;
    if (n) {
      const int g = total / n;
      for (int p = 0; p < 64; ++p) {
        if (!(mask >> p & 1)) continue;
        Word& w = words[p];
        const bool free_or_other = w.field != field || w.contribution == 0;
        if (!free_or_other || g <= w.contribution) continue;
        // The old share has to leave before the word is overwritten, because share() reads it from
        // the word.
        q -= share(w);
        e -= share(w);
        m -= w.contribution;
        w = {field, confidence, g};
        q += share(w);
        e += share(w);
        m += g;
      }
    }
    // The whole mask joins, also parts whose new share was too small to be taken.
    parts |= mask;
    pending &= ~mask;
    // Rebuilt from the words alone, so bits set by an amortized hit, a region or an empty field
    // are lost here unless a joined part's word names the field.
    fields = 0;
    for (int p = 0; p < 64; ++p)
      if ((parts >> p & 1) && words[p].assigned()) fields |= uint64_t{1} << words[p].field;
  }
  void update_amortized(uint64_t mask, int weight, int quality, int field) {
    // No word is written, so a repeated call adds its lengths again, and remove_potentials still
    // sees these parts as unassigned.
    q += 255 * weight;
    m += quality * weight;
    e += 255 * weight;
    parts |= mask;
    pending &= ~mask;  // the exact value replaces the estimate
    fields |= uint64_t{1} << field;
  }
  void update_region(int length, int match, int field) {
    // A region changes neither words nor joined parts, so nothing can replace its lengths later.
    fields |= uint64_t{1} << field;
    q += length;
    m += match;
    e += length;
  }
  void remove_potentials(int n, const std::vector<int>& lengths, const std::vector<int>& pots) {
    // An unassigned part with a potential puts its full length into the query length; the entry
    // length stays. Only the total is cleared, not the per-part values, so a second call adds the
    // lengths again.
    for (int p = 0; p < n; ++p)
      if (!words[p].assigned() && pots[p] > 0) q += lengths[p];
    potential = 0;
  }
  void penalties(const std::vector<int>& pen, uint64_t check, uint64_t always,
                 const std::vector<std::vector<bool>>& empty, uint32_t record) {
    for (int f = 0; f < static_cast<int>(pen.size()); ++f) {
      const uint64_t b = uint64_t{1} << f;
      if (!(check & b) || (fields & b) || pen[f] == 0) continue;
      // A field that is empty at this record is marked as hit instead of charged, unless `always`
      // names it. The mark makes the next call skip it, while a charged field stays unmarked and
      // is charged again.
      if (!(always & b) && empty[f][record])
        fields |= b;
      else
        e += pen[f];
    }
  }
};

TEST(DareFlexInterval, LengthsFollowThePlainModel) {
  constexpr int kFields = 5;
  constexpr int kRecords = 8;
  std::mt19937 rng(102);
  // Fields whose value is empty at some records.
  std::vector<field_test::Built> built;
  // Records count from 1, so each row has one entry more and entry 0 is not used.
  std::vector<std::vector<bool>> empty(kFields, std::vector<bool>(kRecords + 1, false));
  // Plain pointers; `built` owns the fields and has to live as long as the base that uses them.
  std::vector<DastBaseField*> fields;
  for (int f = 0; f < kFields; ++f) {
    std::vector<std::string> values;
    for (int r = 1; r <= kRecords; ++r) {
      const bool is_empty = rng() % 3 == 0;
      empty[f][r] = is_empty;
      values.push_back(is_empty ? "" : "v" + std::to_string(r % 3));
    }
    field_test::Shape shape;
    shape.name = "f" + std::to_string(f);
    built.push_back(field_test::build(values, shape));
    fields.push_back(built.back().field.get());
  }
  StubBase base(fields);
  // Checks the test data first, so that a later difference in the penalties points to the
  // interval.
  for (int f = 0; f < kFields; ++f)
    for (int r = 1; r <= kRecords; ++r)
      ASSERT_EQ(fields[f]->is_empty_string(r), empty[f][r]) << f << " " << r;

  DareFlexIntervalHeap heap;
  for (int round = 0; round < 300; ++round) {
    const int parts = 1 + static_cast<int>(rng() % 12);
    const uint32_t record = 1 + rng() % kRecords;
    DareFlexInterval* iv = heap.clean_interval(record);
    PlainInterval model;
    iv->potential = model.potential = static_cast<int>(rng() % 3000);
    iv->pending_amortized = model.pending = rng() & ((uint64_t{1} << parts) - 1);
    std::vector<int> lengths(parts), pots(parts), pen(kFields);
    for (int p = 0; p < parts; ++p) {
      lengths[p] = 255 * static_cast<int>(1 + rng() % 20);
      pots[p] = rng() % 2 ? static_cast<int>(rng() % 5000) : 0;
    }
    for (int f = 0; f < kFields; ++f) pen[f] = rng() % 3 ? 255 * static_cast<int>(rng() % 60) : 0;
    std::string trail;
    for (int step = 0; step < 40; ++step) {
      const int op = static_cast<int>(rng() % 10);
      // Two draws combined leave each part in with a chance of one quarter. With few parts the
      // mask is often empty, which covers the update that only rebuilds the fields.
      const uint64_t mask = rng() & rng() & ((uint64_t{1} << parts) - 1);
      const int field = static_cast<int>(rng() % kFields);
      trail += " " + std::to_string(op);
      if (op < 5) {
        // Stays below 65535, because the model does not have the 16-bit limit on a contribution.
        const int total = static_cast<int>(rng() % 60000);
        const int conf = static_cast<int>(rng() % 256);
        iv->update(mask, total, conf, field);
        model.update(mask, total, conf, field);
      } else if (op == 5) {
        const int w = static_cast<int>(rng() % 256), q = static_cast<int>(rng() % 256);
        iv->update_amortized(mask, w, q, field);
        model.update_amortized(mask, w, q, field);
      } else if (op == 6) {
        const int length = static_cast<int>(rng() % 4000), match = static_cast<int>(rng() % 4000);
        iv->update_region(length, match, field);
        model.update_region(length, match, field);
      } else if (op == 7) {
        iv->remove_potentials(parts, lengths.data(), pots.data());
        model.remove_potentials(parts, lengths, pots);
      } else if (op == 8) {
        const uint64_t check = rng() & 0x1F, always = rng() & 0x1F;
        iv->add_missing_field_penalties(pen.data(), kFields, check, always, &base);
        model.penalties(pen, check, always, empty, record);
      } else {
        const uint64_t always = rng() & 0x1F;
        iv->add_missing_field_penalties_region(pen.data(), kFields, always, &base);
        // The region call takes no mask of fields to check, so the model checks all of them.
        model.penalties(pen, ~uint64_t{0}, always, empty, record);
      }
      ASSERT_EQ(iv->query_length, model.q) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->match_length, model.m) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->entry_length, model.e) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->potential, model.potential) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->parts_mask, model.parts) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->fields_mask, model.fields) << "round " << round << ":" << trail;
      ASSERT_EQ(iv->pending_amortized, model.pending) << "round " << round << ":" << trail;
      for (int p = 0; p < parts; ++p) {
        const PlainInterval::Word& w = model.words[p];
        // Compares the packed word, so a wrong field or confidence shows even where the three
        // lengths agree.
        ASSERT_EQ(iv->parts()[p], word(w.field, w.confidence, w.contribution))
            << "round " << round << " part " << p << ":" << trail;
      }
    }
  }
}

// Without a base every checked field that is not hit pays its penalty.
TEST(DareFlexInterval, PenaltiesWithoutBase) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* i = heap.clean_interval(1);
  const int pen[3] = {100, 0, 300};
  i->fields_mask = 0b10;
  i->add_missing_field_penalties(pen, 3, 0b111, 0, nullptr);
  EXPECT_EQ(i->entry_length, 400);
  EXPECT_EQ(i->fields_mask, 0b10u);
  // Field 0 pays its 100 a second time, since a charged field is not marked. Field 2 lies past the
  // count of 1 and adds nothing.
  i->add_missing_field_penalties(pen, 1, 0b111, 0, nullptr);
  EXPECT_EQ(i->entry_length, 500) << "only fields below the count";
}

}  // namespace
