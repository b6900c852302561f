#pragma once
// The Tcl script engine: runs user-supplied Tcl scripts in an interpreter through the
// script-engine interface. It sources script files, publishes the precision and the data and
// resources directories as global variables, extends the package search path and runs session
// hooks, Tcl procedures that answer a session result:
//
//   proc my_hook {session queries modes} { ...; return $result_handle }
//
// A hook gets the session's handle ("P11DastSession"), the list of field query texts and the
// list of call-mode names, and returns the handle of a new `DastResult`; the caller owns it.
//
// The engine works on an interpreter it is given and keeps it preserved, never deleted; hosts
// without Tcl get one from `create_interp`. Interpreter and engine belong to the thread that
// created them: every operation that reaches Tcl throws AceException kTieWrongThread on
// another thread.
//
// Sourced scripts and hooks run in this process with its rights: whoever can write the script
// files or the directories on the package path runs code in the server. Keep them writable by
// the owner only.

#include <tcl.h>

#include <cstdint>
#include <thread>

#include "support/seam/script_engine/script_engine.h"

// Throws AceException kTieWrongThread off the interpreter's thread and where each call says;
// setters fail by value.
class TieEngine : public ScriptEngine {
 public:
  // The condition of a failed session hook.
  static constexpr const char* kHookError = "Error running Tcl session hook.";

  // Keeps and preserves `interp` (which must not be null); the calling thread is taken as the
  // interpreter's.
  explicit TieEngine(Tcl_Interp* interp);
  // Releases the interpreter; it is not deleted.
  ~TieEngine() override;

  // Evaluates `file` joined to `directory` (or `file` alone without directory); 0, or the
  // standard failure.
  [[nodiscard]] int source(const char* file, const char* directory) override;
  // Sets "pl_precision"; the precision, or -1 and no change for 1000 or more.
  [[nodiscard]] int set_precision(int precision) override;
  // "pl_data_dir", "pl_resources_dir"; 0, or -1 for null.
  [[nodiscard]] int set_data_dir(const char* directory) override;
  int set_resources_dir(const char* directory) override;
  // 0, or -1 for a null name or value.
  [[nodiscard]] int set_global_variable(const char* name, const char* value) override;
  // Appends one list element to "auto_path"; 0, or -1 for null, "" or a refused variable.
  [[nodiscard]] int append_auto_path(const char* directory) override;
  int session_init(DastSession* session) override { return 0; }
  // Runs the hook: a result the caller owns. Throws AceException kHookError when the hook fails
  // or answers anything but the handle of a registered DastResult; null for a missing session
  // or hook name.
  [[nodiscard]] DastResult* session_hook(DastSession* session, const DareMultiQuery* query,
                                         const char* name) override;
  int collect_garbage(int force) override { return 0; }
  int has_garbage_collection() const override { return 0; }
  int log_class(const char* class_name, const char* include, const char* exclude) override {
    return 0;
  }
  int unlog_class(const char* class_name) override { return 0; }

  // A new interpreter for a host without Tcl: Tcl initialised, system encoding "utf-8", the
  // command "pl_log" and the library's own package "pltie" 90.0 loaded (which makes it the
  // method interpreter). The caller owns it. Throws "Couldn't load TCL 8.6 implementation"
  // without Tcl, the standard failure when initialisation fails.
  [[nodiscard]] static Tcl_Interp* create_interp();
  // Steps after creation on a bare interpreter `interp`; on failure `interp` is deleted and the
  // standard failure thrown. Returns `interp`.
  static Tcl_Interp* init_interp(Tcl_Interp* interp);
  // The standard failure: AceException kInitError, "Error String: '<result>', Error Info:
  // '<::errorInfo>'".
  [[noreturn]] static void throw_result(Tcl_Interp* interp);
  // `source` on any interpreter; -1 (nothing done) for a null one. Call it on the
  // interpreter's thread.
  [[nodiscard]] static int source(Tcl_Interp* interp, const char* file, const char* directory);

  Tcl_Interp* interp() const { return interp_; }
  // Session hooks running now in this engine.
  int32_t nesting() const { return nesting_; }

 private:
  // Throws kTieWrongThread off the interpreter's thread.
  void check_thread() const;
  int set_global(const char* name, const char* value);

  Tcl_Interp* interp_;
  int32_t nesting_ = 0;
  std::thread::id thread_;
};

// The command procedure of the template command "ScriptingLog": registered with a function
// `int (*)(const char*)` as its client data it calls that function with its one argument and
// answers its integer; without, it describes its argument.
Tcl_ObjCmdProc* tie_template();
