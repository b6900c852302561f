/*
 * Runs the segment kernels of TeraTableau on bit-sliced blocks, one entry per bit lane, and
 * compares their step words and values with hand-worked cases and scalar reference tables. A
 * pattern is turned into match rows plus a segment list, the entries into a padded block, and
 * `run` feeds both to a kernel and copies out the fall and rise words. The table of kernels
 * carries two flags from which the tests derive the expected result. The last test checks
 * `cleanse_for_max` by itself on random step words.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"
#include "testing/edit_match_reference.h"
#include "testing/edit_reference.h"
#include "testing/edit_sweep.h"

namespace {

using T = TeraTableau;
using SegmentKernel = int (*)(int, int, const uint64_t* const*, const int*, uint64_t*, uint64_t*);

// The flags choose the expectation: `free_top` selects the reference table, while `best` decides
// the sign of the kernel's return value and whether its rise words are compared.
struct KernelInfo {
  const char* name;
  SegmentKernel kernel;
  bool free_top;  // the entry's beginning is free
  bool best;      // the value is taken at the best column
};

// The four kernels cover the four combinations of the two flags.
const KernelInfo kKernels[] = {
    {"edit_leven_segment", T::edit_leven_segment, false, false},
    {"edit_suffix_segment", T::edit_suffix_segment, true, false},
    {"edit_prefix_segment", T::edit_prefix_segment, false, true},
    {"edit_factor_segment", T::edit_factor_segment, true, true},
};

const KernelInfo& info(const std::string& name) {
  return edit_kernel_info(kKernels, name);
}

// One kernel call's outcome. `r` keeps the kernel's sign: -len means falls and rises both count,
// +len that falls alone do, so `value` needs it along with the words.
struct SegmentRun {
  int r = 0;
  std::vector<uint64_t> down, up;
  int value(int lane) const { return edit_lane_value(r, down.data(), up.data(), lane); }
};

// Calls the kernel with junk in help0/help1 and only the block's words of every row readable.
SegmentRun run(const KernelInfo& k, const EditPaddedBlock& block, const EditRows& rows,
               const std::vector<int>& segments, std::mt19937_64& rng) {
  EditHelp help(block.len);
  help.scramble(rng);
  SegmentRun out;
  {
    // The inner scope ends the read restriction right after the kernel call, before anything else
    // touches the rows.
    EditReadGuard guard(rows, 0, rows.query_len(), block.col, block.col + block.len);
    out.r = k.kernel(block.col, block.len, rows.data(), segments.data(), help[0], help[1]);
  }
  // The help arrays die with this function, so the words are copied. All `len` words are taken
  // whatever `r` says, which lets callers index every column.
  out.down.assign(help[0], help[0] + block.len);
  out.up.assign(help[1], help[1] + block.len);
  return out;
}

// Single-entry form: the entry sits in lane 0, and the fixed seed gives repeatable padding and
// junk.
SegmentRun run(const char* kernel, const std::string& pattern, const std::string& entry) {
  std::mt19937_64 rng(13);
  const EditPaddedBlock block({edit_tokens(entry)}, rng);
  const EditSegmentQuery q = edit_segment_query(edit_tokens(pattern));
  const EditRows rows = block.builder.rows(q.rows);
  return run(info(kernel), block, rows, q.segments, rng);
}

TEST(TeraTableauSegment, NamedCases) {
  // "ab!cd" is two positions: a, and either b or the pair cd.
  struct Case {
    const char* kernel;
    const char* pattern;
    const char* entry;
    // Positions of the pattern minus the lowest edit cost. For ab!cd against acxd, a and the pair
    // cd match and x is inserted, so 2 - 1 = 1.
    int value;
  };
  const Case cases[] = {
      {"edit_leven_segment", "a*b", "axxb", 2},
      {"edit_leven_segment", "a*b", "abc", 1},
      {"edit_leven_segment", "ab*", "abc", 2},
      {"edit_leven_segment", "ab", "abc", 1},
      {"edit_leven_segment", "ab!cd", "acxd", 1},
      {"edit_leven_segment", "ab!cd", "ab", 2},
      {"edit_leven_segment", "ab!cd", "acd", 2},
      {"edit_leven_segment", "ab!cd", "abcd", 1},
      // Deleting the whole alternative costs 1.
      {"edit_leven_segment", "ab!cde", "ae", 2},
      {"edit_leven_segment", "ab!cd", "ad", 1},
      // A gap before the first position frees the entry's start.
      {"edit_leven_segment", "*ab", "xxab", 2},
      {"edit_leven_segment", "a**b", "axxxb", 2},
      {"edit_suffix_segment", "ab", "xxab", 2},
      {"edit_suffix_segment", "ab", "abxx", 0},
      {"edit_suffix_segment", "ab*", "xabx", 2},
      {"edit_prefix_segment", "ab", "abxx", 2},
      {"edit_prefix_segment", "ab", "xxab", 0},
      {"edit_prefix_segment", "a*c", "abbbcdd", 2},
      {"edit_factor_segment", "ab", "xxabxx", 2},
      {"edit_factor_segment", "ab!cd", "xacdx", 2},
      {"edit_factor_segment", "ab!cd", "xxcdxx", 1},
      {"edit_factor_segment", "a*d", "xaxxdx", 2},
  };
  for (const auto& c : cases) {
    const SegmentRun r = run(c.kernel, c.pattern, c.entry);
    const int len = static_cast<int>(std::string(c.entry).size());
    // The magnitude is the number of entry columns and the sign tells the kind: abxx gives 4 from
    // edit_prefix_segment, while axxb gives -4 from edit_leven_segment.
    EXPECT_EQ(r.r, info(c.kernel).best ? len : -len) << c.kernel << " " << c.pattern;
    EXPECT_EQ(r.value(0), c.value) << c.kernel << " " << c.pattern << "/" << c.entry;
  }
}

TEST(TeraTableauSegment, EmptyListCountsNothing) {
  std::mt19937_64 rng(2);
  const EditPaddedBlock block({"abc", "xyz"}, rng);
  const EditRows rows = block.builder.rows("ab");
  for (const KernelInfo& k : kKernels) {
    // The list holds nothing but its terminating 0, so the result must be 0 rather than the block
    // length, even though the rows exist.
    const SegmentRun r = run(k, block, rows, {0}, rng);
    EXPECT_EQ(r.r, 0) << k.name;
  }
}

TEST(TeraTableauSegment, CountSegments) {
  struct Case {
    const char* pattern;
    // An alternative and the position it replaces count as one, and gaps count as none. In
    // a[b!]c!de the ! inside the brackets is an ordinary member, leaving a, the group, and c or
    // de: 3. Malformed patterns give -1.
    int positions;
  };
  const Case cases[] = {
      {"ab!cd", 2},    {"a*b", 2},      {"*a", -1},      {"ab!c*", -1},    {"", 0},
      {"a[bc]d", 3},   {"a[bc", -1},    {"!a", -1},      {"ab!!cd", -1},   {"a**b", 2},
      {"ab*", 2},      {"ab!cde", 3},   {"ab!cd*e", -1}, {"a[b!]c!de", 3}, {"a?c", 3},
      {"ab![xy]d", 2}, {"a!bc!de", -1},
  };
  for (const auto& c : cases) {
    // The call takes no length, so it relies on the terminator from c_str(), and `tokens` must
    // outlive it.
    const std::string tokens = edit_tokens(c.pattern);
    EXPECT_EQ(T::count_segments(reinterpret_cast<const unsigned char*>(tokens.c_str())),
              c.positions)
        << c.pattern;
  }
  // Null is refused with -1, unlike the empty pattern above, which has 0 positions.
  EXPECT_EQ(T::count_segments(nullptr), -1);
}

// Without gaps and alternatives the leven form is the query length minus the Levenshtein
// distance, whatever the grouping of the rows into ones and twos.
TEST(TeraTableauSegment, PlainQueriesGiveTheLevenshteinValue) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 60; ++round) {
    const int q = 1 + static_cast<int>(rng() % 12), len = 1 + static_cast<int>(rng() % 14);
    const std::string query = edit_random_word(rng, q, 3);
    std::vector<std::string> entries(64);
    for (auto& e : entries) e = edit_random_word(rng, len, 3);
    const EditPaddedBlock block(entries, rng);
    const EditSegmentQuery sq = edit_segment_query(query, &rng);
    const EditRows rows = block.builder.rows(sq.rows);
    const SegmentRun r = run(info("edit_leven_segment"), block, rows, sq.segments, rng);
    for (int lane = 0; lane < 64; ++lane) {
      const auto d = edit_ref_table(edit_positions(query), entries[lane], false, false,
                                    edit_ref_standard_left(q));
      // The value can be negative: a one-letter query against 14 tokens without that letter has
      // distance 14, giving 1 - 14 = -13.
      ASSERT_EQ(r.value(lane), q - d.back().back()) << query << "/" << entries[lane];
    }
  }
}

// A random pattern over a small alphabet: positions, groups, any-token, alternatives and gaps.
std::string random_pattern(std::mt19937_64& rng, int alphabet) {
  const int n = 1 + static_cast<int>(rng() % 10);
  std::string p;
  auto position = [&] { return edit_random_position(rng, alphabet, 12); };
  for (int i = 0; i < n; ++i) {
    const int pick = static_cast<int>(rng() % 10);
    if (pick == 0) {
      // A gap may come first, repeat, or make up the whole pattern.
      p += edit_tokens("*");
    } else if (pick == 1 && i > 0) {
      // Turns the position just written into an alternative when it may be one.
      const std::string probe = p + edit_tokens("!") + "aa";
      // The query builder itself decides whether ! may follow here, by throwing on a bad pattern.
      // The probe's aa merely supplies the two positions an alternative needs; on a throw a plain
      // position is added instead.
      try {
        edit_segment_query(probe);
        p += edit_tokens("!") + position() + position();
      } catch (const std::invalid_argument&) {
        p += position();
      }
    } else {
      p += position();
    }
  }
  return p;
}

// Every step word of every kernel against the segment table written from its definition.
TEST(TeraTableauSegment, MatchScalarReference) {
  std::mt19937_64 rng(20240615);
  for (int round = 0; round < 100; ++round) {
    const int len = 1 + static_cast<int>(rng() % 20);
    const int alphabet = 2 + static_cast<int>(rng() % 3);
    const std::string pattern = random_pattern(rng, alphabet);
    const std::vector<std::string> entries = edit_random_entries(rng, len, alphabet);
    const int count = static_cast<int>(entries.size());
    const EditPaddedBlock block(entries, rng);
    const EditSegmentQuery sq = edit_segment_query(pattern, &rng);
    const EditRows rows = block.builder.rows(sq.rows);
    // Lanes past the last entry hold no reference result, so this mask keeps them out of the word
    // comparison.
    const uint64_t live = edit_live_lanes(count);
    std::vector<EditSegmentRow> refs[2];  // by free top
    // Each table serves two kernels, so both are built once per round, ahead of the kernel loop.
    for (int free_top = 0; free_top < 2; ++free_top)
      for (const auto& e : entries)
        refs[free_top].push_back(edit_ref_segment(pattern, e, free_top));
    for (const KernelInfo& k : kKernels) {
      const SegmentRun r = run(k, block, rows, sq.segments, rng);
      ASSERT_EQ(r.r, k.best ? len : -len) << k.name;
      std::vector<uint64_t> down(len, 0), up(len, 0);
      for (int lane = 0; lane < count; ++lane) {
        const EditSegmentRow& ref = refs[k.free_top][lane];
        // Holds len + 1 costs, column 0 standing before the first token; step x goes from row[x]
        // to row[x + 1].
        std::vector<int> row = ref.last;
        // Best column: only the falls to a new minimum count.
        if (k.best || ref.trailing_gap)
          for (int x = 1; x <= len; ++x) row[x] = std::min(row[x], row[x - 1]);
        for (int x = 0; x < len; ++x) {
          down[x] |= uint64_t{row[x + 1] < row[x]} << lane;
          up[x] |= uint64_t{row[x + 1] > row[x]} << lane;
        }
        // Taken from the untouched costs and including column 0, where no token of the entry is
        // used.
        const int best = *std::min_element(ref.last.begin(), ref.last.end());
        const int want = ref.positions - (k.best || ref.trailing_gap ? best : ref.last.back());
        ASSERT_EQ(r.value(lane), want)
            << k.name << " " << edit_readable(pattern) << "/" << entries[lane];
      }
      for (int x = 0; x < len; ++x) {
        // Rise words are skipped for best-column kernels, whose value comes from falls alone.
        // Masking with `live` also keeps the lane index in the failure message within `entries`.
        const uint64_t bad = ((r.down[x] ^ down[x]) | (k.best ? 0 : r.up[x] ^ up[x])) & live;
        ASSERT_EQ(bad, 0u) << k.name << " " << edit_readable(pattern) << "/"
                           << entries[std::countr_zero(bad)] << " column " << x;
      }
    }
  }
}

// The cancellation against matching of parentheses: an up step opens, a down step closes,
// and the closes left unmatched remain.
TEST(TeraTableauCleanse, LeavesTheUnmatchedDownSteps) {
  std::mt19937_64 rng(20240616);
  for (int round = 0; round < 300; ++round) {
    // Zero steps are included, where the call has nothing to change.
    const int n = static_cast<int>(rng() % 70);
    // Plain random walks, and long climbs followed by long falls, which nest deeply.
    const bool climb = rng() % 2;
    std::vector<uint64_t> down(n), up(n);
    for (int i = 0; i < n; ++i) {
      const uint64_t a = rng(), b = rng(), c = rng();
      // Both shapes keep a lane's up and down bits exclusive, so a step is a rise, a fall or
      // level.
      if (!climb) {
        down[i] = a & ~b;
        up[i] = ~a & b;
      } else if (i < n / 2) {
        // Up has chance 3/4 and down 1/8, so 35 climbing steps reach a height of about 22 before
        // the falls begin.
        up[i] = a | b;
        down[i] = ~(a | b) & c;
      } else {
        down[i] = a | b;
        up[i] = ~(a | b) & c;
      }
    }
    // The call rewrites its arrays in place, and the matching below still needs the original
    // steps.
    std::vector<uint64_t> d2 = down, u2 = up;
    // Rises go first here, whereas the segment kernels put falls first; both are plain word
    // pointers, so the compiler won't notice a swap.
    T::cleanse_for_max(n, u2.data(), d2.data());
    for (int lane = 0; lane < 64; ++lane) {
      int open = 0, kept = 0, sum = 0, best = 0;
      for (int i = 0; i < n; ++i) {
        const bool dn = (down[i] >> lane) & 1, u = (up[i] >> lane) & 1;
        bool stays = false;
        if (dn) {
          if (open > 0)
            --open;
          else
            stays = true;
        }
        if (u) ++open;
        // A fall adds one, so `best` is the highest running sum, at least 0. For up, down, down
        // the sums are -1, 0, 1, and just the last fall stays.
        sum += dn - u;
        best = std::max(best, sum);
        ASSERT_EQ(((d2[i] >> lane) & 1) != 0, stays) << "round " << round << " step " << i;
        kept += stays;
      }
      // Unmatched falls equal the highest running sum, which is why the maximum can be had by
      // merely counting the falls left.
      ASSERT_EQ(kept, best);
    }
    // The rises must be cleared in all 64 lanes, matched or not.
    for (int i = 0; i < n; ++i) ASSERT_EQ(u2[i], 0u) << i;
  }
}

}  // namespace
