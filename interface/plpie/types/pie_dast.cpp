// The fill of the submodule `dast`: its types in their fixed order, each with its docstring,
// then its enumerations.

#include "interface/plpie/types/pie_dast.h"

#include "interface/plpie/types/pie_tera.h"
#include "interface/plpie/types/pie_types.h"
#include "kernel/dast/frame/dast_options.h"

namespace {

// Supplies the contents of the `dast` submodule at import. A table pairs the init function of a
// type with its docstring, and the member rows become the `CallMode` enumeration. `pie_fill_dast`
// hands over the table first, then brings the enumeration to life and publishes its class. A
// failure at either step ends the fill at once, and nothing here takes back what was already
// added.
PieEnumMember call_rows[] = {
    {nullptr, "NOOP", DastOptions::NOOP, "no operation"},
    {nullptr, "EMPTY", DastOptions::EMPTY, "treating strings as null-pointers"},
    {nullptr, "ARRAYOP", DastOptions::ARRAYOP, "use array operations instead of method"},
    {nullptr, "EXACT", DastOptions::EXACT, "exact matching"},
    {nullptr, "COMPLETE", DastOptions::COMPLETE, "completion / prefix matching"},
    {nullptr, "APPROX", DastOptions::APPROX, "approximate matching"},
    {nullptr, "DETECT", DastOptions::DETECT, "detection mode"},
    {nullptr, "DETECT0", DastOptions::DETECT0, "custom detect mode 0"},
    {nullptr, "DETECT1", DastOptions::DETECT0 + 1, "custom detect mode 1"},
    {nullptr, "DETECT2", DastOptions::DETECT0 + 2, "custom detect mode 2"},
    {nullptr, "DETECT3", DastOptions::DETECT0 + 3, "custom detect mode 3"},
    {nullptr, "DETECT4", DastOptions::DETECT0 + 4, "custom detect mode 4"},
    {nullptr, "DETECT5", DastOptions::DETECT0 + 5, "custom detect mode 5"},
    {nullptr, "DETECT6", DastOptions::DETECT0 + 6, "custom detect mode 6"},
    {nullptr, "DETECT7", DastOptions::DETECT0 + 7, "custom detect mode 7"},
    {nullptr, "DETECT8", DastOptions::DETECT0 + 8, "custom detect mode 8"},
    {nullptr, "DETECT9", DastOptions::DETECT0 + 9, "custom detect mode 9"},
    {nullptr, "FS_DETECT", DastOptions::FS_DETECT, "free search detection"},
    {nullptr, "FS_COMPLETE", DastOptions::FS_COMPLETE, "free search completion"},
};

const PieEnumCount dast_enum_counts[1];

}  // namespace

// Stands outside the unnamed namespace because the header declares it `extern` for other sources.
// The rows are linked when the lambda is called, not while this object is initialised.
PieEnum CallMode_enum{"CallMode", "Call modes of a field lookup (NOOP is no call)",
                      [] { return pie_chain(call_rows); }, nullptr};

bool pie_fill_dast(PyObject* dast) {
  const std::initializer_list<PieTypeRow> types = {
      {&pie_init_DareMultiQuery,
       "A multi-field query: a query string and a call mode per session field."},
      {&pie_init_DastCandidate,
       "A view of one candidate (alternative) of a field of a DastResult; refused once the "
       "field's candidate list changes or the result goes."},
      {&pie_init_DastResult,
       "The result of a session command: a status and candidates per field and a ranked list "
       "of suggestions, read through views and edited by its methods."},
      {&pie_init_DastStatus,
       "A view of the status of one field of a DastResult; valid while the result lives."},
      {&pie_init_DastSuggestion,
       "A view of one suggestion (a whole record) of a DastResult; refused once the suggestion "
       "list changes or the result goes."},
  };
  // On failure the enumerations are not touched, and the caller gets false.
  if (!pie_add_types(dast, types)) return false;
  // `alive` has to run before `e->cls` is read, and the `||` keeps that order: a negative answer
  // skips the add. `PyModule_AddObjectRef` takes its own reference and does not use up the one in
  // `cls`.
  for (PieEnum* e : {&CallMode_enum})
    if (e->alive("plpie.dast") < 0 || PyModule_AddObjectRef(dast, e->name, e->cls) < 0)
      return false;
  return true;
}
