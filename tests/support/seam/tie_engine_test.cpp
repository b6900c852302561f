#include "support/seam/tie_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "tie_engine_fixture.h"

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

using TieCreateInterp = TieEngineFixture;

TEST_F(TieCreateInterp, InitialisedWithLogCommandEncodingAndPackage) {
  EXPECT_EQ(eval("encoding system"), "utf-8");
  EXPECT_EQ(eval("info commands pl_log"), "pl_log");
  // Tcl_Init ran: the library's scripts defined the unknown handler and the library path.
  EXPECT_EQ(eval("info procs unknown"), "unknown");
  EXPECT_NE(var("tcl_library"), "<unset>");
  EXPECT_EQ(eval("package present pltie"), "90.0");
  // Loading the package made this the method interpreter of the scripted extensions.
  EXPECT_EQ(tcl_interp(), interp);
}

TEST_F(TieCreateInterp, PackageOnThePackagePathDoesNotDecideWhatLoads) {
  // An index on the package path that offers the same name and version.
  TempDir dir;
  write_file(dir.file("pkgIndex.tcl"),
             "package ifneeded pltie 90.0 {set ::hijacked 1; package provide pltie 90.0}\n");
  setenv("TCLLIBPATH", dir.path().c_str(), 1);
  Tcl_Interp* other = nullptr;
  try {
    other = TieEngine::create_interp();
  } catch (...) {
    unsetenv("TCLLIBPATH");
    throw;
  }
  unsetenv("TCLLIBPATH");
  EXPECT_NE(std::string(Tcl_GetVar2(other, "auto_path", nullptr, TCL_GLOBAL_ONLY))
                .find(dir.path().string()),
            std::string::npos);
  EXPECT_EQ(Tcl_GetVar2(other, "hijacked", nullptr, TCL_GLOBAL_ONLY), nullptr);
  // The thread's first interpreter keeps the method role; a second one takes it only when the
  // thread has none.
  EXPECT_EQ(tcl_interp(), interp);
  tie_method_alive(nullptr);
  EXPECT_EQ(tie_method_alive(other), other);
  EXPECT_EQ(tcl_interp(), other);
  Tcl_DeleteInterp(other);
  // A deleted method interpreter is forgotten, not left dangling: the thread's oldest one with
  // the package takes the role again.
  EXPECT_EQ(tcl_interp(), interp);
}

TEST_F(TieCreateInterp, FailedInitialisationDeletesTheInterpreterAndThrows) {
  Tcl_Interp* bare = tie_create_interp();
  Tcl_Preserve(bare);  // kept readable to see that it was deleted
  // Tcl_Init runs a tclInit the interpreter already has.
  ASSERT_EQ(Tcl_EvalEx(bare, "proc tclInit {} { error {no library here} }", -1, 0), TCL_OK);
  try {
    TieEngine::init_interp(bare);
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Error initializing server side scripting. ");
    EXPECT_EQ(
        message_of(e).rfind("Error String: 'no library here', Error Info: 'no library here\n", 0),
        0u)
        << message_of(e);
  }
  EXPECT_TRUE(Tcl_InterpDeleted(bare));
  Tcl_Release(bare);
}

TEST_F(TieCreateInterp, LogCommandPrintsItsOneArgumentOnTheScriptingReporter) {
  CaptureReporter capture;
  ScriptEngine::set_scripting_reporter(&capture);
  // A script's text is never a format.
  EXPECT_EQ(eval("pl_log {100%s %n}"), "");
  for (const char* call : {"pl_log", "pl_log a b"}) {
    EXPECT_EQ(Tcl_EvalEx(interp, call, -1, 0), TCL_ERROR) << call;
    EXPECT_STREQ(Tcl_GetStringResult(interp), "wrong # args: should be \"pl_log message\"");
  }
  ScriptEngine::set_scripting_reporter(nullptr);
  EXPECT_EQ(capture.all(), "100%s %n");
  // Without a scripting reporter the default one prints.
  CaptureDefault fallback;
  eval("pl_log fallback");
  EXPECT_EQ(fallback.all(), "fallback");
  EXPECT_EQ(capture.all(), "100%s %n");
}

using TieEngineTest = TieEngineFixture;

TEST_F(TieEngineTest, SettersPublishGlobalsOrRefuseWithoutChange) {
  eval("proc read_in_proc {} { return [list $::pl_precision $::pl_data_dir $::pl_resources_dir] }");
  auto& e = *engine;
  // In order: each call's result and the variable's value right after it.
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"precision 999", [&] { return e.set_precision(999); }, 999, "pl_precision", "999"},
      {"precision 1000", [&] { return e.set_precision(1000); }, -1, "pl_precision", "999"},
      {"precision -3", [&] { return e.set_precision(-3); }, -3, "pl_precision", "-3"},
      {"data dir", [&] { return e.set_data_dir("/data dir"); }, 0, "pl_data_dir", "/data dir"},
      {"null data dir", [&] { return e.set_data_dir(nullptr); }, -1, "pl_data_dir", "/data dir"},
      {"resources dir", [&] { return e.set_resources_dir("/res"); }, 0, "pl_resources_dir", "/res"},
      {"null resources dir", [&] { return e.set_resources_dir(nullptr); }, -1, "pl_resources_dir",
       "/res"},
      {"global", [&] { return e.set_global_variable("my_var", "a [b] $c"); }, 0, "my_var",
       "a [b] $c"},
      {"null value", [&] { return e.set_global_variable("my_var", nullptr); }, -1, "my_var",
       "a [b] $c"},
      {"null name", [&] { return e.set_global_variable(nullptr, "x"); }, -1, "my_var", "a [b] $c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(var(c.variable), c.value) << c.what;
  }
  // Globals, seen from any procedure.
  EXPECT_EQ(eval("read_in_proc"), "-3 {/data dir} /res");
  // The no-op operations.
  EXPECT_EQ(e.session_init(session), 0);
  EXPECT_EQ(e.collect_garbage(1), 0);
  EXPECT_EQ(e.has_garbage_collection(), 0);
  EXPECT_EQ(e.log_class("C", "a*", "b*"), 0);
  EXPECT_EQ(e.unlog_class("C"), 0);
}

TEST_F(TieEngineTest, RefusedVariableRaisesTheStandardFailure) {
  EXPECT_SETUP(engine->set_global_variable("scalar", "1"));
  try {
    (void)engine->set_global_variable("scalar(x)", "2");
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, ScriptEngine::kInitError);
    EXPECT_EQ(
        message_of(e).rfind("Error String: 'can't set \"scalar(x)\": variable isn't array'", 0), 0u)
        << message_of(e);
  }
  EXPECT_EQ(var("scalar"), "1");
}

TEST_F(TieEngineTest, AutoPathGetsOneListElementPerDirectory) {
  const int before = std::stoi(eval("llength $auto_path"));
  EXPECT_EQ(engine->append_auto_path("/opt/my scripts"), 0);
  EXPECT_EQ(engine->append_auto_path(""), -1);
  EXPECT_EQ(engine->append_auto_path(nullptr), -1);
  EXPECT_EQ(std::stoi(eval("llength $auto_path")), before + 1);
  EXPECT_EQ(eval("lindex $auto_path end"), "/opt/my scripts");
  // A variable that cannot take the value: refused, nothing thrown.
  eval("unset auto_path; array set auto_path {}");
  EXPECT_EQ(engine->append_auto_path("/x"), -1);
}

TEST_F(TieEngineTest, SourceJoinsDirectoryAndFileAndRaisesScriptFailures) {
  TempDir dir;
  write_file(dir.file("ok.tcl"), "set ::sourced [info script]\nproc from_file {} { return 7 }\n");
  write_file(dir.file("bad.tcl"), "proc broken {} { error {it broke} }\nbroken\n");
  EXPECT_EQ(engine->source("ok.tcl", dir.path().c_str()), 0);
  EXPECT_EQ(var("sourced"), dir.file("ok.tcl"));
  EXPECT_EQ(eval("from_file"), "7");
  eval("unset ::sourced");
  EXPECT_EQ(engine->source(dir.file("ok.tcl").c_str(), nullptr), 0);
  EXPECT_EQ(var("sourced"), dir.file("ok.tcl"));
  try {
    (void)engine->source("bad.tcl", dir.path().c_str());
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, ScriptEngine::kInitError);
    const std::string m = message_of(e);
    EXPECT_EQ(m.rfind("Error String: 'it broke', Error Info: 'it broke\n", 0), 0u) << m;
    EXPECT_NE(m.find("(procedure \"broken\" line 1)"), std::string::npos) << m;
  }
  try {
    (void)engine->source("missing.tcl", dir.path().c_str());
    ADD_FAILURE();
  } catch (const AceException& e) {
    EXPECT_NE(message_of(e).find("couldn't read file"), std::string::npos) << message_of(e);
  }
  EXPECT_EQ(TieEngine::source(nullptr, "ok.tcl", nullptr), -1);
  // Usable after failures.
  EXPECT_EQ(eval("from_file"), "7");
}

TEST_F(TieEngineTest, InterpreterStaysPreservedForTheEnginesLife) {
  Tcl_Interp* own = TieEngine::create_interp();
  auto held = std::make_unique<TieEngine>(own);
  // Deleted while the engine holds it: marked deleted, the memory kept until the engine goes.
  Tcl_DeleteInterp(own);
  EXPECT_TRUE(Tcl_InterpDeleted(own));
  EXPECT_EQ(held->interp(), own);
  held.reset();
  // The fixture's engine goes, its interpreter stays usable.
  engine.reset();
  EXPECT_EQ(eval("expr {6 * 7}"), "42");
}

// --- Session hooks, on a stand-in session (the engine only registers its address) ---

TEST_F(TieEngineTest, HookAnswerBecomesTheCallersResultAndBothHandlesGo) {
  const char* queries[] = {"berlin", nullptr, "main st", "x"};
  const char* modes[] = {"approx", "exact", "detect3", "zzz"};
  query = std::make_unique<DareMultiQuery>(4, queries, modes);
  eval(
      "proc hook {session queries modes} {"
      "  set ::seen [list [test_type $session] $queries $modes [test_nesting]]\n"
      "  return [test_result 3] }");
  const uint64_t before = tie_registry_size();
  DastResult* r = run("hook");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, made.back().get());
  EXPECT_EQ(var("seen"), "P11DastSession {berlin {} {main st} x} {approx exact detect3 noop} 1");
  EXPECT_EQ(tie_type(static_cast<const void*>(r)), nullptr);
  EXPECT_EQ(tie_type(static_cast<const void*>(session)), nullptr);
  EXPECT_EQ(tie_registry_size(), before);
  EXPECT_EQ(engine->nesting(), 0);
}

TEST_F(TieEngineTest, SessionRegisteredBeforeTheHookStaysRegistered) {
  eval("proc hook {s q m} { test_result }");
  tie_declare(tie_type_name<DastSession*>(), session);
  ASSERT_NE(run("hook"), nullptr);
  EXPECT_STREQ(tie_type(static_cast<const void*>(session)), "P11DastSession");
  tie_erase(session);
}

TEST_F(TieEngineTest, NestedHookLeavesTheSessionHandleToTheOuterHook) {
  eval(
      "proc inner {s q m} { set ::inner [list [test_type $s] [test_nesting]]; test_result }\n"
      "proc outer {s q m} {"
      "  set r [test_nested inner]\n"
      "  set ::after_inner [list [test_type $s] [test_type $r] [test_nesting]]\n"
      "  return $r }");
  DastResult* r = run("outer");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(r, made[0].get());
  EXPECT_EQ(var("inner"), "P11DastSession 2");
  // The inner hook gave its result away and left the session registered for the outer one.
  EXPECT_EQ(var("after_inner"), "P11DastSession P10DastResult 1");
  EXPECT_EQ(tie_type(static_cast<const void*>(session)), nullptr);
  EXPECT_EQ(tie_type(static_cast<const void*>(r)), nullptr);
  EXPECT_EQ(engine->nesting(), 0);
}

TEST_F(TieEngineTest, FailingHookRaisesWithTheTclMessageAndRestoresNesting) {
  eval(
      "proc silent {s q m} { error {} }\n"
      "proc loud {s q m} { error {it broke} }");
  struct Case {
    const char* hook;
    const char* message_start;
    const char* message_part;
  };
  const Case cases[] = {
      // An empty result: the error information tells what happened.
      {"silent", "Error String: '\n    while executing", "(procedure \"silent\" line 1)"},
      {"loud", "Error String: 'it broke'", ""},
      // Found without the unknown handler.
      {"no_such_hook", "Error String: 'invalid command name \"no_such_hook\"'", ""},
  };
  const uint64_t before = tie_registry_size();
  for (const Case& c : cases) {
    try {
      run(c.hook);
      ADD_FAILURE() << c.hook;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, "Error running Tcl session hook.") << c.hook;
      const std::string m = message_of(e);
      EXPECT_EQ(m.rfind(c.message_start, 0), 0u) << c.hook << ": " << m;
      EXPECT_NE(m.find(c.message_part), std::string::npos) << c.hook << ": " << m;
    }
    EXPECT_EQ(engine->nesting(), 0) << c.hook;
    // A failed hook leaves no session handle behind either.
    EXPECT_EQ(tie_registry_size(), before) << c.hook;
  }
  EXPECT_EQ(eval("expr {1 + 1}"), "2");
}

TEST_F(TieEngineTest, AnswerThatIsNoRegisteredResultIsRefusedNeverDereferenced) {
  static char map_object = 0;
  tie_declare("P7TeraMap", &map_object);
  const std::string map_handle = std::to_string(tie_handle_of(&map_object));
  // The last answers the session's own handle, entered for the hook.
  const std::string cases[] = {"abc", "", "12345", "0", map_handle, "$s"};
  for (const std::string& answer : cases) {
    eval("proc hook {s q m} { return \"" + answer + "\" }");
    try {
      run("hook");
      ADD_FAILURE() << answer;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, TieEngine::kHookError) << answer;
      EXPECT_NE(message_of(e).find("answered no session result"), std::string::npos)
          << message_of(e);
    }
    EXPECT_EQ(engine->nesting(), 0);
    EXPECT_EQ(tie_type(static_cast<const void*>(session)), nullptr) << answer;
  }
  // What was registered under another type stays as it was.
  EXPECT_STREQ(tie_type(static_cast<const void*>(&map_object)), "P7TeraMap");
  tie_erase(&map_object);
}

TEST_F(TieEngineTest, MissingSessionOrHookNameGivesNoResult) {
  eval("proc hook {s q m} { test_result }");
  EXPECT_EQ(engine->session_hook(nullptr, query.get(), "hook"), nullptr);
  EXPECT_EQ(engine->session_hook(session, query.get(), nullptr), nullptr);
  // A missing query is a query of no fields.
  eval("proc hook {s q m} { set ::lists [list $q $m]; test_result }");
  EXPECT_NE(engine->session_hook(session, nullptr, "hook"), nullptr);
  EXPECT_EQ(var("lists"), "{} {}");
}

TEST_F(TieEngineTest, ErrorMessageOfTheMethodInterpreterIsItsErrorInfo) {
  ASSERT_EQ(tcl_interp(), interp);
  EXPECT_EQ(Tcl_EvalEx(interp, "error {method failed}", -1, TCL_EVAL_GLOBAL), TCL_ERROR);
  EXPECT_EQ(std::string(get_tcl_error_message()).rfind("method failed\n    while executing", 0),
            0u);
  // Stores and answers the interpreter it is given.
  EXPECT_EQ(tie_method_alive(nullptr), nullptr);
  EXPECT_EQ(tcl_interp(), nullptr);
  EXPECT_STREQ(get_tcl_error_message(), "");
  EXPECT_EQ(tie_method_alive(interp), interp);
  EXPECT_EQ(tcl_interp(), interp);
}

}  // namespace
