// What a `DastSession` is configured with, from Python: its combinations and free-form fields,
// the session-wide values, the settings of single session fields, the limits and weights it
// holds over its active combination, its timer, and the paged rows of its context.
//
// Checked here before the kernel sees them: the per-field operations that the kernel does not
// check find their field by name first; the per-field lists hold one entry per session field;
// the row page's positions are -1 or not negative, start not beyond end; an abstraction of more
// than 255 names, which the kernel's 8-bit count would read as a few, is refused. The cached
// result comes out owned (the kernel hands it over), combinations and free-form configurations
// as views of the session that a reconfiguration or a switch ends.

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/types/pie_session.h"
#include "interface/plpie/types/pie_tera.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// The default reporter, fetched at each use instead of being kept in a variable here. Three
// operations of this table hand it to the kernel: get_row, evaluate_flexform_alternatives and
// set_logic.
AceReporter* rep() {
  return AceReporter::use_default();
}

// set_alias_display hands the number of a row to the kernel as a plain int, so changing a number
// here changes the mode the kernel is asked for. The numbers run from 0 to 6, one mode each; they
// are not bits and cannot be combined.
PieEnumMember alias_rows[] = {
    {nullptr, "UNKNOWN", 0, "undefined / error"},
    {nullptr, "ALL", 1, "display all local aliases"},
    {nullptr, "FIRST", 2, "display only first alias"},
    {nullptr, "BEST", 3, "display only best alias"},
    {nullptr, "NONE", 4, "display no strings"},
    {nullptr, "EVERYTHING", 5, "display global aliases as local aliases"},
    {nullptr, "HIT", 6, "display only aliases that produced a hit"},
};

// These numbers are single bits, so a caller can join them: strings with candidates is 1 | 4 = 5.
// A new row needs the next free power of two, 8, or it would overlap with a combination of the
// others.
PieEnumMember display_rows[] = {
    {nullptr, "RESULT_STRINGS", 1, "display strings of field results"},
    {nullptr, "RESULT_QUALITIES", 2, "display qualities of field results"},
    {nullptr, "RESULT_CANDS", 4, "display candidates of field results"},
};

const PieEnumCount settings_enum_counts[2];

// The session field of a name, for the kernel operations that take the name unchecked: true,
// or false with the result the unknown name gives (-1, raised as its code).
bool known_field(const DastSession* s, const char* name) {
  // Zero counts as known, since it is the index of the first session field; only a negative index
  // means that the name was not found. Testing for "not zero" would refuse the first field and
  // accept unknown names.
  return s->get_config().get_field_index(name) >= 0;
}

// The refusal of a name that `known_field` refuses, with the session's field names.
PyObject* no_session_field(PieHandle& h, const DastSession* s, const char* name) {
  // Held by reference, so the names are read from the session's own configuration and nothing of
  // it is copied except the text collected below.
  const auto& config = s->get_config();
  std::string names;
  // The length is tested before a name is added, so the limit of 300 can be passed by the last
  // name: at 298 characters a name of 12 still goes in with its separator, giving 312, and then
  // the loop stops. In a session with many fields the message therefore lists only the first ones.
  for (int f = 0; f < config.get_num_fields() && names.size() < 300; ++f) {
    const char* field = config.get_field_name(f);
    // The separator precedes each name but the first. A null name becomes an empty string, because
    // building a std::string from a null pointer is undefined.
    names += (f ? ", " : "") + std::string(field ? field : "");
  }
  // With zero fields the loop adds nothing. That case has its own wording, so that the message
  // does not end in an empty pair of brackets.
  if (names.empty())
    return h.refuse(-1, "no session field is named '%s': the session has none", name);
  return h.refuse(-1, "no session field is named '%s' (the fields: %s)", name, names.c_str());
}

// A list of values, one per session field (the kernel reads that many).
bool per_field(PieHandle& h, const char* arg, int n, int fields) {
  // The callers pass the kernel a bare pointer without a length, so a short list would be read
  // past its end. The match is exact: for 4 session fields, 3 entries are refused and so are 5. On
  // false a ValueError is already set, and the caller has to return nullptr without calling the
  // kernel.
  if (n == fields) return true;
  PyErr_Format(PyExc_ValueError, "%s: argument '%s' has %d entries for %d session fields", h.name,
               arg, n, fields);
  return false;
}

// Passes a kernel result on to Python. `release` empties the unique_ptr, so the result is not
// deleted when this function returns and the Python object becomes its owner; nothing here may use
// or free the result afterwards. get_row, result and get_cached_result all end this way.
PyObject* hand_out(PieHandle& h, std::unique_ptr<DastResult> result) {
  return h.wrap(result.release());
}

// A list the kernel did not give: "no object", caused by the list conversion's "no list".
PyObject* no_list(PieHandle& h) {
  // The count of -1 is what marks the failure. The cast chooses the overload for ints:
  // `result_list` also takes arrays of strings, and a bare nullptr would fit either pointer type.
  PyObject* none = h.result_list(-1, static_cast<const int*>(nullptr));
  if (none) return none;  // raising off: None
  // Reached only when the conversion gave nullptr, so its exception is already pending and this
  // one is put on top of it. The nullptr returned next tells Python that an exception is set.
  h.add_exception("Function returned no object");
  return nullptr;
}

// Looks a combination up by name; null means there is none of that name, and the callers test for
// it before they read a member. The pointer leads into the session's configuration and is not the
// caller's to delete.
const DastCombination* named_combination(const DastSession* s, const char* name) {
  return s->get_config().get_combination(name);
}

}  // namespace

// The lambda puts off building the chain of members until the enumeration asks for it, so nothing
// is built while static objects are initialised. The row of set_alias_display refers to this
// object by address, and pie_fill_session_settings puts its class into the module.
PieEnum AliasDisplay_enum{"AliasDisplay", "Alias display mode",
                          [] { return pie_chain(alias_rows); }, nullptr};
// No row takes this enumeration as an argument kind: set_result_type reads a plain int, because a
// sum such as 1 + 2 = 3 is not the number of any member.
PieEnum ResultDisplay_enum{"ResultDisplay", "Result display mode",
                           [] { return pie_chain(display_rows); }, nullptr};

// ---- DareFlexConfig: a view of a control field's free-form configuration, without methods

PIE_TYPE(DareFlexConfig, DareFlexConfig, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DareFlexConfig);

// ---- DastSession: combinations and free-form settings

PIE_TABLE_METHOD(DastSession, get_combination_names,
                 "Get a list of all configured combination names.") {
  // A method with an answer kind of its own names it first, then reads its arguments, then asks
  // `done`. The session is used only after `done` has let the call go on, so a call with bad
  // arguments changes nothing.
  h.answers(kPieStrList);
  if (h.done()) return nullptr;
  const DareSessionConfig& config = self->get_config();
  const int n = config.get_num_combinations();
  // One element more than needed, so there is an element even with zero combinations. The extra
  // one is never filled, and `result_list` is told n, not n + 1.
  std::unique_ptr<const char*[]> names(new const char*[n + 1]);
  for (int i = 0; i < n; ++i) {
    const DastCombination* c = config.get_combination(i);
    // A missing combination leaves a null in its place instead of being skipped. The names after
    // it keep their position, so entry i of the array still belongs to combination i.
    names[i] = c ? c->name : nullptr;
  }
  return h.result_list(n, names.get());
}

// There are three outcomes: None for an unknown combination, the "no object" failure for a
// free-form one, and a list for a fixed-form one. A caller can thus tell a wrong name from a
// combination that has no such weights.
PIE_TABLE_METHOD(DastSession, get_combination_field_weights,
                 "Get the field weights for a specific combination.") {
  h.answers(kPieOptIntList);
  const char* name = h.arg_str("combination", "name of the combination");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  // Python expects a method to return a reference the caller owns, hence the new reference to
  // None.
  if (!c) return Py_NewRef(Py_None);
  // This test has to come before `fixedConfig` is read, since a free-form combination is not
  // described by that member.
  if (c->type == DastCombination::FLEX_FORM) return no_list(h);
  // The list has one weight per entry of `inputFields`, in that order. Its length is not compared
  // with the number of session fields, whereas set_globals insists on one weight per session
  // field; a list from here fits there only if the two numbers agree.
  const auto& fields = c->fixedConfig.inputFields;
  const int n = static_cast<int>(fields.size());
  std::unique_ptr<int[]> weights(new int[n + 1]);
  // The weights are copied out one by one, because each sits inside a larger field record while
  // `result_list` wants a plain array of ints.
  for (int i = 0; i < n; ++i) weights[i] = fields[static_cast<size_t>(i)].weight;
  return h.result_list(n, weights.get());
}

PIE_TABLE_METHOD(DastSession, get_flexform_fields,
                 "Get the list of fields associated with a flex-form field.") {
  h.answers(kPieIntList);
  const char* name = h.arg_str("field_name", "name of the flex-form field");
  if (h.done()) return nullptr;
  // The arena goes into the call that fills `ids`, so it has to live until the list is built. It
  // is destroyed when the method returns, after `result_list` has read the ids.
  AceAttach arena;
  int* ids = nullptr;
  const int n = self->get_config().get_flexform_fields(name, &ids, &arena);
  // Either sign of failure is enough: a negative count or a pointer left at null. A count of 0
  // with a null pointer is therefore reported as no list, while 0 with a valid pointer gives an
  // empty list.
  if (n < 0 || !ids) return no_list(h);
  return h.result_list(n, ids);
}

PIE_TABLE_METHOD(DastSession, set_flexform_fields,
                 "Configure which fields are part of a flex-form field.") {
  const char* name = h.arg_str("field_name", "name of the flex-form field");
  int n = 0;
  const char** fields = h.arg_str_list("fields", "array of field names to include", &n);
  if (h.done()) return nullptr;
  // A None in the Python list would reach the kernel as a name without text. The check comes
  // before the session is changed, so a refused list leaves the field as it was.
  if (!pie_no_none(fields, n, "fields")) return nullptr;
  return h.result(self->set_flexform_fields(name, n, fields));
}

// ---- DastSession: session-wide values

PIE_TABLE_METHOD(DastSession, get_summary, "Creates a string containing summary.") {
  h.answers(kPieText);
  if (h.done()) return nullptr;
  // The summary text is made with this arena, so the arena must outlive the conversion to a Python
  // string. Both happen in the return statement below, before the arena is destroyed.
  AceAttach arena;
  return h.result(self->get_config().get_summary(&arena));
}

PIE_TABLE_METHOD(DastSession, get_field_names, "Get a list of all field names in the session.") {
  h.answers(kPieStrList);
  if (h.done()) return nullptr;
  const DareSessionConfig& config = self->get_config();
  const int n = config.get_num_fields();
  std::unique_ptr<const char*[]> names(new const char*[n + 1]);
  // Entry i is the name of session field i, so a position in this list is the index that
  // get_field_name, get_field_query and get_field_mode take. It also gives a caller the number of
  // entries that set_globals and set_field_rescales demand.
  for (int i = 0; i < n; ++i) names[i] = config.get_field_name(i);
  return h.result_list(n, names.get());
}

// ---- DastSession: limits and weights over the active combination

PIE_TABLE_METHOD(DastSession, set_globals,
                 "Set global parameters for a combination: field weights and result limits.") {
  const char* name = h.arg_str("combination", "the combination to make active");
  int n = 0;
  const int* weights = h.arg_int_list("weights", "one weight per session field", &n);
  // This limit and the two after it are optional, and each can be left out by itself. The -1 is
  // passed on unchanged; it is the kernel that puts the default in its place.
  int min_value = h.opt_int("min_value", -1, "minimum quality (-1 = use default)");
  int max_dist = h.opt_int("max_dist", -1, "max distance from best (-1 = use default)");
  int num_suggs = h.opt_int("num_suggs", -1, "max number of suggestions (-1 = use default)");
  if (h.done()) return nullptr;
  // Checked before the views are ended, so a list of the wrong length leaves both the session and
  // the views handed out earlier as they were.
  if (!per_field(h, "weights", n, self->get_config().get_num_fields())) return nullptr;
  // Ends the views of combinations and free-form configurations that Python may still hold. It has
  // to come before the kernel call, which makes another combination active; afterwards a view
  // could still point at what has changed. The views are ended even if the kernel then refuses the
  // name.
  pie_combinations_moved(py_self);
  return h.result(self->set_globals(name, weights, min_value, max_dist, num_suggs));
}

PIE_TABLE_METHOD(DastSession, set_field_weight,
                 "Set the weight of a field in result combination.") {
  const char* name = h.arg_str("field", "session field name");
  int weight = h.arg_int("weight", "field weight (0-255)");
  if (h.done()) return nullptr;
  // The kernel operation takes an index, so the name is resolved here. The checks run in the order
  // name, range, active combination, kind, and the first that fails gives the message: an unknown
  // field with a weight of 300 is reported as an unknown field.
  const int index = self->get_config().get_field_index(name);
  if (index < 0) return no_session_field(h, self, name);
  // Both ends are allowed: 0 and 255 pass, -1 and 256 are refused.
  if (weight < 0 || weight > 255) return h.refuse(-1, "a weight of %d is outside 0 to 255", weight);
  // A free-form combination has no fixed-form weights to start the session's array from.
  const DastCombination* active = self->get_config().get_active_combination();
  // Has to precede the test of the type, which reads through this pointer.
  if (!active) return h.refuse(-1, "the session has no active combination");
  if (active->type == DastCombination::FLEX_FORM)
    return h.refuse(-1, "the active combination is free-form: it has no field weights");
  return h.result(self->set_field_weight(index, weight));
}

// ---- DastSession: single session fields, changed

PIE_TABLE_METHOD(DastSession, set_field_rescales, "Set rescale factors for all fields at once.") {
  int n = 0;
  const int* rescales = h.arg_int_list("rescales", "one rescale percentage per session field", &n);
  if (h.done()) return nullptr;
  // Only a pointer goes to the kernel, without the number of entries, so the length must be
  // settled here. With 3 session fields the list needs 3 percentages, including those that stay at
  // 100.
  if (!per_field(h, "rescales", n, self->get_config().get_num_fields())) return nullptr;
  return h.result(self->get_config().set_field_rescales(rescales));
}

// ---- DastSession: session-wide settings

PIE_TABLE_METHOD(DastSession, set_abstraction,
                 "Set fields to use for result abstraction/grouping.") {
  int n = 0;
  const char** names = h.arg_str_list("fieldnames", "session field names", &n);
  if (h.done()) return nullptr;
  // Runs before the limit on the number, so a list that is both too long and holds a None is
  // refused for the None. An empty list passes both checks and goes to the kernel with n = 0.
  if (!pie_no_none(names, n, "fieldnames")) return nullptr;
  // In 8 bits 256 names would count as 0 and 300 as 44, so the rest would be dropped without a
  // word. The comma after the call makes the expression a plain nullptr, once the exception is
  // set.
  if (n > 255)
    return PyErr_Format(PyExc_ValueError, "%s: %d field names, at most 255", h.name, n), nullptr;
  return h.result(self->set_abstraction(n, names));
}

// ---- DastSession: record rows

PIE_TABLE_METHOD(DastSession, get_row, "Get specific rows/records from a result set.") {
  // Positions count the records of the list, and `end` is the position after the page: start 10
  // and end 20 ask for the ten records 10 to 19. The sort field stays null unless one is given,
  // while the abstraction mode starts as "MIN".
  h.answers(pie_object<DastResult>());
  const char* list = h.arg_str("record_list", "record list spec (ids/ranges)");
  int reverse = h.flag("reverse", 0, "read the page from the end, last first");
  const char* keys = h.kw_str("sort_field", nullptr, "field to sort by");
  int start = h.kw_int("start", 0, "first position of the page (-1: 0)");
  int end = h.kw_int("end", -1, "position after the page (-1: to the last record)");
  const char* abstr = h.kw_str("sort_abstr", "MIN", "abstraction sort mode: MIN, MAX, FIRST");
  if (h.done()) return nullptr;
  // The kernel takes both positions as unsigned.
  if (start < -1 || end < -1)
    return PyErr_Format(PyExc_ValueError, "%s: start %d and end %d must be -1 or more", h.name,
                        start, end),
           nullptr;
  // The order is compared only if an end is given. With the default end of -1 even start 0 would
  // count as beyond it, and an ordinary call for all records would be refused. Equal positions
  // pass: start 5 with end 5 is an empty page.
  if (end >= 0 && start > end)
    return PyErr_Format(PyExc_ValueError, "%s: start %d beyond end %d", h.name, start, end),
           nullptr;
  // The sort mode goes from text to the kernel's value here, and the flag becomes a bool. The
  // result comes back as a unique_ptr that `hand_out` passes on, so the Python object owns the
  // page.
  return hand_out(h,
                  self->get_row(list, keys, start, end, reverse != 0, get_sort_mode(abstr), rep()));
}

// ---- DastSession: the table of these settings and values, in their order (the thin ones as
// rows of argument kinds, the kernel call and its answer)

using SessionCall = PieRowCall<DastSession>;

// Each thin row gives its name, its text, its argument kinds, the call and the kind of answer.
// Designated initialisers must keep the order of the struct's members, and a member left out takes
// its default. `c.i`, `c.s` and `c.l` read an argument by its position in `.args`, counted over
// all kinds together: after a string at 0, the int is `c.i(1)`. Reordering `.args` therefore means
// renumbering the call. kPieValue marks answers where a negative number is a value and not an
// error code.
constexpr PieRow<DastSession> kSettingsRows[] = {
    {.name = "get_flex_config",
     .doc = "Get the FlexForm configuration object of a control field",
     .args = {pie_int("field_idx", "Index of the control field.")},
     .call = [](SessionCall& c) -> PieReply {
       const DareFlexConfig* config = c.self->get_flex_config(c.i(0));
       // The const is cast away to fit the wrapper; the Python type has no methods, so nothing can
       // be written through it. kPieCombinations puts the view in the group that
       // pie_combinations_moved ends, and `c.py_self` names the session it belongs to.
       return c.h.wrap_view(const_cast<DareFlexConfig*>(config), c.py_self, kPieCombinations);
     },
     .answer = pie_object<DareFlexConfig>()},
    PIE_HAND_ROW(DastSession, get_combination_names),
    PIE_HAND_ROW(DastSession, get_combination_field_weights),
    PIE_HAND_ROW(DastSession, get_flexform_fields),
    PIE_HAND_ROW(DastSession, set_flexform_fields),
    {.name = "get_active_combination",
     .doc = "Get the currently active field combination.",
     .call = [](SessionCall& c) -> PieReply {
       // Handed out as a view, not as an owned object: the combination stays part of the session's
       // configuration. After a switch the caller has to ask again, since the earlier view has
       // ended.
       return c.h.wrap_view(c.self->get_config().get_active_combination(), c.py_self,
                            kPieCombinations);
     },
     .answer = pie_object<DastCombination>()},
    {.name = "get_combination",
     .doc = "Get a specific combination by name.",
     .args = {pie_str("name", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.h.wrap_view(c.self->get_config().get_combination(c.s(0)), c.py_self,
                            kPieCombinations);
     },
     .answer = pie_object<DastCombination>()},
    {.name = "switch_combination",
     .doc = "Switch to a combination by its index.",
     .args = {pie_int("id", "combination index")},
     .call = [](SessionCall& c) -> PieReply {
       // The views end first and the switch follows, for the same reason as in set_globals. An
       // index that the kernel refuses still costs the caller the views it held.
       pie_combinations_moved(c.py_self);
       return c.self->switch_combination(c.i(0));
     }},
    {.name = "switch_active_combination",
     .doc = "Switch to a combination by its name.",
     .args = {pie_str("name", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       pie_combinations_moved(c.py_self);
       return c.self->switch_active_combination(c.s(0));
     }},
    {.name = "get_combination_min_conf",
     .doc = "Get the minimum confidence for a specific combination.",
     .args = {pie_str("combination", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       const DastCombination* combination = named_combination(c.self, c.s(0));
       // An unknown name gives -1, and with kPieValue that -1 reaches Python as a number instead
       // of an exception. The two rows after this one, for the distance and the number of
       // suggestions, follow the same rule.
       return combination ? combination->get_min_conf() : -1;
     },
     .answer = kPieValue},
    {.name = "get_combination_max_dist",
     .doc = "Get the maximum distance for a specific combination.",
     .args = {pie_str("combination", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       const DastCombination* combination = named_combination(c.self, c.s(0));
       return combination ? combination->get_max_dist() : -1;
     },
     .answer = kPieValue},
    {.name = "get_combination_num_suggs",
     .doc = "Get the number of suggestions for a specific combination.",
     .args = {pie_str("combination", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       const DastCombination* combination = named_combination(c.self, c.s(0));
       return combination ? combination->get_num_suggs() : -1;
     },
     .answer = kPieValue},
    {.name = "get_combination_type",
     .doc = "Get the type of a specific combination.",
     .args = {pie_str("combination", "combination name")},
     .call = [](SessionCall& c) -> PieReply {
       const DastCombination* combination = named_combination(c.self, c.s(0));
       // An unknown name gives a null text here, not -1 as in the rows above. The answer kind has
       // to be the optional one for that, since the plain kPieText is meant for rows that do have
       // a text to give.
       return combination ? combination->get_type() : static_cast<const char*>(nullptr);
     },
     .answer = kPieOptText},
    {.name = "evaluate_flexform_alternatives",
     .doc = "Executes FlexForm for multiple input queries, and merges the received results.",
     .args = {pie_str("cfield", "Name of the control field"),
              pie_str("ifield", "Name of the FlexForm input field"),
              pie_str("mode", "Recall mode for the FlexForm control field")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->evaluate_flexform_alternatives(c.s(0), c.s(1), c.s(2), rep());
     }},
    {.name = "get_name",
     .doc = "Get the session name.",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_template_name(); },
     .answer = kPieText},
    {.name = "get_encoding",
     .doc = "Get the character encoding used by this session.",
     .call = pie_member<&DastSession::get_encoding>,
     .answer = kPieText},
    {.name = "get_script_function",
     .doc = "Get the name of the scripting function used for custom logic.",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_script_function(); },
     .answer = kPieText},
    {.name = "get_num_fields",
     .doc = "Get the total number of fields in this session.",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_num_fields(); }},
    {.name = "get_num_build_fields",
     .doc = "Get the number of fields used during index building.",
     .call = pie_member<&DastSession::get_num_build_fields>},
    {.name = "get_num_records",
     .doc = "Get the total number of records in the indexed data.",
     .call = pie_member<&DastSession::get_num_records>},
    {.name = "get_num_combi",
     .doc = "Get the number of field combinations configured for this session.",
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_num_combinations();
     }},
    {.name = "get_result_type",
     .doc = "Get the result type configuration (strings, quality, etc.).",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_result_type(); }},
    {.name = "get_logic",
     .doc = "Get the current logic expression for result combination.",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_logic(); },
     .answer = kPieText},
    {.name = "is_auto",
     .doc = "Check if the session is in auto mode (automatic suggestions).",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().auto_session; }},
    {.name = "result",
     .doc = "Produces an empty result with the status information of the session",
     .call = [](SessionCall& c) -> PieReply { return hand_out(c.h, c.self->result()); },
     .answer = pie_object<DastResult>()},
    {.name = "get_rule_file",
     .doc = "Get the path to the assessment rules file.",
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_rule_file(); },
     .answer = kPieOptText},
    {.name = "get_context_size",
     .doc = "Get the current size of the context (number of active field values).\nIt counts "
            "records, not field values: the records of the current context.",
     .call = [](SessionCall& c) -> PieReply {
       // Converted to a signed 64-bit number, one type the reply can hold whatever the kernel's
       // count type is. The two total counts further down do the same.
       return static_cast<long long>(c.self->get_context_size());
     },
     .answer = kPieValue},
    {.name = "get_cached_result",
     .doc = "Returns last computed result. The session hands it over and keeps no cached result; "
            "the returned object owns it.",
     .call = [](SessionCall& c) -> PieReply { return hand_out(c.h, c.self->get_cached_result()); },
     .answer = pie_object<DastResult>()},
    PIE_HAND_ROW(DastSession, get_summary),
    PIE_HAND_ROW(DastSession, get_field_names),
    {.name = "get_field_name",
     .doc = "Get the name of a field by its index.",
     .args = {pie_int("field", "session field index")},
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_field_name(c.i(0)); },
     .answer = kPieText},
    {.name = "get_field_query",
     .doc = "Get the current query string for a field.",
     .args = {pie_int("field", "session field index")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_query(c.i(0));
     },
     .answer = kPieText},
    {.name = "get_field_mode",
     .doc = "Get the query mode for a field (e.g., EMPTY, SEARCH, SELECT, etc.).",
     .args = {pie_int("field", "session field index")},
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().get_field_mode(c.i(0)); },
     .answer = kPieText},
    {.name = "get_field_index",
     .doc = "Get the index of a field by its name.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       // The lookup that `known_field` and set_field_weight also rely on. No answer kind is given,
       // so a negative index for an unknown name is treated as an error and not as a value.
       return c.self->get_config().get_field_index(c.s(0));
     }},
    {.name = "get_related_index",
     .doc = "Get the index of the related underlying index field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_related_index(c.s(0));
     }},
    {.name = "get_build_index",
     .doc = "Get the build index for a field.",
     .args = {pie_str("field_name", "base (build) field name")},
     .call = pie_member<&DastSession::get_build_index>},
    {.name = "get_field_method",
     .doc = "Get the recall method used for a field (e.g., AUTO, EDIT, MULTI, etc.).",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_method(c.s(0));
     },
     .answer = kPieText},
    {.name = "get_field_properties",
     .doc = "Get the property bitmask for a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_properties(c.s(0));
     }},
    {.name = "get_field_penalty",
     .doc = "Get the quality penalty applied to a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_penalty(c.s(0));
     }},
    {.name = "get_field_force_exact",
     .doc = "Check if exact matching is enforced for a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_force_exact(c.s(0));
     }},
    {.name = "get_field_num_unique",
     .doc = "Get the number of unique values in a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       // The two returns have different types, a Python object for the refusal and a number for
       // the count, which is why the lambda spells out PieReply as its return type. The same guard
       // opens the rows for the penalty, the default value, inhibit_select and use_display.
       if (!known_field(c.self, c.s(0))) return no_session_field(c.h, c.self, c.s(0));
       return c.self->get_field_num_unique(c.s(0));
     }},
    {.name = "get_field_rescale",
     .doc = "Get the quality rescale factor for a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_rescale(c.s(0));
     },
     .answer = kPieValue},
    {.name = "get_field_shape",
     .doc = "Get the quality shape function for a field (controls quality curve).",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_field_shape(c.s(0));
     },
     .answer = kPieText},
    {.name = "get_field_weight",
     .doc = "Get the weight of a field in the combination.",
     .args = {pie_str("fieldname", "session field name")},
     .call = [](SessionCall& c) -> PieReply { return c.self->get_field_weight(c.s(0)); }},
    {.name = "get_field_display",
     .doc = "Get the display mode for aliases in a field.",
     .args = {pie_str("field_name", "session field name")},
     .call = pie_member<&DastSession::get_field_display>,
     .answer = kPieText},
    {.name = "get_free_search_rescale",
     .doc = "Get the rescale factor for free-search within a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_str("free_search_field", "base field of the free-search field")},
     .call = [](SessionCall& c) -> PieReply {
       // The session field comes first and the base field second. Both are strings, so swapping
       // them would compile and only fail, or hit another field, at run time.
       return c.self->get_config().get_free_search_rescale(c.s(0), c.s(1));
     }},
    {.name = "get_free_search_shape",
     .doc = "Get the quality shape for free-search within a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_str("free_search_field", "base field of the free-search field")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().get_free_search_shape(c.s(0), c.s(1));
     },
     .answer = kPieText},
    {.name = "get_total_count",
     .doc = "Get the number of occurrences of the entry string, disregarding the context",
     .args = {pie_str("session_field_name",
                      "The name of the session field to count on. Is required to be a "
                      "primary advanced field with string storage."),
              pie_str("entry_string", "The entry string to count. Needs to match exactly.")},
     .call = [](SessionCall& c) -> PieReply {
       // The string as first argument selects the overload that finds the field by name; the row
       // below passes an int and gets the one that takes an index. The entry string is argument 1
       // in both.
       return static_cast<long long>(c.self->get_total_count(c.s(0), c.s(1)));
     }},
    {.name = "get_total_count_by_idx",
     .doc = "Get the number of occurrences of the entry string, disregarding the context",
     .args = {pie_int("session_field_idx",
                      "The index of the session field to count on. Is required to be a "
                      "primary advanced field with string storage."),
              pie_str("entry_string", "The entry string to count. Needs to match exactly.")},
     .call = [](SessionCall& c) -> PieReply {
       return static_cast<long long>(c.self->get_total_count(c.i(0), c.s(1)));
     }},
    PIE_HAND_ROW(DastSession, set_globals),
    {.name = "get_min_conf",
     .doc = "Get the global minimum confidence threshold.",
     .call = pie_member<&DastSession::get_min_conf>},
    {.name = "get_max_dist",
     .doc = "Get the global maximum distance from best result.",
     .call = pie_member<&DastSession::get_max_dist>},
    {.name = "get_num_suggs",
     .doc = "Get the global maximum number of suggestions.",
     .call = pie_member<&DastSession::get_num_suggs>},
    // -1 is the documented return to the combination's value: it comes back as a value.
    {.name = "set_min_conf",
     .doc = "Set the global minimum confidence threshold.",
     .args = {pie_int("value", "minimum confidence (0-255)")},
     .call = pie_member<&DastSession::set_min_conf>,
     .answer = kPieValue},
    {.name = "set_max_dist",
     .doc = "Set the global maximum distance from best result.",
     .args = {pie_int("value", "maximum distance from the best (-1: the combination's)")},
     .call = pie_member<&DastSession::set_max_dist>,
     .answer = kPieValue},
    {.name = "set_num_suggs",
     .doc = "Set the global maximum number of suggestions.",
     .args = {pie_int("value", "number of suggestions (-1: the combination's)")},
     .call = pie_member<&DastSession::set_num_suggs>,
     .answer = kPieValue},
    PIE_HAND_ROW(DastSession, set_field_weight),
    PIE_HAND_ROW(DastSession, set_field_rescales),
    {.name = "set_field_rescale",
     .doc = "Set the quality rescale factor for a field.",
     .args = {pie_str("field", "session field name"),
              pie_int("rescale", "rescale percentage (100 = no change)")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().set_field_rescale(c.s(0), c.i(1));
     }},
    {.name = "set_free_search_rescale",
     .doc = "Set the rescale factor for free-search within a field.",
     .args = {pie_str("field", "session field name"),
              pie_str("free_search_field", "base field of the free-search field"),
              pie_int("rescale", "rescale percentage")},
     .call = [](SessionCall& c) -> PieReply {
       // All three argument positions are used here: the two names at 0 and 1, the percentage at
       // 2.
       return c.self->get_config().set_fs_rescale(c.s(0), c.s(1), c.i(2));
     }},
    {.name = "set_field_shape",
     .doc = "Set the quality shape function for a field.\nShape controls how quality scores are "
            "transformed (e.g., LINEAR, SQUARE, LOG).\nThe shapes are those of TeraRescale: "
            "IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT, CUSTOM, RESCALE.",
     .args = {pie_str("field", "session field name"), pie_str("shape", "shape name")},
     .call = pie_member<&DastSession::set_field_shape>},
    {.name = "set_free_search_shape",
     .doc = "Set the quality shape for free-search within a field.",
     .args = {pie_str("field", "session field name"),
              pie_str("free_search_field", "base field of the free-search field"),
              pie_str("shape", "shape name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().set_fs_shape(c.s(0), c.s(1), c.s(2));
     }},
    {.name = "set_field_penalty",
     .doc = "Set a quality penalty for a field.",
     .args = {pie_str("field", "session field name"), pie_int("penalty", "quality penalty")},
     .call = [](SessionCall& c) -> PieReply {
       if (!known_field(c.self, c.s(0))) return no_session_field(c.h, c.self, c.s(0));
       return c.self->set_field_penalty(c.s(0), c.i(1));
     }},
    {.name = "set_field_def_value",
     .doc = "Set the default value for a field.",
     .args = {pie_str("field", "session field name"),
              pie_int("value", "default quality (its low 16 bits, signed)")},
     .call = [](SessionCall& c) -> PieReply {
       if (!known_field(c.self, c.s(0))) return no_session_field(c.h, c.self, c.s(0));
       // Only the low 16 bits survive, read as a signed number: 32767 stays as it is, 40000
       // becomes 40000 - 65536 = -25536, and 65536 becomes 0. No range check stands before the
       // cast, so such a value is stored without an error.
       return c.self->set_field_def_value(c.s(0), static_cast<int16_t>(c.i(1)));
     }},
    {.name = "set_field_force_exact",
     .doc = "Force exact matching for a field (disable approximate matching).",
     .args = {pie_str("field_name", "session field name")},
     .call = pie_member<&DastSession::set_field_force_exact>},
    {.name = "clear_field_force_exact",
     .doc = "Clear the force-exact flag for a field (allow approximate matching).",
     .args = {pie_str("field_name", "session field name")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->get_config().clear_field_force_exact(c.s(0));
     }},
    {.name = "inhibit_select",
     .doc = "Inhibit selection of a field (prevent user from selecting values).",
     .args = {pie_str("field_name", "session field name"),
              pie_opt_int("value", 1, "1 to inhibit, 0 to allow")},
     .call = [](SessionCall& c) -> PieReply {
       if (!known_field(c.self, c.s(0))) return no_session_field(c.h, c.self, c.s(0));
       // The value defaults to 1, so a call with just the field name inhibits selection, and
       // allowing it again takes an explicit 0.
       return c.self->get_config().inhibit_select(c.s(0), c.i(1));
     }},
    {.name = "use_display",
     .doc = "Enable or disable display transformations for a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_opt_int("value", 1, "1 to enable, 0 to disable")},
     .call = [](SessionCall& c) -> PieReply {
       if (!known_field(c.self, c.s(0))) return no_session_field(c.h, c.self, c.s(0));
       // As with inhibit_select, leaving the value out means 1: the bare call turns the display
       // transformation on.
       return c.self->get_config().use_display(c.s(0), c.i(1));
     }},
    {.name = "set_alias_display",
     .doc = "Set how aliases are displayed for a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_enum(&AliasDisplay_enum, "display", "alias display mode")},
     .call = [](SessionCall& c) -> PieReply {
       // The enumeration argument is read as a long and narrowed to the int the kernel takes. The
       // members run from 0 to 6, so nothing is lost.
       return c.self->set_alias_display(c.s(0), static_cast<int>(c.l(1)));
     }},
    {.name = "set_query_transform",
     .doc = "Set a transformation to apply to query strings for a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_str("transform", "transform name and arguments")},
     .call = [](SessionCall& c) -> PieReply {
       // Name and arguments of the transform travel together in one string, which is passed on
       // unparsed; taking it apart is left to the kernel.
       return c.self->set_query_transform_named(c.s(0), c.s(1));
     }},
    {.name = "set_result_transform",
     .doc = "Set a transformation to apply to result strings for a field.",
     .args = {pie_str("field_name", "session field name"),
              pie_str("transform", "transform name and arguments")},
     .call = [](SessionCall& c) -> PieReply {
       return c.self->set_result_transform_named(c.s(0), c.s(1));
     }},
    PIE_HAND_ROW(DastSession, set_abstraction),
    {.name = "set_sort_order",
     .doc = "Set the sort order for results.",
     .args = {pie_str("order", "sort order: field[:mode] items joined by '|'")},
     .call = pie_member<&DastSession::set_sort_order>},
    {.name = "set_logic",
     .doc = "Set the logic that combines the session fields' results (parsed strictly; a\n"
            "refused logic keeps the previous one and raises).\n"
            "Syntax: field names (as given to add_session_field) joined by an operator per\n"
            "group: a&b all must match (AND), a|b either (OR), a:b a PLUS group, which\n"
            "tolerates a failing field (every field counts that matches); !a negates the one\n"
            "operand after it; parentheses group, one operator per group. The whole string\n"
            "is an AND group, so an outermost OR or PLUS needs its own parentheses:\n"
            "((a|b)) or ((a:b:c)); \"a+b\" is one field named \"a+b\".\n"
            "Example: session.set_logic(\"(last&(first:city))\") - the last name must match,\n"
            "first name and city add to the quality where they match.",
     .args = {pie_str("logic_string", "logic expression")},
     .call = [](SessionCall& c) -> PieReply { return c.self->set_logic(c.s(0), rep()); }},
    {.name = "set_abstraction_level",
     .doc = "Set the abstraction level for result grouping.",
     .args = {pie_opt_str("name", nullptr, "abstraction level name")},
     .call = pie_member<&DastSession::set_abstraction_level>},
    {.name = "set_run_time",
     .doc = "Set the maximum allowed runtime for queries.",
     .args = {pie_int("value", "runtime limit in milliseconds")},
     .call = pie_member<&DastSession::set_run_time>},
    {.name = "set_auto",
     .doc = "Enable or disable auto mode (automatic suggestion generation).",
     .args = {pie_int("value", "1 for auto mode, 0 for manual")},
     .call = [](SessionCall& c) -> PieReply { return c.self->get_config().auto_session = c.i(0); },
     .answer = kPieValue},
    {.name = "set_result_type",
     .doc = "Select result components to display.",
     .args = {pie_int("type", "Combination of RESULT_STRINGS, RESULT_QUALITIES, RESULT_CANDS")},
     .call = pie_member<&DastSession::set_result_type>},
    {.name = "set_script_function",
     .doc = "Set the scripting function name for custom logic.",
     .args = {pie_str("function", "scripting function name")},
     .call = [](SessionCall& c) -> PieReply {
       // Set through the configuration, the same place from which get_script_function reads it
       // back.
       return c.self->get_config().set_script_function(c.s(0));
     }},
    {.name = "get_usable_time",
     .doc = "Returns the usable time in ms",
     .call = pie_member<&DastSession::get_usable_time>},
    {.name = "get_remaining_time",
     .doc = "Returns the absolute remaining time in ms",
     .call = pie_member<&DastSession::get_remaining_time>},
    {.name = "is_timer_running",
     .doc = "Returns true (1) if the internal timer within the session is running",
     .call = [](SessionCall& c) -> PieReply { return c.self->is_timer_running() ? 1 : 0; }},
    PIE_HAND_ROW(DastSession, get_row),
};
// Ties the finished table to the type, so it has to stand after it. A hand-written method above
// gets its place among the rows through its PIE_HAND_ROW entry; a new one needs such an entry too.
PIE_ROWS(DastSession, kSettingsRows);

// ---- the types and enumerations of these settings

bool pie_fill_session_settings(PyObject* dast) {
  // Adds the view type first, then the enumerations, and stops at the first failure with false.
  // What was added before the failure stays in the module, so the caller has to give up on the
  // module as a whole.
  if (!pie_add_types(
          dast, {{&pie_init_DareFlexConfig,
                  "A view of the free-form configuration of a session's control field (made by "
                  "get_flex_config); it owns nothing, has no methods and ends with the "
                  "session's reconfiguration."}}))
    return false;
  // The order inside the condition matters: `alive` has to succeed before `cls` is read, and the
  // || skips the second call if it does not. PyModule_AddObjectRef takes a reference of its own,
  // so the enumeration keeps the one it holds.
  for (PieEnum* e : {&AliasDisplay_enum, &ResultDisplay_enum})
    if (e->alive("plpie.dast") < 0 || PyModule_AddObjectRef(dast, e->name, e->cls) < 0)
      return false;
  return true;
}
