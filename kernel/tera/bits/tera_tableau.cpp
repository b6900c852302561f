// Distance-table kernels: the standard table, the free-left-column table, the caller-bordered
// scan table, and the whole-word distance reported on the shorter border.

#include "kernel/tera/bits/tera_tableau.h"

#include "kernel/tera/bits/tera_tableau_core.h"

using Core = TeraTableauCore;
using Left = TeraTableauCore::Left;

// The last column starts at D[0][len] = len and ends at the distance, so falls minus rises gives
// len - distance. That can drop below zero: len 2 and query_len 5 without a match give distance 5
// and value -3.
int TeraTableau::edit_distance(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  Core::run<false, Left::kStandard, false, true>(col, len, query_len, module, help0, help1, help2,
                                                 help3);
  // The minus sign is part of the result: it tells the caller to subtract the count over help1
  // from the count over help0.
  return -query_len;
}

int TeraTableau::edit_distance_trans(int col, int len, int query_len, const uint64_t* const* module,
                                     uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                     uint64_t* help3) {
  Core::run<true, Left::kStandard, false, true>(col, len, query_len, module, help0, help1, help2,
                                                help3);
  return -query_len;
}

// The left column is zero in every row, so query tokens ahead of the matched suffix cost nothing.
// Skipping the whole query costs len, so the best distance is at most len and the value is never
// negative.
int TeraTableau::_edit_close(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  Core::run<false, Left::kFree, false, true>(col, len, query_len, module, help0, help1, help2,
                                             help3);
  return -query_len;
}

int TeraTableau::_edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                   uint64_t* help3) {
  Core::run<true, Left::kFree, false, true>(col, len, query_len, module, help0, help1, help2,
                                            help3);
  return -query_len;
}

// The table's last column holds query_len steps, its last row len steps; the shorter one goes
// to help0/help1 so that the caller counts min(len, query_len) words. For the last row the core
// runs with its column state in help0/help1 and its last-column output in help2/help3.
int TeraTableau::edit_leven(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  // Equal lengths take the last row; both borders then have the same number of steps and give the
  // same value.
  if (query_len < len) {
    Core::run<false, Left::kStandard, false, true>(col, len, query_len, module, help0, help1, help2,
                                                   help3);
    return -query_len;
  }
  // The last row starts at D[query_len][0] = query_len and ends at the distance. With len 3,
  // query_len 5 and distance 2 it falls by 3 net over three words. The array pairs trade places
  // because the caller reads the result from help0/help1 only.
  Core::run<false, Left::kStandard, false, true>(col, len, query_len, module, help2, help3, help0,
                                                 help1);
  return -len;
}

// Swapping two neighbouring tokens is one edit here: "ab" against "ba" has value 1, where
// edit_leven gives 0.
int TeraTableau::edit_leven_trans(int col, int len, int query_len, const uint64_t* const* module,
                                  uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                  uint64_t* help3) {
  if (query_len < len) {
    Core::run<true, Left::kStandard, false, true>(col, len, query_len, module, help0, help1, help2,
                                                  help3);
    return -query_len;
  }
  Core::run<true, Left::kStandard, false, true>(col, len, query_len, module, help2, help3, help0,
                                                help1);
  return -len;
}

// help0/help1 are input as well as output: all query_len pairs must hold valid steps before the
// call, unlike in the other kernels here, which ignore what the arrays contain.
int TeraTableau::edit_scan(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  Core::run<false, Left::kGiven, false, true>(col, len, query_len, module, help0, help1, help2,
                                              help3);
  return -query_len;
}

int TeraTableau::edit_scan_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                 uint64_t* help3) {
  Core::run<true, Left::kGiven, false, true>(col, len, query_len, module, help0, help1, help2,
                                             help3);
  return -query_len;
}
