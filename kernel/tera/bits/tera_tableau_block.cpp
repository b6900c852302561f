// Block kernels: the tokens of one string looked for in the other as runs of consecutive
// tokens. A greedy state machine per lane walks the looking string token by token; a token
// counts when it extends an active run, and a token that fails restarts the runs so that the
// next one may follow with the failed token skipped, replaced, or begin anew where it stands.

#include "kernel/tera/bits/tera_tableau.h"

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// The chains of `nrows` looking tokens against `ncols` positions of the other string, with
// match(r, c) the word of looking token r at position c. Marks counted tokens in marks[r].
//
// The active words T[c] (position c ends a run that the next token may extend) are not
// stored: each row leaves both candidates in work arrays, the continuation N in `cont` and
// the restart in `rest`, and the next row picks per lane with the previous row's mark d, so
// one pass per row suffices and no branch depends on the data.
//
// Under kTrans a swapped pair extends a run as well: E(r, c) = match(r, c) OR (match(r, c-1)
// AND match(r-1, c)) for r, c >= 1, used in the continuation and restart rules (never at c = 0).
template <bool kTrans, class Match>
inline void chains(int nrows, int ncols, const Match& match, uint64_t* __restrict marks,
                   uint64_t* __restrict cont, uint64_t* __restrict rest) {
  if (nrows <= 0) return;  // nothing looks: no marks, and no row to read
  // First token: found anywhere; an entry that lacks it keeps every position active.
  uint64_t found = 0;
  for (int c = 0; c < ncols; ++c) {
    const uint64_t m = match(0, c);
    cont[c] = m;
    rest[c] = kAll;
    found |= m;
  }
  marks[0] = found;
  uint64_t counted = found, d_prev = found;
  for (int r = 1; r < nrows; ++r) {
    uint64_t d = 0;
    uint64_t t_left = 0, m_left = 0;  // T and match at c - 1
    for (int c = 0; c < ncols; ++c) {
      const uint64_t t = (cont[c] & d_prev) | (rest[c] & ~d_prev);
      const uint64_t m = match(r, c);
      uint64_t n, s;
      if (c == 0) {
        n = m & ~counted;
        s = t | m | ~counted;
      } else {
        uint64_t e = m;
        if constexpr (kTrans) e |= m_left & match(r - 1, c);
        n = e & t_left;
        s = t_left | t | e;
      }
      cont[c] = n;
      rest[c] = s;
      d |= n;
      t_left = t;
      m_left = m;
    }
    marks[r] = d;
    counted |= d;
    d_prev = d;
  }
}

template <bool kTrans>
int subset(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
           uint64_t* help2, uint64_t* help3) {
  auto match = [module, col](int k, int x) { return module[k][col + x]; };
  chains<kTrans>(query_len, len, match, help0, help2, help3);
  return query_len;
}

// The roles exchanged: entry positions look for themselves among the query positions, reading
// the rows column-wise. The swap term E(x, k) = M(k, x) OR (M(k-1, x) AND M(k, x-1)) is the
// same word as the subset form's.
template <bool kTrans>
int superset(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
             uint64_t* help2, uint64_t* help3) {
  auto match = [module, col](int x, int k) { return module[k][col + x]; };
  chains<kTrans>(len, query_len, match, help0, help2, help3);
  return len;
}

}  // namespace

int TeraTableau::edit_subset(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t*, uint64_t* help2, uint64_t* help3) {
  return subset<false>(col, len, query_len, module, help0, help2, help3);
}
int TeraTableau::edit_subset_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t*, uint64_t* help2, uint64_t* help3) {
  return subset<true>(col, len, query_len, module, help0, help2, help3);
}
int TeraTableau::edit_superset(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t*, uint64_t* help2, uint64_t* help3) {
  return superset<false>(col, len, query_len, module, help0, help2, help3);
}
int TeraTableau::edit_superset_trans(int col, int len, int query_len, const uint64_t* const* module,
                                     uint64_t* help0, uint64_t*, uint64_t* help2, uint64_t* help3) {
  return superset<true>(col, len, query_len, module, help0, help2, help3);
}
int TeraTableau::edit_blockedit(int col, int len, int query_len, const uint64_t* const* module,
                                uint64_t* help0, uint64_t*, uint64_t* help2, uint64_t* help3) {
  return len > query_len ? subset<false>(col, len, query_len, module, help0, help2, help3)
                         : superset<false>(col, len, query_len, module, help0, help2, help3);
}
int TeraTableau::edit_blockedit_trans(int col, int len, int query_len,
                                      const uint64_t* const* module, uint64_t* help0, uint64_t*,
                                      uint64_t* help2, uint64_t* help3) {
  return len > query_len ? subset<true>(col, len, query_len, module, help0, help2, help3)
                         : superset<true>(col, len, query_len, module, help0, help2, help3);
}
