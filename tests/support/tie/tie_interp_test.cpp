#include "support/tie/tie_interp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/temp_dir.h"

namespace {

std::string message_of(const AceException& e) {
  return e.dyn_cond ? e.dyn_cond : "";
}

// Runs first: the process has not loaded Tcl yet, as in every host that is not Tcl itself.
TEST(TieCreateInterp, PlainHostLoadsTclCreatesAndEvaluates) {
  Tcl_Interp* interp = tie_create_interp();
  ASSERT_NE(interp, nullptr);
  // The test's own Tcl calls use its own stub table.
  ASSERT_NE(Tcl_InitStubs(interp, "8.6", 0), nullptr);
  static bool finalize_registered = false;
  if (!finalize_registered) {
    finalize_registered = true;
    std::atexit([] { Tcl_Finalize(); });
  }
  EXPECT_EQ(TieInterp::eval(interp, "set x [expr {6 * 7}]"), 0);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "42");
  // A bare interpreter: neither initialised nor given the framework's commands.
  EXPECT_EQ(TieInterp::eval(interp, "info commands Tie::version"), 0);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "");
  EXPECT_EQ(TieInterp::eval(nullptr, "set x 1"), -1);
  Tcl_DeleteInterp(interp);
}

TEST(TieCreateInterp, LibraryThatIsNotTclIsRefused) {
  // libm loads but has no Tcl_CreateInterp: no null pointer may be called.
  for (const char* library : {"libm.so.6", "libno-such-library.so"}) {
    try {
      tie_create_interp_from(library);
      ADD_FAILURE() << library;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Couldn't load TCL 8.6 implementation") << library;
    }
  }
}

// An initialised interpreter with "Tie" alive; deleted at the end so the module is free again.
class TieInterpTest : public ::testing::Test {
 protected:
  // The test's own Tcl calls go through its own stub table.
  TieInterpTest() { Tcl_InitStubs(tcl.interp, "8.6", 0); }
  ~TieInterpTest() override {
    Tcl_Release(tcl.interp);
    Tcl_DeleteInterp(tcl.interp);
  }
  TieInterp tcl;
  AceAttach arena;
};

TEST_F(TieInterpTest, FailingScriptThrowsWithResultAndErrorInfo) {
  try {
    tcl.eval("proc broken {} { error {it broke} }; broken");
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error evaluating command\n");
    std::string m = message_of(e);
    EXPECT_EQ(m.rfind("Error String: 'it broke', Error Info: 'it broke\n", 0), 0u) << m;
    EXPECT_NE(m.find("(procedure \"broken\" line 1)"), std::string::npos) << m;
  }
  // The interpreter is usable afterwards.
  EXPECT_EQ(tcl.eval("set ok 1"), 0);
}

TEST_F(TieInterpTest, TieModuleIsAliveAndVariablesRoundTrip) {
  EXPECT_EQ(tcl.eval("set v [Tie::version]"), 0);
  EXPECT_STREQ(tcl.get_val("v", &arena), "90.0");
  tcl.set_val("greeting", "hello world");
  EXPECT_STREQ(tcl.get_val(TieString("greeting"), &arena), "hello world");
  // Values are data: brackets and dollars are not substituted on the way in or out.
  tcl.set_val(TieString("data"), "[exit 3] $nothing {");
  EXPECT_STREQ(tcl.get_val("data", &arena), "[exit 3] $nothing {");
  for (const char* missing : {"nowhere", "arr(x)"}) {
    try {
      tcl.get_val(missing, &arena);
      ADD_FAILURE() << missing;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Error getting tcl variable\n");
    }
  }
  try {
    tcl.get_val(TieString("nowhere"), &arena);
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error getting tcl variable object\n");
  }
  tcl.eval("array set arr {a 1}");
  try {
    tcl.set_val("arr", "scalar into an array");
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error setting tcl variable\n");
  }
}

TEST_F(TieInterpTest, SetObjRegistersAndStoresTheHandle) {
  static char object;
  EXPECT_EQ(tcl.set_obj("h", tie_type_name<TeraMap*>(), &object), 0);
  std::string handle = tcl.get_val("h", &arena);
  EXPECT_EQ(handle, std::to_string(tie_handle_of(&object)));
  EXPECT_STREQ(tie_type(static_cast<const void*>(&object)), "P7TeraMap");
  tcl.eval("set t [tie_type $h]");
  EXPECT_STREQ(tcl.get_val("t", &arena), "P7TeraMap");
  tie_erase(&object);
}

TEST_F(TieInterpTest, SourceJoinsTheDirectory) {
  TempDir dir;
  std::ofstream(dir.file("good.tcl")) << "set sourced [expr {1 + 2}]\n";
  std::ofstream(dir.file("bad.tcl")) << "error {bad file}\n";
  EXPECT_EQ(TieInterp::source(tcl.interp, "good.tcl", dir.path().c_str()), 0);
  EXPECT_STREQ(tcl.get_val("sourced", &arena), "3");
  EXPECT_EQ(TieInterp::source(nullptr, "good.tcl", dir.path().c_str()), -1);
  try {
    (void)TieInterp::source(tcl.interp, dir.file("bad.tcl").c_str(), nullptr);
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error sourcing tcl file\n");
    EXPECT_EQ(message_of(e).rfind("Error String: 'bad file'", 0), 0u);
  }
}

// A library whose init.tcl fails (and takes `source` with it, so no other init.tcl can save
// the start): the constructor throws and deletes its interpreter. Deleting an interpreter
// closes its channels, so the unflushed line of the script's channel reaches the file only
// when the interpreter is gone.
TEST(TieInterpAgain, FailedInitDeletesTheInterpreter) {
  TempDir dir;
  std::string marker = dir.file("marker");
  std::ofstream(dir.file("init.tcl")) << "set f [open {" << marker << "} w]\n"
                                      << "fconfigure $f -buffering full\n"
                                      << "puts -nonewline $f closed\n"
                                      << "rename source {}\n"
                                      << "error {init broke}\n";
  const char* before = std::getenv("TCL_LIBRARY");
  std::string saved = before ? before : "";
  setenv("TCL_LIBRARY", dir.path().c_str(), 1);
  try {
    TieInterp broken;
    ADD_FAILURE() << "Tcl_Init did not fail";
    Tcl_Release(broken.interp);
    Tcl_DeleteInterp(broken.interp);
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error initialising scripting\n");
  }
  if (before) {
    setenv("TCL_LIBRARY", saved.c_str(), 1);
  } else {
    unsetenv("TCL_LIBRARY");
  }
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "closed") << "the interpreter of a failed start was left alive";
}

TEST(TieInterpAgain, SecondInterpreterFindsTheExecutableOnlyOnce) {
  TieInterp first;
  EXPECT_TRUE(TieInterp::exe_found);
  TieInterp second;
  Tcl_InitStubs(second.interp, "8.6", 0);
  AceAttach arena;
  EXPECT_EQ(first.eval("set x [Tie::tie_get_encoding]"), 0);
  EXPECT_STREQ(first.get_val("x", &arena), "{Flag -help} ");
  // Every interpreter gets the module's commands.
  EXPECT_EQ(second.eval("set y [info commands Tie::tie_get_encoding]"), 0);
  EXPECT_STREQ(second.get_val("y", &arena), "::Tie::tie_get_encoding");
  for (Tcl_Interp* interp : {first.interp, second.interp}) {
    Tcl_Release(interp);
    Tcl_DeleteInterp(interp);
  }
}

}  // namespace
