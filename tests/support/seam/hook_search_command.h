#pragma once
// The host command a session hook searches its session with:
//   "test_search session queries modes"
// the session's own search of the two lists, answered as a registered result handle; the
// session is looked up by its handle, never taken as an address. Header only.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>

#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"
#include "testing/succeeded.h"

inline int hook_search_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_WideInt handle = 0;
  int nq = 0, nm = 0;
  Tcl_Obj** q = nullptr;
  Tcl_Obj** m = nullptr;
  if (objc != 4 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK ||
      Tcl_ListObjGetElements(interp, objv[2], &nq, &q) != TCL_OK ||
      Tcl_ListObjGetElements(interp, objv[3], &nm, &m) != TCL_OK || nq != nm)
    return TCL_ERROR;
  auto* session = static_cast<DastSession*>(tie_lookup(handle, tie_type_name<DastSession*>()));
  if (!session) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("no session handle", -1));
    return TCL_ERROR;
  }
  DareMultiQuery query(static_cast<int>(nq));
  for (int i = 0; i < nq; ++i) {
    EXPECT_SETUP(query.set_mode(i, DastOptions::get_call_mode(Tcl_GetString(m[i]))));
    if (query.get_mode(i) != DastOptions::EMPTY)
      EXPECT_SETUP(query.set_query(i, Tcl_GetString(q[i])));
  }
  DastResult* result = session->search(&query, 0, nullptr).release();  // the script owns it
  if (!result) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("search failed", -1));
    return TCL_ERROR;
  }
  tie_declare(tie_type_name<DastResult*>(), result);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(tie_handle_of(result)));
  return TCL_OK;
}
