#pragma once
// Registration of a Java thread with the runtime (AceThreadSafe and JieThread): the runtime
// counts registered threads and gives each an allocator state and a time-analysis timeline of
// its own, and expects one release per registration, on the same thread. The face keeps
// whether the calling thread is registered in a thread-local flag, so a release without a
// registration is refused instead of lowering the count of another thread's registration, and
// a second registration is refused instead of leaving the time analysis in thread mode for
// good (its thread count would take the second one, its release only one).

#include "kernel/ace/ace_thread.h"

// A thread that ends still registered (its release forgotten, or skipped by an exception) is
// released when it exits, so its allocator state is not lost with it.
struct JieThreadRegistration {
  bool registered = false;
  ~JieThreadRegistration() {
    if (registered) AceThreadSafe::terminate_thread();
  }
};
inline thread_local JieThreadRegistration jie_thread_registration;
// Whether the calling thread is registered: read without making the registration's record, so
// that the record is made after the runtime's own thread state and goes before it at exit.
inline thread_local bool jie_thread_registered = false;

// 0, or -1 (nothing changed) on a thread that is registered already.
inline int jie_register_thread() {
  if (jie_thread_registered) return -1;
  AceThreadSafe::make_thread_safe();
  jie_thread_registered = true;
  jie_thread_registration.registered = true;
  return 0;
}

// 0, or -1 (nothing released) on a thread that holds no registration.
inline int jie_release_thread() {
  if (!jie_thread_registered) return -1;
  jie_thread_registered = false;
  jie_thread_registration.registered = false;
  AceThreadSafe::terminate_thread();
  return 0;
}
