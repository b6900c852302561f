#pragma once
// A Tcl interpreter for the C++ tests. libtcl is opened at run time, as the kernel's own
// interpreters are, and both stub tables are started: the test's (its own Tcl calls) and the
// kernel's (the framework's).

#include <dlfcn.h>
#include <tcl.h>

#include <cstdlib>
#include <stdexcept>

#include "support/tie/tie_handle.h"

class TieTestInterp {
 public:
  TieTestInterp() {
    interp = library().create();
    if (!interp || !Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp))
      throw std::runtime_error("no Tcl 8.6 interpreter");
  }
  ~TieTestInterp() {
    if (interp) Tcl_DeleteInterp(interp);
  }
  TieTestInterp(const TieTestInterp&) = delete;
  TieTestInterp& operator=(const TieTestInterp&) = delete;

  // Deletes the interpreter ahead of the destructor.
  void remove() {
    Tcl_DeleteInterp(interp);
    interp = nullptr;
  }

  // The result text of `script`, which must succeed.
  const char* eval(const char* script) {
    if (Tcl_Eval(interp, script) != TCL_OK) throw std::runtime_error(Tcl_GetStringResult(interp));
    return Tcl_GetStringResult(interp);
  }

  Tcl_Interp* interp;

 private:
  struct Library {
    Library() {
      handle = dlopen("libtcl8.6.so", RTLD_NOW | RTLD_LOCAL);
      if (!handle) throw std::runtime_error("libtcl8.6.so not found");
      auto find = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "Tcl_FindExecutable"));
      create = reinterpret_cast<Tcl_Interp* (*)()>(dlsym(handle, "Tcl_CreateInterp"));
      finalize = reinterpret_cast<void (*)()>(dlsym(handle, "Tcl_Finalize"));
      if (!find || !create || !finalize) throw std::runtime_error("libtcl8.6.so incomplete");
      find(nullptr);
      // Tcl's own process-wide memory goes before the leak check looks.
      static void (*at_exit)() = finalize;
      std::atexit([] { at_exit(); });
    }
    void* handle;
    Tcl_Interp* (*create)();
    void (*finalize)();
  };
  static Library& library() {
    static Library lib;
    return lib;
  }
};
