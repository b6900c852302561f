#pragma once
// Runs a function on a thread of its own with a small stack, as a host's native threads may
// have: work that takes stack per input item overflows it and the test program stops there.

#include <pthread.h>

#include <cstddef>
#include <functional>

// True once `body` ran to its end on a thread with a stack of `bytes`; false when the thread
// could not be made.
inline bool run_on_small_stack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool made = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  made =
      made && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  return made && pthread_join(thread, nullptr) == 0;
}
