#include "support/seam/tie_context.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "kernel/ace/ace_exception.h"
#include "support/tie/tie_registry.h"

std::recursive_mutex tie_lock;

namespace {

// Each thread has its own method interpreter (a Tcl interpreter serves only the thread that
// made it); the count of threads that have one lets a thread without one tell a use from the
// wrong thread from a process where no package runs at all.
thread_local Tcl_Interp* thread_interp = nullptr;
std::atomic<int> threads_with_interp{0};

void set_thread_interp(Tcl_Interp* interp) {
  if (thread_interp == interp) return;
  if (thread_interp) --threads_with_interp;
  if (interp) ++threads_with_interp;
  thread_interp = interp;
}

// The thread's interpreters that joined (`tie_method_join`), oldest first: the next method
// interpreter when the one in the role is deleted.
thread_local std::vector<Tcl_Interp*> joined;

void forget(ClientData, Tcl_Interp* gone) {
  // Deletion runs on the interpreter's own thread.
  std::erase(joined, gone);
  if (thread_interp != gone) return;
  set_thread_interp(nullptr);
  if (!joined.empty()) tie_method_alive(joined.front());
}

void forget_joined(ClientData, Tcl_Interp* gone) {
  std::erase(joined, gone);
}

}  // namespace

Tcl_Interp* tie_method_join(Tcl_Interp* interp) {
  if (interp && std::find(joined.begin(), joined.end(), interp) == joined.end()) {
    joined.push_back(interp);
    Tcl_CallWhenDeleted(interp, forget_joined, nullptr);
  }
  if (!thread_interp) tie_method_alive(interp);
  return thread_interp;
}

Tcl_Interp* tie_method_alive(Tcl_Interp* interp) {
  if (thread_interp != interp) {
    if (thread_interp) Tcl_DontCallWhenDeleted(thread_interp, forget, nullptr);
    // Registered once per interpreter: a second activation of the same one adds nothing.
    if (interp) Tcl_CallWhenDeleted(interp, forget, nullptr);
    set_thread_interp(interp);
  }
  return interp;
}

Tcl_Interp* tie_thread_method_interp() {
  return thread_interp;
}

Tcl_Interp* tcl_interp() {
  // Inside a command a scripted extension runs in the command's own interpreter (each
  // interpreter holds its own procedures); elsewhere in the thread's.
  if (thread_interp) {
    if (const void* running = tie_current_owner())
      return static_cast<Tcl_Interp*>(const_cast<void*>(running));
  }
  return thread_interp;
}

void tie_check_method_thread() {
  if (!thread_interp && threads_with_interp.load() > 0)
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
