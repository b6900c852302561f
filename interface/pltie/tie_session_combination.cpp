// The combination, logic and threshold commands of the module `tie_session`: which combination
// a session evaluates and what its combinations hold, the logic of the active one, the
// session's overrides of thresholds and weights, the sort order of suggestions, abstraction
// levels, and the session-wide values of its configuration (time limit, script function, rule
// file, template name, auto mark). Rows of thin commands over the kernel (tie_table.h). The
// combinations are lent as handles borrowed from the session's: they go with the session, and
// `~DastCombination` refuses them.

#include <algorithm>
#include <cstring>

#include "interface/pltie/tie_combination.h"
#include "interface/pltie/tie_session.h"
#include "interface/pltie/tie_session_call.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/session/dare_session.h"
#include "support/tie/tie_module.h"

namespace {

// Only the two abstraction rows use this mark. Their calls must therefore cope with an argument
// the script left out: `set_abstraction` tests for null before it reads the list, and
// `set_abstraction_level` hands the null default on to the session.
constexpr int kOptional = TieHandle::kOptional;

// The help texts share one layout: what the command does and answers, then one "(argument)
// meaning" line for each argument after the session. The name in brackets is the one the row
// declares with `tie_string`, `tie_int` or `tie_tcl`, so renaming an argument means changing the
// help text, the row's `.args` and the lookup in its `.call` together. The compiler joins adjacent
// literals without a break, so each line but the last needs its own "\n".
constexpr const char* kSetLogic =
    "Replaces the logic of the active combination, as in\n"
    "\"(field_a&(field_b|field_c)&(field_d:field_e))\": every session field once, & and, | or,\n"
    ": plus, every group in brackets. Returns 0 if successful.\n"
    "(logic_string) the logic text";
constexpr const char* kGetLogic = "Returns the logic text of the active combination.";
constexpr const char* kSwitchCombination =
    "Makes a combination active: 1 switched, 0 already active; an id outside the\n"
    "combinations makes the default combination active again.\n"
    "(id) the combination id (its position, the default 0)";
constexpr const char* kSwitchActiveCombination =
    "Makes a combination active by name: 1 switched, 0 already active.\n"
    "(name) the combination name";
constexpr const char* kGetActiveCombination =
    "Returns the active combination, owned by the session.";
constexpr const char* kGetCombination =
    "Returns a combination of the session by name, owned by the session.\n"
    "(name) the combination name";
constexpr const char* kGetCombinationNames =
    "Returns the names of the combinations, the default first.";
constexpr const char* kGetNumCombi = "Returns the number of combinations of the session.";
constexpr const char* kGetCombinationFieldWeights =
    "Returns the weights of a combination, one per session field (-1 for a free-form one).\n"
    "(combination) the combination name";
constexpr const char* kGetCombinationMinConf =
    "Returns the minimum confidence of a combination, -1 for an unknown name.\n"
    "(combination) the combination name";
constexpr const char* kGetCombinationMaxDist =
    "Returns the maximum distance of a combination, -1 for an unknown name.\n"
    "(combination) the combination name";
constexpr const char* kGetCombinationNumSuggs =
    "Returns the maximum number of suggestions of a combination, -1 for an unknown name.\n"
    "(combination) the combination name";
constexpr const char* kGetCombinationType =
    "Returns the type of a combination, FixedForm or FlexForm; empty for an unknown name.\n"
    "(combination) the combination name";
// The five arguments are listed in the order the row declares them. "Empty" for the weights means
// a list of length 0, which the row lets through whatever the number of fields.
constexpr const char* kSetGlobals =
    "Makes a combination active and sets the session's overrides of its weights and\n"
    "thresholds (negative: the combination's value). Returns 0 if successful.\n"
    "(combination)   the combination name\n"
    "(field_weights) list of integers, one per session field (empty: no weight overrides)\n"
    "(min_value)     the minimum confidence of a suggestion\n"
    "(max_dist)      the maximum distance between the best and the worst suggestion\n"
    "(num_suggs)     the maximum number of suggestions";
constexpr const char* kGetMinConf = "Returns the minimum confidence in force.";
constexpr const char* kGetMaxDist =
    "Returns the maximum distance between the best and the worst suggestion in force.";
constexpr const char* kGetNumSuggs = "Returns the maximum number of suggestions in force.";
constexpr const char* kSetMinConf =
    "Sets the session's minimum confidence (negative: the combination's). Returns it.\n"
    "(value) the minimum confidence";
constexpr const char* kSetMaxDist =
    "Sets the session's maximum distance (negative: the combination's). Returns it.\n"
    "(value) the maximum distance";
constexpr const char* kSetNumSuggs =
    "Sets the session's maximum number of suggestions (negative: the combination's).\n"
    "Returns it.\n"
    "(value) the number of suggestions";
// The number 128 is written out here, while `too_many_entries` tests against
// `DareSessionConfig::kMaxSortFields`. The text has to be changed by hand when that constant
// changes.
constexpr const char* kSetSortOrder =
    "Sets the order of the suggestions, as in \"fieldname:LEXICAL|other_fieldname:REVERSE\":\n"
    "at most 128 entries, each a session field with QUALITY, REVERSE or (anything else)\n"
    "lexical order. Returns 0 if successful.\n"
    "(order) the sort order";
constexpr const char* kSetAbstraction =
    "Switches the session to the abstraction level of the named fields' interval base fields\n"
    "(none named: all of the base's). Returns 0 if successful.\n"
    "(fieldnames) list of session field names";
// This takes the same choice of fields as `set_abstraction`, but as one string: "city&street" here
// stands for the list {city street} there. As the value is not read as a Tcl list, its row needs
// no list check.
constexpr const char* kSetAbstractionLevel =
    "Switches the session to the abstraction level of fields joined by & (none named: all of\n"
    "the base's). Returns 0 if successful.\n"
    "(name) session field names joined by &";
constexpr const char* kClearAbstraction = "Switches the session back to record level. Returns 0.";
constexpr const char* kSetRunTime =
    "Sets the evaluation time limit (a value above 0). Returns the limit in force.\n"
    "(value) the time limit in milliseconds";
constexpr const char* kGetScriptFunction = "Returns the name of the script function.";
constexpr const char* kSetScriptFunction =
    "Sets the name of the script function used for script recall. Returns 0.\n"
    "(function) the function name";
constexpr const char* kGetRuleFile =
    "Returns the name of the assessment rule file, empty for none.";
constexpr const char* kGetName = "Returns the name of the session's template.";
constexpr const char* kIsAuto =
    "Returns the auto mark of the session (set when the session manager creates it).";
constexpr const char* kSetAuto =
    "Sets the auto mark of the session. Returns it.\n(value) the auto mark";

using tie_session_call::config;
using tie_session_call::rep;
using tie_session_call::session;

// The session's combination named by value `k`, or null.
const DastCombination* named(TieCall& c, TieName k) {
  // `k` is the name of the row's argument, not of the combination: `get_combination` passes
  // "name", the `get_combination_...` rows pass "combination". An unknown combination comes back
  // as null, so a caller has to test the result before reading through it.
  return config(c).get_combination(c.s(k));
}

// The sort order's entries are at most as many as the configuration keeps: a longer order is
// refused whole rather than cut.
bool too_many_entries(const char* order) {
  // `strlen` needs a real string; the "order" argument is not optional in its row, so no null test
  // is made here.
  const char* end = order + std::strlen(order);
  // Entries are counted by their separators: "a:LEXICAL|b:REVERSE" has one bar and so two entries.
  // With a limit of 128, a string of 127 bars passes and one of 128 is refused. Nothing is parsed,
  // so an empty string counts as one entry and a trailing bar adds one.
  return std::count(order, end, '|') + 1 > DareSessionConfig::kMaxSortFields;
}

// Each row below starts its arguments with this one. The name "obj" is the one
// `tie_session_call::session` looks up, and `config` goes through `session`, so the two spellings
// must stay the same.
#define SESSION_OBJ tie_obj<DastSession>("obj")
// This expands to a designated initializer with its leading dot, so it stands as a member of its
// own in a row. It has to come after `.call`, because C++ wants designated initializers in the
// order the members are declared. The two rows that lend a combination use it to name the type of
// the handle.
#define COMBINATION_TYPE .answer_type = tie_type_name<DastCombination*>()

// A row's `.call` captures nothing and gets all it needs from the `TieCall`. A row without
// `.answer` replies with an integer; the others say whether they give a string, a list or a
// borrowed handle, and the value returned from the lambda must fit that kind.
const TieRow kCombinationRows[] = {
    {.name = "DastSession::set_logic",
     .args = {SESSION_OBJ, tie_help(kSetLogic), tie_string("logic_string")},
     .call = [](TieCall& c) -> TieReply {
       // The change goes through the session rather than straight to its configuration, unlike
       // `get_logic`, which only reads. It is the one row here that passes the reporter along.
       return session(c)->set_logic(c.s("logic_string"), rep());
     }},
    {.name = "DastSession::get_logic",
     .args = {SESSION_OBJ, tie_help(kGetLogic)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_logic(); }},
    {.name = "DastSession::switch_combination",
     .args = {SESSION_OBJ, tie_help(kSwitchCombination), tie_int("id")},
     .call = [](TieCall& c) -> TieReply { return session(c)->switch_combination(c.i("id")); }},
    {.name = "DastSession::switch_active_combination",
     .args = {SESSION_OBJ, tie_help(kSwitchActiveCombination), tie_string("name")},
     .call = [](TieCall& c) -> TieReply {
       return session(c)->switch_active_combination(c.s("name"));
     }},
    // The combinations are parts of the session's configuration: borrowed from its handle.
    {.name = "DastSession::get_active_combination",
     .args = {SESSION_OBJ, tie_help(kGetActiveCombination)},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       // The second value names the lender. It is the session and not the configuration the
       // pointer comes from, because the session is what the script holds a handle to.
       return TieReply(config(c).get_active_combination(), session(c));
     },
     COMBINATION_TYPE},
    {.name = "DastSession::get_combination",
     .args = {SESSION_OBJ, tie_help(kGetCombination), tie_string("name")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply { return TieReply(named(c, "name"), session(c)); },
     COMBINATION_TYPE},
    {.name = "DastSession::get_combination_names",
     .args = {SESSION_OBJ, tie_help(kGetCombinationNames)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       // A new Tcl object starts with a reference count of zero. It is handed on in the reply and
       // must not be released here.
       Tcl_Obj* names = Tcl_NewListObj(0, nullptr);
       // The loop runs by position, so an element's index in the list is the id
       // `switch_combination` takes; element 0 is the default combination.
       for (int i = 0; i < config(c).get_num_combinations(); ++i) {
         const char* name = config(c).get_combination(i)->name;
         // A combination without a name still gets an element, an empty one, so that later names
         // keep their index: with the second of three unnamed, the list reads {a {} c}. The list
         // is new and unshared, so the append cannot fail and needs no interpreter for a message.
         Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(name ? name : "", -1));
       }
       return names;
     }},
    {.name = "DastSession::get_num_combi",
     .args = {SESSION_OBJ, tie_help(kGetNumCombi)},
     .call = [](TieCall& c) -> TieReply { return config(c).get_num_combinations(); }},
    // A name that is no combination has no weights: the missing-object error, whatever the
    // switch.
    {.name = "DastSession::get_combination_field_weights",
     .args = {SESSION_OBJ, tie_help(kGetCombinationFieldWeights), tie_string("combination")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const DastCombination* k = named(c, "combination");
       // This test has to come before the loop, which reads through `k`. The cast selects the
       // object form of the reply; `TieReply` is also made from strings, and a bare null would not
       // say which is meant.
       if (!k) return TieReply(static_cast<Tcl_Obj*>(nullptr));
       Tcl_Obj* weights = Tcl_NewListObj(0, nullptr);
       // The loop follows the session's fields, not the combination's own, so the list has one
       // element per field in session order. That is the length `set_globals` accepts for its
       // weights.
       for (int i = 0; i < config(c).get_num_fields(); ++i) {
         // The type is tested first, so `fixedConfig` is read only for a combination that is not
         // free-form. A free-form one in a session of three fields gives {-1 -1 -1}. Otherwise the
         // weight is looked up by field name, since the position `i` belongs to the session.
         const int w = k->type == DastCombination::FLEX_FORM
                           ? -1
                           : k->fixedConfig.get_field_weight(config(c).get_field_name(i));
         Tcl_ListObjAppendElement(nullptr, weights, Tcl_NewIntObj(w));
       }
       return weights;
     },
     .error_switch = false},
    {.name = "DastSession::get_combination_min_conf",
     .args = {SESSION_OBJ, tie_help(kGetCombinationMinConf), tie_string("combination")},
     .call = [](TieCall& c) -> TieReply {
       const DastCombination* k = named(c, "combination");
       // This is the combination's own value, while `DastSession::get_min_conf` asks the session
       // for the one in force. With 70 in the combination and a session override of 80, this row
       // gives 70 and the other 80. The distance and suggestion rows below work the same way.
       return k ? k->get_min_conf() : -1;
     },
     .error_switch = false},
    {.name = "DastSession::get_combination_max_dist",
     .args = {SESSION_OBJ, tie_help(kGetCombinationMaxDist), tie_string("combination")},
     .call = [](TieCall& c) -> TieReply {
       const DastCombination* k = named(c, "combination");
       return k ? k->get_max_dist() : -1;
     },
     .error_switch = false},
    {.name = "DastSession::get_combination_num_suggs",
     .args = {SESSION_OBJ, tie_help(kGetCombinationNumSuggs), tie_string("combination")},
     .call = [](TieCall& c) -> TieReply {
       const DastCombination* k = named(c, "combination");
       return k ? k->get_num_suggs() : -1;
     },
     .error_switch = false},
    {.name = "DastSession::get_combination_type",
     .args = {SESSION_OBJ, tie_help(kGetCombinationType), tie_string("combination")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const DastCombination* k = named(c, "combination");
       // Null stands for an unknown name, which the help text promises as an empty answer. The
       // cast keeps it a string reply.
       return k ? k->get_type() : static_cast<const char*>(nullptr);
     },
     .error_switch = false},
    // A weight list of another length than the fields changes nothing.
    {.name = "DastSession::set_globals",
     .args = {SESSION_OBJ, tie_help(kSetGlobals), tie_string("combination"),
              tie_tcl("field_weights"), tie_int("min_value"), tie_int("max_dist"),
              tie_int("num_suggs")},
     .call = [](TieCall& c) -> TieReply {
       // Starts as null so that an empty list leaves no weights to pass on, which the session
       // takes as no weight overrides.
       int* weights = nullptr;
       const int n = tie_int_list(c, c.tcl("field_weights"), &weights);
       // `set_globals` gets the weights as a bare pointer without a count, so the length has to be
       // settled first. With four fields, lists of 0 or 4 integers go on and one of 3 ends here
       // with -1, before the combination is switched or a threshold is set.
       if (n != 0 && n != config(c).get_num_fields()) return -1;
       // The three thresholds are plain integers side by side, so the compiler would not notice
       // two of them swapped: minimum confidence, maximum distance, number of suggestions.
       return session(c)->set_globals(c.s("combination"), weights, c.i("min_value"),
                                      c.i("max_dist"), c.i("num_suggs"));
     },
     .check =
         [](TieCall& c) {
           // Only the form of the value is judged here: {10 x 20} is refused with a message, while
           // an empty list has length 0 and passes. A list of the wrong length also passes and is
           // left to `.call`, which compares it with the session's number of fields.
           if (tie_int_list_length(c.tcl("field_weights")) < 0)
             tie_refuse(c, "field_weights", "Not a Tcl list of integers:", "field_weights");
         }},
    {.name = "DastSession::get_min_conf",
     .args = {SESSION_OBJ, tie_help(kGetMinConf)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_min_conf(); }},
    {.name = "DastSession::get_max_dist",
     .args = {SESSION_OBJ, tie_help(kGetMaxDist)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_max_dist(); }},
    {.name = "DastSession::get_num_suggs",
     .args = {SESSION_OBJ, tie_help(kGetNumSuggs)},
     .call = [](TieCall& c) -> TieReply { return session(c)->get_num_suggs(); }},
    // A negative value is stored (the combination's applies again) and still ends as an error.
    {.name = "DastSession::set_min_conf",
     .args = {SESSION_OBJ, tie_help(kSetMinConf), tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return session(c)->set_min_conf(c.i("value")); }},
    {.name = "DastSession::set_max_dist",
     .args = {SESSION_OBJ, tie_help(kSetMaxDist), tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return session(c)->set_max_dist(c.i("value")); }},
    {.name = "DastSession::set_num_suggs",
     .args = {SESSION_OBJ, tie_help(kSetNumSuggs), tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return session(c)->set_num_suggs(c.i("value")); }},
    {.name = "DastSession::set_sort_order",
     .args = {SESSION_OBJ, tie_help(kSetSortOrder), tie_string("order")},
     .call = [](TieCall& c) -> TieReply {
       // The count is tested before the session is touched, so an order that is too long leaves
       // the present one in force. It ends as a plain -1 and not as a refused argument with a
       // message.
       if (too_many_entries(c.s("order"))) return -1;
       return session(c)->set_sort_order(c.s("order"));
     }},
    // A word that is no list would read as no names, all of the base's levels: it is refused.
    {.name = "DastSession::set_abstraction",
     .args = {SESSION_OBJ, tie_help(kSetAbstraction), tie_tcl("fieldnames", kOptional)},
     .call = [](TieCall& c) -> TieReply {
       // Stays null when the argument is left out; the session then gets a count of 0 and no
       // names, which asks for all of the base's levels.
       const char** names = nullptr;
       const int n = c.tcl("fieldnames") ? c.h.strings_from_list(c.tcl("fieldnames"), &names) : 0;
       return session(c)->set_abstraction(n, names);
     },
     .check =
         [](TieCall& c) {
           // Both are there only because `Tcl_ListObjGetElements` has to write somewhere. The
           // array it gives belongs to the list object and must not be freed.
           int n = 0;
           Tcl_Obj** e = nullptr;
           // The null test comes first because Tcl reads through the object it is given. A
           // left-out argument is thus accepted, and a value such as "{a b", with its brace left
           // open, is refused. The null interpreter keeps Tcl from setting a message of its own
           // beside the one from `tie_refuse`.
           if (c.tcl("fieldnames") &&
               Tcl_ListObjGetElements(nullptr, c.tcl("fieldnames"), &n, &e) != TCL_OK)
             tie_refuse(c, "fieldnames", "Not a Tcl list:", "fieldnames");
         }},
    {.name = "DastSession::set_abstraction_level",
     .args = {SESSION_OBJ, tie_help(kSetAbstractionLevel), tie_string("name", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply { return session(c)->set_abstraction_level(c.s("name")); }},
    {.name = "DastSession::clear_abstraction",
     .args = {SESSION_OBJ, tie_help(kClearAbstraction)},
     .call = [](TieCall& c) -> TieReply { return session(c)->clear_abstraction(); }},
    {.name = "DastSession::set_run_time",
     .args = {SESSION_OBJ, tie_help(kSetRunTime), tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return session(c)->set_run_time(c.i("value")); }},
    {.name = "DastSession::get_script_function",
     .args = {SESSION_OBJ, tie_help(kGetScriptFunction)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_script_function(); }},
    {.name = "DastSession::set_script_function",
     .args = {SESSION_OBJ, tie_help(kSetScriptFunction), tie_string("function")},
     .call = [](TieCall& c) -> TieReply { return config(c).set_script_function(c.s("function")); }},
    {.name = "DastSession::get_rule_file",
     .args = {SESSION_OBJ, tie_help(kGetRuleFile)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_rule_file(); },
     .error_switch = false},
    {.name = "DastSession::get_name",
     .args = {SESSION_OBJ, tie_help(kGetName)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply { return config(c).get_template_name(); }},
    {.name = "DastSession::is_auto",
     .args = {SESSION_OBJ, tie_help(kIsAuto)},
     .call = [](TieCall& c) -> TieReply { return config(c).auto_session; }},
    {.name = "DastSession::set_auto",
     .args = {SESSION_OBJ, tie_help(kSetAuto), tie_int("value")},
     .call = [](TieCall& c) -> TieReply { return config(c).auto_session = c.i("value"); }},
};
// The array is local to this source file, so this line is its way into the module. A command added
// to the array needs no further entry.
TIE_ROWS(tie_session_module, kCombinationRows);

}  // namespace
