// Test entry of the utility modules: the framework's module "Tie" (for reporters) with the
// binary file, heap, string tree and OS layer modules, and a probe that raises a signal.

#include <tcl.h>

#include <csignal>
#include <cstring>

#include "support/tie/tie_define.h"

extern TieModule tie_Tie_module;
extern TieModule tie_file_module;
extern TieModule tie_heap_module;
extern TieModule tie_strings_module;
extern TieModule tie_vesk_module;

namespace {

TIE_MODULE(tie_util_probe_module, tie_util_probe);

// tie_probe_raise TERM|INT: the signal, delivered to the calling thread before the command
// returns.
TIE_DEFINE(tie_util_probe_module, cmd_probe_raise, "tie_probe_raise") {
  const char* name = h.arg("signal", TieHandle::kRequired, static_cast<const char*>(nullptr));
  if (h.done()) return h.error;
  return h.result(std::raise(std::strcmp(name, "INT") == 0 ? SIGINT : SIGTERM));
}

}  // namespace

extern "C" int Tieutil_Init(Tcl_Interp* interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp)) return TCL_ERROR;
  for (TieModule* module : {&tie_Tie_module, &tie_file_module, &tie_heap_module,
                            &tie_strings_module, &tie_vesk_module, &tie_util_probe_module})
    module->alive(interp);
  return Tcl_PkgProvide(interp, "Tieutil", "1.0");
}
