// The module `tie_java`: the Java script engine under its own class name, "P9JieEngine" (the
// engine type the extraction's -jie_engine takes), with the Java-only operations: the default
// class, static calls with string arguments, character maps handed to Java, session init and
// hooks, call logging and garbage collection. Rows of thin commands over the kernel
// (tie_table.h); engines are made through the Java engine library's one creator and shared with
// the script-engine module (tie_scripting.h). The module also puts the extraction's Java calls
// in place.

#include <tcl.h>

#include <cstdlib>
#include <memory>

#include "interface/pltie/tie_damo.h"
#include "interface/pltie/tie_scripting.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/tera/text/tera_map.h"
#include "support/seam/java_engine/seam_java_engine.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

// Offers a Java script engine to Tcl as a table of commands that unpack their arguments from a
// TieCall and forward them to the engine. The constructor row gets an engine from this creator
// function, gives it into the shared ownership of the script-engine code and answers with its
// handle. Later commands look the handle up, and in_engine holds a share of the engine while the
// kernel call runs; the destructor row gives up the script's share. Apart from the table, a static
// initialiser registers extraction_call, through which an extraction reaches its Java functions by
// the engine's address instead of a handle.
extern "C" ScriptEngine* pellimar_create_java_engine(const char* program, const char* class_path,
                                                     int heap, const char* options,
                                                     const char* error_dir);

TIE_MODULE(tie_java_module, tie_java);

namespace {

constexpr int kOptional = TieHandle::kOptional;
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

// The help texts repeat by hand the defaults that the rows declare: 64 here belongs to -heap_size
// in the JieEngine row, and session_search in kHook belongs to base_handler. A changed default has
// to be changed in both places.
constexpr const char* kCreate =
    "Creates a Java script engine: an embedded Java VM (one per process) with jie.jar from the\n"
    "directory of executable and the classes of dirs.\n"
    "(executable)    a file in the directory of the native library and jie.jar\n"
    "(dirs)          class path entries before jie.jar, separated by ':'\n"
    "(log_dir)       the directory of the VM's crash file\n"
    "(-heap_size)    the VM's maximum heap in MB (default 64)\n"
    "(-user_options) further VM options separated by blanks";
constexpr const char* kSetDefault =
    "Makes the class the default class of calls, Java-scripted methods and transformations.\n"
    "Returns 0.\n"
    "(classname) the class, with '/' between package parts";
constexpr const char* kSource =
    "Makes the class named by the file's name (without directory and extension) the default\n"
    "class and creates one instance of it; the class must be on the class path. Returns 0.\n"
    "(filename) the file\n"
    "(dir)      not used";
constexpr const char* kExec =
    "Calls a static Java method with string arguments; returns its int (1 or 0 for a boolean,\n"
    "0 for none).\n"
    "(method)    Class.method, or a method of the default class\n"
    "(arguments) the list of string arguments";
constexpr const char* kMapping =
    "Hands Java a copy of the character map under the name of its extraction mapping. Returns\n"
    "0.\n"
    "(name) the mapping's name\n"
    "(map)  the character map";
constexpr const char* kInit =
    "Runs the script class's session initialisation sessionInit; returns its value.\n"
    "(session) the session";
constexpr const char* kHook =
    "Runs a static method of the script class as a session hook on the queries; returns its\n"
    "result.\n"
    "(session)       the session\n"
    "(field_queries) one query per session field\n"
    "(field_modes)   one call-mode name per session field\n"
    "(base_handler)  the method (default session_search)";
constexpr const char* kLogClass =
    "Starts logging the calls of a Java class. Returns 0.\n"
    "(clazz)          the class\n"
    "(-include_regex) the methods logged\n"
    "(-exclude_regex) the methods left out";

// Valid only in rows that declare their engine argument as "obj". The destructor row calls it
// "object" and therefore reads the handle itself.
JieEngine* engine(TieCall& c) {
  return c.obj<JieEngine>("obj");
}

// A call of the engine, with the engine kept until it returns.
template <class F>
TieReply in_engine(TieCall& c, F&& f) {
  // The share is a local of this function, so it goes only after f has built its reply, and also
  // when f throws. A method that leads to the deletion of its own engine's handle still has a live
  // engine to return to.
  std::shared_ptr<ScriptEngine> keep = tie_engine_keep(engine(c));
  // The share comes back typed as the base class. static_cast checks nothing at run time; the cast
  // down holds because the pointer went in as a JieEngine, taken from a handle of that type.
  return f(static_cast<JieEngine*>(keep.get()));
}

// The extraction's open and close functions as Java calls: a method that is missing or throws
// throws, which lets the extraction try the text as Tcl. The extraction keeps the engine's
// address from its start, and an open function in Tcl may have deleted the engine since.
void extraction_call(void* jie, const char* method, int count, const char* const* args) {
  // A cast from void* does not adjust the address, so whoever stores the pointer for the
  // extraction must have converted it from a JieEngine*, not from a ScriptEngine*.
  auto* engine = static_cast<JieEngine*>(jie);
  // This has to come before the share is taken and before anything is read through the pointer,
  // because the address may be stale.
  if (!tie_engine_alive(engine))
    throw AceException(JieEngine::kCondition, "The Java engine of the extraction was deleted");
  // Held until exec returns, so that the method can delete the engine's handle without freeing the
  // engine beneath itself. The int that exec returns is dropped: the extraction learns of a
  // failure only through an exception.
  std::shared_ptr<ScriptEngine> keep = tie_engine_keep(engine);
  (void)static_cast<JieEngine*>(keep.get())->exec(method, count, args);
}

// The initialiser is what matters: it registers the function when the library's static objects are
// set up, before a command can start an extraction. The constant itself is not read, hence
// maybe_unused.
[[maybe_unused]] const TieDamoJavaCall extraction_call_placed =
    tie_damo_set_java_call(extraction_call);

// The name has to stay the one that engine() looks up, since arguments are found by name when the
// command runs and the compiler cannot notice a mismatch.
#define JIE_OBJ tie_obj<JieEngine>("obj")

// Designated initialisers must follow the order in which TieRow declares its members, so a field
// added to a row goes in its proper place (.answer before .call, .answer_type after it). The
// lambdas capture nothing; what a command needs reaches it through the TieCall.
const TieRow kRows[] = {
    {.name = "JieEngine",
     .args = {tie_help(kCreate), tie_int("-heap_size", kOpt, 64),
              tie_string("-user_options", kOpt, nullptr), tie_string("executable"),
              tie_string("dirs", kOptional, nullptr), tie_string("log_dir", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The creator takes its arguments in its own order, with the heap size ahead of the VM
       // options. Omitted strings arrive as null: "JieEngine prog" calls it with prog, null, 64,
       // null, null.
       ScriptEngine* made = pellimar_create_java_engine(
           c.s("executable"), c.s("dirs"), c.i("-heap_size"), c.s("-user_options"), c.s("log_dir"));
       // The pointer is cast to JieEngine* before it becomes a void*, because .answer_type
       // declares the handle as that type and the address of the base part need not be the same.
       // From here on the engine is shared and must not be deleted directly.
       return static_cast<const void*>(static_cast<JieEngine*>(tie_engine_own(made)));
     },
     .answer_type = tie_type_name<JieEngine*>()},
    // Calls hold a share of the engine: its deletion waits for them.
    {.name = "~JieEngine",
     .args = {tie_obj<JieEngine>("object", kRequired,
                                 TieHandle::kOwnedOnly | TieHandle::kWaitsForCalls)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // Gives up the script's share instead of deleting the engine, so that a share held
       // elsewhere, such as the one in in_engine, does not end up pointing at freed memory.
       tie_engine_release(c.obj<JieEngine>("object"));
       return TieReply::none();
     }},
    tie_ident_row<JieEngine>("JieEngine::ident"),
    {.name = "JieEngine::set_default_class",
     .args = {JIE_OBJ, tie_help(kSetDefault), tie_string("classname")},
     .call = [](TieCall& c) -> TieReply {
       // The inner lambda may capture c by reference because in_engine runs it before returning
       // and does not store it. The same holds for the rows below that are built this way.
       return in_engine(
           c, [&](JieEngine* e) { return TieReply(e->set_default_class(c.s("classname"))); });
     }},
    {.name = "JieEngine::clear_default_class",
     .args = {JIE_OBJ, tie_help("Drops the default class. Returns 0.")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) { return TieReply(e->clear_default_class()); });
     }},
    {.name = "JieEngine::source",
     .args = {JIE_OBJ, tie_help(kSource), tie_string("filename"),
              tie_string("dir", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(
           c, [&](JieEngine* e) { return TieReply(e->source(c.s("filename"), c.s("dir"))); });
     }},
    {.name = "JieEngine::exec",
     .args = {JIE_OBJ, tie_help(kExec), tie_string("method"), tie_tcl("arguments")},
     .call = [](TieCall& c) -> TieReply {
       const char** strings = nullptr;
       // The string array is made in the call's pool, so nothing is freed here and the array must
       // not be kept beyond the command. For the list {a {b c}} n is 2. No interpreter is passed
       // for a message, so a word that is not a list has to be refused by .check.
       const int n = list2strings(nullptr, c.tcl("arguments"), &strings, &c.h.pool);
       return in_engine(c,
                        [&](JieEngine* e) { return TieReply(e->exec(c.s("method"), n, strings)); });
     },
     .check =
         [](TieCall& c) {
           int n = 0;
           Tcl_Obj** elements = nullptr;
           // Only the return code counts; the count and the elements are thrown away. With a null
           // interpreter Tcl leaves no message of its own, and tie_refuse words the error and
           // names the argument. "a b" passes, while "a {b" with its open brace is refused.
           if (Tcl_ListObjGetElements(nullptr, c.tcl("arguments"), &n, &elements) != TCL_OK)
             tie_refuse(c, "arguments", "Not a Tcl list:", "arguments");
         }},
    {.name = "JieEngine::set_encoding",
     .args = {JIE_OBJ, tie_string("encoding")},
     .call = [](TieCall&) -> TieReply { return 1; }},
    {.name = "JieEngine::set_precision",
     .args = {JIE_OBJ, tie_int("prec")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) { return TieReply(e->set_precision(c.i("prec"))); });
     }},
    {.name = "JieEngine::set_data_dir",
     .args = {JIE_OBJ, tie_string("dir")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) { return TieReply(e->set_data_dir(c.s("dir"))); });
     }},
    {.name = "JieEngine::set_resources_dir",
     .args = {JIE_OBJ, tie_string("dir")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c,
                        [&](JieEngine* e) { return TieReply(e->set_resources_dir(c.s("dir"))); });
     }},
    {.name = "JieEngine::set_global_variable",
     .args = {JIE_OBJ, tie_string("name"), tie_string("value")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) {
         return TieReply(e->set_global_variable(c.s("name"), c.s("value")));
       });
     }},
    {.name = "JieEngine::add_extract_mapping",
     .args = {JIE_OBJ, tie_help(kMapping), tie_string("name"), tie_obj<TeraMap>("map")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) {
         // No share of the map is taken here. The command depends on the engine copying the map
         // before it returns, as the help text promises, since the script may delete its map right
         // afterwards.
         return TieReply(e->add_extract_mapping(c.s("name"), c.obj<TeraMap>("map")));
       });
     }},
    {.name = "JieEngine::session_init",
     .args = {JIE_OBJ, tie_help(kInit), tie_obj<DastSession>("session")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) {
         return TieReply(e->session_init(c.obj<DastSession>("session")));
       });
     }},
    {.name = "JieEngine::session_hook",
     .args = {JIE_OBJ, tie_help(kHook), tie_obj<DastSession>("session"), tie_tcl("field_queries"),
              tie_choice_list("field_modes", kTieCallModes),
              tie_string("base_handler", kOptional, "session_search")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // Hands over the whole call instead of going through in_engine: the hook code shared with
       // the script-engine module reads the session, queries, modes and handler from it. Argument
       // names in this row are therefore part of an agreement with that code and cannot be renamed
       // here alone.
       return static_cast<const void*>(tie_engine_hook(c, engine(c)));
     },
     .answer_type = tie_type_name<DastResult*>()},
    {.name = "JieEngine::log_class",
     .args = {JIE_OBJ, tie_help(kLogClass), tie_string("-include_regex", kOpt, nullptr),
              tie_string("-exclude_regex", kOpt, nullptr), tie_string("clazz")},
     .call = [](TieCall& c) -> TieReply {
       // The class is the last word of the command but the first argument of the engine's method.
       // A pattern that was not given goes on as null.
       return in_engine(c, [&](JieEngine* e) {
         return TieReply(e->log_class(c.s("clazz"), c.s("-include_regex"), c.s("-exclude_regex")));
       });
     }},
    {.name = "JieEngine::unlog_class",
     .args = {JIE_OBJ,
              tie_help("Ends logging the calls of a Java class. Returns 0.\n(clazz) the "
                       "class"),
              tie_string("clazz")},
     .call = [](TieCall& c) -> TieReply {
       return in_engine(c, [&](JieEngine* e) { return TieReply(e->unlog_class(c.s("clazz"))); });
     }},
    {.name = "JieEngine::collect_garbage",
     .args = {JIE_OBJ, tie_help("Runs the Java garbage collector when its interval is reached.\n"
                                "Returns 1 when it ran, else 0.")},
     .call = [](TieCall& c) -> TieReply {
       // The argument is fixed, so a script cannot influence when a collection is due; it can only
       // ask and read from the answer whether one ran.
       return in_engine(c, [&](JieEngine* e) { return TieReply(e->collect_garbage(0)); });
     }},
    {.name = "jie_java_path",
     .args = {tie_help("Returns the Java installation the environment names (JAVA_HOME).")},
     .answer = TieAnswer::kString,
     .call = [](TieCall&) -> TieReply {
       // getenv gives null when JAVA_HOME is not set. The cast to const char* makes the reply a
       // string and not some other pointer. Only the environment is read, so the answer does not
       // tell which Java a running engine uses.
       return static_cast<const char*>(std::getenv("JAVA_HOME"));
     }},
};
TIE_ROWS(tie_java_module, kRows);

}  // namespace
