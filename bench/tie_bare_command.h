#pragma once
// The bare object command the Tcl benchmarks measure the command framework against: three
// arguments (int, double, string) and two options (-count, -label) converted by hand, the sum
// of their values as the result. Called with `kBareWords`.
#include <tcl.h>

#include <cstring>

namespace tie_bench {

inline constexpr const char* kBareWords[] = {"-count", "3", "7", "2.5", "text", "-label", "abc"};

inline int bare_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  int count = 15;
  const char* label = "none";
  int a = 0;
  double b = 0;
  const char* c = nullptr;
  int positional = 0;
  for (int i = 1; i < objc; ++i) {
    const char* word = Tcl_GetString(objv[i]);
    if (std::strcmp(word, "-count") == 0 && i + 1 < objc) {
      if (Tcl_GetIntFromObj(interp, objv[++i], &count) != TCL_OK) return TCL_ERROR;
    } else if (std::strcmp(word, "-label") == 0 && i + 1 < objc) {
      label = Tcl_GetString(objv[++i]);
    } else if (positional == 0) {
      if (Tcl_GetIntFromObj(interp, objv[i], &a) != TCL_OK) return TCL_ERROR;
      ++positional;
    } else if (positional == 1) {
      if (Tcl_GetDoubleFromObj(interp, objv[i], &b) != TCL_OK) return TCL_ERROR;
      ++positional;
    } else if (positional == 2) {
      c = Tcl_GetString(objv[i]);
      ++positional;
    } else {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("too many arguments", -1));
      return TCL_ERROR;
    }
  }
  if (positional != 3) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("too few arguments", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(a + static_cast<int>(b) + count +
                                         static_cast<int>(std::strlen(c) + std::strlen(label))));
  return TCL_OK;
}

}  // namespace tie_bench
