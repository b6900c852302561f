// Tcl interpreters on several threads share the framework's process-wide state: each command's
// option values and the handle registry.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/tie/tie_command.h"
#include "support/tie/tie_registry.h"
#include "tie_test_interp.h"

namespace {

// probe_scaled -factor f n: f * n, the factor held in the command's static option.
int cmd_scaled(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("probe_scaled");
  return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
    static int factor = 1;
    static TypeOption<int> factor_opt(1, &factor, "-factor", &command.options);
    h.opt("-factor", &factor_opt);
    int n = h.arg("n", TieHandle::kRequired, 0);
    if (h.done()) return h.error;
    // Give another thread's run the time to set its own factor in between.
    std::this_thread::yield();
    return h.result(factor * n);
  });
}

// Each thread has its own interpreter and runs the same command with its own option value.
TEST(TieThreads, OneCommandInTwoInterpretersOnTwoThreads) {
  std::vector<std::string> faults[2];
  auto run = [&](int t) {
    {
      TieTestInterp tcl;
      Tcl_CreateObjCommand(tcl.interp, "probe_scaled", cmd_scaled, nullptr, nullptr);
      const int factor = t + 2;
      for (int i = 0; i < 3000 && faults[t].size() < 5; ++i) {
        std::string script =
            "probe_scaled -factor " + std::to_string(factor) + " " + std::to_string(i);
        std::string got = Tcl_Eval(tcl.interp, script.c_str()) == TCL_OK
                              ? Tcl_GetStringResult(tcl.interp)
                              : std::string("error: ") + Tcl_GetStringResult(tcl.interp);
        if (got != std::to_string(factor * i)) faults[t].push_back(script + " -> " + got);
      }
    }
    Tcl_FinalizeThread();  // the thread's own Tcl data
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (const auto& f : faults)
    for (const std::string& line : f) ADD_FAILURE() << line;
}

// Declarations, lookups and erasures from several threads leave exactly the live handles.
TEST(TieThreads, RegistryServesThreadsAtOnce) {
  tie_cleanup();
  constexpr int kThreads = 4, kObjects = 2000;
  static char objects[kThreads][kObjects];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kObjects; ++i) {
        tie_declare("probe", &objects[t][i]);
        if (!tie_lookup(tie_handle_of(&objects[t][i]), "probe")) std::abort();
        if (i % 2) tie_erase(&objects[t][i]);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(tie_registry_size(), static_cast<uint64_t>(kThreads * kObjects / 2));
  tie_cleanup();
}

}  // namespace
