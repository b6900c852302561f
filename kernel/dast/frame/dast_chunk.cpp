#include "kernel/dast/frame/dast_chunk.h"

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

int ChunkProvider::provide(RecordChunk* chunk) {
  chunk->arena.release();
  chunk->lines.clear();
  chunk->count = 0;
  if (stopped_.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_.load(std::memory_order_relaxed)) return 0;
  chunk->first_line = total_;
  const int n = fill(chunk);
  chunk->count = n;
  total_ += static_cast<size_t>(n);
  return n;
}

FileChunkProvider::FileChunkProvider(std::unique_ptr<AceFile> file, AceReporter* reporter)
    : file_(std::move(file)), reporter_(reporter) {}

FileChunkProvider::~FileChunkProvider() {
  if (file_) file_->close();
}

int FileChunkProvider::fill(RecordChunk* chunk) {
  if (!file_) return 0;
  int n = 0;
  char* line = nullptr;
  while (n < chunk->capacity && file_->get_line(&line, &chunk->arena) >= 0) {
    chunk->lines.push_back(line);
    ++n;
  }
  if (n) AceReporter::of(reporter_)->pset(static_cast<long long>(total() + n), "Lines read");
  return n;
}
