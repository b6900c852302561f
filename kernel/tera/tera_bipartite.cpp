// Hungarian method with per-column slacks, so a dual step needs no scan of the matrix.

#include "kernel/tera/tera_bipartite.h"

#include <cstdio>
#include <type_traits>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_tracer.h"

static_assert(std::is_trivially_copyable_v<TeraBipartite::Hor>);
static_assert(std::is_trivially_copyable_v<TeraBipartite::Ver>);

TeraBipartite::TeraBipartite(int** costs, int rows, int cols) : rows_(rows), cols_(cols) {
  ver_ = static_cast<Ver*>(ace_alloc(sizeof(Ver) * static_cast<unsigned long>(cols), 0));
  hor_ = static_cast<Hor*>(ace_alloc(sizeof(Hor) * static_cast<unsigned long>(rows), 0));
  for (int j = 0; j < cols; ++j) {
    ver_[j].index = j;
    ver_[j].slack = kInfinite;
  }
  for (int i = 0; i < rows; ++i) hor_[i].costs = costs[i];
}

TeraBipartite::~TeraBipartite() {
  ace_delete(ver_);
  ace_delete(hor_);
}

void TeraBipartite::enqueue(Hor* hor) {
  hor->next = nullptr;
  if (tail_)
    tail_->next = hor;
  else
    head_ = hor;
  tail_ = hor;
}

int TeraBipartite::init() {
  int waiting = 0;
  for (int i = 0; i < rows_; ++i) {
    Hor* hor = &hor_[i];
    // Column 0 when it holds the minimum, else the highest-numbered column holding it.
    int best = 0;
    int low = hor->costs[0];
    for (int j = cols_ - 1; j >= 1; --j) {
      if (hor->costs[j] < low) {
        low = hor->costs[j];
        best = j;
      }
    }
    hor->dual = low;
    Ver* ver = &ver_[best];
    if (ver->matched == nullptr) {
      hor->matched = ver;
      ver->matched = hor;
    } else {
      enqueue(hor);
      ++waiting;
    }
  }
  return waiting;
}

int TeraBipartite::search() {
  // A row scanned earlier in the phase cannot lower a slack again: a dual step lowers its
  // reduced costs of the open columns exactly as much as their slacks. So a pass starts at the
  // first row not yet scanned.
  // Column j's record is ver_[j] (index j): the scan reads the row's costs directly, with the
  // row's fields held in locals the column writes cannot alias.
  Ver* const vers = ver_;
  for (Hor* hor = scanned_ ? scanned_->next : head_; hor != nullptr; hor = hor->next) {
    const int* const costs = hor->costs;
    const int64_t row_dual = hor->dual;
    for (int j = cols_ - 1; j >= 0; --j) {
      Ver* ver = &vers[j];
      const int slack = ver->slack;
      if (slack == 0) continue;
      const int64_t d = int64_t{costs[j]} + ver->dual - row_dual;
      if (d >= slack) continue;
      if (d > 0) {
        ver->slack = static_cast<int>(d);
        ver->slack_row = hor;
      } else if (ver->matched == nullptr) {
        success(hor, ver);
        return 1;
      } else {
        ver->slack = 0;
        ver->tree_row = hor;
        enqueue(ver->matched);
      }
    }
    scanned_ = hor;
  }
  return 0;
}

int TeraBipartite::empty_cell() {
  int delta = kInfinite;
  for (int j = 0; j < cols_; ++j)
    if (ver_[j].slack > 0 && ver_[j].slack < delta) delta = ver_[j].slack;
  for (Hor* hor = head_; hor != nullptr; hor = hor->next) hor->dual += delta;
  for (int j = cols_ - 1; j >= 0; --j) {
    Ver* ver = &ver_[j];
    if (ver->slack == 0) {
      ver->dual += delta;
      continue;
    }
    ver->slack -= delta;
    if (ver->slack != 0) continue;
    if (ver->matched == nullptr) {
      // The tree columns not yet visited keep their reduced costs at 0 too.
      for (int k = j - 1; k >= 0; --k)
        if (ver_[k].slack == 0) ver_[k].dual += delta;
      success(ver->slack_row, ver);
      return 1;
    }
    ver->tree_row = ver->slack_row;
    enqueue(ver->matched);
  }
  return 0;
}

void TeraBipartite::success(Hor* hor, Ver* ver) {
  while (true) {
    Ver* previous = hor->matched;
    hor->matched = ver;
    ver->matched = hor;
    if (previous == nullptr) return;
    ver = previous;
    hor = previous->tree_row;
  }
}

void TeraBipartite::reinit() {
  head_ = tail_ = scanned_ = nullptr;
  for (int i = 0; i < rows_; ++i)
    if (hor_[i].matched == nullptr) enqueue(&hor_[i]);
  for (int j = 0; j < cols_; ++j) {
    ver_[j].slack = kInfinite;
    ver_[j].tree_row = nullptr;
  }
}

void TeraBipartite::solve() {
  int left = init();
  while (left > 0) {
    while (!search() && !empty_cell()) {
    }
    if (--left > 0) reinit();
  }
}

int TeraBipartite::get_matching(int* mates) const {
  int64_t total = 0;
  for (int i = 0; i < rows_; ++i) {
    int j = hor_[i].matched->index;
    if (mates) mates[i] = j;
    total += hor_[i].costs[j];
  }
  return static_cast<int>(total);
}

void TeraBipartite::print() const {
  std::printf("Cost Matrix:\n");
  for (int i = 0; i < rows_; ++i) {
    for (int j = 0; j < cols_; ++j) std::printf("%3i ", hor_[i].costs[j]);
    std::printf("\n");
  }
  std::printf("Optimal Matching:\n");
  for (int i = 0; i < rows_; ++i) {
    if (hor_[i].matched)
      std::printf(" (%d,%d)\n", i, hor_[i].matched->index);
    else
      std::printf(" (%d,-)\n", i);
  }
  std::fflush(stdout);
}

int TeraBipartite::prove() const {
  for (int i = 0; i < rows_; ++i) {
    if (hor_[i].matched == nullptr || reduced(&hor_[i], hor_[i].matched) != 0) return -1;
    for (int j = 0; j < cols_; ++j)
      if (reduced(&hor_[i], &ver_[j]) < 0) return -1;
  }
  int raised = 0;
  for (int j = 0; j < cols_; ++j)
    if (ver_[j].dual != 0) ++raised;
  return raised <= rows_ ? 0 : -1;
}

// Duals and slacks are 32-bit: a spread of costs of 2^30 or more could overflow them.
static bool spread_fits(int rows, int cols, int** costs) {
  int64_t low = costs[0][0], high = costs[0][0];
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      if (costs[i][j] < low) low = costs[i][j];
      if (costs[i][j] > high) high = costs[i][j];
    }
  return high - low < (int64_t{1} << 30);
}

int tera_bipartite_match(int rows, int cols, int** costs, int* mates) {
  if (rows == 0 || cols == 0) return 0;
  if (cols < rows) return -1;
  if (rows < 0 || costs == nullptr) return ACE_ERROR("rows < 0 || costs == nullptr", rows, -1);
  if (!spread_fits(rows, cols, costs)) return ACE_ERROR("spread_fits(rows, cols, costs)", 0, -1);
  TeraBipartite solver(costs, rows, cols);
  solver.solve();
  int total = solver.get_matching(mates);
  ACE_TRACE(print_matching, "BIPARTITE_PRINT");
  if (print_matching) solver.print();
  return total;
}
