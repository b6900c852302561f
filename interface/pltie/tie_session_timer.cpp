// The timer, instant-update and external-object commands of the module `tie_session`: a
// session's run-time budget, one changed record applied to the session's base, the word
// indexes of the session's external objects, and `DastExternalObject`, the script's holder of
// one such set. Rows of thin commands over the kernel (tie_table.h).
//
// An external object is the set's: its handle is borrowed from the session that lent it (the
// session holds a reference to the set for its whole life), so that a destructor command
// refuses it and the session's end erases it; the four delete commands only withdraw it.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_session_external.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/store/tera_index.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

DastExternalObject::DastExternalObject() : set(new DareSessionExternal) {}

DastExternalObject::~DastExternalObject() {
  if (set) set->unref();
}

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

constexpr const char* kResetTimer =
    "Starts a new run-time budget: the template's RUNTIME / 10 times the level plus 1 (1 below\n"
    "level 0, 10 from level 9 on). Returns 0.\n"
    "(precision_level) the precision level";
constexpr const char* kLimitTime =
    "Limits the usable time to a percentage of the absolute time still remaining. Returns 0.\n"
    "(percent) the percentage";
constexpr const char* kUsableTime = "Returns the usable time left in milliseconds.";
constexpr const char* kRemainingTime = "Returns the absolute time left in milliseconds.";
constexpr const char* kTimerRunning = "Returns 1 when the session's timer runs, else 0.";
constexpr const char* kActivateSnapshot =
    "Makes the session's base serve the session's instant-update snapshot. Returns 0 if "
    "successful.";
constexpr const char* kSetExternalObjects =
    "Gives every template of the manager the external-object set of the holder; each drops\n"
    "its earlier set. Returns 0.\n"
    "(objects) the holder of the set";
constexpr const char* kDelRef =
    "Withdraws the handle of an external object; the object stays in its set. Returns 0.\n"
    "(object) the handle";

// The help text of a reference command: the identifier and the reminder of its delete command.
#define REF_HELP(type, del)                                                  \
  "Returns the external " type                                               \
  " of the session's template.\n"                                            \
  "(identifier) the file name of the object's .ebd file without extension\n" \
  "Remember to call '" del "' if the object isn't needed anymore."

using tie_session_call::session;
DastExternalObject* holder(TieCall& c) {
  return c.obj<DastExternalObject>("obj");
}

// One record of the session's base as an instant-update change; -1 for a base of another kind
// (one without the extension answers -1 itself).
int apply_diff(TieCall& c, bool snapshotted) {
  const char** values = nullptr;
  c.h.strings_from_list(c.tcl("field_strings"), &values);
  DastBaseRecall* b = session(c)->get_base();
  AceReporter* rep = c.obj<AceReporter>("-rep") ? c.obj<AceReporter>("-rep") : AceReporter::null();
  const long long block = c.wide("block_id");
  if (auto* base = dynamic_cast<DastBase*>(b))
    return snapshotted ? base->apply_instant_diff_snapshotted(values, block, rep)
                       : base->apply_instant_diff(values, block, rep);
  if (auto* multi = dynamic_cast<DastMultiBase*>(b))
    return snapshotted ? multi->apply_instant_diff_snapshotted(values, block, rep)
                       : multi->apply_instant_diff(values, block, rep);
  return -1;
}

// The kernel reads one string per field of the base: a list of another length is refused.
void check_diff(TieCall& c) {
  int n = 0;
  Tcl_Obj** e = nullptr;
  if (Tcl_ListObjGetElements(nullptr, c.tcl("field_strings"), &n, &e) != TCL_OK)
    tie_refuse(c, "field_strings", "Not a Tcl list:", "field_strings");
  else if (n != session(c)->get_base()->get_num_fields())
    tie_refuse(c, "field_strings", "Not one string per base field in", "field_strings");
}

// The object of the session's set under the identifier when it is of class `T`, lent by the
// session; none otherwise.
template <class T>
TieReply external(TieCall& c) {
  AceWrap* o = session(c)->get_config().get_external_object(c.s("identifier"), tie_type_name<T*>());
  return TieReply(static_cast<const void*>(dynamic_cast<T*>(o)), session(c));
}

// Only a lent handle is withdrawn: a handle the script owns keeps its destructor command.
template <class T>
TieRow del_ref(const char* name) {
  return {.name = name,
          .args = {tie_help(kDelRef), tie_obj<T>("object")},
          .call = [](TieCall& c) -> TieReply {
            tie_erase(c.obj<T>("object"));
            return 0;
          },
          .timer = name,
          .check =
              [](TieCall& c) {
                if (tie_borrowed(c.obj<T>("object")) != 1)
                  tie_refuse(c, "object", "Not an external object:", "object");
              }};
}

// The handles of external objects that the templates of `m` lent: a template's earlier set may
// go when it takes another one.
void forget_template_references(const DastSessionManager* m) {
  const std::vector<const void*> templates = tie_manager_templates(m);
  const char* const kinds[] = {tie_type_name<TeraAuto*>(), tie_type_name<TeraEdit*>(),
                               tie_type_name<TeraIndex*>(), tie_type_name<TeraMulti*>()};
  tie_registry_walk([&](int64_t handle, const char* type_name) {
    const bool kind = type_name && std::any_of(std::begin(kinds), std::end(kinds), [&](auto* k) {
                        return std::strcmp(k, type_name) == 0;
                      });
    const void* parent = tie_parent(handle);
    return kind && parent &&
                   std::find(templates.begin(), templates.end(), parent) != templates.end()
               ? 1
               : 0;
  });
}

#define SESSION_OBJ tie_obj<DastSession>("obj")
#define DIFF_ARGS                                                                                 \
  SESSION_OBJ, tie_obj<AceReporter>("-rep", kOpt), tie_eval(), tie_tcl("field_strings"), TieArg { \
    TieArgKind::kWide, "block_id", kOptional, 1                                                   \
  }

const TieRow kTimerRows[] = {
    {.name = "DastSession::reset_timer",
     .args = {SESSION_OBJ, tie_help(kResetTimer), tie_int("precision_level")},
     .call = [](TieCall& c) -> TieReply {
       return session(c)->reset_timer(c.i("precision_level"));
     }},
    {.name = "DastSession::limit_time",
     .args = {SESSION_OBJ, tie_help(kLimitTime), TieArg{TieArgKind::kDouble, "percent"}},
     .call = [](TieCall& c) -> TieReply { return session(c)->limit_time(c.d("percent")); }},
    {.name = "DastSession::get_usable_time",
     .args = {SESSION_OBJ, tie_help(kUsableTime)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_usable_time(); }},
    {.name = "DastSession::get_remaining_time",
     .args = {SESSION_OBJ, tie_help(kRemainingTime)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_remaining_time(); }},
    {.name = "DastSession::is_timer_running",
     .args = {SESSION_OBJ, tie_help(kTimerRunning)},
     .call = [](TieCall& c) -> TieReply { return session(c)->is_timer_running() ? 1 : 0; }},
    {.name = "DastSession::activate_instant_snapshot",
     .args = {SESSION_OBJ, tie_help(kActivateSnapshot)},
     .call = [](TieCall& c) -> TieReply { return session(c)->activate_instant_snapshot(); }},
    {.name = "DastSession::apply_instant_diff",
     .args = {DIFF_ARGS},
     .call = [](TieCall& c) -> TieReply { return apply_diff(c, false); },
     .check = check_diff},
    {.name = "DastSession::apply_instant_diff_snapshotted",
     .args = {DIFF_ARGS},
     .call = [](TieCall& c) -> TieReply { return apply_diff(c, true); },
     .check = check_diff},
    {.name = "DastSession::get_external_auto_ref",
     .args = {SESSION_OBJ, tie_help(REF_HELP("automaton word index", "del_external_auto_ref")),
              tie_string("identifier")},
     .answer = TieAnswer::kBorrowed,
     .call = external<TeraAuto>,
     .answer_type = tie_type_name<TeraAuto*>()},
    {.name = "DastSession::get_external_edit_ref",
     .args = {SESSION_OBJ, tie_help(REF_HELP("error-tolerant word index", "del_external_edit_ref")),
              tie_string("identifier")},
     .answer = TieAnswer::kBorrowed,
     .call = external<TeraEdit>,
     .answer_type = tie_type_name<TeraEdit*>()},
    {.name = "DastSession::get_external_index_ref",
     .args = {SESSION_OBJ, tie_help(REF_HELP("id-to-string table", "del_external_index_ref")),
              tie_string("identifier")},
     .answer = TieAnswer::kBorrowed,
     .call = external<TeraIndex>,
     .answer_type = tie_type_name<TeraIndex*>()},
    {.name = "DastSession::get_external_multi_ref",
     .args = {SESSION_OBJ, tie_help(REF_HELP("multi-word record index", "del_external_multi_ref")),
              tie_string("identifier")},
     .answer = TieAnswer::kBorrowed,
     .call = external<TeraMulti>,
     .answer_type = tie_type_name<TeraMulti*>()},
};
TIE_ROWS(tie_session_module, kTimerRows);

const TieRow kExternalRows[] = {
    {.name = "DastExternalObject",
     .args = {},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return new DastExternalObject; },
     .answer_type = tie_type_name<DastExternalObject*>(),
     .timer = "DastExternalObject_new"},
    {.name = "DastExternalObject::ident",
     .args = {tie_obj<DastExternalObject>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<DastExternalObject>("ident"); },
     .answer_type = tie_type_name<DastExternalObject*>()},
    // The set stays while a template or session holds it.
    {.name = "~DastExternalObject",
     .args = {tie_obj<DastExternalObject>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DastExternalObject>("object"));
       delete c.obj<DastExternalObject>("object");
       return TieReply::none();
     }},
    {.name = "DastExternalObject::add",
     .args = {tie_obj<DastExternalObject>("obj"), tie_string("identifier"), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return holder(c)->set->add(c.s("identifier"), c.s("filename"));
     }},
    {.name = "DastSessionManager::set_external_objects",
     .args = {tie_obj<DastSessionManager>("obj"), tie_help(kSetExternalObjects),
              tie_obj<DastExternalObject>("objects")},
     .call = [](TieCall& c) -> TieReply {
       DastSessionManager* m = c.obj<DastSessionManager>("obj");
       forget_template_references(m);
       m->set_external_objects(c.obj<DastExternalObject>("objects")->set);
       return 0;
     }},
    del_ref<TeraAuto>("del_external_auto_ref"),
    del_ref<TeraEdit>("del_external_edit_ref"),
    del_ref<TeraIndex>("del_external_index_ref"),
    del_ref<TeraMulti>("del_external_multi_ref"),
};
TIE_ROWS(tie_session_module, kExternalRows);

}  // namespace
