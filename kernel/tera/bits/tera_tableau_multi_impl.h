#pragma once
// The vector form of the distance tables, shared by the sources compiled for one instruction set
// each (AVX2, AVX-512) and by the dispatcher that prepares their jobs. A vector holds one word of
// each of `lanes` blocks, so the table's cell rule runs unchanged over `lanes` x 64 entries.
//
// Only the instruction-set sources instantiate the template below; it lives in an unnamed
// namespace so that no copy compiled for a wider unit can stand in for another source's code.

#include <cstdint>
#include <cstring>

#include "kernel/tera/bits/tera_sliced_sum.h"
#include "kernel/tera/bits/tera_tableau_core.h"

// Border forms of the distance table: the standard table with its last column kept, the
// standard table read on its last row, the free top row read on its last row, and the free left
// column with its last column kept.
enum TeraMultiForm { kMultiDistance = 0, kMultiRow = 1, kMultiFreeTop = 2, kMultiFreeLeft = 3 };

// One vector run over up to `lanes` blocks, as the dispatcher lays it out.
struct TeraMultiJob {
  int form = 0;  // TeraMultiForm
  bool trans = false;
  int blocks = 0;                         // blocks in this run, 1 .. lanes
  const uint64_t* const* rows = nullptr;  // q rows
  // Per row, its interleaved copy among the distinct rows in order of first use (rows[k] ==
  // rows[j] share one); the same for every run of a call, so found once. -1: the row is read
  // in lane order from lane_rows[k].
  const int* slot = nullptr;
  const uint64_t* const* lane_rows = nullptr;  // per row: this run's group in lane order
  int lane0 = 0;  // the lane of block 0; lanes before it and past its blocks are not read
  int q = 0;
  int len = 0;
  int first = 0;             // word of block 0 in every row
  int step = 0;              // words from one block to the next
  bool last_column = false;  // the result border: q column steps, else len row steps
  uint64_t* out = nullptr;   // block b's two result arrays at out + b * out_step, + stride
  int64_t out_step = 0;
  int stride = 0;
  uint64_t* scratch = nullptr;  // 64-byte aligned, tera_multi_scratch_words words
  // Record marks over the first `records` border steps (0: none), as TeraTableauCore::records
  // does before its cancelling passes; block b's OR of overflow marks goes to any[b], and the
  // caller runs those passes on the blocks where it is not zero.
  int records = 0;
  uint64_t* any = nullptr;
  // 0: block b's border arrays to out + b * out_step (and + stride). 1: their column value
  // instead, the per-lane sum of array 0's words; -1: the sum of array 0 less that of array 1,
  // at least 0. Bit-sliced at out + b * out_step, tera_sliced::sum_width or diff_width words.
  int sums = 0;
  // With sums, the values go to these counter levels instead, block b at column column0 + b
  // (tera_sliced::store_levels), and block b's saturated lanes to any[b].
  uint64_t* const* columns = nullptr;
  int column_levels = 0;
  int column0 = 0;
};

// Vectors of one interleaved row: len, rounded up so that whole transposition tiles fit.
inline int64_t tera_multi_row_vectors(int len) {
  return (static_cast<int64_t>(len) + 7) / 8 * 8;
}

// Vectors before the row pointers in the scratch space.
inline int64_t tera_multi_vectors(int q, int len) {
  return q * tera_multi_row_vectors(len) + 2 * static_cast<int64_t>(q) + 2 * len;
}

// Words of scratch space a run of q rows by len positions needs with `lanes` blocks.
inline int64_t tera_multi_scratch_words(int q, int len, int lanes) {
  // The row pointers follow the vectors, one word each, then a sink of max(q, len) words for
  // the results of lanes past the run's blocks.
  return tera_multi_vectors(q, len) * lanes + q + (q > len ? q : len) + 8;
}

// Entry points of the instruction-set sources; 0.
int tera_multi_avx2(const TeraMultiJob& job);
int tera_multi_avx512(const TeraMultiJob& job);

namespace {

// `interleave`(src, len, dst) writes dst[x] = {src[0][x], ..., src[kLanes-1][x]} for x < len
// and may fill dst up to tera_multi_row_vectors(len); it reads no word of src[b] at or past len.
// `deinterleave`(src, n, dst) is its inverse: dst[b][i] = word b of src[i] for i < n, every b
// (no word of dst[b] at or past n written).
template <class V, int kLanes, class Interleave, class Deinterleave>
void tera_multi_vector(const TeraMultiJob& job, Interleave interleave, Deinterleave deinterleave) {
  using Core = TeraTableauCore;
  using Left = TeraTableauCore::Left;
  const int q = job.q, len = job.len;
  V* next = reinterpret_cast<V*>(job.scratch);
  const V** vrows = reinterpret_cast<const V**>(job.scratch + tera_multi_vectors(q, len) * kLanes);
  // Interleave every distinct row once: positions holding the same token share a row. Lanes
  // past the run's blocks repeat block 0; their results are never read.
  // Lane l holds block l - lane0; the other lanes repeat block 0.
  auto block_of = [&](int l) {
    const int b = l - job.lane0;
    return b >= 0 && b < job.blocks ? b : 0;
  };
  for (int k = 0, fresh = 0; k < q; ++k) {
    if (job.slot[k] < 0) {
      vrows[k] = reinterpret_cast<const V*>(job.lane_rows[k]);
      continue;
    }
    vrows[k] = reinterpret_cast<V*>(job.scratch) + job.slot[k] * tera_multi_row_vectors(len);
    if (job.slot[k] < fresh) continue;
    ++fresh;
    const uint64_t* src[kLanes];
    for (int l = 0; l < kLanes; ++l)
      src[l] = job.rows[k] + job.first + static_cast<int64_t>(block_of(l)) * job.step;
    interleave(src, len, next);
    next += tera_multi_row_vectors(len);
  }
  V* ldn = next;
  V* lup = ldn + q;
  V* cdn = lup + q;
  V* cup = cdn + len;
  switch (job.form * 2 + (job.trans ? 1 : 0)) {
    case 0:
      Core::run<false, Left::kStandard, false, true>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 1:
      Core::run<true, Left::kStandard, false, true>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 2:
      Core::run<false, Left::kStandard, false, false>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 3:
      Core::run<true, Left::kStandard, false, false>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 4:
      Core::run<false, Left::kStandard, true, false>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 5:
      Core::run<true, Left::kStandard, true, false>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    case 6:
      Core::run<false, Left::kFree, false, true>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
    default:
      Core::run<true, Left::kFree, false, true>(0, len, q, vrows, ldn, lup, cdn, cup);
      break;
  }
  // The result border back to each block's work arrays (which never overlap the scratch);
  // lanes past the run's blocks go to the sink.
  const int n = job.last_column ? q : len;
  V* const border_dn = job.last_column ? ldn : cdn;
  V* const border_up = job.last_column ? lup : cup;
  if (job.records > 0) {
    const V any = Core::mark_records<V>(border_dn, border_up, job.records);
    for (int b = 0; b < job.blocks; ++b) job.any[b] = any[job.lane0 + b];
  }
  uint64_t* sink = job.scratch + tera_multi_vectors(q, len) * kLanes + q;
  uint64_t* out0[kLanes];
  uint64_t* out1[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const int b = l - job.lane0;
    const bool real = b >= 0 && b < job.blocks;
    out0[l] = real ? job.out + b * job.out_step : sink;
    out1[l] = real ? out0[l] + job.stride : sink;
  }
  if (job.sums) {
    // Summed while the words are still in lane order: one pass for every block, and only the
    // value's few levels are split back instead of the whole border.
    V value[40];
    const int width = job.sums < 0 ? tera_sliced::column_diff(n, border_dn, border_up, value)
                                   : tera_sliced::column_sum(n, border_dn, value);
    if (job.columns) {
      // Level k of the run's blocks lies side by side in the counter: one store per level
      // when every lane is a block.
      const bool whole = job.lane0 == 0 && job.blocks == kLanes;
      const V over = tera_sliced::store_levels(value, width, job.column_levels, [&](int k, V v) {
        uint64_t* to = job.columns[k] + job.column0;
        if (whole)
          std::memcpy(to, &v, sizeof(V));
        else
          for (int b = 0; b < job.blocks; ++b) to[b] = v[job.lane0 + b];
      });
      for (int b = 0; b < job.blocks; ++b) job.any[b] = over[job.lane0 + b];
      return;
    }
    deinterleave(value, width, out0);
    return;
  }
  deinterleave(border_dn, n, out0);
  deinterleave(border_up, n, out1);
}

}  // namespace
