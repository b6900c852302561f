#pragma once
// The search sessions of the Tcl face: sessions, the session manager that keeps templates and
// running sessions, and the data manager that loads a data set into it. A session the script
// makes (`DastSession`, `DastSession::clone`) is the script's; sessions, templates and bases a
// manager hands out are borrowed from the manager's handle, so that a destructor command
// refuses them and the manager's end (or the end of the templates) erases their handles. A
// session given to `DastSessionManager::add_template` becomes the manager's. The commands of
// the module `tie_session` are in tie_session.cpp.
//
//   DareMultiQuery query(fields);                       // sized to the session
//   if (populate_multi_query(interp, &query, queries, modes) == 0) session->search(&query, ...);

#include <tcl.h>

#include <vector>

#include "support/tie/tie_types.h"

class DareMultiQuery;
class DastSessionManager;

TIE_TYPE_NAME(DastSessionManager, 18);
TIE_TYPE_NAME(DareDataManager, 15);
TIE_TYPE_NAME(ScriptEngine, 12);
TIE_TYPE_NAME(DastExternalObject, 18);

class DareSessionExternal;
// The script's holder of one external-object set: one reference to it, dropped with the
// holder; templates and sessions given the set hold references of their own.
class DastExternalObject {
 public:
  DastExternalObject();
  ~DastExternalObject();
  DastExternalObject(const DastExternalObject&) = delete;
  DastExternalObject& operator=(const DastExternalObject&) = delete;
  DareSessionExternal* set;
};

class TieModule;
// The module `tie_session`; its command files enter their rows in it.
extern TieModule tie_session_module;

// Fills `query` from the two lists, one element per field of the query: every mode through
// DastOptions::get_call_mode ("noop" and "none" give -1, no call), and the string of every
// field whose mode is not EMPTY. A value that is no list counts as a list of length 0. 0, or -1
// when a list's length differs from the query's number of fields or a mode is none the kernel
// names (DastOptions::is_call_mode): nothing is stored then. The commands' rows refuse such a
// mode before (`kTieCallModes`), with the names allowed. `interp` may be null; its result is
// not changed.
int populate_multi_query(Tcl_Interp* interp, DareMultiQuery* query, Tcl_Obj* field_queries,
                         Tcl_Obj* field_modes);

// The templates of `m` by address, taken before a command that may end some of them.
std::vector<const void*> tie_manager_templates(const DastSessionManager* m);
// After such a command: the handles of the templates of `before` that `m` holds no more, and of
// the bases `m` lent that none of its templates stands on any more, are erased. Sessions stay.
void tie_manager_forget_ended(const DastSessionManager* m, const std::vector<const void*>& before);
