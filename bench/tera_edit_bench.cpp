// Entries compared per second by the bit-parallel edit kernels: one query against an index of
// random words of one length, block by block as the word index calls them, and a single-pair
// bit-parallel Levenshtein loop over the same words as the baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/pair_leven.h"
#include "bench/random_blocks.h"
#include "kernel/tera/bits/tera_tableau.h"

namespace {

void run_kernel(benchmark::State& state, TeraTableau::Kernel kernel) {
  const int q = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const RandomBlocks index(q, len);
  const int max_add = std::max(q, len);
  std::vector<uint64_t> help(4 * max_add);
  uint64_t* h0 = help.data();
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const int r = kernel(b * len, len, q, index.rows.data(), h0, h0 + max_add, h0 + 2 * max_add,
                           h0 + 3 * max_add);
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(h0[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * 64);
}

// Single-pair bit-parallel Levenshtein (one query bit per position, one word for the whole
// query), the usual way to compare one pair at a time.
void single_pair_leven(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const RandomBlocks index(q, len);
  const PairLeven pair(index.query.data(), q);
  std::string flat;
  for (const auto& w : index.words) flat += w;
  for (auto _ : state) {
    const char* p = flat.data();
    for (size_t e = 0; e < index.words.size(); ++e, p += len)
      benchmark::DoNotOptimize(pair.distance(p, static_cast<size_t>(len)));
  }
  state.SetItemsProcessed(state.iterations() * index.words.size());
}

void lengths(benchmark::internal::Benchmark* b) {
  for (int q : {4, 8, 16})
    for (int len : {4, 8, 12, 16, 20}) b->Args({q, len});
}

void at_eight(benchmark::internal::Benchmark* b) {
  b->Args({8, 8});
}

}  // namespace

#define EDIT_BENCH(kernel, shapes)            \
  void BM_##kernel(benchmark::State& state) { \
    run_kernel(state, TeraTableau::kernel);   \
  }                                           \
  BENCHMARK(BM_##kernel)->Apply(shapes)->ArgNames({"q", "len"})

EDIT_BENCH(edit_leven, lengths);
EDIT_BENCH(edit_prefix, lengths);
EDIT_BENCH(edit_suffix, lengths);
EDIT_BENCH(edit_factor, lengths);
EDIT_BENCH(edit_extend, lengths);
EDIT_BENCH(edit_close, lengths);
EDIT_BENCH(edit_cover, lengths);
EDIT_BENCH(edit_leven_trans, lengths);
EDIT_BENCH(edit_prefix_trans, at_eight);
EDIT_BENCH(edit_suffix_trans, at_eight);
EDIT_BENCH(edit_factor_trans, at_eight);
EDIT_BENCH(edit_extend_trans, at_eight);
EDIT_BENCH(edit_close_trans, at_eight);
EDIT_BENCH(edit_cover_trans, at_eight);
EDIT_BENCH(edit_scan, at_eight);

EDIT_BENCH(count_pos, at_eight);
EDIT_BENCH(count_pos_trans, at_eight);
EDIT_BENCH(count_bipos, at_eight);
EDIT_BENCH(edit_sequence, lengths);
EDIT_BENCH(edit_bisequence, at_eight);
EDIT_BENCH(edit_bigrams, at_eight);
EDIT_BENCH(edit_subset, at_eight);
EDIT_BENCH(edit_subset_trans, at_eight);
EDIT_BENCH(edit_superset, at_eight);
EDIT_BENCH(edit_superset_trans, at_eight);
EDIT_BENCH(edit_blockedit, at_eight);

namespace {

using SegmentKernel = int (*)(int, int, const uint64_t* const*, const int*, uint64_t*, uint64_t*);

// The query's rows grouped by `segments`: plain pairs, or two positions, a gap, one
// position, an alternative of three rows and two positions (still eight rows).
void run_segment(benchmark::State& state, SegmentKernel kernel, bool gap_alt) {
  const int q = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const RandomBlocks index(q, len);
  std::vector<int> segments;
  if (gap_alt && q == 8) {
    segments = {2, -1, 1, -2, 2, 0};
  } else {
    for (int k = 0; k < q; k += 2) segments.push_back(k + 1 < q ? 2 : 1);
    segments.push_back(0);
  }
  std::vector<uint64_t> help(2 * len);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const int r =
          kernel(b * len, len, index.rows.data(), segments.data(), help.data(), help.data() + len);
      benchmark::DoNotOptimize(r);
      benchmark::DoNotOptimize(help[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * 64);
}

// The query cut into four segments of two tokens with free ends: row s at index i holds the
// entries whose tokens i + s and i + s + 1 are the segment's, so width = len - 4.
void wildcard(benchmark::State& state) {
  const int q = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const RandomBlocks index(q, len);
  const int nrows = q / 2, width = len - nrows;
  std::vector<std::vector<uint64_t>> seg(nrows, std::vector<uint64_t>(kBlocks * len, 0));
  for (int s = 0; s < nrows; ++s)
    for (int b = 0; b < kBlocks; ++b)
      for (int i = 0; i < width; ++i)
        seg[s][b * len + i] =
            index.rows[2 * s][b * len + i + s] & index.rows[2 * s + 1][b * len + i + s + 1];
  std::vector<const uint64_t*> rows;
  for (const auto& r : seg) rows.push_back(r.data());
  std::vector<uint64_t> scratch(len);
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      const uint64_t mask =
          TeraTableau::edit_wildcard(b * len, width, nrows, rows.data(), scratch.data() + len);
      benchmark::DoNotOptimize(mask);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * 64);
}

}  // namespace

#define SEGMENT_BENCH(kernel, gap_alt, suffix)        \
  void BM_##kernel##suffix(benchmark::State& state) { \
    run_segment(state, TeraTableau::kernel, gap_alt); \
  }                                                   \
  BENCHMARK(BM_##kernel##suffix)->Apply(at_eight)->ArgNames({"q", "len"})

SEGMENT_BENCH(edit_leven_segment, false, );
SEGMENT_BENCH(edit_suffix_segment, false, );
SEGMENT_BENCH(edit_prefix_segment, false, );
SEGMENT_BENCH(edit_factor_segment, false, );
SEGMENT_BENCH(edit_leven_segment, true, _gap_alt);
SEGMENT_BENCH(edit_prefix_segment, true, _gap_alt);

void BM_edit_wildcard(benchmark::State& state) {
  wildcard(state);
}
BENCHMARK(BM_edit_wildcard)->Apply(at_eight)->ArgNames({"q", "len"});

void BM_single_pair_leven(benchmark::State& state) {
  single_pair_leven(state);
}
BENCHMARK(BM_single_pair_leven)->Apply(lengths)->ArgNames({"q", "len"});
