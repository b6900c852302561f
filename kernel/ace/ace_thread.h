#pragma once
// Worker threads of the kernel and their registration. Every thread the kernel starts runs
// through `init_thread_wrap`, which registers it (thread counter, own allocator state, time
// analysis) before the work and ends the registration after it, also when the work throws.
// A host thread that enters the kernel beside others registers with an `AceThreadSafe` guard.

#include <pthread.h>

#include <functional>

class AceAttach;

// Registers the calling thread for its lifetime.
class AceThreadSafe {
 public:
  AceThreadSafe() { make_thread_safe(); }
  ~AceThreadSafe() { terminate_thread(); }
  AceThreadSafe(const AceThreadSafe&) = delete;
  AceThreadSafe& operator=(const AceThreadSafe&) = delete;

  // The same steps for threads that cannot hold a guard object. The thread must not allocate
  // from the kernel after `terminate_thread`.
  static int make_thread_safe();
  static int terminate_thread();
};

// Starts a joinable thread that runs `callable` registered; the callable is moved into a block
// of `arena`, which must outlive the thread. A stack size of 1 or more is set as the thread's.
// 0, or -1 when the thread could not be created (nothing is written). An empty callable throws
// std::bad_function_call here, before any thread starts.
[[nodiscard]] int ace_create_thread(pthread_t* handle, std::function<void()> callable,
                                    int stack_size, AceAttach* arena);
// Joins the first `count` threads in order.
void ace_join_threads(int count, pthread_t* handles);
// Registered threads that are running.
int ace_num_threads();
int ace_get_default_num_threads();
// Stores n clamped to 1..2048; the stored value.
int ace_set_default_num_threads(int n);
// Online processors plus one, at most 2048; 1 when unknown.
int ace_get_system_num_threads();
// The actual count for a request: <0 the system count, 0 the default, else n up to 2048.
[[nodiscard]] int ace_get_trace_num_threads(int n);
// True on the thread that loaded the library.
bool ace_is_main_thread();

// Start routine of every kernel thread; `arg` is the callable's block.
[[nodiscard]] void* init_thread_wrap(void* arg);
