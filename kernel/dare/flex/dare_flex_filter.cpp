// The context filters of the free-form iterator creation: the session context and the filter
// fields' candidates become one record iterator, cut into one filter per collection heap.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_heap.h"
#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_flex_iterator_creator.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// With this trace set, the filter is one union per entry of config_->orFilters, all of which must
// pass; without it each field of filterUnion has to pass on its own.
ACE_TRACE(or_filters, "FF_OR_FILTERS");
// These two decide when single-id lists are combined: into one list while the filter is built, or
// later by the And and Or iterators that read them.
ACE_TRACE(execute_and, "FLEX_FILTER_EXECUTE_AND");
ACE_TRACE(execute_or, "FLEX_FILTER_EXECUTE_OR");
ACE_TRACE(context_factor, "FLEX_FILTER_CONTEXT_FACTOR");

constexpr uint32_t kEnd = DastInfoIterator::kEnd;
// One slot for each bit of the 64-bit filterUnion mask, so a field id in 0..63 indexes the arrays
// directly.
constexpr int kFields = 64;

// A fresh iterator that already stands at kEnd has no record at all, so right after creation this
// is the test for an empty filter.
bool is_spent(const DastInfoIterator* it) {
  return it->get_record() == kEnd;
}

// The iterator of every listed one, owned by the list until handed on.
using Owned = std::vector<std::unique_ptr<DastInfoIterator>>;

// A copy of the pointers in `arena`, for the union and intersection iterators, which do not
// own their array; the list gives up the iterators.
DastInfoIterator** release_into(Owned* list, AceAttach* arena) {
  auto** subs = arena->alloc_array<DastInfoIterator*>(static_cast<int64_t>(list->size()));
  // After release the raw pointers are the only handles left, so the array has to go straight into
  // a new And or Or iterator.
  for (size_t i = 0; i < list->size(); ++i) subs[i] = (*list)[i].release();
  list->clear();
  return subs;
}

// The first single-id iterator of the list; -1 for none.
int first_single(const Owned& list) {
  // Entries in front of the one found are of other kinds, so callers that absorb single-id lists
  // need to look only behind it.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->is_single()) return static_cast<int>(i);
  return -1;
}

}  // namespace

void DareFlexIteratorCreator::disable_heap(int h) {
  // An empty filter moves the heap's lower bound to kDisabled: its sweep ends at once.
  // Before the sweep a filter is always taken.
  (void)heaps_[h]->add_filter(DastInfoIterator::create_empty_iterator());
}

// Turns the candidate ids gathered for one field into a record iterator. Null means no ids:
// create_filter_iterator then blocks every record for that field, while create_or_filter just
// leaves the field out. A frequent iterator means the field restricts nothing.
DastInfoIterator* DareFlexIteratorCreator::create_field_filter(int f, const DastBaseRecall* base,
                                                               TeraInfoListHeap* lists,
                                                               int64_t context_length, int factor) {
  const int n = lists->num_lists();
  // With a context of 200 records and a factor of 10, a field with 2000 lists is still merged and
  // one with 2001 is ignored. A length of 0, which also stands for no context, switches the limit
  // off.
  if (context_length != 0 && n > factor * context_length) {
    time_analysis_print(0, kTimeMessage,
                        "Filter heap for field %d has size %lld, which is much larger than the "
                        "context length %d, ignoring",
                        f, static_cast<long long>(n), static_cast<int>(context_length));
    // Ignored, the field restricts nothing here; without any iterator it would let nothing
    // pass.
    return DastInfoIterator::create_frequent_iterator();
  }
  time_analysis_print(0, kTimeMessage,
                      "Creating base field filter iterator for field %d with %lld infos", f,
                      static_cast<long long>(lists->total()));
  const uint32_t* ids = nullptr;
  // The merged ids stay with the filter's clones in the heaps: they go to the iterator arena.
  const int count = lists->merge(&ids, iterator_arena_);
  if (count <= 0) return nullptr;
  // The id 0 alone is read as a hit on everything, not as record 0.
  if (count == 1 && ids[0] == 0) return DastInfoIterator::create_frequent_iterator();
  const auto* field = base ? base->get_field(f) : nullptr;
  if (!field) {
    // Without the field its candidates' ids are taken as records.
    return new DastInfoSingleIterator(ids, count, 0);
  }
  // A temporary candidate carries the merged ids into the field's own lookup, which maps them to
  // records; the record list goes to the iterator arena so that it outlasts this call.
  TeraCand merged(count, ids, "");
  DastInfoList* records = field->get_info_list(&merged, iterator_arena_);
  if (!records) return ACE_ERROR("field->get_info_list(merged)", f, nullptr);
  return records->create_iterator();
}

// Gathers the hits of the filter fields, builds one filter from them and the context, and hands it
// to the heaps: whole to a single heap, as one clone per record range to several. Heap h covers
// part_offsets[h] to part_offsets[h + 1], so the array needs num_heaps_ + 1 entries. Returns 0, or
// -1 after an error.
int DareFlexIteratorCreator::add_context_filter(const DareFlexInputField* inputs,
                                                int number_of_inputs, const uint32_t* part_offsets,
                                                const DastBaseRecall* base,
                                                const DastInfoList* context) {
  TimerScope section("ADD_FLEX_CONTEXT_FILTER");
  if (num_heaps_ > 1 && !part_offsets) return ACE_ERROR("part_offsets for several heaps", -1, -1);
  const uint64_t mask = config_->filterUnion;
  time_analysis_print(0, kTimeMessage, "Filter fields mask is: %#016llx",
                      static_cast<unsigned long long>(mask));
  // An unrestricted context restricts nothing; its iterator would let nothing pass.
  if (context && context->is_unrestricted()) context = nullptr;
  int64_t context_length = 0;
  if (context) {
    context_length = context->get_size();
    time_analysis_print(0, kTimeMessage, "Context has length %d", static_cast<int>(context_length));
  } else if (!mask && num_heaps_ <= 1) {
    // Several heaps go on even without mask and context, since each must still be confined to its
    // own records.
    return 0;
  }

  // Keeps the field iterators alive until return; create_filter_iterator works on clones, so none
  // of these ends up in a heap.
  std::array<std::unique_ptr<DastInfoIterator>, kFields> owned;
  if (mask) {
    time_analysis_print(0, kTimeMessage, "Collecting filters for %d input fields",
                        number_of_inputs);
    std::array<std::unique_ptr<TeraInfoListHeap>, kFields> lists;
    const int32_t max_list = TeraInfoListHeap::max_filter_list();  // one limit for every field
    for (int in = 0; inputs && in < number_of_inputs; ++in) {
      const TeraScanGraph* graph = inputs[in].get_scan_graph();
      if (!graph) continue;
      // Every edge counts, inside the evaluated region or not.
      for (int i = 0; i < graph->get_num_nodes(); ++i)
        for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
          const int f = e->origin_id;
          // The range check comes first, so an id outside 0..63 reaches neither the mask test nor
          // the arrays.
          if (!e->result || f < 0 || f >= kFields || !(mask & DareFlexEvalConfig::bit(f))) continue;
          const DareField* field = inputs[in].get_dare_field(f);
          if (!field) continue;
          if (!lists[f]) lists[f] = std::make_unique<TeraInfoListHeap>(max_list);
          const DastBaseFieldRecall* recall = base ? base->get_field(f) : nullptr;
          const uint32_t offset =
              recall ? static_cast<uint32_t>(recall->get_cand_record_offset()) : 0;
          for (const TeraCandGroup& g : e->result->group_list()) {
            // A group counts only if its quality stays above 0 after the field's reshaping;
            // otherwise all its candidates are skipped.
            if (field->reshape(g.qual) <= 0) continue;
            for (const TeraCand& c : g) {
              const uint32_t* ids = nullptr;
              const int n = c.get(&ids);
              // A skip word hits every record, as a frequent candidate does; its marked
              // range list is no id list to merge.
              if (c.is_frequent() || (n > 2 && ids && ids[0] == 0)) {
                // Three or more ids starting with 0 mark a range list: 0, 5, 9 sets the flag,
                // while 0, 5 is pushed as two plain ids.
                lists[f]->unrestricted = true;
              } else if (n > 0 && ids) {
                lists[f]->push(ids, n, offset);
              }
            }
          }
        }
    }
    const int traced = AceTracer::load(context_factor);
    // A traced 0 cannot be told from an unset trace, so both give the default of 10.
    const int factor = traced ? traced : 10;
    for (int f = 0; f < kFields; ++f)
      if (lists[f])
        owned[f].reset(create_field_filter(f, base, lists[f].get(), context_length, factor));
  }

  time_analysis_print(0, kTimeMessage, "Creating filter iterator for %d parts", num_heaps_);
  DastInfoIterator* table[kFields];
  // A borrowed view of the iterators above; an entry stays null for a field that produced none.
  for (int f = 0; f < kFields; ++f) table[f] = owned[f].get();
  // Null means there is no condition at all. A filter that lets nothing pass comes back as an
  // empty iterator, so the two cases stay apart.
  std::unique_ptr<DastInfoIterator> filter(create_filter_iterator(base, table, context));
  if (filter && num_heaps_ == 1) {
    // The heap owns the iterator from this call on and deletes it itself when it refuses, so it
    // must not be deleted here after a failure.
    if (heaps_[0]->add_filter(filter.release()) < 0) return ACE_ERROR("heap->add_filter", 0, -1);
  } else if (filter) {
    time_analysis_print(0, kTimeMessage, "Decomposing filter into %d parts", num_heaps_);
    // With offsets 0, 500, 500, 900 the first heap gets a clone for 0 to 500, the second is
    // disabled as empty and the third gets 500 to 900.
    for (int h = 0; h < num_heaps_; ++h) {
      DastInfoIterator* part =
          part_offsets[h] < part_offsets[h + 1]
              ? filter->clone(part_offsets[h], iterator_arena_, part_offsets[h + 1])
              : nullptr;
      if (part) {
        if (heaps_[h]->add_filter(part) < 0) return ACE_ERROR("heap->add_filter(part)", h, -1);
      } else {
        disable_heap(h);
      }
    }
  } else if (num_heaps_ > 1) {
    time_analysis_print(0, kTimeMessage, "adding part filter for %d parts", num_heaps_);
    for (int h = 0; h < num_heaps_; ++h) {
      if (part_offsets[h] >= part_offsets[h + 1]) {
        disable_heap(h);  // an empty part has nothing to collect
        continue;
      }
      // The bounds go to the iterator arena, not the stack, because the range iterator stays in
      // the heap after this function returns.
      uint32_t* range = iterator_arena_->alloc_array<uint32_t>(2);
      range[0] = part_offsets[h];
      range[1] = part_offsets[h + 1];
      if (heaps_[h]->add_filter(new DastInfoFromToIterator(range, 2)) < 0)
        return ACE_ERROR("heap->add_filter(range)", h, -1);
    }
  }
  return 0;
}

// Builds the intersection of all conditions from clones; the caller owns the result. It is null
// without conditions, empty as soon as one condition has no record, and frequent when no condition
// restricts anything.
DastInfoIterator* DareFlexIteratorCreator::create_filter_iterator(
    const DastBaseRecall* base, DastInfoIterator* const* field_iterators,
    const DastInfoList* context) {
  if (context && context->is_unrestricted()) context = nullptr;
  const bool by_groups = AceTracer::load(or_filters) != 0;
  const uint64_t mask = config_->filterUnion;
  // A mask with three bits and a context make 4 conditions.
  const int groups =
      (by_groups ? static_cast<int>(config_->orFilters.size()) : ace_popcount(mask)) +
      (context ? 1 : 0);
  if (groups < 1) return nullptr;
  const int fields = base ? std::min(base->get_num_fields(), kFields) : kFields;
  Owned list;
  if (by_groups) {
    time_analysis_print(0, kTimeMessage, "Creating or filter for %d groups",
                        static_cast<int>(config_->orFilters.size()));
    // A group with mask 0 gives null and is left out, so it does not block the others.
    for (uint64_t group : config_->orFilters)
      if (DastInfoIterator* it = create_or_filter(field_iterators, fields, group))
        list.emplace_back(it);
  } else {
    for (int f = 0; f < kFields; ++f) {
      if (!(mask >> f & 1)) continue;
      const DastInfoIterator* own = field_iterators ? field_iterators[f] : nullptr;
      DastInfoIterator* copy = own ? own->clone(0, iterator_arena_, 0) : nullptr;
      // A filter field without an iterator must block every record. Leaving it out would silently
      // drop its restriction, so an empty iterator takes its place.
      list.emplace_back(copy ? copy : DastInfoIterator::create_empty_iterator());
    }
  }
  if (context) {
    time_analysis_print(0, kTimeMessage, "adding one context iterator");
    list.emplace_back(context->create_iterator());
  }

  time_analysis_print(0, kTimeMessage, "Finalizing total filter iterator");
  // One empty operand empties the whole intersection. This check has to come before frequent
  // operands are erased, so that an empty list afterwards can only mean that nothing restricts.
  for (const auto& it : list)
    if (!it || is_spent(it.get())) return DastInfoIterator::create_empty_iterator();
  // Everything passes a frequent filter: it restricts nothing.
  std::erase_if(list, [](const auto& it) { return DastInfoIterator::is_frequent(it.get()); });

  if (AceTracer::load(execute_and) && list.size() > 1) {
    TimerScope executing("EXECUTING_AND_FILTER");
    // The smallest operand comes first, so the list that absorbs the others starts short and can
    // only shrink.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return DastInfoIterator::get_sort_size(a.get()) < DastInfoIterator::get_sort_size(b.get());
    });
    const int k = first_single(list);
    if (k >= 0) {
      // The cast relies on is_single being true for DastInfoSingleIterator objects only.
      auto* single = static_cast<DastInfoSingleIterator*>(list[k].get());
      for (size_t j = static_cast<size_t>(k) + 1; j < list.size();) {
        const int size = single->intersect(list[j].get(), iterator_arena_);
        if (size < 0) {
          ++j;  // a kind it cannot intersect stays in the intersection
          continue;
        }
        time_analysis_print(0, kTimeMessage, "Intersect with next iterator => size=%d", size);
        // Erasing deletes the absorbed iterator and moves its successor to position j, so j is not
        // advanced.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
      }
    }
  }
  if (list.empty()) return DastInfoIterator::create_frequent_iterator();
  if (list.size() == 1) return list[0].release();
  // Taken before release_into, which clears the list.
  const int count = static_cast<int>(list.size());
  return new DastInfoAndIterator(count, release_into(&list, iterator_arena_));
}

// Builds the union of the fields in mask, so a record passes when one of them has it. Null is
// returned for mask 0 only; a mask of binary 101 joins fields 0 and 2.
DastInfoIterator* DareFlexIteratorCreator::create_or_filter(
    DastInfoIterator* const* field_iterators, int number_of_fields, uint64_t mask) {
  if (!mask) return nullptr;
  Owned list;
  for (int f = 0; f < std::min(number_of_fields, kFields); ++f) {
    if (!(mask >> f & 1)) continue;
    const DastInfoIterator* own = field_iterators ? field_iterators[f] : nullptr;
    // In a union an empty field adds nothing and can be skipped, unlike in the intersection, where
    // it blocks everything.
    if (!own || is_spent(own)) continue;
    // One unrestricted field makes the whole group unrestricted; the clones made so far are
    // deleted with the list.
    if (DastInfoIterator::is_frequent(own)) return DastInfoIterator::create_frequent_iterator();
    if (DastInfoIterator* copy = own->clone(0, iterator_arena_, 0)) list.emplace_back(copy);
  }
  if (list.size() > 1 && AceTracer::load(execute_or)) {
    TimerScope executing("EXECUTING_OR_FILTER");
    // Insertion sort by sort size, where a range iterator (size -1) moves as if it had size 0
    // and no entry moves past one.
    auto size_of = [](const DastInfoIterator* it) {
      // Narrowing to 32 signed bits first makes a range's size compare as -1 even if the size
      // comes back unsigned.
      return static_cast<int64_t>(static_cast<int32_t>(DastInfoIterator::get_sort_size(it)));
    };
    for (size_t i = 1; i < list.size(); ++i) {
      // Sizes 5, -1, 3 become -1, 5, 3 and then -1, 3, 5: the range moves ahead of the 5, and the
      // 3 stops behind the range.
      const int64_t key = std::max<int64_t>(size_of(list[i].get()), 0);
      size_t j = i;
      while (j > 0 && size_of(list[j - 1].get()) != -1 && size_of(list[j - 1].get()) > key) {
        std::swap(list[j], list[j - 1]);
        --j;
      }
    }
    const int k = first_single(list);
    if (k >= 0) {
      auto* single = static_cast<DastInfoSingleIterator*>(list[k].get());
      time_analysis_print(0, kTimeMessage, "Starting with filter iterator of size %d",
                          single->get_size());
      for (size_t j = static_cast<size_t>(k) + 1; j < list.size();) {
        // Another kind stays in the union beside the merged list.
        if (!list[j]->is_single()) {
          ++j;
          continue;
        }
        // Both sizes are read before the merge, which changes the first list; they serve the
        // message only.
        const int other = list[j]->get_size();
        const int before = single->get_size();
        if (single->merge(*static_cast<DastInfoSingleIterator*>(list[j].get()), iterator_arena_) <
            0) {
          // A list that could not be merged remains an operand of its own, so its records still
          // pass.
          ++j;
          continue;
        }
        time_analysis_print(0, kTimeMessage,
                            "Merged filter iterator of size %d into iterator of size %d", other,
                            before);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
      }
    }
  }
  // Fields were asked for but none has a record, so the group must block; null would make the
  // caller leave the group out.
  if (list.empty()) return DastInfoIterator::create_empty_iterator();
  if (list.size() == 1) return list[0].release();
  const int count = static_cast<int>(list.size());
  return new DastInfoOrIterator(count, release_into(&list, iterator_arena_));
}
