#include "kernel/tera/bits/tera_bipartite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"

namespace {

using Matrix = std::vector<std::vector<int>>;

// Row pointers over a matrix, as the solver takes it.
struct Rows {
  explicit Rows(Matrix& m) {
    for (auto& row : m) pointers.push_back(row.data());
  }
  int** get() { return pointers.empty() ? nullptr : pointers.data(); }
  std::vector<int*> pointers;
};

int solve(Matrix m, int cols, std::vector<int>* mates) {
  Rows rows(m);
  mates->assign(m.size(), -7);
  return tera_bipartite_match(static_cast<int>(m.size()), cols, rows.get(), mates->data());
}

// Smallest total by trying every injective assignment.
int brute_force(const Matrix& m, int cols) {
  std::vector<int> perm(cols);
  std::iota(perm.begin(), perm.end(), 0);
  int best = INT_MAX;
  do {
    int total = 0;
    for (size_t i = 0; i < m.size(); ++i) total += m[i][perm[i]];
    best = std::min(best, total);
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// The byte-cost entry point on `bytes` gives `total` and the assignment `expected`.
void expect_bytes_assign(const std::vector<uint8_t>& bytes, int rows, int cols, int total,
                         const std::vector<int>& expected, int round, TeraBipartite::Path p) {
  std::vector<int> mates(rows, -7);
  EXPECT_EQ(tera_bipartite_match_bytes(rows, cols, bytes.data(), mates.data()), total);
  EXPECT_EQ(mates, expected) << "bytes, round " << round << " path " << static_cast<int>(p);
}

TEST(TeraBipartite, KnownMatrices) {
  struct Case {
    Matrix m;
    int total;
    std::vector<int> mates;
  };
  const Case cases[] = {
      {{{1, 2}, {2, 1}}, 2, {0, 1}},
      {{{4, 1, 3}, {2, 0, 5}, {3, 2, 2}}, 5, {1, 0, 2}},
      {{{5, 5, 5}, {5, 5, 5}}, 10, {0, 2}},  // row 1 finds column 2 first, scanning down
      {{{5, 1, 5}, {2, 7, 2}}, 3, {1, 0}},   // row 1's minimum in column 0, which is free
      {{{1, 2, 3}}, 1, {0}},
      {{{-5, 0}, {0, -5}}, -10, {0, 1}},
      {{{3, 1, 1}}, 1, {2}},  // the highest column holding the minimum
      {{{1, 3, 1}}, 1, {0}},  // unless column 0 holds it
  };
  for (const auto& c : cases) {
    std::vector<int> mates;
    int cols = static_cast<int>(c.m[0].size());
    EXPECT_EQ(solve(c.m, cols, &mates), c.total) << ::testing::PrintToString(c.m);
    EXPECT_EQ(mates, c.mates) << ::testing::PrintToString(c.m);
  }
}

TEST(TeraBipartite, DegenerateShapes) {
  Matrix tall = {{1}, {2}};
  Rows rows(tall);
  int mates[2] = {-7, -7};
  EXPECT_EQ(tera_bipartite_match(2, 1, rows.get(), mates), -1);
  EXPECT_EQ(mates[0], -7);
  EXPECT_EQ(tera_bipartite_match(0, 0, nullptr, mates), 0);
  EXPECT_EQ(tera_bipartite_match(0, 3, nullptr, mates), 0);
  EXPECT_EQ(mates[0], -7);
  Matrix one = {{4, 2}};
  Rows one_rows(one);
  EXPECT_EQ(tera_bipartite_match(1, 2, one_rows.get(), nullptr), 2);  // mates optional
  const uint8_t bytes[2] = {4, 2};
  EXPECT_EQ(tera_bipartite_match_bytes(2, 1, bytes, mates), -1);
  EXPECT_EQ(tera_bipartite_match_bytes(0, 2, nullptr, mates), 0);
  EXPECT_EQ(mates[0], -7);
  EXPECT_EQ(tera_bipartite_match_bytes(1, 2, bytes, nullptr), 2);

  CaptureDefault capture;
  EXPECT_EQ(tera_bipartite_match(-1, 3, rows.get(), mates), -1);
  EXPECT_EQ(tera_bipartite_match(2, 3, nullptr, mates), -1);
  EXPECT_EQ(tera_bipartite_match_bytes(2, 3, nullptr, mates), -1);
  Matrix wide = {{INT_MIN, INT_MAX}, {0, 0}};
  Rows wide_rows(wide);
  EXPECT_EQ(tera_bipartite_match(2, 2, wide_rows.get(), mates), -1);
  EXPECT_EQ(mates[0], -7);
  EXPECT_EQ(capture.lines.size(), 4u) << capture.all();
}

// Random matrices, ties frequent, against the exhaustive answer; the duals must prove it.
TEST(TeraBipartite, MatchesExhaustiveSearch) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    int rows = 1 + static_cast<int>(rng() % 6);
    int cols = rows + static_cast<int>(rng() % 3);
    int range = (round % 3 == 0) ? 3 : 200;
    Matrix m(rows, std::vector<int>(cols));
    for (auto& row : m)
      for (int& v : row) v = static_cast<int>(rng() % range) - (round % 2 ? range / 2 : 0);
    Rows pointers(m);
    TeraBipartite solver(pointers.get(), rows, cols);
    solver.solve();
    ASSERT_EQ(solver.prove(), 0) << ::testing::PrintToString(m);
    std::vector<int> mates(rows);
    int total = solver.get_matching(mates.data());
    ASSERT_EQ(total, brute_force(m, cols)) << ::testing::PrintToString(m);
    std::vector<int> sorted = mates;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    int sum = 0;
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(mates[i] >= 0 && mates[i] < cols);
      sum += m[i][mates[i]];
    }
    ASSERT_EQ(sum, total);
    std::vector<int> again;
    ASSERT_EQ(solve(m, cols, &again), total);
    ASSERT_EQ(again, mates);
  }
}

TEST(TeraBipartite, LargerSquareMatrix) {
  std::mt19937 rng(5);
  const int n = 60;
  Matrix m(n, std::vector<int>(n));
  for (auto& row : m)
    for (int& v : row) v = static_cast<int>(rng() % 1000);
  Rows pointers(m);
  TeraBipartite solver(pointers.get(), n, n);
  solver.solve();
  EXPECT_EQ(solver.prove(), 0);
  // A permutation of a diagonal of zeros is found exactly.
  Matrix d(n, std::vector<int>(n, 9));
  std::vector<int> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  for (int i = 0; i < n; ++i) d[i][perm[i]] = 0;
  std::vector<int> mates;
  EXPECT_EQ(solve(d, n, &mates), 0);
  EXPECT_EQ(mates, perm);
}

// Every scan path gives the assignment of the portable one, bit for bit, from int rows and,
// where the costs fit, from bytes: square and wide matrices of byte-sized spreads (ties
// everywhere, as the clustering's) and of wider ones, sizes around the vector widths.
TEST(TeraBipartite, EveryPathGivesThePortableAssignment) {
  using Path = TeraBipartite::Path;
  const Path widest = TeraBipartite::supported_path();
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    const int rows = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 260 : 70));
    const int cols = rows + static_cast<int>(rng() % 20);
    const int range = std::array<int, 4>{2, 9, 256, 5000}[round % 4];
    const int offset = round % 3 == 0 ? -static_cast<int>(rng() % 1000) : 0;
    Matrix m(rows, std::vector<int>(cols));
    for (auto& row : m)
      for (int& v : row) v = offset + static_cast<int>(rng() % range);
    std::vector<int> expected;
    TeraBipartite::force_path(Path::portable);
    const int total = solve(m, cols, &expected);
    std::vector<uint8_t> bytes;
    if (offset == 0 && range <= 256)
      for (const auto& row : m) bytes.insert(bytes.end(), row.begin(), row.end());
    for (Path p : {Path::portable, Path::avx2, Path::avx512}) {
      if (p > widest) continue;
      TeraBipartite::force_path(p);
      std::vector<int> mates;
      if (p != Path::portable) {
        ASSERT_EQ(solve(m, cols, &mates), total) << round;
        ASSERT_EQ(mates, expected) << "round " << round << " path " << static_cast<int>(p);
      }
      if (!bytes.empty()) expect_bytes_assign(bytes, rows, cols, total, expected, round, p);
    }
  }
  TeraBipartite::force_path(widest);
}

// Matrices shaped as the clustering's: entries of a few token strings with some positions
// changed, against groups holding a few of them, the cost an entry's positions whose token the
// group lacks. Most phases then grow long trees over tight columns and need no dual step, so
// the vector paths, which read lists of tight columns there, must still give the portable
// assignment; also far from zero, where the 32-bit vector arithmetic is off.
TEST(TeraBipartite, TreesOfTightColumnsGiveThePortableAssignment) {
  using Path = TeraBipartite::Path;
  const Path widest = TeraBipartite::supported_path();
  std::mt19937 rng(31);
  for (int round = 0; round < 24; ++round) {
    const int rows = std::array<int, 6>{17, 64, 130, 250, 400, 401}[round % 6];
    const int cols = rows + (round % 4 == 3 ? static_cast<int>(rng() % 40) : 0);
    const int length = 6 + static_cast<int>(rng() % 7);
    const int kinds = 2 + static_cast<int>(rng() % 12);
    auto entry = [&] {
      std::vector<int> e(length);
      const unsigned kind = rng() % kinds;
      for (int p = 0; p < length; ++p)
        e[p] =
            rng() % 4 == 0 ? static_cast<int>(rng() % 20) : static_cast<int>((kind * 7 + p) % 20);
      return e;
    };
    std::vector<std::vector<int>> entries(rows);
    for (auto& e : entries) e = entry();
    std::vector<std::vector<unsigned>> held(cols, std::vector<unsigned>(length, 0));
    for (int j = 0; j < cols; ++j) {
      // A group holds the row of its own number, when there is one, and a few more entries.
      const int members = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < members; ++k) {
        const std::vector<int> e = k == 0 && j < rows ? entries[j] : entries[rng() % rows];
        for (int p = 0; p < length; ++p) held[j][p] |= 1u << e[p];
      }
    }
    const int offset = round % 8 == 7 ? (1 << 29) : 0;
    Matrix m(rows, std::vector<int>(cols));
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        int cost = 0;
        for (int p = 0; p < length; ++p) cost += !((held[j][p] >> entries[i][p]) & 1);
        m[i][j] = offset + cost;
      }
    std::vector<int> expected;
    TeraBipartite::force_path(Path::portable);
    const int total = solve(m, cols, &expected);
    std::vector<uint8_t> bytes;
    if (offset == 0)
      for (const auto& row : m) bytes.insert(bytes.end(), row.begin(), row.end());
    for (Path p : {Path::avx2, Path::avx512}) {
      if (p > widest) continue;
      TeraBipartite::force_path(p);
      Rows pointers(m);
      TeraBipartite solver(pointers.get(), rows, cols);
      solver.solve();
      ASSERT_EQ(solver.prove(), 0) << "round " << round << " path " << static_cast<int>(p);
      std::vector<int> mates(rows, -7);
      ASSERT_EQ(solver.get_matching(mates.data()), total) << round;
      ASSERT_EQ(mates, expected) << "round " << round << " path " << static_cast<int>(p);
      if (!bytes.empty()) expect_bytes_assign(bytes, rows, cols, total, expected, round, p);
    }
  }
  TeraBipartite::force_path(widest);
}

TEST(TeraBipartite, ProveRejectsWhatIsNotOptimal) {
  Matrix m = {{1, 2}, {2, 1}};
  Rows pointers(m);
  TeraBipartite solver(pointers.get(), 2, 2);
  EXPECT_EQ(solver.prove(), -1);  // nothing assigned yet
  EXPECT_EQ(solver.init(), 0);
  EXPECT_EQ(solver.prove(), 0);
}

TEST(TeraBipartite, PrintsMatrixAndAssignment) {
  Matrix m = {{4, 1, 3}, {2, 0, 5}};
  Rows pointers(m);
  TeraBipartite solver(pointers.get(), 2, 3);
  EXPECT_EQ(solver.init(), 1);  // row 1 waits for column 1
  ::testing::internal::CaptureStderr();
  solver.print();
  std::string before = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(before,
            "Cost Matrix:\n  4   1   3 \n  2   0   5 \nOptimal Matching:\n (0,1)\n (1,-)\n");
  TeraBipartite solved(pointers.get(), 2, 3);
  solved.solve();
  ::testing::internal::CaptureStderr();
  solved.print();
  std::string after = ::testing::internal::GetCapturedStderr();
  // Both assignments cost 3; the dual step reaches column 2 first in its descending scan.
  EXPECT_EQ(after, "Cost Matrix:\n  4   1   3 \n  2   0   5 \nOptimal Matching:\n (0,2)\n (1,1)\n");
}

}  // namespace
