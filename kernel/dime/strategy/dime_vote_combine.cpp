// The voting of the VOTE strategy: the results of its sub-methods combined per record, and the
// detection of query parts, with the findings of transforming sub-methods moved back onto the
// query's words.

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/strategy/dime_vote_detect.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// The vote of one record.
struct PHit {
  uint32_t info;
  // Shown string of the candidate with the lowest class so far, not of the best-scored one; a null
  // gives way to any later string.
  const char* string;
  int cls;
  // Best quality so far, or with a mean the running sum of weight times quality, kept in 64 bits
  // until it is divided and clamped to -1..255.
  int64_t score;
};

// Hit slots by record info for one combination. Infos below kDense are found in a table kept
// per thread and stamped with the combination's number, so that nothing is cleared or hashed
// per info; larger ones go to a hash map.
class HitIndex {
 public:
  static constexpr uint32_t kDense = 1u << 21;

  // Raising the stamp makes all older entries of the thread's table count as absent. Only one
  // index per thread may be in use at a time: a second one would make the first one's dense
  // entries look new.
  HitIndex() : t_(table()) {
    // Zero is the filler of unused entries and so can never serve as a live stamp.
    if (++t_.stamp == 0) {  // the stamps wrapped: start clean
      std::fill(t_.stamps.begin(), t_.stamps.end(), 0u);
      t_.stamp = 1;
    }
  }
  // The slot of `info`: `*fresh` tells whether it was new (then it takes `next`).
  uint32_t find(uint32_t info, uint32_t next, bool* fresh) {
    if (info < kDense) {
      if (info >= t_.stamps.size()) {
        // Growth at least doubles and stops at kDense, which still covers info because of the test
        // above: 1000 entries asked for info 1500 become 2000.
        const size_t size = std::max<size_t>(info + 1, t_.stamps.size() * 2);
        t_.stamps.resize(std::min<size_t>(size, kDense), 0u);
        t_.slots.resize(t_.stamps.size());
      }
      *fresh = t_.stamps[info] != t_.stamp;
      if (*fresh) {
        t_.stamps[info] = t_.stamp;
        t_.slots[info] = next;
      }
      return t_.slots[info];
    }
    auto [it, added] = large_.try_emplace(info, next);
    *fresh = added;
    return it->second;
  }

 private:
  struct Table {
    std::vector<uint32_t> stamps;
    std::vector<uint32_t> slots;
    uint32_t stamp = 0;
  };
  static Table& table() {
    thread_local Table t;
    return t;
  }
  // Refers to the constructing thread's table, so an index must not be handed to another thread.
  Table& t_;
  std::unordered_map<uint32_t, uint32_t> large_;
};

// The call an evaluation-only sub-method re-scores in; -1 skips it.
int reevaluation_call(DastOptions::Call call, const DimeVoteRecallOptions& opts, int i) {
  switch (call) {
    case DastOptions::EXACT:
    case DastOptions::COMPLETE:
    case DastOptions::DETECT:
      return call;
    case DastOptions::EMPTY:
    case DastOptions::ARRAYOP:
    case DastOptions::NOOP:
      return -1;
    default:
      return opts.sub_mode(i);
  }
}

}  // namespace

// --- Combination --------------------------------------------------------------------------------

TeraResult* DimeVoteStrategy::combine_results(const char* query, int min_value, int num_cands,
                                              DastOptions::Call call, bool artificial,
                                              TeraResult** results, bool detect_form,
                                              AceReporter* rep) {
  // Works in passes over one list of hits: sub-method results open or raise votes, evaluation-only
  // sub-methods re-score what was found, and the scores become qualities and candidates. In the
  // detection form the passed results are freed here, otherwise they stay with the caller; the new
  // result is the caller's in both.
  TimerScope section("VOTE_COMBINE_RESULTS");
  const DimeVoteRecallOptions opts = options_of(call);
  const bool mean = opts.mean;
  const int n = num_sub_methods();
  auto combined =
      std::make_unique<TeraResult>(query ? query : "", min_value, num_cands, 255, nullptr);
  VoteQuery* vq = nullptr;
  if (!detect_form) {
    TeraQueryRef q = eval(call, query, rep);
    vq = static_cast<VoteQuery*>(q.get());
    combined->add_query(std::move(q), 1);
  }
  if (artificial) combined->flags |= TERA_RESULT_ARTIFICIAL;

  std::vector<PHit> hits;
  {
    int64_t infos = 0;
    for (int i = 0; i < n && results; ++i)
      if (results[i] && !skipped(i)) infos += results[i]->get_num_infos();
    // A record found by several sub-methods is counted more than once here, so this is an upper
    // estimate, and the cap limits what is reserved ahead, not how many hits may follow.
    hits.reserve(static_cast<size_t>(std::min<int64_t>(infos, int64_t{1} << 24)));
  }
  HitIndex index;
  int64_t total = 0;
  {
    TimerScope combine("Combine results");
    std::vector<uint32_t> copy;
    for (int i = 0; i < n; ++i) {
      TeraResult* r = results ? results[i] : nullptr;
      if (skipped(i)) {
        // Evaluation-only sub-methods vote below; a detected result of theirs is not counted.
        if (detect_form) delete r;
        continue;
      }
      const int b = opts.bias(i), p = opts.penalty(i), w = opts.weight(i);
      // The weight counts before the null test, so a sub-method that found nothing lowers the
      // mean: with weights 1 and 3, where just the second finds a record at 200, the mean is 600 /
      // 4 = 150.
      total += w;
      if (!r) continue;
      r->high_first();
      // Strings and id lists of the candidates stay valid with the combined result.
      combined->arena.merge(&r->arena);
      if (vq && r->query) vq->set_query(i, r->query);
      const int cls = string_class(i);
      const bool may_repeat = transform(i) != nullptr;
      for (const TeraCandGroup& g : r->group_list()) {
        const int u = dime_vote_quality(static_cast<int>(g.qual), b, p);
        const int64_t vote = mean ? int64_t{w} * u : u;
        for (const TeraCand& c : g) {
          const uint32_t* ids = nullptr;
          int count = c.get(&ids);
          if (!ids || count <= 0) continue;
          // A transform may map several entries of one record onto one candidate; the infos
          // are copied only when they hold a repeat.
          if (may_repeat && count > 1) {
            // A mean would otherwise add the vote twice for one record: ids 7, 3, 7 become 3, 7.
            // The copy serves this candidate alone and is overwritten by the next.
            const bool sorted = std::is_sorted(ids, ids + count);
            if (!sorted || std::adjacent_find(ids, ids + count) != ids + count) {
              copy.assign(ids, ids + count);
              if (!sorted) std::sort(copy.begin(), copy.end());
              copy.erase(std::unique(copy.begin(), copy.end()), copy.end());
              ids = copy.data();
              count = static_cast<int>(copy.size());
            }
          }
          const char* s = c.shown_string();
          for (int k = 0; k < count; ++k) {
            bool fresh = false;
            // The slot is an index into hits, so a fresh info must be pushed at once; skipping the
            // push would leave later infos pointing at the wrong hit.
            const uint32_t slot = index.find(ids[k], static_cast<uint32_t>(hits.size()), &fresh);
            if (fresh) {
              hits.push_back({ids[k], s, cls, vote});
              continue;
            }
            PHit& h = hits[slot];
            bool changed = false;
            if (mean) {
              dime_vote_add(&h.score, vote);
              changed = true;
            } else if (u > h.score) {
              h.score = u;
              changed = true;
            }
            if (changed && vq && i > 0) vq->note_string(s, i);
            // The string is chosen by class, independently of the vote, and on equal classes the
            // earlier one stays.
            if (!h.string || cls < h.cls) {
              h.string = s;
              h.cls = cls;
            }
          }
        }
      }
      if (detect_form) delete r;
    }
  }
  // Evaluation-only sub-methods add no records; they score the strings of hits already found,
  // which is why this pass must follow the one above.
  if (skip_mask_ != 0) {
    TimerScope reevaluate("Reevaluate");
    for (int i = 0; i < n; ++i) {
      if (!skipped(i)) continue;
      const int b = opts.bias(i), p = opts.penalty(i), w = opts.weight(i);
      total += w;
      const int sub = reevaluation_call(call, opts, i);
      if (sub < 0) continue;
      // The recall form's query already holds this sub-method's query for the same call and
      // text (a sub-method without a result keeps the one `eval` made).
      TeraQueryRef q;
      if (vq && i < vq->num_queries()) q = TeraQueryRef::share(vq->query(i));
      if (!q) {
        AceAttach scratch;
        const char* text = dime_transformed(transform(i), query ? query : "", &scratch);
        q = sub_method(i)->eval(static_cast<DastOptions::Call>(sub), text, rep);
      }
      if (!q) continue;
      // Many records share one candidate string: each string is scored once.
      std::unordered_map<const char*, int> scored;
      // The scores are keyed by address, so equal text at two addresses is compared twice, and
      // hits without a string get no vote here.
      for (PHit& h : hits) {
        if (!h.string) continue;
        auto [it, fresh] = scored.try_emplace(h.string, 0);
        if (fresh) {
          AceAttach local;
          it->second = q->compare(dime_transformed(transform(i), h.string, &local));
        }
        const int v = dime_vote_quality(it->second, b, p);
        if (mean)
          dime_vote_add(&h.score, int64_t{v} * w);
        else if (v > h.score)
          h.score = v;
      }
    }
  }
  {
    TimerScope generate("Generate candidates");
    // Qualities first; negative votes are never added, and a mean over negative weights cannot
    // exceed 255.
    for (PHit& h : hits) {
      // A sum of 500 over a total weight of 4 gives 125. With a total of zero or below the sum is
      // not divided, just clamped, and a negative result becomes -1, the mark for no candidate.
      int64_t q = h.score;
      if (mean && total > 0) q /= total;
      h.score = q < 0 ? -1 : std::min<int64_t>(q, 255);
    }
    // Best quality first, ascending records within one: every candidate then opens or joins
    // the lowest group, so adding costs no walk over the groups, and each group lists its
    // records as adding them in ascending order would. Sorted as packed keys (inverted
    // quality, record), the hit's place in the low bits where it fits.
    if (hits.size() < (size_t{1} << 24)) {
      // The key holds 8 bits of inverted quality, 32 bits of record and 24 bits of place: quality
      // 200, record 7, place 3 packs 55, 7, 3. As each record has one hit, the place never decides
      // the order.
      std::vector<uint64_t> order;
      order.reserve(hits.size());
      // Negative scores must stay out: 255 - (-1) is 256, which shifted by 56 leaves no bit and
      // would sort as quality 255.
      for (size_t k = 0; k < hits.size(); ++k)
        if (hits[k].score >= 0)
          order.push_back(uint64_t(255 - hits[k].score) << 56 | uint64_t{hits[k].info} << 24 | k);
      std::sort(order.begin(), order.end());
      for (uint64_t key : order) {
        const PHit& h = hits[key & 0xFFFFFF];
        const int quality = static_cast<int>(h.score);
        if (combined->accept(quality)) combined->add(quality, new TeraCand(h.info, h.string));
      }
    } else {
      std::sort(hits.begin(), hits.end(), [](const PHit& a, const PHit& b) {
        return a.score != b.score ? a.score > b.score : a.info < b.info;
      });
      for (const PHit& h : hits) {
        if (h.score < 0) break;
        const int quality = static_cast<int>(h.score);
        if (combined->accept(quality)) combined->add(quality, new TeraCand(h.info, h.string));
      }
    }
  }
  return combined.release();
}

// --- Interval matrix and result clusters --------------------------------------------------------

CharacterIntervalMatrix::CharacterIntervalMatrix(int rows, const TeraScanGraph* graph)
    : rows_(static_cast<size_t>(std::max(rows, 1))) {
  // A graph of k nodes bounds k - 1 words. The last row takes the query's own words, each running
  // up to the character before the next node: nodes at 0 and 3 give the first word 0 to 2, a blank
  // behind it included.
  const int nodes = graph ? graph->get_num_nodes() : 0;
  columns_ = std::max(nodes - 1, 0);
  const int last = num_rows() - 1;
  for (int j = 0; j < columns_; ++j)
    add_interval(last, j, graph->get_node(j)->char_pos, graph->get_node(j + 1)->char_pos - 1);
}

std::vector<CharacterIntervalMatrix::Interval>* CharacterIntervalMatrix::row(int r) {
  if (r < 0 || r >= num_rows()) return nullptr;
  auto& slot = rows_[static_cast<size_t>(r)];
  if (!slot) slot = std::make_shared<std::vector<Interval>>(static_cast<size_t>(columns_));
  return slot.get();
}

void CharacterIntervalMatrix::add_interval(int r, int column, int start, int end) {
  std::vector<Interval>* cells = row(r);
  if (!cells || column < 0 || column >= columns_) return;
  (*cells)[static_cast<size_t>(column)] = {start, end};
}

void CharacterIntervalMatrix::share_row(int source, int target) {
  if (source < 0 || source >= num_rows() || target < 0 || target >= num_rows()) return;
  // Creates the source row if needed, since a null would be shared otherwise. Afterwards both
  // numbers name the same cells, and an interval added through either shows in both.
  row(source);
  rows_[static_cast<size_t>(target)] = rows_[static_cast<size_t>(source)];
}

CharacterIntervalMatrix::Interval CharacterIntervalMatrix::get(int r, int column) const {
  if (r < 0 || r >= num_rows() || column < 0 || column >= columns_ ||
      !rows_[static_cast<size_t>(r)])
    return {};
  return (*rows_[static_cast<size_t>(r)])[static_cast<size_t>(column)];
}

int CharacterIntervalMatrix::get_interval_column(int r, int position) const {
  if (r < 0 || r >= num_rows()) return -1;
  const auto& cells = rows_[static_cast<size_t>(r)];
  // A position behind the last word gives the column count, which is how an edge ending at the
  // final node is recognised. With intervals 0 to 2 and 3 to 4, position 3 gives 1 and position 5
  // gives 2; a position before or between the intervals gives -1.
  if (!cells || columns_ == 0 || position > cells->back().end) return columns_;
  for (int j = 0; j < columns_; ++j) {
    const Interval& in = (*cells)[static_cast<size_t>(j)];
    if (in.start <= position && position <= in.end) return j;
  }
  return -1;
}

ResultCluster::~ResultCluster() {
  for (TeraResult* r : results) delete r;
}

ResultCluster::ResultCluster(ResultCluster&& other) noexcept
    : results(std::move(other.results)),
      start(other.start),
      end(other.end),
      artificial(other.artificial) {
  // The emptied source then deletes nothing, so each result keeps one owner.
  other.results.clear();
}

std::vector<TeraResult*> ResultCluster::release() {
  std::vector<TeraResult*> out = std::move(results);
  // The slots stay in place as nulls, so the destructor frees nothing and the caller now owns the
  // results.
  results.assign(out.size(), nullptr);
  return out;
}

int ResultCluster::add_result(TeraResult* result, int i) {
  // The result is taken over on every path: refused, stored or merged, the caller must not touch
  // it afterwards.
  if (!result || i < 0 || i >= static_cast<int>(results.size())) {
    delete result;
    return -1;
  }
  // One artificial result marks the whole cluster, even when it is merged away below.
  if (result->flags & TERA_RESULT_ARTIFICIAL) artificial = true;
  TeraResult*& slot = results[static_cast<size_t>(i)];
  if (!slot) {
    slot = result;
    return 0;
  }
  const int rc = slot->merge_by_string(1, &result);
  delete result;
  if (rc < 0) return ACE_ERROR("results[index]->merge_by_string(1, &result)", -1, -1);
  return 0;
}

int dime_vote_collect_results(int num_nodes, const std::vector<TeraScanGraph*>& graphs,
                              const CharacterIntervalMatrix& matrix,
                              std::vector<ResultCluster>* clusters) {
  // Node positions of each graph are turned into word columns, and results with the same start and
  // end word meet in one cluster, whichever graph they come from.
  TimerScope section("VOTE_COLLECT_RESULTS");
  const int N = num_nodes;
  const int C = matrix.num_columns();
  struct Element {
    TeraResult* result;
    int sub;
  };
  // Per key: its cluster number (order of first use) and its elements, oldest first.
  struct Key {
    int number;
    int start, end;
    std::vector<Element> elements;
  };
  std::map<int64_t, Key> keys;
  const int n = static_cast<int>(graphs.size());
  for (int i = 0; i < n; ++i) {
    TeraScanGraph* g = graphs[static_cast<size_t>(i)];
    if (!g || g->get_num_nodes() < 2) continue;
    // Sub-methods beyond the matrix's own rows are read against the last row, the query's words.
    const int row = i < matrix.num_rows() - 1 ? i : matrix.num_rows() - 1;
    for (int k = 0; k + 1 < g->get_num_nodes(); ++k) {
      const int e = matrix.get_interval_column(row, g->get_node(k)->char_pos);
      for (TeraScanGraph::Edge* edge = g->get_node(k)->edges; edge; edge = edge->next) {
        const TeraScanGraph::Node* target = g->get_node(edge->target);
        if (!target || !edge->get_result()) continue;
        const int j = matrix.get_interval_column(row, target->char_pos);
        // Turns the end into an exclusive word column. With C = 2, start 0 and end column 1 span 0
        // to 1; start and end both in word 1 span the whole word, 1 to 2; start and end both
        // behind the last word give 3 and are dropped.
        int l = -1;
        if (j == C)
          l = e == C ? C + 1 : C;
        else if (j >= 0)
          l = j == e ? j + 1 : j;
        // A finding that does not map onto the query's words has no span to stand for.
        if (e < 0 || l <= e || l > C) continue;
        TeraResult* r = edge->detach_result();
        r->high_first();
        // Unique as long as num_nodes exceeds every l; with N = 4, start 1 and end 3 give 7.
        const int64_t key = int64_t{e} * N + l;
        auto [it, fresh] = keys.try_emplace(key);
        if (fresh) {
          it->second.number = static_cast<int>(keys.size()) - 1;
          it->second.start = e;
          it->second.end = l;
        }
        it->second.elements.push_back({r, i});
      }
    }
  }
  clusters->clear();
  clusters->reserve(keys.size());
  // The slots are all made before any result is handed out, since keys are walked by span but
  // clusters are numbered by first use.
  for (size_t c = 0; c < keys.size(); ++c) clusters->emplace_back(n);
  int rc = 0;
  for (auto& [key, k] : keys) {
    ResultCluster& cluster = (*clusters)[static_cast<size_t>(k.number)];
    cluster.start = k.start;
    cluster.end = k.end;
    // Newest first: a later edge of a sub-method takes the slot, earlier ones merge into it.
    // After a failed merge the rest still go to their clusters, which free them.
    for (auto it = k.elements.rbegin(); it != k.elements.rend(); ++it)
      if (cluster.add_result(it->result, it->sub) < 0) rc = -1;
  }
  return rc < 0 ? ACE_ERROR("cluster.add_result(result, sub)", -1, -1) : 0;
}

// --- Detection ----------------------------------------------------------------------------------

TeraScanGraph* DimeVoteStrategy::detect(DastOptions::Call call, const char* query,
                                        AceReporter* rep) {
  TimerScope section("VOTE_STRATEGY_DETECT");
  if (!query) return nullptr;
  if (needs_trafo()) return lookup_and_transform(query, call, rep);
  const int n = num_sub_methods();
  TeraScanGraph* merged = nullptr;
  for (int i = 0; i < n; ++i) {
    TeraScanGraph* g = sub_method(i)->lookup(query, call, rep).release();
    if (!g) continue;
    // The origin must be set before merging, as the clustering below relies on it to tell which
    // sub-method an edge came from.
    g->set_edge_origin(i);
    g->remove_empty_edges();
    g->remove_empty_nodes(0);
    merged = TeraScanGraph::merge_graphs(merged, g);
  }
  if (!merged) return nullptr;
  std::unique_ptr<TeraScanGraph> graph(merged);
  const int N = graph->get_num_nodes();
  if (N < 2) return graph.release();
  struct EdgeCluster {
    int start, end;
    int flags = 0;
    std::vector<TeraResult*> results;
  };
  std::vector<EdgeCluster> clusters;
  for (int k = 0; k + 1 < N; ++k) {
    std::map<int, size_t> by_end;
    // The old edges are taken off the node and freed; one combined edge per end node replaces them
    // below.
    for (TeraScanGraph::Edge* e = graph->get_node(k)->detach_edge_list(); e;) {
      TeraScanGraph::Edge* next = e->next;
      e->next = nullptr;
      auto [it, fresh] = by_end.try_emplace(e->target, clusters.size());
      if (fresh)
        clusters.push_back(
            {k, e->target, 0, std::vector<TeraResult*>(static_cast<size_t>(n), nullptr)});
      EdgeCluster& c = clusters[it->second];
      c.flags |= e->flags;
      if (e->origin_id >= 0 && e->origin_id < n) {
        TeraResult*& slot = c.results[static_cast<size_t>(e->origin_id)];
        delete slot;  // a later edge of the same origin and end replaces an earlier one
        slot = e->detach_result();
      }
      delete e;
      e = next;
    }
  }
  const bool artificial = (graph->flags & TeraScanGraph::ARTIFICIAL_CANDS) != 0;
  for (auto c = clusters.rbegin(); c != clusters.rend(); ++c) {
    AceAttach scratch;
    const char* part = graph->get_orig_query_part(c->start, c->end, &scratch);
    // With N = 4, under FS_COMPLETE a part ending at node 3 is combined as COMPLETE, one ending at
    // node 2 as APPROX.
    const DastOptions::Call mode = call == DastOptions::FS_COMPLETE && c->end == N - 1
                                       ? DastOptions::COMPLETE
                                       : DastOptions::APPROX;
    // The detection form frees the results behind these pointers, so the cluster's list is dead
    // after this call.
    TeraResult* r = combine_results(part ? part : "", 0, INT_MAX, mode, artificial,
                                    c->results.data(), true, rep);
    r->flags |= TERA_RESULT_APPEND_QUERY;
    TeraScanGraph::Edge* edge =
        graph->create_edge(c->start, c->end, r->query_string, -1, c->flags, 0);
    edge->replace_result(r);
  }
  return graph.release();
}

TeraScanGraph* DimeVoteStrategy::lookup_and_transform(const char* query, DastOptions::Call call,
                                                      AceReporter* rep) {
  TimerScope section("VOTE_DETECT_AND_TRANSFORM");
  if (!query) return nullptr;
  const int n = num_sub_methods();
  auto graph = std::make_unique<TeraScanGraph>(14, nullptr, 0, INT_MAX, 255, -1);
  // The graph goes to the caller and outlives the caller's text.
  graph->query = graph->arena.arena.attach(query);
  TeraSplitter splitter(nullptr, nullptr, n > 0 ? sub_method(0)->get_map() : nullptr,
                        TeraSplitter::kBlankSeparates);
  TeraSplitter::Result split;
  split.set_literal(query);
  if (splitter.convert(&split, nullptr) < 0)
    return ACE_ERROR("splitter.convert(&split_res)", -1, nullptr);
  if (graph->init(&split, -1, 0) < 0) return ACE_ERROR("graph->init(&split_res)", -1, nullptr);
  const int N = graph->get_num_nodes();
  const int words = std::max(N - 1, 0);
  // One row for each sub-method and a last one, number n, for the untransformed words.
  CharacterIntervalMatrix matrix(n + 1, graph.get());
  std::vector<TeraScanGraph*> graphs(static_cast<size_t>(n), nullptr);
  // Frees the graphs still listed on every early return; the lookups fill the list one by one.
  struct Owned {
    std::vector<TeraScanGraph*>* list;
    ~Owned() {
      for (TeraScanGraph* g : *list) delete g;
    }
  } owned{&graphs};
  AceAttach scratch;
  for (int i = 0; i < n; ++i) {
    const TeraTransform* t = transform(i);
    std::string asked;
    if (!t) {
      matrix.share_row(n, i);
      asked = query;
    } else {
      int start = 0;
      for (int j = 0; j < words; ++j) {
        const char* word = split.get_lit_string(j, j + 1, &scratch);
        const char* tj = dime_transformed(t, word ? word : "", &scratch);
        const int len = tj ? static_cast<int>(std::strlen(tj)) : 0;
        // Each word but the last takes in the blank joined behind it. Words transformed to abcd
        // and cd get 0 to 4 and 5 to 6 in abcd cd; a last word transformed to nothing gets an end
        // before its start and matches no position.
        const int end = start + len - (j + 1 == words ? 1 : 0);
        matrix.add_interval(i, j, start, end);
        if (j > 0) asked += ' ';
        asked += tj ? tj : "";
        start = end + 1;
      }
    }
    graphs[static_cast<size_t>(i)] = sub_method(i)->lookup(asked.c_str(), call, rep).release();
  }
  std::vector<ResultCluster> clusters;
  if (dime_vote_collect_results(N, graphs, matrix, &clusters) < 0)
    return ACE_ERROR("dime_vote_collect_results(N, graphs, matrix, &clusters)", -1, nullptr);
  for (ResultCluster& c : clusters) {
    AceAttach part_arena;
    const char* part = graph->get_orig_query_part(c.start, c.end, &part_arena);
    const DastOptions::Call mode = call == DastOptions::FS_COMPLETE && c.end == N - 1
                                       ? DastOptions::COMPLETE
                                       : DastOptions::APPROX;
    // combine_results frees these, so the cluster must let go of them first.
    std::vector<TeraResult*> slots = c.release();
    TeraResult* r =
        combine_results(part ? part : "", 0, INT_MAX, mode, c.artificial, slots.data(), true, rep);
    if (TeraScanGraph::Edge* edge = graph->get_edge(c.start, c.end, -1, 0, 0)) {
      // An edge without a result takes this one; a merge leaves `r` ours to free.
      if (!edge->get_result()) {
        edge->replace_result(r);
      } else {
        const int merged = edge->merge_results(r);
        delete r;
        if (merged < 0) return ACE_ERROR("edge->merge_results(r)", -1, nullptr);
      }
      // After a merge the kept result may be an older one that lacks the mark.
      if (c.artificial && edge->get_result()) edge->get_result()->flags |= TERA_RESULT_ARTIFICIAL;
    } else {
      graph->create_edge(c.start, c.end, r->query_string, -1, 0, 0)->replace_result(r);
    }
  }
  // Candidates point into the sub-methods' graphs; that memory lives on with the query's graph.
  for (TeraScanGraph*& g : graphs)
    if (g) {
      graph->arena.merge(&g->arena);
      // The memory is merged first, and the null keeps the owner above from freeing the graph
      // again.
      delete std::exchange(g, nullptr);
    }
  return graph.release();
}
