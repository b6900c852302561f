/*
 * Keeps the wrapper counters, runs postponed deletions and watches for leaks. queue pushes an
 * entry onto a linked list under the lock; drain detaches the whole list under the same lock and
 * runs the hooks after letting go of it. The leak watch compares the owned counter from one check
 * to the next and keeps its state in a JieSnapShot, which has no lock of its own.
 */
#include "support/jie/jie_garbage.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

JieStatistics jie_statistics;
JieGarbageCollector jie_garbage_collector;
JieSnapShot JieSnapShot::singletonObj(0);

int32_t JieStatistics::add(int32_t* counter, int32_t delta) {
  int32_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
  for (;;) {
    // The swap takes the new value before the expected one and returns what it found; on a
    // mismatch that becomes the expected value of the next round.
    int32_t found = ace_compare_and_swap(counter, seen + delta, seen);
    if (found == seen) return seen + delta;
    seen = found;
  }
}

JieGarbageCollector::~JieGarbageCollector() {
  drain();
}

// Only count_ rises here: the caller has to raise jie_statistics.queued itself, since drain
// subtracts from it.
void JieGarbageCollector::queue(Hook hook, void* object) {
  Entry* entry = static_cast<Entry*>(std::malloc(sizeof(Entry)));
  if (!entry) throw std::bad_alloc();
  entry->hook = hook;
  entry->object = object;
  AceLocked held(lock_);
  entry->next = head_;
  // Published atomically: `drain` reads the head without the lock first.
  __atomic_store_n(&head_, entry, __ATOMIC_RELEASE);
  ++count_;
}

int JieGarbageCollector::drain() {
  if (!__atomic_load_n(&head_, __ATOMIC_ACQUIRE)) return 0;
  Entry* taken;
  int32_t count;
  {
    AceLocked held(lock_);
    taken = head_;
    count = count_;
    __atomic_store_n(&head_, nullptr, __ATOMIC_RELAXED);
    count_ = 0;
  }
  // The count taken with the list, so that entries queued meanwhile stay counted.
  JieStatistics::add(&jie_statistics.queued, -count);
  while (taken) {
    Entry* next = taken->next;
    // Entries that a hook queues go onto the new list and wait for the next drain.
    taken->hook(taken->object);
    std::free(taken);
    taken = next;
  }
  return count;
}

int32_t JieGarbageCollector::waiting() {
  AceLocked held(lock_);
  return count_;
}

void JieSnapShot::restart(int32_t n, int32_t drop_count) {
  first = low = previous_low = maximum = n;
  average = warned_average = n * 100;
  drops = drop_count;
  if (drop_count == 0) {
    last = n;
    warnings = 0;
  }
}

int JieSnapShot::check_leaks(AceReporter* reporter) {
  return check_leaks(__atomic_load_n(&jie_statistics.owned, __ATOMIC_ACQUIRE), reporter);
}

// Checks of 10, 50, 20, 60, 30 on a fresh watch: 20 is the first drop and restarts the baseline,
// 60 moves only the average, 30 is the second drop. The low point rose from 20 to 30 and the
// average from 2000 to 2049, so a leak is suspected.
int JieSnapShot::check_leaks(int32_t n, AceReporter* reporter) {
  ACE_TRACE(watch, "CHECK_SCRIPT_MEMLEAK");
  ACE_TRACE(max_warnings, "MAX_JIE_LEAK_WARNINGS");
  ACE_TRACE(no_warning, "JIE_NO_LEAK_WARNING");
  if (!watch) return 0;
  bool updated = true;
  if (n < last) {
    if (drops == 0) {
      restart(n, 1);
    } else {
      previous_low = low;
      low = n;
      if (n > maximum) maximum = n;
      if (drops < INT32_MAX) ++drops;
    }
  } else if (drops == 0) {
    previous_low = low;
    low = n;
    if (n > maximum) maximum = n;
  } else {
    updated = false;
  }
  // Widened: the product overflows 32 bits from about 217,000 owned wrappers on.
  average = static_cast<int32_t>(static_cast<int64_t>(average) * 99 / 100 + n);
  last = n;
  bool suspected = drops >= 2 && low > previous_low && average > warned_average;
  if (!updated || !suspected) return suspected ? 1 : 0;
  if (!no_warning && (max_warnings == 0 || warnings < max_warnings)) {
    if (reporter) {
      reporter->ev_wprintf(
          "Potential Leak: Gained %d scripting objects since beginning and %d since last "
          "(assumed) garbage collection.\n",
          low - first, low - previous_low);
      reporter->ev_wprintf("Average value of scripting objects increased to %d scripting objects\n",
                           average / 100);
      if (n == maximum)
        reporter->ev_wprintf("Potential Leak: New maximum of %d scripting objects reached\n", n);
    }
    ++warnings;
  }
  // Moved up even when the warning was silenced, so the next suspicion needs a further rise of the
  // average.
  warned_average = average;
  return 1;
}
