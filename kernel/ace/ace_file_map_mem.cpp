#include "kernel/ace/ace_file_map_mem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

constexpr const char* kOpenFailed = "Couldn't open file handle for shared memory!";
constexpr const char* kSizeFailed = "Couldn't create or open the shared memory!";
constexpr const char* kMapFailed = "Couldn't create view of shared memory!";
constexpr const char* kHeaderRefused = "Incompatible shared memory header!";
constexpr const char* kBadFirstSize = "Invalid first chunk size of shared memory!";
constexpr const char* kNameError = "Name: '%s' / Error: %s";
constexpr uint64_t kOffsetLimit = 1ull << 32;

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return verbose;
}

// Whole units of `bytes`, without overflow for any length.
uint64_t units_of(uint64_t bytes, uint32_t shift) {
  return (bytes >> shift) + ((bytes & ((1u << shift) - 1)) != 0);
}

uint32_t meman() {
  return static_cast<uint32_t>(magic_number(FileMapMemMan::kTag));
}

[[noreturn]] void throw_errno(const char* cond, const char* path, int err) {
  char buffer[256];
  throw AceException(cond, kNameError, path, ace_strerror(err, buffer, sizeof(buffer)));
}

// Only the owner's regular files are used: another user's file could steer what every attached
// process trusts.
const char* refuse_file(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "Not a regular file";
  if (st.st_uid != geteuid()) return "File is owned by another user";
  return nullptr;
}

// Why `v` does not describe a memory with 2^first_log2 units in chunk 0; null when it does.
const char* refuse_version(FileMapVersion v, uint32_t first_log2, char* buffer, size_t size) {
  if (v.format() != FileMapVersion::kFormat)
    std::snprintf(buffer, size, "format number %u, expected %u", v.format(),
                  FileMapVersion::kFormat);
  else if (v.unit_shift() != AceFileMapMem::kUnitShift)
    std::snprintf(buffer, size, "unit shift %u, expected %u", v.unit_shift(),
                  AceFileMapMem::kUnitShift);
  else if (v.first_log2() != first_log2)
    std::snprintf(buffer, size, "first chunk of 2^%u units, expected 2^%u", v.first_log2(),
                  first_log2);
  else
    return nullptr;
  return buffer;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Looks at an existing chunk 0 before anything sizes it: an initialised header must match the
// caller's format and first chunk size, and its file must be whole. Growing or mapping a file of
// another layout would lose its data or read past the mapping.
void check_chunk0(const char* path, uint32_t first_log2, uint64_t bytes) {
  Fd file{::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return;
    throw_errno(kOpenFailed, path, errno);
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) throw_errno(kOpenFailed, path, errno);
  if (const char* why = refuse_file(st)) throw AceException(kOpenFailed, kNameError, path, why);
  FileMapMemMan head;
  if (st.st_size < static_cast<off_t>(16) ||
      ::pread(file.fd, &head, 16, 0) != static_cast<ssize_t>(16) || head.signature != meman())
    return;
  char buffer[128];
  if (const char* why = refuse_version(head.version, first_log2, buffer, sizeof(buffer)))
    throw AceException(kHeaderRefused, kNameError, path, why);
  if (static_cast<uint64_t>(st.st_size) < bytes) {
    std::snprintf(buffer, sizeof(buffer), "truncated to %lld of %llu bytes",
                  static_cast<long long>(st.st_size), static_cast<unsigned long long>(bytes));
    throw AceException(kHeaderRefused, kNameError, path, buffer);
  }
}

}  // namespace

void FileMapMemMan::init(FileMapVersion v) {
  std::atomic_ref<uint32_t> sign(signature);
  if (v.word == 0) {
    sign.store(static_cast<uint32_t>(magic_number("")), std::memory_order_release);
    return;
  }
  next = 0;
  version = v;
  std::atomic_ref<uint32_t>(free_offset).store(0, std::memory_order_relaxed);
  std::memset(reserved, 0, sizeof(reserved));
  sign.store(meman(), std::memory_order_release);
}

FileMapChunk::FileMapChunk(const char* path, uint32_t units, uint32_t shift) {
  int file = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) throw_errno(kOpenFailed, path, errno);
  struct stat st;
  if (fstat(file, &st) != 0) {
    int err = errno;
    ::close(file);
    throw_errno(kOpenFailed, path, err);
  }
  if (const char* why = refuse_file(st)) {
    ::close(file);
    throw AceException(kOpenFailed, kNameError, path, why);
  }
  uint64_t bytes = static_cast<uint64_t>(units) << shift;
  // Grown, never shrunk: another process may have the longer file mapped.
  if (static_cast<uint64_t>(st.st_size) < bytes &&
      ftruncate(file, static_cast<off_t>(bytes)) != 0) {
    int err = errno;
    ::close(file);
    throw_errno(kSizeFailed, path, err);
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (p == MAP_FAILED) {
    int err = errno;
    ::close(file);
    throw_errno(kMapFailed, path, err);
  }
  fd = file;
  unit_shift = shift;
  this->units = units;
  start = static_cast<char*>(p);
  if (verbose())
    AceReporter::use_default()->printf(
        "[IU_VERBOSE] Instant file mapped shared memory (%s) virtual start address %p with %u "
        "units\n",
        path, static_cast<void*>(start), units);
}

FileMapChunk::~FileMapChunk() {
  if (units) munmap(start, static_cast<size_t>(static_cast<uint64_t>(units) << unit_shift));
  if (fd >= 0) ::close(fd);
}

AceFileMapMem::AceFileMapMem(const char* base_name, uint32_t first_units) {
  if (!base_name) throw AceException(kOpenFailed, kNameError, "(null)", "No base name");
  if (first_units < kMinFirstUnits || (first_units & (first_units - 1)) != 0)
    throw AceException(kBadFirstSize,
                       "Name: '%s' / Error: %u units is not a power of two of at "
                       "least %u",
                       base_name, first_units, kMinFirstUnits);
  base_name_ = arena_.attach(base_name);
  first_units_ = first_units;
  first_log2_ = static_cast<uint8_t>(__builtin_ctz(first_units));
  try {
    {
      AceAttach local;
      check_chunk0(chunk_name(0, &local), first_log2_,
                   static_cast<uint64_t>(first_units) << unit_shift_);
    }
    expand_chunk(0);
    header_ = reinterpret_cast<FileMapMemMan*>(chunks_.data[0]->start);
    uint32_t sign = std::atomic_ref<uint32_t>(header_->signature).load(std::memory_order_acquire);
    if (sign == meman()) {
      // Checked again on the mapping: another process may have initialised it meanwhile.
      char buffer[128];
      if (const char* why = refuse_version(header_->version, first_log2_, buffer, sizeof(buffer))) {
        AceAttach local;
        throw AceException(kHeaderRefused, kNameError, chunk_name(0, &local), why);
      }
      first_log2_ = static_cast<uint8_t>(header_->version.first_log2());
      first_units_ = 1u << first_log2_;
      unit_shift_ = static_cast<uint8_t>(header_->version.unit_shift());
    } else {
      header_->init(FileMapVersion::of(FileMapVersion::kFormat, unit_shift_, first_log2_));
      alloc_bytes(sizeof(FileMapMemMan), 8);
      attached_ = 0;
    }
  } catch (...) {
    release_chunks();
    throw;
  }
}

AceFileMapMem::~AceFileMapMem() {
  release_chunks();
}

void AceFileMapMem::release_chunks() {
  for (uint32_t i = 0; i < chunks_.length; ++i) delete chunks_.data[i];
  chunks_.length = 0;
  header_ = nullptr;
}

char* AceFileMapMem::chunk_name(uint32_t k, AceAttach* arena) const {
  size_t size = std::strlen(base_name_) + 16;
  char* name = static_cast<char*>(arena->alloc(static_cast<int64_t>(size)));
  std::snprintf(name, size, "%s#%u.pls", base_name_, k);
  return name;
}

int AceFileMapMem::chunk_of(uint32_t offset) const {
  uint64_t v = static_cast<uint64_t>(offset) + first_units_;
  if (v >= kOffsetLimit) return -1;
  return 63 - __builtin_clzll(v) - first_log2_;
}

uint32_t AceFileMapMem::expand_chunk(uint32_t k) {
  uint32_t n = chunks_.length;
  if (k != 0 && k < n) return n;
  uint32_t target = k == 0 ? n : k;
  // Chunk k starts at offset first_units * (2^k - 1); past 31 - first_log2 no offset reaches it.
  uint32_t last = 31u - first_log2_;
  if (target > last) target = last;
  for (uint32_t j = n; j <= target; ++j) {
    AceAttach local;
    std::unique_ptr<FileMapChunk> chunk(
        new FileMapChunk(chunk_name(j, &local), first_units_ << j, unit_shift_));
    chunks_.resize(j + 1);
    chunks_.data[j] = chunk.release();
  }
  return chunks_.length;
}

void* AceFileMapMem::address_of(uint32_t offset, uint64_t bytes) {
  if (offset == kNone) return nullptr;
  int k = chunk_of(offset);
  if (k < 0) return nullptr;
  uint64_t units = units_of(bytes, unit_shift_);
  uint64_t end = static_cast<uint64_t>(offset) + (units ? units : 1);
  if (end > free_offset() || end > chunk_start(static_cast<uint32_t>(k) + 1)) return nullptr;
  if (static_cast<uint32_t>(k) >= chunks_.length) expand_chunk(static_cast<uint32_t>(k));
  const FileMapChunk* chunk = chunks_.data[k];
  return chunk->start + ((offset - chunk_start(static_cast<uint32_t>(k))) << unit_shift_);
}

uint32_t AceFileMapMem::alloc_bytes(uint64_t length, uint8_t alignment) {
  uint64_t len_u = units_of(length, unit_shift_);
  uint64_t align_u = units_of(alignment, unit_shift_);
  if (len_u >= kOffsetLimit) return kNone;
  if (align_u == 0) align_u = 1;
  uint32_t seen = free_offset();
  for (;;) {
    uint64_t start = (static_cast<uint64_t>(seen) + align_u - 1) / align_u * align_u;
    uint64_t end = start + len_u;
    for (;;) {
      if (end + first_units_ >= kOffsetLimit) return kNone;
      uint32_t k = static_cast<uint32_t>(chunk_of(static_cast<uint32_t>(start)));
      uint64_t chunk_end = chunk_start(k + 1);
      if (end <= chunk_end) break;
      // The rest of chunk k stays unused; a chunk's start needs no further alignment.
      start = chunk_end;
      end = start + len_u;
    }
    uint32_t found = ace_compare_and_swap(&header_->free_offset, static_cast<uint32_t>(end), seen);
    if (found == seen) return static_cast<uint32_t>(start);
    seen = found;
  }
}

void* AceFileMapMem::create_raw(uint64_t bytes) {
  if (current_item_ == kNone) return ACE_ERROR("current_item != kNone", -1, nullptr);
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem)));
  if (!current) return ACE_ERROR("address_of(current_item, sizeof(FileMapItem))", -1, nullptr);
  uint32_t offset = alloc_bytes(bytes, 4);
  void* item = address_of(offset, bytes);
  if (!item) {
    // The chain stays as it was: a failed item is never linked.
    current_item_ = kNone;
    return ACE_ERROR("alloc_bytes(size, 4)", -1, nullptr);
  }
  // A reset memory still holds the old contents.
  std::memset(item, 0, bytes);
  std::atomic_ref<uint32_t>(current->next).store(offset, std::memory_order_release);
  current_item_ = offset;
  return item;
}

void* AceFileMapMem::attach_raw(uint32_t signature, uint64_t bytes) {
  if (current_item_ == kNone) return ACE_ERROR("current_item != kNone", -1, nullptr);
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem)));
  if (!current) return ACE_ERROR("address_of(current_item, sizeof(FileMapItem))", -1, nullptr);
  uint32_t next = std::atomic_ref<uint32_t>(current->next).load(std::memory_order_acquire);
  // 0 behind an item other than the header: not linked yet, so nothing follows either.
  if (next == current_item_ || next == 0) {
    AceReporter::use_default()->ev_wprintf(
        "Trying to attach an item behind the last item in shared memory.\n");
    return nullptr;
  }
  // Items are made in rising offsets: any other link is broken, and following it could loop.
  if (next < current_item_) return ACE_ERROR("next > current_item", -1, nullptr);
  auto* item = static_cast<FileMapItem*>(address_of(next, bytes));
  if (!item) return ACE_ERROR("address_of(next, size)", -1, nullptr);
  current_item_ = next;
  if (item->signature != signature) {
    AceReporter::use_default()->ev_wprintf("Unexpected shared memory item signature.\n");
    return nullptr;
  }
  return item;
}

int AceFileMapMem::commit() {
  if (verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] Last instant structure at %u\n",
                                       current_item_);
  if (current_item_ == kNone) return ACE_ERROR("current_item != kNone", -1, -1);
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem)));
  if (!current) return ACE_ERROR("address_of(current_item, sizeof(FileMapItem))", -1, -1);
  std::atomic_ref<uint32_t> next(current->next);
  if (attached_ == 0) {
    next.store(current_item_, std::memory_order_release);
    return 0;
  }
  return next.load(std::memory_order_acquire) == current_item_ ? 0 : -1;
}

void AceFileMapMem::reset() {
  header_->init(FileMapVersion{});
}
