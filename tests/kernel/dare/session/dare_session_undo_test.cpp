// Undo and redo of whole commands on a live session: random command sequences walked back and
// forward again, checked against the state recorded around each command and against a new
// evaluation in the restored state.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_history.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/dare_session_fixture.h"
#include "testing/succeeded.h"

namespace {

using dare_session_test::ids_of;
using dare_session_test::kNumBound;
using dare_session_test::make_session;
using dare_session_test::show;
using dare_session_test::template_text;

// Drives live sessions through random commands, walks them back with undo and forward again with
// redo. random_step pairs a label with a callable; state_of flattens what the session holds into
// one string, which the walk compares with the string recorded before or after the command.
// expect_fresh_result then evaluates again in the restored state, which must neither change the
// suggestions nor disturb the history that the next step walks. Walks run on clones of a template,
// so none sees another's commands. A second test pins the edges: empty history, dropped redo,
// select, and a command without effect.
const char* const kSecond =
    "\tsecond\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&KEY)\n\t\t}\n\t}\n";

// Passes kSecond into the template text, so that search_combination has a combination named
// "second" to switch to besides "default".
std::unique_ptr<DastSession> make_template(const std::string& logic) {
  return make_session(template_text(logic, "", "", kSecond));
}

// Everything an undo must put back.
std::string state_of(DastSession* s) {
  std::string out = "context " + show(ids_of(&s->get_context().get_list())) + "|";
  const DareSessionConfig& c = s->get_config();
  for (int i = 0; i < c.get_num_fields(); ++i) {
    const DareSessionField* f = c.get_session_field(i);
    // A null query prints as "q=-" and an empty one as "q=", so the two stay apart. Of run_flags
    // only the free-search bit enters the string.
    out += std::string(f->get_name()) + " q=" + (f->query ? f->query : "-") +
           " m=" + std::to_string(f->mode) +
           " fs=" + std::to_string((f->run_flags & DareSessionField::kFreeSearch) != 0) +
           " e=" + std::to_string(f->event) + "|";
  }
  // The active combination is recorded by its index, as a pointer would say nothing in a failure
  // message. It stays -1 when no listed combination is the active one.
  int active = -1;
  for (int i = 0; i < c.get_num_combinations(); ++i)
    if (c.get_combination(i) == c.get_active_combination()) active = i;
  out += "combination " + std::to_string(active);
  out += " type " + std::to_string(c.get_result_type());
  out += " abstraction " + std::to_string(s->get_abstraction());
  return out;
}

// Lists record id and quality in result order, so two results with the same records in another
// order compare as different. A null result reads as an empty list.
std::string suggs_of(const DastResult* r) {
  std::string out;
  for (int i = 0; r && i < r->get_num_suggs(); ++i)
    out += std::to_string(r->get_sugg(i)->get_record_id()) + ":" +
           std::to_string(r->get_sugg(i)->get_quality()) + ",";
  return out;
}

// The walk's result must be the one an evaluation in the restored state gives, drawn from the
// restored context: the same session evaluated again without its cached copy.
void expect_fresh_result(DastSession* s, const DastResult* r, const std::string& what) {
  for (int i = 0; i < r->get_num_suggs(); ++i)
    EXPECT_TRUE(s->get_context().has(r->get_sugg(i)->get_record_id())) << what;
  // The flags in r date from the walk, so they are compared with the history before suggest runs
  // on the session again.
  EXPECT_EQ(r->get_can_undo(), s->get_history().undo_list() ? 1 : 0) << what;
  EXPECT_EQ(r->get_can_redo(), s->can_redo() ? 1 : 0) << what;
  s->clear_cached_result();
  std::unique_ptr<DastResult> again(s->suggest(0, nullptr, 0, -1, nullptr));
  EXPECT_EQ(suggs_of(r), suggs_of(again.get())) << what;
}

using Command = std::function<void(DastSession*)>;

// One command of a walk: what goes into the failure trace, run performs it. run may hold the
// pointer to the caller's generator, so a Step must not run after that generator is gone.
struct Step {
  std::string what;
  Command run;
};

// Picks one of four query rows with a single draw. Empty entries are skipped and leave their field
// unset: the row {"", "bremen", ""} sets only field 1.
std::unique_ptr<DareMultiQuery> multi(std::mt19937* rng) {
  static const char* const kQueries[][3] = {
      {"mayre", "berlni", "alpah"}, {"anna", "bonn", ""}, {"bob", "", "gamma"}, {"", "bremen", ""}};
  auto q = std::make_unique<DareMultiQuery>(kNumBound + 1);
  const auto& row = kQueries[(*rng)() % 4];
  for (int i = 0; i < 3; ++i) {
    if (!*row[i]) continue;
    EXPECT_SETUP(q->set_query(i, row[i]));
    EXPECT_SETUP(q->set_mode(i, DastOptions::APPROX));
  }
  return q;
}

// Draws field, value and command in that order, the first two even for commands that ignore them.
// Updates and selects take two of the ten cases each, the other commands one. The lambdas copy
// plain pointers to string literals, which stay valid after this function returns.
Step random_step(std::mt19937* rng) {
  static const char* const kFields[] = {"NAME", "CITY", "KEY"};
  static const char* const kValues[] = {"mayer", "anna", "berlin", "bonn", "alpha", "beta", "bob"};
  const char* field = kFields[(*rng)() % 3];
  const char* value = kValues[(*rng)() % 7];
  switch ((*rng)() % 10) {
    case 0:
    case 1: {
      // One update in five uses the EMPTY mode, so the walk also has to restore mode and not just
      // query text.
      const int mode = (*rng)() % 5 == 0 ? DastOptions::EMPTY : DastOptions::APPROX;
      return {std::string("update ") + field + " " + value + " " + std::to_string(mode),
              [=](DastSession* s) { EXPECT_SETUP(s->update(field, value, mode, false, nullptr)); }};
    }
    case 2:
    case 3:
      return {std::string("select ") + field,
              [=](DastSession* s) { EXPECT_SETUP(s->select(field)); }};
    case 4:
      return {std::string("deselect ") + field, [=](DastSession* s) {
                const char* names[] = {field};
                EXPECT_SETUP(s->deselect(1, names));
              }};
    case 5:
      // The flag is drawn when the step runs, not when it is built, so running the step advances
      // the shared generator. The sequence for a given seed therefore depends on running each step
      // before the next one is built.
      return {std::string("clear ") + field,
              [=](DastSession* s) { EXPECT_SETUP(s->clear(field, (*rng)() % 2 == 0, nullptr)); }};
    case 6: {
      // The query comes from a local generator seeded with this number, so the seed in the label
      // is enough to rebuild it.
      const unsigned seed = (*rng)();
      return {"multi_select " + std::to_string(seed), [=](DastSession* s) {
                std::mt19937 local(seed);
                EXPECT_SETUP(s->multi_select(multi(&local).get(), nullptr));
              }};
    }
    case 7: {
      const unsigned seed = (*rng)();
      // One seed decides both parts: its parity picks the combination, and the local generator
      // started from it picks the query row.
      const char* name = seed % 2 ? "second" : "default";
      return {std::string("search_combination ") + name, [=](DastSession* s) {
                std::mt19937 local(seed);
                // The returned result is owned here and dropped at once; the walk looks at what
                // the search did to the session.
                std::unique_ptr<DastResult> r(
                    s->search_combination(multi(&local).get(), name, nullptr));
              }};
    }
    case 8: {
      // 0 or the level folding CITY (base field 1).
      const uint64_t mask = (*rng)() % 2 ? 0x2 : 0;
      return {"set_abstraction " + std::to_string(mask),
              [=](DastSession* s) { EXPECT_SETUP(s->set_abstraction(mask)); }};
    }
    default: {
      const int type = static_cast<int>((*rng)() % 8);
      return {"set_result_type " + std::to_string(type), [=](DastSession* s) {
                // This step stamps the history itself before the change, where the other steps
                // just call their command. The stamp separates the new type from the command
                // before it, so one undo takes back the type alone.
                s->get_history().stamp(DareHistory::kRedo);
                s->set_result_type(type);
              }};
    }
  }
}

// states[i] is the state before command i and states[i + 1] the one after it. With changed = {0,
// 2, 3} and k = 2, the undos take back commands 3 and 2 and must reach states[3] and states[2];
// the redos run 2 and 3 again and must reach states[3] and states[4].
TEST(DastSessionUndo, RandomCommandsWalkBackAndForwardThroughTheirStates) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  for (const char* logic : {"((NAME|KEY)&CITY)", "(NAME&CITY&KEY)"}) {
    auto tmpl = make_template(logic);
    ASSERT_TRUE(tmpl);
    // The seed is fixed and restarts for each logic, so both logics begin from the same stream of
    // draws and a failing round can be repeated.
    std::mt19937 rng(41);
    for (int round = 0; round < 40; ++round) {
      std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
      std::vector<Step> steps;
      // Starts with the state before any command, so states ends up with n + 1 entries and the
      // index cmd + 1 used by the redo loop stays in range.
      std::vector<std::string> states{state_of(s.get())};
      // The commands that changed something, by the undo count they left.
      std::vector<int> changed;
      std::string trace;
      const int n = 3 + static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        Step st = random_step(&rng);
        st.run(s.get());
        // The label is read before st is moved into steps, since a moved-from string has no
        // reliable content.
        trace += st.what + "; ";
        steps.push_back(std::move(st));
        states.push_back(state_of(s.get()));
        // A command that changed nothing leaves its stamp on top.
        const DareHistory::Elem* top = s->get_history().undo_list();
        if (top && !top->is_stamp() && (changed.empty() || changed.back() != i))
          changed.push_back(i);
      }
      SCOPED_TRACE(std::string(logic) + " " + trace);
      // k runs from 0 to all changing commands. With k = 0 neither loop runs, and the last check
      // then says that plain commands leave nothing to redo.
      const int k = static_cast<int>(rng() % (changed.size() + 1));
      for (int u = 0; u < k; ++u) {
        const int cmd = changed[changed.size() - 1 - static_cast<size_t>(u)];
        ASSERT_TRUE(s->can_undo());
        std::unique_ptr<DastResult> r(s->undo(true));
        ASSERT_TRUE(r);
        EXPECT_TRUE(s->can_redo());
        // Asserted rather than expected: once one state is off, the later steps of this walk would
        // only repeat the failure.
        ASSERT_EQ(state_of(s.get()), states[static_cast<size_t>(cmd)]) << "undo " << u;
        expect_fresh_result(s.get(), r.get(), "undo " + std::to_string(u));
      }
      // Counts u down, so the command undone last is redone first.
      for (int u = k - 1; u >= 0; --u) {
        const int cmd = changed[changed.size() - 1 - static_cast<size_t>(u)];
        ASSERT_TRUE(s->can_redo());
        std::unique_ptr<DastResult> r(s->redo(true));
        ASSERT_TRUE(r);
        ASSERT_EQ(state_of(s.get()), states[static_cast<size_t>(cmd) + 1]) << "redo " << u;
        expect_fresh_result(s.get(), r.get(), "redo " + std::to_string(u));
      }
      EXPECT_FALSE(s->can_redo());
    }
  }
}

// Each block takes its own clone, so its history starts empty and the can_undo checks count only
// that block's commands.
TEST(DastSessionUndo, EdgesOfTheWalk) {
  auto tmpl = make_template("((NAME|KEY)&CITY)");
  ASSERT_TRUE(tmpl);
  {
    // A fresh session has nothing to undo; the walk still gives a result and changes nothing.
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    EXPECT_FALSE(s->can_undo());
    EXPECT_FALSE(s->can_redo());
    const std::string before = state_of(s.get());
    std::unique_ptr<DastResult> r(s->undo(false));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_num_fields(), s->get_config().get_num_fields());
    EXPECT_EQ(state_of(s.get()), before);
    std::unique_ptr<DastResult> with(s->redo(true));
    EXPECT_TRUE(with);
  }
  {
    // A new change after an undo drops what could be redone.
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
    EXPECT_TRUE(s->can_undo());
    ASSERT_EQ(s->update("CITY", "berlin", DastOptions::APPROX, false, nullptr), 0);
    std::unique_ptr<DastResult> r(s->undo(false));
    EXPECT_TRUE(s->can_redo());
    EXPECT_EQ(r->get_can_redo(), 1);
    ASSERT_EQ(s->update("KEY", "beta", DastOptions::APPROX, false, nullptr), 0);
    EXPECT_FALSE(s->can_redo());
    // The update of KEY must not bring back the undone CITY query: dropping the redo steps
    // discards them without applying them.
    EXPECT_EQ(s->get_config().get_session_field("CITY")->query, nullptr);
  }
  {
    // Undoing a select rebuilds the context from the select events left, before the result.
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
    ASSERT_EQ(s->select("NAME"), 0);
    // Recorded with just the NAME select in force; the undo of the CITY select has to come back to
    // exactly this list.
    const std::string only_name = show(ids_of(&s->get_context().get_list()));
    ASSERT_FALSE(only_name.empty());
    ASSERT_EQ(s->update("CITY", "berlin", DastOptions::APPROX, false, nullptr), 0);
    ASSERT_EQ(s->select("CITY"), 0);
    // Guards the check below: if the second select left the context as it was, finding only_name
    // after the undo would prove nothing.
    ASSERT_NE(show(ids_of(&s->get_context().get_list())), only_name);
    std::unique_ptr<DastResult> r(s->undo(true));
    EXPECT_EQ(s->get_config().get_session_field("CITY")->event, 0);
    EXPECT_EQ(show(ids_of(&s->get_context().get_list())), only_name);
    EXPECT_EQ(r->get_size_context(), static_cast<int>(s->get_context_size()));
    for (int i = 0; i < r->get_num_suggs(); ++i)
      EXPECT_TRUE(s->get_context().has(r->get_sugg(i)->get_record_id()));
  }
  {
    // A command that changed nothing leaves no step: the undo takes back the one before.
    std::unique_ptr<DastSession> s(tmpl->clone(false, nullptr));
    ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
    ASSERT_EQ(s->update("NAME", "mayer", DastOptions::APPROX, false, nullptr), 0);
    std::unique_ptr<DastResult> r(s->undo(false));
    EXPECT_EQ(s->get_config().get_session_field("NAME")->query, nullptr);
    // The second, identical update must not count as a step. If it did, the single undo would
    // leave the NAME query set and something still to undo.
    EXPECT_FALSE(s->can_undo());
  }
}

}  // namespace
