#include "kernel/dime/typed/dime_double_extension.h"

#include <algorithm>
#include <cmath>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr const char* kClass = "DimeDoubleMethodExt";

DimeDoubleMethodExt* make_extension(const DimeDoubleMethodExt::Setup& setup) {
  return new DimeDoubleInstantExt(setup);
}

const bool registered = [] {
  DimeDoubleMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

int DimeDoubleExtension_init() { return registered ? 1 : 0; }

DimeDoubleInstantExt::DimeDoubleInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      valueStorage(setup.mem, kBlock, 0.0),
      hitList(setup.mem, setup.key_count),
      revList(setup.reverse ? std::make_unique<AceInstMultiInfo>(setup.mem, setup.first_base_id)
                            : nullptr),
      staticCount(setup.key_count),
      firstBaseId(setup.first_base_id) {}

int DimeDoubleInstantExt::create() {
  if (valueStorage.create() != 0) return ACE_ERROR("valueStorage.create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (revList && revList->create() != 0) return ACE_ERROR("revList->create()", -1, -1);
  return 0;
}

int DimeDoubleInstantExt::load() {
  if (valueStorage.load() != 0) return ACE_ERROR("valueStorage.load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revList && revList->load() != 0) return ACE_ERROR("revList->load()", -1, -1);
  return 0;
}

int DimeDoubleInstantExt::set_from_limit(unsigned int first) {
  hitList.set_from_limit(first);
  return 0;
}

int DimeDoubleInstantExt::append_value(double value) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // NaN equals nothing: every append of it would be a new position no query reaches.
  if (std::isnan(value)) return ACE_ERROR("value is a number", -1, -1);
  // Under the lock the published values include every other writer's: those appended since
  // this process last looked must not be appended again.
  catch_up();
  if (auto it = valueMap.find(value); it != valueMap.end()) return static_cast<int>(it->second);
  const uint32_t index = valueStorage.append(value);
  if (index == kNone || index >= 0x7FFFFFFFu - staticCount)
    return ACE_ERROR("valueStorage.append(value)", -1, -1);
  seen = std::max(seen, index + 1);
  valueMap.emplace(value, index);
  return static_cast<int>(index);
}

void DimeDoubleInstantExt::catch_up() {
  const uint32_t published = valueStorage.count();
  // emplace keeps the first position of a value, as a search from the front finds it.
  for (; seen < published; ++seen) valueMap.emplace(valueStorage.get(seen), seen);
}

int DimeDoubleInstantExt::add_hit(uint32_t record, uint32_t position) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (hitList.append(position, record) != 0) return ACE_ERROR("hitList.append()", -1, -1);
  if (revList && revList->append(record, position) != 0)
    return ACE_ERROR("revList->append()", -1, -1);
  return 0;
}

uint32_t DimeDoubleInstantExt::visible() { return std::min(valueLimitTo, valueStorage.count()); }

int DimeDoubleInstantExt::get_num_items() { return static_cast<int>(visible()); }

int DimeDoubleInstantExt::scan(const DoubleQuery& query, const DimeDoubleRecallOptions& opts,
                               TeraResult* result) {
  if (!query.valid()) return 0;
  const uint32_t n = visible();
  for (uint32_t i = 0; i < n; ++i) {
    const double* value = valueStorage.get_ref(i);
    if (!value) continue;
    const int q = DimeDoubleMethod::compare(query.low, query.high, *value, query.type, query.scoring);
    // An exact lookup takes only values inside the range, as the built recall does.
    if (query.type == DimeDoubleMethod::EVAL_EXACT && q < 255) continue;
    if (!result->accept(q)) continue;
    uint32_t* ids = nullptr;
    const int count = hitList.get_forward(staticCount + i, &ids, &result->arena.arena);
    if (count <= 0 || !ids) continue;
    const char* text = opts.print(*value, &result->arena.arena);
    result->add(q, count == 1 ? new TeraCand(ids[0], text) : new TeraCand(count, ids, text));
  }
  return 0;
}

bool DimeDoubleInstantExt::value_of(uint32_t record, double* value) {
  if (!revList) return false;
  const uint32_t position = revList->get_first(record);
  if (position == kNone || position < staticCount) return false;
  return value_at(position - staticCount, value);
}

int DimeDoubleInstantExt::get_items(uint32_t record, uint32_t** items, AceAttach* arena) {
  if (!revList) return 0;
  const uint32_t position = revList->get_first(record);
  if (position == kNone) return 0;
  return dime_one_item(position, items, arena);
}

bool DimeDoubleInstantExt::value_at(uint32_t index, double* value) {
  if (index >= visible()) return false;
  const double* at = valueStorage.get_ref(index);
  if (!at) return false;
  *value = *at;
  return true;
}

uint32_t DimeDoubleInstantExt::snapshot_len() const {
  return 1 + hitList.snapshot_len() + (revList ? revList->snapshot_len() : 0);
}

int DimeDoubleInstantExt::create_snapshot(SnapshotIter* iter) const {
  const uint32_t count = valueStorage.count();
  iter->append(count);
  dime_iu_verbose("Create", kClass, "valueLimitTo", count);
  return 1 + hitList.create_snapshot(iter) + (revList ? revList->create_snapshot(iter) : 0);
}

int DimeDoubleInstantExt::activate_snapshot(SnapshotIter* iter) {
  valueLimitTo = iter->fetch();
  dime_iu_verbose("Activate", kClass, "valueLimitTo", valueLimitTo);
  return 1 + hitList.activate_snapshot(iter) + (revList ? revList->activate_snapshot(iter) : 0);
}

int DimeDoubleInstantExt::release_snapshot() {
  valueLimitTo = kNone;
  dime_iu_verbose("Release", kClass, "valueLimitTo", valueLimitTo);
  if (hitList.release_snapshot() < 0) return ACE_ERROR("hitList.release_snapshot()", -1, -1);
  if (revList && revList->release_snapshot() < 0)
    return ACE_ERROR("revList->release_snapshot()", -1, -1);
  return 0;
}

int DimeDoubleInstantExt::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  dime_iu_verbose("Clean", kClass, "valueLimitTo", valueLimitTo);
  return 1 + hitList.clean_snapshot(iter) + (revList ? revList->clean_snapshot(iter) : 0);
}
