/*
 * Implements reference counting, the base defaults and the query types that wrap or combine other
 * queries, while plain word scoring stays with `TeraStandardQuery`. A merge takes the best member,
 * a mix blends a plain and a phonetic score, the exact-forcing query lowers unproven perfect
 * scores, and the scan query tries runs of its words against the candidate. The value -2 travels
 * up from members that cannot judge an input, so wrappers must tell it from a score of 0.
 * Comparisons keep their temporary strings in local arenas or buffers, which lets threads share
 * one query.
 */
#include "kernel/tera/result/tera_query.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

TeraQuery* TeraQuery::ref() {
  int c = count.load(std::memory_order_relaxed);
  // A plain atomic add would move a static query's negative count towards 0. A failed exchange
  // reloads `c`, so the sign is tested again on every round. Relaxed order is enough because the
  // caller already relies on a live reference.
  while (c >= 0 && !count.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
  }
  return this;
}

int TeraQuery::unref() {
  int c = count.load(std::memory_order_acquire);
  for (;;) {
    // A static query keeps its count: growing it further could only wrap it around.
    if (c < 0) return 0;
    // Count 0 means that the caller holds the last reference. With count 2 there are three
    // holders: two calls lower it to 1 and 0, the third deletes. The acquire reads pair with the
    // release half of the other holders' exchange, so their use of the query is over before the
    // delete.
    if (c == 0) {
      delete this;
      return 1;
    }
    if (count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel)) return 0;
  }
}

int TeraQuery::compare(const char*) const {
  return -2;
}
int TeraQuery::compare(uint32_t) const {
  return -2;
}
const char* TeraQuery::display(const char* candidate, AceAttach*) const {
  return candidate;
}

namespace {

// Expects null members to be gone already, so that the size decides the form: null, q, null yields
// q itself and no merge around it. The caller owns one reference in all three cases.
TeraQuery* merge_of(const std::vector<TeraQuery*>& queries) {
  if (queries.empty()) return new TeraFalseQuery();
  if (queries.size() == 1) return queries[0]->ref();
  return new TeraMergeQuery(static_cast<int>(queries.size()), queries.data());
}

}  // namespace

TeraQuery* TeraQuery::create_merge_query(int n, TeraQuery* const* queries) {
  std::vector<TeraQuery*> all;
  for (int i = 0; i < n && queries; ++i)
    if (queries[i]) all.push_back(queries[i]);
  return merge_of(all);
}

TeraQuery* TeraQuery::create_merge_query(int n, TeraResult* const* results, TeraQuery* extra) {
  std::vector<TeraQuery*> all;
  // `extra` is only borrowed: the outcome takes its own reference and the caller keeps its own.
  // Its first place also puts its display first.
  if (extra) all.push_back(extra);
  for (int i = 0; i < n && results; ++i)
    if (results[i] && results[i]->query) all.push_back(results[i]->query);
  return merge_of(all);
}

// --- Merge query --------------------------------------------------------------------------

TeraMergeQuery::TeraMergeQuery(int n, TeraQuery* const* queries) {
  if (n > 0 && queries) {
    queries_ = arena_.alloc_array<TeraQuery*>(n);
    for (int i = 0; i < n; ++i) {
      queries_[i] = queries[i];
      if (queries_[i]) queries_[i]->ref();
    }
    num_ = n;
  }
}

TeraMergeQuery::~TeraMergeQuery() {
  for (int i = 0; i < num_; ++i)
    if (queries_[i]) queries_[i]->unref();
}

int TeraMergeQuery::compare(const char* candidate) const {
  // -1 when no member scores the string: the merge judged it and found nothing.
  int best = -1;
  // A member's -2 cannot lower the starting -1, so answers of -2, 180 and 90 give 180.
  for (int i = 0; i < num_; ++i)
    if (queries_[i]) best = std::max(best, queries_[i]->compare(candidate));
  return best;
}

int TeraMergeQuery::compare(uint32_t id) const {
  // The flag only ever goes from true to false and guards no other data. A thread that still reads
  // the old value merely asks the members again and reaches the same -2.
  if (!compare_ids_.load(std::memory_order_relaxed)) return -2;
  int best = -1;
  for (int i = 0; i < num_; ++i) {
    if (!queries_[i]) continue;
    int q = queries_[i]->compare(id);
    if (q == -2) {
      // One member that needs strings makes every id answer incomplete: ask for strings.
      compare_ids_.store(false, std::memory_order_relaxed);
      return -2;
    }
    best = std::max(best, q);
  }
  return best;
}

const char* TeraMergeQuery::display(const char* candidate, AceAttach* arena) const {
  AceAttach scratch;
  // Preset empty strings keep each member's position in the join: if the second of three shows
  // nothing, the outcome has the form "a||c".
  std::vector<const char*> shown(static_cast<size_t>(num_), "");
  bool any = false;
  for (int i = 0; i < num_; ++i) {
    if (!queries_[i]) continue;
    const char* s = queries_[i]->display(candidate, &scratch);
    if (s && *s) {
      shown[static_cast<size_t>(i)] = s;
      any = true;
    }
  }
  if (!arena) return nullptr;
  if (!any) return arena->attach("");
  return strjoin(num_, shown.data(), '|', arena);
}

// --- Mixed query --------------------------------------------------------------------------

TeraMixQuery::TeraMixQuery(TeraQuery* plain, TeraQuery* phonetic, int weight,
                           const TeraTransform* transform, const TeraPhoneticBlend& blend)
    : plain_(plain ? plain->ref() : nullptr),
      phonetic_(phonetic ? phonetic->ref() : nullptr),
      weight_(std::clamp(weight, 0, 100)),
      transform_(transform),
      blend_(blend) {}

TeraMixQuery::~TeraMixQuery() {
  if (plain_) plain_->unref();
  if (phonetic_) phonetic_->unref();
}

int TeraMixQuery::compare(const char* candidate) const {
  // A side that cannot score the candidate counts as no similarity.
  int a = plain_ ? std::max(0, plain_->compare(candidate)) : 0;
  int b = 0;
  if (phonetic_) {
    AceAttach scratch;
    // The coded form may live in `scratch`, so the comparison has to happen before this block
    // ends.
    const char* coded = transform_ && candidate ? transform_->code(candidate, &scratch) : candidate;
    b = std::max(0, phonetic_->compare(coded));
  }
  // Each side is lifted to at least 10 below the other before blending, so one weak side cannot
  // pull the result down without limit. With a = 200 and b = 230, x is 220 and y 230; with a = 200
  // and b = 150, x stays 200 and y becomes 190.
  int x = b > a + 10 ? b - 10 : a;
  int y = std::max(b, a - 10);
  return TeraEval::phone_eval(x, y, weight_, blend_);
}

// --- Exact-forcing query ------------------------------------------------------------------

TeraForceExactQuery::TeraForceExactQuery(TeraQuery* inner, const char* exact, StringOf string_of)
    : inner_(inner), string_of_(std::move(string_of)) {
  if (exact) {
    size_t n = std::strlen(exact) + 1;
    exact_ = std::make_unique<char[]>(n);
    std::memcpy(exact_.get(), exact, n);
  }
}

TeraForceExactQuery::~TeraForceExactQuery() {
  // The constructor took over the caller's reference without calling `ref`, so this is the
  // matching drop.
  if (inner_) inner_->unref();
}

bool TeraForceExactQuery::is_exact(const char* text) const {
  // A null text equals only a null exact text; an empty string matches neither null.
  if (!text || !exact_) return !text && !exact_;
  return std::strcmp(text, exact_.get()) == 0;
}

int TeraForceExactQuery::compare(const char* candidate) const {
  if (!inner_) return -2;
  int q = inner_->compare(candidate);
  // Only 255 is touched. Lower qualities and -2 pass through, so a merge above still learns that
  // the inner query cannot judge.
  return q == 255 && !is_exact(candidate) ? 254 : q;
}

int TeraForceExactQuery::compare(uint32_t id) const {
  if (!inner_) return -2;
  int q = inner_->compare(id);
  // The entry's string is fetched only for a perfect score, which spares the lookup for all other
  // ids.
  if (q != 255) return q;
  AceAttach scratch;
  // Without a way to the entry's string exactness cannot be shown.
  const char* s = string_of_ ? string_of_(id, &scratch) : nullptr;
  return s && is_exact(s) ? 255 : 254;
}

const char* TeraForceExactQuery::display(const char* candidate, AceAttach* arena) const {
  return inner_ ? inner_->display(candidate, arena) : candidate;
}

// --- Scan query ---------------------------------------------------------------------------

TeraScanQuery::TeraScanQuery(const TeraMap* map, int model, int n, const char* const* words,
                             int options)
    : map_(map ? map : TeraMap::get_ident_map()),
      model_(TeraEval::get_swap_model(model)),
      options_(options) {
  init(n, words);
}

TeraScanQuery::TeraScanQuery(const TeraMap* map, int model, const char* text, int options)
    : map_(map ? map : TeraMap::get_ident_map()),
      model_(TeraEval::get_swap_model(model)),
      options_(options) {
  if (!text) return;
  std::vector<const char*> words;
  std::vector<int> lengths;
  const char* start = text;
  for (const char* p = text;; ++p) {
    // Neighbouring blanks produce empty words, and an empty text produces one empty word.
    if (*p == ' ' || *p == 0) {
      words.push_back(start);
      lengths.push_back(static_cast<int>(p - start));
      start = p + 1;
      if (*p == 0) break;
    }
  }
  // `init` expects terminated strings, which the words inside `text` are not, hence the copies cut
  // by length.
  char** copies = arena_.attach_arr(words.data(), static_cast<int>(words.size()), lengths.data());
  init(static_cast<int>(words.size()), copies);
}

void TeraScanQuery::init(int n, const char* const* words) {
  if (n <= 0 || !words) return;
  const bool no_glob = options_ & TeraEval::NO_GLOB;
  words_ = arena_.alloc_array<char*>(n);
  lengths_ = arena_.alloc_array<int>(n);
  joined_size_ = 1;
  for (int i = 0; i < n; ++i) {
    words_[i] = arena_.attach(words[i] ? words[i] : "");
    lengths_[i] = map_->tok_len(words_[i], no_glob);
    // Counts bytes, whereas `lengths_` counts tokens under the map. Words "ab" and "cde" give 1 +
    // 3 + 4 = 8, enough for the 7 bytes of "ab cde" with its terminator and so for any shorter
    // run.
    joined_size_ += static_cast<int64_t>(std::strlen(words_[i])) + 1;
  }
  num_words_ = n;
}

int TeraScanQuery::compare(const char* candidate) const {
  if (!candidate || num_words_ == 0) return 0;
  const bool no_glob = options_ & TeraEval::NO_GLOB;
  // The candidate is the query here: runs of words are its entries.
  TeraStandardQuery probe(candidate, TeraEval::LEVENSHTEIN, model_, map_, options_);
  const int len = map_->tok_len(candidate, no_glob);
  const int blank = map_->tok_len(" ", no_glob);
  // The joined run lives in a buffer of this call, so that threads may share the query.
  char stack[256];
  std::unique_ptr<char[]> heap;
  char* joined = stack;
  if (joined_size_ > static_cast<int64_t>(sizeof stack)) {
    heap = std::make_unique<char[]>(static_cast<size_t>(joined_size_));
    joined = heap.get();
  }
  int best = 0;
  for (int j = 0; j < num_words_; ++j) {
    // Adding words never shortens a run, so one starting with a word this long cannot come back
    // into the window.
    if (lengths_[j] > len + 4) continue;
    char* end = joined;
    int sum = 0;
    for (int k = j; k < num_words_; ++k) {
      if (k > j) {
        *end++ = ' ';
        sum += blank;
      }
      size_t n = std::strlen(words_[k]);
      std::memcpy(end, words_[k], n);
      end += n;
      *end = 0;
      sum += lengths_[k];
      // With a candidate of 10 tokens, one-token blanks and words of 4, 5 and 6, the first word
      // alone (4) is too short, the first two (10) are scored, and the third is not added because
      // 10 + 6 exceeds 14.
      if (sum >= len - 4 && sum <= len + 4) {
        int q = probe.compare(joined);
        if (q > 254) return 255;
        best = std::max(best, q);
      }
      // The blank is left out of this forecast, so a run may grow one word too far; the window
      // test above then keeps it from being scored.
      if (k + 1 >= num_words_ || sum + lengths_[k + 1] > len + 4) break;
    }
  }
  return best;
}
