#pragma once
// What the type files share with the module entry: the three module descriptions (defined by
// the entry, plpie.cpp) and the creation step of every type, called by the entry in its fixed
// order.

#include <Python.h>

#include "interface/plpie/frame/pie_init.h"

extern PieModule plpie_component;
extern PieModule tera_component;
extern PieModule dast_component;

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
