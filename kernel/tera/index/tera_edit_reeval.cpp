#include "kernel/tera/index/tera_edit_reeval.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/bits/tera_module.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"

namespace {

using Word = EditReeval::Word;

constexpr int kAnyToken = 250;
constexpr int kSetOpen = 251;
constexpr int kSetClose = 252;

// Tokens whose row carries entry bits: the any-token and the zero codes keep fixed rows.
inline bool ordinary(int t) {
  return t > 0 && t < kAnyToken;
}

inline Word lane_mask(int count) {
  return count >= 64 ? ~Word{0} : (Word{1} << count) - 1;
}

// One query position of a token string at *p: its tokens into `out` (a set lists all of its
// members once, `*is_set` true); *p moves behind it. -1 for an unclosed or empty set. `out`
// has room for 256 codes.
int next_position(const unsigned char** p, int* out, bool* is_set) {
  const unsigned char* s = *p;
  if (*s != kSetOpen) {
    out[0] = *s;
    *is_set = false;
    *p = s + 1;
    return 1;
  }
  int n = 0;
  bool seen[256] = {};
  for (++s; *s && *s != kSetClose; ++s) {
    if (!seen[*s]) out[n++] = *s;
    seen[*s] = true;
  }
  if (*s != kSetClose || n == 0) return -1;
  *is_set = true;
  *p = s + 1;
  return n;
}

// The counter an entry of `len` positions needs so that a query part of `span` positions may
// still reach `min_value`. The counter is the entry length minus the distance, while the part
// scores max(span, len) minus the distance, so the match count is lowered by the excess; the
// lowered count may reach 0, which the match-count helper's floor of 1 would refuse: an entry
// inside a longer part then counts 0 and still matches.
int min_counter(TeraEval::ModelFunc model, int span, int len, int min_value) {
  const int excess = std::max(span - len, 0);
  const int hits = TeraEval::get_min_hits(model, span, len, min_value);
  if (hits == 1 && excess > 0 && model(span, std::min(excess, len), len) >= min_value) return 0;
  return hits;
}

}  // namespace

EditReeval::EditReeval(Kernel k, int len_max, const unsigned char* tokenstr, int max_add, int rev)
    : reverse(rev ? 1 : 0), kernel(k), len_max_(std::max(len_max, 0)) {
  if (!tokenstr) {
    ace_error(__FILE__, __LINE__, "tokenstr", -1, -1);
    return;
  }
  // Count the positions first; a malformed query makes no rows.
  int positions = 0;
  int members = 0;
  int buffer[256];
  bool is_set = false;
  for (const unsigned char* p = tokenstr; *p;) {
    const int n = next_position(&p, buffer, &is_set);
    if (n < 0) {
      ace_error(__FILE__, __LINE__, "next_position(&p, buffer, &is_set)", -1, -1);
      return;
    }
    ++positions;
    if (is_set) members += n;
  }
  num_query_ = std::max(positions, max_add);
  cleared_ = arena_.alloc_array<Word*>(256 + positions);
  query_rows_ = arena_.calloc_array<const Word*>(num_query_ + 1);
  cap_pairs_ = std::max({max_add, members, 1});
  pairs_ = arena_.alloc_array<Pair>(cap_pairs_);
  Word* ones = new_row(false);
  Word* zeros = new_row(false);
  if (!cleared_ || !query_rows_ || !pairs_ || !ones || !zeros) {
    ace_error(__FILE__, __LINE__, "arena_.alloc_array(rows)", -1, -1);
    return;
  }
  std::fill(ones, ones + len_max_, ~Word{0});
  rows_[kAnyToken] = ones;
  // A stray set delimiter stands for nothing, like the zero codes.
  for (int t = kSetOpen; t < 256; ++t) rows_[t] = zeros;
  int i = 0;
  for (const unsigned char* p = tokenstr; *p; ++i) {
    const int n = next_position(&p, buffer, &is_set);
    const int slot = reverse ? positions - 1 - i : i;
    if (!is_set) {
      Word* row = ordinary(buffer[0]) ? token_row(buffer[0]) : rows_[buffer[0]];
      if (!row) return;
      query_rows_[slot] = row;
      continue;
    }
    Word* priv = new_row(true);
    if (!priv) return;
    query_rows_[slot] = priv;
    for (int m = 0; m < n; ++m) {
      Word* row = ordinary(buffer[m]) ? token_row(buffer[m]) : rows_[buffer[m]];
      if (!row || !add_pair(row, priv)) return;
    }
  }
  for (int s = positions; s <= num_query_; ++s) query_rows_[s] = zeros;
  if (!alloc_work(std::max({max_add, len_max_, positions}) + 1)) return;
  ok_ = true;
}

EditReeval::EditReeval(Kernel k, int len_max, Word** rows, int count, int rev)
    : total(-1), reverse(rev ? 1 : 0), kernel(k), len_max_(std::max(len_max, 0)) {
  if (!rows || count < 0) {
    ace_error(__FILE__, __LINE__, "rows && count >= 0", -1, -1);
    return;
  }
  num_query_ = count;
  query_rows_ = arena_.calloc_array<const Word*>(count + 1);
  if (!query_rows_) {
    ace_error(__FILE__, __LINE__, "arena_.calloc_array(count + 1)", -1, -1);
    return;
  }
  for (int i = 0; i < count; ++i) query_rows_[i] = rows[reverse ? count - 1 - i : i];
  if (!alloc_work(std::max(len_max_, count) + 1)) return;
  ok_ = true;
}

Word* EditReeval::new_row(bool cleared) {
  Word* row = arena_.calloc_array<Word>(std::max(len_max_, 1));
  if (!row) return ace_error(__FILE__, __LINE__, "arena_.calloc_array(len_max)", -1, nullptr);
  if (cleared) cleared_[num_cleared_++] = row;
  return row;
}

Word* EditReeval::token_row(int t) {
  if (!rows_[t]) rows_[t] = new_row(true);
  return rows_[t];
}

bool EditReeval::add_pair(Word* token, Word* priv) {
  if (num_pairs_ == cap_pairs_) {
    Pair* grown = arena_.alloc_array<Pair>(2 * static_cast<int64_t>(cap_pairs_));
    if (!grown) return ace_error(__FILE__, __LINE__, "arena_.alloc_array(2 * cap)", -1, 0);
    std::copy(pairs_, pairs_ + num_pairs_, grown);
    pairs_ = grown;
    cap_pairs_ *= 2;
  }
  pairs_[num_pairs_++] = {token, priv};
  return true;
}

bool EditReeval::alloc_work(int words) {
  work_ = arena_.calloc_array<Word>(4 * static_cast<int64_t>(words));
  if (!work_) return ace_error(__FILE__, __LINE__, "arena_.calloc_array(4 * words)", -1, 0);
  work_len_ = words;
  return true;
}

int EditReeval::clean(int len) {
  if (!ok_ || total < 0) return ace_error(__FILE__, __LINE__, "ok_ && total >= 0", -1, -1);
  if (len < 0 || len > len_max_)
    return ace_error(__FILE__, __LINE__, "len >= 0 && len <= len_max", -1, -1);
  // Words past this length may still hold an earlier, longer section's bits.
  const int words = std::max(len, dirty_);
  for (int r = 0; r < num_cleared_; ++r) std::fill(cleared_[r], cleared_[r] + words, Word{0});
  dirty_ = len;
  total = 0;
  length = len;
  return 0;
}

bool EditReeval::can_add(int count) const {
  return ok_ && total >= 0 && count >= 0 && total + count <= kLanes;
}

void EditReeval::set_bit(int t, int pos, int lane) {
  if (!ordinary(t) || !rows_[t] || pos >= length) return;
  rows_[t][reverse ? length - 1 - pos : pos] |= Word{1} << lane;
}

// Positions of one entry string into lane `lane`; -1 for an unclosed set.
int EditReeval::add_tokens(const unsigned char* s, int lane) {
  int buffer[256];
  bool is_set = false;
  for (int pos = 0; *s && pos < length; ++pos) {
    const int n = next_position(&s, buffer, &is_set);
    if (n < 0) return -1;
    for (int m = 0; m < n; ++m) set_bit(buffer[m], pos, lane);
  }
  return 0;
}

int EditReeval::add_block(const TeraModule* modules, int word, int shift, int count,
                          int num_modules) {
  if (!can_add(count) || !modules || word < 0 || shift < 0 || shift + count > kLanes)
    return ace_error(__FILE__, __LINE__, "can_add(count) && shift + count <= 64", -1, -1);
  if (count == 0) return 0;
  const Word mask = lane_mask(count);
  AceAttach scratch;  // decoded words of coded modules, for this block only
  for (int t = 1; t < std::min(num_modules, kAnyToken); ++t) {
    Word* row = rows_[t];
    if (!row || !modules[t].has_words()) continue;
    const Word* w = modules[t].get(length, word, &scratch);
    if (!w) return ace_error(__FILE__, __LINE__, "modules[t].get(length, word, &scratch)", -1, -1);
    for (int i = 0; i < length; ++i)
      row[reverse ? length - 1 - i : i] |= ((w[i] >> shift) & mask) << total;
  }
  total += count;
  return 0;
}

int EditReeval::add_token_block(const unsigned char* const* strings, int count) {
  if (!can_add(count) || (count > 0 && !strings))
    return ace_error(__FILE__, __LINE__, "can_add(count) && strings", -1, -1);
  for (int k = 0; k < count; ++k) {
    if (strings[k] && add_tokens(strings[k], total + k) < 0) {
      total += k;
      return ace_error(__FILE__, __LINE__, "add_tokens(strings[k], total + k)", -1, -1);
    }
  }
  total += count;
  return 0;
}

int EditReeval::add_string_block(const TeraMap* map, const char* const* strings, int count) {
  if (!map || !can_add(count) || (count > 0 && !strings))
    return ace_error(__FILE__, __LINE__, "map && can_add(count) && strings", -1, -1);
  AceAttach scratch;
  for (int k = 0; k < count; ++k) {
    if (!strings[k]) continue;
    const unsigned char* tokens = map->convert(strings[k], true, &scratch);
    if (tokens && add_tokens(tokens, total + k) < 0) {
      total += k;
      return ace_error(__FILE__, __LINE__, "add_tokens(tokens, total + k)", -1, -1);
    }
  }
  total += count;
  return 0;
}

int EditReeval::finish_section() {
  if (total <= 0) return total;
  for (int p = 0; p < num_pairs_; ++p) {
    const Word* from = pairs_[p].token;
    Word* to = pairs_[p].priv;
    for (int i = 0; i < length; ++i) to[i] |= from[i];
  }
  return 1;
}

int EditReeval::process(int offset, int len, int query_len, TeraProc* proc, int column) {
  if (!ok_ || !kernel || !proc || offset < 0 || len < 0 || offset + len > len_max_ ||
      query_len < 0 || query_len > num_query_ || std::max(len, query_len) >= work_len_)
    return ace_error(__FILE__, __LINE__, "process arguments", -1, -1);
  const int r = kernel(offset, len, query_len, query_rows_, work(0), work(1), work(2), work(3));
  const int rc = r < 0 ? proc->diff_array(column, -r, work(0), work(1), 0)
                       : proc->add_array(column, r, work(0));
  if (rc < 0) return ace_error(__FILE__, __LINE__, "proc->add_array(column, r, work)", rc, -1);
  return 0;
}

int EditReeval::process_scan(const TeraSplitter::Result* split, TeraProc** procs, int column,
                             int end, int len, int max_query) {
  if (!ok_ || !kernel || !split || !procs || !reverse || end < 1 || end >= split->get_num_nodes() ||
      len < 0 || len > len_max_ || max_query < 0)
    return ace_error(__FILE__, __LINE__, "process_scan arguments", -1, -1);
  const int c = split->get_node(end).prev_end;
  const int positions = num_query_ < split->n ? num_query_ : split->n;
  if (c < 1 || c > positions)
    return ace_error(__FILE__, __LINE__, "c >= 1 && c <= positions", -1, -1);
  int d = split->get_node(end - 1).next_start;
  int n = c - d;
  if (n < 0 || d < 0) return ace_error(__FILE__, __LINE__, "n >= 0 && d >= 0", -1, -1);
  // Rows are held from the query's end, so the rows from token c-1 backwards start at slot
  // positions - c. No query part reaches before the query's start, so c rows are enough; the
  // last word gets all of its rows even when it alone is longer than max_query, so that its
  // value is never read from rows the kernel did not compute.
  const int rows = std::min(std::max(max_query, n), c);
  if (rows >= work_len_) return ace_error(__FILE__, __LINE__, "rows < work_len", -1, -1);
  kernel(0, len, rows, query_rows_ + (positions - c), work(0), work(1), work(2), work(3));
  int e = n - len;
  if (procs[end - 1]->diff_array(column, n, work(0), work(1), std::max(e, 0)) < 0)
    return ace_error(__FILE__, __LINE__, "procs[end - 1]->diff_array", -1, -1);
  e = std::min(e, 0);
  for (int k = end - 2; k >= 0; --k) {
    const int f = split->get_node(k).next_start;
    const int g = d + n - f;
    if (g > max_query) break;
    e += d - f;
    if (procs[k]->copy_value(column, procs[k + 1], std::max(e, 0)) < 0 ||
        procs[k]->diff_array(column, d - f, work(0) + n, work(1) + n, -1) < 0)
      return ace_error(__FILE__, __LINE__, "procs[k]->diff_array", -1, -1);
    e = std::min(e, 0);
    n = g;
    d = f;
  }
  return 0;
}

int EditReeval::process_mark(const TeraSplitter::Result* split, TeraEval::ModelFunc model,
                             int min_value, int offset, int len, TeraProc* proc, int index,
                             Word** marks, const Word* rows0, const Word* rows1) {
  return mark(split, model, min_value, offset, len, proc, index, marks, rows0, rows1, false);
}

int EditReeval::process_mark_scan(const TeraSplitter::Result* split, TeraEval::ModelFunc model,
                                  int min_value, int offset, int len, TeraProc* proc, int index,
                                  Word** marks, const Word* rows0, const Word* rows1) {
  return mark(split, model, min_value, offset, len, proc, index, marks, rows0, rows1, true);
}

int EditReeval::mark(const TeraSplitter::Result* split, TeraEval::ModelFunc model, int min_value,
                     int offset, int len, TeraProc* proc, int index, Word** marks,
                     const Word* rows0, const Word* rows1, bool runs) {
  if (!ok_ || !kernel || !split || !model || !proc || !marks || !rows0 || !rows1 || offset < 0 ||
      len < 0 || offset + len > len_max_ || index < 0)
    return ace_error(__FILE__, __LINE__, "process_mark arguments", -1, -1);
  const int t = split->n;
  if (t < 0 || t > num_query_ || std::max(t, len) >= work_len_)
    return ace_error(__FILE__, __LINE__, "split->n <= query rows", -1, -1);
  // The longest query part that an entry of this length can still match.
  int e = std::max(len, t);
  for (int f = len + 1; f <= e; ++f) {
    if (model(f, len, len) < min_value) {
      e = f - 1;
      break;
    }
  }
  // Per node the fewest matches a part ending there needs (-1: no part can match an entry of
  // this length) and the first node such a part can start from.
  const int nodes = split->get_num_nodes();
  need_.resize(static_cast<size_t>(std::max(nodes - 1, 0)));
  reach_.resize(need_.size());
  bool any = false;
  for (int i = 0; i + 1 < nodes; ++i) {
    const int from = split->get_node(i).next_start;
    const int to = split->get_node(i + 1).prev_end;
    if (from < 0 || to < from || to > t)
      return ace_error(__FILE__, __LINE__, "node span inside the query", -1, -1);
    int best = -1, first = i;
    for (int j = i; j >= 0; --j) {
      const int span = to - split->get_node(j).next_start;
      if (span > e) break;
      first = j;
      if (!TeraEval::can_satisfy(model, span, len, min_value)) continue;
      const int hits = min_counter(model, span, len, min_value);
      if (best < 0 || hits < best) best = hits;
    }
    if (!marks[i]) best = -1;
    need_[static_cast<size_t>(i)] = best;
    reach_[static_cast<size_t>(i)] = runs ? first : 0;
    any = any || best >= 0;
  }
  // No row is read after the last node that marks, and none at all when no node does. Runs
  // (see the header): a node whose parts may start inside the current run, or right behind
  // it, joins it; a later one starts the next run.
  if (!any) return 0;
  for (int i = 0; i + 1 < nodes;) {
    if (need_[static_cast<size_t>(i)] < 0) {
      ++i;
      continue;
    }
    const int head = reach_[static_cast<size_t>(i)];
    int last = i;
    for (int k = i + 1; k + 1 < nodes; ++k) {
      if (need_[static_cast<size_t>(k)] < 0) continue;
      if (reach_[static_cast<size_t>(k)] > last + 1) break;
      last = k;
    }
    const int r0 = split->get_node(head).next_start;
    const int r1 = split->get_node(last + 1).prev_end;
    const size_t rows = static_cast<size_t>(r1 - r0);
    std::memcpy(work(0) + r0, rows0 + r0, sizeof(Word) * rows);
    std::memcpy(work(1) + r0, rows1 + r0, sizeof(Word) * rows);
    kernel(offset, len, r1 - r0, query_rows_ + r0, work(1) + r0, work(0) + r0, work(3), work(2));
    proc->reset(-1);
    for (int k = head; k <= last; ++k) {
      const int from = split->get_node(k).next_start;
      const int to = split->get_node(k + 1).prev_end;
      if (proc->diff_array(0, to - from, work(1) + from, work(0) + from, k == head ? 0 : -1) < 0)
        return ace_error(__FILE__, __LINE__, "proc->diff_array", -1, -1);
      const int hits = need_[static_cast<size_t>(k)];
      if (hits >= 0) proc->mini_filter(marks[k] + index, hits);
    }
    i = last + 1;
  }
  return 0;
}

int EditReeval::map_block_result(TeraResult* result, const unsigned* blocks, int filter_log) {
  if (!result || !blocks) return 0;
  if (filter_log < 0 || filter_log > 31)
    return ace_error(__FILE__, __LINE__, "filter_log >= 0 && filter_log <= 31", -1, -1);
  const uint32_t low = (uint32_t{1} << filter_log) - 1;
  auto to_slot = [blocks, filter_log, low](uint32_t p) {
    return blocks[p >> filter_log] | (p & low);
  };
  int mapped = 0;
  for (TeraCand& c : result->writable_cands()) {
    const int rc = c.action(to_slot, &result->arena.arena);
    if (rc < 0)
      return ace_error(__FILE__, __LINE__, "c.action(to_slot, &result->arena.arena)", rc, -1);
    ++mapped;
  }
  return mapped;
}
