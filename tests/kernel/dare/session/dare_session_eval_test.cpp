// Top-level and fixed-form evaluation of a session: against the multi-field evaluation driven
// by hand over the same fields, control strings, default queries, the time given, the
// preselected records and the helpers of free-form evaluation.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::make_session;
using dare_session_test::template_text;
using IdSet = std::set<uint32_t>;
using Groups = std::map<int, std::multiset<uint32_t>>;

// Quality -> records of a result.
Groups groups_of(const TeraResult* r) {
  Groups out;
  // A null result gives an empty map, the same as a result without candidates, so callers that
  // must tell the two apart check the pointer first.
  if (!r) return out;
  for (const TeraCandGroup& g : r->group_list())
    for (const TeraCand& c : g) {
      // A candidate may stand for several records; get returns how many and points ids at them.
      // The multiset keeps a record once for each candidate that lists it, so a duplicate in one
      // of two compared results shows up as a difference.
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; i < n; ++i) out[g.qual].insert(ids[i]);
    }
  return out;
}

// Renders the groups as one line so that a failed comparison prints both sides readably. Qualities
// and record ids come out ascending from the sorted containers, so equal groups give equal text:
// quality 200 with records 7 and 3 becomes "200:3,7, ".
std::string show(const Groups& g) {
  std::string out;
  for (const auto& [q, rs] : g) {
    out += std::to_string(q) + ":";
    for (uint32_t r : rs) out += std::to_string(r) + ",";
    out += " ";
  }
  return out;
}

// A live session of a template.
std::unique_ptr<DastSession> live(const std::string& text) {
  // A failed template is passed on as null, which the callers turn into a stopped test with
  // ASSERT_TRUE.
  auto tmpl = make_session(text);
  if (!tmpl) return nullptr;
  return std::unique_ptr<DastSession>(tmpl->clone(false, nullptr));
}

// Looks the field up by name in the session's own configuration and synchronises it with free
// search off. Nothing is searched here; that is left to the evaluation or to an explicit process
// call.
void sync(DastSession* s, const char* field, const char* query, int mode = DastOptions::APPROX) {
  s->sync_field(s->get_config().get_session_field(field), query, mode, false);
}

// The records of a CITY value, read from the fixture's text.
IdSet records_of_city(const std::string& city) {
  IdSet out;
  std::istringstream in(dare_field_test::fixture_tsv());
  std::string line;
  // Record numbers are the line numbers of the text counted from 1, so the counter has to advance
  // for lines of other cities too.
  for (uint32_t record = 1; std::getline(in, line); ++record) {
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    // The city is the text between the first and the second tab. For "x\tberlin\ty" the tabs are
    // at 1 and 8, so the piece starts at 2 and has 8 - 1 - 1 = 6 characters. The comparison is
    // exact, without case folding or trimming.
    if (line.substr(a + 1, b - a - 1) == city) out.insert(record);
  }
  return out;
}

// Pairs of field name and query. The words are misspelt, berlni for berlin for example, so the
// evaluations rest on approximate matches with graded qualities rather than on plain hits.
const char* const kMisspelt[][2] = {{"NAME", "mayre"}, {"CITY", "berlni"}, {"KEY", "alpah"}};

TEST(DastSessionEval, TopLevelGivesWhatTheEvaluationDrivenByHandGives) {
  // Without a built base the comparisons below would mean nothing, so the test stops here.
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  const std::string text = template_text("(NAME&CITY&KEY)");
  auto s = live(text);
  ASSERT_TRUE(s);
  for (const auto& q : kMisspelt) sync(s.get(), q[0], q[1]);
  std::unique_ptr<TeraResult> got(s->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(got);
  // With no timer running, the evaluation is given 10 seconds. The evaluation driven by hand below
  // gets the same 10.0, so a difference in time allowed cannot explain a difference in records.
  EXPECT_DOUBLE_EQ(s->last_time_allowed(), 10.0) << "no running timer";

  // The same fields prepared one by one and handed to the evaluation.
  auto h = live(text);
  ASSERT_TRUE(h);
  // A reference into the configuration of h, so h has to stay alive as long as the logic, the
  // limits and the fields taken from it are used.
  const DareFixedConfig& config = h->get_config().get_default_combination()->fixedConfig;
  std::vector<DareField*> fields;
  for (const auto& q : kMisspelt) {
    DareSessionField* f = h->get_config().get_session_field(q[0]);
    sync(h.get(), q[0], q[1]);
    // A result of 0 means that the query was processed and the field does not define the context.
    // The search has to come first, as the steps after it work on what it left in the field.
    ASSERT_EQ(f->process_fixed_query(&h->get_context(), nullptr, nullptr), 0);
    DareField* primary = f->get_dare_field(0);
    // The three fields get equal weights, so none of them counts for more in the combined quality.
    EXPECT_SETUP(primary->set_weight(100));
    primary->clean();
    // Ties the field to its place in the parsed logic by name. The evaluation gets the fields as a
    // bare array and the logic separately, so this id is the link between the two.
    primary->logic_id = config.logic.get_logic_id(q[0]);
    ASSERT_EQ(primary->set_eval_query(nullptr), 0);
    // Uses the same minimum confidence as the result built below; a different threshold here would
    // make the two evaluations disagree on what is worth keeping.
    f->recalculate_base_val(config.minConf);
    fields.push_back(primary);
  }
  // Built with the limits of the default combination, so both evaluations cut off at the same
  // confidence, number of suggestions and distance.
  TeraResult want("", config.minConf, config.numSuggs, config.maxDist, nullptr);
  // The 3 is the length of the fields array and has to grow with kMisspelt. Fields, logic and
  // result are handed over by pointer and are declared before the evaluation, so they outlive it.
  DareEvaluate eval(&want, 3, fields.data(), &config.logic, 0, nullptr, GrandMask(), 0);
  ASSERT_EQ(eval.init_parallel_parts(dare_session_test::base()), 0);
  ASSERT_EQ(eval.do_evaluation(10.0), 0);
  // Two empty results would also compare equal, so the reference has to hold something.
  EXPECT_FALSE(groups_of(&want).empty());
  EXPECT_EQ(show(groups_of(got.get())), show(groups_of(&want)));
}

TEST(DastSessionEval, ControlStringReplacesTheLogicForOneEvaluation) {
  const std::string text = template_text("(NAME&CITY&KEY)");
  auto s = live(text);
  // The yardstick: a second session whose configured logic is the one the first session receives
  // as a control string.
  auto narrow = live(template_text("(NAME&KEY)"));
  ASSERT_TRUE(s && narrow);
  for (const auto& q : kMisspelt) {
    sync(s.get(), q[0], q[1]);
    sync(narrow.get(), q[0], q[1]);
  }
  std::unique_ptr<TeraResult> full(s->top_level_evaluation(nullptr, nullptr));
  // Placed between two evaluations with the configured logic. If the control string stayed in
  // force, the following evaluation would differ from the first one.
  std::unique_ptr<TeraResult> custom(s->top_level_evaluation("(NAME&KEY)", nullptr));
  std::unique_ptr<TeraResult> again(s->top_level_evaluation(nullptr, nullptr));
  std::unique_ptr<TeraResult> configured(narrow->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(full && custom && again && configured);
  EXPECT_EQ(show(groups_of(custom.get())), show(groups_of(configured.get())));
  // Guards against a control string that is ignored: the narrower logic has to give something
  // different from the full one for these queries.
  EXPECT_NE(show(groups_of(custom.get())), show(groups_of(full.get())));
  EXPECT_EQ(show(groups_of(again.get())), show(groups_of(full.get())));
  EXPECT_STREQ(s->get_config().get_default_combination()->fixedConfig.logicString,
               "(NAME&CITY&KEY)");
  // A control field's value is such a logic: its graph holds that evaluation's records.
  auto c = live(template_text("((NAME|CITY|KEY)&(CTRL|TAG))"));
  ASSERT_TRUE(c);
  for (const auto& q : kMisspelt) sync(c.get(), q[0], q[1]);
  DareSessionField* ctrl = c->get_config().get_session_field("CTRL");
  // CTRL has no words to search for; its query text is itself a logic, which control_query parses
  // and evaluates over the other fields.
  sync(c.get(), "CTRL", "(NAME&KEY)");
  ASSERT_EQ(c->control_query(ctrl, nullptr), 0);
  IdSet want;
  // Drops the qualities and merges the groups into one set, because the unified list on the other
  // side is compared by records alone.
  for (const auto& [q, rs] : groups_of(configured.get())) want.insert(rs.begin(), rs.end());
  EXPECT_EQ(ids_of(ctrl->get_unified(nullptr)), want);
  EXPECT_FALSE(want.empty());
}

// A logic given at run time (a control string, a control field's value) that does not parse
// or names a field the session lacks is refused with the parser's message, before any field is
// prepared; the configured logic stays and answers the next evaluation as before.
TEST(DastSessionEval, BrokenControlStringsAreRefusedWithTheParsersMessage) {
  auto s = live(template_text("((NAME|CITY|KEY)&(CTRL|TAG))"));
  ASSERT_TRUE(s);
  for (const auto& q : kMisspelt) sync(s.get(), q[0], q[1]);
  std::unique_ptr<TeraResult> before(s->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(before);
  // A logic and a piece of the message it must produce. The piece is searched for inside the
  // message, so a fragment such as "never closed" is enough.
  struct Case {
    const char* logic;
    const char* reason;
  };
  const Case cases[] = {
      {"(NAME&NOSUCH)",
       "Unknown field 'NOSUCH' in the logic '(NAME&NOSUCH)': the logic may name only the "
       "session fields"},
      {"(NAME&7)", "Unknown field '7' in the logic '(NAME&7)'"},
      {"(NAME&", "The '(' at position 1 of logic string '(NAME&' is never closed"},
      {"((((", "never closed"},
      {"(NAME,KEY)", "Unexpected ','"},
  };
  DareSessionField* ctrl = s->get_config().get_session_field("CTRL");
  ASSERT_TRUE(ctrl);
  for (const Case& c : cases) {
    // Fresh captures for each case keep the expected complaints out of the test output.
    CaptureDefault lines;
    CaptureReporter messages;
    // The failure message outlasts the call that set it. Without clearing, the text of the
    // previous case could satisfy the search below.
    ace_clear_failure();
    EXPECT_EQ(s->top_level_evaluation(c.logic, &messages), nullptr) << c.logic;
    EXPECT_NE(std::string(ace_failure_message()).find(c.reason), std::string::npos)
        << c.logic << ": " << ace_failure_message();
    // The same logic as a control field's value.
    sync(s.get(), "CTRL", c.logic);
    // Cleared again, as the top-level evaluation has just left a message for the same logic, and
    // control_query has to set its own.
    ace_clear_failure();
    EXPECT_LT(s->control_query(ctrl, &messages), 0) << c.logic;
    EXPECT_NE(std::string(ace_failure_message()).find(c.reason), std::string::npos)
        << c.logic << ": " << ace_failure_message();
    // Puts CTRL back to EMPTY. A broken logic left in the field would be met by the next case and
    // by the final evaluation, which must run under the same conditions as the first.
    sync(s.get(), "CTRL", "", DastOptions::EMPTY);
  }
  ace_clear_failure();
  EXPECT_STREQ(s->get_config().get_default_combination()->fixedConfig.logicString,
               "((NAME|CITY|KEY)&(CTRL|TAG))");
  std::unique_ptr<TeraResult> after(s->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(after);
  EXPECT_EQ(show(groups_of(after.get())), show(groups_of(before.get())));
}

TEST(DastSessionEval, EmptyFieldsTakeTheConfiguredDefaults) {
  // Configuration text for the fixed form: NAME gets the default mode "?", the code of the
  // approximate mode, and the default string mayre, the same word by_hand receives explicitly. The
  // tabs and braces are the nesting of the configuration format.
  const std::string fixed =
      "\t\t\tFIELDS\t{\n\t\t\t\tNAME\t{\n\t\t\t\t\tDEF_MODE\t?\n\t\t\t\t\tDEF_STRING\t{mayre}"
      "\n\t\t\t\t}\n\t\t\t}\n";
  auto s = live(template_text("(NAME&CITY&KEY)", fixed));
  auto by_hand = live(template_text("(NAME&CITY&KEY)"));
  ASSERT_TRUE(s && by_hand);
  // NAME is left out on purpose, so that it is still EMPTY when the evaluation starts.
  for (const auto& q : kMisspelt)
    if (std::string(q[0]) != "NAME") sync(s.get(), q[0], q[1]);
  for (const auto& q : kMisspelt) sync(by_hand.get(), q[0], q[1]);
  DareSessionField* name = s->get_config().get_session_field("NAME");
  // The defaults are not filled in when the session is made. Were they already there, the checks
  // after the evaluation would not show who had set them.
  ASSERT_EQ(name->mode, DastOptions::EMPTY);
  std::unique_ptr<TeraResult> got(s->top_level_evaluation(nullptr, nullptr));
  std::unique_ptr<TeraResult> want(by_hand->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(got && want);
  // The default is written into the field itself and stays visible after the evaluation, in query
  // and mode alike.
  EXPECT_STREQ(name->query, "mayre");
  EXPECT_EQ(name->mode, DastOptions::APPROX);
  EXPECT_EQ(show(groups_of(got.get())), show(groups_of(want.get())));
}

TEST(DastSessionEval, TimeGivenIsTheUsableTimeInSeconds) {
  auto s = live(template_text("(NAME&CITY&KEY)"));
  auto untimed = live(template_text("(NAME&CITY&KEY)"));
  ASSERT_TRUE(s && untimed);
  for (const auto& q : kMisspelt) {
    sync(s.get(), q[0], q[1]);
    sync(untimed.get(), q[0], q[1]);
  }
  struct Case {
    double elapsed_s;  // of a 5000 ms budget
    double seconds;
  };
  // A budget under a second stays a fraction of a second instead of becoming 0.
  const Case cases[] = {{4.6, 0.4}, {0.0, 5.0}, {4.999, 0.001}, {7.0, 0.0}};
  // The reference runs without a timer, so it is the complete answer against which the timed runs
  // are held.
  std::unique_ptr<TeraResult> want(untimed->top_level_evaluation(nullptr, nullptr));
  for (const Case& c : cases) {
    DareTimer& timer = s->get_timer();
    // A constant reading stands for the time already used, even right after a reset: 4.6 s used of
    // 5000 ms leaves 0.4 s. A reading of 7.0 is past the budget and gives 0.0 instead of a
    // negative time.
    timer.set_reading([&c](const AceTimer&) { return c.elapsed_s; });
    // Level 9 gives the whole run time of 5000 ms here, which is the budget the cases are worked
    // out from.
    timer.reset_timer(9);
    std::unique_ptr<TeraResult> got(s->top_level_evaluation(nullptr, nullptr));
    // Even with no time left a result object is returned rather than null.
    ASSERT_TRUE(got) << c.elapsed_s;
    EXPECT_NEAR(s->last_time_allowed(), c.seconds, 1e-9) << c.elapsed_s;
    // With 0.001 s or nothing left the evaluation may stop early, so its records are compared only
    // when there was time enough to finish.
    if (c.seconds > 0.1)
      EXPECT_EQ(show(groups_of(got.get())), show(groups_of(want.get()))) << c.elapsed_s;
  }
}

TEST(DastSessionEval, TimerEntryPointsSetTheTimeGiven) {
  auto s = live(template_text("(NAME&CITY&KEY)"));
  ASSERT_TRUE(s);
  for (const auto& q : kMisspelt) sync(s.get(), q[0], q[1]);
  // The clock is this variable, read by reference. Assigning to it moves the time, so the steps
  // need no waiting.
  double now = 0;
  s->get_timer().set_reading([&now](const AceTimer&) { return now; });
  // Before the first reset no timer runs and both times read 0, which here does not mean that an
  // evaluation gets no time: it would be given the default.
  EXPECT_FALSE(s->is_timer_running());
  EXPECT_EQ(s->get_usable_time(), 0);
  EXPECT_EQ(s->get_remaining_time(), 0);
  // Run time 5000 ms: level 4 gives 2500 ms, level 25 the whole run time.
  struct Step {
    const char* what;
    double now;
    int level;       // reset_timer at `now` when not below -100
    double percent;  // then limit_time when not negative
    int usable, remaining;
  };
  // Each step builds on the timer left by the one before. Level 4 gives 2500 ms; at 1.0 s 1500 are
  // left, and half of that is 750 usable. The limit then ends at 1.75 s, so at 1.9 s nothing is
  // usable while 2500 - 1900 = 600 remain. A limit of 100 percent opens those 600 again.
  const Step steps[] = {
      {"level 4", 0.0, 4, -1, 2500, 2500},
      {"half of what is left", 1.0, -1000, 50, 750, 1500},
      {"the limit passed", 1.9, -1000, -1, 0, 600},
      {"whole budget again", 1.9, -1000, 100, 600, 600},
      {"level 25", 2.0, 25, -1, 5000, 5000},
      {"no further time", 2.5, -1000, 0, 0, 2500},
      {"below level 0", 3.0, -3, -1, 500, 500},
  };
  for (const Step& step : steps) {
    now = step.now;
    if (step.level > -100) {
      // Overrides the time of the step, so for steps with a level the expected values are those at
      // the moment of the reset: level 25 shows the full 5000 although its row says 2.0.
      now = 0;  // the clock restarts
      EXPECT_EQ(s->reset_timer(step.level), 0) << step.what;
    }
    // A percentage of 0 is a real limit that leaves nothing usable, hence the test for not
    // negative; -1 stands for no call.
    if (step.percent >= 0) EXPECT_EQ(s->limit_time(step.percent), 0) << step.what;
    EXPECT_TRUE(s->is_timer_running()) << step.what;
    EXPECT_EQ(s->get_usable_time(), step.usable) << step.what;
    EXPECT_EQ(s->get_remaining_time(), step.remaining) << step.what;
    EXPECT_EQ(s->get_usable_time(), s->get_timer().get_usable_time()) << step.what;
    // The fixed-form evaluation is given what the entry points left.
    std::unique_ptr<TeraResult> got(s->top_level_evaluation(nullptr, nullptr));
    // Usable time is in milliseconds, the evaluation's in seconds: 750 becomes 0.75. The result
    // itself is not looked at, as some steps leave no time to find anything.
    EXPECT_NEAR(s->last_time_allowed(), step.usable / 1000.0, 1e-9) << step.what;
  }
}

TEST(DastSessionEval, PreselectedRecords) {
  auto s = live(template_text("((NAME|KEY)&CITY)"));
  ASSERT_TRUE(s);
  DareSessionConfig& c = s->get_config();
  DareSessionField* city = c.get_session_field("CITY");
  // CITY comes second in the session, after NAME at 0.
  const int city_position = 1;
  const IdSet berlin = records_of_city("berlin");
  const IdSet bonn = records_of_city("bonn");
  // With an empty set for either city the comparisons below would pass without a single record
  // being found.
  ASSERT_FALSE(berlin.empty());
  ASSERT_FALSE(bonn.empty());
  struct Case {
    const char* what;
    bool restrict_context;  // NAME "mayer" selected first
    int position;
    const char* sync_to;  // CITY synchronised before (null: left EMPTY)
    const char* def;      // the default string
    bool whole_context;   // the answer is the current context
    IdSet records;        // else these, within the context
  };
  // Position -1 stands for no context field, and the answer is then the current context. A default
  // may be given bare or in braces, as berlin and {berlin} show. It counts only for an EMPTY
  // field: with CITY on bonn the default berlin is ignored.
  const Case cases[] = {
      {"no context field", false, -1, nullptr, nullptr, true, {}},
      {"no context field, restricted", true, -1, nullptr, nullptr, true, {}},
      {"EMPTY field takes the default", false, city_position, nullptr, "berlin", false, berlin},
      {"default within a restricted context", true, city_position, nullptr, "{berlin}", false,
       berlin},
      {"dirty field is searched", false, city_position, "bonn", "berlin", false, bonn},
      {"matching nothing widens to the context", false, city_position, "zzzzzz", nullptr, true, {}},
      {"matching nothing, restricted", true, city_position, "zzzzzz", nullptr, true, {}},
  };
  for (const Case& k : cases) {
    // The session is shared by the cases, so the context and the query of CITY left by the
    // previous one are removed first.
    s->clear_context();
    s->sync_field(city, nullptr, DastOptions::EMPTY, false);
    if (k.restrict_context) {
      DareSessionField* name = c.get_session_field("NAME");
      // A restricted context takes three steps in this order: give the field a query, search it,
      // then make its records the context. context_set returns 1 when that has worked.
      s->sync_field(name, "mayer", DastOptions::APPROX, false);
      ASSERT_EQ(s->process_query(name, nullptr), 0);
      ASSERT_EQ(s->context_set(name, true), 1) << k.what;
    }
    if (k.sync_to) s->sync_field(city, k.sync_to, DastOptions::EXACT, false);
    const DastInfoList& context = s->get_context().get_list();
    AceAttach arena;
    DastInfoList* got = s->get_preselect(k.position, &arena, DastOptions::EXACT, k.def, nullptr);
    ASSERT_NE(got, nullptr) << k.what;
    if (k.whole_context) {
      // The flag is compared along with the records, so a context that does not restrict must come
      // back as one that does not restrict.
      EXPECT_EQ(got->is_unrestricted(), context.is_unrestricted()) << k.what;
      EXPECT_EQ(ids_of(got), ids_of(&context)) << k.what;
      continue;
    }
    IdSet want = k.records;
    // Intersects the expected records with the context. erase returns the following element, so
    // the loop must not advance by itself after removing one.
    if (!context.is_unrestricted()) {
      const IdSet inside = ids_of(&context);
      for (auto it = want.begin(); it != want.end();)
        it = inside.count(*it) ? std::next(it) : want.erase(it);
    }
    EXPECT_EQ(ids_of(got), want) << k.what;
    // The preselection has searched the field; a flag still set would cause the same search to run
    // again.
    EXPECT_FALSE(city->run_flags & DareSessionField::kReprocess) << k.what;
  }
}

TEST(DastSessionEval, FreeFormInputFieldsAndNothingToEvaluate) {
  auto s = live(template_text("((NAME|KEY)&CITY)"));
  ASSERT_TRUE(s);
  struct Case {
    const char* names;
    std::vector<int> positions;
    int warnings;
  };
  // Names are separated by bars and turned into field positions in the order given. Unknown names
  // are skipped with one warning each, so NAME|BOGUS|KEY gives 0 and 2. A repeated name is kept
  // twice.
  const Case cases[] = {
      {"NAME|BOGUS|KEY", {0, 2}, 1}, {"TAG", {4}, 0}, {"X|Y", {}, 2}, {"CITY|CITY", {1, 1}, 0}};
  for (const Case& c : cases) {
    CaptureReporter rep;
    int out[128];
    const int n =
        s->get_ff_input_fields(out, c.names, s->get_flex_config(dare_session_test::kControl), &rep);
    // The return value is the number of positions written; the rest of the buffer is uninitialised
    // and must not be read.
    EXPECT_EQ(std::vector<int>(out, out + n), c.positions) << c.names;
    size_t warnings = 0;
    // Counts the occurrences of the message by searching on from one character behind the last
    // hit, so X|Y has to yield two.
    for (size_t at = rep.all().find("Invalid input field name '"); at != std::string::npos;
         at = rep.all().find("Invalid input field name '", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, static_cast<size_t>(c.warnings)) << c.names << rep.all();
  }
  {
    CaptureReporter rep;
    const std::string all = rep.all();
    // No field of that name: no input, no result.
    EXPECT_EQ(s->flexform(s->get_flex_config(dare_session_test::kControl), "anna", false, &rep),
              nullptr);
    EXPECT_NE(rep.all().find("Invalid input field name 'anna'"), std::string::npos);
  }
  // Two alternatives, so that evaluating them one after the other would have to change the query
  // of NAME in between.
  sync(s.get(), "NAME", "anna|bob");
  for (const char* input : {"NAME", "KEY"}) {
    CaptureReporter rep;
    CaptureDefault def;
    // The control field's configuration has no output (NAME), and KEY has no query.
    EXPECT_EQ(s->evaluate_flexform_alternatives("CTRL", input, "COMPLETE", &rep), -1) << input;
  }
  // The caller's query is unchanged after both failed calls.
  EXPECT_STREQ(s->get_config().get_session_field("NAME")->query, "anna|bob");
}

TEST(DastSessionEval, EvaluationStaysWithinTheContext) {
  auto s = live(template_text("((NAME|CITY)&KEY)"));
  ASSERT_TRUE(s);
  for (const auto& q : kMisspelt) sync(s.get(), q[0], q[1]);
  // Taken before a context is set; it shows which records the queries reach without restriction.
  std::unique_ptr<TeraResult> all(s->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(all);
  DareSessionField* city = s->get_config().get_session_field("CITY");
  // Replaces the misspelt city. The second evaluation therefore runs with this query as well as
  // within the context.
  s->sync_field(city, "bonn", DastOptions::EXACT, false);
  ASSERT_EQ(s->process_query(city, nullptr), 0);
  ASSERT_EQ(s->context_set(city, true), 1);
  // The group (NAME|CITY) restricts: NAME's records or bonn's.
  const IdSet context = ids_of(&s->get_context().get_list());
  for (uint32_t r : records_of_city("bonn")) EXPECT_TRUE(context.count(r)) << r;
  // Shows that the selection really narrowed the records; a context holding everything would let
  // the checks below pass trivially.
  ASSERT_LT(context.size(), 60u);
  std::unique_ptr<TeraResult> within(s->top_level_evaluation(nullptr, nullptr));
  ASSERT_TRUE(within);
  IdSet got, outside;
  for (const auto& [q, rs] : groups_of(within.get())) got.insert(rs.begin(), rs.end());
  for (const auto& [q, rs] : groups_of(all.get()))
    for (uint32_t r : rs)
      if (!context.count(r)) outside.insert(r);
  for (uint32_t r : got) EXPECT_TRUE(context.count(r)) << r;
  EXPECT_FALSE(got.empty());
  // The counterpart of the containment check: it means something only if there were records
  // outside the context to be kept out.
  EXPECT_FALSE(outside.empty()) << "the unrestricted evaluation reached records outside";
}

TEST(DastSessionEval, FreeFormCombinationWithoutInputsGivesNoResult) {
  auto s =
      live(template_text("(NAME&CITY&KEY)", "", "", "\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n"));
  ASSERT_TRUE(s);
  for (const auto& q : kMisspelt) sync(s.get(), q[0], q[1]);
  // Switching returns 1 on success. The queries belong to the session fields, so they are still in
  // place under the other combination.
  ASSERT_EQ(s->switch_active_combination("free"), 1);
  CaptureReporter rep;
  CaptureDefault def;
  EXPECT_EQ(s->top_level_evaluation(nullptr, &rep), nullptr);
  ASSERT_EQ(s->switch_active_combination("default"), 1);
  // The refusal leaves no trace: after switching back, the same session and queries give a result
  // again.
  std::unique_ptr<TeraResult> fixed(s->top_level_evaluation(nullptr, &rep));
  EXPECT_TRUE(fixed);
}

TEST(DastSessionEval, FilterFieldsByTheirShape) {
  auto s = live(template_text("(NAME&CITY&KEY)"));
  ASSERT_TRUE(s);
  // No field is a filter until its shape says so, so the mask starts without bits.
  EXPECT_FALSE(s->get_filter_fields().any());
  ASSERT_GE(s->set_field_shape("CITY", "FILTER"), 0);
  GrandMask want;
  // Bit 1 is the position of CITY in the session; the mask is indexed by session field.
  want.set(1);
  EXPECT_EQ(s->get_filter_fields(), want);
}

}  // namespace
