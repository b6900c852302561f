#pragma once
// Turns what the input fields of a free-form evaluation found into the record streams of its
// collection heaps (dare_flex_heap.h), once per evaluation (or region) before the sweep:
//
//   DareFlexIteratorCreator creator(config, region, heaps, number_of_heaps, &iterator_arena);
//   creator.init_iterator_heaps(outputs, number_of_outputs, base);  // mandatory fields
//   if (!(flags & DareFlexConfig::USE_DUPLICATES)) creator.calculate_dup_ids(inputs, n);
//   creator.add_context_filter(inputs, n, part_offsets, base, context);
//   for (each input) creator.create_field_iterators(input, output_mask, rep);
//   creator.compute_threshold();
//
// Every candidate of positive confidence on an edge becomes a `DareFlexIterator` worth
// confidence x weight, given to every active heap (a clone from the heap's lower bound for
// all but the first). Candidates too frequent to list become potentials of the configuration;
// skip words (always-hits candidates) raise per-part base values whose sum is the collection
// threshold; the candidates of one phrase hit at several places of the query become one
// iterator per stretch of parts they cover; a candidate seen at two places or more gets a
// duplicate id, so that its iterators share one slot per heap and it counts once per record.
// The context filters (`add_context_filter`) restrict each heap to the records that pass the
// session context and the configuration's filter fields.
//
// Query parts are numbered from the region's first part (0 without a region).
// Keys of candidates (duplicates, phrases) hold the whole candidate text and field id.
// Candidate lists are read in place: iterators walk the candidates' ids through the fields'
// info lists, which, like every array an iterator or filter reads, live in the iterator arena
// (the caller's; it must outlive the heaps).

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"

class AceReporter;
class DareField;
class DareFlexEvalConfig;
class DareFlexHeap;
class DareFlexInputField;
class DareFlexIterator;
class DareFlexIteratorCreator;
class DareFlexOutputField;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastInfoIterator;
class TeraCand;
class TeraInfoListHeap;
class TeraResult;
class TeraScanGraph;
struct DareFlexRegion;
struct DastInfoList;

// The places at which one phrase candidate of one field hit the query.
// Nothing throws but allocation; failures come back by value.
class DareFlexMultiWordHit {
 public:
  struct MultiHit {
    ~MultiHit() { delete next; }
    MultiHit* next = nullptr;
    int first;
    int end;
    int confidence;
  };

  DareFlexMultiWordHit(int first, int end, int confidence, int weight, unsigned dup_id,
                       const DareField* field, const TeraCand* cand);
  DareFlexMultiWordHit(const DareFlexMultiWordHit&) = delete;
  DareFlexMultiWordHit& operator=(const DareFlexMultiWordHit&) = delete;

  // A position at the front of the list.
  void add_hit_positions(int first, int end, int confidence);
  // One iterator per run of covered parts, each given to the heaps with the phrase's
  // duplicate id; the sum over the runs of (heaps given + 1).
  int create_multi_iterators(DareFlexIteratorCreator* creator, const TeraScanGraph* graph,
                             int region_first, unsigned input_first, AceAttach* arena,
                             const DareFlexEvalConfig* config, AceReporter* rep) const;
  // The iterator of the parts [first, end), `sums` and `largest` indexed from `first`: the
  // field weight times the confidence averaged over the parts, weighted by their sums, spread
  // over the parts in proportion to the sums. Null after an error line.
  [[nodiscard]] DareFlexIterator* add_multiword_iterator(int first, int end, const int* sums,
                                                         const int* largest, AceAttach* arena,
                                                         const DareFlexEvalConfig* config,
                                                         AceReporter* rep) const;

  const MultiHit* positions() const { return positions_.get(); }
  int weight() const { return weight_; }
  unsigned dup_id() const { return dup_id_; }
  const TeraCand* cand() const { return cand_; }

 private:
  std::unique_ptr<MultiHit> positions_;
  int weight_;
  unsigned dup_id_;
  const DareField* field_;
  const TeraCand* cand_;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexIteratorCreator {
 public:
  static constexpr uint32_t kDisabled = 0xFFFFFFFFu;
  static constexpr int kMaxParts = 64;
  // The candidate flag that marks a secondary candidate.
  static constexpr uint16_t kSecondaryCand = 0x4;

  DareFlexIteratorCreator(DareFlexEvalConfig* config, const DareFlexRegion* region,
                          DareFlexHeap** heaps, int number_of_heaps, AceAttach* iterator_arena);
  ~DareFlexIteratorCreator();
  DareFlexIteratorCreator(const DareFlexIteratorCreator&) = delete;
  DareFlexIteratorCreator& operator=(const DareFlexIteratorCreator&) = delete;

  // Iterators over the records in which a mandatory (not absolute, not basic) output field is
  // empty, so that no missing-field penalty is counted there; a field empty too often is left
  // to re-evaluation instead. 0.
  int init_iterator_heaps(const DareFlexOutputField* outputs, int number_of_outputs,
                          const DastBaseRecall* base);
  // Numbers the candidates seen at least twice over all inputs (1, 2, ... in the order of
  // their second sighting) and gives every heap a slot array; the number of ids.
  int calculate_dup_ids(const DareFlexInputField* inputs, int number_of_inputs);
  // 0 for an always-hits candidate or without duplicate ids, -1 for an unknown key, 0 for a
  // key seen once, else its id.
  [[nodiscard]] int get_dup_id(const TeraCand* cand, int field);
  // The key of a candidate: field id, blank, text up to its first "|", "1" or "0" for flags.
  static std::string dup_key(const TeraCand* cand, int field);
  // The key of a phrase: text up to its first "|", then "_field_flags_first info".
  static std::string phrase_key(const TeraCand* cand, int field);

  // Every iterator of one input; the sum of the info counts of the candidates made into
  // edge iterators.
  int create_field_iterators(const DareFlexInputField* input, uint64_t output_mask,
                             AceReporter* rep);
  // The iterators of one edge over [first, first + n); the sum of the absolute info counts.
  int create_edge_iterators(const TeraResult* result, int first, int number_of_parts, int field,
                            int weight, const DareField* dare_field, int amortized,
                            AceReporter* rep);
  // Collects the candidates of a phrase edge for `unify_multiword_hits`. 0.
  int add_multiword_hit(const TeraResult* result, int first, int number_of_parts, int field,
                        int weight, const DareField* dare_field, AceReporter* rep);
  // The collected phrases into iterators, in key order; the sum of their counts.
  int unify_multiword_hits(const TeraScanGraph* graph, int region_first, unsigned input_first,
                           AceReporter* rep);
  // Gives `it` to every active heap: the first takes it, the others clones from their lower
  // bound, each with its own duplicate slot when dup_id is above 0. The number of heaps that
  // took it; an iterator no heap took is deleted.
  int add_iterator(DareFlexIterator* it, int dup_id);
  // The configuration's threshold: the sum of the base values.
  void compute_threshold();
  int get_num_iterators() const;

  // --- Context filters (dare_flex_filter.cpp) ------------------------------------------------
  // Gives every heap the records it may collect: the session context (null or unrestricted:
  // none) and the filter fields' candidates, cut to the heap's part of the records
  // [part_offsets[i], part_offsets[i + 1]); a heap whose part nothing passes is disabled.
  // A filter field passes the records of its candidates of positive confidence (all records
  // for a frequent or skip-word candidate, or when its lists outnumber the context length by
  // more than the factor FLEX_FILTER_CONTEXT_FACTOR, 10 by default, and it is not worth
  // iterating). Without any filter and with several heaps each heap gets its part range. 0; -1
  // after an error line for several heaps without part offsets.
  [[nodiscard]] int add_context_filter(const DareFlexInputField* inputs, int number_of_inputs,
                                       const uint32_t* part_offsets, const DastBaseRecall* base,
                                       const DastInfoList* context);
  // The combined filter over the field iterators (64, by base field id; null for none) and
  // the context; null when there is nothing to filter. Owned by the caller.
  [[nodiscard]] DastInfoIterator* create_filter_iterator(const DastBaseRecall* base,
                                                         DastInfoIterator* const* field_iterators,
                                                         const DastInfoList* context);
  // The union of the field iterators of the fields below n in mask; null for an empty mask.
  [[nodiscard]] DastInfoIterator* create_or_filter(DastInfoIterator* const* field_iterators,
                                                   int number_of_fields, uint64_t mask);

  // Whether the candidate's records (through the field's info list, or the candidate's own
  // ids without a field) hold `record`.
  static bool candidate_contains_record(uint32_t record, const TeraCand* cand,
                                        const DastBaseFieldRecall* field);

  int base_value(int part) const { return part >= 0 && part < kMaxParts ? base_values_[part] : 0; }
  int num_dup_ids() const { return num_dup_ids_; }
  // Heap h's duplicate slot array (num_dup_ids entries), null without.
  [[nodiscard]] uint32_t* dup_array(int h) const;

 private:
  // The heap's bound is set to kDisabled through an empty filter.
  void disable_heap(int h);
  // One field's merged candidate records as an iterator; see the source.
  [[nodiscard]] DastInfoIterator* create_field_filter(int field, const DastBaseRecall* base,
                                                      TeraInfoListHeap* lists,
                                                      int64_t context_length, int factor);

  AceAttach arena_;
  DareFlexHeap** heaps_;
  std::unique_ptr<uint32_t*[]> dup_arrays_;
  int num_heaps_;
  DareFlexEvalConfig* config_;
  const DareFlexRegion* region_;
  std::unique_ptr<StrAvlTree<int>> dup_ids_;
  int num_dup_ids_ = 0;
  int base_values_[kMaxParts] = {};
  std::unique_ptr<StrAvlTree<DareFlexMultiWordHit*>> multi_hits_;
  AceAttach* iterator_arena_;
  std::string key_;  // reused for every key built
};
