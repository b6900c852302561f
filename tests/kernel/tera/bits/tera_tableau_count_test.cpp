#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"
#include "testing/edit_sweep.h"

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
  return edit_kernel_info(kKernels, name);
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
  const EditNamedCase cases[] = {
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
  edit_expect_block_cases(cases, 17, kKernels, run);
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
  const auto expected = [](const KernelInfo& k, const EditMatches& m, int q, int len) {
    return expected_words(k.kind, m, q, len);
  };
  edit_sweep_words(20240612, 150, 3, 16, kKernels, run, expected, "word");
}

// The bound ahead of the distance table never drops an entry the table puts within reach,
// reads only the block's words, and does drop some: random blocks (with "?" and sets in the
// queries) against the values of edit_leven and edit_leven_trans.
TEST(TeraTableauReach, KeepsEveryEntryTheTablePutsWithinReach) {
  std::mt19937_64 rng(6202);
  int64_t dropped = 0;
  for (int round = 0; round < 800; ++round) {
    const EditSweepRound sw = edit_random_round(rng, 3, 16);
    const EditPaddedBlock block(sw.entries, rng);
    const EditRows rows = block.builder.rows(sw.query);
    const int q = rows.query_len(), len = block.len;
    // Swaps widen the bound only for queries whose positions match more than one token.
    const bool loose = std::any_of(sw.query.begin(), sw.query.end(), [](char c) {
      return static_cast<unsigned char>(c) >= TeraToken::kAnyOne;
    });
    for (bool trans : {false, true}) {
      const EditRun run =
          edit_run(trans ? T::edit_leven_trans : T::edit_leven, block, rows, 0, q, 0, len, rng);
      for (int most = -1; most <= T::kMaxReach; ++most) {
        uint64_t kept;
        {
          const EditReadGuard guard(rows, 0, q, block.col, block.col + len);
          kept = T::edit_leven_reach(block.col, len, q, rows.data(), most, trans && loose);
        }
        const uint64_t within = edit_lane_bits(
            sw.count(), [&](int lane) { return std::max(len, q) - run.value(lane) <= most; });
        ASSERT_EQ(within & ~kept, 0u)
            << sw.where(within & ~kept) << " reach " << most << (trans ? " with swaps" : "");
        dropped += std::popcount(sw.live() & ~kept & ~within);
      }
    }
  }
  EXPECT_GT(dropped, 0);
}

// The token-count bound never drops an entry the table puts within reach, and drops some:
// random blocks against edit_leven (queries with "?" and sets) and edit_leven_trans (queries
// whose every position is one token), the counts made from the query's own rows. The same for
// the positional bound asked about the lanes the counts leave only (as recall combines them):
// it keeps exactly its own lanes among those.
TEST(TeraTableauReach, TallyKeepsEveryEntryTheTablePutsWithinReach) {
  std::mt19937_64 rng(6203);
  int64_t dropped = 0, combined = 0;
  for (int round = 0; round < 800; ++round) {
    const EditSweepRound sw = edit_random_round(rng, 3, 16);
    const EditPaddedBlock block(sw.entries, rng);
    const EditRows rows = block.builder.rows(sw.query);
    const int q = rows.query_len(), len = block.len;
    const std::vector<EditPosition> positions = edit_positions(sw.query);
    ASSERT_EQ(static_cast<int>(positions.size()), q);
    // One count per distinct single-token position, from the first row of that token.
    std::vector<uint8_t> token;
    std::vector<int> times;
    std::vector<uint64_t> once, twice;
    bool loose = false;
    for (int k = 0; k < q; ++k) {
      if (positions[k].any || positions[k].tokens.size() != 1) {
        loose = true;
        continue;
      }
      const auto at = std::find(token.begin(), token.end(), positions[k].tokens[0]);
      if (at != token.end()) {
        ++times[at - token.begin()];
        continue;
      }
      token.push_back(positions[k].tokens[0]);
      times.push_back(1);
      once.push_back(0);
      twice.push_back(0);
      T::tally_row(rows.data()[k] + block.col, len, &once.back(), &twice.back());
    }
    std::vector<const uint64_t*> once_rows, twice_rows;
    for (size_t t = 0; t < token.size(); ++t) {
      once_rows.push_back(&once[t]);
      twice_rows.push_back(&twice[t]);
    }
    for (bool trans : {false, true}) {
      if (trans && loose) continue;
      const EditRun run =
          edit_run(trans ? T::edit_leven_trans : T::edit_leven, block, rows, 0, q, 0, len, rng);
      for (int most = -1; most <= T::kMaxReach; ++most) {
        uint64_t kept = 0;
        T::edit_leven_tally(len, q, static_cast<int>(token.size()), times.data(), once_rows.data(),
                            twice_rows.data(), 0, 1, most, &kept);
        const uint64_t within = edit_lane_bits(
            sw.count(), [&](int lane) { return std::max(len, q) - run.value(lane) <= most; });
        ASSERT_EQ(within & ~kept, 0u)
            << sw.where(within & ~kept) << " tally " << most << (trans ? " with swaps" : "");
        dropped += std::popcount(sw.live() & ~kept & ~within);
        uint64_t both;
        {
          const EditReadGuard guard(rows, 0, q, block.col, block.col + len);
          both = T::edit_leven_reach(block.col, len, q, rows.data(), most, false, kept);
        }
        ASSERT_EQ(within & ~both, 0u) << sw.where(within & ~both) << " tally and reach " << most
                                      << (trans ? " with swaps" : "");
        ASSERT_EQ(both, kept & T::edit_leven_reach(block.col, len, q, rows.data(), most, false))
            << sw.where(both) << " reach " << most;
        combined += std::popcount(sw.live() & kept & ~both & ~within);
      }
    }
  }
  EXPECT_GT(dropped, 0);
  // Lanes the counts keep and the positional bound drops.
  EXPECT_GT(combined, 0);
}

// Sections side by side give what each gives alone, on every path, reading no word past the
// last section (each row ends there).
TEST(TeraTableauReach, TallyOfSeveralSectionsIsEachSectionsOwn) {
  using M = TeraTableauMulti;
  const M::Path before = M::setting();
  std::mt19937_64 rng(6204);
  for (int round = 0; round < 200; ++round) {
    const int tokens = 1 + static_cast<int>(rng() % 6), n = 1 + static_cast<int>(rng() % 16);
    const int q = tokens + static_cast<int>(rng() % 6), len = 1 + static_cast<int>(rng() % 16);
    // The sections asked about start `at` words into the rows.
    const int at = static_cast<int>(rng() % 5), words = at + n;
    std::vector<int> times(static_cast<size_t>(tokens), 1);
    for (int extra = q - tokens; extra > 0; --extra) ++times[rng() % tokens];
    std::vector<std::unique_ptr<uint64_t[]>> once, twice;
    std::vector<const uint64_t*> once_rows, twice_rows;
    for (int t = 0; t < tokens; ++t) {
      once.push_back(std::make_unique<uint64_t[]>(static_cast<size_t>(words)));
      twice.push_back(std::make_unique<uint64_t[]>(static_cast<size_t>(words)));
      for (int s = 0; s < words; ++s) {
        once[t][s] = rng() | rng();
        twice[t][s] = once[t][s] & rng() & rng();
      }
      once_rows.push_back(once[t].get());
      twice_rows.push_back(twice[t].get());
    }
    for (int most = -1; most <= T::kMaxReach; ++most) {
      uint64_t want[T::kMaxTally];
      M::force_path(M::Path::kPortable);
      for (int s = 0; s < n; ++s)
        T::edit_leven_tally(len, q, tokens, times.data(), once_rows.data(), twice_rows.data(),
                            at + s, 1, most, &want[s]);
      for (M::Path p : {M::Path::kPortable, M::Path::kAvx2, M::Path::kAvx512}) {
        if (p > M::supported()) continue;
        M::force_path(p);
        uint64_t all[T::kMaxTally + 1];
        all[n] = 0x5a5a;
        T::edit_leven_tally(len, q, tokens, times.data(), once_rows.data(), twice_rows.data(), at,
                            n, most, all);
        for (int s = 0; s < n; ++s)
          ASSERT_EQ(all[s], want[s])
              << M::path_name(p) << " section " << s << " of " << n << " reach " << most;
        ASSERT_EQ(all[n], 0x5a5au) << M::path_name(p) << " wrote past " << n << " sections";
      }
    }
  }
  M::force_path(before);
}

// A fixture of named cases: what the bound keeps of one entry.
TEST(TeraTableauReach, NamedCases) {
  struct Case {
    const char* query;
    const char* entry;
    int most;
    bool trans, kept;
  };
  const Case cases[] = {
      {"abcdefgh", "abcdefgh", 0, false, true},
      {"abcdefgh", "abxdeygh", 1, false, false},  // two substitutions
      {"abcdefgh", "abxdeygh", 2, false, true},
      {"abcdefgh", "bcdefgha", 2, false, true},  // one deletion, one insertion
      {"abcdefgh", "cdefghab", 1, false, false},
      {"abcdefgh", "bacdefgh", 0, false, false},
      {"abcdefgh", "bacdefgh", 1, false, true},  // one swap
      {"?bcdefgh", "bqcdefgh", 0, true, true},   // a swap with a wildcard
      {"?bcdefgh", "bqcdefgh", 0, false, false},
      {"abcdefgh", "hgfedcba", 2, true, false},
      {"ab", "ba", 0, true, false},
      {"ab", "ba", 2, false, true},  // at most as many edits as positions
  };
  std::mt19937_64 rng(62);
  for (const Case& c : cases) {
    const EditPaddedBlock block({edit_tokens(c.entry)}, rng);
    const EditRows rows = block.builder.rows(edit_tokens(c.query));
    const uint64_t kept =
        T::edit_leven_reach(block.col, block.len, rows.query_len(), rows.data(), c.most, c.trans);
    EXPECT_EQ(kept & 1, c.kept ? 1u : 0u) << c.query << "/" << c.entry << " reach " << c.most;
  }
}

// Groups of 4 and 8 blocks, in lane order and in position order, give what the one-block
// bound gives each block, on every path; asked about some lanes only, those of them.
TEST(TeraTableauReach, GroupsAgreeWithBlocksOnEveryPath) {
  using M = TeraTableauMulti;
  std::mt19937_64 rng(620);
  const M::Path before = M::setting();
  for (int round = 0; round < 120; ++round) {
    const int lanes = round % 2 ? 8 : 4;
    const int q = 2 + static_cast<int>(rng() % 14), len = 1 + static_cast<int>(rng() % 16);
    const int64_t stride = 8 * (1 + static_cast<int64_t>(rng() % 3));
    // Sparse random rows, so that lanes are near the bound: block b at word b * len.
    std::vector<std::vector<uint64_t>> words(static_cast<size_t>(q));
    std::vector<const uint64_t*> plain;
    for (auto& w : words) {
      w.resize(static_cast<size_t>(lanes * len));
      for (uint64_t& x : w) x = rng() & rng();
      plain.push_back(w.data());
    }
    // The two copies, each row on 64 bytes.
    const int64_t room = std::max<int64_t>(lanes, stride) * len + 8;
    std::vector<uint64_t> store(static_cast<size_t>(2 * q * room) + 8);
    uint64_t* base = store.data() + (8 - reinterpret_cast<uintptr_t>(store.data()) / 8 % 8) % 8;
    std::vector<const uint64_t*> laned, positioned;
    for (int k = 0; k < q; ++k) {
      uint64_t* lo = base + 2 * k * room;
      uint64_t* po = lo + room;
      for (int b = 0; b < lanes; ++b)
        for (int x = 0; x < len; ++x) {
          lo[x * lanes + b] = words[k][b * len + x];
          po[x * stride + b] = words[k][b * len + x];
        }
      laned.push_back(lo);
      positioned.push_back(po);
    }
    for (M::Path p : {M::Path::kPortable, M::Path::kAvx2, M::Path::kAvx512}) {
      if (p > M::supported()) continue;
      M::force_path(p);
      for (int most = -1; most <= T::kMaxReach; ++most)
        for (bool trans : {false, true}) {
          uint64_t by_lane[8], by_position[8];
          T::edit_leven_reach_lanes(lanes, len, q, laned.data(), lanes, most, trans, by_lane);
          T::edit_leven_reach_lanes(lanes, len, q, positioned.data(), stride, most, trans,
                                    by_position);
          // Some blocks asked about no lane, some about all, the others about a few.
          uint64_t keep[8], kept_lane[8], kept_position[8];
          for (int b = 0; b < lanes; ++b) {
            const uint64_t pick = rng() % 4;
            keep[b] = pick == 0 ? 0 : pick == 1 ? ~uint64_t{0} : rng() & rng();
          }
          // The prefetch of a group further on (or of words past the copy) reads nothing.
          const int64_t ahead = static_cast<int64_t>(rng() % 4) * lanes * len;
          T::edit_leven_reach_lanes(lanes, len, q, laned.data(), lanes, most, trans, kept_lane,
                                    keep, ahead);
          T::edit_leven_reach_lanes(lanes, len, q, positioned.data(), stride, most, trans,
                                    kept_position, keep);
          for (int b = 0; b < lanes; ++b) {
            const uint64_t want = T::edit_leven_reach(b * len, len, q, plain.data(), most, trans);
            ASSERT_EQ(by_lane[b], want) << M::path_name(p) << " block " << b << " reach " << most;
            ASSERT_EQ(by_position[b], want)
                << M::path_name(p) << " block " << b << " reach " << most;
            ASSERT_EQ(T::edit_leven_reach(b * len, len, q, plain.data(), most, trans, keep[b]),
                      want & keep[b])
                << "block " << b << " reach " << most;
            ASSERT_EQ(kept_lane[b], want & keep[b])
                << M::path_name(p) << " block " << b << " reach " << most << " some lanes";
            ASSERT_EQ(kept_position[b], want & keep[b])
                << M::path_name(p) << " block " << b << " reach " << most << " some lanes";
          }
        }
    }
  }
  M::force_path(before);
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
