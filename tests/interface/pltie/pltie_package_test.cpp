// The package entry as hosts meet it: stub tables, repeated entries, host interpreters and the
// interpreter of the Tcl-scripted extensions.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "pltie_fixture.h"
#include "support/seam/tie_context.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_transform.h"
#include "support/tie/tie_module.h"

namespace {

using PltiePackage = PltieFixture;

TEST(PltieEntry, RefusesAnInterpreterWithoutStubsBeforeAnyOtherCall) {
  // The head of an interpreter as the stub library reads it, with no stub table: any Tcl call
  // made after the failed check would follow a null pointer.
  struct {
    char* result;
    void* free_proc;
    int error_line;
    const void* stubs;
    char rest[256];
  } fake = {};
  EXPECT_EQ(Plcppt_Init(reinterpret_cast<Tcl_Interp*>(&fake)), TCL_ERROR);
  EXPECT_EQ(Plcpptd_Init(reinterpret_cast<Tcl_Interp*>(&fake)), TCL_ERROR);
  ASSERT_NE(fake.result, nullptr);
  EXPECT_STREQ(fake.result, "interpreter uses an incompatible stubs mechanism");
}

TEST(PltieEntry, ActivationHoldsTheModulesInTheirOrder) {
  const char* const expected[] = {
      "Tie",       "pltie",      "tie_tera",        "tie_edit",     "tie_auto",
      "tie_index", "tie_heap",   "tie_file",        "tie_map",      "tie_multi",
      "tie_word",  "tie_result", "tie_combination", "tie_strings",  nullptr,
      "tie_vesk",  "tie_java",   "tie_base",        "tie_session",  "tie_session_result",
      "tie_damo",  "tie_ace",    "tie_flexform",    "tie_scripting"};
  ASSERT_EQ(kPltieActivationCount, 24);
  for (int i = 0; i < kPltieActivationCount; ++i) {
    if (!expected[i])
      EXPECT_EQ(kPltieActivation[i], nullptr) << i;
    else
      EXPECT_STREQ(kPltieActivation[i], expected[i]) << i;
  }
  // The script engine's own module is never among them.
  for (int i = 0; i < kPltieActivationCount; ++i)
    if (kPltieActivation[i]) EXPECT_STRNE(kPltieActivation[i], "script");
}

TEST_F(PltiePackage, LoadsIntoAHostInterpreter) {
  EXPECT_EQ(require(interp), "90.0");
  EXPECT_EQ(eval("tie_result::version"), "90.0");
  EXPECT_EQ(eval("llength [info commands TeraResult::*]"), "10");
}

TEST_F(PltiePackage, ASecondEntryCreatesNothingTwice) {
  ASSERT_EQ(Plcppt_Init(interp), TCL_OK);
  std::string before = eval("llength [info commands]");
  EXPECT_EQ(Plcppt_Init(interp), TCL_OK);
  EXPECT_EQ(eval("llength [info commands]"), before);
  EXPECT_EQ(eval("package provide Plcppt"), "90.0");
}

TEST_F(PltiePackage, CancelledModulesComeBackWithTheNextActivation) {
  ASSERT_EQ(Plcppt_Init(interp), TCL_OK);
  EXPECT_EQ(eval("pltie::cancel"), "10");
  EXPECT_EQ(eval("info commands pellimar_build_*"), "");
  EXPECT_EQ(pltie_alive(interp), 0);
  EXPECT_EQ(eval("llength [info commands pellimar_build_*]"), "2");
  EXPECT_EQ(eval("llength [info commands Tie::pltie::*]"), "3");
  // The other modules were alive all along: nothing of them is made twice.
  EXPECT_TRUE(tie_find_module("tie_result")->alive_in(interp));
  EXPECT_EQ(tie_find_module("tie_result")->interp_count(), 1);
}

TEST_F(PltiePackage, EveryInterpreterGetsTheCommandsAndTheFirstKeepsScriptedExtensions) {
  ASSERT_EQ(Plcppt_Init(interp), TCL_OK);
  EXPECT_EQ(tcl_interp(), interp);
  eval("proc upper {text} {string toupper $text}");
  TieTransform upper("upper");
  ASSERT_EQ(upper.init(), 0);
  AceAttach arena;
  EXPECT_STREQ(upper.code("abc", &arena), "ABC");

  // A second interpreter of the thread gets every command; the first keeps its role.
  Tcl_Interp* second = TieEngine::create_interp();
  ASSERT_EQ(Plcppt_Init(second), TCL_OK);
  EXPECT_EQ(tcl_interp(), interp);
  EXPECT_EQ(eval_in(second, "info commands TeraResult"), "TeraResult");
  EXPECT_EQ(eval_in(second, "llength [info commands TeraResult::*]"),
            eval("llength [info commands TeraResult::*]"));
  Tcl_DeleteInterp(second);
  EXPECT_STREQ(upper.code("def", &arena), "DEF");

  // A deleted method interpreter is forgotten, never left dangling: the oldest interpreter of
  // the thread with the package takes the role, and transforms made afterwards run in it.
  Tcl_Interp* third = TieEngine::create_interp();
  tie_method_alive(nullptr);
  ASSERT_EQ(Plcppt_Init(third), TCL_OK);
  EXPECT_EQ(tcl_interp(), third);
  Tcl_DeleteInterp(third);
  EXPECT_EQ(tcl_interp(), interp);
  TieTransform again("upper");
  EXPECT_EQ(again.init(), 0);
  EXPECT_STREQ(again.code("uvw", &arena), "UVW");
  EXPECT_STREQ(upper.code("xyz", &arena), "XYZ");
}

// Each thread's interpreter uses the whole package at once: its commands, its objects (freed
// with it), and scripted transforms that run in its own interpreter.
TEST(PltieThreads, TwoThreadsEachUseThePackageFully) {
  const char* const script = R"(
    proc shout {text} { return [string toupper $text]!$::me }
    set t [TeraTransform::factory shout]
    set w [TeraWord abcde [get_debug_map]]
    set out {}
    for {set i 0} {$i < 50} {incr i} {
      set r [TeraResult -cands 5]
      TeraResult::add $r 200 $i x$i
      lappend out [TeraResult::num_cands $r]
      ~TeraResult $r
    }
    set answer [list [TeraTransform::code $t abc] [TeraWord::leven $w abcde -model UNION] \
                    [lsort -unique $out] [llength [info commands TeraResult::*]]]
    ~TeraWord $w
    ~TeraTransform $t
    set answer
  )";
  std::string answers[2];
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      Tcl_Interp* interp = TieEngine::create_interp();
      if (Plcppt_Init(interp) != TCL_OK) {
        answers[k] = "no package";
      } else {
        Tcl_SetVar2(interp, "me", nullptr, std::to_string(k).c_str(), TCL_GLOBAL_ONLY);
        Tcl_Eval(interp, script);
        answers[k] = Tcl_GetStringResult(interp);
        // What the script left goes with its interpreter.
        Tcl_Eval(interp, "TeraResult");
      }
      Tcl_DeleteInterp(interp);
      // A thread that used Tcl gives its per-thread data back before it ends.
      Tcl_FinalizeThread();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answers[0], "ABC!0 255 1 10");
  EXPECT_EQ(answers[1], "ABC!1 255 1 10");
}

}  // namespace
