#pragma once
// One-line definition of a command of a module: the command's static state, the skeleton of
// tie_command.h and its entry with the "Tie::" twin. The body follows as the block of
// `fn##_body`, which sees `command`, `interp` and the handle `h`:
//
//   TIE_DEFINE(tie_heap_module, cmd_HandleHeap_empty, "HandleHeap::empty") {
//     HandleHeap* heap = h.handle_arg<HandleHeap>("obj", TieHandle::kRequired);
//     if (h.done()) return h.error;
//     return h.result(heap->empty() ? 1 : 0);
//   }
//
// A constructor passes its timer name ("Class_new") as a further argument.

#include "support/tie/tie_command.h"

#define TIE_DEFINE(module, fn, cmd_name, ...)                                             \
  int fn##_body(TieCommand& command, Tcl_Interp* interp, TieHandle& h);                   \
  int fn(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {            \
    static TieCommand command(cmd_name __VA_OPT__(, ) __VA_ARGS__);                        \
    return tie_run(command, cd, interp, objc, objv,                                       \
                   [&](TieHandle& h) { return fn##_body(command, interp, h); });          \
  }                                                                                       \
  TIE_COMMAND(module, cmd_name, fn);                                                      \
  int fn##_body([[maybe_unused]] TieCommand& command, [[maybe_unused]] Tcl_Interp* interp, \
                TieHandle& h)
