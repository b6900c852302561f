// Sessions as a host drives them through the public classes: the road from a written data set to
// read suggestions, the same seeded commands through the public classes and straight to the
// kernel with every value compared, and the tables of answers for unbound handles and empty
// objects.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/plcpp/pl_state.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_transform.h"
#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_error.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "testing/people_data_set.h"

namespace {

std::string& captured() {
  static std::string text;
  return text;
}
int capture(const char* text) {
  captured() += text;
  return 0;
}

// A loaded data set with its manager.
struct Loaded {
  Loaded() {
    rc = people_data_set::write(&run);
    if (rc != 0) return;
    rc = rep.set_as_default();
    if (rc == 0 && ldb.read_from_file("people.ldb", run.path().c_str(), run.path().c_str()) <= 0)
      rc = -100;
    if (rc == 0) rc = data.load(&ldb, 0, run.path().c_str(), 0, &mgr, nullptr);
  }
  ~Loaded() { rep.clear_default(); }
  // A new managed session bound to `handle`; its id.
  int open(PellimarSession* handle) {
    const int id = mgr.create_session("default", 0);
    return mgr.get_session(id, handle) == 0 ? id : -1;
  }
  DastSession* kernel_session(int id) {
    return mgr.get_state()->sessions.get_session(id, AceReporter::use_default());
  }

  RunDir run;
  PellimarReporter rep{capture};
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data{&rep};
  int rc = -1;
};

// Every value the public classes give of `r`, against the kernel's result `k` read directly.
void expect_same(const PellimarSessionResult& r, const DastResult* k, const std::string& step) {
  SCOPED_TRACE(step);
  if (!k) {
    EXPECT_EQ(r.get_result(), nullptr);
    EXPECT_EQ(r.get_num_suggs(), -1);
    return;
  }
  ASSERT_NE(r.get_result(), nullptr);
  EXPECT_EQ(r.get_num_fields(), k->get_num_fields());
  EXPECT_EQ(r.get_num_suggs(), k->get_num_suggs());
  EXPECT_EQ(r.get_max_suggs(), k->get_max_suggs());
  EXPECT_EQ(r.get_size_context(), k->get_size_context());
  EXPECT_EQ(r.get_alt_field(), k->get_alt_field());
  EXPECT_EQ(r.can_undo(), k->get_can_undo());
  EXPECT_EQ(r.can_redo(), k->get_can_redo());
  EXPECT_EQ(r.get_category(), k->get_category());
  EXPECT_STREQ(r.get_reason(), k->get_reason());
  EXPECT_STREQ(r.get_rule(), k->get_rule());

  PellimarSuggestion sg(&r);
  for (int i = 0; i < k->get_num_suggs(); ++i, sg.go_next()) {
    const DastSuggestion* ks = k->get_sugg(i);
    const DastRecord* rec = ks->get_record();
    ASSERT_EQ(sg.get_rank(), i);
    EXPECT_EQ(sg.get_idx(), static_cast<int>(ks->get_record_id()));
    EXPECT_EQ(sg.get_quality(), ks->get_quality());
    EXPECT_EQ(sg.get_num_strings(), rec ? rec->get_num_fields() : 0);
    EXPECT_EQ(sg.has_qualities(), rec && rec->has_qualities() ? 1 : 0);
    EXPECT_EQ(sg.has_strings(), rec && rec->has_strings() ? 1 : 0);
    EXPECT_EQ(sg.has_field_infos(), rec && rec->has_field_infos() ? 1 : 0);
    EXPECT_EQ(sg.has_record_info(), ks->has_record_info() ? 1 : 0);
    EXPECT_STREQ(sg.get_record_info(), ks->get_record_info() ? ks->get_record_info() : "");
    for (int f = -1; f <= k->get_num_fields(); ++f) {
      EXPECT_STREQ(sg[f], ks->get_field(f)) << "field " << f;
      EXPECT_STREQ(sg.get_field_info(f), ks->get_field_info(f)) << "field " << f;
      if (rec && rec->has_qualities())
        EXPECT_EQ(sg.get_field_quality(f), ks->get_field_quality(f)) << "field " << f;
    }
  }
  EXPECT_EQ(sg.get_quality(), -1);

  PellimarStatus st(&r);
  for (int f = 0; f < k->get_num_fields(); ++f) {
    const DastStatus* ks = k->get_field_status(f);
    ASSERT_EQ(st.get_rank(), f);
    EXPECT_STREQ(st.get_field_name(), ks->get_field_name());
    EXPECT_STREQ(st.get_string(), ks->get_string());
    EXPECT_EQ(st.get_status(), ks->get_status());
    EXPECT_EQ(st.get_mode(), PellimarSession::get_mode_code(ks->get_mode()));
    EXPECT_EQ(st.num_records(), static_cast<int>(ks->get_num_records()));
    EXPECT_EQ(st.get_best_qual(), ks->get_best_qual());
    EXPECT_EQ(st.get_weight(), static_cast<int>(ks->get_weight()));
    st.go_next();
  }
  EXPECT_EQ(st.get_field_name(), nullptr);

  PellimarAlternative alt(&r);
  for (int f = -1; f <= k->get_num_fields(); ++f) {
    EXPECT_EQ(r.get_num_alts(f), k->get_num_alts(f));
    for (int i = 0; i < k->get_num_alts(f); ++i) {
      ASSERT_EQ(r.get_alternative(&alt, f, i), 0);
      const DastCandidate* kc = k->get_alt(f, i);
      EXPECT_STREQ(alt.get_rep(), kc->get_rep());
      EXPECT_EQ(alt.get_quality(), kc->get_quality());
      EXPECT_EQ(alt.get_num_hits(), kc->get_num_hits());
      const int expected = kc->get_status() == DastStatus::GREEN  ? 3
                           : kc->get_status() == DastStatus::GREY ? 2
                                                                  : 1;
      EXPECT_EQ(alt.get_context_status(), expected);
    }
  }
}

TEST(PlcppSession, HostFindsARecordPresentAsTyped) {
  EXPECT_EQ(pl_init(), 0);
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession s;
  ASSERT_GT(set.open(&s), 0);
  PellimarSessionResult r;
  const char* queries[] = {"John", "Doe", ""};
  const char* modes[] = {"APPROX", "?", "EMPTY"};
  ASSERT_EQ(s.search(&r, 3, queries, modes, 0), 1);
  ASSERT_GT(r.get_num_suggs(), 0) << captured();
  PellimarSuggestion sg(&r);
  EXPECT_EQ(sg.get_quality(), 255);
  EXPECT_STREQ(sg[0], "John");
  EXPECT_STREQ(sg[1], "Doe");
  int fields = 0;
  PellimarStatus st(&r);
  do ++fields;
  while (st.go_next() == 0);
  EXPECT_EQ(fields, 3);

  // Another number of fields than the template's is refused before anything is sized by it,
  // and stores no result; so is a mode that names no call.
  struct Case {
    int count;
    const char* mode;
    const char* reason;
  };
  const Case cases[] = {
      {2, "APPROX", "PellimarSession::search: 2 queries given, the session has 3 fields"},
      {INT_MAX, "APPROX", "PellimarSession::search: 2147483647 queries given"},
      {-1, "APPROX", "PellimarSession::search: -1 queries given"},
      {3, "APPROXIMATE", "Unknown search mode 'APPROXIMATE': the modes allowed are noop, empty"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(s.search(&r, 3, queries, modes, 0), 1);
    const char* bad_modes[] = {"APPROX", "?", c.mode};
    EXPECT_EQ(s.search(&r, c.count, queries, bad_modes, 0), -1) << c.count;
    EXPECT_EQ(r.get_num_suggs(), -1) << c.count;
    EXPECT_EQ(pellimar::last_failure().message.rfind(c.reason, 0), 0u)
        << pellimar::last_failure().message;
    // A selection may name fewer fields than the session has, never more, nor an unknown mode.
    if (c.count != 2) EXPECT_EQ(s.multi_select(c.count, queries, bad_modes), -1) << c.count;
  }
}

TEST(PlcppSession, RefusedLevelSaysWhy) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession s;
  ASSERT_GT(set.open(&s), 0);
  EXPECT_EQ(s.set_abstraction_level("NOSUCH"), -1);
  EXPECT_EQ(pellimar::last_failure().message.rfind("No level to show: the fields 'NOSUCH'", 0), 0u)
      << pellimar::last_failure().message;
}

TEST(PlcppSession, SameSeededCommandsGiveTheKernelsAnswers) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession face;
  ASSERT_GT(set.open(&face), 0);
  const int direct_id = set.mgr.create_session("default", 0);
  DastSession* direct = set.kernel_session(direct_id);
  ASSERT_NE(direct, nullptr);
  AceReporter* rep = AceReporter::use_default();

  const std::vector<std::string> words = {"John",   "Jonh",  "Anna",   "Ana",   "Petr",    "Maria",
                                          "Doe",    "Miler", "Schmid", "Novak", "Keler",   "Brwn",
                                          "Berlin", "Viena", "Zurch",  "Prag",  "Hamburg", ""};
  const std::vector<std::string> mode_names = {"APPROX",   "?", "EXACT", "!",
                                               "COMPLETE", ">", "EMPTY", "-"};
  const char* fields[] = {"FIRST", "LAST", "CITY"};
  std::mt19937 rng(20261217);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };

  PellimarSessionResult r;
  std::unique_ptr<DastResult> k;
  int with_suggestions = 0, with_alternatives = 0;
  for (int step = 0; step < 150; ++step) {
    std::vector<std::string> q = {pick(words), pick(words), pick(words)};
    std::vector<std::string> m = {pick(mode_names), pick(mode_names), pick(mode_names)};
    const char* qs[] = {q[0].c_str(), q[1].c_str(), q[2].c_str()};
    const char* ms[] = {m[0].c_str(), m[1].c_str(), m[2].c_str()};
    const char* field = fields[rng() % 3];
    const DareMultiQuery mq(3, qs, ms);
    const int op = static_cast<int>(rng() % 14);
    std::string what = std::to_string(step) + " op " + std::to_string(op);
    switch (op) {
      case 0:
      case 1: {
        const int delay = static_cast<int>(rng() % 2);
        ASSERT_EQ(face.search(&r, 3, qs, ms, delay), 1);
        k = direct->search(&mq, delay, rep);
        break;
      }
      case 2:
        k = direct->update_result(field, qs[0], DastOptions::get_call_mode(ms[0]), rep);
        ASSERT_EQ(face.update(&r, field, qs[0], ms[0]), k ? 0 : -1);
        break;
      case 3:
        ASSERT_EQ(face.select(field), direct->select(field));
        ASSERT_EQ(face.suggest(&r, 0, field), 1);
        k = direct->suggest(0, nullptr, 0, -1, rep);
        if (k) (void)direct->update_focus_result(k.get(), field);
        break;
      case 4:
        ASSERT_EQ(face.multi_select(3, qs, ms), direct->multi_select(&mq, rep));
        continue;
      case 5:
        ASSERT_EQ(face.sync_session(3, qs, ms), 0);
        direct->synchronize_fields(&mq);
        continue;
      case 6: {
        const bool sample = rng() % 2;
        ASSERT_EQ(face.clear(&r, field, sample, 0), direct->clear(field, false, rep));
        k = sample ? direct->generate_sample(field) : direct->result();
        break;
      }
      case 7: {
        ASSERT_EQ(face.count_field(&r, field, "", "EMPTY", 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0,
                                   -1, -1, -1),
                  1);
        DastSession::CountRequest c;
        c.mode = DastOptions::EMPTY;
        c.query = "";
        c.freq_sort = true;
        c.enforce_groups = -1;
        c.remove_empty = true;
        k = direct->count(field, c, rep);
        break;
      }
      case 8:
        ASSERT_EQ(face.undo(&r, 1), 1);
        k = direct->undo(true, rep);
        break;
      case 9:
        ASSERT_EQ(face.redo(&r, 1), 1);
        k = direct->redo(true, rep);
        break;
      case 10:
        // The held results move into the sessions, then come back whole.
        ASSERT_EQ(face.cache(&r), direct->cache(k.release()));
        ASSERT_EQ(face.view(&r, 0, -1), 1);
        k = direct->view(0, -1);
        break;
      case 11: {
        ASSERT_EQ(face.get_row(&r, "1-5|9", "LAST", 0, -1, 0), 0);
        k = direct->get_row("1-5|9", "LAST", 0, -1, false, kSortFirst, rep);
        break;
      }
      case 12: {
        const int weights[] = {static_cast<int>(rng() % 200), -1, 30};
        const int* given = rng() % 2 ? weights : nullptr;
        const int min = rng() % 3 == 0 ? -1 : static_cast<int>(rng() % 200);
        ASSERT_EQ(face.set_globals(nullptr, given, min, -1, 5),
                  direct->set_globals(nullptr, given, min, -1, 5));
        EXPECT_EQ(face.get_min_value(), direct->get_min_conf());
        EXPECT_EQ(face.get_num_suggs(), direct->get_num_suggs());
        for (int f = 0; f < 3; ++f)
          EXPECT_EQ(face.get_field_weight(f), direct->get_field_weight(f)) << what;
        continue;
      }
      default: {
        const int types[] = {1, 3, 7};
        const int type = types[rng() % 3];
        ASSERT_EQ(face.set_result_type(type), direct->set_result_type(type));
        continue;
      }
    }
    expect_same(r, k.get(), what);
    if (HasFatalFailure()) return;
    if (k && k->get_num_suggs() > 0) ++with_suggestions;
    if (k && k->get_num_alts(k->get_alt_field()) > 0) ++with_alternatives;
    // Rows by the suggestions' ids give the kernel's rows.
    if (k && k->get_num_suggs() > 0) {
      const std::string ids = std::to_string(k->get_sugg(0)->get_record_id());
      PellimarSessionResult rows;
      ASSERT_EQ(face.get_row(&rows, ids.c_str(), nullptr, 0, -1, 0), 0);
      std::unique_ptr<DastResult> krows(
          direct->get_row(ids.c_str(), nullptr, 0, -1, false, kSortFirst, rep));
      expect_same(rows, krows.get(), what + " rows");
    }
  }
  // The comparison saw real answers, not only empty ones.
  EXPECT_GT(with_suggestions, 10);
  EXPECT_GT(with_alternatives, 5);
}

TEST(PlcppSession, ModeCodes) {
  const std::vector<std::pair<int, int>> rows = {
      {-2, -1}, {-1, ' '}, {0, '-'},  {1, '#'},  {2, '!'},  {3, '>'}, {4, '?'},  {5, '<'},
      {6, '0'}, {10, '4'}, {15, '9'}, {16, '+'}, {17, '*'}, {18, -1}, {-100, -1}};
  for (const auto& [mode, code] : rows)
    EXPECT_EQ(PellimarSession::get_mode_code(mode), code) << mode;
}

TEST(PlcppSession, UnboundHandleAnswersTheUnboundColumnAndTouchesNothing) {
  PellimarSession s;
  EXPECT_EQ(s.get_name(), nullptr);
  EXPECT_EQ(s.get_script_function(), nullptr);
  EXPECT_EQ(s.get_num_fields(), 0);
  EXPECT_EQ(s.get_field_name(0), nullptr);
  EXPECT_EQ(s.get_field_index("FIRST"), -1);
  EXPECT_STREQ(s.get_field_method(0), "");
  EXPECT_EQ(s.get_field_properties(0), -1);
  EXPECT_EQ(s.get_field_rescale(0), -1);
  EXPECT_EQ(s.get_num_combi(), 0);
  EXPECT_EQ(s.get_combination_name(0), nullptr);
  EXPECT_EQ(s.get_combination_type(0), nullptr);
  EXPECT_EQ(s.get_combi_min_conf(0), -1);
  EXPECT_EQ(s.get_combi_max_dist(0), -1);
  EXPECT_EQ(s.get_combi_num_suggs(0), -1);
  EXPECT_EQ(s.get_combi_field_weight(0, 0), -1);
  EXPECT_EQ(s.get_min_value(), -1);
  EXPECT_EQ(s.get_max_dist(), -1);
  EXPECT_EQ(s.get_num_suggs(), -1);
  EXPECT_EQ(s.get_field_weight(0), -1);

  const int weights[] = {1, 2, 3};
  EXPECT_EQ(s.set_globals(nullptr, weights, 1, 1, 1), -1);
  EXPECT_EQ(s.set_field_rescales(weights), -1);
  EXPECT_EQ(s.set_result_type(3), 0);
  EXPECT_EQ(s.set_auto(1), 0);
  EXPECT_EQ(s.set_abstraction_level("FIRST"), 0);
  EXPECT_EQ(s.clear_abstraction(), 0);
  EXPECT_EQ(s.reset_timer(3), -1);
  EXPECT_EQ(s.get_remaining_time(), -1);
  EXPECT_EQ(s.activate_instant_snapshot(), 0);

  // Commands on an unbound handle leave the result object as it was.
  PellimarSessionResult r;
  const char* q[] = {"a", "b", "c"};
  const char* m[] = {"?", "?", "?"};
  EXPECT_EQ(s.search(&r, 3, q, m, 0), -1);
  EXPECT_EQ(s.assess(&r, 3, q, m), -1);
  EXPECT_EQ(s.suggest(&r, 0, nullptr), -1);
  EXPECT_EQ(s.update(&r, "FIRST", "a", "?"), -1);
  EXPECT_EQ(s.update(nullptr, "FIRST", "a", "?"), -1);
  EXPECT_EQ(s.select("FIRST"), -1);
  EXPECT_EQ(s.multi_select(3, q, m), -1);
  EXPECT_EQ(s.sync_session(3, q, m), -1);
  EXPECT_EQ(s.clear(&r, "FIRST", 0, 0), -1);
  EXPECT_EQ(s.count_field(&r, "FIRST", "", "-", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1),
            -1);
  EXPECT_EQ(s.undo(&r, 0), -1);
  EXPECT_EQ(s.redo(&r, 0), -1);
  EXPECT_EQ(s.view(&r, 0, -1), -1);
  EXPECT_EQ(s.cache(&r), -1);
  EXPECT_EQ(s.get_row(&r, "1", nullptr, 0, -1, 0), -1);
  EXPECT_EQ(s.transform_res(&r), -1);
  EXPECT_EQ(r.get_num_fields(), -1);
}

TEST(PlcppSession, TemplateGettersAndSettings) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession s;
  ASSERT_GT(set.open(&s), 0);
  EXPECT_STREQ(s.get_name(), "default");
  EXPECT_EQ(s.get_num_fields(), 3);
  EXPECT_STREQ(s.get_field_name(1), "LAST");
  EXPECT_EQ(s.get_field_name(3), nullptr);
  EXPECT_EQ(s.get_field_name(-1), nullptr);
  EXPECT_EQ(s.get_field_index("CITY"), 2);
  EXPECT_EQ(s.get_field_index("NOPE"), -1);
  EXPECT_NE(s.get_field_method(0), nullptr);
  EXPECT_EQ(s.get_field_method(3), nullptr);
  EXPECT_EQ(s.get_field_properties(3), -1);
  EXPECT_EQ(s.get_field_rescale(-1), -1);
  EXPECT_EQ(s.get_num_combi(), 1);
  EXPECT_STREQ(s.get_combination_name(0), "default");
  EXPECT_STREQ(s.get_combination_type(0), "FixedForm");
  EXPECT_EQ(s.get_combination_name(1), nullptr);
  EXPECT_EQ(s.get_combi_field_weight(1, 0), 100);
  EXPECT_EQ(s.get_combi_field_weight(2, 0), 40);
  EXPECT_EQ(s.get_combi_field_weight(0, 1), -1);
  EXPECT_EQ(s.get_field_weight(0), 80);

  const int weights[] = {10, -1, 20};
  ASSERT_EQ(s.set_globals(nullptr, weights, 150, -1, 4), 0);
  EXPECT_EQ(s.get_field_weight(0), 10);
  EXPECT_EQ(s.get_field_weight(1), 100);  // negative: the combination's
  EXPECT_EQ(s.get_min_value(), 150);
  EXPECT_EQ(s.get_num_suggs(), 4);
  EXPECT_EQ(s.get_max_dist(), s.get_combi_max_dist(0));
  // A null combination name keeps the active one.
  ASSERT_EQ(s.set_globals(nullptr, nullptr, -1, -1, -1), 0);
  EXPECT_EQ(s.get_field_weight(0), 80);
  EXPECT_EQ(s.set_globals("nosuch", nullptr, -1, -1, -1), -1);
  EXPECT_EQ(s.set_field_rescales(nullptr), -1);

  EXPECT_EQ(s.set_auto(1), 1);
  EXPECT_EQ(s.get_auto(), 1);
  PellimarSession copy(&s);
  EXPECT_EQ(copy.get_auto(), 1);
  EXPECT_EQ(s.reset_timer(3), 0);
  EXPECT_GE(s.get_remaining_time(), 0);
}

TEST(PlcppSession, ResultsAreReplacedCachedAndViewedWhole) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession s;
  ASSERT_GT(set.open(&s), 0);
  PellimarSessionResult r;
  const char* q1[] = {"Anna", "Miler", ""};
  const char* q2[] = {"Petr", "Schmid", ""};
  const char* m[] = {"?", "?", "-"};
  // The first result is deleted when the second is stored (LSan).
  ASSERT_EQ(s.search(&r, 3, q1, m, 0), 1);
  ASSERT_EQ(s.search(&r, 3, q2, m, 0), 1);
  ASSERT_GT(r.get_num_suggs(), 0);
  const int suggs = r.get_num_suggs();
  PellimarSuggestion first(&r);
  const int idx = first.get_idx();

  // Null arrays store a null result.
  PellimarSessionResult nulls;
  ASSERT_EQ(s.search(&nulls, 3, nullptr, m, 0), 1);
  EXPECT_EQ(nulls.get_num_suggs(), -1);
  EXPECT_EQ(s.multi_select(3, q1, nullptr), -1);

  ASSERT_EQ(s.cache(&r), 0);
  EXPECT_EQ(r.get_num_suggs(), -1);
  EXPECT_EQ(s.set_result_type(1), 1);  // the current type keeps the cached result
  ASSERT_EQ(s.view(&r, 0, -1), 1);
  EXPECT_EQ(r.get_num_suggs(), suggs);
  PellimarSuggestion back(&r);
  EXPECT_EQ(back.get_idx(), idx);
  ASSERT_EQ(s.view(&r, 0, -1), 1);  // the session holds none any more
  EXPECT_EQ(r.get_result(), nullptr);

  ASSERT_EQ(s.search(&r, 3, q2, m, 0), 1);
  ASSERT_EQ(s.cache(&r), 0);
  EXPECT_EQ(s.set_result_type(3), 3);  // a change drops it
  ASSERT_EQ(s.view(&r, 0, -1), 1);
  EXPECT_EQ(r.get_result(), nullptr);

  EXPECT_EQ(s.get_row(&r, std::to_string(idx).c_str(), nullptr, 0, -1, 0), 0);
  PellimarSuggestion row(&r);
  EXPECT_EQ(row.get_idx(), idx);

  // A string of the held result passed as the next query: the old result lives until the
  // command has read it (ASan reports a use after free otherwise).
  ASSERT_EQ(s.search(&r, 3, q2, m, 0), 1);
  ASSERT_GT(r.get_num_suggs(), 0);
  const std::string city = PellimarSuggestion(&r)[2];
  ASSERT_EQ(s.update(&r, "CITY", PellimarSuggestion(&r)[2], "EXACT"), 0);
  PellimarStatus city_status(&r);
  ASSERT_EQ(r.get_field_status(&city_status, 2), 0);
  EXPECT_EQ(city_status.get_string(), city);

  // Missing result objects where one is needed.
  EXPECT_EQ(s.search(nullptr, 3, q1, m, 0), -1);
  EXPECT_EQ(s.cache(nullptr), -1);
  EXPECT_EQ(
      s.count_field(nullptr, "FIRST", "", "-", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1),
      -1);
  // Without a result object clear only clears, update evaluates at once. Both answer as the
  // kernel does, as the other faces give it: 0, and -1 for a field the session has not.
  EXPECT_EQ(s.update(nullptr, "FIRST", "Anna", "?"), 0);
  EXPECT_EQ(s.clear(nullptr, "FIRST", 0, 0), 0);
  EXPECT_EQ(s.select("FIRST"), 0);
  struct Unknown {
    const char* field;
  };
  for (const Unknown& c : {Unknown{"NOPE"}, Unknown{""}, Unknown{nullptr}}) {
    PellimarSessionResult held;
    EXPECT_EQ(s.update(nullptr, c.field, "Anna", "?"), -1) << (c.field ? c.field : "null");
    EXPECT_EQ(s.update(&held, c.field, "Anna", "?"), -1);
    EXPECT_EQ(held.get_result(), nullptr);
    EXPECT_EQ(s.select(c.field), -1);
    EXPECT_EQ(s.clear(nullptr, c.field, 0, 0), -1);
    EXPECT_EQ(s.clear(&held, c.field, 0, 0), -1);
  }
}

// A query transform that throws for the query "boom", as a failing kernel step would.
class ThrowingTransform : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override {
    if (text && std::strcmp(text, "boom") == 0)
      throw AceException("Query transform failed", "cannot transform '%s'", text);
    return arena->attach(text);
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new ThrowingTransform; }
};

TEST(PlcppSession, KernelExceptionsReachTheHost) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession s;
  const int id = set.open(&s);
  ASSERT_GT(id, 0);
  ASSERT_EQ(set.kernel_session(id)->set_query_transform("FIRST", new ThrowingTransform), 0);
  PellimarSessionResult r;
  const char* fine[] = {"John", "Doe", ""};
  const char* boom[] = {"boom", "Doe", ""};
  const char* m[] = {"?", "?", "-"};
  ASSERT_EQ(s.search(&r, 3, fine, m, 0), 1);
  ASSERT_GT(r.get_num_suggs(), 0);
  // The kernel's exception type stays inside: the host catches the public one.
  bool caught = false;
  try {
    s.search(&r, 3, boom, m, 0);
  } catch (const pellimar::Error& e) {
    caught = true;
    EXPECT_STREQ(e.condition(), "Query transform failed");
    EXPECT_STREQ(e.detail(), "cannot transform 'boom'");
    EXPECT_STREQ(e.what(), "Query transform failed: cannot transform 'boom'");
    // It carries the call's failure, which the thread keeps after the throw: the exception's
    // text where the kernel kept no cause of its own.
    EXPECT_EQ(e.failure().code, -1);
    EXPECT_TRUE(e.failure().reason);
    EXPECT_EQ(e.failure().message, "Query transform failed: cannot transform 'boom'");
    EXPECT_EQ(pellimar::last_failure().message, e.failure().message);
  } catch (const AceException&) {
    ADD_FAILURE() << "the kernel's exception passed the boundary";
  }
  ASSERT_TRUE(caught);
  // The handle and the result object go on working.
  ASSERT_EQ(s.search(&r, 3, fine, m, 0), 1);
  EXPECT_FALSE(pellimar::last_failure().failed());
  // A host's own Error carries no failure unless it gives one.
  EXPECT_FALSE(pellimar::Error("x", "y").failure().failed());
  PellimarSuggestion sg(&r);
  EXPECT_STREQ(sg[0], "John");
}

TEST(PlcppSession, CountSettingsReachTheKernelInTheirPlaces) {
  Loaded set;
  ASSERT_EQ(set.rc, 0) << captured();
  PellimarSession face;
  ASSERT_GT(set.open(&face), 0);
  const int direct_id = set.mgr.create_session("default", 0);
  DastSession* direct = set.kernel_session(direct_id);
  struct Row {
    const char* what;
    const char* field;
    int freq_sort, reverse, group;
    const char* relation;
    const char* related;
    int disable_blank, dedup_aliases, group_equidistant, collapse, min_quality, num_cands, max_dist;
  };
  const Row rows[] = {
      {"plain", "FIRST", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1},
      {"frequency sort", "LAST", 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1},
      {"reverse", "LAST", 1, 1, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1},
      {"group", "CITY", 0, 0, 1, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1},
      {"sum", "CITY", 0, 0, 0, "SUM", "LAST", 0, 0, 0, 0, -1, -1, -1},
      {"min", "CITY", 0, 0, 0, "MIN", "LAST", 0, 0, 0, 0, -1, -1, -1},
      {"max", "CITY", 0, 0, 0, "MAX", "LAST", 0, 0, 0, 0, -1, -1, -1},
      {"dedup", "CITY", 0, 0, 0, "DEDUP", "LAST", 0, 0, 0, 0, -1, -1, -1},
      {"disable blank", "FIRST", 0, 0, 0, nullptr, nullptr, 1, 0, 0, 0, -1, -1, -1},
      {"dedup aliases", "FIRST", 0, 0, 0, nullptr, nullptr, 0, 1, 0, 0, -1, -1, -1},
      {"group equidistant", "FIRST", 0, 0, 1, nullptr, nullptr, 0, 0, 1, 0, -1, -1, -1},
      {"collapse", "LAST", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 1, -1, -1, -1},
      {"limits", "LAST", 1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 100, 3, 50},
      {"unknown field", "NOPE", 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, -1, -1, -1},
  };
  for (const Row& row : rows) {
    PellimarSessionResult r;
    ASSERT_EQ(face.count_field(&r, row.field, "", "EMPTY", row.freq_sort, row.reverse, row.group,
                               row.relation, row.related, row.disable_blank, row.dedup_aliases,
                               row.group_equidistant, row.collapse, row.min_quality, row.num_cands,
                               row.max_dist),
              1)
        << row.what;
    DastSession::CountRequest c;
    c.query = "";
    c.mode = DastOptions::EMPTY;
    c.freq_sort = row.freq_sort;
    c.reverse = row.reverse;
    c.group = row.group;
    c.relation = row.relation;
    c.rel_field = row.related;
    c.disable_blank = row.disable_blank;
    c.dedup_aliases = row.dedup_aliases;
    c.group_equidistant = row.group_equidistant;
    c.collapse = row.collapse;
    c.enforce_groups = -1;
    c.remove_empty = true;
    c.min_value = row.min_quality;
    c.max_alt = row.num_cands;
    c.max_dist = row.max_dist;
    std::unique_ptr<DastResult> k(direct->count(row.field, c, AceReporter::use_default()));
    expect_same(r, k.get(), row.what);
    // The options form gives the positional call's answer, option for option.
    PellimarSession::CountOptions options;
    options.freq_sort = row.freq_sort != 0;
    options.reverse = row.reverse != 0;
    options.group = row.group != 0;
    options.relation = row.relation;
    options.related_field = row.related;
    options.disable_blank = row.disable_blank != 0;
    options.dedup_aliases = row.dedup_aliases != 0;
    options.group_equidistant = row.group_equidistant != 0;
    options.collapse = row.collapse != 0;
    options.min_quality = row.min_quality;
    options.num_cands = row.num_cands;
    options.max_dist = row.max_dist;
    PellimarSessionResult by_options;
    ASSERT_EQ(face.count_field(&by_options, row.field, "", "EMPTY", options), 1) << row.what;
    expect_same(by_options, k.get(), row.what);
  }
  // The defaults are the plain row's settings; without a result object nothing is counted.
  DastSession::CountRequest plain;
  plain.query = "";
  plain.mode = DastOptions::EMPTY;
  plain.enforce_groups = -1;
  plain.remove_empty = true;
  plain.min_value = plain.max_alt = plain.max_dist = -1;
  std::unique_ptr<DastResult> k(direct->count("FIRST", plain, AceReporter::use_default()));
  PellimarSessionResult by_defaults;
  ASSERT_EQ(face.count_field(&by_defaults, "FIRST", "", "EMPTY", PellimarSession::CountOptions()),
            1);
  expect_same(by_defaults, k.get(), "defaults");
  EXPECT_EQ(face.count_field(nullptr, "FIRST", "", "EMPTY", PellimarSession::CountOptions()), -1);
}

}  // namespace
