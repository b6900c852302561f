#pragma once
// The enumerations and record classes that the text-search types of the submodule `tera` share,
// and the one step that adds them (with every `tera` type) to the submodule at import.

#include <Python.h>

#include <cstddef>
#include <memory>

#include "interface/plpie/pie_init.h"
#include "kernel/ace/ace_wrap.h"

extern PieEnum RecallOption_enum;
extern PieEnum Algorithm_enum;
extern PieEnum EvalModel_enum;
extern PieEnum WordOption_enum;
extern PieEnum RescaleShape_enum;
extern PieEnum EditBuildOption_enum;
extern PieEnum EditRecallOption_enum;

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
