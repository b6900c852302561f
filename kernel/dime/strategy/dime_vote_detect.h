#pragma once
// How VOTE detection moves the findings of sub-methods that were asked with transformed text
// back onto the words of the query as typed. Row i of the matrix belongs to sub-method i and
// holds, per query word (column), the inclusive range of character positions that word takes
// in the text sub-method i was asked with; the last row holds the query's own ranges. A row
// without a transform shares the query's row.
//
//   CharacterIntervalMatrix m(n + 1, &query_graph);    // last row from the query's nodes
//   m.add_interval(0, 0, 0, 4);                        // word 0 is "mayr " in row 0
//   int column = m.get_interval_column(0, 5);          // 1: the second word
//
// Then the edges of all sub-methods' graphs are grouped by the span of words they cover: the
// key of an edge from column e to column l is e * N + l (N the query's nodes), and each key
// gathers one result per sub-method (two edges of one sub-method over one span merged by
// candidate string).

#include <cstdint>
#include <memory>
#include <vector>

class TeraResult;
class TeraScanGraph;

// Nothing throws but allocation; failures come back by value.
class CharacterIntervalMatrix {
 public:
  struct Interval {
    int32_t start = -1;
    int32_t end = -2;  // empty until set
  };

  // `rows` rows over the words of `graph` (its nodes - 1); the last row holds for word j the
  // positions from node j's to node j + 1's minus 1.
  CharacterIntervalMatrix(int rows, const TeraScanGraph* graph);

  // Sets word `column` of `row` to [start, end]; ignored outside the matrix.
  void add_interval(int row, int column, int start, int end);
  // `target` uses the array of `source` from now on.
  void share_row(int source, int target);
  // The column of `position` in `row`: the number of columns beyond the row's last end, the
  // first column whose interval holds it, else -1.
  [[nodiscard]] int get_interval_column(int row, int position) const;
  // The row's interval of a column (empty for a row never written).
  Interval get(int row, int column) const;

  int num_rows() const { return static_cast<int>(rows_.size()); }
  int num_columns() const { return columns_; }

 private:
  std::vector<Interval>* row(int r);

  int columns_ = 0;
  // Row arrays, made on first write; shared rows point at another row's array.
  std::vector<std::shared_ptr<std::vector<Interval>>> rows_;
};

// One detected span of the query: the result of every sub-method that found it.
// Nothing throws but allocation; failures come back by value.
struct ResultCluster {
  explicit ResultCluster(int n) : results(static_cast<size_t>(n), nullptr) {}
  ~ResultCluster();
  ResultCluster(const ResultCluster&) = delete;
  ResultCluster& operator=(const ResultCluster&) = delete;
  ResultCluster(ResultCluster&& other) noexcept;

  // Takes over `result`: an empty slot i keeps it, else it is merged into the slot's result by
  // candidate string and deleted. 0, or -1 for a null result or a failed merge.
  [[nodiscard]] int add_result(TeraResult* result, int index);
  // Hands the slots over (the cluster keeps none).
  std::vector<TeraResult*> release();

  std::vector<TeraResult*> results;
  int start = 0;
  int end = 0;
  bool artificial = false;
};

// The clusters of the sub-methods' graphs (null entries skipped, their edge results detached)
// over the matrix's columns, in order of their first edge, into `clusters`; spans that do not
// map onto the query's words (a start or end outside every interval, an empty span) are
// dropped. 0, or -1 after an error line when one sub-method's results of a span cannot merge
// (entry ids would join record ids); every result is then freed or in a cluster all the same.
[[nodiscard]] int dime_vote_collect_results(int num_nodes,
                                            const std::vector<TeraScanGraph*>& graphs,
                                            const CharacterIntervalMatrix& matrix,
                                            std::vector<ResultCluster>* clusters);
