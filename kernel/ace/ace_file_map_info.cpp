#include "kernel/ace/ace_file_map_info.h"

#include "kernel/ace/ace_error.h"

namespace {

constexpr const char* kSource = "kernel/ace/ace_filemap_struct";
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Values oldest first from a chain walked newest first: `next(v)` gives the link after v and
// kNone at the end. The walk ends at `limit` links, so a damaged cycle cannot hold it.
template <class Next, class Value>
uint32_t collect(uint32_t first, uint32_t limit, Next next, Value value, uint32_t** out,
                 AceAttach* arena) {
  uint32_t n = 0;
  for (uint32_t at = first; at != kNone && n < limit; at = next(at)) ++n;
  if (n == 0) return 0;
  auto* values = arena->alloc_array<uint32_t>(n);
  uint32_t at = first;
  for (uint32_t k = n; k > 0; --k, at = next(at)) values[k - 1] = value(at);
  *out = values;
  return n;
}

}  // namespace

AceFileMapSingleInfo::AceFileMapSingleInfo(AceFileMapMem* memory, bool reverse)
    : infoList(memory, kBlock, kNone), startArray(memory, kBlock, kNone) {
  if (reverse) revArray = std::make_unique<AceFileMapArray<unsigned int>>(memory, kBlock, kNone);
}

int AceFileMapSingleInfo::create() {
  if (infoList.create() != 0) return ACE_ERROR("infoList.create()", -1, -1);
  if (startArray.create() != 0) return ACE_ERROR("startArray.create()", -1, -1);
  if (revArray && revArray->create() != 0) return ACE_ERROR("revArray->create()", -1, -1);
  return 0;
}

int AceFileMapSingleInfo::load() {
  if (infoList.load() != 0) return ace_error(kSource, 310, "infoList.load()", -1, -1);
  if (startArray.load() != 0) return ace_error(kSource, 311, "startArray.load()", -1, -1);
  if (revArray && revArray->load() != 0) return ace_error(kSource, 312, "revArray->load()", -1, -1);
  return 0;
}

int AceFileMapSingleInfo::append(uint32_t key, uint32_t value) {
  if (key == kNone || value == kNone) return ACE_ERROR("key, value != kNone", -1, -1);
  uint32_t previous = startArray.get(key);
  if (previous != kNone && infoList.set(value, previous) != 0)
    return ACE_ERROR("infoList.set(value, previous)", -1, -1);
  if (revArray && revArray->set(value, key) != 0)
    return ACE_ERROR("revArray->set(value, key)", -1, -1);
  if (startArray.set(key, value) != 0) return ACE_ERROR("startArray.set(key, value)", -1, -1);
  return 0;
}

uint32_t AceFileMapSingleInfo::get_forward(uint32_t key, uint32_t** values, AceAttach* arena) {
  uint32_t first = startArray.get(key);
  if (first == kNone) return 0;
  // A chain has at most one link per stored value: one more than the list's count. A chain
  // that runs on past it goes round in a circle (damage): the key reads as absent rather than
  // as a list of repeated values.
  uint32_t limit = infoList.count() + 1;
  uint32_t links = 0, at = first;
  for (; at != kNone && links <= limit; at = infoList.get(at)) ++links;
  if (at != kNone) return 0;
  return collect(
      first, limit, [&](uint32_t v) { return infoList.get(v); }, [](uint32_t v) { return v; },
      values, arena);
}

uint32_t AceFileMapSingleInfo::get_reverse(uint32_t value) {
  return revArray ? revArray->get(value) : kNone;
}

AceFileMapMultiInfo::AceFileMapMultiInfo(AceFileMapMem* memory)
    : infoList(memory, kBlock, Item{kNone, kNone}), startArray(memory, kBlock, kNone) {}

int AceFileMapMultiInfo::create() {
  if (infoList.create() != 0) return ACE_ERROR("infoList.create()", -1, -1);
  if (startArray.create() != 0) return ACE_ERROR("startArray.create()", -1, -1);
  return 0;
}

int AceFileMapMultiInfo::load() {
  if (infoList.load() != 0) return ace_error(kSource, 410, "infoList.load()", -1, -1);
  if (startArray.load() != 0) return ace_error(kSource, 411, "startArray.load()", -1, -1);
  return 0;
}

int AceFileMapMultiInfo::append(uint32_t key, uint32_t value) {
  if (key == kNone) return ACE_ERROR("key != kNone", -1, -1);
  uint32_t previous = startArray.get(key);
  uint32_t i = infoList.append(Item{value, previous});
  if (i == kNone) return ACE_ERROR("infoList.append(item)", -1, -1);
  if (startArray.set(key, i) != 0) return ACE_ERROR("startArray.set(key, i)", -1, -1);
  return 0;
}

uint32_t AceFileMapMultiInfo::get_forward(uint32_t key, uint32_t** values, AceAttach* arena) {
  uint32_t first = startArray.get(key);
  uint32_t published = infoList.count();
  if (first >= published) return 0;
  // Items are older the further the chain runs: a link that does not go back, or past the
  // published items, is damage and ends the chain.
  auto next = [&](uint32_t i) {
    const Item* item = infoList.get_ref(i);
    uint32_t n = item ? item->next : kNone;
    return n < i ? n : kNone;
  };
  auto value = [&](uint32_t i) {
    const Item* item = infoList.get_ref(i);
    return item ? item->value : kNone;
  };
  return collect(first, published, next, value, values, arena);
}
