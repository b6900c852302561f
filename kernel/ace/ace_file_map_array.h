#pragma once
// Growable array of fixed-size elements in file-mapped shared memory. One writer appends or
// sets elements; readers in any process read while it grows, without locks: every element below
// the published count is complete, and a position never written reads as the fill value.
//
// Data never moves. Data block b holds elements b*B .. b*B+B-1 (B a power of two). The blocks'
// unit offsets sit in offset blocks whose sizes double: level L holds 4 * 2^L entries, for
// blocks 4*(2^L-1) .. 4*(2^(L+1)-1)-1; level 0 lives inline in the root item. An entry is 0
// (never allocated), 0xFFFFFFFF (allocation failed) or the block's offset.
//
// Publication order: the writer fills a new data block before storing its entry, zeroes and
// signs a new offset block before linking it, and stores an element before raising `count`
// (release); readers load `count` and links with acquire.
//
// Several threads of one process may read one array object at once (the writer's appends stay
// one thread's): the blocks this process has resolved sit in a table read without a lock, whose
// entries, address and length are atomic and which is never freed while the array lives; what
// resolves blocks or learns levels holds the object's own lock.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file_map_mem.h"

// The root item of an array; bytes 16-39 are the level-0 offset block.
struct FileMapArrayRoot : FileMapItem {
  static constexpr const char* kTag = "ARRAR";
  uint32_t count;       // published number of elements; only ever raised
  uint32_t type;        // magic number of the element tag
  uint32_t level_next;  // unit offset of the level-1 offset block; 0 while none
  uint32_t reserved;    // where the other offset blocks keep "OFBLK"
  uint32_t entries[4];  // data blocks 0 to 3
};
static_assert(sizeof(FileMapArrayRoot) == file_map_item_size("ARRAR"));

// The element tag written into the root's `type`. Struct element types name theirs in
// `T::kArrayTag`: Uuid "ARRUU", DastInstantBaseExt::JournalItem "ARRAJ", AceFileMapTreeNode
// "ARRAE", AceInstantSortTreeNode "ARRAQ", AceFileMapMultiInfo::Item "ARRAM",
// AceFileMapTrie::TrieNode "ARR1X", AceFileMapTrie::IdItem "ARRAY", AceFileMapTrie::SuffixItem
// "ARRAZ".
template <class T>
struct FileMapArrayTag {
  static constexpr const char* tag = T::kArrayTag;
};
template <>
struct FileMapArrayTag<unsigned int> {
  static constexpr const char* tag = "ARRAL";
};
template <>
struct FileMapArrayTag<int> {
  static constexpr const char* tag = "ARRAI";
};
template <>
struct FileMapArrayTag<double> {
  static constexpr const char* tag = "ARRAD";
};
template <>
struct FileMapArrayTag<long long> {
  static constexpr const char* tag = "ARRAH";
};
template <>
struct FileMapArrayTag<long> {  // int64_t: the same layout as long long
  static constexpr const char* tag = "ARRAH";
};
template <>
struct FileMapArrayTag<unsigned long long> {
  static constexpr const char* tag = "ARRAU";
};
template <>
struct FileMapArrayTag<unsigned long> {  // uint64_t
  static constexpr const char* tag = "ARRAU";
};
template <>
struct FileMapArrayTag<unsigned short> {
  static constexpr const char* tag = "ARRAS";
};
template <>
struct FileMapArrayTag<unsigned char> {
  static constexpr const char* tag = "ARRAT";
};
template <>
struct FileMapArrayTag<char> {
  static constexpr const char* tag = "ARRAC";
};

// What every element type shares: the root, the offset levels and the block cache, in bytes.
class AceFileMapArrayBase {
 public:
  static constexpr uint32_t kNone = AceFileMapMem::kNone;
  // Level 29 already addresses 2^32 - 4 blocks.
  static constexpr uint32_t kMaxLevels = 30;

  AceFileMapArrayBase(const AceFileMapArrayBase&) = delete;
  AceFileMapArrayBase& operator=(const AceFileMapArrayBase&) = delete;

  // Creates the root item behind the memory's current item: 0, or -1 when the memory is
  // exhausted.
  [[nodiscard]] int create();
  // Attaches the next item of the chain as this array's root: 0, or -1 with a warning.
  [[nodiscard]] int load();

  // Learns every offset block that any process linked; the number of data blocks the known
  // levels address.
  uint32_t update_offsets();
  // The address of data block b, whose level must be known; allocated (filled with the fill
  // value) when absent and `allocate` is set. Null when absent or its allocation failed.
  [[nodiscard]] char* update_offset(uint32_t b, bool allocate);
  // Adds offset blocks until b's level exists, then does what update_offset does.
  [[nodiscard]] char* expand_offset(uint32_t b, bool allocate);

  // The published number of elements; 0 before create or load.
  uint32_t count() const {
    return root_ ? std::atomic_ref<uint32_t>(root_->count).load(std::memory_order_acquire) : 0;
  }
  FileMapArrayRoot* root() const { return root_; }
  uint32_t block_size() const { return block_mask_ + 1; }
  uint32_t block_shift() const { return block_shift_; }
  uint32_t known_levels() const { return root_ ? levels_.load(std::memory_order_acquire) : 0; }

 protected:
  AceFileMapArrayBase(AceFileMapMem* memory, uint32_t block_size, uint32_t element_size,
                      uint32_t element_align, const char* tag);
  ~AceFileMapArrayBase() = default;

  // The block for a write at element index i: cached, resolved or allocated; null (with an
  // error line) when there is no room.
  [[nodiscard]] char* block_for_write(uint32_t b);
  // The block of b for a read; null when it was never allocated or failed.
  [[nodiscard]] char* block_for_read(uint32_t b);
  // Raises `count` to at least i + 1.
  void publish(uint32_t i);
  // Stores n elements from `values` at [start, start + n), block by block, then raises the
  // count once; false (with an error line) when a block cannot be had.
  [[nodiscard]] bool write_run(uint32_t start, const void* values, uint32_t n);
  // Copies elements [start, start + n) clipped to the count; how many.
  uint32_t copy_out(uint32_t start, uint32_t n, void* destination);
  // Elements [start, start + n) in one block below the count, else null.
  [[nodiscard]] const char* range(uint32_t start, uint32_t n);

  // The address of the data block at unit offset `entry`: null for a failed entry and, with an
  // error line, for one out of bounds or not aligned for the element type.
  [[nodiscard]] char* resolve(uint32_t entry);
  // Error line for a write before create or load; kNone.
  uint32_t unbound() const;

  [[nodiscard]] char* cached(uint32_t b) const {
    // The length first: a table loaded after it is that length's or a longer later one.
    if (b >= cached_count_.load(std::memory_order_acquire)) return nullptr;
    return cached_table_.load(std::memory_order_acquire)[b].load(std::memory_order_acquire);
  }
  // Enters block b in the table, growing it; under `resolving_`.
  void set_cached(uint32_t b, char* block);

  AceFileMapMem* memory_;
  // By level: [0] next, [1] signature, [2..] entries; `levels_` of them known. Under
  // `resolving_`.
  uint32_t* offset_blocks_[kMaxLevels] = {};
  std::atomic<uint32_t> levels_{1};
  // By block number; null = not resolved or failed. Every table made stays until the end.
  std::atomic<std::atomic<char*>*> cached_table_{nullptr};
  std::atomic<uint32_t> cached_count_{0};
  std::vector<std::unique_ptr<std::atomic<char*>[]>> cached_tables_;
  uint32_t cached_capacity_ = 0;
  std::recursive_mutex resolving_;
  uint32_t block_shift_ = 0;
  uint32_t block_mask_ = 0;
  AceAttach arena_;
  char* fill_ = nullptr;  // B elements of the fill value, process-local
  FileMapArrayRoot* root_ = nullptr;
  uint64_t block_bytes_ = 0;
  uint32_t element_size_ = 0;
  uint8_t element_align_ = 0;
  uint32_t type_ = 0;
};

template <class T>
class AceFileMapArray : public AceFileMapArrayBase {
  static_assert(std::is_trivially_copyable_v<T>, "shared arrays hold plain data");
  static_assert(alignof(T) <= 8, "the memory aligns to at most 8 bytes");

 public:
  // Touches no shared memory. A block size that is no power of two acts as the one below it.
  AceFileMapArray(AceFileMapMem* memory, uint32_t block_size, T fill_value)
      : AceFileMapArrayBase(memory, block_size, sizeof(T), alignof(T), FileMapArrayTag<T>::tag) {
    T* fill = reinterpret_cast<T*>(fill_);
    fill[0] = fill_value;
    // Doubling copies: log2(B) memcpy calls instead of B stores.
    for (uint64_t have = 1, b = block_size_all(); have < b;) {
      uint64_t m = have < b - have ? have : b - have;
      std::memcpy(static_cast<void*>(fill + have), fill, m * sizeof(T));
      have += m;
    }
  }

  // The element at i; the fill value at or past the count and in blocks never allocated.
  T get(uint32_t i) {
    if (i >= count()) return fill_value();
    uint32_t b = i >> block_shift_;
    char* block = cached(b);
    if (!block && !(block = block_for_read(b))) return fill_value();
    return reinterpret_cast<const T*>(block)[i & block_mask_];
  }

  // The element at i in shared memory; null where get gives the fill value.
  [[nodiscard]] T* get_ref(uint32_t i) {
    if (i >= count()) return nullptr;
    uint32_t b = i >> block_shift_;
    char* block = cached(b);
    if (!block && !(block = block_for_read(b))) return nullptr;
    return reinterpret_cast<T*>(block) + (i & block_mask_);
  }

  // Copies up to n elements from `start` into `destination`, never past the published count;
  // how many it copied.
  uint32_t get(uint32_t start, uint32_t n, T* destination) {
    return copy_out(start, n, destination);
  }

  // n consecutive elements from `start` when they lie in one block below the count; null
  // otherwise (the bulk get then copies them).
  [[nodiscard]] const T* get(uint32_t start, uint32_t n) {
    return reinterpret_cast<const T*>(range(start, n));
  }

  // Writes `value` at index `count`, then publishes it; the new index, or kNone (with an error
  // line) when there is no room.
  [[nodiscard]] uint32_t append(const T& value) {
    if (!root_) return unbound();
    uint32_t i = std::atomic_ref<uint32_t>(root_->count).load(std::memory_order_acquire);
    return store(i, value) ? i : kNone;
  }
  [[nodiscard]] uint32_t append(const T* value) { return append(*value); }

  // Writes `value` at i and raises the count to at least i + 1: 0, or -1 when there is no room.
  [[nodiscard]] int set(uint32_t i, const T& value) {
    if (!root_) {
      unbound();
      return -1;
    }
    return store(i, value) ? 0 : -1;
  }

  // Writes values[0..n) at [start, start + n), then raises the count to at least start + n
  // with one publication: 0, or -1 when there is no room (nothing is published then).
  [[nodiscard]] int set(uint32_t start, const T* values, uint32_t n) {
    if (!root_) {
      unbound();
      return -1;
    }
    return write_run(start, values, n) ? 0 : -1;
  }

  T fill_value() const { return reinterpret_cast<const T*>(fill_)[0]; }

 private:
  uint64_t block_size_all() const { return static_cast<uint64_t>(block_mask_) + 1; }

  [[nodiscard]] bool store(uint32_t i, const T& value) {
    if (i == kNone) return ACE_ERROR("i != kNone", -1, 0) != 0;  // the failure value, no index
    char* block = cached(i >> block_shift_);
    if (!block && !(block = block_for_write(i >> block_shift_))) return false;
    reinterpret_cast<T*>(block)[i & block_mask_] = value;
    publish(i);
    return true;
  }
};
