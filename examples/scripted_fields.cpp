// Record fields scripted in Tcl: a base of generated people whose first names get nicknames
// from a Tcl alias generator ("Bob" for Robert, "Bill" for William) and whose last names are
// scored by a Tcl procedure through the TIE method. The program makes its own interpreter, as a
// host without Tcl does, and gives its scripts one command of its own, `add_alias`.
//
//   scripted_fields [people]      (default 2000)

#include <tcl.h>

#include <cstdio>

#include "examples/scripted_people.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_method.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

const char* const kScript =
    "proc nicknames {result name} {\n"
    "  foreach {full short} {Robert Bob William Bill Thomas Tom} {\n"
    "    if {$name eq $full} { add_alias $result $short 10 } } }\n"
    "proc score {mode map query candidate} {\n"
    "  set n [string length $query]\n"
    "  if {![string equal -nocase -length $n $query $candidate]} { return 0 }\n"
    "  expr {255 - 10 * ([string length $candidate] - $n)} }\n";

// add_alias result alias penalty: the generator's result handle is checked before it is used.
int add_alias(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_WideInt handle = 0;
  int penalty = 0;
  if (objc != 4 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[3], &penalty) != TCL_OK) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: add_alias result alias penalty", -1));
    return TCL_ERROR;
  }
  auto* result =
      static_cast<DastAliasGenResult*>(tie_lookup(handle, tie_type_name<DastAliasGenResult*>()));
  if (!result) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("not an alias result", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(result->add_alias(Tcl_GetString(objv[2]), penalty)));
  return TCL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const long people = scripted_people::people_arg(argc, argv, "scripted_fields", 2000);
  if (people == 0) return 1;
  AceReporter* out = AceReporter::use_default();
  Tcl_Interp* interp = nullptr;
  try {
    interp = TieEngine::create_interp();
  } catch (...) {
    std::fprintf(stderr, "no Tcl 8.6 here\n");
    return 1;
  }
  if (!Tcl_InitStubs(interp, "8.6", 0)) return 1;
  Tcl_CreateObjCommand(interp, "add_alias", add_alias, nullptr, nullptr);
  if (Tcl_EvalEx(interp, kScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    return 1;
  }
  int rc = 1;
  {
    scripted_people::WorkDir dir;
    const std::string data = dir.path + "/people.txt";
    if (dir.path.empty() || !scripted_people::write_people(data, people)) return 1;
    scripted_people::BasePtr base = scripted_people::build_and_map(
        dir.path, data, "TIE", std::getenv("SCRIPTED_FIELDS_TRACE") ? out : AceReporter::null());
    if (!base) {
      std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    } else if (scripted_people::print_answers(*base, "-cmp score", "Tcl", out)) {
      rc = 0;
    }
  }
  Tcl_DeleteInterp(interp);
  return rc;
}
