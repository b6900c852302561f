#include "kernel/tera/bits/tera_cluster.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_parallel.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/bits/tera_bipartite.h"

namespace {

using Word = ClusterBits::Word;

using Switches = TeraClusterSettings;

// The settings given, or the switches as set now.
Switches settings_or_now(const TeraClusterSettings* settings) {
  return settings ? *settings : TeraClusterSettings::read();
}

// Throttled diagnostic lines of TERA_GAIN: every n-th step looks at a clock of the call's own
// and lets a line through when 0.2 s have passed since the last.
class GainClock {
 public:
  explicit GainClock(int every) : every_(every), last_(std::chrono::steady_clock::now()) {}
  bool due() {
    if (every_ <= 0 || ++steps_ % every_) return false;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(200)) return false;
    last_ = now;
    return true;
  }

 private:
  int every_;
  long long steps_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// Entries are a few dozen bytes, copied a great many times: fixed-size pieces (the last one
// overlapping) stay inline, where a call to the library copy costs more than the copy.
inline void copy_tokens(unsigned char* to, const unsigned char* from, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(to, from, 2);
    std::memcpy(to + n - 2, from + n - 2, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

// One chunk as the rounds see it: slots, groups, and which positions of a group's entries are
// their own. The rounds move items (the input slot an entry came from), not the entries: the
// entry and info arrays are written from the items once, when the chunk goes, so a move reads
// and writes one small array instead of two arrays of pointers spread over the chunk.
class Chunk {
 public:
  // A slot without entry; below it, an empty input slot nothing has written (its info stays).
  static constexpr int kNone = -1;
  static constexpr int kUntouched = -2;
  // Members of a group a look compares: 2^5 slots and an extra entry.
  static constexpr int kMostMembers = 33;

  Chunk(ClusterBits* cb, const unsigned char** entries, int num_entries, int filter,
        const void** infos)
      : cb_(cb),
        entries_(entries),
        infos_(infos),
        num_entries_(num_entries),
        gsize_(1 << filter),
        length_(cb->length()),
        own_words_((length_ + 63) / 64),
        from_entries_(entries, entries + num_entries),
        item_(static_cast<size_t>(num_entries)),
        tokens_(static_cast<size_t>(num_entries) * length_ + kBlock),
        own_(static_cast<size_t>(gsize_ + 1) * own_words_),
        own_count_(static_cast<size_t>(gsize_ + 1), 0) {
    if (infos) from_infos_.assign(infos, infos + num_entries);
    for (int s = 0; s < num_entries; ++s) {
      item_[s] = entries[s] ? s : kUntouched;
      if (entries[s]) copy_tokens(tokens_at(s), entries[s], static_cast<size_t>(length_));
    }
  }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() {
    for (int s = 0; s < num_entries_; ++s) {
      const int it = item_[s];
      if (it == kUntouched) continue;
      entries_[s] = it >= 0 ? from_entries_[it] : nullptr;
      if (infos_) infos_[s] = it >= 0 ? from_infos_[it] : nullptr;
    }
  }

  // Bytes the own-position search reads from a token string: whole blocks of 32.
  static int padded_length(int length) { return (length + kBlock - 1) / kBlock * kBlock; }

  int first(int g) const { return g * gsize_; }
  int size(int g) const { return std::min(gsize_, num_entries_ - g * gsize_); }
  bool filled(int slot) const { return item_[slot] >= 0; }
  // The item of a slot; negative while it holds no entry.
  int item(int slot) const { return item_[slot]; }
  // The entry string an item stands for.
  const unsigned char* entry_of(int item) const { return from_entries_[item]; }
  // The tokens of a slot's entry (while it has one) in the chunk's own copy; the copy may be
  // read up to padded_length() bytes from the start.
  const unsigned char* tokens(int slot) const {
    return tokens_.data() + static_cast<size_t>(slot) * length_;
  }
  // Puts an item (kNone empties the slot) with its tokens, a copy at hand.
  void put(int to, int item, const unsigned char* tokens) {
    item_[to] = item < 0 ? kNone : item;
    if (item >= 0) copy_tokens(tokens_at(to), tokens, static_cast<size_t>(length_));
  }
  void empty(int slot) { item_[slot] = kNone; }

  // Finds the positions of the group's entries and of `extra` (may be null; readable for
  // padded_length() bytes) that are their own: held there by no other of them.
  void look(int g, const unsigned char* extra);
  // After look(g): own positions of the entry in `slot` of g, or of the extra entry.
  int own(int slot) const { return own_count_[static_cast<size_t>(slot - looked_)]; }
  // Clears those bits in group g; the number cleared.
  int clear_own(int slot, int g) { return clear_flags(slot - looked_, tokens(slot), g); }
  int clear_own_extra(const unsigned char* extra, int g) { return clear_flags(gsize_, extra, g); }
  // The entry with the most own bits (at least one), the first in slot order among equals;
  // -1 when none. Leaves the group looked at.
  int outlier(int g, int* own_count) {
    look(g, nullptr);
    int best = -1, most = 0;
    for (int s = first(g), end = first(g) + size(g); s < end; ++s) {
      if (!filled(s)) continue;
      const int n = own(s);
      if (n > most) {
        most = n;
        best = s;
      }
    }
    *own_count = most;
    return best;
  }
  int first_empty(int g) const {
    for (int s = first(g), end = first(g) + size(g); s < end; ++s)
      if (!filled(s)) return s;
    return -1;
  }
  int num_entries() const { return num_entries_; }

 private:
  static constexpr int kBlock = 32;
  unsigned char* tokens_at(int slot) {
    return tokens_.data() + static_cast<size_t>(slot) * length_;
  }
  int clear_flags(int member, const unsigned char* e, int g) {
    const uint64_t* own = own_.data() + static_cast<size_t>(member) * own_words_;
    int cleared = 0;
    for (int w = 0; w < own_words_; ++w)
      for (uint64_t x = own[w]; x; x &= x - 1) {
        const int p = w * 64 + std::countr_zero(x);
        cleared += cb_->clear_bit(p, e[p], g);
      }
    return cleared;
  }

  ClusterBits* cb_;
  const unsigned char** entries_;
  const void** infos_;
  int num_entries_;
  int gsize_;
  int length_;
  int own_words_;
  int looked_ = 0;                                  // first slot of the group looked at
  std::vector<const unsigned char*> from_entries_;  // the input, by item
  std::vector<const void*> from_infos_;
  std::vector<int> item_;
  // Every slot's tokens side by side (and a block of slack for the search's reads): a group's
  // entries share a few cache lines, where the strings themselves lie anywhere.
  std::vector<unsigned char> tokens_;
  std::vector<uint64_t> own_;  // per member of the group looked at, its own positions' bits
  std::vector<int> own_count_;
};

// Entries set aside in a round (as items, kNone for none), put back into free slots when the
// round has to give up, so the chunk stays a permutation of its input.
void restore(Chunk* chunk, std::vector<int>* aside) {
  int slot = 0;
  for (int& a : *aside) {
    if (a < 0) continue;
    while (slot < chunk->num_entries() && chunk->filled(slot)) ++slot;
    // Every entry taken out left its slot empty, so there is always room.
    if (slot >= chunk->num_entries()) break;
    chunk->put(slot, a, chunk->entry_of(a));
    a = Chunk::kNone;
  }
}

// Bucket lists of groups by own-bit count, a group pushed at the front of its bucket.
class Buckets {
 public:
  Buckets(int length, int num_groups) : head_(length + 1, -1), next_(num_groups, -1) {}
  void push(int bucket, int g) {
    next_[g] = head_[bucket];
    head_[bucket] = g;
  }
  // f(g) over the buckets from the highest down to `lowest`; false when a list holds more
  // groups than exist (a corrupted list).
  template <class F>
  bool walk(int lowest, F&& f) const {
    long long seen = 0;
    for (int b = static_cast<int>(head_.size()) - 1; b >= lowest; --b)
      for (int g = head_[b]; g >= 0; g = next_[g]) {
        if (++seen > static_cast<long long>(next_.size())) return false;
        if (!f(g)) return true;
      }
    return true;
  }

 private:
  std::vector<int> head_;
  std::vector<int> next_;
};

// The visiting order of the groups as a vector; empty after the error line when the list is
// longer than the number of groups.
bool visiting_order(int num_groups, TeraClusterRandom* rng, std::vector<int>* order,
                    AceReporter* rep, const Switches& sw) {
  std::vector<int> succ(static_cast<size_t>(std::max(num_groups, 1)), -1);
  int head = shuffle_entries(num_groups, succ.data(), rng, &sw);
  order->clear();
  if (num_groups == 0) return true;
  for (int g = head; g >= 0; g = succ[g]) {
    if (static_cast<int>(order->size()) >= num_groups) {
      AceReporter::of(rep)->printf("Inconsistent shuffling, aborting clustering\n");
      return false;
    }
    order->push_back(g);
  }
  return true;
}

int gain_of(long long before, long long after, int num_groups) {
  return static_cast<int>(static_cast<double>(before - after) / num_groups * 1000.0);
}

// The vector kernels below are picked at run time where the compiler can build them.
#if defined(__x86_64__) && defined(__GNUC__)
#define PL_HAVE_AVX2_DISPATCH 1
#include <immintrin.h>
#else
#define PL_HAVE_AVX2_DISPATCH 0
#endif

PL_POPCNT_CLONES long long count_words(int n, const Word* a) {
  long long c = 0;
  for (int i = 0; i < n; ++i) c += std::popcount(a[i]);
  return c;
}

PL_POPCNT_CLONES int popcount_word(Word x) {
  return std::popcount(x);
}

// Where a search's lanes lie in its output: no lane below word `first`, `count` lanes in all
// (-1: not counted). The vector kernels leave the count to the draw: counting a word just
// written through a masked store waits for the store, and a draw of the lowest lane needs none.
struct Lanes {
  int first = 0;
  int count = 0;
};

// The largest per-lane sum of the n rows over the lanes of `free` and, in out, the free lanes
// that reach it; with no free lane reaching 1, every free lane and 0. L levels hold every sum.
// V words' counters at a time live in (vector) registers, so one pass over the rows ranks all
// groups; the result does not depend on V.
using Word4 = Word __attribute__((vector_size(32)));

// Through a pointer: a vector passed by value would change the call's ABI between targets.
template <class Vec, int V>
__attribute__((always_inline)) inline void load_words(Vec* v, const Word* a, int nw) {
  *v = Vec{};
  if (nw == V)
    std::memcpy(v, a, sizeof *v);
  else
    std::memcpy(v, a, sizeof(Word) * static_cast<size_t>(nw));
}

template <class Vec, int V, int L>
__attribute__((always_inline)) inline int best_lanes_body(const Word* const* rows, int n,
                                                          const Word* free, int words, Word* out,
                                                          Lanes* got) {
  int best = -1;
  int first_out = 0;  // out[first_out .. w) may hold lanes of a lower best
  int count = 0;
  for (int w0 = 0; w0 < words; w0 += V) {
    const int nw = std::min(V, words - w0);
    Vec m;
    load_words<Vec, V>(&m, free + w0, nw);
    Word any = 0;
    for (int j = 0; j < V; ++j) any |= m[j];
    if (!any) {
      for (int j = 0; j < nw; ++j) out[w0 + j] = 0;
      continue;
    }
    Vec c[L];
    for (int k = 0; k < L; ++k) c[k] = Vec{};
    // Two rows a step: a full adder at level 0 leaves one carry to ripple up (a counter never
    // passes n < 2^L, so no carry leaves the top).
    int i = 0;
    for (; i + 1 < n; i += 2) {
      Vec a, b;
      load_words<Vec, V>(&a, rows[i] + w0, nw);
      load_words<Vec, V>(&b, rows[i + 1] + w0, nw);
      const Vec u = c[0] ^ a;
      Vec carry = (c[0] & a) | (u & b);
      c[0] = u ^ b;
      for (int k = 1; k < L; ++k) {
        const Vec x = c[k] & carry;
        c[k] ^= carry;
        carry = x;
      }
    }
    if (i < n) {
      Vec carry;
      load_words<Vec, V>(&carry, rows[i] + w0, nw);
      for (int k = 0; k < L; ++k) {
        const Vec x = c[k] & carry;
        c[k] ^= carry;
        carry = x;
      }
    }
    Vec v = {};
    const Vec zero = {};
    for (int k = L - 1; k >= 0; --k) {
      const Vec x = m & c[k];
      const Vec hit = x != zero;  // all ones where a lane of the word reaches level k
      m = (x & hit) | (m & ~hit);
      v |= hit & (Vec{} + (Word{1} << k));
    }
    for (int j = 0; j < nw; ++j) {
      const int w = w0 + j;
      const int vj = static_cast<int>(v[j]);
      if (!m[j]) {
        out[w] = 0;
      } else if (vj > best) {
        std::fill(out + first_out, out + w, Word{0});
        first_out = w;
        best = vj;
        out[w] = m[j];
        count = popcount_word(m[j]);
      } else if (vj == best) {
        out[w] = m[j];
        count += popcount_word(m[j]);
      } else {
        out[w] = 0;
      }
    }
  }
  *got = {first_out, count};
  return best;
}

#if PL_HAVE_AVX2_DISPATCH
// A full adder over 64-bit lanes: *acc becomes the sum bit of (*acc, a, b), the carry comes
// back.
__attribute__((target("avx512f"), always_inline)) inline __m512i csa512(__m512i* acc, __m512i a,
                                                                        __m512i b) {
  const __m512i carry = _mm512_ternarylogic_epi64(*acc, a, b, 0xE8);  // majority
  *acc = _mm512_ternarylogic_epi64(*acc, a, b, 0x96);
  return carry;
}

// Adds `carry` to the sliced counters c at level k (no carry leaves the top).
template <int L>
__attribute__((target("avx512f"), always_inline)) inline void ripple512(__m512i* c, int k,
                                                                        __m512i carry) {
  for (; k < L; ++k) {
    const __m512i x = _mm512_and_si512(c[k], carry);
    c[k] = _mm512_xor_si512(c[k], carry);
    carry = x;
  }
}

// The vector paths keep the per-word results in mask registers (AVX-512) or 4-bit masks
// (AVX2): per vector, the words whose best free lane ties the vector's best, and that best;
// only a vector above the running best walks its levels, so the scalar work per word is
// gone. Tails are read and written with masks; no word past `words` is touched.
template <int L>
__attribute__((target("avx512f,popcnt"))) int best_lanes_avx512(const Word* const* rows, int n,
                                                                const Word* free, int words,
                                                                Word* out, Lanes* got) {
  const __m512i zero = _mm512_setzero_si512();
  int best = -1;
  int first_out = 0;  // out[first_out .. w0) may hold lanes of a lower best
  for (int w0 = 0; w0 < words; w0 += 8) {
    const int nw = std::min(8, words - w0);
    const __mmask8 in = static_cast<__mmask8>(nw == 8 ? 0xff : (1u << nw) - 1);
    __m512i m = _mm512_maskz_loadu_epi64(in, free + w0);
    const __mmask8 any = _mm512_test_epi64_mask(m, m);
    if (!any) {
      _mm512_mask_storeu_epi64(out + w0, in, zero);
      continue;
    }
    __m512i c[L];
    for (int k = 0; k < L; ++k) c[k] = zero;
    auto row = [&](int i) __attribute__((target("avx512f"))) {
      return _mm512_maskz_loadu_epi64(in, rows[i] + w0);
    };
    int i = 0;
    // Eight rows a step through a tree of full adders: about half the operations of adding
    // them a pair at a time, and the counts are the same (n < 2^L, so L >= 4 here).
    if constexpr (L >= 4) {
      for (; i + 8 <= n; i += 8) {
        const __m512i t0 = csa512(&c[0], row(i), row(i + 1));
        const __m512i t1 = csa512(&c[0], row(i + 2), row(i + 3));
        const __m512i f0 = csa512(&c[1], t0, t1);
        const __m512i t2 = csa512(&c[0], row(i + 4), row(i + 5));
        const __m512i t3 = csa512(&c[0], row(i + 6), row(i + 7));
        const __m512i f1 = csa512(&c[1], t2, t3);
        ripple512<L>(c, 3, csa512(&c[2], f0, f1));
      }
    }
    if constexpr (L >= 3) {
      if (i + 4 <= n) {
        const __m512i t0 = csa512(&c[0], row(i), row(i + 1));
        const __m512i t1 = csa512(&c[0], row(i + 2), row(i + 3));
        ripple512<L>(c, 2, csa512(&c[1], t0, t1));
        i += 4;
      }
    }
    for (; i + 1 < n; i += 2) {
      const __m512i a = _mm512_maskz_loadu_epi64(in, rows[i] + w0);
      const __m512i b = _mm512_maskz_loadu_epi64(in, rows[i + 1] + w0);
      __m512i carry = _mm512_ternarylogic_epi64(c[0], a, b, 0xE8);  // majority
      c[0] = _mm512_ternarylogic_epi64(c[0], a, b, 0x96);           // sum
      for (int k = 1; k < L; ++k) {
        const __m512i x = _mm512_and_si512(c[k], carry);
        c[k] = _mm512_xor_si512(c[k], carry);
        carry = x;
      }
    }
    if (i < n) {
      __m512i carry = _mm512_maskz_loadu_epi64(in, rows[i] + w0);
      for (int k = 0; k < L; ++k) {
        const __m512i x = _mm512_and_si512(c[k], carry);
        c[k] = _mm512_xor_si512(c[k], carry);
        carry = x;
      }
    }
    // Once a best is known, only a vector with a free lane above it needs the level walk
    // below: for every other one the free lanes equal to the best (often none, often some)
    // are its output as they are, written without a branch on which.
    if (best >= 0) {
      __m512i eq = m, gt = zero;
      for (int k = L - 1; k >= 0; --k) {
        if ((best >> k) & 1) {
          eq = _mm512_and_si512(eq, c[k]);
        } else {
          gt = _mm512_ternarylogic_epi64(gt, eq, c[k], 0xF8);  // gt | (eq & c)
          // eq & ~c as a ternary: the plain and-not trips a false uninitialised warning in gcc.
          eq = _mm512_ternarylogic_epi64(eq, c[k], c[k], 0x30);
        }
      }
      if (!_mm512_test_epi64_mask(gt, gt)) {
        _mm512_mask_storeu_epi64(out + w0, in, eq);
        continue;
      }
    }
    // From the top level down: per word the free lanes of its largest counter (m), and the
    // words whose largest counter is the vector's (alive), that value in `top`.
    __mmask8 alive = any;
    int top = 0;
    for (int k = L - 1; k >= 0; --k) {
      const __m512i x = _mm512_and_si512(m, c[k]);
      const __mmask8 hit = _mm512_test_epi64_mask(x, x);
      m = _mm512_mask_mov_epi64(m, hit, x);
      const __mmask8 both = static_cast<__mmask8>(alive & hit);
      if (both) {
        alive = both;
        top |= 1 << k;
      }
    }
    if (top < best) {
      _mm512_mask_storeu_epi64(out + w0, in, zero);
      continue;
    }
    if (top > best) {
      std::fill(out + first_out, out + w0, Word{0});
      first_out = w0;
      best = top;
    }
    _mm512_mask_storeu_epi64(out + w0, in, _mm512_maskz_mov_epi64(alive, m));
  }
  *got = {first_out, -1};
  return best;
}

template <int L>
__attribute__((target("avx2,popcnt"))) int best_lanes_avx2(const Word* const* rows, int n,
                                                           const Word* free, int words, Word* out,
                                                           Lanes* got) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i word_bit = _mm256_setr_epi64x(1, 2, 4, 8);
  // All ones in the words of a 4-bit mask.
  auto spread = [&](int bits) __attribute__((target("avx2"))) {
    const __m256i b = _mm256_set1_epi64x(bits);
    return _mm256_cmpeq_epi64(_mm256_and_si256(b, word_bit), word_bit);
  };
  auto nonzero = [&](__m256i x) __attribute__((target("avx2"))) {
    return 15 & ~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(x, zero)));
  };
  int best = -1;
  int first_out = 0;
  for (int w0 = 0; w0 < words; w0 += 4) {
    const int nw = std::min(4, words - w0);
    const __m256i in = spread(nw == 4 ? 15 : (1 << nw) - 1);
    auto load = [&](const Word* a) __attribute__((target("avx2"))) {
      return nw == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))
                     : _mm256_maskload_epi64(reinterpret_cast<const long long*>(a), in);
    };
    auto store = [&](Word * a, __m256i v) __attribute__((target("avx2"))) {
      if (nw == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), v);
      else
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(a), in, v);
    };
    __m256i m = load(free + w0);
    const int any = nonzero(m);
    if (!any) {
      store(out + w0, zero);
      continue;
    }
    __m256i c[L];
    for (int k = 0; k < L; ++k) c[k] = zero;
    int i = 0;
    for (; i + 1 < n; i += 2) {
      const __m256i a = load(rows[i] + w0);
      const __m256i b = load(rows[i + 1] + w0);
      const __m256i u = _mm256_xor_si256(c[0], a);
      __m256i carry = _mm256_or_si256(_mm256_and_si256(c[0], a), _mm256_and_si256(u, b));
      c[0] = _mm256_xor_si256(u, b);
      for (int k = 1; k < L; ++k) {
        const __m256i x = _mm256_and_si256(c[k], carry);
        c[k] = _mm256_xor_si256(c[k], carry);
        carry = x;
      }
    }
    if (i < n) {
      __m256i carry = load(rows[i] + w0);
      for (int k = 0; k < L; ++k) {
        const __m256i x = _mm256_and_si256(c[k], carry);
        c[k] = _mm256_xor_si256(c[k], carry);
        carry = x;
      }
    }
    if (best >= 0) {
      __m256i eq = m, gt = zero;
      for (int k = L - 1; k >= 0; --k) {
        if ((best >> k) & 1) {
          eq = _mm256_and_si256(eq, c[k]);
        } else {
          gt = _mm256_or_si256(gt, _mm256_and_si256(eq, c[k]));
          eq = _mm256_andnot_si256(c[k], eq);
        }
      }
      if (_mm256_testz_si256(gt, gt)) {
        store(out + w0, eq);
        continue;
      }
    }
    int alive = any;
    int top = 0;
    for (int k = L - 1; k >= 0; --k) {
      const __m256i x = _mm256_and_si256(m, c[k]);
      const __m256i none = _mm256_cmpeq_epi64(x, zero);
      m = _mm256_blendv_epi8(x, m, none);
      const int both = alive & 15 & ~_mm256_movemask_pd(_mm256_castsi256_pd(none));
      if (both) {
        alive = both;
        top |= 1 << k;
      }
    }
    if (top < best) {
      store(out + w0, zero);
      continue;
    }
    if (top > best) {
      std::fill(out + first_out, out + w0, Word{0});
      first_out = w0;
      best = top;
    }
    store(out + w0, _mm256_and_si256(m, spread(alive)));
  }
  *got = {first_out, -1};
  return best;
}
#endif

// Lanes near the top only: with the entry's n rows and at most D misses allowed, z[d] holds
// the free lanes that missed at most d of the rows so far (z[0] the lanes in every row), D + 1
// masks per row instead of a counter. Rows come sparsest first and a vector stops once z[D] is
// empty. The smallest miss count any free lane reaches, and in `out` the lanes that have it;
// -1 and no lanes when every free lane misses more than D rows.
template <int D>
int window_plain(const Word* const* rows, int n, const Word* free, int words, Word* out,
                 Lanes* got) {
  int best = D + 1;
  int first_out = 0;
  int count = 0;
  for (int w = 0; w < words; ++w) {
    Word z[D + 1];
    for (int d = 0; d <= D; ++d) z[d] = free[w];
    for (int i = 0; i < n && z[D]; ++i) {
      const Word r = rows[i][w];
      for (int d = D; d >= 1; --d) z[d] = (z[d] & r) | z[d - 1];
      z[0] &= r;
    }
    int d = 0;
    while (d <= D && !z[d]) ++d;
    if (d > best || d > D) {
      out[w] = 0;
      continue;
    }
    if (d < best) {
      std::fill(out + first_out, out + w, Word{0});
      first_out = w;
      best = d;
      count = 0;
    }
    out[w] = z[d];
    count += popcount_word(z[d]);
  }
  *got = {first_out, count};
  return best <= D ? best : -1;
}

#if PL_HAVE_AVX2_DISPATCH
// Rows a vector of the windowed searches takes beyond D before it first tests for an early
// stop: a test per row costs a mispredicted exit per vector, more than the loads it saves.
constexpr int kWindowAhead = 7;
template <int D>
__attribute__((target("avx512f,popcnt"))) int window_avx512(const Word* const* rows, int n,
                                                            const Word* free, int words, Word* out,
                                                            Lanes* got) {
  const __m512i zero = _mm512_setzero_si512();
  int best = D + 1;
  int first_out = 0;
  for (int w0 = 0; w0 < words; w0 += 8) {
    const int nw = std::min(8, words - w0);
    const __mmask8 in = static_cast<__mmask8>(nw == 8 ? 0xff : (1u << nw) - 1);
    __m512i z[D + 1];
    z[0] = _mm512_maskz_loadu_epi64(in, free + w0);
    for (int d = 1; d <= D; ++d) z[d] = z[0];
    bool alive = _mm512_test_epi64_mask(z[0], z[0]) != 0;
    int i = 0;
    if (alive) {
      for (const int ahead = std::min(n, D + kWindowAhead); i < ahead; ++i) {
        const __m512i r = _mm512_maskz_loadu_epi64(in, rows[i] + w0);
        for (int d = D; d >= 1; --d) z[d] = _mm512_ternarylogic_epi64(z[d], r, z[d - 1], 0xEA);
        z[0] = _mm512_and_si512(z[0], r);
      }
      alive = _mm512_test_epi64_mask(z[D], z[D]) != 0;
    }
    for (; i < n && alive; ++i) {
      const __m512i r = _mm512_maskz_loadu_epi64(in, rows[i] + w0);
      for (int d = D; d >= 1; --d) z[d] = _mm512_ternarylogic_epi64(z[d], r, z[d - 1], 0xEA);
      z[0] = _mm512_and_si512(z[0], r);
      alive = _mm512_test_epi64_mask(z[D], z[D]) != 0;
    }
    int d = 0;
    if (alive)
      while (!_mm512_test_epi64_mask(z[d], z[d])) ++d;
    if (!alive || d > best) {
      _mm512_mask_storeu_epi64(out + w0, in, zero);
      continue;
    }
    if (d < best) {
      std::fill(out + first_out, out + w0, Word{0});
      first_out = w0;
      best = d;
    }
    _mm512_mask_storeu_epi64(out + w0, in, z[d]);
  }
  *got = {first_out, -1};
  return best <= D ? best : -1;
}

template <int D>
__attribute__((target("avx2,popcnt"))) int window_avx2(const Word* const* rows, int n,
                                                       const Word* free, int words, Word* out,
                                                       Lanes* got) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i word_bit = _mm256_setr_epi64x(1, 2, 4, 8);
  int best = D + 1;
  int first_out = 0;
  for (int w0 = 0; w0 < words; w0 += 4) {
    const int nw = std::min(4, words - w0);
    const __m256i in = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_set1_epi64x(nw == 4 ? 15 : (1 << nw) - 1), word_bit), word_bit);
    auto load = [&](const Word* a) __attribute__((target("avx2"))) {
      return nw == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a))
                     : _mm256_maskload_epi64(reinterpret_cast<const long long*>(a), in);
    };
    auto store = [&](Word * a, __m256i v) __attribute__((target("avx2"))) {
      if (nw == 4)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a), v);
      else
        _mm256_maskstore_epi64(reinterpret_cast<long long*>(a), in, v);
    };
    __m256i z[D + 1];
    z[0] = load(free + w0);
    for (int d = 1; d <= D; ++d) z[d] = z[0];
    bool alive = !_mm256_testz_si256(z[0], z[0]);
    int i = 0;
    if (alive) {
      for (const int ahead = std::min(n, D + kWindowAhead); i < ahead; ++i) {
        const __m256i r = load(rows[i] + w0);
        for (int d = D; d >= 1; --d) z[d] = _mm256_or_si256(_mm256_and_si256(z[d], r), z[d - 1]);
        z[0] = _mm256_and_si256(z[0], r);
      }
      alive = !_mm256_testz_si256(z[D], z[D]);
    }
    for (; i < n && alive; ++i) {
      const __m256i r = load(rows[i] + w0);
      for (int d = D; d >= 1; --d) z[d] = _mm256_or_si256(_mm256_and_si256(z[d], r), z[d - 1]);
      z[0] = _mm256_and_si256(z[0], r);
      alive = !_mm256_testz_si256(z[D], z[D]);
    }
    int d = 0;
    if (alive)
      while (_mm256_testz_si256(z[d], z[d])) ++d;
    if (!alive || d > best) {
      store(out + w0, zero);
      continue;
    }
    if (d < best) {
      std::fill(out + first_out, out + w0, Word{0});
      first_out = w0;
      best = d;
    }
    store(out + w0, z[d]);
  }
  *got = {first_out, -1};
  return best <= D ? best : -1;
}
#endif

template <int L>
int best_lanes_plain(const Word* const* rows, int n, const Word* free, int words, Word* out,
                     Lanes* got) {
  return best_lanes_body<Word4, 4, L>(rows, n, free, words, out, got);
}

// The path of the searches; a test may lower it.
std::atomic<int> forced_path{-1};

ClusterBits::Path widest_path() {
#if PL_HAVE_AVX2_DISPATCH
  static const ClusterBits::Path widest =
      __builtin_cpu_supports("avx512f") ? ClusterBits::Path::avx512
      : __builtin_cpu_supports("avx2")  ? ClusterBits::Path::avx2
                                        : ClusterBits::Path::portable;
  return widest;
#else
  return ClusterBits::Path::portable;
#endif
}

ClusterBits::Path current_path() {
  const int forced = forced_path.load(std::memory_order_relaxed);
  return forced < 0 ? widest_path() : static_cast<ClusterBits::Path>(forced);
}

// Own positions of m token strings, each readable for padded_length(length) bytes: a position
// is a string's own when its token differs there from every other string's. String i's bit of
// position p goes to word p / 64 of own + at[i] * words, their number to count[at[i]].
void own_masks_plain(const unsigned char* const* src, const int* at, int m, int length,
                     uint64_t* own, int words, int* count) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  for (int i = 0; i < m; ++i) {
    std::fill_n(own + static_cast<size_t>(at[i]) * words, words, uint64_t{0});
    count[at[i]] = 0;
  }
  Bytes v[Chunk::kMostMembers];
  for (int b = 0; b < length; b += 16) {
    for (int i = 0; i < m; ++i) std::memcpy(&v[i], src[i] + b, 16);
    Bytes valid;
    for (int p = 0; p < 16; ++p) valid[p] = b + p < length ? 1 : 0;
    for (int i = 0; i < m; ++i) {
      Bytes eq = {};
      for (int j = 0; j < i; ++j) eq |= reinterpret_cast<Bytes>(v[i] == v[j]);
      for (int j = i + 1; j < m; ++j) eq |= reinterpret_cast<Bytes>(v[i] == v[j]);
      const Bytes flags = ~eq & valid;
      uint64_t lo, hi;
      std::memcpy(&lo, &flags, 8);
      std::memcpy(&hi, reinterpret_cast<const unsigned char*>(&flags) + 8, 8);
      // Bytes of 0 or 1 to bits: byte k's bit lands on bit 56 + k of the product.
      const uint64_t bits =
          ((lo * 0x0102040810204080ull) >> 56) | (((hi * 0x0102040810204080ull) >> 56) << 8);
      own[static_cast<size_t>(at[i]) * words + b / 64] |= bits << (b % 64);
      count[at[i]] += std::popcount(bits);
    }
  }
}

#if PL_HAVE_AVX2_DISPATCH
// The same 32 positions a step, each pair compared once.
__attribute__((target("avx2,popcnt"))) void own_masks_avx2(const unsigned char* const* src,
                                                           const int* at, int m, int length,
                                                           uint64_t* own, int words, int* count) {
  __m256i v[Chunk::kMostMembers];
  uint32_t eq[Chunk::kMostMembers];
  // Only entries of more than 64 tokens have a second word: zeroing a single one inline saves
  // a call per member.
  for (int i = 0; i < m; ++i) {
    if (words > 1) std::fill_n(own + static_cast<size_t>(at[i]) * words, words, uint64_t{0});
    own[static_cast<size_t>(at[i]) * words] = 0;
    count[at[i]] = 0;
  }
  if (m == 0) return;
  for (int b = 0; b < length; b += 32) {
    for (int i = 0; i < m; ++i)
      v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[i] + b));
    // The first member's row sets every other's start.
    uint32_t first = 0;
    for (int j = 1; j < m; ++j) {
      eq[j] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[0], v[j])));
      first |= eq[j];
    }
    eq[0] = first;
    for (int i = 1; i < m; ++i)
      for (int j = i + 1; j < m; ++j) {
        const uint32_t same =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[i], v[j])));
        eq[i] |= same;
        eq[j] |= same;
      }
    const uint32_t valid = length - b >= 32 ? ~0u : (1u << (length - b)) - 1;
    for (int i = 0; i < m; ++i) {
      const uint32_t bits = ~eq[i] & valid;
      own[static_cast<size_t>(at[i]) * words + b / 64] |= static_cast<uint64_t>(bits) << (b % 64);
      count[at[i]] += __builtin_popcount(bits);
    }
  }
}
#endif

void Chunk::look(int g, const unsigned char* extra) {
  const unsigned char* src[kMostMembers];
  int at[kMostMembers];
  int m = 0;
  const int from = first(g);
  looked_ = from;
  for (int k = 0, n = size(g); k < n; ++k)
    if (item_[from + k] >= 0) {
      src[m] = tokens(from + k);
      at[m++] = k;
    }
  if (extra) {
    src[m] = extra;
    at[m++] = gsize_;
  }
#if PL_HAVE_AVX2_DISPATCH
  if (current_path() != ClusterBits::Path::portable)
    own_masks_avx2(src, at, m, length_, own_.data(), own_words_, own_count_.data());
  else
#endif
    own_masks_plain(src, at, m, length_, own_.data(), own_words_, own_count_.data());
}

template <int D>
int window(ClusterBits::Path path, const Word* const* rows, int n, const Word* free, int words,
           Word* out, Lanes* got) {
#if PL_HAVE_AVX2_DISPATCH
  if (path == ClusterBits::Path::avx512) return window_avx512<D>(rows, n, free, words, out, got);
  if (path == ClusterBits::Path::avx2) return window_avx2<D>(rows, n, free, words, out, got);
#endif
  return window_plain<D>(rows, n, free, words, out, got);
}

template <int L>
int best_lanes(ClusterBits::Path path, const Word* const* rows, int n, const Word* free, int words,
               Word* out, Lanes* got) {
#if PL_HAVE_AVX2_DISPATCH
  if (path == ClusterBits::Path::avx512)
    return best_lanes_avx512<L>(rows, n, free, words, out, got);
  if (path == ClusterBits::Path::avx2) return best_lanes_avx2<L>(rows, n, free, words, out, got);
#endif
  return best_lanes_plain<L>(rows, n, free, words, out, got);
}

}  // namespace

// --- Random source ---------------------------------------------------------------------------

void TeraClusterRandom::reseed(uint64_t seed) {
  // splitmix64 of the seed, so neighbouring seeds give unrelated sequences; never zero.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  state_ = z ? z : 1;
}

uint32_t TeraClusterRandom::next(uint32_t n) {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  uint32_t v = static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  return n ? static_cast<uint32_t>((static_cast<uint64_t>(v) * n) >> 32) : v;
}

// --- ClusterBits -----------------------------------------------------------------------------

ClusterBits::ClusterBits(int length, int num_token, int num_groups, TeraClusterRandom* rng)
    : length_(length),
      num_token_(num_token),
      num_groups_(num_groups),
      words_((num_groups + 63) / 64),
      width_(std::bit_width(static_cast<unsigned>(std::max(length, 1)))),
      rng_(rng),
      table_(static_cast<size_t>(length) * num_token, nullptr),
      weight_(static_cast<size_t>(length) * num_token, 0),
      free_(static_cast<size_t>(words_), 0),
      lanes_(static_cast<size_t>(words_), 0),
      proc_(std::bit_width(static_cast<unsigned>(std::max(length, 1))), std::max(num_groups, 1)) {
  reset_free();
}

ClusterBits::Word* ClusterBits::make_row(int p, int t) {
  Word*& r = table_[static_cast<size_t>(p) * num_token_ + t];
  if (!r) r = arena_.calloc_array<Word>(words_);
  return r;
}

int ClusterBits::clear_entry(const unsigned char* entry, int g) {
  int cleared = 0;
  for (int p = 0; p < length_; ++p) cleared += clear_bit(p, entry[p], g);
  return cleared;
}

bool ClusterBits::test_bit(int p, int t, int g) const {
  const Word* r = row(p, t);
  return r && ((r[g >> 6] >> (g & 63)) & 1);
}

void ClusterBits::reset_free() {
  std::fill(free_.begin(), free_.end(), ~Word{0});
  if (num_groups_ % 64 && words_ > 0) free_[words_ - 1] = (Word{1} << (num_groups_ % 64)) - 1;
}

void ClusterBits::limit_free(int n) {
  for (int w = 0; w < words_; ++w) {
    int lo = w * 64;
    if (n <= lo)
      free_[w] = 0;
    else if (n < lo + 64)
      free_[w] &= (Word{1} << (n - lo)) - 1;
  }
}

int ClusterBits::pick(const Word* lanes, int random, int from, int count) {
  if (!random || !rng_) {
    const int g = TeraProc::first(words_ - from, lanes + from);
    return g < 0 ? -1 : from * 64 + g;
  }
  int n = count >= 0 ? count : static_cast<int>(count_words(words_ - from, lanes + from));
  if (n == 0) return -1;
  int k = static_cast<int>(rng_->next(static_cast<uint32_t>(n)));
  for (int w = from; w < words_; ++w) {
    Word x = lanes[w];
    int c = popcount_word(x);
    if (k >= c) {
      k -= c;
      continue;
    }
    for (; k > 0; --k) x &= x - 1;
    return w * 64 + std::countr_zero(x);
  }
  return -1;
}

int ClusterBits::best_group(const unsigned char* entry, int* match, int random, int least) {
  if (TeraProc::is_empty(words_, free_.data())) return -1;
  int value = 0;
  if (width_ > 8) {
    // Entries of 256 tokens or more: the general counters, level by level from the top.
    proc_.reset(0);
    for (int p = 0; p < length_; ++p) proc_.add(row(p, entry[p]));
    proc_.finish();
    assert(!proc_.overflowed());  // bit_width(length) levels hold `length` rows
    Word* r = lanes_.data();
    int k = proc_.num_levels() - 1;
    for (; k >= 0; --k) {
      const Word* lv = proc_.level(k);
      if (lv && TeraProc::num_and_bits(words_, free_.data(), lv) > 0) break;
    }
    if (k < 0) {
      std::copy(free_.begin(), free_.end(), r);
    } else {
      TeraProc::bit_and(words_, free_.data(), proc_.level(k), r);
      value = 1 << k;
      for (int j = k - 1; j >= 0; --j) {
        const Word* lv = proc_.level(j);
        if (!lv || TeraProc::num_and_bits(words_, r, lv) == 0) continue;
        value += 1 << j;
        TeraProc::bit_and(words_, r, lv, r);
      }
    }
    int g = pick(r, random);
    if (g >= 0 && match) *match = value;
    return g;
  }
  // The entry's rows; an absent row adds nothing to any counter.
  const Word* rows[255];
  int weight[255];
  int n = 0;
  for (int p = 0; p < length_; ++p) {
    const size_t at = static_cast<size_t>(p) * num_token_ + entry[p];
    if (const Word* r = table_[at]) {
      rows[n] = r;
      weight[n++] = weight_[at];
    }
  }
  if (least > n) return -2;
  const Path path = current_path();
  const Word* fr = free_.data();
  Word* out = lanes_.data();
  // D + 1 masks cost about as much per row as a counter of `width_` levels: fewer pay, and
  // the early stop comes on top.
  if (least > 0 && n - least < std::min(width_, 4)) {
    // Sparsest rows first, so that a vector's window empties early. The vector paths test
    // for that only after D + kWindowAhead rows, so there only the rows past those are put in
    // order: the densest go last, one pass each.
    if (path == Path::portable) {
      for (int i = 1; i < n; ++i) {
        const Word* r = rows[i];
        const int w = weight[i];
        int k = i;
        for (; k > 0 && weight[k - 1] > w; --k) {
          rows[k] = rows[k - 1];
          weight[k] = weight[k - 1];
        }
        rows[k] = r;
        weight[k] = w;
      }
    } else {
      for (int end = n - 1, first = n - least + kWindowAhead; end >= first; --end) {
        int densest = end;
        for (int i = 0; i < end; ++i) densest = weight[i] > weight[densest] ? i : densest;
        std::swap(rows[densest], rows[end]);
        std::swap(weight[densest], weight[end]);
      }
    }
    int miss = -1;
    Lanes got;
    switch (n - least) {
      case 0:
        miss = window<0>(path, rows, n, fr, words_, out, &got);
        break;
      case 1:
        miss = window<1>(path, rows, n, fr, words_, out, &got);
        break;
      case 2:
        miss = window<2>(path, rows, n, fr, words_, out, &got);
        break;
      default:
        miss = window<3>(path, rows, n, fr, words_, out, &got);
        break;
    }
    if (miss < 0) return -2;
    int g = pick(out, random, got.first, got.count);
    if (g >= 0 && match) *match = n - miss;
    return g;
  }
  // The free groups with the largest counter, and that counter, word by word in one pass.
  Lanes got;
  switch (width_) {
    case 1:
      value = best_lanes<1>(path, rows, n, fr, words_, out, &got);
      break;
    case 2:
      value = best_lanes<2>(path, rows, n, fr, words_, out, &got);
      break;
    case 3:
      value = best_lanes<3>(path, rows, n, fr, words_, out, &got);
      break;
    case 4:
      value = best_lanes<4>(path, rows, n, fr, words_, out, &got);
      break;
    case 5:
      value = best_lanes<5>(path, rows, n, fr, words_, out, &got);
      break;
    case 6:
      value = best_lanes<6>(path, rows, n, fr, words_, out, &got);
      break;
    case 7:
      value = best_lanes<7>(path, rows, n, fr, words_, out, &got);
      break;
    default:
      value = best_lanes<8>(path, rows, n, fr, words_, out, &got);
      break;
  }
  int g = pick(lanes_.data(), random, got.first, got.count);
  if (g >= 0 && match) *match = value;
  return g;
}

void ClusterBits::values(const unsigned char* entry, int n, const int* groups, int* cost) const {
  std::fill(cost, cost + n, length_);
  for (int p = 0; p < length_; ++p) {
    const Word* r = row(p, entry[p]);
    if (!r) continue;
    for (int i = 0; i < n; ++i) {
      const int g = groups[i];
      cost[i] -= static_cast<int>((r[g >> 6] >> (g & 63)) & 1);
    }
  }
}

ClusterBits::Path ClusterBits::supported_path() {
  return widest_path();
}

ClusterBits::Path ClusterBits::force_path(Path p) {
  const Path before = current_path();
  forced_path.store(static_cast<int>(std::min(p, widest_path())), std::memory_order_relaxed);
  return before;
}

long long ClusterBits::count_bits() const {
  long long n = 0;
  for (const Word* r : table_)
    if (r) n += count_words(words_, r);
  return n;
}

// --- Visiting order and thresholds -----------------------------------------------------------

TeraClusterSettings TeraClusterSettings::read() {
  ACE_TRACE(dont_shuffle, "CLUSTER_DONT_SHUFFLE");
  ACE_TRACE(flat, "CLUSTER_FLAT");
  ACE_TRACE(no_partner, "CLUSTER_NO_PARTNER");
  ACE_TRACE(no_greedy, "NO_GREEDY_CLUSTER");
  ACE_TRACE(no_cont, "NO_CONT_CLUSTER");
  ACE_TRACE(no_fine, "NO_FINE_CLUSTER");
  ACE_TRACE(step, "TERA_CLUSTER_STEP");
  ACE_TRACE(check, "CHECK_CLUSTER");
  ACE_TRACE(cluster, "TERA_CLUSTER");
  ACE_TRACE(gain, "TERA_GAIN");
  ACE_TRACE(threads, "NUM_THREADS_EDIT_MAKE");
  TeraClusterSettings s;
  s.dont_shuffle = AceTracer::load(dont_shuffle);
  s.flat = AceTracer::load(flat);
  s.no_partner = AceTracer::load(no_partner);
  s.no_greedy = AceTracer::load(no_greedy);
  s.no_cont = AceTracer::load(no_cont);
  s.no_fine = AceTracer::load(no_fine);
  s.step = AceTracer::load(step);
  s.check = AceTracer::load(check);
  s.cluster = AceTracer::load(cluster);
  s.gain = AceTracer::load(gain);
  s.threads = AceTracer::load(threads);
  return s;
}

int shuffle_entries(int count, int* succ, TeraClusterRandom* rng,
                    const TeraClusterSettings* settings) {
  if (count <= 1) return 0;
  if ((settings ? settings->dont_shuffle : TeraClusterSettings::read().dont_shuffle) || !rng) {
    for (int i = 0; i < count - 1; ++i) succ[i] = i + 1;
    succ[count - 1] = -1;
    return 0;
  }
  int head = -1;
  for (int i = 0; i < count; ++i) {
    int a = static_cast<int>(rng->next(static_cast<uint32_t>(i + 1)));
    if (a == i) {
      succ[i] = head;
      head = i;
    } else {
      succ[i] = succ[a];
      succ[a] = i;
    }
  }
  return head;
}

TeraClusterThresholds tera_cluster_thresholds(int fine) {
  if (fine == 0) return {INT_MAX, 0, 0};
  if (fine <= 20) return {20, 20, 20};
  if (fine <= 150) return {fine, fine, fine};
  if (fine <= 400) return {fine, fine, 0};
  return {fine, 0, 0};
}

// --- Greedy round ----------------------------------------------------------------------------

namespace {

// The rounds work on a Chunk that tera_cluster() keeps for all of them: its token copy is
// made once, not from the scattered strings every round.
int greedy_round(ClusterBits* cb, Chunk& chunk, int old_state, int filter, int length,
                 AceReporter* rep, const Switches& sw) {
  const int ng = cb->num_groups();
  std::vector<int> order;
  if (!visiting_order(ng, cb->rng(), &order, rep, sw)) return -1;
  cb->reset_free();

  std::vector<int> free_slot(static_cast<size_t>(ng), -1);
  std::vector<int> own(static_cast<size_t>(ng), 0);
  std::vector<int> aside(static_cast<size_t>(ng), Chunk::kNone);
  // The tokens of every entry set aside: the searches and moves read this copy, not the
  // entries' own strings.
  std::vector<unsigned char> aside_tokens(static_cast<size_t>(ng) * length);
  auto tokens_aside = [&](int g) { return aside_tokens.data() + static_cast<size_t>(g) * length; };
  Buckets buckets(length, ng);
  for (int g : order) {
    int own_count = 0;
    int s = chunk.outlier(g, &own_count);
    if (s >= 0) {
      int cleared = chunk.clear_own(s, g);
      aside[g] = chunk.item(s);
      copy_tokens(tokens_aside(g), chunk.tokens(s), static_cast<size_t>(length));
      chunk.empty(s);
      if (cleared != own_count) {
        restore(&chunk, &aside);
        return ACE_ERROR("cleared == own_count", cleared, -1);
      }
    } else {
      s = chunk.first(g) + static_cast<int>(cb->random(static_cast<uint32_t>(chunk.size(g))));
      aside[g] = chunk.item(s) < 0 ? Chunk::kNone : chunk.item(s);
      if (aside[g] >= 0) copy_tokens(tokens_aside(g), chunk.tokens(s), static_cast<size_t>(length));
      chunk.empty(s);
    }
    free_slot[g] = s;
    own[g] = own_count;
    buckets.push(sw.flat ? 1 : own_count, g);
  }

  GainClock clock(sw.gain);
  long long local_gain = 0, inserted = 0;
  bool failed = false;
  bool whole = buckets.walk(0, [&](int g) {
    const int a = aside[g];
    if (a < 0) return true;
    const unsigned char* tokens = tokens_aside(g);
    int match = 0;
    // While its own group is free it still holds all but the entry's own bits, so the best
    // match is at least the rest and the search can look at those groups only.
    int t = cb->is_free(g) ? cb->best_group(tokens, &match, 1, length - own[g]) : -2;
    if (t == -2) t = cb->best_group(tokens, &match, 1);
    if (t < 0) {
      failed = true;
      return false;
    }
    int bits = cb->set_entry(tokens, t);
    if (bits != length - match)
      AceReporter::of(rep)->printf("Incorrect greedy clustering %s: value %d, bits %d\n",
                                   reinterpret_cast<const char*>(chunk.entry_of(a)), length - match,
                                   bits);
    cb->take(t);
    chunk.put(free_slot[t], a, tokens);
    aside[g] = Chunk::kNone;
    local_gain += match + own[g] - length;
    ++inserted;
    if (sw.gain && clock.due())
      AceReporter::of(rep)->printf("%2d: greedy E: %7lld\tB: %8lld\tG: %5lld\t%4lld\tA: %6.2f \n",
                                   length, inserted, old_state - local_gain, local_gain,
                                   local_gain * 1000 / ng,
                                   static_cast<double>(old_state - local_gain) / ng);
    return true;
  });
  if (!whole) AceReporter::of(rep)->printf("Inconsistent cluster, aborting clustering\n");
  if (failed || !whole) {
    restore(&chunk, &aside);
    return ACE_ERROR("best_group(entry) >= 0", -1, -1);
  }
  if (sw.gain)
    AceReporter::of(rep)->printf("%2d: greedy E: %7lld\tB: %8lld\tG: %5lld\t%4lld\tA: %6.2lf \n",
                                 length, inserted, old_state - local_gain, local_gain,
                                 inserted > (1 << filter) ? local_gain * 1000 / ng : 0LL,
                                 static_cast<double>(old_state - local_gain) / ng);
  return static_cast<int>(old_state - local_gain);
}

}  // namespace

int tera_greedy_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                        int num_entries, int filter, int length, int num_token, const void** infos,
                        AceReporter* rep, const TeraClusterSettings* settings) {
  (void)num_token;
  Chunk chunk(cb, entries, num_entries, filter, infos);
  return greedy_round(cb, chunk, old_state, filter, length, rep, settings_or_now(settings));
}

// --- Cont round ------------------------------------------------------------------------------

namespace {

int cont_round(ClusterBits* cb, Chunk& chunk, int old_state, int filter, int length,
               AceReporter* rep, const Switches& sw) {
  const int ng = cb->num_groups();
  if (ng < 2) return ACE_ERROR("num_groups >= 2", ng, -1);
  cb->reset_free();
  GainClock clock(sw.gain);
  long long total = old_state;
  long long moves = 0;
  // The entries of one group with their own bits, in the order they are searched.
  struct Candidate {
    int own;
    int rank;  // place from the group's random start
    int slot;
  };
  std::vector<Candidate> cand(static_cast<size_t>(1) << filter);
  // The carried entry's tokens (valid while it is set), and room for the next one's; read
  // as a group member's are.
  std::vector<unsigned char> carried_tokens(static_cast<size_t>(Chunk::padded_length(length)));
  std::vector<unsigned char> next_tokens(carried_tokens.size());
  while (moves < ng) {
    const int x = static_cast<int>(cb->random(static_cast<uint32_t>(ng)));
    int cur = x;
    int carried = Chunk::kNone;
    const unsigned char* carried_tok = nullptr;  // carried_tokens while an entry is carried
    int budget = length;
    for (;;) {
      chunk.look(cur, carried_tok);
      ++moves;
      const int size = chunk.size(cur);
      const int from = static_cast<int>(cb->random(static_cast<uint32_t>(size)));
      int best = -length, winner = -1, target = -1;
      cb->take(cur);
      // The winner is the entry with the highest score (own bits plus match less the length),
      // the first from `from` on among equals. A match never passes the length, so the own bits
      // bound the score: the entries are searched in falling order of that bound, each only
      // for the groups that would let it win, and the search stops where no bound can.
      int candidates = 0;
      for (int k = 0, at_k = from; k < size; ++k, at_k = at_k + 1 == size ? 0 : at_k + 1) {
        const int s = chunk.first(cur) + at_k;
        if (!chunk.filled(s)) continue;
        const Candidate c{chunk.own(s), k, s};
        int at = candidates++;
        for (; at > 0 && cand[at - 1].own < c.own; --at) cand[at] = cand[at - 1];
        cand[at] = c;
      }
      // A search fails for every entry alike (no free group).
      if (candidates > 0 && cb->no_free()) {
        cb->give(cur);
        std::vector<int> rest{carried};
        restore(&chunk, &rest);
        return ACE_ERROR("best_group(entry) >= 0", -1, -1);
      }
      int winner_rank = size;
      for (int i = 0; i < candidates; ++i) {
        const Candidate& c = cand[i];
        if (c.own < best) break;
        // Equal scores go to the earlier entry.
        const bool earlier = c.rank < winner_rank;
        if (c.own == best && !earlier) continue;
        int match = 0;
        const int t = cb->best_group(chunk.tokens(c.slot), &match, 0,
                                     best - c.own + length + (earlier ? 0 : 1));
        if (t < 0) continue;
        const int score = c.own + match - length;
        if (score > best || (score == best && earlier)) {
          best = score;
          winner = c.slot;
          winner_rank = c.rank;
          target = t;
        }
      }
      cb->give(cur);
      if (winner < 0) {
        if (carried_tok) {
          total -= chunk.clear_own_extra(carried_tok, cur);
          total += cb->set_entry(carried_tok, x);
        }
        break;
      }
      const int w = chunk.item(winner);
      total -= chunk.clear_own(winner, cur);
      copy_tokens(next_tokens.data(), chunk.tokens(winner), static_cast<size_t>(length));
      chunk.put(winner, carried, carried_tok);
      carried = w;
      carried_tokens.swap(next_tokens);
      carried_tok = carried_tokens.data();
      budget = best + budget * 9 / 10;
      if (budget <= 0) {
        total += cb->set_entry(carried_tok, x);
        break;
      }
      total += cb->set_entry(carried_tok, target);
      if (target == x) break;
      cur = target;
    }
    if (carried >= 0) {
      int s = chunk.first_empty(x);
      if (s < 0) {
        std::vector<int> rest{carried};
        restore(&chunk, &rest);
        return ACE_ERROR("first_empty(x) >= 0", -1, -1);
      }
      chunk.put(s, carried, carried_tok);
    }
    if (sw.gain && clock.due())
      AceReporter::of(rep)->printf("%2d: cont E: %7lld\tB: %8lld\tA: %6.2f \n", length, moves,
                                   total, static_cast<double>(total) / ng);
  }
  if (sw.gain)
    AceReporter::of(rep)->printf("%2d: cont E: %7lld\tB: %8lld\tA: %6.2f \n", length, moves, total,
                                 static_cast<double>(total) / ng);
  return static_cast<int>(total);
}

}  // namespace

int tera_cont_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                      int num_entries, int filter, int length, int num_token, const void** infos,
                      AceReporter* rep, const TeraClusterSettings* settings) {
  (void)num_token;
  Chunk chunk(cb, entries, num_entries, filter, infos);
  return cont_round(cb, chunk, old_state, filter, length, rep, settings_or_now(settings));
}

// --- Fine round ------------------------------------------------------------------------------

namespace {

// One batch of the fine round: the groups (each with the entry of its slot) and their freed
// bits; solved as an assignment of the entries to the groups.
struct Batch {
  std::vector<int> groups;
  long long freed = 0;
  long long predicted = 0;
};

// The cost of every (entry, group) pair of the batch, row after row: the length less the bits
// of the entry already set in the group. Entries of a batch share most (position, token) pairs:
// each pair's bits over the batch's groups are read once, and a row is the length less the
// sum of its entry's pairs, summed in registers a vector of groups at a time.
template <class Cost>
void fill_costs(const ClusterBits* cb, const Chunk& chunk, const std::vector<int>& slot_of,
                const std::vector<int>& groups, std::vector<Cost>* costs) {
  typedef Cost Vec __attribute__((vector_size(16)));
  // Four vectors a pass over an entry's pairs: the pairs' offsets are read once for all four.
  constexpr int kLanes = static_cast<int>(4 * sizeof(Vec) / sizeof(Cost));
  constexpr int kPer = kLanes / 4;
  const int k = static_cast<int>(groups.size());
  const int length = cb->length();
  // The pairs' bits padded with zeros to whole vectors.
  const int stride = (k + kLanes - 1) / kLanes * kLanes;
  costs->resize(static_cast<size_t>(k) * k);
  std::vector<int> word_of(static_cast<size_t>(k)), shift_of(static_cast<size_t>(k));
  for (int j = 0; j < k; ++j) {
    word_of[j] = groups[j] >> 6;
    shift_of[j] = groups[j] & 63;
  }
  constexpr int kUnseen = -1, kAbsent = -2;  // an absent bit array subtracts nothing
  std::vector<int> held_at(static_cast<size_t>(length) * cb->num_token(), kUnseen);
  std::vector<Cost> held;
  std::vector<int> parts(static_cast<size_t>(length));
  for (int i = 0; i < k; ++i) {
    const unsigned char* e = chunk.tokens(slot_of[groups[i]]);
    int num_parts = 0;
    for (int p = 0; p < length; ++p) {
      int& at = held_at[static_cast<size_t>(p) * cb->num_token() + e[p]];
      if (at == kUnseen) {
        const Word* r = cb->bits_of(p, e[p]);
        if (!r) {
          at = kAbsent;
        } else {
          at = static_cast<int>(held.size());
          held.resize(held.size() + static_cast<size_t>(stride));
          Cost* bits = held.data() + at;
          for (int j = 0; j < k; ++j)
            bits[j] = static_cast<Cost>((r[word_of[j]] >> shift_of[j]) & 1);
        }
      }
      if (at != kAbsent) parts[num_parts++] = at;
    }
    Cost* row = costs->data() + static_cast<size_t>(i) * k;
    const Cost* base = held.data();
    for (int j = 0; j < k; j += kLanes) {
      Vec sum[4];
      for (Vec& v : sum) v = Vec{} + static_cast<Cost>(length);
      for (int q = 0; q < num_parts; ++q) {
        const Cost* bits = base + parts[q] + j;
        for (int v = 0; v < 4; ++v) {
          Vec b;
          std::memcpy(&b, bits + v * kPer, sizeof b);
          sum[v] -= b;
        }
      }
      std::memcpy(row + j, sum, sizeof(Cost) * static_cast<size_t>(std::min(kLanes, k - j)));
    }
  }
}

// What solving a batch finds, before anything moves: the batch's entries (and their tokens:
// placing one entry overwrites the slot copy of another), each one's group in `mates` and the
// cost of that pair in `assigned`, and the total cost. Every entry stays in its own group when
// the solver fails.
struct Solution {
  std::vector<int> moving;
  std::vector<unsigned char> moving_tokens;
  std::vector<int> mates;
  std::vector<int> assigned;
  long long min_cost = 0;
  bool failed = false;  // a solve that threw on another thread
};

// Solves the batch by minimum-cost assignment. Reads only the bits and slots of the batch's own
// groups, so it may run while the walk goes on over the free groups.
void solve_batch(const ClusterBits* cb, const Chunk& chunk, const std::vector<int>& slot_of,
                 const Batch& b, Solution* out) {
  const int k = static_cast<int>(b.groups.size());
  if (k == 0) return;
  const int length = cb->length();
  out->moving.resize(static_cast<size_t>(k));
  out->moving_tokens.resize(static_cast<size_t>(k) * length);
  for (int i = 0; i < k; ++i) {
    int s = slot_of[b.groups[i]];
    out->moving[i] = chunk.item(s);
    copy_tokens(out->moving_tokens.data() + static_cast<size_t>(i) * length, chunk.tokens(s),
                static_cast<size_t>(length));
  }
  std::vector<int>& mates = out->mates;
  mates.resize(static_cast<size_t>(k));
  auto settle = [&](long long min_cost, auto cost) {
    if (k == 1) {
      mates[0] = 0;
    } else if (min_cost < 0) {
      // Keeping every entry in its own group is always a valid assignment.
      for (int i = 0; i < k; ++i) mates[i] = i;
      min_cost = b.freed;
    }
    out->min_cost = min_cost;
    out->assigned.resize(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) out->assigned[i] = cost(i, mates[i]);
  };
  // Bytes while a cost (at most the length) fits: the solver then scans them as they are.
  if (length < 256) {
    std::vector<uint8_t> costs;
    fill_costs(cb, chunk, slot_of, b.groups, &costs);
    settle(k == 1 ? costs[0] : tera_bipartite_match_bytes(k, k, costs.data(), mates.data()),
           [&](int i, int j) { return int{costs[static_cast<size_t>(i) * k + j]}; });
    return;
  }
  std::vector<int> costs;
  fill_costs(cb, chunk, slot_of, b.groups, &costs);
  std::vector<int*> rows(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) rows[i] = costs.data() + static_cast<size_t>(i) * k;
  settle(k == 1 ? costs[0] : tera_bipartite_match(k, k, rows.data(), mates.data()),
         [&](int i, int j) { return rows[i][j]; });
}

// Moves the batch's entries to their solved groups; the gain, or -1 when a placed entry sets
// other bits than its cost said (the entries are all placed in either case).
long long place_batch(ClusterBits* cb, Chunk* chunk, const std::vector<int>& slot_of,
                      const Batch& b, const Solution& sol) {
  const int k = static_cast<int>(b.groups.size());
  if (k == 0) return 0;
  bool consistent = true;
  for (int i = 0; i < k; ++i) {
    int g = b.groups[sol.mates[i]];
    const unsigned char* tokens = sol.moving_tokens.data() + static_cast<size_t>(i) * cb->length();
    chunk->put(slot_of[g], sol.moving[i], tokens);
    if (cb->set_entry(tokens, g) != sol.assigned[i]) consistent = false;
  }
  long long gain = b.freed - sol.min_cost;
  return consistent ? std::max(gain, 0LL) : -1;
}

}  // namespace

// Batch solves of the fine stage that wait for a thread. A class's thread queues each batch
// as its walk closes it; threads of the build that have no class left take them from the
// queue; the class's thread takes back what is still queued when its walk ends and waits for
// the rest. A job is solved alike by any thread, and every placement stays on the class's
// thread, in walk order: the result does not depend on who solved what.
class TeraClusterHelpers {
 public:
  struct Job {
    const void* owner = nullptr;
    std::function<void()> run;
    bool done = false;  // under the lock
  };

  explicit TeraClusterHelpers(int classes) : running_(classes) {}

  void push(Job* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    work_.notify_one();
  }
  // Runs the owner's jobs still queued, then waits for those other threads took.
  void finish(const void* owner, std::vector<Job*>* jobs) {
    std::vector<Job*> mine;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->owner == owner) {
          mine.push_back(*it);
          it = queue_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Job* job : mine) {
      job->run();
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (Job* job : *jobs) done_.wait(lock, [job] { return job->done; });
  }
  // A class is finished: helpers stop once none runs and the queue is empty.
  void class_done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    work_.notify_all();
  }
  // Takes queued jobs until every class is finished.
  void help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        Job* job = queue_.front();
        queue_.pop_front();
        lock.unlock();
        job->run();
        lock.lock();
        job->done = true;
        done_.notify_all();
        continue;
      }
      if (running_ <= 0) return;
      work_.wait(lock);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  int running_;
};

namespace {

int fine_round(ClusterBits* cb, Chunk& chunk, int old_state, int length, int scope,
               AceReporter* rep, const Switches& sw, TeraClusterHelpers* helpers = nullptr) {
  const int ng = cb->num_groups();
  std::vector<int> order;
  if (!visiting_order(ng, cb->rng(), &order, rep, sw)) return -1;
  cb->reset_free();
  if (scope < 1) scope = 1;

  std::vector<int> slot_of(static_cast<size_t>(ng), -1);
  std::vector<int> own(static_cast<size_t>(ng), 0);
  Buckets buckets(length, ng);
  for (int g : order) {
    int own_count = 0;
    int s = chunk.outlier(g, &own_count);
    if (s >= 0) {
      int cleared = chunk.clear_own(s, g);
      if (cleared != own_count) return ACE_ERROR("cleared == own_count", cleared, -1);
      buckets.push(sw.flat ? 1 : own_count, g);
    } else {
      s = chunk.first(g) + static_cast<int>(cb->random(static_cast<uint32_t>(chunk.size(g))));
      own_count = 0;
    }
    slot_of[g] = s;
    own[g] = own_count;
  }
  if (sw.gain)
    AceReporter::of(rep)->printf("%2d: fine E:       0\tB: %8d\tP:      0\tG:      0\tA: %6.2f \n",
                                 length, old_state, static_cast<double>(old_state) / ng);

  long long total = old_state;
  long long batches = 0;
  bool consistent = true;
  // The walk only reads the free groups' bits and slots, and a batch's solve only the bits and
  // slots of its own (taken) groups: a batch may be solved on any thread while the walk goes
  // on, and is placed after the walk, as it would have been at its place in the walk. Deques:
  // the jobs point at their batch and solution.
  std::deque<Batch> gathered;
  std::deque<Solution> solutions;
  std::deque<TeraClusterHelpers::Job> jobs;
  std::vector<TeraClusterHelpers::Job*> queued;
  // Every queued job is done before its batch goes, also when the walk throws.
  struct Settled {
    TeraClusterHelpers* helpers;
    const void* owner;
    std::vector<TeraClusterHelpers::Job*>* queued;
    void now() {
      if (helpers) helpers->finish(owner, queued);
      helpers = nullptr;
    }
    ~Settled() { now(); }
  } settled{helpers, cb, &queued};
  Batch batch;
  auto join = [&](int g) {
    cb->take(g);
    batch.groups.push_back(g);
    batch.freed += own[g];
  };
  auto solve = [&]() {
    gathered.push_back(std::move(batch));
    batch = Batch{};
    solutions.emplace_back();
    if (!helpers) return;
    TeraClusterHelpers::Job& job = jobs.emplace_back();
    job.owner = cb;
    const Batch* b = &gathered.back();
    Solution* sol = &solutions.back();
    job.run = [cb, &chunk, &slot_of, b, sol] {
      try {
        solve_batch(cb, chunk, slot_of, *b, sol);
      } catch (...) {
        // Solved again on the class's thread, where a failure can go its usual way.
        *sol = Solution{};
        sol->failed = true;
      }
    };
    queued.push_back(&job);
    helpers->push(&job);
  };
  auto place_all = [&]() {
    settled.now();
    for (size_t n = 0; n < gathered.size(); ++n) {
      Solution& sol = solutions[n];
      if (!helpers || sol.failed) {
        sol = Solution{};
        solve_batch(cb, chunk, slot_of, gathered[n], &sol);
      }
      long long gain = place_batch(cb, &chunk, slot_of, gathered[n], sol);
      if (gain < 0) {
        consistent = false;
        gain = 0;
      }
      total -= gain;
      ++batches;
      if (sw.gain)
        AceReporter::of(rep)->printf("%2d: fine E: %7lld\tB: %8lld\tP: %6lld\tG: %6lld\tA: %6.2f\n",
                                     length, scope * batches, total,
                                     gathered[n].freed - gathered[n].predicted, gain,
                                     static_cast<double>(total) / ng);
    }
  };
  bool whole = buckets.walk(1, [&](int g) {
    if (!cb->is_free(g)) return true;
    // No slot changes before the walk ends.
    const unsigned char* e = chunk.tokens(slot_of[g]);
    join(g);
    if (static_cast<int>(batch.groups.size()) >= scope) solve();
    if (!sw.no_partner) {
      int match = 0;
      // Most entries find a partner that holds as many of their bits as their own group did:
      // those groups are searched first.
      int p = cb->best_group(e, &match, 1, length - own[g]);
      if (p == -2) p = cb->best_group(e, &match, 1);
      if (p >= 0 && chunk.filled(slot_of[p])) {
        join(p);
        batch.predicted += length - match;
        if (static_cast<int>(batch.groups.size()) >= scope) solve();
      }
    }
    return true;
  });
  if (!whole) AceReporter::of(rep)->printf("Inconsistent cluster, aborting clustering\n");
  solve();
  place_all();
  if (!whole) return ACE_ERROR("buckets.walk()", -1, -1);
  if (!consistent) return ACE_ERROR("set_entry(entry, group) == cost", -1, -1);
  return static_cast<int>(total);
}

}  // namespace

int tera_fine_cluster(ClusterBits* cb, int old_state, const unsigned char** entries,
                      int num_entries, int filter, int length, int num_token, int scope,
                      const void** infos, AceReporter* rep, const TeraClusterSettings* settings) {
  (void)num_token;
  Chunk chunk(cb, entries, num_entries, filter, infos);
  return fine_round(cb, chunk, old_state, length, scope, rep, settings_or_now(settings));
}

// --- Pair stage and the call of one chunk ----------------------------------------------------

namespace {

// Filter exponent 1: from the top, every odd slot takes the remaining entry below it that
// shares most positions with it as its neighbour.
int pair_stage(const Switches& sw, const unsigned char** entries, int num_entries, int length,
               int num_token, const void** infos, AceReporter* rep, TeraClusterRandom* rng) {
  const int ng = num_entries - (num_entries & 1);
  if (ng < 2) return 0;
  ClusterBits cb(length, num_token, ng, rng);
  auto info = [&](int s) { return infos ? infos[s] : nullptr; };
  auto place = [&](int to, const unsigned char* e, const void* i) {
    entries[to] = e;
    if (infos) infos[to] = i;
  };
  long long total = 0, filled = 0, pairs = 0;
  for (int s = 0; s < ng; ++s)
    if (entries[s]) {
      total += cb.set_entry(entries[s], s);
      ++filled;
    }
  const long long h = static_cast<long long>(length) * filled;
  AceReporter* out = AceReporter::of(rep);
  out->pscale(num_entries, "");
  GainClock clock(sw.gain);
  for (int i = ng - 1; i >= 1; i -= 2) {
    out->ppset(num_entries - i, "");
    cb.limit_free(i);
    if (entries[i]) cb.clear_entry(entries[i], i);
    if (!entries[i]) continue;
    int match = 0;
    int t = cb.best_group(entries[i], &match, 1);
    if (t < 0) continue;
    const unsigned char* et = entries[t];
    const void* it = info(t);
    if (et) cb.clear_entry(et, t);
    if (entries[i - 1]) cb.clear_entry(entries[i - 1], i - 1);
    place(t, entries[i - 1], info(i - 1));
    place(i - 1, et, it);
    if (entries[t]) cb.set_entry(entries[t], t);
    total -= match;
    ++pairs;
    if (sw.gain && clock.due())
      out->printf("%2d: pair E: %7lld\tB: %8lld\tA: %6.2f \n", length, pairs, total,
                  static_cast<double>(total) / num_entries);
  }
  if (sw.gain)
    out->printf("%2d: pair E: %7lld\tB: %8lld\tA: %6.2f \n", length, pairs, total,
                static_cast<double>(total) / num_entries);
  if (sw.step) {
    out->printf("STAGE pair\n");
    out->printf("GAIN %d bits per block\n", gain_of(h, total, std::max(num_entries / 2, 1)));
    out->printf("BITS %6.3f per position\n", 2.0 * total / length / num_entries);
  }
  return 0;
}

// Every non-empty entry must have `length` tokens below `num_token`: the bit table is indexed
// by them.
bool entries_fit(const unsigned char** entries, int n, int length, int num_token) {
  for (int s = 0; s < n; ++s) {
    const unsigned char* e = entries[s];
    if (!e) continue;
    for (int p = 0; p < length; ++p)
      if (e[p] == 0 || e[p] >= num_token) return false;
    if (e[length] != 0) return false;
  }
  return true;
}

}  // namespace

int tera_cluster(int fine, int stages, const unsigned char** entries, int num_entries, int filter,
                 int length, int num_token, const void** infos, AceReporter* rep,
                 TeraClusterRandom* rng, const TeraClusterSettings* settings,
                 TeraClusterHelpers* helpers) {
  if (filter < 1 || filter > 5) return -1;
  if (!entries || num_entries < 0 || length < 1 || num_token < 1 || num_token > 256)
    return ACE_ERROR("entries && length >= 1 && num_token in 1..256", length, -1);
  if (!entries_fit(entries, num_entries, length, num_token))
    return ACE_ERROR("entries_fit(entries, length, num_token)", length, -1);
  TeraClusterRandom own_rng(static_cast<uint64_t>(length) * 0x10001u + num_entries);
  if (!rng) rng = &own_rng;
  const Switches sw = settings_or_now(settings);
  AceReporter* out = AceReporter::of(rep);
  if (sw.step) out->printf("LENGTH %d - %d words in process\n", length, num_entries);
  if (filter == 1) return pair_stage(sw, entries, num_entries, length, num_token, infos, rep, rng);

  const int ng = (num_entries + (1 << filter) - 1) >> filter;
  if (ng == 0) return 0;
  ClusterBits cb(length, num_token, ng, rng);
  Chunk chunk(&cb, entries, num_entries, filter, infos);
  long long initial = 0;
  for (int s = 0; s < num_entries; ++s)
    if (entries[s]) initial += cb.set_entry(chunk.tokens(s), s >> filter);
  if (initial == 0) return 0;
  if (initial > static_cast<long long>(length) * ng)
    out->pscale(initial - static_cast<long long>(length) * ng, "");

  const TeraClusterThresholds thr = tera_cluster_thresholds(fine);
  long long total = initial, reported = 0;
  int round = 0;
  // After every round: the step lines, the consistency check and the progress.
  auto after = [&](const char* stage, long long before, long long now, int label) {
    int gain = gain_of(before, now, ng);
    if (sw.step) {
      if (std::strcmp(stage, "fine") == 0)
        out->printf("STAGE %d(fine \n", label);
      else
        out->printf("STAGE %d(%s)\n", label, stage);
      out->printf("GAIN  %d bits per block\n", gain);
      if (std::strcmp(stage, "greedy") == 0)
        out->printf("BITS  %6.3lf per position\n",
                    static_cast<double>(now << filter) / length / num_entries);
      else
        out->printf("BITS  %6.3f per position\n", static_cast<double>(now) / length / ng);
    }
    if (sw.check) {
      long long counted = cb.count_bits();
      if (counted != now)
        out->printf("inconsistent %s cluster bits: new_state= %lld, total=%lld\n", stage, now,
                    counted);
    }
    if (gain > 0 && initial - now > reported) {
      reported = initial - now;
      out->pset(reported, stage);
    }
    return gain;
  };

  // Rounds of one stage until a round gains no more than the threshold; false on a failure.
  auto run_stage = [&](const char* stage, int threshold, auto&& one_round) {
    for (;;) {
      int now = one_round();
      if (now < 0) {
        ACE_ERROR("cluster round", now, 0);
        return false;
      }
      long long before = total;
      total = now;
      if (after(stage, before, total, ++round) <= threshold) return true;
    }
  };
  if ((stages & 1) && !sw.no_greedy && !run_stage("greedy", thr.greedy, [&] {
        return greedy_round(&cb, chunk, static_cast<int>(total), filter, length, rep, sw);
      }))
    return -1;
  if ((stages & 2) && !sw.no_cont && thr.cont > 0 && !run_stage("cont", thr.cont, [&] {
        return cont_round(&cb, chunk, static_cast<int>(total), filter, length, rep, sw);
      }))
    return -1;
  if ((stages & 4) && !sw.no_fine && thr.fine > 0) {
    int scope = 400;
    for (;;) {
      int now = fine_round(&cb, chunk, static_cast<int>(total), length, scope, rep, sw, helpers);
      if (now < 0) return ACE_ERROR("tera_fine_cluster()", now, -1);
      long long before = total;
      total = now;
      if (after("fine", before, total, scope) > thr.fine) continue;
      if (scope == 800) break;
      scope = 800;
    }
  }
  if (sw.cluster)
    out->printf("Length %d : %d Entries, %6.3f Bits\n", length, num_entries,
                static_cast<double>(total) / length / ng);
  return 0;
}

// --- The build's clustering over all length classes -----------------------------------------

void FilterRefineWorker::work(int length) {
  if (length < 1) return;
  const int from = lengthSum[length - 1];
  const int n = lengthSum[length] - from;
  if (n <= 0) return;
  const int chunk = 1 << (filterLog + 16);
  AceReporter* out = AceReporter::of(rep);
  if (n > chunk) out->pscale(n / chunk, "");
  for (int c = 0; c < n; c += chunk) {
    const int size = std::min(chunk, n - c);
    // One sequence per chunk: the order does not depend on which thread takes the length.
    rng.reseed((static_cast<uint64_t>(length) << 32) ^ static_cast<uint64_t>(c));
    out->psect(c, "Tera Cluster");
    // A chunk that fails (with its error line) stays a permutation of its slots: the index
    // is as sound, only less clustered.
    (void)tera_cluster(fine, stages, entryOrder + from + c, size, filterLog, length, numCols,
                       origStrings ? origStrings + from + c : nullptr, rep, &rng, &settings,
                       helpers);
    out->pstop("Tera Cluster");
  }
}

int tera_filter_refine(const int* lengthSum, int maxLength, const void** origStrings,
                       const unsigned char** entryOrder, int filterLog, int fine, int numCols,
                       int stages, AceReporter* rep, const TeraClusterSettings* settings,
                       const TeraClassDone* done) {
  if (!lengthSum || !entryOrder || maxLength < 2) return 0;
  const Switches sw = settings_or_now(settings);
  const int threads = sw.threads < 0 ? -1 : std::min(sw.threads, 2048);
  FilterRefineWorker proto;
  proto.lengthSum = lengthSum;
  proto.origStrings = origStrings;
  proto.entryOrder = entryOrder;
  proto.filterLog = filterLog;
  proto.fine = fine;
  proto.numCols = numCols;
  proto.stages = stages;
  proto.settings = sw;
  proto.rep = ace_get_trace_num_threads(threads) > 1 ? AceReporter::null() : rep;
  // A few length classes hold most slots and their time grows faster than their size, so no
  // static split balances them: every thread takes the next class from one queue, the largest
  // first. A class's order depends only on the class, whichever thread takes it.
  const int k = std::min(ace_get_trace_num_threads(threads), maxLength);
  std::vector<int> by_size(static_cast<size_t>(maxLength));
  for (int L = 0; L < maxLength; ++L) by_size[L] = L;
  auto slots = [&](int L) { return L ? lengthSum[L] - lengthSum[L - 1] : 0; };
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](int a, int b) { return slots(a) > slots(b); });
  std::atomic<int> next{0};
  // A thread without a class left takes batch solves of the classes still running.
  std::unique_ptr<TeraClusterHelpers> helpers;
  if (k > 1) helpers = std::make_unique<TeraClusterHelpers>(maxLength);
  proto.helpers = helpers.get();
  using Map = AceParallel<int, char, FilterRefineWorker>;
  Map::Init init = [&proto](FilterRefineWorker* w) { *w = proto; };
  Map::Work work = [&](int*, char*, FilterRefineWorker* w, int64_t) {
    for (int at = next.fetch_add(1); at < maxLength; at = next.fetch_add(1)) {
      // Counted as finished also when it throws, or the helpers would wait for it forever.
      struct Finished {
        TeraClusterHelpers* helpers;
        ~Finished() {
          if (helpers) helpers->class_done();
        }
      } finished{w->helpers};
      w->work(by_size[at]);
      if (done && *done && by_size[at] > 0) (*done)(by_size[at]);
    }
    if (w->helpers) w->helpers->help();
  };
  Map::map(nullptr, nullptr, k, &init, nullptr, &work, threads, proto.rep);
  return 0;
}
