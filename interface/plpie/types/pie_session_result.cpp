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

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_rows.h"
#include "interface/plpie/types/pie_dast.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/frame/dast_options.h"

namespace {

// The epochs of a result's views: statuses, suggestions, then one per field's candidates.
constexpr int kStatuses = 0;
// One epoch serves the whole suggestion list, so a change to one entry ends the views of all the
// others as well, even those at lower ranks.
constexpr int kSuggs = 1;
// This is a base, not a single epoch: the candidates of field f use `kCands + f`, so field 3 has
// epoch 5. It must stay the highest constant here, because a new epoch numbered above it would
// coincide with that of a field.
constexpr int kCands = 2;

// The cast checks nothing. The object must already be known to be a `PieObject` wrapper, such as
// `py_self` or an argument that the handle has parsed.
PieObject* as_pie(PyObject* object) {
  return reinterpret_cast<PieObject*>(object);
}

// A negative field stands for the focus field. Every call that works on a field checks it here
// first: a result of 0 fields has its focus field 0 outside its fields.
int focus(const DastResult* result, int field) {
  // Only negative values are translated: with focus field 2, -1 gives 2, while 7 comes back as 7
  // even on a result of three fields. The answer therefore still has to pass `has_field` before it
  // is used as an index.
  return field < 0 ? result->get_alt_field() : field;
}

// On a result of 0 fields this is false for every index, the focus field included, and the callers
// count on that to stay away from field data that does not exist.
bool has_field(const DastResult* result, int field) {
  return field >= 0 && field < result->get_num_fields();
}

// The refusal of a call on a field the result does not hold, with the fields it does.
PyObject* no_field(PieHandle& h, const DastResult* result, int field) {
  // `field` should be the index after `focus` has resolved it, so that the message names the field
  // that was looked up. The empty result has its own text because the range would otherwise read
  // "0 to -1".
  const int fields = result->get_num_fields();
  if (fields == 0) return h.refuse(-1, "the result has no fields");
  return h.refuse(-1, "field %d is not a field of the result (0 to %d)", field, fields - 1);
}

// Call this before the kernel changes the list, and after the checks that can still refuse the
// call: a refused call then leaves the caller's suggestion views usable.
void suggs_moved(PyObject* py_result) {
  pie_bump_epoch(as_pie(py_result), kSuggs);
}

// A field outside the result has no views.
void cands_moved(PyObject* py_result, const DastResult* result, int field) {
  // Without the range test an index of -1 would bump epoch 2 - 1 = 1, which belongs to the
  // suggestions, and -2 would bump that of the statuses. A negative field is not resolved to the
  // focus field here, so callers that accept one must pass it through `focus` first.
  if (has_field(result, field)) pie_bump_epoch(as_pie(py_result), kCands + field);
}

// For operations that may touch the suggestions and the candidates together. The status epoch is
// left out, so status views outlive a join or a resort.
void all_moved(PyObject* py_result, const DastResult* result) {
  suggs_moved(py_result);
  for (int f = 0; f < result->get_num_fields(); ++f) cands_moved(py_result, result, f);
}

// A count the kernel adds to `have` and allocates: refused (-1, as the kernel refuses a negative
// count) when the sum leaves the int range.
bool fits_growth(long long have, long long num) {
  // The parameters are `long long` so that the sum of two ints cannot overflow before it is
  // compared: 2147483647 + 1 gives 2147483648 here and is refused. A count of 0 passes.
  return num >= 0 && have + num <= INT_MAX;
}

// The refusal of a count that `fits_growth` refuses, saying which bound it breaks.
PyObject* no_growth(PieHandle& h, long long have, long long num) {
  // The sign is tested first because `fits_growth` refuses a negative count whatever the sum is;
  // the message about the largest count would be wrong for it.
  if (num < 0) return h.refuse(-1, "a count of %lld is negative", num);
  return h.refuse(-1, "%lld more beside %lld would pass the largest count, %d", num, have, INT_MAX);
}

// concat and merge: `other` joins this result and the kernel deletes it. The field counts are
// compared first and `other` is taken from its Python object only then, so a refused join leaves
// it whole and owned; a result never joins itself, and a borrowed one is not ours to consume.
PyObject* join(PieHandle& h, DastResult* self, PyObject* py_self, DastResult* other,
               int (DastResult::*op)(DastResult*)) {
  // The wrapper is taken from the handle, not from a parameter, so `other` must be the last object
  // argument the caller has parsed. Parsing another object after it would make the ownership test
  // below look at the wrong wrapper.
  PieObject* wrapper = as_pie(h.last_object);
  // The kernel pointers are compared, not the Python objects, so the same result reached through
  // two wrappers is caught too. Going on would have the kernel delete the very result it is
  // joining into.
  if (other == self)
    return PyErr_Format(PyExc_ValueError, "%s: a result cannot join itself", h.name), nullptr;
  // A wrapper without a destructor does not own its kernel object. Since the kernel deletes
  // `other`, consuming a borrowed result would leave its real owner with a dangling pointer.
  if (!wrapper->destructor)
    return PyErr_Format(PyExc_TypeError,
                        "Expected an owned DastResult for argument 'other' at position 1"),
           nullptr;
  // The last test that can refuse the join. It has to stand before the wrapper gives up the
  // result, since nothing below hands `other` back.
  if (other->get_num_fields() != self->get_num_fields())
    return h.refuse(-1, "a result of %d fields cannot join one of %d", other->get_num_fields(),
                    self->get_num_fields());
  // From here on the Python object no longer owns the result, so it will not delete a second time
  // what the kernel deletes during the join.
  pie_give_away(wrapper);  // its views die with its token
  // Done before the kernel call, as the join can reallocate or reorder the lists of this result;
  // views taken earlier would otherwise point at entries that have moved.
  all_moved(py_self, self);
  // `op` is `DastResult::concat` or `DastResult::merge`, chosen by the calling method. The kernel
  // deletes `other` in this call, so the pointer must not be used afterwards.
  return h.result((self->*op)(other));
}

// The candidate argument of `set_rep` and `set_quality`: a live view of this very result, since
// its new string goes into this result's store.
bool own_candidate(PieHandle& h, PyObject* py_self) {
  // The owner is compared by identity with `py_self`, so a candidate of another result is refused
  // even if its content is equal. The test reads `h.last_object`, which means the candidate must
  // be the last object argument parsed. On false the Python error is already set and the caller
  // only has to return `nullptr`.
  if (as_pie(h.last_object)->owner == py_self) return true;
  PyErr_Format(PyExc_ValueError, "%s: argument 'cand' is not a candidate of this result", h.name);
  return false;
}

}  // namespace

// ---- DareMultiQuery

PIE_TYPE(DareMultiQuery, DareMultiQuery, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DareMultiQuery);

// A count outside the range raises ValueError here, whereas the `DastResult` constructor wraps its
// count into one byte. 0 is accepted and gives a query without fields.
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

// Defines the `delete` that the table of this type names with `PIE_HAND_ROW`. The view types have
// no such row, because their entries belong to a result.
PIE_TABLE_DELETE(DareMultiQuery)

// ---- DastCandidate

PIE_TYPE(DastCandidate, DastCandidate, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastCandidate);

// ---- DastResult

PIE_TYPE(DastResult, DastResult, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(DastResult);

PIE_CONSTRUCTOR(DastResult, "Creates a new search result structure for multi-field queries.") {
  // No count is refused: 258 gives 258 & 0xFF = 2 fields, 256 gives 0 and -1 gives 255. Callers
  // that need the exact number can read it back with `get_num_fields`.
  int num_fields = h.arg_int("num_fields", "Number of query fields");
  if (h.done()) return nullptr;
  // The count is one byte: taken modulo 256, as documented.
  return new DastResult(num_fields & 0xFF, 0, 255, 2147483647);
}

PIE_TABLE_DELETE(DastResult)

PIE_TABLE_METHOD(DastResult, get_category,
                 "Returns the result category (e.g., match quality classification).") {
  // Declares, before the arguments are closed with `done`, that the answer is a plain value. A
  // stored category of -1 is then returned as -1 and not taken for a failure code.
  h.answers(kPieValue);  // set_category stores any int
  if (h.done()) return nullptr;
  return h.result(self->get_category());
}

PIE_TABLE_METHOD(
    DastResult, concat,
    "Appends the candidates and suggestions of another result to this result.\nThe other "
    "result is deleted.\nA result of another field count is refused and stays as it was.") {
  DastResult* other = h.arg_obj<DastResult>(
      "other", "Result to concatenate and delete (will be detached from Python object)", false);
  if (h.done()) return nullptr;
  // All checks on `other` are made in `join`. Once it returns, `other` may have been deleted, so
  // nothing may be done with the pointer after this call.
  return join(h, self, py_self, other, &DastResult::concat);
}

PIE_TABLE_METHOD(
    DastResult, merge,
    "Merges another result into this one, combining candidates and suggestions.\nThe other "
    "result is deleted; one of another field count is refused and stays as it was.") {
  DastResult* other = h.arg_obj<DastResult>(
      "other", "Result to merge (will be detached from Python object)", false);
  if (h.done()) return nullptr;
  // The same path as `concat` with the other kernel operation: the two share one set of ownership
  // and field count rules, and a change to `join` affects both.
  return join(h, self, py_self, other, &DastResult::merge);
}

PIE_TABLE_METHOD(DastResult, add_suggs, "Adds empty suggestion slots.") {
  int num = h.arg_int("num", "Number of suggestions to add");
  int position = h.opt_int("position", -1, "Insert position (-1 = append at end)");
  if (h.done()) return nullptr;
  int held = self->get_num_suggs();
  // A position past the end counts as if the list already reached that far. With 3 suggestions
  // held, `num` 2 and `position` 10, the sum tested is 10 + 2 = 12; with `position` -1 it is 3 + 2
  // = 5. Testing only the held count would miss a large position whose sum leaves the int range.
  const int have = position > held ? position : held;
  if (!fits_growth(have, num)) return no_growth(h, have, num);
  // Ended only once the count has been accepted, and before the kernel grows the list, which may
  // move the entries that existing views point at.
  suggs_moved(py_self);
  return h.result(self->add_suggs(num, position));
}

PIE_TABLE_METHOD(
    DastResult, shuffle_suggs,
    "Moves a range of suggestions to a new position.\nIt puts the suggestions from `from` "
    "up to but excluding `to` in a random order and returns their number.") {
  int from = h.arg_int("from", "Start index of range to move");
  int to = h.arg_int("to", "Target position");
  if (h.done()) return nullptr;
  // Widened before the subtraction, as the difference of two ints may not fit an int: from -1 to
  // 2147483647 the span is 2147483648.
  long long span = static_cast<long long>(to) - from;
  // The kernel's code of a reversed range is its negative length.
  if (span < 0) return h.refuse(span, "the range ends at %d before it starts at %d", to, from);
  // A span of 0 or 1 is answered with its own length before the bounds are looked at and before
  // the epoch moves, so such a call leaves all suggestion views alive.
  if (span <= 1) return h.result(span);  // nothing to shuffle
  // `to` is exclusive and may therefore equal the number of suggestions: with 5 held, 2 to 5 is
  // accepted and covers ranks 2, 3 and 4, while 2 to 6 is refused.
  if (from < 0 || to > self->get_num_suggs())
    return h.refuse(-1, "the range %d to %d is not within the %d suggestions", from, to,
                    self->get_num_suggs());
  suggs_moved(py_self);
  return h.result(self->shuffle_suggs(from, to));
}

PIE_TABLE_METHOD(DastResult, set_rep, "Sets the string representation of a candidate.") {
  DastCandidate* cand = h.arg_obj<DastCandidate>("cand", "Candidate to modify", false);
  const char* new_rep = h.arg_str("new_rep", "New string representation");
  if (h.done()) return nullptr;
  // This works although the string is parsed after the candidate, because `h.last_object` follows
  // object arguments and a string is not one. An additional object argument would have to be
  // parsed before `cand`.
  if (!own_candidate(h, py_self)) return nullptr;
  // The candidate keeps its place in the list, so no epoch is bumped and the caller's view remains
  // usable after the call.
  self->set_rep(cand, new_rep);
  return h.result(0);
}

PIE_TABLE_METHOD(DastResult, set_quality, "Sets the quality value of a candidate.") {
  DastCandidate* cand = h.arg_obj<DastCandidate>("cand", "Candidate to modify", false);
  int new_qual = h.arg_int("new_qual", "New quality value (0-255)");
  if (h.done()) return nullptr;
  if (!own_candidate(h, py_self)) return nullptr;
  // The mask wraps instead of clamping: 300 is stored as 44, 256 as 0 and -1 as 255.
  self->set_quality(cand, new_qual & 0xFF);  // one byte, as documented
  return h.result(0);
}

// ---- DastResult: the table of its methods, in their order (the thin ones as rows of
// argument kinds, the kernel call and its answer)

using ResultCall = PieRowCall<DastResult>;

// `c.i(n)`, `c.s(n)` and `c.l(n)` take the position of the argument in `.args`, counted over all
// kinds: in `filter` the string is `c.s(1)` because the field is argument 0. Reordering `.args`
// therefore means renumbering the lambda. `.answer` decides how the reply is read; with
// `kPieValue` a negative number is an ordinary answer, not an error.
constexpr PieRow<DastResult> kResultRows[] = {
    PIE_HAND_ROW(DastResult, delete),
    {.name = "get_size_context",
     .doc = "Returns the size of the context for suggestions.",
     .call = pie_member<&DastResult::get_size_context>,
     .answer = kPieValue},
    {.name = "set_size_context",
     .doc = "Sets the size of the context for suggestions.",
     .args = {pie_int("size", "Context size")},
     .call = [](ResultCall& c) -> PieReply {
       c.self->set_size_context(c.i(0));
       return 0;
     }},
    {.name = "get_num_fields",
     .doc = "Returns the number of fields in the query.",
     .call = pie_member<&DastResult::get_num_fields>},
    {.name = "get_num_alts",
     .doc = "Returns the total number of alternatives (candidates) across all fields.\nIt counts "
            "the candidates of the focus field only (get_num_alts_field reads any field).",
     .call = [](ResultCall& c) -> PieReply {
       return c.self->get_num_alts(c.self->get_alt_field());
     }},
    {.name = "get_num_alts_field",
     .doc = "Returns the number of alternatives for a specific field.",
     .args = {pie_int("field", "Field index")},
     .call = pie_member<&DastResult::get_num_alts>},
    {.name = "get_num_suggs",
     .doc = "Returns the number of suggestions (complete records).",
     .call = pie_member<&DastResult::get_num_suggs>},
    {.name = "get_max_suggs",
     .doc = "Returns the maximum number of suggestions allowed.\nIt is the suggestion total: what "
            "the command could deliver, more than get_num_suggs() after a paged command.",
     .call = pie_member<&DastResult::get_max_suggs>},
    {.name = "get_curr_field",
     .doc = "Returns the index of the current focus field.",
     .call = pie_member<&DastResult::get_alt_field>,
     .answer = kPieValue},
    {.name = "can_undo",
     .doc = "Returns whether undo is available.",
     .call = pie_member<&DastResult::get_can_undo>,
     .answer = kPieValue},
    {.name = "can_redo",
     .doc = "Returns whether redo is available.",
     .call = pie_member<&DastResult::get_can_redo>,
     .answer = kPieValue},
    PIE_HAND_ROW(DastResult, get_category),
    {.name = "get_rule",
     .doc = "Returns the name of the rule that was applied.",
     .call = [](ResultCall& c) -> PieReply {
       // The kernel reads an absent rule as "".
       const char* rule = c.self->get_rule();
       // An empty rule is turned into a null pointer, which `kPieOptText` allows as "no text". A
       // rule set to "" thus reads the same as one that was not set, unlike `get_reason`, which
       // answers with text.
       return *rule ? rule : nullptr;
     },
     .answer = kPieOptText},
    {.name = "get_reason",
     .doc = "Returns the reason or explanation for the result.",
     .call = pie_member<&DastResult::get_reason>,
     .answer = kPieText},
    {.name = "get_field_status",
     .doc = "Returns the status object for a specific field.",
     .args = {pie_int("field", "Field index")},
     .call = [](ResultCall& c) -> PieReply {
       // A negative index is refused here and does not stand for the focus field. The test has to
       // precede the kernel call, whose answer is wrapped as a view without a further look.
       if (c.i(0) < 0 || c.i(0) >= c.self->get_num_fields())
         return c.h.out_of_range("field", c.i(0), c.self->get_num_fields());
       return c.h.wrap_view(c.self->get_field_status(c.i(0)), c.py_self, kStatuses);
     },
     .answer = pie_object<DastStatus>()},
    {.name = "get_alt",
     .doc = "Returns the alternative candidate at the specified rank for the focus field.",
     .args = {pie_int("rank", "Zero-based rank position")},
     .call = [](ResultCall& c) -> PieReply {
       const int field = c.self->get_alt_field();
       // With a negative focus field the count is taken as 0, so that the next line refuses every
       // rank and the kernel is not asked about a field that does not exist.
       const int alts = field >= 0 ? c.self->get_num_alts(field) : 0;
       if (c.i(0) < 0 || c.i(0) >= alts) return c.h.out_of_range("rank", c.i(0), alts);
       // The kernel call reads the focus field implicitly, so the epoch must be that of the same
       // field: with focus field 2 the view is tied to epoch 4. A view tied to another field's
       // epoch would survive changes to its own list.
       return c.h.wrap_view(c.self->get_alt(c.i(0)), c.py_self, kCands + field);
     },
     .answer = pie_object<DastCandidate>()},
    {.name = "get_alt_field",
     .doc = "Returns the alternative candidate at the specified rank for a specific field.",
     .args = {pie_int("field", "Field index"), pie_int("rank", "Zero-based rank position")},
     .call = [](ResultCall& c) -> PieReply {
       if (c.i(0) < 0 || c.i(0) >= c.self->get_num_fields())
         return c.h.out_of_range("field", c.i(0), c.self->get_num_fields());
       // Read only after the field has passed its own test, since the count is asked for that
       // field. Valid ranks are 0 to `alts` - 1, so a field without candidates refuses each rank.
       const int alts = c.self->get_num_alts(c.i(0));
       if (c.i(1) < 0 || c.i(1) >= alts) return c.h.out_of_range("rank", c.i(1), alts);
       // `cands_moved` computes the same sum when the list of this field changes; the two must
       // agree, or stale views would go unnoticed.
       return c.h.wrap_view(c.self->get_alt(c.i(0), c.i(1)), c.py_self, kCands + c.i(0));
     },
     .answer = pie_object<DastCandidate>()},
    {.name = "get_sugg",
     .doc = "Returns the suggestion at the specified rank.",
     .args = {pie_int("rank", "Zero-based rank position")},
     .call = [](ResultCall& c) -> PieReply {
       if (c.i(0) < 0 || c.i(0) >= c.self->get_num_suggs())
         return c.h.out_of_range("rank", c.i(0), c.self->get_num_suggs());
       // The view is bound to the list and not to a rank. After a swap, move or removal it is
       // refused, and the caller has to fetch the suggestion again by its new rank.
       return c.h.wrap_view(c.self->get_sugg(c.i(0)), c.py_self, kSuggs);
     },
     .answer = pie_object<DastSuggestion>()},
    PIE_HAND_ROW(DastResult, concat),
    PIE_HAND_ROW(DastResult, merge),
    {.name = "resort",
     .doc = "Re-sorts the suggestions by quality.",
     .call = [](ResultCall& c) -> PieReply {
       // Candidate views of every field end here too, not just the suggestion views, so code that
       // holds candidates across a resort must fetch them again.
       all_moved(c.py_self, c.self);
       return c.self->resort();
     }},
    {.name = "cut",
     .doc = "Removes all suggestions after the specified rank.",
     .args = {pie_int("rank", "Rank threshold (keep 0 to rank-1)")},
     .call = [](ResultCall& c) -> PieReply {
       // The epoch moves whatever the rank is, so suggestion views end even when the cut removes
       // nothing.
       suggs_moved(c.py_self);
       return c.self->cut(c.i(0));
     }},
    {.name = "cut_cands",
     .doc = "Removes all candidates after the specified rank for a field.",
     .args = {pie_int("field", "Field index"),
              pie_int("rank", "Rank threshold (keep 0 to rank-1)")},
     .call = [](ResultCall& c) -> PieReply {
       cands_moved(c.py_self, c.self, c.i(0));
       // The kernel's answer is dropped explicitly and the row replies 0, so the caller learns the
       // new length only from `get_num_alts_field`.
       static_cast<void>(c.self->cut_cands(c.i(0), c.i(1)));
       return 0;
     }},
    {.name = "remove_cand",
     .doc = "Removes the candidate at the specified rank from the focus field.",
     .args = {pie_int("rank", "Zero-based rank position")},
     .call = [](ResultCall& c) -> PieReply {
       // Because the row answers with `kPieValue`, this -1 reaches Python as a return value and no
       // exception is raised. The test also keeps the kernel away from a result that has no focus
       // field.
       if (!has_field(c.self, c.self->get_alt_field())) return -1;
       cands_moved(c.py_self, c.self, c.self->get_alt_field());
       return c.self->remove_cand(c.i(0));
     },
     .answer = kPieValue},
    {.name = "sum_alt_hits",
     .doc = "Sums up the hit counts of all alternatives for a field.",
     .args = {pie_int("field", "Field index (negative: the focus field)")},
     .call = [](ResultCall& c) -> PieReply {
       // `focus` is applied both for the test and for the message, so a call with -1 on focus
       // field 4 is reported as field 4 if it is refused.
       if (!has_field(c.self, focus(c.self, c.i(0))))
         return no_field(c.h, c.self, focus(c.self, c.i(0)));
       // The raw argument is passed on: the kernel itself reads a negative field as the focus
       // field, the same one that was just checked.
       return c.self->sum_alt_hits(c.i(0));
     }},
    {.name = "remove_sugg",
     .doc = "Removes the suggestion at the specified rank.",
     .args = {pie_int("rank", "Zero-based rank position")},
     .call = [](ResultCall& c) -> PieReply {
       // Removing an entry shifts those behind it, so a view of rank 5 would show a different
       // suggestion after rank 2 is gone. The views are ended before that can happen.
       suggs_moved(c.py_self);
       return c.self->remove_sugg(c.i(0));
     },
     .answer = kPieValue},
    {.name = "add_focus_cands",
     .doc = "Adds empty candidate slots to the focus field.",
     .args = {pie_int("num", "Number of candidates to add")},
     .call = [](ResultCall& c) -> PieReply {
       // The order matters: the count is read only when the focus field exists, as `||` stops at
       // the first true test. Both refusals are a plain -1 here, while `add_cands` reports the
       // reason.
       if (!has_field(c.self, c.self->get_alt_field()) ||
           !fits_growth(c.self->get_num_alts(c.self->get_alt_field()), c.i(0)))
         return -1;
       cands_moved(c.py_self, c.self, c.self->get_alt_field());
       return c.self->add_cands(c.i(0));
     },
     .answer = kPieValue},
    {.name = "add_cands",
     .doc = "Adds empty candidate slots to a specific field.",
     .args = {pie_int("field", "Field index"), pie_int("num", "Number of candidates to add")},
     .call = [](ResultCall& c) -> PieReply {
       // A negative field is no field here: the kernel would take it for the focus field.
       if (!has_field(c.self, c.i(0))) return no_field(c.h, c.self, c.i(0));
       // The field was checked first, so its count can be read. With 10 candidates held, up to
       // 2147483637 more pass this test and a negative number does not.
       if (!fits_growth(c.self->get_num_alts(c.i(0)), c.i(1)))
         return no_growth(c.h, c.self->get_num_alts(c.i(0)), c.i(1));
       // Only the list of this field is ended; candidate views of other fields stay valid, as each
       // field has its own epoch.
       cands_moved(c.py_self, c.self, c.i(0));
       return c.self->add_cands(c.i(0), c.i(1));
     }},
    PIE_HAND_ROW(DastResult, add_suggs),
    {.name = "filter",
     .doc = "Filters candidates by keeping only those matching the string.\nIt removes the "
            "suggestions whose string in the field equals the string (a suggestion without one "
            "there counts as having the empty string) and keeps every other.",
     .args = {pie_int("field", "Field index"),
              pie_str("string", "String of the suggestions to remove")},
     .call = [](ResultCall& c) -> PieReply {
       // A negative field is refused instead of standing for the focus field, unlike in
       // `dedup_suggs` and `group_suggs`.
       if (!has_field(c.self, c.i(0))) return no_field(c.h, c.self, c.i(0));
       suggs_moved(c.py_self);
       return c.self->filter(c.i(0), c.s(1));
     }},
    PIE_HAND_ROW(DastResult, shuffle_suggs),
    {.name = "swap_suggs",
     .doc = "Swaps two suggestions by their rank positions.",
     .args = {pie_int("first", "First suggestion rank"),
              pie_int("second", "Second suggestion rank")},
     .call = [](ResultCall& c) -> PieReply {
       // Both entries stay in the list, yet the views must end: they refer to places, and the
       // places now hold each other's suggestion. The epoch moves before the kernel judges the
       // ranks, whatever it answers.
       suggs_moved(c.py_self);
       return c.self->swap_suggs(c.i(0), c.i(1));
     }},
    {.name = "move_sugg",
     .doc = "Moves a suggestion from one position to another.",
     .args = {pie_int("oldpos", "Current position"), pie_int("newpos", "Target position")},
     .call = [](ResultCall& c) -> PieReply {
       suggs_moved(c.py_self);
       return c.self->move_sugg(c.i(0), c.i(1));
     }},
    PIE_HAND_ROW(DastResult, set_rep),
    PIE_HAND_ROW(DastResult, set_quality),
    {.name = "dedup_cands",
     .doc = "Removes duplicate candidates from a field.",
     .args = {pie_int("field", "Field index (negative: the focus field)")},
     .call = [](ResultCall& c) -> PieReply {
       if (!has_field(c.self, focus(c.self, c.i(0))))
         return no_field(c.h, c.self, focus(c.self, c.i(0)));
       // The field has to be resolved here. Passing the raw -1 would make `cands_moved` do
       // nothing, and views of the focus field would stay alive over entries that the kernel
       // removes.
       cands_moved(c.py_self, c.self, focus(c.self, c.i(0)));
       return c.self->dedup_cands(c.i(0));
     }},
    {.name = "dedup_suggs",
     .doc = "Removes duplicate suggestions based on a field.",
     .args = {pie_int("field", "Field index to check for duplicates (negative: the focus field)")},
     .call = [](ResultCall& c) -> PieReply {
       if (!has_field(c.self, focus(c.self, c.i(0))))
         return no_field(c.h, c.self, focus(c.self, c.i(0)));
       // Only the suggestion epoch moves: the field serves as the key of the comparison, and its
       // candidate list keeps its views.
       suggs_moved(c.py_self);
       return c.self->dedup_suggs(c.i(0));
     }},
    {.name = "group_suggs",
     .doc = "Groups suggestions by the values in a specific field.",
     .args = {pie_int("field", "Field index (negative: the focus field)")},
     .call = [](ResultCall& c) -> PieReply {
       if (!has_field(c.self, focus(c.self, c.i(0))))
         return no_field(c.h, c.self, focus(c.self, c.i(0)));
       // Grouping reorders suggestions even when none is removed, so ranks noted before the call
       // no longer identify the same entries.
       suggs_moved(c.py_self);
       return c.self->group_suggs(c.i(0));
     }},
    {.name = "set_category",
     .doc = "Sets the result category.",
     .args = {pie_int("category", "Category value")},
     .call = [](ResultCall& c) -> PieReply {
       c.self->set_category(c.i(0));
       return 0;
     }},
    {.name = "set_reason",
     .doc = "Sets the reason or explanation for the result.",
     .args = {pie_str("reason", "Reason text")},
     .call = [](ResultCall& c) -> PieReply {
       c.self->set_reason(c.s(0));
       return 0;
     }},
    {.name = "set_rule",
     .doc = "Sets the name of the rule that produced this result.",
     .args = {pie_str("rule", "Rule name")},
     .call = [](ResultCall& c) -> PieReply {
       c.self->set_rule(c.s(0));
       return 0;
     }},
};
PIE_ROWS(DastResult, kResultRows);

// ---- DastStatus

PIE_TYPE(DastStatus, DastStatus, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastStatus);

// ---- DastSuggestion

PIE_TYPE(DastSuggestion, DastSuggestion, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastSuggestion);

PIE_TABLE_METHOD(
    DastSuggestion, get_field_quality,
    "Returns the quality value for a specific field.\n-1 when no field quality is set; "
    "an index outside the fields raises ValueError.") {
  h.answers(kPieValue);
  int field_idx = h.arg_int("field_idx", "Field index");
  if (h.done()) return nullptr;
  const DastRecord* record = self->get_record();
  // A suggestion without a record counts as having 0 fields. Each index then fails the range test
  // below, which is what keeps the null `record` from being dereferenced in the last line.
  int n = record ? record->get_num_fields() : 0;
  if (field_idx < 0 || field_idx >= n)
    return PyErr_Format(PyExc_ValueError,
                        "DastSuggestion.get_field_quality: field %d lies outside 0 to %d",
                        field_idx, n - 1),
           nullptr;
  // Qualities can be absent for the record as a whole, in which case a valid index answers -1.
  // `kPieValue`, declared above, lets that -1 through as a value.
  return h.result(record->has_qualities() ? record->get_field_quality(field_idx) : -1);
}

PIE_TABLE_METHOD(DastSuggestion, copy, "Copies the content from another suggestion.") {
  const DastSuggestion* source =
      h.arg_obj<DastSuggestion>("source", "Source suggestion to copy from", false);
  if (h.done()) return nullptr;
  return h.result(self->copy(source));
}

// ---- DastSuggestion: the table of its methods, in their order

using SuggestionCall = PieRowCall<DastSuggestion>;

// There is no `delete` row, as a suggestion belongs to its result. The setters write into that
// result, so a change made through one view is seen by each other view of the same suggestion.
constexpr PieRow<DastSuggestion> kSuggestionRows[] = {
    {.name = "get_field_rep",
     .doc = "Returns the string representation for a specific field.",
     .args = {pie_int("field", "Field index")},
     .call = [](SuggestionCall& c) -> PieReply {
       // `kPieText` needs a string, so a missing one becomes "". From Python an absent field
       // string and an empty one cannot be told apart.
       const char* rep = c.self->get_field(c.i(0));
       return rep ? rep : "";
     },
     .answer = kPieText},
    {.name = "get_record_info",
     .doc = "Returns the record-level information string.",
     .call = [](SuggestionCall& c) -> PieReply {
       const char* info = c.self->get_record_info();
       return info ? info : "";
     },
     .answer = kPieText},
    {.name = "set_record_info",
     .doc = "Sets the record-level information string.",
     .args = {pie_str("info", "Information string")},
     .call = pie_member<&DastSuggestion::set_record_info>},
    {.name = "append_record_info",
     .doc = "Appends to the record-level information string.",
     .args = {pie_str("info", "Information string to append")},
     .call = pie_member<&DastSuggestion::append_record_info>},
    {.name = "get_field_info",
     .doc = "Returns the field-level information string.",
     .args = {pie_int("field_idx", "Field index")},
     .call = pie_member<&DastSuggestion::get_field_info>,
     .answer = kPieText},
    {.name = "set_field_info",
     .doc = "Sets the field-level information string.",
     .args = {pie_int("field_idx", "Field index"), pie_str("info", "Information string")},
     .call = pie_member<&DastSuggestion::set_field_info>},
    PIE_HAND_ROW(DastSuggestion, get_field_quality),
    {.name = "get_quality",
     .doc = "Returns the overall quality value of the suggestion.",
     .call = pie_member<&DastSuggestion::get_quality>,
     .answer = kPieValue},
    {.name = "get_record_id",
     .doc = "Returns the unique record identifier.",
     .call = [](SuggestionCall& c) -> PieReply {
       // The cast keeps an identifier with its top bit set from looking like a negative failure
       // code: a 32-bit -1 is answered as 4294967295.
       return static_cast<unsigned>(c.self->get_record_id());
     }},
    {.name = "set_rep",
     .doc = "Sets the string representation for a specific field.",
     .args = {pie_int("field", "Field index"), pie_str("new_rep", "New string representation")},
     .call = [](SuggestionCall& c) -> PieReply {
       // Reduces the kernel's answer to success or failure: 7 or 0 becomes 0, and -3 becomes -1.
       // Callers cannot see any other code.
       return c.self->set_rep(c.i(0), c.s(1)) < 0 ? -1 : 0;
     }},
    {.name = "set_quality",
     .doc = "Sets the overall quality value of the suggestion.",
     .args = {pie_int("qual", "Quality value (0-255)")},
     .call = pie_member<&DastSuggestion::set_quality>},
    {.name = "set_field_quality",
     .doc = "Sets the quality value for a specific field.",
     .args = {pie_int("field", "Field index"), pie_int("qual", "Quality value (0-255)")},
     .call = [](SuggestionCall& c) -> PieReply {
       return c.self->set_field_quality(c.i(0), c.i(1));
     }},
    PIE_HAND_ROW(DastSuggestion, copy),
};
PIE_ROWS(DastSuggestion, kSuggestionRows);

// ---- DareMultiQuery: the table of its methods, in their order

using DareMultiQueryCall = PieRowCall<DareMultiQuery>;

constexpr PieRow<DareMultiQuery> kDareMultiQueryRows[] = {
    PIE_HAND_ROW(DareMultiQuery, delete),
    {.name = "get_num_fields",
     .doc = "Get number of fields in this query object.",
     .call = pie_member<&DareMultiQuery::size>},
    {.name = "get_query",
     .doc = "Get query string for a field index.",
     .args = {pie_int("field_num", "field index")},
     .call = pie_member<&DareMultiQuery::get_query>,
     .answer = kPieOptText},
    {.name = "get_mode",
     .doc = "Get call mode for a field index.",
     .args = {pie_int("field_num", "field index")},
     .call = pie_member<&DareMultiQuery::get_mode>,
     .answer = kPieValue},
    {.name = "set_query",
     .doc = "Set query string for a field index.",
     .args = {pie_int("field_num", "field index"), pie_str("query", "query string")},
     .call = pie_member<&DareMultiQuery::set_query>,
     .answer = kPieValue},
    {.name = "set_mode",
     .doc = "Set call mode for a field index.",
     .args = {pie_int("field_num", "field index"),
              pie_enum(&CallMode_enum, "mode", "call mode enum value")},
     .call = [](DareMultiQueryCall& c) -> PieReply {
       // The answer is the mode set, NOOP's -1 among them: a mode or a field the kernel would
       // not take must not read as one.
       if (c.i(0) < 0 || c.i(0) >= c.self->size())
         return PyErr_Format(PyExc_IndexError,
                             "DareMultiQuery.set_mode(): field %d is out of range (0 to %d)",
                             c.i(0), c.self->size() - 1),
                nullptr;
       // The lower bound is inclusive, so NOOP's -1 passes, and the upper one is exclusive. The
       // test is made on the `long` before it is narrowed: where `long` has 64 bits, 4294967295
       // cut to an int would become -1 and pass for NOOP.
       if (c.l(1) < DastOptions::NOOP || c.l(1) >= DastOptions::kNumCalls)
         return PyErr_Format(PyExc_ValueError,
                             "DareMultiQuery.set_mode(): %ld is no call mode (the modes are "
                             "CallMode's, -1 to %d)",
                             c.l(1), DastOptions::kNumCalls - 1),
                nullptr;
       // Reached only with a field below `size()` and a mode that fits an int, so the cast loses
       // nothing and a -1 in the answer can only be the mode.
       return c.self->set_mode(c.i(0), static_cast<int>(c.l(1)));
     },
     .answer = kPieValue},
};
PIE_ROWS(DareMultiQuery, kDareMultiQueryRows);

// ---- DastCandidate: the table of its methods, in their order

using DastCandidateCall = PieRowCall<DastCandidate>;

// The two setters below write straight into the candidate's members. They move no entry, so they
// bump no epoch and the view can be used further.
constexpr PieRow<DastCandidate> kDastCandidateRows[] = {
    {.name = "get_rep",
     .doc = "Returns the string representation of the candidate.",
     .call = [](DastCandidateCall& c) -> PieReply { return c.self->rep; },
     .answer = kPieText},
    {.name = "get_quality",
     .doc = "Returns the quality value of the candidate (0-255).",
     .call = pie_member<&DastCandidate::get_quality>,
     .answer = kPieValue},
    {.name = "get_status",
     .doc = "Returns the status flags of the candidate.",
     .call = pie_member<&DastCandidate::get_status>,
     .answer = kPieValue},
    // Hit counts and statuses are values: -1 (unknown hits) is returned, not raised.
    {.name = "get_num_hits",
     .doc = "Returns the number of hits/occurrences for this candidate.\nAn unknown count reads "
            "as -1.",
     .call = pie_member<&DastCandidate::get_num_hits>,
     .answer = kPieValue},
    {.name = "set_num_hits",
     .doc = "Sets the number of hits/occurrences for this candidate.\nReturns the count stored; "
            "-1 stands for unknown.",
     .args = {pie_int("n", "Number of hits")},
     .call = [](DastCandidateCall& c) -> PieReply {
       // The number is stored as given, without a range test, and the argument itself is the
       // reply. `kPieValue` is needed so that storing -1 for unknown hits does not read as a
       // failure.
       c.self->num_hits = c.i(0);
       return c.i(0);
     },
     .answer = kPieValue},
    {.name = "set_status",
     .doc = "Sets the status flags of the candidate.\nReturns the status stored.",
     .args = {pie_int("stat", "Status flags")},
     .call = [](DastCandidateCall& c) -> PieReply {
       c.self->status = c.i(0);
       return c.i(0);
     },
     .answer = kPieValue},
};
PIE_ROWS(DastCandidate, kDastCandidateRows);

// ---- DastStatus: the table of its methods, in their order

using DastStatusCall = PieRowCall<DastStatus>;

// All rows read only. The views use the status epoch, which nothing here bumps, so one fetched
// before a `cut` or `resort` can still be read afterwards.
constexpr PieRow<DastStatus> kDastStatusRows[] = {
    {.name = "best_cand",
     .doc = "Returns the best (highest quality) candidate.\nIt returns the quality (0-255) of the "
            "field's best candidate, not a candidate.",
     .call = pie_member<&DastStatus::get_best_qual>},
    {.name = "get_string",
     .doc = "Returns the query string for this field.",
     .call = [](DastStatusCall& c) -> PieReply { return c.self->string; },
     .answer = kPieOptText},
    {.name = "get_status",
     .doc = "Returns the status flags.",
     .call = pie_member<&DastStatus::get_status>,
     .answer = kPieValue},
    {.name = "get_mode",
     .doc = "Returns the search mode as a single-character string.\nDETECT0 to DETECT9 show as "
            "'-' here, while a session's summary codes them '0' to '9'.",
     .call = [](DastStatusCall& c) -> PieReply {
       // The second element ends the string, since the text is passed on as a C string. The cast
       // to `uint8_t` brings the mode into 0 to 255 before the lookup, so a mode of -1 arrives
       // there as 255.
       const char mode[2] = {pie_mode_char(static_cast<uint8_t>(c.self->get_mode())), '\0'};
       return c.h.result(mode);  // converted while the buffer lives
     },
     .answer = kPieText},
    {.name = "num_records",
     .doc = "Returns the number of matching records.",
     .call = [](DastStatusCall& c) -> PieReply {
       return static_cast<long long>(c.self->get_num_records());
     }},
    {.name = "get_weight",
     .doc = "Returns the weight/importance of this field.",
     .call = [](DastStatusCall& c) -> PieReply {
       return static_cast<long long>(c.self->get_weight());
     }},
    {.name = "get_field_name",
     .doc = "Returns the name of this field.",
     .call = [](DastStatusCall& c) -> PieReply { return c.self->field_name; },
     .answer = kPieOptText},
};
PIE_ROWS(DastStatus, kDastStatusRows);
