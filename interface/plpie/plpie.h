#pragma once
// The module entry: it builds the module from the type files' creation steps
// (types/pie_types.h) in their fixed order, and the host entries. `PyInit__plpie` (the extension
// `plpie._plpie` of the package) and `link_plpie_init` are the only symbols the module exports; the
// kernel library itself never needs the interpreter.

#include <Python.h>

#include "interface/plpie/types/pie_types.h"

// Builds the module (a new reference) or returns null with a Python error set.
PyObject* plpie_init();
PyObject* pie_pell_init();
PyObject* pie_init_tera(PyObject* parent);
PyObject* pie_init_dast(PyObject* parent);

extern "C" {
PyMODINIT_FUNC PyInit__plpie();
// For hosts that link the module and create it themselves: fills the interpreter symbols
// (the interpreter must be initialised) and builds the module.
__attribute__((visibility("default"))) PyObject* link_plpie_init();
}
