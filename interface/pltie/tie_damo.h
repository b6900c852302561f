#pragma once
// The module `tie_damo`: the data-preparation tools from Tcl. Its input commands read the
// eight kinds of record source directly, its extraction commands write the TAB-separated
// build data file of a record base through output fields, and its write-file cache appends
// the texts of full-text builds. Declared here: the handle names of its classes and the open
// and close functions of an extraction, which the Java engine's module and the tests reach too.
//
// Ownership: the script owns inputs, extractions, fields and caches it creates; a field added
// to an extraction or to another field is its new owner's, and its handle goes at once.

#include <tcl.h>

#include "support/tie/tie_types.h"

TIE_TYPE_NAME(DamoExtract, 11);
TIE_TYPE_NAME(DamoField, 9);
TIE_TYPE_NAME(WriteFileCache, 14);

// Calls the static Java method `method` of `engine` (a `JieEngine`) with `count` String
// arguments; returns when the call succeeded and throws AceException with the Java text when
// it did not. The Java engine's module puts its call in place; without one an engine's calls
// fail.
using TieDamoJavaCall = void (*)(void* engine, const char* method, int count,
                                 const char* const* args);
// Puts `call` in place (null: none); the call it replaces.
TieDamoJavaCall tie_damo_set_java_call(TieDamoJavaCall call);

// Runs `text` as an extraction's open or close function, with progress output off: with
// `engine`, first as a Java call whose words `text` holds (split by Tcl's list rules, nothing
// substituted), then, unless that succeeded, as a Tcl script in the global scope, evaluated
// once. Throws AceException "Couldn't execute extract open/close function" ("Function: '%s'
// Internal Error: %s") when neither succeeds; the progress state is restored on every path.
void damo_exec_open_close(Tcl_Interp* interp, const char* text, void* engine);
