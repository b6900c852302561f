#include "kernel/ace/ace_snapshot.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

uint32_t* alloc_words(uint32_t n) {
  // ace_alloc never returns null for lack of memory; one byte keeps n = 0 a real block.
  return static_cast<uint32_t*>(ace_alloc(n ? static_cast<unsigned long>(n) * 4 : 1));
}

uint32_t snapb() {
  return static_cast<uint32_t>(magic_number(SnapshotSharedItem::kTag));
}

std::atomic_ref<uint32_t> word_of(uint32_t& w) {
  return std::atomic_ref<uint32_t>(w);
}

// A copy spinning against a writer that publishes without pause gives the writer the processor
// now and then.
constexpr int kSpinsBeforeYield = 64;

}  // namespace

Snapshot::Snapshot(uint32_t n) : num(n), sign(0), items(alloc_words(n)) {
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature 0. "
        "Item array has not been initialized.\n",
        static_cast<void*>(this), static_cast<void*>(items), num);
}

Snapshot::Snapshot(uint32_t n, uint32_t signature, const uint32_t* words)
    : num(n), sign(signature), items(alloc_words(n)) {
  if (n) std::memcpy(items, words, static_cast<size_t>(n) * 4);
  if (verbose()) {
    std::string list;
    char number[16];
    for (uint32_t i = 0; i < n; ++i) {
      std::snprintf(number, sizeof number, i ? " %u" : "%u", items[i]);
      list += number;
    }
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature %u: "
        "%s\n",
        static_cast<void*>(this), static_cast<void*>(items), num, sign, list.c_str());
  }
}

Snapshot::~Snapshot() {
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Snapshot %p (ref %d, num %u, sign %u) destructor deletes item array\n",
        static_cast<void*>(this), ref_count(), num, sign);
  ace_delete(items);
}

int32_t Snapshot::incr_ref_count() {
  int32_t now = ref_count_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] Snapshot %p (sign %u) incr ref %d\n",
                                       static_cast<void*>(this), sign, now);
  return now;
}

int32_t Snapshot::decr_ref_count() {
  int32_t now = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] Snapshot %p (sign %u) decr ref %d\n",
                                       static_cast<void*>(this), sign, now);
  return now;
}

AceSnapshotShare::~AceSnapshotShare() {
  if (current_) discard(current_);
}

int AceSnapshotShare::create(AceFileMapMem* memory, AceSnapshotInterface* base, bool publish_now) {
  uint32_t n = base->snapshot_len();
  if (n > SnapshotSharedItem::kMaxWords)
    return ACE_ERROR("n <= SnapshotSharedItem::kMaxWords", -1, -1);
  auto* item = memory->create_item<SnapshotSharedItem>(8 * n);
  if (!item) return ACE_ERROR("memory->create_item<SnapshotSharedItem>(8 * n)", -1, -1);
  item->signature = snapb();
  base_ = base;
  n_ = n;
  item_ = item;
  if (publish_now) publish();
  return 0;
}

int AceSnapshotShare::load(AceFileMapMem* memory, AceSnapshotInterface* base) {
  uint32_t n = base->snapshot_len();
  if (n > SnapshotSharedItem::kMaxWords)
    return ACE_ERROR("n <= SnapshotSharedItem::kMaxWords", -1, -1);
  // attach_item checks that both buffers lie inside the memory.
  auto* item = memory->attach_item<SnapshotSharedItem>(8 * n);
  if (!item) return ACE_ERROR("memory->attach_item<SnapshotSharedItem>(8 * n)", -1, -1);
  base_ = base;
  n_ = n;
  item_ = item;
  return 0;
}

uint32_t AceSnapshotShare::publish() {
  if (!item_) return ACE_ERROR("item_ != nullptr", -1, AceFileMapMem::kNone);
  Snapshot local(n_);
  // A base that writes fewer words than it declares leaves the rest as "no limit", not as
  // whatever the allocator held.
  if (n_) std::memset(local.items, 0xFF, static_cast<size_t>(n_) * 4);
  SnapshotIter iter(&local);
  int written = base_->create_snapshot(&iter);
  if (written != static_cast<int>(n_)) ACE_ERROR("base->create_snapshot(&iter) == n", written, 0);
  return publish_words(local.items);
}

uint32_t AceSnapshotShare::publish_words(const uint32_t* words) {
  if (!item_) return ACE_ERROR("item_ != nullptr", -1, AceFileMapMem::kNone);
  uint32_t s = word_of(item_->sequence).load(std::memory_order_relaxed);
  // The buffer that readers of s do not use. Words are stored atomically so that a reader that
  // overlaps (and then retries) reads no torn word either.
  uint32_t* target = item_->buffer(s + 1, n_);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (uint32_t i = 0; i < n_; ++i) word_of(target[i]).store(words[i], std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  word_of(item_->sequence).store(s + 1, std::memory_order_release);
  return s + 1;
}

Snapshot* AceSnapshotShare::copy() {
  if (!item_) return ACE_ERROR("item_ != nullptr", -1, nullptr);
  uint32_t s = word_of(item_->sequence).load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    if (current_ && current_->sign == s) {
      current_->incr_ref_count();
      return current_;
    }
  }
  // A sequence lock over the two buffers: the copy of buffer s % 2 is whole only when no
  // publication completed meanwhile. One completed publication would do no harm, but the
  // writer may already be filling this buffer again for the next one, and that cannot be told
  // apart from here, so any change means another try.
  std::vector<uint32_t> words(n_);
  for (int spins = 0;; ++spins) {
    uint32_t* source = item_->buffer(s, n_);
    for (uint32_t i = 0; i < n_; ++i) words[i] = word_of(source[i]).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    uint32_t again = word_of(item_->sequence).load(std::memory_order_relaxed);
    if (again == s) break;
    s = word_of(item_->sequence).load(std::memory_order_acquire);
    if (spins % kSpinsBeforeYield == kSpinsBeforeYield - 1) sched_yield();
  }
  Snapshot* fresh = new Snapshot(n_, s, words.data());
  Snapshot* old = nullptr;
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    if (current_ && current_->sign == s) {
      // Another thread of this process made the same copy meanwhile: share that one.
      current_->incr_ref_count();
      Snapshot* shared = current_;
      delete fresh;
      return shared;
    }
    old = current_;
    current_ = fresh;  // the cache's reference
    fresh->incr_ref_count();
  }
  if (old) discard(old);
  return fresh;
}

void AceSnapshotShare::discard(Snapshot* snapshot) {
  if (!snapshot) return;
  if (snapshot->decr_ref_count() > 0) return;
  drop(snapshot);
}

void AceSnapshotShare::drop(Snapshot* snapshot) {
  if (base_) {
    SnapshotIter iter(snapshot);
    base_->clean_snapshot(&iter);
  }
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    if (current_ == snapshot) current_ = nullptr;
  }
  delete snapshot;
}

int AceSnapshotShare::activate(Snapshot* snapshot) {
  if (!base_) return ACE_ERROR("base_ != nullptr", -1, -1);
  if (!snapshot) return base_->activate_snapshot(nullptr);
  SnapshotIter iter(snapshot);
  return base_->activate_snapshot(&iter);
}

int AceSnapshotShare::release() {
  if (!base_) return ACE_ERROR("base_ != nullptr", -1, -1);
  return base_->release_snapshot();
}

uint32_t AceSnapshotShare::sequence() const {
  return item_ ? word_of(item_->sequence).load(std::memory_order_acquire) : 0;
}
