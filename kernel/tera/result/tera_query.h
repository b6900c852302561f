#pragma once
// Queries: the scorers that give a word index's candidates their final quality. A query
// compares a candidate string (or the id of an entry) with what was asked and returns a quality
// 0..255, or -2 when it cannot judge that kind of input. Every result carries one; merged
// results combine theirs; methods and script engines derive their own.
//
// Ownership is by reference count. The count holds the references beyond the first: a new
// query has count 0 and belongs to its creator, `ref` adds a holder, `unref` drops one and
// frees the query when none is left. A negative count marks a static query that reference
// counting never frees. The count (and the merge query's id flag) is atomic because parallel
// evaluation parts may share one query; apart from them a query does not change after
// construction, so any number of threads may compare through one query at once.
//
// Callers hold queries through `TeraQueryRef` (below), which does the counting:
//
//   TeraQueryRef q = tera_make_query<TeraStandardQuery>("maier", TeraEval::LEVENSHTEIN,
//                                                       TeraEval::MAXIMUM, map, 0);
//   int quality = q->compare("meyer");
//   result.add_query(std::move(q), 0);   // the result holds it now
//
// The raw forms (`ref`, `unref`, constructors and calls taking a `TeraQuery*`) stay for the
// kernel's own fields and the faces. Nothing here throws but allocation (std::bad_alloc from
// the constructors and `create_merge_query`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMap;
class TeraResult;
class TeraTransform;
class TeraWord;
class TeraWords;

class TeraQuery {
 public:
  TeraQuery() = default;
  TeraQuery(const TeraQuery&) = delete;
  TeraQuery& operator=(const TeraQuery&) = delete;

  // Adds a reference; nothing for a static query. Returns this.
  TeraQuery* ref();
  // Drops a reference and frees the query on the last one; returns 1 when it was freed, else 0
  // (the caller learns that its pointer is gone).
  int unref();
  void make_static() { count.store(-1, std::memory_order_relaxed); }

  // True for a query that asks for nothing.
  virtual int is_empty() const { return 0; }
  // Quality 0..255 of a candidate string; -2 when this query cannot score strings.
  virtual int compare(const char* candidate) const;
  // Quality 0..255 of an entry id; -2 when this query cannot score ids.
  virtual int compare(uint32_t id) const;
  // The candidate as this query shows it (a marked form in `arena`); by default unchanged.
  virtual const char* display(const char* candidate, AceAttach* arena) const;

  // One query standing for n (null members skipped): a new false query for none, the one query
  // with a reference added, or a new merge query holding a reference on each.
  [[nodiscard]] static TeraQuery* create_merge_query(int n, TeraQuery* const* queries);
  // The same over `extra` (first) and the query of every non-null result that has one.
  [[nodiscard]] static TeraQuery* create_merge_query(int n, TeraResult* const* results,
                                                     TeraQuery* extra);

  std::atomic<int> count{0};

 protected:
  virtual ~TeraQuery() = default;
};

// One reference on a query, dropped when the handle goes: copying adds a reference, moving
// hands it on, assigning drops the old one. `adopt` takes over a reference the caller already
// holds (a new query; a call documented as giving the caller a reference); `share` adds one to
// a query that stays another's (`result->query`, a member of a merge). `release` gives the
// reference to a raw call that takes over the caller's reference. A static query passes
// through unchanged. Typed handles (`TeraQueryHandle<TeraMergeQuery>`) convert to the base.
template <class Q>
class TeraQueryHandle {
 public:
  TeraQueryHandle() noexcept = default;
  TeraQueryHandle(std::nullptr_t) noexcept {}  // NOLINT: an empty handle where null was passed
  TeraQueryHandle(const TeraQueryHandle& other) noexcept : q_(other.q_) {
    if (q_) q_->ref();
  }
  TeraQueryHandle(TeraQueryHandle&& other) noexcept : q_(std::exchange(other.q_, nullptr)) {}
  template <class D>
  requires(!std::is_same_v<D, Q> && std::is_convertible_v<D*, Q*>)
      TeraQueryHandle(const TeraQueryHandle<D>& other)
  noexcept : q_(other.get()) {  // NOLINT
    if (q_) q_->ref();
  }
  template <class D>
  requires(!std::is_same_v<D, Q> && std::is_convertible_v<D*, Q*>)
      TeraQueryHandle(TeraQueryHandle<D>&& other)
  noexcept : q_(other.release()) {}  // NOLINT
  // By value: a copy or a move made at the call, swapped in; self-assignment is harmless.
  TeraQueryHandle& operator=(TeraQueryHandle other) noexcept {
    std::swap(q_, other.q_);
    return *this;
  }
  ~TeraQueryHandle() { reset(); }

  [[nodiscard]] static TeraQueryHandle adopt(Q* q) noexcept { return TeraQueryHandle(q); }
  [[nodiscard]] static TeraQueryHandle share(Q* q) noexcept {
    if (q) q->ref();
    return TeraQueryHandle(q);
  }

  Q* get() const noexcept { return q_; }
  Q* operator->() const noexcept { return q_; }
  Q& operator*() const noexcept { return *q_; }
  explicit operator bool() const noexcept { return q_ != nullptr; }
  // The held pointer, whose reference the caller now owns; the handle is left empty.
  [[nodiscard]] Q* release() noexcept { return std::exchange(q_, nullptr); }
  void reset() noexcept {
    if (Q* q = std::exchange(q_, nullptr)) q->unref();
  }

 private:
  explicit TeraQueryHandle(Q* q) noexcept : q_(q) {}
  Q* q_ = nullptr;
};

using TeraQueryRef = TeraQueryHandle<TeraQuery>;

// A new query of type Q held by the returned handle (the only reference).
template <class Q, class... A>
[[nodiscard]] TeraQueryHandle<Q> tera_make_query(A&&... args) {
  return TeraQueryHandle<Q>::adopt(new Q(std::forward<A>(args)...));
}

// Scores by a matching mode and a scoring model through the word measures. A query holding
// "|" is a phrase, its words scored together by the phrase measure of the mode. Mode EXACT
// compares token by token, with "*" (any sequence) and "?" (any one token) in the query.
class TeraStandardQuery : public TeraQuery {
 public:
  using ModelFunc = TeraEval::ModelFunc;
  // A measure of one prepared word (or phrase) against a candidate, as a quality 0..255 (a
  // negative value when the token level fails).
  using WordMeasure = int (*)(const TeraWord& word, const char* candidate, ModelFunc f);
  using WordsMeasure = int (*)(const TeraWords& words, const char* candidate, ModelFunc f);

  // `map` must outlive the query (a null map stands for the identity map). Only the option bits
  // NO_GLOB, TRANSPOSE, NO_ALIAS, DONT_RESOLVE and SPLIT_AT_UNMAPPED are kept.
  TeraStandardQuery(const char* query, int mode, int model, const TeraMap* map, int options);

  using TeraQuery::compare;
  // 0 for a null candidate, a mode outside 0..21, a model without function (but for EXACT and
  // WILDCARD, which need none) and a query word without tokens.
  int compare(const char* candidate) const override;
  // The candidate, "!" and the mode's marking of it, in `arena`; the candidate unchanged for
  // the modes without a marking and for phrases.
  const char* display(const char* candidate, AceAttach* arena) const override;

  // The single-word measure of a mode 1..21 (the transposing one with TRANSPOSE); null outside.
  [[nodiscard]] static WordMeasure select_word_edit(int mode, int options);
  // The phrase measure of a mode; null outside 1..15 and for the modes without one (8 to 12).
  [[nodiscard]] static WordsMeasure select_words_edit(int mode, int options);

  int get_mode() const { return mode_; }
  int get_model() const { return model_; }
  int get_options() const { return options_; }
  const char* get_query_string() const { return query_string_; }
  const TeraMap* get_map() const { return map_; }
  // The prepared forms: the word of single-word queries, the words of phrases; null otherwise.
  const TeraWord* get_word() const { return word_.get(); }
  const TeraWords* get_words() const { return words_.get(); }
  // The query's token string (mode EXACT only).
  const unsigned char* get_tokens() const { return tokens_; }

  // Public, so that a scorer may keep a temporary query on its stack.
  ~TeraStandardQuery() override;

 private:
  int compare_exact(const char* candidate) const;

  AceAttach arena_;
  std::unique_ptr<TeraWord> word_;
  std::unique_ptr<TeraWords> words_;
  WordMeasure word_measure_ = nullptr;
  WordsMeasure words_measure_ = nullptr;
  ModelFunc model_func_ = nullptr;
  int options_ = 0;
  char* query_string_ = nullptr;
  const TeraMap* map_ = nullptr;
  int mode_ = 0;
  int model_ = 0;
  unsigned char* tokens_ = nullptr;
};

// A plain query and a phonetic one mixed: the candidate is scored by the plain query, and in
// its transformed form (`transform`, when given) by the phonetic query; `weight` is the plain
// quality's share in percent.
class TeraMixQuery : public TeraQuery {
 public:
  // Holds a reference on each query; `transform` (may be null) must outlive the query. The
  // weight is clamped to 0..100. Every comparison blends under `blend`: the recall's, or the
  // limit in force when the query is made.
  TeraMixQuery(TeraQuery* plain, TeraQuery* phonetic, int weight, const TeraTransform* transform,
               const TeraPhoneticBlend& blend = TeraPhoneticBlend::read());

  using TeraQuery::compare;
  int compare(const char* candidate) const override;

  TeraQuery* get_plain() const { return plain_; }
  TeraQuery* get_phonetic() const { return phonetic_; }
  int get_weight() const { return weight_; }

 protected:
  ~TeraMixQuery() override;

 private:
  TeraQuery* plain_;
  TeraQuery* phonetic_;
  int weight_;
  const TeraTransform* transform_;
  TeraPhoneticBlend blend_;
};

// Looks for runs of query words: the candidate plays the query and every run of consecutive
// words whose token length lies within 4 of the candidate's plays the entry (so the model is
// kept swapped). The best run's Levenshtein quality wins.
class TeraScanQuery : public TeraQuery {
 public:
  TeraScanQuery(const TeraMap* map, int model, int n, const char* const* words, int options);
  // One text whose words stand between single blanks (n blanks make n + 1 words).
  TeraScanQuery(const TeraMap* map, int model, const char* text, int options);

  using TeraQuery::compare;
  int compare(const char* candidate) const override;

  int get_num_words() const { return num_words_; }
  const char* get_word(int i) const { return i >= 0 && i < num_words_ ? words_[i] : nullptr; }
  // The model the runs are scored with (the caller's model, swapped).
  int get_model() const { return model_; }

 protected:
  ~TeraScanQuery() override = default;

 private:
  void init(int n, const char* const* words);

  AceAttach arena_;
  const TeraMap* map_;
  int model_;
  int num_words_ = 0;
  char** words_ = nullptr;
  int* lengths_ = nullptr;
  int64_t joined_size_ = 0;  // bytes of all words joined by blanks, with the terminator
  int options_;
};

// Forces exactness on an inner query: a perfect quality for a candidate (or an entry's string)
// that is not byte-equal to the exact text becomes 254.
class TeraForceExactQuery : public TeraQuery {
 public:
  // The string of an entry id, in the arena given (null when there is none).
  using StringOf = std::function<const char*(uint32_t id, AceAttach* arena)>;

  // Takes over the caller's reference to `inner`; copies `exact`.
  TeraForceExactQuery(TeraQuery* inner, const char* exact, StringOf string_of);
  TeraForceExactQuery(TeraQueryRef inner, const char* exact, StringOf string_of)
      : TeraForceExactQuery(inner.release(), exact, std::move(string_of)) {}

  int compare(const char* candidate) const override;
  int compare(uint32_t id) const override;
  const char* display(const char* candidate, AceAttach* arena) const override;

  TeraQuery* get_inner() const { return inner_; }
  const char* get_exact() const { return exact_.get(); }

 protected:
  ~TeraForceExactQuery() override;

 private:
  bool is_exact(const char* text) const;

  TeraQuery* inner_;
  std::unique_ptr<char[]> exact_;
  StringOf string_of_;
};

// The best of several queries. Once a member cannot score ids, the merge stops asking by id.
class TeraMergeQuery : public TeraQuery {
 public:
  // At least two queries (null members are skipped); holds a reference on each.
  TeraMergeQuery(int n, TeraQuery* const* queries);

  // The highest quality of the members; -1 when none scores the candidate.
  int compare(const char* candidate) const override;
  // As above, but -2 for good once any member has answered -2.
  int compare(uint32_t id) const override;
  // The members' displays joined by "|" (an empty one standing for each member without a
  // display); the empty string when no member shows anything.
  const char* display(const char* candidate, AceAttach* arena) const override;

  int get_num_queries() const { return num_; }
  TeraQuery* get_query(int i) const { return i >= 0 && i < num_ ? queries_[i] : nullptr; }
  bool compares_ids() const { return compare_ids_.load(std::memory_order_relaxed); }

 protected:
  ~TeraMergeQuery() override;

 private:
  AceAttach arena_;
  TeraQuery** queries_ = nullptr;
  int num_ = 0;
  mutable std::atomic<bool> compare_ids_{true};
};

// Scores everything 0: the merge of no queries.
class TeraFalseQuery : public TeraQuery {
 public:
  int compare(const char*) const override { return 0; }
  int compare(uint32_t) const override { return 0; }

 protected:
  ~TeraFalseQuery() override = default;
};

// A query that scores an entry from the qualities its parts reached in an amortized scan
// (multi-word methods and combined fields implement it).
class TeraAmortizedQuery : public TeraQuery {
 public:
  // Quality 0..255 of entry `id` from the qualities of the query parts (`values`, one per part)
  // and the caller's weight.
  virtual int get_quality(const int* values, uint32_t id, int weight) const = 0;

 protected:
  ~TeraAmortizedQuery() override = default;
};
