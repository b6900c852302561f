#pragma once
// Inputs of the base build: record iterators over build data files (one record per line,
// TAB-separated values in field order, no header line) or over a presorted order, the chunk
// provider that feeds the statistics threads from an iterator, and the sort-level names. The
// build itself is `DastBase::make` / `make_sorted` (dast_base_build.cpp):
//
//   base->make("data.txt", "FULL", nullptr, "out/base", nullptr, reporter);   // presorted
//   const char* files[] = {"part1.txt", "part2.txt"};
//   base->make_sorted(files, 2, "out/base", nullptr, reporter);             // as given
//   base->dump("out/base.bin", reporter);  base->make_all_access(reporter);

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_chunk.h"

class AceFile;
class AceReporter;
class SortHead;
class SortRecord;

// Records one by one. `get_next` copies the line into `arena` (released by the caller).
// Nothing throws but allocation; failures come back by value.
class RecordIterator {
 public:
  virtual ~RecordIterator() = default;
  // The next record's line, or null at the end.
  [[nodiscard]] virtual char* get_next(AceAttach* arena) = 0;
  // 1, or -1 (reported) when the input cannot start again.
  [[nodiscard]] virtual int rewind() = 0;
  virtual int estimate_records() = 0;
  // True once `poll_stop` saw the reporter ask to stop: the input ended early, and the pass
  // that read it must fail rather than build from part of it.
  bool stopped() const { return stopped_; }

 protected:
  // Every 256th call asks `reporter` whether to stop; true from then on.
  bool poll_stop(AceReporter* reporter);

 private:
  unsigned polls_ = 0;
  bool stopped_ = false;
};

// The lines of several files, one file after the other.
// Nothing throws but allocation; failures come back by value.
class MultiFileRecordIterator : public RecordIterator {
 public:
  MultiFileRecordIterator() = default;
  ~MultiFileRecordIterator() override;
  // Opens every file: 0, or -1 (reported) when one cannot be opened.
  [[nodiscard]] int open(const char* const* paths, int n, AceReporter* reporter);
  [[nodiscard]] char* get_next(AceAttach* arena) override;
  [[nodiscard]] int rewind() override;
  // The sum of the files' sizes in bytes divided by 1000.
  int estimate_records() override { return estimate_; }

 private:
  std::vector<std::unique_ptr<AceFile>> files_;
  AceReporter* reporter_ = nullptr;
  size_t current_ = 0;
  int estimate_ = 0;
};

// The lines of a source file held in memory (or mapped), in the order of a sorted `SortHead`.
// Nothing throws but allocation; failures come back by value.
class SortHeadIterator : public RecordIterator {
 public:
  // None is owned; all outlive the iterator. `reporter` is asked whether to stop.
  SortHeadIterator(AceFile* source, const SortHead* head, long long records,
                   AceReporter* reporter = nullptr);
  [[nodiscard]] char* get_next(AceAttach* arena) override;
  [[nodiscard]] int rewind() override;
  int estimate_records() override { return static_cast<int>(records_); }
  // A line given once after the last record (unset by the build).
  void set_final_line(const char* line) { final_ = line; }

 private:
  AceFile* source_;
  AceReporter* reporter_;
  const SortHead* head_;
  const SortRecord* current_ = nullptr;
  long long records_;
  const char* final_ = nullptr;
  bool final_given_ = false;
};

// Chunks of an iterator's records for the statistics threads.
class IterChunkProvider : public ChunkProvider {
 public:
  IterChunkProvider(RecordIterator* iterator, AceReporter* reporter)
      : iterator_(iterator), reporter_(reporter) {}

 protected:
  int fill(RecordChunk* chunk) override;

 private:
  RecordIterator* iterator_;
  AceReporter* reporter_;
};

// "FULL" 100, "PARTIAL" 60 (any case), anything else 0.
int get_sort_level(const char* name);

// Files above `bytes` (-1: no limit, the default) are not held in memory by `load_orig_file`;
// the build maps them instead.
void set_orig_file_limit(int64_t bytes);

// Reads the whole file into a block of `arena` (size + 9 bytes, NUL behind the data) and
// switches `file` to reading from it. 0, or -1 (reported) when it cannot be opened or held.
[[nodiscard]] int load_orig_file(AceFile* file, const char* path, AceAttach* arena,
                                 AceReporter* reporter);
