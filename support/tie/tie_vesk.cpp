// Command module "tie_vesk": services of the OS layer for scripts: a file's version text, the
// process's memory figures, recording of SIGINT and SIGTERM so a script can end in order, and
// recursive mutexes as "P9VeskMutex" handles.

#include "support/tie/tie_vesk.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>

#include "kernel/ace/ace_memory.h"
#include "support/tie/tie_define.h"
#include "support/vesk/vesk_file.h"
#include "support/vesk/vesk_mutex.h"
#include "support/vesk/vesk_signal.h"

int get_vesk_no_restart_rc() {
  return 112;
}

TIE_MODULE(tie_vesk_module, tie_vesk);

namespace {

// The number of the last SIGINT or SIGTERM; the handler writes nothing else.
volatile std::sig_atomic_t recorded_signal = 0;

// Runs in signal context, where a store to a volatile sig_atomic_t is allowed but locking,
// allocating or logging is not. Anything more belongs in the code that polls the value.
void record_signal(int number) {
  recorded_signal = number;
}

// The virtual size the last successful difference saw; -1 before the first.
std::atomic<int64_t> previous_size{-1};

// How often the mutexes' holders took them through these commands, so that deleting a mutex
// its deleter still holds lets go of it first instead of destroying a locked mutex.
struct Holding {
  // Meaningful only together with a depth above 0, since pthread_t has no value that stands for
  // "no thread".
  pthread_t owner;
  int depth = 0;
};
// Guards the map, not the script mutexes. It must not be held while waiting for a script mutex:
// the holder needs it in its own unlock command, and both threads would then wait for each other.
std::mutex holdings_lock;
std::map<const VeskMutex*, Holding>& holdings() {
  // Allocated once and not deleted, so that threads still running while static objects are
  // destroyed at exit find the map intact.
  static auto* held = new std::map<const VeskMutex*, Holding>;
  return *held;
}

constexpr const char* kNoString = nullptr;

TIE_DEFINE(tie_vesk_module, cmd_VeskFile_get_version, "VeskFile::get_version") {
  const char* filename = h.arg("filename", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  return h.result(VeskFile::get_version(filename, &h.pool));
}

TIE_DEFINE(tie_vesk_module, cmd_tie_process_memory_info, "tie_process_memory_info") {
  TIE_HELP(
      "Returns a list with 3 elements of info about the process:\nIdx. 0: Virtual memory "
      "size in bytes\nIdx. 1: Resident memory usage in bytes\nIdx. 2: Shared memory size "
      "in bytes");
  if (h.done()) return h.error;
  int64_t size = 0, resident = 0, shared = 0;
  // The cast picks the result for a Tcl object; a bare null would not say which kind of result is
  // meant.
  if (ace_mem_info(&size, &resident, &shared) < 0) return h.result(static_cast<Tcl_Obj*>(nullptr));
  Tcl_Obj* figures[3] = {Tcl_NewWideIntObj(size), Tcl_NewWideIntObj(resident),
                         Tcl_NewWideIntObj(shared)};
  return h.result(Tcl_NewListObj(3, figures));
}

TIE_DEFINE(tie_vesk_module, cmd_tie_process_memory_diff, "tie_process_memory_diff") {
  TIE_HELP("Returns the difference of private memory usage since last call in bytes.");
  if (h.done()) return h.error;
  h.result_check = 0;
  int64_t size = 0;
  // A failed query answers 0 and leaves the remembered size alone, so the next difference spans
  // the gap.
  if (ace_mem_info(&size, nullptr, nullptr) < 0) return h.result(0LL);
  // Exchange reads the old size and stores the new one in one step, so two threads cannot both
  // measure from the same earlier size. Sizes 1000, 1500, 1200 give 0, 500, -300: the first call
  // has nothing to compare with, and shrinking gives a negative number.
  int64_t before = previous_size.exchange(size);
  return h.result(static_cast<long long>(before < 0 ? 0 : size - before));
}

TIE_DEFINE(tie_vesk_module, cmd_vesk_signal_handler, "vesk_signal_handler") {
  TIE_HELP("Installs the signal handler for advanced error reporting.");
  if (h.done()) return h.error;
  h.result_check = 0;
  return h.result(vesk_signal_handler());
}

TIE_DEFINE(tie_vesk_module, cmd_VeskMutex_new, "VeskMutex", "VeskMutex_new") {
  TIE_HELP("Generates a new mutex object.");
  return tie_new_body<VeskMutex>(h);
}

TIE_DEFINE(tie_vesk_module, cmd_VeskMutex_ident, "VeskMutex::ident") {
  return tie_ident_body<VeskMutex>(h);
}

TIE_DEFINE(tie_vesk_module, VeskMutex_delcmd, "~VeskMutex") {
  return tie_delete_body<VeskMutex>(h, [](VeskMutex* mutex) {
    int depth = 0;
    {
      // The entry is erased even when another thread owns it, because a later mutex may get the
      // same address and would inherit the count. Only the deleting thread's own depth is copied
      // out: after lock, lock, unlock it is 1, and one unlock follows, outside the guard.
      std::lock_guard<std::mutex> guard(holdings_lock);
      auto it = holdings().find(mutex);
      if (it != holdings().end()) {
        if (pthread_equal(it->second.owner, pthread_self())) depth = it->second.depth;
        holdings().erase(it);
      }
    }
    while (depth-- > 0) mutex->unlock();
  });
}

TIE_DEFINE(tie_vesk_module, cmd_VeskMutex_lock, "VeskMutex::lock") {
  VeskMutex* mutex = h.handle_arg<VeskMutex>("obj", TieHandle::kRequired);
  TIE_HELP("Locks the mutex.");
  if (h.done()) return h.error;
  // The wait for the mutex comes before the guard is taken. Behind it the calling thread may write
  // itself in as owner; a repeated lock by the same thread raises the depth to 2.
  int rc = mutex->lock();
  std::lock_guard<std::mutex> guard(holdings_lock);
  Holding& held = holdings()[mutex];
  held.owner = pthread_self();
  ++held.depth;
  return h.result(rc);
}

TIE_DEFINE(tie_vesk_module, cmd_VeskMutex_unlock, "VeskMutex::unlock") {
  VeskMutex* mutex = h.handle_arg<VeskMutex>("obj", TieHandle::kRequired);
  TIE_HELP("Unlocks the mutex.");
  if (h.done()) return h.error;
  {
    // The record is lowered before the mutex is let go. In the other order, a thread waiting for
    // the mutex could enter itself as owner first; this thread would then no longer match, and its
    // count of 1 would stay in the other's depth. A thread that is not the owner changes nothing
    // here.
    std::lock_guard<std::mutex> guard(holdings_lock);
    auto it = holdings().find(mutex);
    if (it != holdings().end() && pthread_equal(it->second.owner, pthread_self()) &&
        --it->second.depth == 0)
      holdings().erase(it);
  }
  return h.result(mutex->unlock());
}

TIE_DEFINE(tie_vesk_module, cmd_signal_init, "signal_init") {
  TIE_HELP("Initializes the process signal handling.");
  h.arg("name", TieHandle::kRequired, kNoString);
  if (h.done()) return h.error;
  // Until this has run, signal_get answers the initial 0.
  vesk_configure_signals(record_signal);
  return h.result(0);
}

TIE_DEFINE(tie_vesk_module, cmd_signal_get, "signal_get") {
  TIE_HELP("Read the process signal value.");
  if (h.done()) return h.error;
  h.result_check = 0;
  // Reading does not reset the value: after SIGINT and then SIGTERM, each call gives the number of
  // SIGTERM until another signal is recorded.
  return h.result(static_cast<int>(recorded_signal));
}

TIE_DEFINE(tie_vesk_module, cmd_get_vesk_no_restart_rc, "get_vesk_no_restart_rc") {
  TIE_HELP("Returns the return code that tells the process starter not to restart a process");
  if (h.done()) return h.error;
  return h.result(get_vesk_no_restart_rc());
}

}  // namespace
