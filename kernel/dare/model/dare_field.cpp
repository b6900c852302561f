/*
 * Scores one field of a record against the session's query. `reevaluate` turns a record into its
 * base ids, takes the best quality among them, then reshapes and weights it. Each entry's quality
 * comes from the quality cache where possible and from a compare with the query otherwise, and
 * global aliases can raise it. The query has to be set through `set_eval_query` before a compare
 * can give anything; until then an uncached entry yields -1, which stands for "no quality"
 * throughout. `clone` makes a field with its own quality cache for separate evaluation, and
 * `merge_eval` brings its counts and qualities back. The free-form functions at the end work on a
 * second, reference-counted cache that clones share.
 */
#include "kernel/dare/model/dare_field.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_lent.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// Written by the faces while evaluations read it: every entry atomic.
std::atomic<int32_t> base_value_pessimism[DareField::kMaxPessimismFields];

// `clean` copies these traces into `switches_`, so the evaluation of an entry tests plain members.
// A trace changed during an evaluation is not seen by a field before its next `clean`.
ACE_TRACE(disable_words_warning, "DISABLE_WORDS_SECONDARY_WARNING");
ACE_TRACE(disable_reeval_quality, "RESULT_DISABLE_REEVALUATE_QUALITY");
ACE_TRACE(disable_alias_quality, "RESULT_DISABLE_GLOBAL_ALIAS_QUALITY");

const DastBaseFieldRecall* lookup_field(DastBaseFieldRecall* field) {
  return field;
}

// A missing field or a missing method name counts as not "WORDS". The answer is kept in
// `words_method_`, which spares a string compare for each evaluated entry.
bool is_words_method(const DastBaseFieldRecall* field) {
  const char* method = field ? field->get_method_name() : nullptr;
  return method && std::strcmp(method, "WORDS") == 0;
}

// The table and type of another shape.
class CopiedRescale : public TeraRescale {
 public:
  // All 256 table entries are copied, so the new shape does not depend on the lifetime of `other`.
  explicit CopiedRescale(const TeraRescale& other) : type_(other.get_type()) {
    std::copy(other.table, other.table + 256, table);
  }
  int get_type() const override { return type_; }

 private:
  int type_;
};

}  // namespace

const char* DareField::StrFetcher::get_str(uint32_t id, AceAttach* arena) {
  return field_ ? field_->get_string_by_baseid(id, arena) : nullptr;
}

// No shape is built here: `update_rescale` builds it from `rescale_config_`, for which only the
// threshold is set at this point.
DareField::DareField(int base_field_id, DastBaseFieldRecall* base_field,
                     const DareSessionFieldConfig* config, int num_records)
    : base_field_id_(base_field_id),
      base_field_(base_field),
      field_(lookup_field(base_field)),
      config_(config),
      num_records_(num_records),
      words_method_(is_words_method(base_field)) {
  rescale_config_.threshold = kCreatedThreshold;
}

DareField::Switches DareField::Switches::read() {
  Switches s;
  s.no_words_warning = AceTracer::load(disable_words_warning) != 0;
  s.no_reeval_quality = AceTracer::load(disable_reeval_quality) != 0;
  s.no_alias_quality = AceTracer::load(disable_alias_quality) != 0;
  return s;
}

// Takes over the settings only. The shape, the query, the scan graph and both caches are added by
// `clone`, which is the way to get a field that can evaluate.
DareField::DareField(const DareField* other) {
  copy(other);
  copy_rescale_config(other->rescale_config_);
}

// Gives back the references the field holds: its share of the flex cache and the one on the query.
DareField::~DareField() {
  clean_cache();
  set_query_ref(nullptr);
}

// Only plain values and borrowed pointers belong here. A member that needs a reference or a deep
// copy of its own has to be handled in `clone`; a new plain setting must be added here or clones
// lose it.
void DareField::copy(const DareField* other) {
  base_field_id_ = other->base_field_id_;
  base_field_ = other->base_field_;
  field_ = other->field_;
  weight_ = other->weight_;
  logic_id = other->logic_id;
  base_value_ = other->base_value_;
  best_quality_ = other->best_quality_;
  unhit_quality_ = other->unhit_quality_;
  num_records_ = other->num_records_;
  excluded = other->excluded;
  empty_quality_ = other->empty_quality_;
  config_ = other->config_;
  switches_ = other->switches_;
  words_method_ = other->words_method_;
}

// The custom table is copied into this field's own arena, so the two configurations can change or
// go away independently.
void DareField::copy_rescale_config(const TeraRescaleConfig& from) {
  rescale_config_.shape = from.shape;
  rescale_config_.penalty = from.penalty;
  rescale_config_.threshold = from.threshold;
  rescale_config_.keep_perfect = from.keep_perfect;
  // Cleared first, so that a source without a custom table leaves none from an earlier
  // configuration behind.
  rescale_config_.custom = nullptr;
  if (from.custom) {
    rescale_config_.custom = rescale_config_.arena.alloc_array<int>(256);
    std::copy(from.custom, from.custom + 256, rescale_config_.custom);
  }
}

// The caller owns the result. The clone writes to its own copy of the quality cache, while the
// query and the flex cache are shared through references and the scan graph through a plain
// pointer, so the graph has to outlive the clone's use of it.
DareField* DareField::clone() const {
  auto* c = new DareField(this);
  c->scan_graph_ = scan_graph_;
  c->set_query_ref(eval_query_);
  if (rescale_) {
    c->rescale_.reset(TeraRescale::create_rescale(c->rescale_config_, 1));
    if (!c->rescale_) {
      // The configuration changed to one that builds no shape after this field's was built:
      // the clone reads the same table.
      c->rescale_ = std::make_unique<CopiedRescale>(*rescale_);
    }
  }
  if (qual_cache_) c->qual_cache_ = std::make_unique<DastQualityCache>(*qual_cache_);
  if (flex_cache_) c->flex_cache_ = flex_cache_->reference();
  return c;
}

// Counts are added, so a clone must be merged once only: 40 misses here and 25 in the clone give
// 65, and a second merge would give 90.
int DareField::merge_eval(const DareField* clone) {
  if (!clone) return ACE_ERROR("clone", -1, -1);
  num_reevals_ += clone->num_reevals_;
  num_misses_ += clone->num_misses_;
  if (clone->qual_cache_) {
    if (!qual_cache_) {
      qual_cache_ = std::make_unique<DastQualityCache>(*clone->qual_cache_);
    } else if (qual_cache_->merge(*clone->qual_cache_) < 0) {
      return ACE_ERROR("qual_cache->merge(*clone->qual_cache)", -1, -1);
    }
  }
  // A clone normally holds the very same flex cache, and then there is nothing to merge; only two
  // different caches are combined.
  if (flex_cache_ && clone->flex_cache_ && flex_cache_ != clone->flex_cache_ &&
      flex_cache_->merge(clone->flex_cache_) < 0)
    return ACE_ERROR("flex_cache->merge(clone->flex_cache)", -1, -1);
  return 0;
}

// --- Setup -------------------------------------------------------------------------------------

int DareField::update_rescale() {
  // The new shape is built before the old one is replaced, so after a failure the field still
  // works with its earlier table.
  TeraRescale* shape = TeraRescale::create_rescale(rescale_config_, 1);
  if (!shape) return ACE_ERROR("TeraRescale::create_rescale(rescale_config, 1)", -1, -1);
  rescale_.reset(shape);
  return 0;
}

void DareField::set_base_field(int base_field_id, DastBaseFieldRecall* base_field) {
  base_field_id_ = base_field_id;
  update_base_field(base_field);
}

// `base_field_`, `field_` and `words_method_` all derive from the same pointer and have to change
// together, which is why `set_base_field` goes through here too.
void DareField::update_base_field(DastBaseFieldRecall* base_field) {
  base_field_ = base_field;
  field_ = lookup_field(base_field);
  words_method_ = is_words_method(base_field);
}

void DareField::set_query_ref(TeraQuery* query) {
  // The new query is referenced before the old one is released. In the other order, setting the
  // query already held could destroy it when this field has the last reference.
  if (query) query->ref();
  if (eval_query_) eval_query_->unref();
  eval_query_ = query;
}

// A given query is shared by reference; null asks for one merged from the scan graph. When there
// is no graph or the merge fails, the result is -1 and the query held before stays in place.
int DareField::set_eval_query(TeraQuery* query) {
  if (query) {
    set_query_ref(query);
    return 0;
  }
  if (!scan_graph_) return ACE_ERROR("scan_graph", -1, -1);
  TeraQuery* merged = scan_graph_->create_merged_query();
  if (!merged) return ACE_ERROR("scan_graph->create_merged_query()", -1, -1);
  set_query_ref(merged);
  merged->unref();  // the field holds the one reference now
  return 0;
}

// Sized by the number of base ids, or 0 without a base field. An existing cache is replaced and
// its qualities are lost, so `cache` calls this only when there is none.
int DareField::create_qual_cache() {
  const uint32_t ids = base_field_ ? base_field_->get_all_base_ids() : 0;
  qual_cache_ = std::make_unique<DastQualityCache>(ids);
  return 1;
}

DastQualityCache* DareField::cache() {
  if (!qual_cache_) create_qual_cache();
  return qual_cache_.get();
}

int DareField::cache_control_result(const TeraResult* result) {
  if (result) cache()->cache_primary_result(result, 0);
  return 0;
}

// Base id 0 stands for the empty entry. `lookup_basic_empty` reads the quality stored here, so
// without this call blank entries of a basic field are evaluated like others. A quality of 0 or
// below is not stored.
void DareField::insert_empty() {
  if (empty_quality_ > 0) cache()->insert(0, empty_quality_, empty_quality_);
}

// The flex cache may be shared with clones, so it is given up through `destroy` and the pointer is
// cleared at once.
void DareField::clean_cache() {
  qual_cache_.reset();
  if (flex_cache_) flex_cache_->destroy();
  flex_cache_ = nullptr;
}

// Prepares the field for another evaluation and returns 1 if it held a query, else 0. The quality
// and flex caches stay; `clean_cache` drops those.
int DareField::clean() {
  base_value_ = -1;
  unhit_quality_ = -1;
  num_reevals_ = 0;
  num_misses_ = 0;
  words_warned_ = false;
  switches_ = Switches::read();
  // The cached string lives in this arena, so the pointer and its record range are reset along
  // with it. The empty range 0 to 0 matches no record and forces the next `update_string_cache` to
  // read again.
  string_arena_.release();
  cached_string_ = nullptr;
  cached_from_ = cached_to_ = 0;
  forget_record_ids();
  const int dropped = eval_query_ ? 1 : 0;
  set_query_ref(nullptr);
  return dropped;
}

// The upper bound of 255 is what `weighted` relies on: 255 * 1000000 = 255000000 still fits an
// int32. A rejected weight leaves the old one.
int DareField::set_weight(int weight) {
  if (weight < 0 || weight > 255) return -1;
  weight_ = weight;
  return 0;
}

// The pessimism is a percentage held per base field id for the whole process, so it affects every
// field with that id at its next `recalculate_base_val`.
int DareField::set_field_pessimism(int base_field_id, int pessimism) {
  if (pessimism < 0 || pessimism > 100) {
    AceReporter::use_default()->ev_wprintf(
        "Pessimism %i is not within valid range 0 <= pessimism <= 100", pessimism);
    return -1;
  }
  if (base_field_id < 0 || base_field_id >= kMaxPessimismFields) {
    AceReporter::use_default()->ev_wprintf(
        "Base field id %i is not within valid range 0 <= id < %i for a pessimism", base_field_id,
        kMaxPessimismFields);
    return -1;
  }
  // Relaxed order is enough because each entry is a value by itself; no other data is published
  // through it.
  base_value_pessimism[base_field_id].store(pessimism, std::memory_order_relaxed);
  return 0;
}

int DareField::get_field_pessimism(int base_field_id) {
  // An id outside the table reads as 0, which takes nothing off the base value.
  if (base_field_id < 0 || base_field_id >= kMaxPessimismFields) return 0;
  return base_value_pessimism[base_field_id].load(std::memory_order_relaxed);
}

void DareField::init_pessimism() {
  for (auto& p : base_value_pessimism) p.store(0, std::memory_order_relaxed);
}

// Derives the best quality and the base value from the scan graph. With a frequent quality of 200,
// a second of 120 and a scale of 128, 200 * 128 / 255 gives 100; the unscaled second is higher, so
// 120 becomes the best quality and is reshaped.
int DareField::recalculate_base_val(int scale) {
  unhit_quality_ = -1;
  if (!scan_graph_) {
    base_value_ = 0;
    best_quality_ = 0;
    return 1;
  }
  int second = 0;
  const int frequent = scan_graph_->get_best_frequent(&second);
  // In primary-only mode the graph's qualities are not used for the base value, which is the
  // reshaped value of 0.
  if (get_reeval_mode() == DareSessionFieldConfig::PRIMARY_ONLY) {
    best_quality_ = 0;
    base_value_ = reshape(0);
  } else {
    int q = frequent;
    if (scale != 255 && q != 0) q = static_cast<int>(int64_t{q} * scale / 255);
    if (second > q) q = second;
    best_quality_ = q;
    base_value_ = reshape(q);
  }
  // A shape can turn a quality into a negative value. The base is lifted to 0 if the graph has a
  // positive frequent quality, and this comes before the pessimism is taken off.
  if (base_value_ < 0 && frequent > 0) base_value_ = 0;
  const int p = get_field_pessimism(base_field_id_);
  // A base value of 120 with a pessimism of 25 loses 30 and becomes 90; at 100 it becomes 0.
  base_value_ -= base_value_ * p / 100;
  return 1;
}

// --- Reading -----------------------------------------------------------------------------------

int DareField::get_reeval_mode() const {
  // Without a configuration this getter and the three after it fall back to mode 0, array id -1,
  // no name and display 1.
  return config_ ? config_->reeval_mode : 0;
}
int DareField::get_array_id() const {
  return config_ ? config_->array_id : -1;
}
const char* DareField::get_session_name() const {
  return config_ ? config_->name : nullptr;
}
int DareField::get_display() const {
  return config_ ? config_->get_display() : 1;
}

int DareField::weighted(int value) const {
  // |value| <= 1000000 and weight <= 255: within int32.
  return weight_ * value;
}

// Returns the number of base ids and points `ids` at the member buffer, which the next lookup
// overwrites. Without a field the count is 0 and `ids` may be left unset, so callers have to test
// the count before reading.
int DareField::record_base_ids(uint32_t record, const uint32_t** ids) {
  // The walks go up through the records: the entry's range, once known, serves every record in
  // it without a second lookup.
  if (record < ids_from_ || record >= ids_to_) {
    // The range is emptied before the lookup, so an early return cannot leave ids that pass for
    // those of this record.
    ids_from_ = ids_to_ = 0;
    num_ids_ = 0;
    if (!field_) return 0;
    AceFrameArena<512> scratch;
    const uint32_t* found = nullptr;
    uint32_t from = 0, to = 0;
    int n =
        field_->get_base_ids(record, &found, scratch.get(), ids_, kMaxEntries, &from, &to, false);
    // A negative count from a failed lookup becomes 0, and a larger one is cut to the size of
    // `ids_`.
    n = std::max(0, std::min(n, kMaxEntries));
    // The ids may have been returned in the scratch arena or elsewhere instead of the buffer; they
    // are copied because the arena ends with this block.
    if (n > 0 && found != ids_) std::copy(found, found + n, ids_);
    num_ids_ = n;
    // A range that does not hold the record (no entry) serves this record only.
    if (record < from || record >= to) {
      from = record;
      to = record + 1;
    }
    ids_from_ = from;
    ids_to_ = to;
  }
  *ids = ids_;
  return num_ids_;
}

void DareField::forget_record_ids() {
  // The empty range matches no record, so the ids still in the buffer are not used again.
  ids_from_ = ids_to_ = 0;
}

// Reads ahead the base ids, cache elements and strings that `reevaluate` will need for these
// records. It changes no quality, and records beyond `kLoadRecords` are ignored. The loaded words
// are summed into `loaded_word_` so that the reads have a use and are not removed as dead code.
void DareField::load_records(const uint32_t* records, int n) {
  if (!field_ || n <= 0) return;
  n = std::min(n, kLoadRecords);
  uint32_t word = field_->load_base_ids(records, n);
  // Most entries have one base id; the rest of a long list is not worth its reading ahead.
  constexpr int kIdsPerRecord = 2;
  uint32_t ids[kLoadRecords * kIdsPerRecord];
  int m = 0;
  for (int k = 0; k < n; ++k) {
    const uint32_t* listed = nullptr;
    // The cut to two ids per record also keeps `m` within the `ids` array.
    const int count = std::min(field_->peek_base_ids(records[k], &listed), kIdsPerRecord);
    for (int i = 0; i < count; ++i)
      if (listed[i] != 0) ids[m++] = listed[i];
  }
  // A quality of either half serves `reevaluate_entry` without the string.
  if (qual_cache_) {
    int uncached = 0;
    // Compacts the list in place, which works because `uncached` never gets ahead of `k`. With ids
    // 7, 9, 12 and only 9 cached, 12 overwrites the slot of 9 and the list ends as 7, 12.
    for (int k = 0; k < m; ++k) {
      const DastCacheElement e = qual_cache_->peek(ids[k]);
      word += e.word();
      // Without a branch on the loaded element: a mispredicted one would end the overlap.
      ids[uncached] = ids[k];
      uncached += e.quality < 0 && e.orig < 0;
    }
    m = uncached;
  }
  word += field_->load_strings(ids, m, 0);
  word += field_->load_strings(ids, m, 1);
  loaded_word_ += word;
}

// Returns the weighted value of the record's best entry. With `cached_only` nothing is compared,
// and entries without a cached quality count as -1. Entries of -1 and 140 give 140; if the shape
// leaves that as it is, a weight of 2 makes 280.
int DareField::reevaluate(uint32_t record, int cached_only) {
  cache();
  const uint32_t* ids = nullptr;
  const int n = record_base_ids(record, &ids);
  int best = -1;
  for (int k = 0; k < n; ++k) {
    if (ids[k] == 0) continue;
    ++num_reevals_;
    best = std::max(best, reevaluate_entry(ids[k], cached_only));
  }
  // The count is tested first because `ids` may still be null when it is 0.
  const bool no_entries = n == 0 || ids[0] == 0;
  // A best of 0 stays 0 under a query; none at all (-1) takes the no-value rule below. An
  // empty query (the user left the field empty) is met by blank values only.
  int quality = best;
  if (best < 1 && eval_query_ && eval_query_->is_empty()) {
    // One blank value is enough for 255: no ids at all, id 0, or a null or empty string. Without a
    // field the count is 0, so the loop that uses `field_` does not run.
    bool blank = n == 0;
    AceFrameArena<512> scratch;
    for (int k = 0; k < n && !blank; ++k, scratch.reset()) {
      const char* s = ids[k] == 0 ? "" : field_->get_string_by_baseid(ids[k], scratch.get());
      blank = !s || !*s;
    }
    quality = blank ? 255 : -1;
  }
  // Still no quality: a record without entries takes the no-value or the empty result, while a
  // record whose entries gave nothing is treated as quality 0 and reshaped like any other.
  if (quality < 0) {
    if (no_entries) {
      if (empty_quality_ < 0) return weighted(kNoValue);
      return weighted(get_empty_conf());
    }
    quality = 0;
  }
  return weighted(reshape(quality));
}

// Lets a blank entry of a basic field take the quality stored for id 0, and caches it under its
// own id so that the string is read once. The result is -1 when the rule does not apply, and the
// caller goes on to a normal evaluation.
int DareField::lookup_basic_empty(uint32_t entry) {
  if (!field_ || !field_->is_basic() || empty_quality_ <= 0 || !qual_cache_) return -1;
  const int q0 = qual_cache_->lookup(0);
  if (q0 <= 0) return -1;
  AceFrameArena<512> scratch;
  const char* s = field_->get_string_by_baseid(entry, scratch.get());
  // A null string counts as blank only when the field has in-index storage; otherwise it says
  // nothing about the entry.
  if (s ? *s != '\0' : !field_->has_in_index_storage()) return -1;
  qual_cache_->insert(entry, q0, q0);
  return q0;
}

// The order runs from cheap to costly: final quality, blank rule, own quality, then aliases. In a
// cache element `quality` is the final value with aliases included and `orig` is the entry's own.
int DareField::reevaluate_entry(uint32_t entry, int cached_only) {
  if (!base_field_) return -1;
  const DastCacheElement cached = cache()->lookup_elem(entry);
  if (cached.quality >= 0) return cached.quality;
  const int empty = lookup_basic_empty(entry);
  if (empty >= 0) return empty;
  // An own quality cached by an alias lookup serves without a second compare.
  int q = cached.orig >= 0 ? cached.orig : cached_only ? -1 : reevaluate_internal(entry);
  if (base_field_->is_basic() || !base_field_->has_global_aliases()) return q;
  q = std::max(q, reevaluate_aliases(entry, !cached_only));
  // The final quality is cached only when every part of it was evaluated, so a cached-only
  // read never stands in for a later full one.
  if (!cached_only && q >= 0) qual_cache_->insert(entry, q, -1);
  return q;
}

// Compares one entry with the query, without looking at the cache or at aliases, and stores what
// it finds. Callers check the cache first; each call that gets past the query test and reaches the
// compare counts as a miss.
int DareField::reevaluate_internal(uint32_t entry) {
  if (!eval_query_) return -1;
  if (!words_warned_ && !switches_.no_words_warning && words_method_) {
    // Once per field and evaluation: the warning is about the configuration, not the entry.
    words_warned_ = true;
    AceReporter::use_default()->ev_wprintf(
        "A words method is used with secondary reevaluation on field %s. It is strongly "
        "recommended to use a words method as primary only.\nDisable this warning by setting "
        "the trace DISABLE_WORDS_SECONDARY_WARNING",
        base_field_->get_name());
  }
  DastQualityCache* c = cache();
  ++num_misses_;
  int q = eval_query_->compare(entry);
  // The compare by id comes first; the string is fetched and compared only when that gives no
  // quality.
  if (q < 0 && field_) {
    AceFrameArena<512> scratch;
    const char* s = field_->get_string_by_baseid(entry, scratch.get());
    if (s && *s) q = eval_query_->compare(s);
  }
  if (q > 255) q = 255;
  // With global aliases the final quality also depends on the aliases: only the own half
  // is known here (an alias entry looked up for another entry has its own aliases too).
  const bool final_known =
      base_field_ && (base_field_->is_basic() || !base_field_->has_global_aliases());
  c->insert(entry, final_known ? q : -1, q);
  return q;
}

// Returns what the aliases contribute, or -1. A non-negative adjustment is a deduction: quality
// 200 with 30 gives 170. A negative one sets a cap that falls as the alias matches better: quality
// 200 with -255 gives -255 - 200 + 510 = 55, so both together give 55. Callers take the maximum
// with the entry's own quality, so the cap does not lower that.
int DareField::reevaluate_aliases(uint32_t entry, int evaluate) {
  if (!base_field_) return -1;
  const uint32_t* pairs = nullptr;
  const int words = base_field_->get_global_aliases(entry, &pairs);
  int cap = 255, best = -1;
  for (int k = 0; k + 1 < words; k += 2) {
    const uint32_t alias = pairs[k];
    // The adjustment is a signed value in an unsigned word.
    const int h = static_cast<int32_t>(pairs[k + 1]);
    int g = qual_cache_ ? qual_cache_->lookup_orig_qual(alias) : -1;
    // The alias is evaluated by itself, without its own aliases, so alias chains or cycles cannot
    // lead to recursion.
    if (g < 0 && evaluate) g = reevaluate_internal(alias);
    if (g < 0) continue;
    if (h >= 0) {
      best = std::max(best, g - h);
    } else {
      cap = std::min(cap, std::min(255, std::max(0, h - g + 510)));
    }
  }
  return std::min(cap, best);
}

// Resembles `reevaluate_entry`, but can be used as a pure read: without `evaluate` it runs no
// compare, and it makes no cache just to look something up. Two traces can switch off evaluation
// and the alias part.
int DareField::get_quality(uint32_t entry, int evaluate, int no_aliases) {
  if (!base_field_) return -1;
  DastCacheElement cached;
  if (qual_cache_) cached = qual_cache_->lookup_elem(entry);
  if (cached.quality >= 0) return cached.quality;
  const int empty = lookup_basic_empty(entry);
  if (empty >= 0) return empty;
  const bool reeval = evaluate && !switches_.no_reeval_quality;
  int q = cached.orig >= 0 ? cached.orig : reeval ? reevaluate_internal(entry) : -1;
  if (no_aliases || base_field_->is_basic() || !base_field_->has_global_aliases()) return q;
  if ((qual_cache_ || eval_query_) && !switches_.no_alias_quality) {
    q = std::max(q, reevaluate_aliases(entry, reeval));
    // Stored only after an evaluation, since a value put together from cached parts alone may lack
    // an alias.
    if (reeval && q >= 0) cache()->insert(entry, q, -1);
  }
  return q;
}

// The outputs default to 0 and -1, and they are worked out only if at least one is asked for.
// Without a field the string is empty, not null.
const char* DareField::get_entry(uint32_t record, AceAttach* arena, int* best_quality,
                                 int* best_position, bool view_record) {
  if (best_quality) *best_quality = 0;
  if (best_position) *best_position = -1;
  if (!field_) return "";
  if (best_quality || best_position) {
    uint32_t buffer[kMaxEntries];
    const uint32_t* ids = nullptr;
    AceAttach scratch;
    int n = view_record
                ? field_->get_view_base_ids(record, &ids, &scratch, buffer, kMaxEntries, false)
                : field_->get_base_ids(record, &ids, &scratch, buffer, kMaxEntries, nullptr,
                                       nullptr, false);
    n = std::min(n, kMaxEntries);
    int best = -1, pos = -1;
    for (int k = 0; k < n; ++k) {
      // Only cached qualities are read here, so showing an entry does not evaluate the query.
      const int q = get_quality(ids[k], 0, 0);
      // The strict comparison keeps the first position on a tie: 90, 140, 140 gives position 1.
      if (q > best) {
        best = q;
        pos = k;
      }
    }
    if (best_quality) *best_quality = best < 0 ? 0 : best;
    if (best_position) *best_position = best < 0 ? -1 : pos;
  }
  if (view_record) return field_->get_view_string(record, arena, get_display());
  return field_->get_string_by_recordid(record, nullptr, nullptr, arena, get_display());
}

// Searches the results on the scan graph's edges and takes the first candidate that holds `entry`,
// in node, edge and group order. Null means no graph or no such candidate.
const char* DareField::get_control_entry(uint32_t entry, AceAttach* arena) const {
  if (!scan_graph_) return nullptr;
  for (int i = 0; i < scan_graph_->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = scan_graph_->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup* g = e->result->groups; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next)
          if (c->has_info(entry)) return arena->attach(c->shown_string());
    }
  return nullptr;
}

// Returns the end of the record range that the cached string serves, so a walk can skip to it. If
// record 12 lies in an entry covering 10 up to but not including 15, the result is 15 and records
// 10 to 14 need no second read. A different `display` forces a new read.
int64_t DareField::update_string_cache(uint32_t record, int display) {
  if (!field_) return -1;
  if (record >= cached_from_ && record < cached_to_ && display == cached_display_)
    return cached_to_;
  // This ends the life of the string cached before, so a pointer to it must not be kept across a
  // call.
  string_arena_.release();
  uint32_t from = 0, to = 0;
  cached_string_ = field_->get_string_by_recordid(record, &from, &to, &string_arena_, display);
  cached_display_ = display;
  // A range that does not hold the record (no entry) serves this record only.
  if (record < from || record >= to) {
    from = record;
    to = record + 1;
  }
  cached_from_ = from;
  cached_to_ = to;
  return cached_to_;
}

int64_t DareField::get_num_entries(DastInfoListCache* cache) const {
  if (field_) return field_->get_num_entries(cache);
  if (cache && cache->source && !cache->source->is_unrestricted()) return cache->source->get_size();
  return num_records_ - 1;
}

int64_t DareField::update_num_records(const DastBaseRecall* base, DastInfoListCache* cache) {
  const int64_t n = get_num_entries(cache);
  if (n >= 0) {
    num_records_ = n;
    return n;
  }
  const int64_t records = base ? base->get_num_records() : 0;
  num_records_ = records - 1;
  return records;
}

// --- Free form ---------------------------------------------------------------------------------

int DareField::create_flex_cache() {
  if (!base_field_) return ACE_ERROR("base_field", -1, -1);
  // Only this field's share of the old cache is given up; a clone that refers to it keeps it.
  if (flex_cache_) flex_cache_->destroy();
  flex_cache_ = new DastFlexCache(base_field_->get_all_base_ids());
  return 0;
}

int DareField::cache_query(uint32_t start, int32_t length, const char* query, int32_t penalty,
                           DastOptions::Call call, AceReporter* rep) {
  if (!field_ || !query) return ACE_ERROR("field && query", -1, -1);
  if (!flex_cache_ && create_flex_cache() < 0) return ACE_ERROR("create_flex_cache()", -1, -1);
  // The query text has to be kept by a `StrFetcher`, so one is installed when the cache has no
  // fetcher or one of another type. Later queries reuse it.
  auto* fetcher = dynamic_cast<StrFetcher*>(flex_cache_->get_str_fetcher());
  if (!fetcher) {
    fetcher = new StrFetcher(field_);
    flex_cache_->set_str_fetcher(fetcher);
  }
  TeraQueryRef q = field_->eval(query, call, 0, rep);
  if (!q) return ACE_ERROR("base_field->eval(query, call, 0, rep)", -1, -1);
  // `release` hands the query's reference to the cache. The fetcher's kept text is passed in place
  // of `query`, which belongs to the caller.
  flex_cache_->cache_query(q.release(), start, length, fetcher->keep(query), penalty);
  return 0;
}

int DareField::flex_cache_insert(uint32_t id, int quality, int start, int length) {
  // Unlike `cache_query`, the insert functions do not create the flex cache; it has to exist
  // already.
  if (!flex_cache_) return ACE_ERROR("flex_cache", -1, -1);
  return flex_cache_->insert(id, quality, start, length);
}

int DareField::add_range_query(uint32_t first, uint32_t end, int quality, int position) {
  if (!flex_cache_) return ACE_ERROR("flex_cache", -1, -1);
  return flex_cache_->add_range(first, end, quality, position);
}

int DareField::merge_back_dyn_cache(DastDynFlexCache* dyn) {
  if (!flex_cache_ || !dyn) return ACE_ERROR("flex_cache && dyn", -1, -1);
  dyn->merge_back_cache(flex_cache_);
  return 0;
}

int DareField::flexform_resolve(TeraScanGraph::Edge* edge, int position) {
  if (!edge) return ACE_ERROR("edge", -1, -1);
  if (!field_) return ACE_ERROR("base_field", -1, -1);
  // The result is detached only after the checks, since a return in between would lose it.
  // `fs_resolve` may replace the pointer, so the edge has to be given the value that comes back.
  TeraResult* result = edge->detach_result();
  if (!result) return 0;
  const int rc = field_->fs_resolve(&result, flex_cache_, position, edge->target, 0);
  // On failure `result` is still a valid result: the edge keeps it either way.
  edge->result = result;
  return rc < 0
             ? ACE_ERROR("base_field->fs_resolve(&result, flex_cache, position, target, 0)", rc, -1)
             : 0;
}
