#include "interface/pltie/pltie_init.h"

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/dime/address/dime_premise_method.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/fulltext/dime_fulltext_method.h"
#include "kernel/dime/geo/dime_geo_method.h"
#include "kernel/dime/geo/dime_quadtree_method.h"
#include "kernel/dime/text/dime_auto_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/dime/text/dime_number_method.h"
#include "kernel/dime/text/dime_regexp_method.h"
#include "kernel/dime/text/dime_words_method.h"
#include "kernel/dime/typed/dime_color_method.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/dime/typed/dime_double.h"
#include "kernel/dime/typed/dime_uuid_method.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_module.h"

// Every module of the library's Tcl commands, in the order they are made alive. Modules of
// command files that later builds add are named here already: each is found by its name when
// present (tie_find_module).
const char* const kPltieActivation[] = {
    "Tie",       "pltie",      "tie_tera",        "tie_edit",      "tie_auto",
    "tie_index", "tie_heap",   "tie_file",        "tie_map",       "tie_multi",
    "tie_word",  "tie_result", "tie_combination", "tie_strings",
    nullptr,  // the method interpreter of the Tcl-scripted extensions
    "tie_vesk",  "tie_java",   "tie_base",        "tie_session",   "tie_session_result",
    "tie_damo",  "tie_ace",    "tie_flexform",    "tie_scripting",
};
const int kPltieActivationCount = sizeof(kPltieActivation) / sizeof(kPltieActivation[0]);

namespace {

constexpr const char* kVersion = "90.0";

// The built-in methods and the REGEXP detector register themselves from their own files' static
// initialisers; calling their anchors keeps those files in every program that loads the package.
[[maybe_unused]] const int methods_linked = [] {
  int (*const anchors[])() = {
      DimeAutoMethod_init,     DimeColorMethod_init,    DimeDateMethod_init,
      DimeDirectMethod_init,   DimeDoubleMethod_init,   DimeEditMethod_init,
      DimeFlagsMethod_init,    DimeFulltextMethod_init, DimeGeoMethod_init,
      DimeNumberMethod_init,   DimePostCodeMethod_init, DimePremiseMethod_init,
      DimeQuadTreeMethod_init, DimeCategoryMethod_init, DimeStreetMethod_init,
      DimeUuidMethod_init,     DimeWordsMethod_init,    DimeRegexDetector_init,
  };
  int n = 0;
  for (auto anchor : anchors) n += anchor();
  return n;
}();

int package_init(Tcl_Interp* interp, const char* package, const char* components) {
  // The stub tables first: without them no other Tcl call may be made. The package's own and
  // then the library's (the framework calls Tcl through its own).
  if (!Tcl_InitStubs(interp, "8.6", 0)) return TCL_ERROR;
  if (!tie_init_stubs(interp)) return TCL_ERROR;
  if (Tcl_PkgProvideEx(interp, package, kVersion, nullptr) != TCL_OK) return TCL_ERROR;
  // The kernel's block allocator with its size classes, as the C++ classes' pl_init sets it up:
  // without them every small block of a command is a malloc of its own.
  ace_alloc_init(kAceHostAllocClasses);
  int rc = pltie_alive(interp);
  if (rc < 0) {
    ace_error(__FILE__, __LINE__, components, rc, rc);
    return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace

extern "C" int pltie_alive(Tcl_Interp* interp) {
  for (int i = 0; i < kPltieActivationCount; ++i) {
    const char* name = kPltieActivation[i];
    if (!name) {
      // The thread's first interpreter with the package keeps the role: a second one (a child,
      // say) does not take it over, but takes it once the first is deleted; its own commands
      // run their scripts in it all the same.
      tie_method_join(interp);
    } else if (TieModule* module = tie_find_module(name)) {
      module->alive(interp);
    }
  }
  return 0;
}

extern "C" int Plcppt_Init(Tcl_Interp* interp) {
  return package_init(interp, "Plcppt", "Plcppt_components(interp)");
}
extern "C" int Plcpptd_Init(Tcl_Interp* interp) {
  return package_init(interp, "Plcpptd", "Plcpptd_components(interp)");
}
