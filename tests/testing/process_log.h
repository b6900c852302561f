#pragma once
// Hands the process log back as the other tests of the program expect it after a test that
// sent it to a file of its own: no writer, echo on, no level mask.

#include "support/vesk/vesk_log.h"

inline void reset_process_log() {
  VeskLog* log = VeskLog::instance();
  // `init` sets the echo also when it refuses because a writer is kept; a writer it makes here
  // on /dev/null goes with the destroy.
  (void)log->init("/dev/null", 1);
  log->destroy();
  log->set_flags(0);
}
