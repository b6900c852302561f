// The module `tie_scripting`: the script-engine interface for Tcl scripts. Two factory commands
// make a Java engine (an embedded Java VM) or a Tcl engine (over the calling interpreter), both
// under the one handle type "P12ScriptEngine" that the data manager's load takes; one row per
// operation of the interface drives either kind. Rows of thin commands over the kernel
// (tie_table.h). Also here: what the Java engine's module shares (tie_scripting.h) and the
// host functions `create_java` and `create_tcl`.

#include "interface/pltie/tie_scripting.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "support/seam/script_engine/script_engine.h"
#include "support/seam/tie_engine.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

// The Java engine library's one creator (support/seam/java_engine).
extern "C" ScriptEngine* pellimar_create_java_engine(const char* program, const char* class_path,
                                                     int heap, const char* options,
                                                     const char* error_dir);

// Connects script commands to script engines that are kept alive by shares. A factory row points
// the process-wide reporter at the script's reporter, makes the engine and gives the script's
// share to `tie_engine_own`; rows that go through `in_engine` hold a further share until their
// call returns. The destructor row erases the handle and drops the script's share, so an engine
// ends with its last share. The table of shares and the reporter relay serve both factories, while
// `create_java` and `create_tcl` use neither and hand the caller a bare engine.
TIE_MODULE(tie_scripting_module, tie_scripting);

namespace {

// Holds the script's share of each engine that went through `tie_engine_own`. It is built on first
// use, so no caller depends on the order of static construction.
TieShares<ScriptEngine>& engines() {
  static auto* s = new TieShares<ScriptEngine>;  // never destroyed: a running call may outlive it
  return *s;
}

// The scripting reporter the factories and `set_scripting_reporter` install: the script's
// reporter found again by its handle at every line, so a deleted one is never written to.
class ScriptingRelay : public AceReporter {
 public:
  // Keeps the handle number and not the address, because an address alone cannot tell whether its
  // object still exists.
  void aim(const AceReporter* target) { handle_ = tie_handle_of(target); }
  int report_func(const char* text) override { return target()->report_func(text); }
  int event_func(const char* text, const char* code) override {
    return target()->event_func(text, code);
  }

 private:
  // Resolves the handle anew for each line. While the reporter is registered the line goes to it;
  // after a script deletes it the lookup gives null, and the next line goes to the process's
  // default reporter without the engine being told.
  AceReporter* target() const {
    // The lookup is given the type name of `AceReporter*`, which is what makes the cast from the
    // untyped pointer valid.
    auto* r = static_cast<AceReporter*>(tie_lookup(handle_, tie_type_name<AceReporter*>()));
    return r ? r : AceReporter::use_default();
  }
  int64_t handle_ = 0;
};

// One relay serves the process, matching the one static scripting reporter of `ScriptEngine`.
// Aiming it again redirects whatever already reports through it.
ScriptingRelay& relay() {
  static auto* r = new ScriptingRelay;  // engines may report during static destruction
  return *r;
}

// Short names for the argument kinds of the rows; `kOpt` is the one for options that are followed
// by a value, such as -heap_size.
constexpr int kOptional = TieHandle::kOptional;
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

constexpr const char* kJava =
    "Creates a Java script engine: an embedded Java VM (one per process) with jie.jar from the\n"
    "directory of exe and the classes of dirs.\n"
    "(exe)           a file in the directory of the native library and jie.jar\n"
    "(dirs)          class path entries before jie.jar, separated by ':'\n"
    "(reporter)      the reporter of what scripts report (none: the default reporter)\n"
    "(log_dir)       the directory of the VM's crash file\n"
    "(-user_options) further VM options separated by blanks\n"
    "(-heap_size)    the VM's maximum heap in MB (default 64)";
constexpr const char* kTcl =
    "Creates a Tcl script engine over this interpreter.\n"
    "(reporter) the reporter of what scripts report (none: the default reporter)";
constexpr const char* kSource =
    "Loads a script file into the engine. Returns 0.\n"
    "(filename) the file\n"
    "(dir)      the directory the file name is relative to";
constexpr const char* kLogClass =
    "Starts logging the calls of a class. Returns 0.\n"
    "(clazz)         the class\n"
    "(include_regex) the methods logged\n"
    "(exclude_regex) the methods left out";
constexpr const char* kHook =
    "Runs a session hook of the engine on the queries; returns its result.\n"
    "(session)      the session\n"
    "(field_queries) one query per session field\n"
    "(field_modes)  one call-mode name per session field\n"
    "(base_handler) the hook (default session_search)";

// Reads the argument called "obj", so it works only in rows that declare `ENGINE_OBJ`. The
// destructor row calls its argument "object" and reads it itself.
ScriptEngine* engine(TieCall& c) {
  return c.obj<ScriptEngine>("obj");
}

// A call of the engine, with the engine kept until it returns.
template <class F>
TieReply in_engine(TieCall& c, F&& f) {
  // The share is taken before the body runs and dropped after its reply is complete. A script
  // running inside the engine can delete that same engine; without `keep` this would free the
  // object whose method is still on the stack.
  std::shared_ptr<ScriptEngine> keep = tie_engine_keep(engine(c));
  return f(keep.get());
}

#define ENGINE_OBJ tie_obj<ScriptEngine>("obj")
// This is a designated initializer, so it has to stand where the field is declared in `TieRow`: in
// these rows that is after `.call`.
#define ENGINE_TYPE .answer_type = tie_type_name<ScriptEngine*>()

// A row joins its argument list to a function without captures, which fetches the values from `c`
// by the same names. A name changed in `.args` must therefore be changed in `.call` as well.
const TieRow kRows[] = {
    {.name = "ScriptEngine",
     .args = {tie_help("Private constructor for ScriptEngine cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     ENGINE_TYPE},
    {.name = "~ScriptEngine",
     .args = {tie_obj<ScriptEngine>("object", kRequired,
                                    TieHandle::kOwnedOnly | TieHandle::kWaitsForCalls)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // This command may return before the engine is freed, since a call still running inside the
       // engine holds a share of its own.
       tie_engine_release(c.obj<ScriptEngine>("object"));
       return TieReply::none();
     }},
    tie_ident_row<ScriptEngine>("ScriptEngine::ident"),
    {.name = "ScriptEngine::set_scripting_reporter",
     .args = {tie_obj<AceReporter>("reporter")},
     .call = [](TieCall& c) -> TieReply {
       // The reporter is a static setting and belongs to no single engine, which is why this row
       // takes no engine argument.
       tie_scripting_report_to(c.obj<AceReporter>("reporter"));
       return 0;
     }},
    {.name = "ScriptEngine::Java",
     .args = {tie_help(kJava), tie_string("exe"), tie_string("dirs", kOptional, nullptr),
              tie_obj<AceReporter>("reporter", kOptional),
              tie_string("log_dir", kOptional, nullptr), tie_string("-user_options", kOpt, nullptr),
              tie_int("-heap_size", kOpt, 64)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // Set before the engine is made, so that what the start of the VM reports already goes to
       // the new reporter. Leaving the argument out passes null, which puts the default reporter
       // back for the whole process and not just for this engine.
       tie_scripting_report_to(c.obj<AceReporter>("reporter"));
       // The creator takes the options before the crash file directory, while the command takes
       // `log_dir` as a positional argument and the options by name; keep the two orders apart
       // when adding an argument.
       return static_cast<const void*>(tie_engine_own(pellimar_create_java_engine(
           c.s("exe"), c.s("dirs"), c.i("-heap_size"), c.s("-user_options"), c.s("log_dir"))));
     },
     ENGINE_TYPE},
    {.name = "ScriptEngine::Tcl",
     .args = {tie_help(kTcl), tie_obj<AceReporter>("reporter", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       tie_scripting_report_to(c.obj<AceReporter>("reporter"));
       // The engine works on the interpreter that runs this command and does not create one of its
       // own.
       return static_cast<const void*>(tie_engine_own(new TieEngine(c.h.interp)));
     },
     ENGINE_TYPE},
    {.name = "ScriptEngine::set_encoding",
     .args = {ENGINE_OBJ, tie_help("Legacy: Index encoding is always utf-8."),
              tie_string("encoding")},
     .call = [](TieCall& c) -> TieReply {
       // The comparison is exact, so "utf-8" answers 0 and "UTF-8" answers -1. The engine itself
       // is not called.
       return std::string_view(c.s("encoding")) == "utf-8" ? 0 : -1;
     }},
    {.name = "ScriptEngine::set_precision",
     .args = {ENGINE_OBJ,
              tie_help("Sets the recall precision the scripts see. Returns the engine's "
                       "answer.\n(prec) the precision"),
              tie_int("prec")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c,
                        [&](ScriptEngine* e) { return TieReply(e->set_precision(c.i("prec"))); });
     }},
    {.name = "ScriptEngine::source",
     .args = {ENGINE_OBJ, tie_help(kSource), tie_string("filename"),
              tie_string("dir", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // A sourced file may run the destructor command on this very engine, which is the case the
       // share of `in_engine` exists for. A directory left out reaches the engine as null.
       return in_engine(
           c, [&](ScriptEngine* e) { return TieReply(e->source(c.s("filename"), c.s("dir"))); });
     }},
    {.name = "ScriptEngine::set_data_dir",
     .args = {ENGINE_OBJ,
              tie_help("Sets the data directory the scripts see. Returns 0.\n(dir) the "
                       "directory"),
              tie_string("dir")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](ScriptEngine* e) { return TieReply(e->set_data_dir(c.s("dir"))); });
     }},
    {.name = "ScriptEngine::set_resources_dir",
     .args = {ENGINE_OBJ,
              tie_help("Sets the resources directory the scripts see. Returns 0.\n(dir) the "
                       "directory"),
              tie_string("dir")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(
           c, [&](ScriptEngine* e) { return TieReply(e->set_resources_dir(c.s("dir"))); });
     }},
    {.name = "ScriptEngine::set_global_variable",
     .args = {ENGINE_OBJ,
              tie_help("Sets a global variable of the scripts. Returns 0.\n(name)  the "
                       "variable\n(value) its value"),
              tie_string("name"), tie_string("value")},
     .call = [](TieCall& c) -> TieReply {
       // Capturing `c` by reference is valid because `in_engine` runs the function before it
       // returns and does not store it.
       return in_engine(c, [&](ScriptEngine* e) {
         return TieReply(e->set_global_variable(c.s("name"), c.s("value")));
       });
     }},
    {.name = "ScriptEngine::append_auto_path",
     .args = {ENGINE_OBJ,
              tie_help("Appends a directory to the search list of automatically loaded "
                       "script\npackages. Returns 0.\n(dir) the directory"),
              tie_string("dir")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c,
                        [&](ScriptEngine* e) { return TieReply(e->append_auto_path(c.s("dir"))); });
     }},
    {.name = "ScriptEngine::collect_garbage",
     .args = {ENGINE_OBJ,
              tie_help("Runs the engine's garbage collection. Returns 1 when it ran, else 0.\n"
                       "(-force) run it now"),
              tie_flag("-force", 0)},
     .call = [](TieCall& c) -> TieReply {
       // The row declares a single flag, so any set bit in `c.flags` means -force; it is reduced
       // to exactly 1 or 0 for the engine.
       return in_engine(
           c, [&](ScriptEngine* e) { return TieReply(e->collect_garbage(c.flags != 0 ? 1 : 0)); });
     }},
    {.name = "ScriptEngine::has_garbage_collection",
     .args = {ENGINE_OBJ, tie_help("Returns 1 when the engine has a garbage collector, else 0.")},
     .call = [](TieCall& c) -> TieReply { return engine(c)->has_garbage_collection(); }},
    {.name = "ScriptEngine::log_class",
     .args = {ENGINE_OBJ, tie_help(kLogClass), tie_string("clazz"),
              tie_string("include_regex", kOptional, nullptr),
              tie_string("exclude_regex", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // Patterns left out arrive as null and are passed on as null, which keeps them distinct
       // from an empty pattern.
       return in_engine(c, [&](ScriptEngine* e) {
         return TieReply(e->log_class(c.s("clazz"), c.s("include_regex"), c.s("exclude_regex")));
       });
     }},
    {.name = "ScriptEngine::unlog_class",
     .args = {ENGINE_OBJ,
              tie_help("Ends logging the calls of a class. Returns 0.\n(clazz) the class"),
              tie_string("clazz")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](ScriptEngine* e) { return TieReply(e->unlog_class(c.s("clazz"))); });
     }},
    {.name = "ScriptEngine::session_hook",
     .args = {ENGINE_OBJ, tie_help(kHook), tie_obj<DastSession>("session"),
              tie_tcl("field_queries"), tie_choice_list("field_modes", kTieCallModes),
              tie_string("base_handler", kOptional, "session_search")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // There is no `in_engine` here because `tie_engine_hook` takes its own share once the query
       // lists have been accepted.
       return static_cast<const void*>(tie_engine_hook(c, engine(c)));
     },
     .answer_type = tie_type_name<DastResult*>()},
};
TIE_ROWS(tie_scripting_module, kRows);

}  // namespace

ScriptEngine* tie_engine_own(ScriptEngine* engine) {
  return engines().own(engine);
}

// The load command of the data manager also calls this, and there the engine argument is optional.
std::shared_ptr<ScriptEngine> tie_engine_keep(const ScriptEngine* engine) {
  return engines().share(engine);
}

// The handle is erased while the engine surely still exists. In the other order, dropping the last
// share would leave a handle that names a freed object.
void tie_engine_release(ScriptEngine* engine) {
  tie_erase(engine);
  engines().release(engine);
}

// The address may belong to an engine that is already gone, so it must not be dereferenced here or
// by the caller before the answer is known.
bool tie_engine_alive(const ScriptEngine* engine) {
  return engines().owned(engine);
}

// The query is sized from the session's configuration and filled from the two lists; a mismatch
// ends the command before any engine code runs.
DastResult* tie_engine_hook(TieCall& c, ScriptEngine* engine) {
  DastSession* s = c.obj<DastSession>("session");
  DareMultiQuery query(s->get_config().get_num_fields());
  if (populate_multi_query(c.h.interp, &query, c.tcl("field_queries"), c.tcl("field_modes")) != 0)
    return nullptr;
  // The hook is called through `keep` because its script may delete the engine. The query lives in
  // this frame and is lent to the hook only for the duration of the call.
  std::shared_ptr<ScriptEngine> keep = tie_engine_keep(engine);
  return keep->session_hook(s, &query, c.s("base_handler"));
}

// Null takes the relay out of the path altogether, so the handle it still holds from earlier is
// not consulted.
void tie_scripting_report_to(const AceReporter* reporter) {
  if (!reporter) {
    ScriptEngine::set_scripting_reporter(nullptr);
    return;
  }
  // Aimed before it is installed, so that no line can reach the relay while it still has its
  // previous target. Installing it each time is needed because an earlier null call may have
  // removed it.
  relay().aim(reporter);
  ScriptEngine::set_scripting_reporter(&relay());
}

// Unlike the script's factories, this installs the reporter's bare address without the relay, so
// the host has to keep the reporter alive while it is installed.
ScriptEngine* create_java(const char* executable, const char* dirs, int heap_size,
                          const char* user_options, const char* log_dir, AceReporter* reporter) {
  ScriptEngine::set_scripting_reporter(reporter);
  return pellimar_create_java_engine(executable, dirs, heap_size, user_options, log_dir);
}

// The engine is not entered in the table of shares, so `tie_engine_alive` does not count it as the
// script's; the caller deletes it.
ScriptEngine* create_tcl(Tcl_Interp* interp, AceReporter* reporter) {
  ScriptEngine::set_scripting_reporter(reporter);
  return new TieEngine(interp);
}
