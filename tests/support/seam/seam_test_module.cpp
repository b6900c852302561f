// The test extension of the script engines: makes the engine's module "script" and the
// framework's module "Tie" (for timers) alive in tclsh8.6 and the loading interpreter the method
// interpreter, as a package entry does. Loaded by `load <library> Seamtest`.

#include <tcl.h>

#include <cstring>
#include <string>

#include "support/seam/tie_context.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_module.h"

extern TieModule tie_Tie_module;
extern TieModule tie_script_module;

namespace {

std::string logged;

// Bound to the template "ScriptingLog": keeps the text, answers its length (-1 for "fail").
int log_text(const char* text) {
  logged = text;
  return std::strcmp(text, "fail") == 0 ? -1 : static_cast<int>(std::strlen(text));
}

int cmd_logged(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(logged.c_str(), -1));
  return TCL_OK;
}

// 1 when this interpreter is the method interpreter.
int cmd_is_method(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_SetObjResult(interp, Tcl_NewIntObj(tcl_interp() == interp ? 1 : 0));
  return TCL_OK;
}

int cmd_error_message(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(get_tcl_error_message(), -1));
  return TCL_OK;
}

// Makes "script" alive again after its cancel; the number of commands created.
int cmd_alive(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_SetObjResult(interp, Tcl_NewIntObj(tie_script_module.alive(interp)));
  return TCL_OK;
}

}  // namespace

extern "C" int Seamtest_Init(Tcl_Interp* interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp)) return TCL_ERROR;
  tie_Tie_module.alive(interp);
  tie_script_module.alive(interp);
  tie_method_alive(interp);
  // Outside the module, so that they survive its cancel.
  Tcl_CreateObjCommand(interp, "seam_test_log", tie_template(),
                       reinterpret_cast<ClientData>(&log_text), nullptr);
  Tcl_CreateObjCommand(interp, "seam_test_logged", cmd_logged, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "seam_test_is_method", cmd_is_method, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "seam_test_error_message", cmd_error_message, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "seam_test_alive", cmd_alive, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "Seamtest", "1.0");
}
