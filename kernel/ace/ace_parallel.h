#pragma once
// Parallel map over a pair of parallel arrays: the positions are split into contiguous, even
// ranges, one per thread, each with its own worker state prepared before and cleaned up after
// the work on the calling thread. The calling thread takes range 0 itself, so k threads run
// with k - 1 created. No work stealing: the split is static.

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"

template <class T1, class T2, class W>
class AceParallel {
 public:
  using Init = std::function<void(W*)>;
  using Work = std::function<void(T1*, T2*, W*, int64_t)>;

  // Calls `work` on (first + i, second + i, state of i's range, i) for every i in [0, n).
  // `first` and `second` may be null when `work` does not use them; `init` and `cleanup` may
  // be null. `threads` is a request as for ace_get_trace_num_threads. A range whose thread
  // cannot be started runs on the calling thread, so no position is ever skipped.
  static void map(T1* first, T2* second, int64_t n, const Init* init, const Init* cleanup,
                  const Work* work, int threads, AceReporter* reporter) {
    time_analysis_open("PARALLEL_MAP", 0, 0, 1);
    AceAttach arena;
    try {
      run(first, second, n, init, cleanup, work, threads, reporter, &arena);
    } catch (...) {
      arena.release();
      time_analysis_close(0, 1);
      throw;
    }
    arena.release();
    time_analysis_close(0, 1);
  }

 private:
  static void run_range(T1* first, T2* second, int64_t from, int64_t to, W* state,
                        const Work& work) {
    for (int64_t i = from; i < to; ++i)
      work(first ? first + i : nullptr, second ? second + i : nullptr, state, i);
  }

  static void run(T1* first, T2* second, int64_t n, const Init* init, const Init* cleanup,
                  const Work* work, int threads, AceReporter* reporter, AceAttach* arena) {
    if (n < 1) return;
    if (!*work) throw std::bad_function_call();
    int64_t k = ace_get_trace_num_threads(threads);
    if (k > n) k = n;
    time_analysis_print(0, kTimeMessage, "Array length: %lld", static_cast<long long>(n));
    time_analysis_print(0, kTimeMessage, "Num. threads: %i", static_cast<int>(k));

    auto* bounds = arena->alloc_array<int64_t>(k + 1);
    for (int64_t i = 0; i < k; ++i)
      bounds[i] = static_cast<int64_t>(static_cast<uint64_t>(i) * static_cast<uint64_t>(n) /
                                       static_cast<uint64_t>(k));
    bounds[k] = n;

    time_analysis_message("Init", 0, 0, kTimeMessage, 1, 0);
    W* states = arena->alloc_array<W>(k);
    if constexpr (!std::is_trivially_default_constructible_v<W>)
      for (int64_t i = 0; i < k; ++i) new (states + i) W();
    if (init)
      for (int64_t i = 0; i < k; ++i) (*init)(states + i);

    time_analysis_message("Work", 0, 0, kTimeMessage, 1, 0);
    if (k == 1) {
      AceReporter* progress = AceReporter::of(reporter);
      progress->pscale(n, "");
      for (int64_t i = 0; i < n; ++i) {
        progress->psect(i, "Work");
        (*work)(first ? first + i : nullptr, second ? second + i : nullptr, states, i);
        progress->pstop("Work");
      }
    } else {
      run_threads(first, second, k, bounds, states, *work, arena);
    }

    time_analysis_message("Cleanup", 0, 0, kTimeMessage, 1, 0);
    if (cleanup)
      for (int64_t i = 0; i < k; ++i) (*cleanup)(states + i);
    if constexpr (!std::is_trivially_destructible_v<W>)
      for (int64_t i = 0; i < k; ++i) states[i].~W();
  }

  static void run_threads(T1* first, T2* second, int64_t k, const int64_t* bounds, W* states,
                          const Work& work, AceAttach* arena) {
    time_analysis_thread_mode(1);
    auto* handles = arena->alloc_array<pthread_t>(k);
    auto* unstarted = arena->calloc_array<int64_t>(k);
    int started = 0, missed = 0;
    for (int64_t r = 1; r < k; ++r) {
      std::function<void()> range = [=, &work] {
        run_range(first, second, bounds[r], bounds[r + 1], states + r, work);
      };
      if (ace_create_thread(&handles[started], std::move(range), 0, arena) == 0)
        ++started;
      else
        unstarted[missed++] = r;
    }
    // The calling thread works through range 0, then any range whose thread did not start;
    // started threads are joined also when the work throws here.
    std::exception_ptr failure;
    try {
      run_range(first, second, bounds[0], bounds[1], states, work);
      for (int m = 0; m < missed; ++m) {
        int64_t r = unstarted[m];
        run_range(first, second, bounds[r], bounds[r + 1], states + r, work);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    ace_join_threads(started, handles);
    time_analysis_thread_mode(0);
    if (failure) std::rethrow_exception(failure);
  }
};
