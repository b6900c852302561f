#pragma once
// The interface of a server-side script engine (one embeds a Tcl interpreter, one a Java VM).
// Loads source script files into it, every configured session template is offered to it, and
// hosts run named script hooks that search a session in their own way and answer with a
// session result. The session layer calls engines only through this interface, which is why it
// sits below the sessions while the engines themselves sit above the faces' frameworks.
//
// Calling order the users rely on:
// 1. The face creates an engine and calls `set_data_dir`, `set_resources_dir` and
//    `append_auto_path` with the host's directories before anything else.
// 2. A load sources each script file of its description in order: `source` (file, load
//    directory). A success is followed by "Script file %s successfully sourced."; an
//    AceException is reported as "%s: %s" (condition and message; "%s" without message) and
//    ends the load with -24. After a file with the extension "jar" no further file is sourced:
//    the loader warns about every entry it skips.
// 3. Each session template the load creates gets `session_init` once it is configured (deletion
//    set, external objects and rule file applied), before the session manager sees it.
// 4. Any time later: `session_hook` (live session, a multi-field query from the host's field
//    queries and mode names, hook name); no result means failure (-1 to the host).
//
// Engines are used from one thread at a time. The virtual operations keep this slot order,
// which the engines and their language glue share.

class AceReporter;
class DareMultiQuery;
class DastResult;
class DastSession;

class ScriptEngine {
 public:
  // The condition of the AceException a setter throws when the engine fails inside; the
  // message names the engine's error string and error information.
  static constexpr const char* kInitError = "Error initializing server side scripting. ";

  ScriptEngine() = default;
  virtual ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Runs the script file `path`; `directory` is the load's. 0; failures throw AceException.
  virtual int source(const char* path, const char* directory) = 0;
  // The precision set, or -1 when the engine refuses it.
  virtual int set_precision(int precision) = 0;
  // 0, or -1 for a missing directory.
  virtual int set_data_dir(const char* directory) = 0;
  virtual int set_resources_dir(const char* directory) = 0;
  // 0, or -1 when either text is missing.
  virtual int set_global_variable(const char* name, const char* value) = 0;
  // 0, or -1 for a missing or empty directory or when the engine cannot add it.
  virtual int append_auto_path(const char* directory) = 0;
  // Offers a configured template; 0.
  virtual int session_init(DastSession* session) = 0;
  // Runs the hook `name` on a live session with the host's queries: a new result owned by the
  // caller, or null on failure.
  virtual DastResult* session_hook(DastSession* session, const DareMultiQuery* query,
                                   const char* name) = 0;
  // 0.
  virtual int collect_garbage(int force) = 0;
  // Whether the engine has a garbage collector.
  virtual int has_garbage_collection() const = 0;
  // Call logging of a class with include and exclude patterns, and its end; 0.
  virtual int log_class(const char* class_name, const char* include, const char* exclude) = 0;
  virtual int unlog_class(const char* class_name) = 0;

  // The process-wide reporter through which engines print what scripts print. Set it before
  // engines run scripts; 0.
  static int set_scripting_reporter(AceReporter* reporter);
  // The stored reporter, or the default reporter while none is stored.
  static AceReporter* get_scripting_reporter();
};
