/*
 * Appends NUL-terminated texts to plain files, names each by its byte offset, and keeps files open
 * for reading them back. Both caches hold a tree from path to open file and a current entry, so
 * repeated work on one path needs no new open. The writer goes from `put_string` through `open` to
 * the stream and formats the reference in a buffer it reuses. The reader opens on demand in
 * `get_stream` and closes files that have gone unused once too many are open.
 */
#include "kernel/dime/fulltext/dime_fulltext_docs.h"

#include <cinttypes>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

// ---------------------------------------------------------------------------------------------
// WriteFileCache

WriteFileCache::~WriteFileCache() {
  close();
  if (reference_) ace_delete(reference_);
}

// The old content is not carried over, since `put_string` formats a new reference right after. The
// path "docs.bin" has 8 bytes and so asks for 42.
void WriteFileCache::grow_reference(int64_t length) {
  // The path, '#', 13 digits (more for offsets past 10^13), the NUL: 34 bytes cover the rest.
  int64_t need = length + 34;
  if (need <= reference_size_) return;
  char* bigger = static_cast<char*>(ace_alloc(static_cast<unsigned long>(need)));
  if (reference_) ace_delete(reference_);
  reference_ = bigger;
  reference_size_ = need;
}

int WriteFileCache::open(const char* path) {
  if (!path) throw AceException("WriteFileCache::open", "Unable to open file for writing '%s'", "");
  // A failed open leaves no current file, so a later call without a name cannot write into
  // the file of another name.
  current_ = nullptr;
  current_name_ = nullptr;
  auto* node = names_.insert(path);
  if (!node)
    throw AceException("WriteFileCache::open", "Unable to open file for writing '%s'", path);
  // A null value means a new path or one whose last open failed. A path already open keeps its
  // stream, so its earlier texts survive.
  if (!node->value) {
    FILE* file = std::fopen(path, "wb+");
    if (!file)
      throw AceException("WriteFileCache::open", "Unable to open file for writing '%s'", path);
    node->value = file;
    grow_reference(static_cast<int64_t>(std::strlen(path)));
  }
  current_ = node->value;
  current_name_ = node->key;
  return 0;
}

const char* WriteFileCache::put_string(const char* path, const char* text, int with_path) {
  if (path && (!current_name_ || std::strcmp(path, current_name_) != 0)) open(path);
  if (!current_) throw AceException("WriteFileCache::put_string", "No file to write the text to");
  if (std::fseek(current_, 0, SEEK_END) != 0)
    throw AceException("WriteFileCache::put_string", "Cannot seek in file '%s'", current_name_);
  long long offset = std::ftell(current_);
  if (offset < 0)
    throw AceException("WriteFileCache::put_string", "Cannot seek in file '%s'", current_name_);
  size_t length = text ? std::strlen(text) : 0;
  // The flush lets another stream on the file see the text at once. A null text is stored as a
  // lone NUL. After "first text" at offset 0 the next text gets 0000000000011.
  if ((length && std::fwrite(text, 1, length, current_) != length) ||
      std::fputc('\0', current_) == EOF || std::fflush(current_) != 0)
    throw AceException("WriteFileCache::put_string", "Cannot write to file '%s'", current_name_);
  grow_reference(static_cast<int64_t>(std::strlen(current_name_)));
  if (with_path)
    std::snprintf(reference_, static_cast<size_t>(reference_size_), "%s#%013lld", current_name_,
                  offset);
  else
    std::snprintf(reference_, static_cast<size_t>(reference_size_), "%013lld", offset);
  return reference_;
}

int WriteFileCache::close() {
  int closed = 0;
  names_.for_each([&closed](const char*, FILE* file) {
    if (file) {
      std::fclose(file);
      ++closed;
    }
    return 1;
  });
  names_.clear();
  current_ = nullptr;
  current_name_ = nullptr;
  return closed;
}

// ---------------------------------------------------------------------------------------------
// ReadFileCache

ReadFileCache::~ReadFileCache() {
  names_.for_each([](const char*, FileHandle* handle) {
    close_handle(handle);
    delete handle;
    return 1;
  });
  names_.clear();
}

void ReadFileCache::close_handle(FileHandle* handle) {
  // The stream goes first, since it still uses the buffer given to `setvbuf`.
  if (handle->file) std::fclose(handle->file);
  handle->file = nullptr;
  if (handle->buffer) ace_delete(handle->buffer);
  handle->buffer = nullptr;
  handle->last_use = 0;
}

const ReadFileCache::FileHandle* ReadFileCache::find(const char* path) {
  return path ? names_.get(path) : nullptr;
}

FILE* ReadFileCache::get_stream(const char* path) {
  current_ = nullptr;
  if (!path) return nullptr;
  auto* node = names_.insert(path);
  if (!node) return nullptr;
  // The handle stays in the tree even when the open below fails, so `find` knows the path and a
  // later request tries again.
  if (!node->value) node->value = new FileHandle();
  FileHandle* handle = node->value;
  if (handle->file) {
    handle->last_use = use_counter_++;
  } else {
    FILE* file = std::fopen(path, "rb");
    if (file) {
      if (handle->size == 0 && std::fseek(file, 0, SEEK_END) == 0) {
        long long size = std::ftell(file);
        handle->size = size > 0 ? size : 0;
        std::fseek(file, 0, SEEK_SET);
      }
      handle->buffer = static_cast<char*>(ace_alloc(kStreamBuffer));
      std::setvbuf(file, handle->buffer, _IOFBF, kStreamBuffer);
      handle->file = file;
      ++open_files_;
      handle->last_use = use_counter_++;
    }
  }
  if (open_files_ > kMaxOpen) {
    // The handle just opened has the use number `use_counter_ - 1` and so stays. With the counter
    // at 601 the bound is 501: files last used at 500 or before close, which leaves at most 100
    // open.
    int64_t bound = use_counter_ - kRecentUses;
    int still_open = 0;
    names_.for_each([bound, &still_open](const char*, FileHandle* h) {
      if (h->file && h->last_use < bound) close_handle(h);
      if (h->file) ++still_open;
      return 1;
    });
    open_files_ = still_open;
  }
  current_ = handle;
  return handle->file;
}

void ReadFileCache::reset() {
  names_.for_each([](const char*, FileHandle* handle) {
    close_handle(handle);
    return 1;
  });
  use_counter_ = 0;
  open_files_ = 0;
  current_ = nullptr;
}
