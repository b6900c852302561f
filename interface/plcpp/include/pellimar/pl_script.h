#pragma once
// Gives the library a script engine for the scripts a load description names (scored fields,
// transforms, alias generators, session hooks): a Tcl engine in an interpreter of its own, or a
// Java engine over a virtual machine in the process, chosen by the scripts' file names.
//
//   PellimarScripting scripting;
//   scripting.init(my_report, my_event);          // interpreter and the scripts' reporter
//   scripting.init_engine(files, n, lib_path, data_dir, nullptr, 0, 256, nullptr, nullptr,
//                         nullptr);
//   data.load(&ldb, 0, dir, 0, &mgr, &scripting);  // sources the scripts
//   scripting.session_hook(&session, 3, queries, modes, &result, "my_hook");
//   scripting.close_engine();
//   scripting.terminate();                         // Tcl is finished for the process
//
// The scripts of a load description and the class-path directories are trusted configuration:
// they run with the process's rights. The class path is built from the operator's directories
// only, never from end users' text. One thread uses the holder; a Tcl engine runs on the thread
// that made its interpreter, and one Java virtual machine serves a process.
//
// `init`, `init_engine`, `close_engine`, `set_precision`, `session_hook` and `terminate` throw
// pellimar::Error (pl_error.h) when the engine fails by exception: an interpreter that cannot be
// made, a Java engine library that cannot be opened, a virtual machine that cannot be created.

#include <pellimar/pl_ace.h>
#include <pellimar/pl_error.h>
#include <pellimar/pl_export.h>

class AceReporter;
class PellimarSession;
class PellimarSessionResult;
class ScriptEngine;
struct Tcl_Interp;

class PELLIMAR_API PellimarScripting {
 public:
  enum Kind : int { kNone = 0, kTcl = 1, kJava = 2 };

  PellimarScripting() = default;
  // Deletes an engine still held and the scripts' reporter (not the interpreter, not Tcl).
  ~PellimarScripting();
  PellimarScripting(const PellimarScripting&) = delete;
  PellimarScripting& operator=(const PellimarScripting&) = delete;

  // Makes the interpreter (once) and the reporter the scripts report through: over the
  // callbacks, or a silent one without a report callback. 0; -1 after `terminate`.
  int init(PellimarReportFunc report, PellimarEventFunc event);
  // By the extension after the last '.' of each name's last path component (compared as
  // written): 1 for "tcl" files, 2 for "class" and "jar" files, 0 when no name has one of
  // these, -1 when Tcl and Java files are mixed.
  static int check_script_type(const char* const* files, int count);
  // Starts the engine the script files ask for (Tcl also for none) and gives it the data
  // directory, the resources directory and the auto path derived from `library_path`. A Java
  // engine's class path: the data directory joined with each script file, `extra_entry`, the
  // data directory joined with each of `extra`, the "*.jar" files of the library's "lib"
  // directory, then the root's "interface/jpi/jpi.jar" when it exists. 0; -1 for mixed files,
  // without `init` for a Tcl engine, and while an engine is held (the first one stays).
  int init_engine(const char* const* files, int count, const char* library_path,
                  const char* data_dir, const char* const* extra, int extra_count, int max_heap_mb,
                  const char* vm_options, const char* extra_entry, const char* error_dir);
  // Deletes the engine. 0.
  int close_engine();
  // The engine's answer; -1 without engine.
  int set_precision(int precision);
  // Runs the script function `hook` on the session with the queries (one per field, modes as
  // names or short forms) and stores its result in `result`. 0; -1 without engine, for an
  // unbound session, a missing result object or arrays, and when the hook fails or gives no
  // result (its error is reported on the default reporter; the result object is unchanged).
  int session_hook(PellimarSession* session, int num_fields, const char* const* queries,
                   const char* const* modes, PellimarSessionResult* result, const char* hook);
  // Deletes the engine, releases and deletes the interpreter and finishes Tcl for the process,
  // then drops the scripts' reporter (scripts report to the default reporter afterwards). A
  // second call does nothing.
  void terminate();

  int get_kind() const { return kind_; }
  // Borrowed; null when none.
  ScriptEngine* get_engine() const { return engine_; }
  Tcl_Interp* get_interp() const { return interp_; }

 private:
  void drop_reporter();

  Tcl_Interp* interp_ = nullptr;
  ScriptEngine* engine_ = nullptr;
  int kind_ = kNone;
  AceReporter* reporter_ = nullptr;
};
