#include "kernel/dast/count/dast_count.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/count/dast_count_cands.h"
#include "kernel/dast/count/dast_count_worker.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxValues = 256;
// Dedup keys of records without related value (related values stay below 2^31).
constexpr uint32_t kOwnKey = 0x80000000u;
// Above this many records a context counts an approximate query through one scan of the field.
constexpr int64_t kPrimarySearchContext = 1000000;

// f(record) for every record of the context, ascending; the unrestricted context is the
// records [1, num_records).
template <class F>
void for_each_record(const DastInfoList& context, uint32_t num_records, F&& f) {
  if (context.is_unrestricted()) {
    for (uint32_t r = 1; r < num_records; ++r) f(r);
    return;
  }
  const uint32_t* ids = nullptr;
  const int n = context.get(&ids);
  if (n <= 0 || !ids) return;
  switch (context.type) {
    case DastInfoList::kSingle:
      for (int i = 0; i < n; ++i) f(ids[i]);
      break;
    case DastInfoList::kFromTo:
      for (int i = 0; i + 1 < n; i += 2)
        for (uint32_t r = ids[i]; r < ids[i + 1]; ++r) f(r);
      break;
    case DastInfoList::kReference:
      if (context.table)
        for (int i = 0; i < n; ++i)
          for (uint32_t r = context.table[ids[i]]; r < context.table[ids[i] + 1]; ++r) f(r);
      break;
    default:
      break;
  }
}

// The first record of the field's instant part, past every record without instant update.
uint32_t main_records(const DastBaseField* field) {
  return field->instant_active() ? field->instant_ext()->first_record_id() : kNone;
}

// The entry of a record and the records [from, to) it covers; kNone when it has none.
uint32_t entry_of(const DastBaseField* field, uint32_t record, uint32_t* from, uint32_t* to) {
  if (record >= main_records(field))
    return field->instant_ext()->get_entry_id_ext(record, from, to);
  const DastInfoMap* map = field->info_map();
  if (map && map->level() == DastInfoMap::kLevelField) {
    uint32_t entry = kNone;
    if (map->range(record, &entry, from, to) < 0) return kNone;
    return entry;
  }
  *from = record;
  *to = record + 1;
  return field->get_entry_id_by_rec_id(record);
}

// The value ids of an entry (built or instant) into `out`, at most 256.
int entry_values(const DastBaseField* field, uint32_t entry, std::vector<uint32_t>* out) {
  out->clear();
  if (entry == kNone) return 0;
  const uint32_t* ids = nullptr;
  uint32_t buffer[kMaxValues];
  AceAttach scratch;
  const int n = field->get_base_ids_by_entry_id(entry, &ids, &scratch, buffer, kMaxValues, true);
  if (n > 0 && ids) out->assign(ids, ids + std::min(n, kMaxValues));
  return static_cast<int>(out->size());
}

// A record's related value: the number of its first value for a numeric related field, else
// its first value id; -1 for a record without value (or without number).
class RelatedValue {
 public:
  explicit RelatedValue(const DastBaseField* related) : field_(related) {
    const DastStringStorage* s = related ? related->string_storage() : nullptr;
    numeric_storage_ = s && s->kind() == DastStringStorage::NUMERIC;
    numeric_ = related && related->is_numeric();
    if (related && !related->info_map()) {
      // Built records without intervals: the entry is the record.
      direct_ = true;
      map_ = related->entry_to_base();
      main_ = main_records(related);
    }
  }
  int value(uint32_t record) const {
    if (!field_) return -1;
    if (direct_ && record < main_ && numeric_storage_) {
      const uint32_t id = map_ ? map_->get_first(record) : record;
      if (id == kNone || id == 0) return -1;
      const int64_t number = field_->string_storage()->get_count_weight(id);
      if (number >= 0) return number > INT_MAX ? INT_MAX : static_cast<int>(number);
    }
    const uint32_t id = field_->get_first_base_id(record);
    if (id == kNone) return -1;
    if (!numeric_) return id > INT_MAX ? -1 : static_cast<int>(id);
    if (id == 0) return -1;
    int64_t number = -1;
    const bool instant = field_->instant_active() && id >= field_->instant_ext()->first_base_id();
    if (numeric_storage_ && !instant) number = field_->string_storage()->get_count_weight(id);
    if (number < 0) {
      AceAttach scratch;
      const char* text = field_->get_string_by_baseid(id, &scratch);
      if (text && *text) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text, &end, 10);
        if (errno == 0 && end && *end == '\0' && v >= 0) number = v;
      }
    }
    if (number < 0) return -1;
    return number > INT_MAX ? INT_MAX : static_cast<int>(number);
  }

 private:
  const DastBaseField* field_;
  bool numeric_storage_ = false;
  bool numeric_ = false;
  bool direct_ = false;
  const AceIdMap* map_ = nullptr;
  uint32_t main_ = 0;
};

// The values that a full scan of the count query finds, merged into one result; null when the
// scan fails or finds nothing.
std::unique_ptr<TeraResult> primary_search(const DastBaseField* field, const TeraResult* result,
                                           DastOptions::Call mode, AceReporter* rep) {
  std::unique_ptr<TeraScanGraph> graph(field->full_scan(result->query_string, mode, 0, rep));
  if (!graph) return nullptr;
  return std::unique_ptr<TeraResult>(graph->merge_to_result());
}

// The primary result's values are enabled in the dense base worker (which left them disabled)
// and take their group's quality in the complex counter.
void cache_primary_result(const TeraResult& primary, int64_t size, DenseCountWorker* base,
                          ComplexCounter* counter) {
  TimerScope section("CACHE_PRIMARY_RESULT");
  for (const TeraCandGroup& g : primary.group_list())
    for (const TeraCand& cand : g) {
      const uint32_t* ids = nullptr;
      const int n = cand.get(&ids);
      for (int i = 0; i < n; ++i) {
        // A frequent candidate's info and ids past the table name no value.
        if (ids[i] >= size) continue;
        if (base) base->enable(static_cast<int>(ids[i]));
        if (counter) counter->set_primary_quality(ids[i], g.qual);
      }
    }
}

}  // namespace

DastCount::Config::Config() = default;
DastCount::Config::~Config() = default;

DastCount::DastCount(const DastBaseField* field, const DastInfoList* context, int num_records,
                     bool utf8, DastOptions::Call mode, bool group, bool disable_blank,
                     bool dedup_aliases, bool group_equidistant, bool collapse, int enforce_groups,
                     bool remove_empty, const char* query, RelatedAction action, int rel_index,
                     const DastBaseField* related)
    : num_records(num_records), field(field), context(context), config_(new Config) {
  Config& c = *config_;
  c.mode = mode;
  c.action = action;
  c.rel_index = rel_index;
  c.related = related;
  c.query = query;
  if (utf8) c.flags |= kUtf8;
  if (group) c.flags |= kGroup;
  if (disable_blank) c.flags |= kDisableBlank;
  if (dedup_aliases || action == DEDUP) c.flags |= kDedup;
  if (group_equidistant) c.flags |= kEquidistant | kGroup;
  if (collapse) c.flags |= kCollapse | kGroup;
  if (enforce_groups > 0) c.flags |= kEnforceGroups | kGroup;
  if (remove_empty) c.flags |= kRemoveEmpty;
}

DastCount::~DastCount() = default;

int64_t DastCount::table_size() const {
  int64_t n =
      static_cast<int64_t>(std::max(field->get_num_base_ids(), field->get_all_base_ids())) + 1;
  if (field->instant_active()) n = std::max<int64_t>(n, field->instant_ext()->get_num_base_ids());
  return n;
}

int DastCount::record_values(const DastBaseField* field, uint32_t record,
                             std::vector<uint32_t>* out, uint32_t* entry, uint32_t* from,
                             uint32_t* to) {
  *entry = entry_of(field, record, from, to);
  return entry_values(field, *entry, out);
}

int DastCount::add_count(uint32_t record, MinimalCountWorker* worker, int weight,
                         int64_t key) const {
  if (record >= main_records(field)) return add_count_ext(record, worker, weight, key);
  uint32_t from = 0, to = 0;
  const uint32_t entry = entry_of(field, record, &from, &to);
  if (entry == kNone) return 0;
  // The hot path: the map's own list, copied only when artificial aliases join it.
  const uint32_t* ids = nullptr;
  uint32_t buffer[kMaxValues];
  const int n = std::min(
      field->get_base_ids_by_entry_id(entry, &ids, nullptr, buffer, kMaxValues, true), kMaxValues);
  if (n <= 0 || !ids) return 0;
  const uint32_t k = key < 0 ? record : static_cast<uint32_t>(key);
  for (int i = 0; i < n; ++i) worker->count(k, ids[i], weight);
  return n;
}

int DastCount::add_count_ext(uint32_t record, MinimalCountWorker* worker, int weight,
                             int64_t key) const {
  DastInstantFieldExt* ext = field->instant_ext();
  if (!ext || !field->instant_active()) return 0;
  const uint32_t entry = ext->get_entry_id_ext(record, nullptr, nullptr);
  if (entry == kNone) return 0;
  std::vector<uint32_t> values;
  const int n = std::min(ext->get_base_ids(entry, &values, true), kMaxValues);
  const uint32_t k = key < 0 ? record : static_cast<uint32_t>(key);
  for (int i = 0; i < n; ++i) worker->count(k, values[i], weight);
  return n;
}

void DastCount::walk(MinimalCountWorker* worker, bool related_walk, bool dedup_walk) const {
  TimerScope section("COUNT_NORM");
  const uint32_t bound = static_cast<uint32_t>(std::max(num_records, 0));
  // Built records of an advanced field without intervals: entry = record, values straight from
  // the entry-to-base map; a plain increment table is filled without a call per value.
  const AceIdMap* map = field->entry_to_base();
  const bool direct = map && !field->info_map() && (field->get_type() & ADVANCED);
  const uint32_t main = main_records(field);
  auto* plain = typeid(*worker) == typeid(DenseIncrementCountWorker)
                    ? static_cast<DenseIncrementCountWorker*>(worker)
                    : nullptr;
  auto feed = [&](uint32_t r, int weight, int64_t key) {
    if (!direct || r >= main) {
      add_count(r, worker, weight, key);
      return;
    }
    const uint32_t* ids = nullptr;
    const int n = std::min(map->get_array(r, &ids), kMaxValues);
    if (n <= 0) return;
    if (plain) {
      plain->count_list(ids, n);
      return;
    }
    const uint32_t k = key < 0 ? r : static_cast<uint32_t>(key);
    for (int i = 0; i < n; ++i) worker->count(k, ids[i], weight);
  };
  if (!related_walk) {
    if (direct && plain && context->is_unrestricted()) {
      // The whole base into a plain table: the loop a facet over every record spends its
      // time in.
      const uint32_t end = std::min(bound, main);
      for (uint32_t r = 1; r < end; ++r) {
        const uint32_t* ids = nullptr;
        const int n = map->get_array(r, &ids);
        if (n > 0) plain->count_list(ids, std::min(n, kMaxValues));
      }
      for (uint32_t r = end; r < bound; ++r) add_count_ext(r, worker, 1, -1);
      return;
    }
    for_each_record(*context, bound, [&](uint32_t r) { feed(r, 1, -1); });
    return;
  }
  RelatedValue related(config_->related);
  auto* full = static_cast<FullCountWorker*>(worker);
  for_each_record(*context, bound, [&](uint32_t r) {
    const int v = related.value(r);
    if (dedup_walk) {
      // A record without related value counts on its own; its key is marked so that it cannot
      // meet a related value equal to its record id.
      feed(r, 1, v < 0 ? int64_t{r | kOwnKey} : v);
    } else if (v >= 0) {
      // Without related value nothing is folded in (a maximum would otherwise take it as 0).
      feed(r, full->update(0, v), -1);
    }
  });
}

void DastCount::walk_intervals(MinimalCountWorker* worker, bool related_walk) const {
  TimerScope section("COUNT_NORM");
  const uint32_t bound = static_cast<uint32_t>(std::max(num_records, 0));
  RelatedValue related(config_->related);
  auto* full = static_cast<FullCountWorker*>(worker);
  uint32_t entry = kNone, to = 0;
  int weight = 0;
  std::vector<uint32_t> values;
  auto flush = [&]() {
    if (entry == kNone) return;
    for (uint32_t v : values) worker->count(entry, v, weight);
  };
  for_each_record(*context, bound, [&](uint32_t r) {
    if (entry == kNone || r >= to) {
      flush();
      uint32_t from = 0;
      entry = entry_of(field, r, &from, &to);
      if (entry == kNone) {
        to = 0;
        return;
      }
      entry_values(field, entry, &values);
      weight = related_walk ? -1 : 0;
      if (to <= r) to = r + 1;
    }
    if (related_walk) {
      const int v = related.value(r);
      if (v >= 0) weight = weight < 0 ? full->update(0, v) : full->update(weight, v);
    } else {
      ++weight;
    }
  });
  flush();
}

int DastCount::parse_limit_string(bool limit_mode, TeraResult*, AceAttach* arena) {
  Config& c = *config_;
  if (!c.query || !*c.query) return 0;
  if (limit_mode) {
    c.limits = std::make_unique<LimitsContainer>();
    c.limits->arena = arena;
    field->get_limits(c.limits.get(), c.query, arena);
  }
  std::vector<std::string> pieces(1);
  for (const char* p = c.query; *p; ++p) {
    if (*p == '|')
      pieces.emplace_back();
    else
      pieces.back() += *p;
  }
  std::vector<std::string> groups;
  uint64_t incl = 0;
  for (size_t i = 0; i < pieces.size() && i < static_cast<size_t>(kMaxLimitGroups); ++i) {
    std::vector<std::string> parts(1);
    for (char ch : pieces[i]) {
      if (ch == '-' && parts.size() < 65)
        parts.emplace_back();
      else
        parts.back() += ch;
    }
    if (parts.size() == 1) parts.push_back(parts[0]);
    const size_t n = parts.size() - 1;
    for (size_t k = 0; k < n; ++k) {
      const bool last_of_piece = k + 1 == n;
      if (groups.size() == kMaxLimitGroups - 1 && !last_of_piece) {
        // The 64th group is the piece's last; the pieces after it are dropped.
        groups.push_back(parts[n - 1] + "-" + parts[n]);
        incl |= uint64_t{1} << (groups.size() - 1);
        break;
      }
      groups.push_back(parts[k] + "-" + parts[k + 1]);
      if (last_of_piece) incl |= uint64_t{1} << (groups.size() - 1);
    }
    if (groups.size() >= kMaxLimitGroups) break;
  }
  c.limit_count = static_cast<int32_t>(groups.size());
  c.limit_strings = arena->alloc_array<const char*>(std::max<int64_t>(c.limit_count, 1));
  for (int i = 0; i < c.limit_count; ++i) c.limit_strings[i] = arena->attach(groups[i].c_str());
  c.limit_incl = incl;
  return 1;
}

FullCountWorker* DastCount::create_count_worker(TeraResult* result, bool method, int64_t size,
                                                const TeraResult* primary) {
  Config& c = *config_;
  AceReporter* rep = AceReporter::use_default();
  const bool dense = c.dense != 0;
  rep->printf(dense ? "Using count worker for dense counting\n"
                    : "Using count worker for sparse counting\n");
  FullCountWorker* w = nullptr;
  if (!c.related) {
    if (field->has_intervals())
      w = dense ? static_cast<FullCountWorker*>(new DenseAddCountWorker(field))
                : new SparseAddCountWorker(field);
    else
      w = dense ? static_cast<FullCountWorker*>(new DenseIncrementCountWorker(field))
                : new SparseIncrementCountWorker(field);
  } else {
    switch (c.action) {
      case MIN:
        w = dense ? static_cast<FullCountWorker*>(new DenseMinRelationCountWorker(field))
                  : new SparseMinRelationCountWorker(field);
        break;
      case MAX:
        w = dense ? static_cast<FullCountWorker*>(new DenseMaxRelationCountWorker(field))
                  : new SparseMaxRelationCountWorker(field);
        break;
      case DEDUP:
        w = dense ? static_cast<FullCountWorker*>(new DenseIncrementCountWorker(field))
                  : new SparseIncrementCountWorker(field);
        break;
      default:
        w = dense ? static_cast<FullCountWorker*>(new DenseSumRelationCountWorker(field))
                  : new SparseSumRelationCountWorker(field);
        break;
    }
  }
  DenseCountWorker* base = dense ? static_cast<DenseCountWorker*>(w) : nullptr;
  if (c.flags & kDedup) {
    // A DEDUP relation counts each (related value, value) pair once, whatever the records'
    // order; per-record deduplication only needs the last record.
    const bool distinct = c.related && c.action == DEDUP;
    w = dense ? static_cast<FullCountWorker*>(new DenseDedupCountWorker(w, distinct))
              : new SparseDedupCountWorker(w, distinct);
  }
  // A field without values refuses the size and leaves the table empty: nothing is counted.
  (void)w->init(static_cast<int>(size));
  if (base) {
    if ((!c.limits || c.limits->count == 0) && !primary) {
      TimerScope section("ENABLE_COUNT_WORKER");
      base->enable(0, base->get_size());
    } else {
      TimerScope section("ENABLE_COUNT_WORKER_PARTS");
      base->disable(0, base->get_size());
      // With a primary result and no limits the primary's values alone are enabled (below).
      for (int i = 0; c.limits && i < c.limits->count; ++i)
        base->enable(static_cast<int>(c.limits->items[i].from_id),
                     static_cast<int>(c.limits->items[i].to_id));
    }
  }
  const bool has_query = result && result->query;
  ComplexCounter* counter = nullptr;
  if ((c.flags & kKeepHits) || (has_query && !method)) {
    const bool hits = (c.flags & kKeepHits) != 0;
    const bool first = (c.flags & kKeepFirst) != 0;
    counter =
        dense
            ? static_cast<ComplexCounter*>(new DenseComplexCounter(w, result, hits, first, method))
            : new SparseComplexCounter(w, result, hits, first, method);
    w = counter;
  }
  if (primary) cache_primary_result(*primary, size, base, counter);
  return w;
}

int DastCount::count_context(TeraResult* result, AceReporter* reporter) {
  TimerScope section("COUNT_CONTEXT");
  Config& c = *config_;
  if (!field || !context || !result) return 0;
  if (c.related && c.action != DEDUP && !c.related->is_numeric()) return 0;
  const int64_t size = context->get_size();
  if (size == 0) return 0;
  const int64_t n = table_size();
  if (n > INT_MAX) return ACE_ERROR("table_size() <= INT_MAX", -1, 0);
  ACE_TRACE(sparse_trace, "SPARSE_COUNT_WORKER");
  ACE_TRACE(max_actions_trace, "MAX_COUNT_ACTIONS");
  c.dense = 1;
  if ((size != -1 && size < n / 1000) || AceTracer::load(sparse_trace)) c.dense = 0;
  const int32_t max_actions = AceTracer::load(max_actions_trace);
  if (c.dense && max_actions > 0) {
    // In 64 bits: a large field must not wrap the estimate below the limit.
    int64_t records = size;
    if (size == -1)
      records = field->has_intervals() ? static_cast<int64_t>(field->get_num_entry_ids()) - 1
                                       : static_cast<int64_t>(num_records) - 1;
    const int64_t estimate = records + 2 * n;
    if (estimate > max_actions) {
      AceReporter::use_default()->ev_wprintf(
          "Estimated number of %lli count actions crosses limit of %i. Breaking counting.\n",
          static_cast<long long>(estimate), max_actions);
      return 0;
    }
  }
  const bool dedup_relation = c.related && c.action == DEDUP;
  DastBaseMethod* method = field->method();
  std::unique_ptr<MethodCountWorker> method_worker(
      method ? method->create_method_count_worker(result->query_string, c.mode, dedup_relation)
             : nullptr);
  // The values a large or unrestricted context counts for an approximate query come from one
  // scan of the field, not from comparing every value with the query.
  std::unique_ptr<TeraResult> primary;
  if ((size == -1 || size > kPrimarySearchContext) && result->query_string &&
      *result->query_string && c.mode > DastOptions::ARRAYOP && !method_worker &&
      (c.dense || result->query))
    primary = primary_search(field, result, c.mode, reporter);
  if (c.query && *c.query && (field->get_type() & ADVANCED) &&
      (field->get_type() & (NUMERIC | ORIGINAL)))
    parse_limit_string(c.mode == DastOptions::ARRAYOP, result, &c.arena);

  std::unique_ptr<FullCountWorker> worker(
      create_count_worker(result, method_worker != nullptr, n, primary.get()));
  MinimalCountWorker* fed = worker.get();
  if (dedup_relation && method_worker) {
    method_worker->set_primary_worker(worker.release());
    (void)method_worker->init(method_worker->get_size());  // as the primary worker's table
    fed = method_worker.get();
  }
  {
    AceReporter::of(reporter)->printf("Counting\n");
    // The dedup walk goes record by record on interval fields too: its keys are the records'
    // related values.
    if (field->has_intervals() && !dedup_relation)
      walk_intervals(fed, c.related != nullptr);
    else
      walk(fed, c.related != nullptr, dedup_relation);
  }
  if (method_worker) {
    if (!dedup_relation) {
      method_worker->set_primary_worker(worker.release());
      method_worker->count_items();
    }
    worker.reset(method_worker.release());
  } else if (field->instant_active() &&
             field->instant_ext()->get_num_base_ids() > field->instant_ext()->first_base_id()) {
    worker.reset(new InstantGroupWorker(worker.release(), field));
  }
  CountCandCreator creator(result, field, worker.get(), &c);
  const int made = creator.generate_cands();
  AceReporter::of(reporter)->printf("Cleaning up\n");
  c.limits.reset();
  return made;
}

int DastCount::dedup_context(TeraResult* result) {
  TimerScope section("DEDUPLICATE");
  AceReporter* rep = AceReporter::use_default();
  // No restriction is the whole base: its first record of each value is kept.
  static const DastInfoList kWholeBase;
  const DastInfoList& records = context ? *context : kWholeBase;
  const int64_t size =
      records.is_unrestricted() ? std::max(num_records - 1, 0) : records.get_size();
  rep->printf("Deduplicating context of size %lli\n", static_cast<long long>(size));
  if (size <= 0 || !result) return 0;
  if (field->has_intervals())
    throw AceException("!field->has_intervals()",
                       "Deduplication of context doesn't work on interval fields!\n");
  const int64_t n = table_size();
  MarkingCountWorker worker(static_cast<int>(std::min<int64_t>(size, INT_MAX)));
  (void)worker.init(static_cast<int>(std::min<int64_t>(n, INT_MAX)));  // an empty table marks none
  for_each_record(records, static_cast<uint32_t>(std::max(num_records, 0)),
                  [&](uint32_t r) { add_count(r, &worker, 1, -1); });
  const int kept = worker.add_candidate(result);
  rep->printf("Deduplicated context to %i records\n", kept);
  return kept;
}

int DastCount::widen_context(TeraResult* result, int level, AceReporter* reporter) {
  TimerScope section("WIDEN");
  if (!context || context->is_unrestricted() || context->is_empty() || !result) return 0;
  TeraResult collected("WIDEN", 190, 1000000, 255, static_cast<TeraQuery*>(nullptr));
  collected.biggest_group = INT_MAX;
  Config& c = *config_;
  const uint32_t saved_flags = c.flags;
  const DastOptions::Call saved_mode = c.mode;
  c.flags |= kKeepHits | kKeepFirst | kValueIds | kCombined;
  c.mode = DastOptions::NOOP;
  count_context(&collected, reporter);
  c.flags = saved_flags;
  c.mode = saved_mode;
  if (collected.get_num_cands() <= 0) return 0;
  return field->widen(result, &collected, num_records, level != 0);
}
