#pragma once
// The enumerations and record classes that the text-search types of the submodule `tera` share,
// and the one step that adds them (with every `tera` type) to the submodule at import.

#include <Python.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "interface/plpie/frame/pie_handle.h"
#include "interface/plpie/frame/pie_init.h"
#include "interface/plpie/frame/pie_reader.h"
#include "kernel/ace/ace_wrap.h"

extern PieEnum RecallOption_enum;
extern PieEnum Algorithm_enum;
extern PieEnum EvalModel_enum;
extern PieEnum WordOption_enum;
extern PieEnum RescaleShape_enum;
extern PieEnum EditBuildOption_enum;
extern PieEnum EditRecallOption_enum;
extern PieEnum AutoBuildOption_enum;
extern PieEnum ScanGraphOption_enum;
extern PieEnum MultiBuildOption_enum;
extern PieEnum MultiRecallOption_enum;

extern PieClass TeraSplitResult_class;
extern PieClass LocalizeMapResult_class;
extern PieClass LocalizeResult_class;
extern PieClass WordMatchResult_class;
extern PieClass SequenceResult_class;
extern PieClass PhraseMatch_class;
extern PieClass WordsResult_class;

// The types of `tera` (each source file's `pie_init_<Type>`), then its record classes and
// enumerations; false with a Python error pending.
bool pie_fill_tera(PyObject* tera);

// Links a static table of enumeration members or record members (each with `link`) in table
// order and returns its last row, the head that `PieEnum::define` and `PieClass::define` give.
template <class Row, size_t N>
Row* pie_chain(Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) rows[i].link = i ? &rows[i - 1] : nullptr;
  return &rows[N - 1];
}

// The `factory` of the word-index types: a new T read from `path` when the file holds an object
// of the class registered under `name` (the kernel's name), else null.
template <class T>
T* pie_factory(const char* path, const char* name) {
  std::unique_ptr<AceWrap> made = AceWrap::factory_owned(path, name);
  T* typed = dynamic_cast<T*>(made.get());
  if (typed) made.release();
  return typed;
}

// The checks and steps that the word-index types share.

// An `options` argument of the enumeration `tag` (optional, or keyword when `keyword` is set)
// within the C int range.
int pie_options_arg(PieHandle& h, PieEnumTag tag, bool keyword, const char* desc, long def = 0);
// The `aliases` keyword of the index builds; after `done`, `pie_alias_reader` reads it.
PyObject* pie_aliases_arg(PieHandle& h);
// None gives no reader, a list a reader over it; anything else TypeError (pending, false).
bool pie_alias_reader(PyObject* aliases, std::unique_ptr<PieAliasReader>* reader);
// The kernel indexes its tables by mode and model without a check: ValueError "<call>:
// unknown mode %ld" (or model) pending and false for a value it has no entry for.
bool pie_known_mode(const PieHandle& h, long mode);
bool pie_known_model(const PieHandle& h, long model);

// A new lookup answer (a result or a scan graph) that points into the index `py_index`: owned,
// and refused once the index goes or moves `category`. A failed lookup (`rc` negative) frees
// it and raises "Function returned no object"; a Python error of the call stands. The answer
// locks on its own and reads the index: the answers of threads sharing one index are worked
// on side by side, and a change of the index waits for them.
template <class T>
PyObject* pie_index_answer(PieHandle& h, std::unique_ptr<T> made, int rc, PyObject* py_index,
                           int category) {
  if (PyErr_Occurred()) return nullptr;
  if (rc < 0) made.reset();
  // `wrap` frees what it cannot wrap.
  PyObject* wrapped = h.wrap(made.release());
  if (wrapped && wrapped != py_symbols[0]) {
    pie_set_owner(reinterpret_cast<PieObject*>(wrapped), py_index, category);
    pie_lock_apart(reinterpret_cast<PieObject*>(wrapped));
  }
  return wrapped;
}
