#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"
#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"
#include "testing/edit_sweep.h"

namespace {

using T = TeraTableau;

struct KernelInfo {
  const char* name;
  T::Kernel kernel;
  bool trans;
  int side;  // 0 subset, 1 superset, 2 the shorter string in the longer
};

const KernelInfo kKernels[] = {
    {"edit_subset", T::edit_subset, false, 0},
    {"edit_subset_trans", T::edit_subset_trans, true, 0},
    {"edit_superset", T::edit_superset, false, 1},
    {"edit_superset_trans", T::edit_superset_trans, true, 1},
    {"edit_blockedit", T::edit_blockedit, false, 2},
    {"edit_blockedit_trans", T::edit_blockedit_trans, true, 2},
};

const KernelInfo& info(const std::string& name) {
  return edit_kernel_info(kKernels, name);
}

EditRun run(const KernelInfo& k, const EditPaddedBlock& block, const EditRows& rows,
            std::mt19937_64& rng) {
  return edit_run(k.kernel, block, rows, 0, rows.query_len(), 0, block.len, rng);
}

// The marks the kernel must leave for one entry: per query row (subset) or per entry
// position (superset).
std::vector<bool> expected_marks(const KernelInfo& k, const EditMatches& m, int q, int len) {
  const bool sub = k.side == 0 || (k.side == 2 && len > q);
  return sub ? edit_ref_chains(m, q, len, k.trans)
             : edit_ref_chains(edit_ref_transpose(m, q, len), len, q, k.trans);
}

TEST(TeraTableauBlock, NamedCases) {
  const EditNamedCase cases[] = {
      {"edit_subset", "abcd", "abcd", 4, 4},
      // a, b and then d continue; c does not.
      {"edit_subset", "abcd", "abdc", 3, 4},
      {"edit_subset", "abcd", "acbd", 2, 4},
      // The swapped pair cb lets d continue.
      {"edit_subset_trans", "abcd", "acbd", 3, 4},
      {"edit_subset", "abcd", "dcba", 1, 4},
      {"edit_subset_trans", "abcd", "abcd", 4, 4},
      {"edit_superset", "abcd", "abdc", 3, 4},
      {"edit_superset_trans", "acbd", "abcd", 3, 4},
      // The entry is longer: the query is looked for in it.
      {"edit_blockedit", "abcd", "abdcxx", 3, 4},
      {"edit_blockedit_trans", "abcd", "abdcxx", 3, 4},
      // The query is longer: the entry is looked for in it.
      {"edit_blockedit", "abdcxx", "abcd", 3, 4},
      {"edit_blockedit", "abcd", "abdc", 3, 4},
      // A missing first token counts 0 but lets the second count wherever it stands.
      {"edit_subset", "xb", "abcd", 1, 2},
      {"edit_subset", "xd", "abcd", 1, 2},
      {"edit_subset", "xa", "abcd", 1, 2},
      {"edit_superset", "abcd", "xb", 1, 2},
      // One position is accepted.
      {"edit_subset", "c", "abcd", 1, 1},
      {"edit_superset", "c", "abcd", 1, 4},
  };
  edit_expect_block_cases(cases, 23, kKernels, run);
}

TEST(TeraTableauBlock, SubsetMarksTheCountingRows) {
  // abcd in abdc: rows a, b and d count.
  std::mt19937_64 rng(2);
  const EditPaddedBlock block({"abdc"}, rng);
  const EditRows rows = block.builder.rows("abcd");
  const EditRun r = run(info("edit_subset"), block, rows, rng);
  const bool want[] = {true, true, false, true};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.bit(0, k, 0), want[k]) << k;
}

// Every mark of every kernel against the scalar chains, lane by lane.
TEST(TeraTableauBlock, MatchScalarReference) {
  edit_sweep_words(20240613, 100, 4, 20, kKernels, run, expected_marks, "mark");
}

}  // namespace
