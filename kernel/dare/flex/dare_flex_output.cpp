/*
 * Scores the stored base ids of one output field against cached qualities from its input fields,
 * and renders the ids that scored as text. Inputs are registered after the arrays are allocated
 * and the field is configured; input j then pairs with entry j of the output cache, which holds
 * results found during evaluation. Lookups combine an input's flex cache with that entry, the
 * better weighted quality wins, and interval masks are shifted from input parts to query parts.
 * Clones of the output cache can be merged into one, whose results and new candidate edges then go
 * back to the inputs.
 */
#include "kernel/dare/flex/dare_flex_output.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Returns -1 for an empty list, which keeps "no entry" distinct from an entry of quality 0; the
// callers test for q >= 0.
int best_quality(const CacheEntry* list) {
  int best = -1;
  for (; list; list = list->next) best = std::max(best, static_cast<int>(list->quality));
  return best;
}

void delete_edges(TeraScanGraph::Edge* edges) {
  while (edges) {
    TeraScanGraph::Edge* next = edges->next;
    delete edges;
    edges = next;
  }
}

}  // namespace

// ---- the output cache ----

DareFlexOutputCache::DareFlexOutputCache(int count, uint32_t number_of_base_ids,
                                         int number_of_parts) {
  for (int i = 0; i < count; ++i)
    caches_.push_back(std::make_unique<DastDynFlexCache>(number_of_base_ids, number_of_parts));
}

DareFlexOutputCache::~DareFlexOutputCache() = default;

// A null entry is copied as null instead of being dropped, so index i means the same input in the
// clone and in the source. The caller owns the result.
DareFlexOutputCache* DareFlexOutputCache::clone() const {
  auto* copy = new DareFlexOutputCache();
  for (const auto& c : caches_) copy->caches_.emplace_back(c ? c->clone() : nullptr);
  return copy;
}

DastDynFlexCache* DareFlexOutputCache::get_dyn_cache(int i) const {
  return i >= 0 && i < count() ? caches_[static_cast<size_t>(i)].get() : nullptr;
}

int DareFlexOutputCache::get_quality(uint32_t base_id, int i) const {
  DastDynFlexCache* c = get_dyn_cache(i);
  return c ? best_quality(c->lookup(base_id)) : -1;
}

void DareFlexOutputCache::merge(DareFlexOutputCache* other) {
  // Merging a cache into itself would detach edges from the very graph they are being added to.
  if (!other || other == this) return;
  for (int i = 0; i < count() && i < other->count(); ++i) {
    DastDynFlexCache* mine = get_dyn_cache(i);
    DastDynFlexCache* theirs = other->get_dyn_cache(i);
    if (!mine || !theirs) continue;
    mine->merge(theirs);
    // The candidates a thread found on demand live on its graph's edges: without moving them
    // they would die with the clone and never reach the inputs' graphs.
    TeraScanGraph* to = mine->get_graph();
    TeraScanGraph* from = theirs->get_graph();
    if (!to || !from) continue;
    for (int k = 0; k < from->get_num_nodes(); ++k) {
      TeraScanGraph::Edge* list = from->get_node(k)->detach_edge_list();
      TeraScanGraph::Node* node = to->get_node(k);
      // The edges are already detached, so no graph owns them any more; without a node to take
      // them they must be deleted here.
      if (!node) {
        delete_edges(list);
        continue;
      }
      while (list) {
        TeraScanGraph::Edge* next = list->next;
        // The successor is saved and the link cut first, so that the node receives one single edge
        // and not the rest of the list with it.
        list->next = nullptr;
        node->add_and_dedup(list);
        list = next;
      }
    }
  }
}

// ---- the output field ----

int DareFlexOutputField::init_input_arrays(int capacity) {
  capacity_ = std::max(capacity, 0);
  // At least one slot is allocated, so that inputs_[0] can be read even with a capacity of 0.
  inputs_ = arena_.calloc_array<DareField*>(capacity_ > 0 ? capacity_ : 1);
  input_first_parts_ = arena_.calloc_array<int>(capacity_ > 0 ? capacity_ : 1);
  return 0;
}

// Resetting the count to 0 forgets earlier inputs while keeping the arrays, so a field can be
// configured again without a new allocation. It must run before set_input, which refuses a
// negative count.
int DareFlexOutputField::configure_field(int base_field, int weight) {
  base_field_ = base_field;
  weight_ = weight;
  num_inputs_ = 0;
  return 0;
}

int DareFlexOutputField::set_input(int first_part, DareField* field, AceReporter* rep) {
  if (num_inputs_ < 0) {
    out_of(rep)->ev_wprintf("Output field for base field ID %d is not configured", base_field_);
    return -1;
  }
  // The same field at the same first part counts once and succeeds even when the arrays are full,
  // because this test precedes the capacity test. The same field at another first part takes a
  // slot of its own.
  for (int i = 0; i < num_inputs_; ++i)
    if (inputs_[i] == field && input_first_parts_[i] == first_part) return 0;
  if (num_inputs_ >= capacity_) {
    out_of(rep)->ev_wprintf(
        "Output field for base field ID %d cannot take more than %d input fields", base_field_,
        capacity_);
    return -1;
  }
  inputs_[num_inputs_] = field;
  input_first_parts_[num_inputs_] = first_part;
  ++num_inputs_;
  return 0;
}

DastBaseFieldRecall* DareFlexOutputField::get_first_base_field() const {
  return num_inputs_ > 0 && inputs_[0] ? inputs_[0]->get_base_field() : nullptr;
}

bool DareFlexOutputField::needs_reeval_region() const {
  for (int i = 0; i < num_inputs_; ++i) {
    const DastFlexCache* flex = inputs_[i] ? inputs_[i]->get_flex_cache() : nullptr;
    if (flex && flex->get_query_caches()) return true;
  }
  return false;
}

// The first input stands for all: its base field id is tested against the mask and its number of
// base ids sizes every entry. Null means that there is nothing to re-evaluate here; otherwise the
// caller owns the cache.
DareFlexOutputCache* DareFlexOutputField::create_dyn_cache(uint64_t reeval_mask,
                                                           int number_of_parts) const {
  const DastBaseFieldRecall* base = get_first_base_field();
  if (!base) return nullptr;
  if (!(reeval_mask & DareFlexEvalConfig::bit(inputs_[0]->get_base_field_id()))) return nullptr;
  return new DareFlexOutputCache(num_inputs_, base->get_all_base_ids(), number_of_parts);
}

// Hands the dynamic results back in two steps: the qualities go to each input's flex cache, then
// the edges of the graph go to the evaluation inputs, renumbered from query parts to input parts.
// With inputs of 3 and 2 parts, node 4 belongs to the second input (start 3) as its node 1.
int DareFlexOutputField::merge_back_cache(DareFlexOutputCache* cache, DareFlexInputField* inputs,
                                          int number_of_inputs) {
  if (!cache) return 0;
  for (int i = 0; i < num_inputs_; ++i) {
    DastDynFlexCache* dyn = cache->get_dyn_cache(i);
    if (!dyn) continue;
    // Refused only without a flex cache, which is asked first.
    if (inputs_[i] && inputs_[i]->get_flex_cache()) (void)inputs_[i]->merge_back_dyn_cache(dyn);
    TeraScanGraph* graph = dyn->get_graph();
    if (!graph) continue;
    // Node k stands for part k of the whole query; the inputs hold consecutive stretches.
    int n = 0, start = 0;
    for (int k = 0; k + 1 < graph->get_num_nodes(); ++k) {
      TeraScanGraph::Edge* list = graph->get_node(k)->detach_edge_list();
      if (!list) continue;
      // k only grows, so n and start carry on from the previous node. The loop also steps over
      // inputs without parts.
      while (n < number_of_inputs && k >= start + inputs[n].get_num_parts()) {
        start += inputs[n].get_num_parts();
        ++n;
      }
      if (n >= number_of_inputs) {
        delete_edges(list);
        continue;
      }
      DareFlexInputField& in = inputs[n];
      // Targets move to the input's numbering too; an edge running past the input's last
      // node cannot be placed in its graph.
      TeraScanGraph::Edge* keep = nullptr;
      while (list) {
        TeraScanGraph::Edge* next = list->next;
        list->target -= start;
        // A target equal to the number of parts is the input's end node and is valid. With inputs
        // of 3 and 2 parts, an edge from node 1 to node 4 exceeds the first input's 3 and is
        // dropped, while one from node 4 to node 5 becomes 1 to 2 and stays.
        if (list->target > in.get_num_parts()) {
          delete list;
        } else {
          list->next = keep;
          keep = list;
        }
        list = next;
      }
      if (keep && in.add_reevaluated_cands(k - start, keep) < 0)
        return ACE_ERROR("inputs[n].add_reevaluated_cands(k - start, edges)", k, -1);
    }
  }
  return 0;
}

// The best reshaped quality of a base id over all inputs, from the flex cache and the dynamic
// cache alike, or -1 when none of them knows it. Inputs without a flex cache are skipped, along
// with their dynamic entry.
int DareFlexOutputField::get_alias_qual(DareFlexOutputCache* cache, uint32_t base_id,
                                        uint64_t show_mask) const {
  // A field in the show mask gives every id quality 0, which is enough to pass the "< 0" test in
  // get_field_rep, so all its values are shown whether they matched or not.
  if (base_field_ >= 0 && (show_mask & DareFlexEvalConfig::bit(base_field_))) return 0;
  int best = -1;
  for (int j = 0; j < num_inputs_; ++j) {
    DareField* in = inputs_[j];
    DastFlexCache* flex = in ? in->get_flex_cache() : nullptr;
    if (!flex) continue;
    const int q = flex->lookup(base_id, nullptr, -1);
    if (q >= 0) best = std::max(best, in->reshape(q));
    if (cache) {
      const int d = cache->get_quality(base_id, j);
      if (d >= 0) best = std::max(best, in->reshape(d));
    }
  }
  return best;
}

// Reads the record's ids through the first input only. Callers must keep both the buffer and the
// arena alive while they use the ids. A negative count passes through unchanged; a larger one is
// cut to the buffer's size.
int DareFlexOutputField::read_base_ids(uint32_t record, const uint32_t** ids, uint32_t* buffer,
                                       AceAttach* arena) const {
  const DastBaseFieldRecall* field = inputs_[0] ? inputs_[0]->get_field() : nullptr;
  if (!field) return -1;
  const int n = field->get_base_ids(record, ids, arena, buffer, DareField::kMaxEntries, nullptr,
                                    nullptr, false);
  return std::min(n, DareField::kMaxEntries);
}

// With all_hits every positive hit updates the interval and the result is -1; otherwise only the
// best weighted hit does, and its score is returned. On a tie the earlier id, then the earlier
// input, wins because the comparison is strict.
int DareFlexOutputField::cache_lookup(DareFlexInterval* interval, int all_hits,
                                      DareFlexOutputCache* cache) const {
  if (num_inputs_ <= 0) return 0;
  AceAttach scratch;
  uint32_t buffer[DareField::kMaxEntries];
  const uint32_t* ids = nullptr;
  const int n = read_base_ids(interval->first_record, &ids, buffer, &scratch);
  if (n <= 0) return -1;
  const auto* claims = reinterpret_cast<const uint32_t*>(interval->parts());
  int best = -1, best_q = 0, best_first = 0;
  uint64_t best_mask = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < num_inputs_; ++j) {
      DareField* in = inputs_[j];
      DastFlexCache* flex = in ? in->get_flex_cache() : nullptr;
      const int first = input_first_parts_[j];
      // Bounds both the offset into claims and the shift of the mask further down.
      if (!flex || first < 0 || first >= DareFlexInterval::kMaxParts) continue;
      uint64_t mask = 0;
      const int q =
          flex->lookup(ids[i], &mask, claims + first, weight_,
                       cache ? cache->get_dyn_cache(j) : nullptr, in->get_rescale(), base_field_);
      if (all_hits) {
        // The lookup's mask counts from the input's first part: with first = 3, mask 0b101 becomes
        // 0b101000, query parts 3 and 5.
        if (q > 0 && mask) interval->update(mask << first, weight_ * q, q, base_field_);
      } else if (q >= 0 && weight_ * q > best) {
        best = weight_ * q;
        best_q = q;
        best_mask = mask;
        best_first = first;
      }
    }
  }
  if (all_hits) return -1;
  // A best quality of 0 is still returned as score 0, but leaves the interval untouched.
  if (best_q > 0 && best_mask)
    interval->update(best_mask << best_first, weight_ * best_q, best_q, base_field_);
  return best;
}

int DareFlexOutputField::cache_lookup_region(const uint32_t* base_ids, int count,
                                             DareFlexInterval* interval,
                                             DareFlexOutputCache* cache) const {
  if (num_inputs_ <= 0 || count <= 0 || !base_ids) return -1;
  int best = -1;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < num_inputs_; ++j) {
      DastFlexCache* flex = inputs_[j] ? inputs_[j]->get_flex_cache() : nullptr;
      if (!flex) continue;
      const int q =
          flex->lookup(base_ids[i], cache ? cache->get_dyn_cache(j) : nullptr, base_field_);
      if (q >= 0 && weight_ * q > best) {
        best = weight_ * q;
        found = true;
      }
    }
  }
  if (!found) return -1;
  // The first value depends on the weight alone, the second on the best hit: weight 2 with
  // qualities 100 and 200 gives 510 and 400.
  interval->update_region(weight_ * 255, best, base_field_);
  return best;
}

// Entries come in pairs, of which only the first word is used, as an id relative to offset. The
// first alias is taken whatever its quality, even -1, and a later one replaces it only if strictly
// better; -1 therefore comes back only for an empty list.
int64_t DareFlexOutputField::get_best_alias(DareFlexOutputCache* cache, const uint32_t* aliases,
                                            int count, uint32_t offset, uint64_t show_mask) const {
  int64_t best_id = -1;
  int best = -1;
  for (int i = 0; i < count; ++i) {
    const uint32_t id = offset + aliases[2 * i];
    const int q = get_alias_qual(cache, id, show_mask);
    if (best_id < 0 || q > best) {
      best_id = id;
      best = q;
    }
  }
  return best_id;
}

const char* DareFlexOutputField::get_string_by_base_id(DareFlexOutputCache* cache, uint32_t base_id,
                                                       const DastBaseFieldRecall* field,
                                                       AceAttach* arena, uint64_t show_mask) const {
  if (!field) return nullptr;
  if (field->is_alias_cand(base_id)) {
    const uint32_t* pairs = nullptr;
    const int words = field->get_global_aliases(base_id, &pairs);
    // The count is in words, two to a pair. Without any pair the id's own string is used below.
    const int64_t best = get_best_alias(cache, pairs, words / 2, 0, show_mask);
    if (best >= 0) return field->get_string_by_baseid(static_cast<uint32_t>(best), arena);
  }
  return field->get_string_by_baseid(base_id, arena);
}

const char* DareFlexOutputField::get_field_rep(DareFlexOutputCache* cache, uint32_t record,
                                               AceAttach* arena, uint64_t show_mask) const {
  if (num_inputs_ <= 0) return arena->attach("");
  uint32_t buffer[DareField::kMaxEntries];
  const uint32_t* ids = nullptr;
  const int n = read_base_ids(record, &ids, buffer, arena);
  if (n < 0) return ACE_ERROR("num_base_ids", n, nullptr);
  // A count of 0 or more proves that inputs_[0] and its field are not null, since read_base_ids
  // returns -1 otherwise.
  const DastBaseFieldRecall* field = inputs_[0]->get_field();
  std::vector<const char*> texts;
  for (int i = 0; i < n; ++i) {
    // Only ids with a quality, 0 included, are shown, in the record's order: of three values where
    // the second has none, the first and third are joined by "|".
    if (get_alias_qual(cache, ids[i], show_mask) < 0) continue;
    const char* text = get_string_by_base_id(cache, ids[i], field, arena, show_mask);
    if (text) texts.push_back(text);
  }
  if (texts.empty()) return arena->attach("");
  return strjoin(static_cast<int>(texts.size()), texts.data(), '|', arena);
}
