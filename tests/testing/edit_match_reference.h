#pragma once
// Scalar references for the agreement, block, wildcard and segment kernels, each a plain
// per-entry computation from the definition: longest common subsequences, the greedy claims
// and chains, the ordered-segment test and the segment cost table. Also the segment list that
// a word index writes for a pattern, and a test block placed between foreign blocks.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"
#include "testing/edit_reference.h"

// m[k][x]: query position k matches token x of the entry.
using EditMatches = std::vector<std::vector<char>>;
EditMatches edit_ref_matches(const std::vector<EditPosition>& query, const std::string& entry);
// Rows and columns exchanged.
EditMatches edit_ref_transpose(const EditMatches& m, int rows, int cols);

// Last row L[rows][0..cols] of the longest-common-subsequence table.
std::vector<int> edit_ref_lcs_row(const EditMatches& m, int rows, int cols);
// The 2 cols words a kernel leaves for the token-and-bigram sequences (2 rows - 1 elements
// against 2 cols - 1): the LCS step of entry token x at x, an always-set word at cols, the
// step of entry bigram (x, x+1) at cols + 1 + x.
std::vector<bool> edit_ref_bisequence_words(const EditMatches& m, int rows, int cols);
// Entry positions claimed by the query rows one after the other, each taking the first
// position it matches in a bigram context that no earlier row took.
std::vector<bool> edit_ref_bigram_claims(const EditMatches& m, int rows, int cols);
// The looking tokens (rows) that count in the run chains against the other string (cols);
// `trans` lets a swapped pair extend a run.
std::vector<bool> edit_ref_chains(const EditMatches& m, int rows, int cols, bool trans);

// True when bits[s] (one vector per segment, all of one width) have set entries at strictly
// increasing indices, one per segment.
bool edit_ref_ordered(const std::vector<std::vector<bool>>& bits);

// What a word index hands the segment kernels for a pattern (tokens with "!" 254 and "*" 255):
// one row position per query token other than those two, and the segment list ending with 0.
struct EditSegmentQuery {
  std::string rows;
  std::vector<int> segments;
};
// Ordinary positions are grouped two at a time, or with `rng` at random into ones and twos
// (the kernels take either). Throws std::invalid_argument for a pattern the writer refuses:
// "!" without a token before it or two after it.
EditSegmentQuery edit_segment_query(const std::string& pattern, std::mt19937_64* rng = nullptr);

// The last row D[Q][0..len] of the segment cost table of `pattern` against `entry`, from the
// definition: the top row x (or 0 with `free_top`), every position adding 1 to the left
// column, a position's row by the edit rule, an alternative the column-wise smaller of its
// single-token row and its pair's second row, a gap replacing the row before the next position
// by its running minimum.
struct EditSegmentRow {
  std::vector<int> last;
  int positions = 0;
  bool trailing_gap = false;
};
EditSegmentRow edit_ref_segment(const std::string& pattern, const std::string& entry,
                                bool free_top);
// The same against an entry whose position j may hold several tokens (entry[j], none for an
// empty position): a query position matches when it matches any of them.
EditSegmentRow edit_ref_segment(const std::string& pattern, const std::vector<std::string>& entry,
                                bool free_top);

// A block of entries of one length between two blocks of random words, so that a kernel
// reading outside its block sees foreign data.
struct EditPaddedBlock {
  EditRowBuilder builder;
  int col = 0, len = 0;
  EditPaddedBlock(const std::vector<std::string>& entries, std::mt19937_64& rng);
};

// The four work arrays after one kernel call; help[0] reaches to the end of all four.
struct EditRun {
  int r = 0;
  std::vector<std::vector<uint64_t>> help;
  int value(int lane) const { return edit_lane_value(r, help[0].data(), help[1].data(), lane); }
  bool bit(int array, int word, int lane) const { return (help[array][word] >> lane) & 1; }
};

// Calls `kernel` on the block with junk in all four work arrays (max(query_len, len) words
// each, in one piece) while only rows [row_from, row_to) at the block's positions
// [pos_from, pos_to) are readable. With `num_help` 2 the kernel gets null for help2 and help3,
// as its callers give a kernel that takes two arrays.
EditRun edit_run(TeraTableau::Kernel kernel, const EditPaddedBlock& block, const EditRows& rows,
                 int row_from, int row_to, int pos_from, int pos_to, std::mt19937_64& rng,
                 int num_help = 4);
