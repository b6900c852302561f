/*
 * Registers threads with the kernel and starts, joins and counts them. ace_create_thread moves the
 * callable into an arena block and passes it to init_thread_wrap, where an AceThreadSafe guard
 * calls make_thread_safe before the work and terminate_thread after it. Both change one shared
 * counter, which ace_num_threads reads; the functions for default, system and trace counts only
 * work out numbers.
 */
#include "kernel/ace/ace_thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"

namespace {

constexpr int kMaxThreads = 2048;

int32_t thread_counter = 0;
int default_num_threads = 1;
// Fixed by the library's static initialisation, on the thread that loads it.
const pthread_t main_thread = pthread_self();

// Adds by compare-and-swap: when another thread changed the counter between the load and the swap,
// the returned value differs from seen and the loop tries again.
void add_to_counter(int32_t delta) {
  int32_t seen;
  do seen = std::atomic_ref<int32_t>(thread_counter).load();
  while (ace_compare_and_swap(&thread_counter, seen + delta, seen) != seen);
}

}  // namespace

int AceThreadSafe::make_thread_safe() {
  add_to_counter(1);
  time_analysis_thread_mode(1);
  ace_alloc_thread_local();
  return 0;
}

int AceThreadSafe::terminate_thread() {
  ace_alloc_terminate_thread();
  time_analysis_thread_mode(0);
  // Lowered last, so the thread still counts in ace_num_threads while its timelines are handed
  // over.
  add_to_counter(-1);
  return 0;
}

void* init_thread_wrap(void* arg) {
  auto* callable = static_cast<std::function<void()>*>(arg);
  // The block stays with the caller's arena; what the callable holds is released here, also
  // when it throws.
  struct Release {
    std::function<void()>* callable;
    ~Release() { callable->~function(); }
  } release{callable};
  // Declared after release and so destroyed first: the registration ends before what the callable
  // holds is released.
  AceThreadSafe registered;
  (*callable)();
  return nullptr;
}

int ace_create_thread(pthread_t* handle, std::function<void()> callable, int stack_size,
                      AceAttach* arena) {
  if (!callable) throw std::bad_function_call();
  auto* block = new (arena) std::function<void()>(std::move(callable));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size >= 1) pthread_attr_setstacksize(&attr, static_cast<size_t>(stack_size));
  int rc = pthread_create(handle, &attr, init_thread_wrap, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took the callable over, so it is destroyed here; its memory stays with the arena.
    block->~function();
    return -1;
  }
  return 0;
}

void ace_join_threads(int count, pthread_t* handles) {
  for (int i = 0; i < count; ++i) pthread_join(handles[i], nullptr);
}

int ace_num_threads() {
  return std::atomic_ref<int32_t>(thread_counter).load();
}

int ace_get_default_num_threads() {
  return default_num_threads;
}

int ace_set_default_num_threads(int n) {
  // 0 gives 1 and 5000 gives 2048.
  default_num_threads = std::clamp(n, 1, kMaxThreads);
  return default_num_threads;
}

int ace_get_system_num_threads() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return 1;
  return static_cast<int>(std::min<long>(online + 1, kMaxThreads));
}

int ace_get_trace_num_threads(int n) {
  if (n < 0) return ace_get_system_num_threads();
  if (n == 0) return default_num_threads;
  return std::min(n, kMaxThreads);
}

bool ace_is_main_thread() {
  return pthread_equal(pthread_self(), main_thread) != 0;
}
