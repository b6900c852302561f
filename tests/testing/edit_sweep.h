#pragma once
// Scaffolding of the seeded sweeps of the edit kernels: random queries, entries and lane
// counts, the lookup of a kernel table by name, tables of named cases, and the lane-by-lane
// check of the words a kernel leaves against what the scalar references say per entry.
// The helpers draw from the generator in a fixed order, so one seed gives one set of inputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"

// One query position over the first `alphabet` letters: "?" and a group of two tokens with
// chance 1 / one_in each, with `separators` also "!" with chance 1 / one_in, else one token.
std::string edit_random_position(std::mt19937_64& rng, int alphabet, int one_in,
                                 bool separators = false);
// `q` such positions, as one token string.
std::string edit_random_query(std::mt19937_64& rng, int q, int alphabet, int one_in,
                              bool separators = false);
// Entries of `len` tokens for one block: 64 of them, or with chance 1 / 4 from 1 to 64, so that
// part-filled blocks are swept too.
std::vector<std::string> edit_random_entries(std::mt19937_64& rng, int len, int alphabet);
// The lanes [0, count) that hold an entry.
uint64_t edit_live_lanes(int count);

// Bit `lane` is bit(lane), for the lanes [0, count).
template <class Bit>
uint64_t edit_lane_bits(int count, const Bit& bit) {
  uint64_t word = 0;
  for (int lane = 0; lane < count; ++lane) word |= uint64_t{static_cast<bool>(bit(lane))} << lane;
  return word;
}

// The inputs of one sweep round.
struct EditSweepRound {
  int len = 0, q = 0, alphabet = 0;
  std::string query;                 // token string of q positions
  std::vector<std::string> entries;  // one block of 1..64 entries of len tokens
  int count() const { return static_cast<int>(entries.size()); }
  uint64_t live() const { return edit_live_lanes(count()); }
  // "query Q entry E lane L" for the lowest lane set in `bad`, for failure messages.
  std::string where(uint64_t bad) const;
  // The match table of every entry against the query.
  std::vector<EditMatches> matches() const;
};

// A round with entry and query lengths 1..20 over 2..1 + alphabets letters, the query drawn
// by edit_random_query and the entries by edit_random_entries (in that order).
EditSweepRound edit_random_round(std::mt19937_64& rng, int alphabets, int one_in,
                                 bool separators = false);

// help0 of `run` against want[lane][word], one vector per entry: the kernel returns as many
// words as the reference has, and every live lane of every word agrees. `word` names the
// words in the message ("word", "mark").
testing::AssertionResult edit_words_agree(const EditRun& run,
                                          const std::vector<std::vector<bool>>& want,
                                          const EditSweepRound& round, const char* word);

// The entry of `kernels` (an array of structs with a `name`) called `name`.
template <class Info, size_t N>
const Info& edit_kernel_info(const Info (&kernels)[N], std::string_view name) {
  for (const Info& k : kernels)
    if (name == k.name) return k;
  throw std::invalid_argument(std::string(name));
}

// A kernel's return value and the value of lane 0 for one query against one entry.
struct EditNamedCase {
  const char* kernel;
  const char* query;
  const char* entry;
  int value, r;
};

// Runs every case through run(case), which gives a result with `r` and `value(lane)`.
template <class Run>
void edit_expect_cases(std::span<const EditNamedCase> cases, const Run& run) {
  for (const EditNamedCase& c : cases) {
    const auto result = run(c);
    EXPECT_EQ(result.r, c.r) << c.kernel << " " << c.query << "/" << c.entry;
    EXPECT_EQ(result.value(0), c.value) << c.kernel << " " << c.query << "/" << c.entry;
  }
}

// The cases on one-entry blocks between foreign blocks (query and entry as readable token
// strings, one generator seeded with `seed` for all), each through
// run(kernel info, block, rows, rng) with the entry of `kernels` that the case names.
template <class Info, size_t N, class Run>
void edit_expect_block_cases(std::span<const EditNamedCase> cases, uint64_t seed,
                             const Info (&kernels)[N], const Run& run) {
  std::mt19937_64 rng(seed);
  edit_expect_cases(cases, [&](const EditNamedCase& c) {
    const EditPaddedBlock block({edit_tokens(c.entry)}, rng);
    const EditRows rows = block.builder.rows(edit_tokens(c.query));
    return run(edit_kernel_info(kernels, c.kernel), block, rows, rng);
  });
}

// `rounds` rounds of edit_random_round(rng, alphabets, one_in) from `seed`, each on a block
// between foreign blocks: every kernel of `kernels`, called as run(kernel, block, rows, rng),
// leaves in help0 the words expected(kernel, matches of one entry, q, len) says, lane by lane.
template <class Info, size_t N, class Run, class Expected>
void edit_sweep_words(uint64_t seed, int rounds, int alphabets, int one_in,
                      const Info (&kernels)[N], const Run& run, const Expected& expected,
                      const char* word) {
  std::mt19937_64 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    const EditSweepRound sw = edit_random_round(rng, alphabets, one_in);
    const EditPaddedBlock block(sw.entries, rng);
    const EditRows rows = block.builder.rows(sw.query);
    const std::vector<EditMatches> matches = sw.matches();
    for (const Info& k : kernels) {
      const EditRun r = run(k, block, rows, rng);
      std::vector<std::vector<bool>> want;
      for (const auto& m : matches) want.push_back(expected(k, m, sw.q, sw.len));
      ASSERT_TRUE(edit_words_agree(r, want, sw, word)) << k.name << " round " << round;
    }
  }
}
