/*
 * Keeps a growing many-to-many relation in shared memory as linked chains: `startArray` holds the
 * newest item of each key, and each item in `infoList` links to the one before it. Reads start at
 * `head`, pass items newer than the snapshot in `first_visible`, then follow `older` until a value
 * falls below `valueLimit`. A snapshot records the item and key counts, which activation puts in
 * `stateTo` and `itemsTo`. `AceInstantInfo` pairs two such relations, one per direction, and
 * writes both in `put`.
 */
#include "kernel/ace/ace_inst_info.h"

#include <atomic>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// The relation's loads report under the source of the shared structures they attach.
constexpr const char* kRelationSource = "kernel/ace/ace_filemap_struct";
constexpr const char* kInfoSource = "ace_instant_info";

}  // namespace

// `append` and `head` count on `startArray` giving kNone for a key without values: it marks the
// end of a chain.
AceInstMultiInfo::AceInstMultiInfo(AceFileMapMem* memory, uint32_t key_offset)
    : infoList(memory, kBlock, Item{kNone, kNone}),
      startArray(memory, kBlock, kNone),
      keyOffset(key_offset) {}

int AceInstMultiInfo::create() {
  if (infoList.create() != 0) return ACE_ERROR("infoList.create()", -1, -1);
  if (startArray.create() != 0) return ACE_ERROR("startArray.create()", -1, -1);
  return 0;
}

int AceInstMultiInfo::load() {
  if (infoList.load() != 0) return ace_error(kRelationSource, 410, "infoList.load()", -1, -1);
  if (startArray.load() != 0) return ace_error(kRelationSource, 411, "startArray.load()", -1, -1);
  return 0;
}

// Chains are numbered from zero: with a key offset of 1000, key 1005 uses slot 5 and key 999 gives
// kNone. A key of kNone can still yield an ordinary slot when the offset is above zero, so callers
// test for it separately.
uint32_t AceInstMultiInfo::relation_key(uint32_t key) const {
  return key < keyOffset ? kNone : key - keyOffset;
}

// Appending 3 and then 7 to a new key gives, in an empty list, item 0 {3, kNone} and item 1 {7,
// 0}, with the head at 1. The head is read, then replaced, without a lock here, so two writers on
// one key could lose an item.
int AceInstMultiInfo::append(uint32_t key, uint32_t value) {
  uint32_t rkey = relation_key(key);
  if (key == kNone || rkey == kNone) return ACE_ERROR("key >= keyOffset", -1, -1);
  uint32_t previous = startArray.get(rkey);
  // The item (and its link) is published before the head that makes it reachable.
  uint32_t i = infoList.append(Item{value, previous});
  if (i == kNone) return ACE_ERROR("infoList.append(item)", -1, -1);
  if (startArray.set(rkey, i) != 0) return ACE_ERROR("startArray.set(key, i)", -1, -1);
  return 0;
}

// Looks at every published item of the key, whatever snapshot or value limit is set, because it
// serves the writer's check for duplicates in `put`.
bool AceInstMultiInfo::holds(uint32_t key, uint32_t value) {
  uint32_t rkey = relation_key(key);
  if (key == kNone || rkey == kNone) return false;
  uint32_t i = startArray.get(rkey);
  // Also covers an empty chain, since kNone is not below any count.
  if (i >= infoList.count()) return false;
  // The whole chain: a writer that took over may repeat appends in any order, so a smaller
  // value does not tell that the older items hold no equal one.
  for (; i != kNone; i = older(i))
    if (value_at(i) == value) return true;
  return false;
}

// `no_item` tells that the key has no chain at all. It stays false when a chain exists but the
// snapshot or the limit hides its values.
uint32_t AceInstMultiInfo::head(uint32_t rkey, bool* no_item) {
  uint32_t first = rkey == kNone ? kNone : startArray.get(rkey);
  *no_item = first == kNone;
  // A head is stored after its item; one beyond the published items is damage.
  return first < infoList.count() ? first : kNone;
}

// Accepts only a link to a smaller index, so a damaged link ends the walk instead of looping. From
// item 8 a link to 4 is followed, while a link to 8 or 9 gives kNone.
uint32_t AceInstMultiInfo::older(uint32_t i) {
  const Item* item = infoList.get_ref(i);
  // Items never change once published.
  uint32_t n = item ? item->next : kNone;
  return n < i ? n : kNone;
}

uint32_t AceInstMultiInfo::value_at(uint32_t i) {
  const Item* item = infoList.get_ref(i);
  return item ? item->value : kNone;
}

// With `stateTo` at 5, the chain 8, 4, 1 starts at item 4. Without a snapshot `stateTo` is kNone
// and the head itself is returned.
uint32_t AceInstMultiInfo::first_visible(uint32_t i) {
  // Links strictly decrease, so the walk ends after at most i steps.
  while (i != kNone && i >= stateTo) i = older(i);
  return i;
}

// Gives -1 only for a key of kNone, leaving `pos` and `no_item` unset; a key below the offset
// counts as empty and gives 0. The count ends at the first value below `valueLimit`, even if an
// older one would pass: with limit 10 the values 15, 12, 8, 11, newest first, count as 2.
int AceInstMultiInfo::get_size_and_pos(uint32_t key, uint32_t* pos, bool* no_item) {
  if (key == kNone) return -1;
  bool none;
  uint32_t start = first_visible(head(relation_key(key), &none));
  if (no_item) *no_item = none;
  *pos = start;
  int n = 0;
  for (uint32_t i = start; i != kNone && value_at(i) >= valueLimit; i = older(i)) ++n;
  return n;
}

int AceInstMultiInfo::get_size(uint32_t key, bool* no_item) {
  uint32_t pos;
  return get_size_and_pos(key, &pos, no_item);
}

int AceInstMultiInfo::get_forward(uint32_t key, uint32_t** values, AceAttach* arena,
                                  bool* no_item) {
  *values = nullptr;
  uint32_t pos;
  int n = get_size_and_pos(key, &pos, no_item);
  if (n <= 0) return n;
  uint32_t* out = arena->alloc_array<uint32_t>(n);
  // Walked newest first, stored from the end: the output runs oldest first.
  uint32_t i = pos;
  // Walks exactly the `n` items counted before. New appends cannot disturb this, as they only add
  // items in front of `pos`.
  for (int k = n; k > 0; --k, i = older(i)) out[k - 1] = value_at(i);
  *values = out;
  return n;
}

// Joins the fixed ids of `map` with the appended values, fixed ones first: ids 4, 9 and appended
// values 12, 15 give 4, 9, 12, 15.
int AceInstMultiInfo::get_forward(uint32_t key, const AceIdMap* map, const uint32_t** values,
                                  AceAttach* arena, bool* no_item) {
  *values = nullptr;
  if (key == kNone) return -1;
  AceIdMap::Ids fixed = map ? map->get(key) : AceIdMap::Ids{0, nullptr};
  int s = fixed.count > 0 && fixed.ids ? fixed.count : 0;
  uint32_t pos;
  int n = get_size_and_pos(key, &pos, no_item);
  if (n < 0) n = 0;
  // With nothing appended, the caller gets the map's own array and the arena is not used.
  if (s > 0 && n == 0) {
    *values = fixed.ids;
    return s;
  }
  if (s + n == 0) return 0;
  uint32_t* out = arena->alloc_array<uint32_t>(static_cast<int64_t>(s) + n);
  for (int k = 0; k < s; ++k) out[k] = fixed.ids[k];
  uint32_t i = pos;
  for (int k = s + n; k > s; --k, i = older(i)) out[k - 1] = value_at(i);
  *values = out;
  return s + n;
}

// Returns the number of values stored, not the number available. With values 5, 7, 9 in order of
// appending and a capacity of 2, it skips 9, stores 5, 7 and returns 2.
int AceInstMultiInfo::copy_forward(uint32_t key, uint32_t* buffer, int capacity, bool* no_item) {
  uint32_t pos;
  int n = get_size_and_pos(key, &pos, no_item);
  if (n <= 0) return n;
  int m = capacity < n ? (capacity > 0 ? capacity : 0) : n;
  // The surplus values are the newest: skipped first, so the oldest ones are kept.
  uint32_t i = pos;
  for (int k = n; k > m; --k) i = older(i);
  for (int k = m; k > 0; --k, i = older(i)) buffer[k - 1] = value_at(i);
  return m;
}

// Finds the oldest value that `get_size_and_pos` would count, which is the first one `get_forward`
// puts out, without allocating. It has to stop at the same value as that count for the two to
// agree.
uint32_t AceInstMultiInfo::get_first(uint32_t key) {
  if (key == kNone) return kNone;
  bool none;
  uint32_t i = first_visible(head(relation_key(key), &none));
  if (i == kNone) return kNone;
  uint32_t value = value_at(i);
  if (value < valueLimit) return kNone;
  for (uint32_t next = older(i); next != kNone; next = older(next)) {
    uint32_t v = value_at(next);
    if (v < valueLimit) break;
    value = v;
  }
  return value;
}

bool AceInstMultiInfo::has_value(uint32_t key) {
  if (key == kNone) return false;
  bool none;
  // As get_size > 0: the count stops at the first value below the limit.
  uint32_t i = first_visible(head(relation_key(key), &none));
  // With a limit of 0 every value passes, so the item need not be read.
  return i != kNone && (valueLimit == 0 || value_at(i) >= valueLimit);
}

// Looks only at the newest visible value of each key, so it is the true maximum only where values
// grow along a chain. The result is never below `valueLimit` and is kept until a changed limit, a
// different snapshot or a release clears it.
uint32_t AceInstMultiInfo::get_max_info() {
  if (maxInfo != kNone) return maxInfo;
  uint32_t best = valueLimit;
  uint32_t keys = startArray.count();
  if (itemsTo < keys) keys = itemsTo;
  // Keeps the reads of heads and items below from moving ahead of the key count read above.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (uint32_t rkey = 0; rkey < keys; ++rkey) {
    bool none;
    uint32_t i = first_visible(head(rkey, &none));
    if (i != kNone && value_at(i) > best) best = value_at(i);
  }
  maxInfo = best;
  return maxInfo;
}

// One past the highest key in use: 5 slots with a key offset of 1000 give 1005.
uint32_t AceInstMultiInfo::get_num_keys() {
  return (itemsTo != kNone ? itemsTo : startArray.count()) + keyOffset;
}

// `live` asks for the published count even while a snapshot is active.
uint32_t AceInstMultiInfo::get_num_items(bool live) {
  return !live && itemsTo != kNone ? itemsTo : startArray.count();
}

uint32_t AceInstMultiInfo::set_from_limit(uint32_t limit) {
  if (limit != valueLimit) maxInfo = kNone;
  valueLimit = limit;
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    r->printf("[IU_VERBOSE] Blend AceInstMultiInfo::valueLimit = %u\n", valueLimit);
    r->printf("[IU_VERBOSE] Blend AceInstMultiInfo::maxInfo = %u\n", maxInfo);
  }
  return valueLimit;
}

void AceInstMultiInfo::trace(const char* operation) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s AceInstMultiInfo::stateTo = %u\n", operation, stateTo);
  r->printf("[IU_VERBOSE] %s AceInstMultiInfo::itemsTo = %u\n", operation, itemsTo);
  r->printf("[IU_VERBOSE] %s AceInstMultiInfo::maxInfo = %u\n", operation, maxInfo);
}

int AceInstMultiInfo::create_snapshot(SnapshotIter* iter) const {
  // The item count is taken before the key count. A head stored in between may lead to an item
  // beyond the recorded count, which `first_visible` then passes over.
  uint32_t items = infoList.count(), keys = startArray.count();
  iter->append(items);
  iter->append(keys);
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    r->printf("[IU_VERBOSE] Create AceInstMultiInfo::stateTo = %u\n", items);
    r->printf("[IU_VERBOSE] Create AceInstMultiInfo::itemsTo = %u\n", keys);
    r->printf("[IU_VERBOSE] Create AceInstMultiInfo::maxInfo = %u\n", maxInfo);
  }
  return 2;
}

int AceInstMultiInfo::activate_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // Fetches in the order `create_snapshot` appended: items first, then keys.
  uint32_t state = iter->fetch(), items = iter->fetch();
  // The cached maximum was taken under the old limits.
  if (state != stateTo || items != itemsTo) maxInfo = kNone;
  stateTo = state;
  itemsTo = items;
  trace("Activate");
  return 2;
}

int AceInstMultiInfo::release_snapshot() {
  // kNone is above every valid index, so both bounds stop limiting, and the maximum has to be
  // taken afresh.
  maxInfo = stateTo = itemsTo = kNone;
  trace("Release");
  return 0;
}

// Passes over this relation's two words without adopting them, so that the next reader of the
// iterator finds its own.
int AceInstMultiInfo::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  iter->fetch();
  trace("Clean");
  return 2;
}

AceInstantInfo::AceInstantInfo(AceFileMapMem* memory, uint32_t key_offset)
    : forwardInfo(memory, key_offset), reverseInfo(memory, key_offset) {}

int AceInstantInfo::create() {
  if (forwardInfo.create() != 0) return ACE_ERROR("forwardInfo.create()", -1, -1);
  if (reverseInfo.create() != 0) return ACE_ERROR("reverseInfo.create()", -1, -1);
  return 0;
}

int AceInstantInfo::load() {
  if (forwardInfo.load() != 0) return ace_error(kInfoSource, 470, "forwardInfo.load()", -1, -1);
  if (reverseInfo.load() != 0) return ace_error(kInfoSource, 471, "reverseInfo.load()", -1, -1);
  return 0;
}

// Each value is the key of one direction, so both must reach the key offset. The `holds` checks
// make a repeated call harmless: if the first call stored the forward pair and failed on the
// reverse one, the second adds only what is absent.
int AceInstantInfo::put(uint32_t internal, uint32_t external) {
  if (!forwardInfo.holds(internal, external) && forwardInfo.append(internal, external) != 0)
    return ACE_ERROR("forwardInfo.append(internal, external)", -1, -1);
  if (!reverseInfo.holds(external, internal) && reverseInfo.append(external, internal) != 0)
    return ACE_ERROR("reverseInfo.append(external, internal)", -1, -1);
  return 0;
}

int AceInstantInfo::create_snapshot(SnapshotIter* iter) const {
  return forwardInfo.create_snapshot(iter) + reverseInfo.create_snapshot(iter);
}

int AceInstantInfo::activate_snapshot(SnapshotIter* iter) {
  int n = forwardInfo.activate_snapshot(iter);
  return n + reverseInfo.activate_snapshot(iter);
}

// Returns 0 because, unlike activation, it consumes no snapshot words.
int AceInstantInfo::release_snapshot() {
  forwardInfo.release_snapshot();
  reverseInfo.release_snapshot();
  return 0;
}

// Passes over four words, two for each relation.
int AceInstantInfo::clean_snapshot(SnapshotIter* iter) {
  int n = forwardInfo.clean_snapshot(iter);
  return n + reverseInfo.clean_snapshot(iter);
}
