#pragma once
// The skeleton every Tcl command follows, written once. A command keeps its static state (the
// option table and its timer) in a `TieCommand` and runs its body through `tie_run`:
//
//   static int cmd_tie_type(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
//     static TieCommand command("tie_type");
//     return tie_run(command, cd, interp, objc, objv, [&](TieHandle& h) {
//       static HelpOption help("Gets the type of the given structure.", &command.options);
//       h.opt("-help", &help);
//       long long val = h.arg("val", TieHandle::kRequired, 0LL);
//       if (h.done()) return h.error;
//       return h.result(tie_type(val));
//     });
//   }
//   TIE_COMMAND(tie_module, "tie_type", cmd_tie_type);
//
// The body declares its arguments and options, calls `done` and only then calls the kernel.
// When `check` fails the body runs once more, now in usage mode, to append its usage lines;
// the kernel is not called on that pass. Exceptions of the body become Tcl errors.
//
// A command's option values are statics of the command, shared by every interpreter of the
// process, and Tcl interpreters may run on several threads: one run of a command at a time
// holds the command's lock. The lock is recursive, so a body that evaluates a script calling
// the same command again on its thread goes on.

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_timer.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_option.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

// Nothing throws here; a command body's exceptions are turned into Tcl errors by its handle.
class TieCommand {
 public:
  // `timer_name` defaults to the command name with "::" written as "_", and "~Class" as
  // "Class_del"; constructors pass "Class_new", template instances the template's name.
  explicit TieCommand(const char* name, const char* timer_name = nullptr);

  const char* name;
  std::string timer_name;
  TieOptionTable options;
  AceTimer* timer = nullptr;
  bool timer_fetched = false;
  std::recursive_mutex lock;  // held by each run (tie_run)
};

// The timer name of a command name: "::" -> "_", "~Class" -> "Class_del".
std::string tie_timer_name(const char* command_name);

namespace tie_detail {
void start_timer(TieCommand& command);
void stop_timer(TieCommand& command);
}  // namespace tie_detail

template <class Body>
int tie_run(TieCommand& command, ClientData client_data, Tcl_Interp* interp, int objc,
            Tcl_Obj* const objv[], Body&& body, bool template_command = false) {
  std::lock_guard<std::recursive_mutex> held(command.lock);
  TieHandle h(interp, objc, objv, command.name, &command.options, client_data);
  if (template_command && client_data == nullptr) h.temp();
  tie_detail::start_timer(command);
  int rc;
  try {
    do {
      h.again = false;
      rc = body(h);
    } while (h.again);
  } catch (const AceException& e) {
    h.exception(e);
    rc = TCL_ERROR;
  } catch (const std::bad_alloc& e) {
    h.ba_exception(&e);
    rc = TCL_ERROR;
  } catch (const std::exception& e) {
    h.std_exception(&e);
    rc = TCL_ERROR;
  } catch (...) {
    h.exception(AceException(nullptr));
    rc = TCL_ERROR;
  }
  tie_detail::stop_timer(command);
  if (rc == TCL_ERROR && h.help_requested)
    Tcl_SetErrorCode(interp, "TIE", "USAGE", command.name, static_cast<char*>(nullptr));
  return rc;
}
