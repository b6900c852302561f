#pragma once
// One output of a free-form evaluation: a base field that is scored and shown, with its
// weight and the `DareField`s through which the inputs reach it (one per input that searched
// the field, with that input's first query part). The output answers re-evaluation's
// questions about one record: which of its entries in the field were hit and how well (cache
// lookups that update a `DareFlexInterval`), and the field's text for a candidate.
//
// `DareFlexOutputCache` holds, for one output and one re-evaluation thread, a dynamic flex
// cache per linked input (same index), in which re-evaluation keeps the qualities it computes:
//
//   DareFlexOutputCache* first = out.create_dyn_cache(reeval_mask, parts);
//   DareFlexOutputCache* mine = first->clone();        // one per further thread
//   out.cache_lookup(interval, additive, mine);        // in that thread
//   first->merge(mine);  delete mine;                  // after the threads end
//   out.merge_back_cache(first, inputs, number_of_inputs);
//
// Threads: the lookups read the output, its fields and their flex caches only and write the
// cache they are given, so threads with their own caches look up at once. Setup and
// `merge_back_cache` need the output to themselves.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"

class AceReporter;
class DareField;
class DareFlexInputField;
class DareFlexInterval;
class DastBaseFieldRecall;
class DastBaseFieldRecall;
class DastDynFlexCache;

// Nothing throws but allocation; failures come back by value.
class DareFlexOutputCache {
 public:
  // `count` dynamic caches over `number_of_base_ids` ids and `number_of_parts` query parts.
  DareFlexOutputCache(int count, uint32_t number_of_base_ids, int number_of_parts);
  ~DareFlexOutputCache();
  DareFlexOutputCache(const DareFlexOutputCache&) = delete;
  DareFlexOutputCache& operator=(const DareFlexOutputCache&) = delete;

  // The same ids and graph nodes, nothing cached; owned by the caller.
  DareFlexOutputCache* clone() const;
  // Null outside [0, count).
  [[nodiscard]] DastDynFlexCache* get_dyn_cache(int i) const;
  // The highest quality cached for `base_id` in cache i; -1 for none.
  [[nodiscard]] int get_quality(uint32_t base_id, int i) const;
  // Every cache takes the hits and the re-evaluation edges of `other`'s cache of the same
  // index; `other` ends empty.
  void merge(DareFlexOutputCache* other);
  int count() const { return static_cast<int>(caches_.size()); }

 private:
  DareFlexOutputCache() = default;
  std::vector<std::unique_ptr<DastDynFlexCache>> caches_;
};

// Nothing throws but allocation; failures come back by value.
class DareFlexOutputField {
 public:
  DareFlexOutputField() = default;
  DareFlexOutputField(const DareFlexOutputField&) = delete;
  DareFlexOutputField& operator=(const DareFlexOutputField&) = delete;

  // Room for `capacity` inputs (the evaluation's number of input fields). 0.
  int init_input_arrays(int capacity);
  // Base field and weight; the input list emptied. 0.
  int configure_field(int base_field, int weight);
  void set_session_id(int session_field) { session_field_ = session_field; }
  // Appends an input: 0; a field already listed with that first part is kept once (0); -1
  // with a message before `configure_field` or when the list is full.
  [[nodiscard]] int set_input(int first_part, DareField* field, AceReporter* rep = nullptr);

  // The base field of the first input; null without inputs.
  [[nodiscard]] DastBaseFieldRecall* get_first_base_field() const;
  // Whether the flex cache of any input holds a cached query.
  bool needs_reeval_region() const;
  // A cache per input over the first input's base ids; null without inputs or when the base
  // field is not in `reeval_mask`. Owned by the caller.
  [[nodiscard]] DareFlexOutputCache* create_dyn_cache(uint64_t reeval_mask,
                                                      int number_of_parts) const;
  // After re-evaluation: every input's dynamic cache into its field's flex cache, and the
  // candidates found into the graphs of `inputs` (the evaluation's inputs, whose stretches of
  // query parts follow each other): the edges of node k go to the input holding part k, at
  // its local position. 0.
  int merge_back_cache(DareFlexOutputCache* cache, DareFlexInputField* inputs,
                       int number_of_inputs);

  // The best reshaped quality of `base_id` over the inputs' flex caches and `cache`; 0 when
  // the field is in `show_mask`; -1 for none.
  [[nodiscard]] int get_alias_qual(DareFlexOutputCache* cache, uint32_t base_id,
                                   uint64_t show_mask) const;
  // The re-evaluation of the interval's first record: with `all_hits` every entry's hit is
  // applied to the interval and -1 returned, else only the best one, whose weight x quality
  // is returned (-1 for none; also without entries). 0 without inputs.
  int cache_lookup(DareFlexInterval* interval, int all_hits, DareFlexOutputCache* cache) const;
  // The best weight x quality of the given ids applied as a region hit; -1 for none.
  int cache_lookup_region(const uint32_t* base_ids, int count, DareFlexInterval* interval,
                          DareFlexOutputCache* cache) const;
  // Of `count` aliases (offset + aliases[2 i]) the one with the highest `get_alias_qual`,
  // the earliest of equal ones; -1 when there is none.
  [[nodiscard]] int64_t get_best_alias(DareFlexOutputCache* cache, const uint32_t* aliases,
                                       int count, uint32_t offset, uint64_t show_mask) const;
  // The entry's text, that of its best global alias for an alias candidate; in `arena`.
  [[nodiscard]] const char* get_string_by_base_id(DareFlexOutputCache* cache, uint32_t base_id,
                                                  const DastBaseFieldRecall* field,
                                                  AceAttach* arena, uint64_t show_mask) const;
  // The texts of the record's entries that count (`get_alias_qual` at least 0), joined with
  // "|" in `arena`; "" without inputs or entries; null after an error line when the entries
  // cannot be read.
  [[nodiscard]] const char* get_field_rep(DareFlexOutputCache* cache, uint32_t record,
                                          AceAttach* arena, uint64_t show_mask) const;

  int get_base_field_id() const { return base_field_; }
  int get_weight() const { return weight_; }
  int get_session_id() const { return session_field_; }
  int get_num_inputs() const { return num_inputs_; }
  int get_capacity() const { return capacity_; }
  DareField* get_input(int i) const { return i >= 0 && i < num_inputs_ ? inputs_[i] : nullptr; }
  int get_input_first_part(int i) const {
    return i >= 0 && i < num_inputs_ ? input_first_parts_[i] : -1;
  }

 private:
  // The base ids of `record` in the first input's field (at most 256): their number, or -1.
  [[nodiscard]] int read_base_ids(uint32_t record, const uint32_t** ids, uint32_t* buffer,
                                  AceAttach* arena) const;

  AceAttach arena_;
  DareField** inputs_ = nullptr;
  int* input_first_parts_ = nullptr;
  int num_inputs_ = -1;
  int capacity_ = 0;
  int weight_ = 0;
  int base_field_ = -1;
  int session_field_ = -1;
};
