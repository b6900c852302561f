// A base field's instant-update hooks: its extension's life, its snapshot words (the
// extension's, then the method's) and the lookups that reach ids past the built counts.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/tera/result/tera_query.h"

// The larger count is taken, so the result never falls below the built count when the extension
// reports fewer.
unsigned int DastBaseField::get_num_entry_ids() const {
  if (!instant_active()) return num_entry_ids_;
  return std::max(num_entry_ids_, instant_ext_->get_num_entry_ids());
}

unsigned int DastBaseField::get_all_base_ids() const {
  if (!instant_active()) return num_all_base_ids_;
  return std::max(num_all_base_ids_, instant_ext_->get_num_base_ids());
}

// A field without built data still counts as loaded when its active extension has some.
bool DastBaseField::has_data_loaded() const {
  if (type_ & HAS_DATA) return true;
  return instant_active() && instant_ext_->has_data_loaded();
}

// With intervals the new entry ids go on after the built ones: 200 built entries make 200 the
// first instant entry. Without them, a first_record of 1000 makes it 1000. Extension and method
// are given the same num_all_base_ids_ as the start of the new base ids, so both number the added
// strings from the same point.
int DastBaseField::instant_extend(AceFileMapMem* map, unsigned int first_record, unsigned int) {
  if (!map) return ACE_ERROR("map", -1, -1);
  TeraCollation* collation = storage_ ? storage_->get_collation() : nullptr;
  // Without intervals an instant entry is its record: the entry ids begin with the records.
  const uint32_t first_entry = has_intervals() ? num_entry_ids_ : first_record;
  instant_ext_ = std::make_shared<DastInstantFieldExt>(map, this, first_record, first_entry,
                                                       num_all_base_ids_, collation);
  if (method_ && method_->instant_extend(map, num_all_base_ids_, type_) < 0)
    return ACE_ERROR("method_->instant_extend(map)", -1, -1);
  return 0;
}

// There is no return value, so a failure of the extension is only reported, and the method's part
// is created all the same.
void DastBaseField::instant_ext_create() {
  if (instant_ext_ && instant_ext_->create() < 0) ACE_ERROR("instant_ext_->create()", -1, -1);
  if (method_) method_->instant_ext_create();
}

// The extension is loaded before the method, and its failure ends the call before the method is
// asked.
int DastBaseField::instant_ext_load() {
  if (instant_ext_ && instant_ext_->load() < 0) return ACE_ERROR("instant_ext_->load()", -1, -1);
  if (method_ && method_->instant_ext_load() < 0)
    return ACE_ERROR("method_->instant_ext_load()", -1, -1);
  return 0;
}

// Only switching on needs an extension; switching off is accepted without one and is still passed
// to the method.
int DastBaseField::set_instant_enabled(bool on) {
  if (on && !instant_ext_) {
    AceReporter::use_default()->printf("Field %s has no instant extension.\n", name_.c_str());
    return -1;
  }
  instant_enabled_ = on;
  if (method_ && method_->set_instant_enabled(on) < 0)
    return ACE_ERROR("method_->set_instant_enabled(on)", -1, -1);
  return 0;
}

// The extension must take the limit first, because from_base_id() is read from it right after. The
// method is given a base id and not a record; this works for a basic field, where each occurrence
// of a string has its own base id.
int DastBaseField::set_from_limit(unsigned int record) {
  if (!instant_ext_) return 0;
  instant_ext_->set_from_limit(record);
  if ((type_ & BASIC) && method_ && method_->set_from_limit(instant_ext_->from_base_id()) < 0)
    return ACE_ERROR("method->set_from_limit(from_base_id)", -1, -1);
  return 0;
}

uint32_t DastBaseField::snapshot_len() const {
  return (instant_ext_ ? instant_ext_->snapshot_len() : 0) +
         (method_ ? method_->snapshot_len() : 0);
}

// Extension first, then method: activate_snapshot and clean_snapshot go through the shared
// iterator in this same order, and changing it in one of them would hand each part the other's
// words. Both parts run even if the first fails. The results are tested before they are added,
// since -1 and 6 would otherwise give 5 and look like success.
int DastBaseField::create_snapshot(SnapshotIter* iter) const {
  const int a = instant_ext_ ? instant_ext_->create_snapshot(iter) : 0;
  const int b = method_ ? method_->create_snapshot(iter) : 0;
  return a < 0 || b < 0 ? -1 : a + b;
}

int DastBaseField::activate_snapshot(SnapshotIter* iter) {
  const int a = instant_ext_ ? instant_ext_->activate_snapshot(iter) : 0;
  const int b = method_ ? method_->activate_snapshot(iter) : 0;
  return a < 0 || b < 0 ? -1 : a + b;
}

// Unlike the calls that walk an iterator, this one stops at the first failure, so the method is
// not released when the extension could not be.
int DastBaseField::release_snapshot() {
  if (instant_ext_ && instant_ext_->release_snapshot() < 0)
    return ACE_ERROR("instant_ext_->release_snapshot()", -1, -1);
  if (method_ && method_->release_snapshot() < 0)
    return ACE_ERROR("method_->release_snapshot()", -1, -1);
  return 0;
}

int DastBaseField::clean_snapshot(SnapshotIter* iter) {
  const int a = instant_ext_ ? instant_ext_->clean_snapshot(iter) : 0;
  const int b = method_ ? method_->clean_snapshot(iter) : 0;
  return a < 0 || b < 0 ? -1 : a + b;
}

// Asks for the extension itself and not for instant_active(), on which the lookups here depend.
int DastBaseField::append_entry(uint32_t record, const char* text, AceReporter* rep) {
  if (!instant_ext_) {
    AceReporter::of(rep)->printf("Field %s: The field is not extended for Instant Update usage.\n",
                                 name_.c_str());
    return -1;
  }
  return instant_ext_->append_entry(record, text, rep);
}

void DastBaseField::notice_instant_detector(DastDetector* detector) {
  if (instant_ext_) instant_ext_->add_detector(detector);
}

// The flag is cleared together with the extension, which keeps the rule of set_instant_enabled
// that a field is switched on only when it has one.
void DastBaseField::drop_instant_extension() {
  instant_enabled_ = false;
  instant_ext_.reset();
}

int DastBaseField::instant_scan(TeraScanGraph* graph, DastOptions::Call call,
                                AceReporter* rep) const {
  if (!instant_active()) return 0;
  // An extendable method scans its own instant strings.
  if (method_ && method_->is_extendable()) return 0;
  return instant_ext_->scan(graph, call, rep);
}

// The ids are gathered in a separate vector and then appended, so what the caller already has in
// out is kept.
void DastBaseField::instant_entries(uint32_t base_id, std::vector<uint32_t>* out) const {
  if (!instant_active()) return;
  std::vector<uint32_t> found;
  instant_ext_->get_entry_ids(base_id, &found);
  out->insert(out->end(), found.begin(), found.end());
}

// kNone is unsigned and would widen to a number that looks like an id, so it is turned into -1.
int64_t DastBaseField::instant_base_id(const char* text) const {
  if (!instant_active()) return -1;
  const uint32_t id = instant_ext_->get_base_id(text);
  return id == DastInstantFieldExt::kNone ? -1 : static_cast<int64_t>(id);
}

// Base ids below the extension's first one belong to the built strings and give null here.
const char* DastBaseField::instant_string(uint32_t base_id, AceAttach* arena) const {
  if (!instant_active() || base_id < instant_ext_->first_base_id()) return nullptr;
  return instant_ext_->get_string(base_id, arena);
}

// Gathers the built records of the string, adds those of its instant entries and returns the
// number of distinct records, in ascending order. records is cleared first, so it is empty when
// the call fails with -1.
int DastBaseField::get_records_by_string_ext(const char* text, std::vector<uint32_t>* records,
                                             AceReporter* rep) const {
  records->clear();
  if (!text) return ACE_ERROR("text", -1, -1);
  AceAttach arena;
  uint32_t* built = nullptr;
  const int n = get_records_by_string(text, &built, &arena, rep);
  if (n < 0) return -1;
  // Record 0 stands for a frequent value, whose records are not listed.
  for (int i = 0; i < n; ++i)
    if (built[i] != 0) records->push_back(built[i]);
  if (instant_active()) {
    DastInstantFieldExt* ext = instant_ext_.get();
    std::vector<uint32_t> entries;
    if (type_ & ADVANCED) {
      // The built id is tried first, because instant entries may hang on a string that was already
      // built. The empty text is base id 0 without a lookup. An id at or past num_base_ids_ is not
      // taken as a built one, and the extension is asked instead.
      int64_t b = *text ? get_base_id(text, rep) : 0;
      if (b >= num_base_ids_) b = -1;
      if (b < 0) {
        const uint32_t found = ext->get_base_id(text);
        if (found != DastInstantFieldExt::kNone) b = found;
      }
      if (b >= 0) ext->get_entry_ids(static_cast<uint32_t>(b), &entries);
    } else if (ext->string_index()) {
      // A basic field gives every occurrence of a string its own base id. The built records
      // come from the method's exact lookup, so the added strings are matched as it matches
      // (letter cases its map folds), not byte for byte.
      const TeraQueryRef exact = eval(text, DastOptions::EXACT, 0, rep);
      AceAttach scratch;
      // Starts at the later of the from-limit and the first added string, so strings before the
      // limit are not compared.
      for (uint32_t b = std::max(ext->from_base_id(), ext->first_base_id());
           b < ext->get_num_base_ids(); ++b) {
        // Releasing on each round keeps the strings of a long scan from piling up; s is valid only
        // until the next round.
        scratch.release();
        const char* s = ext->get_string(b, &scratch);
        if (!s) continue;
        // 255 is a full match. If eval gives no query, the bytes are compared.
        const bool same = exact ? exact->compare(s) >= 255 : std::strcmp(s, text) == 0;
        std::vector<uint32_t> one;
        if (same && ext->get_entry_ids(b, &one) > 0) entries.push_back(one[0]);
      }
    }
    for (uint32_t e : entries) {
      // Without intervals the entry id is the record id, so no range is looked up.
      if (!has_intervals()) {
        records->push_back(e);
        continue;
      }
      // An instant entry's records: the boundaries of the extension.
      const uint32_t end = ext->get_end_record_id(e);
      // The end is exclusive: a start of 1000 and an end of 1003 add 1000, 1001 and 1002. An end
      // of kNone adds nothing.
      for (uint32_t r = ext->get_start_record_id(e); end != DastInstantFieldExt::kNone && r < end;
           ++r)
        records->push_back(r);
    }
  }
  // unique drops only neighbouring repeats, so the records have to be sorted first.
  std::sort(records->begin(), records->end());
  records->erase(std::unique(records->begin(), records->end()), records->end());
  return static_cast<int>(records->size());
}

DastInfoList* DastBaseField::instant_info_list(const uint32_t* entries, int n,
                                               AceAttach* arena) const {
  // Only a field's own intervals give entries record ranges; a level's groups have none for
  // instant entries, and dropping them would lose records silently.
  if (!info_map_ || info_map_->level() != DastInfoMap::kLevelField)
    return ACE_ERROR("info_map_->level() == kLevelField", -1, nullptr);
  // The entries must be ascending, as the binary search splits them at the first instant entry,
  // and the extension must be set. With first 200, the entries 5, 198, 200, 201 give built = 2.
  const uint32_t first = instant_ext_->first_entry_id();
  const int built = static_cast<int>(std::lower_bound(entries, entries + n, first) - entries);
  // Built entries below the map's count, instant ones as their clamped ranges.
  std::vector<uint32_t> bounds;
  // Ranges that touch are joined: [1000, 1003) followed by [1003, 1005) leaves the bounds 1000,
  // 1005. Entries with no range or an empty one are left out.
  for (int i = built; i < n; ++i) {
    const uint32_t lo = instant_ext_->get_start_record_id(entries[i]);
    const uint32_t hi = instant_ext_->get_end_record_id(entries[i]);
    if (lo == DastInstantFieldExt::kNone || hi == DastInstantFieldExt::kNone || lo >= hi) continue;
    if (!bounds.empty() && bounds.back() == lo)
      bounds.back() = hi;
    else {
      bounds.push_back(lo);
      bounds.push_back(hi);
    }
  }
  uint32_t* ranges = arena->alloc_array<uint32_t>(std::max<int64_t>(1, bounds.size()));
  std::copy(bounds.begin(), bounds.end(), ranges);
  // The size passed is the number of bounds, two for each range, not the number of ranges.
  auto* records = new (arena) DastInfoList(static_cast<int>(bounds.size()), ranges, true);
  if (built == 0) return records;
  // As the entries ascend, checking the last built one covers those before it.
  if (entries[built - 1] >= num_entry_ids_)
    return ACE_ERROR("entries of the candidate < built entries",
                     static_cast<int>(entries[built - 1]), nullptr);
  DastInfoList* main = info_map_->entry2abstraction(DastInfoList(built, entries, false), arena);
  if (!main) return ACE_ERROR("info_map_->entry2abstraction(entries)", built, nullptr);
  // The union changes main in place; with no instant range left, the built records are the whole
  // answer.
  if (records->count > 0 && main->union_with(*records, arena) < 0)
    return ACE_ERROR("main->union_with(instant)", -1, nullptr);
  return main;
}
