#include "support/seam/tie_context.h"

#include <thread>

#include "kernel/ace/ace_exception.h"

std::recursive_mutex tie_lock;

namespace {

// Guards the pair below; never held while Tcl runs a script.
std::mutex state_lock;
Tcl_Interp* method_interp = nullptr;
std::thread::id method_thread;

void forget(ClientData, Tcl_Interp* gone) {
  std::lock_guard<std::mutex> held(state_lock);
  if (method_interp == gone) {
    method_interp = nullptr;
    method_thread = std::thread::id();
  }
}

}  // namespace

Tcl_Interp* tie_method_alive(Tcl_Interp* interp) {
  std::lock_guard<std::mutex> held(state_lock);
  if (method_interp != interp) {
    if (method_interp) Tcl_DontCallWhenDeleted(method_interp, forget, nullptr);
    // Registered once per interpreter: a second activation of the same one adds nothing.
    if (interp) Tcl_CallWhenDeleted(interp, forget, nullptr);
    method_interp = interp;
  }
  method_thread = interp ? std::this_thread::get_id() : std::thread::id();
  return interp;
}

Tcl_Interp* tcl_interp() {
  std::lock_guard<std::mutex> held(state_lock);
  return method_interp;
}

void tie_check_method_thread() {
  std::lock_guard<std::mutex> held(state_lock);
  if (method_interp && method_thread != std::this_thread::get_id())
    throw AceException(kTieWrongThread,
                       "the method interpreter runs only on the thread that activated it");
}

const char* get_tcl_error_message() {
  tie_check_method_thread();
  Tcl_Interp* interp = tcl_interp();
  if (!interp) return "";
  const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
  return info ? info : "";
}

int tie_list_words(Tcl_Interp* interp, const char* text, std::vector<Tcl_Obj*>* words) {
  Tcl_Obj* list = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &n, &elements) != TCL_OK) n = -1;
  for (int i = 0; i < n; ++i) {
    Tcl_IncrRefCount(elements[i]);
    words->push_back(elements[i]);
  }
  Tcl_DecrRefCount(list);
  return n;
}
