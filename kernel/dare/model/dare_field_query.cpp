/*
 * Scores a string or a base entry id against a field's query, with one class for each kind of
 * query. The limit queries turn a string into its limit item through the base field and test that
 * item against ranges, while an id is tested directly. The alternatives query splits its text once
 * in the constructor and keeps parallel vectors of texts, query objects and, for long lists,
 * lengths. Its compare methods return the best score found. One index is used across those
 * vectors, so their order must agree.
 */
#include "kernel/dare/model/dare_field_query.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_lookup.h"

namespace {

int length_of(const char* s) {
  return s ? static_cast<int>(std::strlen(s)) : 0;
}

}  // namespace

// --- Limits --------------------------------------------------------------------------------------

DareLimitQuery::DareLimitQuery(const DastBaseFieldRecall* field, int64_t from, int64_t to)
    : field_(field), from_(from), to_(to) {}

int DareLimitQuery::compare(const char* s) const {
  if (!field_) return 0;
  const int64_t item = field_->get_limit_item(s, 0, 0);
  // A negative item is refused before the range test, so a range that starts below 0 cannot match
  // it. With the range [3, 7), item 3 gives 255 and item 7 gives 0.
  return item >= 0 && item >= from_ && item < to_ ? 255 : 0;
}

int DareLimitQuery::compare(uint32_t id) const {
  return id >= from_ && id < to_ ? 255 : 0;
}

DareMultiLimitQuery::DareMultiLimitQuery(const DastBaseFieldRecall* field, int n,
                                         const LimitStruct* limits)
    : field_(field) {
  for (int k = 0; k < n; ++k) ranges_.emplace_back(limits[k].from_id, limits[k].to_id);
}

bool DareMultiLimitQuery::holds(int64_t item) const {
  if (item < 0) return false;
  for (const auto& r : ranges_)
    if (item >= r.first && item < r.second) return true;
  return false;
}

int DareMultiLimitQuery::compare(const char* s) const {
  return field_ && holds(field_->get_limit_item(s, 0, 0)) ? 255 : 0;
}

int DareMultiLimitQuery::compare(uint32_t id) const {
  return holds(id) ? 255 : 0;
}

// --- Empty queries -------------------------------------------------------------------------------

int CompleteQuery::compare(const char* s) const {
  // Each byte costs one point: "abcd" scores 251 and a null or empty string 255. From 255 bytes on
  // the score stays at 0, clear of the negative codes.
  const int n = length_of(s);
  return n >= 255 ? 0 : 255 - n;
}

// --- Alternatives --------------------------------------------------------------------------------

int DareOrQuery::cmp_length(const char* a, const char* b) {
  const int la = length_of(a), lb = length_of(b);
  return la < lb ? -1 : la > lb ? 1 : 0;
}

DareOrQuery::DareOrQuery(const char* query, DastOptions::Call mode,
                         const DastBaseFieldRecall* field, AceReporter* rep)
    : DareOrQuery(query, [&](const char* text) {
        return field ? field->eval(text, mode, 0, rep).release() : nullptr;
      }) {}

DareOrQuery::DareOrQuery(const char* query, const std::function<TeraQuery*(const char*)>& make) {
  // The copy is cut in place at each bar and texts_ points into it, so the texts live as long as
  // arena_. "a||b" gives three texts with an empty one in the middle, and an empty query gives one
  // empty text.
  char* copy = arena_.attach(query ? query : "");
  for (char* part = copy;;) {
    char* bar = std::strchr(part, '|');
    if (bar) *bar = '\0';
    texts_.push_back(part);
    if (!bar) break;
    part = bar + 1;
  }
  if (texts_.size() > static_cast<size_t>(kSortAbove)) {
    // Sorting comes before the query objects are made, so that alternatives_[i] belongs to
    // texts_[i]. The stable sort leaves texts of equal length in query order.
    std::stable_sort(texts_.begin(), texts_.end(),
                     [](const char* a, const char* b) { return cmp_length(a, b) < 0; });
    for (const char* t : texts_) lengths_.push_back(length_of(t));
  }
  alternatives_.reserve(texts_.size());
  for (const char* t : texts_) {
    TeraQuery* q = *t ? make(t) : nullptr;
    alternatives_.push_back(q);
    // Entry 0 serves as a probe: one alternative that answers it with a negative value turns id
    // comparison off for the whole object.
    if (q && q->compare(0u) < 0) compares_ids_ = false;
  }
}

DareOrQuery::~DareOrQuery() {
  for (TeraQuery* q : alternatives_)
    if (q) q->unref();
}

int DareOrQuery::compare(const char* s) const {
  if (alternatives_.empty()) return -1;
  if (!s || !*s) return 0;
  const int n = static_cast<int>(alternatives_.size());
  if (lengths_.empty()) {
    int best = -1;
    for (const TeraQuery* q : alternatives_) {
      best = std::max(best, q ? q->compare(s) : 0);
      if (best > 254) break;
    }
    return best;
  }
  // The first alternative not shorter than s, or the last shorter one.
  const int len = length_of(s);
  int pos =
      static_cast<int>(std::lower_bound(lengths_.begin(), lengths_.end(), len) - lengths_.begin());
  // For lengths 2, 3, 5, 8 and a string of 6, lower_bound gives index 3 (length 8); as that is no
  // exact match, the walk starts at index 2 (length 5).
  if (pos == n || lengths_[static_cast<size_t>(pos)] != len) pos = std::max(pos - 1, 0);
  int best = -1;
  // Twice n steps are enough to reach the far end from any start. From index 2 of 4 the order is
  // 2, 3, 1, 0, and positions outside the list are skipped.
  for (int step = 0; step < 2 * n && best <= 254; ++step) {
    // pos, pos + 1, pos - 1, pos + 2, ...
    const int at = step % 2 == 0 ? pos - step / 2 : pos + (step + 1) / 2;
    if (at < 0 || at >= n) continue;
    if (const TeraQuery* q = alternatives_[static_cast<size_t>(at)])
      best = std::max(best, q->compare(s));
  }
  return best;
}

int DareOrQuery::compare(uint32_t id) const {
  if (!compares_ids_ || alternatives_.empty()) return -2;
  int best = -1;
  for (const TeraQuery* q : alternatives_) {
    if (!q) return -2;
    const int v = q->compare(id);
    if (v < 0) return -2;
    best = std::max(best, v);
  }
  return best;
}

const char* DareOrQuery::display(const char* s, AceAttach* arena) const {
  std::string joined;
  const char* only = nullptr;
  int kept = 0;
  for (const TeraQuery* q : alternatives_) {
    if (!q) continue;
    const char* d = q->display(s, arena);
    if (!d || !*d || (s && std::strcmp(d, s) == 0)) continue;
    if (kept++) joined += '|';
    joined += d;
    only = d;
  }
  if (kept == 0) return s;
  // A single remaining display is returned as it is, without a copy into the arena; joining
  // happens for two or more.
  if (kept == 1) return only;
  return arena->attach(joined.c_str());
}
