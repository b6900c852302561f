#pragma once
// The module `tie_damo`: the data-preparation tools from Tcl. Its input commands read the
// eight kinds of record source directly, its extraction commands write the TAB-separated
// build data file of a record base through output fields, and its write-file cache appends
// the texts of full-text builds. Declared here: the handle names of its classes and the open
// and close functions of an extraction, which the Java engine's module and the tests reach too.
//
// Ownership: the script owns inputs, extractions, fields and caches it creates; a field added
// to an extraction or to another field is its new owner's, and its handle goes at once. A
// distribution only refers to its inputs and its statistic: while it lives their destructor
// commands refuse them (`tie_damo_held`).

#include <tcl.h>

#include <mutex>
#include <unordered_set>

#include "support/tie/tie_module.h"
#include "support/tie/tie_types.h"

TIE_TYPE_NAME(DamoExtract, 11);
TIE_TYPE_NAME(DamoField, 9);
TIE_TYPE_NAME(WriteFileCache, 14);
TIE_TYPE_NAME(DamoDiff, 8);
TIE_TYPE_NAME(DamoODBCConnection, 18);
TIE_TYPE_NAME(DamoDistribute, 14);
TIE_TYPE_NAME(DamoStorage, 11);
TIE_TYPE_NAME(DamoXml, 7);
TIE_TYPE_NAME(DamoJson, 8);
TIE_TYPE_NAME(DamoJsonLines, 13);
TIE_TYPE_NAME(DamoTableCompleter, 18);

// Objects marked with a state the kernel keeps to itself (a completer's main base, a reader's
// open file), shared by every interpreter of the process.
class TieDamoMarks {
 public:
  void add(const void* p) {
    std::lock_guard<std::mutex> guard(lock_);
    set_.insert(p);
  }
  void forget(const void* p) {
    std::lock_guard<std::mutex> guard(lock_);
    set_.erase(p);
  }
  bool has(const void* p) {
    std::lock_guard<std::mutex> guard(lock_);
    return set_.count(p) > 0;
  }

 private:
  std::mutex lock_;
  std::unordered_set<const void*> set_;
};

// The module's table, which the command files of its other classes join.
extern TieModule tie_damo_module;

// The objects that `holder` refers to without owning them (the inputs and the statistic of a
// distribution): `tie_damo_hold` enters one, `tie_damo_release` forgets every object of the
// holder, `tie_damo_held` tells whether any holder still refers to `object`.
void tie_damo_hold(const void* holder, const void* object);
void tie_damo_release(const void* holder);
bool tie_damo_held(const void* object);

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
