// The result object and its iterators read what the kernel's result holds, answer fixed values
// when there is nothing to read, and never read a result the object no longer holds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "pellimar/pl_session_result.h"
#include "testing/dare_results.h"
#include "testing/succeeded.h"

namespace {

using dare_test::Cand;
using dare_test::Sugg;

// Three fields, three suggestions (the second without strings, the third with infos and field
// qualities), candidates on fields 0 and 2, statuses with modes.
std::unique_ptr<DastResult> filled() {
  // Each inner brace is one suggestion: its index, its quality and one string for each field. The
  // tests read them back in this order, so the first answers 7, 250 and "john". The field marked
  // kMissing still belongs to a suggestion that has strings, and reads as "".
  auto r = dare_test::make_result(3, {{7, 250, {"john", "doe", ""}},
                                      {9, 200, {}},
                                      {12, 180, {"jon", dare_test::kMissing, "berlin"}}});
  // A bare record of three fields takes the place of the one just made, so this suggestion keeps
  // index 9 but has no strings at all: has_strings answers 0 and sg[0] is nullptr.
  r->get_sugg(1)->delete_rep();
  r->get_sugg(1)->record = new DastRecord(3);
  DastRecord* third = r->get_sugg(2)->get_record();
  // Only fields 0 and 2 get a quality. Field 1 then reads 0 and not -1, because the record as a
  // whole does carry qualities.
  EXPECT_SETUP(third->set_quality(0, 255));
  EXPECT_SETUP(third->set_quality(2, 90));
  EXPECT_SETUP(third->set_field_info(1, "second"));
  third->set_record_info("from the increment");
  dare_test::set_cands(r.get(), 0,
                       {{"john", 255, DastStatus::GREEN, 4},
                        {"jon", 200, DastStatus::GREY, 2},
                        {"johan", 150, DastStatus::ORANGE, 1}});
  dare_test::set_cands(r.get(), 2, {{"berlin", 240, DastStatus::RED, 9}});
  DastStatus* status = dast_array_new<DastStatus>(3);
  const char* names[] = {"FIRST", "LAST", "CITY"};
  // These are the kernel's values; the status iterator answers a character for each: 4 reads as
  // '?', 2 as '!' and -1 as a blank.
  const int8_t modes[] = {4, 2, -1};
  for (int f = 0; f < 3; ++f) {
    status[f].field_name = r->get_arena()->attach(names[f]);
    // Every number differs from field to field, so an iterator that stayed on the wrong entry
    // would show. Field 1 gets status 4, 20 records, best quality 201 and weight 51.
    status[f].status = f + 3;
    status[f].string = r->get_arena()->attach(names[f]);
    status[f].num_records = 10u * static_cast<unsigned>(f + 1);
    status[f].mode = modes[f];
    status[f].best_qual = static_cast<uint8_t>(200 + f);
    status[f].weight = 50u + static_cast<unsigned>(f);
  }
  EXPECT_SETUP(r->set_status(3, status));
  // Field 0 becomes the focus field, the one that get_alternative reads when it is called without
  // a field.
  r->set_alt_field(0);
  r->set_category(DastResult::SUGGEST);
  r->set_reason("close enough");
  r->set_size_context(40);
  r->set_can_undo(1);
  return r;
}

// An object without a result answers -1 for its counts, where one with a result answers 0 for a
// field without candidates. The flags and the category stay 0 and the texts are "", never nullptr.
TEST(PlcppResult, EmptyObjectAnswersTheEmptyColumn) {
  PellimarSessionResult empty;
  const std::vector<std::pair<const char*, std::function<int()>>> ints = {
      {"get_size_context", [&] { return empty.get_size_context(); }},
      {"get_num_fields", [&] { return empty.get_num_fields(); }},
      {"get_num_alts(-1)", [&] { return empty.get_num_alts(-1); }},
      {"get_num_alts(0)", [&] { return empty.get_num_alts(0); }},
      {"get_num_suggs", [&] { return empty.get_num_suggs(); }},
      {"get_max_suggs", [&] { return empty.get_max_suggs(); }},
      {"get_alt_field", [&] { return empty.get_alt_field(); }},
  };
  for (const auto& [what, call] : ints) EXPECT_EQ(call(), -1) << what;
  EXPECT_EQ(empty.can_undo(), 0);
  EXPECT_EQ(empty.can_redo(), 0);
  EXPECT_EQ(empty.get_category(), 0);
  EXPECT_STREQ(empty.get_reason(), "");
  EXPECT_STREQ(empty.get_rule(), "");

  // Positioning fails and leaves the iterators as they were.
  PellimarSessionResult full;
  // The object takes over the result, and the three iterators are then moved off their first
  // entry. Had a refused call set one back to rank 0, the checks at the end would see it.
  ASSERT_EQ(full.init(filled()), 0);
  PellimarSuggestion sg(&full);
  ASSERT_EQ(full.get_suggestion(&sg, 2), 0);
  PellimarStatus st(&full);
  ASSERT_EQ(full.get_field_status(&st, 1), 0);
  PellimarAlternative alt(&full);
  ASSERT_EQ(full.get_alternative(&alt, 1), 0);
  EXPECT_EQ(empty.get_suggestion(&sg, 0), -1);
  EXPECT_EQ(empty.get_field_status(&st, 0), -1);
  EXPECT_EQ(empty.get_alternative(&alt, 0), -1);
  EXPECT_EQ(empty.get_alternative(&alt, 0, 0), -1);
  EXPECT_EQ(sg.get_rank(), 2);
  EXPECT_EQ(sg.get_quality(), 180);
  EXPECT_EQ(st.get_rank(), 1);
  EXPECT_STREQ(st.get_field_name(), "LAST");
  EXPECT_EQ(alt.get_rank(), 1);
  EXPECT_STREQ(alt.get_rep(), "jon");
}

// With no entry, the has_ calls answer -1, which a caller can tell from the 0 of an entry that
// lacks the part. Strings are nullptr here, while an entry without an info answers "".
TEST(PlcppResult, IteratorsWithoutEntryAnswerTheNoneColumn) {
  PellimarSessionResult empty;
  PellimarSuggestion sg(&empty);
  EXPECT_EQ(sg[0], nullptr);
  EXPECT_EQ(sg.get_idx(), -1);
  EXPECT_EQ(sg.get_quality(), -1);
  EXPECT_EQ(sg.get_field_quality(0), -1);
  EXPECT_EQ(sg.get_record_info(), nullptr);
  EXPECT_EQ(sg.get_field_info(0), nullptr);
  EXPECT_EQ(sg.has_strings(), -1);
  EXPECT_EQ(sg.has_qualities(), -1);
  EXPECT_EQ(sg.has_field_infos(), -1);
  EXPECT_EQ(sg.has_record_info(), -1);
  EXPECT_EQ(sg.get_num_strings(), -1);
  EXPECT_EQ(sg.go_next(), -1);  // an empty object has nothing to step to

  PellimarAlternative alt(&empty);
  EXPECT_EQ(alt.get_rank(), 0);
  EXPECT_EQ(alt.get_rep(), nullptr);
  EXPECT_EQ(alt.get_quality(), -1);
  EXPECT_EQ(alt.get_num_hits(), -1);
  EXPECT_EQ(alt.get_context_status(), 1);

  PellimarStatus st(&empty);
  EXPECT_EQ(st.go_next(), -1);
  EXPECT_EQ(st.get_rank(), 0);  // did not move
  EXPECT_EQ(st.get_field_name(), nullptr);
  EXPECT_EQ(st.get_string(), nullptr);
  EXPECT_EQ(st.get_status(), 0);
  EXPECT_EQ(st.get_mode(), -1);
  EXPECT_EQ(st.num_records(), -1);
  EXPECT_EQ(st.get_best_qual(), -1);
  EXPECT_EQ(st.get_weight(), -1);
}

// Walks the data of filled() through each iterator, including the steps off both ends.
TEST(PlcppResult, IteratorsReadTheKernelsEntries) {
  PellimarSessionResult r;
  ASSERT_EQ(r.init(filled()), 0);
  EXPECT_EQ(r.get_num_fields(), 3);
  EXPECT_EQ(r.get_num_suggs(), 3);
  EXPECT_EQ(r.get_size_context(), 40);
  EXPECT_EQ(r.get_category(), 2);
  EXPECT_STREQ(r.get_reason(), "close enough");
  EXPECT_STREQ(r.get_rule(), "");
  EXPECT_EQ(r.can_undo(), 1);
  EXPECT_EQ(r.get_alt_field(), 0);
  EXPECT_EQ(r.get_num_alts(-1), 0);
  EXPECT_EQ(r.get_num_alts(0), 3);
  // Field 1 has no candidates and field 3 does not exist; both answer 0, as -1 is kept for an
  // object without a result.
  EXPECT_EQ(r.get_num_alts(1), 0);
  EXPECT_EQ(r.get_num_alts(3), 0);

  PellimarSuggestion sg(&r);
  // A new iterator already stands on the first entry, so it can be read before any positioning
  // call.
  EXPECT_EQ(sg.get_idx(), 7);
  EXPECT_EQ(sg.get_quality(), 250);
  EXPECT_STREQ(sg[0], "john");
  EXPECT_STREQ(sg[2], "");
  // nullptr marks a field outside 0 to 2, whereas field 2 above is a real field that holds an
  // empty string.
  EXPECT_EQ(sg[3], nullptr);
  EXPECT_EQ(sg[-1], nullptr);
  EXPECT_EQ(sg.has_strings(), 1);
  EXPECT_EQ(sg.has_qualities(), 0);
  EXPECT_EQ(sg.get_field_quality(0), -1);  // the result carries no field qualities here
  EXPECT_STREQ(sg.get_record_info(), "");
  EXPECT_EQ(sg.has_record_info(), 0);
  EXPECT_STREQ(sg.get_field_info(0), "");
  EXPECT_EQ(sg.get_field_info(3), nullptr);
  EXPECT_EQ(sg.get_num_strings(), 3);

  ASSERT_EQ(sg.go_next(), 0);
  EXPECT_EQ(sg.get_idx(), 9);
  EXPECT_EQ(sg[0], nullptr);  // a record without strings
  EXPECT_EQ(sg.has_strings(), 0);

  // The copy has a position of its own: it stays on index 9 while sg steps on to the third
  // suggestion.
  PellimarSuggestion kept(&sg);
  ASSERT_EQ(sg.go_next(), 0);
  EXPECT_EQ(kept.get_idx(), 9);
  EXPECT_STREQ(sg[1], "");
  EXPECT_EQ(sg.get_field_quality(0), 255);
  EXPECT_EQ(sg.get_field_quality(1), 0);
  EXPECT_EQ(sg.get_field_quality(2), 90);
  EXPECT_EQ(sg.get_field_quality(3), -1);  // outside the fields: checked
  EXPECT_EQ(sg.get_field_quality(-1), -1);
  EXPECT_STREQ(sg.get_field_info(1), "second");
  EXPECT_EQ(sg.has_field_infos(), 1);
  EXPECT_STREQ(sg.get_record_info(), "from the increment");
  EXPECT_EQ(sg.has_record_info(), 1);
  // The step off the end fails but still moves the rank from 2 to 3, so the old entry can no
  // longer be read. An empty object's iterator stays at 0 instead.
  EXPECT_EQ(sg.go_next(), -1);
  EXPECT_EQ(sg.get_rank(), 3);
  EXPECT_EQ(sg.get_quality(), -1);

  // Past the end: no entry, rank = index.
  EXPECT_EQ(r.get_suggestion(&sg, r.get_num_suggs()), -1);
  EXPECT_EQ(sg.get_rank(), 3);
  EXPECT_EQ(sg.get_quality(), -1);
  EXPECT_EQ(r.get_suggestion(&sg, -1), -1);

  // Context status: kernel 4 gives 3, 2 gives 2, every other 1.
  PellimarAlternative alt(&r);
  const std::vector<std::tuple<int, int, std::string, int, int>> alts = {{0, 0, "john", 255, 3},
                                                                         {0, 1, "jon", 200, 2},
                                                                         {0, 2, "johan", 150, 1},
                                                                         {2, 0, "berlin", 240, 1}};
  for (const auto& [field, index, rep, quality, status] : alts) {
    ASSERT_EQ(r.get_alternative(&alt, field, index), 0) << rep;
    EXPECT_EQ(alt.get_rank(), index);
    EXPECT_EQ(alt.get_rep(), rep);
    EXPECT_EQ(alt.get_quality(), quality);
    EXPECT_EQ(alt.get_context_status(), status) << rep;
  }
  // The focus field has candidates 0 to 2. Unlike the same call on an empty object, this refusal
  // does move the iterator, to rank 3 without an entry.
  EXPECT_EQ(r.get_alternative(&alt, 3), -1);
  EXPECT_EQ(alt.get_rank(), 3);
  EXPECT_EQ(alt.get_context_status(), 1);
  // Index 0 is refused too when the field named has no candidates.
  EXPECT_EQ(r.get_alternative(&alt, 1, 0), -1);
  ASSERT_EQ(r.get_alternative(&alt, 1), 0);  // the focus field's
  EXPECT_EQ(alt.get_num_hits(), 2);

  PellimarStatus st(&r);
  std::vector<std::string> seen;
  std::vector<int> modes;
  // The body runs before the first step because the iterator starts on entry 0; a while loop on
  // go_next would skip "FIRST".
  do {
    seen.push_back(std::string(st.get_field_name()) + ":" + std::to_string(st.get_status()) + ":" +
                   std::to_string(st.num_records()) + ":" + std::to_string(st.get_best_qual()) +
                   ":" + std::to_string(st.get_weight()));
    modes.push_back(st.get_mode());
  } while (st.go_next() == 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"FIRST:3:10:200:50", "LAST:4:20:201:51",
                                            "CITY:5:30:202:52"}));
  EXPECT_EQ(modes, (std::vector<int>{'?', '!', ' '}));
  EXPECT_EQ(st.get_rank(), 3);
  // Stepping again from past the end changes nothing, so the rank never grows beyond the number of
  // fields.
  EXPECT_EQ(st.go_next(), -1);
  EXPECT_EQ(st.get_rank(), 3);
}

TEST(PlcppResult, ReplacedResultIsNeverReadThroughOldIterators) {
  // Under ASan an iterator that kept reading the first result would touch freed memory.
  PellimarSessionResult r;
  ASSERT_EQ(r.init(filled()), 0);
  PellimarSuggestion sg(&r);
  PellimarStatus st(&r);
  PellimarAlternative alt(&r);
  ASSERT_EQ(sg.get_idx(), 7);
  // The new result has an entry at rank 0, yet the old iterators answer as if they had none: they
  // do not slip over to index 5 until they are positioned again.
  ASSERT_EQ(r.init(dare_test::make_result(3, {{5, 100, {"a", "b", "c"}}})), 0);
  EXPECT_EQ(sg.get_idx(), -1);
  EXPECT_EQ(st.get_field_name(), nullptr);
  EXPECT_EQ(alt.get_rep(), nullptr);
  // Positioned again, they read the new result.
  ASSERT_EQ(r.get_suggestion(&sg, 0), 0);
  EXPECT_EQ(sg.get_idx(), 5);

  // The caller now owns the result and keeps it alive, but the iterator still loses its entry,
  // since what counts is whether the object holds the result.
  std::unique_ptr<DastResult> taken = r.release();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(r.get_num_suggs(), -1);
  EXPECT_EQ(sg.get_idx(), -1);
  // A null result is accepted with 0 and leaves the object empty, so a 0 from init does not mean
  // that there is something to read.
  EXPECT_EQ(r.init(nullptr), 0);
  EXPECT_EQ(r.get_num_fields(), -1);
}

TEST(PlcppResult, MovesCarryTheResultAndLeaveOldIteratorsWithoutEntry) {
  // A vector has to move its elements when it grows; a move that cannot throw means growth cannot
  // fail with half of them moved. Copying is ruled out because one object alone owns a result.
  static_assert(std::is_nothrow_move_constructible_v<PellimarSessionResult>);
  static_assert(!std::is_copy_constructible_v<PellimarSessionResult>);
  // Under ASan a moved-from object that still deleted its result would free it twice.
  std::vector<PellimarSessionResult> held;
  for (uint32_t i = 0; i < 20; ++i) {  // grown past its capacity: every element moves
    held.emplace_back();
    ASSERT_EQ(held.back().init(dare_test::make_result(3, {{i, 100, {"a", "b", "c"}}})), 0);
  }
  // Element i must still hold the result made with index i, whatever number of moves it went
  // through.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(PellimarSuggestion(&held[i]).get_idx(), i);

  PellimarSessionResult source;
  ASSERT_EQ(source.init(filled()), 0);
  // An iterator is tied to the object it was made over and does not follow the result: after the
  // move it answers -1, and only a new iterator over the target reads 7.
  PellimarSuggestion over_source(&source);
  ASSERT_EQ(over_source.get_idx(), 7);
  PellimarSessionResult moved(std::move(source));
  EXPECT_EQ(source.get_num_suggs(), -1);  // NOLINT(bugprone-use-after-move): empty by contract
  EXPECT_EQ(over_source.get_idx(), -1);
  EXPECT_EQ(PellimarSuggestion(&moved).get_idx(), 7);

  PellimarSuggestion over_target(&held[0]);
  // Index 0 is a real entry here, so the -1 after the assignment shows that the iterator lost it.
  ASSERT_EQ(over_target.get_idx(), 0);
  held[0] = std::move(moved);  // the target's own result is deleted
  EXPECT_EQ(over_target.get_idx(), -1);
  EXPECT_EQ(PellimarSuggestion(&held[0]).get_idx(), 7);
  EXPECT_EQ(moved.get_num_suggs(), -1);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
