#pragma once
// Bounded sets: string keys with unsigned 64-bit counters to which updates add, held in a
// memory budget. When the keys in memory reach the budget they are written, sorted, to a
// numbered run file ("<base>.<n>.bset") and memory starts afresh; a reader merges the run files
// and the keys still in memory into one ascending sequence of distinct keys with summed
// counters. `MultiBoundedSet` joins the sets of several workers so that they read as one.
//
// Run file lines are "<counter as signed decimal>\t<key>\n" in strcmp order of the keys; a
// backslash, LF or CR in a key is written as "\\", "\n" or "\r", so any key survives a run.
// The empty key is a member of every set (the big tree always holds it).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_str_ids.h"

class AceSetReader;

class AceBSInterface {
 public:
  virtual ~AceBSInterface() = default;
  // Adds `value` to the counter of `key` (modulo 2^64); 0, or -1 when a flush failed.
  [[nodiscard]] virtual int update(const char* key, unsigned long long value) = 0;
  // A hint that `key` is updated soon; nothing changes.
  virtual void prefetch(const char* key) const {}
  virtual long long estimate_heap(long long* memory) = 0;
  // Entries written by all flushes plus entries in memory (a key flushed twice counts twice).
  virtual long long estimated_size() = 0;
  // Distinct keys.
  virtual long long exact_size() = 0;
  // A new reader over everything written and in memory; the caller deletes it.
  [[nodiscard]] virtual AceSetReader* create_reader() = 0;
  [[nodiscard]] virtual int flush() = 0;
  virtual long long get_current_memory() = 0;
  virtual long long get_dumped_mem() = 0;
};

class AceBoundedSet : public AceBSInterface {
 public:
  static constexpr long long kMinBound = 0x100000;

  // `bound` is raised to at least 1 MiB. When the folder of `base` is writable by everyone
  // (a shared temporary folder), run files go into a private folder made beside it at the
  // first flush.
  AceBoundedSet(const char* base, long long bound);
  // Deletes the run files (and the private folder).
  ~AceBoundedSet() override;
  AceBoundedSet(const AceBoundedSet&) = delete;
  AceBoundedSet& operator=(const AceBoundedSet&) = delete;

  [[nodiscard]] int update(const char* key, unsigned long long value) override;
  // Fetches the front's slot of `key` into the cache.
  void prefetch(const char* key) const override {
    if (key) front_.prefetch(key, std::strlen(key));
  }
  // Writes the keys in memory to the next run file: 0 (also for nothing to write), or -1 when
  // the file cannot be created or written, with nothing lost.
  [[nodiscard]] int flush() override;
  AceSetReader* create_reader() override;
  long long estimated_size() override;
  long long exact_size() override;
  // Stores the memory measure plus the dumped memory through `memory`; the estimated size.
  long long estimate_heap(long long* memory) override;
  long long get_current_memory() override { return tree_->memory; }
  long long get_dumped_mem() override { return dumped_memory_; }
  // Deletes every run file and empties memory; the dumped memory and flushed entries stay.
  int remove();
  // Deletes the run files numbered from..to-1; how many were there.
  int remove_files(int from, int to);

  const char* get_base() const { return base_; }
  // The prefix the run files are named from (the base, or the base inside the private folder).
  const char* get_run_base() const { return run_base_ ? run_base_ : base_; }
  int get_runs() const { return runs_; }
  long long get_bound() const { return bound_; }
  long long get_flushed_entries() const { return flushed_entries_; }
  // The keys in memory with their counters up to date.
  AceBigTree<unsigned long long>* get_tree() {
    settle();
    return tree_.get();
  }
  // The file name of run `run`, in the set's arena.
  char* run_file_name(int run);

 private:
  // Keys the front remembers at most: beyond them updates go to the tree alone.
  static constexpr size_t kFrontKeys = size_t{1} << 16;

  [[nodiscard]] int prepare_run_folder();
  // Adds the counts the front holds back to the tree.
  void settle();
  // Forgets the front, once the tree is emptied.
  void clear_front();

  AceAttach arena_;
  std::unique_ptr<AceBigTree<unsigned long long>> tree_;
  // The front of the tree: keys it already holds, each with the count added since it was last
  // settled. A repeated key costs one hash look-up instead of a walk of the tree's nodes with a
  // comparison per step. Keys enter the tree in the same order as without the front, so its
  // shape, memory and flushes are the same.
  AceStrIds front_;
  std::vector<const char*> front_keys_;
  std::vector<unsigned long long> front_counts_;
  AceAttach front_arena_;
  char* base_ = nullptr;
  char* run_base_ = nullptr;
  char* private_dir_ = nullptr;
  bool folder_checked_ = false;
  long long bound_;
  int runs_ = 0;
  long long dumped_memory_ = 0;
  long long flushed_entries_ = 0;
};

// Bounded sets joined after their workers finished: updates go to the first member, reading
// merges all. Owns its members (and the array, made with new[]).
class MultiBoundedSet : public AceBSInterface {
 public:
  MultiBoundedSet() = default;
  ~MultiBoundedSet() override;
  MultiBoundedSet(const MultiBoundedSet&) = delete;
  MultiBoundedSet& operator=(const MultiBoundedSet&) = delete;

  [[nodiscard]] int update(const char* key, unsigned long long value) override;
  [[nodiscard]] int flush() override;
  long long estimated_size() override;
  // Adds every member's dumped memory to `*memory`; the sum of the estimated sizes.
  long long estimate_heap(long long* memory) override;
  long long exact_size() override;
  AceSetReader* create_reader() override;
  long long get_current_memory() override;
  long long get_dumped_mem() override;

  int n = 0;
  AceBSInterface** members = nullptr;
};

// Merges sorted streams of (key, counter) into distinct keys with summed counters.
// Throws AceException: add_file for a missing run file; reading fails by value.
class AceSetReader : public AceReader {
 public:
  struct Stream {
    ~Stream();
    // Moves to the next entry: 0, or -1 when exhausted (the key becomes null).
    [[nodiscard]] int next();
    // strcmp order; a null key after every key; ties by stream number, lower first.
    static int cmp(Stream* a, Stream* b);

    AceInput* input = nullptr;                                         // a run file
    std::vector<std::pair<AceBigSet<unsigned long long>*, int>> path;  // the in-memory cursor
    const char* key = nullptr;
    long long counter = 0;
    int number = 0;
  };

  explicit AceSetReader(int capacity);
  ~AceSetReader() override;
  AceSetReader(const AceSetReader&) = delete;
  AceSetReader& operator=(const AceSetReader&) = delete;

  // The next distinct key with its summed counter through `value`; null at the end. The key
  // lives until the next call.
  [[nodiscard]] const char* get_next(unsigned long long* value);
  // 1 with the key and its summed counter (in the line-number slot), 0 at the end.
  [[nodiscard]] long long read_line(const char** key, long long* value) override;

 protected:
  // A stream over a run file (throws AceException "File not found" when it is missing).
  void add_file(const char* path, int number);
  // A stream over the leaves of `tree`, ascending.
  void add_tree(AceBigTree<unsigned long long>* tree, int number);

 private:
  void add(Stream* stream);

  AceAttach arena_;
  DynHeap<Stream*> heap_;
  std::vector<Stream*> streams_;
};

class BoundedSetReader : public AceSetReader {
 public:
  // Streams for the run files "<base>.0.bset" .. "<base>.<runs-1>.bset" and, when `tree` is
  // given, for the keys in memory (stream -1, first among equal keys).
  BoundedSetReader(const char* base, int runs, AceBigTree<unsigned long long>* tree);
};

class MultiBoundedSetReader : public AceSetReader {
 public:
  MultiBoundedSetReader(int n, AceBSInterface** members);
};
