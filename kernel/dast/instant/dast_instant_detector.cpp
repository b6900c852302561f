/*
 * Numbers detector hits in shared memory, continuing from a first id, and maps each hit back to
 * its base id and item. Two parallel arrays share one index k, and a hit's info id is firstId + k.
 * Writers append under the writer lock, base id before item; readers turn an info id back into k
 * and accept it if both arrays hold it. The constructor makes the array handles, and create or
 * load must then succeed before hits are added or read.
 */
#include "kernel/dast/instant/dast_instant_detector.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"

namespace {

DastDetectorExtension* make_extension(AceFileMapMem* map, uint32_t first_id) {
  return new DastInstantDetectExt(map, first_id);
}

// Detectors extend themselves through the factory; linking this file provides it.
const bool kFactoryInstalled = (DastDetector::set_extension_factory(&make_extension), true);

}  // namespace

DastInstantDetectExt::DastInstantDetectExt(AceFileMapMem* map, uint32_t first_id)
    : mapMem(map), firstId(first_id) {
  (void)kFactoryInstalled;  // named here so that the installing initialiser stays linked
  make_arrays();
}

DastInstantDetectExt::~DastInstantDetectExt() = default;

// A first id of kNone means no arrays: create and load then succeed without doing anything, and
// lookups find no hits. A failed load calls this again to replace handles that may be half
// attached.
void DastInstantDetectExt::make_arrays() {
  if (firstId == kNone) return;
  detectToBase = std::make_unique<AceFileMapArray<unsigned int>>(mapMem, kBlock, kNone);
  detectToField = std::make_unique<AceFileMapArray<unsigned char>>(mapMem, kBlock, kNoItem);
}

int DastInstantDetectExt::create() {
  if (!detectToBase) return 0;
  if (detectToBase->create() != 0) return ACE_ERROR("detectToBase.create()", -1, -1);
  if (detectToField->create() != 0) return ACE_ERROR("detectToField.create()", -1, -1);
  return 0;
}

int DastInstantDetectExt::load() {
  if (!detectToBase) return 0;
  const char* failed = nullptr;
  if (detectToBase->load() != 0)
    failed = "detectToBase.load()";
  else if (detectToField->load() != 0)
    failed = "detectToField.load()";
  if (!failed) return 0;
  make_arrays();
  return ACE_ERROR(failed, -1, -1);
}

uint32_t DastInstantDetectExt::get_num_hits() const {
  if (!detectToField) return 0;
  // A hit counts once both its entries are stored.
  uint32_t items = detectToField->count(), bases = detectToBase->count();
  return items < bases ? items : bases;
}

uint32_t DastInstantDetectExt::add_hit(uint32_t base_id, int item) {
  if (!mapMem->holds_writer_lock())
    return ACE_ERROR("add_hit: mapMem->holds_writer_lock()", -1, kNone);
  if (!detectToBase) return ACE_ERROR("detectToBase != nullptr", -1, kNone);
  if (item < 0 || item >= kNoItem) return ACE_ERROR("0 <= item < 255", item, kNone);
  // The item array publishes a hit; a base id that a dead writer stored past it is written over.
  uint32_t k = detectToField->count();
  if (detectToBase->count() < k) return ACE_ERROR("detectToBase.count() >= hits", -1, kNone);
  // Keeps firstId + k below kNone, so a valid hit can't be mistaken for the failure value.
  if (k >= kNone - firstId) return ACE_ERROR("firstId + hits < 2^32 - 1", -1, kNone);
  // The base id must be in place before the item raises the hit count. With firstId 1000 and three
  // hits, k is 3 and the new info id is 1003.
  if (detectToBase->set(k, base_id) != 0)
    return ACE_ERROR("detectToBase.set(k, base_id)", -1, kNone);
  if (detectToField->set(k, static_cast<unsigned char>(item)) != 0)
    return ACE_ERROR("detectToField.set(k, item)", -1, kNone);
  return firstId + k;
}

int DastInstantDetectExt::get_first_instant_info_pos(const uint32_t* ids, int count) const {
  if (count <= 0) return 0;
  if (!ids || firstId == kNone) return -1;
  // Needs ids in ascending order. With firstId 1000, the list 5, 998, 1002 gives position 2; a
  // list that ends below 1000 gives -1.
  const uint32_t* at = std::lower_bound(ids, ids + count, firstId);
  return at == ids + count ? -1 : static_cast<int>(at - ids);
}

uint32_t DastInstantDetectExt::hit_of(uint32_t info) const {
  // The lower bound check comes before the subtraction, which would otherwise wrap around for an
  // id of the built base.
  if (!detectToBase || info < firstId || info == kNone) return kNone;
  uint32_t k = info - firstId;
  return k < get_num_hits() ? k : kNone;
}

int DastInstantDetectExt::get_inst_info_list(uint32_t** out, const uint32_t* ids, int count,
                                             int item, AceAttach* arena) const {
  *out = nullptr;
  if (count <= 0 || !ids || !arena || !detectToBase) return 0;
  int from = get_first_instant_info_pos(ids, count);
  if (from < 0) return 0;
  uint32_t* base_ids = nullptr;
  int n = 0;
  for (int i = from; i < count; ++i) {
    uint32_t k = hit_of(ids[i]);
    // Ids beyond the stored hits and hits of other items are skipped, so the result keeps the
    // order of ids and may repeat a base id.
    if (k == kNone || detectToField->get(k) != item) continue;
    // Sized for the rest of the list once the first match is found.
    if (!base_ids) base_ids = arena->alloc_array<uint32_t>(count - i);
    base_ids[n++] = detectToBase->get(k);
  }
  *out = base_ids;
  return n;
}

uint32_t DastInstantDetectExt::get_base_id(uint32_t info) const {
  uint32_t k = hit_of(info);
  return k == kNone ? kNone : detectToBase->get(k);
}

int DastInstantDetectExt::get_item(uint32_t info) const {
  uint32_t k = hit_of(info);
  if (k == kNone) return -1;
  unsigned char item = detectToField->get(k);
  // The filler value kNoItem is reported as -1, the same answer as for an unknown hit.
  return item == kNoItem ? -1 : item;
}
