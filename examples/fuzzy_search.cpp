// The main example. For now it shows the base runtime: an error line through a reporter, an
// arena that owns its strings, and the allocator's figures. It grows into a fuzzy search as the
// word indexes arrive.

#include <cstdio>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

int main() {
  AceReporter* out = AceReporter::use_default();
  ace_alloc_init(2000);

  // A failing call site reports and returns its failure value in one statement.
  int rc = ace_error("examples/fuzzy_search.cpp", __LINE__, "open_index(\"words.idx\")", -2, 0, -1);
  out->printf("call returned %d\n", rc);

  AceAttach arena;
  const char* words[] = {"meier", "meyer", "maier", "mayr"};
  char** copies = arena.attach_arr(words, 4);
  for (int i = 0; i < 4; ++i) out->printf("word %d: %s\n", i, copies[i]);
  arena.release();

  ace_alloc_show(out);
  return 0;
}
