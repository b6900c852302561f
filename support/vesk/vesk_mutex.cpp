/*
 * Wraps a recursive pthread mutex; lock and unlock discard the system's result, and trylock folds
 * every failure into 1.
 */
#include "support/vesk/vesk_mutex.h"

#include <cerrno>
#include <cstdio>

VeskMutex::VeskMutex() {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  // VeskNetWriter::print holds its send mutex while send_record locks it again, which needs the
  // recursive type.
  if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    // The pthread calls return their error number instead of setting errno, which perror reads.
    errno = rc;
    std::perror("\nMutex initialization failed!\n");
  }
}

VeskMutex::~VeskMutex() {
  pthread_mutex_lock(&mutex_);
  pthread_mutex_unlock(&mutex_);
  pthread_mutex_destroy(&mutex_);
}

int VeskMutex::lock() {
  pthread_mutex_lock(&mutex_);
  return 0;
}

int VeskMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
  return 0;
}

int VeskMutex::trylock() {
  return pthread_mutex_trylock(&mutex_) == 0 ? 0 : 1;
}
