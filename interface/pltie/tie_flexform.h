#pragma once
// The free-form configurations of the Tcl face. A configuration the script makes
// (`DareFlexConfig`) is the script's and goes with `~DareFlexConfig`; the free-form part of a
// combination (`DastCombination::get_flex_config`) or of a session is a part of its owner,
// handed out as a handle borrowed from the owner's: it goes when the owner's handle goes, and
// `~DareFlexConfig` refuses it. The commands of the module `tie_flexform` are in
// tie_flexform.cpp.
//
// The position commands of the output and input fields check the position against the lists:
// an integer command answers -1 and a text command none for a field that is not there.

#include "support/tie/tie_types.h"

TIE_TYPE_NAME(DareFlexConfig, 14);
