// The session manager with an injected clock: template names and the dotted-name rewriting,
// ids, expiry by last use, replacement, the report, and sessions that outlive their templates.

#include "kernel/dare/session/dare_session_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/tera/text/tera_utf.h"
#include "testing/capture_reporter.h"
#include "testing/dare_session_fixture.h"

namespace {

using dare_session_test::template_text;

// Owns a manager whose time comes from `clock`, counted in seconds, so a test ages its sessions by
// adding to that field instead of waiting.
struct ManagerFixture {
  int64_t clock = 1000000;
  std::unique_ptr<DastSessionManager> manager;

  explicit ManagerFixture(int timeout = 30) {
    // The lambda keeps the address of this fixture, so a copied or moved fixture would leave the
    // manager reading the wrong clock. `clock` is declared before `manager` and therefore is still
    // alive while the manager is destroyed.
    manager = std::make_unique<DastSessionManager>(timeout, nullptr, [this] { return clock; });
  }
  // A template over the fixture base.
  int add(const char* name, bool replace = true) {
    // The tests below rely on the result: 1 for the first template, 2 for the next new name, and
    // -1 when the name is taken and `replace` is false.
    return manager->configure_template(dare_session_test::base(), name,
                                       template_text("((NAME|CITY))").c_str(), nullptr, replace);
  }
  std::string template_of(int id) {
    // Fetching a session counts as a use and restarts its idle time, so this helper must not be
    // called between ageing a session and checking its expiry.
    DastSession* s = manager->get_session(id, nullptr);
    if (!s) return "<none>";
    const char* name = s->get_config().get_template_name();
    return name ? name : "<unnamed>";
  }
};

TEST(DastSessionManager, NamesSelectTemplates) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  CaptureDefault warnings;
  ManagerFixture fx;
  // addr comes first and is the default, though comp sorts before it... and addr.main after.
  ASSERT_EQ(fx.add("addr"), 1);
  ASSERT_EQ(fx.add("comp"), 2);
  ASSERT_EQ(fx.add("addr.main"), 3);
  ASSERT_EQ(fx.add("addr.main.x"), 4);
  // "aaa" sorts before "addr" but is added last, so a default chosen by sort order instead of by
  // insertion would show up in the next check.
  ASSERT_EQ(fx.add("aaa"), 5);
  EXPECT_EQ(fx.manager->get_template_name(fx.manager->get_default_template()), std::string("addr"));
  struct Case {
    const char* name;
    const char* clones;  // null: refused with `code`
    int code;
  };
  // A name without a dot is matched as it stands, so "Comp" fails. In a dotted name an empty first
  // part, "new" or "default" becomes the default template's name, the later parts are lowercased
  // and a fourth part falls off: "default.main.X" gives "addr.main.x". The first part keeps its
  // case, which is why "ADDR.main" is refused.
  const Case cases[] = {
      {"", "addr", 0},
      {"new", "addr", 0},
      {"default", "addr", 0},
      {"comp", "comp", 0},
      {"aaa", "aaa", 0},
      {"Comp", nullptr, -2},
      {".MAIN", "addr.main", 0},
      {"new.Main", "addr.main", 0},
      {"default.main.X", "addr.main.x", 0},
      {"addr.MAIN.X", "addr.main.x", 0},
      {"addr.MAIN.X.dropped", "addr.main.x", 0},
      {"ADDR.main", nullptr, -2},
      {"addr.other", nullptr, -2},
  };
  for (const Case& c : cases) {
    // Cleared for each case, or the warning of an earlier refusal would satisfy the check for a
    // later one.
    warnings.clear();
    const int id = fx.manager->create_session(c.name, false, nullptr);
    if (!c.clones) {
      EXPECT_EQ(id, c.code) << c.name;
      EXPECT_NE(warnings.all().find("template could not be found"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_GT(id, 0) << c.name;
    EXPECT_EQ(fx.template_of(id), c.clones) << c.name;
  }
  // The rewritten name is the one the warning shows.
  warnings.clear();
  EXPECT_EQ(fx.manager->create_session("addr.OTHER", false, nullptr), -2);
  EXPECT_NE(warnings.all().find("'addr.other'"), std::string::npos) << warnings.all();
}

TEST(DastSessionManager, IdsCountFromTheCreationTime) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  CaptureDefault warnings;
  ManagerFixture fx;
  // With no template at all the code is -1, distinct from the -2 for a name that matches none.
  EXPECT_EQ(fx.manager->create_session("", false, nullptr), -1);
  EXPECT_NE(warnings.all().find("no sessions configured"), std::string::npos);
  ASSERT_EQ(fx.add("addr"), 1);
  const int a = fx.manager->create_session("", true, nullptr);
  const int b = fx.manager->create_session("addr", false, nullptr);
  // This overload takes a base instead of a template name, yet draws its id from the same
  // sequence. The clock stands still here, so the ids are 1000001, 1000002 and 1000003.
  const int c = fx.manager->create_session(dare_session_test::base(), nullptr);
  EXPECT_EQ(a, 1000000 + 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_TRUE(fx.manager->get_auto_flag(a));
  EXPECT_FALSE(fx.manager->get_auto_flag(b));
  EXPECT_EQ(fx.manager->get_num_sessions(), 3u);
  EXPECT_NE(fx.manager->get_session(c, nullptr), nullptr);
  EXPECT_EQ(fx.manager->destroy_session(b), 0);
  EXPECT_EQ(fx.manager->destroy_session(b), -1);
  EXPECT_EQ(fx.manager->get_session(b, nullptr), nullptr);
  EXPECT_EQ(fx.manager->get_num_sessions(), 2u);
  // The total counts sessions ever created, so destroying b lowers the live count to 2 and leaves
  // this at 3.
  EXPECT_EQ(fx.manager->get_total_sessions(), 3u);
}

TEST(DastSessionManager, ExpirySparesTheSessionUsedJustBefore) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  ManagerFixture fx;
  ASSERT_EQ(fx.add("addr"), 1);
  const int a = fx.manager->create_session("", false, nullptr);
  const int b = fx.manager->create_session("", false, nullptr);
  const int c = fx.manager->create_session("", false, nullptr);
  fx.clock += 100;
  // A limit of zero or less turns expiry off: nothing goes although all three have been idle for
  // 100 s.
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(0), 0);
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(-5), 0);
  EXPECT_EQ(fx.manager->get_num_sessions(), 3u);
  // a is fetched just before: b and c, idle 100 s, go; a stays.
  ASSERT_NE(fx.manager->get_session(a, nullptr), nullptr);
  // The limit is in milliseconds while the clock runs in seconds, so 50000 means 50 s. The result
  // is a status and not a count: it is 0 here although two sessions go.
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(50000), 0);
  EXPECT_EQ(fx.manager->get_num_sessions(), 1u);
  // This fetch also sets a's last use to 1000100, from which the 50 s step below is measured.
  EXPECT_NE(fx.manager->get_session(a, nullptr), nullptr);
  EXPECT_EQ(fx.manager->get_session(b, nullptr), nullptr);
  EXPECT_EQ(fx.manager->get_session(c, nullptr), nullptr);
  // Idle exactly the limit is not longer than it.
  fx.clock += 50;
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(50000), 0);
  EXPECT_EQ(fx.manager->get_num_sessions(), 1u);
  // Fractional limits: 49.999 s.
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(49999), 0);
  // a has been idle for 50 s, longer than 49.999 s; a limit rounded up to whole seconds would have
  // kept it.
  EXPECT_EQ(fx.manager->get_num_sessions(), 0u);
}

TEST(DastSessionManager, ExpiryAnnouncesWithAnonymizedSummaries) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  CaptureDefault out;
  ManagerFixture fx;
  ASSERT_EQ(fx.add("addr"), 1);
  const int a = fx.manager->create_session("", false, nullptr);
  // The update gives the session one history entry and puts a query string in its summary, both of
  // which the announcement is checked for.
  ASSERT_EQ(fx.manager->get_session(a, nullptr)
                ->update("NAME", "anna", DastOptions::EXACT, false, nullptr),
            0);
  fx.clock += 40;
  AceTracer::set("PRINT_TIMEDOUT_SESSIONS", 1);
  EXPECT_EQ(fx.manager->destroy_timedout_sessions(1000), 0);
  // The switch is global to the process, so it is put back before any check can end the test
  // early.
  AceTracer::set("PRINT_TIMEDOUT_SESSIONS", 0);
  const std::string text = out.all();
  EXPECT_NE(text.find("Destroying timed out session\t" + std::to_string(a) +
                      "\tname\taddr\tage\t40\thistory\t1\t-\t"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Destroyed 1 sessions. Current number of sessions: 0\n"), std::string::npos);
  // The summary holds the session's queries: they do not pass in clear.
  EXPECT_EQ(text.find("anna"), std::string::npos) << text;
}

TEST(DastSessionManager, ReplacingNeedsPermission) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  ManagerFixture fx;
  ASSERT_EQ(fx.add("addr"), 1);
  DastSession* first = fx.manager->get_template("addr");
  EXPECT_EQ(fx.add("addr", false), -1);
  // A refused replacement leaves the very same template object in place.
  EXPECT_EQ(fx.manager->get_template("addr"), first);
  EXPECT_EQ(fx.add("addr", true), 1);
  // Only presence is checked, since a new object's address need not differ from that of one
  // already freed.
  EXPECT_NE(fx.manager->get_template("addr"), nullptr);
  EXPECT_THROW(
      (void)fx.manager->configure_template(dare_session_test::base(), "x", "", nullptr, true),
      AceException);
  EXPECT_THROW(
      (void)fx.manager->configure_template(dare_session_test::base(), "x", nullptr, nullptr, true),
      AceException);
  // The two calls that threw registered nothing under "x".
  EXPECT_EQ(fx.manager->get_num_templates(), 1);
  // With one template its base answers whatever the name; with two the name must match.
  EXPECT_EQ(fx.manager->get_base("anything"), dare_session_test::base());
  ASSERT_EQ(fx.add("comp"), 2);
  EXPECT_EQ(fx.manager->get_base("anything"), nullptr);
  EXPECT_EQ(fx.manager->get_base_recall("comp"), dare_session_test::base());
}

TEST(DastSessionManager, ReportListsTemplatesAndSessionsByLastUse) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  ManagerFixture fx(30);
  // Added in reverse order of name, because the report is expected to list addr before comp.
  ASSERT_EQ(fx.add("comp"), 1);
  ASSERT_EQ(fx.add("addr"), 2);
  const int a = fx.manager->create_session("addr", false, nullptr);
  DastSession* sa = fx.manager->get_session(a, nullptr);
  ASSERT_EQ(sa->update("NAME", "anna", DastOptions::EXACT, false, nullptr), 0);
  fx.clock += 40;
  const int b = fx.manager->create_session("comp", false, nullptr);
  fx.clock += 5;
  AceAttach arena;
  // Goes through the kept pointer: fetching a again would reset its age to 0 and change the order
  // of the report.
  const std::string sum_a = sa->get_config().get_summary(&arena);
  // This fetch, at 1000045, makes b's age 0, though it was created 5 s earlier. a was last fetched
  // at 1000000, hence its age of 45.
  const std::string sum_b = fx.manager->get_session(b, nullptr)->get_config().get_summary(&arena);
  // Proves that the clear summary does hold the query; without this the last check of the test
  // could pass for nothing.
  ASSERT_NE(sum_a.find("anna"), std::string::npos) << sum_a;
  // The expected report, latest use first, so b precedes a. The + and - column is not the auto
  // flag, as both sessions were created with false.
  auto want = [&](const std::string& a_summary, const std::string& b_summary) {
    return "#SessionManager:\nTIMEOUT\t30\tseconds\nNUM_SESSIONS\t2\nTOTAL_SESSIONS\t2\n"
           "NUM_TEMPLATES\t2\nTEMPLATE\taddr\nTEMPLATE\tcomp\nSESSION\t" +
           std::to_string(b) + "\tage\t0\thistory\t0\t+\t" + b_summary + "\nSESSION\t" +
           std::to_string(a) + "\tage\t45\thistory\t1\t-\t" + a_summary + "\n";
  };
  // Query strings only with the switch on; otherwise anonymized.
  AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", 1);
  CaptureReporter clear;
  EXPECT_EQ(fx.manager->report(&clear), 0);
  AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", 0);
  EXPECT_EQ(clear.all(), want(sum_a, sum_b));
  CaptureReporter hidden;
  EXPECT_EQ(fx.manager->report(&hidden), 0);
  EXPECT_EQ(hidden.all(), want(TeraUtf::anonymize(sum_a.c_str(), &arena),
                               TeraUtf::anonymize(sum_b.c_str(), &arena)));
  EXPECT_EQ(hidden.all().find("anna"), std::string::npos);
}

TEST(DastSessionManager, LiveSessionsOutliveTheirTemplates) {
  ASSERT_EQ(dare_session_test::fixture().rc, 0);
  CaptureDefault warnings;
  ManagerFixture fx;
  ASSERT_EQ(fx.add("addr"), 1);
  const int id = fx.manager->create_session("", false, nullptr);
  // Removes the templates only; the session created above keeps its id and its own configuration.
  EXPECT_EQ(fx.manager->clean_all_templates(), 0);
  EXPECT_EQ(fx.manager->get_num_templates(), 0);
  EXPECT_EQ(fx.manager->get_default_template(), -1);
  DastSession* s = fx.manager->get_session(id, nullptr);
  ASSERT_NE(s, nullptr);
  // Record count and update both still work, so the session depends on the base and not on the
  // template it was cloned from.
  EXPECT_EQ(s->get_num_records(), static_cast<int>(dare_session_test::base()->get_num_records()));
  EXPECT_EQ(s->update("NAME", "anna", DastOptions::EXACT, false, nullptr), 0);
  EXPECT_EQ(fx.manager->create_session("", false, nullptr), -1);
  // A new load's first template is the default again.
  ASSERT_EQ(fx.add("zz"), 1);
  EXPECT_EQ(fx.template_of(fx.manager->create_session("", false, nullptr)), "zz");
}

}  // namespace
