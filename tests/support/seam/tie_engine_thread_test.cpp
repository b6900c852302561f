// A Tcl interpreter belongs to the thread that created it: the engine and the method
// interpreter refuse every use from another thread, cleanly, and stay usable on their own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "support/seam/tie_context.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_transform.h"
#include "tie_engine_fixture.h"

namespace {

using TieEngineThread = TieEngineFixture;

// The condition `op` throws on a thread of its own, "" when it throws nothing.
std::string condition_on_other_thread(const std::function<void()>& op) {
  std::string condition = "<none>";
  std::thread worker([&] {
    try {
      op();
      condition = "";
    } catch (const AceException& e) {
      condition = e.cond ? e.cond : "";
    }
  });
  worker.join();
  return condition;
}

TEST_F(TieEngineThread, EveryOperationThatReachesTclRefusesAnotherThread) {
  eval("proc hook {s q m} { set ::hooked 1; test_result }");
  TieEngine& e = *engine;
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"source", [&] { (void)e.source("x.tcl", nullptr); }},
      {"set_precision", [&] { (void)e.set_precision(5); }},
      {"set_data_dir", [&] { (void)e.set_data_dir("/d"); }},
      {"set_resources_dir", [&] { e.set_resources_dir("/r"); }},
      {"set_global_variable", [&] { (void)e.set_global_variable("g", "v"); }},
      {"append_auto_path", [&] { (void)e.append_auto_path("/a"); }},
      {"session_hook", [&] { run("hook"); }},
      {"tie_check_method_thread", [] { tie_check_method_thread(); }},
      {"get_tcl_error_message", [] { get_tcl_error_message(); }},
  };
  for (const auto& [name, op] : ops)
    EXPECT_EQ(condition_on_other_thread(op), kTieWrongThread) << name;
  // Nothing reached the interpreter.
  for (const char* name : {"pl_precision", "pl_data_dir", "pl_resources_dir", "g", "hooked"})
    EXPECT_EQ(var(name), "<unset>") << name;
  EXPECT_EQ(engine->nesting(), 0);
  // On its own thread everything works afterwards.
  EXPECT_EQ(e.set_precision(5), 5);
  EXPECT_EQ(var("pl_precision"), "5");
  EXPECT_NE(run("hook"), nullptr);
  EXPECT_EQ(var("hooked"), "1");
  EXPECT_NO_THROW(tie_check_method_thread());
  // Each thread has its own method interpreter: another thread has none.
  Tcl_Interp* seen = interp;
  std::thread([&] { seen = tcl_interp(); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST_F(TieEngineThread, TclTransformRefusesAnotherThreadAndStaysUsable) {
  eval("proc upper {text} { string toupper $text }");
  std::unique_ptr<TeraTransform> t(TeraTransform::factory("upper"));
  ASSERT_NE(t, nullptr);
  AceAttach arena;
  char** results = nullptr;
  EXPECT_EQ(condition_on_other_thread([&] {
              AceAttach own;
              t->code("abc", &own);
            }),
            kTieWrongThread);
  EXPECT_EQ(condition_on_other_thread([&] {
              AceAttach own;
              t->code("abc", &results, &own);
            }),
            kTieWrongThread);
  EXPECT_EQ(condition_on_other_thread([&] { t->eval("abc"); }), kTieWrongThread);
  // Made on another thread: refused, so nothing to destroy there.
  TeraTransform* other = reinterpret_cast<TeraTransform*>(1);
  std::thread([&] { other = TeraTransform::factory("upper"); }).join();
  EXPECT_EQ(other, nullptr);
  EXPECT_STREQ(t->code("abc", &arena), "ABC");
}

TEST_F(TieEngineThread, WithoutMethodInterpreterTheCheckHasNothingToGuard) {
  tie_method_alive(nullptr);
  EXPECT_EQ(condition_on_other_thread([] { tie_check_method_thread(); }), "");
  EXPECT_EQ(condition_on_other_thread([] { get_tcl_error_message(); }), "");
  tie_method_alive(interp);
}

}  // namespace
