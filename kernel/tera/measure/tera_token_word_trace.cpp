// The token word's measures that trace back through the edit table: the alignment displays of
// `sequence`, the localisation with its edit sequence, and the scan of a text of several words.
// The forward pass keeps, per text position, the masks and the column state the trace reads.
// Written once over the bit-vector type and instantiated for the short and the long form (this
// file defines both classes' members for them).

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/measure/tera_token_word.h"
#include "kernel/tera/measure/tera_token_word_core.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/text/tera_token.h"

using namespace tera_word_core;
using uchar = unsigned char;
using Opt = TeraWordOption;

namespace {

// The forward pass of the tracing measures. vp[j] is the vertical +1 steps before text
// position j (vp[n] after the last), h[j] and hn[j] the horizontal steps of position j.
template <class T>
struct Forward {
  AceAttach local;
  int n = 0;
  T* plain = nullptr;
  T* eq = nullptr;
  T* h = nullptr;
  T* hn = nullptr;
  T* vp = nullptr;
  Column<T> col{};

  // `after_step(j)` runs after the step of position j and returns false to stop reading.
  // With `read` false the pass reads nothing (an empty column 0 only).
  template <class AfterStep>
  void run(const T* masks, T rows, const uchar* text, bool trans, T vp0, T s, AfterStep after_step,
           bool read = true) {
    const int cap = text_positions(text);
    T* all = local.alloc_array<T>(5 * static_cast<int64_t>(cap) + 1);
    plain = all;
    eq = all + cap;
    h = all + 2 * cap;
    hn = all + 3 * cap;
    vp = all + 4 * cap;
    col = Column<T>{vp0, T{}, T{}, T{}};
    vp[0] = vp0;
    TextCursor<T> cur{text};
    T m, prev{};
    n = 0;
    while (read && n < cap && cur.next(masks, m)) {
      m &= rows;
      const T e = trans ? swap_mask(m, prev) & rows : m;
      prev = m;
      plain[n] = m;
      eq[n] = e;
      col.step(e, s);
      h[n] = col.h;
      hn[n] = col.hn;
      vp[n + 1] = col.vp;
      if (!after_step(n++)) break;
    }
  }
};

// Marks written from the end of a buffer towards its start.
struct Back {
  char* end;
  char* w;
  explicit Back(char* buffer_end) : end(buffer_end), w(buffer_end) { *w = 0; }
  void put(char c) { *--w = c; }
  // Moves the marks to the start of `buffer`.
  void flush(char* buffer) {
    if (w != buffer) std::memmove(buffer, w, static_cast<size_t>(end - w) + 1);
  }
};

// The plain alignment string of `sequence`.
template <class T>
char* sequence_plain(const Forward<T>& fw, int m, T top, bool trans, const T* free_end,
                     AceAttach* arena) {
  const int n = fw.n;
  char* out = static_cast<char*>(arena->alloc(n + m + 1));
  Back b(out + n + m);
  T g = top;
  if (free_end)
    while (g && !(*free_end & g)) b.put('+'), g >>= 1;
  bool swapped = false;
  for (int k = n; k > 0;) {
    while (fw.vp[k] & g) b.put('+'), g >>= 1;
    --k;
    if (fw.eq[k] & g) {
      const bool second = trans && !(fw.plain[k] & g);
      b.put(second ? '<' : '=');
      if (second) swapped = true;
      g >>= 1;
    } else if (fw.vp[k] & g) {
      b.put(swapped ? '>' : 'o');
      swapped = false;
      g >>= 1;
    } else {
      b.put('x');
    }
  }
  while (g) b.put('+'), g >>= 1;
  b.flush(out);
  return out;
}

// Path of the SHORTTAB and TABLEAU displays: per text position the word position of its cell
// (-1 for none) and its mark, the word positions skipped in front of it, and the position in
// front of which the text token is skipped (-1 for none).
template <class T>
struct Path {
  AceAttach local;
  int* cell = nullptr;       // n
  char* mark = nullptr;      // n
  int* skip_text = nullptr;  // n
  T* skipped = nullptr;      // n + 1: boundary j lies between text positions j - 1 and j
};

template <class T>
void trace_path(const Forward<T>& fw, T top, bool trans, Path<T>& path) {
  const int n = fw.n;
  path.cell = path.local.template alloc_array<int>(n + 1);
  path.skip_text = path.local.template alloc_array<int>(n + 1);
  path.mark = path.local.template alloc_array<char>(n + 1);
  path.skipped = path.local.template calloc_array<T>(n + 1);
  T g = top;
  while (fw.vp[n] & g) path.skipped[n] |= g, g >>= 1;
  for (int j = n - 1; j >= 0; --j) {
    path.cell[j] = -1;
    path.skip_text[j] = -1;
    if (fw.eq[j] & g) {
      path.mark[j] = trans && !(fw.plain[j] & g) ? 'V' : 'X';
    } else if (fw.vp[j] & g) {
      path.mark[j] = '\\';
    } else {
      if (g) path.skip_text[j] = lowest_index(g);
      continue;
    }
    path.cell[j] = lowest_index(g);
    g >>= 1;
    while (fw.vp[j] & g) path.skipped[j] |= g, g >>= 1;
  }
  while (fw.vp[0] & g) path.skipped[0] |= g, g >>= 1;
}

template <class T>
inline char off_path(const Forward<T>& fw, int j, int p, bool trans) {
  if (!test(fw.eq[j], p)) return '.';
  return trans && !test(fw.plain[j], p) ? 'v' : 'x';
}

template <class T>
char* sequence_shorttab(const Forward<T>& fw, int m, T top, bool trans, AceAttach* arena) {
  const int n = fw.n;
  Path<T> path;
  trace_path(fw, top, trans, path);
  char* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(n) * (m + 1) + 1));
  char* w = out;
  for (int j = 0; j < n; ++j) {
    for (int p = 0; p < m; ++p) *w++ = p == path.cell[j] ? path.mark[j] : off_path(fw, j, p, trans);
    *w++ = '\n';
  }
  *w = 0;
  return out;
}

template <class T>
char* sequence_tableau(const Forward<T>& fw, int m, T top, bool trans, AceAttach* arena) {
  const int n = fw.n;
  Path<T> path;
  trace_path(fw, top, trans, path);
  const int64_t width = 2 * m + 6;
  char* out = static_cast<char*>(arena->alloc(width * (2 * n + 1)));
  char* w = out;
  for (int line = 0; line <= 2 * n; ++line) {
    if (line % 2 == 0) {
      const T skipped = path.skipped[line / 2];
      std::memset(w, ' ', 4);
      w += 4;
      for (int p = 0; p < m; ++p) {
        *w++ = '\'';
        *w++ = test(skipped, p) ? '-' : ' ';
      }
      *w++ = '\'';
    } else {
      const int j = line / 2;
      std::memset(w, '_', 4);
      w += 4;
      for (int p = 0; p < m; ++p) {
        *w++ = p == path.skip_text[j] ? '|' : ' ';
        const char c = p == path.cell[j] ? path.mark[j] : off_path(fw, j, p, trans);
        *w++ = c == '.' ? ' ' : c;
      }
      *w++ = ' ';
    }
    if (line < 2 * n) *w++ = '\n';
  }
  *w = 0;
  return out;
}

// --- Match value with alignment ------------------------------------------------------------

template <class T>
int sequence_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options, char** out,
                AceAttach* arena) {
  if (!text || w.m < 0) return -1;
  const int m = w.m;
  const T rows = low_mask<T>(m);
  const bool trans = options & Opt::TRANSPOSE;
  const bool ins_suffix = options & Opt::INSERT_SUFFIX;
  Forward<T> fw;
  fw.run(w.masks, rows, text, trans, options & Opt::INSERT_PREFIX ? T{} : ones<T>(), T{1},
         [](int) { return true; });
  const int n = fw.n;
  int k;
  T reduced{};
  if (ins_suffix) {
    T vp = fw.col.vp, vn = fw.col.vn;
    while (true) {
      reduced = vn & (vn - vp);
      vp &= (vp - vn) | T{1};
      if (vn == reduced || !vp) break;
      vn = reduced;
    }
    k = bits(reduced);
  } else {
    k = bits(fw.col.vn) - bits(fw.col.vp & rows);
    if (n < m && !(options & Opt::INSERT_PREFIX)) k += m - n;
  }
  if (out && arena) {
    const T top = top_bit<T>(m);
    if (options & Opt::TABLEAU)
      *out = sequence_tableau(fw, m, top, trans, arena);
    else if (options & Opt::SHORTTAB)
      *out = sequence_shorttab(fw, m, top, trans, arena);
    else
      *out = sequence_plain(fw, m, top, trans, ins_suffix ? &reduced : nullptr, arena);
  }
  return f && k != 0 ? f(m, k, n) : k;
}

// --- Localisation ----------------------------------------------------------------------------

// The free word suffix after the forward pass: the last column's -1 steps that no later +1
// step pays back. Sets result->insert_suffix; their count in *count. Returns the word
// position the trace back starts from (0 when no -1 step is left).
template <class T>
T free_word_suffix(const Forward<T>& fw, TeraWordResult* result, int* count) {
  T vp = fw.col.vp, vn = fw.col.vn;
  while (true) {
    const T q = vp & (vp - vn - T{1});
    vn &= vn - vp;
    if ((q ^ (q - T{1})) >= vn) break;
    vp = q;
  }
  *count = bits(vn);
  result->insert_suffix = vn ? highest_index(vn) : -1;
  // No -1 step left: the best row is 0 and no word position takes part in the match.
  return highest(vn);
}

// The raw value and its divisor for the free ends that `ends` names (bit 0 a free word
// prefix, 1 a free word suffix, 2 a free text prefix, 3 a free text suffix); false for a mix
// this measure does not support.
bool localized_value(int ends, int m, int n, int cur, int best, int suffix_count, int* raw,
                     int* divisor) {
  switch (ends) {
    case 0:
      *divisor = max_of(m, n);
      *raw = cur + max_of(m, n) - m;
      return true;
    case 1:
      *divisor = n;
      *raw = cur + n;
      return true;
    case 2:
    case 3:
      *divisor = n;
      *raw = suffix_count;
      return true;
    case 4:
      *divisor = m;
      *raw = cur;
      return true;
    case 5:
      *divisor = min_of(m, n);
      *raw = cur + min_of(m, n);
      return true;
    case 8:
    case 12:
      *divisor = m;
      *raw = best;
      return true;
    case 10:
      *divisor = min_of(m, n);
      *raw = max_of(suffix_count, best);
      return true;
    default:
      return false;
  }
}

// Walks the forward pass back from word position `g` at text position result->delete_suffix:
// the edit sequence (when EDIT_SEQ asks for it), the free text prefix and the free word
// prefix into `result`.
template <class T>
void trace_edits(const Forward<T>& fw, int m, T g, int options, TeraWordResult* result) {
  const int n = fw.n;
  const bool trans = options & Opt::TRANSPOSE;
  const bool del_prefix = options & Opt::DELETE_PREFIX;
  const bool longest = options & Opt::LONGEST;
  const bool want_seq = options & Opt::EDIT_SEQ;
  char* seq = want_seq ? static_cast<char*>(result->attach.alloc(n + m + 1)) : nullptr;
  char scratch[1];
  Back b(seq ? seq + n + m : scratch);
  auto put = [&](char c) {
    if (seq) b.put(c);
  };
  int c = result->delete_suffix;
  bool swapped = false;
  while (g) {
    if (c == 0) {
      while (fw.vp[0] & g) put('+'), g >>= 1;
      break;
    }
    if (fw.h[c - 1] & g) {
      put('x');
      --c;
    } else if ((fw.vp[c] & g) && !(longest && g == T{1})) {
      put('+');
      g >>= 1;
    } else {
      if (fw.eq[c - 1] & g) {
        swapped = trans && !(fw.plain[c - 1] & g);
        put(swapped ? '<' : '=');
      } else {
        put(swapped ? '>' : 'o');
        swapped = false;
      }
      g >>= 1;
      --c;
    }
  }
  if (!del_prefix)
    for (int i = 0; i < c; ++i) put('x');
  result->delete_prefix = del_prefix ? c : 0;
  // The word positions from g down to 0 are the free word prefix.
  result->insert_prefix = !fw.vp[0] && g ? lowest_index(g) + 1 : 0;
  if (seq) b.flush(seq);
  result->edit_seq = seq;
}

template <class T>
int localize_of(WordMasks<T> w, const uchar* text, int options, TeraWordResult* result) {
  if (!text || w.m < 0 || !result) return -1;
  const int m = w.m;
  const T rows = low_mask<T>(m);
  const T top = top_bit<T>(m);
  const bool trans = options & Opt::TRANSPOSE;
  const bool ins_prefix = options & Opt::INSERT_PREFIX;
  const bool ins_suffix = options & Opt::INSERT_SUFFIX;
  const bool del_prefix = options & Opt::DELETE_PREFIX;
  const bool del_suffix = options & Opt::DELETE_SUFFIX;
  const bool match_last = options & Opt::MATCH_LAST;
  const bool longest = options & Opt::LONGEST;

  // cur is D[m][0] - D[m][j]; best its largest value, reached first (or last, MATCH_LAST) at
  // text position `best_end`.
  int cur = 0, best = 0, best_end = 0;
  Forward<T> fw;
  fw.run(
      w.masks, rows, text, trans, ins_prefix ? T{} : ones<T>(), del_prefix ? T{} : T{1},
      [&](int j) {
        if (fw.col.h & top) {
          --cur;
        } else if (fw.col.hn & top) {
          ++cur;
          if (best < cur + (match_last ? 1 : 0)) best = cur, best_end = j + 1;
        } else if (longest && best_end == j) {
          best_end = j + 1;
        }
        // With a free text suffix, reading stops at the first complete match.
        return !(del_suffix && best >= m);
      },
      !(del_suffix && m == 0));
  const int n = fw.n;
  // An empty word has no row m to follow: its distance is the text's row-0 cost.
  if (m == 0 && !del_prefix) cur = -n;

  T g = top;
  int suffix_count = 0;
  if (ins_suffix)
    g = free_word_suffix(fw, result, &suffix_count);
  else
    result->insert_suffix = m;

  int divisor = 0, raw = 0;
  const int ends =
      (ins_prefix ? 1 : 0) | (ins_suffix ? 2 : 0) | (del_prefix ? 4 : 0) | (del_suffix ? 8 : 0);
  const bool supported = localized_value(ends, m, n, cur, best, suffix_count, &raw, &divisor);
  result->raw_value = supported ? raw : 0;
  result->norm_quality = supported && divisor != 0 ? 255 * raw / divisor : 0;
  result->delete_suffix = del_suffix ? best_end : n;
  trace_edits(fw, m, g, options, result);
  return result->raw_value;
}

// --- Scan ----------------------------------------------------------------------------------

template <class T>
int scan_of(WordMasks<T> w, const uchar* text, TeraEval::ModelFunc f, int options, int n,
            const int bounds[], int& start, int& end) {
  if (!text || w.m < 0 || !bounds || n < 0) return -1;
  const int m = w.m;
  // The windows and the trace index the workspace by the positions the caller counted.
  int counted = 0, words = 1;
  for (TextCursor<T> cur{text};;) {
    const uchar c = *cur.p;
    if (!c) break;
    T ignored;
    cur.next(w.masks, ignored);
    if (c == TeraToken::kWordSep)
      ++words;
    else if (c != TeraToken::kAnySeq)
      ++counted;
  }
  if (counted != n) return ACE_ERROR("text positions == n", -1, -1);
  for (int k = 0; k < words; ++k)
    if (bounds[k] < (k ? bounds[k - 1] : 0) || bounds[k] > n)
      return ACE_ERROR("bounds[k] in order and within n", -1, -1);
  // An empty word has no row whose steps could be read: nothing improves on 0.
  if (m == 0) return f ? f(m, 0, end - start) : m;

  const T rows = low_mask<T>(m);
  const T top = top_bit<T>(m);
  const bool trans = options & Opt::TRANSPOSE;
  AceAttach local;
  T* vp_after = local.alloc_array<T>(2 * static_cast<int64_t>(n) + 1);
  T* eq_at = vp_after + n + 1;
  Column<T> col{ones<T>(), T{}, T{}, T{}};
  vp_after[0] = ones<T>();
  int cur = 0, best = 0, best_word = 0, word = 0, i = 0;
  int lo = 0, hi = 0;
  auto open_window = [&](int from) {
    const int v = bounds[word];
    const int d = (v - from) / 2;
    lo = from + d;
    hi = v - d;
  };
  open_window(0);
  TextCursor<T> reader{text};
  T m_prev{};
  while (*reader.p) {
    const uchar c = *reader.p;
    T mask;
    if (c == TeraToken::kWordSep) {
      ++reader.p;
      if (cur > best) end = i, best = cur, best_word = word;
      ++word;
      open_window(i);
      continue;
    }
    reader.next(w.masks, mask);
    if (c == TeraToken::kAnySeq) continue;
    mask &= rows;
    const T eq = trans ? swap_mask(mask, m_prev) & rows : mask;
    m_prev = mask;
    const T u = i >= hi ? T{1} : T{};
    const T s = i < lo ? T{1} : T{};
    // The step with a free diagonal into row 1 once the window's middle is passed.
    const T equ = eq | u;
    col.hn = col.vp & (equ | ~(col.vp + (equ & col.vp)));
    const T x = (col.hn << 1) | u;
    col.h = col.vn | ~(eq | col.vp | x);
    const T hs = (col.h << 1) | s;
    const T nvn = hs & (eq | col.vn);
    col.vp = x | ~(hs | eq | col.vn);
    col.vn = nvn;
    if (col.hn & top)
      ++cur;
    else if (col.h & top)
      --cur;
    eq_at[i] = eq;
    vp_after[++i] = col.vp;
  }
  if (cur > best) end = i, best = cur, best_word = word;

  if (end >= 1) {
    int k = end;
    T g = top;
    bool more;
    do {
      while (vp_after[k] & g) g >>= 1;
      if (eq_at[k - 1] & g) g >>= 1;
      more = k > 1;
      --k;
    } while (g && more);
    if (g) {
      start = 0;
    } else {
      start = 0;
      for (int j = best_word; j >= 0; --j) {
        if (bounds[j] <= k) {
          const int next = j + 1 < words ? bounds[j + 1] : bounds[j];
          start = k - bounds[j] > next - k ? next : bounds[j];
          break;
        }
      }
    }
  } else {
    start = 0;
  }
  return f ? f(m, best, end - start) : m - best;
}

}  // namespace

int TeraTokenWord::sequence(const uchar* text, ModelFunc f, int options, char** out,
                            AceAttach* arena) const {
  if (quad) return quad->sequence(text, f, options, out, arena);
  return sequence_of(word_of(*this), text, f, options, out, arena);
}
int TeraQuadWord::sequence(const uchar* text, ModelFunc f, int options, char** out,
                           AceAttach* arena) const {
  return sequence_of(word_of(*this), text, f, options, out, arena);
}

int TeraTokenWord::localize(const uchar* text, int options, TeraWordResult* result) const {
  if (quad) return quad->localize(text, options, result);
  return localize_of(word_of(*this), text, options, result);
}
int TeraQuadWord::localize(const uchar* text, int options, TeraWordResult* result) const {
  return localize_of(word_of(*this), text, options, result);
}

int TeraTokenWord::scan(const uchar* text, ModelFunc f, int options, int n, const int bounds[],
                        int& start, int& end) const {
  if (quad) return quad->scan(text, f, options, n, bounds, start, end);
  return scan_of(word_of(*this), text, f, options, n, bounds, start, end);
}
int TeraQuadWord::scan(const uchar* text, ModelFunc f, int options, int n, const int bounds[],
                       int& start, int& end) const {
  return scan_of(word_of(*this), text, f, options, n, bounds, start, end);
}
