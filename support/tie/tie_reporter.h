#pragma once
// The reporter of the Tcl face: every report becomes a call of a Tcl command with the text as
// its one argument (by default "puts"), every event a call of the event command with the text
// and the code. An interpreter belongs to the thread that made the reporter, but the kernel
// reports from its workers and from other interpreters' threads too (a reporter made the
// process default): their reports are copied into one process-wide queue and delivered, in
// arrival order, on the interpreter's own thread, the next time it reports itself or when its
// event loop takes the event each queued report wakes it with.
//
//   TieReporter reporter(interp, "collect", nullptr, 0);
//   ace_alloc_show(&reporter);         // "collect <line>" per line, at global level
//
// A Tcl command that fails while a report is delivered throws an `AceException` whose
// condition is the Tcl result. Queued messages of an interpreter that is deleted are dropped.

#include <tcl.h>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"

// Throws: a Tcl command that fails while a report is delivered throws AceException (see above).
class TieReporter : public AceReporter {
 public:
  // Copies both names; a null report command means "puts", a null event command sends events
  // to the report command without their code.
  TieReporter(Tcl_Interp* interp, const char* report_command, const char* event_command,
              int time_stamps);
  // Reports and events both go to "puts"; no time stamps.
  explicit TieReporter(Tcl_Interp* interp);
  ~TieReporter() override;

  int report_func(const char* text) override;
  int event_func(const char* text, const char* code) override;
  // On the interpreter's thread: delivers nothing from now on (reports are dropped), for a
  // reporter kept alive after its handle was deleted because other threads may still hold it.
  void retire();

  AceAttach pool;
  Tcl_Interp* interp;  // not owned; null once the interpreter was deleted
  const char* report_command;
  const char* event_command;

 private:
  static void forget_interp(ClientData reporter, Tcl_Interp* interp);
  // Off the interpreter's thread: queues the message for it (dropped once the interpreter is
  // gone) and wakes it; true. On its thread: false, the caller delivers.
  bool queue_elsewhere(const char* command, const char* text, const char* code);
  Tcl_ThreadId owner_;
};

// Evaluates {command text} (or {command text code}) at global level, without substitution;
// a failure throws an `AceException` with the interpreter's result as condition.
int tcl_log(Tcl_Interp* interp, const char* command, const char* text);
int tcl_log_event(Tcl_Interp* interp, const char* command, const char* text, const char* code);

// The process-wide queue of reports made by worker threads.
namespace ThreadLogMessageQueue {
// Queues a copy of the message (code null for a report) for the interpreter's thread `owner`
// (null: the calling thread).
void append(Tcl_Interp* interp, const char* command, const char* text, const char* code,
            Tcl_ThreadId owner = nullptr);
// Delivers the queued messages of the calling thread's interpreters in order (the others stay
// queued); the number delivered. The
// batch is taken under the lock and delivered outside it: a failing command throws after the
// messages before it were delivered, and the messages after it are dropped, never delivered
// twice.
int flush();
// Drops the queued messages of `interp`; the number dropped.
int drop(Tcl_Interp* interp);
// Number of queued messages.
int size();
}  // namespace ThreadLogMessageQueue

// A process-lifetime copy of `text`, equal texts sharing one copy: conditions of exceptions
// built from Tcl results (an exception keeps its condition by pointer).
const char* tie_intern(const char* text);
