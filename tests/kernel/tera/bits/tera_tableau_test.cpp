/*
 * Runs the bit-parallel edit kernels on blocks of up to 64 entries, one bit lane per entry, and
 * compares their result words with a scalar reference. Kernels are reached by mode through
 * select_edit_tableau, by name through kKernels and run_kernel, or directly with a chosen left
 * column in the scan tests. A negative result length stands for a border, with down steps in
 * help[0] and up steps in help[1]; a positive one stands for record marks in help[0]. The random
 * generators have fixed seeds, so a failing round can be repeated.
 */
#include "kernel/tera/bits/tera_tableau.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"
#include "testing/edit_sweep.h"

namespace {

using T = TeraTableau;

// Ties a kernel to the scalar reference it must agree with; kind and trans together choose that
// reference.
struct KernelInfo {
  const char* name;
  T::Kernel kernel;
  EditRefKind kind;
  bool trans;
  // How many work arrays the kernel takes. run_kernel hands it to edit_run, so a number too small
  // would give the kernel a null array that it needs.
  int num_help;
};

// Each plain kernel has a partner whose name ends in "_trans"; LengthOneEntriesIgnoreTheSwapTerm
// builds that name by appending the suffix, so new pairs must keep to it. Pure kinds stand before
// the combined ones, which matters for the reference cache in MatchScalarReference.
const KernelInfo kKernels[] = {
    {"edit_distance", T::edit_distance, EditRefKind::kDistance, false, 4},
    {"edit_distance_trans", T::edit_distance_trans, EditRefKind::kDistance, true, 4},
    {"_edit_close", T::_edit_close, EditRefKind::kCloseCore, false, 4},
    {"_edit_close_trans", T::_edit_close_trans, EditRefKind::kCloseCore, true, 4},
    {"edit_leven", T::edit_leven, EditRefKind::kLeven, false, 4},
    {"edit_leven_trans", T::edit_leven_trans, EditRefKind::kLeven, true, 4},
    {"edit_prefix", T::edit_prefix, EditRefKind::kPrefix, false, 2},
    {"edit_prefix_trans", T::edit_prefix_trans, EditRefKind::kPrefix, true, 2},
    {"edit_suffix", T::edit_suffix, EditRefKind::kSuffix, false, 2},
    {"edit_suffix_trans", T::edit_suffix_trans, EditRefKind::kSuffix, true, 2},
    {"edit_factor", T::edit_factor, EditRefKind::kFactor, false, 2},
    {"edit_factor_trans", T::edit_factor_trans, EditRefKind::kFactor, true, 2},
    {"edit_extend", T::edit_extend, EditRefKind::kExtend, false, 4},
    {"edit_extend_trans", T::edit_extend_trans, EditRefKind::kExtend, true, 4},
    {"edit_close", T::edit_close, EditRefKind::kClose, false, 4},
    {"edit_close_trans", T::edit_close_trans, EditRefKind::kClose, true, 4},
    {"edit_cover", T::edit_cover, EditRefKind::kCover, false, 4},
    {"edit_cover_trans", T::edit_cover_trans, EditRefKind::kCover, true, 4},
    {"edit_front", T::edit_front, EditRefKind::kFront, false, 4},
    {"edit_front_trans", T::edit_front_trans, EditRefKind::kFront, true, 4},
    {"edit_back", T::edit_back, EditRefKind::kBack, false, 4},
    {"edit_back_trans", T::edit_back_trans, EditRefKind::kBack, true, 4},
    {"edit_mid", T::edit_mid, EditRefKind::kMid, false, 4},
    {"edit_mid_trans", T::edit_mid_trans, EditRefKind::kMid, true, 4},
};

const KernelInfo& info(const char* name) {
  return edit_kernel_info(kKernels, name);
}

// The rows and entry positions a kernel may read: all rows and the block's words, narrowed by
// the one-sided limits.
struct Reads {
  // Both ranges are half-open, and positions count from the start of the block, not from the start
  // of the row array.
  int row_from, row_to, pos_from, pos_to;
};

// The kernel that a combined kind passes on to.
EditRefKind resolve(EditRefKind kind, int q, int len) {
  // Equal lengths go to the second choice: for kFront, q = 3 and len = 6 give kPrefix, while q = 6
  // and len = 3, or q = len = 4, give kExtend.
  if (kind == EditRefKind::kFront) return len > q ? EditRefKind::kPrefix : EditRefKind::kExtend;
  if (kind == EditRefKind::kBack) return len > q ? EditRefKind::kSuffix : EditRefKind::kClose;
  if (kind == EditRefKind::kMid) return len > q ? EditRefKind::kFactor : EditRefKind::kCover;
  return kind;
}

// A one-sided kernel looks no further along the longer side than T::limit of the shorter one. For
// q = 4 the limit is (3 * 4 + 1) / 2 = 6, so on an entry of 20 positions kPrefix may read
// positions 0 to 5 and kSuffix 14 to 19. The min keeps the range inside an entry shorter than the
// limit.
Reads reads_of(EditRefKind kind, int q, int len) {
  switch (resolve(kind, q, len)) {
    case EditRefKind::kPrefix:
      return {0, q, 0, std::min(len, T::limit(q))};
    case EditRefKind::kSuffix:
      return {0, q, len - std::min(len, T::limit(q)), len};
    // Here the roles are swapped: the entry is read whole and the limit, taken from len, cuts the
    // query rows.
    case EditRefKind::kExtend:
      return {0, std::min(q, T::limit(len)), 0, len};
    case EditRefKind::kClose:
      return {q - std::min(q, T::limit(len)), q, 0, len};
    // Kinds without a one-sided limit may read the whole table. The combined kinds do not arrive
    // here under their own names, because resolve has already replaced them.
    default:
      return {0, q, 0, len};
  }
}

// The kernel on a block between foreign blocks (a read outside the block would see foreign
// data; the sanitizer build also refuses any read outside what the kernel may look at), with
// null for the work arrays it does not take.
EditRun run_kernel(const KernelInfo& k, const EditPaddedBlock& b, const EditRows& rows,
                   std::mt19937_64& rng) {
  // The allowed reads depend on both lengths, so they are worked out anew for each query and
  // block.
  const Reads rd = reads_of(k.kind, rows.query_len(), b.len);
  return edit_run(k.kernel, b, rows, rd.row_from, rd.row_to, rd.pos_from, rd.pos_to, rng,
                  k.num_help);
}

// The rows come from the builder of the padded block itself, so that their word positions agree
// with the block's place among its neighbours.
EditRun run_kernel(const KernelInfo& k, const std::string& query,
                   const std::vector<std::string>& entries, std::mt19937_64& rng) {
  const EditPaddedBlock b(entries, rng);
  return run_kernel(k, b, b.builder.rows(query), rng);
}

// One entry fills lane 0 alone. The generator starts from the same seed on each call, which makes
// a named case independent of the cases run before it.
EditRun run_kernel(const char* name, const std::string& query, const std::string& entry) {
  std::mt19937_64 rng(11);
  return run_kernel(info(name), edit_tokens(query), {edit_tokens(entry)}, rng);
}

// Asks for each mode twice per option set, without and with the transposition bit, and checks both
// the returned number of work arrays and the kernel stored through the pointer.
TEST(TeraTableauSelect, KernelsAndHelpCounts) {
  using E = TeraEval;
  struct Case {
    TeraEval::Mode mode;
    T::Kernel plain, trans;
    int num_help;
  };
  const Case cases[] = {
      {E::LEVENSHTEIN, T::edit_leven, T::edit_leven_trans, 4},
      {E::PREFIX, T::edit_prefix, T::edit_prefix_trans, 2},
      {E::SUFFIX, T::edit_suffix, T::edit_suffix_trans, 2},
      {E::FACTOR, T::edit_factor, T::edit_factor_trans, 2},
      {E::COVER, T::edit_cover, T::edit_cover_trans, 4},
      {E::CLOSE, T::edit_close, T::edit_close_trans, 4},
      {E::EXTEND, T::edit_extend, T::edit_extend_trans, 4},
      {E::FRONT, T::edit_front, T::edit_front_trans, 4},
      {E::BACK, T::edit_back, T::edit_back_trans, 4},
      {E::MID, T::edit_mid, T::edit_mid_trans, 4},
      {E::POSITION, T::count_pos, T::count_pos_trans, 1},
      // No transposition form: the same kernel under both options.
      {E::BIPOS, T::count_bipos, T::count_bipos, 1},
      {E::SEQ, T::edit_sequence, T::edit_sequence, 1},
      {E::BISEQ, T::edit_bisequence, T::edit_bisequence, 2},
      {E::WILDCARD, T::edit_sequence, T::edit_sequence, 1},
      {E::BIGRAMS, T::edit_bigrams, T::edit_bigrams, 2},
      {E::SUBSET, T::edit_subset, T::edit_subset_trans, 4},
      {E::SUPERSET, T::edit_superset, T::edit_superset_trans, 4},
      {E::BLOCK, T::edit_blockedit, T::edit_blockedit_trans, 4},
  };
  for (const auto& c : cases) {
    // Bits other than the transposition bit change nothing.
    for (int options : {0, 1, 4, 8, 16, 32, 1 | 4 | 8 | 16 | 32}) {
      // Cleared before each call, so that a selection which stores nothing cannot pass with the
      // kernel left from the previous call.
      T::Kernel k = nullptr;
      EXPECT_EQ(T::select_edit_tableau(c.mode, options, &k), c.num_help) << c.mode;
      EXPECT_EQ(k, c.plain) << "mode " << c.mode << " options " << options;
      k = nullptr;
      EXPECT_EQ(T::select_edit_tableau(c.mode, options | E::TRANSPOSE, &k), c.num_help);
      EXPECT_EQ(k, c.trans) << "mode " << c.mode << " options " << (options | E::TRANSPOSE);
    }
  }
}

TEST(TeraTableauSelect, ModesWithoutKernelLeaveThePlace) {
  for (int mode : {0, 20, 21, 22, -1, 100}) {
    for (int options : {0, 2}) {
      // Starts from a real kernel instead of null: a selection that stored null for an unknown
      // mode would then be noticed as well.
      T::Kernel k = T::edit_leven;
      EXPECT_EQ(T::select_edit_tableau(static_cast<TeraEval::Mode>(mode), options, &k), -1) << mode;
      EXPECT_EQ(k, T::edit_leven) << mode;
    }
  }
}

TEST(TeraTableauSelect, KernelsOfOtherFamiliesKeepTheirHelpCounts) {
  // Position, subsequence and block modes: each has a kernel with the listed number of arrays,
  // and the modes without a transposition form choose the same kernel either way.
  using E = TeraEval;
  struct Case {
    const char* name;
    TeraEval::Mode mode;
    int num_help;
    // When false, the two kernels must differ, so a transposition request that quietly falls back
    // to the plain kernel fails the test.
    bool same_under_transpose;
  };
  const Case cases[] = {{"POSITION", E::POSITION, 1, false},
                        {"BIPOS", E::BIPOS, 1, true},
                        {"SEQ", E::SEQ, 1, true},
                        {"BISEQ", E::BISEQ, 2, true},
                        {"WILDCARD", E::WILDCARD, 1, true},
                        {"BIGRAMS", E::BIGRAMS, 2, true},
                        {"SUBSET", E::SUBSET, 4, false},
                        {"SUPERSET", E::SUPERSET, 4, false},
                        {"BLOCK", E::BLOCK, 4, false}};
  for (const auto& c : cases) {
    // Both start as null, so the checks against null below show that each call stored a kernel.
    T::Kernel plain = nullptr, trans = nullptr;
    const int n = T::select_edit_tableau(c.mode, 0, &plain);
    const int nt = T::select_edit_tableau(c.mode, E::TRANSPOSE, &trans);
    EXPECT_EQ(n, c.num_help) << c.name << " has no kernel";
    EXPECT_EQ(nt, c.num_help) << c.name << " has no transposition kernel";
    EXPECT_NE(plain, nullptr) << c.name;
    EXPECT_NE(trans, nullptr) << c.name;
    if (c.same_under_transpose) {
      EXPECT_EQ(plain, trans) << c.name;
    } else {
      EXPECT_NE(plain, trans) << c.name;
    }
  }
  // WILDCARD queries without a special code are compared as SEQ.
  T::Kernel seq = nullptr, wildcard = nullptr;
  EXPECT_EQ(T::select_edit_tableau(E::SEQ, 0, &seq), 1);
  EXPECT_EQ(T::select_edit_tableau(E::WILDCARD, 0, &wildcard), 1);
  EXPECT_EQ(wildcard, seq);
}

TEST(TeraTableauKernels, NamedCases) {
  // The two numbers are the value and the signed result length. For edit_leven the value is the
  // longer length less the distance: abcd against 20 positions has distance 16 and gives 20 - 16 =
  // 4, with length -4 from the shorter side. For edit_prefix the value is the query length less
  // the best distance: abc against abxdef gives 3 - 1 = 2, and the length is min(6, limit(3)) = 5.
  const EditNamedCase cases[] = {
      {"edit_leven", "abc", "abd", 2, -3},
      {"edit_distance", "abc", "abd", 2, -3},
      // Transpositions: a swapped pair costs 1, and overlapping swaps chain.
      {"edit_leven", "ab", "ba", 0, -2},
      {"edit_leven_trans", "ab", "ba", 1, -2},
      {"edit_leven_trans", "aba", "bab", 2, -3},
      {"edit_leven_trans", "abcd", "badc", 2, -4},
      {"edit_leven", "abcd", "badc", 1, -4},
      {"edit_leven", "abcd", "abcdxxxxxxxxxxxxxxxx", 4, -4},
      {"edit_leven", "abcdxxxxxxxxxxxxxxxx", "abcd", 4, -4},
      {"edit_prefix", "abc", "abcdef", 3, 5},
      {"edit_prefix", "abc", "abxdef", 2, 5},
      {"edit_suffix", "def", "abcdef", 3, -5},
      {"edit_factor", "cd", "abcdef", 2, 6},
      {"edit_factor", "cxd", "abcdef", 2, 6},
      {"edit_extend", "abcdef", "abc", 3, 5},
      {"edit_close", "abcdef", "def", 3, -5},
      {"edit_cover", "abcdef", "cd", 2, 6},
      {"edit_front", "abc", "abcdef", 3, 5},
      {"edit_front", "abcdef", "abc", 3, 5},
      {"edit_mid", "abcdef", "cd", 2, 6},
      {"edit_mid", "cd", "abcdef", 2, 6},
      {"edit_back", "abcdef", "def", 3, -5},
      {"edit_back", "def", "abcdef", 3, -5},
      // The best fit lies beyond the limit (3 s + 1) / 2 and is not found.
      {"edit_prefix", "abcd", "xxxabcd", 0, 6},
      {"edit_suffix", "abcd", "abcdxxx", 0, -6},
      {"edit_extend", "xxxabcd", "abcd", 0, 6},
      {"edit_close", "abcdxxx", "abcd", 0, -6},
      {"edit_factor", "abcd", "xxxabcd", 4, 7},
      {"edit_cover", "xxxabcd", "abcd", 4, 7},
      {"edit_prefix", "abcd", "abcdxxxxxxxxxxxxxxxx", 4, 6},
      {"edit_suffix", "abcd", "xxxxxxxxxxxxxxxxabcd", 4, -6},
      {"edit_extend", "abcdxxxxxxxxxxxxxxxx", "abcd", 4, 6},
      {"edit_close", "xxxxxxxxxxxxxxxxabcd", "abcd", 4, -6},
      // The running value rises to 7, falls to 1 and rises to 8: the gap reaches 6, past what
      // two bits hold, and the overflow passes must cancel the early records.
      {"edit_cover", "abcdefgxxxxxxxabcdefgh", "abcdefgh", 8, 22},
      {"edit_cover_trans", "abcdefgxxxxxxxabcdefgh", "abcdefgh", 8, 22},
      {"edit_factor", "abcdefgh", "abcdefgxxxxxxxabcdefgh", 8, 22},
      // Groups and "any one token" are query positions like others.
      {"edit_leven", "a[bx]c", "axc", 3, -3},
      {"edit_leven", "a?c", "azc", 3, -3},
      {"edit_prefix", "a?", "azzz", 2, 3},
  };
  edit_expect_cases(cases,
                    [](const EditNamedCase& c) { return run_kernel(c.kernel, c.query, c.entry); });
}

TEST(TeraTableauKernels, DistanceLeavesTheLastRowAsSteps) {
  // abc against abd: the last row 3, 2, 1, 1 falls, falls and stays.
  const EditRun run = run_kernel("edit_distance", "abc", "abd");
  // Falls are in help[2] and rises in help[3], one word per entry position. The step from 3 to 2
  // sets the bit at x = 0 of down, and the level step from 1 to 1 at x = 2 sets neither.
  const int down[] = {1, 1, 0}, up[] = {0, 0, 0};
  for (int x = 0; x < 3; ++x) {
    // The mask keeps lane 0, the one lane that holds an entry; what the kernel leaves in the other
    // 63 bits is not compared.
    EXPECT_EQ(run.help[2][x] & 1, uint64_t(down[x])) << x;
    EXPECT_EQ(run.help[3][x] & 1, uint64_t(up[x])) << x;
  }
}

TEST(TeraTableauKernels, RecordMarksCountTheBestRunningValue) {
  // The cover case once more, mark by mark: exactly the 8 steps at which the running value
  // first reaches 1..8 keep a mark.
  const EditRun run = run_kernel("edit_cover", "abcdefgxxxxxxxabcdefgh", "abcdefgh");
  std::vector<int> marks;
  // The result length is positive here, 22 for the 22 query positions, so it can bound the loop
  // without a sign change.
  for (int i = 0; i < run.r; ++i)
    if (run.help[0][i] & 1) marks.push_back(i);
  // The first seven letters raise the value to 7 at steps 0 to 6. The second run of the word
  // climbs back to 7 at step 20, which is no new best, and its last letter brings 8 at step 21.
  const std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 21};
  EXPECT_EQ(marks, expected);
}

// A swap needs two neighbouring entry positions, so on entries of one token the plain and the
// transposition kernel must give the same value. Queries such as ab and ba would tempt a swap with
// a word outside the block.
TEST(TeraTableauKernels, LengthOneEntriesIgnoreTheSwapTerm) {
  std::mt19937_64 rng(5);
  for (const char* q : {"ab", "ba", "aab", "bca", "cab"}) {
    std::vector<std::string> entries;
    for (const char* e : {"a", "b", "c", "d"}) entries.push_back(e);
    for (const char* name : {"edit_prefix", "edit_suffix", "edit_factor"}) {
      const std::string trans_name = std::string(name) + "_trans";
      // The texts stay the same over the rounds, but the generator moves on, so each round brings
      // other random surroundings.
      for (int round = 0; round < 4; ++round) {
        const EditRun plain = run_kernel(info(name), q, entries, rng);
        const EditRun trans = run_kernel(info(trans_name.c_str()), q, entries, rng);
        // The loop below compares values, and those are comparable between the two runs only if
        // both results have the same length.
        ASSERT_EQ(plain.r, trans.r);
        for (int lane = 0; lane < 4; ++lane)
          EXPECT_EQ(plain.value(lane), trans.value(lane)) << name << " " << q << " " << lane;
      }
    }
  }
}

// Calls the scan kernel with a chosen left column on one block.
struct ScanBlock {
  // The builder collects the blocks, and rows holds the query's words over all of them. The scan
  // tests use it in place of EditPaddedBlock because they pass the column and the work arrays
  // themselves.
  EditRowBuilder builder;
  EditRows rows;
  // Column of the first word of the middle block; a scan over the later entry positions starts at
  // col plus an offset.
  int col = 0, len = 0;
  // The entries must not be empty and must share one length, since len is taken from the first.
  // The rows are made after all three blocks are added, so that the padding on both sides is part
  // of them.
  ScanBlock(const std::string& query, const std::vector<std::string>& entries) {
    std::vector<std::string> pad(64, "ab");
    builder.add_block(pad);
    col = builder.add_block(entries);
    builder.add_block(pad);
    rows = builder.rows(query);
    len = static_cast<int>(entries[0].size());
  }
};

// A left column of zeros must turn the scan into _edit_close, and the standard column 0, 1, 2, ...
// into edit_distance. The test runs both forms, with and without transpositions, and compares the
// last columns they leave.
TEST(TeraTableauScan, BordersGiveTheCoreTables) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 40; ++round) {
    const int q = 2 + static_cast<int>(rng() % 12), len = 1 + static_cast<int>(rng() % 12);
    std::vector<std::string> entries(64);
    for (auto& e : entries) e = edit_random_word(rng, len, 3);
    ScanBlock b(edit_random_word(rng, q, 3), entries);
    for (bool trans : {false, true}) {
      const T::Kernel scan = trans ? T::edit_scan_trans : T::edit_scan;
      const T::Kernel close = trans ? T::_edit_close_trans : T::_edit_close;
      const T::Kernel dist = trans ? T::edit_distance_trans : T::edit_distance;
      for (bool standard : {false, true}) {
        // The first two arrays are indexed by query row and the last two by entry position, so a
        // common size has to cover the larger of q and len.
        EditHelp s(std::max(q, len)), c(std::max(q, len));
        // Junk in the arrays shows that a kernel does not count on cleared memory. The scan takes
        // its left column from the first two arrays, so these are set after the scramble; the
        // arrays in c stay as they are.
        s.scramble(rng);
        c.scramble(rng);
        for (int k = 0; k < q; ++k) {
          s[0][k] = 0;
          // The word at k is the step from row k to row k + 1. The standard column rises by one at
          // each row, so its up bits are set in all lanes; the zero column has neither up nor down
          // bits.
          s[1][k] = standard ? ~uint64_t{0} : 0;
        }
        // The scan replaces its left column in place by the last column, and -q announces a border
        // of q steps.
        EXPECT_EQ(scan(b.col, len, q, b.rows.data(), s[0], s[1], s[2], s[3]), -q);
        EXPECT_EQ((standard ? dist : close)(b.col, len, q, b.rows.data(), c[0], c[1], c[2], c[3]),
                  -q);
        for (int k = 0; k < q; ++k) {
          // Whole words are compared without a mask, which is right because 64 entries fill every
          // lane.
          ASSERT_EQ(s[0][k], c[0][k]) << "row " << k << " standard " << standard;
          ASSERT_EQ(s[1][k], c[1][k]) << "row " << k << " standard " << standard;
        }
      }
    }
  }
}

TEST(TeraTableauScan, ChainedCallsContinueOneTable) {
  // The entry positions split into two calls, the second starting from the first's last
  // column, continue one table: without transpositions the last column equals that of one call
  // over all positions; with them no swap crosses the cut.
  std::mt19937_64 rng(9);
  for (int round = 0; round < 40; ++round) {
    const int q = 2 + static_cast<int>(rng() % 10), len = 2 + static_cast<int>(rng() % 10);
    // The cut lies in 1..len - 1, so both calls get at least one position. len starts at 2 for
    // this reason too: with len = 1 the remainder would be taken by zero.
    const int cut = 1 + static_cast<int>(rng() % (len - 1));
    std::vector<std::string> entries(64);
    for (auto& e : entries) e = edit_random_word(rng, len, 3);
    const std::string query = edit_random_word(rng, q, 3);
    ScanBlock b(query, entries);
    const auto positions = edit_positions(query);
    for (bool trans : {false, true}) {
      const T::Kernel scan = trans ? T::edit_scan_trans : T::edit_scan;
      EditHelp whole(std::max(q, len)), parts(std::max(q, len));
      whole.scramble(rng);
      parts.scramble(rng);
      for (int k = 0; k < q; ++k) {
        whole[0][k] = parts[0][k] = 0;
        // Both runs begin at the standard left column, rising by one per row.
        whole[1][k] = parts[1][k] = ~uint64_t{0};
      }
      scan(b.col, len, q, b.rows.data(), whole[0], whole[1], whole[2], whole[3]);
      scan(b.col, cut, q, b.rows.data(), parts[0], parts[1], parts[2], parts[3]);
      // The first two arrays must not be touched between the calls: they hold the last column of
      // the first call, which is the left column of this one.
      scan(b.col + cut, len - cut, q, b.rows.data(), parts[0], parts[1], parts[2], parts[3]);
      for (int lane = 0; lane < 64; ++lane) {
        const std::string& e = entries[lane];
        // The reference is cut in the same way: one table over the first part, whose last column
        // becomes the left column of a second table. A swap across the cut is thus impossible in
        // it too.
        const auto d1 =
            edit_ref_table(positions, e.substr(0, cut), trans, false, edit_ref_standard_left(q));
        std::vector<int> left;
        // The table has q + 1 rows, so left gets q + 1 absolute values, the top border included,
        // where the kernel keeps q steps.
        for (const auto& row : d1) left.push_back(row.back());
        const auto d = edit_ref_table(positions, e.substr(cut), trans, false, left);
        for (int k = 0; k < q; ++k) {
          // A fall from 4 to 3 gives +1, a rise -1 and a level step 0, the same as the down bit
          // less the up bit.
          const int step = d[k].back() - d[k + 1].back();
          const int got = int((parts[0][k] >> lane) & 1) - int((parts[1][k] >> lane) & 1);
          ASSERT_EQ(got, step) << "row " << k << " lane " << lane << " trans " << trans;
        }
        // With transpositions one call may be cheaper than two: ab against ba has distance 1 in a
        // single call, but 2 when cut after the b, because the swap needs both positions.
        if (!trans) {
          for (int k = 0; k < q; ++k) {
            ASSERT_EQ((parts[0][k] >> lane) & 1, (whole[0][k] >> lane) & 1) << k;
            ASSERT_EQ((parts[1][k] >> lane) & 1, (whole[1][k] >> lane) & 1) << k;
          }
        }
      }
    }
  }
}

// Every lane of every kernel against the scalar reference, word by word: the steps (down and
// up) of a border, or the record marks.
TEST(TeraTableauKernels, MatchScalarReference) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 120; ++round) {
    // Callers never pass one-position queries, but the kernels stay sound for them too.
    const EditSweepRound sw = edit_random_round(rng, 3, 20, true);
    const int q = sw.q, len = sw.len, count = sw.count();
    const auto positions = edit_positions(sw.query);
    // All kernels of a round run over the same block and rows, so they differ in nothing but the
    // kernel and the random state.
    const EditPaddedBlock block(sw.entries, rng);
    const EditRows rows = block.builder.rows(sw.query);
    const uint64_t live = sw.live();
    // Keyed by the resolved kind, because the scalar tables are slow and a combined kind has the
    // same result as the one it passes on to. With q = 3 and len = 6, edit_front reuses the
    // results made for edit_prefix.
    std::map<std::pair<EditRefKind, bool>, std::vector<EditRefResult>> cache;
    for (const KernelInfo& k : kKernels) {
      const EditRun run = run_kernel(k, block, rows, rng);
      std::vector<EditRefResult>& refs = cache[{resolve(k.kind, q, len), k.trans}];
      // Empty means that no earlier kernel of this round had the same key.
      if (refs.empty()) {
        refs.reserve(sw.entries.size());
        for (const auto& e : sw.entries)
          refs.push_back(edit_ref_kernel(k.kind, k.trans, positions, e));
      }
      // The length depends on q and len alone, so one lane's reference speaks for all. This must
      // stop the test on a mismatch, since the loop below uses the kernel's length to index the
      // reference.
      ASSERT_EQ(run.r, refs[0].r) << k.name << " q " << q << " len " << len;
      const int n = run.r < 0 ? -run.r : run.r;
      for (int i = 0; i < n; ++i) {
        const uint64_t dn = edit_lane_bits(count, [&](int lane) { return refs[lane].down(i); });
        const uint64_t up = edit_lane_bits(count, [&](int lane) { return refs[lane].up(i); });
        // The xor leaves a bit in each lane that differs: 0b0110 against 0b0100 leaves 0b0010,
        // which is lane 1. Up steps count only for a border, as help[1] has no such meaning for
        // record marks, and live drops lanes without an entry.
        const uint64_t bad = ((run.help[0][i] ^ dn) | (run.r < 0 ? run.help[1][i] ^ up : 0)) & live;
        ASSERT_EQ(bad, 0u) << k.name << " " << sw.where(bad) << " word " << i;
      }
      if (k.kind == EditRefKind::kDistance) {
        // The last row, as steps in help2/help3.
        for (int x = 0; x < len; ++x) {
          // The reference keeps len + 1 values of the last row, so x + 1 is still in range at the
          // last position.
          const auto last = [&](int lane, int at) { return refs[lane].last_row[at]; };
          const uint64_t dn =
              edit_lane_bits(count, [&](int lane) { return last(lane, x + 1) < last(lane, x); });
          const uint64_t up =
              edit_lane_bits(count, [&](int lane) { return last(lane, x + 1) > last(lane, x); });
          const uint64_t bad = ((run.help[2][x] ^ dn) | (run.help[3][x] ^ up)) & live;
          ASSERT_EQ(bad, 0u) << k.name << " " << sw.where(bad) << " last row " << x;
        }
      }
    }
  }
}

// The table reference against the plain definitions: best prefix, suffix and factor of one
// string against the whole other, each a full Levenshtein distance.
TEST(EditReference, BordersMatchTheDefinitions) {
  // Tries every substring by brute force, so the reference that the kernels are measured against
  // is itself checked by a simpler rule.
  std::mt19937_64 rng(4);
  // The last cell of the standard table is the distance between the two whole strings.
  auto leven = [](const std::string& a, const std::string& b) {
    const auto d = edit_ref_table(edit_positions(a), b, false, false,
                                  edit_ref_standard_left(static_cast<int>(a.size())));
    return d.back().back();
  };
  for (int round = 0; round < 300; ++round) {
    // Lengths stay below 10 because each of the many substrings costs a full table.
    const int q = 2 + static_cast<int>(rng() % 7), len = 1 + static_cast<int>(rng() % 9);
    const std::string a = edit_random_word(rng, q, 3), b = edit_random_word(rng, len, 3);
    const auto pa = edit_positions(a);
    // lq bounds the part of b that a prefix or suffix may cover, le the part of a. For q = 3 and
    // len = 9, lq = min(9, 5) = 5.
    const int lq = std::min(len, T::limit(q)), le = std::min(q, T::limit(len));
    // Larger than any distance between words this short, so the first candidate replaces it.
    int best_prefix = 1 << 20, best_suffix = 1 << 20, best_factor = 1 << 20;
    int best_extend = 1 << 20, best_close = 1 << 20, best_cover = 1 << 20;
    for (int i = 0; i <= len; ++i)
      for (int j = i; j <= len; ++j) {
        // The case j = i is the empty substring, whose distance is q. It keeps each best distance
        // at q or less, and so the value at 0 or more.
        const int dist = leven(a, b.substr(i, j - i));
        best_factor = std::min(best_factor, dist);
        if (i == 0 && j <= lq) best_prefix = std::min(best_prefix, dist);
        // With j at the end, i >= len - lq keeps the suffix to at most lq positions.
        if (j == len && i >= len - lq) best_suffix = std::min(best_suffix, dist);
      }
    for (int i = 0; i <= q; ++i)
      for (int j = i; j <= q; ++j) {
        // Now b is matched whole against substrings of a, which is why the values below are
        // counted from len.
        const int dist = leven(b, a.substr(i, j - i));
        best_cover = std::min(best_cover, dist);
        if (i == 0 && j <= le) best_extend = std::min(best_extend, dist);
        if (j == q && i >= q - le) best_close = std::min(best_close, dist);
      }
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kPrefix, false, pa, b).value(), q - best_prefix);
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kSuffix, false, pa, b).value(), q - best_suffix);
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kFactor, false, pa, b).value(), q - best_factor);
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kExtend, false, pa, b).value(),
              std::max(0, len - best_extend));
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kClose, false, pa, b).value(), len - best_close);
    EXPECT_EQ(edit_ref_kernel(EditRefKind::kCover, false, pa, b).value(), len - best_cover);
  }
}

}  // namespace

// An empty query lies outside the kernels' contract, but a word index may still meet one: every
// kernel writes a defined result whatever its work arrays held, the value of every entry 0
// (1 for BISEQ, whose value counts an always-set word).
TEST(TeraTableauKernels, EmptyQueryGivesADefinedResult) {
  using E = TeraEval;
  struct Case {
    const char* name;
    TeraEval::Mode mode;
    // r_len4 is the result length expected for entries of four positions, which is the length of
    // the entries used below.
    int r_len4, value;
  };
  // With no query row and four positions, MID passes on to the factor kernel and shares its length
  // 4. FRONT and BACK pass on to prefix and suffix, whose limit for q = 0 is (0 + 1) / 2 = 0.
  const Case cases[] = {
      {"LEVENSHTEIN", E::LEVENSHTEIN, 0, 0},
      {"PREFIX", E::PREFIX, 0, 0},
      {"SUFFIX", E::SUFFIX, 0, 0},
      {"FACTOR", E::FACTOR, 4, 0},
      {"COVER", E::COVER, 0, 0},
      {"CLOSE", E::CLOSE, 0, 0},
      {"EXTEND", E::EXTEND, 0, 0},
      {"POSITION", E::POSITION, 0, 0},
      {"BIPOS", E::BIPOS, 0, 0},
      {"SEQ", E::SEQ, 4, 0},
      {"BISEQ", E::BISEQ, 8, 1},
      {"WILDCARD", E::WILDCARD, 4, 0},
      {"FRONT", E::FRONT, 0, 0},
      {"BACK", E::BACK, 0, 0},
      {"MID", E::MID, 4, 0},
      {"BIGRAMS", E::BIGRAMS, 4, 0},
      {"SUBSET", E::SUBSET, 0, 0},
      {"SUPERSET", E::SUPERSET, 4, 0},
      {"BLOCK", E::BLOCK, 0, 0},
  };
  std::mt19937_64 rng(17);
  for (const auto& c : cases) {
    for (int options : {0, int{E::TRANSPOSE}}) {
      T::Kernel kernel = nullptr;
      const int num_help = T::select_edit_tableau(c.mode, options, &kernel);
      // A mode without a kernel would return -1 and leave the pointer null, so the test has to
      // stop before calling it.
      ASSERT_GT(num_help, 0) << c.name;
      const EditPaddedBlock block({"abca", "bbbb", "cabd"}, rng);
      const EditRows rows = block.builder.rows("");
      // Two calls over different junk in the work arrays.
      const EditRun a = edit_run(kernel, block, rows, 0, 0, 0, block.len, rng, num_help);
      const EditRun b = edit_run(kernel, block, rows, 0, 0, 0, block.len, rng, num_help);
      EXPECT_EQ(a.r, c.r_len4) << c.name << " options " << options;
      EXPECT_EQ(b.r, a.r) << c.name;
      for (int lane = 0; lane < 3; ++lane) {
        // Both runs are held to the fixed value, not just to each other, so an equal but wrong
        // result fails too.
        EXPECT_EQ(a.value(lane), c.value) << c.name << " options " << options << " lane " << lane;
        EXPECT_EQ(b.value(lane), c.value) << c.name << " options " << options << " lane " << lane;
      }
    }
  }
}

// With an empty query the last row of the standard table is its top border: rises only.
TEST(TeraTableauKernels, EmptyQueryDistanceRowIsTheTopBorder) {
  std::mt19937_64 rng(19);
  for (const char* name : {"edit_distance", "edit_distance_trans"}) {
    const EditPaddedBlock block({"abcde"}, rng);
    const EditRun run = run_kernel(info(name), block, block.builder.rows(""), rng);
    EXPECT_EQ(run.r, 0) << name;
    for (int x = 0; x < block.len; ++x) {
      // Whole words are compared although the block has one entry: with no rows to read, each of
      // the 64 lanes must show the same rising border.
      EXPECT_EQ(run.help[2][x], uint64_t{0}) << name << " " << x;
      EXPECT_EQ(run.help[3][x], ~uint64_t{0}) << name << " " << x;
    }
  }
}
