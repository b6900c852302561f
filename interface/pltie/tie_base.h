#pragma once
// The record bases of the Tcl face: bases made, configured, built, saved and loaded by script,
// the methods and detectors that scripts create by name and hand to a base, and the character
// map that a method's build options describe as a Tcl list. The commands of the module
// `tie_base` are in tie_base.cpp; its queries and combined bases in tie_base_query.cpp, its
// strategies in tie_strategy.cpp, its wizard and alias results in tie_wizard.cpp, its
// process-wide tuning (resources, parallelism) in tie_resource.cpp.
//
// A method or detector the script creates is the script's until it hands it to an owner
// (`DastBase::configure_field`, `configure_meth_detector`, `configure_detector`): its handle is
// erased then, so the same object can never go to a second owner, and an object a field only
// copies settings from (the field had a method already) is deleted at once.
//
//   TeraMap map;
//   configure_mapping_options(interp, &map, Tcl list {{-tokens a-z} {-map_glob_chars}});

#include <tcl.h>

#include "support/tie/tie_types.h"

class DastBase;
class DastBaseMethod;
class TeraMap;

TIE_TYPE_NAME(DastBaseMethod, 14);
TIE_TYPE_NAME(DastDetectorInterface, 21);
// A built base and a combined base are taken wherever a base recall is asked (sessions).
TIE_TYPE_NAME(DastBaseRecall, 14);
TIE_TYPE_NAME(DastMultiBase, 13);
TIE_TYPE_NAME(DastBaseWizard, 14);

class TieModule;
// The module `tie_base`; its command files enter their rows in it.
extern TieModule tie_base_module;

// Applies the mapping list (elements {keyword ?value?}: "-map_glob_chars", "-tokens",
// "-complex_flags", "-map_file", any case) to a "utf-8" configuration and compiles it into
// `map`. An unknown keyword is reported and skipped; an element of neither one nor two words, a
// keyword that needs a value and has none, or a failing step gives -1 (the steps after it are
// not applied). 0.
int configure_mapping_options(Tcl_Interp* interp, TeraMap* map, Tcl_Obj* mapping_config);

// Hands `method` to `base` as the implementation of detector `index`: that call's result.
int configure_detector_overload(DastBase* base, int index, DastBaseMethod* method);

// A setter of one recall-options class's custom options per detect level: the level of the
// call mode with the configuration applied, or -1.
using TieDetectSetter = int (*)(int call, const char* configuration);
// The command procedure that every instance of the template `DetectResourceOptsSetter` runs:
// registered with a setter as its client data (TIE_INSTANCE), it converts the mode word with
// `DastOptions::get_call_mode` and answers the setter's result (-1 an error); the bare template
// answers its usage and calls nothing.
Tcl_ObjCmdProc* tie_template(TieDetectSetter setter);
