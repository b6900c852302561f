#pragma once
// The session types of `dast` as the files that give `DastSession` its methods share them: the
// type descriptions, and the epoch of the combination views that a reconfiguration ends.

#include <Python.h>

#include "interface/plpie/frame/pie_method.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/session/dare_session.h"

PIE_TYPE_DESC(DastCombination, DastCombination, PieFlags::kNoInstances, PieTypeNoInit)
PIE_TYPE_DESC(DastSession, DastSession, PieFlags::kInstances, PieTypeInit)

// The epoch of a session's combination views: reconfiguring or switching may replace them.
constexpr int kPieCombinations = 0;

inline void pie_combinations_moved(PyObject* py_session) {
  pie_bump_epoch(reinterpret_cast<PieObject*>(py_session), kPieCombinations);
}

// The free-form configuration view type and the enumerations of the session settings.
bool pie_fill_session_settings(PyObject* dast);
