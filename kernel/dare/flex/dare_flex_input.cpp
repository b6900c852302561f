/*
 * Ties one scanned query graph to the base fields that searched it and turns both into numbers for
 * scoring: part lengths, a quality matrix and amortized hit qualities. `configure_field` comes
 * first, then `finalize`, which copies the weights from the outputs; until then each weight is 0
 * and so is each value multiplied by it. Results indexed by query part are shifted by
 * `first_part_`, while the graph itself counts from 0. `amortize_hit` needs the query that
 * `create_amortized_query` stored, and returns without effect when there is none.
 */
#include "kernel/dare/flex/dare_flex_input.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

namespace {

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Independent of the locale, and defined for negative `char` values too, which `std::isspace` does
// not accept.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void warn_unknown(int base_field, AceReporter* rep) {
  out_of(rep)->ev_wprintf("ERROR! Cannot assign output field for base field ID %d", base_field);
}

}  // namespace

DareFlexInputField::~DareFlexInputField() {
  if (amortized_) amortized_->unref();
}

// The pointers are copied, so the caller's array may go away afterwards, but the graph and the
// fields themselves must outlive their use here. A null `fields` counts as no fields, and the
// arrays then still get one zeroed slot.
int DareFlexInputField::configure_field(TeraScanGraph* graph, int number_of_fields,
                                        DareField** fields, unsigned first_part,
                                        DastOptions::Call mode, int session_field) {
  graph_ = graph;
  num_fields_ = fields ? std::max(number_of_fields, 0) : 0;
  fields_ = arena_.calloc_array<DareField*>(num_fields_ > 0 ? num_fields_ : 1);
  weights_ = arena_.calloc_array<int>(num_fields_ > 0 ? num_fields_ : 1);
  for (int i = 0; i < num_fields_; ++i) fields_[i] = fields[i];
  first_part_ = static_cast<int>(first_part);
  mode_ = mode;
  session_field_ = session_field;
  return 0;
}

int DareFlexInputField::finalize(DareFlexOutputField* outputs, int number_of_outputs,
                                 AceReporter* rep) {
  int rc = 0;
  for (int i = 0; i < num_fields_; ++i) {
    if (!fields_[i]) continue;
    const int id = fields_[i]->get_base_field_id();
    for (int o = 0; o < number_of_outputs; ++o) {
      DareFlexOutputField& out = outputs[o];
      if (out.get_base_field_id() != id) continue;
      if (out.set_input(first_part_, fields_[i], rep) < 0) {
        // A refusal leaves the weight as it was and the loop goes on, so the remaining outputs are
        // still linked although the result is -1.
        rc = ACE_ERROR("outputs[o].set_input(first_part, fields[i])", o, -1);
        continue;
      }
      weights_[i] = out.get_weight();
    }
  }
  return rc;
}

int DareFlexInputField::get_num_parts() const {
  return graph_ && graph_->get_num_nodes() > 1 ? graph_->get_num_nodes() - 1 : 0;
}

int DareFlexInputField::set_query_part_lengths(int* part_lengths, int extra_weight) const {
  const int parts = get_num_parts();
  if (!parts) return 0;
  const char* text = graph_->query ? graph_->query : "";
  const int length = static_cast<int>(std::strlen(text));
  // The clamps keep both ends inside the text and `to` at or after `from`, so node positions that
  // run backwards give a length of 0. With the text "ab c", nodes at 0, 3 and 4 and an extra
  // weight of 1, part 0 has two counted characters and gets 510, part 1 gets 255.
  for (int k = 0; k < parts; ++k) {
    const int from = std::clamp(graph_->nodes[k].char_pos, 0, length);
    const int to = std::clamp(graph_->nodes[k + 1].char_pos, from, length);
    int count = 0;
    for (int c = from; c < to; ++c) count += !is_space(text[c]);
    part_lengths[first_part_ + k] = extra_weight * count * 255;
  }
  return parts;
}

// Cells are only ever raised, so the caller must set their starting values. An edge from node 1 to
// target 3 with q = 10 and weight 2 raises parts 1 and 2 (plus the first part) to at least 200. An
// unknown base field stops the walk at once, and cells raised before it keep their values.
int DareFlexInputField::calculate_quals_matrix(int** matrix, AceReporter* rep) const {
  if (!graph_) return 0;
  graph_->high_first();
  for (int i = 0; i < graph_->get_num_nodes(); ++i) {
    for (const TeraScanGraph::Edge* e = graph_->nodes[i].edges; e; e = e->next) {
      if (!e->result) continue;
      const int f = e->origin_id;
      const int idx = get_field_idx(f, rep);
      if (idx < 0) return ACE_ERROR("idx = get_field_idx(bfid, rep)", f, -1);
      const int q = e->result->get_max_value_with_hitlist();
      const int value = q * q * weights_[idx];
      for (int k = i; k < e->target; ++k) {
        int& cell = matrix[first_part_ + k][f];
        cell = std::max(cell, value);
      }
    }
  }
  return 0;
}

// A result of 0 does not prove that no query was made: a first weight of 0 gives it as well, so
// the weights must be set by `finalize` beforehand.
int DareFlexInputField::create_amortized_query() {
  if (!graph_ || graph_->get_num_nodes() < 2 || num_fields_ < 1 || !fields_[0]) return 0;
  // The query reads one value per part from a table of kMaxParts.
  if (get_num_parts() > kMaxParts) return 0;
  const DastBaseFieldRecall* field = fields_[0]->get_field();
  if (!field) return 0;
  TeraQuery* made = field->create_amortized_query(mode_, graph_);
  // The cast also yields null for a query of another kind; its reference is given back here. An
  // earlier amortized query is replaced only once a new one exists.
  auto* query = dynamic_cast<TeraAmortizedQuery*>(made);
  if (!query) {
    if (made) made->unref();
    return 0;
  }
  if (amortized_) amortized_->unref();
  amortized_ = query;
  return weights_[0] * 255;
}

// Looks up the base ids of the interval's first record, scores each against the part values taken
// from the interval, and hands the best score back to the interval. The buffer, table and scratch
// arena are local, so concurrent calls do not share them.
int DareFlexInputField::amortize_hit(DareFlexInterval* interval, int number_of_parts,
                                     DastDynFlexCache* cache,
                                     const DareFlexEvalConfig* config) const {
  if (!amortized_ || !interval || num_fields_ < 1 || !fields_[0]) return 0;
  const DastBaseFieldRecall* field = fields_[0]->get_field();
  if (!field) return 0;
  const uint32_t record = interval->first_record;
  const int bfid = fields_[0]->get_base_field_id();
  AceAttach scratch;
  uint32_t buffer[DareField::kMaxEntries];
  const uint32_t* ids = nullptr;
  int n = field->get_base_ids(record, &ids, &scratch, buffer, DareField::kMaxEntries, nullptr,
                              nullptr, false);
  // Only the first `kMaxEntries` ids are scored. With no ids the loop is skipped and `best` stays
  // -1, which is then what the interval receives.
  n = std::min(n, DareField::kMaxEntries);
  // The part values of this input's first field, indexed from the input's first part.
  int table[kMaxParts] = {};
  // Leaves the parts from this input's first one on: 10 parts with a first part of 4 give 6
  // entries, and a first part of 12 gives 0 instead of a negative count.
  const int count = std::clamp(number_of_parts - first_part_, 0, kMaxParts);
  const uint64_t mask = interval->extract_amortized_array(table, first_part_, count, bfid);
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const int q = amortized_->get_quality(table, ids[i], weights_[0]);
    // Each id's own quality is cached, not just the best one.
    if (cache) cache->insert(ids[i], q, 0, 1);
    best = std::max(best, q);
  }
  ACE_TRACE(verbose, "FLEXFORM_VERBOSE");
  if (config && AceTracer::load(verbose) && config->verboseRecord == record)
    config->set_verbose_amortized_qual(best, bfid);
  interval->update_amortized(mask, weights_[0], best, bfid);
  return 0;
}

int DareFlexInputField::get_first_base_field_id() const {
  return num_fields_ > 0 && fields_[0] ? fields_[0]->get_base_field_id() : -1;
}

// Lacking the field is no error here: null comes back without the warning that
// `get_dare_field_and_weight` prints.
DareField* DareFlexInputField::get_dare_field(int base_field) const {
  for (int i = 0; i < num_fields_; ++i)
    if (fields_[i] && fields_[i]->get_base_field_id() == base_field) return fields_[i];
  return nullptr;
}

// `*weight` stays untouched when the field is not found.
DareField* DareFlexInputField::get_dare_field_and_weight(int* weight, int base_field,
                                                         AceReporter* rep) const {
  const int idx = get_field_idx(base_field, rep);
  if (idx < 0) return nullptr;
  if (weight) *weight = weights_[idx];
  return fields_[idx];
}

// If two fields share a base field id, the first one wins, and its weight is the one used.
int DareFlexInputField::get_field_idx(int base_field, AceReporter* rep) const {
  for (int i = 0; i < num_fields_; ++i)
    if (fields_[i] && fields_[i]->get_base_field_id() == base_field) return i;
  warn_unknown(base_field, rep);
  return -1;
}

// Shifts to the graph's own numbering: with a first part of 4, parts 5 to 7 become 1 to 3.
const char* DareFlexInputField::get_query_word(int first, int end, AceAttach* arena) const {
  if (!graph_ || !arena) return nullptr;
  return graph_->get_orig_query_part(first - first_part_, end - first_part_, arena);
}

// `part` is a node number of the graph, without the first-part shift that `get_query_word`
// applies. The list is consumed on either path, so the caller must not touch it afterwards.
int DareFlexInputField::add_reevaluated_cands(int part, TeraScanGraph::Edge* edges) {
  TeraScanGraph::Node* node = graph_ ? graph_->get_node(part) : nullptr;
  if (!node) {
    while (edges) {
      TeraScanGraph::Edge* next = edges->next;
      delete edges;
      edges = next;
    }
    return ACE_ERROR("graph->get_node(part)", part, -1);
  }
  graph_->low_first();
  while (edges) {
    // The successor is read first, because the edge is cut from the list before the node takes it
    // over.
    TeraScanGraph::Edge* next = edges->next;
    edges->next = nullptr;
    edges->low_first();
    node->add_and_dedup(edges);
    edges = next;
  }
  return 0;
}
