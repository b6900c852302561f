/*
 * Changes the shared count by compare-and-swap loops, which retest the reloaded value after a lost
 * race, so a negative count is never altered.
 */
#include "kernel/tera/tera_query.h"

TeraQuery* TeraQuery::ref() {
  int c = count.load(std::memory_order_relaxed);
  while (c >= 0 && !count.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
  }
  return this;
}

int TeraQuery::unref() {
  int c = count.load(std::memory_order_acquire);
  for (;;) {
    if (c < 0) return 0;
    if (c == 0) {
      delete this;
      return 1;
    }
    if (count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return 0;
  }
}
