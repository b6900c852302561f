// Field recall: the method scans its index, and its candidates, whose infos are base ids, are
// turned into candidates over the field's entries, with aliases and anti-aliases expanded and
// over-long record lists cut to frequent candidates.
//
// Advanced resolution walks a result's groups best first. Alias hits wait in 256 buckets by
// their level and are added once the walk has passed that level, so that a target reached
// directly at a better quality is never added twice; anti-aliases cap their targets at a level
// and add them in one last pass, in ascending target order.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/frame/dast_trace_mask.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

constexpr char kEscape = '\\';
constexpr uint32_t kFrequentInfo = 0xFFFFFFFFu;

int32_t max_info_list_length() {
  ACE_TRACE(value, "MAX_INFO_LIST_LENGTH");
  return AceTracer::load(value);
}

int32_t check_info_list_precise() {
  ACE_TRACE(value, "CHECK_INFO_LIST_PRECISE");
  return AceTracer::load(value);
}

int32_t print_field_resolve() {
  ACE_TRACE(value, "PRINT_FIELD_RESOLVE");
  return AceTracer::load(value);
}

// Empty, frequent and always-hits candidates pass resolution unchanged.
bool is_special(const TeraCand* c) {
  const uint32_t* ids = nullptr;
  int n = c->get(&ids);
  if (n == 0 || !ids) return true;
  if (c->is_frequent()) return true;
  return n >= 3 && ids[0] == 0;
}

bool has_unescaped_bar(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (*p == kEscape && p[1]) {
      ++p;
      continue;
    }
    if (*p == '|') return true;
  }
  return false;
}

// `text[0, len)` with every escape character taken off the character it escapes.
std::string unescape(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    if (text[i] == kEscape && i + 1 < len) ++i;
    out += text[i];
  }
  return out;
}

// Characters of a UTF-8 text's first `bytes` bytes.
int utf8_chars(const char* text, size_t bytes) {
  int n = 0;
  for (size_t i = 0; i < bytes && text[i]; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// The query part a resolved text carries: what follows the first "|" of the method's text, or,
// without one, the result's query when the result appends its query; null for none.
const char* query_part(const TeraCand* c, const TeraResult* r) {
  const char* bar = c->string ? std::strchr(c->string, '|') : nullptr;
  if (bar) return bar + 1;
  if (r->flags & TERA_RESULT_APPEND_QUERY) return r->query_string ? r->query_string : "";
  return nullptr;
}

const char* join(const char* first, const char* part, AceAttach* arena) {
  if (!part) return arena->attach(first);
  std::string s = std::string(first) + "|" + part;
  return arena->attach(s.c_str(), static_cast<int64_t>(s.size()));
}

// One id other than 0 is a single candidate, the lone 0 a frequent one, anything else a list.
// An empty list names no record and is not added.
int add_resolved_candidate(const uint32_t* ids, int n, TeraResult* result, int q,
                           const char* text) {
  if (n <= 0) return 0;
  TeraCand* c;
  if (n == 1)
    c = ids[0] == 0 ? TeraCand::create_frequent_cand(text) : new TeraCand(ids[0], text);
  else
    c = new TeraCand(n, ids, text);
  return result->add(q, c);
}

// `n` ids copied into the arena.
uint32_t* copy_ids(const uint32_t* ids, int n, AceAttach* arena) {
  uint32_t* out = arena->alloc_array<uint32_t>(std::max(n, 1));
  std::copy(ids, ids + n, out);
  return out;
}

}  // namespace

// The string of a base id as recall shows it: "" for 0, null without storage or for an alias
// string of an advanced field.
static const char* recall_string(const DastBaseField& f, uint32_t id, AceAttach* arena) {
  if (id == 0) return "";
  if (f.instant_active() && id >= f.instant_ext()->first_base_id())
    return f.instant_string(id, arena);
  const DastStringStorage* storage = f.string_storage();
  if (!storage) return nullptr;
  if ((f.get_type() & ADVANCED) && id >= f.get_num_base_ids()) return nullptr;
  if (storage->count() >= 0 && static_cast<int64_t>(id) >= storage->count()) return nullptr;
  return storage->get_string(id, arena);
}

// Adds the entries of base id `c` at `q`: its entry list, or a frequent candidate for a field
// without base-to-entry map. Ids at or above `all` have no built entries.
static int resolve_base_id(const DastBaseField& f, TeraResult* result, uint32_t c, int q,
                           uint32_t all, const char* text) {
  const AceIdMap* map = f.base_to_entry();
  std::vector<uint32_t> added;
  if (f.instant_active()) f.instant_entries(c, &added);
  if (!added.empty()) {
    // Built entries (ascending, a frequent list kept as it is), then the instant ones.
    if (c < all && !map) return result->add(q, TeraCand::create_frequent_cand(text));
    std::vector<uint32_t> entries;
    if (c < all) {
      const uint32_t* built = nullptr;
      const int n = map->get_array(c, &built);
      if (n == 1 && built[0] == 0) return result->add(q, TeraCand::create_frequent_cand(text));
      entries.assign(built, built + std::max(n, 0));
    }
    entries.insert(entries.end(), added.begin(), added.end());
    const int m = static_cast<int>(entries.size());
    if (m == 0) return 0;
    return add_resolved_candidate(copy_ids(entries.data(), m, &result->arena.arena), m, result, q,
                                  text);
  }
  if (c >= all) return 0;
  if (!map) return result->add(q, TeraCand::create_frequent_cand(text));
  const uint32_t* entries = nullptr;
  int n = map->get_array(c, &entries);
  return add_resolved_candidate(entries, n, result, q, text);
}

namespace {

// The aliases and anti-aliases of one advanced resolution.
class AliasCollector {
 public:
  struct AntiAlias {
    const char* text = nullptr;
    uint32_t target = 0;
    int16_t level = 0;
    int32_t quality = -1;
    bool via_alias = false;
  };
  struct Hit {
    uint32_t target;
    uint32_t source;
    const char* text;
  };

  AliasCollector(const DastBaseField& field, TeraResult* result, AVLMap<DastCacheElement>* cache)
      : field_(field),
        result_(result),
        cache_(cache),
        all_(field.get_all_base_ids()),
        overlap_(TeraResult::get_alias_overlap()) {}

  AceAttach* arena() { return &result_->arena.arena; }

  void finish_quality_group(int q) {
    // Pending anti-aliases, latest first: only a target not reached yet is capped.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      DastCacheElement& e = (*cache_)[it->target];
      if (e.quality != 0 || it->level <= 0) continue;
      anti_[it->target] = *it;
      e.quality = static_cast<int16_t>(-it->level);
    }
    pending_.clear();
    while (!closed_ && q < level_) {
      for (const Hit& h : buckets_[level_]) apply_hit(h);
      buckets_[level_].clear();
      --level_;
      // The result takes nothing below a refused level: later hits are never added, and their
      // targets must not count as reached.
      if (level_ < 1 || !result_->accept(level_)) closed_ = true;
    }
  }

  // Collects the aliases of base id `c` hit at `q` with the shown text `text`.
  void resolve_alias(const AceIdMap* map, uint32_t c, int q, const char* text) {
    if (q < 255 && overlap_ > 0 && (result_->flags & TERA_RESULT_APPEND_QUERY) && text) {
      const char* bar = std::strchr(text, '|');
      if (bar) {
        const char* last = std::strrchr(bar, '|') + 1;
        int p = utf8_chars(text, static_cast<size_t>(bar - text));
        int l = utf8_chars(last, std::strlen(last));
        int share = p ? 100 * l / p : 0;
        if (share < overlap_) return;
      }
    }
    const uint32_t* pairs = nullptr;
    int n = map->get_array(c, &pairs);
    for (int k = 0; k + 1 < n; k += 2) {
      uint32_t t = pairs[k];
      int32_t v = static_cast<int32_t>(pairs[k + 1]);
      if (v < 0) {
        AntiAlias a;
        a.target = t;
        a.level = static_cast<int16_t>(std::min(255, std::max(0, v - q + 510)));
        pending_.push_back(a);
        continue;
      }
      int level = q - v;
      if (level < 1 || closed_) continue;
      if (cache_->get(t).quality >= level) continue;
      buckets_[level].push_back({t, c, text});
    }
  }

  void resolve_aliases() {
    finish_quality_group(0);
    for (auto& [target, a] : anti_) {
      if (a.quality <= 0) continue;
      const char* text = a.text ? a.text : "";
      if (a.via_alias) {
        const char* s = target_string(target);
        text = join(text, s ? s : "", arena());
      }
      resolve_base_id(field_, result_, target, a.quality, all_, text);
    }
  }

  // A direct hit of a capped target: the cap's quality rises to min(level, q).
  void hit_capped(uint32_t c, int q, const char* text) {
    auto it = anti_.find(c);
    if (it == anti_.end()) return;
    AntiAlias& a = it->second;
    if (q > a.quality) {
      a.text = text;
      a.quality = std::min<int>(a.level, q);
      a.via_alias = false;
    }
  }

 private:
  // A target's string; for an alias string, the string of the first value it stands for.
  const char* target_string(uint32_t t) {
    if ((field_.get_type() & ADVANCED) && t >= field_.get_num_base_ids() &&
        field_.reverse_alias_map()) {
      const uint32_t* pairs = nullptr;
      if (field_.reverse_alias_map()->get_array(t, &pairs) >= 1) t = pairs[0];
    }
    return recall_string(field_, t, arena());
  }

  void apply_hit(const Hit& h) {
    DastCacheElement& e = (*cache_)[h.target];
    if (e.quality < 0) {
      auto it = anti_.find(h.target);
      if (it == anti_.end()) return;
      AntiAlias& a = it->second;
      int q = std::min<int>(a.level, level_);
      if (q > a.quality) {
        a.text = h.text;
        a.quality = q;
        a.via_alias = true;
      }
      return;
    }
    if (e.quality >= level_) return;
    e.quality = static_cast<int16_t>(level_);
    const char* s = target_string(h.target);
    const char* text = join(s ? s : "", h.text, arena());
    resolve_base_id(field_, result_, h.target, level_, all_, text);
  }

  const DastBaseField& field_;
  TeraResult* result_;
  AVLMap<DastCacheElement>* cache_;
  uint32_t all_;
  int overlap_;
  int level_ = 255;
  bool closed_ = false;
  std::vector<AntiAlias> pending_;
  std::map<uint32_t, AntiAlias> anti_;  // ascending targets for the last pass
  std::vector<Hit> buckets_[256];
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scanning

TeraScanGraph* DastBaseField::full_scan_resolve(DastOptions::Call call, const char* query,
                                                DastQualityCache* cache, int force_exact,
                                                int empty_quality, AceReporter* rep) const {
  TimerScope section("FULL_SCAN");
  AceTimer* timer = AceTimer::get(name_.c_str());
  const bool timed = timer && timer->enabled;
  if (timed) timer->start();
  TeraScanGraph* graph = full_scan(query, call, empty_quality, rep);
  if (!graph) {
    if (timed) timer->stop();
    // An empty query that the method answers with nothing is no failure of the scan: the
    // method's own line says so, and a chain would only repeat it.
    if (query && !*query) return nullptr;
    return ACE_ERROR("full_scan(query)", -1, nullptr);
  }
  if (resolve(graph, cache, 0) < 0) {
    delete graph;
    if (timed) timer->stop();
    return ACE_ERROR("resolve(graph)", -1, nullptr);
  }
  if (call == DastOptions::EXACT) graph->set_next_value(0);
  if (force_exact) graph->force_exact();
  if (timed) timer->stop();
  return graph;
}

int DastBaseField::unhit_quality(DastOptions::Call call, const char* query, int kept, int floor,
                                 AceReporter* rep) const {
  if (!query || !*query || !method_ || !(type_ & SCANNABLE) || has_unescaped_bar(query)) return -1;
  // Aliases and instant additions bring candidates the method's own recall does not list.
  if (has_global_aliases() || alias_map_ || artificial_ || instant_active()) return -1;
  const std::string plain = unescape(query, std::strlen(query));
  return method_->unhit_quality(plain.c_str(), call, kept, floor, rep);
}

TeraScanGraph* DastBaseField::full_scan(const char* query, DastOptions::Call call,
                                        int empty_quality, AceReporter* rep) const {
  if (!query || !(type_ & SCANNABLE)) return nullptr;
  if (!method_) return ACE_ERROR("method_", -1, nullptr);
  TeraScanGraph* graph;
  if (has_unescaped_bar(query)) {
    graph = multi_parts_scan(query, call, rep);
    if (!graph) return ACE_ERROR("multi_parts_scan(query)", -1, nullptr);
  } else {
    std::string plain = unescape(query, std::strlen(query));
    graph = method_->lookup(plain.c_str(), call, rep).release();
    if (!graph) return plain.empty() ? nullptr : ACE_ERROR("method_->lookup(query)", -1, nullptr);
  }
  if (instant_scan(graph, call, rep) < 0) {
    delete graph;
    return ACE_ERROR("instant_scan(graph)", -1, nullptr);
  }
  // The graph is there: the number of empty-value candidates added is not needed.
  if (empty_quality >= 1 && empty_quality >= graph->min_value)
    (void)scan_empty_string(empty_quality, graph);
  return graph;
}

TeraScanGraph* DastBaseField::multi_parts_scan(const char* query, DastOptions::Call call,
                                               AceReporter* rep) const {
  if (!query || !method_) return ACE_ERROR("query && method_", -1, nullptr);
  // Parts at the unescaped bars, with their positions in the query.
  std::vector<std::pair<size_t, size_t>> parts;  // start, length
  size_t start = 0;
  const size_t len = std::strlen(query);
  for (size_t i = 0; i < len; ++i) {
    if (query[i] == kEscape && i + 1 < len) {
      ++i;
      continue;
    }
    if (query[i] == '|') {
      parts.emplace_back(start, i - start);
      start = i + 1;
    }
  }
  parts.emplace_back(start, len - start);
  const int n = static_cast<int>(parts.size());
  auto* graph = new TeraScanGraph(TeraScanGraph::ALLOW_COLLECTION, query, 0, 0x7FFFFFFF, 255, -1);
  graph->query = graph->arena.arena.attach(query);
  graph->init(n + 1);
  // Every node was just made.
  for (int i = 0; i < n; ++i) (void)graph->set_char_pos(i, static_cast<int>(parts[i].first));
  (void)graph->set_char_pos(n, static_cast<int>(len));
  graph->flags |= TeraScanGraph::CHAR_POSITIONS;
  for (int i = 0; i < n; ++i) {
    std::string part = unescape(query + parts[i].first, parts[i].second);
    TeraScanGraph* found = method_->lookup(part.c_str(), call, rep).release();
    if (!found) {
      delete graph;
      return ACE_ERROR("method_->lookup(part)", -1, nullptr);
    }
    TeraScanGraph::Node* first = found->get_node(0);
    TeraResult* result = first && first->edges ? first->edges->detach_result() : nullptr;
    if (result) graph->get_node(i)->add(new TeraScanGraph::Edge(i + 1, result, -1, 0, 0));
    graph->arena.merge(&found->arena);
    delete found;
  }
  return graph;
}

// ---------------------------------------------------------------------------------------------
// Resolution

const char* DastBaseField::find_cand_rep(const TeraCand* cand, const TeraResult* result,
                                         AceAttach* arena) const {
  const uint32_t* ids = nullptr;
  int n = cand->get(&ids);
  for (int k = 0; k < n && ids; ++k) {
    const char* s = ids[k] == 0 ? kTeraBlankString : recall_string(*this, ids[k], arena);
    if (s) return join(s, query_part(cand, result), arena);
  }
  return cand->string;
}

namespace {

// Alias ids at or above the entry count mapped through the compressed alias array (ids outside
// the array dropped), ascending without duplicates.
std::vector<uint32_t> map_alias_ids(const AceBits* array, const uint32_t* ids, int n,
                                    uint32_t entries) {
  std::vector<uint32_t> out;
  for (int k = 0; k < n; ++k) {
    uint64_t at = ids[k] - static_cast<uint64_t>(entries);
    if (array && static_cast<int64_t>(at) < array->count)
      out.push_back(static_cast<uint32_t>(array->get(static_cast<int64_t>(at))));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

void DastBaseField::instant_basic_to_entries(TeraResult* result) const {
  AceAttach* arena = &result->arena.arena;
  for (TeraCand& c : result->writable_cands()) {
    if (is_special(&c)) continue;
    const uint32_t* ids = nullptr;
    const int n = c.get(&ids);
    bool any = false;
    for (int k = 0; k < n && !any; ++k) any = ids[k] >= num_all_base_ids_;
    if (!any) continue;
    std::vector<uint32_t> mapped;
    for (int k = 0; k < n; ++k)
      if (ids[k] >= num_all_base_ids_)
        instant_entries(ids[k], &mapped);
      else
        mapped.push_back(ids[k]);
    std::sort(mapped.begin(), mapped.end());
    mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
    const int m = static_cast<int>(mapped.size());
    // A string whose entry is hidden names no record: the candidate names none either.
    if (m == 0)
      c.set_info(0, copy_ids(nullptr, 0, arena));
    else if (m == 1)
      c.set_info(mapped[0]);
    else
      c.set_info(m, copy_ids(mapped.data(), m, arena));
  }
}

TeraResult* DastBaseField::resolve_basic(TeraResult* result) const {
  if (!result) return ACE_ERROR("result", -1, nullptr);
  // Instant base ids come from the extension's scan: they stand for their instant entries.
  const bool instant = instant_active();
  if (instant && !alias_array_) instant_basic_to_entries(result);
  const bool keep_text = !storage_ || (type_ & IN_INDEX_STORAGE);
  AceAttach* own = &result->arena.arena;
  if (!alias_array_) {
    if (!keep_text)
      for (TeraCand& c : result->writable_cands())
        if (!is_special(&c) && !(c.flags & TERA_CAND_ARTIFICIAL))
          c.string = find_cand_rep(&c, result, own);
    return result;
  }
  auto* out = new TeraResult(result->query_string, *result);
  if (result->query) out->add_query(result->query->ref(), 1);
  AceAttach* arena = &out->arena.arena;
  const uint32_t entries = num_entry_ids_;
  result->high_first();
  for (const TeraCandGroup& g : result->group_list()) {
    const int q = g.qual;
    for (const TeraCand& c : g) {
      if (is_special(&c)) {
        out->add(q, new TeraCand(c));
        continue;
      }
      const char* text = keep_text || (c.flags & TERA_CAND_ARTIFICIAL)
                             ? c.string
                             : find_cand_rep(&c, result, arena);
      const uint32_t* raw = nullptr;
      int n = c.get(&raw);
      std::vector<uint32_t> ids(raw, raw + n);
      std::vector<uint32_t> added;
      if (instant) {
        std::vector<uint32_t> kept;
        for (uint32_t id : ids)
          if (id >= num_all_base_ids_)
            instant_entries(id, &added);
          else
            kept.push_back(id);
        ids.swap(kept);
        n = static_cast<int>(ids.size());
      }
      std::sort(ids.begin(), ids.end());
      const int lo =
          static_cast<int>(std::lower_bound(ids.begin(), ids.end(), entries) - ids.begin());
      if (c.flags & TERA_CAND_COLLECTION) {
        if (lo == n) {
          out->add(q, new TeraCand(c));
          continue;
        }
        std::vector<uint32_t> merged =
            map_alias_ids(alias_array_.get(), ids.data() + lo, n - lo, entries);
        merged.insert(merged.end(), ids.begin(), ids.begin() + lo);
        merged.insert(merged.end(), added.begin(), added.end());
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        const int m = static_cast<int>(merged.size());
        add_resolved_candidate(copy_ids(merged.data(), m, arena), m, out, q, text);
        continue;
      }
      std::vector<uint32_t> mapped =
          map_alias_ids(alias_array_.get(), ids.data() + lo, n - lo, entries);
      const int m = static_cast<int>(mapped.size());
      if (m > 0) add_resolved_candidate(copy_ids(mapped.data(), m, arena), m, out, q, text);
      if (lo > 0) add_resolved_candidate(copy_ids(ids.data(), lo, arena), lo, out, q, text);
      const int k = static_cast<int>(added.size());
      if (k > 0) add_resolved_candidate(copy_ids(added.data(), k, arena), k, out, q, text);
    }
  }
  return out;
}

TeraResult* DastBaseField::resolve_advanced(TeraResult* result,
                                            AVLMap<DastCacheElement>* cache) const {
  if (!result || !cache) return ACE_ERROR("result && cache", -1, nullptr);
  auto* out = new TeraResult(result->query_string, *result);
  if (result->query) out->add_query(result->query->ref(), 1);
  AceAttach* arena = &out->arena.arena;
  const bool keep_text = !storage_ || (type_ & IN_INDEX_STORAGE);
  const uint32_t all = num_all_base_ids_;
  const AceIdMap* aliases = alias_map_.get();
  AliasCollector collector(*this, out, cache);

  // The cache step of one hit base id: true when its entries are to be added now.
  auto settle = [&](uint32_t c, int q, const char* text, bool* expand) {
    DastCacheElement& e = (*cache)[c];
    *expand = false;
    if (e.quality < 0) {
      const int cap = -e.quality;
      if (e.orig < q) e.orig = static_cast<int16_t>(std::min(cap, q));
      collector.hit_capped(c, q, text);
      return false;
    }
    if (e.orig >= q && e.quality >= q) return false;
    bool add = false;
    if (e.orig < q) e.orig = static_cast<int16_t>(q);
    if (e.quality < q) {
      e.quality = static_cast<int16_t>(q);
      add = true;
    }
    *expand = true;
    return add;
  };

  result->high_first();
  const int32_t max_list = TeraInfoListHeap::max_filter_list();  // one limit for every collection
  for (const TeraCandGroup& g : result->group_list()) {
    const int q = g.qual;
    if (aliases) collector.finish_quality_group(q);
    for (const TeraCand& c : g) {
      if (is_special(&c)) {
        out->add(q, new TeraCand(c));
        continue;
      }
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      const char* part = query_part(&c, result);
      if (c.flags & TERA_CAND_COLLECTION) {
        TeraInfoListHeap heap(max_list);
        bool frequent = false;
        for (int k = 0; k < n; ++k) {
          const uint32_t b = ids[k];
          if (b < all && base_to_entry_) {
            const uint32_t* entries = nullptr;
            int m = base_to_entry_->get_array(b, &entries);
            if (m == 1 && entries[0] == 0) {
              frequent = true;
              break;
            }
            if (m > 0) heap.push(entries, m, 0);
          }
          if (instant_active()) {
            std::vector<uint32_t> more;
            instant_entries(b, &more);
            const int k = static_cast<int>(more.size());
            if (k > 0) heap.push(copy_ids(more.data(), k, arena), k, 0);
          }
          bool expand;
          settle(b, q, c.string, &expand);
          if (expand && aliases) collector.resolve_alias(aliases, b, q, c.string);
        }
        if (frequent) {
          out->add(q, TeraCand::create_frequent_cand(c.string));
          continue;
        }
        const uint32_t* merged = nullptr;
        int m = heap.merge(&merged, arena);
        if (m > 0) out->add(q, TeraCand::create_collection_cand(c.string, m, merged));
        continue;
      }
      for (int k = 0; k < n; ++k) {
        const uint32_t b = ids[k];
        const char* text = c.string;
        if (!keep_text && !(c.flags & TERA_CAND_ARTIFICIAL)) {
          const char* s = b == 0 ? kTeraBlankString : recall_string(*this, b, arena);
          text = s ? join(s, part, arena) : c.string;
        }
        bool expand;
        if (settle(b, q, text, &expand)) resolve_base_id(*this, out, b, q, all, text);
        if (expand && aliases) collector.resolve_alias(aliases, b, q, text);
      }
    }
  }
  if (aliases) collector.resolve_aliases();
  return out;
}

int DastBaseField::resolve(TeraScanGraph* graph, DastQualityCache* cache, uint32_t offset) const {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  if (base_to_entry_) {
    // Each edge result is resolved on its own base-id map, so that a value that two parts of
    // a query reach is listed in both; the graph's map keeps the best halves of all edges.
    AVLMap<DastCacheElement> ids(DastCacheElement{0, 0});
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        if (!e->result) continue;
        AVLMap<DastCacheElement> edge_ids(DastCacheElement{0, 0});
        TeraResult* r = resolve_advanced(e->result, &edge_ids);
        if (!r) return ACE_ERROR("resolve_advanced(result)", -1, -1);
        r->flags |= TERA_RESULT_RESOLVED;
        e->replace_result(r);
        edge_ids.for_each([&ids](long long id, const DastCacheElement& v) {
          DastCacheElement& best = ids[id];
          best.quality = std::max(best.quality, v.quality);
          best.orig = std::max(best.orig, v.orig);
          return 0;
        });
      }
    if (cache && cache->cache_base_ids(&ids, offset) < 0)
      return ACE_ERROR("cache->cache_base_ids(ids)", -1, -1);
  } else {
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        if (!e->result) continue;
        if (cache) cache->cache_primary_result(e->result, offset);
        TeraResult* r = resolve_basic(e->result);
        if (!r) return ACE_ERROR("resolve_basic(result)", -1, -1);
        if (r != e->result) {
          r->flags |= TERA_RESULT_RESOLVED;
          e->replace_result(r);
        }
      }
  }
  graph->state |= TeraScanGraph::kResolved;
  const int32_t longest = max_info_list_length();
  if (longest > 1) make_partial(graph, longest);
  if (print_field_resolve()) {
    DastMaskedQueries masked;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
        masked.mask(e->result);
    (void)graph->print(AceReporter::use_default(), name_.c_str());  // a trace
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Partial marking

int DastBaseField::make_partial(TeraScanGraph* graph, int max_length) const {
  if (!graph) return 0;
  int marked = 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result) marked += make_partial(e->result, max_length);
  return marked;
}

int DastBaseField::make_partial(TeraResult* result, int max_length) const {
  if (!result) return 0;
  // Records per entry, to tell whether an entry list may come close to the limit.
  int64_t per_entry = 1;
  if (info_map_) {
    const DastInterval* runs = info_map_->get_intervals();
    const int64_t entries = info_map_->get_num_entries();
    const int64_t records = runs ? runs->get_num_records() : entries;
    per_entry = entries > 0 ? records / entries + 1 : 1;
  }
  const bool precise = check_info_list_precise() != 0;
  int marked = 0;
  for (TeraCandGroup& g : result->writable_groups())
    for (TeraCand& c : g.writable_cands()) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      if (n < 1 || !ids || ids[0] == 0 || c.is_frequent()) continue;
      int64_t length = n;
      if (length <= max_length && info_map_) {
        if (precise || length >= max_length / 4 || per_entry * length >= max_length / 2) {
          AceAttach scratch;
          uint32_t* records = nullptr;
          int found = info_map_->down(n, ids, &records, false, &scratch);
          length = found < 0 ? 0 : found;
        } else {
          length = 0;
        }
      }
      if (length <= max_length) continue;
      c.set_info(kFrequentInfo);
      if (g.qual > result->frequent_max) result->frequent_max = g.qual;
      ++marked;
    }
  return marked;
}

// ---------------------------------------------------------------------------------------------
// Detection and evaluation

TeraScanGraph* DastBaseField::detect(const char* query, DastOptions::Call call,
                                     AceReporter* rep) const {
  TimerScope section("FIELD_DETECT");
  if (!method_ || !query) return ACE_ERROR("method_ && query", -1, nullptr);
  TeraScanGraph* graph = method_->lookup(query, call, rep).release();
  if (!graph) {
    const char* mode = DastOptions::get_call_string(call);
    AceReporter::of(rep)->printf(
        "No graph returned for detect query with mode '%s' on field '%s'\n", mode ? mode : "?",
        name_.c_str());
  }
  return graph;
}

TeraScanGraph* DastBaseField::detect_single(const char* query, DastOptions::Call call,
                                            AceReporter* rep) const {
  if (!method_) return ACE_ERROR("method_", -1, nullptr);
  if (!(type_ & BASIC) || !(type_ & IN_INDEX_STORAGE)) {
    AceReporter::of(rep)->printf(
        "ERROR! Cannot detect single words on field %s.\nDetection of single words only works on "
        "a single words field with INDEXED string storage and BASIC feature set.\n The field must "
        "not be used in a detector.",
        name_.c_str());
    return nullptr;
  }
  return method_->detect_single(query, call, rep);
}

TeraQueryRef DastBaseField::eval(const char* query, DastOptions::Call call, int force_exact,
                                 AceReporter* rep) const {
  if (!method_ || !query) return nullptr;
  std::string plain = unescape(query, std::strlen(query));
  TeraQueryRef q = method_->eval(call, plain.c_str(), rep);
  if (!q || !force_exact) return q;
  return tera_make_query<TeraForceExactQuery>(
      std::move(q), plain.c_str(),
      [this](uint32_t id, AceAttach* arena) { return recall_string(*this, id, arena); });
}

TeraQuery* DastBaseField::create_amortized_query(DastOptions::Call call,
                                                 const TeraScanGraph* graph) const {
  return method_ ? method_->create_amortized_query(call, graph) : nullptr;
}
