/*
 * Computes by plain dynamic programming what a bit-parallel edit kernel must leave for one entry,
 * and builds the row vectors such a kernel reads. EditPosition::matches decides both the bits of
 * the rows and the cells of the tables, so the two sides share one rule of matching.
 * edit_ref_kernel picks the table's edges and one border for a kind, border_of cuts that border
 * out of what fill_table computes, and EditRefResult reads it as steps or as record marks.
 */
#include "testing/edit_reference.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "kernel/tera/bits/tera_tableau.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define EDIT_POISON(p, n) __asan_poison_memory_region((p), (n))
#define EDIT_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Both arguments are still evaluated, so variables passed to the macros count as used in a build
// without the sanitizer.
#define EDIT_POISON(p, n) ((void)(p), (void)(n))
#define EDIT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
constexpr uint8_t kAny = 250, kOpen = 251, kCloseGroup = 252;
// The index here plus 250 is the token code, so the order matters: "|" at index 3 is 253.
const char kReadable[] = "?[]|!*";
}  // namespace

std::string edit_tokens(const std::string& readable) {
  std::string out;
  for (char c : readable) {
    // The length 6 leaves out the terminating zero, so a zero character in the input passes
    // through unchanged.
    const char* p = std::char_traits<char>::find(kReadable, 6, c);
    out += p ? static_cast<char>(250 + (p - kReadable)) : c;
  }
  return out;
}

std::string edit_readable(const std::string& tokens) {
  std::string out;
  // The loop variable must be unsigned: as a signed char, code 250 would read as -6 and miss the
  // comparison.
  for (unsigned char c : tokens) out += c >= 250 ? kReadable[c - 250] : static_cast<char>(c);
  return out;
}

bool EditPosition::matches(uint8_t token) const {
  // With `any` unset and no tokens this is false for every token, which is how codes 253 to 255
  // get an all-zero row.
  return any || std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

std::vector<EditPosition> edit_positions(const std::string& tokens) {
  std::vector<EditPosition> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(tokens[i]);
    EditPosition pos;
    if (c == kAny) {
      pos.any = true;
    } else if (c == kOpen) {
      // The scan stops on the closing code and i jumps there, so "a[bc]d" gives three positions.
      // Codes inside a group are taken literally: 250 there is a member, not the any-token.
      size_t j = i + 1;
      while (j < tokens.size() && static_cast<uint8_t>(tokens[j]) != kCloseGroup)
        pos.tokens.push_back(static_cast<uint8_t>(tokens[j++]));
      if (j == tokens.size() || pos.tokens.empty())
        throw std::invalid_argument("empty or unterminated group in " + edit_readable(tokens));
      i = j;
    } else if (c < 253) {
      pos.tokens.push_back(c);
    }  // 253, 254, 255: a position that matches nothing
    out.push_back(pos);
  }
  return out;
}

int EditRowBuilder::add_block(const std::vector<std::string>& entries) {
  // Entry j owns bit j of a 64-bit word, hence the limit.
  if (entries.empty() || entries.size() > 64) throw std::invalid_argument("block of 1 to 64");
  const size_t len = entries[0].size();
  for (const auto& e : entries)
    if (e.size() != len || len == 0) throw std::invalid_argument("entries of one length >= 1");
  // The block starts at the word count before it grows: after a first block of length 5 at column
  // 0, the next one gets column 5.
  blocks_.push_back({words_, entries});
  words_ += static_cast<int>(len);
  return blocks_.back().col;
}

// Token i of entry j lands in word col + i at bit j, so in a block at column 5, token 2 of entry 3
// sets bit 3 of word 7. A 250 row also has ones in lanes without an entry, so a check of kernel
// output has to mask those lanes.
EditRows EditRowBuilder::rows(const std::string& query) const {
  EditRows out;
  for (const EditPosition& pos : edit_positions(query)) {
    // The OR of the token vectors of the position's members; 250 matches every lane.
    std::vector<uint64_t> row(words_, pos.any ? ~uint64_t{0} : 0);
    if (!pos.any)
      for (const Block& b : blocks_)
        for (size_t j = 0; j < b.entries.size(); ++j)
          for (size_t i = 0; i < b.entries[j].size(); ++i)
            if (pos.matches(static_cast<uint8_t>(b.entries[j][i])))
              row[b.col + i] |= uint64_t{1} << j;
    out.words.push_back(std::move(row));
  }
  // The pointers refer to the heap buffers of `words`. They survive a move of the EditRows, but in
  // a copy they still point into the source.
  for (const auto& w : out.words) out.pointers.push_back(w.data());
  return out;
}

EditReadGuard::EditReadGuard(const EditRows& rows, int row_from, int row_to, int word_from,
                             int word_to)
    : rows_(rows) {
  for (int k = 0; k < rows.query_len(); ++k) {
    const auto& w = rows.words[k];
    const int size = static_cast<int>(w.size());
    // An unreadable row gets from = size, so the first poisoning covers it whole and the second is
    // skipped. With 10 words and the range [3, 7), three words at each end are poisoned.
    const int from = (k < row_from || k >= row_to) ? size : std::clamp(word_from, 0, size);
    // Clamping from below at `from` turns a reversed range into an empty one, which leaves the
    // whole row unreadable.
    const int to = (k < row_from || k >= row_to) ? size : std::clamp(word_to, from, size);
    if (from > 0) EDIT_POISON(w.data(), sizeof(uint64_t) * from);
    if (to < size) EDIT_POISON(w.data() + to, sizeof(uint64_t) * (size - to));
  }
}

EditReadGuard::EditReadGuard(const EditRows& rows, const std::vector<std::pair<int, int>>& ranges)
    : rows_(rows) {
  for (int k = 0; k < rows.query_len(); ++k) {
    const auto& w = rows.words[k];
    const int size = static_cast<int>(w.size());
    const bool readable = k < static_cast<int>(ranges.size());
    // The conditional also keeps ranges[k] from being read past its end.
    const int from = readable ? std::clamp(ranges[k].first, 0, size) : size;
    const int to = readable ? std::clamp(ranges[k].second, from, size) : size;
    if (from > 0) EDIT_POISON(w.data(), sizeof(uint64_t) * from);
    if (to < size) EDIT_POISON(w.data() + to, sizeof(uint64_t) * (size - to));
  }
}

EditReadGuard::~EditReadGuard() {
  // Rows are cleared whole whatever range was poisoned, so `rows` must outlive the guard, which
  // holds only a reference.
  for (const auto& w : rows_.words) EDIT_UNPOISON(w.data(), sizeof(uint64_t) * w.size());
}

EditHelp::EditHelp(int max_add) : max_add_(max_add), data_(4 * static_cast<size_t>(max_add)) {}

void EditHelp::scramble(std::mt19937_64& rng) {
  for (auto& w : data_) w = rng();
}

int edit_lane_value(int r, const uint64_t* help0, const uint64_t* help1, int lane) {
  int v = 0;
  // For r = -3 with lane bits 1, 0, 1 in help0 and 0, 1, 0 in help1 the value is 2 - 1 = 1. help1
  // is read only when r is negative.
  const int n = r >= 0 ? r : -r;
  for (int i = 0; i < n; ++i) {
    v += (help0[i] >> lane) & 1;
    if (r < 0) v -= (help1[i] >> lane) & 1;
  }
  return v;
}

std::vector<int> edit_ref_standard_left(int query_len) {
  std::vector<int> left(query_len + 1);
  for (int k = 0; k <= query_len; ++k) left[k] = k;
  return left;
}

std::vector<int> edit_ref_free_left(int query_len) {
  return std::vector<int>(query_len + 1, 0);
}

namespace {

// The table in one flat array of (q + 1) x (n + 1) values, row by row.
void fill_table(const EditPosition* query, int q, const std::string& entry, bool trans,
                bool free_top, const std::vector<int>& left, std::vector<int>& d) {
  const int n = static_cast<int>(entry.size());
  const int w = n + 1;
  d.assign(static_cast<size_t>(q + 1) * w, 0);
  // Reused between calls on a thread; the assign below resizes and clears it, so no match carries
  // over from a former entry.
  thread_local std::vector<char> eq;  // eq[k * w + x]: query k matches entry x
  eq.assign(static_cast<size_t>(q) * w, 0);
  for (int k = 0; k < q; ++k)
    for (int x = 0; x < n; ++x) eq[k * w + x] = query[k].matches(static_cast<uint8_t>(entry[x]));
  // at() throws when `left` has fewer than q + 1 values.
  for (int k = 0; k <= q; ++k) d[k * w] = left.at(k);
  for (int x = 0; x <= n; ++x) d[x] = left.at(0) + (free_top ? 0 : x);
  for (int k = 0; k < q; ++k)
    for (int x = 0; x < n; ++x) {
      bool m = eq[k * w + x];
      // A swap costs 1 in total: for query "ab" and entry "ba", D[1][1] is 1 from the mismatch,
      // and the closing cell then adds 0 on the diagonal, giving D[2][2] = 1 instead of 2.
      if (trans && k >= 1 && x >= 1) m = m || (eq[k * w + x - 1] && eq[(k - 1) * w + x]);
      d[(k + 1) * w + x + 1] =
          std::min({d[k * w + x + 1] + 1, d[(k + 1) * w + x] + 1, d[k * w + x] + (m ? 0 : 1)});
    }
}

}  // namespace

std::vector<std::vector<int>> edit_ref_table(const std::vector<EditPosition>& query,
                                             const std::string& entry, bool trans, bool free_top,
                                             const std::vector<int>& left) {
  std::vector<int> flat;
  fill_table(query.data(), static_cast<int>(query.size()), entry, trans, free_top, left, flat);
  const size_t w = entry.size() + 1;
  std::vector<std::vector<int>> d;
  for (size_t k = 0; k <= query.size(); ++k)
    d.emplace_back(flat.begin() + k * w, flat.begin() + (k + 1) * w);
  return d;
}

int EditRefResult::value() const {
  // Falls minus rises along the border telescope to first minus last. For record marks the lowest
  // point counts instead: border 3, 1, 2 gives 2, not 1.
  if (r < 0) return border.front() - border.back();
  int best = 0;
  for (int b : border) best = std::max(best, border.front() - b);
  return best;
}

bool EditRefResult::down(int i) const {
  if (r < 0) return border[i + 1] < border[i];
  // A record mark: the rise at step i beats every earlier running value.
  const int s = border.front() - border[i + 1];
  // Starting at t = 0, where the running value is 0, demands a positive rise. Border 4, 3, 4, 3, 2
  // has running values 1, 0, 1, 2 after its steps, so steps 0 and 3 are marked, and the two marks
  // add up to value().
  for (int t = 0; t <= i; ++t)
    if (border.front() - border[t] >= s) return false;
  return true;
}

bool EditRefResult::up(int i) const {
  // Record marks use help0 alone, so nothing is expected in help1 for r >= 0.
  return r < 0 && border[i + 1] > border[i];
}

namespace {

enum class Border { kLastRow, kLastColumn };

// D along one border of the table of query[0..q) against `entry`, from its start to its
// corner; `last_row`, when given, receives the last row as well.
std::vector<int> border_of(const EditPosition* query, int q, const std::string& entry, bool trans,
                           bool free_top, const std::vector<int>& left, Border b,
                           std::vector<int>* last_row = nullptr) {
  thread_local std::vector<int> d;
  fill_table(query, q, entry, trans, free_top, left, d);
  const size_t w = entry.size() + 1;
  if (last_row) last_row->assign(d.begin() + q * w, d.end());
  if (b == Border::kLastRow) return std::vector<int>(d.begin() + q * w, d.end());
  std::vector<int> out(q + 1);
  // The last column is x = len, the final cell of each row of w values.
  for (int k = 0; k <= q; ++k) out[k] = d[k * w + w - 1];
  return out;
}

}  // namespace

EditRefResult edit_ref_kernel(EditRefKind kind, bool trans, const std::vector<EditPosition>& query,
                              const std::string& entry) {
  const int q = static_cast<int>(query.size());
  const int len = static_cast<int>(entry.size());
  // These three kinds only choose by length: len 8 with q 5 takes the first kernel, and equal
  // lengths take the second.
  if (kind == EditRefKind::kFront) kind = len > q ? EditRefKind::kPrefix : EditRefKind::kExtend;
  if (kind == EditRefKind::kBack) kind = len > q ? EditRefKind::kSuffix : EditRefKind::kClose;
  if (kind == EditRefKind::kMid) kind = len > q ? EditRefKind::kFactor : EditRefKind::kCover;
  const EditPosition* p = query.data();
  const bool top = false, free_top = true;
  EditRefResult res;
  switch (kind) {
    case EditRefKind::kDistance:
      res.border = border_of(p, q, entry, trans, top, edit_ref_standard_left(q),
                             Border::kLastColumn, &res.last_row);
      res.r = -q;
      break;
    case EditRefKind::kCloseCore:
      res.border = border_of(p, q, entry, trans, top, edit_ref_free_left(q), Border::kLastColumn);
      res.r = -q;
      break;
    case EditRefKind::kLeven:
      // The shorter border keeps |r| at min(q, len). It starts at the longer length, so value() is
      // max(q, len) minus the distance; q 3 and len 5 give the last column with four values and r
      // = -3.
      res.border = border_of(p, q, entry, trans, top, edit_ref_standard_left(q),
                             q < len ? Border::kLastColumn : Border::kLastRow);
      res.r = -std::min(q, len);
      break;
    case EditRefKind::kPrefix: {
      // Only the first n tokens enter the table, so the border has exactly n + 1 values even for a
      // longer entry.
      const int n = std::min(len, TeraTableau::limit(q));
      res.border = border_of(p, q, entry.substr(0, n), trans, top, edit_ref_standard_left(q),
                             Border::kLastRow);
      res.r = n;
      break;
    }
    case EditRefKind::kSuffix: {
      const int n = std::min(len, TeraTableau::limit(q));
      // The last n tokens are kept, and the free top row lets the match start at any of them while
      // the border still ends at the entry's end.
      res.border = border_of(p, q, entry.substr(len - n), trans, free_top,
                             edit_ref_standard_left(q), Border::kLastRow);
      res.r = -n;
      break;
    }
    case EditRefKind::kFactor:
      // The row starts at D[q][0] = q, so the largest drop is q minus the smallest distance of the
      // query to any stretch of the entry.
      res.border =
          border_of(p, q, entry, trans, free_top, edit_ref_standard_left(q), Border::kLastRow);
      res.r = len;
      break;
    case EditRefKind::kExtend: {
      const int n = std::min(q, TeraTableau::limit(len));
      res.border =
          border_of(p, n, entry, trans, top, edit_ref_standard_left(n), Border::kLastColumn);
      res.r = n;
      break;
    }
    case EditRefKind::kClose: {
      const int n = std::min(q, TeraTableau::limit(len));
      // The pointer skips the first q - n positions, so the border ends at the query's last
      // position.
      res.border =
          border_of(p + (q - n), n, entry, trans, top, edit_ref_free_left(n), Border::kLastColumn);
      res.r = -n;
      break;
    }
    case EditRefKind::kCover:
      // The free left column lets the entry start at any query position, and the record marks let
      // it end at any.
      res.border = border_of(p, q, entry, trans, top, edit_ref_free_left(q), Border::kLastColumn);
      res.r = q;
      break;
    default:
      // The front, back and mid kinds were replaced above, so only a value outside the enumeration
      // gets here.
      throw std::invalid_argument("unknown reference kind");
  }
  return res;
}

std::string edit_random_word(std::mt19937_64& rng, int len, int alphabet) {
  std::string s(len, 'a');
  // One draw per character keeps the generator's sequence reproducible; `alphabet` must be at
  // least 1.
  for (auto& c : s) c = static_cast<char>('a' + rng() % alphabet);
  return s;
}
