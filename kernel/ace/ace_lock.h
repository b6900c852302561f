#pragma once
// The lowest threading primitives: compare-and-swap on plain words, a recursive mutex and the
// once-guard by which process-wide tables are built on first use.

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Stores `new_value` in `*var` when it holds `expected`; returns the value found, so the swap
// happened exactly when the result equals `expected`. Real atomic instructions, lock-free: the
// same calls work on words in memory shared between processes. Sequentially consistent.
int32_t ace_compare_and_swap(int32_t* var, int32_t new_value, int32_t expected);
uint32_t ace_compare_and_swap(uint32_t* var, uint32_t new_value, uint32_t expected);
int64_t ace_compare_and_swap(int64_t* var, int64_t new_value, int64_t expected);
uint64_t ace_compare_and_swap(uint64_t* var, uint64_t new_value, uint64_t expected);
void* ace_compare_and_swap(void** var, void* new_value, void* expected);

// Recursive mutex: the holder may lock again and must unlock as often.
class AceLock {
 public:
  AceLock();
  // Waits for a current holder, then destroys the mutex.
  ~AceLock();
  AceLock(const AceLock&) = delete;
  AceLock& operator=(const AceLock&) = delete;
  int lock() { return pthread_mutex_lock(&mutex_); }
  int trylock() { return pthread_mutex_trylock(&mutex_); }
  int unlock() { return pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// Scoped holding of an AceLock.
class AceLocked {
 public:
  explicit AceLocked(AceLock& lock) : lock_(lock) { lock_.lock(); }
  ~AceLocked() { lock_.unlock(); }
  AceLocked(const AceLocked&) = delete;
  AceLocked& operator=(const AceLocked&) = delete;

 private:
  AceLock& lock_;
};

// Once-guard of a table built on first use; used as a function-local static:
//
//   static AceGuard guard;
//   guard.once([] { build_table(); });
//
// Readers that find `done` set take no lock.
struct AceGuard {
  AceLock lock;
  std::atomic<int> done{0};

  template <class Build>
  void once(Build&& build) {
    if (done.load(std::memory_order_acquire)) return;
    AceLocked held(lock);
    if (!done.load(std::memory_order_relaxed)) {
      build();
      done.store(1, std::memory_order_release);
    }
  }
};
