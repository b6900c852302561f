/*
 * Runs instant updates on a base: diffs append records and deletions to file-mapped memory, and
 * snapshots let readers work on a fixed state of it. open() sets up the extensions of the base,
 * its fields and its detectors, then creates or loads their shared items. A diff changes these
 * structures under the writer lock, create_and_publish_snapshot() collects a list of words from
 * them, and a reader copies that list and applies it together with a record range. The words
 * follow the order base extension, fields, detectors. With deletionsOnly set, only the base
 * extension takes part. The DastBase methods at the end forward to this object.
 */
#include "kernel/dast/instant/dast_instant_update.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_ext.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/instant/dast_instant_base.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

constexpr const char* kIncompatible =
    "Shared memory structure incompatibility (different number of sub-structures).\n";

int32_t show_query_strings() {
  ACE_TRACE(value, "TIME_ANALYSIS_QUERY_STRINGS");
  return AceTracer::load(value);
}

// Takes the map's writer lock for a scope unless this process holds it already.
class WriterScope {
 public:
  // Lets locked operations nest: a snapshotted diff holds the lock while it publishes, and the
  // inner scope then neither takes nor releases it. Callers must check status(), since a failed
  // lock still yields an object.
  explicit WriterScope(AceFileMapMem* map) : map_(map) {
    if (!map_->holds_writer_lock()) {
      status_ = map_->lock_writer();
      taken_ = status_ == 0;
    }
  }
  ~WriterScope() {
    // Only the scope that took the lock gives it back; an inner scope that unlocked would leave
    // the rest of the outer one without it.
    if (taken_) map_->unlock_writer();
  }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;
  int status() const { return status_; }

 private:
  AceFileMapMem* map_;
  int status_ = 0;
  bool taken_ = false;
};

std::string words_text(const Snapshot* s) {
  std::string out;
  for (uint32_t i = 0; i < s->num; ++i) {
    if (i) out += ' ';
    out += std::to_string(s->items[i]);
  }
  return out;
}

}  // namespace

DastInstantUpdate::DastInstantUpdate(DastBase* owner)
    : base(owner), snapMan(std::make_unique<AceSnapshotShare>()) {}

DastInstantUpdate::~DastInstantUpdate() {
  // The snapshot cache's copy is cleaned through this object: before the parts go.
  snapMan.reset();
  // The fields' extensions were set up on mapMem, a member of this object, so they are dropped
  // while the map still exists.
  for (int f = 0; f < base->get_num_fields(); ++f)
    if (DastBaseField* field = base->get_base_field(f)) field->drop_instant_extension();
}

// --- opening --------------------------------------------------------------------------------

int DastInstantUpdate::extend() {
  // Sets up the extensions before their shared items are created or attached; open() picks
  // create_items() or load_items() afterwards.
  instBaseExt = std::make_unique<DastInstantBaseExt>(mapMem.get(), base->get_num_orig_records());
  if (deletionsOnly) return 0;
  for (int f = 0; f < base->get_num_fields(); ++f)
    if (base->get_base_field(f)->instant_extend(mapMem.get(), base->get_num_orig_records(), 0) < 0)
      return ACE_ERROR("field->instant_extend(map)", -1, -1);
  for (int d = 0; d < base->get_num_detectors(); ++d) {
    DastDetector* det = base->get_detector(d);
    // Instant infos continue the detector's built numbering: the first free one is the last item's
    // offset plus that field's get_all_base_ids(). An offset of 501 and 200 base ids give 701. A
    // detector without items starts at 1.
    uint32_t first = 1;
    if (det->num_items() > 0) {
      const DastDetectorItem& last = det->item(det->num_items() - 1);
      const DastBaseField* field = base->get_base_field(last.field_index);
      first = static_cast<uint32_t>(last.offset) + (field ? field->get_all_base_ids() : 0);
    }
    if (det->instant_extend(mapMem.get(), first, 0) < 0)
      return ACE_ERROR("detector->instant_extend(map)", -1, -1);
    // The mask has one bit per field index, so a fields() value of 5 registers the detector with
    // fields 0 and 2. Detectors that are not extendable are not registered.
    if (det->impl() && det->impl()->is_extendable())
      for (int f = 0; f < base->get_num_fields(); ++f)
        if (det->fields() & (uint64_t{1} << f))
          base->get_base_field(f)->notice_instant_detector(det);
  }
  return 0;
}

int DastInstantUpdate::create_items() {
  // The order used here, base extension, snapshot item, fields, detectors, is the order
  // load_items() attaches in, so both have to change together.
  if (instBaseExt->create() < 0) return ACE_ERROR("instBaseExt->create()", -1, -1);
  // The snapshot item follows the base extension's items; it is published (version 1) once
  // every structure behind it has made its items.
  snapshotLen = snapshot_len();
  if (snapMan->create(mapMem.get(), this, false) < 0)
    return ACE_ERROR("snapMan->create(map)", -1, -1);
  if (!deletionsOnly) {
    for (int f = 0; f < base->get_num_fields(); ++f) base->get_base_field(f)->instant_ext_create();
    for (int d = 0; d < base->get_num_detectors(); ++d) base->get_detector(d)->instant_ext_create();
  }
  return create_and_publish_snapshot();
}

int DastInstantUpdate::open(const char* path, bool deletions_only, AceReporter* rep,
                            uint32_t first_chunk_bytes) {
  if (ace_instant_verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Load instant extension for base %p. Deletions only: %s\n",
        static_cast<const void*>(base), deletions_only ? "true" : "false");
  // An open map is kept: a further call only enables the extension again and ignores its other
  // arguments, path and deletions_only included.
  if (mapMem) return set_instant_enabled(true) < 0 ? ACE_ERROR("set_instant_enabled", -1, -1) : 0;
  if (!path || !*path) return ACE_ERROR("path", -1, -1);
  deletionsOnly = deletions_only;
  try {
    mapMem = std::make_unique<AceFileMapMem>(path, first_chunk_bytes >> AceFileMapMem::kUnitShift);
  } catch (const AceException& e) {
    AceAttach text;
    AceReporter::of(rep)->printf("%s\n", e.what(&text));
    return ACE_ERROR("new AceFileMapMem(path)", -1, -1);
  }
  if (extend() < 0) return ACE_ERROR("instant_extend(map)", -1, -1);
  // An attached map already holds the items and is loaded, while a new one has to be filled. The
  // result is remembered for is_instant_new().
  created = !mapMem->attached();
  if (created) {
    if (create_items() < 0) return ACE_ERROR("instant_ext_create()", -1, -1);
  } else if (load_items() < 0) {
    return ACE_ERROR("instant_ext_load()", -1, -1);
  }
  // A failing commit() is reported as a layout mismatch and ends the opening before the extension
  // is enabled, so queries never use such a map.
  if (mapMem->commit() < 0) {
    AceReporter::of(rep)->printf("%s", kIncompatible);
    return -1;
  }
  // No snapshot is applied yet. Published versions start at 1, so 0 makes the first
  // apply_instant_range() activate the snapshot it is given.
  appliedSign = 0;
  if (set_instant_enabled(true) < 0) return ACE_ERROR("set_instant_enabled(true)", -1, -1);
  return 0;
}

int DastInstantUpdate::load_items() {
  // Mirrors create_items() step by step, but publishes nothing: loading leaves the snapshot found
  // in the map in place.
  if (instBaseExt->load() < 0) return ACE_ERROR("instBaseExt->load()", -1, -1);
  // The length comes from the structures, not from the map; the item's size is checked by
  // its attachment.
  snapshotLen = snapshot_len();
  if (snapMan->load(mapMem.get(), this) < 0) return ACE_ERROR("snapMan->load(map)", -1, -1);
  if (deletionsOnly) return 0;
  for (int f = 0; f < base->get_num_fields(); ++f)
    if (base->get_base_field(f)->instant_ext_load() < 0)
      return ACE_ERROR("field->instant_ext_load()", -1, -1);
  for (int d = 0; d < base->get_num_detectors(); ++d)
    if (base->get_detector(d)->instant_ext_load() < 0)
      return ACE_ERROR("detector->instant_ext_load()", -1, -1);
  return 0;
}

// --- snapshot words -------------------------------------------------------------------------

uint32_t DastInstantUpdate::snapshot_len() const {
  // Every structure announces its length here. A structure that writes another number of words
  // than it announced makes the publication fail.
  uint32_t n = instBaseExt ? instBaseExt->snapshot_len() : 0;
  if (deletionsOnly) return n;
  for (int f = 0; f < base->get_num_fields(); ++f) n += base->get_base_field(f)->snapshot_len();
  for (int d = 0; d < base->get_num_detectors(); ++d) n += base->get_detector(d)->snapshot_len();
  return n;
}

// The words carry no tags, so a structure finds its own only by their place in the list. The walk
// here must match those of activate_snapshot() and clean_snapshot().
int DastInstantUpdate::create_snapshot(SnapshotIter* iter) const {
  int n = instBaseExt->create_snapshot(iter);
  if (deletionsOnly) return n;
  for (int f = 0; f < base->get_num_fields(); ++f) {
    // A negative count would disappear in the sum, so it ends the walk at once.
    const int k = base->get_base_field(f)->create_snapshot(iter);
    if (k < 0) return -1;
    n += k;
  }
  for (int d = 0; d < base->get_num_detectors(); ++d) {
    const int k = base->get_detector(d)->create_snapshot(iter);
    if (k < 0) return -1;
    n += k;
  }
  return n;
}

int DastInstantUpdate::activate_snapshot(SnapshotIter* iter) {
  TimerScope section("ACTIVATE_SNAPSHOT_BASE");
  // The sum of consumed words serves as the check: apply_instant_range() reports an error when it
  // differs from snapshotLen.
  int n = instBaseExt->activate_snapshot(iter);
  if (deletionsOnly) return n;
  time_analysis_print(0, kTimeMessage, "Activate the snapshot for %d fields",
                      base->get_num_fields());
  for (int f = 0; f < base->get_num_fields(); ++f)
    n += base->get_base_field(f)->activate_snapshot(iter);
  time_analysis_print(0, kTimeMessage, "Activate the snapshot for %d detectors",
                      base->get_num_detectors());
  for (int d = 0; d < base->get_num_detectors(); ++d)
    n += base->get_detector(d)->activate_snapshot(iter);
  return n;
}

int DastInstantUpdate::release_snapshot() {
  if (instBaseExt && instBaseExt->release_snapshot() < 0)
    return ACE_ERROR("instBaseExt->release_snapshot()", -1, -1);
  if (deletionsOnly) return 0;
  for (int f = 0; f < base->get_num_fields(); ++f)
    if (base->get_base_field(f)->release_snapshot() < 0)
      return ACE_ERROR("field->release_snapshot()", -1, -1);
  for (int d = 0; d < base->get_num_detectors(); ++d)
    if (base->get_detector(d)->release_snapshot() < 0)
      return ACE_ERROR("detector->release_snapshot()", -1, -1);
  return 0;
}

int DastInstantUpdate::clean_snapshot(SnapshotIter* iter) {
  int n = instBaseExt->clean_snapshot(iter);
  if (deletionsOnly) return n;
  for (int f = 0; f < base->get_num_fields(); ++f)
    n += base->get_base_field(f)->clean_snapshot(iter);
  for (int d = 0; d < base->get_num_detectors(); ++d)
    n += base->get_detector(d)->clean_snapshot(iter);
  return n;
}

// --- switches and limits --------------------------------------------------------------------

int DastInstantUpdate::set_instant_enabled(bool on) {
  if (on && !instBaseExt) {
    AceReporter::use_default()->printf("Base has no instant extension.\n");
    return -1;
  }
  // get_num_records() and activate_instant_snapshot() read this flag. With deletionsOnly it is the
  // only thing switched, because fields and detectors were given no instant part.
  instantEnabled = on;
  if (deletionsOnly) return 0;
  for (int f = 0; f < base->get_num_fields(); ++f)
    if (base->get_base_field(f)->set_instant_enabled(on) < 0)
      return ACE_ERROR("field->set_instant_enabled(on)", -1, -1);
  for (int d = 0; d < base->get_num_detectors(); ++d)
    if (base->get_detector(d)->set_instant_enabled(on) < 0)
      return ACE_ERROR("detector->set_instant_enabled(on)", -1, -1);
  return 0;
}

int DastInstantUpdate::set_from_limit(uint32_t record) {
  if (deletionsOnly) return 0;
  const bool verbose = ace_instant_verbose() != 0;
  for (int f = 0; f < base->get_num_fields(); ++f) {
    DastBaseField* field = base->get_base_field(f);
    if (verbose)
      AceReporter::use_default()->printf("[IU_VERBOSE] Blend DastBaseField '%s'\n",
                                         field->get_name());
    if (field->set_from_limit(record) < 0)
      return ACE_ERROR("field->set_from_limit(record)", -1, -1);
  }
  for (int d = 0; d < base->get_num_detectors(); ++d) {
    DastDetector* det = base->get_detector(d);
    if (verbose)
      AceReporter::use_default()->printf("[IU_VERBOSE] Blend DastDetector '%s'\n",
                                         det->name() ? det->name() : "");
    if (det->set_from_limit(record) < 0)
      return ACE_ERROR("detector->set_from_limit(record)", -1, -1);
  }
  return 0;
}

int DastInstantUpdate::set_open_snapshot_environment() {
  TimerScope section("SET_OPEN_SNAPSHOT_EVNVIRONMENT");
  // A writer has to work on the live structures and not on the view of an older snapshot, so the
  // limits are lifted first. Setting appliedSign to kNone then makes the next
  // apply_instant_range() activate again, even for the snapshot that was applied before.
  if (set_instant_enabled(true) < 0) return ACE_ERROR("set_instant_enabled(true)", -1, -1);
  if (release_snapshot() < 0) return ACE_ERROR("release_snapshot()", -1, -1);
  appliedSign = kNone;
  return 0;
}

// --- publication and reading ----------------------------------------------------------------

int DastInstantUpdate::create_and_publish_snapshot() {
  TimerScope section("CREATE_AND_PUBLISH_SNAPSHOT");
  if (!instBaseExt || !snapMan->item()) return ACE_ERROR("instBaseExt && snapMan->item()", -1, -1);
  WriterScope lock(mapMem.get());
  if (lock.status() < 0) return ACE_ERROR("lock_writer()", -1, -1);
  // Sized by the announced length plus a guard word, so that a structure writing more than it
  // announced is caught instead of running over the words.
  Snapshot local(snapshotLen + 1);
  std::fill(local.items, local.items + snapshotLen + 1, kNone);
  SnapshotIter iter(&local);
  const int written = create_snapshot(&iter);
  // A short count is refused as well: readers would otherwise take the unwritten kNone words for
  // real values.
  if (written != static_cast<int>(snapshotLen)) {
    if (ace_instant_verbose())
      AceReporter::use_default()->printf(
          "[IU_VERBOSE] Base %p expected snapshot of length %u but created snapshot of length "
          "%d\n",
          static_cast<const void*>(base), snapshotLen, written);
    return ACE_ERROR("create_snapshot(iter) == snapshotLen", written, -1);
  }
  const uint32_t version = snapMan->publish_words(local.items);
  if (ace_instant_verbose()) {
    // Drops the guard word from the count so that words_text() does not print it.
    local.num = snapshotLen;
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Wrote snapshot %u on base %p to shared memory: %s\n", version,
        static_cast<const void*>(base), words_text(&local).c_str());
  }
  return 0;
}

Snapshot* DastInstantUpdate::get_instant_snapshot() {
  if (!instBaseExt) return nullptr;
  Snapshot* s = snapMan->copy();
  if (s && ace_instant_verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Finished retrieving snapshot %u for base %p: %s\n", s->sign,
        static_cast<const void*>(base), words_text(s).c_str());
  return s;
}

Snapshot* DastInstantUpdate::incr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (snapshot && instBaseExt) snapshot->incr_ref_count();
  return snapshot;
}

void DastInstantUpdate::decr_instant_snapshot_ref_count(Snapshot* snapshot) {
  // Dropping the last reference also forgets the applied sign, so a later snapshot with the same
  // sign is activated anew and not taken as still in force. While two or more references are left,
  // the sign stays as it is.
  if (!snapshot || !instBaseExt) return;
  // This process's references are taken and dropped by one thread at a time per base.
  if (snapshot->ref_count() <= 1 && snapshot->sign == appliedSign) {
    if (ace_instant_verbose())
      AceReporter::use_default()->printf(
          "[IU_VERBOSE] Invalidate last applied snapshot signature %u\n", appliedSign);
    appliedSign = kNone;
  }
  snapMan->discard(snapshot);
}

int DastInstantUpdate::apply_instant_range(Snapshot* snapshot, int64_t block) {
  TimerScope section("APPLY_INSTANT_RANGE");
  if (!instBaseExt || !snapshot) return ACE_ERROR("instBaseExt && snapshot", -1, -1);
  // A snapshot with another word count belongs to a different set of structures, and reading it
  // would hand words to the wrong owners.
  if (snapshot->num != snapshotLen) return ACE_ERROR("snapshot->num == snapshotLen", -1, -1);
  const bool verbose = ace_instant_verbose() != 0;
  // Activation walks all fields and detectors, so it is skipped when the sign is the one applied
  // last. The range further down is set in either case, because the same snapshot can be requested
  // with another block.
  if (snapshot->sign != appliedSign) {
    if (verbose)
      AceReporter::use_default()->printf(
          "[IU_VERBOSE] Activate new snapshot since applied snapshot %u differs to new snapshot "
          "%u for base %p\n",
          appliedSign, snapshot->sign, static_cast<const void*>(base));
    SnapshotIter iter(snapshot);
    if (activate_snapshot(&iter) != static_cast<int>(snapshotLen))
      return ACE_ERROR("activate_snapshot(iter) == snapshotLen", -1, -1);
    appliedSign = snapshot->sign;
  } else if (verbose) {
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Do not activate a new snapshot since the applied snapshot %u is the "
        "requested snapshot for base %p\n",
        appliedSign, static_cast<const void*>(base));
  }
  // The base extension turns the block into a first record id, and that same id then limits the
  // fields and detectors.
  const uint32_t from = instBaseExt->set_from_limit(block);
  if (verbose)
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Set from record id to %u according to block id %u for base %p\n", from,
        static_cast<uint32_t>(block), static_cast<const void*>(base));
  return set_from_limit(from);
}

int DastInstantUpdate::activate_instant_snapshot(bool enabled, Snapshot* snapshot, int64_t block) {
  // The range goes in before the switch, so the limits are already set when the extension becomes
  // enabled. With enabled false the snapshot is ignored.
  if (snapshot && enabled && apply_instant_range(snapshot, block) < 0)
    return ACE_ERROR("apply_instant_range(snapshot, block)", -1, -1);
  if (enabled != instantEnabled && set_instant_enabled(enabled) < 0)
    return ACE_ERROR("set_instant_enabled(enabled)", -1, -1);
  return 0;
}

DastInfoList DastInstantUpdate::make_instant_delset(AceAttach* arena) {
  if (!instBaseExt) return DastInfoList(0, static_cast<const uint32_t*>(nullptr), false);
  return instBaseExt->make_delset(arena);
}

unsigned int DastInstantUpdate::get_num_records() const {
  if (!instantEnabled || !instBaseExt) return base->get_num_orig_records();
  // The extension gives the highest id, but the result is a count, hence max + 1: with 100 built
  // records and highest id 104 it is 105. A missing or lower id falls back to the built count.
  // kNone is tested first because kNone + 1 wraps to 0.
  const uint32_t max = instBaseExt->get_max_record_id();
  if (max == kNone || max + 1 < base->get_num_orig_records()) return base->get_num_orig_records();
  return max + 1;
}

bool DastInstantUpdate::is_instant_new() const {
  return instBaseExt && created;
}
void DastInstantUpdate::clear_instant_new() {
  created = false;
}

bool DastInstantUpdate::is_instant_valid() {
  if (!instBaseExt || !snapMan->item()) return false;
  // Rebuilds the words from the present structures and compares them with the published ones, so a
  // change that alters a word and is not yet published makes the answer false.
  Snapshot fresh(snapshotLen + 1);
  SnapshotIter iter(&fresh);
  bool valid = create_snapshot(&iter) == static_cast<int>(snapshotLen);
  if (valid) {
    Snapshot* published = snapMan->copy();
    valid = published && published->num == snapshotLen &&
            std::equal(fresh.items, fresh.items + snapshotLen, published->items);
    snapMan->discard(published);
  }
  if (ace_instant_verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Finished Instant validity check for base %p: %s\n",
        static_cast<const void*>(base), valid ? "valid" : "error");
  return valid;
}

// --- diffs ----------------------------------------------------------------------------------

int DastInstantUpdate::find_deleted(const char* const* strings, std::vector<uint32_t>* records,
                                    AceReporter* rep) {
  // Cleared first, so that a failed lookup leaves an empty list and not the previous one. The ids
  // are copied out because the arena ends with this call.
  records->clear();
  AceAttach arena;
  uint32_t* ids = nullptr;
  const int n = base->get_del_ids(strings, &ids, &arena, rep);
  if (n < 0) return ACE_ERROR("base->get_del_ids(strings)", n, -1);
  records->assign(ids, ids + n);
  return n;
}

int DastInstantUpdate::apply_instant_diff(const char* const* strings, int64_t block,
                                          AceReporter* rep) {
  if (!instBaseExt) return ACE_ERROR("instBaseExt", -1, -1);
  if (!strings) return ACE_ERROR("strings", -1, -1);
  // Only the array itself has been checked so far. Single null strings are left to apply_locked(),
  // which accepts them for a deletion-only map alone.
  WriterScope lock(mapMem.get());
  if (lock.status() < 0) return ACE_ERROR("lock_writer()", -1, -1);
  return apply_locked(strings, block, rep);
}

int DastInstantUpdate::apply_locked(const char* const* strings, int64_t block, AceReporter* rep) {
  TimerScope section("INST_APPLY_DIFF");
  const int n = base->get_num_fields();
  AceReporter* out = AceReporter::of(rep);
  // Everything that can fail is checked before the record id is taken.
  if (!deletionsOnly)
    for (int f = 0; f < n; ++f)
      if (!strings[f]) {
        out->printf("No valid entry string passed to the field extension.\n");
        out->printf("Field %s: '%s' couldn't be inserted.", base->get_field_name(f), "(null)");
        out->printf("\n");
        return -1;
      }
  // mask marks the fields that carry a value, ids the primary and secondary ones, and data what
  // remains of mask without ids. With four fields, field 0 primary and nothing else filled, mask
  // is 1, ids is 1 and data is 0: a pure deletion.
  uint64_t mask = 0;
  for (int f = 0; f < n; ++f)
    if (strings[f] && *strings[f]) mask |= uint64_t{1} << f;
  uint64_t ids = 0;
  for (int i = 0; i < base->get_num_primary(); ++i) ids |= uint64_t{1} << base->get_primary()[i];
  for (int i = 0; i < base->get_num_secondary(); ++i)
    ids |= uint64_t{1} << base->get_secondary()[i];
  // In a one-field base whose field is an id, every insertion would look like a deletion, hence
  // the n > 1 in the test below.
  const uint64_t data = mask & ~ids;
  // Only id fields carry values: the diff deletes what they name.
  const bool pure = n > 1 && data == 0 && (mask & ids) != 0;
  std::vector<uint32_t> doomed;
  // The lookup comes before the new record is appended, so it cannot find the very record that is
  // being inserted with the same id values.
  if (pure || (base->get_flags() & DastBase::kImplicitDelete)) {
    TimerScope del("INST_DEL_SET");
    if (find_deleted(strings, &doomed, rep) < 0) {
      out->printf("wIUPD::Not able to determine deleted records");
      out->printf("\n");
      return -1;
    }
  }
  // Has to run before the new id is taken: afterwards that id too would lie between the completed
  // end and the last record, and would be deleted as abandoned.
  if (!deletionsOnly && recover_dead_writers() < 0)
    return ACE_ERROR("recover_dead_writers()", -1, -1);
  // A deletion-only map adds no record, so the journal gets the built record count in place of a
  // new id.
  const uint32_t record =
      deletionsOnly ? base->get_num_orig_records() : instBaseExt->get_next_record_id();
  if (record == kNone) return ACE_ERROR("get_next_record_id()", -1, -1);
  // The entry is written before the deletions and passes the delete position as it was before
  // them. transfer_instant_records() starts from a journalled position, so it also covers the
  // deletions made by the diff itself.
  if (instBaseExt->update_journal(block, record, instBaseExt->get_next_delete_id()) < 0)
    return ACE_ERROR("update_journal(block, record)", -1, -1);
  const bool verbose = ace_instant_verbose() != 0;
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    if (instBaseExt->has_deletion(*it)) break;
    if (verbose)
      AceReporter::use_default()->printf("[IU_VERBOSE] Delete record %u on base %p: %s deletion\n",
                                         *it, static_cast<const void*>(base),
                                         pure ? "Explicit" : "Implicit");
    if (instBaseExt->append_deletion(*it) == kNone) return ACE_ERROR("append_deletion(id)", -1, -1);
  }
  if (deletionsOnly) return 0;
  TimerScope insert("INST_INSERT_RECORD");
  bool failed = false;
  // Fields take their entries in index order and stop at the first failure. What earlier fields
  // stored is not undone; the record is deleted as a whole instead.
  for (int f = 0; f < n && !failed; ++f)
    if (base->get_base_field(f)->append_entry(record, strings[f], rep) < 0) {
      out->printf("Field %s: '%s' couldn't be inserted.\n", base->get_field_name(f), strings[f]);
      failed = true;
    }
  // A record that carries only id values, or that could not be appended whole, is never shown.
  if ((pure || failed) && !instBaseExt->has_deletion(record) &&
      instBaseExt->append_deletion(record) == kNone)
    return ACE_ERROR("append_deletion(record)", -1, -1);
  // Set last, and after a failed append too: ids below this end count as finished, so
  // recover_dead_writers() does not look at this record again.
  instBaseExt->set_completed_end(record + 1);
  return failed ? -1 : 0;
}

int DastInstantUpdate::recover_dead_writers() {
  const uint32_t last = instBaseExt->last_record_id();
  // Without an instant record there is nothing to recover. Otherwise, with a completed end of 105
  // and a last id of 106, records 105 and 106 are deleted and the end moves to 107.
  if (last == kNone) return 0;
  // Ids a writer took but never completed (it died inside its diff) may hold some fields'
  // values: they are deleted so that no record shows partly.
  for (uint32_t r = instBaseExt->get_completed_end(); r <= last && r != kNone; ++r)
    if (!instBaseExt->has_deletion(r) && instBaseExt->append_deletion(r) == kNone)
      return ACE_ERROR("append_deletion(dead record)", -1, -1);
  // Moved only after the deletions, so a process that dies inside the loop leaves the range to be
  // handled again. The has_deletion() test keeps such a repeat from adding an id twice.
  if (last + 1 > instBaseExt->get_completed_end()) instBaseExt->set_completed_end(last + 1);
  return 0;
}

int DastInstantUpdate::apply_instant_diff_snapshotted(const char* const* strings, int64_t block,
                                                      AceReporter* rep) {
  TimerScope section("SNAP_INST_APPLY_DIFF");
  if (!instBaseExt) return ACE_ERROR("instBaseExt", -1, -1);
  if (!strings) return ACE_ERROR("strings", -1, -1);
  // One lock spans the reset, the diff and the publication, so no other writer can add changes
  // between them.
  WriterScope lock(mapMem.get());
  if (lock.status() < 0) return ACE_ERROR("lock_writer()", -1, -1);
  if (set_open_snapshot_environment() < 0)
    return ACE_ERROR("set_open_snapshot_environment()", -1, -1);
  const int rc = apply_locked(strings, block, rep);
  // What a failed diff left (its deletion included) is published all the same, so that every
  // process agrees on it.
  if (create_and_publish_snapshot() < 0) return ACE_ERROR("create_and_publish_snapshot()", -1, -1);
  return rc < 0 ? ACE_ERROR("apply_instant_diff(strings)", -1, -1) : 0;
}

int64_t DastInstantUpdate::transfer_instant_records(DastBase* other, int64_t block,
                                                    AceReporter* rep) {
  if (!instBaseExt || !other || !other->instant()) return ACE_ERROR("instBaseExt && other", -1, -1);
  DastInstantUpdate* target = other->instant();
  // Records replay field by field: on other fields their values would land in the wrong
  // field, or the other base would read past them.
  if (other->get_num_fields() != base->get_num_fields()) {
    AceReporter::of(rep)->printf(
        "Instant Update records cannot be transferred: %d fields against %d of the other base.\n",
        base->get_num_fields(), other->get_num_fields());
    return -1;
  }
  for (int f = 0; f < base->get_num_fields(); ++f) {
    const char* mine = base->get_field_name(f);
    const char* theirs = other->get_field_name(f);
    if (std::strcmp(mine ? mine : "", theirs ? theirs : "") != 0) {
      AceReporter::of(rep)->printf(
          "Instant Update records cannot be transferred: field %d is '%s' here and '%s' in the "
          "other base.\n",
          f, mine ? mine : "", theirs ? theirs : "");
      return -1;
    }
  }
  // From here the target no longer counts as freshly created, even if there turns out to be
  // nothing to move.
  target->clear_instant_new();
  // This scope locks the source map for the whole run. The target takes its own lock inside
  // apply_instant_diff(), once for each record sent.
  WriterScope lock(mapMem.get());
  if (lock.status() < 0) return ACE_ERROR("lock_writer()", -1, -1);
  if (set_open_snapshot_environment() < 0 || target->set_open_snapshot_environment() < 0)
    return ACE_ERROR("set_open_snapshot_environment()", -1, -1);
  const uint32_t first = instBaseExt->get_from_record_id(block);
  const bool verbose = ace_instant_verbose() != 0;
  if (first == kNone) {
    if (verbose) AceReporter::use_default()->printf("[IU_VERBOSE] No records to transfer\n");
    return 0;
  }
  const int n = base->get_num_fields();
  AceAttach arena;
  std::vector<std::string> values(static_cast<size_t>(n));
  std::vector<const char*> strings(static_cast<size_t>(n));
  auto send = [&](int64_t record_block) -> int {
    for (int f = 0; f < n; ++f) strings[f] = values[f].c_str();
    if (verbose) {
      std::string line;
      const bool plain = show_query_strings() != 0;
      for (int f = 0; f < n; ++f) {
        if (f) line += '\t';
        // Record values are personal data: masked unless asked otherwise.
        line += plain ? values[f] : TeraUtf::anonymize(values[f].c_str(), &arena);
      }
      AceReporter::use_default()->printf("[IU_VERBOSE] Transfer record: %s\n", line.c_str());
    }
    return target->apply_instant_diff(strings.data(), record_block, rep);
  };
  // Deletions of built records since the block: their id values as pure deletions.
  DastInstantBaseExt::JournalItem item{};
  // The journal item holds the delete position belonging to the block. If that is 4 and the next
  // free position is 7, deletions 4, 5 and 6 are looked at.
  if (instBaseExt->get_journal_item(block, &item)) {
    const uint32_t end = instBaseExt->get_next_delete_id();
    bool warned = false;
    for (uint32_t d = item.nextDeleteId; d < end; ++d) {
      const uint32_t victim = instBaseExt->get_deleted_id(d);
      // Only built records are handled here; deleted instant records are left out by the record
      // loop further down.
      if (victim == kNone || victim >= instBaseExt->first_record_id()) continue;
      if (base->get_num_primary() == 0) {
        if (!warned)
          AceReporter::of(rep)->printf(
              "Deletions of built records cannot be transferred: the base has no id fields.\n");
        warned = true;
        continue;
      }
      // All values are cleared so that only the primary id fields are filled. Given more than one
      // field, the target's apply_locked() then recognises a pure deletion and looks up the
      // records to delete by these ids.
      for (int f = 0; f < n; ++f) values[f].clear();
      for (int i = 0; i < base->get_num_primary(); ++i) {
        const int f = base->get_primary()[i];
        const char* s =
            base->get_base_field(f)->get_string_by_recordid(victim, nullptr, nullptr, &arena, 1);
        values[f] = s ? s : "";
      }
      if (send(block) < 0) return ACE_ERROR("other->apply_instant_diff(deletion)", -1, -1);
    }
  }
  int64_t moved = 0;
  const uint32_t last = instBaseExt->last_record_id();
  for (uint32_t r = first; last != kNone && r <= last; ++r) {
    // A deleted record stays deleted: it is not carried over.
    if (instBaseExt->has_deletion(r)) continue;
    for (int f = 0; f < n; ++f) {
      const DastBaseField* field = base->get_base_field(f);
      const uint32_t* ids = nullptr;
      uint32_t buffer[64];
      const int k = field->get_base_ids(r, &ids, &arena, buffer, 64, nullptr, nullptr, true);
      std::string joined;
      bool any = false;
      // Several values of one field travel as one string: "a" and "b" become "a|b". The any flag
      // decides on the separator, not the length of joined, so an empty first value still keeps
      // its place.
      for (int i = 0; i < k; ++i) {
        const char* s = field->get_string_by_baseid(ids[i], &arena);
        if (!s) continue;
        if (any) joined += '|';
        joined += s;
        any = true;
      }
      values[f] = joined;
    }
    // Each record is sent with its own block, so the target journals it under the block it had
    // here. The deletions above use the starting block instead.
    if (send(instBaseExt->get_block_id(r)) < 0)
      return ACE_ERROR("other->apply_instant_diff(strings)", -1, -1);
    ++moved;
  }
  // The records were applied without being published; one snapshot at the end makes them visible
  // together.
  if (target->create_and_publish_snapshot() < 0)
    return ACE_ERROR("other->create_and_publish_snapshot()", -1, -1);
  return moved;
}

// --- the base's instant operations ----------------------------------------------------------

int DastBase::load_instant_extension(const char* path, bool deletions_only, AceReporter* rep) {
  // An existing object is reused, so a repeated load reaches open() with its map in place and
  // merely enables it again.
  if (!instant_) instant_ = std::make_unique<DastInstantUpdate>(this);
  if (instant_->open(path, deletions_only, rep) < 0) {
    // A half-opened map is dropped: the base answers from its built data alone.
    instant_.reset();
    return ACE_ERROR("instant_->open(path)", -1, -1);
  }
  return 0;
}

unsigned int DastBase::get_num_records() const {
  return instant_ ? instant_->get_num_records() : desc_.num_records;
}
bool DastBase::has_instant_loaded() const {
  return instant_ != nullptr;
}
bool DastBase::get_instant_enabled() const {
  return instant_ && instant_->enabled();
}

// Without an instant object the two diff calls return -1, while reading calls give a neutral
// answer: the built record count, a null snapshot or an empty delete set.
int DastBase::apply_instant_diff(const char* const* strings, long long block, AceReporter* rep) {
  return instant_ ? instant_->apply_instant_diff(strings, block, rep) : -1;
}
int DastBase::apply_instant_diff_snapshotted(const char* const* strings, long long block,
                                             AceReporter* rep) {
  return instant_ ? instant_->apply_instant_diff_snapshotted(strings, block, rep) : -1;
}
int DastBase::create_and_publish_snapshot() {
  return instant_ ? instant_->create_and_publish_snapshot() : -1;
}
Snapshot* DastBase::get_instant_snapshot() {
  return instant_ ? instant_->get_instant_snapshot() : nullptr;
}
Snapshot* DastBase::incr_instant_snapshot_ref_count(Snapshot* snapshot) {
  return instant_ ? instant_->incr_instant_snapshot_ref_count(snapshot) : snapshot;
}
void DastBase::decr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (instant_) instant_->decr_instant_snapshot_ref_count(snapshot);
}
int DastBase::activate_instant_snapshot(bool enabled, Snapshot* snapshot, long long block) {
  // Disabling what was never loaded succeeds, since the base already answers from its built data;
  // enabling it fails.
  if (!instant_) return enabled ? -1 : 0;
  return instant_->activate_instant_snapshot(enabled, snapshot, block);
}
int DastBase::apply_instant_range(Snapshot* snapshot, long long block) {
  return instant_ ? instant_->apply_instant_range(snapshot, block) : -1;
}
int DastBase::set_open_snapshot_environment() {
  return instant_ ? instant_->set_open_snapshot_environment() : -1;
}
DastInfoList DastBase::make_instant_delset(AceAttach* arena) {
  if (!instant_) return DastInfoList(0, static_cast<const uint32_t*>(nullptr), false);
  return instant_->make_instant_delset(arena);
}
long long DastBase::transfer_instant_records(DastBase* other, long long block, AceReporter* rep) {
  return instant_ ? instant_->transfer_instant_records(other, block, rep) : -1;
}
bool DastBase::is_instant_valid() {
  return instant_ && instant_->is_instant_valid();
}
bool DastBase::is_instant_new() const {
  return instant_ && instant_->is_instant_new();
}
void DastBase::clear_instant_new() {
  if (instant_) instant_->clear_instant_new();
}
