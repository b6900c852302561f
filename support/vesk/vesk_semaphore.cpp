#include "support/vesk/vesk_semaphore.h"

namespace {
// Unlocks also while a cancelled waiter unwinds (the wait hands the mutex back locked).
struct Held {
  explicit Held(pthread_mutex_t* mutex) : mutex(mutex) { pthread_mutex_lock(mutex); }
  ~Held() { pthread_mutex_unlock(mutex); }
  pthread_mutex_t* mutex;
};
}  // namespace

VeskSemaphore::VeskSemaphore(int64_t count) : count_(count) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_cond_init(&cond_, nullptr);
}

VeskSemaphore::~VeskSemaphore() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void VeskSemaphore::acquire() {
  Held held(&mutex_);
  while (count_ <= 0) pthread_cond_wait(&cond_, &mutex_);
  --count_;
}

bool VeskSemaphore::try_acquire() {
  Held held(&mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

void VeskSemaphore::release() {
  bool wake;
  {
    Held held(&mutex_);
    wake = count_++ == 0;
  }
  // Waiters exist only while the count is 0, so only that release needs to wake them.
  if (wake) pthread_cond_broadcast(&cond_);
}

int64_t VeskSemaphore::count() const {
  Held held(&mutex_);
  return count_;
}
