/*
 * Turns SIGINT, SIGTERM or an explicit request into runs of the host's shutdown functions. The
 * handler only stores the signal number; each shutdown thread polls that number and the request
 * bit about every half second, then calls its function. A signal leaves the request bit alone, so
 * the pool's `wait` goes on until `VeskThreadPool::shutdown` is called.
 */
#include "support/vesk/vesk_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "support/vesk/vesk_log.h"
#include "support/vesk/vesk_thread_pool.h"

namespace {

// Written by a signal handler and polled by other threads: lock-free atomics only.
std::atomic<int> signal_value{0};
std::atomic<uint8_t> shutdown_request{0};
std::atomic<int32_t> shutdown_threads{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct ShutdownRecord {
  std::string name;  // kept for the host; nothing reads it
  VeskThreadPool::Function function;
  void* arg;
};

int change_mask(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return pthread_sigmask(how, &set, nullptr);
}

// Body of a shutdown thread. It was counted in `shutdown_threads` before it started, so a
// pool's wait cannot miss a thread that has not run yet.
int execute_on_shutdown(void* arg) {
  auto* record = static_cast<ShutdownRecord*>(arg);
  struct Leave {
    ShutdownRecord* record;
    ~Leave() {
      // The record goes first and the count drops last, so once the count no longer includes this
      // thread, its function has ended and its record is gone. As a destructor, this also runs
      // when the function throws.
      delete record;
      shutdown_threads.fetch_sub(1);
    }
  } leave{record};
  while (signal_value.load() == 0 && !(shutdown_request.load() & 1)) usleep(500000);
  int number = signal_value.load();
  // A 0 here means the request bit ended the wait, and no line is logged.
  if (number != 0) VeskLog::instance()->iprintf("Signaled shutdown (%d)\n", number);
  return record->function ? record->function(record->arg) : 0;
}

}  // namespace

int vesk_block_signals() {
  return change_mask(SIG_BLOCK);
}

int vesk_unblock_signals() {
  return change_mask(SIG_UNBLOCK);
}

int vesk_configure_signals(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  return sigaction(SIGTERM, &action, nullptr);
}

void vesk_suppress_errors() {}

int vesk_signal_handler() {
  vesk_unblock_signals();
  return 0;
}

void signal_handler(int signal_number) {
  signal_value.store(signal_number);
}

bool vesk_shutdown_requested() {
  return shutdown_request.load() & 1;
}

int vesk_signal_value() {
  return signal_value.load();
}

int vesk_shutdown_threads() {
  return shutdown_threads.load();
}

int VeskThreadPool::shutdown() {
  shutdown_request.fetch_or(1);
  return 0;
}

pthread_t VeskThreadPool::dispatch_on_shutdown(const char* name, Function function, void* arg,
                                               int stack_size) {
  vesk_configure_signals(signal_handler);
  auto* record = new ShutdownRecord{name ? name : "", function, arg};
  shutdown_threads.fetch_add(1);
  VeskThread thread(execute_on_shutdown, record, 1, stack_size);
  if (!thread.started()) {
    // No thread took the record over, so `Leave` never runs for it: without the decrement here the
    // pool's `wait` would never see the count reach 0.
    delete record;
    shutdown_threads.fetch_sub(1);
    return pthread_t{};
  }
  return thread.handle;
}
