#pragma once
// The Tcl context that the Tcl-scripted matching methods, transforms and alias generators
// evaluate in: the method interpreter (per thread, the one that activated the package there, set
// through `tie_method_alive`) and the lock that every such evaluation holds.
//
// A threaded Tcl interpreter may be used only by the thread that created it; a lock does not
// make another thread safe (Tcl keeps per-thread object caches and a per-thread notifier).
// So each thread has its own method interpreter, and every scripted extension calls
// `tie_check_method_thread` before it touches one:
//
//   std::lock_guard<std::recursive_mutex> held(tie_lock);
//   tie_check_method_thread();                 // AceException on any other thread
//   Tcl_Interp* interp = tcl_interp();         // null while no package activated it
//
// Kernel code must run such extensions on the calling thread (they are not parallelisable).

#include <tcl.h>

#include <mutex>
#include <vector>

// The condition of the AceException raised for a use from the wrong thread.
inline constexpr const char* kTieWrongThread = "Tcl interpreter used from another thread";

// Stores `interp` (null forgets it) as the calling thread's method interpreter; returns
// `interp`. Every thread has its own; a deleted one is forgotten, never left dangling.
Tcl_Interp* tie_method_alive(Tcl_Interp* interp);
// Makes `interp`, which has the package, a method interpreter of the calling thread: the role's
// when the thread has none, else the next to take it, in the order they joined, once the
// interpreters before it are deleted. The thread's method interpreter.
Tcl_Interp* tie_method_join(Tcl_Interp* interp);
// The calling thread's method interpreter, or null.
Tcl_Interp* tie_thread_method_interp();
// The interpreter a scripted extension evaluates in: while a command runs on this thread, the
// command's interpreter (each holds its own procedures); otherwise the thread's method
// interpreter; null when the thread has none.
Tcl_Interp* tcl_interp();
// Throws AceException kTieWrongThread when the calling thread has no method interpreter but
// another thread has one; otherwise nothing.
void tie_check_method_thread();
// The global "errorInfo" of the method interpreter, "" when it has none or no interpreter is
// set. Checks the thread first. The text belongs to the interpreter: copy it before the next
// evaluation.
const char* get_tcl_error_message();

// Appends the words of the Tcl list `text` to `words`, each referenced (the caller drops them):
// their number, or -1 (nothing appended, the error in the interpreter result) for a text that is
// no list. Call it on the interpreter's thread.
[[nodiscard]] int tie_list_words(Tcl_Interp* interp, const char* text,
                                 std::vector<Tcl_Obj*>* words);

// Held by every evaluation of a scripted extension for the evaluation and the reading of its
// result. Recursive: a script may reach another scripted extension on the same thread.
extern std::recursive_mutex tie_lock;
