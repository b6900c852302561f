// The result model: construction, deep copies, filling, accessors and the candidate orders.
#include "kernel/dare/result/dare_result.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/result/dare_result_sort.h"

namespace {

int sign(int v) {
  return (v > 0) - (v < 0);
}
int cmp_rep(const DastCandidate* a, const DastCandidate* b) {
  return sign(std::strcmp(a->get_rep(), b->get_rep()));
}
int cmp_desc(int a, int b) {
  return (a < b) - (a > b);
}
int cmp_asc(int a, int b) {
  return (a > b) - (a < b);
}
int sum_hits(int a, int b) {
  return a < 0 || b < 0 ? -1 : a + b;
}

const char* const kCategoryNames[] = {"NONE",    "SAMPLE", "SUGGEST", "SELECT",
                                      "CONFIRM", "MATCH",  "EXACT"};

}  // namespace

// --- DastCandidate ---

void DastCandidate::copy(const DastCandidate& other, AceAttach* arena) {
  *this = other;
  rep = arena->attach(other.rep);
}

void DastCandidate::add(const DastCandidate& other) {
  if (other.status > status) status = other.status;
  num_hits = sum_hits(num_hits, other.num_hits);
}

int DastCandidate::deduplicate(DastCandidate* array, int n) {
  if (!array || n <= 0) return 0;
  int out = 0;
  for (int i = 1; i < n; ++i) {
    if (std::strcmp(array[out].get_rep(), array[i].get_rep()) == 0)
      array[out].num_hits = sum_hits(array[out].num_hits, array[i].num_hits);
    else
      array[++out] = array[i];
  }
  return out + 1;
}

int DastCandidate::cmp(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_desc(a->status, b->status)) return c;
  if (int c = cmp_desc(a->quality, b->quality)) return c;
  return cmp_rep(a, b);
}
int DastCandidate::cmp_quality(const DastCandidate* a, const DastCandidate* b) {
  return cmp(a, b);
}
int DastCandidate::cmp_quality_rev(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_asc(a->status, b->status)) return c;
  if (int c = cmp_asc(a->quality, b->quality)) return c;
  return -cmp_rep(a, b);
}
int DastCandidate::cmp_freq(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_desc(a->status, b->status)) return c;
  if (int c = cmp_desc(a->quality, b->quality)) return c;
  return cmp_desc(a->num_hits, b->num_hits);
}
int DastCandidate::cmp_freq_rev(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_asc(a->status, b->status)) return c;
  if (int c = cmp_asc(a->quality, b->quality)) return c;
  return cmp_asc(a->num_hits, b->num_hits);
}
int DastCandidate::cmp_collation(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_rep(a, b)) return c;
  if (int c = cmp_desc(a->status, b->status)) return c;
  return cmp_desc(a->quality, b->quality);
}
int DastCandidate::cmp_collation_rev(const DastCandidate* a, const DastCandidate* b) {
  if (int c = -cmp_rep(a, b)) return c;
  if (int c = cmp_asc(a->status, b->status)) return c;
  return cmp_asc(a->quality, b->quality);
}

DastCandidate::Cmp DastCandidate::of_sort_mode(int mode) {
  switch (mode) {
    case 1:
      return cmp_freq;
    case 2:
      return cmp_collation;
    case 4:
      return cmp_quality;
    case -1:
      return cmp_freq_rev;
    case -2:
      return cmp_collation_rev;
    case -4:
      return cmp_quality_rev;
    default:
      return cmp;
  }
}

int DastCandSet::cmp(const DastCandidate* a, const DastCandidate* b) {
  if (int c = cmp_desc(a->quality, b->quality)) return c;
  return cmp_rep(a, b);
}

// --- DastSuggestion ---

void DastSuggestion::delete_rep() {
  delete record;
  record = nullptr;
}

int DastSuggestion::copy(const DastSuggestion* source) {
  if (!source || !source->record) return -1;
  if (record && record->get_num_fields() != source->record->get_num_fields()) return -1;
  auto* fresh = new DastRecord(*source->record);
  delete record;
  record = fresh;
  record_id = source->record_id;
  delayed = source->delayed;
  return 0;
}

int DastSuggestion::cmp_quality(const DastSuggestion* a, const DastSuggestion* b) {
  return cmp_desc(a->get_quality(), b->get_quality());
}

// --- DastResult: construction and copy ---

DastResult::DastResult(int num_fields, int min_conf, int max_dist, int sugg_limit)
    : min_conf_(min_conf), max_dist_(max_dist), sugg_limit_(sugg_limit) {
  if (num_fields < 0 || num_fields > kMaxFields)
    throw AceException("DastResult", "A result holds 0 to %d fields, not %d", kMaxFields,
                       num_fields);
  set_time_stamp();
  reason_ = arena_.arena.attach("ALL_OK");
  alloc_fields(num_fields);
  num_fields_ = static_cast<uint8_t>(num_fields);
  field_status_ = dast_array_new<DastStatus>(num_fields);
}

DastResult::DastResult(const DastResult& source, int from, int to)
    : min_conf_(source.min_conf_),
      max_dist_(source.max_dist_),
      sugg_limit_(source.sugg_limit_),
      size_context_(source.size_context_),
      can_undo_(source.can_undo_),
      can_redo_(source.can_redo_),
      time_stamp_(source.time_stamp_),
      alt_field_(source.alt_field_),
      max_suggs_(source.max_suggs_),
      category_(source.category_) {
  TimerScope section("COPY_RESULT");
  AceAttach* arena = &arena_.arena;
  reason_ = arena->attach(source.reason_);
  rule_ = arena->attach(source.rule_);
  int n = source.num_fields_;
  alloc_fields(n);
  num_fields_ = static_cast<uint8_t>(n);
  time_analysis_message("Copy Candidates", 0, 0, kTimeMessage, 1, 0);
  for (int f = 0; f < n; ++f) {
    alt_sort_[f] = source.alt_sort_[f];
    int count = source.num_alts_[f];
    if (count <= 0 || !source.alts_[f]) continue;
    DastCandidate* copy = dast_array_new<DastCandidate>(count);
    for (int i = 0; i < count; ++i) copy[i].copy(source.alts_[f][i], arena);
    alts_[f] = copy;
    num_alts_[f] = count;
  }
  time_analysis_message("Copy Status", 0, 0, kTimeMessage, 1, 0);
  field_status_ = dast_array_new<DastStatus>(n);
  for (int f = 0; f < n; ++f) {
    field_status_[f] = source.field_status_[f];
    field_status_[f].field_name = arena->attach(source.field_status_[f].field_name);
    field_status_[f].string = arena->attach(source.field_status_[f].string);
  }
  time_analysis_message("Copy Suggestions", 0, 0, kTimeMessage, 1, 0);
  (void)copy_suggs(&source, from, to);  // the same field count: always taken
}

DastResult::~DastResult() {
  for (int f = 0; f < num_fields_; ++f) free_alts(f);
  dast_array_delete(field_status_);
  free_suggs_from(0);
  dast_array_delete(suggs_);
}

// The per-field arrays live in the arena; zeroed.
void DastResult::alloc_fields(int n) {
  if (n <= 0) return;
  num_alts_ = arena_.arena.calloc_array<int>(n);
  alts_ = arena_.arena.calloc_array<DastCandidate*>(n);
  alt_sort_ = arena_.arena.calloc_array<int>(n);
}

void DastResult::free_alts(int field) {
  dast_array_delete(alts_[field]);
  alts_[field] = nullptr;
  num_alts_[field] = 0;
}

void DastResult::free_suggs_from(int from) {
  for (int i = from; i < num_suggs_; ++i) suggs_[i].delete_rep();
  if (from < num_suggs_) num_suggs_ = from;
}

int DastResult::copy_suggs(const DastResult* source, int from, int to) {
  if (!source || source->num_fields_ != num_fields_) {
    AceReporter::use_default()->ev_wprintf(
        "Incompatible number of fields while trying to copy suggestions");
    return -1;
  }
  if (source == this) return -1;
  int count = source->num_suggs_;
  if (from < 0) from = 0;
  if (to < 0 || to > count) to = count;
  if (from > count) {
    AceReporter::use_default()->ev_wprintf(
        "Invalid range while copying suggestions. From value %i is greater than the number of "
        "records %i",
        from, count);
    to = from;
  }
  int n = to > from ? to - from : 0;
  DastSuggestion* copy = dast_array_new<DastSuggestion>(n);
  for (int i = 0; i < n; ++i) {
    const DastSuggestion& s = source->suggs_[from + i];
    if (copy[i].copy(&s) < 0) {  // a suggestion without record stays one
      copy[i].record_id = s.record_id;
      copy[i].delayed = s.delayed;
    }
    if (s.delayed) delayed_ = 1;
  }
  free_suggs_from(0);
  dast_array_delete(suggs_);
  suggs_ = copy;
  num_suggs_ = n;
  return n;
}

// --- Filling ---

int DastResult::set_status(int n, DastStatus* array) {
  if (n < 0 || n > kMaxFields || (n > 0 && !array)) return -1;
  if (n != num_fields_) {
    // The per-field arrays follow the new count; the fields both counts share keep theirs.
    int* counts = num_alts_;
    DastCandidate** lists = alts_;
    int* sorts = alt_sort_;
    int old = num_fields_;
    for (int f = n; f < old; ++f) free_alts(f);
    num_alts_ = nullptr;
    alts_ = nullptr;
    alt_sort_ = nullptr;
    alloc_fields(n);
    int keep = n < old ? n : old;
    for (int f = 0; f < keep; ++f) {
      num_alts_[f] = counts[f];
      alts_[f] = lists[f];
      alt_sort_[f] = sorts[f];
    }
  }
  if (array != field_status_) dast_array_delete(field_status_);
  field_status_ = array;
  num_fields_ = static_cast<uint8_t>(n);
  return 0;
}

int DastResult::set_current_suggs(int n, DastSuggestion* array) {
  if (n < 0 || (n > 0 && !array) || num_suggs_ > 0) return -1;
  if (array != suggs_) dast_array_delete(suggs_);
  suggs_ = array;
  num_suggs_ = max_suggs_ = n;
  return n;
}

int DastResult::set_current_alts(int n, DastCandidate* array, int field, int keep_order) {
  if (!valid_field(field)) return -1;
  alt_field_ = field;
  return set_field_alts(n, array, field, keep_order);
}

int DastResult::set_field_alts(int n, DastCandidate* array, int field, int keep_order) {
  if (!valid_field(field)) return -1;
  if (array == alts_[field]) alts_[field] = nullptr;  // handed back: not freed below
  free_alts(field);
  if (n <= 0 || !array) {
    dast_array_delete(array);
    return 0;
  }
  DastStatus& st = field_status_[field];
  auto raise = [&st](const DastCandidate& c) {
    if (c.status > st.status) st.status = c.status;
    int q = c.quality < 0 ? 0 : (c.quality > 255 ? 255 : c.quality);
    if (q > st.best_qual) st.best_qual = static_cast<uint8_t>(q);
  };
  if (keep_order) {
    for (int i = 0; i < n; ++i) raise(array[i]);
  } else {
    dast_stable_sort(array, n, DastCandidate::cmp);
    int out = 0;
    for (int i = 1; i < n; ++i) {
      DastCandidate& kept = array[out];
      if (array[i].quality == kept.quality && std::strcmp(array[i].get_rep(), kept.get_rep()) == 0)
        kept.add(array[i]);
      else
        array[++out] = array[i];
    }
    n = out + 1;
    raise(array[0]);
  }
  alts_[field] = array;
  num_alts_[field] = n;
  return n;
}

int DastResult::set_status_string(int field, const char* text) {
  if (!valid_field(field)) return -1;
  field_status_[field].string = arena_.arena.attach(text);
  return 0;
}

// --- Accessors ---

DastStatus* DastResult::get_field_status(int field) const {
  return valid_field(field) ? &field_status_[field] : nullptr;
}

DastCandidate* DastResult::get_alt(int field, int rank) const {
  if (!valid_field(field) || rank < 0 || rank >= num_alts_[field]) return nullptr;
  return &alts_[field][rank];
}

DastSuggestion* DastResult::get_sugg(int rank) const {
  return rank >= 0 && rank < num_suggs_ ? &suggs_[rank] : nullptr;
}

int DastResult::get_num_alts(int field) const {
  return valid_field(field) ? num_alts_[field] : 0;
}

int DastResult::get_alt_sort(int field) const {
  return valid_field(field) ? alt_sort_[field] : 0;
}

int DastResult::set_alt_sort(int field, int mode) {
  if (!valid_field(field)) return -1;
  alt_sort_[field] = mode;
  return 0;
}

int DastResult::get_category(const char* name) {
  if (!name) return NONE;
  for (int c = 1; c <= EXACT; ++c) {
    const char* k = kCategoryNames[c];
    const char* p = name;
    while (*k && *p && std::toupper(static_cast<unsigned char>(*p)) == *k) ++k, ++p;
    if (!*k && !*p) return c;
  }
  return NONE;
}

const char* DastResult::get_category_name(int category) {
  return category >= 1 && category <= EXACT ? kCategoryNames[category] : kCategoryNames[0];
}

void DastResult::set_time_stamp() {
  time_stamp_ = static_cast<int32_t>(std::clock());
}

void DastResult::set_rep(DastCandidate* cand, const char* text) {
  if (cand) cand->rep = arena_.arena.attach(text);
}

int DastResult::set_rep(int field, int rank, const char* text) {
  DastCandidate* cand = get_alt(field, rank);
  if (!cand) {
    AceReporter::use_default()->ev_wprintf(
        "Cannot set rep string for candidate '%i' on field '%i'. Wrong field index or no such "
        "candidate",
        rank, field);
    return -1;
  }
  set_rep(cand, text);
  return 0;
}

int DastResult::set_quality(int field, int rank, int q) {
  DastCandidate* cand = get_alt(field, rank);
  if (!cand) {
    AceReporter::use_default()->ev_wprintf(
        "Cannot set quality for candidate '%i' on field '%i'. Wrong field index or no such "
        "candidate",
        rank, field);
    return -1;
  }
  cand->set_quality(q);
  return 0;
}
