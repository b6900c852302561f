// The public scripting host: which engine the script files ask for, the directories and class
// path it derives from the library's place, the Tcl road from a load description's script to a
// session hook read through the public classes, its refusals, and the end of Tcl for the
// process (in child processes: Tcl cannot start again in a process that finished it).

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "interface/plcpp/pl_script_paths.h"
#include "interface/plcpp/pl_state.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "pellimar/pl_ace.h"
#include "pellimar/pl_datamanager.h"
#include "pellimar/pl_ldb.h"
#include "pellimar/pl_manager.h"
#include "pellimar/pl_script.h"
#include "pellimar/pl_session.h"
#include "pellimar/pl_session_result.h"
#include "support/seam/hook_search_command.h"
#include "support/seam/hook_session.h"
#include "support/seam/script_engine/script_engine.h"
#include "testing/child_process.h"
#include "testing/people_data_set.h"
#include "testing/temp_dir.h"

// LeakSanitizer's check on demand; absent without a sanitizer runtime.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Blocks whose only pointer is overwritten, and the stack they passed through scrubbed, so that
// no stale copy keeps them reachable for the leak checker (the allocator's own traces keep the
// latest block found: several go, then one more is made and freed).
std::string* volatile dropped;
__attribute__((noinline)) void scrub_stack() {
  volatile char bytes[65536];
  for (int i = 0; i < 65536; ++i) bytes[i] = 0;
  (void)bytes[0];
}
__attribute__((noinline)) void drop_a_block() {
  for (int i = 0; i < 3; ++i) {
    dropped = new std::string(100, 'x');
    dropped = nullptr;
  }
  delete new std::string(100, 'y');
}

std::string& heard() {
  static std::string text;
  return text;
}
int hear(const char* text) {
  heard() += text;
  return 0;
}

TEST(PlcppScript, ScriptTypeByExtension) {
  struct Row {
    std::vector<const char*> files;
    int kind;
  };
  const Row rows[] = {
      {{"a.tcl", "b.jar"}, -1},
      {{"b.jar", "a.tcl"}, -1},
      {{"notes.txt"}, 0},
      {{}, 0},
      {{"a.tcl"}, 1},
      {{"a.tcl", "b.tcl", "x.txt"}, 1},
      {{"n.class", "m.jar"}, 2},
      {{"a.TCL"}, 0},
      {{"dir.tcl/x"}, 0},
      {{"dir.jar/x.tcl"}, 1},
      {{"noext"}, 0},
      {{"a.tcl", "c.class"}, -1},
  };
  for (const Row& row : rows) {
    std::string what;
    for (const char* f : row.files) what += std::string(f) + " ";
    EXPECT_EQ(
        PellimarScripting::check_script_type(row.files.data(), static_cast<int>(row.files.size())),
        row.kind)
        << what;
  }
  EXPECT_EQ(PellimarScripting::check_script_type(nullptr, 3), 0);
}

TEST(PlcppScript, DirectoriesAndClassPathFromTheLibrarysPlace) {
  TempDir tmp;
  const std::string s = tmp.path().string() + "/s";
  std::filesystem::create_directories(s + "/bin/lib");
  for (const char* f : {"b.jar", "a.jar", "c.txt"}) std::ofstream(s + "/bin/lib/" + f) << "x";
  const std::string lib = s + "/bin/k/engine.so";
  const char* files[] = {"m.jar", "n.class"};
  PlScriptPaths p = pl_script_paths(lib.c_str(), "/d", files, 2, nullptr, 0, nullptr);
  EXPECT_EQ(p.class_path, "/d/m.jar:/d/n.class:" + s + "/bin/lib/a.jar:" + s + "/bin/lib/b.jar");
  EXPECT_EQ(p.resources, s + "/resources");
  EXPECT_EQ(p.auto_path, s + "/interface/tpi");

  // The extra entry, the list of extra entries and an existing jpi.jar, each in its place.
  const char* extra[] = {"x.jar", "y"};
  p = pl_script_paths(lib.c_str(), "/d", files, 2, extra, 2, "/opt/extra.jar");
  EXPECT_EQ(p.class_path, "/d/m.jar:/d/n.class:/opt/extra.jar:/d/x.jar:/d/y:" + s +
                              "/bin/lib/a.jar:" + s + "/bin/lib/b.jar");
  std::filesystem::create_directories(s + "/interface/jpi");
  std::ofstream(s + "/interface/jpi/jpi.jar") << "x";
  p = pl_script_paths(lib.c_str(), "/d", files, 1, nullptr, 0, nullptr);
  EXPECT_EQ(p.class_path, "/d/m.jar:" + s + "/bin/lib/a.jar:" + s + "/bin/lib/b.jar:" + s +
                              "/interface/jpi/jpi.jar");

  // Without directories in the library path nothing is derived.
  p = pl_script_paths("engine.so", "/d", files, 1, nullptr, 0, nullptr);
  EXPECT_EQ(p.resources, "");
  EXPECT_EQ(p.auto_path, "");
  EXPECT_EQ(p.class_path, "/d/m.jar");
}

// The people data set with a Tcl script named by its description, and a holder with a Tcl
// engine that sourced it.
class PlcppScriptTcl : public ::testing::Test {
 protected:
  void SetUp() override {
    heard().clear();
    ASSERT_EQ(rep.set_as_default(), 0);
    ASSERT_EQ(people_data_set::write(&run), 0);
    ASSERT_TRUE(run.write("hooks.tcl",
                          "set ::sourced 1\n"
                          "proc search {s q m} { test_search $s $q $m }\n"
                          "proc nothing {s q m} { return {} }\n"
                          "proc remember {s q m} { set ::seen $q; test_search $s $q $m }\n"
                          "proc say {s q m} { pl_log {a script line}; test_search $s $q $m }\n"));
    const std::string ldb = built_base::read_file(run.file("people.ldb"));
    ASSERT_TRUE(run.write("people.ldb", ldb + "sss\thooks.tcl\n"));
  }
  void start(PellimarReportFunc report) {
    ASSERT_EQ(scripting.init(report, nullptr), 0);
    Tcl_Interp* interp = scripting.get_interp();
    ASSERT_NE(interp, nullptr);
    // The test's own Tcl calls go through its own stub table.
    ASSERT_TRUE(Tcl_InitStubs(interp, "8.6", 0));
    Tcl_CreateObjCommand(interp, "test_search", hook_search_command, nullptr, nullptr);
    const std::string lib = run.path() + "/bin/k/libpellimar.so";
    ASSERT_EQ(scripting.init_engine(nullptr, 0, lib.c_str(), run.path().c_str(), nullptr, 0, 0,
                                    nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(scripting.get_kind(), PellimarScripting::kTcl);
    ASSERT_EQ(ldb.read_from_file("people.ldb", run.path().c_str(), run.path().c_str()), 4);
    ASSERT_EQ(data.load(&ldb, 0, run.path().c_str(), 0, &mgr, &scripting), 0);
  }
  void TearDown() override {
    rep.clear_default();
    scripting.close_engine();
    ScriptEngine::set_scripting_reporter(nullptr);
  }
  std::string var(const char* name) {
    const char* v = Tcl_GetVar2(scripting.get_interp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }
  std::string describe(const PellimarSessionResult& r) {
    return r.get_result() ? hook_session::describe(*r.get_result()) : "no result";
  }

  RunDir run;
  PellimarReporter rep{hear};
  PellimarManager mgr;
  PellimarLdbFile ldb;
  PellimarDataManager data{&rep};
  PellimarScripting scripting;
};

TEST_F(PlcppScriptTcl, HookAnswersTheSessionsOwnSearch) {
  start(hear);
  EXPECT_EQ(var("sourced"), "1");
  EXPECT_EQ(var("pl_data_dir"), run.path());
  EXPECT_EQ(var("pl_resources_dir"), run.path() + "/resources");
  const std::string auto_path = var("auto_path");
  EXPECT_EQ(auto_path.substr(auto_path.size() - (run.path() + "/interface/tpi").size()),
            run.path() + "/interface/tpi");

  PellimarSession hooked, own;
  ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &hooked), 0);
  ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &own), 0);
  const char* queries[] = {"Jonh", "Doe", ""};
  const char* modes[] = {"APPROX", "?", "EMPTY"};
  PellimarSessionResult by_hook, by_search;
  ASSERT_EQ(scripting.session_hook(&hooked, 3, queries, modes, &by_hook, "search"), 0) << heard();
  ASSERT_EQ(own.search(&by_search, 3, queries, modes, 0), 1);
  ASSERT_GT(by_search.get_num_suggs(), 0);
  EXPECT_EQ(describe(by_hook), describe(by_search));
  PellimarSuggestion sg(&by_hook);
  EXPECT_STREQ(sg[0], "John");
  EXPECT_EQ(scripting.set_precision(3), scripting.get_engine()->set_precision(3));
}

TEST_F(PlcppScriptTcl, RefusalsLeaveTheResultAsItWas) {
  PellimarScripting none;
  PellimarSession unbound;
  PellimarSessionResult r;
  const char* queries[] = {"Jonh", "Doe", ""};
  const char* modes[] = {"?", "?", "-"};
  EXPECT_EQ(none.set_precision(1), -1);
  EXPECT_EQ(none.session_hook(&unbound, 3, queries, modes, &r, "search"), -1);
  // A Tcl engine needs the holder's interpreter.
  EXPECT_EQ(
      none.init_engine(nullptr, 0, "/x/y/z.so", "/d", nullptr, 0, 0, nullptr, nullptr, nullptr),
      -1);
  EXPECT_EQ(none.get_engine(), nullptr);

  start(hear);
  PellimarSession s;
  ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &s), 0);
  ASSERT_EQ(scripting.session_hook(&s, 3, queries, modes, &r, "search"), 0);
  const std::string before = describe(r);
  EXPECT_EQ(scripting.session_hook(&unbound, 3, queries, modes, &r, "search"), -1);
  heard().clear();
  EXPECT_EQ(scripting.session_hook(&s, 3, queries, modes, &r, "nothing"), -1);
  EXPECT_NE(heard().find("answered no session result"), std::string::npos) << heard();
  EXPECT_EQ(scripting.session_hook(&s, 3, queries, modes, nullptr, "search"), -1);
  EXPECT_EQ(scripting.session_hook(&s, 3, nullptr, modes, &r, "search"), -1);
  EXPECT_EQ(describe(r), before);

  // A second engine is refused and the first stays; mixed files make none.
  ScriptEngine* first = scripting.get_engine();
  EXPECT_EQ(scripting.init_engine(nullptr, 0, "/x/y/z.so", "/d", nullptr, 0, 0, nullptr, nullptr,
                                  nullptr),
            -1);
  EXPECT_EQ(scripting.get_engine(), first);
  ASSERT_EQ(scripting.close_engine(), 0);
  const char* mixed[] = {"a.tcl", "b.jar"};
  EXPECT_EQ(
      scripting.init_engine(mixed, 2, "/x/y/z.so", "/d", nullptr, 0, 0, nullptr, nullptr, nullptr),
      -1);
  EXPECT_EQ(scripting.get_engine(), nullptr);
  EXPECT_EQ(scripting.get_kind(), PellimarScripting::kNone);
  // Closed, it starts again.
  const char* tcl[] = {"hooks.tcl"};
  EXPECT_EQ(scripting.init_engine(tcl, 1, "/x/y/z.so", run.path().c_str(), nullptr, 0, 0, nullptr,
                                  nullptr, nullptr),
            0);
  EXPECT_EQ(scripting.get_kind(), PellimarScripting::kTcl);
}

TEST_F(PlcppScriptTcl, QueriesReachTclAsValuesNeverAsScript) {
  start(hear);
  PellimarSession s;
  ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &s), 0);
  const char* queries[] = {"[set ::hooked 1]", "Doe", ""};
  const char* modes[] = {"?", "?", "-"};
  PellimarSessionResult r;
  scripting.session_hook(&s, 3, queries, modes, &r, "remember");
  EXPECT_EQ(var("hooked"), "<unset>");
  EXPECT_NE(var("seen").find("[set ::hooked 1]"), std::string::npos) << var("seen");
}

TEST_F(PlcppScriptTcl, ScriptLinesReachTheHostOrNothing) {
  start(hear);
  PellimarSession s;
  ASSERT_EQ(mgr.get_session(mgr.create_session("default", 0), &s), 0);
  const char* queries[] = {"Jonh", "Doe", ""};
  const char* modes[] = {"?", "?", "-"};
  PellimarSessionResult r;
  heard().clear();
  ASSERT_EQ(scripting.session_hook(&s, 3, queries, modes, &r, "say"), 0);
  EXPECT_NE(heard().find("a script line"), std::string::npos) << heard();

  // Without a report callback the scripts' lines go nowhere.
  ASSERT_EQ(scripting.init(nullptr, nullptr), 0);
  heard().clear();
  ASSERT_EQ(scripting.session_hook(&s, 3, queries, modes, &r, "say"), 0);
  EXPECT_EQ(heard().find("a script line"), std::string::npos) << heard();
}

TEST(PlcppScriptEnd, TerminateFinishesTclAndDropsTheReporter) {
  ChildProcess child([](ChildProcess&) {
    PellimarScripting scripting;
    if (scripting.init(hear, nullptr) != 0) return 1;
    if (scripting.init_engine(nullptr, 0, "/x/y/z.so", "/d", nullptr, 0, 0, nullptr, nullptr,
                              nullptr) != 0)
      return 2;
    AceReporter* registered = ScriptEngine::get_scripting_reporter();
    scripting.terminate();
    if (scripting.get_engine() || scripting.get_interp()) return 3;
    // A script reporting now reaches no freed reporter (ASan would stop here).
    if (ScriptEngine::get_scripting_reporter() == registered) return 4;
    ScriptEngine::get_scripting_reporter()->printf("after the end\n");
    scripting.terminate();  // does nothing
    if (scripting.init(hear, nullptr) != -1) return 5;
    PellimarScripting another;
    if (another.init(hear, nullptr) != -1) return 6;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

TEST(PlcppScriptEnd, DestructorDeletesAnEngineStillHeld) {
  // The child leaves through _exit, which skips the leak check of a normal exit: it runs the
  // check itself. First a leak made on purpose, to show that the check sees one, then the engine
  // a holder never closed, which LSan reports if the destructor forgets it.
  if (!__lsan_do_recoverable_leak_check) GTEST_SKIP() << "no leak checker linked";
  struct Case {
    const char* what;
    bool leak_on_purpose;
    int expected;
  };
  const Case cases[] = {{"a block dropped on purpose", true, 4},
                        {"an engine still held", false, 0}};
  for (const Case& c : cases) {
    ChildProcess child([&](ChildProcess&) {
      {
        PellimarScripting scripting;
        if (scripting.init(nullptr, nullptr) != 0) return 1;
        if (scripting.init_engine(nullptr, 0, "/x/y/z.so", "/d", nullptr, 0, 0, nullptr, nullptr,
                                  nullptr) != 0)
          return 2;
      }
      if (c.leak_on_purpose) drop_a_block();
      scrub_stack();  // over the frames the allocation passed through
      if (ScriptEngine::get_scripting_reporter() != AceReporter::use_default()) return 3;
      return __lsan_do_recoverable_leak_check() != 0 ? 4 : 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), c.expected) << c.what;
  }
}

}  // namespace
