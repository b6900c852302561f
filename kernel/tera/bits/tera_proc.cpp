/*
 * Counts for each lane in how many added bit rows it is set, with the counts bit-sliced:
 * `count_[k]` holds bit k of every lane's value. `add` keeps row pointers and folds them into
 * levels 0 to 2 in batches; carries of weight 8 climb through `propagate`, which parks a second
 * vector per level in `save_[k]`. `finish` resolves what is pending, so it must run before values
 * are read. The column operations instead write one 64-lane word of each level directly, with
 * `open_columns` and `settle` deferring the clearing. A counter built over a target array ANDs its
 * rows into it instead of counting.
 */
#include "kernel/tera/bits/tera_proc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/tera/bits/tera_proc_split.h"
#include "kernel/tera/bits/tera_sliced_sum.h"
#include "kernel/tera/bits/tera_tableau_multi.h"
#include "kernel/tera/text/tera_base.h"

namespace {

using Word = TeraProc::Word;
constexpr Word kOnes = ~Word{0};

using tera_sliced::column_sum;
using tera_sliced::full_add;
using tera_sliced::half_add;
using tera_sliced::width_of;

// Nine inputs of weight 1 (x8 is the old level 0) with the old levels 1 and 2: the new levels 0
// to 2 and the carry of weight 8. Four carries of weight 2 and two of weight 4 stay inside.
inline void sum9(Word x0, Word x1, Word x2, Word x3, Word x4, Word x5, Word x6, Word x7, Word x8,
                 Word l1, Word l2, Word& n0, Word& n1, Word& n2, Word& c8) {
  Word s1, s2, s3, c1, c2, c3, c4, t, d1, d2;
  full_add(x0, x1, x2, s1, c1);
  full_add(x3, x4, x5, s2, c2);
  full_add(x6, x7, x8, s3, c3);
  full_add(s1, s2, s3, n0, c4);
  full_add(c1, c2, c3, t, d1);
  full_add(t, c4, l1, n1, d2);
  full_add(d1, d2, l2, n2, c8);
}

// a + b over `width` bits (missing bits zero) into out; out has width + 1 bits.
void add_sliced(const Word* a, int wa, const Word* b, int wb, Word* out, int width) {
  Word carry = 0;
  for (int k = 0; k < width; ++k) {
    Word x = k < wa ? a[k] : 0;
    Word y = k < wb ? b[k] : 0;
    full_add(x, y, carry, out[k], carry);
  }
  out[width] = carry;
}

inline int lowest_bit(Word w) {
  return std::countr_zero(w);
}

// The bit-counting loops of the read-out and the lane lists, one clone per processor kind.
PL_POPCNT_CLONES int count_bits(int n, const Word* a) {
  int total = 0;
  for (int i = 0; i < n; ++i) total += std::popcount(a[i]);
  return total;
}

PL_POPCNT_CLONES int count_and_bits(int n, const Word* a, const Word* b) {
  int total = 0;
  for (int i = 0; i < n; ++i) total += std::popcount(a[i] & b[i]);
  return total;
}

// Puts src into `one_out` and its complement into `zero_out`, and returns the number of ones. The
// complement also sets the bits past the last lane when src has them clear.
PL_POPCNT_CLONES int split_bits(int n, Word* zero_out, Word* one_out, const Word* src) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    Word w = src[i];
    one_out[i] = w;
    zero_out[i] = ~w;
    total += std::popcount(w);
  }
  return total;
}

// Moves the bits of `from` that are also in `mask` over to `to`: they are cleared in `from`, and
// what `to` held is overwritten. The two stay disjoint, which lets `level_bits` split a lane set
// again and again without counting a lane twice.
PL_POPCNT_CLONES int move_bits(int n, Word* from, Word* to, const Word* mask) {
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    Word w = from[i] & mask[i];
    to[i] = w;
    from[i] &= ~w;
    moved += std::popcount(w);
  }
  return moved;
}

// The first block of the last counter this thread dropped, for the next one to take: recalls
// make one counter of about the same size after another. Blocks past kSpareWords are not kept.
struct Spare {
  std::unique_ptr<Word[]> block;
  // Size of `block` in words: 0 when there is nothing to take, -1 once the thread's storage is
  // gone. The destructor of `TeraProc` tests for the negative value before it hands a block over.
  int64_t words = 0;
  // A counter dropped after the thread's own end keeps its block to itself.
  ~Spare() {
    block.reset();
    words = -1;
  }
};
thread_local Spare spare;
// 2^21 words of 8 bytes, so a thread holds back at most 16 MiB.
constexpr int64_t kSpareWords = int64_t{1} << 21;

}  // namespace

// Lanes are packed 64 to a word, rounded up: 100 lanes take 2 words. `alloc_len_` stays the size
// of every vector, while `word_len_` is the part in use, which `reduce` may shrink. At least 3
// levels are needed because `start` and `add` write levels 0 to 2 without asking.
TeraProc::TeraProc(int levels, int lanes) {
  lanes_ = lanes > 0 ? lanes : 0;
  alloc_len_ = word_len_ = (lanes_ + 63) / 64;
  levels_ = std::clamp(levels, 3, kMaxLevels);
}

TeraProc::TeraProc(int levels) : TeraProc(levels, 64) {}

// The AND form: one level, which is the caller's own array. The bits already in `target` take part
// in the AND, so it must be filled before the first rows are folded in.
TeraProc::TeraProc(Word* target, int lanes) {
  lanes_ = lanes > 0 ? lanes : 0;
  alloc_len_ = word_len_ = (lanes_ + 63) / 64;
  levels_ = 1;
  exact_ = true;
  target_ = target;
  count_[0] = target;
}

TeraProc::~TeraProc() {
  Spare& kept = spare;
  // Only a block larger than the one already kept replaces it, so a small counter dropped late
  // does not push out a big block.
  if (first_ && kept.words >= 0 && first_words_ <= kSpareWords && first_words_ > kept.words) {
    kept.block = std::move(first_);
    kept.words = first_words_;
  }
}

// Hands out a vector of `alloc_len_` words with undefined contents, from the released ones first,
// then from the current block. The caller must write each word before it is read.
Word* TeraProc::next_counter() {
  if (!free_.empty()) {
    Word* v = free_.back();
    free_.pop_back();
    return v;
  }
  // The first allocation makes a vector per level (every counting use comes to need them),
  // later ones the few pending carries take.
  const int64_t len = alloc_len_ > 0 ? alloc_len_ : 1;
  if (fresh_left_ == 0) {
    // One more than the levels: a counter filled by columns keeps its written columns there.
    const int64_t n = first_ ? 2 : levels_ + 1;
    Word* block = nullptr;
    Spare& kept = spare;
    if (first_) {
      block = new Word[n * len];
      store_.emplace_back(block);
    } else if (kept.block && kept.words >= n * len) {
      first_ = std::move(kept.block);
      // The full size of the taken block is recorded, not the part needed here, so that its whole
      // length is known when it goes back to the spare.
      first_words_ = kept.words;
      kept.words = 0;
      block = first_.get();
    } else {
      block = new Word[n * len];
      first_.reset(block);
      first_words_ = n * len;
    }
    fresh_ = block;
    fresh_left_ = static_cast<int>(n);
  }
  Word* v = fresh_;
  fresh_ += len;
  --fresh_left_;
  return v;
}

void TeraProc::release(Word* v) {
  if (v) free_.push_back(v);
}

int TeraProc::basic_counters() {
  for (int k = 0; k < 3 && k < levels_; ++k)
    if (!count_[k]) count_[k] = next_counter();
  return 0;
}

// Makes the missing levels as zeros and leaves existing ones as they are. After `open_columns` the
// flag is already set, so this does not clear the levels whose clearing was put off.
void TeraProc::ensure_levels() {
  // Called for every column a counter takes: after the first time only the flag is read.
  if (levels_made_) return;
  for (int k = 0; k < levels_; ++k) {
    if (count_[k]) continue;
    count_[k] = next_counter();
    std::memset(count_[k], 0, sizeof(Word) * static_cast<size_t>(alloc_len_));
  }
  levels_made_ = true;
}

// Makes the levels without clearing them and starts the bitmap `written_`, one bit per column.
// Until `settle` runs, a column without its bit holds garbage, so any code that reads levels must
// call `settle` or test the bit first.
int TeraProc::open_columns() {
  if (exact_) return set(-1);
  if (levels_made_) {
    settle();
    return 0;
  }
  // A recall's counter spans every section of its lengths but writes few of them: clearing
  // it whole would cost more than reading out the written ones.
  for (int k = 0; k < levels_; ++k)
    if (!count_[k]) count_[k] = next_counter();
  levels_made_ = true;
  // One bit per column fits in a vector of one word per column.
  written_ = next_counter();
  std::memset(written_, 0, sizeof(Word) * static_cast<size_t>((alloc_len_ + 63) / 64));
  open_ = true;
  return 0;
}

void TeraProc::mark_written(int col, int n) {
  if (!open_ || n <= 0) return;
  const int end = col + n;
  for (int c = col; c < end;) {
    const int w = c / 64, b = c % 64, m = std::min(64 - b, end - c);
    // A full word is a case of its own because a shift by 64 is undefined. For col 60 and n 10 the
    // first round sets bits 60 to 63 of word 0, the second bits 0 to 5 of word 1.
    written_[w] |= (m == 64 ? kOnes : (Word{1} << m) - 1) << b;
    c += m;
  }
}

// Zeroes on every level the columns that were never marked, then lets the counter be read as a
// whole. It does its work once: with `open_` off, later calls return at once and `mark_written`
// has nothing to record.
void TeraProc::settle() const {
  if (!open_) return;
  open_ = false;
  for (int w = 0; w * 64 < alloc_len_; ++w)
    for (Word gap = ~written_[w]; gap; gap &= gap - 1) {
      const int c = w * 64 + std::countr_zero(gap);
      // Bits of `written_` past the last column are 0 and would look like gaps; clearing them
      // would write behind the vectors.
      if (c >= alloc_len_) break;
      for (int k = 0; k < levels_; ++k) count_[k][c] = 0;
    }
}

// Sets the given lanes to the highest value by setting their bit on all levels. A full lane stays
// full: whatever is added later either leaves it there or carries out of the top again and comes
// back here. Overflow is flagged only for lanes that exist, so the last word is masked.
void TeraProc::saturate(const Word* lanes) {
  settle();
  if (is_empty(word_len_, lanes)) return;
  if (!is_empty(word_len_ - 1, lanes) || (lanes[word_len_ - 1] & real_lanes(word_len_ - 1)))
    overflowed_ = true;
  ensure_levels();
  for (int k = 0; k < levels_; ++k) bit_or(word_len_, count_[k], lanes, count_[k]);
}

// The first batch: sums seven of the eight buffered rows straight into levels 0 to 2, which are
// written without being read and so need no clearing. Seven rows give at most 7, which fits three
// bits, so `c8` is always 0 and can be dropped.
int TeraProc::start() {
  basic_counters();
  Word *l0 = count_[0], *l1 = count_[1], *l2 = count_[2];
  const Word* const* r = buffer_;
  Word c8;
  for (int i = 0; i < word_len_; ++i)
    sum9(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i], r[6][i], 0, 0, 0, 0, l0[i], l1[i],
         l2[i], c8);
  return 0;
}

// Takes over `carry`, a vector of weight 2^k, and either stores it or releases it. The first to
// reach a level becomes `count_[k]`, the second waits in `save_[k]`, and the third is added to
// both. A lane set in three carries of weight 8 has 24: bit 3 stays in `count_[3]` and bit 4 moves
// on as the carry of weight 16.
void TeraProc::propagate(Word* carry, int k) {
  for (;; ++k) {
    if (k >= levels_) {
      saturate(carry);
      release(carry);
      return;
    }
    if (!count_[k]) {
      count_[k] = carry;
      return;
    }
    if (!save_[k]) {
      save_[k] = carry;
      return;
    }
    Word* a = count_[k];
    Word* b = save_[k];
    for (int i = 0; i < word_len_; ++i) full_add(a[i], b[i], carry[i], a[i], carry[i]);
    release(b);
    save_[k] = nullptr;
  }
}

// Rows are kept by pointer, so each must stay valid and unchanged until a later `add` or `finish`
// has folded it in. When counting, a null row raises `rows_added_` and no lane.
int TeraProc::add(const Word* row) {
  settle();
  ++rows_added_;
  if (!row) return 0;
  if (exact_) {
    if (num_buffered_ == 8) middle_exact();
    buffer_[num_buffered_++] = row;
    return 0;
  }
  if (num_buffered_ < 8) {
    buffer_[num_buffered_++] = row;
    return 0;
  }
  if (!count_[0]) {
    start();
    // `start` used rows 0 to 6, so the eighth is still uncounted and waits with the new one.
    buffer_[0] = buffer_[7];
    buffer_[1] = row;
    num_buffered_ = 2;
    return 0;
  }
  Word* carry = next_counter();
  Word *l0 = count_[0], *l1 = count_[1], *l2 = count_[2];
  const Word* const* r = buffer_;
  // Eight rows and the old value of levels 0 to 2 make at most 8 + 7 = 15, so one carry of weight
  // 8 is enough. The new row is not part of this sum and opens the next batch.
  for (int i = 0; i < word_len_; ++i)
    sum9(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i], r[6][i], r[7][i], l0[i], l1[i],
         l2[i], l0[i], l1[i], l2[i], carry[i]);
  propagate(carry, 3);
  buffer_[0] = row;
  num_buffered_ = 1;
  return 0;
}

int TeraProc::middle_exact() {
  for (int j = 0; j < num_buffered_; ++j) bit_and(word_len_, target_, buffer_[j], target_);
  num_buffered_ = 0;
  return 0;
}

int TeraProc::finish_exact() {
  return middle_exact();
}

// Reached when `start` has not run yet, so levels 0 to 2 do not exist. They are made as zeros, and
// the second call of `finish` then finds `count_[0]` and adds the buffered rows to them.
int TeraProc::finish_full() {
  basic_counters();
  for (int k = 0; k < 3; ++k)
    std::memset(count_[k], 0, sizeof(Word) * static_cast<size_t>(word_len_));
  return finish();
}

// Folds in the buffered rows, then walks up from level 3 adding each parked vector and the running
// carry, so that `count_` alone holds the values. More rows may be added afterwards; they need
// another `finish`.
int TeraProc::finish() {
  settle();
  if (exact_) return finish_exact();
  if (!count_[0]) return finish_full();
  Word* carry = nullptr;
  if (num_buffered_ > 0) {
    carry = next_counter();
    const Word* r[8];
    // The buffer may be partly filled; the missing rows count as zero.
    for (int j = 0; j < 8; ++j) r[j] = j < num_buffered_ ? buffer_[j] : nullptr;
    Word *l0 = count_[0], *l1 = count_[1], *l2 = count_[2];
    for (int i = 0; i < word_len_; ++i) {
      Word x[8];
      for (int j = 0; j < 8; ++j) x[j] = r[j] ? r[j][i] : 0;
      sum9(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], l0[i], l1[i], l2[i], l0[i], l1[i], l2[i],
           carry[i]);
    }
    num_buffered_ = 0;
  }
  for (int k = 3; k < levels_; ++k) {
    Word* s = save_[k];
    save_[k] = nullptr;
    Word* level = count_[k];
    // A level without a vector has nothing parked either, since `propagate` fills `count_[k]`
    // before `save_[k]`. The carry, possibly null, simply becomes the level, and nothing is left
    // to pass on.
    if (!level) {
      count_[k] = carry;
      carry = nullptr;
      continue;
    }
    if (carry && s) {
      for (int i = 0; i < word_len_; ++i) full_add(level[i], s[i], carry[i], level[i], carry[i]);
      release(s);
    } else if (carry || s) {
      // With only one vector to add, a half adder does, and that vector is reused for the carry
      // out. The old level word is saved in `a` because the carry needs it after the sum has
      // replaced it.
      Word* c = carry ? carry : s;
      for (int i = 0; i < word_len_; ++i) {
        Word a = level[i];
        level[i] = a ^ c[i];
        c[i] = a & c[i];
      }
      carry = c;
    }
  }
  if (carry) {
    saturate(carry);
    release(carry);
  }
  ensure_levels();
  return 0;
}

// Halves every value, rounding down, by moving the level pointers one down; the old level 0 is
// cleared and becomes the top. A lane with 13 (1101) then has 6 (0110).
int TeraProc::half() {
  finish();
  Word* low = count_[0];
  for (int k = 0; k + 1 < levels_; ++k) count_[k] = count_[k + 1];
  count_[levels_ - 1] = low;
  std::memset(low, 0, sizeof(Word) * static_cast<size_t>(alloc_len_));
  return 0;
}

// Gives every lane in use the same value, capped at what the levels can hold: 20 on 4 levels
// becomes 15. Buffered rows and parked carries are dropped first, or the next `finish` would add
// them on top. A negative value only makes sure that the levels exist and are readable.
int TeraProc::set(int value) {
  ensure_levels();
  settle();
  if (value < 0) return 0;
  for (int k = 0; k < levels_; ++k) {
    release(save_[k]);
    save_[k] = nullptr;
  }
  num_buffered_ = 0;
  long long max = (1LL << levels_) - 1;
  long long v = std::min<long long>(value, max);
  for (int k = 0; k < levels_; ++k) {
    Word fill = (v >> k) & 1 ? kOnes : 0;
    std::fill(count_[k], count_[k] + word_len_, fill);
    // Lanes past the last one stay 0, so no reader takes them for entries.
    if (word_len_ == alloc_len_ && word_len_ > 0)
      count_[k][word_len_ - 1] &= real_lanes(word_len_ - 1);
  }
  return 0;
}

// The bits of a word that stand for lanes. With 70 lanes word 1 has the mask 63, its low six bits;
// every earlier word is full.
Word TeraProc::real_lanes(int word) const {
  if (word == alloc_len_ - 1 && lanes_ % 64) return (Word{1} << (lanes_ % 64)) - 1;
  return kOnes;
}

int TeraProc::reset(int value) {
  word_len_ = alloc_len_;
  return set(value);
}

// Narrows the row operations to the words that hold the first `lanes` lanes. It never widens;
// `reset` restores the full length.
int TeraProc::reduce(int lanes) {
  int words = lanes > 0 ? (lanes + 63) / 64 : 0;
  word_len_ = std::min(word_len_, words);
  return word_len_;
}

// --- Column operations ---------------------------------------------------------------------

void TeraProc::store_column(int col, const Word* val, int width) {
  const Word over =
      tera_sliced::store_levels(val, width, levels_, [&](int k, Word v) { count_[k][col] = v; });
  if (over & real_lanes(col)) overflowed_ = true;
}

// Lends the level vectors to a writer for n columns. The writer's overflow flag stays in `out`, so
// `columns_written` has to follow to bring it into the counter.
int TeraProc::columns(int col, int n, TeraColumns* out) {
  if (!out || n < 0 || col < 0 || col + n > alloc_len_ || exact_)
    return ace_error(__FILE__, __LINE__, "out && 0 <= col <= col + n <= alloc_len", -1, -1);
  ensure_levels();
  // The writer stores every level of each of the columns.
  mark_written(col, n);
  out->levels = count_;
  out->num_levels = levels_;
  out->col = col;
  out->last_col = alloc_len_ - 1;
  out->last_lanes = real_lanes(alloc_len_ - 1);
  out->overflowed = false;
  return 0;
}

void TeraProc::columns_written(const TeraColumns& columns) {
  if (columns.overflowed) overflowed_ = true;
}

// The column becomes the per-lane sum of the n words; what it held before is replaced, not added
// to.
int TeraProc::add_array(int col, int n, const Word* words) {
  if (col < 0 || col >= alloc_len_ || n < 0 || (n > 0 && !words))
    return ace_error(__FILE__, __LINE__, "col < alloc_len && n >= 0", -1, -1);
  ensure_levels();
  Word acc[kMaxLevels + 2];
  int width = column_sum(n, words, acc);
  store_column(col, acc, width);
  mark_written(col, 1);
  return 0;
}

// Fewer than 64 words sum to at most 63, which six bits hold. With `out` the 64 sums are written
// there as ints, and the counter and `col` are left alone.
int TeraProc::add_64(int col, int n, const Word* words, int* out) {
  if (levels_ < 6) return -1;
  if (n < 0 || n >= 64 || (n > 0 && !words) || (!out && (col < 0 || col >= alloc_len_)))
    return ace_error(__FILE__, __LINE__, "n < 64 && col < alloc_len", -1, -1);
  Word acc[8] = {};
  int width = column_sum(n, words, acc);
  if (out) {
    transpose_byte(acc[0], acc[1], acc[2], acc[3], acc[4], acc[5], 0, 0, out);
    return 0;
  }
  ensure_levels();
  store_column(col, acc, width);
  mark_written(col, 1);
  return 0;
}

// A negative `start` begins from the column's present value, any other from that constant. The
// plus words are added before the minus words are taken off, so clamping happens once, at the end:
// 2 + 3 - 4 gives 1, and 2 + 1 - 5 gives 0.
int TeraProc::diff_array(int col, int n, const Word* plus, const Word* minus, int start) {
  if (col < 0 || col >= alloc_len_ || n < 0 || (n > 0 && (!plus || !minus)))
    return ace_error(__FILE__, __LINE__, "col < alloc_len && n >= 0", -1, -1);
  ensure_levels();
  // s + sum plus - sum minus in two's complement, one bit wider than any term.
  Word s[kMaxLevels + 2] = {};
  int ws = 0;
  // Without this test the uncleared words of an open counter would be read as a value.
  if (start < 0 && open_ && !((written_[col / 64] >> (col % 64)) & 1)) {
    // A column not written yet holds 0.
  } else if (start < 0) {
    ws = levels_;
    for (int k = 0; k < levels_; ++k) s[k] = count_[k][col];
  } else if (start > 0) {
    ws = width_of(start);
    for (int k = 0; k < ws; ++k) s[k] = (start >> k) & 1 ? kOnes : 0;
  }
  Word p[kMaxLevels + 2], m[kMaxLevels + 2];
  int wp = column_sum(n, plus, p);
  int wm = column_sum(n, minus, m);
  int width = std::max(ws, wp);
  Word t[kMaxLevels + 3];
  add_sliced(s, ws, p, wp, t, width);
  int wt = width + 1;
  width = std::max(wt, wm);
  for (int k = wt; k < width; ++k) t[k] = 0;
  // A lane whose value went below zero holds 0.
  tera_sliced::subtract_clamped(t, m, wm, width);
  store_column(col, t, width);
  mark_written(col, 1);
  return 0;
}

int TeraProc::set_column(int col, const Word* value, int width) {
  if (col < 0 || col >= alloc_len_ || width < 0 || width > kMaxLevels + 3 || (width > 0 && !value))
    return ace_error(__FILE__, __LINE__, "col < alloc_len && 0 <= width <= kMaxLevels + 3", -1, -1);
  ensure_levels();
  store_column(col, value, width);
  mark_written(col, 1);
  return 0;
}

int TeraProc::copy_value(int col, const TeraProc* src, int add) {
  if (!src || add < 0 || col < 0 || col >= alloc_len_ || col >= src->alloc_len_)
    return ace_error(__FILE__, __LINE__, "src && add >= 0 && col < alloc_len", -1, -1);
  ensure_levels();
  src->settle();
  Word a[kMaxLevels + 2] = {};
  int wa = src->levels_;
  for (int k = 0; k < wa; ++k) a[k] = src->get_word(k, col);
  Word b[kMaxLevels + 2] = {};
  int wb = width_of(add);
  for (int k = 0; k < wb; ++k) b[k] = (add >> k) & 1 ? kOnes : 0;
  int width = std::max(wa, wb);
  Word t[kMaxLevels + 3];
  add_sliced(a, wa, b, wb, t, width);
  bool was = overflowed_;
  // The flag is cleared for the one store so that the return value tells about this column alone;
  // the earlier state is merged back afterwards.
  overflowed_ = false;
  store_column(col, t, width + 1);
  mark_written(col, 1);
  bool over = overflowed_;
  overflowed_ = was || over;
  return over ? 1 : 0;
}

// --- Reading -------------------------------------------------------------------------------

int TeraProc::value(int lane) const {
  settle();
  if (lane < 0 || lane >= word_len_ * 64) return 0;
  int v = 0;
  for (int k = 0; k < levels_; ++k)
    if ((get_word(k, lane / 64) >> (lane % 64)) & 1) v |= 1 << k;
  return v;
}

// The highest level with a set bit in the words in use. 0 is also the answer when every lane is
// zero, so it does not prove that some lane has a count.
int TeraProc::top_level() const {
  settle();
  for (int k = levels_ - 1; k >= 1; --k)
    if (count_[k] && !is_empty(word_len_, count_[k])) return k;
  return 0;
}

int TeraProc::most() const {
  if (levels_ < 2) return levels_ - 1;
  return top_level();
}

// Sets the bit of each lane whose value is at least `threshold`, comparing from the lowest bit up
// so that higher bits overrule lower ones. For threshold 5 (101), value 6 (110) goes 0, 1, 1 and
// passes, while value 4 (100) goes 0, 0, 0 and fails. A threshold the levels cannot hold returns
// -1 and leaves `out` untouched. Results go to the same word positions in `out` as in the counter.
int TeraProc::filter(Word* out, int threshold, int first_word, int num_words) const {
  settle();
  if (threshold >= 0 && levels_ < 31 && threshold >= (1 << levels_)) return -1;
  if (!out || first_word < 0 || num_words < 0 || first_word + num_words > alloc_len_)
    return ace_error(__FILE__, __LINE__, "first_word + num_words <= alloc_len", -1, -1);
  Word* o = out + first_word;
  std::fill(o, o + num_words, kOnes);
  if (threshold <= 0) return 0;
  for (int k = 0; k < levels_; ++k) {
    const Word* level = count_[k] ? count_[k] + first_word : nullptr;
    if ((threshold >> k) & 1) {
      if (!level)
        std::fill(o, o + num_words, Word{0});
      else
        for (int i = 0; i < num_words; ++i) o[i] &= level[i];
    } else if (level) {
      for (int i = 0; i < num_words; ++i) o[i] |= level[i];
    }
  }
  return 0;
}

int TeraProc::mini_filter(Word* out, int threshold) const {
  return filter(out, threshold, 0, alloc_len_ > 0 ? 1 : 0);
}

// Finds the largest value from the top bit down, keeping in `r` the lanes still tied for it. With
// lanes of 6 and 5, both have bit 2, only the 6 has bit 1, and bit 0 is skipped because no
// remaining lane has it. Returns -1, with `value` unwritten, when no lane considered is above
// zero.
int TeraProc::get_best(int* value, const Word* mask, int random) const {
  settle();
  const int n = word_len_;
  if (n <= 0 || !count_[0]) return -1;
  std::vector<Word> r(static_cast<size_t>(n));
  int value_found = 0;
  int k = -1;
  if (!mask) {
    k = top_level();
    std::memcpy(r.data(), count_[k], sizeof(Word) * static_cast<size_t>(n));
  } else {
    for (int j = levels_ - 1; j >= 0 && k < 0; --j)
      if (count_[j] && num_and_bits(n, mask, count_[j]) > 0) k = j;
    if (k < 0) return -1;
    bit_and(n, mask, count_[k], r.data());
  }
  value_found = 1 << k;
  for (int j = k - 1; j >= 0; --j) {
    if (!count_[j] || num_and_bits(n, r.data(), count_[j]) == 0) continue;
    value_found += 1 << j;
    bit_and(n, r.data(), count_[j], r.data());
  }
  int lane = random ? any(n, r.data()) : first(n, r.data());
  if (lane < 0) return -1;
  if (value) *value = value_found;
  return lane;
}

// Splits the lane set of p, which is v without its lowest set bit, by that bit: for v = 6 the
// lanes with bit 1 move out of set 4. `made[0]` must be set beforehand, as the recursion ends
// there. A set holds exactly the lanes of its value only when larger values were asked for first;
// asking for 5 before 6 would also take the lanes of 7.
int TeraProc::level_bits(Split* split, int v, int words, const Word* const* levels) {
  if (split->made[v]) return split->nbits[v];
  int low = lowest_bit(static_cast<Word>(v));
  int p = v & (v - 1);
  level_bits(split, p, words, levels);
  split->made[v] = 1;
  if (split->nbits[p] == 0 || !split->bits[p]) {
    split->bits[v] = nullptr;
    split->nbits[v] = 0;
    return 0;
  }
  Word* to = split->take();
  int moved = select(words, split->bits[p], to, levels[low]);
  split->bits[v] = to;
  split->nbits[v] = moved;
  split->nbits[p] -= moved;
  return moved;
}

// --- Word-wise helpers ---------------------------------------------------------------------

void TeraProc::bit_not(int n, const Word* a, Word* out) {
  for (int i = 0; i < n; ++i) out[i] = ~a[i];
}

void TeraProc::bit_or(int n, const Word* a, const Word* b, Word* out) {
  for (int i = 0; i < n; ++i) out[i] = a[i] | b[i];
}

void TeraProc::bit_or_not(int n, const Word* a, const Word* b, Word* out) {
  for (int i = 0; i < n; ++i) out[i] = a[i] | ~b[i];
}

void TeraProc::bit_and(int n, const Word* a, const Word* b, Word* out) {
  for (int i = 0; i < n; ++i) out[i] = a[i] & b[i];
}

void TeraProc::bit_and_not(int n, const Word* a, const Word* b, Word* out) {
  for (int i = 0; i < n; ++i) out[i] = a[i] & ~b[i];
}

int TeraProc::is_empty(int n, const Word* a) {
  Word any = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    any = a[i] | a[i + 1] | a[i + 2] | a[i + 3] | a[i + 4] | a[i + 5] | a[i + 6] | a[i + 7];
    if (any) return 0;
  }
  for (; i < n; ++i) any |= a[i];
  return any ? 0 : 1;
}

int TeraProc::num_bits(int n, const Word* a) {
  return count_bits(n, a);
}

int TeraProc::num_and_bits(int n, const Word* a, const Word* b) {
  return count_and_bits(n, a, b);
}

// Writes the numbers of the set lanes in rising order, at most `max` of them, and returns how
// many.
int TeraProc::get_bits(int n, const Word* a, int* out, int max) {
  int k = 0;
  for (int i = 0; i < n && k < max; ++i)
    for (Word w = a[i]; w && k < max; w &= w - 1) out[k++] = i * 64 + lowest_bit(w);
  return k;
}

int TeraProc::first(int n, const Word* a) {
  for (int i = 0; i < n; ++i)
    if (a[i]) return i * 64 + lowest_bit(a[i]);
  return -1;
}

// Starts at a random word and wraps around, so every word is looked at once before -1 is returned.
// Within the word found it takes the lowest set lane.
int TeraProc::any(int n, const Word* a) {
  if (n <= 0) return -1;
  int s = static_cast<int>(tera_rand(static_cast<uint32_t>(n)));
  for (int i = s; i < n; ++i)
    if (a[i]) return i * 64 + lowest_bit(a[i]);
  for (int i = 0; i < s; ++i)
    if (a[i]) return i * 64 + lowest_bit(a[i]);
  return -1;
}

int TeraProc::init_select(int n, Word* zero_out, Word* one_out, const Word* src) {
  return split_bits(n, zero_out, one_out, src);
}

int TeraProc::select(int n, Word* from, Word* to, const Word* mask) {
  return move_bits(n, from, to, mask);
}

// Turns eight levels into one int per lane, `w0` giving the lowest bit: a lane set in `w0` and
// `w2` only gets 5. `out` needs room for 64 ints.
void TeraProc::transpose_byte(Word w0, Word w1, Word w2, Word w3, Word w4, Word w5, Word w6,
                              Word w7, int* out) {
  const Word w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
  for (int l = 0; l < 64; ++l) {
    int v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<int>((w[k] >> l) & 1) << k;
    out[l] = v;
  }
}

void TeraProc::transpose_byte(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                              uint32_t w5, uint32_t w6, uint32_t w7, int* out) {
  const uint32_t w[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
  for (int l = 0; l < 32; ++l) {
    int v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<int>((w[k] >> l) & 1) << k;
    out[l] = v;
  }
}
