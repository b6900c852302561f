#pragma once
// An interpreter as a host program makes it (`TieEngine::create_interp`) with the package
// entered, deleted after each test so that the modules are free for the next one.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "support/seam/tie_engine.h"

class PltieFixture : public ::testing::Test {
 protected:
  PltieFixture() {
    interp = TieEngine::create_interp();
    // The test's own Tcl calls go through its own stub table.
    if (!Tcl_InitStubs(interp, "8.6", 0)) throw std::runtime_error("no Tcl 8.6 stubs");
    static bool finalize_registered = false;
    if (!finalize_registered) {
      finalize_registered = true;
      // Tcl's own process-wide memory goes before the leak check looks.
      std::atexit([] { Tcl_Finalize(); });
    }
  }
  ~PltieFixture() override {
    if (interp) Tcl_DeleteInterp(interp);
  }

  // The result text of `script`, which must succeed.
  std::string eval(const std::string& script) { return eval_in(interp, script); }
  static std::string eval_in(Tcl_Interp* in, const std::string& script) {
    if (Tcl_EvalEx(in, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
      throw std::runtime_error(script + ": " + Tcl_GetStringResult(in));
    return Tcl_GetStringResult(in);
  }
  // Runs one command given word by word (no word is parsed again): Tcl's code, the result in
  // the interpreter.
  int eval_words(const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objs;
    for (const std::string& w : words) {
      objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      Tcl_IncrRefCount(objs.back());
    }
    const int rc =
        Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return rc;
  }
  // A command's result text, or "error" (with `*ok` false) when it fails.
  std::string run(const std::vector<std::string>& words, bool* ok = nullptr) {
    const int rc = eval_words(words);
    if (ok) *ok = rc == TCL_OK;
    return rc == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }
  // The face's answer to a recall command: the list form of its result, or "error".
  std::string face_recall(const std::vector<std::string>& words) {
    bool ok = false;
    const std::string handle = run(words, &ok);
    if (!ok) return "error";
    return run({"TeraResult::list", handle});
  }
  // A file's bytes, "(none)" for a file that is not there (apart from an empty one).
  static std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "(none)";
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    std::fclose(f);
    return out;
  }
  // "package require Plcppt" from the build tree, as a script of the host does it.
  std::string require(Tcl_Interp* in) {
    eval_in(in, std::string("lappend auto_path {") + PLCPPT_DIR + "}");
    return eval_in(in, "package require Plcppt");
  }

  Tcl_Interp* interp;
};
