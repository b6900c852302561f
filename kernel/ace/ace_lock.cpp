/*
 * Gives compare-and-swap on plain words and a recursive mutex. The typed overloads forward to one
 * template that treats the caller's word as atomic for the length of the call, so the word keeps
 * its plain type.
 */
#include "kernel/ace/ace_lock.h"

namespace {

template <class T>
T swap_if(T* var, T new_value, T expected) {
  std::atomic_ref<T> word(*var);
  // The strong form never fails spuriously, so a result equal to `expected` proves that the store
  // took place.
  word.compare_exchange_strong(expected, new_value, std::memory_order_seq_cst);
  return expected;  // on failure, the value found; on success, the value it had
}

}  // namespace

int32_t ace_compare_and_swap(int32_t* var, int32_t new_value, int32_t expected) {
  return swap_if(var, new_value, expected);
}
uint32_t ace_compare_and_swap(uint32_t* var, uint32_t new_value, uint32_t expected) {
  return swap_if(var, new_value, expected);
}
int64_t ace_compare_and_swap(int64_t* var, int64_t new_value, int64_t expected) {
  return swap_if(var, new_value, expected);
}
uint64_t ace_compare_and_swap(uint64_t* var, uint64_t new_value, uint64_t expected) {
  return swap_if(var, new_value, expected);
}
void* ace_compare_and_swap(void** var, void* new_value, void* expected) {
  return swap_if(var, new_value, expected);
}

AceLock::AceLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

AceLock::~AceLock() {
  pthread_mutex_lock(&mutex_);
  // Destroying a locked mutex is undefined, so the lock just taken is given back first.
  pthread_mutex_unlock(&mutex_);
  pthread_mutex_destroy(&mutex_);
}
