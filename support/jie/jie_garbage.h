#pragma once
// Deferred deletion of kernel objects released by Java. A wrapper released without the
// immediate flag does not delete its kernel object on the releasing (often a finalising)
// thread: the deletion waits on one process-wide list and runs in a batch on whichever thread
// drains it. Also the process-wide wrapper counters and the leak watch that the Java script
// engine runs with its calls into Java code.

#include <cstdint>

#include "kernel/ace/ace_lock.h"

class AceReporter;

// Process-wide wrapper counters, changed only by compare-and-swap.
struct JieStatistics {
  int32_t live = 0;    // wrappers alive
  int32_t owned = 0;   // wrappers that own a kernel object
  int32_t queued = 0;  // deletions waiting on the deferred list

  // Adds `delta` to `*counter` by a compare-and-swap loop; the new value.
  static int32_t add(int32_t* counter, int32_t delta);
};
extern JieStatistics jie_statistics;

// The deferred-deletion list: newest entry first.
// Throws std::bad_alloc when a deferred release cannot be queued; nothing else throws.
class JieGarbageCollector {
 public:
  using Hook = void (*)(void* object);

  JieGarbageCollector() = default;
  // Runs every deletion still queued (the library is being unloaded).
  ~JieGarbageCollector();
  JieGarbageCollector(const JieGarbageCollector&) = delete;
  JieGarbageCollector& operator=(const JieGarbageCollector&) = delete;

  // Queues `hook(object)`. Throws std::bad_alloc when the entry cannot be allocated.
  void queue(Hook hook, void* object);
  // Runs and frees every entry queued so far, newest first, outside the lock; how many ran.
  int drain();
  // Entries waiting (a snapshot).
  int32_t waiting();
  // Held (it is recursive) while several entries must go in without a drain between them.
  AceLock& list_lock() { return lock_; }

 private:
  struct Entry {
    Entry* next;
    Hook hook;
    void* object;
  };

  AceLock lock_;
  Entry* head_ = nullptr;
  int32_t count_ = 0;
};
extern JieGarbageCollector jie_garbage_collector;

// The leak watch: follows the owned-wrapper counter from check to check, takes every drop as
// a garbage collection of the Java side and suspects a leak when the low points after two
// drops keep rising and the moving average grows. Switched on by the trace value
// "CHECK_SCRIPT_MEMLEAK"; "MAX_JIE_LEAK_WARNINGS" limits the warning groups (0: no limit) and
// "JIE_NO_LEAK_WARNING" silences them.
// Nothing throws but allocation.
class JieSnapShot {
 public:
  // Every value starts from `owned` (the owned-wrapper counter).
  explicit JieSnapShot(int32_t owned = 0) { restart(owned, 0); }

  // One check with the current owned-wrapper counter; 1 when a leak is suspected. Warnings go
  // to `reporter` (none for null; a group is still counted).
  int check_leaks(AceReporter* reporter);
  // The same with `owned` for the counter.
  int check_leaks(int32_t owned, AceReporter* reporter);

  static JieSnapShot singletonObj;

  int32_t first = 0;           // owned wrappers when the watch (re)started
  int32_t low = 0;             // at the most recent drop
  int32_t previous_low = 0;    // the low before that
  int32_t maximum = 0;         // highest count seen at a check that moved the low point
  int32_t drops = 0;           // drops seen, up to INT32_MAX
  int32_t last = 0;            // at the previous check
  int32_t average = 0;         // moving average times 100
  int32_t warned_average = 0;  // the average when the last warning was decided
  int32_t warnings = 0;        // warning groups written

 private:
  void restart(int32_t n, int32_t drop_count);
};
