#include "kernel/dime/typed/dime_direct_extension.h"

#include <algorithm>
#include <charconv>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr const char* kClass = "DimeDirectMethodExt";

DimeDirectMethodExt* make_extension(const DimeDirectMethodExt::Setup& setup) {
  return new DimeDirectInstantExt(setup);
}

const bool registered = [] {
  DimeDirectMethodExt::set_factory(&make_extension);
  return true;
}();

const char* key_text(int32_t key, AceAttach* arena) {
  char buffer[16];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, key);
  return arena->attach(buffer, end - buffer);
}

}  // namespace

int DimeDirectExtension_init() { return registered ? 1 : 0; }

DimeDirectInstantExt::DimeDirectInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      idxStorage(setup.mem, kBlock, -1),
      hitList(setup.first_base_id ? std::make_unique<AceInstMultiInfo>(setup.mem, 0) : nullptr),
      revList(setup.reverse ? std::make_unique<AceInstMultiInfo>(setup.mem, setup.first_base_id)
                            : nullptr),
      staticPositions(setup.static_positions),
      firstBaseId(setup.first_base_id) {}

int DimeDirectInstantExt::create() {
  if (idxStorage.create() != 0) return ACE_ERROR("idxStorage->create()", -1, -1);
  if (hitList && hitList->create() != 0) return ACE_ERROR("hitList->create()", -1, -1);
  if (revList && revList->create() != 0) return ACE_ERROR("revList->create()", -1, -1);
  return 0;
}

int DimeDirectInstantExt::load() {
  if (idxStorage.load() != 0) return ACE_ERROR("idxStorage->load()", -1, -1);
  if (hitList && hitList->load() != 0) return ACE_ERROR("hitList->load()", -1, -1);
  if (revList && revList->load() != 0) return ACE_ERROR("revList->load()", -1, -1);
  return fill_speedup_structure();
}

int DimeDirectInstantExt::fill_speedup_structure() {
  catch_up();
  AceReporter::use_default()->ev_iprintf(kFilled, static_cast<int>(keyMap.size()));
  return 0;
}

void DimeDirectInstantExt::catch_up() {
  const uint32_t published = idxStorage.count();
  for (; seen < published; ++seen) {
    const int key = idxStorage.get(seen);
    // A damaged or absent entry names no key; the position stays unused.
    if (key >= 0) keyMap.emplace(key, staticPositions + seen);
  }
}

int DimeDirectInstantExt::set_from_limit(unsigned int first) {
  if (hitList) hitList->set_from_limit(first);
  return 0;
}

int DimeDirectInstantExt::append_item(int64_t key) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (key < 0 || key > DimeDirectMethod::kMaxKey) return ACE_ERROR("0 <= key <= kMaxKey", -1, -1);
  // Keys another writer appended since this process last looked must not be appended again.
  catch_up();
  const auto k = static_cast<int32_t>(key);
  if (auto it = keyMap.find(k); it != keyMap.end()) return static_cast<int>(it->second);
  const uint32_t index = idxStorage.append(k);
  if (index == kNone) return ACE_ERROR("idxStorage->append(key)", -1, -1);
  if (index >= 0x7FFFFFFFu - staticPositions) return ACE_ERROR("position < 2^31", -1, -1);
  seen = std::max(seen, index + 1);
  keyMap.emplace(k, staticPositions + index);
  return static_cast<int>(staticPositions + index);
}

int DimeDirectInstantExt::add_hit(uint32_t record, uint32_t position) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (!hitList) return 0;
  if (hitList->append(position, record) != 0) return ACE_ERROR("hitList->append()", -1, -1);
  if (revList && revList->append(record, position) != 0)
    return ACE_ERROR("revList->append()", -1, -1);
  return 0;
}

int DimeDirectInstantExt::get_forward(uint32_t position, const uint32_t** ids, AceAttach* arena) {
  if (!hitList) return 0;
  if (!ids) return std::max(hitList->get_size(position), 0);
  uint32_t* out = nullptr;
  const int n = hitList->get_forward(position, &out, arena);
  *ids = out;
  return n > 0 && out ? n : 0;
}

uint32_t DimeDirectInstantExt::visible() { return std::min(toItemId, idxStorage.count()); }

int DimeDirectInstantExt::get_num_items() { return static_cast<int>(visible()); }

int DimeDirectInstantExt::scan(const DimeDirectQuery& query, TeraResult* result) {
  const uint32_t n = visible();
  for (uint32_t i = 0; i < n; ++i) {
    const int key = idxStorage.get(i);
    if (key < 0) continue;
    const int q = query.compare_item(key);
    if (q < 0) break;
    // An exact lookup takes only keys inside the range, as the built recall does.
    if (query.type == DimeDirectMethod::EVAL_EXACT && q < 255) continue;
    if (!result->accept(q)) continue;
    const uint32_t position = staticPositions + i;
    const char* text = key_text(key, &result->arena.arena);
    if (hitList) {
      uint32_t* ids = nullptr;
      const int count = hitList->get_forward(position, &ids, &result->arena.arena);
      if (count > 0 && ids) result->add(q, new TeraCand(count, ids, text));
    } else {
      result->add(q, new TeraCand(position, text));
    }
  }
  return 0;
}

const char* DimeDirectInstantExt::show(uint32_t record, AceAttach* arena) {
  if (!revList) return nullptr;
  const uint32_t position = revList->get_first(record);
  if (position == kNone || position < staticPositions) return nullptr;
  return get_item(position, arena);
}

int DimeDirectInstantExt::get_items(uint32_t record, uint32_t** items, AceAttach* arena) {
  if (!revList) return 0;
  const uint32_t position = revList->get_first(record);
  if (position == kNone) return 0;
  return dime_one_item(position, items, arena);
}

const char* DimeDirectInstantExt::get_item(uint32_t item, AceAttach* arena) {
  if (item < staticPositions || item - staticPositions >= visible()) return nullptr;
  const int key = idxStorage.get(item - staticPositions);
  return key < 0 ? nullptr : key_text(key, arena);
}

uint32_t DimeDirectInstantExt::snapshot_len() const {
  return 1 + (hitList ? hitList->snapshot_len() : 0) + (revList ? revList->snapshot_len() : 0);
}

int DimeDirectInstantExt::create_snapshot(SnapshotIter* iter) const {
  const uint32_t count = idxStorage.count();
  iter->append(count);
  dime_iu_verbose("Create", kClass, "toItemId", count);
  int n = 1;
  if (hitList) n += hitList->create_snapshot(iter);
  if (revList) n += revList->create_snapshot(iter);
  return n;
}

int DimeDirectInstantExt::activate_snapshot(SnapshotIter* iter) {
  toItemId = iter->fetch();
  dime_iu_verbose("Activate", kClass, "toItemId", toItemId);
  int n = 1;
  if (hitList) n += hitList->activate_snapshot(iter);
  if (revList) n += revList->activate_snapshot(iter);
  return n;
}

int DimeDirectInstantExt::release_snapshot() {
  toItemId = kNone;
  dime_iu_verbose("Release", kClass, "toItemId", toItemId);
  if (hitList) hitList->release_snapshot();
  if (revList) revList->release_snapshot();
  return 0;
}

int DimeDirectInstantExt::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  dime_iu_verbose("Clean", kClass, "toItemId", toItemId);
  int n = 1;
  if (hitList) n += hitList->clean_snapshot(iter);
  if (revList) n += revList->clean_snapshot(iter);
  return n;
}
