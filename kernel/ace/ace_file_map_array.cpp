/*
 * Keeps a growing array in shared memory, cut into power-of-two blocks that are found through a
 * chain of offset blocks, each level holding twice as many entries as the one before. Shared words
 * hold offsets, which each object resolves through `memory_` and caches as pointers in its own
 * table. In links and entries 0 means not made yet, kNone a failed allocation, anything else an
 * offset. `create` or `load` must bind a root first; after that writes copy their data and then
 * raise the count, while reads stop at the count and take absent blocks from `fill_`. `resolving_`
 * is recursive because the lookup methods lock it again when they call each other.
 */
#include "kernel/ace/ace_file_map_array.h"

#include <algorithm>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"

namespace {

// Data block b lies at level floor(log2(b + 4)) - 2, entry b - 4 * (2^L - 1).
uint32_t level_of(uint32_t b) {
  // For b from 0 to 3 the sum is 4 to 7, so level 0; b = 4 gives 8 and level 1; b = 12 gives 16
  // and level 2.
  return static_cast<uint32_t>(63 - __builtin_clzll(static_cast<uint64_t>(b) + 4)) - 2;
}
uint32_t entry_of(uint32_t b, uint32_t level) {
  return static_cast<uint32_t>(b - 4 * ((1ull << level) - 1));
}
// Bytes of the offset block of `level` (header and entries).
uint64_t level_bytes(uint32_t level) {
  // Two header words, the link to the next level and the signature, precede 4 << level entries of
  // 4 bytes: 24 bytes at level 0, 40 at level 1.
  return 8 + (16ull << level);
}
// Blocks addressed by levels 0 .. n-1.
uint32_t addressable(uint32_t n) {
  return static_cast<uint32_t>((4ull << n) - 4);
}

uint32_t load_acquire(uint32_t& word) {
  return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}
void store_release(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

uint32_t ofblk() {
  return static_cast<uint32_t>(magic_number("OFBLK"));
}

}  // namespace

AceFileMapArrayBase::AceFileMapArrayBase(AceFileMapMem* memory, uint32_t block_size,
                                         uint32_t element_size, uint32_t element_align,
                                         const char* tag)
    : memory_(memory),
      element_size_(element_size),
      element_align_(static_cast<uint8_t>(element_align)),
      type_(static_cast<uint32_t>(magic_number(tag))) {
  // Rounds down to a power of two so that shift and mask can split an index: a block size of 100
  // gives shift 6 and blocks of 64 elements.
  block_shift_ = block_size > 1 ? static_cast<uint32_t>(31 - __builtin_clz(block_size)) : 0;
  block_mask_ = (1u << block_shift_) - 1;
  block_bytes_ = (static_cast<uint64_t>(block_mask_) + 1) * element_size;
  fill_ = static_cast<char*>(arena_.alloc(static_cast<int64_t>(block_bytes_)));
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  set_cached(3, nullptr);
}

// The caller holds `resolving_`. The count is raised last, after the table and the slot are in
// place. Slots skipped on the way stay null, which sends block_for_read to the locked lookup.
void AceFileMapArrayBase::set_cached(uint32_t b, char* block) {
  if (b >= cached_capacity_) {
    const uint32_t grown = std::max<uint32_t>(std::max<uint32_t>(2 * cached_capacity_, b + 1), 16);
    auto table = std::make_unique<std::atomic<char*>[]>(grown);
    for (uint32_t k = 0; k < cached_capacity_; ++k)
      table[k].store(cached_tables_.back()[k].load(std::memory_order_relaxed),
                     std::memory_order_relaxed);
    // Readers may still hold the old table: it stays, only the new one is written from now on.
    cached_table_.store(table.get(), std::memory_order_release);
    cached_tables_.push_back(std::move(table));
    cached_capacity_ = grown;
  }
  cached_tables_.back()[b].store(block, std::memory_order_release);
  if (b >= cached_count_.load(std::memory_order_relaxed))
    cached_count_.store(b + 1, std::memory_order_release);
}

uint32_t AceFileMapArrayBase::unbound() const {
  return ACE_ERROR("root != nullptr", -1, kNone);
}

int AceFileMapArrayBase::create() {
  auto* root = memory_->create_item<FileMapArrayRoot>();
  if (!root) return ACE_ERROR("create_item<FileMapArrayRoot>()", -1, -1);
  std::memset(static_cast<void*>(root), 0, sizeof(*root));
  root->type = type_;
  root->signature = static_cast<uint32_t>(magic_number(FileMapArrayRoot::kTag));
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  root_ = root;
  offset_blocks_[0] = &root->level_next;
  return 0;
}

int AceFileMapArrayBase::load() {
  auto* root = memory_->attach_item<FileMapArrayRoot>();
  if (!root) {
    AceReporter::use_default()->ev_wprintf("Not able to attach shared memory array root.\n");
    return -1;
  }
  if (root->type != type_) {
    AceReporter::use_default()->ev_wprintf("Unexpected shared memory array type signature.\n");
    return -1;
  }
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  root_ = root;
  // Level 0 lives inside the root: its word 0 is `level_next`, and the root's entries must start
  // two words after that, where update_offset indexes them.
  offset_blocks_[0] = &root->level_next;
  for (uint32_t e = 0; e < 4; ++e) {
    uint32_t entry = load_acquire(root->entries[e]);
    set_cached(e, entry == 0 ? nullptr : resolve(entry));
  }
  // The writer adds a block's offset levels before it publishes a count inside the block, so
  // a count that the levels cannot address was never written by it.
  uint32_t count = load_acquire(root->count);
  // With 64-element blocks a count of 256 ends in block 3 and needs level 0 alone; 257 reaches
  // block 4 and passes only if level 1 is linked.
  if (count > 0 && ((count - 1) >> block_shift_) >= update_offsets()) {
    root_ = nullptr;
    return ACE_ERROR("count <= addressable elements", -1, -1);
  }
  return 0;
}

uint32_t AceFileMapArrayBase::update_offsets() {
  if (!root_) return 0;
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  uint32_t n = levels_.load(std::memory_order_relaxed);
  // Bounded by the level count, and every link must lead to a signed block inside the memory.
  while (n < kMaxLevels) {
    // The acquire pairs with the release in expand_offset: a link to a new level becomes visible
    // only after that level was zeroed and signed.
    uint32_t next = load_acquire(offset_blocks_[n - 1][0]);
    if (next == 0 || next == kNone) break;
    auto* block = static_cast<uint32_t*>(memory_->address_of(next, level_bytes(n), 4));
    if (!block || load_acquire(block[1]) != ofblk()) break;
    offset_blocks_[n] = block;
    ++n;
    levels_.store(n, std::memory_order_release);
  }
  return addressable(n);
}

char* AceFileMapArrayBase::update_offset(uint32_t b, bool allocate) {
  if (!root_) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  uint32_t level = level_of(b);
  if (level >= levels_.load(std::memory_order_relaxed)) return nullptr;
  uint32_t& entry = offset_blocks_[level][2 + entry_of(b, level)];
  uint32_t offset = load_acquire(entry);
  char* block;
  if (offset != 0) {
    // A failed, out-of-bounds or misaligned entry resolves to null: its positions read as the
    // fill value.
    block = resolve(offset);
  } else if (!allocate) {
    // The entry stays 0, so a later read looks again and finds a block made in the meantime.
    return nullptr;
  } else {
    offset = memory_->alloc_bytes(block_bytes_, element_align_);
    block = static_cast<char*>(memory_->address_of(offset, block_bytes_, element_align_));
    if (block) std::memcpy(block, fill_, block_bytes_);
    // The fill value is copied in before the offset is released, so a reader that follows the
    // entry finds initialised elements. After kNone is stored, later calls do not try this block
    // again.
    store_release(entry, block ? offset : kNone);
  }
  set_cached(b, block);
  return block;
}

char* AceFileMapArrayBase::expand_offset(uint32_t b, bool allocate) {
  if (!root_) return nullptr;
  uint32_t level = level_of(b);
  if (level >= kMaxLevels) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  // Picks up levels already linked in the memory before adding any. From level 0 alone, b = 12
  // then adds level 1 (40 bytes) and level 2 (72 bytes) and lands in entry 0 of level 2.
  if (level >= levels_.load(std::memory_order_relaxed)) update_offsets();
  for (uint32_t l = levels_.load(std::memory_order_relaxed); l <= level; ++l) {
    uint32_t& link = offset_blocks_[l - 1][0];
    // A link that update_offsets could not follow is a failed (or broken) level: nothing to
    // build on.
    if (load_acquire(link) != 0) return nullptr;
    uint64_t bytes = level_bytes(l);
    uint32_t offset = memory_->alloc_bytes(bytes, 4);
    auto* block = static_cast<uint32_t*>(memory_->address_of(offset, bytes, 4));
    if (!block) {
      store_release(link, kNone);
      return nullptr;
    }
    std::memset(block, 0, bytes);
    block[1] = ofblk();
    store_release(link, offset);
    offset_blocks_[l] = block;
    levels_.store(l + 1, std::memory_order_release);
  }
  return update_offset(b, allocate);
}

char* AceFileMapArrayBase::resolve(uint32_t entry) {
  if (entry == kNone) return nullptr;
  auto* block = static_cast<char*>(memory_->address_of(entry, block_bytes_, element_align_));
  if (!block) return ACE_ERROR("address_of(entry, block bytes, alignment)", -1, nullptr);
  return block;
}

char* AceFileMapArrayBase::block_for_write(uint32_t b) {
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  char* block;
  if (b < update_offsets())
    block = update_offset(b, true);
  else
    block = expand_offset(b, true);
  if (!block) return ACE_ERROR("block_for_write(i >> block_shift)", -1, nullptr);
  return block;
}

// Never allocates, so reading does not use up shared memory. Null means the block is absent or
// failed, and the callers here then substitute `fill_`.
char* AceFileMapArrayBase::block_for_read(uint32_t b) {
  if (char* block = cached(b)) return block;
  std::lock_guard<std::recursive_mutex> hold(resolving_);
  if (level_of(b) >= levels_.load(std::memory_order_relaxed)) update_offsets();
  return update_offset(b, false);
}

// Raises the count to i + 1 and never lowers it: after index 9, publishing index 4 leaves it at
// 10. When the swap finds another value, the loop goes on from that value and stops once it
// exceeds i.
void AceFileMapArrayBase::publish(uint32_t i) {
  uint32_t seen = load_acquire(root_->count);
  while (seen <= i) {
    uint32_t found = ace_compare_and_swap(&root_->count, i + 1, seen);
    if (found == seen) break;
    seen = found;
  }
}

// Copies block by block: with 64-element blocks, start 60 and n 10 put 4 elements in block 0 and 6
// in block 1. The count is raised only after the last piece, so a failure midway returns false and
// leaves it as it was.
bool AceFileMapArrayBase::write_run(uint32_t start, const void* values, uint32_t n) {
  if (n == 0) return true;
  if (static_cast<uint64_t>(start) + n > kNone) return ACE_ERROR("start + n < 2^32 - 1", -1, 0);
  const auto* in = static_cast<const char*>(values);
  uint32_t at = start, left = n;
  while (left > 0) {
    uint32_t position = at & block_mask_;
    uint32_t m = static_cast<uint32_t>(
        std::min<uint64_t>(left, static_cast<uint64_t>(block_mask_) + 1 - position));
    char* block = cached(at >> block_shift_);
    if (!block && !(block = block_for_write(at >> block_shift_))) return false;
    std::memcpy(block + static_cast<uint64_t>(position) * element_size_, in,
                static_cast<uint64_t>(m) * element_size_);
    in += static_cast<uint64_t>(m) * element_size_;
    at += m;
    left -= m;
  }
  publish(start + n - 1);
  return true;
}

// Returns how many elements were copied, which can be fewer than asked: with a count of 70, start
// 60 and n 20 give 10. Subtracting from the count also avoids overflow in start + n.
uint32_t AceFileMapArrayBase::copy_out(uint32_t start, uint32_t n, void* destination) {
  uint32_t available = count();
  if (start >= available) return 0;
  // Positions at or past the count may be half written: never copied.
  n = std::min(n, available - start);
  auto* out = static_cast<char*>(destination);
  uint32_t total = 0;
  while (n > 0) {
    uint32_t position = start & block_mask_;
    uint32_t m = static_cast<uint32_t>(
        std::min<uint64_t>(n, static_cast<uint64_t>(block_mask_) + 1 - position));
    const char* block = block_for_read(start >> block_shift_);
    if (!block) block = fill_;
    std::memcpy(out, block + static_cast<uint64_t>(position) * element_size_,
                static_cast<uint64_t>(m) * element_size_);
    out += static_cast<uint64_t>(m) * element_size_;
    start += m;
    n -= m;
    total += m;
  }
  return total;
}

// Gives direct access only to a run below the count and within one block: with 64 elements per
// block, start 60 allows n up to 4. The pointer may lead into the shared `fill_`, so callers must
// not write through it, and a block created later does not show there.
const char* AceFileMapArrayBase::range(uint32_t start, uint32_t n) {
  if (n == 0) return nullptr;
  uint64_t last = static_cast<uint64_t>(start) + n - 1;
  if (last >= count() || (start >> block_shift_) != (last >> block_shift_)) return nullptr;
  const char* block = block_for_read(start >> block_shift_);
  if (!block) block = fill_;
  return block + static_cast<uint64_t>(start & block_mask_) * element_size_;
}
