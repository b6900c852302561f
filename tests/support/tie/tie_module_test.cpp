/*
 * Follows a module from its registration at file level through its life in one or more
 * interpreters. The probe module has one command of its own, which doubles a number, and the tests
 * bring the module alive, run the command and cancel it again. The returned counts are entries of
 * commands, each command counting with its twin. A last test covers the timer names derived from
 * command names.
 */
#include "support/tie/tie_module.h"

#include <gtest/gtest.h>

#include "support/tie/tie_command.h"
#include "tie_test_interp.h"

namespace {

TIE_MODULE(probe_module, probe);

int calls = 0;

int cmd_probe(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("probe_cmd");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    // The argument is read before done() is asked, so the twin call also learns of it and can
    // answer {Integer n}. In that case the body below must not run.
    int n = h.arg("n", TieHandle::kRequired, 0);
    if (h.done()) return h.error;
    ++calls;
    return h.result(n * 2);
  });
}
TIE_COMMAND(probe_module, "probe_cmd", cmd_probe);

// Module state is process-wide: every test leaves the module not alive.
class TieModuleTest : public ::testing::Test {
 protected:
  // Without an interpreter given, cancel covers those still alive, and it returns 0 if there are
  // none.
  void TearDown() override { probe_module.cancel(); }
};

TEST_F(TieModuleTest, EntriesAreCountedTwiceNewestFirst) {
  // built, version, cancel and one command, each with its twin.
  EXPECT_EQ(probe_module.count, 8);
  EXPECT_STREQ(probe_module.name, "probe");
  // The twin is entered after its plain command and so comes before it in the list.
  EXPECT_STREQ(probe_module.head->name, "Tie::probe_cmd");
  EXPECT_STREQ(probe_module.head->next->name, "probe_cmd");
  EXPECT_EQ(probe_module.head->client_data, TIE_TWIN);
  EXPECT_EQ(probe_module.head->next->client_data, nullptr);
}

TEST_F(TieModuleTest, ModulesAreFoundByName) {
  EXPECT_EQ(tie_find_module("probe"), &probe_module);
  // The framework's own modules are in every process with the library.
  ASSERT_NE(tie_find_module("Tie"), nullptr);
  EXPECT_STREQ(tie_find_module("tie_heap")->name, "tie_heap");
  EXPECT_EQ(tie_find_module("tie_not_built"), nullptr);
  EXPECT_EQ(tie_find_module(nullptr), nullptr);
}

TEST_F(TieModuleTest, AliveOncePerInterpreterCancelAndAliveAgain) {
  TieTestInterp tcl;
  TieTestInterp other;
  // A null interpreter is turned down with 0, the same answer as for one where the module is
  // already alive.
  EXPECT_EQ(probe_module.alive(nullptr), 0);
  EXPECT_EQ(probe_module.cancel(), 0);
  EXPECT_EQ(probe_module.alive(tcl.interp), 8);
  EXPECT_EQ(probe_module.alive(tcl.interp), 0);
  EXPECT_STREQ(tcl.eval("probe_cmd 21"), "42");
  EXPECT_STREQ(tcl.eval("Tie::probe_cmd"), "{Integer n} ");
  EXPECT_STREQ(tcl.eval("probe::version"), "90.0");
  EXPECT_STREQ(other.eval("info commands probe_cmd"), "");
  // A second interpreter gets every command too, and each cancels its own.
  EXPECT_EQ(probe_module.alive(other.interp), 8);
  EXPECT_EQ(probe_module.interp_count(), 2);
  EXPECT_STREQ(other.eval("probe_cmd 4"), "8");
  EXPECT_EQ(probe_module.cancel(tcl.interp), 8);
  EXPECT_STREQ(tcl.eval("info commands probe_cmd"), "");
  EXPECT_STREQ(other.eval("probe_cmd 5"), "10");
  EXPECT_EQ(probe_module.cancel(tcl.interp), 0);
  // Only the other interpreter still has the commands, hence 8.
  EXPECT_EQ(probe_module.cancel(), 8);
  EXPECT_STREQ(other.eval("info commands probe_cmd"), "");
  EXPECT_EQ(probe_module.alive(other.interp), 8);
  EXPECT_STREQ(other.eval("probe_cmd 4"), "8");
}

TEST_F(TieModuleTest, DeletedInterpreterReleasesTheModule) {
  TieTestInterp other;
  {
    TieTestInterp tcl;
    ASSERT_EQ(probe_module.alive(tcl.interp), 8);
    // Deleting the interpreter must make the module forget it without a cancel, or the cancel
    // below would work on a dead interpreter.
    tcl.remove();
    EXPECT_EQ(probe_module.interp_count(), 0);
    EXPECT_EQ(probe_module.cancel(), 0);
  }
  EXPECT_EQ(probe_module.alive(other.interp), 8);
  EXPECT_STREQ(other.eval("probe_cmd 5"), "10");
}

TEST_F(TieModuleTest, ModuleCancelCommandRemovesItself) {
  TieTestInterp tcl;
  ASSERT_EQ(probe_module.alive(tcl.interp), 8);
  // The command deletes itself while it runs, yet its result must still reach the caller.
  EXPECT_STREQ(tcl.eval("probe::cancel"), "8");
  EXPECT_STREQ(tcl.eval("info commands probe::*"), "");
  EXPECT_FALSE(probe_module.alive_in(tcl.interp));
}

// Each :: turns into one underscore, and a leading ~ is dropped and replaced by _del at the end. A
// second constructor argument sets the timer name directly.
TEST(TieTimerName, FromCommandNames) {
  struct Case {
    const char* command;
    const char* timer;
  };
  const Case cases[] = {{"tie_type", "tie_type"},
                        {"TeraAuto::recall", "TeraAuto_recall"},
                        {"~TeraAuto", "TeraAuto_del"},
                        {"a::b::c", "a_b_c"},
                        {"tie_file::built", "tie_file_built"}};
  for (const auto& c : cases) EXPECT_EQ(tie_timer_name(c.command), c.timer) << c.command;
  EXPECT_EQ(TieCommand("TeraAuto", "TeraAuto_new").timer_name, "TeraAuto_new");
}

}  // namespace
