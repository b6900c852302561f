// A host program written against the installed headers alone.
#include <pellimar/pl_ace.h>

#include <cstdio>

namespace {
int print_line(const char* text) {
  return std::fputs(text, stdout);
}
}  // namespace

int main() {
  if (pl_init() != 0) return 1;
  PellimarReporter reporter(print_line);
  if (reporter.set_as_default() != 0) return 2;
  PellimarTimer timer("host_timer");
  timer.reset();
  for (int i = 0; i < 2; ++i) {
    timer.start();
    timer.stop();
  }
  std::printf("host: timer started %d times\n", timer.get_seconds(nullptr));
  return 0;
}
