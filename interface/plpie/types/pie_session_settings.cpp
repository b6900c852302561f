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

#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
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

AceReporter* rep() {
  return AceReporter::use_default();
}

PieEnumMember alias_rows[] = {
    {nullptr, "UNKNOWN", 0, "undefined / error"},
    {nullptr, "ALL", 1, "display all local aliases"},
    {nullptr, "FIRST", 2, "display only first alias"},
    {nullptr, "BEST", 3, "display only best alias"},
    {nullptr, "NONE", 4, "display no strings"},
    {nullptr, "EVERYTHING", 5, "display global aliases as local aliases"},
    {nullptr, "HIT", 6, "display only aliases that produced a hit"},
};

PieEnumMember display_rows[] = {
    {nullptr, "RESULT_STRINGS", 1, "display strings of field results"},
    {nullptr, "RESULT_QUALITIES", 2, "display qualities of field results"},
    {nullptr, "RESULT_CANDS", 4, "display candidates of field results"},
};

const PieEnumCount settings_enum_counts[2];

// The session field of a name, for the kernel operations that take the name unchecked: true,
// or false with the result the unknown name gives (-1, raised as its code).
bool known_field(const DastSession* s, const char* name) {
  return s->get_config().get_field_index(name) >= 0;
}

// A list of values, one per session field (the kernel reads that many).
bool per_field(PieHandle& h, const char* arg, int n, int fields) {
  if (n == fields) return true;
  PyErr_Format(PyExc_ValueError, "%s: argument '%s' has %d entries for %d session fields", h.name,
               arg, n, fields);
  return false;
}

PyObject* hand_out(PieHandle& h, std::unique_ptr<DastResult> result) {
  return h.wrap(result.release());
}

// A list the kernel did not give: "no object", caused by the list conversion's "no list".
PyObject* no_list(PieHandle& h) {
  PyObject* none = h.result_list(-1, static_cast<const int*>(nullptr));
  if (none) return none;  // raising off: None
  h.add_exception("Function returned no object");
  return nullptr;
}

const DastCombination* named_combination(const DastSession* s, const char* name) {
  return s->get_config().get_combination(name);
}

}  // namespace

PieEnum AliasDisplay_enum{"AliasDisplay", "Alias display mode",
                          [] { return pie_chain(alias_rows); }, nullptr};
PieEnum ResultDisplay_enum{"ResultDisplay", "Result display mode",
                           [] { return pie_chain(display_rows); }, nullptr};

// ---- DareFlexConfig: a view of a control field's free-form configuration, without methods

PIE_TYPE(DareFlexConfig, DareFlexConfig, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DareFlexConfig);

// ---- DastSession: combinations and free-form settings

PIE_METHOD(DastSession, get_flex_config,
           "Get the FlexForm configuration object of a control field") {
  int index = h.arg_int("field_idx", "Index of the control field.");
  if (h.done()) return nullptr;
  const DareFlexConfig* config = self->get_flex_config(index);
  return h.wrap_view(const_cast<DareFlexConfig*>(config), py_self, kPieCombinations);
}

PIE_METHOD(DastSession, get_combination_names, "Get a list of all configured combination names.") {
  if (h.done()) return nullptr;
  const DareSessionConfig& config = self->get_config();
  const int n = config.get_num_combinations();
  std::unique_ptr<const char*[]> names(new const char*[n + 1]);
  for (int i = 0; i < n; ++i) {
    const DastCombination* c = config.get_combination(i);
    names[i] = c ? c->name : nullptr;
  }
  return h.result_list(n, names.get());
}

PIE_METHOD(DastSession, get_combination_field_weights,
           "Get the field weights for a specific combination.") {
  const char* name = h.arg_str("combination", "name of the combination");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  if (!c) return Py_NewRef(Py_None);
  if (c->type == DastCombination::FLEX_FORM) return no_list(h);
  const auto& fields = c->fixedConfig.inputFields;
  const int n = static_cast<int>(fields.size());
  std::unique_ptr<int[]> weights(new int[n + 1]);
  for (int i = 0; i < n; ++i) weights[i] = fields[static_cast<size_t>(i)].weight;
  return h.result_list(n, weights.get());
}

PIE_METHOD(DastSession, get_flexform_fields,
           "Get the list of fields associated with a flex-form field.") {
  const char* name = h.arg_str("field_name", "name of the flex-form field");
  if (h.done()) return nullptr;
  AceAttach arena;
  int* ids = nullptr;
  const int n = self->get_config().get_flexform_fields(name, &ids, &arena);
  if (n < 0 || !ids) return no_list(h);
  return h.result_list(n, ids);
}

PIE_METHOD(DastSession, set_flexform_fields,
           "Configure which fields are part of a flex-form field.") {
  const char* name = h.arg_str("field_name", "name of the flex-form field");
  int n = 0;
  const char** fields = h.arg_str_list("fields", "array of field names to include", &n);
  if (h.done()) return nullptr;
  if (!pie_no_none(fields, n, "fields")) return nullptr;
  return h.result(self->set_flexform_fields(name, n, fields));
}

PIE_METHOD(DastSession, get_active_combination, "Get the currently active field combination.") {
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_config().get_active_combination(), py_self, kPieCombinations);
}

PIE_METHOD(DastSession, get_combination, "Get a specific combination by name.") {
  const char* name = h.arg_str("name", "combination name");
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_config().get_combination(name), py_self, kPieCombinations);
}

PIE_METHOD(DastSession, switch_combination, "Switch to a combination by its index.") {
  int id = h.arg_int("id", "combination index");
  if (h.done()) return nullptr;
  pie_combinations_moved(py_self);
  return h.result(self->switch_combination(id));
}

PIE_METHOD(DastSession, switch_active_combination, "Switch to a combination by its name.") {
  const char* name = h.arg_str("name", "combination name");
  if (h.done()) return nullptr;
  pie_combinations_moved(py_self);
  return h.result(self->switch_active_combination(name));
}

PIE_METHOD(DastSession, get_combination_min_conf,
           "Get the minimum confidence for a specific combination.") {
  h.raise_on_error = false;
  const char* name = h.arg_str("combination", "combination name");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  return h.result(c ? c->get_min_conf() : -1);
}

PIE_METHOD(DastSession, get_combination_max_dist,
           "Get the maximum distance for a specific combination.") {
  h.raise_on_error = false;
  const char* name = h.arg_str("combination", "combination name");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  return h.result(c ? c->get_max_dist() : -1);
}

PIE_METHOD(DastSession, get_combination_num_suggs,
           "Get the number of suggestions for a specific combination.") {
  h.raise_on_error = false;
  const char* name = h.arg_str("combination", "combination name");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  return h.result(c ? c->get_num_suggs() : -1);
}

PIE_METHOD(DastSession, get_combination_type, "Get the type of a specific combination.") {
  h.raise_on_error = false;
  const char* name = h.arg_str("combination", "combination name");
  if (h.done()) return nullptr;
  const DastCombination* c = named_combination(self, name);
  return h.result(c ? c->get_type() : static_cast<const char*>(nullptr));
}

PIE_METHOD(DastSession, evaluate_flexform_alternatives,
           "Executes FlexForm for multiple input queries, and merges the received results.") {
  const char* control = h.arg_str("cfield", "Name of the control field");
  const char* input = h.arg_str("ifield", "Name of the FlexForm input field");
  const char* mode = h.arg_str("mode", "Recall mode for the FlexForm control field");
  if (h.done()) return nullptr;
  return h.result(self->evaluate_flexform_alternatives(control, input, mode, rep()));
}

// ---- DastSession: session-wide values

PIE_METHOD(DastSession, get_name, "Get the session name.") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_template_name());
}

PIE_METHOD(DastSession, get_encoding, "Get the character encoding used by this session.") {
  if (h.done()) return nullptr;
  return h.result(self->get_encoding());
}

PIE_METHOD(DastSession, get_script_function,
           "Get the name of the scripting function used for custom logic.") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_script_function());
}

PIE_METHOD(DastSession, get_num_fields, "Get the total number of fields in this session.") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_num_fields());
}

PIE_METHOD(DastSession, get_num_build_fields,
           "Get the number of fields used during index building.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_build_fields());
}

PIE_METHOD(DastSession, get_num_records, "Get the total number of records in the indexed data.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_records());
}

PIE_METHOD(DastSession, get_num_combi,
           "Get the number of field combinations configured for this session.") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_num_combinations());
}

PIE_METHOD(DastSession, get_result_type,
           "Get the result type configuration (strings, quality, etc.).") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_result_type());
}

PIE_METHOD(DastSession, get_logic, "Get the current logic expression for result combination.") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_logic());
}

PIE_METHOD(DastSession, is_auto, "Check if the session is in auto mode (automatic suggestions).") {
  if (h.done()) return nullptr;
  return h.result(self->get_config().auto_session);
}

PIE_METHOD(DastSession, result,
           "Produces an empty result with the status information of the session") {
  if (h.done()) return nullptr;
  return hand_out(h, self->result());
}

PIE_METHOD(DastSession, get_rule_file, "Get the path to the assessment rules file.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_rule_file());
}

PIE_METHOD(DastSession, get_context_size,
           "Get the current size of the context (number of active field values).\nIt counts "
           "records, not field values: the records of the current context.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->get_context_size()));
}

PIE_METHOD(DastSession, get_cached_result,
           "Returns last computed result. The session hands it over and keeps no cached result; "
           "the returned object owns it.") {
  if (h.done()) return nullptr;
  return hand_out(h, self->get_cached_result());
}

PIE_METHOD(DastSession, get_summary, "Creates a string containing summary.") {
  if (h.done()) return nullptr;
  AceAttach arena;
  return h.result(self->get_config().get_summary(&arena));
}

PIE_METHOD(DastSession, get_field_names, "Get a list of all field names in the session.") {
  if (h.done()) return nullptr;
  const DareSessionConfig& config = self->get_config();
  const int n = config.get_num_fields();
  std::unique_ptr<const char*[]> names(new const char*[n + 1]);
  for (int i = 0; i < n; ++i) names[i] = config.get_field_name(i);
  return h.result_list(n, names.get());
}

// ---- DastSession: single session fields, read

PIE_METHOD(DastSession, get_field_name, "Get the name of a field by its index.") {
  int field = h.arg_int("field", "session field index");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_name(field));
}

PIE_METHOD(DastSession, get_field_query, "Get the current query string for a field.") {
  int field = h.arg_int("field", "session field index");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_query(field));
}

PIE_METHOD(DastSession, get_field_mode,
           "Get the query mode for a field (e.g., EMPTY, SEARCH, SELECT, etc.).") {
  int field = h.arg_int("field", "session field index");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_mode(field));
}

PIE_METHOD(DastSession, get_field_index, "Get the index of a field by its name.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_index(name));
}

PIE_METHOD(DastSession, get_related_index, "Get the index of the related underlying index field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_related_index(name));
}

PIE_METHOD(DastSession, get_build_index, "Get the build index for a field.") {
  const char* name = h.arg_str("field_name", "base (build) field name");
  if (h.done()) return nullptr;
  return h.result(self->get_build_index(name));
}

PIE_METHOD(DastSession, get_field_method,
           "Get the recall method used for a field (e.g., AUTO, EDIT, MULTI, etc.).") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_method(name));
}

PIE_METHOD(DastSession, get_field_properties, "Get the property bitmask for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_properties(name));
}

PIE_METHOD(DastSession, get_field_penalty, "Get the quality penalty applied to a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_penalty(name));
}

PIE_METHOD(DastSession, get_field_force_exact, "Check if exact matching is enforced for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_force_exact(name));
}

PIE_METHOD(DastSession, get_field_num_unique, "Get the number of unique values in a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->get_field_num_unique(name));
}

PIE_METHOD(DastSession, get_field_rescale, "Get the quality rescale factor for a field.") {
  h.raise_on_error = false;
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_rescale(name));
}

PIE_METHOD(DastSession, get_field_shape,
           "Get the quality shape function for a field (controls quality curve).") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_field_shape(name));
}

PIE_METHOD(DastSession, get_field_weight, "Get the weight of a field in the combination.") {
  const char* name = h.arg_str("fieldname", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_field_weight(name));
}

PIE_METHOD(DastSession, get_field_display, "Get the display mode for aliases in a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_field_display(name));
}

PIE_METHOD(DastSession, get_free_search_rescale,
           "Get the rescale factor for free-search within a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  const char* fs = h.arg_str("free_search_field", "base field of the free-search field");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_free_search_rescale(name, fs));
}

PIE_METHOD(DastSession, get_free_search_shape,
           "Get the quality shape for free-search within a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  const char* fs = h.arg_str("free_search_field", "base field of the free-search field");
  if (h.done()) return nullptr;
  return h.result(self->get_config().get_free_search_shape(name, fs));
}

PIE_METHOD(DastSession, get_total_count,
           "Get the number of occurrences of the entry string, disregarding the context") {
  const char* name = h.arg_str("session_field_name",
                               "The name of the session field to count on. Is required to be a "
                               "primary advanced field with string storage.");
  const char* entry =
      h.arg_str("entry_string", "The entry string to count. Needs to match exactly.");
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->get_total_count(name, entry)));
}

PIE_METHOD(DastSession, get_total_count_by_idx,
           "Get the number of occurrences of the entry string, disregarding the context") {
  int index = h.arg_int("session_field_idx",
                        "The index of the session field to count on. Is required to be a "
                        "primary advanced field with string storage.");
  const char* entry =
      h.arg_str("entry_string", "The entry string to count. Needs to match exactly.");
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->get_total_count(index, entry)));
}

// ---- DastSession: limits and weights over the active combination

PIE_METHOD(DastSession, set_globals,
           "Set global parameters for a combination: field weights and result limits.") {
  const char* name = h.arg_str("combination", "the combination to make active");
  int n = 0;
  const int* weights = h.arg_int_list("weights", "one weight per session field", &n);
  int min_value = h.opt_int("min_value", -1, "minimum quality (-1 = use default)");
  int max_dist = h.opt_int("max_dist", -1, "max distance from best (-1 = use default)");
  int num_suggs = h.opt_int("num_suggs", -1, "max number of suggestions (-1 = use default)");
  if (h.done()) return nullptr;
  if (!per_field(h, "weights", n, self->get_config().get_num_fields())) return nullptr;
  pie_combinations_moved(py_self);
  return h.result(self->set_globals(name, weights, min_value, max_dist, num_suggs));
}

PIE_METHOD(DastSession, get_min_conf, "Get the global minimum confidence threshold.") {
  if (h.done()) return nullptr;
  return h.result(self->get_min_conf());
}

PIE_METHOD(DastSession, get_max_dist, "Get the global maximum distance from best result.") {
  if (h.done()) return nullptr;
  return h.result(self->get_max_dist());
}

PIE_METHOD(DastSession, get_num_suggs, "Get the global maximum number of suggestions.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_suggs());
}

// -1 is the documented return to the combination's value: it comes back as a value.
PIE_METHOD(DastSession, set_min_conf, "Set the global minimum confidence threshold.") {
  h.raise_on_error = false;
  int value = h.arg_int("value", "minimum confidence (0-255)");
  if (h.done()) return nullptr;
  return h.result(self->set_min_conf(value));
}

PIE_METHOD(DastSession, set_max_dist, "Set the global maximum distance from best result.") {
  h.raise_on_error = false;
  int value = h.arg_int("value", "maximum distance from the best (-1: the combination's)");
  if (h.done()) return nullptr;
  return h.result(self->set_max_dist(value));
}

PIE_METHOD(DastSession, set_num_suggs, "Set the global maximum number of suggestions.") {
  h.raise_on_error = false;
  int value = h.arg_int("value", "number of suggestions (-1: the combination's)");
  if (h.done()) return nullptr;
  return h.result(self->set_num_suggs(value));
}

PIE_METHOD(DastSession, set_field_weight, "Set the weight of a field in result combination.") {
  const char* name = h.arg_str("field", "session field name");
  int weight = h.arg_int("weight", "field weight (0-255)");
  if (h.done()) return nullptr;
  const int index = self->get_config().get_field_index(name);
  if (index < 0 || weight < 0 || weight > 255) return h.result(-1);
  // A free-form combination has no fixed-form weights to start the session's array from.
  const DastCombination* active = self->get_config().get_active_combination();
  if (!active || active->type == DastCombination::FLEX_FORM) return h.result(-1);
  return h.result(self->set_field_weight(index, weight));
}

// ---- DastSession: single session fields, changed

PIE_METHOD(DastSession, set_field_rescales, "Set rescale factors for all fields at once.") {
  int n = 0;
  const int* rescales = h.arg_int_list("rescales", "one rescale percentage per session field", &n);
  if (h.done()) return nullptr;
  if (!per_field(h, "rescales", n, self->get_config().get_num_fields())) return nullptr;
  return h.result(self->get_config().set_field_rescales(rescales));
}

PIE_METHOD(DastSession, set_field_rescale, "Set the quality rescale factor for a field.") {
  const char* name = h.arg_str("field", "session field name");
  int rescale = h.arg_int("rescale", "rescale percentage (100 = no change)");
  if (h.done()) return nullptr;
  return h.result(self->get_config().set_field_rescale(name, rescale));
}

PIE_METHOD(DastSession, set_free_search_rescale,
           "Set the rescale factor for free-search within a field.") {
  const char* name = h.arg_str("field", "session field name");
  const char* fs = h.arg_str("free_search_field", "base field of the free-search field");
  int rescale = h.arg_int("rescale", "rescale percentage");
  if (h.done()) return nullptr;
  return h.result(self->get_config().set_fs_rescale(name, fs, rescale));
}

PIE_METHOD(DastSession, set_field_shape,
           "Set the quality shape function for a field.\nShape controls how quality scores are "
           "transformed (e.g., LINEAR, SQUARE, LOG).\nThe shapes are those of TeraRescale: "
           "IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT, CUSTOM, RESCALE.") {
  const char* name = h.arg_str("field", "session field name");
  const char* shape = h.arg_str("shape", "shape name");
  if (h.done()) return nullptr;
  return h.result(self->set_field_shape(name, shape));
}

PIE_METHOD(DastSession, set_free_search_shape,
           "Set the quality shape for free-search within a field.") {
  const char* name = h.arg_str("field", "session field name");
  const char* fs = h.arg_str("free_search_field", "base field of the free-search field");
  const char* shape = h.arg_str("shape", "shape name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().set_fs_shape(name, fs, shape));
}

PIE_METHOD(DastSession, set_field_penalty, "Set a quality penalty for a field.") {
  const char* name = h.arg_str("field", "session field name");
  int penalty = h.arg_int("penalty", "quality penalty");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->set_field_penalty(name, penalty));
}

PIE_METHOD(DastSession, set_field_def_value, "Set the default value for a field.") {
  const char* name = h.arg_str("field", "session field name");
  int value = h.arg_int("value", "default quality (its low 16 bits, signed)");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->set_field_def_value(name, static_cast<int16_t>(value)));
}

PIE_METHOD(DastSession, set_field_force_exact,
           "Force exact matching for a field (disable approximate matching).") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->set_field_force_exact(name));
}

PIE_METHOD(DastSession, clear_field_force_exact,
           "Clear the force-exact flag for a field (allow approximate matching).") {
  const char* name = h.arg_str("field_name", "session field name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().clear_field_force_exact(name));
}

PIE_METHOD(DastSession, inhibit_select,
           "Inhibit selection of a field (prevent user from selecting values).") {
  const char* name = h.arg_str("field_name", "session field name");
  int value = h.opt_int("value", 1, "1 to inhibit, 0 to allow");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->get_config().inhibit_select(name, value));
}

PIE_METHOD(DastSession, use_display, "Enable or disable display transformations for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  int value = h.opt_int("value", 1, "1 to enable, 0 to disable");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->get_config().use_display(name, value));
}

PIE_METHOD(DastSession, set_alias_display, "Set how aliases are displayed for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  long display = h.arg_enum(&AliasDisplay_enum, "display", "alias display mode");
  if (h.done()) return nullptr;
  return h.result(self->set_alias_display(name, static_cast<int>(display)));
}

PIE_METHOD(DastSession, set_query_transform,
           "Set a transformation to apply to query strings for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  const char* spec = h.arg_str("transform", "transform name and arguments");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->set_query_transform(name, TeraTransform::factory(spec)));
}

PIE_METHOD(DastSession, set_result_transform,
           "Set a transformation to apply to result strings for a field.") {
  const char* name = h.arg_str("field_name", "session field name");
  const char* spec = h.arg_str("transform", "transform name and arguments");
  if (h.done()) return nullptr;
  if (!known_field(self, name)) return h.result(-1);
  return h.result(self->set_result_transform(name, TeraTransform::factory(spec)));
}

// ---- DastSession: session-wide settings

PIE_METHOD(DastSession, set_abstraction, "Set fields to use for result abstraction/grouping.") {
  int n = 0;
  const char** names = h.arg_str_list("fieldnames", "session field names", &n);
  if (h.done()) return nullptr;
  if (!pie_no_none(names, n, "fieldnames")) return nullptr;
  if (n > 255)
    return PyErr_Format(PyExc_ValueError, "%s: %d field names, at most 255", h.name, n), nullptr;
  return h.result(self->set_abstraction(n, names));
}

PIE_METHOD(DastSession, set_sort_order, "Set the sort order for results.") {
  const char* order = h.arg_str("order", "sort order: field[:mode] items joined by '|'");
  if (h.done()) return nullptr;
  return h.result(self->set_sort_order(order));
}

PIE_METHOD(DastSession, set_logic,
           "Set the logic that combines the session fields' results (parsed strictly; a\n"
           "refused logic keeps the previous one and raises).\n"
           "Syntax: field names (as given to add_session_field) joined by an operator per\n"
           "group: a&b all must match (AND), a|b either (OR), a:b a PLUS group, which\n"
           "tolerates a failing field (every field counts that matches); !a negates the one\n"
           "operand after it; parentheses group, one operator per group. The whole string\n"
           "is an AND group, so an outermost OR or PLUS needs its own parentheses:\n"
           "((a|b)) or ((a:b:c)); \"a+b\" is one field named \"a+b\".\n"
           "Example: session.set_logic(\"(last&(first:city))\") - the last name must match,\n"
           "first name and city add to the quality where they match.") {
  const char* logic = h.arg_str("logic_string", "logic expression");
  if (h.done()) return nullptr;
  return h.result(self->set_logic(logic, rep()));
}

PIE_METHOD(DastSession, set_abstraction_level, "Set the abstraction level for result grouping.") {
  const char* name = h.opt_str("name", nullptr, "abstraction level name");
  if (h.done()) return nullptr;
  return h.result(self->set_abstraction_level(name));
}

PIE_METHOD(DastSession, set_run_time, "Set the maximum allowed runtime for queries.") {
  int value = h.arg_int("value", "runtime limit in milliseconds");
  if (h.done()) return nullptr;
  return h.result(self->set_run_time(value));
}

PIE_METHOD(DastSession, set_auto,
           "Enable or disable auto mode (automatic suggestion generation).") {
  h.raise_on_error = false;
  int value = h.arg_int("value", "1 for auto mode, 0 for manual");
  if (h.done()) return nullptr;
  return h.result(self->get_config().auto_session = value);
}

PIE_METHOD(DastSession, set_result_type, "Select result components to display.") {
  int type = h.arg_int("type", "Combination of RESULT_STRINGS, RESULT_QUALITIES, RESULT_CANDS");
  if (h.done()) return nullptr;
  return h.result(self->set_result_type(type));
}

PIE_METHOD(DastSession, set_script_function, "Set the scripting function name for custom logic.") {
  const char* function = h.arg_str("function", "scripting function name");
  if (h.done()) return nullptr;
  return h.result(self->get_config().set_script_function(function));
}

// ---- DastSession: timer

PIE_METHOD(DastSession, get_usable_time, "Returns the usable time in ms") {
  if (h.done()) return nullptr;
  return h.result(self->get_usable_time());
}

PIE_METHOD(DastSession, get_remaining_time, "Returns the absolute remaining time in ms") {
  if (h.done()) return nullptr;
  return h.result(self->get_remaining_time());
}

PIE_METHOD(DastSession, is_timer_running,
           "Returns true (1) if the internal timer within the session is running") {
  if (h.done()) return nullptr;
  return h.result(self->is_timer_running() ? 1 : 0);
}

// ---- DastSession: record rows

PIE_METHOD(DastSession, get_row, "Get specific rows/records from a result set.") {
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
  if (end >= 0 && start > end)
    return PyErr_Format(PyExc_ValueError, "%s: start %d beyond end %d", h.name, start, end),
           nullptr;
  return hand_out(h,
                  self->get_row(list, keys, start, end, reverse != 0, get_sort_mode(abstr), rep()));
}

// ---- the types and enumerations of these settings

bool pie_fill_session_settings(PyObject* dast) {
  if (!pie_add_types(
          dast, {{&pie_init_DareFlexConfig,
                  "A view of the free-form configuration of a session's control field (made by "
                  "get_flex_config); it owns nothing, has no methods and ends with the "
                  "session's reconfiguration."}}))
    return false;
  for (PieEnum* e : {&AliasDisplay_enum, &ResultDisplay_enum})
    if (e->alive("plpie.dast") < 0 || PyModule_AddObjectRef(dast, e->name, e->cls) < 0)
      return false;
  return true;
}
