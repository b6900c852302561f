#include "kernel/tera/bits/tera_tableau_multi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_proc.h"
#include "testing/edit_reference.h"

namespace {

using T = TeraTableau;
using M = TeraTableauMulti;

struct Named {
  const char* name;
  T::Kernel kernel;
};

// Every kernel of the selection table, and the table kernels the index calls by name.
const Named kKernels[] = {
    {"edit_distance", T::edit_distance},
    {"edit_distance_trans", T::edit_distance_trans},
    {"_edit_close", T::_edit_close},
    {"_edit_close_trans", T::_edit_close_trans},
    {"edit_leven", T::edit_leven},
    {"edit_leven_trans", T::edit_leven_trans},
    {"edit_scan", T::edit_scan},
    {"edit_scan_trans", T::edit_scan_trans},
    {"edit_prefix", T::edit_prefix},
    {"edit_prefix_trans", T::edit_prefix_trans},
    {"edit_suffix", T::edit_suffix},
    {"edit_suffix_trans", T::edit_suffix_trans},
    {"edit_factor", T::edit_factor},
    {"edit_factor_trans", T::edit_factor_trans},
    {"edit_extend", T::edit_extend},
    {"edit_extend_trans", T::edit_extend_trans},
    {"edit_close", T::edit_close},
    {"edit_close_trans", T::edit_close_trans},
    {"edit_cover", T::edit_cover},
    {"edit_cover_trans", T::edit_cover_trans},
    {"edit_front", T::edit_front},
    {"edit_front_trans", T::edit_front_trans},
    {"edit_back", T::edit_back},
    {"edit_back_trans", T::edit_back_trans},
    {"edit_mid", T::edit_mid},
    {"edit_mid_trans", T::edit_mid_trans},
    {"count_pos", T::count_pos},
    {"count_pos_trans", T::count_pos_trans},
    {"count_bipos", T::count_bipos},
    {"edit_sequence", T::edit_sequence},
    {"edit_bisequence", T::edit_bisequence},
    {"edit_bigrams", T::edit_bigrams},
    {"edit_subset", T::edit_subset},
    {"edit_subset_trans", T::edit_subset_trans},
    {"edit_superset", T::edit_superset},
    {"edit_superset_trans", T::edit_superset_trans},
    {"edit_blockedit", T::edit_blockedit},
    {"edit_blockedit_trans", T::edit_blockedit_trans},
};

// Restores the path a test forced.
class PathGuard {
 public:
  explicit PathGuard(M::Path p) : before_(M::force_path(p)) {}
  ~PathGuard() { M::force_path(before_); }

 private:
  M::Path before_;
};

std::vector<M::Path> paths() {
  std::vector<M::Path> out;
  for (M::Path p : {M::Path::kPortable, M::Path::kAvx2, M::Path::kAvx512})
    if (p <= M::supported()) out.push_back(p);
  return out;
}

// Rows of q positions over `words` words; with random bits, with rows repeated (positions of
// one token share a row) and with all-ones rows.
EditRows random_rows(std::mt19937_64& rng, int q, int words) {
  EditRows rows;
  rows.words.resize(q);
  std::vector<int> source(q);
  for (int k = 0; k < q; ++k) {
    source[k] = k > 0 && rng() % 4 == 0 ? source[rng() % k] : k;
    if (source[k] != k) continue;
    auto& w = rows.words[k];
    w.resize(words);
    const int kind = static_cast<int>(rng() % 8);
    for (auto& x : w) x = kind == 0 ? ~uint64_t{0} : kind == 1 ? rng() & rng() & rng() : rng();
  }
  for (int k = 0; k < q; ++k) rows.pointers.push_back(rows.words[source[k]].data());
  return rows;
}

// Runs of n blocks through `run` on every path give, block by block, the result and the words
// the one-block kernel leaves, for every kernel (the ones without a vector form too: their
// work arrays' contents on entry pass through, as edit_scan reads them).
TEST(TeraTableauMulti, EveryPathMatchesTheOneBlockKernels) {
  std::mt19937_64 rng(3604);
  M multi;
  for (int round = 0; round < 120; ++round) {
    const int len = 1 + static_cast<int>(rng() % 20);
    const int q = 1 + static_cast<int>(rng() % 20);
    const int n = 1 + static_cast<int>(rng() % 19);
    const int col = static_cast<int>(rng() % 3) * len;  // blocks before the run
    const int words = col + n * len + static_cast<int>(rng() % 2) * len;
    const EditRows rows = random_rows(rng, q, words);
    const int stride = std::max(len, q) + 1 + static_cast<int>(rng() % 3);
    std::vector<uint64_t> input(4 * static_cast<size_t>(stride) * n);
    for (auto& w : input) w = rng();
    for (const Named& k : kKernels) {
      // The one-block answers, from the same work-array contents.
      std::vector<uint64_t> want = input;
      int want_r = 0;
      for (int b = 0; b < n; ++b) {
        uint64_t* h = want.data() + 4 * static_cast<size_t>(stride) * b;
        want_r = k.kernel(col + b * len, len, q, rows.data(), h, h + stride, h + 2 * stride,
                          h + 3 * stride);
      }
      const int words_read = std::abs(want_r);
      for (M::Path p : paths()) {
        multi.use(p);
        std::vector<uint64_t> got = input;
        // The run reads the rows of its blocks only.
        const EditReadGuard reads(rows, 0, q, col, col + n * len);
        const int r = multi.run(k.kernel, n, col, len, q, rows.data(), got.data(), stride);
        ASSERT_EQ(r, want_r) << k.name << " on " << M::path_name(p);
        for (int b = 0; b < n; ++b) {
          const size_t at = 4 * static_cast<size_t>(stride) * b;
          for (int i = 0; i < words_read; ++i) {
            ASSERT_EQ(got[at + i], want[at + i])
                << k.name << " on " << M::path_name(p) << " block " << b << " word " << i << " len "
                << len << " q " << q << " round " << round;
            if (want_r < 0) {
              ASSERT_EQ(got[at + stride + i], want[at + stride + i])
                  << k.name << " on " << M::path_name(p) << " block " << b << " rise " << i
                  << " len " << len << " q " << q << " round " << round;
            }
          }
        }
      }
    }
  }
}

// run_sums with the values going straight into counter columns: into columns 1 .. n of a
// counter of n + 2 columns with `want`'s levels, which then holds `want`'s values there, zero in
// the columns around them, and saturated where `want` did.
void expect_sums_in_columns(M& multi, const Named& k, int n, int col, int len, int q,
                            const EditRows& rows, std::vector<uint64_t> work, int stride,
                            const TeraLaneRows* lane, const TeraProc& want, int want_width,
                            const std::string& what) {
  TeraProc into(want.num_levels(), 64 * (n + 2));
  into.set(0);
  TeraColumns columns;
  ASSERT_EQ(into.columns(1, n, &columns), 0);
  int width = -1;
  multi.run_sums(k.kernel, n, col, len, q, rows.data(), work.data(), stride, &width, lane,
                 &columns);
  into.columns_written(columns);
  EXPECT_EQ(width, want_width) << what;
  for (int l = 0; l < 64 * (n + 2); ++l)
    ASSERT_EQ(into.value(l), l < 64 || l >= 64 * (n + 1) ? 0 : want.value(l - 64))
        << what << " levels " << want.num_levels() << " lane " << l;
  EXPECT_EQ(into.overflowed(), want.overflowed()) << what << " levels " << want.num_levels();
}

// run_sums leaves in each block the column value the counter gets from the one-block kernel's
// arrays through add_array or diff_array: the same counters, on every path, for every kernel,
// with borders long enough for sums of five and six bits.
TEST(TeraTableauMulti, SumsOnEveryPathEqualTheCountersOfTheOneBlockKernels) {
  std::mt19937_64 rng(4417);
  M multi;
  for (int round = 0; round < 60; ++round) {
    const int len = 1 + static_cast<int>(rng() % 40);
    const int q = 1 + static_cast<int>(rng() % 40);
    const int n = 1 + static_cast<int>(rng() % 19);
    const int col = static_cast<int>(rng() % 3) * len;
    const int words = col + n * len;
    const EditRows rows = random_rows(rng, q, words);
    const int stride = std::max(len, q) + 1 + static_cast<int>(rng() % 3);
    std::vector<uint64_t> input(4 * static_cast<size_t>(stride) * n);
    for (auto& w : input) w = rng();
    for (const Named& k : kKernels) {
      TeraProc want(7, 64 * n);
      want.set(0);
      // Three levels: sums of more than seven saturate.
      TeraProc low(3, 64 * n);
      low.set(0);
      std::vector<uint64_t> work = input;
      for (int b = 0; b < n; ++b) {
        uint64_t* h = work.data() + 4 * static_cast<size_t>(stride) * b;
        const int r = k.kernel(col + b * len, len, q, rows.data(), h, h + stride, h + 2 * stride,
                               h + 3 * stride);
        ASSERT_EQ(r < 0 ? want.diff_array(b, -r, h, h + stride, 0) : want.add_array(b, r, h), 0);
        ASSERT_EQ(r < 0 ? low.diff_array(b, -r, h, h + stride, 0) : low.add_array(b, r, h), 0);
      }
      for (M::Path p : paths()) {
        multi.use(p);
        std::vector<uint64_t> got = input;
        int width = -1;
        multi.run_sums(k.kernel, n, col, len, q, rows.data(), got.data(), stride, &width);
        TeraProc have(7, 64 * n);
        have.set(0);
        for (int b = 0; b < n; ++b)
          ASSERT_EQ(have.set_column(b, got.data() + 4 * static_cast<size_t>(stride) * b, width), 0);
        for (int lane = 0; lane < 64 * n; ++lane)
          ASSERT_EQ(have.value(lane), want.value(lane))
              << k.name << " on " << M::path_name(p) << " lane " << lane << " len " << len << " q "
              << q << " round " << round;
        EXPECT_EQ(have.overflowed(), want.overflowed()) << k.name << " on " << M::path_name(p);
        const std::string what = std::string(k.name) + " on " + M::path_name(p) + " len " +
                                 std::to_string(len) + " q " + std::to_string(q) + " round " +
                                 std::to_string(round);
        for (const TeraProc* w : {&want, &low})
          expect_sums_in_columns(multi, k, n, col, len, q, rows, input, stride, nullptr, *w, width,
                                 what);
      }
    }
  }
}

// Copies of the rows in lane order as a lane form lays them out, `lanes` blocks per group, the
// call's block b in lane first_lane + b. Lanes of no block hold noise that no result may depend
// on; about one row in four has no copy (the run interleaves it), and rows that share a vector
// may differ in that.
struct LaneCopy {
  std::vector<uint64_t> store;
  std::vector<const uint64_t*> rows;
};

LaneCopy lane_copy(std::mt19937_64& rng, const EditRows& rows, int col, int len, int n, int lanes,
                   int first_lane) {
  const int q = rows.query_len();
  const int64_t groups = (first_lane + n + lanes - 1) / lanes;
  const int64_t words = groups * len * lanes;
  LaneCopy out;
  out.store.resize(static_cast<size_t>(words * q + 8));
  const auto at = reinterpret_cast<uintptr_t>(out.store.data());
  uint64_t* next = out.store.data() + ((64 - at % 64) % 64) / sizeof(uint64_t);
  for (int k = 0; k < q; ++k, next += words) {
    if (rng() % 4 == 0) {
      out.rows.push_back(nullptr);
      continue;
    }
    for (int64_t g = 0; g < groups; ++g)
      for (int x = 0; x < len; ++x)
        for (int l = 0; l < lanes; ++l) {
          const int64_t b = g * lanes + l - first_lane;
          next[(g * len + x) * lanes + l] =
              b >= 0 && b < n ? rows.data()[k][col + b * len + x] : rng();
        }
    out.rows.push_back(next);
  }
  return out;
}

// With rows in lane order, from any lane of a group on, `run` and `run_sums` leave what the
// one-block kernels leave, on every vector path; copies made for another lane count are not
// read.
TEST(TeraTableauMulti, RowsInLaneOrderGiveTheOneBlockResults) {
  std::mt19937_64 rng(6207);
  M multi;
  int lane_runs = 0;
  for (int round = 0; round < 80; ++round) {
    const int len = 1 + static_cast<int>(rng() % 24);
    const int q = 1 + static_cast<int>(rng() % 24);
    const int n = 2 + static_cast<int>(rng() % 18);
    const int col = static_cast<int>(rng() % 3) * len;
    const int words = col + n * len;
    const EditRows rows = random_rows(rng, q, words);
    const int stride = std::max(len, q) + 1 + static_cast<int>(rng() % 3);
    std::vector<uint64_t> input(4 * static_cast<size_t>(stride) * n);
    for (auto& w : input) w = rng();
    for (M::Path p : paths()) {
      if (p == M::Path::kPortable) continue;
      multi.use(p);
      const int lanes = round % 5 == 4 ? 12 - M::lanes(p) : M::lanes(p);  // 4 <-> 8: unused
      const int first_lane = static_cast<int>(rng() % (2 * lanes));
      const LaneCopy copy = lane_copy(rng, rows, col, len, n, lanes, first_lane);
      const TeraLaneRows lane{lanes, copy.rows.data(), first_lane};
      lane_runs += lanes == M::lanes(p);
      for (const Named& k : kKernels) {
        std::vector<uint64_t> want = input;
        TeraProc counted(7, 64 * n);
        counted.set(0);
        int want_r = 0;
        for (int b = 0; b < n; ++b) {
          uint64_t* h = want.data() + 4 * static_cast<size_t>(stride) * b;
          want_r = k.kernel(col + b * len, len, q, rows.data(), h, h + stride, h + 2 * stride,
                            h + 3 * stride);
        }
        {
          std::vector<uint64_t> work = input;
          for (int b = 0; b < n; ++b) {
            uint64_t* h = work.data() + 4 * static_cast<size_t>(stride) * b;
            const int r = k.kernel(col + b * len, len, q, rows.data(), h, h + stride,
                                   h + 2 * stride, h + 3 * stride);
            ASSERT_EQ(
                r < 0 ? counted.diff_array(b, -r, h, h + stride, 0) : counted.add_array(b, r, h),
                0);
          }
        }
        const std::string what =
            std::string(k.name) + " on " + M::path_name(p) + " lanes " + std::to_string(lanes) +
            " from lane " + std::to_string(first_lane) + " len " + std::to_string(len) + " q " +
            std::to_string(q) + " n " + std::to_string(n) + " round " + std::to_string(round);
        std::vector<uint64_t> got = input;
        const int r = multi.run(k.kernel, n, col, len, q, rows.data(), got.data(), stride, &lane);
        ASSERT_EQ(r, want_r) << what;
        for (int b = 0; b < n; ++b) {
          const size_t at = 4 * static_cast<size_t>(stride) * b;
          for (int i = 0; i < std::abs(want_r); ++i) {
            ASSERT_EQ(got[at + i], want[at + i]) << what << " block " << b << " word " << i;
            if (want_r < 0)
              ASSERT_EQ(got[at + stride + i], want[at + stride + i])
                  << what << " block " << b << " rise " << i;
          }
        }
        got = input;
        int width = -1;
        multi.run_sums(k.kernel, n, col, len, q, rows.data(), got.data(), stride, &width, &lane);
        TeraProc have(7, 64 * n);
        have.set(0);
        for (int b = 0; b < n; ++b)
          ASSERT_EQ(have.set_column(b, got.data() + 4 * static_cast<size_t>(stride) * b, width), 0);
        for (int l = 0; l < 64 * n; ++l)
          ASSERT_EQ(have.value(l), counted.value(l)) << what << " lane " << l;
        expect_sums_in_columns(multi, k, n, col, len, q, rows, input, stride, &lane, counted, width,
                               what);
      }
    }
  }
  if (M::supported() != M::Path::kPortable) EXPECT_GT(lane_runs, 0);
}

TEST(TeraTableauMulti, ForcedPathsStayWithinTheProcessor) {
  const M::Path best = M::supported();
  {
    PathGuard guard(M::Path::kPortable);
    EXPECT_EQ(M::path(), M::Path::kPortable);
  }
  {
    PathGuard guard(M::Path::kAvx512);
    EXPECT_EQ(M::path(), best);  // never wider than the processor
  }
  {
    // A multi takes the setting when it is made and keeps its own path after that.
    PathGuard guard(M::Path::kPortable);
    M made;
    EXPECT_EQ(made.used(), M::Path::kPortable);
    M::force_path(best);
    EXPECT_EQ(made.used(), M::Path::kPortable);
    made.use(M::Path::kAvx512);
    EXPECT_EQ(made.used(), best);
  }
  struct Case {
    const char* setting;
    M::Path want;
  };
  const Case cases[] = {
      {nullptr, best},
      {"", best},
      {"portable", M::Path::kPortable},
      {"avx2", std::min(M::Path::kAvx2, best)},
      {"avx512", best},
      {"sse", best},
  };
  for (const Case& c : cases)
    EXPECT_EQ(M::path_for_setting(c.setting), c.want) << (c.setting ? c.setting : "(unset)");
  EXPECT_EQ(M::lanes(M::Path::kPortable), 1);
  EXPECT_EQ(M::lanes(M::Path::kAvx2), 4);
  EXPECT_EQ(M::lanes(M::Path::kAvx512), 8);
  EXPECT_TRUE(M::vectorised(T::edit_leven));
  EXPECT_FALSE(M::vectorised(T::edit_sequence));
}

TEST(TeraTableauMulti, RefusesBadArguments) {
  M multi;
  std::vector<uint64_t> row(8);
  const uint64_t* rows[] = {row.data(), row.data()};
  std::vector<uint64_t> help(4 * 9);
  EXPECT_EQ(multi.run(nullptr, 1, 0, 4, 2, rows, help.data(), 9), -1);
  EXPECT_EQ(multi.run(T::edit_leven, 0, 0, 4, 2, rows, help.data(), 9), -1);
  EXPECT_EQ(multi.run(T::edit_leven, 1, 0, 4, 2, rows, help.data(), 4), -1);  // stride too short
  EXPECT_EQ(multi.run(T::edit_leven, 1, 0, 4, 2, rows, help.data(), 9), -2);
  int width = 0;
  EXPECT_EQ(multi.run_sums(T::edit_leven, 1, 0, 4, 2, rows, help.data(), 9, nullptr), -1);
  EXPECT_EQ(multi.run_sums(T::edit_leven, 0, 0, 4, 2, rows, help.data(), 9, &width), -1);
  EXPECT_EQ(multi.run_sums(T::edit_leven, 1, 0, 4, 2, rows, help.data(), 9, &width), -2);
  EXPECT_EQ(width, 5);
}

}  // namespace
