// The combined view of a main base and its increment: ids shifted, contexts split at the first
// increment id, both bases asked and their answers merged.

#include "kernel/dast/count/dast_multi_base.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/count/dast_levels.h"
#include "kernel/dast/count/dast_multi_field.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

// A candidate's string as merges compare it.
std::string shown(const TeraCand& c) {
  if (!c.string) return kTeraUndefString;
  if (!*c.string) return kTeraBlankString;
  return c.string;
}

// Frequent candidates and record ranges stand for their string as a whole, so a merge keeps
// one of them per string.
bool is_whole_string(const TeraCand& c) {
  // Beyond frequent candidates, one with three or more numbers whose first is 0 is taken as a
  // record range. Others stand for particular ids, so a merge keeps them even when their strings
  // are equal.
  if (c.is_frequent()) return true;
  return c.num >= 3 && c.infos && c.infos[0] == 0;
}

}  // namespace

// --- IncrementalTeraQuery -----------------------------------------------------------------------

IncrementalTeraQuery::IncrementalTeraQuery(TeraQuery* main, TeraQuery* incr, uint32_t offset)
    : main_(TeraQueryRef::share(main)), incr_(TeraQueryRef::share(incr)), offset_(offset) {}

int IncrementalTeraQuery::is_empty() const {
  if (main_) return main_->is_empty();
  return incr_ ? incr_->is_empty() : 1;
}

int IncrementalTeraQuery::compare(const char* candidate) const {
  if (main_) return main_->compare(candidate);
  if (incr_) return incr_->compare(candidate);
  return -1;
}

// Routes an id by its base: below `offset_` to the main query, from there on to the increment's.
// Detection merges pass 0xFFFFFFFF, which sends the ids below that value to the main query. A side
// without a query answers -1.
int IncrementalTeraQuery::compare(uint32_t id) const {
  if (id < offset_) return main_ ? main_->compare(id) : -1;
  return incr_ ? incr_->compare(id - offset_) : -1;
}

const char* IncrementalTeraQuery::display(const char* candidate, AceAttach* arena) const {
  if (main_ && incr_) {
    const char* a = main_->display(candidate, arena);
    // A result that is the argument itself, or an equal string, means the main query changed
    // nothing, and the increment's query gets its turn. The null tests keep `strcmp` off null
    // strings.
    if (a != candidate && (!a || !candidate || std::strcmp(a, candidate) != 0)) return a;
    return incr_->display(candidate, arena);
  }
  if (main_) return main_->display(candidate, arena);
  if (incr_) return incr_->display(candidate, arena);
  return candidate;
}

// --- construction -------------------------------------------------------------------------------

DastMultiBase::DastMultiBase(DastBase* main, DastBase* incr) : main_(main), incr_(incr) {
  main_->retain();
  incr_->retain();
  // Fields are paired by index, so trailing fields that just one base has are left out of the
  // view.
  num_fields_ = std::min(main_->get_num_fields(), incr_->get_num_fields());
  main_records_ = main_->get_num_records();
  main_orig_records_ = main_->get_num_orig_records();
  for (int f = 0; f < num_fields_; ++f)
    fields_.push_back(std::make_unique<DastMultiBaseField>(
        main_->get_base_field(f), incr_->get_base_field(f), main_records_, main_orig_records_));
  if (main_->get_context_map() || incr_->get_context_map())
    context_map_ = std::make_unique<DastBaseRecallContextMap>(this);
  // The increment's id 0 takes no place of its own, hence the minus one. With 101 main and 11
  // increment records the view has 111: the increment's record 1 becomes 1 + 101 - 1 = 101 and its
  // record 10 becomes 110.
  num_records_ = main_records_ + incr_->get_num_records() - 1;
  num_orig_records_ = main_orig_records_ + incr_->get_num_orig_records() - 1;
}

DastMultiBase::~DastMultiBase() {
  // The fields refer to the two bases, and the level copies hold views that borrow from them, so
  // both have to go before the bases are released.
  fields_.clear();
  for (auto& [mask, copy] : abstract_copies_) copy->destroy();
  abstract_copies_.clear();
  context_map_.reset();
  main_->destroy();
  incr_->destroy();
}

// Takes the counts from the bases again after they have changed. The totals and the fields'
// offsets have to be renewed together, or a record would be split at one boundary and its field
// entries at another. `activate_instant_snapshot` calls this once both bases have been switched.
void DastMultiBase::update_num_ids() {
  TimerScope section("UPDATE_NUM_IDS");
  main_records_ = main_->get_num_records();
  main_orig_records_ = main_->get_num_orig_records();
  num_records_ = main_records_ + incr_->get_num_records() - 1;
  num_orig_records_ = main_orig_records_ + incr_->get_num_orig_records() - 1;
  time_analysis_print(0, kTimeNote, "Update the number of IDs for %d fields", num_fields_);
  for (auto& f : fields_) f->update_num_ids(main_records_, main_orig_records_);
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Updated number of records (%u, %u, %u, %u) for multi base %p\n",
        main_records_, main_orig_records_, num_records_, num_orig_records_,
        static_cast<void*>(this));
}

// Cuts the ids into `n` ranges, which takes n + 1 slots in `out`, and gives the increment parts in
// proportion to its records. With 601 main and 401 increment records there are 1001 in all; for n
// = 10 the increment gets 4010 / 1001 = 4 parts, which leaves 6 for the main base.
int DastMultiBase::get_record_ranges(int n, unsigned int* out) const {
  if (n < 1 || !out) return ACE_ERROR("n >= 1", n, -1);
  out[0] = 0;
  if (n == 1) {
    out[1] = num_records_;
    return 1;
  }
  const uint32_t incr_records = incr_->get_num_records();
  if (incr_records <= 1) return main_->get_record_ranges(n, out);
  const uint64_t weighted = static_cast<uint64_t>(incr_records) * static_cast<uint64_t>(n);
  uint64_t c = weighted < num_records_ ? 1 : weighted / num_records_;
  // Both bases keep at least one part.
  c = std::clamp<uint64_t>(c, 1, static_cast<uint64_t>(n - 1));
  const int parts = static_cast<int>(c);
  if (main_->get_record_ranges(n - parts, out) < 0) return ACE_ERROR("main ranges", n, -1);
  std::vector<unsigned int> tail(static_cast<size_t>(parts) + 1);
  if (incr_->get_record_ranges(parts, tail.data()) < 0) return ACE_ERROR("incr ranges", n, -1);
  // Starting at 0 lets the increment's shifted first bound replace the last bound the main base
  // wrote, so the two lists join without a gap. With 601 main records, an increment bound of 401
  // becomes 401 + 601 - 1 = 1001.
  for (int j = 0; j <= parts; ++j)
    out[n - parts + j] = tail[static_cast<size_t>(j)] + main_records_ - 1;
  return n;
}

// Adds the two counts without comparing values, so a value present in both bases counts twice; a
// negative count from either side makes the whole -1.
int DastMultiBase::get_field_num_unique(int field) const {
  const int a = main_->get_field_num_unique(field);
  const int b = incr_->get_field_num_unique(field);
  return a < 0 || b < 0 ? -1 : a + b;
}

const DastContextMap* DastMultiBase::get_context_map() const {
  return context_map_.get();
}

DastBaseFieldRecall* DastMultiBase::get_field(int field) const {
  return get_multi_field(field);
}

DastMultiBaseField* DastMultiBase::get_multi_field(int field) const {
  if (field < 0 || field >= num_fields_) return nullptr;
  return fields_[static_cast<size_t>(field)].get();
}

long long DastMultiBase::get_to_block_id() const {
  return std::max(main_->get_to_block_id(), incr_->get_to_block_id());
}

// --- levels -------------------------------------------------------------------------------------

namespace {

// A context mapped between levels on both bases: split at `split`, each part mapped by `map`,
// the increment's ids moved by `offset`, the two joined. Null when neither part maps.
template <class Map>
DastInfoList* map_both_parts(const DastInfoList& set, AceAttach* arena, uint32_t split,
                             uint32_t offset, Map map) {
  // An unrestricted set gives null, the same answer as when neither part maps, so the result alone
  // doesn't tell the two cases apart.
  if (!arena || set.is_unrestricted()) return nullptr;
  DastInfoListCache split_set(&set);
  split_set.set_split(split);
  if (split_set.cut() < 0) return ACE_ERROR("cut(set)", -1, nullptr);
  DastInfoList* a = map(false, split_set.main_part);
  DastInfoList* b =
      split_set.increment_part.is_empty() ? nullptr : map(true, split_set.increment_part);
  if (!a && !b) return nullptr;
  auto* out = new (arena) DastInfoList(0, nullptr, false);
  if (a && out->union_with(*a, arena) < 0) return ACE_ERROR("union(main)", -1, nullptr);
  if (b) {
    // The increment's result is in its own ids and has to be shifted before the union; shifting
    // afterwards would move the main ids as well.
    if (b->apply_offset(static_cast<int32_t>(offset - 1), arena) < 0 ||
        out->union_with(*b, arena) < 0)
      return ACE_ERROR("union(incr)", -1, nullptr);
  }
  return out;
}

}  // namespace

// Record ids go in and group numbers come out, so the set is split at the original record count
// and the increment's groups are moved by the level's count. With 1000 original main records and
// 41 main groups, record 1002 belongs to the increment, and its group 3 comes out as 3 + 41 - 1 =
// 43.
DastInfoList* DastMultiBase::abstract_context(const DastInfoList& set, AceAttach* arena) const {
  return map_both_parts(set, arena, main_orig_records_, main_records_,
                        [&](bool incr, const DastInfoList& part) {
                          return (incr ? incr_ : main_)->abstract_context(part, arena);
                        });
}

// Groups go in and records come out, so the two counts swap roles. With the same numbers, group 43
// belongs to the increment, and a record 5 found there comes out as 5 + 1000 - 1 = 1004.
DastInfoList* DastMultiBase::unabstract_context(const DastInfoList& set, AceAttach* arena) const {
  return map_both_parts(set, arena, main_records_, main_orig_records_,
                        [&](bool incr, const DastInfoList& part) {
                          return (incr ? incr_ : main_)->unabstract_context(part, arena);
                        });
}

// Rewrites the ids in a scan graph through the level mapping, in the direction `up` selects. A
// main base without a map at index -1 has no level to cross, so the graph stays as it is and the
// result is 0.
int DastMultiBase::map_result(TeraScanGraph* graph, bool up) const {
  if (!main_->get_info_map(-1)) return 0;
  return dast_map_result_ids(graph, [this, up](const DastInfoList& in, AceAttach* arena) {
    return up ? abstract_context(in, arena) : unabstract_context(in, arena);
  });
}

int DastMultiBase::abstract_result(TeraScanGraph* graph) const {
  return map_result(graph, true);
}

int DastMultiBase::unabstract_result(TeraScanGraph* graph) const {
  return map_result(graph, false);
}

// The combined level is a multi base over the two bases' own level views, made once per pattern
// and kept until the destructor. Both sides must yield a view; when one can't, no combined copy is
// cached and a later call tries again.
DastBaseRecall* DastMultiBase::make_abstract_copy(uint64_t pattern) {
  if (!pattern) return nullptr;
  if (auto found = abstract_copies_.find(pattern); found != abstract_copies_.end())
    return found->second;
  auto* a = dynamic_cast<DastBase*>(main_->make_abstract_copy(pattern));
  auto* b = dynamic_cast<DastBase*>(incr_->make_abstract_copy(pattern));
  if (!a || !b) return ACE_ERROR("make_abstract_copy(pattern) of both bases", -1, nullptr);
  auto* copy = new DastMultiBase(a, b);
  abstract_copies_[pattern] = copy;
  return copy;
}

// --- records ------------------------------------------------------------------------------------

int DastMultiBase::get_line(uint32_t record, int* lengths, const char** strings,
                            AceAttach* arena) const {
  // On success there is one string per field. A failing field ends the call with -1 after earlier
  // slots have been written, and a null string leaves its `lengths` slot as it was, so callers
  // have to look at the string first.
  if (num_fields_ <= 0) return num_fields_;
  if (!strings || !arena) return ACE_ERROR("strings && arena", -1, -1);
  for (int f = 0; f < num_fields_; ++f) {
    if (get_single_field(f, record, &strings[f], arena) < 0) return -1;
    if (strings[f] && lengths) lengths[f] = static_cast<int>(std::strlen(strings[f]));
  }
  return num_fields_;
}

int DastMultiBase::get_single_field(int field, uint32_t record, const char** out,
                                    AceAttach* arena) const {
  // The inverse of the shift in the totals: with 101 main records, id 100 is the main base's last
  // and id 101 becomes the increment's record 1.
  if (record < main_records_) return main_->get_single_field(field, record, out, arena);
  return incr_->get_single_field(field, record - main_records_ + 1, out, arena);
}

// Sorts `records` in place by several key columns, the first being the strongest. The keys are
// computed for the whole list up front, then a list of positions is sorted, so the columns can
// stay where they are and the records move once at the end.
int DastMultiBase::sort_records(int n, const int* fields, const int* modes, uint32_t* records,
                                int m, ContextSorter** sorters, AceReporter* rep) const {
  if (n < 1 || !fields || !modes) return ACE_ERROR("n >= 1", n, -1);
  if (m <= 0) return 0;
  if (!records) return ACE_ERROR("records", m, -1);
  // Each key column: the views' 64-bit keys, inverted for a descending key so that one
  // ascending comparison serves both directions.
  std::vector<std::vector<uint64_t>> columns;
  AceAttach arena;
  for (int k = 0; k < n; ++k) {
    // An index of -2 contributes no key; when no column is left, the records keep their order and
    // the call succeeds.
    if (fields[k] == -2) continue;
    const DastMultiBaseField* view = get_multi_field(fields[k]);
    if (!view || !view->can_sort()) return ACE_ERROR("sort field index", fields[k], -1);
    std::vector<uint64_t> column(static_cast<size_t>(m));
    const ContextSorter* sorter = sorters ? sorters[k] : nullptr;
    std::unique_ptr<ContextSorter> made;
    // The caller's sorter takes precedence. Without one, a level view makes its own from the mode,
    // and `made` owns it for the length of this column.
    if (!sorter && get_abstraction() && context_map_) {
      made.reset(make_level_sorter(modes[k]));
      sorter = made.get();
    }
    if (sorter) {
      // Level members: the increment's follow the main base's built records.
      if (view->get_context_sort_keys(records, m, *sorter, main_->get_context_map(),
                                      incr_->get_context_map(), main_orig_records_,
                                      column.data()) < 0)
        return ACE_ERROR("view->get_context_sort_keys(records, sorter)", -1, -1);
    } else {
      for (int i = 0; i < m; ++i)
        column[static_cast<size_t>(i)] = view->get_lexicographic_sort_key(records[i], &arena, rep);
    }
    if (modes[k] & 0x1)
      for (uint64_t& key : column) key = ~key;
    columns.push_back(std::move(column));
  }
  if (columns.empty()) return 0;
  std::vector<uint32_t> order(static_cast<size_t>(m));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&columns](uint32_t a, uint32_t b) {
    // The first column that differs decides. Records equal in all columns stay in input order
    // because the sort is stable, and this holds for descending keys too, since inverting keys
    // doesn't turn ties round.
    for (const auto& column : columns)
      if (column[a] != column[b]) return column[a] < column[b];
    return false;
  });
  std::vector<uint32_t> input(records, records + m);
  for (size_t i = 0; i < order.size(); ++i) records[i] = input[order[i]];
  return 0;
}

// --- counting -----------------------------------------------------------------------------------

int DastMultiBase::split_context(DastInfoListCache* context) const {
  // The boundary is set on each call, because `update_num_ids` may have moved it since the context
  // was last cut.
  context->set_split(main_records_);
  return context->cut();
}

// Merges two candidate lists into `target` and adds up the `info` of strings that collate as
// equal. Main {apple 3, pear 1} and increment {apple 2, fig 4} give apple 5, fig 4, pear 1, and
// the call returns 3, the number of merged candidates.
int DastMultiBase::combine_count_results(const DastMultiBaseField* field, TeraResult* target,
                                         TeraResult* main, TeraResult* incr, int order) {
  if (!field || !target || !main || !incr) return ACE_ERROR("count results", -1, -1);
  // Each candidate of the best group with the string it is merged by, taken once; the other
  // groups are left out. The target takes the arenas that hold the strings.
  using Entry = std::pair<const char*, TeraCand*>;
  auto take = [target](TeraResult* r, std::vector<Entry>* out) {
    const TeraCandGroup* best = r->get_best_group();
    const int best_q = best ? best->qual : -1;
    return target->move_cands_from(r, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
      if (q != best_q) return kTeraMoveDrop;
      out->emplace_back(c->shown_string(), c);
      return kTeraMoveTaken;
    });
  };
  // The sort test, the sort and the merge have to share the field's collation: the merge finds
  // equal strings by comparing the heads of the two lists, and under differing orders they could
  // pass each other unnoticed.
  auto less = [field](const Entry& a, const Entry& b) {
    return field->compare_collation(a.first, b.first, 0) < 0;
  };
  std::vector<Entry> a, b;
  (void)take(main, &a);  // refuses only a missing result
  (void)take(incr, &b);
  // The bases count in ascending order already; a list in another order is sorted first.
  if (!std::is_sorted(a.begin(), a.end(), less)) std::stable_sort(a.begin(), a.end(), less);
  if (!std::is_sorted(b.begin(), b.end(), less)) std::stable_sort(b.begin(), b.end(), less);
  std::vector<TeraCand*> merged;
  merged.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int c = field->compare_collation(a[i].first, b[j].first, 0);
    if (c < 0) {
      merged.push_back(a[i++].second);
    } else if (c > 0) {
      merged.push_back(b[j++].second);
    } else {
      // The main candidate survives with the summed `info`. The increment's was taken out of its
      // result and enters no other list, so it is deleted here.
      a[i].second->info += b[j].second->info;
      delete b[j++].second;
      merged.push_back(a[i++].second);
    }
  }
  while (i < a.size()) merged.push_back(a[i++].second);
  while (j < b.size()) merged.push_back(b[j++].second);
  // A group list is built by prepending: the last added leads.
  if (order == 0) std::reverse(merged.begin(), merged.end());
  // For a, b, c and order 0 the reversed list is added as c, b, a, which leaves a in front;
  // another order adds a, b, c and leaves c in front.
  for (TeraCand* c : merged) target->add(255, c);
  return static_cast<int>(merged.size());
}

// Counts `n` fields over the context. When just one base has records to offer, it fills the
// caller's results directly and in the caller's order; otherwise both count into temporary results
// that are merged field by field. The number returned is then the sum of what the two bases
// returned.
int DastMultiBase::cross_count(int n, const int* fields, const char* const* queries,
                               TeraResult** results, DastInfoListCache* context,
                               const bool* ascending, bool skip_empty) const {
  if (n < 0 || (n > 0 && (!fields || !results))) return ACE_ERROR("cross count fields", n, -1);
  DastInfoList every;
  DastInfoListCache fallback(&every);
  DastInfoListCache* ctx = context ? context : &fallback;
  if (split_context(ctx) < 0) return ACE_ERROR("cut(context)", -1, -1);
  const bool main_empty = ctx->main_part.is_empty();
  // An increment with one record or none has nothing beyond its id 0, so it is skipped as if the
  // context held none of its records.
  const bool incr_empty = ctx->increment_part.is_empty() || incr_->get_num_records() <= 1;
  if (main_empty && incr_empty) return 0;
  if (main_empty)
    return incr_->cross_count(n, fields, queries, results, ctx->increment_cache.get(), ascending,
                              skip_empty);
  if (incr_empty)
    return main_->cross_count(n, fields, queries, results, ctx->main_cache.get(), ascending,
                              skip_empty);
  std::vector<std::unique_ptr<TeraResult>> mine, theirs;
  std::vector<TeraResult*> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  // Both bases count ascending; the merge gives the caller's order.
  std::unique_ptr<bool[]> up(new bool[static_cast<size_t>(n > 0 ? n : 1)]);
  for (int i = 0; i < n; ++i) up[static_cast<size_t>(i)] = true;
  for (int i = 0; i < n; ++i) {
    const char* name = queries && queries[i] ? queries[i] : "";
    mine.push_back(std::make_unique<TeraResult>(name, 0, 2147483647, 255, nullptr));
    theirs.push_back(std::make_unique<TeraResult>(name, 0, 2147483647, 255, nullptr));
    // Both temporaries need the caller's query, each with a reference of its own, as `release`
    // hands that reference over to `add_query`.
    if (results[i] && results[i]->query) {
      mine.back()->add_query(results[i]->share_query().release(), 1);
      theirs.back()->add_query(results[i]->share_query().release(), 1);
    }
    a[static_cast<size_t>(i)] = mine.back().get();
    b[static_cast<size_t>(i)] = theirs.back().get();
  }
  // Both counts finish before the merge starts, so an error in either one returns before the
  // caller's results are written.
  const bool* asc = up.get();
  const int x =
      main_->cross_count(n, fields, queries, a.data(), ctx->main_cache.get(), asc, skip_empty);
  if (x < 0) return x;
  const int y =
      incr_->cross_count(n, fields, queries, b.data(), ctx->increment_cache.get(), asc, skip_empty);
  if (y < 0) return y;
  TimerScope section("COMBINE_COUNT_RESULTS");
  for (int i = 0; i < n; ++i) {
    if (!results[i]) continue;
    if (combine_count_results(get_multi_field(fields[i]), results[i], a[static_cast<size_t>(i)],
                              b[static_cast<size_t>(i)], ascending && !ascending[i] ? 1 : 0) < 0)
      return -1;
  }
  return x + y;
}

// Works like `cross_count` for one field: a single non-empty side counts straight into `result`,
// while two sides count into temporaries merged with order 0, the lowest string in front. The
// grouping options go to both bases unchanged.
int DastMultiBase::count_context(int field, TeraResult* result, DastInfoListCache* context,
                                 DastOptions::Call mode, int group, int disable_blank,
                                 int dedup_aliases, int equidistant, int collapse,
                                 int enforce_groups, int remove_empty, const char* text,
                                 int related_action, int related_field, AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view || !result) return ACE_ERROR("count field index", field, -1);
  DastInfoList every;
  DastInfoListCache fallback(&every);
  DastInfoListCache* ctx = context ? context : &fallback;
  if (split_context(ctx) < 0) return ACE_ERROR("cut(context)", -1, -1);
  const bool main_empty = ctx->main_part.is_empty();
  const bool incr_empty = ctx->increment_part.is_empty() || incr_->get_num_records() <= 1;
  auto count = [&](const DastBase* base, TeraResult* into, DastInfoListCache* part) {
    return base->count_context(field, into, part, mode, group, disable_blank, dedup_aliases,
                               equidistant, collapse, enforce_groups, remove_empty, text,
                               related_action, related_field, rep);
  };
  if (main_empty && incr_empty) return 0;
  if (main_empty) return count(incr_, result, ctx->increment_cache.get());
  if (incr_empty) return count(main_, result, ctx->main_cache.get());
  // The temporaries are built from the caller's result. Letting both bases count into `result`
  // itself would mix their lists before equal strings could be joined.
  TeraResult a(result->query_string, *result), b(result->query_string, *result);
  if (result->query) {
    a.add_query(result->share_query().release(), 1);
    b.add_query(result->share_query().release(), 1);
  }
  const int x = count(main_, &a, ctx->main_cache.get());
  if (x < 0) return x;
  const int y = count(incr_, &b, ctx->increment_cache.get());
  if (y < 0) return y;
  if (x + y >= 0) {
    TimerScope section("COMBINE_COUNT_RESULTS");
    if (combine_count_results(view, result, &a, &b, 0) < 0) return -1;
  }
  return x + y;
}

// Keeps one record per distinct value. The main part writes to `result` directly, while the
// increment's candidates go to `other` first, because a value held by both bases has to keep its
// main record. Strings decide, not ids, since the two bases number their records separately.
int DastMultiBase::dedup_context(int field, TeraResult* result, DastInfoListCache* context) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view || !result) return ACE_ERROR("dedup field index", field, -1);
  DastInfoList every;
  DastInfoListCache fallback(&every);
  DastInfoListCache* ctx = context ? context : &fallback;
  if (split_context(ctx) < 0) return ACE_ERROR("cut(context)", -1, -1);
  int total = 0;
  if (!ctx->main_part.is_empty()) {
    total = main_->dedup_context(field, result, ctx->main_cache.get());
    if (total < 0) return total;
  }
  if (ctx->increment_part.is_empty() || incr_->get_num_records() <= 1) return total;
  TeraResult other(result->query_string, *result);
  const int more = incr_->dedup_context(field, &other, ctx->increment_cache.get());
  if (more < 0) return more;
  // Values the main part has already keep their main record.
  AceAttach scratch;
  std::set<std::string> seen;
  for (const TeraCand& c : *result) {
    const uint32_t* ids = nullptr;
    const int k = c.get(&ids);
    for (int i = 0; i < k && ids; ++i) {
      const char* s = view->main_field()->get_string_by_recordid(
          ids[i], nullptr, nullptr, &scratch, static_cast<int>(AliasDisplay::ALL));
      seen.insert(s ? s : kTeraUndefString);
    }
  }
  int added = 0;
  for (TeraResult::const_iterator it = other.begin(); it != other.end(); ++it) {
    const uint32_t* ids = nullptr;
    const int k = it->get(&ids);
    for (int i = 0; i < k && ids; ++i) {
      const char* s = view->incr_field()->get_string_by_recordid(
          ids[i], nullptr, nullptr, &scratch, static_cast<int>(AliasDisplay::ALL));
      // Undefined values share one marker, so they count as equal across the bases. Inserting into
      // the set as it goes also drops a value that repeats within the increment's own candidates.
      const std::string key = s ? s : kTeraUndefString;
      if (!seen.insert(key).second) continue;
      // `s` may live in `scratch`, which ends with this call, so the candidate gets a copy in the
      // result's arena. Its id is moved into the view's space: with 101 main records, the
      // increment's record 4 becomes 104.
      const char* copy =
          s ? result->arena.arena.attach(s, static_cast<int64_t>(std::strlen(s))) : nullptr;
      result->add(it.group().qual, new TeraCand(ids[i] + main_records_ - 1, copy));
      ++added;
    }
  }
  return total + more;
}

// Widens the context in both bases and moves the increment's candidates in beside the main ones.
// Their ids stay in the increment's numbering, and `incr_shift` carries the distance instead:
// counted in records when `option` is set, in entry ids otherwise.
int DastMultiBase::widen_context(int field, TeraResult* result, DastInfoListCache* context,
                                 int option, AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view || !result) return ACE_ERROR("widen field index", field, -1);
  DastInfoList every;
  DastInfoListCache fallback(&every);
  DastInfoListCache* ctx = context ? context : &fallback;
  if (split_context(ctx) < 0) return ACE_ERROR("cut(context)", -1, -1);
  int total = 0;
  if (!ctx->main_part.is_empty()) {
    total = main_->widen_context(field, result, ctx->main_cache.get(), option, rep);
    if (total < 0) return total;
  }
  if (ctx->increment_part.is_empty() || incr_->get_num_records() <= 1) return total;
  TeraResult other(result->query_string, *result);
  const int more = incr_->widen_context(field, &other, ctx->increment_cache.get(), option, rep);
  if (more < 0) return more;
  // The increment's candidates take over the string of the best main candidate, or WIDEN when the
  // result has none. One copy in the result's arena is shared by all of them.
  const TeraCand* first = result->get_best_cand();
  std::string text = first ? shown(*first) : "WIDEN";
  const char* copy = result->arena.arena.attach(text.c_str(), static_cast<int64_t>(text.size()));
  const uint32_t shift = option ? main_records_ - 1 : view->main_field()->get_num_entry_ids() - 1;
  other.high_first();
  (void)result->move_cands_from(&other, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
    c->string = copy;
    c->incr_shift = shift;
    return q;
  });  // refuses only a missing result
  return total + more;
}

TeraQueryRef DastMultiBase::eval_field(int field, const char* query, DastOptions::Call call,
                                       int force_exact, AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  return view ? view->eval(query, call, force_exact, rep) : nullptr;
}

// Joins the entry ids found in both bases into one array in `arena`. With an entry offset of 50,
// the increment's entry 3 is written as 3 + 49 = 52. When the increment finds nothing, the main
// base's array is handed back without a copy.
int DastMultiBase::get_exact(int field, const char* text, const uint32_t** ids, AceAttach* arena,
                             AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view || !text || !*text || !ids || !arena) return 0;
  // Entry ids, as one base gives them: the main field's, then the increment's in the combined
  // entry space (e + E0 - 1), which lies above every main entry.
  const uint32_t* main_ids = nullptr;
  const uint32_t* incr_ids = nullptr;
  const int m = main_->get_exact(field, text, &main_ids, arena, rep);
  const int k = incr_->get_exact(field, text, &incr_ids, arena, rep);
  if (m <= 0 && k <= 0) return 0;
  if (k <= 0) {
    *ids = main_ids;
    return m;
  }
  // A negative code from the main lookup counts as no ids here, so what the increment found is
  // still returned.
  const int kept = m > 0 ? m : 0;
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<int64_t>(kept) + k);
  if (!out) return ACE_ERROR("out", -1, 0);
  if (kept) std::memcpy(out, main_ids, static_cast<size_t>(kept) * sizeof(uint32_t));
  const uint32_t shift = view->entry_offset() - 1;
  for (int i = 0; i < k; ++i) out[kept + i] = incr_ids[i] + shift;
  *ids = out;
  return kept + k;
}

uint64_t DastMultiBase::get_instant_memory_usage() const {
  return main_->get_instant_memory_usage() + incr_->get_instant_memory_usage();
}

// --- detection ----------------------------------------------------------------------------------

namespace {

// Takes over both graphs and gives back one. The offset is set on `b` before the merge, because
// afterwards its candidates sit among those of `a`. With one side missing the other is returned,
// the increment's with its offset already set.
TeraScanGraph* merge_detections(TeraScanGraph* a, TeraScanGraph* b, uint32_t base_offset) {
  if (!b) return a;
  b->set_cand_offset(base_offset);
  if (!a) return b;
  (void)DastMultiBase::merge_graphs(a, b, 0xFFFFFFFFu);  // refuses only a null graph
  delete b;
  return a;
}

}  // namespace

// Runs each main detector whose mask touches `fields` on both bases; one index serves both, so
// they must list their detectors in the same order. Per detector, the increment's graph is merged
// into the main one, then the detectors' graphs are joined. When no detector matches, the result
// is null, as it is on failure.
TeraScanGraph* DastMultiBase::detector_detect(const char* query, uint64_t fields,
                                              DastOptions::Call call, uint64_t* initials,
                                              AceReporter* rep) const {
  std::vector<unsigned> offsets(static_cast<size_t>(num_fields_));
  for (int f = 0; f < num_fields_; ++f)
    offsets[static_cast<size_t>(f)] = fields_[static_cast<size_t>(f)]->base_offset();
  std::unique_ptr<TeraScanGraph> out;
  for (int d = 0; d < main_->get_num_detectors(); ++d) {
    if (!(main_->get_detector_mask(d) & fields)) continue;
    std::unique_ptr<TeraScanGraph> g(
        main_->detector_resolve(d, query, fields, call, initials, rep));
    if (!g) return ACE_ERROR("main->detector_resolve(detector)", d, nullptr);
    std::unique_ptr<TeraScanGraph> h(
        incr_->detector_resolve(d, query, fields, call, initials, rep));
    if (!h) return ACE_ERROR("incr->detector_resolve(detector)", d, nullptr);
    // The offsets are given per field, as one detector's graph may hold candidates of several
    // fields, and they have to be set while the increment's candidates are still apart from the
    // main ones.
    h->set_cand_offsets(offsets.data(), num_fields_);
    (void)merge_graphs(g.get(), h.get(), 0xFFFFFFFFu);  // refuses only a null graph
    if (!out)
      out = std::move(g);
    else
      out->merge_nodes(g.release());  // takes the graph over
  }
  return out.release();
}

TeraScanGraph* DastMultiBase::field_detect(int field, const char* query, DastOptions::Call call,
                                           AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view) return nullptr;
  return merge_detections(main_->field_detect(field, query, call, rep),
                          incr_->field_detect(field, query, call, rep), view->base_offset());
}

TeraScanGraph* DastMultiBase::single_detect(int field, const char* query, DastOptions::Call call,
                                            AceReporter* rep) const {
  const DastMultiBaseField* view = get_multi_field(field);
  if (!view) return nullptr;
  return merge_detections(main_->single_detect(field, query, call, rep),
                          incr_->single_detect(field, query, call, rep), view->base_offset());
}

// --- merging ------------------------------------------------------------------------------------

int DastMultiBase::merge_graphs(TeraScanGraph* graph, TeraScanGraph* other, uint32_t offset) {
  if (!graph || !other) return ACE_ERROR("graph && other", -1, -1);
  // Moves the edges of `other` into `graph` node by node, up to the shorter node list. When an
  // edge with the same target and origin is there and both have results, the results are merged;
  // otherwise the edge itself changes owner.
  const int nodes = std::min(graph->get_num_nodes(), other->get_num_nodes());
  for (int i = 0; i < nodes; ++i) {
    TeraScanGraph::Node* mine = graph->get_node(i);
    for (TeraScanGraph::Edge* e = other->get_node(i)->detach_edge_list(); e;) {
      // The link is saved first, as the edge is either deleted or put into another list below, and
      // its `next` no longer leads along the old one.
      TeraScanGraph::Edge* next = e->next;
      e->next = nullptr;
      TeraScanGraph::Edge* same = nullptr;
      for (TeraScanGraph::Edge* m = mine->edges; m; m = m->next)
        if (m->target == e->target && m->origin_id == e->origin_id) same = m;
      if (same && same->result && e->result) {
        (void)merge_results(same->result, e->result, offset);  // both are there
        delete e;
      } else {
        mine->add(e);
      }
      e = next;
    }
  }
  // Moved candidates may refer to strings in the arena of `other`; joining the arenas keeps those
  // strings alive when the caller deletes `other`.
  graph->arena.merge(&other->arena);
  return 0;
}

int DastMultiBase::merge_results(TeraResult* result, TeraResult* other, uint32_t offset) {
  if (!result || !other) return ACE_ERROR("result && other", -1, -1);
  // Frequent candidates and record ranges of `other` that repeat a string of `result` at the
  // same quality are left out.
  (void)result->merge_groups_from(other, [](const TeraCand& c) { return is_whole_string(c); });
  // One query on either side is enough to build the pair, whose methods handle a missing half. Its
  // constructor shares both queries, so it doesn't depend on the references held by the two
  // results.
  if (result->query || other->query) {
    auto* merged = new IncrementalTeraQuery(result->query, other->query, offset);
    result->add_query(merged, 1);
  }
  return 0;
}

// --- instant update -----------------------------------------------------------------------------

int DastMultiBase::instant_extend(AceFileMapMem* map, unsigned int a, unsigned int b) {
  // Plain `|` runs the step on both bases, where `||` would stop after a non-zero code from the
  // first. A negative code keeps its sign: 0 | -1 is -1. The language doesn't fix which base is
  // called first, so the two calls must not depend on each other; the same goes for the other
  // updates joined this way.
  return main_->instant_extend(map, a, b) | incr_->instant_extend(map, a, b);
}

void DastMultiBase::instant_ext_create() {
  if (verbose()) AceReporter::use_default()->printf("[IU_VERBOSE] Create extension\n");
  main_->instant_ext_create();
  incr_->instant_ext_create();
}

int DastMultiBase::instant_ext_load() {
  // Loading stops at the first failure, so an error may leave the main extension loaded without
  // the increment's.
  if (main_->instant_ext_load() < 0) return ACE_ERROR("main->instant_ext_load()", -1, -1);
  if (incr_->instant_ext_load() < 0) return ACE_ERROR("incr->instant_ext_load()", -1, -1);
  return 0;
}

int DastMultiBase::set_instant_enabled(bool on) {
  return main_->set_instant_enabled(on) | incr_->set_instant_enabled(on);
}

int DastMultiBase::set_open_snapshot_environment() {
  return main_->set_open_snapshot_environment() | incr_->set_open_snapshot_environment();
}

int DastMultiBase::create_and_publish_snapshot() {
  return main_->create_and_publish_snapshot() | incr_->create_and_publish_snapshot();
}

int DastMultiBase::apply_instant_diff(const char* const* strings, long long block,
                                      AceReporter* rep) {
  return main_->apply_instant_diff(strings, block, rep) |
         incr_->apply_instant_diff(strings, block, rep);
}

int DastMultiBase::apply_instant_diff_snapshotted(const char* const* strings, long long block,
                                                  AceReporter* rep) {
  return main_->apply_instant_diff_snapshotted(strings, block, rep) |
         incr_->apply_instant_diff_snapshotted(strings, block, rep);
}

void DastMultiBase::clear_instant_new() {
  main_->clear_instant_new();
  incr_->clear_instant_new();
}

bool DastMultiBase::is_instant_active() const {
  return main_->is_instant_active() && incr_->is_instant_active();
}

bool DastMultiBase::is_instant_valid() {
  return main_->is_instant_valid() && incr_->is_instant_valid();
}

long long DastMultiBase::transfer_instant_records(DastBase* other, long long block,
                                                  AceReporter* rep) {
  return main_->transfer_instant_records(other, block, rep);
}

// Packs one snapshot of each base into a pair that the caller holds and gives back through
// `decr_instant_snapshot_ref_count`, which releases the halves and frees the pair.
DastMultiSnapshot* DastMultiBase::get_instant_snapshot() {
  auto* pair = new DastMultiSnapshot;
  pair->main = main_->get_instant_snapshot();
  pair->incr = incr_->get_instant_snapshot();
  return pair;
}

// Returns a new pair instead of the one passed in: the bases count references to the halves, but
// the pair itself has no count, so each holder needs its own object to release.
DastMultiSnapshot* DastMultiBase::incr_instant_snapshot_ref_count(DastMultiSnapshot* pair) {
  if (!pair) return nullptr;
  auto* copy = new DastMultiSnapshot;
  copy->main = main_->incr_instant_snapshot_ref_count(pair->main);
  copy->incr = incr_->incr_instant_snapshot_ref_count(pair->incr);
  return copy;
}

void DastMultiBase::decr_instant_snapshot_ref_count(DastMultiSnapshot* pair) {
  if (!pair) return;
  if (pair->main) main_->decr_instant_snapshot_ref_count(pair->main);
  if (pair->incr) incr_->decr_instant_snapshot_ref_count(pair->incr);
  delete pair;
}

// Switches both bases to their halves of the pair, or passes null to both without one. `block`
// goes to the main base, while the increment gets 0. The counts are renewed even when a base
// reports failure, since the other may have switched.
int DastMultiBase::activate_instant_snapshot(bool enabled, DastMultiSnapshot* pair,
                                             long long block) {
  TimerScope section("ACTIVATE_SNAPSHOT_MULTI_BASE");
  const int rc = main_->activate_instant_snapshot(enabled, pair ? pair->main : nullptr, block) |
                 incr_->activate_instant_snapshot(enabled, pair ? pair->incr : nullptr, 0);
  update_num_ids();
  return rc;
}

int DastMultiBase::apply_instant_range(DastMultiSnapshot* pair, long long block) {
  return main_->apply_instant_range(pair ? pair->main : nullptr, block) |
         incr_->apply_instant_range(pair ? pair->incr : nullptr, 0);
}

// Joins the two bases' lists, with the increment's moved into the view's ids: with 101 main
// records, its id 2 becomes 102. An unrestricted list is treated as nothing to add, so it yields
// to the other side's list instead of swallowing it in a union.
DastInfoList DastMultiBase::make_instant_delset(AceAttach* arena) {
  DastInfoList a = main_->make_instant_delset(arena);
  DastInfoList b = incr_->make_instant_delset(arena);
  if (b.is_unrestricted() || b.is_empty()) return a;
  if (b.apply_offset(static_cast<int32_t>(main_records_ - 1), arena) < 0) return a;
  if (a.is_unrestricted()) return b;
  if (a.union_with(b, arena) < 0) return a;
  return a;
}
