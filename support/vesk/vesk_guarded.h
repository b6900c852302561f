#pragma once
// The exception boundary of the OS layer's threads: what a thread function or a pooled job
// throws is written to the process log instead of ending the process. Cancellation and thread
// exit are unwinds too, and must pass on.

#include <cxxabi.h>

#include "kernel/ace/ace_exception.h"

// Writes "Caught exception from thread!" with the condition and the message of `e`, or
// "Caught unknown exception from thread!" for a null `e`, at level ERROR.
void vesk_report_thread_exception(const AceException* e);

// Runs `body`: true when it returned, false when it threw (reported).
// The undefined-behaviour sanitizer is off here: the forced-unwind handler binds a
// reference to an object the unwinder never made, and only rethrows it.
template <class Body>
__attribute__((no_sanitize("undefined"))) bool vesk_guarded(Body&& body) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const AceException& e) {
    vesk_report_thread_exception(&e);
  } catch (...) {
    vesk_report_thread_exception(nullptr);
  }
  return false;
}
