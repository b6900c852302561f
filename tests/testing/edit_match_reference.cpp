/*
 * Works out by plain loops how a query matches an entry, and runs a tableau kernel on a padded
 * block so that its result and help arrays can be inspected. The token functions work on a matrix
 * from `edit_ref_matches`, with query positions as rows and entry tokens as columns. The pattern
 * functions first split the pattern into items and check its alternatives. `edit_segment_query`
 * then writes it as segment codes and row tokens, while `edit_ref_segment` computes its edit
 * distances.
 */
#include "testing/edit_match_reference.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {
// Reserved bytes of a pattern: 251 to 252 enclose the tokens of one position, 254 is the "!" item
// and 255 the "*" item.
constexpr uint8_t kOpen = 251, kCloseGroup = 252, kBang = 254, kStar = 255;
}  // namespace

EditMatches edit_ref_matches(const std::vector<EditPosition>& query, const std::string& entry) {
  EditMatches m(query.size(), std::vector<char>(entry.size(), 0));
  for (size_t k = 0; k < query.size(); ++k)
    for (size_t x = 0; x < entry.size(); ++x)
      m[k][x] = query[k].matches(static_cast<uint8_t>(entry[x]));
  return m;
}

EditMatches edit_ref_transpose(const EditMatches& m, int rows, int cols) {
  EditMatches t(cols, std::vector<char>(rows, 0));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) t[c][r] = m[r][c];
  return t;
}

// Entry c of the result is the longest common subsequence of all rows with the first c columns. A
// match takes the diagonal without a maximum, since neighbouring cells differ by at most one.
std::vector<int> edit_ref_lcs_row(const EditMatches& m, int rows, int cols) {
  std::vector<int> prev(cols + 1, 0), cur(cols + 1, 0);
  for (int r = 0; r < rows; ++r) {
    cur[0] = 0;
    for (int c = 0; c < cols; ++c)
      cur[c + 1] = m[r][c] ? prev[c] + 1 : std::max(prev[c + 1], cur[c]);
    std::swap(prev, cur);
  }
  return prev;
}

// Flags the elements where the subsequence grows: tokens first, then a fixed true at index cols,
// then the cols - 1 bigrams. Query "ab" on entry "ab" gives last = {0,1,2,3}, so all four flags
// are true. cols must be at least 1, while rows may be 0.
std::vector<bool> edit_ref_bisequence_words(const EditMatches& m, int rows, int cols) {
  // Element 2i is token i, element 2i + 1 the bigram (i, i+1).
  const int dr = std::max(0, 2 * rows - 1), dc = 2 * cols - 1;
  EditMatches d(dr, std::vector<char>(dc, 0));
  for (int i = 0; i < dr; ++i)
    for (int j = 0; j < dc; ++j) {
      if (i % 2 == 0 && j % 2 == 0) d[i][j] = m[i / 2][j / 2];
      if (i % 2 == 1 && j % 2 == 1) d[i][j] = m[i / 2][j / 2] && m[i / 2 + 1][j / 2 + 1];
    }
  const std::vector<int> last = edit_ref_lcs_row(d, dr, dc);
  std::vector<bool> words(2 * cols, false);
  for (int x = 0; x < cols; ++x) words[x] = last[2 * x + 1] > last[2 * x];
  words[cols] = true;
  for (int x = 0; x + 1 < cols; ++x) words[cols + 1 + x] = last[2 * x + 2] > last[2 * x + 1];
  return words;
}

// Each query row claims at most one column, the first eligible one still free. Eligibility looks
// at matches, not at claims, so a predecessor need not have claimed anything. For "ab" on "xab",
// row 0 claims column 1 and row 1 claims column 2.
std::vector<bool> edit_ref_bigram_claims(const EditMatches& m, int rows, int cols) {
  auto at = [&](int k, int x) { return k >= 0 && x >= 0 && m[k][x]; };
  auto eligible = [&](int k, int x) {
    if (!m[k][x]) return false;
    // Near the start a match needs no predecessor; elsewhere one must lie one or two steps back in
    // both directions.
    if (k <= 1 && x <= 1) return true;
    if (k == 0 || x == 0) return false;
    return at(k - 1, x - 1) || at(k - 1, x - 2) || at(k - 2, x - 1) || at(k - 2, x - 2);
  };
  std::vector<bool> claimed(cols, false);
  for (int k = 0; k < rows; ++k)
    for (int x = 0; x < cols; ++x)
      if (!claimed[x] && eligible(k, x)) {
        claimed[x] = true;
        break;
      }
  return claimed;
}

// counts[r] is true when row r continues or starts a chain. For "axb" on "ab" the result is true,
// false, true: "x" fails, but column 0 stays active and "b" continues from it.
std::vector<bool> edit_ref_chains(const EditMatches& m, int rows, int cols, bool trans) {
  std::vector<bool> counts(rows, false);
  if (rows == 0) return counts;
  auto e = [&](int r, int c) {
    return m[r][c] || (trans && r >= 1 && c >= 1 && m[r][c - 1] && m[r - 1][c]);
  };
  bool found = false;
  for (int c = 0; c < cols; ++c) found = found || m[0][c];
  counts[0] = found;
  bool counted = found;
  std::vector<bool> active(cols);
  // With no match in row 0 every column is active, so the chain can still begin at any column in a
  // later row.
  for (int c = 0; c < cols; ++c) active[c] = m[0][c] || !found;
  for (int r = 1; r < rows; ++r) {
    std::vector<bool> next(cols, false);
    bool d = false;
    for (int c = 0; c < cols; ++c) {
      // Column 0 has no left neighbour, so a match there can only start a chain, and only while no
      // row has counted.
      next[c] = c == 0 ? m[r][0] && !counted : e(r, c) && active[c - 1];
      d = d || next[c];
    }
    if (!d) {
      // The failed token skipped (active[c]), replaced (active[c-1]) or a new run from it.
      for (int c = 0; c < cols; ++c)
        next[c] = c == 0 ? active[0] || m[r][0] || !counted : active[c - 1] || active[c] || e(r, c);
    }
    counts[r] = d;
    counted = counted || d;
    active = next;
  }
  return counts;
}

bool edit_ref_ordered(const std::vector<std::vector<bool>>& bits) {
  if (bits.empty()) return false;
  const size_t width = bits[0].size();
  // reach[i]: the segments so far can stand at increasing indices, the last one at i.
  std::vector<bool> reach(bits[0]);
  for (size_t s = 1; s < bits.size(); ++s) {
    std::vector<bool> next(width, false);
    bool earlier = false;
    for (size_t i = 0; i < width; ++i) {
      // Read before reach[i] is added, which keeps the indices strictly increasing: two segments
      // that fit only index 0 are not ordered.
      next[i] = earlier && bits[s][i];
      earlier = earlier || reach[i];
    }
    reach = next;
  }
  return std::find(reach.begin(), reach.end(), true) != reach.end();
}

namespace {

// A pattern as a list of items: a query position (its tokens as written), "!" or "*".
struct Item {
  char kind;  // 'p', '!', '*'
  // Keeps the group bytes, so the tokens can be appended to the rows unchanged; empty for "!" and
  // "*", as `pos` is unused there.
  std::string tokens;
  EditPosition pos;
};

// A group becomes one item, any other byte an item of its own. A group without its closing byte
// throws.
std::vector<Item> items_of(const std::string& pattern) {
  std::vector<Item> out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(pattern[i]);
    if (c == kBang || c == kStar) {
      out.push_back({c == kBang ? '!' : '*', "", {}});
      continue;
    }
    size_t j = i;
    if (c == kOpen) {
      while (j < pattern.size() && static_cast<uint8_t>(pattern[j]) != kCloseGroup) ++j;
      if (j == pattern.size()) throw std::invalid_argument("open group");
    }
    const std::string tokens = pattern.substr(i, j - i + 1);
    out.push_back({'p', tokens, edit_positions(tokens).at(0)});
    i = j;
  }
  return out;
}

// Checks the alternatives: every "!" has a position before it that is not part of an earlier
// alternative, and two positions after it.
void check_items(const std::vector<Item>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != '!') continue;
    const bool before = i >= 1 && items[i - 1].kind == 'p' &&
                        !(i >= 3 && items[i - 3].kind == '!') &&
                        !(i >= 2 && items[i - 2].kind == '!');
    const bool after = i + 2 < items.size() && items[i + 1].kind == 'p' && items[i + 2].kind == 'p';
    if (!before || !after) throw std::invalid_argument("misplaced '!'");
  }
}

// The distance row below `d` for one query position; entry position j holds the tokens
// entry[j] (one for a plain entry, any number for a folded one).
std::vector<int> edit_row(const std::vector<int>& d, const EditPosition& p,
                          const std::vector<std::string>& entry) {
  std::vector<int> out(d.size());
  out[0] = d[0] + 1;
  for (size_t j = 1; j < d.size(); ++j) {
    // An `any` position matches even an entry position without tokens; otherwise one matching
    // token is enough.
    bool match = p.any;
    for (char t : entry[j - 1]) match = match || p.matches(static_cast<uint8_t>(t));
    out[j] = std::min({d[j] + 1, out[j - 1] + 1, d[j - 1] + (match ? 0 : 1)});
  }
  return out;
}

}  // namespace

// Segment codes are 1 or 2 for a group of that many positions, -1 for "*", -2 for an alternative
// and 0 for the end. Without `rng`, "abc!de*f" gives {2, -2, -1, 1, 0} and the rows "abcdef".
EditSegmentQuery edit_segment_query(const std::string& pattern, std::mt19937_64* rng) {
  const std::vector<Item> items = items_of(pattern);
  check_items(items);
  EditSegmentQuery q;
  int pending = 0;  // ordinary positions not yet written
  auto flush = [&](int keep) {
    // Writes all pending positions but `keep`, in groups of one or two.
    int n = pending - keep;
    while (n > 0) {
      int g = n >= 2 ? 2 : 1;
      // With `rng`, pairs are split at random, so one pattern yields different segment lists of
      // the same meaning.
      if (rng && g == 2 && (*rng)() % 2) g = 1;
      q.segments.push_back(g);
      n -= g;
    }
    pending = keep;
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.kind == '*') {
      flush(0);
      q.segments.push_back(-1);
    } else if (it.kind == '!') {
      // The position before "!" moves into the alternative with the two after it.
      flush(1);
      // The kept position belongs to the -2 segment and its tokens are already in the rows, so a
      // later flush must not count it again.
      pending = 0;
      q.segments.push_back(-2);
      q.rows += items[i + 1].tokens + items[i + 2].tokens;
      i += 2;
    } else {
      q.rows += it.tokens;
      ++pending;
    }
  }
  flush(0);
  q.segments.push_back(0);
  return q;
}

EditSegmentRow edit_ref_segment(const std::string& pattern, const std::string& entry,
                                bool free_top) {
  std::vector<std::string> positions;
  for (char t : entry) positions.push_back(std::string(1, t));
  return edit_ref_segment(pattern, positions, free_top);
}

EditSegmentRow edit_ref_segment(const std::string& pattern, const std::vector<std::string>& entry,
                                bool free_top) {
  const std::vector<Item> items = items_of(pattern);
  check_items(items);
  const int w = static_cast<int>(entry.size());
  EditSegmentRow res;
  std::vector<int> d(w + 1);
  // A free top row lets the match begin at any entry position at no cost; otherwise skipping j
  // positions costs j.
  for (int j = 0; j <= w; ++j) d[j] = free_top ? 0 : j;
  bool gap = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.kind == '*') {
      gap = true;
      continue;
    }
    if (gap) {
      // A running minimum makes skipped entry positions free: {3,1,2} becomes {3,1,1}. It waits
      // for the next position, so a gap at the end is only reported in trailing_gap and leaves the
      // last row as it is.
      for (int j = 1; j <= w; ++j) d[j] = std::min(d[j], d[j - 1]);
      gap = false;
    }
    const bool alternative = i + 1 < items.size() && items[i + 1].kind == '!';
    if (alternative) {
      // Both branches start from the same row and the cheaper one wins in each column. The whole
      // alternative counts as one position.
      const std::vector<int> single = edit_row(d, it.pos, entry);
      const std::vector<int> pair =
          edit_row(edit_row(d, items[i + 2].pos, entry), items[i + 3].pos, entry);
      for (int j = 0; j <= w; ++j) d[j] = std::min(single[j], pair[j]);
      i += 3;
    } else {
      d = edit_row(d, it.pos, entry);
    }
    ++res.positions;
  }
  res.trailing_gap = gap;
  res.last = d;
  return res;
}

// Places the entries between two blocks of 64 random words, so the columns on both sides hold
// unrelated data. `entries` must not be empty, and its first word sets `len`.
EditPaddedBlock::EditPaddedBlock(const std::vector<std::string>& entries, std::mt19937_64& rng) {
  len = static_cast<int>(entries.at(0).size());
  for (int side = 0; side < 2; ++side) {
    std::vector<std::string> other(64);
    const int other_len = 1 + static_cast<int>(rng() % 6);
    for (auto& e : other) e = edit_random_word(rng, other_len, 3);
    builder.add_block(other);
    if (side == 0) col = builder.add_block(entries);
  }
}

EditRun edit_run(TeraTableau::Kernel kernel, const EditPaddedBlock& block, const EditRows& rows,
                 int row_from, int row_to, int pos_from, int pos_to, std::mt19937_64& rng,
                 int num_help) {
  const int q = rows.query_len();
  EditHelp help(std::max(q, block.len));
  help.scramble(rng);
  EditRun run;
  {
    // Column bounds are relative to the block and shifted by its place in the table. The guard
    // lives only for the kernel call and is gone before the help arrays are copied.
    EditReadGuard guard(rows, row_from, row_to, block.col + pos_from, block.col + pos_to);
    run.r = kernel(block.col, block.len, q, rows.data(), help[0], help[1],
                   num_help > 2 ? help[2] : nullptr, num_help > 3 ? help[3] : nullptr);
  }
  // help[0] runs on to the end of the allocation: a kernel may write past help0 into help1.
  run.help.emplace_back(help[0], help[0] + 4 * help.max_add());
  // Copied even where the kernel was given null, so run.help has four elements whatever num_help
  // is.
  for (int i = 1; i < 4; ++i) run.help.emplace_back(help[i], help[i] + help.max_add());
  return run;
}
