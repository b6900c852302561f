#pragma once
// Parallel record entry of the base build. The calling thread reads the records in blocks of
// 10,000 and splits each into its field values; worker threads enter the values field by
// field. Every field receives its records in ascending id order and from one thread at a
// time: a field's chunk of the newer block is handed out only after its chunk of the older
// block is done. Two blocks are held, so reading overlaps with entering.
//
//   EnterChunkProvider provider(iterator, num_fields, ignore_mask, reporter);
//   long long next_id = provider.enter_records(fields, entry, writers, threads, reporter);
//
// Locking: the state, the order of the two sets, their masks and ready flags live under one
// `VeskVipLock`; taking a chunk uses the ordinary path, finishing a chunk and exchanging the
// sets the priority path, and a fruitless take hands the lock to the priority path so the
// other takers wait instead of spinning. The calling thread refills only the older set, after
// the refill semaphore says that set was completely entered.
//
// Failure: a line with the wrong number of fields or a failing `enter` (or an exception on a
// worker) sets the error flag and the finished state under the lock, wakes the calling thread
// and every worker; `enter_records` joins them all and returns -1.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bulk.h"
#include "support/vesk/vesk_vip_lock.h"

class AceReporter;
class DastBaseEntryStats;
class DastBaseField;
class FieldWriter;
class RecordIterator;

// Nothing throws but allocation; failures come back by value.
class EnterChunkProvider {
 public:
  static constexpr int kCapacity = 10000;
  static constexpr int64_t kChunkBytes = 10000000;
  enum State : int { kRunning = 0, kInputEnded = 1, kFinished = 2 };

  class ChunkSet;
  // One field's values of one block.
  struct Chunk {
    int field = 0;
    std::vector<const char*> values;
    int count = 0;
    uint32_t first_id = 1;
    ChunkSet* set = nullptr;
  };

  class ChunkSet {
   public:
    ChunkSet(int num_fields, int capacity, uint64_t active);
    ~ChunkSet();
    ChunkSet(const ChunkSet&) = delete;
    ChunkSet& operator=(const ChunkSet&) = delete;
    // Reads up to `capacity` records from `iter` with ids from `*next_id` (advanced): 1 while
    // the input continues, 0 when it ended, -1 after the warning for a line with the wrong
    // number of fields.
    [[nodiscard]] int refill(RecordIterator* iter, uint32_t* next_id, AceReporter* rep);

    AceContainer storage;
    AceAttach oversize;  // lines longer than a container chunk
    int count = 0;
    int capacity;
    bool ready = false;
    int num_fields;
    std::vector<Chunk> chunks;
    uint64_t active, pending = 0, done = 0;
  };

  // Creates both sets and reads the first two blocks (a bad line there fails the entry).
  EnterChunkProvider(RecordIterator* iter, int num_fields, uint64_t ignore, AceReporter* rep);
  ~EnterChunkProvider();
  EnterChunkProvider(const EnterChunkProvider&) = delete;
  EnterChunkProvider& operator=(const EnterChunkProvider&) = delete;

  // Enters everything: the next record id after the last record read, -1 on failure (the
  // failing field and id reported).
  long long enter_records(DastBaseField* const* fields, DastBaseEntryStats* entry,
                          FieldWriter* writers, int worker_threads, AceReporter* rep);
  // A chunk to enter, or null (none now, or finished).
  [[nodiscard]] Chunk* get_next_chunk();
  // The worker threads for `num_fields` fields: min(num_fields / 3 + 1, threads).
  static int entry_threads(int num_fields, int threads);
  int state() const { return state_.load(); }
  bool failed() const { return failed_.load(); }
  // Threads the last `enter_records` started.
  int threads_started() const { return started_; }

 private:
  void release_refill();
  void acquire_refill();
  // Marks the chunk entered (priority path).
  void finish_chunk(Chunk* chunk);
  // Error flag and finished state, everyone woken. Keeps the first failure's text.
  void fail(const std::string& why);
  void worker(DastBaseField* const* fields, DastBaseEntryStats* entry, FieldWriter* writers);

  RecordIterator* iter_;
  int num_fields_;
  uint64_t active_ = 0;
  uint32_t next_id_ = 1;
  std::unique_ptr<ChunkSet> older_, newer_;
  VeskVipLock lock_;
  std::atomic<int> state_{kRunning};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> refill_{0};
  std::string failure_;  // under lock_
  AceReporter* rep_;
  int started_ = 0;
};
