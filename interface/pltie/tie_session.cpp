// The module `tie_session`: search sessions and their dialogue commands, the session manager
// and the data manager, as rows of thin commands over the kernel (tie_table.h). The two query
// lists of a multi-field command (`populate_multi_query`) and who holds the handles a manager
// lends are the module's own logic, below.

#include "interface/pltie/tie_session.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "interface/pltie/tie_base.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_scripting.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

// Lets scripts drive search sessions, the manager that owns them and the loading of data. A row
// finds its object by handle, converts the arguments and calls the kernel; new sessions and
// results become handles the script owns, while what a manager hands out is lent under that
// manager. Commands over several fields first build one query from two parallel lists and leave
// the session alone when the lists do not fit its fields. Commands that can end a manager's
// templates record the templates before the kernel call and afterwards erase the handles of those
// that are gone.
TIE_MODULE(tie_session_module, tie_session);

// Fills `query` from two parallel lists and returns 0, or -1 when they do not fit. Both lists must
// have exactly as many elements as the query has fields: with three fields, a list of two gives
// -1. A null list counts as length 0 and thus fits only a query without fields.
int populate_multi_query(Tcl_Interp*, DareMultiQuery* query, Tcl_Obj* field_queries,
                         Tcl_Obj* field_modes) {
  // No interpreter gets an error text: a word that is no list is a list of length 0.
  auto elements = [](Tcl_Obj* list, Tcl_Obj*** out) {
    // `n` is passed on only if Tcl could read the word as a list; otherwise the answer is 0 and
    // `out` keeps the null its caller gave it.
    int n = 0;
    if (!list || Tcl_ListObjGetElements(nullptr, list, &n, out) != TCL_OK) return 0;
    return n;
  };
  // These arrays will point into the storage of the Tcl lists. They are not freed here, and they
  // stay valid only as long as the two objects keep their list form.
  Tcl_Obj** queries = nullptr;
  Tcl_Obj** modes = nullptr;
  if (elements(field_queries, &queries) != query->size()) return -1;
  if (elements(field_modes, &modes) != query->size()) return -1;
  // Checks the modes in a pass of their own before anything is written. If the last of three modes
  // is unknown, the function returns -1 with the first two fields still untouched, so a refused
  // call never leaves a half-filled query.
  for (int i = 0; i < query->size(); ++i)
    if (!DastOptions::is_call_mode(Tcl_GetString(modes[i]))) return -1;
  for (int i = 0; i < query->size(); ++i) {
    // The word has passed the check above, so the second pass has no failure exit of its own.
    const int mode = DastOptions::get_call_mode(Tcl_GetString(modes[i]));
    (void)query->set_mode(i, mode);  // no call (-1) is stored as well; the position is in range
    // The query string of an EMPTY field is ignored. With queries {smith berlin} and modes {APPROX
    // EMPTY}, both modes are stored but only field 0 receives a string. The converted text is a
    // temporary that lasts until the end of the statement, which covers the call.
    if (mode != DastOptions::EMPTY)
      (void)query->set_query(i, tie_kernel_string(Tcl_GetString(queries[i])).c_str());
  }
  return 0;
}

// Takes a snapshot of the template addresses for `tie_manager_forget_ended`. Once the kernel has
// run, some of them may belong to deleted objects, so the list serves to compare identities and
// must not be used to reach the templates.
std::vector<const void*> tie_manager_templates(const DastSessionManager* m) {
  std::vector<const void*> out;
  for (int i = 0; i < m->get_num_templates(); ++i)
    out.push_back(m->get_template(m->get_template_name(i)));
  return out;
}

namespace {
// Compares the text of the names and not their addresses, so equal names held in different places
// still match. A null name answers false, as does the name of a session type.
bool is_base_type(const char* type_name) {
  const char* const kinds[] = {tie_type_name<DastBase*>(), tie_type_name<DastBaseRecall*>(),
                               tie_type_name<DastMultiBase*>()};
  return type_name && std::any_of(std::begin(kinds), std::end(kinds),
                                  [&](const char* k) { return std::string_view(k) == type_name; });
}
}  // namespace

// Brings the script's handles in line with the templates the manager still has. `before` must come
// from `tie_manager_templates` ahead of the kernel call, and this must run after it. If the
// templates were A and B, and B was replaced by C under the same name, the address of B is missing
// from the new snapshot: its handle is erased and that of A stays. Comparing names would miss such
// a replacement.
void tie_manager_forget_ended(const DastSessionManager* m, const std::vector<const void*>& before) {
  const std::vector<const void*> now = tie_manager_templates(m);
  // `t` may already be freed. It is used only as a key to the registry and is not dereferenced.
  for (const void* t : before)
    if (std::find(now.begin(), now.end(), t) == now.end()) tie_erase(t);
  // Collects the bases that the remaining templates still use. A base shared by two templates
  // stays in the set when just one of them ends, so its handle survives.
  std::set<const void*> served;
  for (int i = 0; i < m->get_num_templates(); ++i) {
    const char* name = m->get_template_name(i);
    // Both addresses are entered, because a base and its recall interface may lie at different
    // addresses within one object, and a script can hold a handle to either.
    served.insert(m->get_base_recall(name));
    served.insert(m->get_base(name));
  }
  // Picks the handles that meet three conditions at once. The parent test spares bases the script
  // owns and bases lent by another manager, the type test spares sessions and templates lent by
  // this one, and the last test spares bases still in use.
  tie_registry_walk([&](int64_t handle, const char* type_name) {
    const void* object = tie_object(handle);
    return tie_parent(handle) == m && is_base_type(type_name) && !served.count(object) ? 1 : 0;
  });
}

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

// ---- help texts

constexpr const char* kDastSession =
    "Constructs a search session over a base.\n"
    "(base)    the record base (or its recall interface) to search\n"
    "(instant) non-zero to enable the instant update extension";
constexpr const char* kClone =
    "Returns an exact copy of the session, which shares the instant update snapshot of this "
    "session.";
constexpr const char* kSearch =
    "Searches all session fields at once and returns the result.\n"
    "(field_queries)    list of query strings, one per session field\n"
    "(field_modes)      list of call modes, one per session field: a name (APPROX, EXACT, ...)\n"
    "                   or a token (- ! > ? < 0-9 + *)\n"
    "(-delay_transform) leave the result transforms to DastSession::transform_res";
constexpr const char* kSuggest =
    "Returns the suggestions of the session: a copy of the cached result when there is one,\n"
    "else a new evaluation of the stored field values.\n"
    "(logic)            the logic of this evaluation (default: the combination's)\n"
    "(-delay_transform) leave the result transforms to DastSession::transform_res";
constexpr const char* kSyncSession =
    "Sets query and mode of every session field without evaluating. Returns 0 if successful.\n"
    "(field_queries) list of query strings, one per session field\n"
    "(field_modes)   list of call modes, one per session field";
constexpr const char* kUpdate =
    "Sets query and mode of one field and makes it the input focus. Returns 0 if successful.\n"
    "(field)  the session field name\n"
    "(query)  the query string\n"
    "(mode)   the call mode (EMPTY clears the field)\n"
    "(-force) process the query even when query and mode are unchanged";
constexpr const char* kUpdateResult =
    "Updates one field as DastSession::update does and returns a result with the field's\n"
    "candidates (a sample of its values in mode EMPTY) and the session status.\n"
    "(field)  the session field name\n"
    "(query)  the query string\n"
    "(mode)   the call mode";
constexpr const char* kSelect =
    "Narrows the context to the records the field's current result hits. Returns 0 if "
    "successful.\n(field) the session field name";
constexpr const char* kMultiSelect =
    "Releases the context, sets every field and narrows the context to the records the fields\n"
    "with a mode and a query hit together. Returns 0 if successful.\n"
    "(strings) list of query strings, one per session field\n"
    "(modes)   list of call modes, one per session field";
constexpr const char* kDeselect =
    "Takes the named fields out of the context. Returns 0 if successful.\n"
    "(fields) list of session field names";
constexpr const char* kClear =
    "Clears a field: query, mode, result and context restriction. Returns 0 if successful.\n"
    "(field)            the session field name\n"
    "(-reeval_volatile) re-evaluate volatile selections after clearing";
constexpr const char* kClearAll =
    "Clears all fields, the cached result and every context restriction.";
constexpr const char* kGenerateSample =
    "Returns a result with a sample of the field's values and the session status.\n"
    "(field) the session field name";
constexpr const char* kPersistResult =
    "Makes the local result of a field its persistent result. Returns 0 if successful.\n"
    "(field) the session field name";
constexpr const char* kUndo =
    "Undoes the last command and returns a result.\n"
    "(suggest) non-zero for a result with suggestions, else the status only";
constexpr const char* kRedo =
    "Redoes the last undone command and returns a result.\n"
    "(suggest) non-zero for a result with suggestions, else the status only";
constexpr const char* kAssess =
    "Runs the assessment rules over searches with the query and returns the final result.\n"
    "(field_queries) list of query strings, one per session field\n"
    "(field_modes)   list of call modes, one per session field";
constexpr const char* kLoadAssessLogic =
    "Loads the assessment rules of the session from an XML rule file. Returns 0 if "
    "successful.\n(rule_file) the rule file\n(-rep)      the reporter of the parser's messages";

constexpr const char* kManager =
    "Constructs a session manager.\n(-timeout) the session time-out in seconds";
constexpr const char* kCleanAllTemplates = "Deletes every session template; sessions stay.";
constexpr const char* kConfigureTemplate =
    "Adds a session template configured from a session template text.\n"
    "Returns the number of templates.\n"
    "(base)   the record base of the template\n"
    "(name)   the template name\n"
    "(config) the session template text\n"
    "(-force) replace a template of that name\n"
    "(-rep)   the reporter of the configuration messages";
constexpr const char* kAddTemplate =
    "Makes the session a template of the manager, which owns it from now on.\n"
    "Returns the number of templates.\n"
    "(name)    the template name\n"
    "(session) the session\n"
    "(-force)  replace a template of that name";
constexpr const char* kGetBase =
    "Returns the base of a template (of a combined base its main base).\n"
    "(type_name) the template name";
constexpr const char* kGetBaseRecall =
    "Returns the base interface of a template.\n(type_name) the template name";
constexpr const char* kCreateSession =
    "Creates a session from a template and returns its id.\n"
    "(type_name) the template name (\"\", new or default: the default template)\n"
    "(mark_auto) non-zero to mark the session as an auto session";
constexpr const char* kDestroySession = "Destroys a session.\n(session_id) the session id";
constexpr const char* kGetSession =
    "Returns the session of an id, owned by the manager.\n(session_id) the session id";
constexpr const char* kReport =
    "Reports the templates and sessions of the manager.\n"
    "(-report) the Tcl command that receives each line as its one argument";
constexpr const char* kGetTemplateNames = "Returns the names of all templates.";

constexpr const char* kDataManager =
    "Constructs a data manager.\n(-rep) the reporter of its progress and error lines";
constexpr const char* kLoad =
    "Loads the data set of a load description into a session manager.\n"
    "Load descriptions, session templates and the scripts they name are operator\n"
    "configuration: they run with the rights of the process and must never be built\n"
    "from end-user text.\n"
    "(file_name)       the name of the load description file (.ldb)\n"
    "(build_path)      the directory where build files are located\n"
    "(run_path)        the directory where run-time files are located\n"
    "(mode)            the mapping mode of the loaded base data\n"
    "(session_manager) the manager that receives the session templates\n"
    "(instant_update)  whether the instant update shared memory is used\n"
    "(script_engine)   the engine that sources the description's scripts";

// Lines to whatever reporter is the process default when they come: a default that a script
// replaces or deletes later is never held.
class CurrentDefault : public AceReporter {
 public:
  // This object must not itself be made the process default: `use_default` would then return it,
  // and the call would repeat without end.
  int report_func(const char* text) override {
    return AceReporter::use_default()->report_func(text);
  }
  int event_func(const char* text, const char* code) override {
    return AceReporter::use_default()->event_func(text, code);
  }
};

// One object without state serves the session managers and the data managers made without -rep, so
// it needs no entry in `data_reporters`.
AceReporter* current_default() {
  static CurrentDefault* const reporter = new CurrentDefault;  // lives as long as managers
  return reporter;
}

// The reporters of the data managers made with -rep, by data manager; each goes with its own.
std::map<const DareDataManager*, std::unique_ptr<AceReporter>>& data_reporters() {
  // The map is never destroyed, so a data manager that no script deletes keeps a live reporter up
  // to the end of the process.
  static auto* const kept = new std::map<const DareDataManager*, std::unique_ptr<AceReporter>>;
  return *kept;
}

using tie_session_call::rep;
using tie_session_call::session;
// Reads the argument called "obj". The destructor row names its argument "object" and does not use
// this helper.
DastSessionManager* manager(TieCall& c) {
  return c.obj<DastSessionManager>("obj");
}

// The null handle that search and assess answer when their lists do not fit the session; commands
// that answer a number use -1 in that case.
const TieReply kNoResult(static_cast<const void*>(nullptr));

// Runs `f` with the query of the list values `strings` and `modes`, sized to the session, or
// with null when the lists do not fit it; the query goes when the command ends.
template <class F>
TieReply with_query(TieCall& c, TieName strings, TieName modes, F f) {
  // The size comes from the session at the time of the call, so the lists are judged by the fields
  // it has now. The query is a local object, and `f` must not let its address outlive the command.
  DareMultiQuery query(session(c)->get_config().get_num_fields());
  const bool fits = populate_multi_query(c.h.interp, &query, c.tcl(strings), c.tcl(modes)) == 0;
  // `f` runs even when the lists do not fit, because the failure answer depends on the command:
  // rows that return a result give a null handle, the others a number. A new caller must therefore
  // test for null.
  return f(fits ? &query : nullptr);
}

// Passes ownership of the result to the handle, and the script has to delete it from then on.
// Without `release` the result would be freed on return; an empty pointer becomes a null handle.
TieReply handed(std::unique_ptr<DastResult> r) {
  return TieReply(static_cast<const void*>(r.release()));
}

#define SESSION_OBJ tie_obj<DastSession>("obj")
#define MANAGER_OBJ tie_obj<DastSessionManager>("obj")
// Expands to two arguments whose names must match the strings given to `with_query`. The
// multi_select row uses other names and so spells its arguments out.
#define FIELD_LISTS tie_tcl("field_queries"), tie_choice_list("field_modes", kTieCallModes)
#define RESULT_TYPE .answer_type = tie_type_name<DastResult*>()

const TieRow kSessionRows[] = {
    {.name = "DastSession",
     .args = {tie_help(kDastSession),
              tie_obj<DastBaseRecall>("base", kRequired, TieHandle::kDerivedType),
              tie_int("instant")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The base may be given by a handle of a derived type, which the registry turns into a
       // `DastBaseRecall` pointer. The script owns the new session.
       return new DastSession(c.obj<DastBaseRecall>("base"), c.i("instant") != 0);
     },
     .answer_type = tie_type_name<DastSession*>(),
     .timer = "DastSession_new"},
    {.name = "DastSession::ident",
     .args = {tie_obj<DastSession>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastSession>("ident"); },
     .answer_type = tie_type_name<DastSession*>()},
    // A manager's session or template is refused: it is the manager's.
    {.name = "~DastSession",
     .args = {tie_obj<DastSession>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The handle is erased before the delete, so nothing can find the session through the
       // registry while it is being destroyed.
       DastSession* s = c.obj<DastSession>("object");
       tie_erase(s);
       delete s;
       return TieReply::none();
     }},
    {.name = "DastSession::clone",
     .args = {SESSION_OBJ, tie_help(kClone)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The copy is a second session with its own handle, which the script deletes separately.
       // `handed` accepts only results, so the release is written out here.
       return TieReply(static_cast<const void*>(session(c)->clone(true, rep()).release()));
     },
     .answer_type = tie_type_name<DastSession*>()},
    {.name = "DastSession::search",
     .args = {SESSION_OBJ, tie_help(kSearch), tie_flag("-delay_transform", 0), FIELD_LISTS},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The only flag of this row is -delay_transform, so a test for non-zero is enough. When the
       // lists do not fit, the session's search is not called.
       return with_query(
           c, "field_queries", "field_modes", [&](const DareMultiQuery* q) -> TieReply {
             return q ? handed(session(c)->search(q, c.flags != 0, rep())) : kNoResult;
           });
     },
     RESULT_TYPE},
    {.name = "DastSession::suggest",
     .args = {SESSION_OBJ, tie_help(kSuggest), tie_flag("-delay_transform", 0), tie_eval(),
              tie_string("logic", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // A logic left out stays null, which selects the combination's own logic. The row carries
       // `tie_eval`, unlike the search row.
       return handed(session(c)->suggest(c.flags != 0, c.s("logic"), 0, -1, rep()));
     },
     RESULT_TYPE},
    {.name = "DastSession::sync_session",
     .args = {SESSION_OBJ, tie_help(kSyncSession), FIELD_LISTS},
     .call = [](TieCall& c) -> TieReply {
       return with_query(c, "field_queries", "field_modes",
                         [&](const DareMultiQuery* q) -> TieReply {
                           // Otherwise the kernel's own code is the answer. The -1 is given before
                           // the session is touched, so its fields keep their earlier queries and
                           // modes.
                           return q ? session(c)->synchronize_fields(q) : -1;
                         });
     }},
    {.name = "DastSession::update",
     .args = {SESSION_OBJ, tie_help(kUpdate), tie_flag("-force", 0), tie_string("field"),
              tie_string("query"), tie_choice("mode", kTieCalls)},
     .call = [](TieCall& c) -> TieReply {
       // The mode arrives as a word and is turned into the kernel's number here, by the same
       // `get_call_mode` that `populate_multi_query` uses for lists.
       return session(c)->update(c.s("field"), c.s("query"),
                                 DastOptions::get_call_mode(c.s("mode")), c.flags != 0, rep());
     }},
    {.name = "DastSession::update_result",
     .args = {SESSION_OBJ, tie_help(kUpdateResult), tie_string("field"), tie_string("query"),
              tie_choice("mode", kTieCalls)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The answer here is a result object, so failure has to be read from the result or a null
       // handle and not from a return code as with the update command.
       return handed(session(c)->update_result(c.s("field"), c.s("query"),
                                               DastOptions::get_call_mode(c.s("mode")), rep()));
     },
     RESULT_TYPE},
    {.name = "DastSession::select",
     .args = {SESSION_OBJ, tie_help(kSelect), tie_string("field")},
     .call = [](TieCall& c) -> TieReply { return session(c)->select(c.s("field")); }},
    {.name = "DastSession::multi_select",
     .args = {SESSION_OBJ, tie_help(kMultiSelect), tie_tcl("strings"),
              tie_choice_list("modes", kTieCallModes)},
     .call = [](TieCall& c) -> TieReply {
       // The kernel releases the context as its first step, so the lists are checked before it is
       // called: a list of the wrong length answers -1 and the current selection stays in place.
       return with_query(c, "strings", "modes", [&](const DareMultiQuery* q) -> TieReply {
         return q ? session(c)->multi_select(q, rep()) : -1;
       });
     }},
    // A word that is no list would read as no names and release nothing: it is refused.
    {.name = "DastSession::deselect",
     .args = {SESSION_OBJ, tie_help(kDeselect), tie_tcl("fields")},
     .call = [](TieCall& c) -> TieReply {
       // The names are passed with their count, so an empty list releases no field and still
       // reaches the kernel.
       const char** names = nullptr;
       const int n = c.h.strings_from_list(c.tcl("fields"), &names);
       return session(c)->deselect(n, names);
     },
     .check =
         [](TieCall& c) {
           // Parsing is the whole test, and the elements are not used. Without an interpreter Tcl
           // leaves no message of its own, so the error text is that of `tie_refuse`. An empty
           // list is a proper list and passes.
           int n = 0;
           Tcl_Obj** e = nullptr;
           if (Tcl_ListObjGetElements(nullptr, c.tcl("fields"), &n, &e) != TCL_OK)
             tie_refuse(c, "fields", "Not a Tcl list:", "fields");
         }},
    {.name = "DastSession::clear",
     .args = {SESSION_OBJ, tie_help(kClear), tie_flag("-reeval_volatile", 0), tie_string("field")},
     .call = [](TieCall& c) -> TieReply {
       return session(c)->clear(c.s("field"), c.flags != 0, rep());
     }},
    {.name = "DastSession::clear_all",
     .args = {SESSION_OBJ, tie_help(kClearAll)},
     .call = [](TieCall& c) -> TieReply { return session(c)->clear_all(); }},
    {.name = "DastSession::generate_sample",
     .args = {SESSION_OBJ, tie_help(kGenerateSample), tie_string("field")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return handed(session(c)->generate_sample(c.s("field")));
     },
     RESULT_TYPE},
    {.name = "DastSession::persist_result",
     .args = {SESSION_OBJ, tie_help(kPersistResult), tie_string("field")},
     .call = [](TieCall& c) -> TieReply { return session(c)->persist_result(c.s("field")); }},
    {.name = "DastSession::undo",
     .args = {SESSION_OBJ, tie_help(kUndo), tie_int("suggest")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // With 0 as well as with non-zero the answer comes as a result handle that the script has
       // to delete; the number only decides whether suggestions are included.
       return handed(session(c)->undo(c.i("suggest") != 0, rep()));
     },
     RESULT_TYPE},
    {.name = "DastSession::redo",
     .args = {SESSION_OBJ, tie_help(kRedo), tie_int("suggest")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return handed(session(c)->redo(c.i("suggest") != 0, rep()));
     },
     RESULT_TYPE},
    {.name = "DastSession::assess",
     .args = {SESSION_OBJ, tie_help(kAssess), FIELD_LISTS},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // No rule runs when the lists do not fit. The query lives until `assess` has returned,
       // which covers the several searches the rules may make with it.
       return with_query(c, "field_queries", "field_modes",
                         [&](const DareMultiQuery* q) -> TieReply {
                           return q ? handed(session(c)->assess(q, rep())) : kNoResult;
                         });
     },
     RESULT_TYPE},
    {.name = "DastSession::config_session",
     .args = {SESSION_OBJ, tie_obj<AceReporter>("-rep", kOpt), tie_string("config_string")},
     .call = [](TieCall& c) -> TieReply {
       // The script's reporter is passed as it is, and null if the option is left out, because it
       // is needed only while this command runs. The data manager, which keeps its reporter for
       // longer, needs a wrapper instead.
       return session(c)->config_session(c.s("config_string"), c.obj<AceReporter>("-rep"));
     }},
    {.name = "DastSession::load_assess_logic",
     .args = {SESSION_OBJ, tie_help(kLoadAssessLogic), tie_obj<AceReporter>("-rep", kOpt),
              tie_string("rule_file")},
     .call = [](TieCall& c) -> TieReply {
       // The rules go into the session's configuration object and not through a method of the
       // session, so a later assess command finds them there.
       return session(c)->get_config().load_assess_logic(c.s("rule_file"),
                                                         c.obj<AceReporter>("-rep"));
     }},
};
TIE_ROWS(tie_session_module, kSessionRows);

const TieRow kManagerRows[] = {
    {.name = "DastSessionManager",
     .args = {tie_help(kManager), tie_int("-timeout", kOpt, 0)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // There is no -rep option here. The manager outlives this command, so it receives the
       // reporter that looks up the process default for each line rather than the default of this
       // moment.
       return new DastSessionManager(c.i("-timeout"), current_default());
     },
     .answer_type = tie_type_name<DastSessionManager*>(),
     .timer = "DastSessionManager_new"},
    {.name = "DastSessionManager::ident",
     .args = {tie_obj<DastSessionManager>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastSessionManager>("ident"); },
     .answer_type = tie_type_name<DastSessionManager*>()},
    // The handles of its sessions, templates and bases go with it.
    {.name = "~DastSessionManager",
     .args = {tie_obj<DastSessionManager>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       // The delete frees the sessions and templates the manager owns, including those that
       // scripts gave it through add_template. Erasing first ensures that handles lent under the
       // manager do not remain as names of freed objects.
       tie_erase(c.obj<DastSessionManager>("object"));
       delete c.obj<DastSessionManager>("object");
       return TieReply::none();
     }},
    {.name = "DastSessionManager::clean_all_templates",
     .args = {MANAGER_OBJ, tie_help(kCleanAllTemplates)},
     .call = [](TieCall& c) -> TieReply {
       // Once no template is left, the later snapshot and the set of served bases are both empty.
       // The handles of the recorded templates are then erased, and those of bases lent by this
       // manager are picked out too. Handles of running sessions stay, as they are neither
       // templates nor bases.
       const std::vector<const void*> before = tie_manager_templates(manager(c));
       const int rc = manager(c)->clean_all_templates();
       tie_manager_forget_ended(manager(c), before);
       return rc;
     }},
    {.name = "DastSessionManager::configure_template",
     .args = {MANAGER_OBJ, tie_help(kConfigureTemplate), tie_flag("-force", 0),
              tie_obj<AceReporter>("-rep", kOpt),
              tie_obj<DastBaseRecall>("base", kRequired, TieHandle::kDerivedType),
              tie_string("name"), tie_string("config", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // With -force a template of the same name can be replaced, and the old one is then known
       // only by the address recorded here.
       const std::vector<const void*> before = tie_manager_templates(manager(c));
       const int rc =
           manager(c)->configure_template(c.obj<DastBaseRecall>("base"), c.s("name"), c.s("config"),
                                          c.obj<AceReporter>("-rep"), c.flags != 0);
       // Runs whatever `rc` says. The comparison of snapshots shows what really ended, so it also
       // holds if the kernel dropped the old template and then failed to configure the new one.
       tie_manager_forget_ended(manager(c), before);
       return rc;
     }},
    // The kernel deletes a session it refuses: a name taken without -force is refused here,
    // and the session stays the script's. A session taken is the manager's from then on.
    {.name = "DastSessionManager::add_template",
     .args = {MANAGER_OBJ, tie_help(kAddTemplate), tie_flag("-force", 0), tie_string("name"),
              tie_obj<DastSession>("session", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       DastSessionManager* m = manager(c);
       DastSession* s = c.obj<DastSession>("session");
       const bool force = c.flags != 0;
       // If the name is taken and -force is missing, the command ends here, ahead of the lend
       // below. The script can then add the same session under another name or delete it.
       if (m->get_template(c.s("name")) && !force) return -1;
       // Recorded before the session is added, so the list contains the template that -force
       // replaces but not `s`. The old template's handle is thus erased later, while that of `s`
       // remains.
       const std::vector<const void*> before = tie_manager_templates(m);
       // The manager keeps the session: its handle stays, as a part the manager lends.
       tie_lend(s, m);
       // From this call on the manager owns the session, which is why the handle was lent first:
       // the destructor command accepts only owned handles and so can no longer delete a session
       // the manager will free itself.
       const int rc = m->add_template(c.s("name"), s, force);
       tie_manager_forget_ended(m, before);
       return rc;
     }},
    {.name = "DastSessionManager::get_base",
     .args = {MANAGER_OBJ, tie_help(kGetBase), tie_string("type_name")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The second value names the lender. It becomes the parent of the handle, which is what
       // `tie_manager_forget_ended` tests when it looks for bases of this manager that are no
       // longer served.
       return TieReply(manager(c)->get_base(c.s("type_name")), manager(c));
     },
     .answer_type = tie_type_name<DastBase*>()},
    {.name = "DastSessionManager::get_base_recall",
     .args = {MANAGER_OBJ, tie_help(kGetBaseRecall), tie_string("type_name")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The answer is registered under another type name than that of get_base. Both names are
       // listed in `is_base_type`; a further command lending bases under a new type would need an
       // entry there.
       return TieReply(manager(c)->get_base_recall(c.s("type_name")), manager(c));
     },
     .answer_type = tie_type_name<DastBaseRecall*>()},
    {.name = "DastSessionManager::create_session",
     .args = {MANAGER_OBJ, tie_help(kCreateSession), tie_string("type_name"), tie_int("mark_auto")},
     .call = [](TieCall& c) -> TieReply {
       // The answer is a number and not a handle, and the manager owns the session. Scripts pass
       // the id to get_session for a handle they can work with and to destroy_session to end it.
       return manager(c)->create_session(c.s("type_name"), c.i("mark_auto") != 0, rep());
     }},
    // The script's handle of the session goes first.
    {.name = "DastSessionManager::destroy_session",
     .args = {MANAGER_OBJ, tie_help(kDestroySession), tie_int("session_id")},
     .call = [](TieCall& c) -> TieReply {
       // The address can be asked for only while the session exists, so the handle goes before the
       // destroy call. The lookup uses the null reporter to stay silent about an id without
       // session; the destroy call that follows judges the id and gives the answer.
       tie_erase(manager(c)->get_session(c.i("session_id"), AceReporter::null()));
       return manager(c)->destroy_session(c.i("session_id"));
     }},
    {.name = "DastSessionManager::get_session",
     .args = {MANAGER_OBJ, tie_help(kGetSession), tie_int("session_id")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The handle is lent, so ~DastSession refuses it and destroy_session is the command that
       // ends the session. Here a failed lookup may report, unlike the silent one in
       // destroy_session.
       return TieReply(manager(c)->get_session(c.i("session_id"), rep()), manager(c));
     },
     .answer_type = tie_type_name<DastSession*>()},
    // Without -report nothing is sent and the answer is 0; lines reach the named command as
    // its one argument word.
    {.name = "DastSessionManager::report",
     .args = {MANAGER_OBJ, tie_help(kReport), tie_string("-report", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       // The option object lives in this frame, so the reporter it supplies exists until the
       // report has been written and goes when the command returns.
       TieReportOption reporter(c.h.interp, c.s("-report"));
       return manager(c)->report(reporter.get());
     }},
    {.name = "DastSessionManager::get_template_names",
     .args = {MANAGER_OBJ, tie_help(kGetTemplateNames)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const DastSessionManager* m = manager(c);
       // Without templates the answer is a null object, and no list is created.
       if (m->get_num_templates() == 0) return TieReply(static_cast<Tcl_Obj*>(nullptr));
       Tcl_Obj* names = Tcl_NewListObj(0, nullptr);
       // The length -1 makes Tcl read each name up to its terminating zero and copy it, so the
       // list does not depend on the manager's strings. Appending needs no interpreter, since the
       // list is new and unshared and cannot be refused.
       for (int i = 0; i < m->get_num_templates(); ++i)
         Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(m->get_template_name(i), -1));
       return names;
     }},
};
TIE_ROWS(tie_session_module, kManagerRows);

const TieRow kDataRows[] = {
    {.name = "DareDataManager",
     .args = {tie_help(kDataManager), tie_obj<AceReporter>("-rep", kOpt)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // Without -rep the shared default reporter is used and no map entry is made, so the entry
       // exists only for managers with a reporter of their own.
       AceReporter* r = c.obj<AceReporter>("-rep");
       if (!r) return new DareDataManager(current_default());
       // The data manager goes on reporting after this command, while the script may delete its
       // reporter at any time. The wrapper stands between the two, so the manager does not hold
       // the script's reporter directly.
       auto reporter = std::make_unique<TieWhileRegistered>(r);
       auto* data = new DareDataManager(reporter.get());
       // Moving the owning pointer into the map does not move the reporter itself, so the address
       // given to the data manager stays valid. The entry is removed again by the destructor
       // command.
       data_reporters()[data] = std::move(reporter);
       return data;
     },
     .answer_type = tie_type_name<DareDataManager*>(),
     .timer = "DareDataManager_new"},
    tie_ident_row<DareDataManager>("DareDataManager::ident"),
    {.name = "~DareDataManager",
     .args = {tie_obj<DareDataManager>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       DareDataManager* data = c.obj<DareDataManager>("object");
       tie_erase(data);
       // Its reporter goes after it: the data manager reports while it ends.
       auto reporter = data_reporters().extract(data);
       // `extract` has taken the entry out of the map without destroying the reporter, which now
       // lives until this function ends and so outlasts the delete. A manager made without -rep
       // has no entry, and the extracted node is simply empty. With the key already gone, a later
       // manager at the same address meets no old entry.
       delete data;
       return TieReply::none();
     }},
    // The description is read before anything is loaded; its strings go with the command.
    // The templates of the manager that the load replaces take their handles with them.
    {.name = "DareDataManager::load",
     .args = {tie_obj<DareDataManager>("obj"), tie_help(kLoad), tie_string("file_name"),
              tie_string("build_path"), tie_string("run_path"), tie_int("mode"),
              tie_obj<DastSessionManager>("session_manager"), tie_int("instant_update"), tie_eval(),
              tie_obj<ScriptEngine>("script_engine", kOptional)},
     .call = [](TieCall& c) -> TieReply {
       // A description that cannot be read ends the command with -1 before the session manager is
       // touched, so its templates and their handles stay as they were.
       DareLdbFile ldb;
       if (ldb.read_from_file(c.s("file_name"), c.s("build_path"), c.s("run_path"), rep()) < 0)
         return -1;
       DastSessionManager* m = c.obj<DastSessionManager>("session_manager");
       // The load puts templates into this manager and may replace some of the same name, so their
       // addresses are recorded first.
       const std::vector<const void*> before = tie_manager_templates(m);
       // A script the load sources may delete the engine: it lives until the load ends.
       std::shared_ptr<ScriptEngine> engine = tie_engine_keep(c.obj<ScriptEngine>("script_engine"));
       // The description and the engine's share are locals that last beyond this call, so the
       // kernel can use both addresses throughout the load. The engine argument is optional, and
       // `engine` stands for the script's choice, including none.
       const int rc = c.obj<DareDataManager>("obj")->load(
           &ldb, c.i("mode"), c.s("run_path"), c.i("instant_update") != 0, m, engine.get());
       // Also runs when the load has failed, because it may have replaced some templates before it
       // stopped, and their handles must go in that case too.
       tie_manager_forget_ended(m, before);
       return rc;
     }},
};
TIE_ROWS(tie_session_module, kDataRows);

}  // namespace
