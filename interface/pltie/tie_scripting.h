#pragma once
// The script engines of the Tcl face: the modules `tie_scripting` (either engine behind one
// "P12ScriptEngine" handle) and `tie_java` (the Java engine as "P9JieEngine", with its Java-only
// operations) share what is here: the script's shares of its engines, the session hook of both,
// and the process's scripting reporter. Hosts without Tcl commands make the same engines with
// `create_java` and `create_tcl`.
//
// Ownership: an engine is freed when its destructor command has dropped the script's share and
// no command that runs inside it (a hook, a sourced file) still holds one; a script that
// deletes its engine from inside such a call thus never pulls it away under the call.

#include <tcl.h>

#include <memory>

class AceReporter;
class DastResult;
class DastSession;
class ScriptEngine;
struct TieCall;

// For hosts: sets the scripting reporter to `reporter` (null: the default reporter), then makes
// a Java engine through the Java engine library's one creator, or a Tcl engine over `interp`.
// The caller owns the engine; a construction that throws frees what it took and passes the
// exception on.
__attribute__((visibility("default"))) ScriptEngine* create_java(const char* executable,
                                                                 const char* dirs, int heap_size,
                                                                 const char* user_options,
                                                                 const char* log_dir,
                                                                 AceReporter* reporter);
__attribute__((visibility("default"))) ScriptEngine* create_tcl(Tcl_Interp* interp,
                                                                AceReporter* reporter);

// Makes `engine` (new) the script's; the engine.
ScriptEngine* tie_engine_own(ScriptEngine* engine);
// A share that keeps the script's `engine` alive while a command runs inside it (one that frees
// nothing for any other engine).
std::shared_ptr<ScriptEngine> tie_engine_keep(const ScriptEngine* engine);
// Erases the engine's handle and drops the script's share.
void tie_engine_release(ScriptEngine* engine);
// True while the script holds its share of `engine`: for callers that kept the engine's address
// across script code, which may have deleted it.
bool tie_engine_alive(const ScriptEngine* engine);

// The session hook of both modules: the values `session`, `field_queries`, `field_modes` and
// `base_handler` of `c` (the hook's name). Lists that do not fit the session give null without
// calling the engine; else the engine's result, which the caller owns.
DastResult* tie_engine_hook(TieCall& c, ScriptEngine* engine);

// Lines of scripts go to `reporter` while its handle is registered, to the default reporter
// once it is deleted (and for null at once), so that the process's scripting reporter never
// points at a freed reporter.
void tie_scripting_report_to(const AceReporter* reporter);
