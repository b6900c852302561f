#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_tableau.h"
#include "support/edit_match_reference.h"
#include "support/edit_reference.h"

namespace {

using T = TeraTableau;

enum class Kind { kPos, kPosTrans, kBipos, kSeq, kBiseq, kBigrams };

struct KernelInfo {
  const char* name;
  T::Kernel kernel;
  Kind kind;
};

const KernelInfo kKernels[] = {
    {"count_pos", T::count_pos, Kind::kPos},
    {"count_pos_trans", T::count_pos_trans, Kind::kPosTrans},
    {"count_bipos", T::count_bipos, Kind::kBipos},
    {"edit_sequence", T::edit_sequence, Kind::kSeq},
    {"edit_bisequence", T::edit_bisequence, Kind::kBiseq},
    {"edit_bigrams", T::edit_bigrams, Kind::kBigrams},
};

const KernelInfo& info(const std::string& name) {
  for (const auto& k : kKernels)
    if (name == k.name) return k;
  throw std::invalid_argument(name);
}

// Rows [0, rows) and entry positions [0, pos) that a kernel may read.
struct Reads {
  int rows, pos;
};

Reads reads_of(Kind kind, int q, int len) {
  switch (kind) {
    case Kind::kPos:
    case Kind::kPosTrans:
      return {std::min(q, len), std::min(q, len)};
    case Kind::kBipos:
      return {std::min(q, len + 1), len};
    default:
      return {q, len};
  }
}

EditRun run(const KernelInfo& k, const EditPaddedBlock& block, const EditRows& rows,
            std::mt19937_64& rng) {
  const Reads rd = reads_of(k.kind, rows.query_len(), block.len);
  return edit_run(k.kernel, block, rows, 0, rd.rows, 0, rd.pos, rng);
}

// What the kernel must leave for one entry: the expected bit of every counted word.
std::vector<bool> expected_words(Kind kind, const EditMatches& m, int q, int len) {
  std::vector<bool> w;
  switch (kind) {
    case Kind::kPos:
    case Kind::kPosTrans:
      for (int i = 0; i < std::min(q, len); ++i)
        w.push_back(m[i][i] || (kind == Kind::kPosTrans && i >= 1 && m[i][i - 1] && m[i - 1][i]));
      break;
    case Kind::kBipos:
      for (int i = 0; i < std::min(q, len + 1); ++i) {
        bool b = false;
        for (int x = i - 1; x <= i + 1; ++x) b = b || (x >= 0 && x < len && m[i][x]);
        w.push_back(b);
      }
      break;
    case Kind::kSeq: {
      const std::vector<int> last = edit_ref_lcs_row(m, q, len);
      for (int x = 0; x < len; ++x) w.push_back(last[x + 1] > last[x]);
      break;
    }
    case Kind::kBiseq:
      w = edit_ref_bisequence_words(m, q, len);
      break;
    case Kind::kBigrams:
      w = edit_ref_bigram_claims(m, q, len);
      break;
  }
  return w;
}

TEST(TeraTableauCount, NamedCases) {
  struct Case {
    const char* kernel;
    const char* query;
    const char* entry;
    int value, r;
  };
  const Case cases[] = {
      {"count_pos", "abcd", "abdc", 2, 4},
      // Position 3 closes the swapped pair dc.
      {"count_pos_trans", "abcd", "abdc", 3, 4},
      {"count_pos_trans", "abcd", "badc", 2, 4},
      {"count_pos", "ab", "abcd", 2, 2},
      {"count_pos", "abcd", "ab", 2, 2},
      {"count_pos", "a", "a", 1, 1},
      // a has no neighbour holding a; b, c and d each stand one position to the left.
      {"count_bipos", "abcd", "bcda", 3, 4},
      {"count_bipos", "abcdabcdabcdabcdabcd", "abcd", 4, 5},
      {"count_bipos", "xa", "a", 1, 2},
      {"count_bipos", "a", "xa", 1, 1},
      {"edit_sequence", "abcd", "axbxcxd", 4, 7},
      {"edit_sequence", "abcd", "dcba", 1, 4},
      {"edit_sequence", "a?c", "xyzc", 2, 4},
      {"edit_sequence", "a[xb]", "ba", 1, 2},
      {"edit_bisequence", "ab", "ab", 4, 4},
      {"edit_bisequence", "ab", "xy", 1, 4},
      // Tokens a, b, c and the bigram bc, plus 1.
      {"edit_bisequence", "abc", "axbc", 5, 8},
      {"edit_bisequence", "abcd", "xyzw", 1, 8},
      {"edit_bisequence", "abcd", "abcd", 8, 8},
      {"edit_bisequence", "ab", "a", 2, 2},
      {"edit_bigrams", "abcd", "abcd", 4, 4},
      // Both positions are at most 1 and need no context.
      {"edit_bigrams", "ab", "ba", 2, 2},
      // Row 0 takes only positions 0 and 1.
      {"edit_bigrams", "ab", "xxab", 1, 4},
      // c at position 3 follows a at position 1 (two before) from two rows up.
      {"edit_bigrams", "abc", "xaxc", 2, 4},
      // Row 2 (a) cannot take position 0, and row 3 finds no a or y before d.
      {"edit_bigrams", "zyad", "axxd", 0, 4},
  };
  std::mt19937_64 rng(17);
  for (const auto& c : cases) {
    const EditPaddedBlock block({edit_tokens(c.entry)}, rng);
    const EditRows rows = block.builder.rows(edit_tokens(c.query));
    const EditRun r = run(info(c.kernel), block, rows, rng);
    EXPECT_EQ(r.r, c.r) << c.kernel << " " << c.query << "/" << c.entry;
    EXPECT_EQ(r.value(0), c.value) << c.kernel << " " << c.query << "/" << c.entry;
  }
}

TEST(TeraTableauCount, BisequenceLaysOutTokensSeparatorAndBigrams) {
  // abc against axbc: tokens a, b, c (words 0, 2, 3), the separator (word 4) and the bigram bc
  // (word 4 + 1 + 2).
  std::mt19937_64 rng(3);
  const EditPaddedBlock block({"axbc"}, rng);
  const EditRows rows = block.builder.rows("abc");
  const EditRun r = run(info("edit_bisequence"), block, rows, rng);
  ASSERT_EQ(r.r, 8);
  std::vector<int> set;
  for (int i = 0; i < r.r; ++i)
    if (r.bit(0, i, 0)) set.push_back(i);
  EXPECT_EQ(set, (std::vector<int>{0, 2, 3, 4, 7}));
}

// Every word of every kernel against the scalar references, lane by lane, on random blocks
// with foreign blocks around them and the read guard on.
TEST(TeraTableauCount, MatchScalarReference) {
  std::mt19937_64 rng(20240612);
  for (int round = 0; round < 150; ++round) {
    const int len = 1 + static_cast<int>(rng() % 20);
    const int q = 1 + static_cast<int>(rng() % 20);
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    std::string query;
    for (int k = 0; k < q; ++k) {
      const int pick = static_cast<int>(rng() % 16);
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
      for (const auto& m : matches) want.push_back(expected_words(k.kind, m, q, len));
      ASSERT_EQ(r.r, static_cast<int>(want[0].size())) << k.name << " q " << q << " len " << len;
      for (int i = 0; i < r.r; ++i) {
        uint64_t expect = 0;
        for (int lane = 0; lane < count; ++lane) expect |= uint64_t{want[lane][i]} << lane;
        const uint64_t bad = (r.help[0][i] ^ expect) & live;
        ASSERT_EQ(bad, 0u) << k.name << " query " << edit_readable(query) << " entry "
                           << entries[std::countr_zero(bad)] << " word " << i;
      }
    }
  }
}

// The references against plain definitions on small strings: the LCS by brute force over
// subsequences, and the full match of the doubled sequences.
TEST(EditMatchReference, LcsMatchesBruteForce) {
  std::mt19937_64 rng(8);
  for (int round = 0; round < 200; ++round) {
    const int q = 1 + static_cast<int>(rng() % 6), len = 1 + static_cast<int>(rng() % 6);
    const std::string a = edit_random_word(rng, q, 3), b = edit_random_word(rng, len, 3);
    int best = 0;
    for (int mask = 0; mask < (1 << q); ++mask) {
      std::string sub;
      for (int i = 0; i < q; ++i)
        if (mask >> i & 1) sub += a[i];
      // sub is a subsequence of b?
      size_t j = 0;
      for (char c : b)
        if (j < sub.size() && sub[j] == c) ++j;
      if (j == sub.size()) best = std::max(best, static_cast<int>(sub.size()));
    }
    const EditMatches m = edit_ref_matches(edit_positions(a), b);
    EXPECT_EQ(edit_ref_lcs_row(m, q, len).back(), best) << a << "/" << b;
    const std::vector<bool> self =
        edit_ref_bisequence_words(edit_ref_matches(edit_positions(b), b), len, len);
    EXPECT_EQ(std::count(self.begin(), self.end(), true), 2 * len) << b;
  }
}

}  // namespace
