/*
 * Turns the candidates on the edges of the query's scan graphs into record iterators and spreads
 * them over the heaps, one copy per enabled heap. Candidates seen more than once must be numbered
 * first, since adding an iterator looks up its number to give it a duplicate slot. Edges are then
 * handled input by input: frequent candidates become potentials in the shared config instead of
 * iterators, skip words also raise a base value per query part, and phrase hits are gathered and
 * unified once the whole graph is read. The threshold sums those base values, so it has to come
 * after the inputs.
 */
#include "kernel/dare/flex/dare_flex_iterator_creator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_heap.h"
#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_flex_region.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

ACE_TRACE(flex_verbose, "FLEXFORM_VERBOSE");
ACE_TRACE(query_strings, "TIME_ANALYSIS_QUERY_STRINGS");

AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Candidate texts are record values: verbose lines show them masked unless asked otherwise.
const char* shown(const char* text, AceAttach* arena) {
  return AceTracer::load(query_strings) ? text : TeraUtf::anonymize(text, arena);
}

// Falls back to an empty text at each missing link, so the result can go straight into a %s.
const char* field_name(const DareField* field) {
  const DastBaseFieldRecall* f = field ? field->get_field() : nullptr;
  const char* name = f ? f->get_name() : nullptr;
  return name ? name : "";
}

// Skip words: more than two infos, the first of them 0.
bool is_always_hits(const TeraCand& cand) {
  // Ids 0, 5, 9 make a skip word; 0, 5 do not, because the count must be above 2.
  const uint32_t* ids = nullptr;
  return cand.get(&ids) > 2 && ids && ids[0] == 0;
}

// The text "abc|x" adds "abc"; a text without a bar is added whole.
void append_text_before_bar(std::string* key, const TeraCand* cand) {
  const char* text = cand->shown_string();
  const char* bar = std::strchr(text, '|');
  key->append(text, bar ? static_cast<size_t>(bar - text) : std::strlen(text));
}

}  // namespace

// ---- phrases ----

DareFlexMultiWordHit::DareFlexMultiWordHit(int first, int end, int confidence, int weight,
                                           unsigned dup_id, const DareField* field,
                                           const TeraCand* cand)
    : positions_(new MultiHit{nullptr, first, end, confidence}),
      weight_(weight),
      dup_id_(dup_id),
      field_(field),
      cand_(cand) {}

// The new entry goes in front. release() empties positions_ before reset(), so the old list is not
// deleted while the new entry links to it. The order of entries does not matter, as they are read
// through minima, maxima and sums.
void DareFlexMultiWordHit::add_hit_positions(int first, int end, int confidence) {
  auto* hit = new MultiHit{positions_.release(), first, end, confidence};
  positions_.reset(hit);
}

// Merges the gathered positions and makes one iterator per unbroken run of query parts. Positions
// 2-4 with confidence 200, 3-5 with 100 and 7-8 with 50 (ends exclusive) give sums 200, 300, 100,
// 0, 0, 50 and maxima 200, 200, 100, 0, 0, 50 for parts 2 to 7, hence one iterator for 2-5 and one
// for 7-8.
int DareFlexMultiWordHit::create_multi_iterators(DareFlexIteratorCreator* creator,
                                                 const TeraScanGraph*, int, unsigned,
                                                 AceAttach* arena, const DareFlexEvalConfig* config,
                                                 AceReporter* rep) const {
  int a = DareFlexIteratorCreator::kMaxParts, b = 0;
  for (const MultiHit* h = positions_.get(); h; h = h->next) {
    a = std::min(a, h->first);
    b = std::max(b, h->end);
  }
  // Rejects a negative first part and an empty span, either of which would break the array sizes
  // below.
  if (a < 0 || b <= a) return 0;
  std::vector<int> sums(static_cast<size_t>(b - a)), largest(static_cast<size_t>(b - a));
  for (const MultiHit* h = positions_.get(); h; h = h->next)
    for (int p = h->first; p < h->end; ++p) {
      sums[p - a] += h->confidence;
      largest[p - a] = std::max(largest[p - a], h->confidence);
    }
  int count = 0;
  for (int p = a; p < b;) {
    // A sum of 0 means that no position covers the part, because hits with a confidence of 0 or
    // less are dropped before they are gathered.
    if (!sums[p - a]) {
      ++p;
      continue;
    }
    const int start = p;
    while (p < b && sums[p - a]) ++p;
    // Both arrays are shifted so that index 0 is the first part of this run. The creator takes
    // over the iterator that comes back.
    DareFlexIterator* it = add_multiword_iterator(start, p, sums.data() + (start - a),
                                                  largest.data() + (start - a), arena, config, rep);
    if (it) count += creator->add_iterator(it, static_cast<int>(dup_id_)) + 1;
  }
  return count;
}

// Makes the iterator for one run, with sums and largest indexed from its first part. The phrase
// counts once with its field weight, and that weight is spread over the parts in proportion to
// their summed confidences.
DareFlexIterator* DareFlexMultiWordHit::add_multiword_iterator(int first, int end, const int* sums,
                                                               const int* largest, AceAttach* arena,
                                                               const DareFlexEvalConfig* config,
                                                               AceReporter* rep) const {
  const DastBaseFieldRecall* base_field = field_ ? field_->get_field() : nullptr;
  if (!base_field) return ACE_ERROR("field->get_field()", -1, nullptr);
  // Nothing returns between the null check and the create calls at the end, and those take info
  // even when they fail.
  DastInfoIterator* info = base_field->create_info_iterator(cand_, arena);
  if (!info) return ACE_ERROR("base_field->create_info_iterator(cand, arena)", -1, nullptr);
  const int w = weight_;
  const int field = field_->get_base_field_id();
  const int n = end - first;
  const bool verbose =
      AceTracer::load(flex_verbose) && config &&
      DareFlexIteratorCreator::candidate_contains_record(config->verboseRecord, cand_, base_field);
  AceAttach scratch;
  const char* text = verbose ? shown(cand_->shown_string(), &scratch) : "";
  // With weight 3 and confidences 200 and 100 the value is 3 * 200 = 600; the sum would give 900,
  // above the maximum of 765.
  if (n == 1) {
    // Positions that all cover this one part: the best of them counts, as the several-part
    // formula gives for one part (a sum of confidences could pass the part's maximum).
    const int value = w * largest[0];
    if (verbose) {
      AceReporter* out = out_of(rep);
      out->ev_iprintf(
          "The unified multiword phrase '%s' only covers a single query word "
          "(query part %d).",
          text, first);
      out->ev_iprintf("Its contribution to the query length: field weight (%d) * 255 = %d", w,
                      255 * w);
      out->ev_iprintf(
          "Its contribution to the match length: field weight (%d) * confidence "
          "(%d)  = %d",
          w, largest[0], value);
      out->ev_iprintf("Its contribution to the entry length: field weight (%d) * 255 = %d", w,
                      255 * w);
    }
    return DareFlexIterator::create_flex_iterator(info, value, 255 * w, largest[0], first, 1, field,
                                                  0, arena);
  }
  // Taken from the iterators' arena and not from scratch, because the iterator and its clones go
  // on reading these arrays.
  int* contributions = arena->alloc_array<int>(3 * n);
  int* maximums = contributions + n;
  int* packed = maximums + n;
  int best = 0;
  // 64 bits, since weight times summed confidence times confidence can pass the range of an int.
  int64_t total = 0, weighted = 0;
  for (int i = 0; i < n; ++i) {
    // The strict comparison leaves the first of equally strong parts as best, the one that
    // receives the rounding remainders.
    if (sums[i] > sums[best]) best = i;
    total += sums[i];
  }
  // Guards the divisions below against a total of 0.
  const int64_t d = total < 2 ? 1 : total;
  int64_t given = 0, given_max = 0;
  // Each part gets weight * sum * largest / total of the match length and weight * sum * 255 /
  // total of the maximum. With weight 1, sums 200, 300, 100 and largest 200, 200, 100 this gives
  // 66, 100, 16 and 85, 127, 42.
  for (int i = 0; i < n; ++i) {
    const int64_t s = sums[i], m = largest[i];
    weighted += w * s * m;
    contributions[i] = static_cast<int>(w * s * m / d);
    maximums[i] = static_cast<int>(w * s * 255 / d);
    given += contributions[i];
    given_max += maximums[i];
  }
  // Dividing the undivided sum once loses less than rounding each part. In the example 110000 /
  // 600 = 183 while the parts add up to 182, so the middle part becomes 101, and its maximum
  // becomes 128 to bring the total to 255.
  const int64_t f = weighted / d;
  contributions[best] += static_cast<int>(f - given);
  maximums[best] += static_cast<int>(255 * int64_t{w} - given_max);
  // Packed after the remainders are in, because create_multi_iterator refuses a word whose low 16
  // bits differ from the contribution. A contribution above 65535 is refused there too.
  for (int i = 0; i < n; ++i)
    packed[i] = static_cast<int>((static_cast<uint32_t>(largest[i]) << 16) +
                                 (static_cast<uint32_t>(field) << 24) +
                                 static_cast<uint32_t>(contributions[i]));
  if (verbose) {
    AceReporter* out = out_of(rep);
    out->ev_iprintf("Unified multiword phrase for this record: %s. Covers %d query words", text, n);
    std::string line = "Largest confidence per query part: ";
    char cell[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(cell, sizeof cell, "part %d: %d ", first + i, largest[i]);
      line += cell;
    }
    out->ev_iprintf("%s", line.c_str());
    line = "Weights per query part, calculated as sum of confidences per query part: ";
    for (int i = 0; i < n; ++i) {
      std::snprintf(cell, sizeof cell, "part %d: %d ", first + i, sums[i]);
      line += cell;
    }
    out->ev_iprintf("%s", line.c_str());
    auto spread = [&](const int* values) {
      std::string parts = " Distributed over the covered parts: ";
      for (int i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, "part %d : %d ", first + i, values[i]);
        parts += cell;
      }
      return parts;
    };
    out->ev_iprintf("Its contribution to the query length: field weight (%d) * 255 = %d%s", w,
                    255 * w, spread(maximums).c_str());
    // f / w is the mean confidence weighted by the sums, 183 in the example above; a weight of 0
    // prints 0 instead of dividing by it.
    out->ev_iprintf(
        "Its contribution to the match length: field weight (%d) * average "
        "confidence (%lld) = %lld%s",
        w, static_cast<long long>(w ? f / w : 0), static_cast<long long>(f),
        spread(contributions).c_str());
    out->ev_iprintf("Its contribution to the entry length: field weight (%d) * 255 = %d%s", w,
                    255 * w, spread(maximums).c_str());
  }
  return DareFlexIterator::create_multi_iterator(info, static_cast<int>(f), 255 * w, first, n,
                                                 contributions, maximums, packed, field);
}

// ---- the creator ----

DareFlexIteratorCreator::DareFlexIteratorCreator(DareFlexEvalConfig* config,
                                                 const DareFlexRegion* region, DareFlexHeap** heaps,
                                                 int number_of_heaps, AceAttach* iterator_arena)
    : heaps_(heaps),
      dup_arrays_(new uint32_t*[number_of_heaps > 0 ? number_of_heaps : 1]()),
      num_heaps_(heaps ? std::max(number_of_heaps, 0) : 0),
      config_(config),
      region_(region),
      iterator_arena_(iterator_arena) {}

// Hits still waiting for unification are deleted here through the callback, as the tree holds them
// by plain pointer.
DareFlexIteratorCreator::~DareFlexIteratorCreator() {
  if (multi_hits_)
    multi_hits_->remove([](const char*, DareFlexMultiWordHit* hit) {
      delete hit;
      return 0;
    });
}

// Null for an index outside the heaps, and also as long as no duplicates have been numbered,
// because the array of pointers starts out zeroed.
uint32_t* DareFlexIteratorCreator::dup_array(int h) const {
  return h >= 0 && h < num_heaps_ ? dup_arrays_[h] : nullptr;
}

// Takes ownership of the iterator in every case and returns how many heaps accepted a copy. The
// first enabled heap gets the iterator itself, later ones get clones that start at their own lower
// bound.
int DareFlexIteratorCreator::add_iterator(DareFlexIterator* it, int dup_id) {
  if (!it) return 0;
  // Slots only for known ids: an unknown key (-1) or a key seen once (0) has none.
  const bool slot = dup_id > 0 && dup_id <= num_dup_ids_;
  int first = -1;
  std::vector<DareFlexIterator*> copies(static_cast<size_t>(num_heaps_), nullptr);
  for (int h = 0; h < num_heaps_; ++h) {
    if (heaps_[h]->lower_bound() == kDisabled) continue;
    // Clones are made before any heap takes `it`, which a heap deletes when it refuses it.
    if (first < 0)
      first = h;
    else
      copies[h] = it->clone(heaps_[h]->lower_bound(), iterator_arena_);
  }
  // With every heap disabled nobody would own the iterator, so it ends here.
  if (first < 0) {
    delete it;
    return 0;
  }
  copies[first] = it;
  int given = 0;
  for (int h = first; h < num_heaps_; ++h) {
    DareFlexIterator* copy = copies[h];
    if (!copy) continue;
    // Ids start at 1 and slots at 0, so id 1 uses slot 0. Each heap has its own array, so a use in
    // one heap does not mark the candidate as used in another.
    copy->set_duplicate_slot(slot && dup_arrays_[h] ? dup_arrays_[h] + (dup_id - 1) : nullptr);
    if (heaps_[h]->add_iterator(copy) == 0) ++given;
  }
  return given;
}

// Adds the empty candidates of output fields that are mandatory but not absolute, as labelled
// iterators that contribute nothing. If the list is frequent, the field is marked for
// re-evaluation instead and gets no iterators.
int DareFlexIteratorCreator::init_iterator_heaps(const DareFlexOutputField* outputs,
                                                 int number_of_outputs,
                                                 const DastBaseRecall* base) {
  time_analysis_print(0, kTimeMessage, "Initialize field iterators");
  if (!outputs || !base) return 0;
  for (int o = 0; o < number_of_outputs; ++o) {
    const int f = outputs[o].get_base_field_id();
    // The masks have 64 bits, so the id is checked before bit() shifts by it.
    if (f < 0 || f > 63) continue;
    const uint64_t b = DareFlexEvalConfig::bit(f);
    if (!(config_->mandatoryMask & b) || (config_->absoluteMask & b)) continue;
    const auto* field = base->get_field(f);
    if (!field || field->is_basic()) continue;
    TeraCand* list = field->get_empty_candidate(iterator_arena_);
    if (list && list->is_frequent()) {
      config_->set_reeval_field(f);
    } else {
      for (TeraCand* c = list; c; c = c->next) {
        if (c->num == 0) continue;
        // An inline id lives in the candidate, which goes now: the iterator reads a copy.
        const uint32_t* ids = c->infos;
        int count = c->num;
        if (c->is_inline()) {
          uint32_t* id = iterator_arena_->alloc_array<uint32_t>(1);
          *id = c->info;
          ids = id;
          count = 1;
        }
        TeraCand copy(count, ids, c->string);
        DastInfoIterator* info = field->create_info_iterator(&copy, iterator_arena_);
        if (!info) {
          ACE_ERROR("field->create_info_iterator(empty candidate)", f, 0);
          continue;
        }
        // Contribution, maximum and confidence are 0 and the part is -1, so the iterator brings
        // records into the sweep without adding to any query part. The part count of 0 is raised
        // to 1 by the factory, which then makes a single iterator.
        DareFlexIterator* it =
            DareFlexIterator::create_flex_iterator(info, 0, 0, 0, -1, 0, f, 0, iterator_arena_);
        if (!it) continue;
        it->set_label(DareFlexIterator::kMandatoryLabel);
        add_iterator(it, 0);
      }
    }
    // The list belongs to this function and is freed on both paths above; next is read before its
    // node goes.
    while (list) {
      TeraCand* next = list->next;
      delete list;
      list = next;
    }
  }
  return 0;
}

// Field 5, text "abc|x" and nonzero flags give "5 abc1". The space keeps field 1 with text "2abc"
// apart from field 12 with text "abc".
std::string DareFlexIteratorCreator::dup_key(const TeraCand* cand, int field) {
  std::string key = std::to_string(field);
  key += ' ';
  append_text_before_bar(&key, cand);
  key += cand->flags ? '1' : '0';
  return key;
}

// Adds the first info to what the duplicate key holds, so hits merge only when they agree on it
// too. Text "abc", field 5, no flags and first info 17 give "abc_5_0_17". A candidate without
// infos uses 0.
std::string DareFlexIteratorCreator::phrase_key(const TeraCand* cand, int field) {
  std::string key;
  append_text_before_bar(&key, cand);
  const uint32_t* ids = nullptr;
  const int n = cand->get(&ids);
  const uint32_t first_info = n != 0 && ids ? ids[0] : 0;
  key += '_' + std::to_string(field) + '_' + (cand->flags ? '1' : '0') + '_' +
         std::to_string(static_cast<int>(first_info));
  return key;
}

// Numbers the candidates that occur more than once over all inputs. A key goes from -1 (new) to 0
// (seen once) and gets the next id at its second sighting; later ones leave it alone. For the
// sequence A, B, A, A the result is A = 1, B = 0 and a count of 1.
int DareFlexIteratorCreator::calculate_dup_ids(const DareFlexInputField* inputs,
                                               int number_of_inputs) {
  TimerScope section("CALCULATE_DUP_IDS");
  dup_ids_ = std::make_unique<StrAvlTree<int>>(-1);
  num_dup_ids_ = 0;
  for (int in = 0; inputs && in < number_of_inputs; ++in) {
    const TeraScanGraph* graph = inputs[in].get_scan_graph();
    if (!graph) continue;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        if (!e->result) continue;
        const DareField* field = inputs[in].get_dare_field(e->origin_id);
        if (!field) continue;
        for (const TeraCandGroup& g : e->result->group_list()) {
          // The same cut as when iterators are made, so a candidate that will be dropped does not
          // turn another one into a duplicate.
          if (field->reshape(g.qual) <= 0) continue;
          for (const TeraCand& c : g) {
            key_ = dup_key(&c, e->origin_id);
            int& value = dup_ids_->insert(key_.c_str())->value;
            if (value == -1)
              value = 0;
            else if (value == 0)
              value = ++num_dup_ids_;
          }
        }
      }
  }
  time_analysis_print(0, kTimeMessage, "Identified %d duplicates and assigned dup IDs to them",
                      num_dup_ids_);
  // The arrays are sized by the final count, so they are requested after all inputs are read.
  // Without duplicates none is requested, and add_iterator gives out no slot.
  if (num_dup_ids_ > 0)
    for (int h = 0; h < num_heaps_; ++h)
      dup_arrays_[h] = heaps_[h]->initialize_dup_array(num_dup_ids_);
  return num_dup_ids_;
}

// Gives 0 for skip words and before calculate_dup_ids has run, and the tree's default for an
// unknown key. It overwrites key_, so a caller that needs key_ must build its own text afterwards.
int DareFlexIteratorCreator::get_dup_id(const TeraCand* cand, int field) {
  if (!dup_ids_ || is_always_hits(*cand)) return 0;
  key_ = dup_key(cand, field);
  return dup_ids_->get(key_.c_str());
}

// Walks the edges of one input that lie inside the region and whose field is in the output mask,
// and returns the number of infos behind the plain iterators; unified phrases are not part of that
// sum.
int DareFlexIteratorCreator::create_field_iterators(const DareFlexInputField* input,
                                                    uint64_t output_mask, AceReporter* rep) {
  TimerScope section("CREATE_FIELD_ITERATORS");
  // Drops hits left from an earlier call, so phrases of different inputs are not merged.
  if (multi_hits_)
    multi_hits_->remove([](const char*, DareFlexMultiWordHit* hit) {
      delete hit;
      return 0;
    });
  const TeraScanGraph* graph = input ? input->get_scan_graph() : nullptr;
  if (!graph) return 0;
  const int input_first = input->get_first_part();
  const int region_first = region_ ? region_->from : 0;
  int sum = 0;
  // The last node is skipped as a starting point; it serves as the end of edges.
  for (int i = 0; i + 1 < graph->get_num_nodes(); ++i) {
    const int at = input_first + i;
    if (region_ && (at < region_->from || at > region_->to)) continue;
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      // Edge ends are exclusive, so an end equal to region_->to is still inside. With an input
      // starting at 2 and a region from 3 to 8, an edge from node 2 to node 4 covers 4-6 in the
      // query and is passed on as first 1 with 2 parts.
      if (region_ && input_first + e->target > region_->to) continue;
      const int f = e->origin_id;
      if (f < 0 || f > 63 || !(output_mask & DareFlexEvalConfig::bit(f)) || !e->result) continue;
      int weight = 0;
      // The input warns about a field it does not hold; its edges cannot be scored.
      const DareField* field = input->get_dare_field_and_weight(&weight, f, rep);
      if (!field) continue;
      // Parts are counted from the start of the region from here on, in the iterators as well as
      // in the potentials and base values.
      const int first = at - region_first;
      const int n = e->target - i;
      // A secondary field leaves a potential in the config and no iterator, whatever candidates
      // the edge holds.
      if (config_->secondaryMask & DareFlexEvalConfig::bit(f)) {
        config_->add_secondary_potential(f, first, first + n, weight);
      } else if (e->flags & TeraScanGraph::kEdgeUnify) {
        add_multiword_hit(e->result, first, n, f, weight, field, rep);
      } else {
        sum += create_edge_iterators(e->result, first, n, f, weight, field,
                                     e->flags & TeraScanGraph::kEdgeAmortized, rep);
      }
    }
  }
  // Runs after the last edge, because positions of one phrase may come from several edges and
  // would otherwise end up in separate iterators.
  if (multi_hits_ && multi_hits_->count)
    unify_multiword_hits(graph, region_first, static_cast<unsigned>(input_first), rep);
  return sum;
}

// Makes one iterator per usable candidate of an edge. Each candidate takes one of three ways:
// without infos it is skipped, as a frequent one it becomes a potential, and otherwise it gets an
// iterator, skip words included.
int DareFlexIteratorCreator::create_edge_iterators(const TeraResult* result, int first,
                                                   int number_of_parts, int f, int weight,
                                                   const DareField* field, int amortized,
                                                   AceReporter* rep) {
  if (!result || !field) return 0;
  // Set for the field as soon as an amortized edge is met, even if none of its candidates leads to
  // an iterator.
  if (amortized) config_->amortizedMask |= DareFlexEvalConfig::bit(f);
  const DastBaseFieldRecall* base_field = field->get_field();
  const bool verbose = AceTracer::load(flex_verbose) != 0;
  AceAttach scratch;
  int sum = 0;
  const int n = number_of_parts;
  for (const TeraCandGroup& g : result->group_list()) {
    // Turns the group's quality into the confidence used from here on; a result of 0 or less drops
    // the whole group.
    const int c = field->reshape(g.qual);
    if (c <= 0) continue;
    const int contribution = c * weight;
    for (const TeraCand& cand : g) {
      if (cand.num == 0) continue;
      if (cand.is_frequent()) {
        // An amortized edge adds no potential for its frequent candidates.
        if (amortized) continue;
        const bool secondary = (cand.flags & kSecondaryCand) != 0;
        if (verbose) {
          AceReporter* out = out_of(rep);
          const char* text = shown(cand.shown_string(), &scratch);
          if (secondary) {
            out->ev_iprintf(
                "Detected a secondary candidate for a pattern hit (%s) on field "
                "'%s', weight for this field: %d",
                text, field_name(field), weight);
            out->ev_iprintf("Add a potential with the minimum quality (%d): %d", config_->minValue,
                            config_->minValue * weight);
          } else {
            out->ev_iprintf(
                "Detected a frequent candidate (%s) on field '%s', weight for this "
                "field: %d",
                text, field_name(field), weight);
            out->ev_iprintf("with a quality of %d and a confidence of %d.", g.qual, c);
            out->ev_iprintf("Add a potential of (normalized weight (%d) * confidence(%d) = %d.",
                            weight, c, contribution);
          }
        }
        // The secondary potential is added without the confidence of this hit, the frequent one
        // with it.
        if (secondary)
          config_->add_secondary_potential(f, first, first + n, weight);
        else
          config_->add_frequent_potential(f, first, first + n, c, weight);
        continue;
      }
      // A skip word raises the base value of each part it covers to its own contribution if that
      // is higher. Contributions 300 and 450 on one part leave 450, not 750. The loop limits keep
      // the index inside base_values_.
      const bool always = is_always_hits(cand);
      if (always && n > 0)
        for (int p = std::max(first, 0); p < first + n && p < kMaxParts; ++p)
          base_values_[p] = std::max(base_values_[p], contribution);
      if (verbose) {
        AceReporter* out = out_of(rep);
        const char* text = shown(cand.shown_string(), &scratch);
        if (always) {
          out->ev_iprintf("Detected a candidate (%s) on field '%s', weight for this field: %d",
                          text, field_name(field), weight);
          out->ev_iprintf(
              "with quality = %d and confidence = %d, on the edge from query part "
              "%d to query part %d.",
              g.qual, c, first, first + n);
          out->ev_iprintf("Candidadate is an always hit (skipword), apply a base value for it.");
        } else if (candidate_contains_record(config_->verboseRecord, &cand, base_field)) {
          out->ev_iprintf("Detected a candidate (%s) on field '%s', weight for this field: %d",
                          text, field_name(field), weight);
          out->ev_iprintf(
              "with quality = %d and confidence = %d , on the edge from query part "
              "%d to query part %d.",
              g.qual, c, first, first + n);
          out->ev_iprintf("Its contribution to the query length: (255 * weight(%d)) = %d", weight,
                          255 * weight);
          out->ev_iprintf(
              "Its contribution to the match length: (confidence(%d) * weight(%d)) "
              "= %d",
              c, weight, contribution);
          out->ev_iprintf("Its contribution to the entry length: (255 * weight(%d)) = %d", weight,
                          255 * weight);
        }
      }
      // Stands after the base values and the report, so a skip word counts there even when its
      // field has no recall part to iterate over.
      if (!base_field) continue;
      DastInfoIterator* info = base_field->create_info_iterator(&cand, iterator_arena_);
      if (!info) {
        ACE_ERROR("base_field->create_info_iterator(cand, arena)", f, 0);
        continue;
      }
      // Skip words get no duplicate slot.
      const int dup_id = always ? 0 : get_dup_id(&cand, f);
      // The maximum is what full confidence would give: weight 3 and confidence 200 contribute 600
      // out of 765.
      DareFlexIterator* it = DareFlexIterator::create_flex_iterator(
          info, contribution, 255 * weight, c, first, n, f, amortized, iterator_arena_);
      if (!it) continue;
      add_iterator(it, dup_id);
      // abs() keeps a negative num from lowering the sum. The infos are counted even when no heap
      // accepted the iterator.
      sum += std::abs(cand.num);
    }
  }
  return sum;
}

// Filters candidates as create_edge_iterators does, but stores their positions under the phrase
// key instead of making iterators. Those follow in unify_multiword_hits.
int DareFlexIteratorCreator::add_multiword_hit(const TeraResult* result, int first,
                                               int number_of_parts, int f, int weight,
                                               const DareField* field, AceReporter* rep) {
  if (!result || !field) return 0;
  if (!multi_hits_) multi_hits_ = std::make_unique<StrAvlTree<DareFlexMultiWordHit*>>(nullptr);
  const DastBaseFieldRecall* base_field = field->get_field();
  const bool verbose = AceTracer::load(flex_verbose) != 0;
  AceAttach scratch;
  const int n = number_of_parts;
  for (const TeraCandGroup& g : result->group_list()) {
    const int c = field->reshape(g.qual);
    if (c <= 0) continue;
    const int contribution = c * weight;
    for (const TeraCand& cand : g) {
      if (cand.num == 0) continue;
      // Frequent phrases are not unified; each occurrence leaves its own potential.
      if (cand.is_frequent()) {
        if (cand.flags & kSecondaryCand)
          config_->add_secondary_potential(f, first, first + n, weight);
        else
          config_->add_frequent_potential(f, first, first + n, c, weight);
        continue;
      }
      // A skip word raises the base values here too and is still gathered as a hit.
      const bool always = is_always_hits(cand);
      if (always && n > 0)
        for (int p = std::max(first, 0); p < first + n && p < kMaxParts; ++p)
          base_values_[p] = std::max(base_values_[p], contribution);
      if (verbose) {
        AceReporter* out = out_of(rep);
        const char* text = shown(cand.shown_string(), &scratch);
        const bool shows =
            always || candidate_contains_record(config_->verboseRecord, &cand, base_field);
        if (shows) {
          out->ev_iprintf(always ? "Detected a candidate (%s) on field '%s', weight for this "
                                   "field: %d"
                                 : "Detected a multiword candidate (%s) on field '%s', weight "
                                   "for this field: %d",
                          text, field_name(field), weight);
          out->ev_iprintf(
              "with quality = %d and confidence = %d, on the edge from query part "
              "%d to query part %d.",
              g.qual, c, first, first + n);
          out->ev_iprintf(always ? "Candidate is an always hit (skipword), apply a base value "
                                   "for it."
                                 : "Candidate will be unified with other mutliword candidates "
                                   "for this record.");
        }
      }
      // Must come before the phrase key is built, because get_dup_id writes its own text into
      // key_.
      const int dup_id = always ? 0 : get_dup_id(&cand, f);
      key_ = phrase_key(&cand, f);
      auto* node = multi_hits_->insert(key_.c_str());
      // The first hit of a phrase fixes weight, duplicate id, field and candidate; later ones add
      // their positions and confidence. The duplicate id is raised to at least 0 because it is
      // stored unsigned. The hit refers to the candidate inside the result, so the result has to
      // stay alive until the hits are unified.
      if (node->value)
        node->value->add_hit_positions(first, first + n, c);
      else
        node->value = new DareFlexMultiWordHit(
            first, first + n, c, weight, static_cast<unsigned>(std::max(dup_id, 0)), field, &cand);
    }
  }
  return 0;
}

// Empties the tree while it makes the iterators, so a second call finds nothing to add twice.
int DareFlexIteratorCreator::unify_multiword_hits(const TeraScanGraph* graph, int region_first,
                                                  unsigned input_first, AceReporter* rep) {
  TimerScope section("UNIFY_MULTIWORD_HITS");
  if (!multi_hits_) return 0;
  int count = 0;
  multi_hits_->remove([&](const char*, DareFlexMultiWordHit* hit) {
    if (hit)
      count += hit->create_multi_iterators(this, graph, region_first, input_first, iterator_arena_,
                                           config_, rep);
    // The hit can go at once: the part arrays of its iterators lie in the iterator arena, not in
    // the hit.
    delete hit;
    return 0;
  });
  time_analysis_print(0, kTimeMessage, "Added %d multiword iterators", count);
  return count;
}

// Sums the best skip word contribution of each part: 300 on one part and 150 on another give 450.
// The values build up over all inputs of this creator, so a call before the last input would miss
// some of them.
void DareFlexIteratorCreator::compute_threshold() {
  int sum = 0;
  for (int v : base_values_) sum += v;
  config_->set_threshold(sum);
}

// Counts copies and not candidates: one candidate accepted by three heaps adds 3.
int DareFlexIteratorCreator::get_num_iterators() const {
  int sum = 0;
  for (int h = 0; h < num_heaps_; ++h) sum += heaps_[h]->num_iterators();
  return sum;
}

// Tells whether a candidate holds the given record, which the verbose lines use to report on one
// record. A missing candidate, list or iterator counts as no, and so does an unrestricted list.
bool DareFlexIteratorCreator::candidate_contains_record(uint32_t record, const TeraCand* cand,
                                                        const DastBaseFieldRecall* field) {
  if (!cand) return false;
  // Declared before the iterator, so it is destroyed after it and the list stays valid while it is
  // read.
  AceAttach scratch;
  // Without a field the list is built from the candidate's own infos.
  DastInfoList* list =
      field ? field->get_info_list(cand, &scratch) : new (&scratch) DastInfoList(*cand);
  if (!list || list->is_unrestricted()) return false;
  std::unique_ptr<DastInfoIterator> it(list->create_iterator());
  if (!it) return false;
  it->seek(record);
  // The position after the seek may be a different record, so equality decides.
  return it->get_record() == record;
}
