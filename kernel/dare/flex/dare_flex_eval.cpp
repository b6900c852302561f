// The free-form evaluation run: iterators, parallel collection, parallel re-evaluation and the
// candidates of the best quality groups.
#include "kernel/dare/flex/dare_flex_eval.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_heap.h"
#include "kernel/dare/flex/dare_flex_iterator_creator.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_part_tasks.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Lets callers pass a null reporter: their messages then go to the default one.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Shown for an output field that is hit but whose text is null or empty. A field that is not hit
// puts nothing between the separators, so the two cases stay distinguishable in the candidate
// string.
const char* kBlank = "-BLANK-";

// The record ranges of `parts` collection parts: parts + 1 offsets. The base's own division
// when it gives one, else equal shares.
std::vector<uint32_t> record_ranges(const DastBaseRecall* base, int parts, uint32_t records) {
  // Part p covers the half-open range offsets[p] to offsets[p + 1]. Zero-filled with the record
  // count at the end, the array is already complete for a single part.
  std::vector<uint32_t> offsets(static_cast<size_t>(parts) + 1, 0);
  offsets[static_cast<size_t>(parts)] = records;
  if (parts == 1) return offsets;
  // The base's division counts only if the call succeeds and its last offset is not below its
  // first. Whatever a refused call wrote is overwritten by the loop below, which sets every
  // offset.
  if (base && base->get_record_ranges(parts, offsets.data()) >= 0 &&
      offsets[static_cast<size_t>(parts)] >= offsets[0])
    return offsets;
  // The product is taken in 64 bits because records * p can exceed 32. Ten records in 3 parts give
  // the offsets 0, 3, 6, 10: rounding down leaves no gap and no overlap, and p == parts lands
  // exactly on the record count.
  for (int p = 0; p <= parts; ++p)
    offsets[static_cast<size_t>(p)] = static_cast<uint32_t>(
        static_cast<uint64_t>(records) * static_cast<uint64_t>(p) / static_cast<uint64_t>(parts));
  return offsets;
}

}  // namespace

// --- DareFlexData ------------------------------------------------------------------------------

DareFlexData::DareFlexData(const DareFlexRegion* region, DareFlexEvalConfig* config,
                           TeraResult* result)
    : currentRegion(region), config(config), result(result) {}

// Gives up one reference to the config and deletes it with the last one, so data objects can share
// a config. The output caches are owned outright; the region and the result are left to the
// caller.
DareFlexData::~DareFlexData() {
  if (config && config->drop_ref() == 0) delete config;
  for (DareFlexOutputCache* c : caches) delete c;
}

// Frees the caches of the previous round before making n null entries, so pointers taken from
// `caches` earlier are dead after this call. A negative n gives an empty list.
void DareFlexData::init_dyn_caches(int n) {
  for (DareFlexOutputCache* c : caches) delete c;
  caches.assign(static_cast<size_t>(n > 0 ? n : 0), nullptr);
}

// Sorts the collected ids in place and copies them, like the string, into the result's arena, so
// the list may die afterwards while the candidate stays valid. Returns the number of ids, whatever
// the result does with the candidate; a null or empty string adds nothing and returns 0.
int DareFlexInfoList::add_candidate(TeraResult* result, const char* string, DareFlexInfoList* list,
                                    int quality) {
  if (!string || !*string || !list || !result) return 0;
  std::sort(list->ids.begin(), list->ids.end());
  AceAttach* arena = &result->arena.arena;
  const int n = static_cast<int>(list->ids.size());
  uint32_t* ids = arena->alloc_array<uint32_t>(n > 0 ? n : 1);
  std::copy(list->ids.begin(), list->ids.end(), ids);
  result->add(quality, new TeraCand(n, ids, arena->attach(string)));
  return n;
}

// --- Setup -------------------------------------------------------------------------------------

DareFlexEval::DareFlexEval(const DareFlexConfig* config, int num_fields, int num_records,
                           DastBaseRecall* base, const DastInfoList* context, bool create_strings)
    : config_(num_fields, num_records, config),
      base_(base),
      config_of_(config),
      context_(context),
      collection_mode_(!create_strings) {}

DareFlexEval::~DareFlexEval() = default;

// Turns the output configuration into the field masks that the run tests, and returns the number
// of outputs. The masks are only added to here. A bad id stops the loop with the earlier outputs
// already configured, so the object is not usable after a failure.
int DareFlexEval::make_output_fields(AceReporter* rep) {
  const int n = config_of_ ? config_of_->numOutputs : 0;
  outputs_ = std::make_unique<DareFlexOutputField[]>(static_cast<size_t>(n > 0 ? n : 1));
  num_outputs_ = 0;
  for (int i = 0; i < n; ++i) {
    const DareFlexConfig::OutputConfig& o = config_of_->outputFields[i];
    // The id is used as a bit position in 64-bit masks, so one above the limit has no bit to stand
    // for it.
    if (o.bfid < 0 || o.bfid > kMaxFieldId) {
      out_of(rep)->ev_wprintf(
          "Output field '%s' has the base field id %d; free form handles the ids 0 to %d only",
          o.name ? o.name : "", o.bfid, kMaxFieldId);
      return ACE_ERROR("output base field id below 64", o.bfid, -1);
    }
    const uint64_t b = DareFlexEvalConfig::bit(o.bfid);
    // An ABSOLUTE field is mandatory as well and enters both masks; code that tests the mandatory
    // mask alone therefore covers both kinds.
    if (o.relevance == DareFlexConfig::ABSOLUTE) {
      config_.mandatoryMask |= b;
      config_.absoluteMask |= b;
    } else if (o.relevance == DareFlexConfig::MANDATORY) {
      config_.mandatoryMask |= b;
    }
    if (o.additive) config_.additiveMask |= b;
    if (o.evaluation == DareFlexConfig::SECONDARY) config_.secondaryMask |= b;
    outputs_[static_cast<size_t>(i)].configure_field(o.bfid, o.weight);
    output_mask_ |= b;
    ++num_outputs_;
  }
  return num_outputs_;
}

// Has to follow `make_output_fields`: it also sizes the per-input arrays of each output, and with
// no outputs made yet that loop would do nothing.
int DareFlexEval::init_input_fields(int n) {
  inputs_ = std::make_unique<DareFlexInputField[]>(static_cast<size_t>(n > 0 ? n : 1));
  num_inputs_ = n > 0 ? n : 0;
  for (int o = 0; o < num_outputs_; ++o) outputs_[static_cast<size_t>(o)].init_input_arrays(n);
  return 0;
}

int DareFlexEval::configure_input_field(int i, TeraScanGraph* graph, int num_dare_fields,
                                        DareField** fields, unsigned int part_offset,
                                        DastOptions::Call mode, int session_index, bool amortized,
                                        AceReporter* rep) {
  if (i < 0 || i >= num_inputs_) return ACE_ERROR("input index", i, -1);
  // All ids are checked before the input is touched, so a failure leaves the input and the totals
  // as they were. A null field counts as id -1 and passes.
  for (int f = 0; f < num_dare_fields; ++f) {
    const int id = fields[f] ? fields[f]->get_base_field_id() : -1;
    if (id > kMaxFieldId) {
      const DastBaseFieldRecall* bf = fields[f]->get_base_field();
      out_of(rep)->ev_wprintf(
          "Input base field '%s' has the base field id %d; free form handles the ids 0 to %d only",
          bf ? bf->get_name() : "", id, kMaxFieldId);
      return ACE_ERROR("input base field id below 64", id, -1);
    }
  }
  DareFlexInputField& in = inputs_[static_cast<size_t>(i)];
  in.configure_field(graph, num_dare_fields, fields, part_offset, mode, session_index);
  // Read after `configure_field`, which gives the input its fields. Only the first base field of
  // an input can be marked, and an input without one is left out.
  if (amortized && in.get_first_base_field_id() >= 0)
    config_.amortizedMask |= DareFlexEvalConfig::bit(in.get_first_base_field_id());
  // A running total over the inputs: inputs of 2 and 3 parts give 5. Each input should be
  // configured once, since a second call would count its parts again.
  config_.numQueryParts += in.get_num_parts();
  return 0;
}

// Sets the session id on the first output with this base field and returns that output's index, or
// -1 when there is none. A later output with the same base field is not reached.
int DareFlexEval::configure_output_field(int base_field_id, int session_index) {
  for (int o = 0; o < num_outputs_; ++o) {
    if (outputs_[static_cast<size_t>(o)].get_base_field_id() == base_field_id) {
      outputs_[static_cast<size_t>(o)].set_session_id(session_index);
      return o;
    }
  }
  return -1;
}

// Joins the names with '|', a null name counting as empty so that positions are kept: "a", null,
// "b" becomes "a||b". The string lives in the result's arena and this object keeps only the
// pointer, so the result has to outlive its use here.
const char* DareFlexEval::set_query_string(TeraResult* result, const char* const* names, int n) {
  if (!result) return nullptr;
  std::string joined;
  for (int i = 0; i < n; ++i) {
    if (i) joined += '|';
    joined += names[i] ? names[i] : "";
  }
  char* s = result->arena.arena.attach(joined.c_str());
  result->query_string = s;
  query_string_ = s;
  return s;
}

// Links the configured inputs to the outputs and completes the config, so it comes after the
// configure calls and before `evaluate`. Without an input or an output it does nothing and still
// returns 0.
int DareFlexEval::initialize(AceReporter* rep) {
  if (num_inputs_ < 1 || num_outputs_ < 1) return 0;
  config_.initialize(num_inputs_);
  for (int i = 0; i < num_inputs_; ++i) {
    if (inputs_[static_cast<size_t>(i)].finalize(outputs_.get(), num_outputs_, rep) < 0)
      return ACE_ERROR("inputs[i].finalize(outputs, num_outputs, rep)", i, -1);
    inputs_[static_cast<size_t>(i)].set_query_part_lengths(config_.partLengths.data(),
                                                           config_.extraWeight);
  }
  // Leaving out a mandatory field costs its weight times 255, so a weight of 10 gives a penalty of
  // 2550. Absolute fields get one too, being in the mandatory mask. The size test keeps the write
  // inside the penalty array.
  for (int o = 0; o < num_outputs_; ++o) {
    const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
    const int f = out.get_base_field_id();
    if ((config_.mandatoryMask >> f & 1) && f < static_cast<int>(config_.missingPenalty.size()))
      config_.missingPenalty[static_cast<size_t>(f)] = out.get_weight() * 255;
  }
  ACE_TRACE(no_warnings, "DISABLE_MISSING_OUTPUT_FIELD_WARNINGS");
  if (!AceTracer::load(no_warnings)) {
    // The input counts are meaningful only now that every input has been finalized against the
    // outputs. An unlinked output gives a warning, not a failure.
    for (int o = 0; o < num_outputs_; ++o) {
      const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
      if (out.get_num_inputs() > 0) continue;
      const DastBaseFieldRecall* bf = base_ ? base_->get_field(out.get_base_field_id()) : nullptr;
      out_of(rep)->ev_wprintf(
          "Output Field '%s' is participating in FlexForm without having any input linked to it. "
          "Disable this warning by setting the trace 'DISABLE_MISSING_OUTPUT_FIELD_WARNINGS'",
          bf ? bf->get_name() : "");
    }
  }
  // Amortized queries are made once here, so that runs of several regions at once only read
  // the inputs.
  if (config_.amortizedMask) {
    // The mask is kept per field, not per input: an input that was not configured as amortized
    // still gets a query if its first base field was marked through another one. The total goes
    // into the score of each re-evaluated record.
    for (int i = 0; i < num_inputs_; ++i) {
      DareFlexInputField& in = inputs_[static_cast<size_t>(i)];
      const int f = in.get_first_base_field_id();
      if (f >= 0 && (config_.amortizedMask >> f & 1))
        config_.amortizedQueries += in.create_amortized_query();
    }
  }
  return 0;
}

// Takes caches indexed by output, skipping null entries and those beyond the outputs. It changes
// the output fields that `evaluate` reads, so it should not overlap with a run on the same object.
void DareFlexEval::merge_back_caches(DareFlexOutputCache* const* caches, int n) {
  for (int o = 0; o < n && o < num_outputs_; ++o)
    if (caches[o])
      outputs_[static_cast<size_t>(o)].merge_back_cache(caches[o], inputs_.get(), num_inputs_);
}

// Collects the fields that need a cache in a region run; `evaluate_intervals` adds them to its
// cache mask only when there is a region.
uint64_t DareFlexEval::get_reeval_fields_region() const {
  uint64_t mask = 0;
  for (int o = 0; o < num_outputs_; ++o)
    if (outputs_[static_cast<size_t>(o)].needs_reeval_region())
      mask |= DareFlexEvalConfig::bit(outputs_[static_cast<size_t>(o)].get_base_field_id());
  return mask;
}

// --- The run -----------------------------------------------------------------------------------

int DareFlexEval::create_iterators(DareFlexHeap** heaps, int parts, const uint32_t* part_offsets,
                                   DareFlexData* data, AceReporter* rep, AceAttach* arena) const {
  // Fills all part heaps with one creator. The steps build on each other: heaps first, then
  // duplicate ids and the context filter, then the iterators of each input, and the threshold
  // last, when all iterators exist.
  TimerScope scope("CREATE_ITERATORS");
  DareFlexIteratorCreator creator(data->config, data->currentRegion, heaps, parts, arena);
  creator.init_iterator_heaps(outputs_.get(), num_outputs_, base_);
  if (!(config_of_->flags & DareFlexConfig::USE_DUPLICATES))
    creator.calculate_dup_ids(inputs_.get(), num_inputs_);
  if (creator.add_context_filter(inputs_.get(), num_inputs_, part_offsets, base_, context_) < 0)
    return ACE_ERROR("creator.add_context_filter(...)", -1, -1);
  for (int i = 0; i < num_inputs_; ++i)
    creator.create_field_iterators(&inputs_[static_cast<size_t>(i)], output_mask_, rep);
  creator.compute_threshold();
  const int n = creator.get_num_iterators();
  time_analysis_print(0, kTimeMessage, "Created %d iterators", n);
  return n;
}

// Splits the records into parts, collects intervals for each part, merges them into the first
// interval heap and passes that to `evaluate_intervals`, which ends in the candidates. An empty
// query is a success without candidates; one with too many parts is reported and refused, not
// shortened.
int DareFlexEval::evaluate(DareFlexData* data, AceReporter* rep) const {
  TimerScope scope("FLEXFORM_EVALUATE");
  DareFlexEvalConfig* config = data->config;
  const int query_parts = config->numQueryParts;
  if (query_parts <= 0) return 0;
  if (query_parts > kMaxParts) {
    out_of(rep)->ev_wprintf(
        "ERROR! Query is too long. Can only handle %d query words. To search for hits in longer "
        "queries use FlexForm with FED",
        kMaxParts);
    return -1;
  }
  ACE_TRACE(no_collect_parallel, "NO_FLEX_COLLECT_PARALLELISATION");
  // The trace forces a single part; otherwise the configured number is raised to at least one,
  // because the code below relies on part 0 existing.
  const int parts = AceTracer::load(no_collect_parallel)
                        ? 1
                        : std::max(1, DastParallelResource::get_flexform_collect_parts());
  const uint32_t records =
      base_ ? base_->get_num_records() : static_cast<uint32_t>(std::max(config->numRecords, 0));
  const std::vector<uint32_t> offsets = record_ranges(base_, parts, records);

  // Declared before the heaps and so destroyed after them: whatever the creator takes from this
  // arena stays valid while a heap may still refer to it.
  AceAttach iterator_arena;
  std::vector<std::unique_ptr<DareFlexHeap>> heaps;
  std::vector<DareFlexHeap*> heap_ptrs;
  for (int p = 0; p < parts; ++p) {
    heaps.push_back(std::make_unique<DareFlexHeap>(config, offsets[static_cast<size_t>(p)]));
    if (heaps.back()->init(base_) < 0) return ACE_ERROR("iterator_heaps[part]->init(base)", -1, -1);
    heap_ptrs.push_back(heaps.back().get());
  }
  if (create_iterators(heap_ptrs.data(), parts, offsets.data(), data, rep, &iterator_arena) < 0)
    return ACE_ERROR(
        "create_iterators(iterator_heaps, num_collect_parts, part_offsets, flex_data, rep, &lat)",
        -1, -1);

  std::vector<std::unique_ptr<DareFlexIntervalHeap>> intervals;
  for (int p = 0; p < parts; ++p) {
    intervals.push_back(std::make_unique<DareFlexIntervalHeap>());
    intervals.back()->set_num_parts(query_parts);
  }
  // A single part is collected directly on the calling thread, without the cost of starting tasks.
  if (parts == 1) {
    if (heaps[0]->collect_intervals(intervals[0].get()) < 0)
      return ACE_ERROR("iterator_heaps[0]->collect_intervals(interval_heap)", -1, -1);
  } else {
    std::vector<int> rc;
    // Task p uses only heap p and interval heap p, so collecting needs no lock between parts.
    // Merging waits until every task has returned.
    const int all = dare_run_part_tasks(
        parts,
        [&](int p) {
          return heaps[static_cast<size_t>(p)]->collect_intervals(
              intervals[static_cast<size_t>(p)].get());
        },
        &rc);
    // Stands before the check of the return codes so that the release also happens when a part
    // failed.
    ace_release_thread_local_mem();
    if (all < 0) return ACE_ERROR("collect_rc[part].get()", -1, -1);
    // The other interval heaps stay alive until this function returns, so intervals merged from
    // them remain usable through the evaluation.
    for (int p = 1; p < parts; ++p) intervals[0]->merge(intervals[static_cast<size_t>(p)].get());
  }
  if (evaluate_intervals(data, intervals[0].get(), data->currentRegion, rep) < 0)
    return ACE_ERROR("evaluate_intervals(flex_data, interval_heap, flex_data->currentRegion, rep)",
                     -1, -1);
  // The heaps and the arena are freed on leaving the function, so this message marks the start of
  // that teardown in the timing output.
  time_analysis_print(0, kTimeMessage, "calling destructors");
  return 0;
}

// One re-evaluation part: its own heap and caches (the run's own for the first part).
struct DareFlexEval::ReevalPart {
  std::unique_ptr<DareFlexIntervalHeap> heap;
  std::vector<DareFlexOutputCache*> caches;  // by output; owned by the run for part 0
  // Holds the clones that `caches` points to in the parts after the first. Growing the vector
  // moves the owners, not the caches, so those pointers stay good until `owned` is cleared.
  std::vector<std::unique_ptr<DareFlexOutputCache>> owned;
  // Counts single records, while `passed` counts whole intervals taken over unchanged. A region
  // run adds to neither.
  int reevaluated = 0;
  int passed = 0;
};

// Brings the collected intervals to their final quality and creates the candidates from them. The
// parts take groups from the one input heap, put their output into heaps and caches of their own,
// and are merged into part 0 at the end.
int DareFlexEval::evaluate_intervals(DareFlexData* data, DareFlexIntervalHeap* heap,
                                     const DareFlexRegion* region, AceReporter* rep) const {
  TimerScope scope("EVALUATE_INTERVALS");
  const DareFlexEvalConfig* config = data->config;
  // With no region, no field to re-evaluate and no amortized query, the collected qualities are
  // final and the caches and tasks can be skipped.
  if (!region && config->reevalMask == 0 && config->amortizedMask == 0)
    return create_flex_cands(data, heap);
  const int parts = std::max(1, DastParallelResource::get_flexform_eval_parts());
  uint64_t cache_mask = config->secondaryPotentialMask | config->amortizedMask;
  if (region) cache_mask |= get_reeval_fields_region();
  time_analysis_print(0, kTimeMessage, "Creating caches for reeval mask %#016llx",
                      static_cast<unsigned long long>(cache_mask));
  data->init_dyn_caches(num_outputs_);
  std::vector<ReevalPart> part(static_cast<size_t>(parts));
  for (int p = 0; p < parts; ++p) {
    part[static_cast<size_t>(p)].heap = std::make_unique<DareFlexIntervalHeap>();
    part[static_cast<size_t>(p)].heap->set_num_parts(heap->num_parts());
    part[static_cast<size_t>(p)].caches.assign(static_cast<size_t>(num_outputs_), nullptr);
  }
  for (int o = 0; o < num_outputs_; ++o) {
    // An output may get no cache; the entry is then null in every part, and later code has to test
    // for that. Part 0 works on the run's own cache and each further part on a clone, so that
    // lookups in parallel do not share one.
    DareFlexOutputCache* c =
        outputs_[static_cast<size_t>(o)].create_dyn_cache(cache_mask, config_.numQueryParts);
    data->caches[static_cast<size_t>(o)] = c;
    part[0].caches[static_cast<size_t>(o)] = c;
    for (int p = 1; p < parts && c; ++p) {
      part[static_cast<size_t>(p)].owned.emplace_back(c->clone());
      part[static_cast<size_t>(p)].caches[static_cast<size_t>(o)] =
          part[static_cast<size_t>(p)].owned.back().get();
    }
  }
  time_analysis_print(0, kTimeMessage, "Starting reevaluation parts");
  std::vector<int> rc;
  const int all = dare_run_part_tasks(
      parts,
      [&](int p) {
        ReevalPart* mine = &part[static_cast<size_t>(p)];
        // All parts draw from the same heap until it is empty, which balances the load but
        // requires `get_best` to cope with simultaneous calls and give each group to one part
        // only.
        for (DareFlexInterval* group = heap->get_best(); group; group = heap->get_best()) {
          for (DareFlexInterval* it = group; it;) {
            // Read before the interval is handled, because adding it to another heap may relink
            // `next` and lose the rest of the group.
            DareFlexInterval* next = it->next;
            if (region) {
              if (reevaluate_interval_region(mine, it, config) < 0) return -1;
            } else if (it->potential != 0 || it->pending_amortized ||
                       (config->mandatoryMask & ~it->fields_mask)) {
              // Reached when the interval's quality is still open or a mandatory field is missing:
              // with mandatory bits 0110 and hit bits 0010, bit 0100 remains and the lookup may
              // still supply that field.
              const int n = reevaluate_interval(mine, it, config);
              if (n < 0) return -1;
              mine->reevaluated += n;
            } else {
              if (mine->heap->add_interval(it) < 0) return -1;
              ++mine->passed;
            }
            it = next;
          }
        }
        return 0;
      },
      &rc);
  if (all < 0) return ACE_ERROR("eval_rc[t].get()", -1, -1);
  time_analysis_print(0, kTimeMessage, "Merging parts");
  int reevaluated = part[0].reevaluated, passed = part[0].passed;
  for (int p = 1; p < parts; ++p) {
    ReevalPart& other = part[static_cast<size_t>(p)];
    part[0].heap->merge(other.heap.get());
    // Part 0's caches are the ones in `data->caches`, so this makes the lookups of all parts
    // available to the candidate strings. The clones are freed right after, and their pointers
    // must not be used again.
    for (int o = 0; o < num_outputs_; ++o)
      if (part[0].caches[static_cast<size_t>(o)] && other.caches[static_cast<size_t>(o)])
        part[0].caches[static_cast<size_t>(o)]->merge(other.caches[static_cast<size_t>(o)]);
    other.owned.clear();
    reevaluated += other.reevaluated;
    passed += other.passed;
  }
  ace_release_thread_local_mem();
  time_analysis_print(0, kTimeMessage, "Added %d intervals and reevaluated %d intervals",
                      reevaluated + passed, reevaluated);
  time_analysis_print(0, kTimeMessage, "Reeval fields mask is %#016llx",
                      static_cast<unsigned long long>(config->reevalMask));
  return create_flex_cands(data, part[0].heap.get());
}

// Breaks the interval into single records, completes each from the caches and adds those that pass
// to the part's heap. Returns the number of records that passed the filters, including any dropped
// for low quality, or a negative value on failure.
int DareFlexEval::reevaluate_interval(ReevalPart* part, DareFlexInterval* interval,
                                      const DareFlexEvalConfig* config) const {
  // Both bounds are copied first because `interval_to_record` gets the interval itself and may
  // change it: a loop that reread them could lose records.
  const uint32_t from = interval->first_record, to = interval->end_record;
  const int parts = part->heap->num_parts();
  int count = 0;
  for (uint32_t r = from; r < to; ++r) {
    DareFlexInterval* rec = part->heap->interval_to_record(r, interval);
    if (!rec) return ACE_ERROR("part_heap->interval_to_record(record, interval)", -1, -1);
    if (rec->potential != 0) {
      for (int o = 0; o < num_outputs_; ++o) {
        const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
        const int f = out.get_base_field_id();
        if (!(config->reevalMask >> f & 1)) continue;
        const bool additive = config->additiveMask >> f & 1;
        // An additive field is looked up even when it is already hit, since a further hit can add
        // to it. Any other field is looked up only while it is missing.
        if (additive || !rec->field_is_hit(f))
          out.cache_lookup(rec, additive ? 1 : 0, part->caches[static_cast<size_t>(o)]);
      }
    }
    if (rec->pending_amortized) {
      for (int i = 0; i < num_inputs_; ++i) {
        const DareFlexInputField& in = inputs_[static_cast<size_t>(i)];
        if (!in.get_amortized_query()) continue;
        const int f = in.get_first_base_field_id();
        // Finds the cache belonging to this input's field: the output must have the same base
        // field and a cache, and one of its inputs must be the very same field object. Without a
        // match the pointer stays null and the hit is amortized without a cache.
        DastDynFlexCache* dyn = nullptr;
        for (int o = 0; o < num_outputs_ && !dyn; ++o) {
          const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
          DareFlexOutputCache* c = part->caches[static_cast<size_t>(o)];
          if (out.get_base_field_id() != f || !c) continue;
          for (int j = 0; j < out.get_num_inputs(); ++j)
            if (out.get_input(j) == in.get_dare_field(f)) dyn = c->get_dyn_cache(j);
        }
        in.amortize_hit(rec, parts, dyn, config);
      }
    }
    // Tested after the lookups, as they can add the field that a filter asks for. Then the order
    // matters: leftover potentials go out and penalties come in before the score is calculated, or
    // it would rest on provisional values. A record that fails the filters is dropped.
    if (config->check_filters(rec->fields_mask)) {
      rec->remove_potentials(parts, config->partLengths.data(), config->potentials.data());
      rec->add_missing_field_penalties(config->missingPenalty.data(), config->numFields,
                                       config->reevalMask, config->absoluteMask, base_);
      rec->calculate_score(config->qualityFunc, config->amortizedQueries);
      // A record below the minimum is not added but still counts as re-evaluated.
      if (rec->quality >= config->minValue && part->heap->add_interval(rec) < 0) return -1;
      ++count;
    }
  }
  return count;
}

// Rates every record of the interval from scratch against the region, using the record's own base
// ids instead of the hits found during collection. Unlike `reevaluate_interval` it applies no
// minimum quality.
int DareFlexEval::reevaluate_interval_region(ReevalPart* part, DareFlexInterval* interval,
                                             const DareFlexEvalConfig* config) const {
  const uint32_t from = interval->first_record, to = interval->end_record;
  for (uint32_t r = from; r < to; ++r) {
    // Starts from an empty interval for the record, so nothing collected earlier leaks into the
    // region's score.
    DareFlexInterval* rec = part->heap->clean_interval(r);
    if (!rec) return ACE_ERROR("part_heap->clean_interval(record)", -1, -1);
    for (int o = 0; o < num_outputs_; ++o) {
      const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
      if (out.get_num_inputs() <= 0) continue;
      // The first linked input supplies the base field for the whole output; an output without
      // inputs or without a base field adds nothing to the record.
      const DareField* first = out.get_input(0);
      const DastBaseFieldRecall* field = first ? first->get_field() : nullptr;
      if (!field) continue;
      // Made anew for each output and record, so the memory used does not grow with the length of
      // the interval.
      AceAttach scratch;
      uint32_t buffer[DareField::kMaxEntries];
      const uint32_t* ids = nullptr;
      int n = field->get_base_ids(r, &ids, &scratch, buffer, DareField::kMaxEntries, nullptr,
                                  nullptr, false);
      // The buffer holds kMaxEntries ids, so the count is capped to keep the lookup from reading
      // past it. Zero or a negative count skips the lookup.
      n = std::min(n, DareField::kMaxEntries);
      if (n > 0) out.cache_lookup_region(ids, n, rec, part->caches[static_cast<size_t>(o)]);
    }
    if (config->check_filters(rec->fields_mask)) {
      rec->add_missing_field_penalties_region(config->missingPenalty.data(), config->numFields,
                                              config->absoluteMask, base_);
      rec->calculate_score(config->qualityFunc, config->amortizedQueries);
      if (part->heap->add_interval(rec) < 0) return -1;
    }
  }
  return 0;
}

// --- Candidates --------------------------------------------------------------------------------

void DareFlexEval::print_verbose_output(DareFlexData* data, DareFlexIntervalHeap* heap) const {
  AceReporter* rep = AceReporter::use_default();
  rep->ev_iprintf("Suggestion Calculation Overview (control field result)\n");
  AceAttach scratch;
  const int fields = std::min(config_.numFields, 64);
  // Names, like the part texts below, default to empty strings, so the printing code gets no null
  // pointer for an unknown field or an uncovered part.
  std::vector<const char*> names(static_cast<size_t>(std::max(fields, 1)), "");
  for (int f = 0; f < fields; ++f) {
    const DastBaseFieldRecall* bf = base_ ? base_->get_field(f) : nullptr;
    if (bf && bf->get_name()) names[static_cast<size_t>(f)] = bf->get_name();
  }
  std::vector<const char*> texts(kMaxParts, "");
  for (int i = 0; i < num_inputs_; ++i) {
    const DareFlexInputField& in = inputs_[static_cast<size_t>(i)];
    const TeraScanGraph* g = in.get_scan_graph();
    for (int k = 0; g && k < in.get_num_parts(); ++k) {
      // Query positions are made relative to the region: part 1 of an input that begins at 5 lands
      // at 2 when the region starts at 4. Parts outside the table are skipped.
      const int at =
          in.get_first_part() + k - (data->currentRegion ? data->currentRegion->from : 0);
      if (at < 0 || at >= kMaxParts) continue;
      const char* t = g->get_orig_query_part(k, k + 1, &scratch);
      texts[static_cast<size_t>(at)] = t ? t : "";
    }
  }
  heap->verbose_output(rep, data->config, fields, names.data(), texts.data(),
                       static_cast<TeraEval::Model>(config_of_->evalModel));
}

// Maps each part of the region to its input and session, and each base field to its output's
// session; -1 marks what has none.
void DareFlexEval::get_session_id_arrays(const DareFlexData* data, std::vector<int>* part_sessions,
                                         std::vector<int>* part_inputs,
                                         std::vector<int>* field_sessions) const {
  const int first = data->currentRegion ? data->currentRegion->from : 0;
  const int parts = data->config->numQueryParts;
  part_sessions->assign(static_cast<size_t>(std::max(parts, 0)), -1);
  part_inputs->assign(static_cast<size_t>(std::max(parts, 0)), -1);
  // The last input that starts at or before the part wins, so the inputs must be in ascending
  // order of their first part. With inputs starting at 0 and 2 and a region from 1, region part 0
  // belongs to input 0 and part 1 to input 1.
  for (int p = 0; p < parts; ++p)
    for (int i = 0; i < num_inputs_; ++i)
      if (inputs_[static_cast<size_t>(i)].get_first_part() <= p + first) {
        (*part_sessions)[static_cast<size_t>(p)] =
            inputs_[static_cast<size_t>(i)].get_session_field();
        (*part_inputs)[static_cast<size_t>(p)] = i;
      }
  field_sessions->assign(64, -1);
  for (int o = 0; o < num_outputs_; ++o) {
    const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
    (*field_sessions)[static_cast<size_t>(out.get_base_field_id())] = out.get_session_id();
  }
}

// Appends "|session|words" to the value for each run of query parts assigned to the field. Parts 0
// and 1 of an input with session 4 and the words "main st" turn "Main St" into "Main St|4|main
// st". Without an assigned part the value comes back unchanged.
std::string DareFlexEval::add_field_tag(const DareFlexData* data, const DareFlexInterval* interval,
                                        const std::string& value,
                                        const std::vector<int>& part_sessions,
                                        const std::vector<int>& part_inputs, int field) const {
  uint64_t mask = 0;
  const int parts = static_cast<int>(part_inputs.size());
  if (interval->get_parts_for_field(&mask, parts, field) <= 0) return value;
  const int first = data->currentRegion ? data->currentRegion->from : 0;
  int p = 0;
  while (p < parts && !(mask >> p & 1)) ++p;
  std::string out = value;
  AceAttach scratch;
  // Runs of assigned parts of one input, up to the first part not assigned.
  while (p < parts && (mask >> p & 1)) {
    const int input = part_inputs[static_cast<size_t>(p)];
    int end = p + 1;
    // A run ends at an unassigned part or where the next input begins, since each input has its
    // own session. After an unassigned part the outer loop ends too: with the part mask 1011,
    // parts 0 and 1 are tagged and part 3 is not.
    while (end < parts && (mask >> end & 1) && part_inputs[static_cast<size_t>(end)] == input)
      ++end;
    // The mask counts parts from the region's start while the inputs count from the start of the
    // query, hence the added offset.
    const char* words = input >= 0 ? inputs_[static_cast<size_t>(input)].get_query_word(
                                         p + first, end + first, &scratch)
                                   : nullptr;
    std::string w = words ? words : "";
    while (!w.empty() && w.back() == ' ') w.pop_back();  // the blank before the next part
    out += '|';
    out += std::to_string(part_sessions[static_cast<size_t>(p)]);
    out += '|';
    out += w;
    p = end;
  }
  return out;
}

// Takes the groups from the heap best first and joins records with the same output string within a
// group into one candidate. In collection mode the strings are skipped and
// `create_flex_collection_cands` takes over.
int DareFlexEval::create_flex_cands(DareFlexData* data, DareFlexIntervalHeap* heap) const {
  TimerScope scope("CREATE_FLEX_CANDS");
  const DareFlexEvalConfig* config = data->config;
  if (config->verboseRecord) print_verbose_output(data, heap);
  ACE_TRACE(swap_verbose, "FLEXFORM_FIELD_SWAP_VERBOSE");
  ACE_TRACE(swap_tags, "FLEXFORM_FIELD_SWAP");
  std::vector<int> part_sessions, part_inputs, field_sessions;
  // The session arrays are built only when one of the two swap traces needs them; otherwise they
  // stay empty and must not be indexed.
  const bool tags = AceTracer::load(swap_tags) != 0;
  if (tags || AceTracer::load(swap_verbose))
    get_session_id_arrays(data, &part_sessions, &part_inputs, &field_sessions);
  if (AceTracer::load(swap_verbose)) {
    AceReporter* rep = AceReporter::use_default();
    const int swaps = heap->print_field_swaps(rep, part_sessions.data(), field_sessions.data(),
                                              static_cast<int>(part_sessions.size()));
    if (swaps > 0) rep->ev_iprintf("Found a total of %d field swaps", swaps);
  }
  if (collection_mode_) return create_flex_collection_cands(data, heap);
  TeraResult* result = data->result;
  // Counts distinct strings, but is tested only between groups, so a group once begun is finished:
  // with a budget of 2, a first group with 5 strings still yields 5 candidates.
  int budget = result->num_cands;
  int cands = 0, infos = 0;
  AceAttach scratch;
  while (budget > 0) {
    DareFlexInterval* group = heap->get_best();
    if (!group) break;
    const int score = group->quality;
    // Later groups are no better, so the first refused score ends the loop.
    if (!result->accept(score)) break;
    // Made anew per group, so the same string at two qualities gives two candidates. The map also
    // passes on a group's candidates in string order, independent of the order of the intervals.
    std::map<std::string, DareFlexInfoList> lists;
    for (DareFlexInterval* it = group; it; it = it->next) {
      if (!config->check_filters(it->fields_mask)) continue;
      std::string s;
      for (int o = 0; o < num_outputs_; ++o) {
        // The separator is written even if the field is not hit, which keeps each output at its
        // fixed position in the string.
        if (o) s += separator_;
        const DareFlexOutputField& out = outputs_[static_cast<size_t>(o)];
        if (!it->field_is_hit(out.get_base_field_id())) continue;
        // The cache list is empty when `evaluate_intervals` took its shortcut, hence the bound
        // check.
        DareFlexOutputCache* c =
            o < data->num_caches() ? data->caches[static_cast<size_t>(o)] : nullptr;
        // The interval's first record supplies the text for all its records.
        const char* v = out.get_field_rep(c, it->first_record, &scratch, config->primaryMask);
        const std::string shown = v && *v ? v : kBlank;
        s += tags ? add_field_tag(data, it, shown, part_sessions, part_inputs,
                                  out.get_base_field_id())
                  : shown;
      }
      auto found = lists.find(s);
      if (found == lists.end()) {
        found =
            lists.emplace(s, DareFlexInfoList(static_cast<int>(it->end_record - it->first_record)))
                .first;
        --budget;
        ++cands;
      }
      for (uint32_t r = it->first_record; r < it->end_record; ++r) found->second.add_info(r);
    }
    // Candidates are added only after the whole group has been read, because several intervals can
    // contribute records to one string.
    for (auto& [s, list] : lists)
      infos += DareFlexInfoList::add_candidate(result, s.c_str(), &list, score);
  }
  time_analysis_print(0, kTimeMessage, "Generated %i candidates with %i infos", cands, infos);
  return 0;
}

// Makes one candidate per quality group, with the quality in decimal as its string. Intervals 3 to
// 5 and 9 to 10, ends excluded, at quality 2550 give the ids 3, 4, 9 under "2550". The budget
// therefore counts groups here, not strings.
int DareFlexEval::create_flex_collection_cands(DareFlexData* data,
                                               DareFlexIntervalHeap* heap) const {
  TimerScope scope("CREATE_FLEX_COLLECTION_CANDS");
  TeraResult* result = data->result;
  int budget = result->num_cands;
  int cands = 0, infos = 0;
  while (budget > 0) {
    DareFlexInterval* group = heap->get_best();
    if (!group) break;
    const int score = group->quality;
    if (!result->accept(score)) break;
    std::vector<uint32_t> ids;
    for (DareFlexInterval* it = group; it; it = it->next)
      for (uint32_t r = it->first_record; r < it->end_record; ++r) ids.push_back(r);
    // The group's intervals come in no order that the code relies on; sorting gives the candidate
    // ascending ids, as `add_candidate` does.
    std::sort(ids.begin(), ids.end());
    AceAttach* arena = &result->arena.arena;
    const int n = static_cast<int>(ids.size());
    // Asks for at least one element, so an empty group does not lead to a request for zero. The
    // copy is needed because `ids` ends with this round while the candidate lives on in the
    // result.
    uint32_t* kept = arena->alloc_array<uint32_t>(n > 0 ? n : 1);
    std::copy(ids.begin(), ids.end(), kept);
    result->add(score, new TeraCand(n, kept, arena->attach(std::to_string(score).c_str())));
    --budget;
    ++cands;
    infos += n;
  }
  time_analysis_print(0, kTimeMessage, "Generated %i candidates with %i infos", cands, infos);
  return 0;
}
