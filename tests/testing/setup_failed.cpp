// A failed setup call of the shared sample builders, in a test: a failure at the call's line.
#include <gtest/gtest.h>

#include "testing/succeeded.h"

void pl_setup_failed(const char* call, const char* file, int line) {
  ADD_FAILURE_AT(file, line) << "setup failed: " << call;
}
