// Anchored edit kernels: the shorter string fitted at the start, the end or anywhere inside the
// longer one. Kernels that read the last row keep the column state in help0/help1 (2 arrays);
// those that read the last column use the full table layout (4 arrays).

#include <algorithm>

#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_core.h"

using Core = TeraTableauCore;
using Left = TeraTableauCore::Left;

namespace {

// Standard table over the entry's first min(len, L) positions; the last row's steps become
// record marks, whose count is query_len minus the smallest D[query_len][x].
template <bool kTrans>
int prefix(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
           uint64_t* help1) {
  // A prefix of p tokens is at least p - query_len edits away, so one past the limit costs more
  // than half the query's length. For query_len 4 the limit is 6, and a prefix of 7 tokens costs
  // at least 3.
  const int n = std::min(len, TeraTableau::limit(query_len));
  Core::run<kTrans, Left::kStandard, false, false>(col, n, query_len, module, nullptr, nullptr,
                                                   help0, help1);
  // The end within the entry is free, so the lowest point of the row counts, not its last cell. A
  // step changes the distance by at most 1, so each new low is one mark: a row 4 3 2 3 2 1 gives
  // three marks, value 4 - 1 = 3. The marks replace the steps in help0, so this has to follow the
  // run.
  Core::records(help0, help1, n);
  return n;
}

// Free top row over the entry's last min(len, L) positions; the last row's steps sum to
// query_len - D[query_len][n].
template <bool kTrans>
int suffix(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
           uint64_t* help1) {
  const int n = std::min(len, TeraTableau::limit(query_len));
  // Moving the first word drops the front of the entry: len 10 and query_len 4 give n = 6, so
  // reading starts at col + 4 and ends at the entry's last token.
  Core::run<kTrans, Left::kStandard, true, false>(col + len - n, n, query_len, module, nullptr,
                                                  nullptr, help0, help1);
  // The match must end at the entry's last token, so the final cell is the answer and no record
  // marks are taken. The negative result asks for falls minus rises.
  return -n;
}

// The free top row lets the match begin at any entry position, and the record marks let it end at
// any. A good stretch may lie anywhere, so all len positions are read and no limit applies.
template <bool kTrans>
int factor(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
           uint64_t* help1) {
  Core::run<kTrans, Left::kStandard, true, false>(col, len, query_len, module, nullptr, nullptr,
                                                  help0, help1);
  Core::records(help0, help1, len);
  return len;
}

// Standard table over the query's first min(query_len, L) rows, L from len; record marks of
// the last column.
template <bool kTrans>
int extend(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
           uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  // The entry is the anchored string here, so the limit comes from len: len 4 and query_len 10
  // read six rows. The same n goes to the core, to the record marks and back to the caller, as
  // only the first n words of help0 belong to the result.
  const int n = std::min(query_len, TeraTableau::limit(len));
  Core::run<kTrans, Left::kStandard, false, true>(col, len, n, module, help0, help1, help2, help3);
  // The column starts at len, so the marks count len minus the smallest distance over the query
  // prefixes of 0 to n tokens. The empty prefix gives the value 0, the least possible.
  Core::records(help0, help1, n);
  return n;
}

// Free left column over the query's last min(query_len, L) rows: the rows before them are
// skipped by advancing the row array, so they take no part at all (no swap term either).
template <bool kTrans>
int close(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
          uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  // With len 4 and query_len 10, n is 6 and the core's first row is module[4]; its last is still
  // the query's last row.
  const int n = std::min(query_len, TeraTableau::limit(len));
  Core::run<kTrans, Left::kFree, false, true>(col, len, n, module + (query_len - n), help0, help1,
                                              help2, help3);
  // The match is tied to the end of the query, so the column's last cell decides, not its lowest,
  // and the steps are returned as they are.
  return -n;
}

// This is factor with the strings exchanged: the free left column lets the match begin at any
// query row, and the marks over the last column let it end at any. The column starts at len, so
// the value is len minus the smallest distance.
template <bool kTrans>
int cover(int col, int len, int query_len, const uint64_t* const* module, uint64_t* help0,
          uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  Core::run<kTrans, Left::kFree, false, true>(col, len, query_len, module, help0, help1, help2,
                                              help3);
  Core::records(help0, help1, query_len);
  return query_len;
}

}  // namespace

// The last two arrays are unused, since the last-row form works in help0/help1 alone. They stay in
// the signature so that the function fits the Kernel pointer type.
int TeraTableau::edit_prefix(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return prefix<false>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_prefix_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return prefix<true>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_suffix(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return suffix<false>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_suffix_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return suffix<true>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_factor(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return factor<false>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_factor_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t* help1, uint64_t*, uint64_t*) {
  return factor<true>(col, len, query_len, module, help0, help1);
}
int TeraTableau::edit_extend(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return extend<false>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_extend_trans(int col, int len, int query_len, const uint64_t* const* module,
                                   uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                   uint64_t* help3) {
  return extend<true>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_close(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return close<false>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                                  uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                  uint64_t* help3) {
  return close<true>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_cover(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return cover<false>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_cover_trans(int col, int len, int query_len, const uint64_t* const* module,
                                  uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                  uint64_t* help3) {
  return cover<true>(col, len, query_len, module, help0, help1, help2, help3);
}

// All entries of a block share len, so one test serves all 64 lanes. Equal lengths go to extend.
// Both branches return a plain count measured from the shorter length: for lengths 10 and 4 the
// value is 4 minus the distance, whichever side is longer. The caller must supply all four arrays,
// because extend uses them.
int TeraTableau::edit_front(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return len > query_len ? prefix<false>(col, len, query_len, module, help0, help1)
                         : extend<false>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_front_trans(int col, int len, int query_len, const uint64_t* const* module,
                                  uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                  uint64_t* help3) {
  return len > query_len ? prefix<true>(col, len, query_len, module, help0, help1)
                         : extend<true>(col, len, query_len, module, help0, help1, help2, help3);
}
// Both branches return a negative result, so the caller subtracts help1 in either case. For
// lengths 10 and 4 it is -6 both ways round, the limit of the shorter length.
int TeraTableau::edit_back(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return len > query_len ? suffix<false>(col, len, query_len, module, help0, help1)
                         : close<false>(col, len, query_len, module, help0, help1, help2, help3);
}
int TeraTableau::edit_back_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                 uint64_t* help3) {
  return len > query_len ? suffix<true>(col, len, query_len, module, help0, help1)
                         : close<true>(col, len, query_len, module, help0, help1, help2, help3);
}
// No limit applies in either branch, so the result is the longer of the two lengths, and help0 and
// help1 need that many words.
int TeraTableau::edit_mid(int col, int len, int query_len, const uint64_t* const* module,
                          uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3) {
  return len > query_len ? factor<false>(col, len, query_len, module, help0, help1)
                         : cover<false>(col, len, query_len, module, help0, help1, help2, help3);
}
// On equal lengths cover runs, so the whole entry is matched against any stretch of the query and
// not the reverse. Swaps count as single edits in both branches.
int TeraTableau::edit_mid_trans(int col, int len, int query_len, const uint64_t* const* module,
                                uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                uint64_t* help3) {
  return len > query_len ? factor<true>(col, len, query_len, module, help0, help1)
                         : cover<true>(col, len, query_len, module, help0, help1, help2, help3);
}
