/*
 * Keeps what instant update adds to a flags method after its static data was built, in memory
 * mapped from a file. The method part stores a length per added entry; the domain part stores
 * added combinations as rows of a bit index, with maps from combination to entries and back. A
 * writer looks for an existing combination, adds a row if there is none, and then links the entry
 * to it. Snapshots limit what a reader sees to the sizes recorded when they were created.
 */
#include "kernel/dime/flags/dime_flags_extension.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dime/frame/dime_method_kit.h"

namespace {
constexpr const char* kClass = "DimeFlagsMethodExt";
}  // namespace

// --- Method extension ---------------------------------------------------------------------------

DimeFlagsMethodExt::DimeFlagsMethodExt(AceFileMapMem* memory, uint32_t first_entry)
    : mapMem(memory), itemLength(memory, kBlock, 0), firstEntry(first_entry) {}

int DimeFlagsMethodExt::create() {
  auto* item = mapMem->create_item<FlagsMethodShared>();
  if (!item) return ACE_ERROR("sharedItem = mapMem->create_item<FlagsMethodShared>()", -1, -1);
  // Release order makes earlier writes to the item visible to a reader that acquires the
  // signature.
  std::atomic_ref<uint32_t>(item->signature)
      .store(static_cast<uint32_t>(magic_number(FlagsMethodShared::kTag)),
             std::memory_order_release);
  sharedItem = item;
  if (itemLength.create() != 0) return ACE_ERROR("itemLength.create()", -1, -1);
  return 0;
}

int DimeFlagsMethodExt::load() {
  sharedItem = mapMem->attach_item<FlagsMethodShared>();
  if (!sharedItem)
    return ACE_ERROR("sharedItem = mapMem->attach_item<FlagsMethodShared>()", -1, -1);
  if (itemLength.load() != 0) return ACE_ERROR("itemLength.load()", -1, -1);
  return 0;
}

// The caller must hold the writer lock. Lengths are stored per entry relative to firstEntry, in 16
// bits, so a length of 70000 is kept as 65535 and a negative one as 0.
int DimeFlagsMethodExt::append_item(uint32_t entry, int length) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (entry < firstEntry || entry - firstEntry >= 0x7FFFFFFFu)
    return ACE_ERROR("first entry <= entry < 2^31", -1, -1);
  if (itemLength.set(entry - firstEntry, static_cast<uint16_t>(std::clamp(length, 0, 65535))) != 0)
    return ACE_ERROR("itemLength.set(entry)", -1, -1);
  return 0;
}

// A negative numItems means that no snapshot is active and the live count applies. Under a
// snapshot the smaller number wins, so entries appended later stay hidden.
uint32_t DimeFlagsMethodExt::get_num_items() const {
  const uint32_t live = itemLength.count();
  return numItems < 0 ? live : std::min(static_cast<uint32_t>(numItems), live);
}

int DimeFlagsMethodExt::length_of(uint32_t entry) {
  return visible(entry) ? itemLength.get(entry - firstEntry) : 0;
}

// Appends one value and returns 1; activate and clean each fetch one value in turn, so the three
// must stay in step.
int DimeFlagsMethodExt::create_snapshot(SnapshotIter* iter) const {
  const uint32_t n = itemLength.count();
  iter->append(n);
  dime_iu_verbose("Create", kClass, "numItems", n);
  return 1;
}

int DimeFlagsMethodExt::activate_snapshot(SnapshotIter* iter) {
  const uint32_t n = iter->fetch();
  numItems = n;
  dime_iu_verbose("Activate", kClass, "numItems", n);
  return 1;
}

int DimeFlagsMethodExt::release_snapshot() {
  numItems = -1;
  dime_iu_verbose("Release", kClass, "numItems", 0xFFFFFFFFu);
  return 0;
}

// Fetches the value only to move the iterator past it; the active snapshot is left as it is.
int DimeFlagsMethodExt::clean_snapshot(SnapshotIter* iter) {
  const uint32_t n = iter->fetch();
  dime_iu_verbose("Clean", kClass, "numItems", n);
  return 1;
}

// --- Domain extension ---------------------------------------------------------------------------

FlagsDomainExt::FlagsDomainExt(AceFileMapMem* memory, int values, int combinations,
                               uint32_t first_entry)
    : hitList(memory, 0),
      revList(memory, kBlock, kNone),
      bitIndex(memory, values),
      combinations_(std::max(combinations, 0)),
      firstEntry(first_entry),
      mapMem(memory) {}

int FlagsDomainExt::create() {
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (revList.create() != 0) return ACE_ERROR("revList.create()", -1, -1);
  if (bitIndex.create() != 0) return ACE_ERROR("bitIndex.create()", -1, -1);
  return 0;
}

int FlagsDomainExt::load() {
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revList.load() != 0) return ACE_ERROR("revList.load()", -1, -1);
  if (bitIndex.load() != 0) return ACE_ERROR("bitIndex.load()", -1, -1);
  return 0;
}

namespace {
// The result depends on the order of the flags, so equal sets hash alike only when both lists are
// sorted the same way.
uint64_t hash_of(const std::vector<int>& flags) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ flags.size();
  for (int f : flags) h = (h ^ static_cast<uint64_t>(f)) * 0x100000001B3ull + (h >> 29);
  return h;
}
}  // namespace

// Finds the combination id of an added row with exactly these flags, or -1. Negative codes are
// ignored. A row's id is its number plus the static count, so row 3 after 100 static combinations
// is 103.
int64_t FlagsDomainExt::get_exact(const std::vector<int>& codes) {
  const uint32_t rows = bitIndex.visible_rows();
  std::vector<int> flags;
  // seen_ persists between calls, so each row is hashed once and a call only catches up on rows
  // that became visible since.
  for (; seen_ < rows; ++seen_) {
    bitIndex.get_flags(seen_, &flags, 0);
    rowIndex_.emplace(hash_of(flags), seen_);
  }
  std::vector<int> present;
  for (int c : codes)
    if (c >= 0) present.push_back(c);
  std::sort(present.begin(), present.end());
  const auto it = rowIndex_.find(hash_of(present));
  if (it == rowIndex_.end()) return -1;
  // The row may have been indexed while more rows were visible than now, hence the bound check.
  // Comparing the flags themselves rules out a mere hash match.
  if (it->second < rows && bitIndex.get_flags(it->second, &flags, 0) >= 0 && flags == present)
    return static_cast<int64_t>(combinations_) + it->second;
  // Another flag set with the same hash: the columns decide.
  return bitIndex.exact(codes, static_cast<uint32_t>(combinations_));
}

int64_t FlagsDomainExt::add_combination(const std::vector<int>& flags, int labels) {
  const int row = bitIndex.add_entry(flags, labels);
  if (row < 0) return ACE_ERROR("bitIndex.add_entry(flags)", -1, -1);
  return static_cast<int64_t>(combinations_) + row;
}

// Records the link in both directions under the writer lock. The combination may be static or
// added; the reverse list is indexed from firstEntry, the hit list by the combination id itself.
int FlagsDomainExt::add_hit(uint32_t combination, uint32_t entry) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (entry < firstEntry || combination == kNone) return ACE_ERROR("entry >= first entry", -1, -1);
  if (hitList.append(combination, entry) != 0) return ACE_ERROR("hitList.append(c, e)", -1, -1);
  if (revList.set(entry - firstEntry, combination) != 0)
    return ACE_ERROR("revList.set(e, c)", -1, -1);
  return 0;
}

uint32_t FlagsDomainExt::combination_of(uint32_t entry) {
  if (entry < firstEntry) return kNone;
  const uint32_t c = revList.get(entry - firstEntry);
  if (c == kNone) return kNone;
  // A combination past the visible rows is damage or another writer's unpublished row.
  if (c >= static_cast<uint32_t>(combinations_) &&
      c - static_cast<uint32_t>(combinations_) >= bitIndex.visible_rows())
    return kNone;
  return c;
}

// The copy may return fewer entries than the size announced, so the vector is cut to what arrived,
// and a failed copy leaves it empty.
int FlagsDomainExt::entries_of(uint32_t combination, std::vector<uint32_t>* out) {
  out->clear();
  const int n = hitList.get_size(combination);
  if (n <= 0) return 0;
  out->resize(static_cast<size_t>(n));
  const int got = hitList.copy_forward(combination, out->data(), n);
  out->resize(static_cast<size_t>(std::max(got, 0)));
  // An entry appended twice must appear once, otherwise its count would be added twice to the
  // combination's sum.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return static_cast<int>(out->size());
}

// Static combinations have no row here and give an empty result.
int FlagsDomainExt::get_flags(uint32_t combination, std::vector<int>* out, int base) {
  out->clear();
  if (!is_instant(combination)) return 0;
  return bitIndex.get_flags(combination - static_cast<uint32_t>(combinations_), out, base);
}

// The hit list goes before the bit index, and activate and clean read in that same order. The
// reverse list takes no part; combination_of checks against the visible rows instead.
int FlagsDomainExt::create_snapshot(SnapshotIter* iter) const {
  return hitList.create_snapshot(iter) + bitIndex.create_snapshot(iter);
}

int FlagsDomainExt::activate_snapshot(SnapshotIter* iter) {
  return hitList.activate_snapshot(iter) + bitIndex.activate_snapshot(iter);
}

// Both parts are released whatever the first returns, and a non-zero result from either one shows
// in the combined value.
int FlagsDomainExt::release_snapshot() {
  return hitList.release_snapshot() | bitIndex.release_snapshot();
}

int FlagsDomainExt::clean_snapshot(SnapshotIter* iter) {
  return hitList.clean_snapshot(iter) + bitIndex.clean_snapshot(iter);
}
