// Rows of the context as sorted pages, re-sorting results, views of the cached result, graphs
// shared between fields and the named context sort keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::make_session;
using dare_session_test::template_text;

// The template session is built once, by the first call and from that call's logic; the tests
// below all call with the default. Each caller owns the clone it gets. Null means that the
// template could not be built, so every test asserts the pointer before using it.
std::unique_ptr<DastSession> live(const std::string& logic = "((NAME|KEY)&CITY)") {
  static std::unique_ptr<DastSession> tmpl = make_session(template_text(logic));
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// A null result and an empty page both give an empty list, so callers assert the pointer first.
std::vector<uint32_t> ids_of(const DastResult* r) {
  std::vector<uint32_t> out;
  for (int i = 0; r && i < r->get_num_suggs(); ++i) out.push_back(r->get_sugg(i)->get_record_id());
  return out;
}

// Each id is followed by a comma, the last one too: {3, 9, 7} becomes "3,9,7," and an empty list
// "". Expected strings in the tables have to end the same way.
std::string text(const std::vector<uint32_t>& ids) {
  std::string out;
  for (uint32_t id : ids) out += std::to_string(id) + ",";
  return out;
}

// The shown string of a record in a field, as a row shows it.
std::string shown(DastSession* s, const char* field, uint32_t id) {
  // The lookup is not checked for null, so the name must be that of a configured field. A value
  // that is null is returned as "".
  DareSessionField* f = s->get_config().get_session_field(field);
  // The arena is handed to get_entry for the value's storage, so it has to live until the return
  // has copied the value into a string.
  AceAttach arena;
  const char* v = f->get_entry(id, &arena, nullptr, nullptr, 0);
  return v ? v : "";
}

TEST(DastSessionRows, WholeContextInIdOrder) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto s = live();
  ASSERT_TRUE(s);
  std::unique_ptr<DastResult> r(s->get_row(nullptr, nullptr, -1, -1, false, kSortFirst));
  ASSERT_TRUE(r);
  // The record count is one above the number of rows: the ids that can be listed run from 1 to n,
  // and id 0 is not among them.
  const int n = static_cast<int>(s->get_num_records()) - 1;
  ASSERT_GT(n, 0);
  ASSERT_EQ(r->get_num_suggs(), n);
  EXPECT_EQ(r->get_size_context(), n);
  EXPECT_EQ(r->get_max_suggs(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(r->get_sugg(i)->get_record_id(), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(r->get_sugg(i)->get_quality(), 255);
  }
  // Row 4 of the unsorted listing is record 5, and field position 1 is CITY.
  EXPECT_STREQ(r->get_sugg(4)->get_field(1), shown(s.get(), "CITY", 5).c_str());
  // A selected field restricts the rows to the context.
  ASSERT_EQ(s->update("CITY", "berlin", DastOptions::APPROX, false, nullptr), 0);
  // The update only puts the query into the field; it is the select that narrows the context the
  // next listing takes its rows from.
  ASSERT_EQ(s->select("CITY"), 0);
  std::unique_ptr<DastResult> c(s->get_row(nullptr, nullptr, -1, -1, false, kSortFirst));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_size_context(), static_cast<int>(s->get_context_size()));
  for (uint32_t id : ids_of(c.get())) EXPECT_TRUE(s->get_context().has(id)) << id;
}

TEST(DastSessionRows, PagesFromTheFrontAndFromTheEnd) {
  auto s = live();
  ASSERT_TRUE(s);
  // 100 ids: an id list keeps duplicates and its order.
  const std::vector<uint32_t> listed = s->get_row_records("1-50|50-1|1-50");
  // The two forward ranges give 50 ids each and the backward one none, hence 100.
  ASSERT_EQ(listed.size(), 100u) << "a range running backwards gives nothing";
  std::unique_ptr<DastResult> r(s->get_row("1-50|1-50", nullptr, 10, 20, true, kSortFirst));
  ASSERT_TRUE(r);
  std::vector<uint32_t> want;
  // Counted from the end, positions 10 to 19 of 100 are 89 down to 80 from the front. Position p
  // holds id p % 50 + 1, so the page starts at 89 % 50 + 1 = 40 and ends at 80 % 50 + 1 = 31.
  for (int p = 89; p >= 80; --p) want.push_back(static_cast<uint32_t>(p % 50 + 1));
  EXPECT_EQ(text(ids_of(r.get())), text(want));
  // The whole set's size is the result's total; the page holds 10 of it. The context size is the
  // session's, not the list's.
  EXPECT_EQ(r->get_num_suggs(), 10);
  EXPECT_EQ(r->get_max_suggs(), 100);
  EXPECT_EQ(r->get_size_context(), static_cast<int>(s->get_context_size()));
  // A page runs from position "from" up to but without "to", so 1 and 3 over "5-8" give 6 and 7. A
  // -1 leaves that side open. With reverse the positions count from the end: 1 and 2 give 7.
  struct Case {
    const char* list;
    int from, to;
    bool reverse;
    const char* want;
  };
  const Case cases[] = {
      {"3|9|0|70000|-4|7", -1, -1, false, "3,9,7,"},  // outside ids dropped, order kept
      {"5-8", 1, 3, false, "6,7,"},
      {"5-8", 0, -1, true, "8,7,6,5,"},
      {"5-8", 3, 10, false, "8,"},
      {"5-8", 4, 10, false, ""},  // at the end
      {"5-8", 3, 1, false, ""},   // to below from
      {"5-8", 1, 2, true, "7,"},
      // Positions at the limits of an int page as far as the set reaches.
      {"5-8", -2147483647 - 1, -2147483647 - 1, false, ""},
      {"5-8", -2147483647 - 1, 2147483647, false, "5,6,7,8,"},
      {"5-8", -2147483647 - 1, 2147483647, true, "8,7,6,5,"},
      {"5-8", 2147483647, -2147483647 - 1, true, ""},
      {"5-8", 2147483647, 2147483647, true, ""},
      {"5-8", 1, -2147483647 - 1, true, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<DastResult> p(s->get_row(c.list, nullptr, c.from, c.to, c.reverse, 0));
    ASSERT_TRUE(p) << c.list;
    EXPECT_EQ(text(ids_of(p.get())), c.want) << c.list << " " << c.from << " " << c.to;
    // The total is that of the whole list whatever the page holds: for "5-8" it stays 4 even where
    // the page is empty.
    EXPECT_EQ(p->get_max_suggs(), static_cast<int>(s->get_row_records(c.list).size()));
  }
}

// Any page of any sorted listing is the slice of the ids sorted stably by the keys' collation.
TEST(DastSessionRows, SortedPagesMatchAPlainStableSort) {
  auto s = live();
  ASSERT_TRUE(s);
  // Fields of one value per record (a field of several sorts by its first).
  const std::vector<const char*> keys = {"CITY", "WORD"};
  // Each key is tried alone first, so a field that cannot sort is reported by name here and not as
  // a null result in a random round.
  for (const char* f : keys) {
    std::unique_ptr<DastResult> r(s->get_row("1-3", f, -1, -1, false, 0));
    ASSERT_TRUE(r) << f << " sorts";
  }
  const std::vector<uint32_t> all = s->get_row_records("1-59");
  // The seed is fixed and the standard defines the sequence of this generator, so a failing round
  // comes back on the next run.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<const char*, bool>> spec;
    std::string text_keys;
    const int nk = 1 + static_cast<int>(rng() % 2);
    for (int k = 0; k < nk; ++k) {
      // The same field can be drawn twice, even with opposite signs. That does no harm: where the
      // first key ties, the second compares the same two values and ties as well.
      const char* f = keys[rng() % keys.size()];
      const bool desc = rng() % 2 == 0;
      spec.emplace_back(f, desc);
      // A minus asks for falling order; a plus and no sign both mean rising, so the sign is drawn
      // only for rising keys.
      text_keys += std::string(desc ? "-" : (rng() % 2 ? "+" : "")) + f + " ";
    }
    std::vector<uint32_t> ref = all;
    std::stable_sort(ref.begin(), ref.end(), [&](uint32_t a, uint32_t b) {
      for (const auto& [f, desc] : spec) {
        const DareSessionField* sf = s->get_config().get_session_field(f);
        const std::string x = shown(s.get(), f, a), y = shown(s.get(), f, b);
        // Falling order swaps the arguments instead of reversing the list. Ties therefore keep
        // their rising id order under the stable sort in both directions.
        const int c = desc ? sf->compare_collation(y.c_str(), x.c_str(), 0)
                           : sf->compare_collation(x.c_str(), y.c_str(), 0);
        if (c != 0) return c < 0;
      }
      return false;
    });
    const int n = static_cast<int>(ref.size());
    // With 59 ids, from lies between -1 and 62, and to is -1 in about a quarter of the rounds and
    // otherwise between 0 and 63. Pages past the end and pages whose to is below from are thus
    // drawn too.
    const int from = static_cast<int>(rng() % (n + 5)) - 1;
    const int to = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % (n + 5));
    const bool reverse = rng() % 2 == 0;
    std::vector<uint32_t> want;
    const int f0 = from == -1 ? 0 : from, t0 = to == -1 ? n : to;
    // A reversed page is turned into positions from the front: from 10 and to 20 of 59 give start
    // 39 and end 49, read from 48 down to 39. The clamps to 0 and n cut off what lies outside the
    // list.
    const int start = std::max(reverse ? n - t0 : f0, 0);
    const int end = reverse ? std::min(n - f0, n) : std::min(t0, n);
    // Where end is not above start, the loop does not run and an empty page is expected, as for
    // from 62 and to 5.
    for (int i = 0; i < end - start; ++i)
      want.push_back(ref[static_cast<size_t>(reverse ? end - 1 - i : start + i)]);
    std::unique_ptr<DastResult> r(s->get_row("1-59", text_keys.c_str(), from, to, reverse, 0));
    ASSERT_TRUE(r) << text_keys;
    ASSERT_EQ(text(ids_of(r.get())), text(want))
        << text_keys << " from " << from << " to " << to << " reverse " << reverse;
  }
}

TEST(DastSessionRows, KeysThatCannotSort) {
  auto s = live();
  ASSERT_TRUE(s);
  // The last list starts with a sortable field: one bad key is enough to refuse the whole list.
  for (const char* key : {"CTRL", "NOPE", "CITY CTRL"}) {
    // The capture is made anew for each key, so the message looked for comes from this call and
    // not from the key before.
    CaptureDefault warned;
    EXPECT_EQ(s->get_row(nullptr, key, -1, -1, false, 0), nullptr) << key;
    EXPECT_NE(warned.all().find("Cannot sort using multiple sort fields\n'"), std::string::npos)
        << warned.all();
  }
  // The session is usable afterwards.
  std::unique_ptr<DastResult> r(s->get_row("1-4", "-CITY", -1, -1, false, 0));
  EXPECT_TRUE(r);
}

TEST(DastSessionRows, ArrayFieldLimitsAndContextSortKeys) {
  auto s = live();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->clear_context_sort_key(), 0);
  // The return value is the number of keys held afterwards. The sign is not part of the name a key
  // is stored under, so "CITY" finds this sorter and "-CITY" finds none.
  EXPECT_EQ(s->add_context_sort_key("-CITY", kSortMax), 1);
  EXPECT_NE(dynamic_cast<MaxAbstractionSorter*>(s->get_context_sort_key("CITY")), nullptr);
  EXPECT_EQ(s->get_context_sort_key("-CITY"), nullptr);
  EXPECT_EQ(s->add_context_sort_key("+NAME", kSortMin), 2);
  EXPECT_NE(dynamic_cast<MinAbstractionSorter*>(s->get_context_sort_key("NAME")), nullptr);
  EXPECT_EQ(s->add_context_sort_key("NAME", kSortFirst), 2) << "a known key takes the new sorter";
  EXPECT_NE(dynamic_cast<FirstAbstractionSorter*>(s->get_context_sort_key("NAME")), nullptr);
  // A sorter kind of 5 is counted as a key, but the lookup gives no sorter for it.
  EXPECT_EQ(s->add_context_sort_key("KEY", 5), 3);
  EXPECT_EQ(s->get_context_sort_key("KEY"), nullptr);
  // Sorting through a context key of a full base gives the plain order.
  std::unique_ptr<DastResult> plain(s->get_row("1-59", "CITY", -1, -1, false, 0));
  ASSERT_TRUE(plain);
  // A field in ARRAYOP with a query sorts by its values inside the limits.
  ASSERT_EQ(s->update("CITY", "a-c", DastOptions::ARRAYOP, false, nullptr), 0);
  std::unique_ptr<DastResult> limited(s->get_row("1-59", "CITY", -1, -1, false, 0));
  ASSERT_TRUE(limited);
  // The limits bear on the order of the rows, not on which rows are listed: all 59 stay.
  EXPECT_EQ(limited->get_num_suggs(), 59);
  // The key was added above and has not been cleared yet, so the lookup gives a sorter that can be
  // read.
  EXPECT_EQ(s->get_context_sort_key("CITY")->limits, nullptr) << "limits do not outlive the call";
  // Clearing reports 1 when there were keys to drop; the first clear of this test had none and
  // gave 0.
  EXPECT_EQ(s->clear_context_sort_key(), 1);
  EXPECT_EQ(s->get_context_sort_key("CITY"), nullptr);
}

TEST(DastSessionRows, ResortByKeysAndTheKeysItRefuses) {
  auto s = live();
  ASSERT_TRUE(s);
  std::unique_ptr<DastResult> r(s->get_row("1-30", nullptr, -1, -1, false, 0));
  ASSERT_TRUE(r);
  // The 30 rows get the qualities 100 to 106 in turn, row 7 starting at 100 again. There are thus
  // both different values to sort by and ties for a second key to settle.
  for (int i = 0; i < r->get_num_suggs(); ++i)
    EXPECT_SETUP(r->get_sugg(i)->set_quality(100 + i % 7));
  EXPECT_EQ(s->resort(r.get(), nullptr, false), 0);
  EXPECT_EQ(s->resort(r.get(), "  ", false), 0);
  // Without a sign, #QUALITY puts the highest quality first, unlike a field key, which rises
  // unless it has a minus.
  s->resort(r.get(), "#QUALITY", false);
  for (int i = 1; i < r->get_num_suggs(); ++i)
    EXPECT_GE(r->get_sugg(i - 1)->get_quality(), r->get_sugg(i)->get_quality());
  s->resort(r.get(), "-CITY #QUALITY", false);
  const DareSessionField* city = s->get_config().get_session_field("CITY");
  for (int i = 1; i < r->get_num_suggs(); ++i) {
    const int c =
        city->compare_collation(r->get_sugg(i - 1)->get_field(1), r->get_sugg(i)->get_field(1), 0);
    EXPECT_GE(c, 0) << i;
    // Quality has to fall only within rows of equal city; from one city to the next it may go up.
    if (c == 0) EXPECT_GE(r->get_sugg(i - 1)->get_quality(), r->get_sugg(i)->get_quality());
  }
  struct Case {
    const char* keys;
    const char* message;
  };
  // A special key that resort does not take and a field that cannot sort are reported with
  // different first lines. #contextSort adds a line of its own, and "CITY #RANDOM" shows that a
  // good first key does not help.
  const Case cases[] = {
      {"#contextSort",
       "Cannot sort records\n: Unknown or forbidden sort key '#contextSort' in resort\nRecords "
       "cannot be sorted by both context and quality\n"},
      {"CITY #RANDOM",
       "Cannot sort records\n: Unknown or forbidden sort key '#RANDOM' in resort\n"},
      {"NOPE", "Cannot resort\n: Field 'NOPE' is unknown\n"},
      {"CTRL", "Cannot resort\n: Field 'CTRL' is not sortable\n"},
  };
  const std::string before = text(ids_of(r.get()));
  for (const auto& c : cases) {
    // Bad keys make resort throw, whereas get_row warns and returns null for them.
    try {
      s->resort(r.get(), c.keys, false);
      ADD_FAILURE() << c.keys << " did not throw";
    } catch (const AceException& e) {
      // The message is copied into a string in the same expression, while the arena passed to
      // what() is still alive.
      AceAttach arena;
      EXPECT_EQ(std::string(e.what(&arena)), c.message);
    }
    EXPECT_EQ(text(ids_of(r.get())), before) << "a refused key leaves the result";
  }
  std::unique_ptr<DastResult> again(s->get_row("1-3", "CITY", -1, -1, false, 0));
  EXPECT_TRUE(again);
}

TEST(DastSessionRows, ViewHandsOverTheCachedResult) {
  auto s = live();
  ASSERT_TRUE(s);
  // A fresh clone has no cached result yet, so there is nothing to view; the suggest below
  // provides one.
  EXPECT_EQ(s->view(0, -1), nullptr);
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  std::unique_ptr<DastResult> first(s->suggest(0, nullptr, 0, -1, nullptr));
  ASSERT_TRUE(first && s->has_cached_result());
  std::unique_ptr<DastResult> part(s->view(1, 2));
  ASSERT_TRUE(part);
  // The range 1 to 2 covers one position at most, and none if the search gave a single suggestion.
  EXPECT_LE(part->get_num_suggs(), 1);
  EXPECT_TRUE(s->has_cached_result());
  // Asking for the full range takes the result out of the session, so the next view finds nothing.
  // The partial view before it left the cache in place, and the order of the two calls matters for
  // that reason.
  std::unique_ptr<DastResult> whole(s->view(0, -1));
  ASSERT_TRUE(whole);
  EXPECT_FALSE(s->has_cached_result());
  EXPECT_EQ(s->view(0, -1), nullptr);
}

TEST(DastSessionRows, CopyAndPersistFieldGraphs) {
  auto s = live();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->copy_result("NAME", "NAME"), -1);
  EXPECT_EQ(s->copy_result("NOPE", "NAME"), -1);
  EXPECT_EQ(s->persist_result("NOPE"), -1);
  EXPECT_EQ(s->persist_result("WORD"), 0) << "no graph: nothing to keep";
  ASSERT_EQ(s->update("CITY", "berlin", DastOptions::APPROX, false, nullptr), 0);
  DareSessionField* city = s->get_config().get_session_field("CITY");
  ASSERT_TRUE(city->global_graph);
  // Another base field: the graph cannot be shared, and the target stays to be processed.
  EXPECT_EQ(s->copy_result("CITY", "NAME"), -1);
  // The copy returned -1, yet the query text did go over to the target field.
  EXPECT_STREQ(s->get_config().get_session_field("NAME")->query, "berlin");
  EXPECT_EQ(s->copy_result("CITY", "NAME"), -1);
  EXPECT_EQ(s->persist_result("CITY"), 0);
  EXPECT_TRUE(city->global_graph);
  // Persisting keeps the field's graph but leaves its mask with no bit set.
  EXPECT_FALSE(city->graph_mask.any());
}

// This test builds its own template because the shared one has no second field on the base field
// NAME.
TEST(DastSessionRows, CopyResultSharesTheGraphOfTheSameBaseField) {
  std::string text = template_text("((NAME|KEY)&CITY)");
  const std::string ctrl = "\tCTRL\t{";
  // NAME2 goes in right before the CTRL block, whose text is put back behind it. If the template
  // text had no such block, find would give npos and replace would throw.
  text.replace(text.find(ctrl), ctrl.size(), "\tNAME2\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n" + ctrl);
  auto tmpl = make_session(text);
  ASSERT_TRUE(tmpl);
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  DareSessionField* name = s->get_config().get_session_field("NAME");
  DareSessionField* copy = s->get_config().get_session_field("NAME2");
  ASSERT_TRUE(name->global_graph && copy);
  EXPECT_EQ(s->copy_result("NAME", "NAME2"), 0);
  // The pointers are compared, not the contents: both fields hold one and the same graph.
  EXPECT_EQ(copy->global_graph, name->global_graph);
  EXPECT_STREQ(copy->query, "mayer");
  EXPECT_EQ(copy->mode, name->mode);
  // Both hold the graph: clearing one leaves the other's.
  ASSERT_EQ(s->clear("NAME2", false, nullptr), 0);
  ASSERT_TRUE(name->global_graph);
  EXPECT_GT(name->global_graph->get_num_candidates(), 0);
  EXPECT_EQ(s->copy_result("NAME", "NAME2"), 0);
  EXPECT_EQ(s->copy_result("NAME", "NAME2"), 0) << "nothing to do";
  // The second copy changed nothing and left no step of its own. A single undo therefore takes
  // back the first copy and returns NAME2 to the cleared state, with a null query.
  std::unique_ptr<DastResult> undone(s->undo(false));
  EXPECT_EQ(copy->query, nullptr) << "one command, one step";
}

TEST(DastSessionRows, TeaserTakesTheMatchesOfAFieldsGraph) {
  auto s = live();
  ASSERT_TRUE(s);
  TeraTeaser teaser(dime_test::letters(), nullptr, nullptr, 100);
  // fill_teaser returns 0 for an unknown field, a field without a graph, a null teaser and a
  // successful fill alike. Only the number of matches at the end shows that something was taken
  // over.
  EXPECT_EQ(s->fill_teaser(&teaser, "NOPE", false, 0), 0);
  EXPECT_EQ(s->fill_teaser(&teaser, "NAME", false, 0), 0) << "no graph yet";
  EXPECT_EQ(s->fill_teaser(nullptr, "NAME", false, 0), 0);
  ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
  EXPECT_EQ(s->fill_teaser(&teaser, "NAME", false, 0), 0);
  EXPECT_GT(teaser.num_matches(), 0);
}

// A delayed build with its transforms applied afterwards equals a build that applied them.
TEST(DastSessionRows, DelayedTransformsAppliedLater) {
  auto s = live();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->set_result_transform("CITY", TeraTransform::factory("SOUNDEX")), 0);
  DareMultiQuery q(dare_session_test::kNumBound + 1);
  EXPECT_SETUP(q.set_query(0, "mayre"));
  EXPECT_SETUP(q.set_mode(0, DastOptions::APPROX));
  EXPECT_SETUP(q.set_query(1, "berlni"));
  EXPECT_SETUP(q.set_mode(1, DastOptions::APPROX));
  std::unique_ptr<DastResult> now(s->search(&q, 0, nullptr));
  // The same query runs twice; the second argument 1 asks for a result whose transforms are left
  // undone, 0 for one that has them applied.
  std::unique_ptr<DastResult> later(s->search(&q, 1, nullptr));
  ASSERT_TRUE(now && later);
  ASSERT_GT(later->get_num_suggs(), 0);
  ASSERT_TRUE(later->is_delayed());
  const std::string raw = later->get_sugg(0)->get_field(1);
  // If the transform did not change this value, the comparison of the two results below would
  // prove nothing.
  EXPECT_NE(raw, now->get_sugg(0)->get_field(1)) << "the transform shows";
  // The result is transformed in place, and the delayed mark goes from the result as well as from
  // each suggestion.
  ASSERT_EQ(s->transform_res(later.get()), 0);
  EXPECT_FALSE(later->is_delayed());
  ASSERT_EQ(later->get_num_suggs(), now->get_num_suggs());
  for (int i = 0; i < later->get_num_suggs(); ++i) {
    EXPECT_FALSE(later->get_sugg(i)->is_delayed());
    EXPECT_STREQ(later->get_sugg(i)->get_field(1), now->get_sugg(i)->get_field(1)) << i;
  }
  EXPECT_EQ(s->transform_res(later.get()), 0) << "nothing delayed any more";
  EXPECT_EQ(s->transform_res(nullptr), 0);
}

// A suggestion whose record is gone (a deleted id) is read through every accessor.
TEST(DastSessionRows, EmptySuggestionSlotsReadThroughTheAccessors) {
  auto s = live();
  ASSERT_TRUE(s);
  std::unique_ptr<DastResult> r(s->get_row("1-3", nullptr, -1, -1, false, 0));
  ASSERT_TRUE(r);
  DastSuggestion* hole = r->get_sugg(1);
  // The slot stays in the result, only its content goes: the count remains 3, and readers get null
  // for pointers and -1 for qualities.
  hole->delete_rep();
  EXPECT_EQ(hole->get_record(), nullptr);
  EXPECT_EQ(hole->get_quality(), -1);
  EXPECT_EQ(hole->get_field(0), nullptr);
  EXPECT_EQ(hole->get_field_quality(0), -1);
  // With a null argument this check passes only if the other side is null too; an empty string
  // would fail.
  EXPECT_STREQ(hole->get_record_info(), nullptr);
  EXPECT_EQ(hole->set_rep(0, "x"), -1);
  // Copying the full range takes the empty slot along at the same position.
  DastResult copy(*r, 0, -1);
  EXPECT_EQ(copy.get_num_suggs(), 3);
  EXPECT_EQ(copy.get_sugg(1)->get_record(), nullptr);
  s->resort(r.get(), "CITY #QUALITY", false);
  EXPECT_EQ(r->get_num_suggs(), 3);
  // The result operations take the empty slot along.
  r->resort_suggs();
  EXPECT_SETUP(r->filter(1, "zzz"));
  r->filter_suggs(0, 2);
  DastResult merged(*r, 0, -1);
  // Both calls become owners of the copy made for them, so the test must not delete it.
  EXPECT_GE(r->add(new DastResult(*r, 0, -1)), 0);  // both take the other over
  EXPECT_GE(merged.merge(new DastResult(*r, 0, -1)), 0);
  EXPECT_SETUP(r->cut_suggs(2, 255));
  EXPECT_LE(r->get_num_suggs(), 3);
}

}  // namespace
