#include "kernel/dime/text/dime_auto_method_extension.h"

#include <algorithm>
#include <cassert>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"

DimeAutoMethodExt::DimeAutoMethodExt(AceFileMapMem* mem, uint32_t first_entry,
                                     uint32_t first_record, bool keep_strings, const TeraMap* map,
                                     bool backward, const TeraTransform* phonetics)
    : mapMem(mem),
      instAuto(map, mem, backward ? TeraAutoInstant::kBidirect : 0, phonetics),
      hitList(mem, 0),
      revList(keep_strings ? std::make_unique<AceFileMapArray<uint32_t>>(mem, kBlock, kNone)
                           : nullptr),
      firstEntry(first_entry),
      firstRecord(first_record) {}

DimeAutoMethodExt::~DimeAutoMethodExt() = default;

int DimeAutoMethodExt::create() {
  if (instAuto.ext_create() != 0) return ACE_ERROR("instAuto.ext_create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (revList && revList->create() != 0) return ACE_ERROR("revList->create()", -1, -1);
  return 0;
}

int DimeAutoMethodExt::load() {
  if (instAuto.ext_load() != 0) return ACE_ERROR("instAuto.ext_load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revList && revList->load() != 0) return ACE_ERROR("revList->load()", -1, -1);
  return 0;
}

uint32_t DimeAutoMethodExt::append_item(const char* text) {
  if (!text) return ACE_ERROR("text != null", -1, kNone);
  assert(mapMem->holds_writer_lock());
  // The writer's view: every key any process published, whatever the limits.
  const uint32_t keys = hitList.get_num_items(true);
  const uint32_t entry = keys == kNone ? firstEntry : std::max(firstEntry, keys);
  // The automaton hands external ids back as int.
  if (entry >= 0x7FFFFFFFu) return ACE_ERROR("entry < 0x7FFFFFFF", -1, kNone);
  if (instAuto.append_entry(entry, text) < 0)
    return ACE_ERROR("instAuto.append_entry(entry, text)", -1, kNone);
  return entry;
}

int DimeAutoMethodExt::add_hit(uint32_t record, uint32_t entry) {
  assert(mapMem->holds_writer_lock());
  if (!hitList.holds(entry, record) && hitList.append(entry, record) != 0)
    return ACE_ERROR("hitList.append(entry, record)", -1, -1);
  // The array's set raises the published count by compare-and-swap and never lowers it.
  if (revList && revList->set(record, entry) != 0)
    return ACE_ERROR("revList->set(record, entry)", -1, -1);
  return 0;
}

int64_t DimeAutoMethodExt::get_item(uint32_t record) {
  if (!revList) return -1;
  const uint32_t entry = revList->get(record);
  return entry == kNone ? -1 : static_cast<int64_t>(entry);
}

int64_t DimeAutoMethodExt::sort_key(uint32_t record) {
  return get_item(record);
}

int DimeAutoMethodExt::get_num_items() {
  if (!instAuto.forward()) return -1;
  return instAuto.forward()->get_num_paths() - 1;
}

const char* DimeAutoMethodExt::get_item_string(uint32_t entry, AceAttach* arena) {
  if (entry < firstEntry) return nullptr;
  return instAuto.get_string(entry, arena);
}

int DimeAutoMethodExt::set_from_limit(unsigned int limit) {
  instAuto.set_from_limit(limit);
  return 0;
}

uint32_t DimeAutoMethodExt::snapshot_len() const {
  return instAuto.snapshot_len() + hitList.snapshot_len();
}

int DimeAutoMethodExt::create_snapshot(SnapshotIter* iter) const {
  const int a = instAuto.create_snapshot(iter);
  if (a < 0) return ACE_ERROR("instAuto.create_snapshot(iter)", a, -1);
  const int b = hitList.create_snapshot(iter);
  if (b < 0) return ACE_ERROR("hitList.create_snapshot(iter)", b, -1);
  return a + b;
}

int DimeAutoMethodExt::activate_snapshot(SnapshotIter* iter) {
  const int a = instAuto.activate_snapshot(iter);
  if (a < 0) return ACE_ERROR("instAuto.activate_snapshot(iter)", a, -1);
  const int b = hitList.activate_snapshot(iter);
  if (b < 0) return ACE_ERROR("hitList.activate_snapshot(iter)", b, -1);
  active_ = true;
  return a + b;
}

int DimeAutoMethodExt::release_snapshot() {
  active_ = false;
  int rc = 0;
  if (instAuto.release_snapshot() < 0) rc = ACE_ERROR("instAuto.release_snapshot()", -1, -1);
  if (hitList.release_snapshot() < 0) rc = ACE_ERROR("hitList.release_snapshot()", -1, -1);
  return rc;
}

int DimeAutoMethodExt::clean_snapshot(SnapshotIter* iter) {
  const int a = instAuto.clean_snapshot(iter);
  if (a < 0) return ACE_ERROR("instAuto.clean_snapshot(iter)", a, -1);
  const int b = hitList.clean_snapshot(iter);
  if (b < 0) return ACE_ERROR("hitList.clean_snapshot(iter)", b, -1);
  return a + b;
}
