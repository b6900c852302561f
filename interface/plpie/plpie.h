#pragma once
// The module entry: the three module descriptions, the creation steps of the types in their
// fixed order, and the host entries. `PyInit__plpie` (the extension `plpie._plpie` of the
// package) and `link_plpie_init` are the only symbols the module exports; the kernel library
// itself never needs the interpreter.

#include <Python.h>

#include "interface/plpie/pie_init.h"

extern PieModule plpie_component;
extern PieModule tera_component;
extern PieModule dast_component;

// Builds the module (a new reference) or returns null with a Python error set.
PyObject* plpie_init();
PyObject* pie_pell_init();
PyObject* pie_init_tera(PyObject* parent);
PyObject* pie_init_dast(PyObject* parent);

// The types of the submodule tera (pie_map, pie_tera, pie_word, pie_index, pie_edit,
// pie_result).
PyObject* pie_init_TeraMapConfig(PyObject* module);
PyObject* pie_init_TeraMap(PyObject* module);
PyObject* pie_init_TeraTransform(PyObject* module);
PyObject* pie_init_TeraRescale(PyObject* module);
PyObject* pie_init_TeraWord(PyObject* module);
PyObject* pie_init_TeraWords(PyObject* module);
PyObject* pie_init_TeraIndex(PyObject* module);
PyObject* pie_init_TeraEdit(PyObject* module);
PyObject* pie_init_TeraResult(PyObject* module);
PyObject* pie_init_TeraCandGroup(PyObject* module);
PyObject* pie_init_TeraCand(PyObject* module);
PyObject* pie_init_TeraScanEdge(PyObject* module);
PyObject* pie_init_TeraScanNode(PyObject* module);
PyObject* pie_init_TeraScanGraph(PyObject* module);
// The automaton and the multi-word index (pie_auto, pie_multi).
PyObject* pie_init_TeraAuto(PyObject* module);
PyObject* pie_init_TeraMulti(PyObject* module);
PyObject* pie_init_TeraMultiAlias(PyObject* module);

// The types of the submodule dast (pie_session_result).
PyObject* pie_init_DareMultiQuery(PyObject* module);
PyObject* pie_init_DastCandidate(PyObject* module);
PyObject* pie_init_DastResult(PyObject* module);
PyObject* pie_init_DastStatus(PyObject* module);
PyObject* pie_init_DastSuggestion(PyObject* module);
// The sessions and the session manager (pie_session); their fill of `dast`, false with a Python
// error pending.
PyObject* pie_init_DastCombination(PyObject* module);
PyObject* pie_init_DastSession(PyObject* module);
PyObject* pie_init_DastSessionManager(PyObject* module);
bool pie_fill_session(PyObject* dast);

// The base-runtime types (interface/plpie/pie_ace.cpp).
PyObject* pie_init_AceTimer(PyObject* module);
PyObject* pie_init_AceReporter(PyObject* module);
PyObject* pie_init_TimeAnalysis(PyObject* module);

extern "C" {
PyMODINIT_FUNC PyInit__plpie();
// For hosts that link the module and create it themselves: fills the interpreter symbols
// (the interpreter must be initialised) and builds the module.
__attribute__((visibility("default"))) PyObject* link_plpie_init();
}
