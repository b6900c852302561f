/*
 * Keeps an appendable colour index in which each distinct colour gets an id, with one table from
 * record to colour id and another from colour id to its records. `append_item` finds or creates
 * the id and then fills both tables, while `recall` scores the distinct colours and fetches
 * records just for those accepted. The hash map from colour to id is a local aid, rebuilt from the
 * colour array by `fill_color_map`. Snapshots cover the table of records per colour. Call `create`
 * or `load` before using the tables.
 */
#include "kernel/dime/typed/dime_color_extension.h"

#include <algorithm>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/typed/dime_color_tree.h"
#include "kernel/tera/result/tera_result.h"

namespace {

DimeColorMethodExt* make_extension(AceFileMapMem* mem, uint32_t first_base_id) {
  return new DimeColorInstantExt(mem, first_base_id);
}

// Registers the factory as a side effect of static initialisation, before any explicit call is
// needed.
const bool registered = [] {
  DimeColorMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

// A reference to this function makes a linker take this object from a static library; otherwise
// the registration above could be dropped with it.
int DimeColorExtension_init() {
  return registered ? 1 : 0;
}

DimeColorInstantExt::DimeColorInstantExt(AceFileMapMem* mem, uint32_t first_base_id)
    : mapMem(mem),
      baseIdByMethodId(mem, 0),
      methodIdByBaseId(mem, kBlock, kNone),
      colorArray(mem, kBlock, kNone),
      firstBaseId(first_base_id) {}

int DimeColorInstantExt::create() {
  if (baseIdByMethodId.create() != 0) return ACE_ERROR("baseIdByMethodId.create()", -1, -1);
  if (methodIdByBaseId.create() != 0) return ACE_ERROR("methodIdByBaseId.create()", -1, -1);
  return colorArray.create();
}

int DimeColorInstantExt::load() {
  if (baseIdByMethodId.load() != 0) return ACE_ERROR("baseIdByMethodId.load()", -1, -1);
  if (methodIdByBaseId.load() != 0) return ACE_ERROR("methodIdByBaseId.load()", -1, -1);
  if (colorArray.load() != 0) return ACE_ERROR("colorArray.load()", -1, -1);
  // The map is not loaded with the arrays, so it is filled from the colours already published.
  fill_color_map();
  return 0;
}

void DimeColorInstantExt::fill_color_map() {
  const uint32_t published = colorArray.count();
  // Resumes at `seen`, so repeated calls cost only the new entries. `emplace` keeps the first id
  // should a word occur twice.
  for (; seen < published; ++seen) {
    const uint32_t word = colorArray.get(seen);
    if (word != kNone) colorMap.emplace(word, seen);
  }
}

int DimeColorInstantExt::set_from_limit(unsigned int first) {
  baseIdByMethodId.set_from_limit(first);
  return 0;
}

int DimeColorInstantExt::append_item(uint32_t record, DimeColor color) {
  // The caller must hold the writer lock across the lookup and the append; otherwise two writers
  // could both miss a colour and give it two ids.
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (record < firstBaseId) return ACE_ERROR("info >= firstBaseId", static_cast<int>(record), -1);
  // The low byte is forced to 1 so that the notation tag does not split a colour: 0xFF000002 and
  // 0xFF000001 share one id.
  const uint32_t key = (color.word & ~0xFFu) | 1u;
  // Colours another writer appended since this process last looked must keep their ids.
  fill_color_map();
  uint32_t id;
  if (auto it = colorMap.find(key); it != colorMap.end()) {
    id = it->second;
  } else {
    id = colorArray.append(key);
    if (id == kNone) return ACE_ERROR("colorArray.append(key)", -1, -1);
    // Moves past the entry just added, which is put into the map directly.
    seen = std::max(seen, id + 1);
    colorMap.emplace(key, id);
  }
  // `set` raises the published count to cover the entry; the entries skipped stay kNone.
  if (methodIdByBaseId.set(record - firstBaseId, id) != 0)
    return ACE_ERROR("methodIdByBaseId.set(info - firstBaseId, id)", -1, -1);
  if (baseIdByMethodId.append(id, record) != 0)
    return ACE_ERROR("baseIdByMethodId.append(id, info)", -1, -1);
  return static_cast<int>(record);
}

uint32_t DimeColorInstantExt::color_id(uint32_t record) {
  // Without this test the unsigned subtraction would wrap: record 5 with a first id of 10 would
  // ask for entry 4294967291.
  if (record < firstBaseId) return kNone;
  return methodIdByBaseId.get(record - firstBaseId);
}

const char* DimeColorInstantExt::show(uint32_t record, AceAttach* arena, int space) {
  const uint32_t id = color_id(record);
  if (id == kNone) return nullptr;
  // An id past the published colours reads as kNone.
  const uint32_t word = colorArray.get(id);
  // Null tells the caller that the record has no colour to show.
  if (word == kNone) return nullptr;
  return DimeColor(word).print(arena, space);
}

int DimeColorInstantExt::recall(TeraResult* result, DimeColor color, double divisor, int hit_radius,
                                int lum_weight, int space) {
  if (!result) return ACE_ERROR("result != null", -1, -1);
  // Outside RGB the luminance weight is a percentage, so 50 gives 0.5; RGB has no separate
  // luminance byte and uses 1.
  const double factor = space > 1 ? lum_weight / 100.0 : 1.0;
  // The count is taken once, so colours appended during the scan are left out.
  const uint32_t n = colorArray.count();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t word = colorArray.get(i);
    if (word == kNone) continue;
    const int q = DimeColorTree::quality(word, color.word, divisor, hit_radius, factor);
    // Testing the quality first avoids fetching record lists for colours that would be rejected.
    if (!result->accept(q)) continue;
    // A colour whose records the active snapshot hides is not shown either.
    uint32_t* ids = nullptr;
    const int count = baseIdByMethodId.get_forward(i, &ids, &result->arena.arena);
    if (count <= 0 || !ids) continue;
    // The printed text is allocated in the result's own arena, so it lives as long as the
    // candidate needs it.
    result->add(q, new TeraCand(count, ids, DimeColor(word).print(&result->arena.arena, space)));
  }
  return 0;
}

// Only the records per colour are versioned. Colour ids stay in the array across snapshots, which
// is why `recall` must skip colours with no visible records.
int DimeColorInstantExt::create_snapshot(SnapshotIter* iter) const {
  return baseIdByMethodId.create_snapshot(iter);
}

int DimeColorInstantExt::activate_snapshot(SnapshotIter* iter) {
  return baseIdByMethodId.activate_snapshot(iter);
}

int DimeColorInstantExt::release_snapshot() {
  // Only a negative value is a failure; any other result is returned as 0.
  if (baseIdByMethodId.release_snapshot() < 0)
    return ACE_ERROR("baseIdByMethodId.release_snapshot()", -1, -1);
  return 0;
}

int DimeColorInstantExt::clean_snapshot(SnapshotIter* iter) {
  return baseIdByMethodId.clean_snapshot(iter);
}
