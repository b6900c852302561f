#pragma once
// Bit-parallel edit kernels of the error-tolerant word index. One call compares a query with the
// 64 entries of one block of one length: bit j of every word belongs to entry j. The index keeps,
// per query position, a row of words over all blocks; `col` is the block's first word in a row.
//
// Kernel arguments: col, len (entry positions read), query_len (at least 2), the row array
// (query_len pointers; word col + i of row k has bit j set when token i of entry j matches query
// position k), and four work arrays help0..help3 of at least max(query_len, longest entry)
// words each, allocated in one piece (help1 directly behind help0, and so on). A kernel uses the
// first `num_help` of them; their contents on entry are ignored (except by the scan kernels).
// An empty query (query_len 0) reads no row and still writes a defined result: value 0 for
// every entry (1 for edit_bisequence), and edit_distance's last row is the top border.
//
// Result r: r >= 0, the value of entry j is the number of words help0[0..r-1] with bit j set;
// r < 0, that number over help0[0..-r-1] minus the same over help1[0..-r-1]. The value is the
// match length that the mode's model turns into a quality.

#include <cstdint>

#include "kernel/tera/score/tera_eval.h"

// Nothing throws; modes without a kernel and malformed patterns fail by value.
class TeraTableau {
 public:
  using Kernel = int (*)(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Kernel of `mode`, the transposition form when the recall `options` have
  // TeraEval::TRANSPOSE. Stores it in *kernel and returns the number of work arrays it needs;
  // -1 (and *kernel untouched) for a mode without a kernel (EXACT, SUBWORD, SCAN, any number
  // outside the modes).
  [[nodiscard]] static int select_edit_tableau(TeraEval::Mode mode, int options, Kernel* kernel);

  // Distance tables. Steps of a border are word pairs: help0 (or help2) bit j set means the
  // distance falls by 1 for entry j, help1 (or help3) that it rises by 1.

  // Standard table; help0/help1: last-column steps (one pair per query row), help2/help3:
  // last-row steps (one pair per entry position). Returns -query_len; value len - distance.
  static int edit_distance(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_distance_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                 uint64_t* help3);
  // Free left column (the entry against any suffix of the query); last-column steps in
  // help0/help1. Returns -query_len; value len minus the best suffix distance.
  static int _edit_close(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int _edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Whole-word distance, reported on the shorter border. Returns -min(len, query_len); value
  // max(len, query_len) - distance.
  static int edit_leven(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_leven_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // The left-column steps are read from help0/help1 (one pair per row) and replaced by the
  // last-column steps, so consecutive calls continue one table over groups of query rows.
  static int edit_scan(int col, int len, int query_len, const uint64_t* const* module,
                       uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_scan_trans(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Anchored kernels. L = (3 s + 1) / 2 bounds the positions of the other string that the
  // one-sided kernels look at (s the anchored length). Record marks: help0[i] bit j set when
  // the running value of entry j reaches a new best at step i.

  // Query against the best prefix of the entry's first L tokens (s = query_len); record marks.
  static int edit_prefix(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_prefix_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Query against the best suffix of the entry's last L tokens; last-row steps.
  static int edit_suffix(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_suffix_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Query against the best factor of the entry; record marks.
  static int edit_factor(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_factor_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best prefix of the query's first L positions (s = len); record marks.
  static int edit_extend(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_extend_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best suffix of the query's last L positions; last-column steps.
  static int edit_close(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_close_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry against the best factor of the query; record marks.
  static int edit_cover(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_cover_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // The longer string holds the shorter: prefix / suffix / factor when len > query_len, else
  // extend / close / cover.
  static int edit_front(int col, int len, int query_len, const uint64_t* const* module,
                        uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_front_trans(int col, int len, int query_len, const uint64_t* const* module,
                              uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_back(int col, int len, int query_len, const uint64_t* const* module,
                       uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_back_trans(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_mid(int col, int len, int query_len, const uint64_t* const* module,
                      uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_mid_trans(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // A quick bound ahead of edit_leven and edit_leven_trans: the entries of the block that may
  // lie within `max_dist` edits of the query. Some path of d edits matches every entry position
  // but d with a query position at most d away, and every query position but d likewise with
  // an entry position, so a lane with more than max_dist positions of either side unmatched in
  // those windows is left out. A swap may match one position further back where a query
  // position matches more than one token ("?", sets): for edit_leven_trans with such a query,
  // `trans` widens the windows by it. Never leaves out a lane the table puts within max_dist;
  // all lanes for max_dist >= kMaxReach, none below 0. Only the lanes of `keep` are looked at
  // and kept (those another bound leaves), so that the reads end once none of them is left.
  static constexpr int kMaxReach = 8;
  static uint64_t edit_leven_reach(int col, int len, int query_len, const uint64_t* const* module,
                                   int max_dist, bool trans, uint64_t keep = ~uint64_t{0});
  // The same bound over a group of `lanes` (4 or 8) blocks side by side: word x of block l of
  // row k at rows[k][x * step + l] (step a multiple of lanes; each row aligned to 8 x lanes
  // bytes). Block l's lanes into out[l], of keep[l] only where `keep` is given. Each read
  // prefetches the word `ahead` words past it (a multiple of lanes: where the group a caller
  // reads next has it); -1 for the group four on in lane order (step == lanes), else the
  // word 8 x lanes on.
  static void edit_leven_reach_lanes(int lanes, int len, int query_len, const uint64_t* const* rows,
                                     int64_t step, int max_dist, bool trans, uint64_t* out,
                                     const uint64_t* keep = nullptr, int64_t ahead = -1);

  // A second bound ahead of edit_leven (and of edit_leven_trans where every query position
  // matches one token or none), from token counts alone: a path of d edits pairs up all but
  // d positions of either side, each pair matching (a swap pairs two crosswise), so at most d
  // of the query's positions go unpaired. A position holding token t pairs only with an entry
  // position holding t, so the entry's count of t caps how many of the query's t pair; a
  // position of several tokens ("?", a set) or of none is left out of the count and may pair
  // with anything. Hence d >= (positions of tokens) - sum over t of min(query's t, entry's t)
  // + max(0, len - query_len), as the entry side too has max(len, query_len) - paired
  // positions unpaired. Token t (query count times[i]) of the block: once[i] the lanes with
  // it at least once, twice[i] at least twice (a higher query count is taken as met by two).
  // Sections at .. at + n - 1 (n <= kMaxTally) of one length: token t's words at once[t][s]
  // and twice[t][s]. The lanes the bound keeps within max_dist into out[s - at]; all for
  // max_dist >= kMaxReach, none below 0.
  static constexpr int kMaxTally = 16;
  static void edit_leven_tally(int len, int query_len, int tokens, const int* times,
                               const uint64_t* const* once, const uint64_t* const* twice,
                               int64_t at, int n, int max_dist, uint64_t* out);
  // once and twice of a token's row over a block of len positions.
  static void tally_row(const uint64_t* row, int len, uint64_t* once, uint64_t* twice);

  // Agreement counts, one mark word per position in help0 (r >= 0). These three accept a
  // one-position query and read only the rows and positions they count.

  // Positions i < min(len, query_len) where entry and query agree; r = min(len, query_len).
  static int count_pos(int col, int len, int query_len, const uint64_t* const* module,
                       uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // As count_pos; a position also agrees when it closes a swapped pair.
  static int count_pos_trans(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Query positions whose token stands in the entry one position left, at, or one right;
  // r = min(query_len, len + 1).
  static int count_bipos(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Longest common subsequence: help0[x] is the step of the last LCS row at entry position x;
  // r = len.
  static int edit_sequence(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // The same over the token-and-bigram sequences t0 (t0 t1) t1 (t1 t2) t2 ... of both strings.
  // Writes 2 len words from help0 on (so help1 must lie directly behind help0): the step of
  // token x at x, all ones at len, the step of bigram (x, x+1) at len + 1 + x; r = 2 len, and
  // the value is 1 plus that LCS, 2 query_len for a full match.
  static int edit_bisequence(int col, int len, int query_len, const uint64_t* const* module,
                             uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry positions claimed greedily, query row by row, each row taking the first free
  // position it matches in a bigram context (one of the one or two query tokens before it
  // stands one or two positions earlier; the first two rows and positions need none). help0[x]
  // marks the claimed positions; r = len.
  static int edit_bigrams(int col, int len, int query_len, const uint64_t* const* module,
                          uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);

  // Block kernels: how many tokens of one string continue runs found in the other, with
  // skipped, replaced and moved pieces tolerated. help2 and help3 are work space.

  // Query tokens that count, one mark per query row in help0; r = query_len.
  static int edit_subset(int col, int len, int query_len, const uint64_t* const* module,
                         uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_subset_trans(int col, int len, int query_len, const uint64_t* const* module,
                               uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  // Entry tokens that count in the query, one mark per entry position in help0; r = len.
  static int edit_superset(int col, int len, int query_len, const uint64_t* const* module,
                           uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_superset_trans(int col, int len, int query_len, const uint64_t* const* module,
                                 uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                 uint64_t* help3);
  // The shorter string looked for in the longer: subset when len > query_len, else superset.
  static int edit_blockedit(int col, int len, int query_len, const uint64_t* const* module,
                            uint64_t* help0, uint64_t* help1, uint64_t* help2, uint64_t* help3);
  static int edit_blockedit_trans(int col, int len, int query_len, const uint64_t* const* module,
                                  uint64_t* help0, uint64_t* help1, uint64_t* help2,
                                  uint64_t* help3);

  // Ordered segments: rows[s] (nrows >= 1 of them, one per segment of a pattern cut at "*")
  // has at word col + i the entries for which segment s can stand at index i, i < width.
  // Returns the entries whose rows have set bits at strictly increasing indices. Reads row s
  // only at indices s .. width - nrows + s; writes the width - nrows + 1 words just below
  // `help` (the end of a scratch array). width < nrows gives 0.
  static uint64_t edit_wildcard(int col, int width, int nrows, const uint64_t* const* rows,
                                uint64_t* help);

  // Segment patterns: the query may hold gaps ("*", any run of entry tokens skipped for free)
  // and alternatives ("!": one position standing for the token before it or for the pair of
  // tokens after it). rows holds one row per query token other than "!" and "*"; `segments`
  // groups them: 1 or 2 ordinary positions, -2 an alternative (three rows: the single token,
  // then the pair), -1 a gap, 0 the end. help0/help1 receive the falls/rises of the last cost
  // row per entry position (len words each). A list that starts with 0 returns 0.
  //
  // Whole query against the whole entry: r = -len, value Q minus the cost (Q the number of
  // positions); a trailing gap frees the entry's end.
  static int edit_leven_segment(int col, int len, const uint64_t* const* rows, const int* segments,
                                uint64_t* help0, uint64_t* help1);
  // Against a suffix of the entry (its beginning free); r = -len.
  static int edit_suffix_segment(int col, int len, const uint64_t* const* rows, const int* segments,
                                 uint64_t* help0, uint64_t* help1);
  // Against a prefix of the entry (its end free); r = len, the falls left after cancelling.
  static int edit_prefix_segment(int col, int len, const uint64_t* const* rows, const int* segments,
                                 uint64_t* help0, uint64_t* help1);
  // Against any stretch of the entry; r = len.
  static int edit_factor_segment(int col, int len, const uint64_t* const* rows, const int* segments,
                                 uint64_t* help0, uint64_t* help1);
  // Query positions of a segment pattern (a token string), -1 when it is malformed: "!" or
  // "*" at the start, inside an alternative's two trailing tokens or right after one, or a
  // group without its end.
  [[nodiscard]] static int count_segments(const unsigned char* tokens);

  // Bit-sliced cancellation over n steps of 64 independent lanes: every down step is
  // cancelled against an earlier, still unmatched up step. On return down[i] holds the
  // uncancelled down steps, whose count per lane is the largest rise of the running value
  // (sum of downs minus ups) over any prefix; `up` is consumed (left zero). Never both bits at
  // one step.
  static void cleanse_for_max(int n, uint64_t* up, uint64_t* down);

  // The one-sided limit: (3 n + 1) / 2.
  static constexpr int limit(int n) { return (3 * n + 1) / 2; }
};
