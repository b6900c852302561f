#include "support/vesk/vesk_thread.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_thread.h"
#include "support/vesk/vesk_guarded.h"
#include "support/vesk/vesk_log.h"

namespace {

// Threads of this layer that have not finished. The creator enters a thread while holding the
// lock across its creation, so the thread's own removal at its end always comes later.
struct LiveThreads {
  std::mutex mutex;
  std::vector<pthread_t> handles;

  bool has(pthread_t handle) const {
    for (pthread_t h : handles)
      if (pthread_equal(h, handle)) return true;
    return false;
  }
  void erase(pthread_t handle) {
    for (size_t i = 0; i < handles.size(); ++i) {
      if (pthread_equal(handles[i], handle)) {
        handles[i] = handles.back();
        handles.pop_back();
        return;
      }
    }
  }
};

LiveThreads& live() {
  // Never destroyed: detached threads may end after the process has begun to exit.
  static LiveThreads* threads = new LiveThreads;
  return *threads;
}

struct StartRecord {
  VeskThread::Function function;
  void* arg;
};

void* thread_start(void* arg) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(arg));
  struct Leave {
    ~Leave() {
      std::lock_guard<std::mutex> held(live().mutex);
      live().erase(pthread_self());
    }
  } leave;
  // Ends before `leave`: the thread counts as running until its registration is gone.
  AceThreadSafe registered;
  bool returned = vesk_guarded([&] { record->function(record->arg); });
  return returned ? nullptr : reinterpret_cast<void*>(intptr_t{-1});
}

}  // namespace

void vesk_report_thread_exception(const AceException* e) {
  VeskLog* log = VeskLog::instance();
  if (!e) {
    log->eprintf("Caught unknown exception from thread!\n");
    return;
  }
  log->eprintf("Caught exception from thread!\n");
  if (e->cond) log->eprintf("%s\n", e->cond);
  if (e->dyn_cond) log->eprintf("%s\n", e->dyn_cond);
}

VeskThread::VeskThread(Function function, void* arg, int detached, int stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (detached) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  } else {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  }
  if (stack_size > 0) {
    size_t size = static_cast<size_t>(stack_size);
    // Kernel threads format reporter lines in 10 KB stack buffers: a stack of the bare system
    // minimum overflows at the first line, so small requests get a floor that holds a few.
    constexpr size_t kFloor = 256 * 1024;
    if (size < kFloor) size = kFloor;
    pthread_attr_setstacksize(&attr, size);
  }
  auto* record = new StartRecord{function, arg};
  int rc;
  {
    std::lock_guard<std::mutex> held(live().mutex);
    rc = pthread_create(&handle, &attr, thread_start, record);
    if (rc == 0) live().handles.push_back(handle);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete record;
    errno = rc;
    std::perror("CANNOT CREATE THREAD");
    return;
  }
  started_ = true;
  joinable = detached ? 0 : 1;
}

int VeskThread::join() {
  if (!started_ || !joinable) return -1;
  void* result = nullptr;
  if (pthread_join(handle, &result) != 0) return -1;
  joinable = 0;
  if (result == PTHREAD_CANCELED) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

void VeskThread::terminate(int code) {
  pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int VeskThread::kill() {
  auto id = static_cast<unsigned long long>(handle);
  VeskLog::instance()->eprintf("Thread (%llu) is not responding, will be destroyed\n", id);
  int rc = started_ ? kill(handle) : ESRCH;
  if (rc != 0) VeskLog::instance()->eprintf("Thread (%llu) could not be destroyed!\n", id);
  return rc;
}

int VeskThread::kill(pthread_t handle) {
  // Under the lock the thread cannot pass its removal, so it has not ended while it is cancelled.
  std::lock_guard<std::mutex> held(live().mutex);
  if (!live().has(handle)) return ESRCH;
  return pthread_cancel(handle);
}

int VeskThread::is_running(pthread_t handle) {
  std::lock_guard<std::mutex> held(live().mutex);
  return live().has(handle) ? 1 : 0;
}

int VeskThread::wait(pthread_t handle) {
  while (is_running(handle)) usleep(200000);
  return 0;
}
