// The base's operations across its fields: record strings, multi-key sorting, cross counting,
// context counting, result level mapping, evaluation, exact lookup and instant memory figures.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ace/ace_compare.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_count.h"
#include "kernel/dast/count/dast_count_iterator.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_sort_key.h"
#include "kernel/dast/instant/dast_instant_update.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

// --- the refusing bodies of views that do not answer ----------------------------------------

int DastBaseRecall::get_line(uint32_t, int*, const char**, AceAttach*) const {
  // -1 tells the caller that the view cannot answer; no output argument is touched.
  return -1;
}
int DastBaseRecall::get_single_field(int, uint32_t, const char**, AceAttach*) const {
  return -1;
}
int DastBaseRecall::sort_records(int, const int*, const int*, uint32_t*, int, ContextSorter**,
                                 AceReporter*) const {
  return -1;
}
int DastBaseRecall::cross_count(int, const int*, const char* const*, TeraResult**,
                                DastInfoListCache*, const bool*, bool) const {
  return -1;
}
int DastBaseRecall::count_context(int, TeraResult*, DastInfoListCache*, DastOptions::Call, int, int,
                                  int, int, int, int, int, const char*, int, int,
                                  AceReporter*) const {
  return -1;
}
int DastBaseRecall::dedup_context(int, TeraResult*, DastInfoListCache*) const {
  return -1;
}
int DastBaseRecall::widen_context(int, TeraResult*, DastInfoListCache*, int, AceReporter*) const {
  return -1;
}
int DastBaseRecall::abstract_result(TeraScanGraph*) const {
  // 0 and not -1, because a view without levels has nothing to map. `DastBase::abstract_result`
  // gives the same answer when it finds no info map.
  return 0;
}
int DastBaseRecall::unabstract_result(TeraScanGraph*) const {
  return 0;
}
TeraQueryRef DastBaseRecall::eval_field(int, const char*, DastOptions::Call, int,
                                        AceReporter*) const {
  // The same null that `DastBase::eval_field` gives for an invalid field number.
  return nullptr;
}
int DastBaseRecall::get_exact(int, const char*, const uint32_t**, AceAttach*, AceReporter*) const {
  // Reads as "no record has this text"; `*ids` stays unset, so callers must go by the count.
  return 0;
}
uint64_t DastBaseRecall::get_instant_memory_usage() const {
  return 0;
}
uint64_t DastBaseRecall::get_instant_free_memory() const {
  return 0;
}

// --- record strings ---------------------------------------------------------------------------

int DastBase::get_line(uint32_t record, int* lengths, const char** strings,
                       AceAttach* arena) const {
  const int n = get_num_fields();
  // Comes before the pointer check, so a base without fields accepts null arrays.
  if (n <= 0) return n;
  if (!strings || !arena) return ACE_ERROR("strings && arena", -1, -1);
  for (int f = 0; f < n; ++f) {
    strings[f] = fields_[static_cast<size_t>(f)]->get_view_string(
        record, arena, static_cast<int>(AliasDisplay::ALL));
    // `lengths` is optional, and a field without a string leaves its length as it was. Callers
    // must test the string before they trust the length.
    if (strings[f] && lengths) lengths[f] = static_cast<int>(strlen(strings[f]));
  }
  return n;
}

int DastBase::get_single_field(int field, uint32_t record, const char** out,
                               AceAttach* arena) const {
  // Success does not promise a string: `*out` takes whatever the field returns, and the result is
  // still 0.
  if (!valid_field(field) || !out || !arena) return ACE_ERROR("field index", field, -1);
  *out = fields_[static_cast<size_t>(field)]->get_view_string(record, arena,
                                                              static_cast<int>(AliasDisplay::ALL));
  return 0;
}

// --- sorting ----------------------------------------------------------------------------------

int DastBase::sort_records(int n, const int* fields, const int* modes, uint32_t* records, int m,
                           ContextSorter** sorters, AceReporter* rep) const {
  if (n < 1 || !fields || !modes) return ACE_ERROR("n >= 1", n, -1);
  // Tested before `records`, so an empty list may come with a null pointer.
  if (m <= 0) return 0;
  if (!records) return ACE_ERROR("records", m, -1);
  const DastContextMap* context_map = get_context_map();
  AceAttach arena;
  // The fields build their keys over ascending records (a key table spans the first to the
  // last one); the records come in any order.
  std::vector<uint32_t> ascending(records, records + m);
  std::sort(ascending.begin(), ascending.end());
  // Holds borrowed pointers. The arena and `made` are declared in this function and therefore last
  // until the sort is over.
  std::vector<AceCompareFunction*> chain;
  // Keys the fields give as plain per-record numbers, with their directions: read once into
  // rows when every key is one, instead of asking the chain at every comparison.
  std::vector<std::pair<const DastSortKey*, bool>> plain;
  std::vector<std::unique_ptr<ContextSorter>> made;  // the sorters of level keys given none
  chain.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const int f = fields[k];
    // A key of -2 adds no comparison. If all keys are -2, the chain stays empty and the records
    // keep their order.
    if (f == -2) continue;
    // Errors in this loop return before `records` is written, so a refused sort leaves the
    // caller's order alone.
    if (!valid_field(f)) return ACE_ERROR("sort field index", f, -1);
    const DastBaseField* field = fields_[static_cast<size_t>(f)].get();
    ContextSorter* sorter = sorters ? sorters[k] : nullptr;
    // A sorter is made here only when the caller passed none for this key and the base has both a
    // context map and an abstraction.
    if (!sorter && context_map && get_abstraction()) {
      made.emplace_back(make_level_sorter(modes[k]));
      sorter = made.back().get();
      field->init_context_sorter(sorter, new AbstractionsMapping(context_map));
    }
    // Bits 1 to 3 of the mode go to the field, while bit 0, the descending flag, is handled here.
    // Mode 3 passes 2 to the field and reverses the result.
    AceCompareFunction* cmp = field->get_compare_function(ascending.data(), m, &arena,
                                                          modes[k] & 0xE, sorter, context_map, rep);
    if (!cmp) return ACE_ERROR("field->get_compare_function", f, -1);
    // The cast must see the field's own comparison, before a reversing wrapper hides its type. The
    // direction travels beside the key instead.
    const auto* wrapper = dynamic_cast<const AceKeyWrapperCompare*>(cmp);
    plain.emplace_back(wrapper ? wrapper->key() : nullptr, (modes[k] & 0x1) != 0);
    if (modes[k] & 0x1) cmp = new (arena.alloc(sizeof(AceReverseCompare))) AceReverseCompare(cmp);
    chain.push_back(cmp);
  }
  if (chain.empty()) return 0;
  // One key without a plain number sends the whole sort through the chain, since rows can only
  // replace all keys at once.
  const bool all_plain =
      std::all_of(plain.begin(), plain.end(), [](const auto& p) { return p.first != nullptr; });
  if (!all_plain) {
    // A stable sort: sessions rely on records that tie on every key keeping their order.
    std::stable_sort(records, records + m, [&chain](uint32_t a, uint32_t b) {
      // The first key that differs decides; later keys are asked only on a tie.
      for (AceCompareFunction* cmp : chain) {
        const int c = cmp->cmp(a, b);
        if (c) return c < 0;
      }
      return false;
    });
    return 0;
  }
  // The same order from the keys: capped as the comparison caps them, a descending key
  // flipped, and the input position breaking ties, which keeps the sort stable.
  const size_t width = plain.size();
  // One row per record, keys side by side: with 2 keys, the second key of position 3 sits at 3 * 2
  // + 1 = 7.
  std::vector<uint32_t> rows(static_cast<size_t>(m) * width);
  for (size_t i = 0; i < static_cast<size_t>(m); ++i)
    for (size_t k = 0; k < width; ++k) {
      // The cap also keeps the flip from wrapping below zero. Descending keys 5 and 9 become kCap
      // - 5 and kCap - 9, so 9 sorts first.
      const uint32_t v = std::min(plain[k].first->key(records[i]), AceKeyWrapperCompare::kCap);
      rows[i * width + k] = plain[k].second ? AceKeyWrapperCompare::kCap - v : v;
    }
  std::vector<uint32_t> order(static_cast<size_t>(m));
  // `records` is overwritten in the final loop, so the ids are read from this copy.
  std::vector<uint32_t> input(records, records + m);
  // Two 32-bit keys fit into one 64-bit number, which saves the row lookups while sorting.
  if (width <= 2) {
    std::vector<std::pair<uint64_t, uint32_t>> packed(static_cast<size_t>(m));
    for (size_t i = 0; i < packed.size(); ++i) {
      const uint64_t hi = rows[i * width];
      const uint64_t lo = width == 2 ? rows[i * width + 1] : 0;
      // The first key takes the upper half, so it outweighs the second: (1, 9) sorts before (2,
      // 0). The pair's second member, the input position, settles equal keys.
      packed[i] = {hi << 32 | lo, static_cast<uint32_t>(i)};
    }
    std::sort(packed.begin(), packed.end());
    for (size_t i = 0; i < packed.size(); ++i) order[i] = packed[i].second;
  } else {
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const uint32_t* ra = &rows[a * width];
      const uint32_t* rb = &rows[b * width];
      for (size_t k = 0; k < width; ++k)
        if (ra[k] != rb[k]) return ra[k] < rb[k];
      // Positions are distinct, so no two entries tie and `std::sort`, which is not stable by
      // itself, has just one possible result.
      return a < b;
    });
  }
  // `order[i]` is the input position of the record that belongs at i. Input {30, 10, 20} with
  // order {1, 2, 0} gives {10, 20, 30}.
  for (size_t i = 0; i < order.size(); ++i) records[i] = input[order[i]];
  return 0;
}

// --- cross counting ---------------------------------------------------------------------------

namespace {

// Candidates of one field's count array: every value counted at least once, its count as the
// info and its string as the text, added in the values' order (ascending or descending). Under
// instant update the instant values take their places among the built ones by their sort keys
// (all last without the extension's string index; with it the field walks them itself).
void add_cross_candidates(const DastBaseField* field, const int* counts, int size,
                          TeraResult* result, bool ascending, bool skip_empty) {
  // The strings are fetched into the result's own arena, because the candidates must outlive this
  // call.
  AceAttach* arena = &result->arena.arena;
  std::vector<std::pair<uint64_t, uint32_t>> order;  // (sort key, base id)
  DastInstantFieldExt* ext = field->instant_active() ? field->instant_ext() : nullptr;
  for (int id = 0; id < size; ++id) {
    if (counts[id] <= 0) continue;
    const uint32_t b = static_cast<uint32_t>(id);
    uint64_t key = b;
    if (ext)
      key = b < ext->first_base_id() ? DastInstantFieldExt::get_sort_key_from_main_bid(b)
                                     : ext->get_lexicographic_sort_key(b);
    order.emplace_back(key, b);
  }
  // Without the extension the keys are the base ids, which the loop already visited in ascending
  // order.
  if (ext) std::stable_sort(order.begin(), order.end());
  if (!ascending) std::reverse(order.begin(), order.end());
  for (const auto& [key, b] : order) {
    const char* text = field->get_string_by_baseid(b, arena);
    // With `skip_empty` off, a value whose text is null or empty still becomes a candidate.
    if (skip_empty && (!text || !*text)) continue;
    result->add(255, new TeraCand(static_cast<uint32_t>(counts[b]), text));
  }
}

}  // namespace

int DastBase::cross_count(int n, const int* fields, const char* const* queries,
                          TeraResult** results, DastInfoListCache* context, const bool* ascending,
                          bool skip_empty) const {
  if (n < 0 || (n > 0 && (!fields || !results))) return ACE_ERROR("cross count fields", n, -1);
  TimerScope section("CROSS_COUNT");
  // Indexed like `fields`. An empty slot marks a field that cannot count or gave no iterator; its
  // query then restricts nothing.
  std::vector<std::unique_ptr<CountIterator>> iters(static_cast<size_t>(n));
  int counting = 0;
  for (int i = 0; i < n; ++i) {
    if (!valid_field(fields[i])) return ACE_ERROR("cross count field index", fields[i], -1);
    const DastBaseField* field = fields_[static_cast<size_t>(fields[i])].get();
    if (!field->can_count()) continue;
    iters[static_cast<size_t>(i)].reset(
        field->create_iterator(queries ? queries[i] : nullptr, results[i]));
    if (iters[static_cast<size_t>(i)]) ++counting;
  }
  // Without a context or a source list the whole base is counted.
  const DastInfoList* set = context ? context->source : nullptr;
  const bool unrestricted = !set || set->is_unrestricted();
  if (unrestricted && counting == 0) return 0;

  std::vector<int> passed(static_cast<size_t>(n));
  // Positions all iterators first and increments afterwards, since whether a field counts the
  // record depends on the verdicts of the others.
  auto visit = [&](uint32_t record) {
    int rejected = 0, last_rejected = -1;
    for (int i = 0; i < n; ++i) {
      CountIterator* it = iters[static_cast<size_t>(i)].get();
      if (!it) continue;
      passed[static_cast<size_t>(i)] = it->set_position(record);
      if (!passed[static_cast<size_t>(i)]) {
        ++rejected;
        last_rejected = i;
      }
    }
    // A field's counts are those of the records every other field's selection lets through,
    // so the lone rejecting field still counts the record; two rejections leave it out.
    if (rejected == 0) {
      for (auto& it : iters)
        if (it) it->increment();
    } else if (rejected == 1) {
      // With selections in fields A and B, a record that fails only A is counted for A alone,
      // which shows what choosing another value of A would yield. The other fields leave it out.
      iters[static_cast<size_t>(last_rejected)]->increment();
    }
  };
  if (unrestricted) {
    const uint32_t records = get_num_records();
    // This scan includes id 0, unlike a walk that starts at the first record id.
    for (uint32_t r = 0; r < records; ++r) visit(r);
  } else {
    // May back the array behind `ids`, so it has to live until the loop is over.
    AceAttach scratch;
    const uint32_t* ids = nullptr;
    // A negative count simply visits nothing.
    const int count = set->get_single(&ids, &scratch);
    for (int k = 0; k < count; ++k) visit(ids[k]);
  }

  for (int i = 0; i < n; ++i) {
    CountIterator* it = iters[static_cast<size_t>(i)].get();
    // A field with a null result still took part in the selection above; only its candidates are
    // left out.
    if (!it || !results[i]) continue;
    int* counts = nullptr;
    const int size = it->get_count_array(&counts);
    if (!counts || size <= 0) continue;
    const DastBaseField* field = fields_[static_cast<size_t>(fields[i])].get();
    // Without an `ascending` array every field lists its values upwards.
    const bool up = ascending ? ascending[i] : true;
    if (field->instant_active() && field->instant_ext()->string_index())
      field->get_cross_count_candidates_ext(counts, size, results[i], up, skip_empty);
    else
      add_cross_candidates(field, counts, size, results[i], up, skip_empty);
  }
  iters.clear();
  time_analysis_message("---END---", 0, 0, 0, 1, 0);
  return 0;
}

// --- context operations -----------------------------------------------------------------------

namespace {

const DastInfoList* context_list(const DastInfoListCache* context) {
  // One shared list for the whole run, so the returned pointer stays valid after the call and is
  // never null.
  static const DastInfoList kUnrestricted;
  return context && context->source ? context->source : &kUnrestricted;
}

}  // namespace

int DastBase::count_context(int field, TeraResult* result, DastInfoListCache* context,
                            DastOptions::Call mode, int group, int disable_blank, int dedup_aliases,
                            int equidistant, int collapse, int enforce_groups, int remove_empty,
                            const char* text, int related_action, int related_field,
                            AceReporter* rep) const {
  if (!valid_field(field) || !result) return ACE_ERROR("count field index", field, -1);
  // Checked while still an int, so the cast further down cannot produce a value outside SUM to
  // DEDUP.
  if (related_action < DastCount::SUM || related_action > DastCount::DEDUP)
    return ACE_ERROR("related action", related_action, -1);
  // An invalid related field is not an error: the count runs without one, and the index is passed
  // on as -1 to match the null pointer.
  const DastBaseField* related =
      valid_field(related_field) ? fields_[static_cast<size_t>(related_field)].get() : nullptr;
  // The int switches become booleans, so any nonzero value turns them on. `enforce_groups` is the
  // exception and keeps its number.
  DastCount count(
      fields_[static_cast<size_t>(field)].get(), context_list(context),
      static_cast<int>(get_num_records()), is_utf(), mode, group != 0, disable_blank != 0,
      dedup_aliases != 0, equidistant != 0, collapse != 0, enforce_groups, remove_empty != 0, text,
      static_cast<DastCount::RelatedAction>(related_action), related ? related_field : -1, related);
  return count.count_context(result, rep);
}

int DastBase::dedup_context(int field, TeraResult* result, DastInfoListCache* context) const {
  if (!valid_field(field) || !result) return ACE_ERROR("dedup field index", field, -1);
  // Only the field, the context, the record count and the encoding matter here; the counting
  // options are passed switched off, and no related field is given.
  DastCount count(fields_[static_cast<size_t>(field)].get(), context_list(context),
                  static_cast<int>(get_num_records()), is_utf(), DastOptions::EXACT, false, false,
                  false, false, false, 0, false, nullptr, DastCount::SUM, -1, nullptr);
  return count.dedup_context(result);
}

int DastBase::widen_context(int field, TeraResult* result, DastInfoListCache* context, int option,
                            AceReporter* rep) const {
  if (!valid_field(field) || !result) return ACE_ERROR("widen field index", field, -1);
  // Set up exactly as in `dedup_context`; `option` goes to the widening call and not to the
  // constructor.
  DastCount count(fields_[static_cast<size_t>(field)].get(), context_list(context),
                  static_cast<int>(get_num_records()), is_utf(), DastOptions::EXACT, false, false,
                  false, false, false, 0, false, nullptr, DastCount::SUM, -1, nullptr);
  return count.widen_context(result, option, rep);
}

// --- result mapping ---------------------------------------------------------------------------

int dast_map_result_ids(TeraScanGraph* graph, const DastInfoListMapping& map) {
  if (!graph) return 0;
  // Keeps an error while the loop goes on, so one candidate that cannot be mapped does not stop
  // the others.
  int rc = 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* result = e->result;
      if (!result) continue;
      result->clear_summary_cand();
      AceAttach* arena = &result->arena.arena;
      for (TeraCand& c : result->writable_cands()) {
        const uint32_t* ids = nullptr;
        // Candidates without ids are skipped. That includes those an earlier mapping left with
        // none.
        const int n = c.get(&ids);
        // A frequent candidate stands for "too many to list", not for a record.
        if (n < 1 || !ids || c.is_frequent()) continue;
        // Through sets, not bare arrays: a level's records come back as ranges, which the
        // candidate would otherwise show as single ids. A marked range list is read as one.
        const DastInfoList in(c);
        const DastInfoList* out = map(in, arena);
        uint32_t* mapped = nullptr;
        // A null list and a failed read both end up as -1, so one test covers them.
        const int k = out ? out->get_single(&mapped, arena) : -1;
        if (k < 0) {
          rc = ACE_ERROR("map of a candidate's ids", n, -1);
          // The candidate keeps its old ids, so after an error the graph can hold mapped and
          // unmapped candidates side by side.
          continue;
        }
        // A candidate mapped to no records stays in the result with a count of 0, and this
        // one-element array gives it a non-null pointer.
        if (k == 0) mapped = arena->alloc_array<uint32_t>(1);
        // Only the ids change; the text shown so far is set again.
        c.set(k, mapped, c.shown_string());
      }
    }
  return rc;
}

int DastBase::abstract_result(TeraScanGraph* graph) const {
  const DastInfoMap* map = get_info_map(-1);
  if (!map) return 0;
  // The lambda holds a bare pointer to the map, which is enough because the mapping ends before
  // this call returns.
  return dast_map_result_ids(
      graph, [map](const DastInfoList& in, AceAttach* arena) { return map->up(in, arena); });
}

int DastBase::unabstract_result(TeraScanGraph* graph) const {
  const DastInfoMap* map = get_info_map(-1);
  if (!map) return 0;
  // The counterpart of `abstract_result`: the same walk over the graph, with `down` in place of
  // `up`.
  return dast_map_result_ids(
      graph, [map](const DastInfoList& in, AceAttach* arena) { return map->down(in, arena); });
}

// --- one field ----------------------------------------------------------------------------------

TeraQueryRef DastBase::eval_field(int field, const char* query, DastOptions::Call call,
                                  int force_exact, AceReporter* rep) const {
  // Answers with null and raises no error, unlike the counting calls above.
  if (!valid_field(field)) return nullptr;
  return fields_[static_cast<size_t>(field)]->eval(query, call, force_exact, rep);
}

int DastBase::get_exact(int field, const char* text, const uint32_t** ids, AceAttach* arena,
                        AceReporter* rep) const {
  // A null or empty text finds nothing, and `*ids` is left unset.
  if (!valid_field(field) || !text || !*text || !ids) return 0;
  const DastBaseField* f = fields_[static_cast<size_t>(field)].get();
  const int64_t base_id = f->get_base_id(text, rep);
  // Tested in 64 bits before the cast: errors and 0 drop out below, and 0xFFFFFFFF and above drop
  // out at the top, so the narrowing keeps the value.
  if (base_id <= 0 || base_id >= 0xFFFFFFFFll) return 0;
  const int n = f->get_entry_ids(static_cast<uint32_t>(base_id), ids, arena);
  // Failures are folded into 0, so the caller cannot tell them from a text without records.
  return n < 0 ? 0 : n;
}

// --- instant memory -----------------------------------------------------------------------------

uint64_t DastBase::get_instant_memory_usage() const {
  const AceFileMapMem* map = instant_ ? instant_->map() : nullptr;
  if (!map || !map->header()) return 0;
  // The offset counts units, and the shift turns it into bytes: 1000 units with a shift of 3 are
  // 8000 bytes. Widening first keeps large offsets from overflowing 32 bits.
  return static_cast<uint64_t>(map->free_offset()) << map->unit_shift();
}

uint64_t DastBase::get_instant_free_memory() const {
  const AceFileMapMem* map = instant_ ? instant_->map() : nullptr;
  if (!map || !map->header()) return 0;
  // What the allocator can still hand out: offsets are 32-bit unit counts, and no block may
  // end within the size of chunk 0 below their limit.
  const uint64_t limit = (uint64_t{1} << 32) - map->first_units() - 1;
  const uint64_t used = map->free_offset();
  // The comparison prevents an unsigned wrap to a huge figure once the limit is reached. For that
  // limit, 4294966000 used units leave 295, or 4720 bytes with a shift of 4.
  return (used < limit ? limit - used : 0) << map->unit_shift();
}
