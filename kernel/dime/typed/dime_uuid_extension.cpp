#include "kernel/dime/typed/dime_uuid_extension.h"

#include <algorithm>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr const char* kClass = "DimeUuidMethodExt";

DimeUuidMethodExt* make_extension(const DimeUuidMethodExt::Setup& setup) {
  return new DimeUuidInstantExt(setup);
}

const bool registered = [] {
  DimeUuidMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

int DimeUuidExtension_init() { return registered ? 1 : 0; }

DimeUuidInstantExt::DimeUuidInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      valueArray(setup.mem, kBlock, setup.fill),
      hitList(setup.mem, 0),
      revList(setup.mem, setup.first_base_id),
      firstId(setup.first_base_id),
      fromLimit(setup.first_base_id) {}

int DimeUuidInstantExt::create() {
  if (valueArray.create() != 0) return ACE_ERROR("valueArray.create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  return revList.create();
}

int DimeUuidInstantExt::load() {
  if (valueArray.load() != 0) return ACE_ERROR("valueArray.load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revList.load() != 0) return ACE_ERROR("revList.load()", -1, -1);
  return 0;
}

int DimeUuidInstantExt::set_from_limit(unsigned int first) {
  fromLimit = first;
  hitList.set_from_limit(first);
  return 0;
}

int DimeUuidInstantExt::append_item(uint32_t record, const Uuid& value) {
  // One writer at a time for all processes: the array appends at its published count.
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (record < firstId) return ACE_ERROR("info >= firstId", static_cast<int>(record), -1);
  const uint32_t item = valueArray.append(value);
  if (item == kNone) return ACE_ERROR("valueArray.append(value)", -1, -1);
  if (hitList.append(item, record) != 0) return ACE_ERROR("hitList.append(item, info)", -1, -1);
  if (revList.append(record, item) != 0) return ACE_ERROR("revList.append(info, item)", -1, -1);
  return static_cast<int>(record);
}

uint32_t DimeUuidInstantExt::visible() {
  // A snapshot never shows more than was published.
  return std::min(toItemId, valueArray.count());
}

int DimeUuidInstantExt::get_num_items() { return static_cast<int>(visible()); }

int DimeUuidInstantExt::scan(const Uuid& value, const char* text, TeraResult* result) {
  if (fromLimit == kNone) return 0;
  const uint32_t n = visible();
  for (uint32_t item = 0; item < n; ++item) {
    const Uuid* at = valueArray.get_ref(item);
    if (!at || !at->equal(value)) continue;
    uint32_t* ids = nullptr;
    const int count = hitList.get_forward(item, &ids, &result->arena.arena);
    if (count <= 0 || !ids) continue;
    result->add(255, new TeraCand(count, ids, text));
  }
  return 0;
}

const char* DimeUuidInstantExt::show(uint32_t record, bool capital, bool no_sep,
                                     AceAttach* arena) {
  if (fromLimit == kNone || record < fromLimit) return nullptr;
  const uint32_t item = revList.get_first(record);
  if (item == kNone || item >= visible()) return nullptr;
  const Uuid* at = valueArray.get_ref(item);
  return at ? at->show(capital, no_sep, arena) : nullptr;
}

uint32_t DimeUuidInstantExt::snapshot_len() const {
  return hitList.snapshot_len() + revList.snapshot_len() + 1;
}

int DimeUuidInstantExt::create_snapshot(SnapshotIter* iter) const {
  const uint32_t count = valueArray.count();
  iter->append(count);
  dime_iu_verbose("Create", kClass, "toItemId", count);
  return 1 + hitList.create_snapshot(iter) + revList.create_snapshot(iter);
}

int DimeUuidInstantExt::activate_snapshot(SnapshotIter* iter) {
  toItemId = iter->fetch();
  dime_iu_verbose("Activate", kClass, "toItemId", toItemId);
  return 1 + hitList.activate_snapshot(iter) + revList.activate_snapshot(iter);
}

int DimeUuidInstantExt::release_snapshot() {
  toItemId = kNone;
  dime_iu_verbose("Release", kClass, "toItemId", toItemId);
  hitList.release_snapshot();
  revList.release_snapshot();
  return 0;
}

int DimeUuidInstantExt::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  dime_iu_verbose("Clean", kClass, "toItemId", toItemId);
  return 1 + hitList.clean_snapshot(iter) + revList.clean_snapshot(iter);
}
