// Session results from Python: `DastResult` holds the kernel result of a session command (or one
// filled by hand), `DastStatus`, `DastCandidate` and `DastSuggestion` are the views of its field
// statuses, field candidates and suggestions that its methods hand out, one new Python object
// per call; `DareMultiQuery` is the multi-field query of the session commands.
//
// A view holds its result and one epoch of the result: the suggestion list has one, every
// field's candidate list one of its own, and the statuses one that never moves (the status array
// lives as long as the result). Every operation that frees, moves or reorders the entries of a
// list bumps that list's epoch first, and `delete` (or a join that consumes the result) kills the
// result's token, so a stale view is refused before it reads anything.

#include <Python.h>

#include <climits>
#include <cstdint>

#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"

namespace {

// The epochs of a result's views: statuses, suggestions, then one per field's candidates.
constexpr int kStatuses = 0;
constexpr int kSuggs = 1;
constexpr int kCands = 2;

PieObject* as_pie(PyObject* object) {
  return reinterpret_cast<PieObject*>(object);
}

// A negative field stands for the focus field. Every call that works on a field checks it here
// first: a result of 0 fields has its focus field 0 outside its fields.
int focus(const DastResult* result, int field) {
  return field < 0 ? result->get_alt_field() : field;
}

bool has_field(const DastResult* result, int field) {
  return field >= 0 && field < result->get_num_fields();
}

void suggs_moved(PyObject* py_result) {
  pie_bump_epoch(as_pie(py_result), kSuggs);
}

// A field outside the result has no views.
void cands_moved(PyObject* py_result, const DastResult* result, int field) {
  if (has_field(result, field)) pie_bump_epoch(as_pie(py_result), kCands + field);
}

void all_moved(PyObject* py_result, const DastResult* result) {
  suggs_moved(py_result);
  for (int f = 0; f < result->get_num_fields(); ++f) cands_moved(py_result, result, f);
}

// A count the kernel adds to `have` and allocates: refused (-1, as the kernel refuses a negative
// count) when the sum leaves the int range.
bool fits_growth(long long have, long long num) {
  return num >= 0 && have + num <= INT_MAX;
}

// concat and merge: `other` joins this result and the kernel deletes it. The field counts are
// compared first and `other` is taken from its Python object only then, so a refused join leaves
// it whole and owned; a result never joins itself, and a borrowed one is not ours to consume.
PyObject* join(PieHandle& h, DastResult* self, PyObject* py_self, DastResult* other,
               int (DastResult::*op)(DastResult*)) {
  PieObject* wrapper = as_pie(h.last_object);
  if (other == self)
    return PyErr_Format(PyExc_ValueError, "%s: a result cannot join itself", h.name), nullptr;
  if (!wrapper->destructor)
    return PyErr_Format(PyExc_TypeError,
                        "Expected an owned DastResult for argument 'other' at position 1"),
           nullptr;
  if (other->get_num_fields() != self->get_num_fields()) return h.result(-1);
  pie_give_away(wrapper);  // its views die with its token
  all_moved(py_self, self);
  return h.result((self->*op)(other));
}

// The candidate argument of `set_rep` and `set_quality`: a live view of this very result, since
// its new string goes into this result's store.
bool own_candidate(PieHandle& h, PyObject* py_self) {
  if (as_pie(h.last_object)->owner == py_self) return true;
  PyErr_Format(PyExc_ValueError, "%s: argument 'cand' is not a candidate of this result", h.name);
  return false;
}

}  // namespace

// ---- DareMultiQuery

PIE_TYPE(DareMultiQuery, DareMultiQuery, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DareMultiQuery);

PIE_CONSTRUCTOR(DareMultiQuery, "Create a multi-field query container.") {
  int num_fields = h.arg_int("num_fields", "number of session fields");
  if (h.done()) return nullptr;
  // A session has at most as many fields as a result holds.
  if (num_fields < 0 || num_fields > DastResult::kMaxFields)
    return PyErr_Format(PyExc_ValueError, "DareMultiQuery: num_fields %d lies outside 0 to %d",
                        num_fields, DastResult::kMaxFields),
           nullptr;
  return new DareMultiQuery(num_fields);
}

PIE_DELETE(DareMultiQuery)

PIE_METHOD(DareMultiQuery, get_num_fields, "Get number of fields in this query object.") {
  if (h.done()) return nullptr;
  return h.result(self->size());
}

PIE_METHOD(DareMultiQuery, get_query, "Get query string for a field index.") {
  h.raise_on_error = false;
  int field_num = h.arg_int("field_num", "field index");
  if (h.done()) return nullptr;
  return h.result(self->get_query(field_num));
}

PIE_METHOD(DareMultiQuery, get_mode, "Get call mode for a field index.") {
  h.raise_on_error = false;
  int field_num = h.arg_int("field_num", "field index");
  if (h.done()) return nullptr;
  return h.result(self->get_mode(field_num));
}

PIE_METHOD(DareMultiQuery, set_query, "Set query string for a field index.") {
  h.raise_on_error = false;
  int field_num = h.arg_int("field_num", "field index");
  const char* query = h.arg_str("query", "query string");
  if (h.done()) return nullptr;
  return h.result(self->set_query(field_num, query));
}

PIE_METHOD(DareMultiQuery, set_mode, "Set call mode for a field index.") {
  h.raise_on_error = false;
  int field_num = h.arg_int("field_num", "field index");
  long mode = h.arg_enum(&CallMode_enum, "mode", "call mode enum value");
  if (h.done()) return nullptr;
  // The kernel refuses any int that is no call mode; a long beyond int must not wrap into one.
  if (mode < INT_MIN || mode > INT_MAX) return h.result(-1);
  return h.result(self->set_mode(field_num, static_cast<int>(mode)));
}

// ---- DastCandidate

PIE_TYPE(DastCandidate, DastCandidate, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastCandidate);

PIE_METHOD(DastCandidate, get_rep, "Returns the string representation of the candidate.") {
  if (h.done()) return nullptr;
  return h.result(self->rep);
}

PIE_METHOD(DastCandidate, get_quality, "Returns the quality value of the candidate (0-255).") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_quality());
}

PIE_METHOD(DastCandidate, get_status, "Returns the status flags of the candidate.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_status());
}

// Hit counts and statuses are values: -1 (unknown hits) is returned, not raised.
PIE_METHOD(DastCandidate, get_num_hits,
           "Returns the number of hits/occurrences for this candidate.\nAn unknown count reads "
           "as -1.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_num_hits());
}

PIE_METHOD(DastCandidate, set_num_hits,
           "Sets the number of hits/occurrences for this candidate.\nReturns the count stored; "
           "-1 stands for unknown.") {
  h.raise_on_error = false;
  int n = h.arg_int("n", "Number of hits");
  if (h.done()) return nullptr;
  self->num_hits = n;
  return h.result(n);
}

PIE_METHOD(DastCandidate, set_status,
           "Sets the status flags of the candidate.\nReturns the status stored.") {
  h.raise_on_error = false;
  int stat = h.arg_int("stat", "Status flags");
  if (h.done()) return nullptr;
  self->status = stat;
  return h.result(stat);
}

// ---- DastResult

PIE_TYPE(DastResult, DastResult, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DastResult);

PIE_CONSTRUCTOR(DastResult, "Creates a new search result structure for multi-field queries.") {
  int num_fields = h.arg_int("num_fields", "Number of query fields");
  if (h.done()) return nullptr;
  // The count is one byte: taken modulo 256, as documented.
  return new DastResult(num_fields & 0xFF, 0, 255, 2147483647);
}

PIE_DELETE(DastResult)

PIE_METHOD(DastResult, get_size_context, "Returns the size of the context for suggestions.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_size_context());
}

PIE_METHOD(DastResult, set_size_context, "Sets the size of the context for suggestions.") {
  int size = h.arg_int("size", "Context size");
  if (h.done()) return nullptr;
  self->set_size_context(size);
  return h.result(0);
}

PIE_METHOD(DastResult, get_num_fields, "Returns the number of fields in the query.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_fields());
}

PIE_METHOD(DastResult, get_num_alts,
           "Returns the total number of alternatives (candidates) across all fields.\nIt counts "
           "the candidates of the focus field only (get_num_alts_field reads any field).") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_alts(self->get_alt_field()));
}

PIE_METHOD(DastResult, get_num_alts_field,
           "Returns the number of alternatives for a specific field.") {
  int field = h.arg_int("field", "Field index");
  if (h.done()) return nullptr;
  return h.result(self->get_num_alts(field));
}

PIE_METHOD(DastResult, get_num_suggs, "Returns the number of suggestions (complete records).") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_suggs());
}

PIE_METHOD(DastResult, get_max_suggs,
           "Returns the maximum number of suggestions allowed.\nIt is the suggestion total: what "
           "the command could deliver, more than get_num_suggs() after a paged command.") {
  if (h.done()) return nullptr;
  return h.result(self->get_max_suggs());
}

PIE_METHOD(DastResult, get_curr_field, "Returns the index of the current focus field.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_alt_field());
}

PIE_METHOD(DastResult, can_undo, "Returns whether undo is available.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_can_undo());
}

PIE_METHOD(DastResult, can_redo, "Returns whether redo is available.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_can_redo());
}

PIE_METHOD(DastResult, get_category,
           "Returns the result category (e.g., match quality classification).") {
  h.raise_on_error = false;  // set_category stores any int
  if (h.done()) return nullptr;
  return h.result(self->get_category());
}

PIE_METHOD(DastResult, get_rule, "Returns the name of the rule that was applied.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  // The kernel reads an absent rule as "".
  const char* rule = self->get_rule();
  return h.result(*rule ? rule : nullptr);
}

PIE_METHOD(DastResult, get_reason, "Returns the reason or explanation for the result.") {
  if (h.done()) return nullptr;
  return h.result(self->get_reason());
}

PIE_METHOD(DastResult, get_field_status, "Returns the status object for a specific field.") {
  int field = h.arg_int("field", "Field index");
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_field_status(field), py_self, kStatuses);
}

PIE_METHOD(DastResult, get_alt,
           "Returns the alternative candidate at the specified rank for the focus field.") {
  h.raise_on_error = false;
  int rank = h.arg_int("rank", "Zero-based rank position");
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_alt(rank), py_self, kCands + self->get_alt_field());
}

PIE_METHOD(DastResult, get_alt_field,
           "Returns the alternative candidate at the specified rank for a specific field.") {
  int field = h.arg_int("field", "Field index");
  int rank = h.arg_int("rank", "Zero-based rank position");
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_alt(field, rank), py_self, kCands + field);
}

PIE_METHOD(DastResult, get_sugg, "Returns the suggestion at the specified rank.") {
  h.raise_on_error = false;
  int rank = h.arg_int("rank", "Zero-based rank position");
  if (h.done()) return nullptr;
  return h.wrap_view(self->get_sugg(rank), py_self, kSuggs);
}

PIE_METHOD(DastResult, concat,
           "Appends the candidates and suggestions of another result to this result.\nThe other "
           "result is deleted.\nA result of another field count is refused and stays as it was.") {
  DastResult* other = h.arg_obj<DastResult>(
      "other", "Result to concatenate and delete (will be detached from Python object)", false);
  if (h.done()) return nullptr;
  return join(h, self, py_self, other, &DastResult::concat);
}

PIE_METHOD(DastResult, merge,
           "Merges another result into this one, combining candidates and suggestions.\nThe other "
           "result is deleted; one of another field count is refused and stays as it was.") {
  DastResult* other = h.arg_obj<DastResult>(
      "other", "Result to merge (will be detached from Python object)", false);
  if (h.done()) return nullptr;
  return join(h, self, py_self, other, &DastResult::merge);
}

PIE_METHOD(DastResult, resort, "Re-sorts the suggestions by quality.") {
  if (h.done()) return nullptr;
  all_moved(py_self, self);
  return h.result(self->resort());
}

PIE_METHOD(DastResult, cut, "Removes all suggestions after the specified rank.") {
  int rank = h.arg_int("rank", "Rank threshold (keep 0 to rank-1)");
  if (h.done()) return nullptr;
  suggs_moved(py_self);
  return h.result(self->cut(rank));
}

PIE_METHOD(DastResult, cut_cands, "Removes all candidates after the specified rank for a field.") {
  int field = h.arg_int("field", "Field index");
  int rank = h.arg_int("rank", "Rank threshold (keep 0 to rank-1)");
  if (h.done()) return nullptr;
  cands_moved(py_self, self, field);
  static_cast<void>(self->cut_cands(field, rank));
  return h.result(0);
}

PIE_METHOD(DastResult, remove_cand,
           "Removes the candidate at the specified rank from the focus field.") {
  h.raise_on_error = false;
  int rank = h.arg_int("rank", "Zero-based rank position");
  if (h.done()) return nullptr;
  if (!has_field(self, self->get_alt_field())) return h.result(-1);
  cands_moved(py_self, self, self->get_alt_field());
  return h.result(self->remove_cand(rank));
}

PIE_METHOD(DastResult, sum_alt_hits, "Sums up the hit counts of all alternatives for a field.") {
  int field = h.arg_int("field", "Field index (negative: the focus field)");
  if (h.done()) return nullptr;
  if (!has_field(self, focus(self, field))) return h.result(-1);
  return h.result(self->sum_alt_hits(field));
}

PIE_METHOD(DastResult, remove_sugg, "Removes the suggestion at the specified rank.") {
  h.raise_on_error = false;
  int rank = h.arg_int("rank", "Zero-based rank position");
  if (h.done()) return nullptr;
  suggs_moved(py_self);
  return h.result(self->remove_sugg(rank));
}

PIE_METHOD(DastResult, add_focus_cands, "Adds empty candidate slots to the focus field.") {
  h.raise_on_error = false;
  int num = h.arg_int("num", "Number of candidates to add");
  if (h.done()) return nullptr;
  if (!has_field(self, self->get_alt_field()) ||
      !fits_growth(self->get_num_alts(self->get_alt_field()), num))
    return h.result(-1);
  cands_moved(py_self, self, self->get_alt_field());
  return h.result(self->add_cands(num));
}

PIE_METHOD(DastResult, add_cands, "Adds empty candidate slots to a specific field.") {
  int field = h.arg_int("field", "Field index");
  int num = h.arg_int("num", "Number of candidates to add");
  if (h.done()) return nullptr;
  // A negative field is no field here: the kernel would take it for the focus field.
  if (!has_field(self, field) || !fits_growth(self->get_num_alts(field), num)) return h.result(-1);
  cands_moved(py_self, self, field);
  return h.result(self->add_cands(field, num));
}

PIE_METHOD(DastResult, add_suggs, "Adds empty suggestion slots.") {
  int num = h.arg_int("num", "Number of suggestions to add");
  int position = h.opt_int("position", -1, "Insert position (-1 = append at end)");
  if (h.done()) return nullptr;
  int held = self->get_num_suggs();
  if (!fits_growth(position > held ? position : held, num)) return h.result(-1);
  suggs_moved(py_self);
  return h.result(self->add_suggs(num, position));
}

PIE_METHOD(DastResult, filter,
           "Filters candidates by keeping only those matching the string.\nIt removes the "
           "suggestions whose string in the field equals the string (a suggestion without one "
           "there counts as having the empty string) and keeps every other.") {
  int field = h.arg_int("field", "Field index");
  const char* string = h.arg_str("string", "String of the suggestions to remove");
  if (h.done()) return nullptr;
  if (!has_field(self, field)) return h.result(-1);
  suggs_moved(py_self);
  return h.result(self->filter(field, string));
}

PIE_METHOD(DastResult, shuffle_suggs,
           "Moves a range of suggestions to a new position.\nIt puts the suggestions from `from` "
           "up to but excluding `to` in a random order and returns their number.") {
  int from = h.arg_int("from", "Start index of range to move");
  int to = h.arg_int("to", "Target position");
  if (h.done()) return nullptr;
  long long span = static_cast<long long>(to) - from;
  if (span <= 1) return h.result(span);  // nothing to shuffle
  if (from < 0 || to > self->get_num_suggs()) return h.result(-1);
  suggs_moved(py_self);
  return h.result(self->shuffle_suggs(from, to));
}

PIE_METHOD(DastResult, swap_suggs, "Swaps two suggestions by their rank positions.") {
  int first = h.arg_int("first", "First suggestion rank");
  int second = h.arg_int("second", "Second suggestion rank");
  if (h.done()) return nullptr;
  suggs_moved(py_self);
  return h.result(self->swap_suggs(first, second));
}

PIE_METHOD(DastResult, move_sugg, "Moves a suggestion from one position to another.") {
  int oldpos = h.arg_int("oldpos", "Current position");
  int newpos = h.arg_int("newpos", "Target position");
  if (h.done()) return nullptr;
  suggs_moved(py_self);
  return h.result(self->move_sugg(oldpos, newpos));
}

PIE_METHOD(DastResult, set_rep, "Sets the string representation of a candidate.") {
  DastCandidate* cand = h.arg_obj<DastCandidate>("cand", "Candidate to modify", false);
  const char* new_rep = h.arg_str("new_rep", "New string representation");
  if (h.done()) return nullptr;
  if (!own_candidate(h, py_self)) return nullptr;
  self->set_rep(cand, new_rep);
  return h.result(0);
}

PIE_METHOD(DastResult, set_quality, "Sets the quality value of a candidate.") {
  DastCandidate* cand = h.arg_obj<DastCandidate>("cand", "Candidate to modify", false);
  int new_qual = h.arg_int("new_qual", "New quality value (0-255)");
  if (h.done()) return nullptr;
  if (!own_candidate(h, py_self)) return nullptr;
  self->set_quality(cand, new_qual & 0xFF);  // one byte, as documented
  return h.result(0);
}

PIE_METHOD(DastResult, dedup_cands, "Removes duplicate candidates from a field.") {
  int field = h.arg_int("field", "Field index (negative: the focus field)");
  if (h.done()) return nullptr;
  if (!has_field(self, focus(self, field))) return h.result(-1);
  cands_moved(py_self, self, focus(self, field));
  return h.result(self->dedup_cands(field));
}

PIE_METHOD(DastResult, dedup_suggs, "Removes duplicate suggestions based on a field.") {
  int field = h.arg_int("field", "Field index to check for duplicates (negative: the focus field)");
  if (h.done()) return nullptr;
  if (!has_field(self, focus(self, field))) return h.result(-1);
  suggs_moved(py_self);
  return h.result(self->dedup_suggs(field));
}

PIE_METHOD(DastResult, group_suggs, "Groups suggestions by the values in a specific field.") {
  int field = h.arg_int("field", "Field index (negative: the focus field)");
  if (h.done()) return nullptr;
  if (!has_field(self, focus(self, field))) return h.result(-1);
  suggs_moved(py_self);
  return h.result(self->group_suggs(field));
}

PIE_METHOD(DastResult, set_category, "Sets the result category.") {
  int category = h.arg_int("category", "Category value");
  if (h.done()) return nullptr;
  self->set_category(category);
  return h.result(0);
}

PIE_METHOD(DastResult, set_reason, "Sets the reason or explanation for the result.") {
  const char* reason = h.arg_str("reason", "Reason text");
  if (h.done()) return nullptr;
  self->set_reason(reason);
  return h.result(0);
}

PIE_METHOD(DastResult, set_rule, "Sets the name of the rule that produced this result.") {
  const char* rule = h.arg_str("rule", "Rule name");
  if (h.done()) return nullptr;
  self->set_rule(rule);
  return h.result(0);
}

// ---- DastStatus

PIE_TYPE(DastStatus, DastStatus, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastStatus);

PIE_METHOD(DastStatus, best_cand,
           "Returns the best (highest quality) candidate.\nIt returns the quality (0-255) of the "
           "field's best candidate, not a candidate.") {
  if (h.done()) return nullptr;
  return h.result(self->get_best_qual());
}

PIE_METHOD(DastStatus, get_string, "Returns the query string for this field.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->string);
}

PIE_METHOD(DastStatus, get_status, "Returns the status flags.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_status());
}

PIE_METHOD(DastStatus, get_mode,
           "Returns the search mode as a single-character string.\nDETECT0 to DETECT9 show as "
           "'-' here, while a session's summary codes them '0' to '9'.") {
  if (h.done()) return nullptr;
  const char mode[2] = {pie_mode_char(static_cast<uint8_t>(self->get_mode())), '\0'};
  return h.result(mode);
}

PIE_METHOD(DastStatus, num_records, "Returns the number of matching records.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->get_num_records()));
}

PIE_METHOD(DastStatus, get_weight, "Returns the weight/importance of this field.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->get_weight()));
}

PIE_METHOD(DastStatus, get_field_name, "Returns the name of this field.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->field_name);
}

// ---- DastSuggestion

PIE_TYPE(DastSuggestion, DastSuggestion, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastSuggestion);

PIE_METHOD(DastSuggestion, get_field_rep,
           "Returns the string representation for a specific field.") {
  int field = h.arg_int("field", "Field index");
  if (h.done()) return nullptr;
  const char* rep = self->get_field(field);
  return h.result(rep ? rep : "");
}

PIE_METHOD(DastSuggestion, get_record_info, "Returns the record-level information string.") {
  if (h.done()) return nullptr;
  const char* info = self->get_record_info();
  return h.result(info ? info : "");
}

PIE_METHOD(DastSuggestion, set_record_info, "Sets the record-level information string.") {
  const char* info = h.arg_str("info", "Information string");
  if (h.done()) return nullptr;
  return h.result(self->set_record_info(info));
}

PIE_METHOD(DastSuggestion, append_record_info, "Appends to the record-level information string.") {
  const char* info = h.arg_str("info", "Information string to append");
  if (h.done()) return nullptr;
  return h.result(self->append_record_info(info));
}

PIE_METHOD(DastSuggestion, get_field_info, "Returns the field-level information string.") {
  int field_idx = h.arg_int("field_idx", "Field index");
  if (h.done()) return nullptr;
  return h.result(self->get_field_info(field_idx));
}

PIE_METHOD(DastSuggestion, set_field_info, "Sets the field-level information string.") {
  int field_idx = h.arg_int("field_idx", "Field index");
  const char* info = h.arg_str("info", "Information string");
  if (h.done()) return nullptr;
  return h.result(self->set_field_info(field_idx, info));
}

PIE_METHOD(DastSuggestion, get_field_quality,
           "Returns the quality value for a specific field.\n-1 when no field quality is set; "
           "an index outside the fields raises ValueError.") {
  h.raise_on_error = false;
  int field_idx = h.arg_int("field_idx", "Field index");
  if (h.done()) return nullptr;
  const DastRecord* record = self->get_record();
  int n = record ? record->get_num_fields() : 0;
  if (field_idx < 0 || field_idx >= n)
    return PyErr_Format(PyExc_ValueError,
                        "DastSuggestion.get_field_quality: field %d lies outside 0 to %d",
                        field_idx, n - 1),
           nullptr;
  return h.result(record->has_qualities() ? record->get_field_quality(field_idx) : -1);
}

PIE_METHOD(DastSuggestion, get_quality, "Returns the overall quality value of the suggestion.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->get_quality());
}

PIE_METHOD(DastSuggestion, get_record_id, "Returns the unique record identifier.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<unsigned>(self->get_record_id()));
}

PIE_METHOD(DastSuggestion, set_rep, "Sets the string representation for a specific field.") {
  int field = h.arg_int("field", "Field index");
  const char* new_rep = h.arg_str("new_rep", "New string representation");
  if (h.done()) return nullptr;
  return h.result(self->set_rep(field, new_rep) < 0 ? -1 : 0);
}

PIE_METHOD(DastSuggestion, set_quality, "Sets the overall quality value of the suggestion.") {
  int qual = h.arg_int("qual", "Quality value (0-255)");
  if (h.done()) return nullptr;
  return h.result(self->set_quality(qual));
}

PIE_METHOD(DastSuggestion, set_field_quality, "Sets the quality value for a specific field.") {
  int field = h.arg_int("field", "Field index");
  int qual = h.arg_int("qual", "Quality value (0-255)");
  if (h.done()) return nullptr;
  return h.result(self->set_field_quality(field, qual));
}

PIE_METHOD(DastSuggestion, copy, "Copies the content from another suggestion.") {
  const DastSuggestion* source =
      h.arg_obj<DastSuggestion>("source", "Source suggestion to copy from", false);
  if (h.done()) return nullptr;
  return h.result(self->copy(source));
}
