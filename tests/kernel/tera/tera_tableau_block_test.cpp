#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_tableau.h"
#include "support/edit_match_reference.h"
#include "support/edit_reference.h"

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
  for (const auto& k : kKernels)
    if (name == k.name) return k;
  throw std::invalid_argument(name);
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
  struct Case {
    const char* kernel;
    const char* query;
    const char* entry;
    int value, r;
  };
  const Case cases[] = {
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
  std::mt19937_64 rng(23);
  for (const auto& c : cases) {
    const EditPaddedBlock block({c.entry}, rng);
    const EditRows rows = block.builder.rows(c.query);
    const EditRun r = run(info(c.kernel), block, rows, rng);
    EXPECT_EQ(r.r, c.r) << c.kernel << " " << c.query << "/" << c.entry;
    EXPECT_EQ(r.value(0), c.value) << c.kernel << " " << c.query << "/" << c.entry;
  }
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
  std::mt19937_64 rng(20240613);
  for (int round = 0; round < 100; ++round) {
    const int len = 1 + static_cast<int>(rng() % 20);
    const int q = 1 + static_cast<int>(rng() % 20);
    const int alphabet = 2 + static_cast<int>(rng() % 4);
    std::string query;
    for (int k = 0; k < q; ++k) {
      const int pick = static_cast<int>(rng() % 20);
      if (pick == 0)
        query += edit_tokens("?");
      else if (pick == 1)
        query += edit_tokens("[") + edit_random_word(rng, 2, alphabet) + edit_tokens("]");
      else
        query += edit_random_word(rng, 1, alphabet);
    }
    const int count = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 64) : 64;
    std::vector<std::string> entries(count);
    for (auto& e : entries) e = edit_random_word(rng, len, alphabet);
    const EditPaddedBlock block(entries, rng);
    const EditRows rows = block.builder.rows(query);
    const auto positions = edit_positions(query);
    std::vector<EditMatches> matches;
    for (const auto& e : entries) matches.push_back(edit_ref_matches(positions, e));
    const uint64_t live = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    for (const KernelInfo& k : kKernels) {
      const EditRun r = run(k, block, rows, rng);
      std::vector<std::vector<bool>> want;
      for (const auto& m : matches) want.push_back(expected_marks(k, m, q, len));
      ASSERT_EQ(r.r, static_cast<int>(want[0].size())) << k.name << " q " << q << " len " << len;
      for (int i = 0; i < r.r; ++i) {
        uint64_t expect = 0;
        for (int lane = 0; lane < count; ++lane) expect |= uint64_t{want[lane][i]} << lane;
        const uint64_t bad = (r.help[0][i] ^ expect) & live;
        ASSERT_EQ(bad, 0u) << k.name << " query " << edit_readable(query) << " entry "
                           << entries[std::countr_zero(bad)] << " mark " << i;
      }
    }
  }
}

}  // namespace
