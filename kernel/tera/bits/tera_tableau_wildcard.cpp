// Ordered segments of a wildcard pattern: which entries have the segments' rows set at
// strictly increasing indices. Taking each segment at its earliest index behind the previous
// one is best for every later segment, so one pass per segment decides all 64 entries.

#include "kernel/tera/bits/tera_tableau.h"

uint64_t TeraTableau::edit_wildcard(int col, int width, int nrows, const uint64_t* const* rows,
                                    uint64_t* help) {
  // Segment s stands at one of the indices s .. s + window - 1: the segments behind it need
  // one index each.
  const int window = width - nrows + 1;
  if (nrows < 1 || window <= 0) return 0;
  const uint64_t* r0 = rows[0] + col;
  if (nrows == 1) {
    uint64_t any = 0;
    for (int t = 0; t < window; ++t) any |= r0[t];
    return any;
  }
  // occ[t]: the lanes whose current segment first stands at index s + t.
  uint64_t* occ = help - window;
  uint64_t seen = 0;
  for (int t = 0; t < window; ++t) {
    const uint64_t w = r0[t];
    occ[t] = w & ~seen;
    seen |= w;
  }
  if (!seen) return 0;
  uint64_t mask = 0;
  for (int s = 1; s < nrows; ++s) {
    const uint64_t* r = rows[s] + col + s;
    const bool last = s + 1 == nrows;
    // armed: the previous segment stands at a smaller index and this one has not yet been
    // found behind it. The previous segment's occurrence at s - 1 + t arms index s + t.
    uint64_t armed = 0, before = 0;
    mask = 0;
    for (int t = 0; t < window; ++t) {
      armed = (armed & ~before) | occ[t];
      const uint64_t w = r[t];
      const uint64_t hit = w & armed;
      if (!last) occ[t] = hit;
      mask |= hit;
      before = w;
    }
    if (!mask) return 0;
  }
  return mask;
}
