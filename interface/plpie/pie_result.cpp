// Lookup results from Python: `TeraResult` holds the kernel result of a lookup (or one filled
// by hand), `TeraCandGroup` and `TeraCand` are the views of its quality groups and candidates
// that the navigation methods hand out, one new Python object per step.
//
// A view holds its result and the result's epoch of its kind: the operations that free or move
// groups (`add`, `merge_unresolved`) or candidates (those and `expand`, `add_strings`) bump it,
// and `delete` kills the result's token, so a stale view is refused before it reads anything.

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "interface/plpie/pie_method.h"
#include "interface/plpie/pie_reader.h"
#include "interface/plpie/pie_tera.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_index.h"

namespace {

// The epochs of a result's views.
constexpr int kGroups = 0;
constexpr int kCands = 1;

// The result a view answers to (its owner), or `py_self` for the result itself.
PyObject* root_of(PyObject* py_self) {
  auto* object = reinterpret_cast<PieObject*>(py_self);
  return object->owner ? object->owner : py_self;
}

void moved(PyObject* py_result, bool groups) {
  auto* result = reinterpret_cast<PieObject*>(py_result);
  if (groups) pie_bump_epoch(result, kGroups);
  pie_bump_epoch(result, kCands);
}

}  // namespace

// ---- TeraResult

PIE_TYPE(TeraResult, TeraResult, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraResult);

PIE_CONSTRUCTOR(TeraResult, "Creates an empty result structure for collecting candidates.") {
  const char* string = h.opt_str("string", nullptr, "Query string to store in the result");
  int min_value = h.opt_int("min_value", 50, "Minimum quality value for candidates (0-255)");
  int num_cands = h.opt_int("num_cands", 10, "Maximum number of candidates to collect");
  int max_dist = h.opt_int("max_dist", 255, "Maximum quality distance from best candidate");
  if (h.done()) return nullptr;
  return new TeraResult(string, min_value, num_cands, max_dist, nullptr);
}

PIE_DELETE(TeraResult)

PIE_METHOD(TeraResult, high_first, "Sorts candidate groups so the highest quality comes first.") {
  if (h.done()) return nullptr;
  return h.result(self->high_first());
}

PIE_METHOD(TeraResult, low_first, "Sorts candidate groups so the lowest quality comes first.") {
  if (h.done()) return nullptr;
  return h.result(self->low_first());
}

PIE_METHOD(TeraResult, get_first_group, "Returns the first candidate group.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.wrap_view(self->groups, py_self, kGroups);
}

PIE_METHOD(TeraResult, get_string, "Returns the query string stored in the result.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.result(self->query_string);
}

PIE_METHOD(TeraResult, num_cands, "Returns the total number of candidates.") {
  if (h.done()) return nullptr;
  return h.result(self->get_num_cands());
}

PIE_METHOD(TeraResult, print, "Prints the result structure to stdout.") {
  if (h.done()) return nullptr;
  int printed = self->print(nullptr);
  std::fflush(stdout);
  return h.result(printed);
}

// The limits, one row each. A negative minimum value is a stored setting, not a failure.
#define PIE_RESULT_FIELD(method, field, doc) \
  PIE_METHOD(TeraResult, method, doc) {      \
    h.raise_on_error = false;                \
    if (h.done()) return nullptr;            \
    return h.result(self->field);            \
  }
PIE_RESULT_FIELD(get_min_value, min_value, "Returns the minimum quality value.")
PIE_RESULT_FIELD(get_num_cands, num_cands, "Returns the maximum number of candidates allowed.")
PIE_RESULT_FIELD(get_max_dist, max_dist, "Returns the maximum quality distance.")
PIE_RESULT_FIELD(get_biggest, biggest_group, "Returns the biggest group size setting.")
#undef PIE_RESULT_FIELD

PIE_METHOD(TeraResult, expand, "Expands collection candidates.") {
  if (h.done()) return nullptr;
  moved(py_self, false);
  return h.result(self->expand());
}

PIE_METHOD(TeraResult, add_strings, "Adds string representations from a TeraIndex.") {
  const TeraIndex* strings = h.arg_obj<TeraIndex>("tindex", "String table (ids from 0)", false);
  if (h.done()) return nullptr;
  moved(py_self, false);
  // As the kernel's add_strings, with every string copied into the result: the table may go
  // first.
  for (TeraCand& c : self->writable_cands()) {
    if (c.string || !c.is_unresolved()) continue;
    AceAttach scratch;
    const char* line = strings->get_line(static_cast<uint32_t>(c.num), &scratch);
    c.string = line ? self->arena.arena.attach(line) : nullptr;
  }
  return h.result(0);
}

PIE_METHOD(TeraResult, add, "Adds a candidate to the result.") {
  int value = h.arg_int("value", "Quality value of the candidate (0-255)");
  long info = h.arg_long("info", "Info/entry identifier for the candidate");
  const char* string = h.opt_str("string", nullptr, "String of the candidate (default: none)");
  if (h.done()) return nullptr;
  if (!pie_fits_info(info)) return nullptr;
  // Held here until the kernel takes it: whatever throws before frees it with the guard.
  std::unique_ptr<TeraCand> cand(new TeraCand(static_cast<uint32_t>(info), nullptr));
  if (string) cand->string = self->arena.arena.attach(string);
  moved(py_self, true);
  return h.result(self->add(value, cand.release()));
}

PIE_METHOD(TeraResult, merge_unresolved, "Merges two unresolved results, removing duplicates.") {
  TeraResult* first = h.arg_obj<TeraResult>("first", "First unresolved result", false);
  TeraResult* second = h.arg_obj<TeraResult>("second", "Second unresolved result", false);
  if (h.done()) return nullptr;
  if (first == self || second == self)
    return PyErr_SetString(PyExc_ValueError,
                           "TeraResult.merge_unresolved: the result cannot merge into itself"),
           nullptr;
  moved(py_self, true);
  return h.result(self->merge_unresolved(first, second));
}

// ---- TeraCandGroup

PIE_TYPE(TeraCandGroup, TeraCandGroup, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraCandGroup);

PIE_METHOD(TeraCandGroup, get_first_cand, "Returns the first candidate in this group.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.wrap_view(self->cands, root_of(py_self), kCands);
}

PIE_METHOD(TeraCandGroup, get_next, "Returns the next candidate group in the linked list.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.wrap_view(self->next, root_of(py_self), kGroups);
}

PIE_METHOD(TeraCandGroup, get_value, "Returns the quality value of this group.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<int>(self->qual));
}

PIE_METHOD(TeraCandGroup, get_num_cands, "Returns the number of candidates in this group.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->num));
}

PIE_METHOD(TeraCandGroup, get_num_better, "Returns the number of candidates with higher quality.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->num_better));
}

// ---- TeraCand

PIE_TYPE(TeraCand, TeraCand, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(TeraCand);

PIE_METHOD(TeraCand, get_next, "Returns the next candidate in the linked list.") {
  h.raise_on_error = false;
  if (h.done()) return nullptr;
  return h.wrap_view(self->next, root_of(py_self), kCands);
}

PIE_METHOD(TeraCand, represent, "Returns the string representation of this candidate.") {
  if (h.done()) return nullptr;
  return h.result(self->shown_string());
}

PIE_METHOD(TeraCand, get_entry, "Returns the entry index of this candidate.") {
  if (h.done()) return nullptr;
  return h.result(static_cast<unsigned>(self->num));
}

PIE_METHOD(TeraCand, get_infos, "Returns a list of info values for this candidate.") {
  if (h.done()) return nullptr;
  const uint32_t* ids = nullptr;
  // An unresolved candidate names an entry and holds no list: its count is no length.
  int count = self->is_unresolved() ? 0 : self->get(&ids);
  if (!ids || count < 0) count = 0;
  PyObject* list = PyList_New(count);
  for (int i = 0; list && i < count; ++i) {
    PyObject* item = PyLong_FromUnsignedLong(ids[i]);
    if (!item) {
      Py_CLEAR(list);
      break;
    }
    PyList_SetItem(list, i, item);
  }
  return list;
}
