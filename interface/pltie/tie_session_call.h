#pragma once
// What the session command files take from a call: the session it is made on (its first
// argument), that session's configuration, and the reporter the commands warn through.

#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/session/dare_session.h"

namespace tie_session_call {

inline DastSession* session(TieCall& c) {
  return c.obj<DastSession>("obj");
}
inline DareSessionConfig& config(TieCall& c) {
  return session(c)->get_config();
}
inline AceReporter* rep() {
  return AceReporter::use_default();
}

}  // namespace tie_session_call
