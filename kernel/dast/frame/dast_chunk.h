#pragma once
// Blocks of input lines for the threads of a build pass. A provider hands out consecutive,
// disjoint chunks under its own mutex, so any number of threads may draw from one provider;
// each thread fills its own `RecordChunk`, whose arena holds the line copies until the next
// chunk. `stop` makes every later `provide` give 0, so that threads finish once one failed.
//
//   FileChunkProvider lines(std::move(file));
//   RecordChunk chunk;
//   while (lines.provide(&chunk) > 0)
//     for (int i = 0; i < chunk.count; ++i) use(chunk.first_line + i, chunk.lines[i]);

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/ace/ace_attach.h"

class AceFile;
class AceReporter;

struct RecordChunk {
  static constexpr int kDefaultCapacity = 100000;

  explicit RecordChunk(int capacity = kDefaultCapacity) : capacity(capacity > 0 ? capacity : 1) {}

  AceAttach arena;           // the line copies
  std::vector<char*> lines;  // `count` lines placed
  int capacity;
  int count = 0;
  size_t first_line = 0;  // running number (from 0) of the chunk's first line
};

class ChunkProvider {
 public:
  virtual ~ChunkProvider() = default;
  // Releases the chunk's lines and places the next ones: their number, 0 at the end or after
  // `stop`.
  int provide(RecordChunk* chunk);
  // No further chunks, for any thread.
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  // Lines handed out so far.
  size_t total() const { return total_; }

 protected:
  // Appends up to `chunk->capacity` lines into the chunk's arena; how many.
  virtual int fill(RecordChunk* chunk) = 0;

 private:
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  size_t total_ = 0;
};

// Lines of an open file, read one by one; the provider owns and closes the file.
class FileChunkProvider : public ChunkProvider {
 public:
  explicit FileChunkProvider(std::unique_ptr<AceFile> file, AceReporter* reporter = nullptr);
  ~FileChunkProvider() override;

 protected:
  int fill(RecordChunk* chunk) override;

 private:
  std::unique_ptr<AceFile> file_;
  AceReporter* reporter_;
};
