// Dispatch of multi-block kernel runs: which kernels have a vector form and how each reads its
// table, the choice of the instruction set, and the block-by-block fallback.

#include "kernel/tera/bits/tera_tableau_multi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/bits/tera_sliced_sum.h"
#include "kernel/tera/bits/tera_tableau_multi_impl.h"

namespace {

using T = TeraTableau;
using Path = TeraTableauMulti::Path;

// The kernels built on the distance table, by how they read it (mirroring their one-block
// definitions: the same window, border and record extraction).
enum class Family {
  kDistance,
  kCloseCore,
  kLeven,
  kPrefix,
  kSuffix,
  kFactor,
  kExtend,
  kClose,
  kCover,
  kFront,
  kBack,
  kMid,
};

struct Entry {
  T::Kernel kernel;
  Family family;
  bool trans;
};

const Entry kEntries[] = {
    {T::edit_distance, Family::kDistance, false}, {T::edit_distance_trans, Family::kDistance, true},
    {T::_edit_close, Family::kCloseCore, false},  {T::_edit_close_trans, Family::kCloseCore, true},
    {T::edit_leven, Family::kLeven, false},       {T::edit_leven_trans, Family::kLeven, true},
    {T::edit_prefix, Family::kPrefix, false},     {T::edit_prefix_trans, Family::kPrefix, true},
    {T::edit_suffix, Family::kSuffix, false},     {T::edit_suffix_trans, Family::kSuffix, true},
    {T::edit_factor, Family::kFactor, false},     {T::edit_factor_trans, Family::kFactor, true},
    {T::edit_extend, Family::kExtend, false},     {T::edit_extend_trans, Family::kExtend, true},
    {T::edit_close, Family::kClose, false},       {T::edit_close_trans, Family::kClose, true},
    {T::edit_cover, Family::kCover, false},       {T::edit_cover_trans, Family::kCover, true},
    {T::edit_front, Family::kFront, false},       {T::edit_front_trans, Family::kFront, true},
    {T::edit_back, Family::kBack, false},         {T::edit_back_trans, Family::kBack, true},
    {T::edit_mid, Family::kMid, false},           {T::edit_mid_trans, Family::kMid, true},
};

const Entry* find(T::Kernel kernel) {
  for (const Entry& e : kEntries)
    if (e.kernel == kernel) return &e;
  return nullptr;
}

// One kernel call as a table run: rows from `row_shift` on, words from col + col_shift, a
// len x q table, the border it reports, record marks over `records` words (0: none) and the
// kernel's result.
struct Plan {
  int form;
  int row_shift = 0, col_shift = 0;
  int len, q;
  bool last_column;
  int records = 0;
  int r;
};

Plan plan_of(Family f, int len, int q) {
  if (f == Family::kFront) f = len > q ? Family::kPrefix : Family::kExtend;
  if (f == Family::kBack) f = len > q ? Family::kSuffix : Family::kClose;
  if (f == Family::kMid) f = len > q ? Family::kFactor : Family::kCover;
  Plan p{};
  p.len = len;
  p.q = q;
  switch (f) {
    case Family::kDistance:
      p.form = kMultiDistance, p.last_column = true, p.r = -q;
      break;
    case Family::kCloseCore:
      p.form = kMultiFreeLeft, p.last_column = true, p.r = -q;
      break;
    case Family::kLeven:
      // The shorter border: the last column when the query is shorter, else the last row.
      if (q < len)
        p.form = kMultiDistance, p.last_column = true, p.r = -q;
      else
        p.form = kMultiRow, p.last_column = false, p.r = -len;
      break;
    case Family::kPrefix:
      p.len = std::min(len, T::limit(q));
      p.form = kMultiRow, p.last_column = false, p.records = p.len, p.r = p.len;
      break;
    case Family::kSuffix:
      p.len = std::min(len, T::limit(q));
      p.col_shift = len - p.len;
      p.form = kMultiFreeTop, p.last_column = false, p.r = -p.len;
      break;
    case Family::kFactor:
      p.form = kMultiFreeTop, p.last_column = false, p.records = len, p.r = len;
      break;
    case Family::kExtend:
      p.q = std::min(q, T::limit(len));
      p.form = kMultiDistance, p.last_column = true, p.records = p.q, p.r = p.q;
      break;
    case Family::kClose:
      p.q = std::min(q, T::limit(len));
      p.row_shift = q - p.q;
      p.form = kMultiFreeLeft, p.last_column = true, p.r = -p.q;
      break;
    case Family::kCover:
      p.form = kMultiFreeLeft, p.last_column = true, p.records = q, p.r = q;
      break;
    default:
      break;
  }
  return p;
}

bool cpu_has(Path p) {
#if defined(__x86_64__)
  if (p == Path::kAvx512) return __builtin_cpu_supports("avx512f");
  if (p == Path::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return p == Path::kPortable;
}

Path detect() {
  Path best = Path::kPortable;
  if (cpu_has(Path::kAvx2)) best = Path::kAvx2;
  if (cpu_has(Path::kAvx512)) best = Path::kAvx512;
  return best;
}

Path supported_path() {
  static const Path best = detect();
  return best;
}

// PL_TABLEAU_SIMD is read once, at the first `setting()`.
std::atomic<int>& current() {
  static std::atomic<int> path{
      static_cast<int>(TeraTableauMulti::path_for_setting(std::getenv("PL_TABLEAU_SIMD")))};
  return path;
}

}  // namespace

TeraTableauMulti::TeraTableauMulti() : path_(setting()) {}
TeraTableauMulti::~TeraTableauMulti() = default;

TeraTableauMulti::Path TeraTableauMulti::supported() {
  return supported_path();
}

// The setting lowers the path, never raises it past what the processor has; an unknown value
// changes nothing.
TeraTableauMulti::Path TeraTableauMulti::path_for_setting(const char* value) {
  const Path best = supported_path();
  if (!value) return best;
  Path want = best;
  if (std::strcmp(value, "portable") == 0)
    want = Path::kPortable;
  else if (std::strcmp(value, "avx2") == 0)
    want = Path::kAvx2;
  else if (std::strcmp(value, "avx512") == 0)
    want = Path::kAvx512;
  return std::min(want, best);
}

TeraTableauMulti::Path TeraTableauMulti::setting() {
  return static_cast<Path>(current().load(std::memory_order_relaxed));
}

void TeraTableauMulti::use(Path p) {
  path_ = std::min(p, supported_path());
}

TeraTableauMulti::Path TeraTableauMulti::force_path(Path p) {
  return static_cast<Path>(current().exchange(static_cast<int>(std::min(p, supported_path())),
                                              std::memory_order_relaxed));
}

int TeraTableauMulti::lanes(Path p) {
  return p == Path::kAvx512 ? 8 : p == Path::kAvx2 ? 4 : 1;
}

const char* TeraTableauMulti::path_name(Path p) {
  return p == Path::kAvx512 ? "avx512" : p == Path::kAvx2 ? "avx2" : "portable";
}

bool TeraTableauMulti::vectorised(TeraTableau::Kernel kernel) {
  return find(kernel) != nullptr;
}

uint64_t* TeraTableauMulti::scratch(int64_t words) {
  // 64-byte alignment for the widest vectors: 8 words of slack.
  if (words + 8 > capacity_) {
    capacity_ = std::max<int64_t>(words + 8, 2 * capacity_);
    store_.reset(new uint64_t[capacity_]);
  }
  const auto at = reinterpret_cast<uintptr_t>(store_.get());
  return store_.get() + ((64 - at % 64) % 64) / sizeof(uint64_t);
}

int TeraTableauMulti::run(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
                          const uint64_t* const* rows, uint64_t* help, int stride,
                          const TeraLaneRows* lane) {
  return run_blocks(kernel, n, col, len, query_len, rows, help, stride, false, lane, nullptr);
}

int TeraTableauMulti::run_sums(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
                               const uint64_t* const* rows, uint64_t* help, int stride, int* width,
                               const TeraLaneRows* lane, TeraColumns* columns) {
  if (!width || !kernel || !help || n < 1 || len < 0 || query_len < 0 ||
      stride <= std::max(len, query_len) ||
      (columns && (!columns->levels || columns->num_levels < 1 || columns->col < 0)))
    return ace_error(__FILE__, __LINE__,
                     "width && kernel && n >= 1 && stride > max(len, query_len)", -1, -1);
  const int r = run_blocks(kernel, n, col, len, query_len, rows, help, stride, true, lane, columns);
  const int planes = r < 0 ? -r : r;
  const int64_t block_words = 4 * static_cast<int64_t>(stride);
  // The blocks a vector run did not sum: from their work arrays, as the counter would.
  uint64_t value[40];
  for (int b = 0; b < n; ++b) {
    uint64_t over = summed_[b] ? any_[b] : 0;
    if (!summed_[b]) {
      uint64_t* h = help + b * block_words;
      const int w = r < 0 ? tera_sliced::column_diff(planes, h, h + stride, value)
                          : tera_sliced::column_sum(planes, h, value);
      if (!columns) {
        std::copy(value, value + w, h);
        continue;
      }
      const int64_t at = columns->col + b;
      over = tera_sliced::store_levels(value, w, columns->num_levels,
                                       [&](int k, uint64_t v) { columns->levels[k][at] = v; });
    }
    if (columns &&
        (over & (columns->col + b == columns->last_col ? columns->last_lanes : ~uint64_t{0})))
      columns->overflowed = true;
  }
  *width = r < 0 ? tera_sliced::diff_width(planes) : tera_sliced::sum_width(planes);
  return r;
}

int TeraTableauMulti::run_blocks(TeraTableau::Kernel kernel, int n, int col, int len, int query_len,
                                 const uint64_t* const* rows, uint64_t* help, int stride, bool sums,
                                 const TeraLaneRows* lane, const TeraColumns* columns) {
  if (!kernel || !help || n < 1 || len < 0 || query_len < 0 || stride <= std::max(len, query_len))
    return ace_error(__FILE__, __LINE__, "kernel && n >= 1 && stride > max(len, query_len)", -1,
                     -1);
  const Path p = path_;
  const Entry* entry = p == Path::kPortable || n == 1 ? nullptr : find(kernel);
  const int64_t block_words = 4 * static_cast<int64_t>(stride);
  summed_.assign(n, 0);
  if (!entry) {
    int r = 0;
    for (int b = 0; b < n; ++b) {
      uint64_t* h = help + b * block_words;
      r = kernel(col + b * len, len, query_len, rows, h, h + stride, h + 2 * stride,
                 h + 3 * stride);
    }
    return r;
  }
  const Plan plan = plan_of(entry->family, len, query_len);
  const int width = lanes(p);
  TeraMultiJob job;
  job.form = plan.form;
  job.trans = entry->trans;
  job.rows = rows + plan.row_shift;
  job.q = plan.q;
  job.len = plan.len;
  job.step = len;
  job.last_column = plan.last_column;
  job.out_step = block_words;
  job.stride = stride;
  job.scratch = scratch(tera_multi_scratch_words(plan.q, plan.len, width));
  // A caller runs call after call with the same rows: their distinct rows are found again
  // only when a row differs.
  if (!std::equal(job.rows, job.rows + plan.q, slot_rows_.begin(), slot_rows_.end())) {
    slot_rows_.assign(job.rows, job.rows + plan.q);
    slots_.resize(plan.q);
    for (int k = 0, distinct = 0; k < plan.q; ++k) {
      int j = 0;
      while (j < k && job.rows[j] != job.rows[k]) ++j;
      slots_[k] = j < k ? slots_[j] : distinct++;
    }
  }
  job.slot = slots_.data();
  job.records = plan.records;
  // Record marks are cancelled on the blocks' arrays after the run, so those kernels leave
  // their borders for the caller to sum.
  job.sums = sums && plan.records == 0 ? (plan.r < 0 ? -1 : 1) : 0;
  if (job.sums && columns) {
    job.columns = columns->levels;
    job.column_levels = columns->num_levels;
  }
  any_.resize(n);
#if defined(__x86_64__)
  if (lane && lane->rows && lane->lanes == width && lane->first_lane >= 0) {
    // Rows in lane order: the runs follow its groups, and only its null rows are interleaved.
    const uint64_t* const* lrows = lane->rows + plan.row_shift;
    // Found again only when the rows or which of them are in lane order change.
    bool same =
        std::equal(job.rows, job.rows + plan.q, lane_slot_rows_.begin(), lane_slot_rows_.end());
    for (int k = 0; same && k < plan.q; ++k) same = (lane_slots_[k] < 0) == (lrows[k] != nullptr);
    if (!same) {
      lane_slot_rows_.assign(job.rows, job.rows + plan.q);
      lane_slots_.resize(plan.q);
      for (int k = 0, distinct = 0; k < plan.q; ++k) {
        if (lrows[k]) {
          lane_slots_[k] = -1;
          continue;
        }
        int j = 0;
        while (j < k && (lrows[j] || job.rows[j] != job.rows[k])) ++j;
        lane_slots_[k] = j < k ? lane_slots_[j] : distinct++;
      }
    }
    lane_at_.resize(plan.q);
    job.slot = lane_slots_.data();
    job.lane_rows = lane_at_.data();
    for (int b0 = 0; b0 < n; b0 += job.blocks) {
      const int at = lane->first_lane + b0;
      const int64_t group = at / width;
      job.lane0 = at % width;
      job.blocks = std::min(width - job.lane0, n - b0);
      uint64_t* h = help + b0 * block_words;
      if (job.blocks == 1) {
        kernel(col + b0 * len, len, query_len, rows, h, h + stride, h + 2 * stride, h + 3 * stride);
        any_[b0] = 0;
        continue;
      }
      for (int k = 0; k < plan.q; ++k)
        lane_at_[k] = lrows[k] ? lrows[k] + (group * len + plan.col_shift) * width : nullptr;
      job.first = col + b0 * len + plan.col_shift;
      job.out = h;
      job.any = any_.data() + b0;
      job.column0 = columns ? columns->col + b0 : 0;
      if (width == 8)
        tera_multi_avx512(job);
      else
        tera_multi_avx2(job);
      if (job.sums) std::fill(summed_.begin() + b0, summed_.begin() + b0 + job.blocks, 1);
    }
  } else
#endif
  {
    // Runs of a width the blocks left fill best: a vector run costs the same however few of its
    // lanes are blocks, so a last single block takes the one-block kernel, and on AVX-512 a rest
    // of up to 4 blocks the AVX2 run (256-bit logic issues on three ports, 512-bit on two).
    static const bool narrower = cpu_has(Path::kAvx2);
    for (int b0 = 0; b0 < n; b0 += job.blocks) {
      const int left = n - b0;
      uint64_t* h = help + b0 * block_words;
      if (left == 1) {
        kernel(col + b0 * len, len, query_len, rows, h, h + stride, h + 2 * stride, h + 3 * stride);
        any_[b0] = 0;
        job.blocks = 1;
        continue;
      }
      const bool wide = p == Path::kAvx512 && (left > 4 || !narrower);
      job.blocks = std::min(wide ? 8 : 4, left);
      job.first = col + b0 * len + plan.col_shift;
      job.out = h;
      job.any = any_.data() + b0;
      job.column0 = columns ? columns->col + b0 : 0;
#if defined(__x86_64__)
      if (wide)
        tera_multi_avx512(job);
      else
        tera_multi_avx2(job);
      if (job.sums) std::fill(summed_.begin() + b0, summed_.begin() + b0 + job.blocks, 1);
#endif
    }
  }
  if (plan.records > 0)
    for (int b = 0; b < n; ++b) {
      uint64_t* h = help + b * block_words;
      if (any_[b]) TeraTableauCore::cancel_records(h, h + stride, plan.records, any_[b]);
    }
  return plan.r;
}
