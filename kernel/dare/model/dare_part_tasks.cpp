/*
 * Spreads numbered parts over threads and the caller, turning exceptions into the answer -1 so
 * none leaves a thread. Each part writes only its own slot of a result vector sized beforehand, so
 * no lock is needed.
 */
#include "kernel/dare/model/dare_part_tasks.h"

#include <pthread.h>

#include <exception>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"

namespace {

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

}  // namespace

int dare_run_part_tasks(int n, const std::function<int(int)>& work, std::vector<int>* rc) {
  rc->assign(static_cast<size_t>(n > 0 ? n : 0), 0);
  if (n <= 0) return 0;
  AceAttach arena;  // the threads' callables; outlives every thread
  std::vector<pthread_t> handles(static_cast<size_t>(n));
  std::vector<int> here;
  int started = 0;
  for (int p = 0; p + 1 < n; ++p) {
    int* out = &(*rc)[p];
    // Handles are packed by `started`, not by part: if part 1 of 4 cannot start, handles 0 and 1
    // belong to parts 0 and 2, and `here` gets 1 and 3.
    if (ace_create_thread(
            &handles[started], [&work, p, out] { *out = guarded(work, p); }, 0, &arena) == 0)
      ++started;
    else
      here.push_back(p);
  }
  here.push_back(n - 1);
  for (int p : here) (*rc)[p] = guarded(work, p);
  ace_join_threads(started, handles.data());
  for (int r : *rc)
    if (r < 0) return -1;
  return 0;
}
