#pragma once
// File-mapped shared memory of instant update: chunk files "base#k.pls" that every process maps
// shared, one bump allocator in the header of chunk 0, and a chain of typed items by which every
// process finds the same structures in the order the creator made them.
//
// Nothing inside the memory is a pointer. Everything refers to everything else by a 32-bit unit
// offset (4-byte units) counted from the start of chunk 0 across all chunks; 0xFFFFFFFF is "none"
// or "allocation failed". Chunk k holds first_units << k units, so chunk sizes double.
//
//   AceFileMapMem mem(base, 1u << 26);
//   if (!mem.attached()) { ...create items...; } else { ...attach them in the same order...; }
//   mem.commit();

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/ace/ace_magic.h"

// Every shared word is read and written through std::atomic_ref by processes that share no
// lock: the operations must be real lock-free instructions on the mapped word itself.
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free &&
              alignof(uint32_t) >= std::atomic_ref<uint32_t>::required_alignment);
static_assert(std::atomic_ref<int32_t>::is_always_lock_free &&
              alignof(int32_t) >= std::atomic_ref<int32_t>::required_alignment);

// Bits 0-15 the format number, bits 16-23 the unit shift, bits 24-31 log2 of the unit count of
// chunk 0.
struct FileMapVersion {
  static constexpr uint32_t kFormat = 2;

  static constexpr FileMapVersion of(uint32_t format, uint32_t unit_shift, uint32_t first_log2) {
    return FileMapVersion{(first_log2 << 24) | ((unit_shift & 0xFF) << 16) | (format & 0xFFFF)};
  }
  constexpr uint32_t format() const { return word & 0xFFFF; }
  constexpr uint32_t unit_shift() const { return (word >> 16) & 0xFF; }
  constexpr uint32_t first_log2() const { return word >> 24; }

  uint32_t word = 0;
};

// The 8 bytes that begin every item. `next` is the unit offset of the item created after this
// one; the last item of a committed memory links to itself.
struct FileMapItem {
  uint32_t next;
  uint32_t signature;  // magic number of the item type's tag
};

// The header: the first 56 bytes of chunk 0 and the first item of the chain.
struct FileMapMemMan : FileMapItem {
  static constexpr const char* kTag = "MEMAN";

  // Nonzero `v`: a fresh header with version `v`, `free_offset` 0 and the signature written
  // last. Zero `v`: only the signature, as the empty tag, so the memory reads as uninitialised.
  void init(FileMapVersion v);

  FileMapVersion version;
  uint32_t free_offset;  // the bump pointer, in units; advanced only by compare-and-swap
  uint32_t reserved[10];
};
static_assert(sizeof(FileMapMemMan) == 56 && std::is_trivially_copyable_v<FileMapMemMan>);

// The item types of the chain, with their sizes including the item header. The structures that
// own them state their layout in their own headers and check it against this table.
struct FileMapItemType {
  const char* type;
  const char* tag;
  uint32_t size;
  uint32_t bytes_per_word;  // extra payload per snapshot word (SNAPB only)
};
inline constexpr FileMapItemType kFileMapItemTypes[] = {
    {"FileMapArrayRoot", "ARRAR", 40, 0},
    {"AceFileMapIndexShare", "IDXSH", 12, 0},
    {"AceFileMapTreeRoot", "TREER", 12, 0},
    {"AceInstantSortTreeRoot", "STRER", 24, 0},
    {"AceFileMapTrieRoot", "TRIER", 32, 0},
    {"SnapshotSharedItem", "SNAPB", 12, 8},
    {"DastInstantBaseExt::Control", "BCNTR", 16, 0},
    {"BaseIdCountShare", "BIDCN", 12, 0},
    {"HasDataLoadedShare", "HDLSS", 12, 0},
    {"TeraMultiExtSharedData", "TMULS", 16, 0},
    {"InstBitShared", "BITSH", 12, 0},
    {"FlagsMethodShared", "FLGMS", 8, 0},
    {"AutoIdCountShare", "AIDCN", 12, 0},
};
// The size of the item type with `tag` (without extra payload); 0 for an unknown tag.
constexpr uint32_t file_map_item_size(const char* tag) {
  for (const auto& t : kFileMapItemTypes) {
    int i = 0;
    while (t.tag[i] && t.tag[i] == tag[i]) ++i;
    if (t.tag[i] == tag[i]) return t.size;
  }
  return 0;
}

// An item type T derives from FileMapItem, is plain data, and names its tag in `T::kTag`.
template <class T>
concept FileMapItemLike =
    std::is_base_of_v<FileMapItem, T> && std::is_trivially_copyable_v<T> && requires {
  T::kTag;
};

// One mapped chunk file. Created readable and writable by its owner only, never through a
// symbolic link; an existing file must be a regular file of this process's user. The file is
// grown to the chunk size when shorter and never shrunk; the mapping covers the chunk size.
class FileMapChunk {
 public:
  // kCreate: a missing file is made and a short one grown. kExisting: the chunk holds data
  // that some process allocated, so a missing or short file is damage and refused.
  enum class Open { kCreate, kExisting };

  // Throws AceException when the file cannot be opened, sized or mapped, or is refused.
  FileMapChunk(const char* path, uint32_t units, uint32_t unit_shift, Open how = Open::kCreate);
  // The same over a descriptor of `path` that this chunk then owns (closed on a throw too).
  FileMapChunk(int fd, const char* path, uint32_t units, uint32_t unit_shift, Open how);
  ~FileMapChunk();
  FileMapChunk(const FileMapChunk&) = delete;
  FileMapChunk& operator=(const FileMapChunk&) = delete;

  int32_t fd = -1;
  uint32_t unit_shift = 0;
  uint32_t units = 0;  // 0 until the mapping succeeded
  char* start = nullptr;
  dev_t dev = 0;  // identity of the file, for the process's table of creating handles
  ino_t ino = 0;

 private:
  void map(int file, const char* path, const struct stat& st, uint32_t units, uint32_t shift,
           Open how);
};

// Throws AceException: the openings (create and attach forms) when a chunk cannot be opened, sized,
// mapped or is refused; the other calls fail by value.
class AceFileMapMem {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kUnitShift = 2;
  // Chunk 0 must hold the header (14 units).
  static constexpr uint32_t kMinFirstUnits = 16;
  static constexpr uint32_t kMaxFirstLog2 = 31;

  // Opens or creates the memory of `base_name` with `first_units` units in chunk 0 (a power of
  // two, at least 16). An initialised memory must carry format 2 and unit shift 2; its own first
  // chunk size is adopted. Its chunk 0 and every chunk below the bump pointer must be whole.
  // Throws AceException when chunk 0 cannot be opened, sized or mapped, or is refused; nothing
  // is left behind then, and a refused file is left as it was.
  //
  // A committed memory is attached without waiting. Creating runs under the writer lock
  // (below): a handle that creates the memory keeps it until commit or its destruction, so
  // that of several processes opening a new memory one creates it and the others wait and
  // attach the committed chain. A memory whose creator died before committing is created anew
  // by the next handle (attached() 0). A second handle of the process that is creating reads
  // along without waiting for it.
  AceFileMapMem(const char* base_name, uint32_t first_units);
  // Unmaps and closes this process's chunks; the files stay as they are.
  ~AceFileMapMem();
  AceFileMapMem(const AceFileMapMem&) = delete;
  AceFileMapMem& operator=(const AceFileMapMem&) = delete;

  // 1 when construction found an initialised memory (attach the items), 0 when this process
  // initialised it (create them).
  uint32_t attached() const { return attached_; }

  // A new item of type T with `extra` payload bytes behind it, zeroed, linked behind the
  // current item, which it becomes; null when the memory is exhausted (the chain is then left
  // as it was and this handle refuses further items and commits). The caller writes the
  // signature and the fields.
  template <FileMapItemLike T>
  [[nodiscard]] T* create_item(uint32_t extra = 0) {
    return static_cast<T*>(create_raw(static_cast<uint64_t>(sizeof(T)) + extra));
  }

  // Moves to the item behind the current one and returns it when its signature is T's tag and
  // its `sizeof(T) + extra` bytes lie in the memory; null with a warning otherwise.
  template <FileMapItemLike T>
  [[nodiscard]] T* attach_item(uint32_t extra = 0) {
    return static_cast<T*>(attach_raw(static_cast<uint32_t>(magic_number(T::kTag)),
                                      static_cast<uint64_t>(sizeof(T)) + extra));
  }

  // Ends creating (the current item links to itself) or attaching. 0; -1 in an attaching
  // process that does not stand at the last item, or after a failed create_item. A creating
  // handle gives back the construction's hold of the writer lock.
  [[nodiscard]] int commit();
  // Marks the memory uninitialised, so the next construction in any process creates it anew.
  void reset();

  // The single-writer lock between processes: an exclusive flock on chunk 0, which the kernel
  // releases when its holder dies, however it dies. Readers never take it. Writers of the
  // memory's structures hold it around their appends and publications; the structures finish
  // or skip whatever a writer that died left unpublished. One writing handle per process.
  // 0, or -1 with an error line.
  [[nodiscard]] int lock_writer();
  // 0 when taken, 1 when another process holds it, -1 with an error line.
  [[nodiscard]] int try_lock_writer();
  void unlock_writer();
  bool holds_writer_lock() const { return writer_ || creating_; }

  // `length` bytes aligned to `alignment` bytes (both rounded up to whole units) from the shared
  // bump allocator; the unit offset of the first unit, or kNone when the offsets run out. A
  // block never spans two chunks: one that does not fit the rest of its chunk starts the next.
  uint32_t alloc_bytes(uint64_t length, uint8_t alignment);

  // Maps every chunk up to `k` that is not mapped yet (k = 0: exactly one more chunk); the number
  // of mapped chunks. Chunks past the 32-bit offset range are never mapped. Throws AceException
  // when a chunk file cannot be opened, sized or mapped.
  uint32_t expand_chunk(uint32_t k);

  // "base#k.pls", built in `arena`.
  char* chunk_name(uint32_t k, AceAttach* arena) const;

  // The address of `offset` in this process, mapping its chunk first if needed; null for kNone,
  // for any offset whose `bytes` do not lie below the bump pointer inside one chunk, for an
  // address not aligned to `alignment`, and (with an error line) for a chunk that cannot be
  // mapped.
  [[nodiscard]] void* address_of(uint32_t offset, uint64_t bytes = 1, uint32_t alignment = 1);

  // The chunk of `offset`, or -1 outside the 32-bit range.
  [[nodiscard]] int chunk_of(uint32_t offset) const;
  // The first unit offset of chunk k.
  uint64_t chunk_start(uint32_t k) const {
    return (static_cast<uint64_t>(first_units_) << k) - first_units_;
  }

  const char* base_name() const { return base_name_; }
  uint32_t first_units() const { return first_units_; }
  uint32_t first_log2() const { return first_log2_; }
  uint32_t unit_shift() const { return unit_shift_; }
  uint32_t current_item() const { return current_item_; }
  uint32_t chunk_count() const { return chunks_.length; }
  FileMapMemMan* header() const { return header_; }
  // The bump pointer as this process sees it now.
  uint32_t free_offset() const {
    return std::atomic_ref<uint32_t>(header_->free_offset).load(std::memory_order_acquire);
  }

 private:
  [[nodiscard]] void* create_raw(uint64_t bytes);
  [[nodiscard]] void* attach_raw(uint32_t signature, uint64_t bytes);
  void release_chunks();
  void release_lock();
  void open_first_chunk();
  // Reads the header's first 16 bytes; whether they carry the signature.
  static bool read_head(int fd, const struct stat& st, FileMapMemMan* head);
  // Checks an initialised header against the files and adopts its first chunk size.
  void adopt_head(const char* path, const struct stat& st, const FileMapMemMan& head);
  [[nodiscard]] const char* refuse_bump(uint32_t free_offset, char* buffer, size_t size) const;
  void check_later_chunks(uint32_t free_offset) const;
  bool creation_finished();
  [[nodiscard]] int commit_chain();
  // expand_chunk without the throw: false with error lines.
  [[nodiscard]] bool map_through(uint32_t k);

  AceAttach arena_;
  char* base_name_ = nullptr;
  uint32_t first_units_ = 0;
  uint8_t first_log2_ = 255;
  uint8_t unit_shift_ = kUnitShift;
  uint32_t current_item_ = 0;
  uint32_t attached_ = 1;
  DynArray<FileMapChunk*> chunks_;
  FileMapMemMan* header_ = nullptr;
  bool creating_ = false;  // holds the lock from construction to commit
  bool writer_ = false;    // holds the lock through lock_writer
};

// Holds a memory's writer lock for its scope.
class AceFileMapWriterLock {
 public:
  explicit AceFileMapWriterLock(AceFileMapMem* memory)
      : memory_(memory), status_(memory->lock_writer()) {}
  ~AceFileMapWriterLock() {
    if (status_ == 0) memory_->unlock_writer();
  }
  AceFileMapWriterLock(const AceFileMapWriterLock&) = delete;
  AceFileMapWriterLock& operator=(const AceFileMapWriterLock&) = delete;
  // 0 when the lock is held.
  int status() const { return status_; }

 private:
  AceFileMapMem* memory_;
  int status_;
};
