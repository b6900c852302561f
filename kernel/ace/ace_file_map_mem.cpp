#include "kernel/ace/ace_file_map_mem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// Why `v` is no header that this system writes; null when it is one.
const char* refuse_version(FileMapVersion v, char* buffer, size_t size) {
  if (v.format() != FileMapVersion::kFormat)
    std::snprintf(buffer, size, "format number %u, expected %u", v.format(),
                  FileMapVersion::kFormat);
  else if (v.unit_shift() != AceFileMapMem::kUnitShift)
    std::snprintf(buffer, size, "unit shift %u, expected %u", v.unit_shift(),
                  AceFileMapMem::kUnitShift);
  else if (v.first_log2() > AceFileMapMem::kMaxFirstLog2 ||
           (1ull << v.first_log2()) < AceFileMapMem::kMinFirstUnits)
    std::snprintf(buffer, size, "first chunk of 2^%u units", v.first_log2());
  else
    return nullptr;
  return buffer;
}

// Owns a file descriptor until it is released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// "truncated to N of M bytes" in `buffer`.
const char* truncated(char* buffer, size_t size, off_t have, uint64_t want) {
  std::snprintf(buffer, size, "truncated to %lld of %llu bytes", static_cast<long long>(have),
                static_cast<unsigned long long>(want));
  return buffer;
}

// Opens a chunk file read-write, never through a symbolic link, never blocking on a FIFO; with
// `create` a missing file is made (owner only). The file must be a regular file of this user.
int open_chunk(const char* path, bool create, struct stat* st) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
  Fd file{::open(path, flags, 0600)};
  if (file.fd < 0) throw_errno(kOpenFailed, path, errno);
  if (fstat(file.fd, st) != 0) throw_errno(kOpenFailed, path, errno);
  if (const char* why = refuse_file(*st)) throw AceException(kOpenFailed, kNameError, path, why);
  return file.release();
}

// Takes or gives back the exclusive lock on a chunk-0 descriptor; EINTR is retried.
int flock_retry(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Chunk-0 files on which a creating handle of this process holds the lock: another handle of
// the same process must not wait for it (flock would wait for its own process).
std::mutex creators_mutex;
std::vector<std::pair<dev_t, ino_t>> creators;

bool creator_here(const struct stat& st) {
  std::lock_guard<std::mutex> hold(creators_mutex);
  for (const auto& c : creators)
    if (c.first == st.st_dev && c.second == st.st_ino) return true;
  return false;
}
void add_creator(const struct stat& st) {
  std::lock_guard<std::mutex> hold(creators_mutex);
  creators.emplace_back(st.st_dev, st.st_ino);
}
void remove_creator(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> hold(creators_mutex);
  for (size_t i = 0; i < creators.size(); ++i)
    if (creators[i].first == dev && creators[i].second == ino) {
      creators.erase(creators.begin() + static_cast<std::ptrdiff_t>(i));
      return;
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

FileMapChunk::FileMapChunk(const char* path, uint32_t units, uint32_t shift, Open how) {
  struct stat st;
  Fd file{open_chunk(path, how == Open::kCreate, &st)};
  map(file.fd, path, st, units, shift, how);
  fd = file.release();
}

FileMapChunk::FileMapChunk(int adopted, const char* path, uint32_t units, uint32_t shift,
                           Open how) {
  Fd file{adopted};
  struct stat st;
  if (fstat(file.fd, &st) != 0) throw_errno(kOpenFailed, path, errno);
  map(file.fd, path, st, units, shift, how);
  fd = file.release();
}

void FileMapChunk::map(int file, const char* path, const struct stat& st, uint32_t units,
                       uint32_t shift, Open how) {
  uint64_t bytes = static_cast<uint64_t>(units) << shift;
  if (static_cast<uint64_t>(st.st_size) < bytes) {
    // A chunk that holds allocated data must be whole: growing it would read zeros as data.
    if (how == Open::kExisting) {
      char buffer[96];
      throw AceException(kSizeFailed, kNameError, path,
                         truncated(buffer, sizeof(buffer), st.st_size, bytes));
    }
    // Grown, never shrunk: another process may have the longer file mapped.
    if (ftruncate(file, static_cast<off_t>(bytes)) != 0) throw_errno(kSizeFailed, path, errno);
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (p == MAP_FAILED) throw_errno(kMapFailed, path, errno);
  unit_shift = shift;
  this->units = units;
  start = static_cast<char*>(p);
  dev = st.st_dev;
  ino = st.st_ino;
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
  if (first_units < kMinFirstUnits || (first_units & (first_units - 1)) != 0 ||
      __builtin_ctz(first_units) > static_cast<int>(kMaxFirstLog2))
    throw AceException(kBadFirstSize,
                       "Name: '%s' / Error: %u units is not a power of two of at "
                       "least %u",
                       base_name, first_units, kMinFirstUnits);
  base_name_ = arena_.attach(base_name);
  first_units_ = first_units;
  first_log2_ = static_cast<uint8_t>(__builtin_ctz(first_units));
  try {
    open_first_chunk();
  } catch (...) {
    release_chunks();
    throw;
  }
}

void AceFileMapMem::open_first_chunk() {
  AceAttach local;
  const char* path = chunk_name(0, &local);
  struct stat st;
  Fd file{open_chunk(path, true, &st)};
  // A committed memory is attached without the lock, so readers never wait for a writer.
  // Creating, and judging a chain that is not committed, happen under it: a creator holds it
  // until it commits, so whoever gets it next sees a finished or an abandoned creation. A
  // creating handle of this process already holds it, and a second one reads along.
  bool may_lock = !creator_here(st);
  bool locked = false;
  FileMapMemMan head{};
  bool initialised = read_head(file.fd, st, &head);
  if (!initialised && may_lock) {
    if (flock_retry(file.fd, LOCK_EX) != 0) throw_errno(kOpenFailed, path, errno);
    locked = true;
    if (fstat(file.fd, &st) != 0) throw_errno(kOpenFailed, path, errno);
    initialised = read_head(file.fd, st, &head);
  }
  // Everything is decided on what the file holds before anything grows or maps it, so that a
  // refused file stays exactly as it was.
  if (initialised) adopt_head(path, st, head);
  std::unique_ptr<FileMapChunk> chunk(
      new FileMapChunk(file.release(), path, first_units_, unit_shift_,
                       initialised ? FileMapChunk::Open::kExisting : FileMapChunk::Open::kCreate));
  chunks_.resize(1);
  chunks_.data[0] = chunk.release();
  header_ = reinterpret_cast<FileMapMemMan*>(chunks_.data[0]->start);
  int fd = chunks_.data[0]->fd;
  if (initialised) {
    bool finished = creation_finished();
    if (!finished && may_lock && !locked) {
      if (flock_retry(fd, LOCK_EX) != 0) throw_errno(kOpenFailed, path, errno);
      locked = true;
      uint32_t sign = std::atomic_ref<uint32_t>(header_->signature).load(std::memory_order_acquire);
      initialised = sign == meman();
      if (initialised && header_->version.word != head.version.word)
        throw AceException(kHeaderRefused, kNameError, path, "header changed while opening");
      finished = initialised && creation_finished();
    }
    if (initialised && (finished || !may_lock)) {
      attached_ = 1;
      if (locked) flock_retry(fd, LOCK_UN);
      return;
    }
  }
  // A new memory, or one whose creator died before it committed: this handle creates it
  // from the start and holds the lock until it commits.
  header_->init(FileMapVersion::of(FileMapVersion::kFormat, unit_shift_, first_log2_));
  alloc_bytes(sizeof(FileMapMemMan), 8);
  attached_ = 0;
  if (locked) {
    creating_ = true;
    add_creator(st);
  }
}

bool AceFileMapMem::read_head(int fd, const struct stat& st, FileMapMemMan* head) {
  *head = FileMapMemMan{};
  ssize_t got = st.st_size > 0 ? ::pread(fd, head, 16, 0) : 0;
  if (got < 8 || head->signature != meman()) return false;
  if (got < 16) head->version = FileMapVersion{};
  return true;
}

void AceFileMapMem::adopt_head(const char* path, const struct stat& st, const FileMapMemMan& head) {
  char buffer[128];
  if (const char* why = refuse_version(head.version, buffer, sizeof(buffer)))
    throw AceException(kHeaderRefused, kNameError, path, why);
  // A valid header of another first chunk size is adopted.
  first_log2_ = static_cast<uint8_t>(head.version.first_log2());
  first_units_ = 1u << first_log2_;
  uint64_t bytes = static_cast<uint64_t>(first_units_) << unit_shift_;
  if (static_cast<uint64_t>(st.st_size) < bytes)
    throw AceException(kHeaderRefused, kNameError, path,
                       truncated(buffer, sizeof(buffer), st.st_size, bytes));
  if (const char* why = refuse_bump(head.free_offset, buffer, sizeof(buffer)))
    throw AceException(kHeaderRefused, kNameError, path, why);
  check_later_chunks(head.free_offset);
}

const char* AceFileMapMem::refuse_bump(uint32_t free_offset, char* buffer, size_t size) const {
  // The header is the first allocation, and no allocation ends where an offset runs out.
  if (free_offset < sizeof(FileMapMemMan) >> kUnitShift ||
      static_cast<uint64_t>(free_offset) + first_units_ >= kOffsetLimit) {
    std::snprintf(buffer, size, "free offset %u out of range", free_offset);
    return buffer;
  }
  return nullptr;
}

void AceFileMapMem::check_later_chunks(uint32_t free_offset) const {
  // Every chunk below the bump pointer holds allocated data: it must be there and whole.
  uint32_t last = static_cast<uint32_t>(chunk_of(free_offset - 1));
  for (uint32_t k = 1; k <= last; ++k) {
    AceAttach local;
    const char* path = chunk_name(k, &local);
    struct stat st;
    if (::lstat(path, &st) != 0) throw_errno(kOpenFailed, path, errno);
    if (const char* why = refuse_file(st)) throw AceException(kOpenFailed, kNameError, path, why);
    uint64_t bytes = static_cast<uint64_t>(first_units_ << k) << unit_shift_;
    char buffer[96];
    if (static_cast<uint64_t>(st.st_size) < bytes)
      throw AceException(kSizeFailed, kNameError, path,
                         truncated(buffer, sizeof(buffer), st.st_size, bytes));
  }
}

bool AceFileMapMem::creation_finished() {
  // Items are made at rising offsets and linked when made; commit links the last to itself.
  // A chain that ends at an item not linked yet (the header included) was never committed.
  // Damaged links are left to the attaching structures, which report them.
  uint32_t current = 0;
  for (;;) {
    auto* item = static_cast<FileMapItem*>(address_of(current, sizeof(FileMapItem), 4));
    if (!item) return true;
    uint32_t next = std::atomic_ref<uint32_t>(item->next).load(std::memory_order_acquire);
    // The header alone, with nothing allocated behind it, is a creation that stopped before
    // its first item; a committed memory without items holds the data allocated meanwhile.
    if (next == 0) return current == 0 && free_offset() > sizeof(FileMapMemMan) >> kUnitShift;
    if (next == current || next < current) return true;
    current = next;
  }
}

AceFileMapMem::~AceFileMapMem() {
  release_chunks();
}

void AceFileMapMem::release_lock() {
  if (chunks_.length == 0) return;
  FileMapChunk* first = chunks_.data[0];
  if (creating_) remove_creator(first->dev, first->ino);
  if ((creating_ || writer_) && first->fd >= 0) flock_retry(first->fd, LOCK_UN);
  creating_ = writer_ = false;
}

void AceFileMapMem::release_chunks() {
  release_lock();
  for (uint32_t i = 0; i < chunks_.length; ++i) delete chunks_.data[i];
  chunks_.length = 0;
  header_ = nullptr;
}

int AceFileMapMem::lock_writer() {
  if (writer_) return 0;
  if (!creating_ && flock_retry(chunks_.data[0]->fd, LOCK_EX) != 0)
    return ACE_ERROR("flock(chunk 0, LOCK_EX)", errno, -1);
  writer_ = true;
  return 0;
}

int AceFileMapMem::try_lock_writer() {
  if (writer_) return 0;
  if (!creating_ && flock_retry(chunks_.data[0]->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return 1;
    return ACE_ERROR("flock(chunk 0, LOCK_EX | LOCK_NB)", errno, -1);
  }
  writer_ = true;
  return 0;
}

void AceFileMapMem::unlock_writer() {
  if (!writer_) return;
  writer_ = false;
  if (!creating_) flock_retry(chunks_.data[0]->fd, LOCK_UN);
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
    // A chunk below the bump pointer holds data that some process allocated: it must exist
    // whole. Above it, this process is the first to need the chunk and makes it.
    auto how = free_offset() > chunk_start(j) ? FileMapChunk::Open::kExisting
                                              : FileMapChunk::Open::kCreate;
    std::unique_ptr<FileMapChunk> chunk(
        new FileMapChunk(chunk_name(j, &local), first_units_ << j, unit_shift_, how));
    chunks_.resize(j + 1);
    chunks_.data[j] = chunk.release();
  }
  return chunks_.length;
}

bool AceFileMapMem::map_through(uint32_t k) {
  if (k < chunks_.length) return true;
  try {
    expand_chunk(k);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("expand_chunk(k)", -1, 0) != 0;
  }
  return k < chunks_.length;
}

void* AceFileMapMem::address_of(uint32_t offset, uint64_t bytes, uint32_t alignment) {
  if (offset == kNone) return nullptr;
  int k = chunk_of(offset);
  if (k < 0) return nullptr;
  uint64_t units = units_of(bytes, unit_shift_);
  uint64_t end = static_cast<uint64_t>(offset) + (units ? units : 1);
  if (end > free_offset() || end > chunk_start(static_cast<uint32_t>(k) + 1)) return nullptr;
  if (!map_through(static_cast<uint32_t>(k))) return nullptr;
  const FileMapChunk* chunk = chunks_.data[k];
  char* p = chunk->start + ((offset - chunk_start(static_cast<uint32_t>(k))) << unit_shift_);
  // Chunks are mapped at page boundaries, so the offset alone decides the alignment.
  if (alignment > 1 && reinterpret_cast<uintptr_t>(p) % alignment != 0) return nullptr;
  return p;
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
    uint32_t k;
    for (;;) {
      if (end + first_units_ >= kOffsetLimit) return kNone;
      k = static_cast<uint32_t>(chunk_of(static_cast<uint32_t>(start)));
      uint64_t chunk_end = chunk_start(k + 1);
      if (end <= chunk_end) break;
      // The rest of chunk k stays unused; a chunk's start needs no further alignment.
      start = chunk_end;
      end = start + len_u;
    }
    // The chunk file exists whole before the bump pointer moves into it, so that every
    // process may take a short or missing allocated chunk for damage.
    if (!map_through(k)) return kNone;
    uint32_t found = ace_compare_and_swap(&header_->free_offset, static_cast<uint32_t>(end), seen);
    if (found == seen) return static_cast<uint32_t>(start);
    seen = found;
  }
}

void* AceFileMapMem::create_raw(uint64_t bytes) {
  if (current_item_ == kNone) return ACE_ERROR("current_item != kNone", -1, nullptr);
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem), 4));
  if (!current) return ACE_ERROR("address_of(current_item, sizeof(FileMapItem))", -1, nullptr);
  uint32_t offset = alloc_bytes(bytes, 4);
  void* item = address_of(offset, bytes, 4);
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
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem), 4));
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
  auto* item = static_cast<FileMapItem*>(address_of(next, bytes, 4));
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
  int rc = commit_chain();
  // Committed or not, the creation ends here: a memory left unfinished is created anew by the
  // next process that opens it.
  if (creating_) {
    FileMapChunk* first = chunks_.data[0];
    remove_creator(first->dev, first->ino);
    creating_ = false;
    if (!writer_) flock_retry(first->fd, LOCK_UN);
  }
  return rc;
}

int AceFileMapMem::commit_chain() {
  if (current_item_ == kNone) return ACE_ERROR("current_item != kNone", -1, -1);
  auto* current = static_cast<FileMapItem*>(address_of(current_item_, sizeof(FileMapItem), 4));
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
