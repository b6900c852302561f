/*
 * Scores an entry by cutting the query into a stem part and an affix part and keeping the best
 * weighted mean of the two qualities. `scan` comes first and fills the affix graph; `compare` then
 * makes one evaluator per entry, which tries the affixes on the graph's edges and after them the
 * entry's own names and aliases. Each round sets a stem, an affix and their penalties in `S_`,
 * `A_`, `ps_` and `pa_`; the step methods read these and can only raise `best_`. A comparison
 * changes nothing in the query but its word slots.
 */
#include "kernel/dime/address/dime_street_reevaluation.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

constexpr int kCompleting = TeraWordOption::NO_GLOB | TeraWordOption::DELETE_SUFFIX;

// A negative result counts as 0, so it cannot pull a weighted mean down.
int lev_of(const TeraWord& word, const char* text, bool completing) {
  static const TeraEval::ModelFunc plain = TeraEval::get_model_func(TeraEval::REDUNDANT, 0);
  static const TeraEval::ModelFunc shortf = TeraEval::get_model_func(TeraEval::SHORT, 0);
  const int q = completing ? word.leven(text, shortf, kCompleting) : word.leven(text, plain, 0);
  return q < 0 ? 0 : q;
}

// The word in `slot`, made by `make` on first use. Threads comparing through one query may make
// it at once: the first to publish it wins and the others drop their copy, so a word once
// published never changes.
template <class Make>
const TeraWord* published(std::atomic<TeraWord*>* slot, Make&& make) {
  // The acquire pairs with the release of the publishing exchange: a thread that sees the pointer
  // also sees the finished word.
  TeraWord* word = slot->load(std::memory_order_acquire);
  if (word) return word;
  std::unique_ptr<TeraWord> made = make();
  if (slot->compare_exchange_strong(word, made.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire))
    return made.release();
  // The failed exchange has loaded the winner's pointer into `word`; the copy in `made` is freed
  // on return.
  return word;
}

}  // namespace

// `options` and `method` are kept as bare pointers and must outlive the query. A null query text
// is taken as empty.
DimeStreetQuery::DimeStreetQuery(const char* query, const DimeStreetRecallOptions* options,
                                 const DimeStreetMethod* method, int affix_position, bool complete)
    : options_(options),
      query_(query ? query : ""),
      method_(method),
      position_(affix_position),
      complete_(complete) {
  // Prefixes and suffixes are cut only where a character starts: a cut inside a multi-byte
  // character would compare broken text.
  for (int i = 1; i < static_cast<int>(query_.size()); ++i)
    if ((static_cast<unsigned char>(query_[i]) & 0xC0) != 0x80) cuts_.push_back(i);
  // One slot for each length or start from 0 to the size. Index 0 is needed even though no cut is
  // 0: when nothing could be cut, the steps ask for the empty prefix or for the whole query as
  // suffix. "Lindenwg" has 8 bytes and so 9 slots; a cut at 6 gives "Linden" and "wg".
  prefixes_ = std::vector<std::atomic<TeraWord*>>(query_.size() + 1);
  suffixes_ = std::vector<std::atomic<TeraWord*>>(query_.size() + 1);
}

// Relaxed loads are enough because no comparison may still be running here. Slots never filled
// hold null, which delete ignores.
DimeStreetQuery::~DimeStreetQuery() {
  delete whole_.load(std::memory_order_relaxed);
  for (auto& w : prefixes_) delete w.load(std::memory_order_relaxed);
  for (auto& w : suffixes_) delete w.load(std::memory_order_relaxed);
}

// Must be finished before threads start to compare: the graph pointer is plain, not atomic like
// the word slots.
int DimeStreetQuery::scan(int max_edits) {
  affix_graph_ = std::make_unique<TeraScanGraph>(34, nullptr, 160, 5000, 255, 0);
  affix_graph_->query = affix_graph_->arena.arena.attach(query_.c_str());
  if (method_->scan_affixes(affix_graph_.get(), position_, max_edits, complete_) < 0)
    return ACE_ERROR("scan_affixes(query affix graph)", -1, -1);
  return 0;
}

const TeraWord* DimeStreetQuery::query_word() const {
  return published(&whole_, [this] {
    return std::make_unique<TeraWord>(query_.c_str(), method_->get_map(), false);
  });
}

const TeraWord* DimeStreetQuery::prefix_word(int length) const {
  return published(&prefixes_[static_cast<size_t>(length)], [this, length] {
    return std::make_unique<TeraWord>(query_.substr(0, static_cast<size_t>(length)).c_str(),
                                      method_->get_map(), false);
  });
}

const TeraWord* DimeStreetQuery::suffix_word(int start) const {
  return published(&suffixes_[static_cast<size_t>(start)], [this, start] {
    return std::make_unique<TeraWord>(query_.c_str() + start, method_->get_map(), false);
  });
}

int DimeStreetQuery::lev(const char* word, const char* text, bool completing) const {
  if (!word || !text) return 0;
  TeraWord w(word, method_->get_map(), false);
  return lev_of(w, text, completing);
}

void DimeStreetQuery::localize_prefix(const char* affix, int* k, int* qa) const {
  *k = 0;
  *qa = 0;
  if (query_.size() < 2) return;
  int best = -1;
  // From the longest prefix down with a strict test, so the longest wins a tie.
  for (auto it = cuts_.rbegin(); it != cuts_.rend(); ++it) {
    const int q = lev_of(*prefix_word(*it), affix, false);
    if (q > best) {
      best = q;
      *k = *it;
    }
  }
  *qa = std::max(best, 0);
}

void DimeStreetQuery::localize_suffix(const char* affix, bool completing, int* k, int* qa) const {
  *k = 0;
  *qa = -1;
  if (query_.size() < 2) return;
  int best = -1;
  // The cuts ascend and the test is strict, so a tie goes to the earliest start, which is the
  // longest suffix.
  for (int start : cuts_) {
    const int q = lev_of(*suffix_word(start), affix, completing);
    if (q > best) {
      best = q;
      *k = start;
    }
  }
  *qa = best;
}

int DimeStreetQuery::compare(uint32_t id) const {
  DimeStreetEvaluator evaluator(this, id);
  if (!evaluator.has_stem()) return -1;
  const int a = evaluator.reevaluate_affix_graph();
  // 255 is the top of the scale, so the entry's own names need not be tried.
  if (a == 255) return a;
  return std::max(a, evaluator.reevaluate_entry());
}

// A quality of 254 becomes 0, while the -1 of an entry without stem is passed on.
int DimeStreetExactQuery::compare(uint32_t id) const {
  const int q = DimeStreetQuery::compare(id);
  return q < 0 ? q : (q < 255 ? 0 : 255);
}

// --- Evaluator ----------------------------------------------------------------------------------

DimeStreetEvaluator::DimeStreetEvaluator(const DimeStreetQuery* query, uint32_t id)
    : query_(query), id_(id) {
  const DimeStreetMethod* m = query->method();
  affix_id_ = m->get_affix_id(id);
  stem_id_ = m->get_stem_id(id);
  w_ = query->options()->affix_weight;
  // Stem id 0 is a real stem, whereas affix id 0 means no affix; hence the two different tests.
  stem_ = stem_id_ < 0 ? nullptr : m->get_stem_string(stem_id_, &arena_);
  affix_ = affix_id_ <= 0 ? nullptr : m->get_affix_string(affix_id_, &arena_);
  suffix_complete_ = query->complete() && affix_ && *affix_ && m->affix_is_suffix(affix_, id);
}

int DimeStreetEvaluator::reevaluate_affix_graph() {
  const TeraScanGraph* graph = query_->affix_graph();
  if (!graph) return best_;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      const TeraResult* r = e->get_result();
      const TeraCandGroup* g = r ? r->get_best_group() : nullptr;
      if (!g || !g->cands) continue;
      S_ = stem_;
      A_ = e->get_query();
      ps_ = 0;
      const bool completing = query_->complete() && suffix_complete_;
      const int q = (A_ && affix_) ? query_->lev(A_, affix_, completing) : 0;
      // What the edge's affix lacks against the entry's affix becomes the penalty: a quality of
      // 200 gives 55, so finding that affix perfectly in the query counts 200.
      pa_ = 255 - q;
      affix_steps();
      if (best_ == 255) return best_;
    }
  return best_;
}

// Goes on from the `best_` of the graph pass. The entry's own stem is tried with its affix and the
// affix aliases, then each stem alias with the same affixes.
int DimeStreetEvaluator::reevaluate_entry() {
  const DimeStreetMethod* m = query_->method();
  if (affix_id_ > 0) {
    S_ = stem_;
    A_ = affix_;
    ps_ = pa_ = 0;
    stem_step();
    if (best_ == 255) return best_;
    affix_steps();
    if (best_ == 255) return best_;
    // Works on whatever stem and stem penalty are set at the call, and leaves `A_` and `pa_` at
    // the last alias tried.
    auto affix_aliases = [&] {
      const TeraAliasList aliases = m->get_affix_aliases(affix_id_);
      for (int i = 0; i < aliases.count && best_ < 255; ++i) {
        A_ = m->get_affix_string(static_cast<int>(aliases.pairs[2 * i]), &arena_);
        pa_ = static_cast<int>(aliases.pairs[2 * i + 1]);
        if (A_) affix_steps();
      }
    };
    affix_aliases();
    if (best_ == 255) return best_;
    const TeraAliasList stems = m->get_stem_aliases(stem_id_, &arena_);
    for (int i = 0; i < stems.count; ++i) {
      S_ = m->get_stem_string(static_cast<int>(stems.pairs[2 * i]), &arena_);
      if (!S_) continue;
      ps_ = static_cast<int>(stems.pairs[2 * i + 1]);
      stem_step();
      // Back to the entry's own affix, since the previous round of aliases has overwritten both
      // fields.
      A_ = affix_;
      pa_ = 0;
      affix_steps();
      affix_aliases();
      if (best_ == 255) return best_;
    }
    return best_;
  }
  S_ = stem_;
  ps_ = 0;
  stem_only_step();
  const TeraAliasList stems = m->get_stem_aliases(stem_id_, &arena_);
  for (int i = 0; i < stems.count && best_ < 255; ++i) {
    S_ = m->get_stem_string(static_cast<int>(stems.pairs[2 * i]), &arena_);
    if (!S_) continue;
    ps_ = static_cast<int>(stems.pairs[2 * i + 1]);
    stem_only_step();
  }
  return best_;
}

// Here the stem is the word and the whole query the text, the reverse of the other steps. The
// affix share stays empty: at weight 20 a perfect stem gives 80 * 255 / 100 = 204.
void DimeStreetEvaluator::stem_step() {
  update((100 - w_) * (query_->lev(S_, query_->text().c_str(), false) - ps_) / 100);
}

// Without an affix the stem counts in full, not by its share.
void DimeStreetEvaluator::stem_only_step() {
  const TeraWord* q = query_->query_word();
  update(lev_of(*q, S_, false) - ps_);
  if (query_->complete()) update(lev_of(*q, S_, true) - ps_);
}

// Position 1 allows the affix at the start, 2 at the end and 4 at both; other values try nothing.
// A completing query tries the end only for an entry whose affix is a suffix.
void DimeStreetEvaluator::affix_steps() {
  const int position = query_->affix_position();
  if (position == 1 || position == 4) prefix_step();
  if (position == 2 || position == 4) {
    if (!query_->complete()) {
      suffix_step();
    } else if (suffix_complete_) {
      completion_step();
      complete_suffix_step();
    }
  }
}

void DimeStreetEvaluator::prefix_step() {
  int k = 0, qa = 0;
  query_->localize_prefix(A_, &k, &qa);
  const TeraWord* t = query_->suffix_word(k);
  // At weight 20, an affix quality of 255 and a stem quality of 200 without penalties give (5100 +
  // 16000) / 100 = 211. A penalty above its quality counts negative here and lowers the mean,
  // unlike in `suffix_step`.
  const int c = (w_ * (qa - pa_) + (100 - w_) * (lev_of(*t, S_, false) - ps_)) / 100;
  update(c);
  if (query_->complete()) {
    const int c2 = (w_ * (qa - pa_) + (100 - w_) * std::max(0, lev_of(*t, S_, true) - ps_)) / 100;
    update(c2);
  }
}

void DimeStreetEvaluator::suffix_step() {
  int k = 0, qa = -1;
  query_->localize_suffix(A_, false, &k, &qa);
  const TeraWord* t = query_->prefix_word(k);
  // The floors also turn the -1 of a query too short to cut into 0.
  const int c =
      (w_ * std::max(0, qa - pa_) + (100 - w_) * std::max(0, lev_of(*t, S_, false) - ps_)) / 100;
  update(c);
}

void DimeStreetEvaluator::complete_suffix_step() {
  int k = 0, qa = -1;
  query_->localize_suffix(A_, true, &k, &qa);
  const TeraWord* t = query_->prefix_word(k);
  const int d = lev_of(*t, S_, false) - ps_;
  // A stem whose penalty exceeds its quality is dropped, so the affix alone cannot score.
  if (d >= 0) update((w_ * (qa - pa_) + (100 - w_) * d) / 100);
}

// For a query that has not reached the affix yet: all of it is compared with the stem, and the
// affix is charged one point per byte. With "weg", weight 20 and a perfect stem this is (20 * 252
// + 80 * 255) / 100 = 254, just behind an entry that needs no affix.
void DimeStreetEvaluator::completion_step() {
  const TeraWord* q = query_->query_word();
  const int s = std::max(0, std::max(lev_of(*q, S_, false), lev_of(*q, S_, true)) - ps_);
  const int t = std::max(0, 255 - pa_ - static_cast<int>(std::strlen(affix_ ? affix_ : "")));
  update((w_ * t + (100 - w_) * s) / 100);
}
