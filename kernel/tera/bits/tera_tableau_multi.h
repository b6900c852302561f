#pragma once
// Several blocks of one length through one edit kernel at once. The word index keeps the
// blocks of one entry length side by side in its rows (block b from word col + b * len on), and
// every cell operation of the distance tables is lane-wise without carries, so 4 blocks (AVX2)
// or 8 (AVX-512) go through one vector instruction where the processor has it. The result of
// every block is bit for bit what the one-block kernel leaves.
//
//   TeraTableauMulti multi;                       // one per thread: it owns scratch space
//   int r = multi.run(kernel, n, col, len, query_len, rows, help, stride);
//   for (int b = 0; b < n; ++b) {
//     uint64_t* h0 = help + 4 * b * stride;       // block b's work arrays 0..3
//     r < 0 ? proc.diff_array(column + b, -r, h0, h0 + stride, 0)
//           : proc.add_array(column + b, r, h0);
//   }
//
// The path: the widest vector unit the processor and the system support, lowered by the
// environment setting PL_TABLEAU_SIMD ("portable", "avx2", "avx512", read once per process)
// and, for tests, by `force_path`. A caller reads `setting()` where its recall starts and hands
// it to `use`, so the runs never look at the process state. Kernels without a vector form run
// block by block.
//
// Rows may also come already in lane order (TeraLaneRows, e.g. from a TeraLaneForm): a vector
// run then reads them in place instead of interleaving its blocks' words first.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/tera/bits/tera_tableau.h"

// Rows of a multi-block call already in lane order. Group g of `lanes` consecutive blocks holds
// word x of lane l at rows[k][(g * len + x) * lanes + l] (len: the call's block length), each
// row aligned to 8 x lanes bytes; the call's block b is lane first_lane + b counted from group 0. A
// null row is taken from the call's own rows and interleaved. Used only by runs on the path of
// `lanes` blocks.
struct TeraLaneRows {
  int lanes = 0;
  const uint64_t* const* rows = nullptr;  // one per row of the call (query_len)
  int first_lane = 0;
};

// Counter columns that run_sums stores its values in (TeraProc::columns makes them): level k of
// column col + b gets level k of block b's value; a value past the top level sets every level,
// and `overflowed` is set when that happens to a lane of the counter (below `last_lanes` in the
// last column).
struct TeraColumns {
  uint64_t* const* levels = nullptr;
  int num_levels = 0;
  int col = 0;
  int last_col = -1;
  uint64_t last_lanes = ~uint64_t{0};
  bool overflowed = false;
};

// Nothing throws but allocation; a missing kernel or short arrays fail by value.
class TeraTableauMulti {
 public:
  enum class Path { kPortable = 0, kAvx2 = 1, kAvx512 = 2 };

  TeraTableauMulti();
  ~TeraTableauMulti();
  TeraTableauMulti(const TeraTableauMulti&) = delete;
  TeraTableauMulti& operator=(const TeraTableauMulti&) = delete;

  // Compares the query with `n` blocks of entries of `len` positions, block b starting at word
  // col + b * len of every row. Block b's work arrays are help + (4 b + k) * stride, k = 0..3,
  // stride at least max(query_len, len) + 1 words. Returns what the kernel returns (it depends
  // on len and query_len only) and leaves in every block's arrays 0 and 1 the words that
  // result reads, as kernel(col + b * len, ...) does. -1 without a kernel or for n < 1 or a
  // stride that is too short.
  [[nodiscard]] int run(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
                        const uint64_t* const* rows, uint64_t* help, int stride,
                        const TeraLaneRows* lane = nullptr);

  // As `run`, but leaves in each block's array 0 the value its counter column gets: the per-lane
  // sum of array 0's r words for r >= 0, else max(0, sum of array 0 - sum of array 1) over -r
  // words, bit-sliced (word k holds bit k of every lane) in *width words, for
  // TeraProc::set_column; what add_array and diff_array(.., 0) would store. Vector runs sum
  // before the words leave lane order, so only the value is split back to the blocks.
  // With `lane`, vector runs read the rows it has in lane order (runs then go group by group
  // of its blocks); the values are the same. With `columns`, the values go straight into those
  // counter columns instead (vector runs store them while still in lane order), and the
  // blocks' arrays hold nothing defined.
  int run_sums(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
               const uint64_t* const* rows, uint64_t* help, int stride, int* width,
               const TeraLaneRows* lane = nullptr, TeraColumns* columns = nullptr);

  // The path this object's runs take: `setting()` when it was made, until `use` (at most the
  // supported path).
  void use(Path p);
  Path used() const { return path_; }

  // Whether `kernel` runs on vectors (on a path other than the portable one).
  static bool vectorised(TeraTableau::Kernel kernel);
  // The path a recall starting now takes: the widest the processor supports, unless lowered
  // by PL_TABLEAU_SIMD or force_path.
  static Path setting();
  static Path path() { return setting(); }
  // The widest path the processor and the system support.
  static Path supported();
  // The path a PL_TABLEAU_SIMD value asks for ("portable", "avx2", "avx512"; null or another
  // value: the supported path), never wider than the supported one.
  static Path path_for_setting(const char* value);
  // Test hook: `setting()` gives `p` (at most the supported path) from now on; returns the path
  // before.
  static Path force_path(Path p);
  // Blocks per vector of a path: 1, 4 or 8.
  static int lanes(Path p);
  static const char* path_name(Path p);

 private:
  uint64_t* scratch(int64_t words);
  int run_blocks(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
                 const uint64_t* const* rows, uint64_t* help, int stride, bool sums,
                 const TeraLaneRows* lane, const TeraColumns* columns);

  Path path_;
  std::unique_ptr<uint64_t[]> store_;
  int64_t capacity_ = 0;
  std::vector<int> slots_;                  // the distinct rows of a call, TeraMultiJob::slot
  std::vector<const uint64_t*> slot_rows_;  // the rows slots_ was found for
  std::vector<uint64_t> any_;               // per block, TeraMultiJob::any
  std::vector<char> summed_;                // per block of run_sums: a vector run left its value
  std::vector<int> lane_slots_;             // TeraMultiJob::slot of a call with rows in lane order
  std::vector<const uint64_t*> lane_slot_rows_;  // the rows lane_slots_ was found for
  std::vector<const uint64_t*> lane_at_;         // its rows' words of one group
};
