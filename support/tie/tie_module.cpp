#include "support/tie/tie_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/tie/tie_command.h"
#include "support/tie/tie_registry.h"

namespace {
// Constant-initialised: entries of any file may be entered before this file's initialisers ran.
constinit TieModule* module_list = nullptr;

// Guards every module's interpreter list: interpreters of several threads activate modules.
std::mutex& interps_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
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

namespace {

// The destructor command of a registered type ("P10TeraResult": "~TeraResult", else
// "TeraResult::destroy"), or null.
const TieEntry* destructor_of(const char* type_name) {
  if (!type_name) return nullptr;
  const char* p = type_name;
  while (*p == 'P' || *p == 'K') ++p;
  if (*p < '1' || *p > '9') return nullptr;
  const long n = std::strtol(p, const_cast<char**>(&p), 10);
  if (n <= 0 || static_cast<long>(std::strlen(p)) != n) return nullptr;
  // Built by appending: g++ reads "~" + std::string(p) as a copy of unbounded size.
  std::string destructor = "~";
  destructor += p;
  const std::string names[2] = {destructor, std::string(p) + "::destroy"};
  for (const std::string& wanted : names)
    for (TieModule* m = module_list; m; m = m->next_module)
      for (const TieEntry* e = m->head; e; e = e->next)
        if (e->client_data != TIE_TWIN && wanted == e->name) return e;
  return nullptr;
}

using TieFree = void (*)(void*);

// The deleters of the types without a destructor command (entered at load, then only read).
std::vector<std::pair<const char*, TieFree>>& deleters() {
  static auto* table = new std::vector<std::pair<const char*, TieFree>>;
  return *table;
}

// Frees the owned, unheld entry `handle` of `interp` with its type's deleter: false for a type
// without one.
bool free_by_deleter(int64_t handle, Tcl_Interp* interp) {
  const char* type = tie_type(handle);
  if (!type || tie_owner(handle) != interp || tie_in_use(handle)) return false;
  for (const auto& [name, free] : deleters()) {
    if (std::strcmp(name, type) != 0) continue;
    void* object = const_cast<void*>(tie_object(handle));
    tie_erase(object);
    free(object);
    return true;
  }
  return false;
}

// Frees what `interp` owns through the objects' destructor commands (else their type's
// deleter), newest first; what has neither, or refuses, is forgotten. The interpreter is still
// whole while its deletion callbacks run, so the commands may set its result.
void free_owned(Tcl_Interp* interp) {
  for (int round = 0; round < 4; ++round) {
    const std::vector<int64_t> owned = tie_owned_by(interp);
    if (owned.empty()) break;
    int freed = 0;
    for (int64_t handle : owned) {
      const TieEntry* destructor = destructor_of(tie_type(handle));
      if (!destructor) {
        if (free_by_deleter(handle, interp)) ++freed;
        continue;
      }
      if (tie_owner(handle) != interp) continue;
      Tcl_Obj* words[2] = {Tcl_NewStringObj(destructor->name, -1),
                           Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(handle))};
      for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
      if (destructor->function(destructor->client_data, interp, 2, words) == TCL_OK) ++freed;
      for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    }
    Tcl_ResetResult(interp);
    if (freed == 0) break;
  }
  tie_erase_owner(interp);
}

void free_when_deleted(ClientData, Tcl_Interp* interp) {
  free_owned(interp);
}

// At exit the interpreters still there free what they own (tclsh deletes none of them).
void free_at_exit(ClientData) {
  for (const void* owner : tie_owners())
    free_owned(static_cast<Tcl_Interp*>(const_cast<void*>(owner)));
}

}  // namespace

TieDeleter::TieDeleter(const char* type_name, void (*free)(void*)) {
  deleters().emplace_back(type_name, free);
}

int TieModule::alive(Tcl_Interp* target) {
  if (!target) return 0;
  // Once per interpreter (the key replaces itself) and once per process.
  Tcl_SetAssocData(target, "tie_owned_objects", free_when_deleted, nullptr);
  static const bool exit_handler = [] {
    Tcl_CreateExitHandler(free_at_exit, nullptr);
    return true;
  }();
  (void)exit_handler;
  {
    std::lock_guard<std::mutex> held(interps_lock());
    if (!interps) interps = new std::vector<Tcl_Interp*>;
    if (std::find(interps->begin(), interps->end(), target) != interps->end()) return 0;
    interps->push_back(target);
  }
  int created = 0;
  for (TieEntry* e = head; e; e = e->next) {
    Tcl_CreateObjCommand(target, e->name, e->function, e->client_data, nullptr);
    ++created;
  }
  // A deleted interpreter takes its commands with it; the module must not keep pointing at it.
  Tcl_CallWhenDeleted(target, &TieModule::forget_interp, this);
  return created;
}

int TieModule::cancel(Tcl_Interp* from) {
  {
    std::lock_guard<std::mutex> held(interps_lock());
    if (!from || !interps) return 0;
    auto it = std::find(interps->begin(), interps->end(), from);
    if (it == interps->end()) return 0;
    interps->erase(it);
  }
  int walked = 0;
  for (TieEntry* e = head; e; e = e->next) {
    Tcl_DeleteCommand(from, e->name);
    ++walked;
  }
  Tcl_DontCallWhenDeleted(from, &TieModule::forget_interp, this);
  return walked;
}

int TieModule::cancel() {
  int walked = 0;
  for (;;) {
    Tcl_Interp* from = nullptr;
    {
      std::lock_guard<std::mutex> held(interps_lock());
      if (!interps || interps->empty()) return walked;
      from = interps->back();
    }
    walked = cancel(from);
  }
}

bool TieModule::alive_in(const Tcl_Interp* target) const {
  std::lock_guard<std::mutex> held(interps_lock());
  return interps && std::find(interps->begin(), interps->end(), target) != interps->end();
}

int TieModule::interp_count() const {
  std::lock_guard<std::mutex> held(interps_lock());
  return interps ? static_cast<int>(interps->size()) : 0;
}

void TieModule::forget_interp(ClientData module, Tcl_Interp* gone) {
  auto* self = static_cast<TieModule*>(module);
  std::lock_guard<std::mutex> held(interps_lock());
  if (self->interps) std::erase(*self->interps, gone);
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
      case 0:
        return h.result(built);
      case 1:
        return h.result("90.0");
      default:
        return h.result(module->cancel(interp));
    }
  });
}
