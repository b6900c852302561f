#pragma once
// The combinations of the Tcl face. A combination the script makes (`DastCombination`) is the
// script's and goes with `~DastCombination`, its free-form part with it; one that a session
// hands out is borrowed from the session's handle, and `~DastCombination` refuses it. The
// free-form part of a combination is always borrowed from the combination's handle
// (tie_flexform.h). The commands of the module `tie_combination` are in tie_combination.cpp.
//
// The getters of values that may be negative when valid (the id, the collection threshold, the
// three thresholds) answer them as integers, not as failures.

#include "interface/pltie/tie_flexform.h"
#include "support/tie/tie_types.h"

TIE_TYPE_NAME(DastCombination, 15);
