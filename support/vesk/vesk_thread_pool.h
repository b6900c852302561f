#pragma once
// Pooled worker threads. A `VeskThreadControl` is one worker with a small state machine; it
// runs one job per dispatch and then waits on the pool's idle list. The pool hands out workers
// (`take_idle`, else `create_worker`), retires idle ones (`clean`) and stops them all at
// process shutdown (`wait`). `VeskThreadPool::dispatch` starts a plain detached thread instead.
//
// Lock order: `poolLock` (which guards the lists of every pool) before a worker's own mutex.

#include <atomic>
#include <memory>

#include "support/vesk/vesk_mutex.h"
#include "support/vesk/vesk_thread.h"

class VeskThreadPool;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskThreadControl {
 public:
  using Function = int (*)(void* arg);

  enum VeskThreadState { RUNNING = 0, STOP_REQUESTED = 1, RETURNING = 2, TERMINATED = 3 };

  // Starts the worker thread, waiting for its first job, and enters the worker in `pool`'s list
  // of all workers (a null pool keeps no list: the worker is the caller's alone). The exit
  // function runs once when a stop request finds the worker waiting.
  VeskThreadControl(VeskThreadPool* pool, Function exit_function, void* exit_arg);
  // Leaves the pool's lists. A worker that has not ended is cancelled (with error lines); what
  // its thread still uses stays alive until that thread is gone.
  ~VeskThreadControl();
  VeskThreadControl(const VeskThreadControl&) = delete;
  VeskThreadControl& operator=(const VeskThreadControl&) = delete;

  // Hands `job(arg)` to the worker: 0; -1 when the worker is stopping or still busy with an
  // earlier job.
  [[nodiscard]] int dispatch(Function job, void* arg);
  // Stop request: RETURNING becomes TERMINATED, TERMINATED stays, else STOP_REQUESTED; then one
  // wake-up. 0.
  int shutdown();
  // Applies the state transition table (see the source); 0.
  int setState(int requested);
  VeskThreadState getState() const;
  // Seconds since the worker last became idle; 0 while it has a job.
  double idle_seconds() const;
  // Worker loop; the static form takes the control as its argument. Both return 0; an exception
  // from a job ends the loop (the worker is then TERMINATED) and passes on.
  int run();
  static int run(void* control);
  // Called by the worker after each job: back on the idle list, RUNNING again unless stopped.
  void ready();

  struct Core;

 private:
  friend class VeskThreadPool;

  VeskThreadControl* next = nullptr;       // list of all workers of the pool
  VeskThreadControl* next_idle = nullptr;  // idle list
  bool in_pool_ = false;                   // on the list of all workers (under poolLock)
  bool idle_ = false;                      // on the idle list (under poolLock)
  VeskThreadPool* pool;
  // Everything the worker thread touches; shared with that thread, so a control destroyed
  // while its thread still runs leaves nothing dangling.
  std::shared_ptr<Core> core_;
  VeskThread* thread = nullptr;
};

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskThreadPool {
 public:
  using Function = int (*)(void* arg);

  VeskThreadPool() = default;
  // Destroys every worker of the pool.
  ~VeskThreadPool();
  VeskThreadPool(const VeskThreadPool&) = delete;
  VeskThreadPool& operator=(const VeskThreadPool&) = delete;

  // Guards the lists of every pool.
  static VeskMutex& poolLock();
  // The process's shared pool, made on first use.
  static VeskThreadPool* globalInstance();

  // Starts a detached thread for `function(arg)` with the given stack size (0: the system's);
  // the pool's lists are not involved. The thread's handle (zero when it could not start).
  static pthread_t dispatch(Function function, void* arg, int stack_size);
  // A new worker, entered in this pool and not idle: the caller dispatches its first job.
  VeskThreadControl* create_worker(Function exit_function = nullptr, void* exit_arg = nullptr);
  // An idle worker taken off the idle list, ready for `dispatch`; null when none is idle.
  [[nodiscard]] VeskThreadControl* take_idle();
  // Puts a worker of this pool on the idle list (a worker does this itself after each job); -1
  // for a worker that is not in this pool.
  [[nodiscard]] int return_thread(VeskThreadControl* control);
  // Stops idle workers idle for more than `max_idle_seconds`, and frees ended workers. 0.
  int clean(double max_idle_seconds);
  // Workers in the list of all workers, and on the idle list.
  int size() const;
  int idle_count() const;

  // Sets the process's shutdown request. 0.
  static int shutdown();
  // Starts a shutdown thread that runs `function(arg)` once SIGINT or SIGTERM arrives or
  // shutdown is requested; installs the layer's signal handler. The thread's handle.
  static pthread_t dispatch_on_shutdown(const char* name, Function function, void* arg,
                                        int stack_size);
  // Blocks until shutdown is requested (polling every `poll_seconds`), stops this pool's
  // workers (cancelling those that do not end within about 5 seconds) and waits until every
  // shutdown thread has finished. 0.
  int wait(double poll_seconds);

 private:
  friend class VeskThreadControl;
  // Under poolLock.
  void link(VeskThreadControl* control);
  void unlink(VeskThreadControl* control);
  void push_idle(VeskThreadControl* control);
  void unlink_idle(VeskThreadControl* control);

  VeskThreadControl* head_ = nullptr;  // all workers
  VeskThreadControl* idle_ = nullptr;  // idle workers
};
