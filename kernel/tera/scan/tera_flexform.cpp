/*
 * Turns the edges of a query's scan graph into hit iterators, gathers them into per-record
 * intervals on a heap, lets the field caches complete those, and drains the heap from the top into
 * a result or onto a graph. `init` has to precede `evaluate` and `detect`, since
 * `create_iterators` fails without a bound graph; caches may be added before or after it. Both
 * paths share the form's iterator and interval heaps. Code that changes the top interval must call
 * `reorder_top` afterwards, or the next `top` may be the wrong one.
 */
#include "kernel/tera/scan/tera_flexform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// The one is 64 bits wide because fields run up to 63; `i` must stay within 0..63 for the shift to
// be defined.
inline uint64_t bit(int i) {
  return uint64_t{1} << i;
}

// A range list is recognised by its leading 0 and a length of at least three: {0, 5, 9} is one,
// {5, 9, 12} and {0, 5} are not.
bool is_range_list(const TeraCand* cand) {
  const uint32_t* ids = nullptr;
  int count = cand->get(&ids);
  return ids && count >= 3 && ids[0] == 0;
}

// Candidates that name no record: unresolved ones, "too many records" and empty lists.
bool names_no_record(const TeraCand* cand) {
  const uint32_t* ids = nullptr;
  int count = cand->get(&ids);
  return !ids || count <= 0 || cand->is_frequent();
}

// `f` cannot stop the walk, so a caller that fails midway has to ignore the remaining calls
// itself, as `add_field_iterators` does with `rc`.
template <class F>
void each_cand(const TeraResult* result, F&& f) {
  for (const TeraCandGroup& g : result->group_list())
    for (const TeraCand& c : g) f(static_cast<int>(g.qual), &c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Iterator creation

IteratorCreator::IteratorCreator(const TeraFlexEvalConfig* c, TeraFlexIteratorHeap* h)
    : config(c), graph(c->graph), heap(h), offset(c->offset) {}

// Field 3 with the string "Main St|x" gives "03 Main St". The field prefix keeps equal texts of
// different fields apart.
void IteratorCreator::get_dup_string(char* buffer, const TeraCand* cand) const {
  int n = std::snprintf(buffer, kKeyBuffer, "%02d ", field);
  const char* text = cand->shown_string();
  size_t len = std::strcspn(text, "|");
  // Leaves room for the prefix and the closing zero byte; longer texts are cut, so texts that
  // differ only after the cut share a key.
  len = std::min<size_t>(len, static_cast<size_t>(kKeyBuffer - 1 - n));
  std::memcpy(buffer + n, text, len);
  buffer[n + len] = '\0';
}

// Walks the whole graph, not just the window from `offset` on, and must run before
// `add_field_iterators`, whose calls to `get_dup_id` read the finished map.
void IteratorCreator::calculate_dup_ids() {
  const TeraFlexConfig* c = config->config;
  // Non-additive fields use the ids 1..num_fields (field + 1), so text ids start above them: with
  // 2 fields the first repeated text gets 3.
  next_dup_id = c->num_fields;
  std::vector<char> key(kKeyBuffer);
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result || !c->get_field_additive(e->origin_id)) continue;
      // `get_dup_string` takes the field from this member, so it has to be set before the
      // candidates are visited.
      field = e->origin_id;
      each_cand(e->result, [&](int, const TeraCand* cand) {
        get_dup_string(key.data(), cand);
        // -1 is the map's default for a text not met yet, 0 marks one met once, and a positive
        // value is its shared id, which further occurrences leave alone.
        int id = dup_map.get(key.data());
        // Only texts seen at least twice share an id.
        if (id == -1)
          dup_map[key.data()] = 0;
        else if (id == 0)
          dup_map[key.data()] = ++next_dup_id;
      });
    }
  heap->init_dup_ids(next_dup_id);
}

// Hits of a non-additive field all get the same id, whatever their text. A text of an additive
// field that was met once gets 0, just like hits when duplicates are switched off.
int IteratorCreator::get_dup_id(const TeraCand* cand) {
  const TeraFlexConfig* c = config->config;
  if (c->no_duplicates()) return 0;
  if (!c->get_field_additive(field)) return field + 1;
  char key[kKeyBuffer];
  get_dup_string(key, cand);
  int id = dup_map.get(key);
  return id > 0 ? id : 0;
}

// Takes weights, parts and field from the members that `add_field_iterators` sets for the current
// edge and candidate. `number` advances only on success, so the iterators of one creator carry
// distinct, rising numbers.
int IteratorCreator::add_cand(const TeraCand* cand) {
  TeraFlexIterator* it =
      TeraFlexIterator::create_iterator(cand, match_weight, full_weight, start_part, end_part,
                                        field, get_dup_id(cand), number, &heap->pool);
  if (!it) return ACE_ERROR("create_iterator(cand, ...)", -1, -1);
  ++number;
  heap->insert(it);
  return 0;
}

int IteratorCreator::add_interval_hit(const TeraCand* cand) {
  return add_cand(cand);
}

// Part `a` is the graph node `offset + a`, and an edge covers the parts from `a` up to but not
// including `end`.
int IteratorCreator::add_field_iterators() {
  const TeraFlexConfig* c = config->config;
  int made = 0;
  for (int a = 0; a < config->num_parts; ++a) {
    const TeraScanGraph::Node* node = graph->get_node(offset + a);
    if (!node) break;
    for (const TeraScanGraph::Edge* e = node->edges; e; e = e->next) {
      int end = e->target - offset;
      // Targets are made relative to the window: with offset 64, an edge to node 70 ends at part
      // 6. Edges that do not lead forward, reach beyond the mask width or have no result are
      // skipped.
      if (end <= a || end > TeraFlexInterval::kMaxParts || !e->result) continue;
      if (e->origin_id < 0 || e->origin_id >= c->num_fields) continue;
      field = e->origin_id;
      weight = tera_flex_weight(c, field);
      // 255 is the top quality, so this is the most a hit of the field can earn: at weight 10 a
      // find of quality 200 scores 2000 of 2550.
      full_weight = 255 * weight;
      start_part = a;
      end_part = end;
      bool secondary = c->get_field_secondary(field);
      int rc = 0;
      each_cand(e->result, [&](int q, const TeraCand* cand) {
        if (rc < 0) return;
        match_weight = weight * q;
        // A secondary field reports a potential for every candidate, even one that yields no
        // iterator.
        if (secondary) {
          heap->add_potential(start_part, end_part, match_weight);
          if (is_range_list(cand)) rc = add_interval_hit(cand);
        } else if (!names_no_record(cand)) {
          // A candidate without records is passed over; the later ones still count.
          rc = add_cand(cand);
        } else {
          return;
        }
        // Counts iterators only, so secondary candidates that merely gave a potential are left
        // out.
        if (rc == 0 && (!secondary || is_range_list(cand))) ++made;
      });
      if (rc < 0) return ACE_ERROR("add_cand(cand)", -1, -1);
    }
  }
  return made;
}

// ---------------------------------------------------------------------------------------------
// The form

TeraFlexForm::TeraFlexForm(const TeraFlexConfig* c) : config(c) {}

// `eval_config.init` does not touch the cache mask, so it is rebuilt here from `caches`; this
// keeps caches that were added before the call.
int TeraFlexForm::init(const TeraScanGraph* graph, int offset) {
  if (!config || !graph) return ACE_ERROR("config && graph", -1, -1);
  eval_config.init(config, graph, offset);
  eval_config.cached_fields = 0;
  for (size_t f = 0; f < caches.size(); ++f)
    if (caches[f]) eval_config.cached_fields |= bit(static_cast<int>(f));
  return 0;
}

// A null `cache` removes the field's cache again. The vector is sized on first use and stays empty
// without caches, which is why loops over it run to `caches.size()`.
int TeraFlexForm::add_cache(const TeraFlexCache* cache, int field) {
  if (!config || field < 0 || field >= config->num_fields) return -1;
  if (caches.empty()) caches.assign(static_cast<size_t>(config->num_fields), nullptr);
  caches[static_cast<size_t>(field)] = cache;
  if (cache)
    eval_config.cached_fields |= bit(field);
  else
    eval_config.cached_fields &= ~bit(field);
  return 0;
}

// The iterator heap is initialised before the creator fills it, and duplicate ids are computed
// before the iterators that carry them are made.
int TeraFlexForm::create_iterators() {
  if (!eval_config.graph) return ACE_ERROR("eval_config.graph", -1, -1);
  if (iterators.init(&eval_config) < 0) return ACE_ERROR("iterators.init(&eval_config)", -1, -1);
  IteratorCreator creator(&eval_config, &iterators);
  if (!config->no_duplicates()) creator.calculate_dup_ids();
  int made = creator.add_field_iterators();
  if (made < 0) return ACE_ERROR("creator.add_field_iterators()", -1, -1);
  return made;
}

int TeraFlexForm::evaluate(TeraResult* result, TeraEntryString hook) {
  if (!result) return ACE_ERROR("result", -1, -1);
  TimerScope section("TERA_FLEX_EVAL");
  if (create_iterators() < 0) return -1;
  if (iterators.collect_intervals(&intervals, true) < 0)
    return ACE_ERROR("iterators.collect_intervals(&intervals, true)", -1, -1);
  // Without caches there is nothing to add, so the intervals go to `fill_result` as collected.
  if (eval_config.cached_fields) evaluate_intervals();
  return fill_result(result, hook);
}

// Merges the cached hits of the interval's record into it, field by field.
void TeraFlexForm::evaluate_interval(TeraFlexInterval* iv) {
  for (size_t f = 0; f < caches.size(); ++f) {
    const TeraFlexCache* cache = caches[f];
    if (!cache) continue;
    int field = static_cast<int>(f);
    iv->reevaluate(cache->get_cached_entries(iv->first_record), field, config, &intervals.pool,
                   eval_config.offset);
    // A field that the record leaves empty is marked as covered, so it does not look like a miss;
    // `evaluate_completion` runs later and sees this mark.
    if (cache->is_empty(iv->first_record)) iv->fields |= bit(field);
  }
}

void TeraFlexForm::evaluate_completion(TeraFlexInterval* iv) {
  if (!config->completion || !iv->needs_completion(eval_config.num_parts)) return;
  for (size_t f = 0; f < caches.size(); ++f) {
    int field = static_cast<int>(f);
    // Only cached fields without a hit can earn completion credit, so this has to follow
    // `evaluate_interval`, which may still add hits.
    if (!caches[f] || iv->field_hit(field)) continue;
    int q = caches[f]->get_complete_quality(iv->first_record);
    if (q >= 0) iv->set_complete_quality(std::min(q, 255), field, tera_flex_weight(config, field));
  }
}

void TeraFlexForm::evaluate_intervals() {
  TimerScope section("TERA_FLEX_EVAL_INTERVALS");
  // Final intervals have no potential and sink below every one that still has some.
  while (!intervals.empty() && intervals.top()->potential > 0) {
    TeraFlexInterval* iv = intervals.top();
    evaluate_interval(iv);
    evaluate_completion(iv);
    // The penalties come after cached hits and completion, because those decide what is still
    // missing, and before `finalize`, which turns the sums into the quality.
    iv->add_missing_query_penalty(iterators.def_weights, iterators.potentials,
                                  eval_config.num_parts);
    iv->add_missing_fields_penalty(eval_config.cached_fields, iterators.mandatory_weights,
                                   iterators.num_fields, config);
    iv->finalize(iterators.model);
    intervals.reorder_top();
  }
}

// Leaves out completion and penalties: in detection they depend on the stretch and are worked out
// for each one in `process_interval`.
void TeraFlexForm::evaluate_intervals_detect() {
  TimerScope section("TERA_FLEX_EVAL_INTERVALS");
  while (!intervals.empty() && intervals.top()->potential > 0) {
    TeraFlexInterval* iv = intervals.top();
    evaluate_interval(iv);
    iv->finalize(iterators.model);
    intervals.reorder_top();
  }
}

int TeraFlexForm::fill_result(TeraResult* result, TeraEntryString hook) {
  int added = 0;
  while (!intervals.empty() && intervals.top()->quality > 0) {
    TeraFlexInterval* iv = intervals.top();
    // Once the result refuses a quality, the rest of the heap is not tried.
    if (!result->accept(iv->quality)) break;
    if (result->add(iv->quality, iv->create_cand(hook, result)) > 0) ++added;
    // Done: without caches an interval may still carry a potential, which would keep it on top.
    iv->quality = -1;
    iv->potential = 0;
    intervals.reorder_top();
  }
  return added;
}

int TeraFlexForm::detect(TeraScanGraph* graph, TeraEntryString hook) {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  TimerScope section("TERA_FLEX_DETECT");
  if (create_iterators() < 0) return -1;
  // Has to happen between creating the iterators and collecting the intervals.
  iterators.prepare_detection();
  if (iterators.collect_intervals(&intervals, false) < 0)
    return ACE_ERROR("iterators.collect_intervals(&intervals, false)", -1, -1);
  if (eval_config.cached_fields) evaluate_intervals_detect();
  return fill_graph(graph, hook);
}

int TeraFlexForm::fill_graph(TeraScanGraph* graph, TeraEntryString hook) {
  TimerScope section("FILL_DETECT_GRAPH");
  int def_weights[TeraFlexInterval::kMaxParts] = {};
  // Scales the part weights by 255 like the hit weights: four characters at weight 5 give 20 and
  // then 5100. The -1 of a part outside the graph becomes 0.
  for (int p = 0; p < eval_config.num_parts; ++p)
    def_weights[p] = 255 * std::max(0, eval_config.get_def_weight(p));
  int added = 0;
  while (!intervals.empty() && intervals.top()->quality > 0) {
    TeraFlexInterval* iv = intervals.top();
    added += process_interval(iv, graph, hook, def_weights);
    iv->quality = -1;
    iv->potential = 0;
    intervals.reorder_top();
  }
  return added;
}

// A mandatory field is waived when its cache says the record has no value there. `query_mandatory`
// is a subset of `must_hit`.
void TeraFlexForm::get_mandatory_fields(DetectParameters* dp, uint32_t record) const {
  dp->must_hit = dp->query_mandatory = 0;
  for (int f = 0; f < iterators.num_fields; ++f) {
    if (!config->get_field_mandatory(f)) continue;
    size_t i = static_cast<size_t>(f);
    if (i < caches.size() && caches[i] && caches[i]->is_empty(record)) continue;
    dp->must_hit |= bit(f);
    if (config->get_query_mandatory(f)) dp->query_mandatory |= bit(f);
  }
}

void TeraFlexForm::detect_completion(DetectParameters* dp, const TeraFlexInterval* iv) const {
  for (size_t f = 0; f < caches.size(); ++f) {
    int field = static_cast<int>(f);
    if (!caches[f] || ((dp->fields_hit >> field) & 1)) continue;
    int q = caches[f]->get_complete_quality(iv->first_record);
    if (q < 0) continue;
    int w = tera_flex_weight(config, field);
    // The full weight goes to both sides and the achieved share to the match: quality 200 at
    // weight 5 adds 1275, 1275 and 1000.
    dp->query_sum += 255 * w;
    dp->entry_sum += 255 * w;
    dp->match_sum += std::min(q, 255) * w;
    dp->fields_hit |= bit(field);
  }
}

// Tries the stretches [s, e) that the interval offers and scores each on its own, so one record
// can add candidates to several edges.
int TeraFlexForm::process_interval(TeraFlexInterval* iv, TeraScanGraph* graph, TeraEntryString hook,
                                   const int* default_weights) {
  DetectParameters dp;
  dp.num_fields = iterators.num_fields;
  dp.model = iterators.model;
  dp.mandatory_weights = iterators.mandatory_weights;
  dp.def_weights = default_weights;
  dp.additive = config->get_additive_fields();
  dp.used.assign(iterators.dup_table.size(), 0);
  get_mandatory_fields(&dp, iv->first_record);
  int parts = eval_config.num_parts;
  int offset = eval_config.offset;
  int added = 0;
  for (int s = -1; iv->get_next_start(&s, parts);) {
    for (int e = s; iv->get_next_end(&e, parts);) {
      dp.start = s;
      dp.end = e;
      dp.collect_iterators(iv);
      // Completion applies only to a stretch that reaches the query's end. It reads `fields_hit`,
      // so it must follow `collect_iterators` and precede `get_quality`.
      if (e == parts && config->completion) detect_completion(&dp, iv);
      int q = dp.get_quality();
      if (q < config->min_quality || offset + e >= graph->get_num_nodes()) continue;
      const char* literal = graph->get_literal_string(offset + s, offset + e);
      std::string text = literal ? literal : "";
      while (!text.empty() && text.back() == ' ') text.pop_back();
      // An existing edge of the stretch is reused, so different records collect their candidates
      // in one result.
      TeraScanGraph::Edge* edge =
          graph->get_edge(offset + s, offset + e, TeraScanGraph::kDefaultOrigin, 0, 0);
      if (!edge)
        edge = graph->create_edge(offset + s, offset + e, text.c_str(),
                                  TeraScanGraph::kDefaultOrigin, 0, 0);
      if (!edge->get_result()) continue;
      if (edge->add_cand(q, iv->create_cand(hook, edge->get_result())) > 0) ++added;
    }
  }
  return added;
}
