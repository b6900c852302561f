// Hungarian method with per-column slacks, so a dual step needs no scan of the matrix.

#include "kernel/tera/bits/tera_bipartite.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PL_BIPARTITE_AVX2 1
#else
#define PL_BIPARTITE_AVX2 0
#endif

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

static_assert(std::is_trivially_copyable_v<TeraBipartite::Hor>);

TeraBipartite::TeraBipartite(int** costs, int rows, int cols)
    : rows_(rows),
      cols_(cols),
      dual_(static_cast<size_t>(cols), 0),
      slack_(static_cast<size_t>(cols), kInfinite),
      room_(static_cast<size_t>(cols), kInfinite),
      slack_row_(static_cast<size_t>(cols), 0),
      matched_(static_cast<size_t>(cols), nullptr),
      tree_row_(static_cast<size_t>(cols), nullptr),
      hor_(static_cast<size_t>(rows), Hor{nullptr, 0, -1, nullptr, nullptr}) {
  for (int i = 0; i < rows; ++i) hor_[i].costs = costs[i];
}

TeraBipartite::TeraBipartite(const uint8_t* costs, int rows, int cols)
    : TeraBipartite(static_cast<int**>(nullptr), 0, cols) {
  rows_ = rows;
  hor_.assign(static_cast<size_t>(rows), Hor{nullptr, 0, -1, nullptr, nullptr});
  for (int i = 0; i < rows; ++i) hor_[i].bytes = costs + static_cast<size_t>(i) * cols;
}

void TeraBipartite::enqueue(Hor* hor) {
  hor->next = nullptr;
  if (tail_)
    tail_->next = hor;
  else
    head_ = hor;
  tail_ = hor;
}

// A row's smallest and largest cost and the column init() gives it: column 0 when it holds the
// minimum, else the highest-numbered column holding it. Two plain passes the compiler vectorises.
template <class Cost>
static int row_start(const Cost* costs, int cols, int* low, int64_t* high) {
  Cost lo = costs[0], hi = costs[0];
  for (int j = 1; j < cols; ++j) {
    lo = costs[j] < lo ? costs[j] : lo;
    hi = costs[j] > hi ? costs[j] : hi;
  }
  *low = lo;
  *high = hi;
  if (costs[0] == lo) return 0;
  int j = cols - 1;
  while (costs[j] != lo) --j;
  return j;
}

int TeraBipartite::init() {
  int waiting = 0;
  int64_t largest = 0;
  int64_t lowest = INT32_MAX, highest = INT32_MIN;
  waiting_.clear();
  for (int i = 0; i < rows_; ++i) {
    Hor* hor = &hor_[i];
    int low;
    int64_t high;
    const int best = hor->bytes ? row_start(hor->bytes, cols_, &low, &high)
                                : row_start(hor->costs, cols_, &low, &high);
    if (hor->bytes) {
      low += base_;
      high += base_;
    }
    largest = std::max({largest, high, -int64_t{low}});
    lowest = std::min(lowest, int64_t{low});
    highest = std::max(highest, high);
    hor->dual = low;
    if (matched_[best] == nullptr) {
      hor->matched = best;
      matched_[best] = hor;
    } else {
      enqueue(hor);
      waiting_.push_back(i);
      ++waiting;
    }
  }
  max_cost_ = largest;
  init_done_ = true;
  tight_at_.assign(static_cast<size_t>(rows_), -1);
  tight_size_.assign(static_cast<size_t>(rows_), 0);
  tight_.clear();
  touched_.clear();
  if (waiting > 0 && rows_ > 0 && !hor_[0].bytes && highest - lowest < 256 &&
      current_path() != Path::portable) {
    base_ = static_cast<int>(lowest);
    bytes_.resize(static_cast<size_t>(rows_) * cols_);
    for (int i = 0; i < rows_; ++i) {
      uint8_t* out = bytes_.data() + static_cast<size_t>(i) * cols_;
      const int* in = hor_[i].costs;
      for (int j = 0; j < cols_; ++j) out[j] = static_cast<uint8_t>(in[j] - base_);
      hor_[i].bytes = out;
    }
  }
  lazy_ = lazy_fits();
  return waiting;
}

int TeraBipartite::reach(Hor* hor, int j, int64_t d) {
  if (d > 0) {
    slack_[j] = static_cast<int>(d);
    room_[j] = wrap_sub(slack_[j], dual_[j]);
    slack_row_[j] = static_cast<int>(hor - hor_.data());
    return 0;
  }
  return take_tight(hor, j);
}

int TeraBipartite::take_tight(Hor* hor, int j) {
  if (matched_[j] == nullptr) {
    success(hor, j);
    return 1;
  }
  slack_[j] = 0;
  room_[j] = kInTree;
  tree_row_[j] = hor;
  enqueue(matched_[j]);
  return 0;
}

template <class Cost>
int TeraBipartite::steps(Hor* hor, const Cost* costs, int64_t row_dual, int from, int j) {
  for (int k = from - 1; k >= j; --k) {
    const int slack = slack_[k];
    if (slack == 0) continue;
    const int64_t d = int64_t{costs[k]} + dual_[k] - row_dual;
    if (d < slack && reach(hor, k, d)) return 1;
  }
  return 0;
}

int TeraBipartite::scan_steps(Hor* hor, int from, int j) {
  // The row's fields are held in locals the column writes cannot alias.
  if (hor->bytes) return steps(hor, hor->bytes, int64_t{hor->dual} - base_, from, j);
  return steps(hor, hor->costs, hor->dual, from, j);
}

int TeraBipartite::scan_scalar(Hor* hor) {
  return scan_steps(hor, cols_, 0);
}

// Writes the list, lowest column first, to `out` (room for cols - from columns) from column
// `from` on; its length.
template <class Cost>
static int tight_of(const Cost* costs, const int* dual, int64_t row_dual, int from, int cols,
                    int* out) {
  int n = 0;
  for (int j = from; j < cols; ++j)
    if (int64_t{costs[j]} + dual[j] - row_dual <= 0) out[n++] = j;
  return n;
}

// One row's part of settle_slacks().
template <class Cost>
static void lower_slacks(const Cost* costs, const int* dual, int64_t row_dual, int cols, int row,
                         int* slack, int* room, int* slack_row) {
  for (int j = 0; j < cols; ++j) {
    const int64_t d = int64_t{costs[j]} + dual[j] - row_dual;
    if (slack[j] != 0 && d < slack[j]) {
      slack[j] = static_cast<int>(d);
      room[j] = static_cast<int>(static_cast<uint32_t>(d) - static_cast<uint32_t>(dual[j]));
      slack_row[j] = row;
    }
  }
}

const int* TeraBipartite::tight_columns(Hor* hor, int* count) {
  const size_t i = static_cast<size_t>(hor - hor_.data());
  if (tight_at_[i] < 0) {
    const size_t at = tight_.size();
    tight_.resize(at + static_cast<size_t>(cols_));
    int* out = &tight_[at];
    int n = 0, j = 0;
    if (narrow() && current_path() == Path::avx512) {
      n = tight_wide512(hor, out, &j);
    }
    n += hor->bytes
             ? tight_of(hor->bytes, dual_.data(), int64_t{hor->dual} - base_, j, cols_, out + n)
             : tight_of(hor->costs, dual_.data(), hor->dual, j, cols_, out + n);
    tight_.resize(at + static_cast<size_t>(n));
    tight_at_[i] = static_cast<int>(at);
    tight_size_[i] = n;
  }
  *count = tight_size_[i];
  return tight_.data() + tight_at_[i];
}

int TeraBipartite::scan_tight(Hor* hor) {
  int n = 0;
  const int* list = tight_columns(hor, &n);
  // Top down, as the full scans reach them.
  for (int k = n - 1; k >= 0; --k) {
    const int j = list[k];
    if (slack_[j] == 0) continue;
    if (take_tight(hor, j)) return 1;
    touched_.push_back(j);
  }
  return 0;
}

void TeraBipartite::settle_slacks() {
  // Open columns are above every tree row's reduced cost 0: the first row in queue order with
  // the smallest one holds the slack, as the scans would have left it.
  const bool wide = narrow() && current_path() == Path::avx512;
  for (Hor* hor = head_; hor != nullptr; hor = hor->next) {
    const int row = static_cast<int>(hor - hor_.data());
    const int j = wide ? settle_wide512(hor) : 0;
    if (hor->bytes)
      lower_slacks(hor->bytes + j, dual_.data() + j, int64_t{hor->dual} - base_, cols_ - j, row,
                   slack_.data() + j, room_.data() + j, slack_row_.data() + j);
    else
      lower_slacks(hor->costs + j, dual_.data() + j, hor->dual, cols_ - j, row, slack_.data() + j,
                   room_.data() + j, slack_row_.data() + j);
  }
}

// The path of the scans; a test may lower it.
static std::atomic<int> forced_path{-1};

TeraBipartite::Path TeraBipartite::supported_path() {
#if PL_BIPARTITE_AVX2
  static const Path widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                 ? Path::avx512
                             : __builtin_cpu_supports("avx2") ? Path::avx2
                                                              : Path::portable;
  return widest;
#else
  return Path::portable;
#endif
}

TeraBipartite::Path TeraBipartite::current_path() {
  const int forced = forced_path.load(std::memory_order_relaxed);
  return forced < 0 ? supported_path() : static_cast<Path>(forced);
}

TeraBipartite::Path TeraBipartite::force_path(Path p) {
  const Path before = current_path();
  forced_path.store(static_cast<int>(std::min(p, supported_path())), std::memory_order_relaxed);
  return before;
}

#if PL_BIPARTITE_AVX2
// Eight columns at a time, from the top down as the scalar scan: a block where the row only
// lowers slacks is written back whole; a block where it reaches a column at reduced cost 0 is
// left to the scalar steps, which keep the order of the tree growth and the stop at a success.
// With bytes, cost - u is taken as byte - (u - base): the same value.
__attribute__((target("avx2"))) int TeraBipartite::scan_wide(Hor* hor) {
  const int* const costs = hor->costs;
  const uint8_t* const bytes = hor->bytes;
  int j = cols_ & ~7;
  if (scan_steps(hor, cols_, j)) return 1;
  const __m256i u = _mm256_set1_epi32(bytes ? hor->dual - base_ : hor->dual);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i row = _mm256_set1_epi32(static_cast<int>(hor - hor_.data()));
  int* const slack = slack_.data();
  int* const room = room_.data();
  int* const slack_row = slack_row_.data();
  const int* const dual = dual_.data();
  for (j -= 8; j >= 0; j -= 8) {
    // d < slack on a column outside the tree, as cost - u < slack - v.
    const __m256i c =
        bytes ? _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + j)))
              : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(costs + j));
    const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(room + j));
    const __m256i cu = _mm256_sub_epi32(c, u);
    const __m256i lower = _mm256_cmpgt_epi32(r, cu);
    if (_mm256_testz_si256(lower, lower)) continue;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dual + j));
    const __m256i d = _mm256_add_epi32(cu, v);
    const __m256i tight = _mm256_and_si256(lower, _mm256_cmpgt_epi32(one, d));
    if (_mm256_testz_si256(tight, tight)) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slack + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(slack + j), _mm256_blendv_epi8(s, d, lower));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(room + j), _mm256_blendv_epi8(r, cu, lower));
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slack_row + j));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(slack_row + j),
                          _mm256_blendv_epi8(w, row, lower));
      continue;
    }
    if (scan_steps(hor, j + 8, j)) return 1;
  }
  return 0;
}

// The same with sixteen columns a block; the lanes to write back are a mask.
__attribute__((target("avx512f,avx512bw"))) int TeraBipartite::scan_wide512(Hor* hor) {
  const int* const costs = hor->costs;
  const uint8_t* const bytes = hor->bytes;
  int j = cols_ & ~15;
  if (scan_steps(hor, cols_, j)) return 1;
  const __m512i u = _mm512_set1_epi32(bytes ? hor->dual - base_ : hor->dual);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i row = _mm512_set1_epi32(static_cast<int>(hor - hor_.data()));
  int* const slack = slack_.data();
  int* const room = room_.data();
  int* const slack_row = slack_row_.data();
  const int* const dual = dual_.data();
  for (j -= 16; j >= 0; j -= 16) {
    const __m512i c =
        // The zero-masked form: the plain one trips a false uninitialised warning in gcc.
        bytes ? _mm512_maskz_cvtepu8_epi32(
                    0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j)))
              : _mm512_loadu_si512(costs + j);
    const __m512i r = _mm512_loadu_si512(room + j);
    const __m512i cu = _mm512_sub_epi32(c, u);
    const __mmask16 lower = _mm512_cmpgt_epi32_mask(r, cu);
    if (lower == 0) continue;
    const __m512i d = _mm512_add_epi32(cu, _mm512_loadu_si512(dual + j));
    if (_mm512_mask_cmpgt_epi32_mask(lower, one, d) == 0) {
      _mm512_mask_storeu_epi32(slack + j, lower, d);
      _mm512_mask_storeu_epi32(room + j, lower, cu);
      _mm512_mask_storeu_epi32(slack_row + j, lower, row);
      continue;
    }
    if (scan_steps(hor, j + 16, j)) return 1;
  }
  return 0;
}

// The tight columns of the row's full blocks of sixteen, lowest first; their number, and in
// *end the first column left to the scalar steps.
__attribute__((target("avx512f,avx512bw"))) int TeraBipartite::tight_wide512(Hor* hor, int* out,
                                                                             int* end) {
  const int* const costs = hor->costs;
  const uint8_t* const bytes = hor->bytes;
  const __m512i u = _mm512_set1_epi32(bytes ? hor->dual - base_ : hor->dual);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i sixteen = _mm512_set1_epi32(16);
  __m512i column = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const int* const dual = dual_.data();
  int n = 0;
  for (int j = 0; j + 16 <= cols_; j += 16) {
    const __m512i c =
        bytes ? _mm512_maskz_cvtepu8_epi32(
                    0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j)))
              : _mm512_loadu_si512(costs + j);
    const __m512i d = _mm512_add_epi32(_mm512_sub_epi32(c, u), _mm512_loadu_si512(dual + j));
    const __mmask16 tight = _mm512_cmpgt_epi32_mask(one, d);
    if (tight) {
      _mm512_mask_compressstoreu_epi32(out + n, tight, column);
      n += __builtin_popcount(tight);
    }
    column = _mm512_add_epi32(column, sixteen);
  }
  *end = cols_ & ~15;
  return n;
}

// settle_slacks() on the row's full blocks of sixteen; the first column left to the scalar
// steps. No open column is tight, so a block only lowers slacks.
__attribute__((target("avx512f,avx512bw"))) int TeraBipartite::settle_wide512(Hor* hor) {
  const int* const costs = hor->costs;
  const uint8_t* const bytes = hor->bytes;
  const __m512i u = _mm512_set1_epi32(bytes ? hor->dual - base_ : hor->dual);
  const __m512i row = _mm512_set1_epi32(static_cast<int>(hor - hor_.data()));
  int* const slack = slack_.data();
  int* const room = room_.data();
  int* const slack_row = slack_row_.data();
  const int* const dual = dual_.data();
  const int end = cols_ & ~15;
  for (int j = 0; j < end; j += 16) {
    const __m512i c =
        bytes ? _mm512_maskz_cvtepu8_epi32(
                    0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + j)))
              : _mm512_loadu_si512(costs + j);
    const __m512i cu = _mm512_sub_epi32(c, u);
    const __mmask16 lower = _mm512_cmpgt_epi32_mask(_mm512_loadu_si512(room + j), cu);
    if (lower == 0) continue;
    _mm512_mask_storeu_epi32(slack + j, lower, _mm512_add_epi32(cu, _mm512_loadu_si512(dual + j)));
    _mm512_mask_storeu_epi32(room + j, lower, cu);
    _mm512_mask_storeu_epi32(slack_row + j, lower, row);
  }
  return end;
}
#else
int TeraBipartite::scan_wide(Hor* hor) {
  return scan_scalar(hor);
}
int TeraBipartite::scan_wide512(Hor* hor) {
  return scan_scalar(hor);
}
int TeraBipartite::tight_wide512(Hor*, int*, int* end) {
  *end = 0;
  return 0;
}
int TeraBipartite::settle_wide512(Hor*) {
  return 0;
}
#endif

int TeraBipartite::search() {
  // A row scanned earlier in the phase cannot lower a slack again: a dual step lowers its
  // reduced costs of the open columns exactly as much as their slacks. So a pass starts at the
  // first row not yet scanned.
  if (lazy_) {
    for (Hor* hor = scanned_ ? scanned_->next : head_; hor != nullptr; hor = hor->next) {
      if (scan_tight(hor)) return 1;
      scanned_ = hor;
    }
    lazy_ = false;
    settle_slacks();
    return 0;
  }
  const Path path = narrow() ? current_path() : Path::portable;
  for (Hor* hor = scanned_ ? scanned_->next : head_; hor != nullptr; hor = hor->next) {
    const int done = path == Path::avx512 ? scan_wide512(hor)
                     : path == Path::avx2 ? scan_wide(hor)
                                          : scan_scalar(hor);
    if (done) return 1;
    scanned_ = hor;
  }
  return 0;
}

int TeraBipartite::empty_cell() {
  // The duals change: every list of tight columns is stale.
  std::fill(tight_at_.begin(), tight_at_.end(), -1);
  tight_.clear();
  int delta = kInfinite;
  for (int j = 0; j < cols_; ++j)
    if (slack_[j] > 0 && slack_[j] < delta) delta = slack_[j];
  raised_ += delta;
  for (Hor* hor = head_; hor != nullptr; hor = hor->next) hor->dual += delta;
  for (int j = cols_ - 1; j >= 0; --j) {
    if (slack_[j] == 0) {
      dual_[j] += delta;
      continue;
    }
    slack_[j] -= delta;
    room_[j] = wrap_sub(room_[j], delta);
    if (slack_[j] != 0) continue;
    room_[j] = kInTree;
    if (matched_[j] == nullptr) {
      // The tree columns not yet visited keep their reduced costs at 0 too.
      for (int k = j - 1; k >= 0; --k)
        if (slack_[k] == 0) dual_[k] += delta;
      success(&hor_[slack_row_[j]], j);
      return 1;
    }
    tree_row_[j] = &hor_[slack_row_[j]];
    enqueue(matched_[j]);
  }
  return 0;
}

void TeraBipartite::success(Hor* hor, int j) {
  while (true) {
    const int previous = hor->matched;
    hor->matched = j;
    matched_[j] = hor;
    if (previous < 0) return;
    j = previous;
    hor = tree_row_[previous];
  }
}

void TeraBipartite::reinit() {
  head_ = tail_ = scanned_ = nullptr;
  if (init_done_) {
    // An assigned row stays assigned: only the rows still waiting are looked at, in order.
    size_t kept = 0;
    for (size_t k = 0; k < waiting_.size(); ++k) {
      const int i = waiting_[k];
      if (hor_[i].matched >= 0) continue;
      enqueue(&hor_[i]);
      waiting_[kept++] = i;
    }
    waiting_.resize(kept);
  } else {
    for (int i = 0; i < rows_; ++i)
      if (hor_[i].matched < 0) enqueue(&hor_[i]);
  }
  if (lazy_) {
    // A lazy phase touched its tree columns only, and no dual moved.
    for (int j : touched_) {
      slack_[j] = kInfinite;
      room_[j] = wrap_sub(kInfinite, dual_[j]);
      tree_row_[j] = nullptr;
    }
  } else {
    for (int j = 0; j < cols_; ++j) {
      slack_[j] = kInfinite;
      room_[j] = wrap_sub(kInfinite, dual_[j]);
      tree_row_[j] = nullptr;
    }
  }
  touched_.clear();
  lazy_ = lazy_fits();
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
    int j = hor_[i].matched;
    if (mates) mates[i] = j;
    total += cost(&hor_[i], j);
  }
  return static_cast<int>(total);
}

void TeraBipartite::print() const {
  AceReporter* out = AceReporter::use_default();
  out->printf("Cost Matrix:\n");
  for (int i = 0; i < rows_; ++i) {
    std::string row;
    char cell[16];
    for (int j = 0; j < cols_; ++j) {
      std::snprintf(cell, sizeof cell, "%3i ", cost(&hor_[i], j));
      row += cell;
    }
    out->printf("%s\n", row.c_str());
  }
  out->printf("Optimal Matching:\n");
  for (int i = 0; i < rows_; ++i) {
    if (hor_[i].matched >= 0)
      out->printf(" (%d,%d)\n", i, hor_[i].matched);
    else
      out->printf(" (%d,-)\n", i);
  }
}

int TeraBipartite::prove() const {
  for (int i = 0; i < rows_; ++i) {
    if (hor_[i].matched < 0 || reduced(&hor_[i], hor_[i].matched) != 0) return -1;
    for (int j = 0; j < cols_; ++j)
      if (reduced(&hor_[i], j) < 0) return -1;
  }
  int raised = 0;
  for (int j = 0; j < cols_; ++j)
    if (dual_[j] != 0) ++raised;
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

static int solve_and_report(TeraBipartite* solver, int* mates) {
  solver->solve();
  int total = solver->get_matching(mates);
  ACE_TRACE(print_matching, "BIPARTITE_PRINT");
  if (print_matching) solver->print();
  return total;
}

int tera_bipartite_match(int rows, int cols, int** costs, int* mates) {
  if (rows == 0 || cols == 0) return 0;
  if (cols < rows) return -1;
  if (rows < 0 || costs == nullptr) return ACE_ERROR("rows < 0 || costs == nullptr", rows, -1);
  if (!spread_fits(rows, cols, costs)) return ACE_ERROR("spread_fits(rows, cols, costs)", 0, -1);
  TeraBipartite solver(costs, rows, cols);
  return solve_and_report(&solver, mates);
}

int tera_bipartite_match_bytes(int rows, int cols, const uint8_t* costs, int* mates) {
  if (rows == 0 || cols == 0) return 0;
  if (cols < rows) return -1;
  if (rows < 0 || costs == nullptr) return ACE_ERROR("rows < 0 || costs == nullptr", rows, -1);
  TeraBipartite solver(costs, rows, cols);
  return solve_and_report(&solver, mates);
}
