/*
 * Creates Tcl interpreters, loading the Tcl library at run time, and lets C++ code source files,
 * evaluate scripts and exchange variables with them. While the stub table is unset, an interpreter
 * comes through dlopen and `create_from`; once it is set, the `TieInterp` constructor calls Tcl
 * directly. Both routes share `exe_found`. Failed evaluations and variable reads end in
 * `throw_result`, which packs the interpreter's result and errorInfo into an AceException.
 */
#include "support/tie/tie_interp.h"

#include <dlfcn.h>

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

extern TieModule tie_Tie_module;

namespace {

constexpr const char* kNoTcl = "Couldn't load TCL 8.6 implementation";

// A stub table can only be obtained from an existing interpreter, so the two calls that make the
// first one are looked up by name. Nothing here closes `handle`; that is left to the user of the
// struct.
struct TclLibrary {
  void* handle = nullptr;
  void (*find_executable)(const char*) = nullptr;
  Tcl_Interp* (*create_interp)() = nullptr;
  bool loaded = false;

  explicit TclLibrary(const char* name) {
    handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return;
    find_executable = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "Tcl_FindExecutable"));
    create_interp = reinterpret_cast<Tcl_Interp* (*)()>(dlsym(handle, "Tcl_CreateInterp"));
    // A library without either entry point is not Tcl: calling a null pointer is refused here.
    loaded = find_executable && create_interp;
  }
};

Tcl_Interp* create_from(TclLibrary& library) {
  if (!library.loaded) throw AceException(kNoTcl);
  // Tcl_FindExecutable also initialises the Tcl library, so it has to run before the first
  // interpreter is created.
  if (!TieInterp::exe_found) {
    library.find_executable(nullptr);
    TieInterp::exe_found = true;
  }
  Tcl_Interp* interp = library.create_interp();
  if (!interp) throw AceException(kNoTcl);
  if (!tie_init_stubs(interp)) throw AceException(kNoTcl, "no Tcl 8.6 stub table");
  return interp;
}

}  // namespace

bool TieInterp::exe_found = false;

Tcl_Interp* tie_create_interp() {
  // Opened once and kept: its interpreters live on after this call.
  static TclLibrary library("libtcl8.6.so");
  // A failed dlopen is remembered too: the static is built once, so later calls throw again
  // without another attempt.
  return create_from(library);
}

Tcl_Interp* tie_create_interp_from(const char* name) {
  TclLibrary library(name);
  struct Close {
    void* handle;
    ~Close() {
      if (handle) dlclose(handle);
    }
  } close{library.handle};
  // Tcl itself stays loaded: an interpreter may have been made.
  if (library.loaded) close.handle = nullptr;
  return create_from(library);
}

TieString::TieString(const char* text) {
  obj = Tcl_NewStringObj(text ? text : "", -1);
  if (!obj) throw AceException("Error creating tcl string object");
  // New Tcl objects have a reference count of 0; without this reference, an evaluation could free
  // the object while it is still needed here.
  Tcl_IncrRefCount(obj);
}

TieString::~TieString() {
  Tcl_DecrRefCount(obj);
}

TieInterp::TieInterp(const char* program_path) {
  if (!tclStubsPtr) {
    interp = tie_create_interp();
  } else {
    if (!exe_found) {
      // Through the table: the header's own form of this call links against libtcl.
      tclStubsPtr->tcl_FindExecutable(program_path);
      exe_found = true;
    }
    interp = Tcl_CreateInterp();
  }
  // Keeps the interpreter's memory valid even if a script deletes it, until the matching
  // Tcl_Release.
  Tcl_Preserve(interp);
  if (Tcl_Init(interp) == TCL_ERROR) {
    // No wrapper comes out of a failed constructor, so nobody else could ever free it.
    try {
      // Reads the error text while the interpreter still exists; the handler then frees it and
      // rethrows the same exception.
      throw_result("Error initialising scripting\n");
    } catch (...) {
      Tcl_Release(interp);
      Tcl_DeleteInterp(interp);
      interp = nullptr;
      throw;
    }
  }
  tie_Tie_module.alive(interp);
}

void TieInterp::throw_result(Tcl_Interp* interp, const char* condition) {
  // Flag 0 leaves the interpreter result alone, so the message read next is still the original
  // error. errorInfo may be unset, hence the fallback to an empty text.
  const char* info = Tcl_GetVar2(interp, "::errorInfo", nullptr, 0);
  throw AceException(condition, "Error String: '%s', Error Info: '%s'", Tcl_GetStringResult(interp),
                     info ? info : "");
}

void TieInterp::throw_result(const char* condition) const {
  throw_result(interp, condition);
}

int TieInterp::source(Tcl_Interp* interp, const char* file, const char* directory) {
  if (!interp) return -1;
  AceAttach arena;
  const char* path = directory ? AceFile::join_path(directory, file, &arena) : file;
  if (Tcl_EvalFile(interp, path) != TCL_OK) throw_result(interp, "Error sourcing tcl file\n");
  return 0;
}

int TieInterp::eval(Tcl_Interp* interp, const TieString& script) {
  if (!interp) return -1;
  // Runs at global level, whatever procedure is active, so unqualified variables in the script are
  // globals.
  if (Tcl_EvalObjEx(interp, script.obj, TCL_EVAL_GLOBAL) != TCL_OK)
    throw_result(interp, "Error evaluating command\n");
  return 0;
}

int TieInterp::eval(Tcl_Interp* interp, const char* script) {
  if (!interp) return -1;
  TieString text(script);
  return eval(interp, text);
}

int TieInterp::set_val(const TieString& name, const char* value) {
  if (!Tcl_ObjSetVar2(interp, name.obj, nullptr, Tcl_NewStringObj(value ? value : "", -1), 0))
    throw_result("Error setting tcl variable\n");
  return 0;
}

int TieInterp::set_val(const char* name, const char* value) {
  TieString holder(name);
  return set_val(holder, value);
}

char* TieInterp::get_val(const char* name, AceAttach* arena) {
  const char* value = Tcl_GetVar2(interp, name, nullptr, 0);
  if (!value) throw_result("Error getting tcl variable\n");
  return arena->attach(value);
}

char* TieInterp::get_val(const TieString& name, AceAttach* arena) {
  Tcl_Obj* value = Tcl_ObjGetVar2(interp, name.obj, nullptr, 0);
  if (!value) throw_result("Error getting tcl variable object\n");
  int length = 0;
  const char* text = Tcl_GetStringFromObj(value, &length);
  if (!text) throw_result("Error getting tcl variable\n");
  return arena->attach(text, length);
}

int TieInterp::set_obj(const char* name, const char* type_name, const void* object) {
  int64_t handle = 0;
  tie_declare_shared(type_name, object, &handle);
  TieString holder(name);
  // Scripts get the object as a number: the registry's handle, filed under `type_name`.
  Tcl_ObjSetVar2(interp, holder.obj, nullptr, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(handle)),
                 TCL_LEAVE_ERR_MSG);
  return 0;
}

// Holds the interpreter and the list for this object's lifetime; the destructor gives back exactly
// these two references.
AppendArg::AppendArg(Tcl_Interp* interp) : interp(interp), list(Tcl_NewListObj(0, nullptr)) {
  Tcl_Preserve(interp);
  Tcl_IncrRefCount(list);
}

AppendArg::~AppendArg() {
  Tcl_DecrRefCount(list);
  Tcl_Release(interp);
}
