#pragma once
// Bit-parallel edit kernels of the error-tolerant word index. One call compares a query with the
// 64 entries of one block of one length: bit j of every word belongs to entry j. The index keeps,
// per query position, a row of words over all blocks; `col` is the block's first word in a row.
//
// Kernel arguments: col, len (entry positions read), query_len (at least 2), the row array
// (query_len pointers; word col + i of row k has bit j set when token i of entry j matches query
// position k), and four work arrays help0..help3 of at least max(query_len, longest entry)
// words each, allocated in one piece (help1 directly behind help0, and so on). A kernel uses the
// first `num_help` of them; their contents on entry are ignored (except by the scan kernels).
//
// Result r: r >= 0, the value of entry j is the number of words help0[0..r-1] with bit j set;
// r < 0, that number over help0[0..-r-1] minus the same over help1[0..-r-1]. The value is the
// match length that the mode's model turns into a quality.

#include <cstdint>

#include "kernel/tera/tera_eval.h"

class TeraTableau {
 public:
  using Kernel = int (*)(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Kernel of `mode`, the transposition form when the recall `options` have
  // TeraEval::TRANSPOSE. Stores it in *kernel and returns the number of work arrays it needs;
  // -1 (and *kernel untouched) for a mode without a kernel (EXACT, SUBWORD, SCAN, any number
  // outside the modes).
  static int select_edit_tableau(TeraEval::Mode mode, int options, Kernel* kernel);

  // Distance tables. Steps of a border are word pairs: help0 (or help2) bit j set means the
  // distance falls by 1 for entry j, help1 (or help3) that it rises by 1.

  // Standard table; help0/help1: last-column steps (one pair per query row), help2/help3:
  // last-row steps (one pair per entry position). Returns -query_len; value len - distance.
  static int edit_distance(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_distance_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                 uint64_t* help3);
  // Free left column (the entry against any suffix of the query); last-column steps in
  // help0/help1. Returns -query_len; value len minus the best suffix distance.
  static int _edit_close(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int _edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Whole-word distance, reported on the shorter border. Returns -min(len, query_len); value
  // max(len, query_len) - distance.
  static int edit_leven(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_leven_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // The left-column steps are read from help0/help1 (one pair per row) and replaced by the
  // last-column steps, so consecutive calls continue one table over groups of query rows.
  static int edit_scan(int col, int len, int query_len, const uint64_t* const* module,
                       uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_scan_trans(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Anchored kernels. L = (3 s + 1) / 2 bounds the positions of the other string that the
  // one-sided kernels look at (s the anchored length). Record marks: help0[i] bit j set when
  // the running value of entry j reaches a new best at step i.

  // Query against the best prefix of the entry's first L tokens (s = query_len); record marks.
  static int edit_prefix(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_prefix_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Query against the best suffix of the entry's last L tokens; last-row steps.
  static int edit_suffix(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_suffix_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Query against the best factor of the entry; record marks.
  static int edit_factor(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_factor_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best prefix of the query's first L positions (s = len); record marks.
  static int edit_extend(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_extend_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best suffix of the query's last L positions; last-column steps.
  static int edit_close(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best factor of the query; record marks.
  static int edit_cover(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_cover_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // The longer string holds the shorter: prefix / suffix / factor when len > query_len, else
  // extend / close / cover.
  static int edit_front(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_front_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_back(int col, int len, int query_len, const uint64_t* const* module,
                       uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_back_trans(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_mid(int col, int len, int query_len, const uint64_t* const* module,
                      uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_mid_trans(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // The one-sided limit: (3 n + 1) / 2.
  static constexpr int limit(int n) { return (3 * n + 1) / 2; }
};
