#include "support/seam/tie_engine.h"

#include <cstdio>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_command.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"
#include "support/tie/tie_types.h"

// The engine's command module. No package entry makes it alive: a host that wants these
// commands in its interpreter activates it.
TIE_MODULE(tie_script_module, script);

namespace {

using LogFunction = int (*)(const char*);

int cmd_ScriptingLog(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static TieCommand command("ScriptingLog");
  return tie_run(
      command, cd, interp, objc, objv,
      [&](TieHandle& h) {
        const char* str = h.arg("str", TieHandle::kRequired, static_cast<const char*>(nullptr));
        if (h.done()) return h.error;
        return h.result(reinterpret_cast<LogFunction>(cd)(str));
      },
      /*template_command=*/true);
}
TIE_COMMAND(tie_script_module, "ScriptingLog", cmd_ScriptingLog);

// pl_log message: the text as it is, never as a format, on the scripting reporter.
int cmd_pl_log(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "message");
    return TCL_ERROR;
  }
  ScriptEngine::get_scripting_reporter()->print(Tcl_GetString(objv[1]));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The library's own package: known to each interpreter that `create_interp` makes, so that no
// package index on disk decides which code "package require pltie" loads. Its start makes the
// interpreter its thread's method interpreter of the scripted extensions, unless the thread has
// one.
constexpr const char* kPackage = "pltie";
constexpr const char* kPackageVersion = "90.0";

int pltie_init(Tcl_Interp* interp) {
  if (!tie_init_stubs(interp)) return TCL_ERROR;
  // A thread's first interpreter keeps the role; the next takes it once the first is deleted.
  tie_method_join(interp);
  return Tcl_PkgProvideEx(interp, kPackage, kPackageVersion, nullptr);
}

// Releases the interpreter and steps the nesting back on every way out of a hook; erases the
// session handle the hook declared.
struct HookScope {
  Tcl_Interp* interp;
  int32_t& nesting;
  DastSession* session = nullptr;  // set once its handle was newly declared
  HookScope(Tcl_Interp* interp, int32_t& nesting) : interp(interp), nesting(nesting) {
    Tcl_Preserve(interp);
    ++nesting;
  }
  ~HookScope() {
    if (session) tie_erase(session);
    --nesting;
    Tcl_Release(interp);
  }
};

// Holds one reference on each word of an evaluation.
struct Words {
  Tcl_Obj* objv[4];
  Words(Tcl_Obj* a, Tcl_Obj* b, Tcl_Obj* c, Tcl_Obj* d) : objv{a, b, c, d} {
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  }
  ~Words() {
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  }
};

}  // namespace

Tcl_ObjCmdProc* tie_template() {
  return cmd_ScriptingLog;
}

TieEngine::TieEngine(Tcl_Interp* interp) : interp_(interp), thread_(std::this_thread::get_id()) {
  if (!interp_) throw AceException(kInitError, "no Tcl interpreter");
  Tcl_Preserve(interp_);
}

TieEngine::~TieEngine() {
  Tcl_Release(interp_);
  interp_ = nullptr;
}

void TieEngine::check_thread() const {
  if (std::this_thread::get_id() != thread_)
    throw AceException(kTieWrongThread,
                       "the script engine runs only on the thread of its interpreter");
}

void TieEngine::throw_result(Tcl_Interp* interp) {
  if (!interp) throw AceException(kInitError, "Error String: '%s', Error Info: '%s'", "", "");
  TieInterp::throw_result(interp, kInitError);
}

Tcl_Interp* TieEngine::create_interp() {
  return init_interp(tie_create_interp());
}

Tcl_Interp* TieEngine::init_interp(Tcl_Interp* interp) {
  if (!interp || !tie_init_stubs(interp)) throw AceException(kInitError, "no Tcl 8.6 stub table");
  try {
    if (Tcl_SetSystemEncoding(interp, "utf-8") != TCL_OK) throw_result(interp);
    if (Tcl_Init(interp) != TCL_OK) throw_result(interp);
    Tcl_CreateObjCommand(interp, "pl_log", cmd_pl_log, nullptr, nullptr);
    // Registered once for the process; each interpreter learns where the package comes from.
    tclStubsPtr->tcl_StaticPackage(nullptr, "Pltie", pltie_init, nullptr);
    if (Tcl_EvalEx(interp, "package ifneeded pltie 90.0 {load {} Pltie}", -1, TCL_EVAL_GLOBAL) !=
        TCL_OK)
      throw_result(interp);
    if (!Tcl_PkgRequireEx(interp, kPackage, kPackageVersion, 1, nullptr)) throw_result(interp);
  } catch (...) {
    // Nobody else holds the half-made interpreter.
    Tcl_DeleteInterp(interp);
    throw;
  }
  return interp;
}

int TieEngine::source(Tcl_Interp* interp, const char* file, const char* directory) {
  if (!interp) return -1;
  if (!file) throw AceException(kInitError, "Error String: '%s', Error Info: '%s'", "no file", "");
  AceAttach arena;
  const char* path = directory ? AceFile::join_path(directory, file, &arena) : file;
  if (Tcl_EvalFile(interp, path) != TCL_OK) throw_result(interp);
  return 0;
}

int TieEngine::source(const char* file, const char* directory) {
  check_thread();
  return source(interp_, file, directory);
}

int TieEngine::set_global(const char* name, const char* value) {
  if (!Tcl_SetVar2(interp_, name, nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw_result(interp_);
  return 0;
}

int TieEngine::set_precision(int precision) {
  check_thread();
  if (precision >= 1000) return -1;
  char text[16];
  std::snprintf(text, sizeof text, "%d", precision);
  set_global("pl_precision", text);
  return precision;
}

int TieEngine::set_data_dir(const char* directory) {
  check_thread();
  if (!directory) return -1;
  return set_global("pl_data_dir", directory);
}

int TieEngine::set_resources_dir(const char* directory) {
  check_thread();
  if (!directory) return -1;
  return set_global("pl_resources_dir", directory);
}

int TieEngine::set_global_variable(const char* name, const char* value) {
  check_thread();
  if (!name || !value) return -1;
  return set_global(name, value);
}

int TieEngine::append_auto_path(const char* directory) {
  check_thread();
  if (!directory || !*directory) return -1;
  if (!Tcl_SetVar2(interp_, "auto_path", nullptr, directory,
                   TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT))
    return -1;
  return 0;
}

DastResult* TieEngine::session_hook(DastSession* session, const DareMultiQuery* query,
                                    const char* name) {
  check_thread();
  if (!session || !name) return nullptr;
  HookScope scope(interp_, nesting_);
  // Only a handle this call entered is this call's to remove; one the caller (or an outer hook)
  // registered stays.
  if (tie_declare_shared(tie_type_name<DastSession*>(), session) == 0) scope.session = session;

  Tcl_Obj* queries = Tcl_NewListObj(0, nullptr);
  Tcl_Obj* modes = Tcl_NewListObj(0, nullptr);
  int n = query ? query->size() : 0;
  for (int i = 0; i < n; ++i) {
    const char* text = query->get_query(i);
    const char* mode = DastOptions::get_call_string(query->get_mode(i));
    Tcl_ListObjAppendElement(nullptr, queries, Tcl_NewStringObj(text ? text : "", -1));
    Tcl_ListObjAppendElement(nullptr, modes, Tcl_NewStringObj(mode ? mode : "", -1));
  }
  Words words(Tcl_NewStringObj(name, -1),
              Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(session))), queries, modes);

  if (Tcl_EvalObjv(interp_, 4, words.objv, TCL_EVAL_GLOBAL | TCL_EVAL_INVOKE) != TCL_OK) {
    const char* text = Tcl_GetStringResult(interp_);
    if (!text || !*text) {
      text = Tcl_GetVar2(interp_, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
      if (!text) text = "";
    }
    throw AceException(kHookError, "Error String: '%s'", text);
  }

  // The answer is a script's word: only a registered result handle becomes a pointer.
  Tcl_Obj* answer = Tcl_GetObjResult(interp_);
  Tcl_WideInt handle = 0;
  void* object = nullptr;
  if (Tcl_GetWideIntFromObj(nullptr, answer, &handle) == TCL_OK)
    object = tie_lookup(static_cast<int64_t>(handle), tie_type_name<DastResult*>());
  if (!object)
    throw AceException(kHookError, "Error String: 'hook %s answered no session result: %s'", name,
                       Tcl_GetString(answer));
  auto* result = static_cast<DastResult*>(object);
  tie_erase(result);
  if (scope.session) {
    tie_erase(scope.session);
    scope.session = nullptr;
  }
  TieSnapShot::singletonObj.check_leaks(AceReporter::use_default());
  return result;
}
