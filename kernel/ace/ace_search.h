#pragma once
// Index searches over a predicate `below(i)` that holds on a prefix of [lo, hi) and fails on
// the rest: sorted id lists, range boundaries and entry tables are searched this way.

#include <cstdint>

// The first index in [lo, hi) for which `below` is false (hi when none), by halving.
template <class Below>
int ace_lower(int lo, int hi, Below below) {
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (below(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The same found by doubling steps from `lo`: cheap when the answer is near, which is the
// common case of a sweep that moves forward a little at a time.
template <class Below>
int ace_gallop(int lo, int hi, Below below) {
  if (lo >= hi || !below(lo)) return lo;
  int prev = lo;  // below(prev) holds
  int64_t step = 1;
  for (;;) {
    int64_t next = prev + step;
    if (next >= hi) return ace_lower(prev + 1, hi, below);
    if (!below(static_cast<int>(next))) return ace_lower(prev + 1, static_cast<int>(next), below);
    prev = static_cast<int>(next);
    step <<= 1;
  }
}
