// Tcl session hooks on real sessions: a hook searches its own session through a command of the
// host's and hands back the result, which must be the session's own search, the caller's.

#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <string>

#include "hook_search_command.h"
#include "hook_session.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/succeeded.h"
#include "tie_engine_fixture.h"

namespace {

class TieSessionHookTest : public TieEngineFixture {
 protected:
  TieSessionHookTest() {
    Tcl_CreateObjCommand(interp, "test_search", hook_search_command, nullptr, nullptr);
    eval(
        "proc search {s q m} { test_search $s $q $m }\n"
        // Runs the search as a hook of its own, then checks that its session is still known.
        "proc outer {s q m} {\n"
        "  set r [test_nested search]\n"
        "  if {[test_type $s] ne {P11DastSession}} { error {session handle lost} }\n"
        "  return $r }\n");
  }

  // The direct search of `s` on a fresh session.
  static std::string direct(const hook_session::Search& s) {
    auto session = hook_session::live();
    DareMultiQuery query(hook_session::kFields, s.queries, s.modes);
    std::unique_ptr<DastResult> r(session->search(&query, 0, nullptr));
    return r ? hook_session::describe(*r) : "no result";
  }
};

TEST_F(TieSessionHookTest, HookSearchingItsSessionAnswersTheDirectSearch) {
  ASSERT_TRUE(hook_session::live());
  struct Case {
    const char* hook;
    bool registered_before;  // the caller entered the session's handle itself
  };
  const Case cases[] = {{"search", false}, {"search", true}, {"outer", false}, {"outer", true}};
  for (const hook_session::Search& s : hook_session::searches()) {
    const std::string expected = direct(s);
    ASSERT_NE(expected.find('@'), std::string::npos) << "the search finds nobody";
    for (const Case& c : cases) {
      // The fixture's session and query: "test_nested" runs its hook on them too.
      std::unique_ptr<DastSession> live = hook_session::live();
      session = live.get();
      query = std::make_unique<DareMultiQuery>(hook_session::kFields, s.queries, s.modes);
      if (c.registered_before) tie_declare(tie_type_name<DastSession*>(), session);
      const uint64_t before = tie_registry_size();
      std::unique_ptr<DastResult> r(run(c.hook));
      ASSERT_TRUE(r) << c.hook;
      EXPECT_EQ(hook_session::describe(*r), expected) << c.hook << " " << s.queries[0];
      EXPECT_EQ(tie_type(static_cast<const void*>(r.get())), nullptr) << c.hook;
      EXPECT_EQ(tie_type(static_cast<const void*>(session)) != nullptr, c.registered_before)
          << c.hook;
      EXPECT_EQ(tie_registry_size(), before) << c.hook;
      EXPECT_EQ(engine->nesting(), 0);
      if (c.registered_before) tie_erase(session);
    }
  }
}

// Every call mode reaches the hook by its name; a field in mode empty has no text.
TEST_F(TieSessionHookTest, ModeListNamesEveryCallMode) {
  const int n = DastOptions::kNumCalls + 1;
  DareMultiQuery query(n);
  for (int i = 0; i < n; ++i) {
    (void)query.set_mode(i, i - 1);
    if (i - 1 != DastOptions::EMPTY)
      EXPECT_SETUP(query.set_query(i, ("q" + std::to_string(i)).c_str()));
  }
  eval("proc lists {s q m} { set ::lists [list $q $m]; test_result }");
  std::unique_ptr<DastSession> live = hook_session::live();
  ASSERT_TRUE(live);
  ASSERT_NE(engine->session_hook(live.get(), &query, "lists"), nullptr);
  EXPECT_EQ(var("lists"),
            "{q0 {} q2 q3 q4 q5 q6 q7 q8 q9 q10 q11 q12 q13 q14 q15 q16 q17 q18} "
            "{noop empty arrayop exact complete approx detect detect0 detect1 detect2 detect3 "
            "detect4 detect5 detect6 detect7 detect8 detect9 fs_detect fs_complete}");
}

}  // namespace
