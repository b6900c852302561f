#pragma once
// The termination signals (SIGINT, SIGTERM) and the process-wide shutdown request. A host asks
// for shutdown threads (`VeskThreadPool::dispatch_on_shutdown`); each waits for one of the two
// signals or for `VeskThreadPool::shutdown`, then runs the host's shutdown function. The pool's
// `wait` blocks the host's main thread until the request and then waits for those threads.
// SIGPIPE is ignored from load on (see the process log).

// Block / unblock SIGINT and SIGTERM for the calling thread; the system call's result.
int vesk_block_signals();
int vesk_unblock_signals();
// Installs `handler` for SIGINT, then SIGTERM (empty extra mask, interrupted calls restart);
// the second installation's result.
int vesk_configure_signals(void (*handler)(int));
// Does nothing.
void vesk_suppress_errors();
// Unblocks the two signals for the calling thread; 0.
int vesk_signal_handler();
// The layer's handler: records the signal's number. Async-signal-safe.
void signal_handler(int signal_number);

// The process-wide state the shutdown threads and the pool's wait poll.
bool vesk_shutdown_requested();
// The number of the last signal the layer's handler caught; 0 while none.
int vesk_signal_value();
// Shutdown threads started and not yet finished.
int vesk_shutdown_threads();
