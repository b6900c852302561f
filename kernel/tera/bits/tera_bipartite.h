#pragma once
// Assignment solver (Hungarian method) on an integer cost matrix of R rows and N >= R columns:
// every row gets a distinct column so that the sum of the chosen costs is smallest. Ties are
// broken by fixed scan orders, so equal inputs always give the same assignment.
//
//   int total = tera_bipartite_match(rows, cols, costs, mates);  // mates[i]: column of row i
//
// Costs come as row pointers of ints or as one block of bytes; every scan path (portable,
// AVX2, AVX-512) gives the same assignment.

#include <cstdint>
#include <vector>

// Nothing throws but allocation.
class TeraBipartite {
 public:
  // One per row.
  struct Hor {
    Hor* next;             // next row of the work queue, null at its end
    int dual;              // u
    int matched;           // assigned column, -1 while unassigned
    const int* costs;      // the row's N costs (null when given as bytes)
    const uint8_t* bytes;  // the same less base_, when the spread fits a byte
  };
  static constexpr int kInfinite = 2147483647;

  // Binds the matrix (read, never written) and sets up the records; does not solve.
  TeraBipartite(int** costs, int rows, int cols);
  // The same over byte costs, row after row (rows x cols bytes at `costs`).
  TeraBipartite(const uint8_t* costs, int rows, int cols);
  ~TeraBipartite() = default;
  TeraBipartite(const TeraBipartite&) = delete;
  TeraBipartite& operator=(const TeraBipartite&) = delete;

  // Runs every phase until each row is assigned; needs rows <= cols.
  void solve();
  // Greedy start; the number of rows left unassigned (queued).
  int init();
  // One pass over the queue; 1 when it assigned one more row.
  int search();
  // One dual update; 1 when it assigned one more row.
  int empty_cell();
  // Gives column j to `hor` and flips the alternating path behind it.
  void success(Hor* hor, int j);
  // Prepares the next phase: queue of the unassigned rows, slacks infinite.
  void reinit();
  // Total cost of the current assignment (every row assigned); mates[i] gets row i's column.
  int get_matching(int* mates) const;
  // Writes the matrix and the assignment to standard output.
  void print() const;
  // 0 when the duals prove the assignment optimal, else -1.
  [[nodiscard]] int prove() const;

  // The vector unit of the row scans: the widest the processor has; every path gives the same
  // assignment.
  enum class Path { portable, avx2, avx512 };
  static Path supported_path();
  // Test hook: every solver scans with `p` (at most the supported path) from now on; returns
  // the path before.
  static Path force_path(Path p);

 private:
  void enqueue(Hor* hor);
  static Path current_path();
  // Reduced cost of (row, column); 64 bits so extreme costs cannot overflow.
  static constexpr int kInTree = INT32_MIN;
  static int wrap_sub(int a, int b) {
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  int64_t reduced(const Hor* hor, int j) const {
    return int64_t{cost(hor, j)} + dual_[j] - hor->dual;
  }
  int cost(const Hor* hor, int j) const {
    return hor->bytes ? int{hor->bytes[j]} + base_ : hor->costs[j];
  }
  template <class Cost>
  int steps(Hor* hor, const Cost* costs, int64_t row_dual, int from, int j);
  // Column j after row `hor` reached it with reduced cost d below its slack; 1 on success.
  int reach(Hor* hor, int j, int64_t d);
  // Column j reached at no slack: a free column ends the phase (1), a matched one brings its
  // row into the tree (0).
  int take_tight(Hor* hor, int j);
  // The columns where the row's reduced cost is 0 (or below), lowest first, built once per
  // setting of the duals.
  const int* tight_columns(Hor* hor, int* count);
  // The scan of one row of a phase that has not needed the slacks yet: only its tight
  // columns; 1 when it assigned one more row.
  int scan_tight(Hor* hor);
  // Sets the slacks of the open columns as the full scans of the phase's rows, in their queue
  // order, would have left them.
  void settle_slacks();
  // Their AVX-512 parts over the full blocks of sixteen columns: the list's length (first
  // column left in *end), and the first column left.
  int tight_wide512(Hor* hor, int* out, int* end);
  int settle_wide512(Hor* hor);
  // The scan of one row; 1 when it assigned one more row.
  int scan_scalar(Hor* hor);
  int scan_wide(Hor* hor);
  int scan_wide512(Hor* hor);
  // The scalar steps over columns j .. from-1, top down, as scan_scalar; 1 on success.
  int scan_steps(Hor* hor, int from, int j);
  // Whether every reduced cost fits 32-bit lanes: |u| stays below the largest cost magnitude
  // plus the dual steps so far, and 0 <= v below the steps.
  bool narrow() const { return init_done_ && max_cost_ + raised_ < (int64_t{1} << 29); }

  int rows_;
  int cols_;
  // The columns as parallel arrays, so a row scan reads only costs, duals and slacks.
  std::vector<int> dual_;   // v: starts at 0, only grows
  std::vector<int> slack_;  // smallest reduced cost from a tree row; 0 marks a tree column
  // slack - v outside the tree, kInTree in it: a row lowers the slack exactly where its
  // cost - u is below this, one comparison in the vector scans. Wraps once the scans are off.
  std::vector<int> room_;
  std::vector<int> slack_row_;  // row that realises the slack
  std::vector<Hor*> matched_;   // assigned row, null while free
  std::vector<Hor*> tree_row_;  // row through which the column entered the search tree
  std::vector<Hor> hor_;
  std::vector<int> waiting_;  // rows init() left unassigned, ascending, less those assigned since
  // Costs less base_ as bytes, row after row: a wide scan reads a quarter of the memory, and a
  // matrix of a few hundred rows stays in the core's cache. Empty when the spread is wider.
  std::vector<uint8_t> bytes_;
  int base_ = 0;
  Hor* head_ = nullptr;
  Hor* tail_ = nullptr;
  // Last queued row whose scan finished in this phase; later passes start after it.
  Hor* scanned_ = nullptr;
  bool init_done_ = false;
  // Most phases grow their tree over tight columns alone and end with a free one, the duals
  // untouched: such a phase reads each row's list of tight columns and leaves the slacks,
  // which only a dual step needs, to settle_slacks() once the lists run dry. The portable path
  // keeps the full scans.
  bool lazy_ = false;
  // The lists take up to one int a cell: only matrices of at most 2^22 cells use them.
  bool lazy_fits() const {
    return current_path() != Path::portable && int64_t{rows_} * cols_ <= (int64_t{1} << 22);
  }
  std::vector<int> tight_;       // the lists, one after another
  std::vector<int> tight_at_;    // per row: its list's start in tight_, -1 while not built
  std::vector<int> tight_size_;  // per row: its list's length
  std::vector<int> touched_;     // columns a lazy phase put in the tree
  int64_t max_cost_ = 0;         // largest |cost|, known after init()
  int64_t raised_ = 0;           // sum of the dual steps
};

// Smallest total cost of assigning the rows of `costs` (rows x cols, row pointers) to distinct
// columns; mates, when not null, receives each row's column. 0 for an empty matrix and -1 when
// cols < rows, mates untouched in both cases. A negative row count, a null matrix, or costs
// spread over 2^30 or more are reported as errors and give -1.
[[nodiscard]] int tera_bipartite_match(int rows, int cols, int** costs, int* mates);
// The same over byte costs, row after row (rows x cols bytes), which need no copy to scan wide.
[[nodiscard]] int tera_bipartite_match_bytes(int rows, int cols, const uint8_t* costs, int* mates);
