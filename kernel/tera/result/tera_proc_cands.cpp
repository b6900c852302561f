// TeraProc's read-out into results: kept beside the result model so that the bit kernels
// stay below it.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_proc_split.h"
#include "kernel/tera/result/tera_result.h"

namespace {
using Word = TeraProc::Word;
}  // namespace

int TeraProc::cands_exact(int base, TeraResult* result) {
  int total = num_bits(word_len_, target_);
  for (int i = word_len_ - 1; i >= 0; --i) {
    for (Word w = target_[i]; w;) {
      int bit = 63 - std::countl_zero(w);
      w &= ~(Word{1} << bit);
      auto* cand = new TeraCand(static_cast<uint32_t>(base + i * 64 + bit), nullptr);
      if (result->add(255, cand) == 0) return total;
    }
  }
  return total;
}

// One read-out of get_cands: the columns it reads and their level vectors, the quality of a
// value, and where the accepted lanes go.
struct TeraProc::ReadOut {
  ReadOut(TeraProc& proc_, TeraResult* result_, TeraEval::ModelFunc model_, int base_, int q2_,
          bool as_groups_)
      : proc(proc_), result(result_), model(model_), base(base_), q2(q2_), as_groups(as_groups_) {}

  TeraProc& proc;
  TeraResult* result;
  TeraEval::ModelFunc model;
  int base;
  int q2;  // the query length the model divides by
  bool as_groups;
  const Word* levels[kMaxLevels] = {};
  int words_total = 0;
  // Packed word i holds column col[i], the columns of `live` in order; null: the whole counter.
  const int* col = nullptr;
  const std::vector<int>* live = nullptr;
  int top = 0;  // the highest level with a lane set, 0 when none
  int n = 0;    // the values the decomposition splits, 2^(top + 1)
  std::vector<uint32_t> group;

  // Some kernels count more matches than the length the model divides by (an entry's tokens
  // found in a shorter query, query tokens found next to a shorter entry); the model then goes
  // above 255, which is a full match, as the standard query scores it.
  int quality(int v, int len) const { return std::clamp(model(q2, v, len), 0, 255); }
  // The packed words below whole word `w`.
  int packed_words(int w) const {
    return col ? static_cast<int>(std::lower_bound(live->begin(), live->end(), w) - live->begin())
               : w;
  }
  int lane(int i, int bit) const { return base + (col ? col[i] : i) * 64 + bit; }

  void live_columns(std::vector<int>* out) const;
  void choose_columns();
  void find_top();
  void open_split(Split* s) const;
  void take(int h, int id);
  void flush_group(int q);
  int lowest_value(Split* s);
  void take_values(Split* s, int low);
  int words_per_value(const int* len_sum, int max_len, int biseq, std::vector<int>* num_words);
  void take_by_entry(Split* s, int max_len, const int* len_sum, int biseq);
};

// The columns written since `open_columns`, else those with a lane above 0, ascending.
void TeraProc::ReadOut::live_columns(std::vector<int>* out) const {
  out->clear();
  if (proc.open_) {
    for (int w = 0; w < (proc.word_len_ + 63) / 64; ++w)
      for (Word b = proc.written_[w]; b; b &= b - 1) {
        const int c = w * 64 + std::countr_zero(b);
        if (c < proc.word_len_) out->push_back(c);
      }
  } else {
    for (int i = 0; i < proc.word_len_; ++i) {
      Word any = 0;
      for (int k = 0; k < proc.levels_; ++k) any |= proc.count_[k] ? proc.count_[k][i] : 0;
      if (any) out->push_back(i);
    }
  }
}

// A recall leaves most columns zero (its sections out of reach never run): where they are
// most, the read-out works on the other columns packed side by side, in column order so that
// lanes come out as from the whole counter.
void TeraProc::ReadOut::choose_columns() {
  thread_local std::vector<int> live_list;
  thread_local std::vector<Word> packed_list;
  std::vector<Word>& packed = packed_list;
  live_columns(&live_list);
  live = &live_list;
  words_total = proc.word_len_;
  const int m = static_cast<int>(live_list.size());
  if (4 * static_cast<int64_t>(m) <= 3 * static_cast<int64_t>(proc.word_len_)) {
    const size_t stride = static_cast<size_t>(std::max(m, 1));
    packed.resize(static_cast<size_t>(proc.levels_) * stride);
    for (int k = 0; k < proc.levels_ && proc.count_[k]; ++k) {
      Word* to = packed.data() + static_cast<size_t>(k) * stride;
      for (int i = 0; i < m; ++i) to[i] = proc.count_[k][live_list[i]];
      levels[k] = to;
    }
    words_total = m;
    col = live_list.data();
  } else {
    proc.settle();
    for (int k = 0; k < proc.levels_; ++k) levels[k] = proc.count_[k];
  }
}

void TeraProc::ReadOut::find_top() {
  top = 0;
  for (int k = proc.levels_ - 1; k >= 1 && top == 0; --k)
    if (levels[k] && !is_empty(words_total, levels[k])) top = k;
  n = 2 << top;
}

// The lanes of bits[0] and bits[2^top] before any value is split off.
void TeraProc::ReadOut::open_split(Split* s) const {
  s->open(n, words_total);
  Word* zero = s->take();
  bit_not(words_total, levels[top], zero);
  Word* one = s->take();
  std::memcpy(one, levels[top], sizeof(Word) * static_cast<size_t>(words_total));
  s->bits[0] = zero;
  s->nbits[0] = words_total * 64;
  s->bits[1 << top] = one;
  s->nbits[1 << top] = num_bits(words_total, one);
  s->made[0] = s->made[1 << top] = 1;
}

// One accepted lane: a candidate of its own, or a member of its value's group.
void TeraProc::ReadOut::take(int h, int id) {
  if (as_groups)
    group.push_back(static_cast<uint32_t>(id));
  else
    result->add(h, id);
}

void TeraProc::ReadOut::flush_group(int q) {
  if (group.empty()) return;
  auto* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(group.size()));
  std::memcpy(ids, group.data(), sizeof(uint32_t) * group.size());
  result->add(q, new TeraCand(static_cast<int>(group.size()), ids, nullptr));
  group.clear();
}

// The lowest value to take: the one at which the lanes counted so far reach the candidate
// limit or the quality falls below the minimum; 0 when none does.
int TeraProc::ReadOut::lowest_value(Split* s) {
  open_split(s);
  long long sum = 0;
  for (int v = n - 1; v >= 1; --v) {
    sum += proc.level_bits(s, v, words_total, levels);
    s->drop(v);
    if (sum >= result->num_cands || quality(v, 0) < result->min_value) return v;
  }
  return 0;
}

// The lanes of the values from the highest down to `low` (at least 1), highest lane first.
void TeraProc::ReadOut::take_values(Split* s, int low) {
  open_split(s);
  for (int v = n - 1; v >= std::max(low, 1); --v) {
    int count = proc.level_bits(s, v, words_total, levels);
    if (count > 0) {
      const int h = quality(v, 0);
      const Word* bits = s->bits[v];
      bool open = true;
      for (int i = words_total - 1; i >= 0 && open; --i) {
        for (Word w = bits[i]; w;) {
          int bit = 63 - std::countl_zero(w);
          w &= ~(Word{1} << bit);
          if (!result->accept(h)) {
            open = false;
            break;
          }
          take(h, lane(i, bit));
        }
      }
      flush_group(h);
    }
    s->drop(v);
  }
}

// Entry-length models: the whole words each value looks at follow from the classes that can
// still reach the minimum. Returns the first value without such a class; the values at and
// below it are not taken.
int TeraProc::ReadOut::words_per_value(const int* len_sum, int max_len, int biseq,
                                       std::vector<int>* num_words) {
  num_words->assign(static_cast<size_t>(n), 0);
  int c = max_len;
  for (int v = n - 1; v >= 1; --v) {
    while (c >= 0 && quality(v, biseq ? 2 * c : c) < result->min_value) --c;
    if (c < 0 || len_sum[c] < base) return v;
    long long words = (static_cast<long long>(len_sum[c]) - base + 63) / 64;
    (*num_words)[v] = static_cast<int>(std::min<long long>(words, proc.word_len_));
  }
  return 0;
}

// The lanes of each value in lane order, each at the quality of its entry's length class.
void TeraProc::ReadOut::take_by_entry(Split* s, int max_len, const int* len_sum, int biseq) {
  auto cls = [&](int c) { return biseq ? 2 * c : c; };
  thread_local std::vector<int> num_words_list;
  std::vector<int>& num_words = num_words_list;
  const int stop = words_per_value(len_sum, max_len, biseq, &num_words);
  open_split(s);
  for (int v = n - 1; v > stop; --v) {
    const int words = packed_words(num_words[v]);
    int count = proc.level_bits(s, v, words, levels);
    if (count > 0) {
      int j = std::min(biseq ? (v + 1) / 2 : v, max_len);
      int h = quality(v, cls(j));
      int last_kept = -1;
      const Word* bits = s->bits[v];
      bool open = true;
      for (int i = 0; i < words && open; ++i) {
        for (Word w = bits[i]; w; w &= w - 1) {
          int id = lane(i, std::countr_zero(w));
          while (j <= max_len && id >= len_sum[j]) {
            ++j;
            if (j <= max_len) h = quality(v, cls(j));
          }
          if (j > max_len || !result->accept(h)) {
            open = false;
            break;
          }
          last_kept = h;
          take(h, id);
        }
      }
      // A group takes the quality of its last accepted lane: a refused lane ends the value
      // without taking the accepted ones down with it.
      flush_group(last_kept);
    }
    s->drop(v);
  }
}

int TeraProc::get_cands(int base, int max_len, const int* len_sum, int query_len,
                        TeraEval::ModelFunc model, int biseq, TeraResult* result, int as_groups) {
  if (!result) return ace_error(__FILE__, __LINE__, "result", -1, -1);
  if (exact_) return target_ ? cands_exact(base, result) : 0;
  if (!model) return -1;
  if (!count_[0] || word_len_ <= 0) return 0;
  const bool by_entry = TeraEval::needs_entry_length(model);
  if (by_entry && (!len_sum || max_len < 0)) return -1;
  ReadOut out(*this, result, model, base, biseq ? 2 * query_len : query_len, as_groups != 0);
  out.choose_columns();
  out.find_top();
  // The decompositions of this thread keep their vectors from one read-out to the next.
  thread_local Split split;
  if (by_entry)
    out.take_by_entry(&split, max_len, len_sum, biseq);
  else
    out.take_values(&split, out.lowest_value(&split));
  return 0;
}
