/*
 * Scores and stores the numbers that arrive after the DOUBLE index was built. A value is first
 * interned to an index counted from 0, then its records are linked at the position that index has
 * after the static keys. Queries do not search: `scan` compares each visible value and turns
 * accepted ones into candidates. An active snapshot caps what `scan`, `value_of` and `value_at`
 * can see.
 */
#include "kernel/dime/typed/dime_double_extension.h"

#include <cmath>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// The value store keeps a reference to this table, so it must have static storage.
constexpr DimeInstantTexts kTexts = {
    .cls = "DimeDoubleMethodExt",
    .limit = "valueLimitTo",
    .create = {"valueStorage.create()", "hitList.create()", "revList->create()"},
    .load = {"valueStorage.load()", "hitList.load()", "revList->load()"},
    .append = "valueStorage.append(value)",
    .past_limit = "valueStorage.append(value)",
    .link = {"hitList.append()", "revList->append()"},
    .release = {"hitList.release_snapshot()", "revList->release_snapshot()"},
};

DimeDoubleMethodExt* make_extension(const DimeDoubleMethodExt::Setup& setup) {
  return new DimeDoubleInstantExt(setup);
}

const bool registered = [] {
  DimeDoubleMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

int DimeDoubleExtension_init() {
  return registered ? 1 : 0;
}

// Position -> records holds only the added positions, the static keys' records being built.
DimeDoubleInstantExt::DimeDoubleInstantExt(const Setup& setup)
    : added({.mem = setup.mem,
             .fill = 0.0,
             .statics = setup.key_count,
             .hits = true,
             .hits_from = setup.key_count,
             .reverse = setup.reverse,
             .first_base_id = setup.first_base_id},
            kTexts),
      firstBaseId(setup.first_base_id) {}

int DimeDoubleInstantExt::set_from_limit(unsigned int first) {
  added.set_from_limit(first);
  return 0;
}

int DimeDoubleInstantExt::append_value(double value) {
  // `intern` leaves the lock check to its caller, so it has to happen here.
  if (added.check_writer() != 0) return -1;
  // NaN equals nothing: every append of it would be a new position no query reaches.
  if (std::isnan(value)) return ACE_ERROR("value is a number", -1, -1);
  // The result is an index, not a position: with 100 static keys, index 2 is position 102. 0.0 and
  // -0.0 compare equal and share one index.
  return added.intern(value);
}

int DimeDoubleInstantExt::scan(const DoubleQuery& query, const DimeDoubleRecallOptions& opts,
                               TeraResult* result) {
  if (!query.valid()) return 0;
  // Read once, so values published during the loop wait for the next scan.
  const uint32_t n = added.visible();
  for (uint32_t i = 0; i < n; ++i) {
    const double* value = added.values().get_ref(i);
    if (!value) continue;
    const int q =
        DimeDoubleMethod::compare(query.low, query.high, *value, query.type, query.scoring);
    // An exact lookup takes only values inside the range, as the built recall does.
    if (query.type == DimeDoubleMethod::EVAL_EXACT && q < 255) continue;
    if (!result->accept(q)) continue;
    uint32_t* ids = nullptr;
    const int count = added.records_at(added.statics() + i, &ids, &result->arena.arena);
    // A value whose records all lie below the limit of `set_from_limit` yields no candidate.
    if (count <= 0 || !ids) continue;
    const char* text = opts.print(*value, &result->arena.arena);
    result->add(q, count == 1 ? new TeraCand(ids[0], text) : new TeraCand(count, ids, text));
  }
  return 0;
}

bool DimeDoubleInstantExt::value_of(uint32_t record, double* value) {
  const uint32_t position = added.position_of(record);
  // The subtraction below is unsigned, so a static position must be turned away first.
  if (position == kNone || position < added.statics()) return false;
  return value_at(position - added.statics(), value);
}

bool DimeDoubleInstantExt::value_at(uint32_t index, double* value) {
  if (index >= added.visible()) return false;
  const double* at = added.values().get_ref(index);
  if (!at) return false;
  *value = *at;
  return true;
}
