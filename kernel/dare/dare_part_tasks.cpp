/*
 * Spreads numbered parts of work over pooled threads and the calling thread, and returns when all
 * have ended. Each dispatched Task points at a shared Done on the caller's stack, whose counter
 * tells the caller when the last worker has finished with it.
 */
#include "kernel/dare/dare_part_tasks.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "support/vesk/vesk_thread_pool.h"

namespace {

struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  int left = 0;
};

struct Task {
  const std::function<int(int)>* work;
  int part;
  int rc;
  Done* done;
};

// Keeps exceptions inside the part. On the calling thread one would otherwise skip the wait below
// and free the tasks while workers still use them.
int guarded(const std::function<int(int)>& work, int part) {
  try {
    return work(part);
  } catch (const std::exception& e) {
    AceReporter::use_default()->ev_wprintf("Evaluation part %i failed: %s", part, e.what());
  } catch (...) {
    AceReporter::use_default()->ev_wprintf("Evaluation part %i failed", part);
  }
  return -1;
}

int run_task(void* arg) {
  auto* task = static_cast<Task*>(arg);
  {
    // Its scope ends before the count goes down, so the registration is over when the caller
    // continues.
    AceThreadSafe registered;
    task->rc = guarded(*task->work, task->part);
  }
  // Notified under the lock: the waiter cannot leave (and free `done`) before this returns.
  std::lock_guard<std::mutex> guard(task->done->mutex);
  if (--task->done->left == 0) task->done->cv.notify_all();
  return 0;
}

}  // namespace

int dare_run_part_tasks(int n, const std::function<int(int)>& work, std::vector<int>* rc) {
  rc->assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n <= 0) return 0;
  Done done;
  std::unique_ptr<Task[]> tasks(new Task[n]);
  std::vector<int> inline_parts;
  VeskThreadPool* pool = n > 1 ? VeskThreadPool::globalInstance() : nullptr;
  for (int p = 0; p < n; ++p) {
    tasks[p] = Task{&work, p, 0, &done};
    // The last part runs here: the calling thread would only wait otherwise.
    if (!pool || p == n - 1) {
      inline_parts.push_back(p);
      continue;
    }
    VeskThreadControl* worker = pool->take_idle();
    if (!worker) worker = pool->create_worker();
    {
      // Counted before the dispatch, as the task may end at once; a failed dispatch takes the
      // count back.
      std::lock_guard<std::mutex> guard(done.mutex);
      ++done.left;
    }
    if (!worker || worker->dispatch(run_task, &tasks[p]) != 0) {
      {
        std::lock_guard<std::mutex> guard(done.mutex);
        --done.left;
      }
      if (worker) pool->return_thread(worker);
      inline_parts.push_back(p);
    }
  }
  // Runs after all dispatches, so these parts overlap with the workers' parts.
  for (int p : inline_parts) tasks[p].rc = guarded(work, p);
  {
    std::unique_lock<std::mutex> lock(done.mutex);
    done.cv.wait(lock, [&] { return done.left == 0; });
  }
  int out = 0;
  for (int p = 0; p < n; ++p) {
    (*rc)[p] = tasks[p].rc;
    if (tasks[p].rc < 0) out = -1;
  }
  return out;
}
