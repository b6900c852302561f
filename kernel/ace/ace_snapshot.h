#pragma once
// Snapshots of instant update: every structure that grows in file-mapped shared memory writes
// the limits up to which readers may look (counts, root indexes, highest ids) as 32-bit words
// into one snapshot. The writer publishes it in the double-buffered "SNAPB" item; every process
// copies the published words and activates them in its structures, so all readers of a copy see
// the structures as they were at one moment.
//
//   AceSnapshotShare share;
//   share.create(&mem, &base);          // or share.load(&mem, &base) in another process
//   share.publish();                    // writer, after each update
//   Snapshot* s = share.copy();         // reader: one reference for the caller
//   share.activate(s); ...; share.release(); share.discard(s);

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kernel/ace/ace_file_map_mem.h"

// A word that means "no limit" wherever a structure stores a limit.
inline constexpr uint32_t kSnapshotNoLimit = 0xFFFFFFFFu;

// `num` words with the publication number they were copied from (0 when built locally). The
// reference count is atomic: copies are handed to sessions that may run on different threads.
class Snapshot {
 public:
  // `n` words, not initialised; one reference.
  explicit Snapshot(uint32_t n);
  // A copy of `words[0..n)` with `signature`; one reference.
  Snapshot(uint32_t n, uint32_t signature, const uint32_t* words);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The new count. Neither deletes: the holder that sees 0 from decr_ref_count discards.
  int32_t incr_ref_count();
  int32_t decr_ref_count();
  int32_t ref_count() const { return ref_count_.load(std::memory_order_acquire); }

  uint32_t num;
  uint32_t sign;
  uint32_t* items;  // from the size-class allocator

 private:
  std::atomic<int32_t> ref_count_{1};
};

// Cursor over a snapshot's words. No bounds checks: the structures' word counts keep it inside.
// A pointer takes two words, low half first; it means something only in the process that
// stored it.
class SnapshotIter {
 public:
  explicit SnapshotIter(Snapshot* snapshot) : cur_(snapshot->items) {}

  void append(uint32_t word) { *cur_++ = word; }
  uint32_t fetch() { return *cur_++; }
  uint32_t peek() const { return *cur_; }

  void append_pointer(const void* p) {
    uint64_t v = reinterpret_cast<uintptr_t>(p);
    cur_[0] = static_cast<uint32_t>(v);
    cur_[1] = static_cast<uint32_t>(v >> 32);
    cur_ += 2;
  }
  void* fetch_pointer() {
    void* p = peek_pointer();
    cur_ += 2;
    return p;
  }
  void* peek_pointer() const {
    uint64_t v = cur_[0] | (static_cast<uint64_t>(cur_[1]) << 32);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
  }
  // Overwrites the two words just behind the cursor: the pointer last appended or fetched.
  void replace_pointer(const void* p) {
    cur_ -= 2;
    append_pointer(p);
  }

  uint32_t* position() const { return cur_; }

 private:
  uint32_t* cur_;
};

// Implemented by every structure that instant update extends. A composite calls its parts in
// one fixed order in all five operations and returns the sum of their counts.
class AceSnapshotInterface {
 public:
  // The number of words this structure writes; fixed for its life.
  virtual uint32_t snapshot_len() const = 0;
  // Appends the current published limits; the number of words appended (= snapshot_len).
  virtual int create_snapshot(SnapshotIter* iter) const = 0;
  // Fetches the same words in the same order as this process's reading limits and drops
  // per-process caches computed under other limits; the number of words consumed. A null
  // cursor keeps the limits.
  virtual int activate_snapshot(SnapshotIter* iter) = 0;
  // Every limit back to "no limit": readers see everything published. 0.
  virtual int release_snapshot() = 0;
  // Consumes the words of a snapshot being discarded, without activating them, and deletes the
  // per-process objects its pointer words name; the number of words consumed.
  virtual int clean_snapshot(SnapshotIter* iter) = 0;
  virtual ~AceSnapshotInterface() = default;
};

// The "SNAPB" item: header, publication sequence number, then two buffers of n words each
// (buffer 0, then buffer 1). The published buffer is sequence % 2; the writer fills the other.
struct SnapshotSharedItem : FileMapItem {
  static constexpr const char* kTag = "SNAPB";
  // The largest n for which 12 + 8n bytes stay in 32 bits.
  static constexpr uint32_t kMaxWords = (0xFFFFFFFFu - 12) / 8;

  uint32_t* buffer(uint32_t k, uint32_t n) {
    return reinterpret_cast<uint32_t*>(this + 1) + static_cast<uint64_t>(k & 1) * n;
  }

  uint32_t sequence;  // 0 at creation, raised by one per publication
};
static_assert(sizeof(SnapshotSharedItem) == file_map_item_size("SNAPB"));

// This process's side of one base's "SNAPB" item: publication by the one writer, and the cache
// of the copy that the readers of this process share. The base is not owned.
class AceSnapshotShare {
 public:
  AceSnapshotShare() = default;
  // Drops the cache's reference; the copy is cleaned and deleted when that was the last one.
  ~AceSnapshotShare();
  AceSnapshotShare(const AceSnapshotShare&) = delete;
  AceSnapshotShare& operator=(const AceSnapshotShare&) = delete;

  // Creates the item behind the memory's current item, sized by base->snapshot_len(), and
  // publishes the first snapshot (sequence 1) unless `publish_now` is false (for a base whose
  // parts create their items behind this one and publish once they are all there). 0, or -1
  // when the memory is exhausted.
  [[nodiscard]] int create(AceFileMapMem* memory, AceSnapshotInterface* base,
                           bool publish_now = true);
  // Attaches the next item of the chain for `base`, which must have the creator's word count.
  // 0, or -1 with an error line.
  [[nodiscard]] int load(AceFileMapMem* memory, AceSnapshotInterface* base);

  // Takes a snapshot of the base and publishes it (one writer at a time). The new sequence
  // number, or kNone before create or load. A base that writes another number of words than it
  // declares gets an error line; what it wrote is published, unwritten words as "no limit".
  uint32_t publish();
  // Publishes `words` (n of them) as they are; the new sequence number.
  uint32_t publish_words(const uint32_t* words);

  // The published snapshot, with one reference for the caller: the cached copy while the
  // sequence number has not moved, else a new copy that replaces it. Null before create or
  // load. A copy is never torn: one that a publication overlapped is taken anew.
  [[nodiscard]] Snapshot* copy();
  // Drops the caller's reference; the last one cleans the copy through the base and deletes it.
  void discard(Snapshot* snapshot);

  // Activates `snapshot` in the base; the number of words consumed.
  int activate(Snapshot* snapshot);
  // The base's release_snapshot.
  int release();

  // The sequence number as published now; 0 before create or load.
  uint32_t sequence() const;
  uint32_t words() const { return n_; }
  SnapshotSharedItem* item() const { return item_; }

 private:
  void drop(Snapshot* snapshot);

  AceSnapshotInterface* base_ = nullptr;
  SnapshotSharedItem* item_ = nullptr;
  uint32_t n_ = 0;
  std::mutex cache_lock_;  // guards current_
  Snapshot* current_ = nullptr;
};
