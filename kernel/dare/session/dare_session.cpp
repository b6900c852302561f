// The session object: construction and clones, the instant-update snapshot, configuration
// entry points, the per-session settings and getters, and the cached result.
#include "kernel/dare/session/dare_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Ties a record base, a configuration, a query context and at most one cached result into a
// session that searches can be run on. A session gets its view of records added or deleted since
// the build from a reference-counted snapshot, which initialize_instant() fetches and folds into
// the context, and which the destructor or the next initialize_instant() hands back. clone()
// either shares that snapshot or fetches a new one for the copy. Settings go to the configuration
// or to the globals, whose overrides the getters consult before the active combination. Many
// setters drop the cached result first, since it was computed under the old settings.
ACE_TRACE(iu_verbose, "INSTANT_UPDATE_VERBOSE");

// Lets callers pass a null reporter: the default one then takes the message.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Trace lines show pointers and counts only, never record values.
#define IU_TRACE(...)                                                                 \
  do {                                                                                \
    if (AceTracer::load(iu_verbose)) AceReporter::use_default()->printf(__VA_ARGS__); \
  } while (0)

const char* yes_no(bool b) {
  return b ? "true" : "false";
}

// Record ids run from 0, so a base of 500 records gives 499. A null or empty base gives 0, the
// same answer as a base with one record; testing n first keeps the unsigned subtraction from
// wrapping to 4294967295.
uint32_t highest_id(const DastBaseRecall* base) {
  const unsigned n = base ? base->get_num_records() : 0;
  return n > 0 ? n - 1 : 0;
}

}  // namespace

// The -1 values mean "no override": the getters accept an override only from 0 upwards, so 0 is a
// real setting and cannot be used to clear one.
void DareSessionGlobals::reset() {
  weights = nullptr;
  num_weights = 0;
  min_conf = -1;
  max_dist = -1;
  num_suggs = -1;
}

// The ids may come in any order; they are sorted here because compare() looks them up with a
// binary search. A null pointer or a count of zero or less leaves an empty query that matches
// nothing.
DareHitQuery::DareHitQuery(int n, const uint32_t* ids) {
  if (n > 0 && ids) ids_.assign(ids, ids + n);
  std::sort(ids_.begin(), ids_.end());
}

// Yields 255 for a listed id and 0 for everything else, with no grades between. With ids 30, 7, 12
// stored as 7, 12, 30, the candidate "12" gives 255 and "13" gives 0.
int DareHitQuery::compare(const char* candidate) const {
  if (!candidate) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(candidate, &end, 10);
  // When no digits were read, end still points at the start, so "abc" is not taken for id 0. The
  // range test must come before the cast: where unsigned long has 64 bits, 4294967303 would
  // otherwise be cut down to 7 and match that id.
  if (end == candidate || v > UINT32_MAX) return 0;
  return std::binary_search(ids_.begin(), ids_.end(), static_cast<uint32_t>(v)) ? 255 : 0;
}

// --- Construction
// ---------------------------------------------------------------------------------

DastSession::DastSession(DastBaseRecall* base, bool instant_enabled)
    : config_(base),
      base_(base),
      context_(highest_id(base)),
      timer_("session", config_.get_run_time()),
      instant_enabled_(instant_enabled) {
  // Starts with no overrides, so the getters answer from the active combination until
  // set_globals() or set_field_weight() is called.
  globals_.reset();
  IU_TRACE("[IU_VERBOSE] Constructing session %p", static_cast<void*>(this));
  activate_instant_snapshot();
  // If the base already has instant data loaded, its record count may exceed that of the build, so
  // the configuration is given the current number. No snapshot is fetched in this constructor;
  // that is left to initialize_instant().
  if (base_ && base_->has_instant_loaded()) {
    config_.set_num_records(base_->get_num_records());
    update_status(1);
  }
  IU_TRACE("[IU_VERBOSE] Finished constructing session %p with instant loaded status %s",
           static_cast<void*>(this), yes_no(base_ && base_->has_instant_loaded()));
}

DastSession::DastSession(const DastSession* source, AceReporter* rep)
    : config_(&source->config_, rep),
      base_(source->base_),
      context_(source->context_),
      timer_("session", config_.get_run_time()),
      instant_enabled_(source->instant_enabled_) {
  TimerScope scope("SESSION_CLONE");
  // The overrides, the cached result and the snapshot of the source are not carried over here.
  // clone() deals with the snapshot once the object exists, so code that uses this constructor
  // directly gets a session without the source's snapshot.
  globals_.reset();
  IU_TRACE("[IU_VERBOSE] Constructed session %p according to reference session %p",
           static_cast<void*>(this), static_cast<const void*>(source));
}

DastSession::~DastSession() {
  // The cached result belongs to the session and is deleted while the snapshot is still held; only
  // then is the reference given up.
  drop_cached();
  if (snapshot_ || multi_snapshot_) {
    IU_TRACE("[IU_VERBOSE] Session %p decrements ref count of snapshot %p",
             static_cast<void*>(this),
             snapshot_ ? static_cast<void*>(snapshot_) : static_cast<void*>(multi_snapshot_));
    release_snapshot();
  } else {
    IU_TRACE("[IU_VERBOSE] Session %p has no snapshot to clean up", static_cast<void*>(this));
  }
}

// Gives back the one reference this session holds on each snapshot. The pointers are cleared
// afterwards, so a second call does nothing and a reference is not returned twice.
void DastSession::release_snapshot() {
  if (snapshot_) {
    if (DastBase* b = full_base()) b->decr_instant_snapshot_ref_count(snapshot_);
    snapshot_ = nullptr;
  }
  if (multi_snapshot_) {
    if (DastMultiBase* m = multi_base()) m->decr_instant_snapshot_ref_count(multi_snapshot_);
    multi_snapshot_ = nullptr;
  }
}

// With keep_snapshot the copy sees the same state as this session: it shares the snapshot and
// keeps the context copied by the constructor. Without it the copy fetches its own snapshot and
// its context is worked out again from this session's list. Failures are reported and give null.
std::unique_ptr<DastSession> DastSession::clone(bool keep_snapshot, AceReporter* rep) {
  IU_TRACE("[IU_VERBOSE] Clone session %p. Keep snapshot %p: %s", static_cast<void*>(this),
           static_cast<void*>(snapshot_), yes_no(keep_snapshot));
  std::unique_ptr<DastSession> copy;
  try {
    copy = std::make_unique<DastSession>(this, rep);
  } catch (const AceException& e) {
    e.print(out_of(rep));
    return ACE_ERROR("new DastSession(this, rep)", -1, nullptr);
  }
  if (keep_snapshot) {
    // The copy needs a reference of its own, because its destructor will return one. Copying the
    // bare pointer would make the count drop twice for a single increment.
    if (snapshot_) {
      DastBase* b = full_base();
      copy->snapshot_ = b ? b->incr_instant_snapshot_ref_count(snapshot_) : nullptr;
    }
    if (multi_snapshot_) {
      DastMultiBase* m = multi_base();
      copy->multi_snapshot_ = m ? m->incr_instant_snapshot_ref_count(multi_snapshot_) : nullptr;
    }
    copy->activate_instant_snapshot();
    return copy;
  }
  // A session that works with the extension needs a snapshot of it; without one the clone
  // would see the writers' state change under its results.
  const bool needs_snapshot = copy->instant_enabled_ && copy->base_instant_active();
  // Starts from this session's context list, so a restriction set here also holds in the copy,
  // widened by the added records and narrowed by the deleted ones.
  if (copy->initialize_instant(&context_.get_list()) < 0)
    return ACE_ERROR("copy->initialize_instant(context)", -1, nullptr);
  // A null snapshot is an error only if the extension was enabled and active for this copy;
  // otherwise having none is normal. The unfinished copy is destroyed on return by its unique_ptr.
  if (needs_snapshot && !copy->snapshot_ && !copy->multi_snapshot_)
    return ACE_ERROR("copy->snapshot = base->get_instant_snapshot()", -1, nullptr);
  return copy;
}

// Gives null for a null base and for a base of another kind, so callers use the result both as a
// type test and as a pointer.
DastBase* DastSession::full_base() const {
  return dynamic_cast<DastBase*>(base_);
}

DastMultiBase* DastSession::multi_base() const {
  return dynamic_cast<DastMultiBase*>(base_);
}

// A base that is neither of the two known kinds counts as inactive, which keeps such sessions off
// the snapshot path.
bool DastSession::base_instant_active() const {
  if (DastBase* b = full_base()) return b->is_instant_active();
  if (DastMultiBase* m = multi_base()) return m->is_instant_active();
  return false;
}

// --- Instant update ------------------------------------------------------------------------------

int DastSession::activate_instant_snapshot() {
  TimerScope scope("ACTIVATE_INSTANT_SNAPSHOT");
  IU_TRACE(
      "[IU_VERBOSE] Session %p activates instant snapshot %p and sets instant enabled status %s",
      static_cast<void*>(this), static_cast<void*>(snapshot_), yes_no(instant_enabled_));
  // The combined view is tried first; the plain base is looked up only if that cast fails. An
  // inactive extension is not an error: both branches return 0 without activating anything.
  if (DastMultiBase* m = multi_base()) {
    // Both bases, and the view's numbers after them.
    if (!m->is_instant_active()) return 0;
    return m->activate_instant_snapshot(instant_enabled_, multi_snapshot_, m->get_to_block_id());
  }
  DastBase* b = full_base();
  if (!b || !b->is_instant_active()) return 0;
  return b->activate_instant_snapshot(instant_enabled_, snapshot_, b->get_to_block_id());
}

int DastSession::initialize_instant(const DastInfoList* list) {
  IU_TRACE("[IU_VERBOSE] Session %p starts initializing instant update", static_cast<void*>(this));
  DastBase* b = full_base();
  // Over a combined view the main base takes the new records and both bases hide records.
  DastMultiBase* m = b ? nullptr : multi_base();
  // The old reference goes back before a new snapshot is fetched, since the assignments below
  // would overwrite the pointer and the count would never come down. This also happens when the
  // extension is disabled, so the session then ends up without a snapshot.
  release_snapshot();
  if (instant_enabled_ && base_instant_active()) {
    if (b)
      snapshot_ = b->get_instant_snapshot();
    else
      multi_snapshot_ = m->get_instant_snapshot();
  } else {
    IU_TRACE("[IU_VERBOSE] No snapshot retrieved since the extension is not enabled");
  }
  activate_instant_snapshot();
  if (snapshot_ || multi_snapshot_) {
    AceAttach local;
    // A null list counts as unrestricted. An unrestricted context already admits the added
    // records, so only the deletions have to be applied to it.
    const bool restricts = list && !list->is_unrestricted();
    DastInfoList current = restricts ? *list : DastInfoList();
    // The records added since the build: the main base's, which a view shows before the
    // increment's.
    const uint32_t from = b ? b->get_num_orig_records() : m->main_base()->get_num_orig_records();
    const uint32_t added_to = b ? b->get_num_records() : m->split();
    const uint32_t to = base_->get_num_records();
    // A restricted list made before the additions would hide the new records, so they are joined
    // to it. Take a build of 100 records, now 110, and a list of 5 and 7: the interval from 100 to
    // 110 is added, giving 5, 7 and 100 to 109.
    if (restricts && from < added_to) {
      const uint32_t bounds[2] = {from, added_to};
      DastInfoList added;
      added.init_from_to(2, bounds);
      if (current.union_with(added, &local) < 0)
        return ACE_ERROR("current.union_with(added, &local)", -1, -1);
      IU_TRACE(
          "[IU_VERBOSE] Created union of original context and instant interval from %u to %u of "
          "size %d",
          from, added_to, static_cast<int>(current.get_size()));
    }
    const DastInfoList deleted =
        b ? b->make_instant_delset(&local) : m->make_instant_delset(&local);
    DastInfoList next;
    bool have = restricts;
    // Deletions are applied after the union, so a record that was added and then deleted stays
    // hidden. Continuing the example with 7 and 103 deleted: the inverse covers the other ids
    // below 110, and the intersection leaves 5, 100 to 102 and 104 to 109. Without a restriction
    // the inverse itself becomes the context.
    if (deleted.get_size() > 0) {
      IU_TRACE("[IU_VERBOSE] Apply %d deletions", static_cast<int>(deleted.get_size()));
      if (next.invert(deleted, to, &local) < 0)
        return ACE_ERROR("next.invert(deleted, to, &local)", -1, -1);
      if (restricts) {
        if (current.intersect_with(next, &local) < 0)
          return ACE_ERROR("current.intersect_with(next, &local)", -1, -1);
        next = current;
      }
      have = true;
    } else if (restricts) {
      next = current;
    }
    // With neither a restriction nor a deletion there is nothing to narrow, and the default
    // context is left as it was.
    if (have && !next.is_unrestricted()) {
      context_.clear_default_context();
      context_.set_default_context(next);
      IU_TRACE("[IU_VERBOSE] Resulting context has size %d", static_cast<int>(next.get_size()));
    }
  }
  // Depends on the data loaded in the base and not on the snapshot, so the record count is
  // refreshed even when no snapshot was fetched.
  if ((b || m) && base_->has_instant_loaded()) {
    config_.set_num_records(base_->get_num_records());
    // Complements (NOT groups) must reach the records added since the build.
    context_.set_highest_record_id(highest_id(base_));
    IU_TRACE("[IU_VERBOSE] Set num records to %d", static_cast<int>(base_->get_num_records()));
    update_status(1);
  }
  IU_TRACE("[IU_VERBOSE] Session %p finished initializing instant update",
           static_cast<void*>(this));
  return 0;
}

// --- Configuration -------------------------------------------------------------------------------

int DastSession::config_session(const char* text, AceReporter* rep) {
  // Starts as a failure and is set back to one in the handler, so an AceException from the
  // configuration reaches the caller as -1 and the steps below, which need a complete
  // configuration, are skipped.
  int rc = -1;
  try {
    rc = config_.config_session(text, rep);
  } catch (const AceException& e) {
    e.print(out_of(rep));
    rc = -1;
  }
  if (rc < 0) return ACE_ERROR("configuration.config_session(text, rep)", rc, -1);
  // The steps from here on rely on the fields and combinations just read: the default
  // combination's logic goes to the context, and each session field's first underlying field is
  // brought up to the base's record count.
  if (DastCombination* c = config_.get_default_combination())
    context_.add_logic(c->fixedConfig.logic);
  for (int i = 0; i < config_.get_num_fields(); ++i)
    config_.get_session_field(i)->get_dare_field(0)->update_num_records(
        base_, context_.get_info_list_cache());
  // The clones share the view the template shows.
  if (config_.get_def_abstraction() != 0 && set_abstraction(config_.get_def_abstraction()) < 0)
    return ACE_ERROR("set_abstraction(configuration.get_def_abstraction())", -1, -1);
  return 0;
}

int DastSession::add_session_field(const char* name, const char* index_field) {
  return config_.add_session_field(name, index_field);
}

DastCombination* DastSession::create_default_combination(AceReporter* rep) {
  DastCombination* c = config_.create_default_combination(rep);
  // Reads the default back from the configuration instead of using c, so the logic registered is
  // that of the combination the configuration regards as its default.
  if (DastCombination* first = config_.get_default_combination())
    context_.add_logic(first->fixedConfig.logic);
  return c;
}

// Replaces the default context; a null list removes it, which lifts the restriction instead of
// failing.
int DastSession::set_default_context(const DastInfoList* list) {
  if (list) {
    context_.set_default_context(*list);
  } else {
    context_.clear_default_context();
  }
  update_status(-1);
  return 0;
}

int DastSession::load_delset(const char* path) {
  // A combined view's deletion set is its main base's (record ids below the increment's).
  DastBase* b = full_base();
  if (!b)
    if (DastMultiBase* m = multi_base()) b = m->main_base();
  // No base or no path is treated like an empty deletion set: the default context is cleared and
  // the call succeeds.
  if (!b || !path) return set_default_context(nullptr);
  // Only a missing file means "no deletion set": one that is there but cannot be read or is
  // damaged must not bring back the records an earlier set hid.
  std::error_code ec;
  // The overload with an error code does not throw. A status that fails for another reason, such
  // as denied access, is not not_found, so control goes on to the load, where a failure returns -1
  // and leaves the present context in place.
  if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found)
    return set_default_context(nullptr);
  const DastInfoList* deleted = b->load_delset(path, &delset_arena_);
  if (!deleted) return ACE_ERROR("base.load_delset(path, arena)", -1, -1);
  // The file lists what to hide while the context lists what to show, hence the inversion. With 5
  // records and 1 and 3 deleted, the context becomes 0, 2 and 4. An empty set clears the context
  // instead, as nothing is hidden.
  if (deleted->get_size() > 0) {
    DastInfoList kept;
    if (kept.invert(*deleted, base_->get_num_records(), &delset_arena_) < 0)
      return ACE_ERROR("kept.invert(deleted, num_records, arena)", -1, -1);
    return set_default_context(&kept);
  }
  return set_default_context(nullptr);
}

// --- Settings ------------------------------------------------------------------------------------

void DastSession::drop_cached() {
  // The serial moves only if there was a result to drop, so calling this on an empty slot has no
  // visible effect. Together with cache() and get_cached_result() it makes the serial change
  // whenever the cached pointer does.
  if (cached_) ++cached_serial_;
  delete cached_;
  cached_ = nullptr;
}

// A missing field gives null either way; report decides whether the caller's mistake is also
// refused with the list of valid names. The message cuts the given name at 64 characters and the
// list at 300.
DareSessionField* DastSession::field_named(const char* name, bool report) const {
  DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  if (!f && report) {
    std::string allowed;
    for (int i = 0; i < config_.get_num_fields(); ++i) {
      const char* field = config_.get_field_name(i);
      if (!field) continue;
      if (!allowed.empty()) allowed += ", ";
      allowed += field;
    }
    ACE_REFUSE(-1, "Unknown field '%.64s': the session's fields are %.300s", name ? name : "(null)",
               allowed.empty() ? "none" : allowed.c_str());
  }
  return f;
}

int DastSession::set_input_focus(int position) {
  // Appended before the assignment below, because the history element needs the old position as
  // well as the new one.
  history_.append(
      DareHistory::Elem::make_number(DareHistory::INPUT_FOCUS, 0, input_focus_, position));
  return input_focus_ = position;
}

int DastSession::set_result_type(int type) {
  const int old = config_.get_result_type();
  // Setting the type already in force keeps the cached result and adds no history entry.
  if (old == type) return type;
  drop_cached();
  history_.append(DareHistory::Elem::make_number(DareHistory::RESULT_TYPE, 0, old, type));
  config_.set_result_type(type);
  return type;
}

int DastSession::set_random_mode(const char* name) {
  drop_cached();
  return config_.set_random_mode(name);
}

int DastSession::set_run_time(int ms) {
  drop_cached();
  // Zero or a negative time changes nothing and just returns the run time in force, though the
  // cached result has been dropped by then.
  return ms > 0 ? config_.set_run_time(ms) : config_.get_run_time();
}

int DastSession::set_field_penalty(const char* field, int value) {
  drop_cached();
  DareSessionField* f = field_named(field, false);
  if (!f) return -1;
  DareField* primary = f->get_dare_field(0);
  // The penalty is only an input of the rescaling; update_rescale() has to follow for the new
  // value to be taken up.
  primary->rescale_config().penalty = value;
  if (primary->update_rescale() < 0) return ACE_ERROR("primary->update_rescale()", -1, -1);
  return 1;
}

int DastSession::set_field_def_value(const char* field, int value) {
  drop_cached();
  DareSessionField* f = field_named(field, false);
  if (!f) return -1;
  // The quality is held in 16 bits, so value has to lie between -32768 and 32767.
  f->get_dare_field(0)->set_empty_quality(static_cast<int16_t>(value));
  return 1;
}

int DastSession::set_query_transform(const char* field, TeraTransform* transform) {
  drop_cached();
  DareSessionField* f = field_named(field, false);
  return f ? f->set_query_transform(transform) : -1;
}

int DastSession::set_result_transform(const char* field, TeraTransform* transform) {
  drop_cached();
  DareSessionField* f = field_named(field, false);
  return f ? f->set_result_transform(transform) : -1;
}

int DastSession::set_query_transform_named(const char* field, const char* name) {
  return set_transform_named(field, name, &DareSessionField::set_query_transform);
}

int DastSession::set_result_transform_named(const char* field, const char* name) {
  return set_transform_named(field, name, &DareSessionField::set_result_transform);
}

// Shared by the query and result variants, which differ only in the member function passed as set.
// A null or empty name passes a null transform to that setter.
int DastSession::set_transform_named(const char* field, const char* name,
                                     int (DareSessionField::*set)(TeraTransform*)) {
  DareSessionField* f = field_named(field, true);
  if (!f) return -1;
  std::unique_ptr<TeraTransform> t;
  if (name && *name) {
    // An unknown name is refused by the factory with the names allowed; the field keeps its own.
    t = TeraTransform::factory_owned(name);
    if (!t) return -1;
  }
  // Dropped only after the field and the name have proved valid, so a refused call leaves the
  // cached result usable. release() then hands the transform over to the field's setter.
  drop_cached();
  return (f->*set)(t.release());
}

int DastSession::set_field_force_exact(const char* field) {
  drop_cached();
  return config_.set_field_force_exact(field);
}

int DastSession::set_sort_order(const char* text) {
  drop_cached();
  if (!text || !*text) return -1;
  return config_.set_sort_order(text);
}

int DastSession::set_flexform_fields(const char* field, int n, const char* const* names) {
  DareSessionField* f = field_named(field, true);
  if (!f || n <= 0) return -1;
  return f->init_free_search_fields(n, names, base_);
}

int DastSession::set_field_shape(const char* field, const char* shape) {
  drop_cached();
  return config_.set_field_shape(field, shape);
}

int DastSession::set_field_custom_shape(const char* field, const char* shape) {
  drop_cached();
  return config_.set_field_custom_shape(field, shape);
}

int DastSession::set_alias_display(const char* field, int display) {
  DareSessionField* f = field_named(field, true);
  if (!f) return -1;
  f->fieldConf.alias_display = display;
  return 0;
}

int DastSession::set_logic(const char* logic, AceReporter* rep) {
  drop_cached();
  return config_.set_logic(logic, rep);
}

int DastSession::switch_combination(int index) {
  return config_.switch_combination(index, &history_);
}

int DastSession::switch_active_combination(const char* name) {
  return config_.switch_combination(config_.get_combi_id(name), &history_);
}

// A null combination keeps the active one. The switch comes first, so if it fails the earlier
// overrides are untouched. weights must hold one value per session field, and null removes the
// weight overrides. The three numbers are stored as given, negative ones meaning that the
// combination's own value applies.
int DastSession::set_globals(const char* combination, const int* weights, int min_conf,
                             int max_dist, int num_suggs) {
  if (combination) {
    // An unknown name must not reach the switch, which falls back to the first combination.
    const int index = config_.get_combi_id(combination);
    if (index < 0) return ACE_ERROR("configuration.get_combi_id(combination)", index, -1);
    if (config_.switch_combination(index, &history_) < 0)
      return ACE_ERROR("configuration.switch_combination(index, history)", -1, -1);
  }
  if (weights) {
    const int n = config_.get_num_fields();
    // The array of an earlier call is reused: a host that sets the overrides again and again
    // must not grow the session's arena.
    int* copy = globals_.weights;
    // A changed field count needs a new array, since the old one could be too short. The max()
    // keeps the request above zero bytes for a configuration without fields.
    if (!copy || globals_.num_weights != n)
      copy = static_cast<int*>(arena_.alloc(sizeof(int) * static_cast<size_t>(std::max(n, 1))));
    std::copy(weights, weights + n, copy);
    globals_.weights = copy;
    globals_.num_weights = n;
  } else {
    globals_.weights = nullptr;
    globals_.num_weights = 0;
  }
  globals_.min_conf = min_conf;
  globals_.max_dist = max_dist;
  globals_.num_suggs = num_suggs;
  return 0;
}

int DastSession::set_field_weight(int position, int weight) {
  const int n = config_.get_num_fields();
  if (position < 0 || position >= n)
    return ACE_ERROR("position < configuration.get_num_fields()", position, -1);
  // Builds a full array the first time, so that changing one position leaves the others at the
  // weights of the combination active at that moment. With fixed weights 10, 20, 30, setting
  // position 1 to 50 gives 10, 50, 30. Without fixed weights the others get -1, which
  // get_field_weight() reads as no override.
  if (!globals_.weights || globals_.num_weights < n) {
    auto* w = static_cast<int*>(arena_.alloc(sizeof(int) * static_cast<size_t>(n)));
    const DastCombination* active = config_.get_active_combination();
    for (int i = 0; i < n; ++i) {
      const bool fixed = active && active->type != DastCombination::FLEX_FORM;
      w[i] = fixed ? active->fixedConfig.get_field_weight(config_.get_field_name(i)) : -1;
    }
    globals_.weights = w;
    globals_.num_weights = n;
  }
  return globals_.weights[position] = weight;
}

// --- Getters -------------------------------------------------------------------------------------

int DastSession::get_min_conf() const {
  // An override of 0 counts, so a caller can switch the threshold off even if the combination sets
  // one. The -1 at the end means that neither source has a value; get_max_dist() and
  // get_num_suggs() follow the same order.
  if (globals_.min_conf >= 0) return globals_.min_conf;
  const DastCombination* c = config_.get_active_combination();
  return c ? c->get_min_conf() : -1;
}

int DastSession::get_max_dist() const {
  if (globals_.max_dist >= 0) return globals_.max_dist;
  const DastCombination* c = config_.get_active_combination();
  return c ? c->get_max_dist() : -1;
}

int DastSession::get_num_suggs() const {
  if (globals_.num_suggs >= 0) return globals_.num_suggs;
  const DastCombination* c = config_.get_active_combination();
  return c ? c->get_num_suggs() : -1;
}

int DastSession::get_field_weight(int position) const {
  if (position < 0 || position >= config_.get_num_fields()) return -1;
  // Each position is checked on its own: a negative entry falls through to the active combination,
  // so one array can mix overridden and inherited weights. A flex form has no fixed weights to
  // inherit and gives -1.
  if (globals_.weights && position < globals_.num_weights && globals_.weights[position] >= 0)
    return globals_.weights[position];
  const DastCombination* c = config_.get_active_combination();
  if (!c || c->type == DastCombination::FLEX_FORM) return -1;
  return c->fixedConfig.get_field_weight(config_.get_field_name(position));
}

int DastSession::get_field_weight(const char* field) const {
  const int i = name_or_error(field);
  return i < 0 ? -1 : get_field_weight(i);
}

int DastSession::name_or_error(const char* field) const {
  const int i = field ? config_.get_field_index(field) : -1;
  // Only reports; the macro's result is ignored and the negative index itself is returned for the
  // caller to test.
  if (i < 0) ACE_ERROR("configuration.get_field_index(name)", i, 0);
  return i;
}

int DastSession::get_num_records() const {
  return base_ ? static_cast<int>(base_->get_num_records()) : 0;
}

int64_t DastSession::get_context_size() {
  const int64_t n = context_.get_size();
  if (n >= 0) return n;
  return get_num_records() - 1;
}

int DastSession::get_build_index(const char* name) const {
  return base_ ? base_->get_field_index(name) : -1;
}

int DastSession::get_num_build_fields() const {
  return base_ ? base_->get_num_fields() : 0;
}

const char* DastSession::get_encoding() const {
  return base_ ? base_->get_encoding() : nullptr;
}

int DastSession::get_field_type(int position) const {
  DareSessionField* f = config_.get_session_field(position);
  if (!f) return ACE_ERROR("configuration.get_session_field(position)", position, -1);
  // Control fields are answered before baseId is used, because they do not stand for a field of
  // the base.
  if (f->is_control_field()) return 0;
  return base_->get_field_type(f->fieldConf.baseId);
}

int DastSession::get_field_rescale(int position) const {
  DareSessionField* f = config_.get_session_field(position);
  if (!f) return ACE_ERROR("configuration.get_session_field(position)", position, -1);
  return f->get_field_rescale();
}

int DastSession::get_field_num_unique(const char* field) const {
  DareSessionField* f = field_named(field, false);
  if (!f || f->is_control_field()) return -1;
  return base_->get_field_num_unique(f->fieldConf.baseId);
}

const char* DastSession::get_field_display(const char* field) const {
  DareSessionField* f = field_named(field, true);
  return f ? DastOptions::get_alias_display_string(f->fieldConf.alias_display) : nullptr;
}

const DareFlexConfig* DastSession::get_flex_config(int position) const {
  DareSessionField* f = config_.get_session_field(position);
  if (!f || !f->is_control_field()) return nullptr;
  // Points into the session field itself, so it must not be freed or used after the configuration
  // drops that field. Ordinary fields give null.
  return &f->fieldConf.flexConfig;
}

// --- Cached result -------------------------------------------------------------------------------

int DastSession::clear_cached_result() {
  drop_cached();
  return 0;
}

// Takes ownership: the session deletes the result when it is dropped or replaced. Caching the
// pointer already held must skip the drop, which would delete the very object being stored.
// Replacing a result moves the serial twice, from 4 to 6 for instance, once for the drop and once
// for the new pointer.
int DastSession::cache(DastResult* result) {
  if (result != cached_) {
    drop_cached();
    ++cached_serial_;
  }
  cached_ = result;
  return 0;
}

std::unique_ptr<DastResult> DastSession::get_cached_result() {
  // The caller becomes the owner and the slot is emptied in the same step, so the destructor
  // cannot delete the result again. A second call gives null and leaves the serial alone.
  if (cached_) ++cached_serial_;
  return std::unique_ptr<DastResult>(std::exchange(cached_, nullptr));
}
