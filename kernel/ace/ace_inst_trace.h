#pragma once
// The trace switch of the instant structures' snapshot words ("[IU_VERBOSE] ..." lines).

#include <cstdint>

#include "kernel/ace/ace_tracer.h"

inline int32_t ace_instant_verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return AceTracer::load(verbose);
}
