// The field configuration commands of the module `tie_session`: per session field its
// no-select and use-display flags, alias display, query and result transforms, rescale
// threshold, shape and penalty, weight and default quality, force-exact flag, free-search
// fields, and the free-form configuration and alternatives of a control field. Rows of thin
// commands over the kernel (tie_table.h). A control field's free-form configuration is lent
// as a handle borrowed from the session's: it goes with the session, and `~DareFlexConfig`
// refuses it.

#include <memory>

#include "interface/pltie/tie_flexform.h"
#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/tie/tie_module.h"

namespace {

// Reads and changes the settings of single session fields through a table of command rows. A
// lambda takes the parsed arguments and calls either the session or its configuration, and the
// choice differs even between related commands, so it has to be kept when a row is edited. Most of
// the logic outside the kernel guards input: display names, weights and threshold lists are tested
// here, and a rejected value answers -1 without reaching the setter. Setters can depend on each
// other, since a new penalty waits for the next rebuild of the field's rescale function. Lists are
// built or unpacked in the lambdas, and the free-form configuration is lent with the session as
// its owner.
constexpr int kOptional = TieHandle::kOptional;

constexpr const char* kInhibitSelect =
    "Sets or clears the no-select flag of a field: a select on it is only a soft select.\n"
    "Returns 1.\n"
    "(field_name) the session field name\n"
    "(value)      non-zero sets the flag (default 1), 0 clears it";
constexpr const char* kUseDisplay =
    "Sets or clears the use-display flag of a field: records apply the display function of\n"
    "the field's query. Returns 1.\n"
    "(field_name) the session field name\n"
    "(value)      non-zero sets the flag (default 1), 0 clears it";
// The words are translated by `DastOptions::get_alias_display`, so a new display mode has to be
// known there before it can be offered here.
constexpr const char* kSetFieldDisplay =
    "Sets the alias display mode of a field. Returns 0 if successful.\n"
    "(field_name) the session field name\n"
    "(value)      ALL, FIRST, BEST, NONE, EVERYTHING or HIT (any case)";
constexpr const char* kGetFieldDisplay =
    "Returns the alias display mode of a field (ALL, FIRST, BEST, NONE, EVERYTHING, HIT).\n"
    "(field_name) the session field name";
constexpr const char* kSetQueryTransform =
    "Sets the transform of every query of a field; a name no transform accepts, or an empty\n"
    "name, removes it. Returns 0 if successful.\n"
    "(field_name) the session field name\n"
    "(transform)  the transform name (chains written A<B)";
constexpr const char* kSetResultTransform =
    "Sets the transform of a field's strings in the suggestions; a name no transform accepts,\n"
    "or an empty name, removes it. Returns 0 if successful.\n"
    "(field_name) the session field name\n"
    "(transform)  the transform name (chains written A<B)";
// An unknown field answers -1 as an ordinary value, which works because the row turns its error
// switch off.
constexpr const char* kGetFieldRescale =
    "Returns the rescale threshold of a field, -1 for an unknown field.\n"
    "(field_name) the session field name";
constexpr const char* kSetFieldRescale =
    "Sets the rescale threshold of a field and rebuilds its rescale function.\n"
    "Returns 0 if successful.\n"
    "(field)   the session field name\n"
    "(rescale) the quality mapped to 0";
// The list carries no field names, so a script has to build it in index order, the order in which
// `get_field_names` lists the fields.
constexpr const char* kSetFieldRescales =
    "Sets the rescale threshold of every field, in field order. Returns 0 if successful.\n"
    "(field_rescales) list of integers, one per session field";
constexpr const char* kGetFieldShape =
    "Returns the rescale shape of a field (IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT,\n"
    "CUSTOM, RESCALE).\n"
    "(field_name) the session field name";
constexpr const char* kSetFieldShape =
    "Sets the rescale shape of a field and rebuilds its rescale function; a shape that cannot\n"
    "be built leaves the old one. Returns 0 if successful.\n"
    "(field) the session field name\n"
    "(shape) the shape name (any case; empty: IDENTITY)";
constexpr const char* kGetFreeSearchRescale =
    "Returns the rescale threshold of a free-search field of a session field.\n"
    "(field_name)        the session field name\n"
    "(free_search_field) the base field name of the free-search field";
constexpr const char* kSetFreeSearchRescale =
    "Sets the rescale threshold of a free-search field of a session field.\n"
    "Returns 0 if successful.\n"
    "(field)             the session field name\n"
    "(free_search_field) the base field name of the free-search field\n"
    "(rescale)           the quality mapped to 0";
constexpr const char* kGetFreeSearchShape =
    "Returns the rescale shape of a free-search field of a session field.\n"
    "(field_name)        the session field name\n"
    "(free_search_field) the base field name of the free-search field";
constexpr const char* kSetFreeSearchShape =
    "Sets the rescale shape of a free-search field of a session field.\n"
    "Returns 0 if successful.\n"
    "(field)             the session field name\n"
    "(free_search_field) the base field name of the free-search field\n"
    "(shape)             the shape name (any case; empty: IDENTITY)";
constexpr const char* kSetFieldWeight =
    "Sets the session's weight of a field, overriding the combination's. Returns the weight.\n"
    "(field)  the session field name\n"
    "(weight) the weight, 0 to 255";
constexpr const char* kGetFieldWeight =
    "Returns the weight of a field: the session's where set, else the active combination's.\n"
    "(fieldname) the session field name";
// The order of calls matters: set the penalty first, then call `set_field_rescale` or
// `set_field_shape`, which rebuild the function. In the other order the field goes on with a
// function built from the old penalty.
constexpr const char* kSetFieldPenalty =
    "Sets the rescale penalty of a field, used when its rescale function is next rebuilt.\n"
    "Returns 1.\n"
    "(field)   the session field name\n"
    "(penalty) the penalty";
constexpr const char* kGetFieldPenalty =
    "Returns the rescale penalty of a field.\n(field_name) the session field name";
constexpr const char* kSetFieldDefValue =
    "Sets the default quality of a field: the quality of an empty entry for a non-empty\n"
    "query. Returns 1.\n"
    "(field) the session field name\n"
    "(value) the quality (16 bits)";
// Setting and clearing are two commands without a value argument, unlike the no-select and
// use-display flags, where one command does both.
constexpr const char* kSetFieldForceExact =
    "Sets the force-exact flag of a field: non-exact hits do not get quality 255.\n"
    "Returns 0 if successful.\n"
    "(field_name) the session field name";
constexpr const char* kClearFieldForceExact =
    "Clears the force-exact flag of a field. Returns 0 if successful.\n"
    "(field_name) the session field name";
constexpr const char* kGetFieldForceExact =
    "Returns 1 when the force-exact flag of a field is set, else 0.\n"
    "(field_name) the session field name";
constexpr const char* kSetFlexformFields =
    "Gives a field free-search fields, each evaluated behind the field's own base field.\n"
    "Returns their number.\n"
    "(field_name) the session field name\n"
    "(fields)     list of base field names";
// The first element stands for the field itself, so a field with two free-search fields answers
// three indexes.
constexpr const char* kGetFlexformFields =
    "Returns the base field index of each evaluation of a field, its own first (-1 for a\n"
    "field without base field).\n"
    "(field_name) the session field name";
// Takes a field index where the other commands of this table take a field name; `get_field_index`
// gives the index for a name.
constexpr const char* kGetFlexConfig =
    "Returns the free-form configuration of a control field, owned by the session.\n"
    "(field_idx) the session field index";
constexpr const char* kEvaluateFlexformAlternatives =
    "Evaluates the free-form configuration of a control field over each |-separated\n"
    "alternative of the input field's query and merges the results. Returns the number of\n"
    "alternatives.\n"
    "(cfield) the control field name\n"
    "(ifield) the free-form input field name\n"
    "(mode)   the call mode of the control field";

using tie_session_call::config;
using tie_session_call::rep;
using tie_session_call::session;

// An int list refused before the kernel call unless every element is an integer.
void check_int_list(TieCall& c, TieName k, const char* name) {
  // A negative length marks a list with an element that is no integer. An empty list has length 0
  // and passes, since the number of elements is for the command itself to judge. `k` finds the
  // argument, while `name` is the text shown in the message.
  if (tie_int_list_length(c.tcl(k)) < 0) tie_refuse(c, k, "Not a Tcl list of integers:", name);
}

// The session handle comes first in the rows of this table, and `session(c)` and `config(c)` start
// from it.
#define SESSION_OBJ tie_obj<DastSession>("obj")

// Rows that set no `.answer` return an int, and the error switch is on unless a row turns it off.
// That is why the lambdas can report a refused value simply by returning -1.
const TieRow kFieldRows[] = {
    {.name = "DastSession::inhibit_select",
     .args = {SESSION_OBJ, tie_help(kInhibitSelect), tie_string("field_name"),
              tie_int("value", kOptional, 1)},
     .call = [](TieCall& c) -> TieReply {
       // The number is handed on as given and not reduced to 0 or 1. A call with the field name
       // alone arrives here with 1 and so sets the flag.
       return config(c).inhibit_select(c.s("field_name"), c.i("value"));
     }},
    {.name = "DastSession::use_display",
     .args = {SESSION_OBJ, tie_help(kUseDisplay), tie_string("field_name"),
              tie_int("value", kOptional, 1)},
     .call = [](TieCall& c) -> TieReply {
       // Works like `inhibit_select`: the same optional value, and the configuration is called
       // directly.
       return config(c).use_display(c.s("field_name"), c.i("value"));
     }},
    // A name outside the display table never reaches the session.
    {.name = "DastSession::set_field_display",
     .args = {SESSION_OBJ, tie_help(kSetFieldDisplay), tie_string("field_name"),
              tie_string("value")},
     .call = [](TieCall& c) -> TieReply {
       // The name is translated first because the session takes the mode as a number.
       const int mode = DastOptions::get_alias_display(c.s("value"));
       // Zero is refused along with negative numbers, so a valid display mode has to be 1 or more.
       // The -1 becomes the command's error.
       return mode > 0 ? session(c)->set_alias_display(c.s("field_name"), mode) : -1;
     }},
    {.name = "DastSession::get_field_display",
     .args = {SESSION_OBJ, tie_help(kGetFieldDisplay), tie_string("field_name")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // Answers with the mode's name, although the setter passes the session a number; the
       // translation back happens behind this call.
       return session(c)->get_field_display(c.s("field_name"));
     }},
    {.name = "DastSession::set_query_transform",
     .args = {SESSION_OBJ, tie_help(kSetQueryTransform), tie_string("field_name"),
              tie_string("transform")},
     .call = [](TieCall& c) -> TieReply {
       // The transform is a plain string and not a choice, because chains such as A<B have no
       // fixed word list. A misspelt name is therefore not refused by the row; by the help text it
       // removes the transform.
       return session(c)->set_query_transform_named(c.s("field_name"), c.s("transform"));
     }},
    {.name = "DastSession::set_result_transform",
     .args = {SESSION_OBJ, tie_help(kSetResultTransform), tie_string("field_name"),
              tie_string("transform")},
     .call = [](TieCall& c) -> TieReply {
       // Concerns the strings shown in suggestions, where the command above concerns the queries.
       // The two take the same kind of name, so the method called is what tells them apart.
       return session(c)->set_result_transform_named(c.s("field_name"), c.s("transform"));
     }},
    {.name = "DastSession::get_field_rescale",
     .args = {SESSION_OBJ, tie_help(kGetFieldRescale), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_rescale(c.s("field_name")); },
     .error_switch = false},
    {.name = "DastSession::set_field_rescale",
     .args = {SESSION_OBJ, tie_help(kSetFieldRescale), tie_string("field"), tie_int("rescale")},
     .call = [](TieCall& c) -> TieReply {
       // Calls the configuration directly, while `set_field_shape` goes through the session. No
       // range is imposed on the threshold here.
       return config(c).set_field_rescale(c.s("field"), c.i("rescale"));
     }},
    // A list of another length changes no threshold.
    {.name = "DastSession::set_field_rescales",
     .args = {SESSION_OBJ, tie_help(kSetFieldRescales), tie_tcl("field_rescales")},
     .call = [](TieCall& c) -> TieReply {
       // Filled by `tie_int_list`, which also returns the number of elements.
       int* rescales = nullptr;
       // The count must be compared before the setter runs, because the setter gets a bare pointer
       // and cannot know the length. With four fields, a list of three gives 3 != 4 and answers
       // -1; passing it on would let the setter read past the last element.
       if (tie_int_list(c, c.tcl("field_rescales"), &rescales) != config(c).get_num_fields())
         return -1;
       return config(c).set_field_rescales(rescales);
     },
     .check = [](TieCall& c) { check_int_list(c, "field_rescales", "field_rescales"); }},
    {.name = "DastSession::get_field_shape",
     .args = {SESSION_OBJ, tie_help(kGetFieldShape), tie_string("field_name")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_shape(c.s("field_name")); }},
    {.name = "DastSession::set_field_shape",
     .args = {SESSION_OBJ, tie_help(kSetFieldShape), tie_string("field"),
              tie_choice("shape", kTieShapes)},
     .call = [](TieCall& c) -> TieReply {
       // The shape stays a word all the way to the session, with no translation to a number here.
       // The row declares it as a choice from `kTieShapes`.
       return session(c)->set_field_shape(c.s("field"), c.s("shape"));
     }},
    {.name = "DastSession::get_free_search_rescale",
     .args = {SESSION_OBJ, tie_help(kGetFreeSearchRescale), tie_string("field_name"),
              tie_string("free_search_field")},
     .call = [](TieCall& c) -> TieReply {
       // Keeps the error switch on, unlike `get_field_rescale`, so a negative answer is reported
       // as an error here and not returned as a value.
       return config(c).get_free_search_rescale(c.s("field_name"), c.s("free_search_field"));
     }},
    {.name = "DastSession::set_free_search_rescale",
     .args = {SESSION_OBJ, tie_help(kSetFreeSearchRescale), tie_string("field"),
              tie_string("free_search_field"), tie_int("rescale")},
     .call = [](TieCall& c) -> TieReply {
       // The session field comes first and the base field of the free search second. Both are
       // strings, so swapping them would compile and look up the wrong fields.
       return config(c).set_fs_rescale(c.s("field"), c.s("free_search_field"), c.i("rescale"));
     }},
    {.name = "DastSession::get_free_search_shape",
     .args = {SESSION_OBJ, tie_help(kGetFreeSearchShape), tie_string("field_name"),
              tie_string("free_search_field")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       // The pair of names identifies one free-search field, since the same base field may serve
       // several session fields.
       return config(c).get_free_search_shape(c.s("field_name"), c.s("free_search_field"));
     }},
    {.name = "DastSession::set_free_search_shape",
     .args = {SESSION_OBJ, tie_help(kSetFreeSearchShape), tie_string("field"),
              tie_string("free_search_field"), tie_choice("shape", kTieShapes)},
     .call = [](TieCall& c) -> TieReply {
       // Goes to the configuration, whereas the shape of the session field itself is set through
       // the session.
       return config(c).set_fs_shape(c.s("field"), c.s("free_search_field"), c.s("shape"));
     }},
    // A weight outside 0..255 never reaches the session.
    {.name = "DastSession::set_field_weight",
     .args = {SESSION_OBJ, tie_help(kSetFieldWeight), tie_string("field"), tie_int("weight")},
     .call = [](TieCall& c) -> TieReply {
       // The session's setter takes an index, so the name is resolved here; a negative index means
       // that no such field exists.
       const int index = config(c).get_field_index(c.s("field"));
       const int weight = c.i("weight");
       // Both limits belong to the range: 0 and 255 are accepted, -1 and 256 are refused. The
       // index is tested in the same line, so the setter is not called for an unknown field.
       if (index < 0 || weight < 0 || weight > 255) return -1;
       // The answer is the weight itself, so 0 is a valid result here and not a general sign of
       // success.
       return session(c)->set_field_weight(index, weight);
     }},
    {.name = "DastSession::get_field_weight",
     .args = {SESSION_OBJ, tie_help(kGetFieldWeight), tie_string("fieldname")},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_field_weight(c.s("fieldname")); }},
    {.name = "DastSession::set_field_penalty",
     .args = {SESSION_OBJ, tie_help(kSetFieldPenalty), tie_string("field"), tie_int("penalty")},
     .call = [](TieCall& c) -> TieReply {
       // Stores the value for a later rebuild; this command alone does not promise a changed
       // score.
       return session(c)->set_field_penalty(c.s("field"), c.i("penalty"));
     }},
    {.name = "DastSession::get_field_penalty",
     .args = {SESSION_OBJ, tie_help(kGetFieldPenalty), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply { return config(c).get_field_penalty(c.s("field_name")); }},
    {.name = "DastSession::set_field_def_value",
     .args = {SESSION_OBJ, tie_help(kSetFieldDefValue), tie_string("field"), tie_int("value")},
     .call = [](TieCall& c) -> TieReply {
       // Answers 1 on success, as `set_field_penalty` does, where `set_field_rescale` answers 0.
       // Scripts should test for the error and not for one common success value.
       return session(c)->set_field_def_value(c.s("field"), c.i("value"));
     }},
    {.name = "DastSession::set_field_force_exact",
     .args = {SESSION_OBJ, tie_help(kSetFieldForceExact), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply {
       // Goes through the session, while clearing and reading the flag below use the
       // configuration.
       return session(c)->set_field_force_exact(c.s("field_name"));
     }},
    {.name = "DastSession::clear_field_force_exact",
     .args = {SESSION_OBJ, tie_help(kClearFieldForceExact), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply {
       // Clearing a flag is a command of its own, so there is no value that could be passed to the
       // setter to undo it.
       return config(c).clear_field_force_exact(c.s("field_name"));
     }},
    {.name = "DastSession::get_field_force_exact",
     .args = {SESSION_OBJ, tie_help(kGetFieldForceExact), tie_string("field_name")},
     .call = [](TieCall& c) -> TieReply {
       // Both 0 and 1 are ordinary answers, which leaves negative numbers free to signal an error.
       return config(c).get_field_force_exact(c.s("field_name"));
     }},
    {.name = "DastSession::set_flexform_fields",
     .args = {SESSION_OBJ, tie_help(kSetFlexformFields), tie_string("field_name"),
              tie_tcl("fields")},
     .call = [](TieCall& c) -> TieReply {
       // The list is unpacked into an array of C strings, and its length travels with it to the
       // session. An empty list gives a count of 0.
       const char** names = nullptr;
       const int n = c.h.strings_from_list(c.tcl("fields"), &names);
       return session(c)->set_flexform_fields(c.s("field_name"), n, names);
     }},
    // No list for an unknown field is an error all the same: a missing object always is.
    {.name = "DastSession::get_flexform_fields",
     .args = {SESSION_OBJ, tie_help(kGetFlexformFields), tie_string("field_name")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       // The index array is taken from the call's pool, which is passed in for that purpose, so
       // there is nothing to free on either path below.
       int* ids = nullptr;
       const int n = config(c).get_flexform_fields(c.s("field_name"), &ids, &c.h.pool);
       // The count is tested and not the elements, because -1 is a legal element for a field
       // without a base field. The cast selects the list form of the reply. A count of 0 would
       // still return an empty list, which differs from no list.
       if (n < 0) return TieReply(static_cast<Tcl_Obj*>(nullptr));
       Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
       // The elements keep the order of evaluation: a field on base field 4 with free-search
       // fields 7 and 9 answers "4 7 9". No interpreter is passed, so the append would leave no
       // message; the list is new and unshared, as Tcl requires for appending.
       for (int i = 0; i < n; ++i) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ids[i]));
       return list;
     },
     .error_switch = false},
    // The control field's configuration: borrowed from the session's handle.
    {.name = "DastSession::get_flex_config",
     .args = {SESSION_OBJ, tie_help(kGetFlexConfig), tie_int("field_idx")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The second argument names the owner. Without it the reply would not say whose
       // configuration this is, and the handle could not be tied to the life of the session.
       return TieReply(session(c)->get_flex_config(c.i("field_idx")), session(c));
     },
     .answer_type = tie_type_name<DareFlexConfig*>()},
    {.name = "DastSession::evaluate_flexform_alternatives",
     .args = {SESSION_OBJ, tie_help(kEvaluateFlexformAlternatives), tie_string("cfield"),
              tie_string("ifield"), tie_choice("mode", kTieCalls)},
     .call = [](TieCall& c) -> TieReply {
       // The mode is passed as a word from `kTieCalls`, without the translation by `get_call_mode`
       // that `count` performs. An input query of a|b|c is evaluated three times and answers 3.
       return session(c)->evaluate_flexform_alternatives(c.s("cfield"), c.s("ifield"), c.s("mode"),
                                                         rep());
     }},
};
// Joins these rows to the module shared with the count and layout tables.
TIE_ROWS(tie_session_module, kFieldRows);

}  // namespace
