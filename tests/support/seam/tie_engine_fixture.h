#pragma once
// An interpreter made as hosts without Tcl make theirs (`TieEngine::create_interp`) and an
// engine on it, with a few test commands for hooks: "test_result ?fields?" makes a DastResult
// and answers its registered handle, "test_type handle" the registered type name ("" for none),
// "test_nested hook" runs another hook of the same engine on the same session and query and
// answers that hook's result handle, "test_nesting" the engine's nesting depth,
// "test_add_alias handle alias penalty" adds an alias to an alias result handle.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

class TieEngineFixture : public ::testing::Test {
 protected:
  TieEngineFixture() {
    interp = TieEngine::create_interp();
    // The test's own Tcl calls go through its own stub table.
    if (!Tcl_InitStubs(interp, "8.6", 0)) throw std::runtime_error("no Tcl 8.6 stubs");
    static bool finalize_registered = false;
    if (!finalize_registered) {
      finalize_registered = true;
      // Tcl's own process-wide memory goes before the leak check looks.
      std::atexit([] { Tcl_Finalize(); });
    }
    engine = std::make_unique<TieEngine>(interp);
    Tcl_CreateObjCommand(interp, "test_result", cmd_result, this, nullptr);
    Tcl_CreateObjCommand(interp, "test_type", cmd_type, this, nullptr);
    Tcl_CreateObjCommand(interp, "test_nested", cmd_nested, this, nullptr);
    Tcl_CreateObjCommand(interp, "test_nesting", cmd_nesting, this, nullptr);
    Tcl_CreateObjCommand(interp, "test_add_alias", cmd_add_alias, nullptr, nullptr);
  }
  ~TieEngineFixture() override {
    engine.reset();
    Tcl_DeleteInterp(interp);
    for (auto& r : made) tie_erase(r.get());
  }

  // The result text of `script`, which must succeed.
  std::string eval(const std::string& script) {
    if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
      throw std::runtime_error(Tcl_GetStringResult(interp));
    return Tcl_GetStringResult(interp);
  }
  // A global variable's value, "<unset>" when there is none.
  std::string var(const char* name) {
    const char* v = Tcl_GetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }
  // Runs `hook` on the fixture's session and query.
  DastResult* run(const char* hook) { return engine->session_hook(session, query.get(), hook); }

  Tcl_Interp* interp;
  std::unique_ptr<TieEngine> engine;
  std::vector<std::unique_ptr<DastResult>> made;  // every result the commands made
  // The engine never looks inside a session: any distinct address stands in for one.
  char session_object = 0;
  DastSession* session = reinterpret_cast<DastSession*>(&session_object);
  std::unique_ptr<DareMultiQuery> query = std::make_unique<DareMultiQuery>(0);

 private:
  static TieEngineFixture* self(ClientData cd) { return static_cast<TieEngineFixture*>(cd); }
  static int answer_handle(Tcl_Interp* interp, const void* object) {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(object))));
    return TCL_OK;
  }
  static int cmd_result(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    int fields = 1;
    if (objc > 1 && Tcl_GetIntFromObj(interp, objv[1], &fields) != TCL_OK) return TCL_ERROR;
    self(cd)->made.push_back(std::make_unique<DastResult>(fields, 0, 0, 10));
    DastResult* r = self(cd)->made.back().get();
    tie_declare(tie_type_name<DastResult*>(), r);
    return answer_handle(interp, r);
  }
  static int cmd_type(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_WideInt handle = 0;
    if (objc != 2 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK) return TCL_ERROR;
    const char* type = tie_type(handle);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type ? type : "", -1));
    return TCL_OK;
  }
  static int cmd_nested(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return TCL_ERROR;
    DastResult* r = nullptr;
    try {
      r = self(cd)->run(Tcl_GetString(objv[1]));
    } catch (const AceException& e) {
      // Never through Tcl's own frames.
      Tcl_SetObjResult(interp, Tcl_NewStringObj(e.dyn_cond ? e.dyn_cond : e.cond, -1));
      return TCL_ERROR;
    }
    // Handed back to the outer hook as its own answer.
    tie_declare(tie_type_name<DastResult*>(), r);
    return answer_handle(interp, r);
  }
  // test_add_alias handle alias penalty: adds to an alias result handle, as the face's command.
  static int cmd_add_alias(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Tcl_WideInt handle = 0;
    int penalty = 0;
    if (objc != 4 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &penalty) != TCL_OK)
      return TCL_ERROR;
    auto* r =
        static_cast<DastAliasGenResult*>(tie_lookup(handle, tie_type_name<DastAliasGenResult*>()));
    if (!r) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("no alias result handle", -1));
      return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(r->add_alias(Tcl_GetString(objv[2]), penalty)));
    return TCL_OK;
  }
  static int cmd_nesting(ClientData cd, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(self(cd)->engine->nesting()));
    return TCL_OK;
  }
};

inline std::string message_of(const AceException& e) {
  return e.dyn_cond ? e.dyn_cond : "";
}
