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

int TeraProc::get_cands(int base, int max_len, const int* len_sum, int query_len,
                        TeraEval::ModelFunc model, int biseq, TeraResult* result, int as_groups) {
  if (!result) return ace_error(__FILE__, __LINE__, "result", -1, -1);
  if (exact_) return target_ ? cands_exact(base, result) : 0;
  if (!model) return -1;
  if (!count_[0] || word_len_ <= 0) return 0;
  const bool by_entry = TeraEval::needs_entry_length(model);
  if (by_entry && (!len_sum || max_len < 0)) return -1;
  const int q2 = biseq ? 2 * query_len : query_len;
  // Some kernels count more matches than the length the model divides by (an entry's tokens
  // found in a shorter query, query tokens found next to a shorter entry); the model then goes
  // above 255, which is a full match, as the standard query scores it.
  auto quality = [&](int v, int len) { return std::clamp(model(q2, v, len), 0, 255); };

  // A recall leaves most columns zero (its sections out of reach never run): where they are
  // most, the read-out works on the other columns packed side by side, col[i] the column of
  // packed word i, in column order so that lanes come out as from the whole counter. The
  // columns are those written since `open_columns`, else those with a lane above 0.
  thread_local std::vector<int> live_list;
  thread_local std::vector<Word> packed_list;
  std::vector<int>& live = live_list;
  std::vector<Word>& packed = packed_list;
  live.clear();
  if (open_) {
    for (int w = 0; w < (word_len_ + 63) / 64; ++w)
      for (Word b = written_[w]; b; b &= b - 1) {
        const int c = w * 64 + std::countr_zero(b);
        if (c < word_len_) live.push_back(c);
      }
  } else {
    for (int i = 0; i < word_len_; ++i) {
      Word any = 0;
      for (int k = 0; k < levels_; ++k) any |= count_[k] ? count_[k][i] : 0;
      if (any) live.push_back(i);
    }
  }
  const Word* levels[kMaxLevels] = {};
  int words_total = word_len_;
  const int* col = nullptr;
  const int m = static_cast<int>(live.size());
  if (4 * static_cast<int64_t>(m) <= 3 * static_cast<int64_t>(word_len_)) {
    const size_t stride = static_cast<size_t>(std::max(m, 1));
    packed.resize(static_cast<size_t>(levels_) * stride);
    for (int k = 0; k < levels_ && count_[k]; ++k) {
      Word* to = packed.data() + static_cast<size_t>(k) * stride;
      for (int i = 0; i < m; ++i) to[i] = count_[k][live[i]];
      levels[k] = to;
    }
    words_total = m;
    col = live.data();
  } else {
    settle();
    for (int k = 0; k < levels_; ++k) levels[k] = count_[k];
  }
  int top = 0;
  for (int k = levels_ - 1; k >= 1 && top == 0; --k)
    if (levels[k] && !is_empty(words_total, levels[k])) top = k;
  const int n = 2 << top;
  // The packed words below whole word `w`.
  auto packed_words = [&](int w) {
    return col ? static_cast<int>(std::lower_bound(live.begin(), live.end(), w) - live.begin()) : w;
  };
  auto lane = [&](int i, int bit) { return base + (col ? col[i] : i) * 64 + bit; };

  // The lanes of bits[0] and bits[2^top] before any value is split off.
  auto open_split = [&](Split* s) {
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
  };

  std::vector<uint32_t> group;
  // One accepted lane: a candidate of its own, or a member of its value's group.
  auto take = [&](int h, int id) {
    if (as_groups)
      group.push_back(static_cast<uint32_t>(id));
    else
      result->add(h, id);
  };
  auto flush_group = [&](int q) {
    if (group.empty()) return;
    auto* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(group.size()));
    std::memcpy(ids, group.data(), sizeof(uint32_t) * group.size());
    result->add(q, new TeraCand(static_cast<int>(group.size()), ids, nullptr));
    group.clear();
  };

  // The decompositions of this thread keep their vectors from one read-out to the next.
  thread_local Split split;
  Split& s = split;
  if (!by_entry) {
    // First the values to take: down to the one at which the lanes counted so far reach the
    // candidate limit or the quality falls below the minimum.
    int low = 0;
    {
      open_split(&s);
      long long sum = 0;
      for (int v = n - 1; v >= 1; --v) {
        sum += level_bits(&s, v, words_total, levels);
        s.drop(v);
        if (sum >= result->num_cands || quality(v, 0) < result->min_value) {
          low = v;
          break;
        }
      }
    }
    open_split(&s);
    for (int v = n - 1; v >= std::max(low, 1); --v) {
      int count = level_bits(&s, v, words_total, levels);
      if (count > 0) {
        const int h = quality(v, 0);
        const Word* bits = s.bits[v];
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
      s.drop(v);
    }
    return 0;
  }

  // Entry-length models. The words each value looks at follow from the classes that can still
  // reach the minimum; the values below the first one without such a class are not taken.
  auto cls = [&](int c) { return biseq ? 2 * c : c; };
  thread_local std::vector<int> num_words_list;
  std::vector<int>& num_words = num_words_list;
  num_words.assign(static_cast<size_t>(n), 0);
  int stop = 0;
  {
    int c = max_len;
    for (int v = n - 1; v >= 1; --v) {
      while (c >= 0 && quality(v, cls(c)) < result->min_value) --c;
      if (c < 0 || len_sum[c] < base) {
        stop = v;
        break;
      }
      long long words = (static_cast<long long>(len_sum[c]) - base + 63) / 64;
      num_words[v] = static_cast<int>(std::min<long long>(words, word_len_));
    }
  }
  open_split(&s);
  for (int v = n - 1; v > stop; --v) {
    const int words = packed_words(num_words[v]);
    int count = level_bits(&s, v, words, levels);
    if (count > 0) {
      int j = std::min(biseq ? (v + 1) / 2 : v, max_len);
      int h = quality(v, cls(j));
      int last_kept = -1;
      const Word* bits = s.bits[v];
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
    s.drop(v);
  }
  return 0;
}
