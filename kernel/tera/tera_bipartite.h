#pragma once
// Assignment solver (Hungarian method) on an integer cost matrix of R rows and N >= R columns:
// every row gets a distinct column so that the sum of the chosen costs is smallest. Ties are
// broken by fixed scan orders, so equal inputs always give the same assignment.
//
//   int total = tera_bipartite_match(rows, cols, costs, mates);  // mates[i]: column of row i

#include <cstdint>

class TeraBipartite {
 public:
  struct Ver;
  // One per row.
  struct Hor {
    Hor* next;         // next row of the work queue, null at its end
    int dual;          // u
    const int* costs;  // the row's N costs
    Ver* matched;      // assigned column, null while unassigned
  };
  // One per column.
  struct Ver {
    int index;       // column number
    int dual;        // v: starts at 0, only grows
    int slack;       // smallest reduced cost from a tree row; 0 marks a tree column
    Hor* matched;    // assigned row, null while free
    Hor* tree_row;   // row through which the column entered the search tree
    Hor* slack_row;  // row that realises the slack
  };
  static constexpr int kInfinite = 2147483647;

  // Binds the matrix (read, never written) and sets up the records; does not solve.
  TeraBipartite(int** costs, int rows, int cols);
  ~TeraBipartite();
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
  // Gives `ver` to `hor` and flips the alternating path behind it.
  void success(Hor* hor, Ver* ver);
  // Prepares the next phase: queue of the unassigned rows, slacks infinite.
  void reinit();
  // Total cost of the current assignment (every row assigned); mates[i] gets row i's column.
  int get_matching(int* mates) const;
  // Writes the matrix and the assignment to standard output.
  void print() const;
  // 0 when the duals prove the assignment optimal, else -1.
  int prove() const;

 private:
  void enqueue(Hor* hor);
  // Reduced cost of (row, column); 64 bits so extreme costs cannot overflow.
  int64_t reduced(const Hor* hor, const Ver* ver) const {
    return int64_t{hor->costs[ver->index]} + ver->dual - hor->dual;
  }

  int rows_;
  int cols_;
  Ver* ver_;
  Hor* hor_;
  Hor* head_ = nullptr;
  Hor* tail_ = nullptr;
  // Last queued row whose scan finished in this phase; later passes start after it.
  Hor* scanned_ = nullptr;
};

// Smallest total cost of assigning the rows of `costs` (rows x cols, row pointers) to distinct
// columns; mates, when not null, receives each row's column. 0 for an empty matrix and -1 when
// cols < rows, mates untouched in both cases. A negative row count, a null matrix, or costs
// spread over 2^30 or more are reported as errors and give -1.
int tera_bipartite_match(int rows, int cols, int** costs, int* mates);
