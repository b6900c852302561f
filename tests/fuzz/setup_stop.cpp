// A failed setup call of the shared sample builders, in a fuzz target or the corpus writer
// (no test framework): the program stops, naming the call, as EXPECT_SETUP does there.
#include "testing/succeeded.h"

void pl_setup_failed(const char* call, const char* file, int line);

void pl_setup_failed(const char* call, const char* file, int line) {
  pl_setup_check(false, call, file, line);
}
