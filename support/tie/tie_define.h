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
// A constructor passes its timer name ("Class_new") as a further argument. `TIE_HELP` declares
// a command's "-help" option with its text; the `tie_*_body` templates are the bodies that
// constructors, ident and delete commands of a class share.

#include "support/tie/tie_command.h"

#define TIE_DEFINE(module, fn, cmd_name, ...)                                              \
  int fn##_body(TieCommand& command, Tcl_Interp* interp, TieHandle& h);                    \
  int fn(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {             \
    static TieCommand command(cmd_name __VA_OPT__(, ) __VA_ARGS__);                        \
    return tie_run(command, cd, interp, objc, objv,                                        \
                   [&](TieHandle& h) { return fn##_body(command, interp, h); });           \
  }                                                                                        \
  TIE_COMMAND(module, cmd_name, fn);                                                       \
  int fn##_body([[maybe_unused]] TieCommand& command, [[maybe_unused]] Tcl_Interp* interp, \
                TieHandle& h)

#define TIE_HELP(text)                                   \
  static HelpOption help_option(text, &command.options); \
  h.opt("-help", &help_option)

// A constructor without arguments: a new T as a handle.
template <class T>
int tie_new_body(TieHandle& h) {
  if (h.done()) return h.error;
  return h.handle_result(new T);
}

// `Class::ident`: the handle, checked and entered again.
template <class T>
int tie_ident_body(TieHandle& h) {
  T* object = h.handle_arg<T>("ident", TieHandle::kRequired);
  if (h.done()) return h.error;
  return h.handle_result(object);
}

// `~Class`: erases the handle (with the parts borrowed from it) and deletes the object. A
// borrowed handle is refused: its owner frees it. `release(object)` runs first, after the
// handle was checked; what it throws leaves object and handle alone.
template <class T, class Release>
int tie_delete_body(TieHandle& h, Release&& release) {
  T* object = h.handle_arg<T>("object", TieHandle::kRequired, nullptr, TieHandle::kOwnedOnly);
  if (h.done()) return h.error;
  release(object);
  tie_erase(object);
  delete object;
  Tcl_ResetResult(h.interp);
  return TCL_OK;
}
template <class T>
int tie_delete_body(TieHandle& h) {
  return tie_delete_body<T>(h, [](T*) {});
}
