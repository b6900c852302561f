#pragma once
// The OS layer's recursive mutex: the process log, the network log writer and the thread pool
// guard their state with it, and the faces hand it to scripts. The holder may lock it again and
// must unlock it as often.

#include <pthread.h>

// Nothing throws.
class VeskMutex {
 public:
  // When the system refuses the mutex, "Mutex initialization failed!" goes to standard error and
  // the object stays (unusable).
  VeskMutex();
  // Waits for a current holder to finish, then destroys the mutex.
  ~VeskMutex();
  VeskMutex(const VeskMutex&) = delete;
  VeskMutex& operator=(const VeskMutex&) = delete;

  // Both return 0.
  int lock();
  int unlock();
  // 0 when the mutex was free or already held by the caller (who now holds it once more);
  // 1 at once when another thread holds it.
  int trylock();

 private:
  pthread_mutex_t mutex_;
};

// Scoped holding of a VeskMutex.
class VeskLocked {
 public:
  explicit VeskLocked(VeskMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~VeskLocked() { mutex_.unlock(); }
  VeskLocked(const VeskLocked&) = delete;
  VeskLocked& operator=(const VeskLocked&) = delete;

 private:
  VeskMutex& mutex_;
};
