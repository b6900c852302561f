#include "support/vesk/vesk_thread_pool.h"

#include <unistd.h>

#include <chrono>

#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_semaphore.h"
#include "support/vesk/vesk_signal.h"

using State = VeskThreadControl::VeskThreadState;

struct VeskThreadControl::Core {
  VeskSemaphore wake{0};  // one release per job and per stop request, none before the first job
  VeskMutex mutex;        // guards state and the job slot
  State state = RUNNING;
  Function job = nullptr;
  void* job_arg = nullptr;
  bool busy = false;  // from a dispatch until the worker is back from that job
  Function exit_function = nullptr;
  void* exit_arg = nullptr;
  std::atomic<int64_t> idle_since{0};  // steady-clock nanoseconds since idle; 0 while busy
  // Under poolLock. Cleared when the control is destroyed; the thread then touches no list.
  VeskThreadControl* owner = nullptr;
  VeskThreadPool* pool = nullptr;
};

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The state that a request turns `current` into.
//   requested \ current   RUNNING         STOP_REQUESTED  RETURNING    TERMINATED
//   RUNNING               RUNNING         STOP_REQUESTED  RUNNING      TERMINATED
//   STOP_REQUESTED        STOP_REQUESTED  STOP_REQUESTED  TERMINATED   TERMINATED
//   RETURNING             RETURNING       TERMINATED      RETURNING    TERMINATED
//   TERMINATED            TERMINATED      TERMINATED      TERMINATED   TERMINATED
State transition(int requested, State current) {
  if (current == State::TERMINATED) return current;
  switch (requested) {
    case State::RUNNING:
      return current == State::RETURNING ? State::RUNNING : current;
    case State::STOP_REQUESTED:
      return current == State::RETURNING ? State::TERMINATED : State::STOP_REQUESTED;
    case State::RETURNING:
      return current == State::STOP_REQUESTED ? State::TERMINATED : State::RETURNING;
    case State::TERMINATED:
      return State::TERMINATED;
    default:
      return current;
  }
}

void set_state(VeskThreadControl::Core& core, int requested) {
  VeskLocked held(core.mutex);
  core.state = transition(requested, core.state);
}

State get_state(VeskThreadControl::Core& core) {
  VeskLocked held(core.mutex);
  return core.state;
}

void ready_core(VeskThreadControl::Core& core) {
  core.idle_since.store(now_ns());
  {
    VeskLocked held(core.mutex);
    core.busy = false;
    core.state = transition(State::RETURNING, core.state);
  }
  {
    VeskLocked held(VeskThreadPool::poolLock());
    if (core.owner && core.pool && get_state(core) != State::TERMINATED)
      (void)core.pool->return_thread(core.owner);  // its own pool: never refused
  }
  set_state(core, State::RUNNING);
}

void run_loop(VeskThreadControl::Core& core) {
  // However the loop ends (also by cancellation or a thread exit inside a job), it ends ended.
  // A job's exception ends the loop too and passes to the thread's own boundary, which writes it
  // to the process log.
  struct End {
    VeskThreadControl::Core& core;
    ~End() { set_state(core, State::TERMINATED); }
  } end{core};
  for (;;) {
    // A stop request that finds the worker between jobs (also before its first wait) runs the
    // exit function; one that came during a job has been turned into TERMINATED by `ready`.
    State state = get_state(core);
    if (state == State::RUNNING) {
      core.wake.acquire();
      VeskLocked held(core.mutex);
      state = core.state;
    }
    if (state == State::STOP_REQUESTED) {
      if (core.exit_function) core.exit_function(core.exit_arg);
      return;
    }
    if (state != State::RUNNING) return;
    VeskThreadControl::Function job = nullptr;
    void* arg = nullptr;
    {
      VeskLocked held(core.mutex);
      job = core.job;
      arg = core.job_arg;
      core.job = nullptr;
    }
    if (!job) continue;
    job(arg);
    ready_core(core);
  }
}

// Body of a worker thread; `arg` is a heap copy of the worker's core reference.
int worker_main(void* arg) {
  std::shared_ptr<VeskThreadControl::Core> core(
      std::move(*static_cast<std::shared_ptr<VeskThreadControl::Core>*>(arg)));
  delete static_cast<std::shared_ptr<VeskThreadControl::Core>*>(arg);
  run_loop(*core);
  return 0;
}

}  // namespace

VeskThreadControl::VeskThreadControl(VeskThreadPool* pool, Function exit_function, void* exit_arg)
    : pool(pool), core_(std::make_shared<Core>()) {
  core_->exit_function = exit_function;
  core_->exit_arg = exit_arg;
  core_->pool = pool;
  {
    VeskLocked held(VeskThreadPool::poolLock());
    core_->owner = this;
    if (pool) pool->link(this);
  }
  auto* ref = new std::shared_ptr<Core>(core_);
  thread = new VeskThread(worker_main, ref, 1, 0);
  if (!thread->started()) {
    delete ref;
    set_state(*core_, State::TERMINATED);
  }
}

VeskThreadControl::~VeskThreadControl() {
  {
    VeskLocked held(VeskThreadPool::poolLock());
    core_->owner = nullptr;
    if (pool && in_pool_) pool->unlink(this);
  }
  if (get_state(*core_) != State::TERMINATED && thread && thread->started()) thread->kill();
  delete thread;
}

int VeskThreadControl::dispatch(Function job, void* arg) {
  {
    VeskLocked held(core_->mutex);
    if (core_->state == State::STOP_REQUESTED || core_->state == State::TERMINATED) return -1;
    if (core_->busy) return -1;
    core_->busy = true;
    core_->job = job;
    core_->job_arg = arg;
    core_->idle_since.store(0);
  }
  core_->wake.release();
  return 0;
}

int VeskThreadControl::shutdown() {
  set_state(*core_, State::STOP_REQUESTED);
  core_->wake.release();
  return 0;
}

int VeskThreadControl::setState(int requested) {
  set_state(*core_, requested);
  return 0;
}

VeskThreadControl::VeskThreadState VeskThreadControl::getState() const {
  return get_state(*core_);
}

double VeskThreadControl::idle_seconds() const {
  int64_t since = core_->idle_since.load();
  return since ? (now_ns() - since) / 1e9 : 0.0;
}

int VeskThreadControl::run() {
  std::shared_ptr<Core> core = core_;
  run_loop(*core);
  return 0;
}

int VeskThreadControl::run(void* control) {
  return control ? static_cast<VeskThreadControl*>(control)->run() : 0;
}

void VeskThreadControl::ready() {
  ready_core(*core_);
}

VeskMutex& VeskThreadPool::poolLock() {
  // Never destroyed: detached workers may still return while the process exits.
  static VeskMutex* lock = new VeskMutex;
  return *lock;
}

VeskThreadPool* VeskThreadPool::globalInstance() {
  static VeskThreadPool* instance = nullptr;
  VeskLocked held(poolLock());
  if (!instance) instance = new VeskThreadPool;
  return instance;
}

VeskThreadPool::~VeskThreadPool() {
  VeskLocked held(poolLock());
  while (head_) {
    VeskThreadControl* control = head_;
    unlink(control);
    delete control;
  }
}

pthread_t VeskThreadPool::dispatch(Function function, void* arg, int stack_size) {
  VeskThread thread(function, arg, 1, stack_size);
  return thread.started() ? thread.handle : pthread_t{};
}

VeskThreadControl* VeskThreadPool::create_worker(Function exit_function, void* exit_arg) {
  return new VeskThreadControl(this, exit_function, exit_arg);
}

VeskThreadControl* VeskThreadPool::take_idle() {
  VeskLocked held(poolLock());
  while (VeskThreadControl* control = idle_) {
    unlink_idle(control);
    // Stopping workers stay in the list of all workers until `clean` frees them.
    State state = control->getState();
    if (state == State::RUNNING || state == State::RETURNING) return control;
  }
  return nullptr;
}

int VeskThreadPool::return_thread(VeskThreadControl* control) {
  VeskLocked held(poolLock());
  if (!control || control->pool != this || !control->in_pool_) return -1;
  push_idle(control);
  return 0;
}

int VeskThreadPool::clean(double max_idle_seconds) {
  {
    VeskLocked held(poolLock());
    for (VeskThreadControl* c = idle_; c; c = c->next_idle) {
      if (c->idle_seconds() > max_idle_seconds) c->shutdown();
    }
  }
  VeskLocked held(poolLock());
  VeskThreadControl* c = head_;
  while (c) {
    VeskThreadControl* next = c->next;
    if (c->getState() == State::TERMINATED) {
      unlink(c);
      delete c;
    }
    c = next;
  }
  return 0;
}

int VeskThreadPool::size() const {
  VeskLocked held(poolLock());
  int n = 0;
  for (VeskThreadControl* c = head_; c; c = c->next) ++n;
  return n;
}

int VeskThreadPool::idle_count() const {
  VeskLocked held(poolLock());
  int n = 0;
  for (VeskThreadControl* c = idle_; c; c = c->next_idle) ++n;
  return n;
}

int VeskThreadPool::wait(double poll_seconds) {
  auto poll = static_cast<useconds_t>((poll_seconds > 0.001 ? poll_seconds : 0.001) * 1e6);
  while (!vesk_shutdown_requested()) usleep(poll);
  VeskLog* log = VeskLog::instance();
  log->iprintf("Notifying all threads to shutdown gracefully\n");
  {
    VeskLocked held(poolLock());
    for (VeskThreadControl* c = head_; c; c = c->next) c->shutdown();
  }
  for (int pass = 0; pass < 25 && size() > 0; ++pass) {
    clean(0.0);
    if (size() > 0) usleep(200000);
  }
  {
    VeskLocked held(poolLock());
    if (head_) {
      log->eprintf("Some threads exit too slowly, forcing exit\n");
      while (head_) {
        VeskThreadControl* control = head_;
        unlink(control);
        delete control;
      }
    }
  }
  while (vesk_shutdown_threads() > 0) usleep(poll);
  return 0;
}

void VeskThreadPool::link(VeskThreadControl* control) {
  control->next = head_;
  head_ = control;
  control->in_pool_ = true;
}

void VeskThreadPool::unlink(VeskThreadControl* control) {
  unlink_idle(control);
  for (VeskThreadControl** at = &head_; *at; at = &(*at)->next) {
    if (*at == control) {
      *at = control->next;
      break;
    }
  }
  control->next = nullptr;
  control->in_pool_ = false;
}

void VeskThreadPool::push_idle(VeskThreadControl* control) {
  if (control->idle_) return;
  control->next_idle = idle_;
  idle_ = control;
  control->idle_ = true;
}

void VeskThreadPool::unlink_idle(VeskThreadControl* control) {
  if (!control->idle_) return;
  for (VeskThreadControl** at = &idle_; *at; at = &(*at)->next_idle) {
    if (*at == control) {
      *at = control->next_idle;
      break;
    }
  }
  control->next_idle = nullptr;
  control->idle_ = false;
}
