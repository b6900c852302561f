/*
 * Maintains the instant record counter, journal and deletion list in shared memory and turns one
 * process's limits into the set of records that recall hides. The shared items are reached through
 * one bundle of handles, which create or load must fill before use. A writer takes a record id,
 * journals where its block begins, then appends deletions, each going into the list first and the
 * search tree second. A reader activates a snapshot for the upper limits, sets the from-limit for
 * the lower ones, then asks for the hidden set.
 */
#include "kernel/dast/instant/dast_instant_base.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// Other processes write this word, so it is read atomically; atomic_ref needs a non-const object,
// hence the cast.
uint32_t load_word(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}

void verbose_pair(const char* operation, const char* suffix, uint32_t record, uint32_t del) {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s DastInstantBaseExt::fromRecordId = %u%s\n", operation, record, suffix);
  r->printf("[IU_VERBOSE] %s DastInstantBaseExt::fromDeleteId = %u%s\n", operation, del, suffix);
}

}  // namespace

// Declaration order matters here: the comparator reads record ids out of delArr, and the tree
// compares through that comparator.
DastInstantBaseExt::Shared::Shared(DastInstantBaseExt* owner)
    : blockArr(owner->mapMem, kJournalBlock, JournalItem{-1, kNone, kNone}),
      delArr(owner->mapMem, kDeletionBlock, kNone),
      order(&delArr),
      delIdTree(owner->mapMem, &order) {}

DastInstantBaseExt::DastInstantBaseExt(AceFileMapMem* map, uint32_t first_record_id)
    : mapMem(map), shared(std::make_unique<Shared>(this)), firstRecordId(first_record_id) {}

DastInstantBaseExt::~DastInstantBaseExt() = default;

int DastInstantBaseExt::create() {
  auto* control = mapMem->create_item<Control>();
  if (!control) return ACE_ERROR("sharedData = mapMem->create_item<Control>()", -1, -1);
  // One below the first id, so the first increment yields firstRecordId. With firstRecordId 0 this
  // wraps to 0xFFFFFFFF, equal to kNone, and the next id is 0.
  control->lastRecordId = firstRecordId - 1;
  control->reserved = 0;
  // Stored last with release order, so a process that sees the signature through an acquiring read
  // also sees both fields set.
  std::atomic_ref<uint32_t>(control->signature)
      .store(static_cast<uint32_t>(magic_number(Control::kTag)), std::memory_order_release);
  shared->sharedData = control;
  if (shared->blockArr.create() != 0) return ACE_ERROR("blockArr.create()", -1, -1);
  if (shared->delArr.create() != 0) return ACE_ERROR("delArr.create()", -1, -1);
  if (shared->delIdTree.create() != 0) return ACE_ERROR("delIdTree.create()", -1, -1);
  return 0;
}

int DastInstantBaseExt::load() {
  const char* failed = nullptr;
  shared->sharedData = mapMem->attach_item<Control>();
  if (!shared->sharedData)
    failed = "sharedData = mapMem->attach_item<Control>()";
  else if (shared->blockArr.load() != 0)
    failed = "blockArr.load()";
  else if (shared->delArr.load() != 0)
    failed = "delArr.load()";
  else if (shared->delIdTree.load() != 0)
    failed = "delIdTree.load()";
  if (!failed) return 0;
  // Earlier items may already be attached when a later one fails; fresh handles drop that partial
  // state and leave sharedData null.
  shared = std::make_unique<Shared>(this);
  return ACE_ERROR(failed, -1, -1);
}

bool DastInstantBaseExt::holds_lock(const char* what) const {
  if (mapMem->holds_writer_lock()) return true;
  ACE_ERROR(what, -1, -1);
  return false;
}

uint32_t DastInstantBaseExt::last_record_id() const {
  return shared->sharedData ? load_word(shared->sharedData->lastRecordId) : kNone;
}

uint32_t DastInstantBaseExt::get_next_record_id() {
  if (!shared->sharedData) return ACE_ERROR("sharedData != nullptr", -1, kNone);
  std::atomic_ref<uint32_t> last(shared->sharedData->lastRecordId);
  uint32_t seen = last.load(std::memory_order_acquire);
  // A failed exchange reloads seen, so the limit is tested again against the newer value. The
  // highest id handed out is 0xFFFFFFFD.
  do {
    // kNone itself is no id, and the counter never wraps back into the built ids.
    if (seen + 1 >= kNone - 1) return ACE_ERROR("lastRecordId + 1 < 0xFFFFFFFE", -1, kNone);
  } while (!last.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel));
  return seen + 1;
}

uint32_t DastInstantBaseExt::get_next_delete_id() {
  return shared->delArr.count();
}

uint32_t DastInstantBaseExt::get_journal_size() {
  return shared->blockArr.count();
}

int64_t DastInstantBaseExt::update_journal(int64_t block, uint32_t record_id, uint32_t delete_id) {
  if (!holds_lock("update_journal: mapMem->holds_writer_lock()")) return -1;
  AceFileMapArray<JournalItem>& journal = shared->blockArr;
  uint32_t n = journal.count();
  if (n > 0) {
    JournalItem last = journal.get(n - 1);
    // A block keeps its original start: with block 7 journaled at record 100, a later call for
    // block 7 with record 104 changes nothing and returns the same index.
    if (last.blockId == block) return n - 1;
    // Equal ids pass; a step backwards is refused because the binary searches rely on ascending
    // items.
    if (block < last.blockId || record_id < last.nextRecordId || delete_id < last.nextDeleteId) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "journal block %" PRId64 " (record %u) after block %" PRId64 " (record %u)",
                    block, record_id, last.blockId, last.nextRecordId);
      return ACE_ERROR(text, -1, -1);
    }
  }
  uint32_t i = journal.append(JournalItem{block, record_id, delete_id});
  if (i == kNone) return ACE_ERROR("blockArr.append(item)", -1, -1);
  return i;
}

bool DastInstantBaseExt::complete_deletions() {
  uint32_t n = shared->delArr.count();
  if (n == 0) return true;
  uint32_t newest = shared->delArr.get(n - 1);
  // Testing the newest entry is enough, because append_deletion calls this before each append and
  // so leaves no older gap behind.
  if (shared->delIdTree.lookup(newest) != kNone) return true;
  // A writer died after listing its deletion and before the tree took it.
  if (shared->delIdTree.insert(newest, n - 1) == kNone) return false;
  shared->delIdTree.repair(newest);
  return true;
}

uint32_t DastInstantBaseExt::append_deletion(uint32_t record_id) {
  if (!holds_lock("append_deletion: mapMem->holds_writer_lock()")) return kNone;
  if (!shared->sharedData) return ACE_ERROR("sharedData != nullptr", -1, kNone);
  if (record_id == kNone) return ACE_ERROR("record_id != 0xFFFFFFFF", -1, kNone);
  if (!complete_deletions()) return ACE_ERROR("complete_deletions()", -1, kNone);
  uint32_t i = shared->delArr.append(record_id);
  if (i == kNone) return ACE_ERROR("delArr.append(record_id)", -1, kNone);
  // The tree holds list indexes and compares the record ids stored there, so the list entry must
  // exist first. If the insert fails, the entry stays listed and the next append completes it.
  if (shared->delIdTree.insert(record_id, i) == kNone)
    return ACE_ERROR("delIdTree.insert(record_id, i)", -1, kNone);
  return i;
}

bool DastInstantBaseExt::has_deletion(uint32_t record_id) {
  if (record_id == kNone || shared->delArr.count() == 0) return false;
  return shared->delIdTree.lookup(record_id) != kNone;
}

// With blocks 10, 12 and 15, block 12 gives index 1, block 13 gives 2, and block 16 gives 3, the
// item count.
uint32_t DastInstantBaseExt::journal_lower_bound(int64_t block) {
  uint32_t lo = 0, hi = shared->blockArr.count();
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (shared->blockArr.get(mid).blockId < block)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool DastInstantBaseExt::get_journal_item(int64_t block, JournalItem* out) {
  uint32_t i = journal_lower_bound(block);
  if (i >= shared->blockArr.count()) return false;
  *out = shared->blockArr.get(i);
  return true;
}

uint32_t DastInstantBaseExt::get_from_record_id(int64_t block) {
  if (block == 0) return kNone;
  JournalItem item;
  return get_journal_item(block, &item) ? item.nextRecordId : kNone;
}

// Finds the first item that starts beyond record_id and steps back one. With items starting at
// records 100 and 105, record 104 gives lo 1 and so the first item's block; record 99 gives lo 0
// and kNoBlock.
int64_t DastInstantBaseExt::get_block_id(uint32_t record_id) {
  uint32_t lo = 0, hi = shared->blockArr.count();
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (shared->blockArr.get(mid).nextRecordId <= record_id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? kNoBlock : shared->blockArr.get(lo - 1).blockId;
}

uint32_t DastInstantBaseExt::record_end() const {
  if (toRecordId != kSnapshotNoLimit) return toRecordId;
  uint32_t last = last_record_id();
  // A counter that starts at 0 and has handed out nothing also reads as kNone; the end is then
  // firstRecordId, an empty range.
  return last == kNone ? firstRecordId : last + 1;
}

uint32_t DastInstantBaseExt::deletion_end() const {
  uint32_t published = shared->delArr.count();
  return toDeleteId < published ? toDeleteId : published;
}

uint32_t DastInstantBaseExt::get_max_record_id() {
  return record_end() - 1;
}

uint32_t DastInstantBaseExt::get_num_records() {
  // fromRecordId is 0 until a from-limit is set, so it is raised to the first instant id. With
  // first id 100 and end 110 the count is 10, or 5 after a from-limit of 105.
  uint32_t from = std::max(fromRecordId, firstRecordId), end = record_end();
  return end > from ? end - from : 0;
}

uint32_t DastInstantBaseExt::set_from_limit(int64_t block) {
  const char* suffix;
  if (block == 0) {
    fromRecordId = firstRecordId;
    fromDeleteId = 0;
    suffix = " (no block id)";
  } else if (JournalItem item; get_journal_item(block, &item)) {
    // With items (block 10, record 100, delete 0) and (block 12, record 105, delete 3), block 11
    // selects the second, so both limits move together to 105 and 3.
    fromRecordId = item.nextRecordId;
    fromDeleteId = item.nextDeleteId;
    suffix = " (from journal)";
  } else {
    // Nothing of the journal lies at or beyond the block: no instant record and no deletion
    // of this snapshot counts.
    fromRecordId = record_end();
    fromDeleteId = deletion_end();
    suffix = " (no journal)";
  }
  verbose_pair("Blend", suffix, fromRecordId, fromDeleteId);
  return fromRecordId;
}

DastInfoList DastInstantBaseExt::make_delset(AceAttach* arena) {
  uint32_t end = deletion_end();
  uint32_t n = end > fromDeleteId ? end - fromDeleteId : 0;
  uint32_t* ids = arena->alloc_array<uint32_t>(n ? n : 1);
  n = shared->delArr.get(fromDeleteId, n, ids);
  // The list is in order of deletion; sorting brings equal ids together, which std::unique needs.
  std::sort(ids, ids + n);
  // An id is deleted once; a damaged list must still give a set without repetition.
  n = static_cast<uint32_t>(std::unique(ids, ids + n) - ids);
  DastInfoList hidden(static_cast<int>(n), ids, false);
  if (firstRecordId < fromRecordId) {
    uint32_t* range = arena->alloc_array<uint32_t>(2);
    range[0] = firstRecordId;
    range[1] = fromRecordId;
    if (hidden.union_with(DastInfoList(2, range, true), arena) < 0)
      ACE_ERROR("hidden.union_with(range)", -1, -1);
  }
  return hidden;
}

void DastInstantBaseExt::trace(const char* operation) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s DastInstantBaseExt::toRecordId = %u\n", operation, toRecordId);
  r->printf("[IU_VERBOSE] %s DastInstantBaseExt::toDeleteId = %u\n", operation, toDeleteId);
}

int DastInstantBaseExt::create_snapshot(SnapshotIter* iter) const {
  uint32_t last = last_record_id();
  uint32_t to_record = last == kNone ? firstRecordId : last + 1;
  uint32_t to_delete = shared->delArr.count();
  // activate_snapshot fetches these two words by position, so their order must match there.
  iter->append(to_record);
  iter->append(to_delete);
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    r->printf("[IU_VERBOSE] Create DastInstantBaseExt::toRecordId = %u\n", to_record);
    r->printf("[IU_VERBOSE] Create DastInstantBaseExt::toDeleteId = %u\n", to_delete);
  }
  return 2;
}

int DastInstantBaseExt::activate_snapshot(SnapshotIter* iter) {
  // Without an iterator the current limits stay in force.
  if (iter) {
    toRecordId = iter->fetch();
    toDeleteId = iter->fetch();
  }
  trace("Activate");
  return 2;
}

int DastInstantBaseExt::release_snapshot() {
  toRecordId = toDeleteId = kSnapshotNoLimit;
  trace("Release");
  return 0;
}

// Fetches and drops this object's two words, which moves the iterator past them; the active limits
// do not change.
int DastInstantBaseExt::clean_snapshot(SnapshotIter* iter) {
  iter->fetch();
  iter->fetch();
  trace("Clean");
  return 2;
}

uint32_t DastInstantBaseExt::get_deleted_id(uint32_t index) {
  return shared->delArr.get(index);
}

uint32_t DastInstantBaseExt::get_completed_end() {
  if (!shared->sharedData) return kNone;
  const uint32_t end = load_word(shared->sharedData->reserved);
  return end == 0 ? firstRecordId : end;
}

void DastInstantBaseExt::set_completed_end(uint32_t end) {
  if (!shared->sharedData || !holds_lock("set_completed_end: mapMem->holds_writer_lock()")) return;
  // The end is exclusive: once record 104 has completed, it is 105. The release store pairs with
  // the acquiring load in get_completed_end.
  std::atomic_ref<uint32_t>(shared->sharedData->reserved).store(end, std::memory_order_release);
}
