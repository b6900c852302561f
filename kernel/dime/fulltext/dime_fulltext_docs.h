#pragma once
// Document files of the full-text index: plain files into which texts are appended one after
// another, each ended by a NUL byte and addressed by its byte offset. `WriteFileCache` writes
// them and hands out the references ("%013lld", or "path#%013lld"); `ReadFileCache` keeps the
// files open that the document reader fetches texts from while an index is built.
//
//   WriteFileCache writer;
//   std::string ref = writer.put_string("docs.bin", "first text", 1);  // "docs.bin#0000000000000"
//   writer.close();
//
// A text is any bytes but NUL; it ends at the first NUL after its start or at the end of the
// file. A reference with an offset above 0 is valid only when the byte before it is NUL.
//
// The writer opens a path it has not seen since its last `close` with "wb+", which empties an
// existing file: it is meant for trusted callers, and a face must not hand it paths from
// untrusted ones.

#include <cstdint>
#include <cstdio>

#include "kernel/ace/ace_avl.h"

// Throws AceException: `open` and `put_string`; the rest fails by value.
class WriteFileCache {
 public:
  WriteFileCache() = default;
  // Closes every file still open.
  ~WriteFileCache();
  WriteFileCache(const WriteFileCache&) = delete;
  WriteFileCache& operator=(const WriteFileCache&) = delete;

  // Makes `path` the current file, opening (and so emptying) it when it has no open file.
  // Throws AceException "Unable to open file for writing '%s'" when it cannot be opened; the
  // cache then has no current file. 0.
  int open(const char* path);
  // Appends `text` and its NUL to `path` (null: the current file) and returns the reference of
  // the text, valid until the next call. Throws AceException when there is no file to write
  // to, when `path` cannot be opened, or when the write fails.
  [[nodiscard]] const char* put_string(const char* path, const char* text, int with_path);
  // Closes every file and forgets the current one; the number of files closed. A path written
  // again afterwards starts empty.
  int close();

  // The path of the current file, null when none.
  [[nodiscard]] const char* current_name() const { return current_name_; }
  int open_files() const { return names_.count; }

 private:
  void grow_reference(int64_t length);

  StrAvlTree<FILE*> names_;  // path -> open file (null after a failed open)
  FILE* current_ = nullptr;
  const char* current_name_ = nullptr;  // the tree's copy of the current path
  char* reference_ = nullptr;
  int64_t reference_size_ = 0;
};

// Nothing throws but allocation; failures come back by value.
class ReadFileCache {
 public:
  // Above this many open files the files not used in the last kRecentUses requests close.
  static constexpr int kMaxOpen = 500;
  static constexpr int64_t kRecentUses = 100;
  static constexpr int kStreamBuffer = 409600;

  struct FileHandle {
    FILE* file = nullptr;  // null while closed
    int64_t last_use = 0;  // the use counter at the last request
    int64_t size = 0;      // bytes, measured at the first successful open
    char* buffer = nullptr;
  };

  ReadFileCache() = default;
  ~ReadFileCache();
  ReadFileCache(const ReadFileCache&) = delete;
  ReadFileCache& operator=(const ReadFileCache&) = delete;

  // An open stream of `path`, positioned anywhere, or null when it cannot be opened (a later
  // request tries again). The handle becomes current.
  [[nodiscard]] FILE* get_stream(const char* path);
  // Closes every file and clears the counters; names and sizes stay.
  void reset();

  // The handle of the last request; null before one.
  [[nodiscard]] const FileHandle* current() const { return current_; }
  int open_files() const { return open_files_; }
  int64_t use_counter() const { return use_counter_; }
  // The handle of `path` when it was ever requested; null otherwise.
  [[nodiscard]] const FileHandle* find(const char* path);

 private:
  static void close_handle(FileHandle* handle);

  StrAvlTree<FileHandle*> names_;
  int64_t use_counter_ = 0;
  int open_files_ = 0;
  FileHandle* current_ = nullptr;
};
