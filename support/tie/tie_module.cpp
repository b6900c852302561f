#include "support/tie/tie_module.h"

#include <cstring>

#include "support/tie/tie_command.h"

namespace {
// Constant-initialised: entries of any file may be entered before this file's initialisers ran.
constinit TieModule* module_list = nullptr;
}  // namespace

TieEntry::TieEntry(TieModule* module, Tcl_ObjCmdProc* function, const char* name, int line,
                   ClientData client_data)
    : next(module->head), function(function), name(name), line(line), client_data(client_data) {
  module->head = this;
  ++module->count;
  if (!module->listed) {
    module->listed = true;
    module->next_module = module_list;
    module_list = module;
  }
}

TieModule* tie_find_module(const char* name) {
  if (!name) return nullptr;
  for (TieModule* m = module_list; m; m = m->next_module)
    if (std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

int TieModule::alive(Tcl_Interp* target) {
  if (!target || interp) return 0;
  int created = 0;
  for (TieEntry* e = head; e; e = e->next) {
    Tcl_CreateObjCommand(target, e->name, e->function, e->client_data, nullptr);
    ++created;
  }
  interp = target;
  // A deleted interpreter takes its commands with it; the module must not keep pointing at it.
  Tcl_CallWhenDeleted(target, &TieModule::forget_interp, this);
  return created;
}

int TieModule::cancel() {
  if (!interp) return 0;
  Tcl_Interp* from = interp;
  int walked = 0;
  for (TieEntry* e = head; e; e = e->next) {
    Tcl_DeleteCommand(from, e->name);
    ++walked;
  }
  Tcl_DontCallWhenDeleted(from, &TieModule::forget_interp, this);
  interp = nullptr;
  return walked;
}

void TieModule::forget_interp(ClientData module, Tcl_Interp* gone) {
  auto* self = static_cast<TieModule*>(module);
  if (self->interp == gone) self->interp = nullptr;
}

TieCommand* tie_module_command_state(const char* name) {
  // One per standard command, kept for the process like every command's static state.
  return new TieCommand(name);
}

int tie_module_command(TieModule* module, TieCommand* command, const char* built, int which,
                       ClientData client_data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]) {
  return tie_run(*command, client_data, interp, objc, objv, [&](TieHandle& h) {
    if (h.done()) return h.error;
    switch (which) {
      case 0: return h.result(built);
      case 1: return h.result("90.0");
      default: return h.result(module->cancel());
    }
  });
}
