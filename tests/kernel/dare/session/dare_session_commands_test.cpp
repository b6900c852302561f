// The session's commands: search, suggest, update, select, deselect, clear and multi-field
// select, with their history steps, cached result and context.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::kNumBound;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;

std::unique_ptr<DastSession> live(const std::string& logic) {
  auto tmpl = make_session(template_text(logic));
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// A query for the six fixture fields: the given ones in APPROX, the rest EMPTY.
std::unique_ptr<DareMultiQuery> query_of(const std::vector<std::pair<int, const char*>>& set) {
  auto q = std::make_unique<DareMultiQuery>(kNumBound + 1);
  for (const auto& [i, text] : set) {
    EXPECT_SETUP(q->set_query(i, text));
    EXPECT_SETUP(q->set_mode(i, DastOptions::APPROX));
  }
  return q;
}

DareSessionField* field(DastSession* s, const char* name) {
  return s->get_config().get_session_field(name);
}

std::string ids(const DastResult* r) {
  std::string out;
  for (int i = 0; r && i < r->get_num_suggs(); ++i)
    out += std::to_string(r->get_sugg(i)->get_record_id()) + ",";
  return out;
}

// Kind and field of the undo list, newest first, up to the first stamp.
std::string last_step(const DareHistory& h) {
  std::string out;
  for (const DareHistory::Elem* e = h.undo_list(); e && !e->is_stamp(); e = e->next)
    out += std::to_string(e->kind) + ":" + std::to_string(e->field) + " ";
  return out;
}

// What a command left behind, compared between two sessions.
std::string state_of(DastSession* s) {
  std::string out = "context " + show(ids_of(&s->get_context().get_list())) + "|";
  for (int i = 0; i < s->get_config().get_num_fields(); ++i) {
    const DareSessionField* f = s->get_config().get_session_field(i);
    out += std::string(f->get_name()) + " q=" + (f->query ? f->query : "-") +
           " m=" + std::to_string(f->mode) + " e=" + std::to_string(f->event) +
           " s=" + std::to_string(f->context_status) + " g=" + (f->global_graph ? "1" : "0") + "|";
  }
  return out;
}

const std::vector<std::pair<int, const char*>> kMisspelt = {
    {0, "mayre"}, {1, "berlni"}, {2, "alpah"}};

TEST(DastSessionCommands, SearchGivesSuggestionsAndTheCachedCopy) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto s = live("(NAME&CITY&KEY)");
  ASSERT_TRUE(s);
  auto q = query_of(kMisspelt);
  std::unique_ptr<DastResult> r(s->search(q.get(), 0, nullptr));
  ASSERT_TRUE(r);
  ASSERT_GT(r->get_num_suggs(), 0);
  for (int i = 1; i < r->get_num_suggs(); ++i)
    EXPECT_GE(r->get_sugg(i - 1)->get_quality(), r->get_sugg(i)->get_quality()) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->get_field_status(i)->get_status(), DastStatus::GREEN);
  EXPECT_TRUE(s->has_cached_result());
  // Another field count: none, and the cached result is gone.
  DareMultiQuery wrong(3);
  EXPECT_EQ(s->search(&wrong, 0, nullptr), nullptr);
  EXPECT_FALSE(s->has_cached_result());
}

TEST(DastSessionCommands, SearchWithAnotherFieldCountSaysSo) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  auto s = live("(NAME&CITY&KEY)");
  ASSERT_TRUE(s);
  for (int n : {0, 3, dare_session_test::kNumBound + 2}) {
    CaptureDefault errors;
    DareMultiQuery wrong(n);
    EXPECT_EQ(s->search(&wrong, 0, nullptr), nullptr) << n;
    EXPECT_NE(errors.all().find("query->size() == configuration.get_num_fields(), error code " +
                                std::to_string(n)),
              std::string::npos)
        << n << ": " << errors.all();
  }
}

TEST(DastSessionCommands, SuggestTwiceGivesEqualResultsTheSecondFromTheCache) {
  auto s = live("(NAME&CITY&KEY)");
  ASSERT_TRUE(s);
  auto q = query_of(kMisspelt);
  s->synchronize_fields(q.get());
  EXPECT_FALSE(s->has_cached_result());
  std::unique_ptr<DastResult> first(s->suggest(0, nullptr, 0, -1, nullptr));
  ASSERT_TRUE(first);
  EXPECT_TRUE(s->has_cached_result());
  const int steps = s->get_history().count();
  std::unique_ptr<DastResult> second(s->suggest(0, nullptr, 0, -1, nullptr));
  ASSERT_TRUE(second);
  EXPECT_TRUE(s->has_cached_result()) << "the cached result stays";
  EXPECT_EQ(s->get_history().count(), steps) << "a copy records nothing";
  // The first is the open-ended build (one beyond the asked number); the cache holds the asked.
  const int asked = s->get_num_suggs();
  std::string want;
  for (int i = 0; i < std::min(first->get_num_suggs(), asked); ++i)
    want += std::to_string(first->get_sugg(i)->get_record_id()) + ",";
  EXPECT_EQ(ids(second.get()), want);
  std::unique_ptr<DastResult> third(s->suggest(0, nullptr, 0, -1, nullptr));
  EXPECT_EQ(ids(third.get()), ids(second.get()));
  std::unique_ptr<DastResult> window(s->suggest(0, nullptr, 1, 3, nullptr));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->get_num_suggs(), std::min(2, std::max(second->get_num_suggs() - 1, 0)));
}

TEST(DastSessionCommands, UpdateSelectDeselectClear) {
  // Every row starts from NAME and KEY queried and NAME selected (its group is NAME or KEY).
  const char* logic = "((NAME|KEY)&CITY)";
  auto prepare = [&](DastSession* s) {
    ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
    ASSERT_EQ(s->update("KEY", "alpha", DastOptions::APPROX, false, nullptr), 0);
    ASSERT_EQ(s->select("NAME"), 0);
  };
  {
    // update with EMPTY equals clear.
    auto a = live(logic);
    auto b = live(logic);
    ASSERT_TRUE(a && b);
    prepare(a.get());
    prepare(b.get());
    ASSERT_GT(field(a.get(), "NAME")->event, 0);
    EXPECT_EQ(a->update("NAME", "", DastOptions::EMPTY, false, nullptr), 0);
    EXPECT_EQ(b->clear("NAME", false, nullptr), 0);
    EXPECT_EQ(state_of(a.get()), state_of(b.get()));
    EXPECT_EQ(field(a.get(), "NAME")->query, nullptr);
  }
  {
    // select of a field that already restricts changes nothing, no step.
    auto s = live(logic);
    ASSERT_TRUE(s);
    prepare(s.get());
    const std::string before = state_of(s.get());
    // The stamp closes the previous command; the commands after it record nothing more.
    EXPECT_EQ(s->select("NAME"), 0);
    const int steps = s->get_history().count();
    EXPECT_TRUE(s->get_history().undo_list()->is_stamp());
    EXPECT_EQ(s->select("NAME"), 0);
    EXPECT_EQ(s->select("KEY"), 0) << "selected with NAME's group";
    EXPECT_EQ(state_of(s.get()), before);
    EXPECT_EQ(s->get_history().count(), steps);
    // An update that changes nothing (KEY has the focus already) leaves no step either.
    EXPECT_EQ(s->update("KEY", "alpha", DastOptions::APPROX, false, nullptr), 0);
    EXPECT_EQ(s->get_history().count(), steps);
    EXPECT_EQ(state_of(s.get()), before);
  }
  {
    // deselect(known, unknown): the first is released, then -1.
    auto s = live(logic);
    ASSERT_TRUE(s);
    prepare(s.get());
    const char* names[] = {"NAME", "NOPE"};
    EXPECT_EQ(s->deselect(2, names), -1);
    EXPECT_EQ(field(s.get(), "NAME")->event, 0);
    EXPECT_TRUE(s->get_context().get_list().is_unrestricted());
  }
  {
    // clear with reselect: KEY, still queried, restricts again on its own.
    auto s = live(logic);
    ASSERT_TRUE(s);
    prepare(s.get());
    ASSERT_GT(field(s.get(), "KEY")->event, 0);
    EXPECT_EQ(s->clear("NAME", true, nullptr), 0);
    EXPECT_EQ(field(s.get(), "NAME")->event, 0);
    EXPECT_GT(field(s.get(), "KEY")->event, 0);
    EXPECT_EQ(ids_of(&s->get_context().get_list()),
              ids_of(field(s.get(), "KEY")->get_unified(nullptr)));
    EXPECT_EQ(s->clear("NOPE", true, nullptr), -1);
  }
  {
    // Unknown names: a warning from update and select, -1 or none from the others.
    auto s = live(logic);
    ASSERT_TRUE(s);
    std::string warned;
    {
      CaptureDefault cap;
      EXPECT_EQ(s->update("NOPE", "x", DastOptions::APPROX, false, nullptr), -1);
      EXPECT_EQ(s->select("NOPE"), -1);
      warned = cap.all();
    }
    EXPECT_NE(warned.find("Unrecognized session field: NOPE"), std::string::npos) << warned;
    // A line of its own: the next output does not run on behind the name.
    EXPECT_NE(warned.find("Unrecognized session field: NOPE\n"), std::string::npos) << warned;
    EXPECT_EQ(s->generate_sample("NOPE"), nullptr);
    EXPECT_EQ(s->update_result("NOPE", "x", DastOptions::APPROX, nullptr), nullptr);
    std::unique_ptr<DastResult> r(s->result());
    ASSERT_TRUE(r);
    EXPECT_EQ(s->update_focus_result(r.get(), "NOPE"), -1);
  }
  {
    // clear_all: fields, events and context back to the start, one step.
    auto s = live(logic);
    auto fresh = live(logic);
    ASSERT_TRUE(s && fresh);
    prepare(s.get());
    EXPECT_EQ(s->clear_all(), 0);
    EXPECT_EQ(state_of(s.get()), state_of(fresh.get()));
    EXPECT_NE(last_step(s->get_history()), "");
  }
}

TEST(DastSessionCommands, UpdateResultGivesTheFieldsAlternativesOrSample) {
  auto s = live("(NAME&CITY&KEY)");
  ASSERT_TRUE(s);
  std::unique_ptr<DastResult> r(s->update_result("NAME", "mayre", DastOptions::APPROX, nullptr));
  ASSERT_TRUE(r);
  EXPECT_GT(r->get_num_alts(0), 0);
  EXPECT_EQ(r->get_alt_sort(0), 4);
  EXPECT_EQ(r->get_alt_field(), 0);
  EXPECT_EQ(r->get_num_suggs(), 0);
  EXPECT_STREQ(r->get_field_status(0)->get_string(), "mayre");
  // Mode EMPTY: the values of the field within the context, the query gone.
  std::unique_ptr<DastResult> sample(s->update_result("CITY", "", DastOptions::EMPTY, nullptr));
  ASSERT_TRUE(sample);
  std::set<std::string> reps;
  for (int i = 0; i < sample->get_num_alts(1); ++i) reps.insert(sample->get_alt(1, i)->get_rep());
  EXPECT_TRUE(reps.count("berlin") && reps.count("bonn") && reps.count("bremen")) << reps.size();
  EXPECT_EQ(sample->get_alt_field(), 1);
  // The same values through generate_sample, and the focus result adds them to a result.
  std::unique_ptr<DastResult> again(s->generate_sample("CITY"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_num_alts(1), sample->get_num_alts(1));
  std::unique_ptr<DastResult> plain(s->result());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->get_num_alts(0), 0);
  EXPECT_EQ(s->update_focus_result(plain.get(), "NAME"), 0);
  EXPECT_EQ(plain->get_num_alts(0), r->get_num_alts(0));
}

// Two fields set and one EMPTY: the records matching both, one event for both, the third left
// alone; the same context, fields and history with single-field parallelism on and off.
TEST(DastSessionCommands, MultiSelectSelectsTheQueriedFieldsAsOneEvent) {
  const int saved = DastParallelResource::get_single_field_parallel();
  std::string runs[2];
  for (int parallel = 0; parallel < 2; ++parallel) {
    DastParallelResource::set_single_field_parallel(parallel);
    auto s = live("(NAME&CITY&KEY)");
    ASSERT_TRUE(s);
    auto q = query_of({{0, "mayer"}, {1, "berlin"}});
    const int steps = s->get_history().count();
    ASSERT_EQ(s->multi_select(q.get(), nullptr), 0);
    DareSessionField* name = field(s.get(), "NAME");
    DareSessionField* city = field(s.get(), "CITY");
    EXPECT_GT(name->event, 0);
    EXPECT_EQ(name->event, city->event);
    EXPECT_EQ(field(s.get(), "KEY")->event, 0);
    std::set<uint32_t> both;
    const std::set<uint32_t> a = ids_of(name->get_unified(nullptr));
    const std::set<uint32_t> b = ids_of(city->get_unified(nullptr));
    for (uint32_t id : a)
      if (b.count(id)) both.insert(id);
    EXPECT_FALSE(both.empty());
    EXPECT_EQ(show(ids_of(&s->get_context().get_list())), show(both));
    EXPECT_GT(s->get_history().count(), steps);
    runs[parallel] = state_of(s.get()) + " history " + last_step(s->get_history());
    // The whole command is one step: the merged query results of both fields in it.
    EXPECT_NE(last_step(s->get_history()).find("5:0"), std::string::npos) << runs[parallel];
    EXPECT_NE(last_step(s->get_history()).find("5:1"), std::string::npos) << runs[parallel];
    // Another field count: the warning and -1.
    CaptureReporter cap;
    DareMultiQuery wrong(2);
    EXPECT_EQ(s->multi_select(&wrong, &cap), -1);
    EXPECT_NE(cap.all().find("Wrong number of fields specified to select record."),
              std::string::npos);
  }
  DastParallelResource::set_single_field_parallel(saved);
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace

namespace {

// A failing evaluation is a failure: none after its lines, the fields as synchronised, the
// cached result gone; another combination by name, or none for an unknown name.
// A field whose query matches no record selects exactly that: `multi_select` leaves the
// context restricted to nothing, as `select` of the same field does, whether the field was
// processed by an earlier `update` or by the command itself, alone or beside a field that
// matches, after a search or not, with single-field parallelism on and off.
TEST(DastSessionCommands, MultiSelectByAFieldMatchingNothingEmptiesTheContext) {
  struct Case {
    const char* what;
    bool update_first;
    int mode;
    const char* name;  // NAME's query, or null for EMPTY
    bool search_first = false;
  };
  const Case cases[] = {
      {"update, then the same exact query", true, DastOptions::EXACT, nullptr},
      {"exact query alone", false, DastOptions::EXACT, nullptr},
      {"completion", false, DastOptions::COMPLETE, nullptr},
      {"approximate", true, DastOptions::APPROX, nullptr},
      {"beside a matching field", true, DastOptions::EXACT, "mayer"},
      // The search leaves every field processed and the update reprocesses the city alone.
      {"search, update, then the same exact query", true, DastOptions::EXACT, nullptr, true},
      {"search, then an exact query", false, DastOptions::EXACT, nullptr, true},
      {"search, update, then beside a matching field", true, DastOptions::EXACT, "mayer", true},
  };
  const int saved = DastParallelResource::get_single_field_parallel();
  for (int parallel = 0; parallel < 2; ++parallel) {
    DastParallelResource::set_single_field_parallel(parallel);
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + " parallel " + std::to_string(parallel);
      auto s = live("(NAME&CITY&KEY)");
      ASSERT_TRUE(s);
      const int64_t all = s->get_context_size();
      ASSERT_GT(all, 0);
      const auto searched = query_of(kMisspelt);
      if (c.search_first)
        ASSERT_TRUE(std::unique_ptr<DastResult>(s->search(searched.get(), 0, nullptr))) << what;
      if (c.update_first) ASSERT_EQ(s->update("CITY", "sxash", c.mode, false, nullptr), 0) << what;
      EXPECT_EQ(s->get_context_size(), all) << what;
      auto q = std::make_unique<DareMultiQuery>(kNumBound + 1);
      EXPECT_SETUP(q->set_query(1, "sxash"));
      EXPECT_SETUP(q->set_mode(1, c.mode));
      if (c.name) {
        EXPECT_SETUP(q->set_query(0, c.name));
        EXPECT_SETUP(q->set_mode(0, DastOptions::APPROX));
      }
      ASSERT_EQ(s->multi_select(q.get(), nullptr), 0) << what;
      DareSessionField* city = field(s.get(), "CITY");
      EXPECT_GT(city->event, 0) << what;
      EXPECT_EQ(city->context_status, DastStatus::BLACK) << what;
      EXPECT_EQ(s->get_context_size(), 0) << what;
      EXPECT_TRUE(s->get_context().get_list().is_empty()) << what;
      // `select` of the field after the same update restricts to nothing too.
      auto one = live("(NAME&CITY&KEY)");
      if (c.search_first)
        ASSERT_TRUE(std::unique_ptr<DastResult>(one->search(searched.get(), 0, nullptr))) << what;
      ASSERT_EQ(one->update("CITY", "sxash", c.mode, false, nullptr), 0) << what;
      ASSERT_EQ(one->select("CITY"), 0) << what;
      EXPECT_EQ(one->get_context_size(), 0) << what;
    }
  }
  DastParallelResource::set_single_field_parallel(saved);
}

TEST(DastSessionCommands, FailingEvaluationsAndCombinations) {
  auto tmpl = make_session(
      template_text("(NAME&CITY&KEY)", "", "", "\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n"));
  ASSERT_TRUE(tmpl);
  std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
  ASSERT_TRUE(s);
  auto q = query_of(kMisspelt);
  std::unique_ptr<DastResult> first(s->search(q.get(), 0, nullptr));
  ASSERT_TRUE(first);
  ASSERT_TRUE(s->has_cached_result());
  CaptureReporter rep;
  CaptureDefault def;
  // An empty free-form configuration has no input to evaluate: no result.
  EXPECT_EQ(s->search_combination(q.get(), "free", &rep), nullptr);
  EXPECT_FALSE(s->has_cached_result());
  EXPECT_STREQ(field(s.get(), "NAME")->query, "mayre") << "what was synchronised stays";
  EXPECT_EQ(s->suggest(0, nullptr, 0, -1, &rep), nullptr);
  EXPECT_EQ(s->search_combination(q.get(), "nope", &rep), nullptr);
  std::unique_ptr<DastResult> back(s->search_combination(q.get(), "default", &rep));
  ASSERT_TRUE(back);
  EXPECT_EQ(ids(back.get()), ids(first.get()));
}

}  // namespace
