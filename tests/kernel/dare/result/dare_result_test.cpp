// The session result model: construction, deep copies, filling, accessors and their bad
// indexes.
#include "kernel/dare/result/dare_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/dare/result/dare_result_array.h"
#include "testing/capture_reporter.h"
#include "testing/dare_results.h"
#include "testing/succeeded.h"

using dare_test::Cand;
using dare_test::cands_of;
using dare_test::make_result;
using dare_test::Sugg;
using dare_test::suggs_of;

namespace {

// Builds small DastResult objects in memory and checks them through their own accessors.
// make_result turns a list of Sugg values into a result, while suggs_of and cands_of read one back
// as plain values, so a whole state can be compared with ==. The tests go from a fresh result
// through copies, field candidates and single suggestions to a table of calls with bad indexes.
// CaptureDefault collects the messages written while it is in scope, so a test can check that a
// warning came or stayed away. five_suggs supplies rows whose id, quality and texts all differ,
// which makes a misplaced row visible.
std::vector<Sugg> five_suggs() {
  return {{1, 250, {"a1", "b1", "c1"}},
          {2, 240, {"a2", "b2", "c2"}},
          {3, 230, {"a3", "b3", "c3"}},
          {4, 220, {"a4", "b4", "c4"}},
          {5, 210, {"a5", "b5", "c5"}}};
}

}  // namespace

// The four constructor arguments are field count, minimum confidence, maximum distance and
// suggestion limit. They are all different here, so two of them swapped would show in the last
// checks.
TEST(DastResultModel, NewResultHasTheDefaults) {
  DastResult result(3, 190, 20, 10);
  EXPECT_STREQ(result.get_reason(), "ALL_OK");
  EXPECT_EQ(result.get_category(), 0);
  EXPECT_STREQ(result.get_category_name(), "NONE");
  EXPECT_STREQ(result.get_rule(), "");
  // A fresh result answers -1, which keeps it apart from a context that really holds 0 records.
  EXPECT_EQ(result.get_size_context(), -1);
  EXPECT_EQ(result.get_alt_field(), 0);
  EXPECT_EQ(result.get_num_suggs(), 0);
  EXPECT_EQ(result.get_can_undo(), 1);
  EXPECT_EQ(result.get_can_redo(), 1);
  EXPECT_EQ(result.get_num_fields(), 3);
  EXPECT_EQ(result.get_min_conf(), 190);
  EXPECT_EQ(result.get_max_dist(), 20);
  EXPECT_EQ(result.get_sugg_limit(), 10);
  // Each field has its status entry right after construction, before any candidates are set. Its
  // weight starts at 1 while the other numbers start at 0.
  for (int f = 0; f < 3; ++f) {
    const DastStatus* st = result.get_field_status(f);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->weight, 1u);
    EXPECT_EQ(st->status, 0);
    EXPECT_EQ(st->num_records, 0u);
    EXPECT_STREQ(st->get_field_name(), "");
    EXPECT_EQ(result.get_num_alts(f), 0);
    EXPECT_EQ(result.get_alt_sort(f), 0);
  }
}

// The field count is one byte: a larger one is refused rather than wrapped.
TEST(DastResultModel, FieldCountBeyondOneByteIsRefused) {
  // 255 is the largest count that fits. Wrapped into a byte, 256 would become 0 and -1 would
  // become 255, so both ends are tried.
  EXPECT_THROW(DastResult(256, 0, 0, 0), AceException);
  EXPECT_THROW(DastResult(-1, 0, 0, 0), AceException);
  DastResult result(2, 0, 0, 0);
  DastStatus* many = dast_array_new<DastStatus>(256);
  // A refused array stays with the caller, which is why the test deletes it itself below. The
  // result keeps its two fields.
  EXPECT_EQ(result.set_status(256, many), -1);
  EXPECT_EQ(result.get_num_fields(), 2);
  dast_array_delete(many);
  // A smaller status array takes the per-field arrays along.
  dare_test::set_cands(&result, 1, {{"x", 200, 4, 1}});
  // With a return of 0 the array belongs to the result, so nothing here deletes it, unlike the
  // refused one above.
  EXPECT_EQ(result.set_status(1, dast_array_new<DastStatus>(1)), 0);
  EXPECT_EQ(result.get_num_fields(), 1);
  // Field 1 held a candidate a moment ago. With one field left, index 1 is out of range and must
  // count as 0 instead of reaching the old entry.
  EXPECT_EQ(result.get_num_alts(1), 0);
  EXPECT_EQ(result.set_status(3, dast_array_new<DastStatus>(3)), 0);
  // Growing from one field to three must give the added fields empty candidate lists.
  EXPECT_EQ(result.get_num_alts(2), 0);
  EXPECT_EQ(result.get_field_status(2)->weight, 1u);
}

// A name must match as a whole, without regard to case: "CONFIRM" gives 4, but "conf" and
// "confirms" give 0. Unknown, empty and null names also give 0, the value of "none", so a caller
// cannot tell a misspelt name from "none" by the answer.
TEST(DastResultModel, CategoriesByName) {
  struct Case {
    const char* name;
    int category;
  };
  const Case cases[] = {{"confirm", 4},  {"CONFIRM", 4}, {"Sample", 1}, {"exact", 6}, {"none", 0},
                        {"confirms", 0}, {"conf", 0},    {"", 0},       {nullptr, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DastResult::get_category(c.name), c.category) << (c.name ? c.name : "null");
  DastResult result(1, 0, 0, 0);
  // No category has the number 9, so the lookup of its name falls back to "NONE", as it does for
  // -1 below.
  result.set_category(9);
  EXPECT_STREQ(result.get_category_name(), "NONE");
  result.set_category(DastResult::MATCH);
  EXPECT_STREQ(result.get_category_name(), "MATCH");
  EXPECT_STREQ(DastResult::get_category_name(-1), "NONE");
}

TEST(DastResultModel, RangeCopyOwnsItsRecordsAndStrings) {
  auto source = make_result(3, five_suggs());
  source->set_reason("MULTIPLE");
  source->set_rule("r7");
  source->set_category(DastResult::SUGGEST);
  source->set_size_context(42);
  EXPECT_SETUP(source->set_alt_sort(1, -2));
  // Index 3 lies inside the range copied below, which starts at 2, so the copy has to report
  // itself as delayed.
  source->get_sugg(3)->delayed = 1;
  dare_test::set_cands(source.get(), 1, {{"berlin", 230, 4, 3}, {"bern", 200, 3, 1}});
  EXPECT_SETUP(source->set_status_string(0, "query"));
  // The name is put into the source's own arena. It goes away with the source, so a copy that took
  // over only the pointer would fail the name check below.
  source->get_field_status(0)->field_name = source->get_arena()->attach("NAME");
  // The expected rows are read before the source is destroyed. They are plain values and outlive
  // it.
  const std::vector<Sugg> all = suggs_of(*source);

  // An end of -1 means up to the last suggestion, so starting at 2 leaves the rows with ids 3, 4
  // and 5.
  auto copy = std::make_unique<DastResult>(*source, 2, -1);
  source.reset();  // everything of the copy must be its own
  std::vector<Sugg> expected(all.begin() + 2, all.end());
  EXPECT_EQ(suggs_of(*copy), expected) << dare_test::describe(suggs_of(*copy));
  // The maximum is carried over from the source as 5, although the copy holds three rows.
  EXPECT_EQ(copy->get_max_suggs(), 5);
  EXPECT_STREQ(copy->get_reason(), "MULTIPLE");
  EXPECT_STREQ(copy->get_rule(), "r7");
  EXPECT_EQ(copy->get_category(), DastResult::SUGGEST);
  EXPECT_EQ(copy->get_size_context(), 42);
  EXPECT_EQ(copy->get_alt_sort(1), -2);
  EXPECT_EQ(copy->is_delayed(), 1);
  EXPECT_EQ(cands_of(*copy, 1), (std::vector<Cand>{{"berlin", 230, 4, 3}, {"bern", 200, 3, 1}}));
  EXPECT_STREQ(copy->get_field_status(0)->get_string(), "query");
  EXPECT_STREQ(copy->get_field_status(0)->get_field_name(), "NAME");
  // The best quality is the larger one of the two candidates, 230 against 200.
  EXPECT_EQ(copy->get_field_status(1)->best_qual, 230);
}

TEST(DastResultModel, CopyRanges) {
  struct Case {
    int from, to;
    std::vector<uint32_t> ids;
    bool warns;
  };
  // The range includes from and excludes to: -3 to 2 starts at 0 and gives ids 1 and 2. An end
  // beyond the last row, such as 99, is cut to the count, and an end before the start gives an
  // empty copy. Starting at 5, exactly the count, is still a quiet empty range; only 6 lies beyond
  // it and warns.
  const Case cases[] = {{0, -1, {1, 2, 3, 4, 5}, false},
                        {-3, 2, {1, 2}, false},
                        {1, 99, {2, 3, 4, 5}, false},
                        {3, 2, {}, false},
                        {5, -1, {}, false},
                        {6, -1, {}, true}};
  auto source = make_result(3, five_suggs());
  for (const Case& c : cases) {
    CaptureDefault capture;
    DastResult copy(*source, c.from, c.to);
    std::vector<uint32_t> ids;
    for (const Sugg& s : suggs_of(copy)) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << c.from << ".." << c.to;
    // The comparison with c.warns works both ways: the message must appear for the last case and
    // must be absent for the others.
    EXPECT_EQ(capture.all().find("Invalid range while copying suggestions. From value 6 is "
                                 "greater than the number of records 5") != std::string::npos,
              c.warns)
        << capture.all();
  }
}

TEST(DastResultModel, CopyingSuggestionsAcrossFieldCountsWarns) {
  auto source = make_result(3, five_suggs());
  auto target = make_result(2, {{9, 200, {"x", "y"}}});
  CaptureDefault capture;
  // The source has three fields and the target two. The call must refuse before it touches the
  // target, whose single row is compared afterwards.
  EXPECT_EQ(target->copy_suggs(source.get(), 0, -1), -1);
  EXPECT_NE(capture.all().find("Incompatible number of fields while trying to copy suggestions"),
            std::string::npos);
  EXPECT_EQ(suggs_of(*target), (std::vector<Sugg>{{9, 200, {"x", "y"}}}));
}

TEST(DastResultModel, SuggestionCopy) {
  auto source = make_result(2, {{7, 210, {"a", "b"}}});
  DastSuggestion s;
  EXPECT_EQ(s.copy(nullptr), -1);
  DastSuggestion bare;
  // A suggestion that was given no record cannot be copied from, and the call answers -1 just as
  // for null.
  EXPECT_EQ(s.copy(&bare), -1);
  EXPECT_EQ(s.copy(source->get_sugg(0)), 0);
  // The copy gets a record of its own. With a shared pointer, releasing one suggestion's record
  // would leave the other dangling.
  EXPECT_NE(s.record, source->get_sugg(0)->record);
  EXPECT_EQ(s.record_id, 7u);
  EXPECT_STREQ(s.get_field(1), "b");
  DastSuggestion wider;
  wider.record = new DastRecord(3);
  // An existing record of three fields is neither resized nor replaced by one of two; the copy is
  // refused and the record stays.
  EXPECT_EQ(wider.copy(source->get_sugg(0)), -1);
  EXPECT_EQ(wider.record->get_num_fields(), 3);
  wider.delete_rep();
  EXPECT_EQ(wider.record, nullptr);
  // After delete_rep the record pointer is null, and the forwarding calls answer -1 instead of
  // following it.
  EXPECT_EQ(wider.get_quality(), -1);
  EXPECT_EQ(wider.set_rep(0, "x"), -1);
  s.delete_rep();
}

TEST(DastResultModel, FieldAlternatives) {
  const std::vector<Cand> given = {{"b", 200, 4, 3}, {"a", 200, 4, 2}, {"b", 200, 3, -1}};
  {
    DastResult result(2, 0, 0, 0);
    // With a last argument of 0 the candidates are sorted and equal texts merged. The two entries
    // for "b" become one with the higher status, 4 of 4 and 3, and with -1 hits, since -1 wins
    // over the count 3. "a" then stands before "b" at the same quality. With 1, as in the next
    // block, the given order stays.
    dare_test::set_cands(&result, 1, given, 0);
    EXPECT_EQ(cands_of(result, 1), (std::vector<Cand>{{"a", 200, 4, 2}, {"b", 200, 4, -1}}));
    EXPECT_EQ(result.get_field_status(1)->status, 4);
    EXPECT_EQ(result.get_field_status(1)->best_qual, 200);
  }
  {
    // Kept in order; the status entry takes the maxima of all (a negative quality as 0).
    DastResult result(2, 0, 0, 0);
    // The maxima are taken separately: status 4 comes from "z" and quality 180 from "y", so the
    // status entry need not describe any single candidate.
    dare_test::set_cands(&result, 0, {{"x", -1, 2, -2}, {"y", 180, 3, 1}, {"z", 170, 4, 1}}, 1);
    EXPECT_EQ(result.get_num_alts(0), 3);
    EXPECT_EQ(result.get_alt(0, 0)->quality, -1);
    EXPECT_EQ(result.get_field_status(0)->status, 4);
    EXPECT_EQ(result.get_field_status(0)->best_qual, 180);
    // A new array replaces the old one; a count of 0 empties the field.
    dare_test::set_cands(&result, 0, {{"w", 100, 2, 1}}, 1);
    EXPECT_EQ(cands_of(result, 0), (std::vector<Cand>{{"w", 100, 2, 1}}));
    // The field's own array handed back stays.
    EXPECT_EQ(result.set_field_alts(1, result.get_alt(0, 0), 0, 1), 1);
    EXPECT_EQ(cands_of(result, 0), (std::vector<Cand>{{"w", 100, 2, 1}}));
    EXPECT_EQ(result.set_field_alts(0, nullptr, 0, 1), 0);
    EXPECT_EQ(result.get_num_alts(0), 0);
    // set_current_alts moves the focus.
    DastCandidate* one = dast_array_new<DastCandidate>(1);
    one[0].set(150, "v", 4, 1);
    // The return value is the number of candidates now set. The array passes to the result, so it
    // is not deleted here.
    EXPECT_EQ(result.set_current_alts(1, one, 1, 1), 1);
    EXPECT_EQ(result.get_alt_field(), 1);
    // get_alt with one argument reads from the field in focus, which the call above moved to 1.
    EXPECT_STREQ(result.get_alt(0)->get_rep(), "v");
  }
}

TEST(DastResultModel, CandidateHelpers) {
  AceAttach arena;
  DastCandidate a, b;
  a.set(200, "x", 3, 2);
  b.set(180, "x", 4, 5);
  // Adding keeps the higher status, 4 over 3, and sums the hits, 2 + 5 = 7.
  a.add(b);
  EXPECT_EQ(a.status, 4);
  EXPECT_EQ(a.num_hits, 7);
  b.num_hits = -1;
  a.add(b);
  // A hit count of -1 is not summed: 7 and -1 give -1, not 6.
  EXPECT_EQ(a.num_hits, -1);
  DastCandidate c;
  {
    // The string dies at the end of this block. The text read afterwards must therefore come from
    // the arena's copy.
    std::string temp = "temporary";
    c.copy(a, &arena);
    c.rep = arena.attach(temp.c_str());
  }
  EXPECT_STREQ(c.get_rep(), "temporary");
  DastCandidate list[4];
  list[0].set(1, "p", 0, 1);
  list[1].set(2, "p", 0, 2);
  list[2].set(3, "q", 0, 4);
  list[3].set(4, "p", 0, 8);
  // Only neighbours are merged. The first two "p" entries become one with 1 + 2 = 3 hits, "q"
  // follows, and the last "p" stays on its own behind it, which leaves three. A caller that wants
  // each text once has to bring equal texts together first.
  EXPECT_EQ(DastCandidate::deduplicate(list, 4), 3);
  EXPECT_EQ(list[0].num_hits, 3);
  EXPECT_STREQ(list[2].get_rep(), "p");
  EXPECT_EQ(DastCandidate::deduplicate(list, 0), 0);
}

TEST(DastResultModel, SuggestionForwardsToItsRecord) {
  auto result = make_result(2, {{3, 200, {"a", "b"}}});
  DastSuggestion* s = result->get_sugg(0);
  // 256 is out of range and refused. An accepted value is returned itself, so success here is 201
  // and not 0, unlike set_field_quality below.
  EXPECT_EQ(s->set_quality(256), -1);
  EXPECT_EQ(s->set_quality(201), 201);
  EXPECT_EQ(s->get_quality(), 201);
  EXPECT_EQ(s->set_field_quality(1, 90), 0);
  EXPECT_EQ(s->get_field_quality(1), 90);
  EXPECT_FALSE(s->has_record_info());
  s->set_record_info("a");
  // Appending an empty text must add no separator either, otherwise the result would have two
  // blanks between "a" and "b".
  s->append_record_info("");
  s->append_record_info("b");
  EXPECT_STREQ(s->get_record_info(), "a b");
  EXPECT_TRUE(s->has_record_info());
  {
    // The string is gone before the values are read, so set_rep and set_field_info have to copy
    // the text, not keep the pointer.
    std::string temp = "copied";
    EXPECT_EQ(s->set_rep(0, temp.c_str()), 0);
    EXPECT_EQ(s->set_field_info(1, temp.c_str()), 0);
  }
  EXPECT_STREQ(s->get_field(0), "copied");
  EXPECT_STREQ(s->get_field_info(1), "copied");
  EXPECT_STREQ(s->get_field_info(0), "");
}

// Every accessor and setter with a bad index answers null, -1 or 0 and leaves the result as it
// was; the two candidate setters warn.
TEST(DastResultModel, BadIndexesLeaveTheResultUnchanged) {
  auto result = make_result(2, {{1, 230, {"a", "b"}}, {2, 220, {"c", "d"}}});
  dare_test::set_cands(result.get(), 0, {{"x", 200, 4, 2}, {"y", 190, 4, 1}});
  // Without a field in focus, the calls that leave out the field index have nothing to work on.
  // The "without focus" cases below depend on this.
  result->set_alt_field(-1);
  const std::vector<Sugg> suggs = suggs_of(*result);
  const std::vector<Cand> cands = cands_of(*result, 0);
  // Each call is reduced to a long so that one table can hold them all; the pointer getters are
  // compared with nullptr and give 0 for null.
  struct Case {
    const char* what;
    std::function<long()> call;
    long expected;
    const char* warning;
  };
  DastResult* r = result.get();
  // There are two fields, two suggestions and two candidates on field 0, so 2 is the first index
  // beyond the end for each. Not every bad call gives -1: cutting to a size at or above the
  // present count, filtering from beyond the end and swapping or moving with a bad index answer 0,
  // because nothing is changed.
  const Case cases[] = {
      {"get_field_status(-1)", [&] { return r->get_field_status(-1) != nullptr; }, 0, nullptr},
      {"get_field_status(2)", [&] { return r->get_field_status(2) != nullptr; }, 0, nullptr},
      {"get_alt(0, -1)", [&] { return r->get_alt(0, -1) != nullptr; }, 0, nullptr},
      {"get_alt(0, 2)", [&] { return r->get_alt(0, 2) != nullptr; }, 0, nullptr},
      {"get_alt(2, 0)", [&] { return r->get_alt(2, 0) != nullptr; }, 0, nullptr},
      {"get_alt(0) without focus", [&] { return r->get_alt(0) != nullptr; }, 0, nullptr},
      {"get_sugg(-1)", [&] { return r->get_sugg(-1) != nullptr; }, 0, nullptr},
      {"get_sugg(2)", [&] { return r->get_sugg(2) != nullptr; }, 0, nullptr},
      {"get_num_alts(5)", [&] { return r->get_num_alts(5); }, 0, nullptr},
      {"set_alt_sort(2)", [&] { return r->set_alt_sort(2, 1); }, -1, nullptr},
      {"set_status_string(-1)", [&] { return r->set_status_string(-1, "q"); }, -1, nullptr},
      {"set_field_alts(2)", [&] { return r->set_field_alts(0, nullptr, 2, 0); }, -1, nullptr},
      {"set_current_alts(-1)", [&] { return r->set_current_alts(0, nullptr, -1, 0); }, -1, nullptr},
      {"set_current_suggs on suggestions", [&] { return r->set_current_suggs(0, nullptr); }, -1,
       nullptr},
      {"set_rep(0, 5)", [&] { return r->set_rep(0, 5, "z"); }, -1,
       "Cannot set rep string for candidate '5' on field '0'. Wrong field index or no such "
       "candidate"},
      {"set_rep(3, 0)", [&] { return r->set_rep(3, 0, "z"); }, -1,
       "Cannot set rep string for candidate '0' on field '3'."},
      {"set_quality(-1, 0)", [&] { return r->set_quality(-1, 0, 9); }, -1,
       "Cannot set quality for candidate '0' on field '-1'. Wrong field index or no such "
       "candidate"},
      {"remove_cand(0, 2)", [&] { return r->remove_cand(0, 2); }, -1, nullptr},
      {"remove_cand without focus", [&] { return r->remove_cand(0); }, -1, nullptr},
      {"remove_sugg(2)", [&] { return r->remove_sugg(2); }, -1, nullptr},
      {"cut(3)", [&] { return r->cut(3); }, 0, nullptr},
      {"cut_cands(0, 2)", [&] { return r->cut_cands(0, 2); }, 0, nullptr},
      {"cut_cands(2, 0)", [&] { return r->cut_cands(2, 0); }, -1, nullptr},
      {"filter(2)", [&] { return r->filter(2, "a"); }, -1, nullptr},
      {"filter(null text)", [&] { return r->filter(0, nullptr); }, -1, nullptr},
      {"filter_alts(null text)", [&] { return r->filter_alts(0, 0, nullptr); }, -1, nullptr},
      {"filter_alts without focus", [&] { return r->filter_alts(0, "x"); }, 0, nullptr},
      {"filter_alts from beyond", [&] { return r->filter_alts(0, 2, "x"); }, 0, nullptr},
      {"sum_alt_hits without focus", [&] { return r->sum_alt_hits(-1); }, -1, nullptr},
      {"add_cands without focus", [&] { return r->add_cands(2); }, -1, nullptr},
      {"add_cands(2)", [&] { return r->add_cands(2, 1); }, -1, nullptr},
      {"swap_suggs(0, 2)", [&] { return r->swap_suggs(0, 2); }, 0, nullptr},
      {"move_sugg(-1, 0)", [&] { return r->move_sugg(-1, 0); }, 0, nullptr},
      {"shuffle_suggs(0, 3)", [&] { return r->shuffle_suggs(0, 3); }, -1, nullptr},
      {"dedup_cands without focus", [&] { return r->dedup_cands(-1); }, -1, nullptr},
      {"dedup_suggs(2)", [&] { return r->dedup_suggs(2); }, -1, nullptr},
      {"group_suggs(-1)", [&] { return r->group_suggs(-1); }, -1, nullptr},
      {"concat(null)", [&] { return r->concat(nullptr); }, -1, nullptr},
      {"merge(self)", [&] { return r->merge(r); }, -1, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps one call's warning from counting for the next.
    CaptureDefault capture;
    EXPECT_EQ(c.call(), c.expected) << c.what;
    if (c.warning)
      EXPECT_NE(capture.all().find(c.warning), std::string::npos) << c.what << capture.all();
    else
      EXPECT_EQ(capture.all(), "") << c.what;
    // The cases share one result and run one after another, so the state is compared after each
    // call. The first call that changes something is then named by c.what.
    EXPECT_EQ(suggs_of(*result), suggs) << c.what;
    EXPECT_EQ(cands_of(*result, 0), cands) << c.what;
    EXPECT_EQ(result->get_num_alts(1), 0) << c.what;
  }
}
