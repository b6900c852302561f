#pragma once
// The record bases of the Python face (submodule `dast`): `DastBase`, the matching methods and
// detectors a program hands to it (`DastBaseMethod`, `DastDetectorInterface`), the process-wide
// resources and parallelism (`DastResource`, `DastParallelResource`), and the enumerations of
// field types (call modes are pie_dast.h's). pie_base.cpp holds the base, pie_resource.cpp the
// rest.
//
// A Python `DastBase` holds one reference of its reference-counted base: releasing the object
// drops that reference (`DastBaseRecall::destroy`), never deletes a base that a session still
// uses. Every file that wraps a `DastBase` includes this header, so that the release below is
// the one its wrapping uses.

#include <Python.h>

#include "interface/plpie/frame/pie_init.h"

class DastBase;

template <>
void pie_typed_destructor<DastBase>(void* object);

extern PieEnum FeatureSet_enum;
extern PieEnum IntervalMode_enum;
extern PieEnum IndexMode_enum;
extern PieEnum StorageMode_enum;

// Adds the types and enumerations above to the submodule `dast`; false with a Python error
// pending.
bool pie_fill_base(PyObject* dast);

// Each file's type creation (PIE_TYPE).
PyObject* pie_init_DastBase(PyObject* module);
PyObject* pie_init_DastBaseMethod(PyObject* module);
PyObject* pie_init_DastDetectorInterface(PyObject* module);
PyObject* pie_init_DastResource(PyObject* module);
PyObject* pie_init_DastParallelResource(PyObject* module);
