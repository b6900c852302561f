/*
 * Reads and writes data files through one cursor, `position_`, over four kinds of opening: a stdio
 * stream, a memory mapping, a caller's buffer, or nothing at all. `mode_` selects the branch in
 * each transfer, and with `mode_` 0 the same calls only move the cursor, which measures a layout
 * without storing it. Every opening first closes the previous one and drops its points. Values are
 * written and read back with matching alignment, so both sides must issue the same sequence of
 * calls. Streams can also feed a digest, which `close` reports.
 */
#include "kernel/ace/ace_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"

namespace {

constexpr const char* kShortRead = "Cannot read expected number of bytes from file.";
constexpr const char* kWriteBuffer = "Error writing buffer into file!";
constexpr const char* kWritePadding = "Error writing padding into file!";
// Stream writes go in pieces of at most this many bytes.
constexpr int64_t kWritePiece = 4294967295LL;
// Lines this long or longer are worth a warning.
constexpr int64_t kLongLine = 1 << 20;
// Bytes of a formatted size note, its NUL included.
constexpr int kInfoBuffer = 10000;

// Built at compile time, one entry per byte value, for the reflected CRC-32 polynomial. Entry 0x80
// is the polynomial itself: seven plain shifts bring its bit to the bottom and the eighth step
// XORs the polynomial into zero.
struct CrcTable {
  unsigned int entry[256];
  constexpr CrcTable() : entry() {
    for (unsigned int i = 0; i < 256; ++i) {
      unsigned int r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
      entry[i] = r;
    }
  }
};
constexpr CrcTable kCrcTable;

// Removes every NUL, LF and CR of `text[0, length)`, copies the rest into `arena` with a NUL
// and stores it in `out`; its length.
// The high bit of every byte of `w` that is zero (and perhaps of bytes above one): none set
// means no zero byte.
inline uint64_t zero_bytes(uint64_t w) {
  // Subtracting one sets a byte's high bit when the byte was 0 or above 0x80, and `~w` discards
  // the second case. For 0x00 the result is 0xFF & 0xFF & 0x80 = 0x80; for 0x81 it is 0x80 & 0x7E
  // & 0x80 = 0.
  return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
}

int64_t clean_line(const char* text, int64_t length, char** out, AceAttach* arena) {
  // Sized for the case in which nothing is removed; the result may be shorter.
  char* line = static_cast<char*>(arena->alloc(length + 1));
  int64_t n = 0;
  int64_t i = 0;
  // Eight bytes at a time while they hold no NUL, LF or CR: every line is copied once per pass
  // over a data file.
  while (i < length) {
    if (i + 8 <= length) {
      uint64_t w;
      // memcpy loads the word because `text + i` need not be aligned for a 64-bit read.
      std::memcpy(&w, text + i, 8);
      // XOR with a repeated LF or CR turns exactly those bytes into zero, so one zero test serves
      // all three characters. A block that holds one of them is filtered byte by byte below.
      if (!(zero_bytes(w) | zero_bytes(w ^ 0x0A0A0A0A0A0A0A0Aull) |
            zero_bytes(w ^ 0x0D0D0D0D0D0D0D0Dull))) {
        std::memcpy(line + n, &w, 8);
        n += 8;
        i += 8;
        continue;
      }
    }
    const int64_t end = std::min(i + 8, length);
    for (; i < end; ++i) {
      char c = text[i];
      if (c != '\0' && c != '\n' && c != '\r') line[n++] = c;
    }
  }
  line[n] = '\0';
  if (out) *out = line;
  return n;
}

}  // namespace

// The running MD5 of the bytes written through a stream.
struct AceFile::Digest {
  Digest() { MD5_Init(&context); }
  void update(const void* data, size_t size) { MD5_Update(&context, data, size); }
  // The 32 lower-case hexadecimal digits of the digest.
  void finish(char* hex) {
    unsigned char digest[16];
    // Finalising ends the context, so a digest is finished once and takes no updates afterwards.
    MD5_Final(digest, &context);
    // Each call writes two digits and a NUL that the next pair overwrites, so `hex` needs 33
    // bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  MD5_CTX context;
};

// Folds the low byte of `b` into the running value `r`, with no inversion at the start or end; the
// caller chooses the initial value. From r = 0 and b = 0x80 the result is entry 0x80, since r >> 8
// adds nothing.
unsigned int crc32_update(unsigned int b, unsigned int r) {
  return kCrcTable.entry[(r & 0xFFu) ^ (b & 0xFFu)] ^ (r >> 8);
}

const unsigned int* crc32_table() {
  return kCrcTable.entry;
}

AceFile::AceFile() = default;

// `close` can throw, and an exception leaving a destructor would terminate the program, so it is
// reported here instead.
AceFile::~AceFile() {
  try {
    close();
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
  } catch (...) {
    AceReporter::use_default()->printf("Closing the file failed\n");
  }
  drop_points();
}

void AceFile::throw_short_read() {
  throw AceException(kShortRead);
}

void AceFile::set_path(const char* path) {
  path_ = path ? arena_.attach(path) : nullptr;
}

namespace {
// A folder opens for reading on Linux and then reads as an endless or empty file: it is refused
// with EISDIR and a reason for the host, as a file that does not exist is.
int refuse_folder(int line, const char* path) {
  int rc = ace_refuse(__FILE__, line, -2, "Cannot open '%.300s': it is a folder, not a file", path);
  // Set after the refusal, since writing the line may itself change errno, and `prep` tests for
  // EISDIR when `open` gives null.
  errno = EISDIR;
  return rc;
}
}  // namespace

// The caller owns the stream. After a failed fopen errno still holds the system's reason, which
// `prep` passes on.
FILE* AceFile::open(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  FILE* stream = std::fopen(path, mode);
  struct stat st;
  if (stream && fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(stream);
    refuse_folder(__LINE__, path);
    return nullptr;
  }
  return stream;
}

// `out` is untouched when the file cannot be opened; after a read error it holds the part read so
// far and the result is false.
bool AceFile::read_whole(const char* path, std::string* out) {
  FILE* stream = open(path, "rb");
  if (!stream) return false;
  out->clear();
  char chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) out->append(chunk, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the stream is closed.
  const bool whole = !std::ferror(stream);
  std::fclose(stream);
  return whole;
}

int AceFile::build(const char* path, AceReporter* reporter) {
  close();
  drop_points();
  stream_ = open(path, "wb");
  if (!stream_)
    return ace_error(__FILE__, __LINE__, "streamObj = AceFile::open(filename,\"wb\")", -1, -1);
  mode_ = kWrite | kStream;
  reporter_ = reporter;
  // The digest is only ever reported: a file nobody hears of is written without it.
  if (reporter && reporter != AceReporter::null()) digest_ = std::make_unique<Digest>();
  set_path(path);
  return 0;
}

namespace {
// A file that cannot be opened for reading: -2, with the file and the system's reason as the
// call's failure, which is what a host shows.
int refuse_open(int line, const char* path, int errnum) {
  char reason[128];
  return ace_refuse(__FILE__, line, -2, "Cannot open '%.300s': %s", path ? path : "(null)",
                    path ? ace_strerror(errnum, reason, sizeof reason) : "no file name");
}
}  // namespace

int AceFile::prep(const char* path, AceReporter* reporter) {
  close();
  drop_points();
  stream_ = open(path, "rb");
  // For a folder the reason has already been reported by `open`, so only the code is passed on.
  if (!stream_) return errno == EISDIR ? -2 : refuse_open(__LINE__, path, errno);
  mode_ = kRead | kStream;
  reporter_ = reporter;
  if (reporter) reporter->pscale(get_size(), "Read file");
  set_path(path);
  return 0;
}

// `mapping_mode` selects what follows the mapping: -1 locks it in memory, 0 does nothing more, and
// a positive value is a stride at which bytes are read and folded into a checksum. Failure codes
// are -2 when the path cannot be opened or is a folder, and -3 when a later system call fails.
int AceFile::map(const char* path, void* hint, void*, int mapping_mode, unsigned int* crc,
                 AceReporter* reporter) {
  close();
  drop_points();
  int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return refuse_open(__LINE__, path, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return ace_error(__FILE__, __LINE__, "fstat(fileObj, &st)", errno, -3);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return refuse_folder(__LINE__, path);
  }
  // Stored before mmap, so that `close` releases the descriptor if the mapping fails.
  descriptor_ = fd;
  length_ = st.st_size;
  // An empty file has nothing to map; every read of it fails as a read past the end.
  if (length_ > 0) {
    void* p = mmap(hint, static_cast<size_t>(length_), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      // Saved first, because the system calls in `close` can overwrite errno.
      int err = errno;
      close();
      return ace_error(__FILE__, __LINE__, "mmap(hint, length, PROT_READ, MAP_SHARED, fileObj, 0)",
                       err, -3);
    }
    data_ = static_cast<char*>(p);
  }
  // Must be set before the lock is tried: `close` unmaps only when `kMemory` is present.
  mode_ = kRead | kMemory;
  if (mapping_mode == -1 && length_ > 0 && mlock(data_, static_cast<size_t>(length_)) != 0) {
    int err = errno;
    int64_t size = length_;
    close();
    AceReporter::of(reporter ? reporter : AceReporter::use_default())
        ->ev_wprintf(
            "Failed to lock file '%s' (size = %lld) into memory, probably file is too "
            "large. Error code: %d\n",
            path, static_cast<long long>(size), err);
    return -3;
  }
  if (mapping_mode > 0) {
    unsigned int r = 0;
    // volatile forces the reads to happen even when no checksum is wanted, so the touched pages
    // are brought in.
    const volatile char* bytes = data_;
    // A stride of 4096 over 10000 bytes reads offsets 0, 4096 and 8192. The checksum covers just
    // those bytes, so two values compare only when taken with the same stride.
    for (int64_t offset = 0; offset < length_; offset += mapping_mode)
      r = crc32_update(static_cast<unsigned char>(bytes[offset]), r);
    if (crc) *crc = r;
  }
  if (mapping_mode < 0) mode_ |= kLocked;
  position_ = 0;
  reporter_ = reporter;
  set_path(path);
  return 0;
}

// Reads in place from the caller's buffer, which must outlive this opening. A length of 0 or less
// means the buffer is a NUL-terminated text, and the NUL is not counted: "abc" gives 3.
int AceFile::init_read(const void* buffer, int64_t length) {
  close();
  drop_points();
  if (!buffer) return -1;
  // The const is cast away only to share `data_` with the writing mode; `write` throws for a
  // reading mode.
  data_ = static_cast<char*>(const_cast<void*>(buffer));
  length_ = length > 0 ? length : static_cast<int64_t>(std::strlen(data_));
  mode_ = kRead | kBuffer | kMemory;
  return 0;
}

// The buffer is a fixed room that never grows. A null buffer has room 0, so writing even one byte
// to it throws.
int AceFile::init_write(void* buffer, int64_t length) {
  close();
  drop_points();
  data_ = static_cast<char*>(buffer);
  length_ = buffer && length > 0 ? length : 0;
  mode_ = kWrite | kBuffer;
  return 0;
}

// After `close` the mode is 0, so writes store nothing and only advance `position_`. A title
// starts the list of points; without one, later points are not recorded.
int AceFile::scan(const char* title) {
  close();
  drop_points();
  if (title) point_ = new AceMemPoint(0, 0, 0, title, 0, 1, nullptr);
  return 0;
}

int AceFile::close() {
  position_ = 0;
  if (stream_) {
    // The stream, its path and the mode are taken out of the object before a failure is thrown, so
    // a second `close`, such as the destructor's, does not close the same stream twice.
    FILE* stream = stream_;
    stream_ = nullptr;
    int failed = std::fclose(stream);
    std::unique_ptr<Digest> digest = std::move(digest_);
    const char* path = path_;
    path_ = nullptr;
    mode_ = 0;
    if (failed) throw AceException("Error closing the file descriptor. The file may be corrupt!");
    // Reached only after a successful fclose, so a digest is never reported for a file whose last
    // bytes may not have been written.
    if (digest && path && *path && reporter_) {
      char hex[33];
      digest->finish(hex);
      reporter_->printf("MD5 hash of file '%s': %s", path, hex);
    }
  }
  // A caller's buffer is never ours to release.
  if (data_ && (mode_ & kMemory) && !(mode_ & kBuffer)) munmap(data_, static_cast<size_t>(length_));
  data_ = nullptr;
  length_ = 0;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  mode_ = 0;
  return 0;
}

// `padding` selects the error text and a single write; data goes out in pieces. The digest is fed
// the bytes that fwrite accepted, even when a short write then throws.
void AceFile::write_stream(const void* data, int64_t count, bool padding) {
  const char* bytes = static_cast<const char*>(data);
  if (padding) {
    size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), stream_);
    if (written && digest_) digest_->update(bytes, written);
    if (static_cast<int64_t>(written) != count)
      throw AceException(kWritePadding, "Only written %d of %d bytes", static_cast<int>(written),
                         static_cast<int>(count));
    return;
  }
  int64_t done = 0;
  // For 5,000,000,000 bytes one full piece goes out here and the remaining 705,032,705 bytes
  // below. A count equal to one piece skips the loop.
  while (count - done > kWritePiece) {
    size_t written = std::fwrite(bytes + done, 1, static_cast<size_t>(kWritePiece), stream_);
    if (written && digest_) digest_->update(bytes + done, written);
    done += static_cast<int64_t>(written);
    if (static_cast<int64_t>(written) != kWritePiece)
      throw AceException(kWriteBuffer, "Only written %lldof %lld bytes",
                         static_cast<long long>(done), static_cast<long long>(count));
  }
  size_t last = static_cast<size_t>(count - done);
  size_t written = last ? std::fwrite(bytes + done, 1, last, stream_) : 0;
  if (written && digest_) digest_->update(bytes + done, written);
  if (written != last)
    throw AceException(kWriteBuffer, "Only written %lld of %lld bytes",
                       static_cast<long long>(done + static_cast<int64_t>(written)),
                       static_cast<long long>(count));
}

// Both parts are checked before either is stored, so a write that does not fit leaves buffer and
// cursor unchanged. With 5 bytes of room and 3 of padding, a count of 4 throws because only 2
// remain.
void AceFile::check_room(int64_t padding, int64_t count) {
  int64_t room = length_ - position_;
  if (padding > room)
    throw AceException(kWritePadding, "Only written %d of %d bytes", static_cast<int>(room),
                       static_cast<int>(padding));
  // Subtracting from the room, rather than adding padding and count, keeps a huge count from
  // overflowing.
  if (count > room - padding)
    throw AceException(kWriteBuffer, "Only written %lld of %lld bytes",
                       static_cast<long long>(room - padding), static_cast<long long>(count));
}

// Fills the gap up to the aligned start with zeros, then stores the data. From position 5 with a
// start of 8 and a count of 4, three zeros are written and the cursor ends at 12. A negative count
// is ignored, while a count of 0 still pads.
int AceFile::write(int64_t count, const void* data, int alignment) {
  if (count < 0) return 0;
  int64_t start = aligned(position_, alignment);
  int64_t padding = start - position_;
  if (mode_ == (kWrite | kStream)) {
    // Padding is taken from these bytes, so the gap must not exceed 8.
    static const char zeros[8] = {};
    if (padding) write_stream(zeros, padding, true);
    write_stream(data, count, false);
  } else if (mode_ == (kWrite | kBuffer)) {
    check_room(padding, count);
    if (padding) std::memset(data_ + position_, 0, static_cast<size_t>(padding));
    if (count) std::memcpy(data_ + start, data, static_cast<size_t>(count));
  } else if (mode_ != 0) {
    // Reading openings (a mapping is read-only memory) take no writes.
    throw AceException(kWriteBuffer, "Only written 0 of %lld bytes", static_cast<long long>(count));
  }
  position_ = start + count;
  return 0;
}

int AceFile::put_magic(const char* tag) {
  int number = magic_number(tag);
  if (number == -1) return ace_error(__FILE__, __LINE__, "magic_number(tag)", -1, -1);
  return put_int(number);
}

// Stores the length including the NUL, then the text at an 8-byte boundary. "abc" is stored with
// length 4, an empty text with 1 and null with 0, which lets `get_string` tell null from empty.
int AceFile::put_string(const char* text) {
  if (!text) return put_int(0);
  size_t length = std::strlen(text) + 1;
  if (length > UINT_MAX)
    throw AceException(kWriteBuffer, "String of %zu bytes is too long", length);
  put_int(static_cast<unsigned int>(length));
  return write(static_cast<int64_t>(length), text, 8);
}

// Works on a writing stream only and gives -1 for buffers and measuring runs. No alignment is
// applied, and a null text writes a bare newline.
int AceFile::put_line(const char* text) {
  if (!stream_ || !(mode_ & kWrite)) return -1;
  size_t length = text ? std::strlen(text) : 0;
  if (length) {
    size_t written = std::fwrite(text, 1, length, stream_);
    if (written && digest_) digest_->update(text, written);
    position_ += static_cast<int64_t>(written);
    if (written != length) throw AceException("Error writing line into file!");
  }
  if (std::fputc('\n', stream_) == EOF) throw AceException("Error writing newline into file!");
  if (digest_) digest_->update("\n", 1);
  position_ += 1;
  return 0;
}

// When the size is unknown, as for a pipe, the answer is the largest value, so the caller's check
// does not reject the read.
int64_t AceFile::stream_left() {
  struct stat st;
  long at = std::ftell(stream_);
  if (at < 0 || fstat(fileno(stream_), &st) != 0 || !S_ISREG(st.st_mode)) return INT64_MAX;
  return static_cast<int64_t>(st.st_size) - at;
}

// Reads and discards the gap instead of seeking, so it also works on streams that cannot seek.
// False means the stream ended inside the gap.
bool AceFile::skip_stream(int64_t count) {
  char scratch[8];
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count, sizeof scratch));
    size_t got = std::fread(scratch, 1, want, stream_);
    position_ += static_cast<int64_t>(got);
    if (got != want) return false;
    count -= static_cast<int64_t>(got);
  }
  return true;
}

// A range past the end throws for memory but returns -1 for a stream. In a measuring run the
// destination is left unwritten and the count is returned as if it had been read.
int64_t AceFile::copy(int64_t count, void* destination, int alignment) {
  if (count < 0) return -1;
  int64_t start = aligned(position_, alignment);
  if (mode_ & kMemory) {
    // The first test keeps `length_ - start` from being negative, and the form avoids overflow in
    // start + count. With length 10 and start 8, a count of 4 exceeds the 2 bytes left and throws.
    if (start > length_ || count > length_ - start) throw_short_read();
    if (count) std::memcpy(destination, data_ + start, static_cast<size_t>(count));
    position_ = start + count;
    return count;
  }
  if (mode_ == (kRead | kStream)) {
    if (!skip_stream(start - position_)) return -1;
    size_t got = count ? std::fread(destination, 1, static_cast<size_t>(count), stream_) : 0;
    position_ += static_cast<int64_t>(got);
    return static_cast<int64_t>(got) == count ? count : -1;
  }
  if (mode_ == 0) {
    position_ = start + count;
    return count;
  }
  return -1;
}

// Who owns the result depends on the opening: for memory it points into the mapping or buffer and
// must not be freed, for a stream it lies in `arena`, or without one is a new[] block the caller
// deletes. Pointers into a mapping end when the file is closed or relocated.
char* AceFile::read_block(int64_t count, AceAttach* arena, int alignment) {
  if (count < 0) return nullptr;
  int64_t start = aligned(position_, alignment);
  if (mode_ & kMemory) {
    if (start > length_ || count > length_ - start) throw_short_read();
    position_ = start + count;
    return data_ + start;
  }
  if (mode_ == (kRead | kStream)) {
    if (!skip_stream(start - position_)) return nullptr;
    // A length read from a damaged file must not make us allocate what the file cannot hold.
    if (count > stream_left()) return nullptr;
    // At least one byte is requested, so an empty block from a stream is still non-null and
    // differs from a failure.
    size_t size = static_cast<size_t>(count > 0 ? count : 1);
    std::unique_ptr<char[]> owned;
    char* bytes;
    if (arena) {
      bytes = static_cast<char*>(arena->alloc(static_cast<int64_t>(size)));
    } else {
      owned.reset(new char[size]);
      bytes = owned.get();
    }
    size_t got = count ? std::fread(bytes, 1, static_cast<size_t>(count), stream_) : 0;
    position_ += static_cast<int64_t>(got);
    // On a short read `owned` frees the heap block; an arena block stays with its arena.
    if (static_cast<int64_t>(got) != count) return nullptr;
    // Passes the heap block to the caller; with an arena `owned` is empty and this does nothing.
    owned.release();
    return bytes;
  }
  if (mode_ == 0) position_ = start + count;
  return nullptr;
}

char* AceFile::read(int64_t count, int alignment) {
  return read_block(count, nullptr, alignment);
}

char* AceFile::read(int64_t count, AceAttach* arena, int alignment) {
  return read_block(count, arena, alignment);
}

char* AceFile::get_string() {
  return get_string(nullptr);
}

char* AceFile::get_string(AceAttach* arena) {
  // Kept for the error text, since reading the length moves the cursor.
  int64_t at = position_;
  unsigned int length = get_large();
  if (length == 0) return nullptr;
  char* text = read_block(length, arena, 8);
  if (!text) {
    // A measuring run has no text to return, so null is not a failure there.
    if (mode_ == 0) return nullptr;
    throw AceException(kShortRead, "String of %u bytes at position %lld", length,
                       static_cast<long long>(at));
  }
  // Callers treat the result as a C string, so a block without its final NUL is refused. The
  // length is at least 1 here, so the index is valid.
  if (text[length - 1] != '\0') {
    if (!arena && !(mode_ & kMemory)) delete[] text;
    throw AceException(kShortRead, "String of %u bytes at position %lld lacks its NUL", length,
                       static_cast<long long>(at));
  }
  return text;
}

int AceFile::get_magic(const char* t0, const char* t1, const char* t2, const char* t3,
                       const char* t4, const char* t5, const char* t6, const char* t7,
                       const char* t8, const char* t9) {
  const char* tags[10] = {t0, t1, t2, t3, t4, t5, t6, t7, t8, t9};
  int value = get_int();
  for (int i = 0; i < 10; ++i) {
    // Unused slots are skipped rather than ending the search, so the returned index is the
    // argument's own position.
    if (!tags[i]) continue;
    int number = magic_number(tags[i]);
    if (number != -1 && number == value) return i;
  }
  // No tag matched: the cursor and the stream step back over the four-byte number, so the caller
  // can read it again.
  position_ -= 4;
  if (stream_) std::fseek(stream_, -4, SEEK_CUR);
  return -1;
}

int AceFile::preview_int() {
  int64_t position = position_;
  long at = stream_ ? std::ftell(stream_) : 0;
  // The cursor and the stream offset are restored together, also when the read throws; otherwise
  // later alignment would be computed from the wrong place.
  auto restore = [&] {
    position_ = position;
    if (stream_) std::fseek(stream_, at, SEEK_SET);
  };
  try {
    int value = get_int();
    restore();
    return value;
  } catch (...) {
    restore();
    throw;
  }
}

int AceFile::rewind() {
  if (stream_) std::rewind(stream_);
  position_ = 0;
  return 0;
}

// For a caller's buffer this is its whole room, not the amount written so far.
int64_t AceFile::get_size() {
  if (mode_ & (kMemory | kBuffer)) return length_;
  if (stream_) {
    // Bytes still in the stdio buffer are unknown to fstat until they are flushed.
    if (mode_ & kWrite) std::fflush(stream_);
    struct stat st;
    if (fstat(fileno(stream_), &st) == 0) return static_cast<int64_t>(st.st_size);
  }
  return 0;
}

// Moves a file mapping to exactly `address`, which must be page-aligned; MAP_FIXED replaces
// whatever was mapped there. Pointers into the old mapping become invalid. Null for a stream or a
// caller's buffer leaves the opening as it was.
void* AceFile::relocate(void* address) {
  if (!(mode_ & kMemory) || (mode_ & kBuffer) || descriptor_ < 0 || length_ <= 0) return nullptr;
  munmap(data_, static_cast<size_t>(length_));
  void* p = mmap(address, static_cast<size_t>(length_), PROT_READ, MAP_PRIVATE | MAP_FIXED,
                 descriptor_, 0);
  if (p == MAP_FAILED) {
    // The old mapping is already gone, so the length is cleared too and later reads fail as past
    // the end.
    data_ = nullptr;
    length_ = 0;
    return nullptr;
  }
  data_ = static_cast<char*>(p);
  return p;
}

// Reads up to and including an LF; 0 means that nothing was left. The unlocked read requires that
// no other thread uses the stream meanwhile.
int64_t AceFile::read_piece(char* destination, int64_t capacity) {
  int64_t n = 0;
  int c;
  // The capacity is tested first, so a full piece does not consume a character it cannot store.
  while (n < capacity && (c = getc_unlocked(stream_)) != EOF) {
    destination[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return n;
}

int64_t AceFile::get_line_stream(char** out, AceAttach* arena) {
  constexpr int64_t kFull = kLinePiece - 1;
  if (!line_buffer_) line_buffer_ = std::make_unique<char[]>(kLinePiece);
  // A full piece without a final LF ends at its first CR, if any, and the stream goes back to
  // just after that CR; otherwise the line continues into the next piece.
  auto cut_at_cr = [this](char* piece, int64_t& n) {
    if (n != kFull || piece[n - 1] == '\n') return true;
    char* cr = static_cast<char*>(std::memchr(piece, '\r', static_cast<size_t>(n)));
    if (!cr) return false;
    int64_t keep = cr - piece + 1;
    // With the first CR at index 9, ten bytes are kept and the stream goes back over the other n -
    // 10, which the next call reads as a new line.
    std::fseek(stream_, -(n - keep), SEEK_CUR);
    *cr = '\n';
    n = keep;
    return true;
  };
  int64_t n = read_piece(line_buffer_.get(), kFull);
  if (n == 0) return -1;
  bool done = cut_at_cr(line_buffer_.get(), n);
  // Added after the cut, so the cursor counts the bytes consumed from the stream, separators
  // included, and not the shorter cleaned length.
  position_ += n;
  if (done) return clean_line(line_buffer_.get(), n, out, arena);
  std::string line(line_buffer_.get(), static_cast<size_t>(n));
  for (;;) {
    int64_t m = read_piece(line_buffer_.get(), kFull);
    // The stream may end right after a full piece: that is the line's end, not a failure.
    if (m == 0) break;
    done = cut_at_cr(line_buffer_.get(), m);
    position_ += m;
    line.append(line_buffer_.get(), static_cast<size_t>(m));
    if (done) break;
  }
  int64_t length = static_cast<int64_t>(line.size());
  if (length >= kLongLine)
    AceReporter::use_default()->ev_wprintf("Line of length %lld bytes read from file!\n",
                                           static_cast<long long>(length + 1));
  return clean_line(line.data(), length, out, arena);
}

// A non-negative `offset` moves the cursor first; a negative one continues where the last line
// ended. In memory "ab\r\n\ncd" gives lengths 2, 0 and 2, with the cursor at 4, 5 and 7, and then
// -1 for the end.
int64_t AceFile::get_line(char** out, AceAttach* arena, int64_t offset) {
  if (!arena) return -1;
  if (offset >= 0) {
    if (stream_) std::fseek(stream_, static_cast<long>(offset), SEEK_SET);
    position_ = offset;
  }
  if (mode_ & kMemory) {
    if (position_ >= length_) return -1;
    const char* start = data_ + position_;
    // One call returns at most INT_MAX bytes; the rest of a longer line comes with the next call,
    // as no separator was consumed.
    int64_t left = std::min<int64_t>(length_ - position_, INT_MAX);
    int64_t n = 0;
    while (n < left && start[n] != '\n' && start[n] != '\r') ++n;
    int64_t advance = n;
    if (n < left) {
      // One separator: LF, CR, or the pair CR LF. An empty line is a line of length 0.
      advance += (start[n] == '\r' && n + 1 < left && start[n + 1] == '\n') ? 2 : 1;
    }
    position_ += advance;
    return clean_line(start, n, out, arena);
  }
  if (mode_ == (kRead | kStream)) return get_line_stream(out, arena);
  return -1;
}

void AceFile::drop_points() {
  AceMemPoint::remove(point_);
  point_ = nullptr;
}

// Puts the new point at the head of the list, newest first, but only if `scan` started one with a
// title. The reporter hears of the position in either case.
void AceFile::add_point(int64_t value, const char* label, int16_t kind, int copy_label) {
  if (point_) point_ = new AceMemPoint(value, 0, 0, label, kind, copy_label, point_);
  if (reporter_) reporter_->ppset(position_, "");
}

int64_t AceFile::mem_open(const char* label, int copy_label) {
  add_point(position_, label, 1, copy_label);
  return position_;
}

int64_t AceFile::mem_close() {
  add_point(position_, "---END---", -1, 0);
  return position_;
}

int64_t AceFile::mem_point(const char* label, int copy_label) {
  add_point(position_, label, 0, copy_label);
  return position_;
}

int64_t AceFile::mem_message(const char* label, int copy_label) {
  add_point(position_, label, 2, copy_label);
  return position_;
}

// Records the given position but returns the cursor, which it does not move.
int64_t AceFile::mem_force(int64_t position, const char* label, int copy_label) {
  add_point(position, label, 2, copy_label);
  return position_;
}

int64_t AceFile::mem_info(const char* format, ...) {
  if (!point_) return 0;
  char text[kInfoBuffer];
  va_list args;
  int n = -1;
  if (format) {
    va_start(args, format);
    n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (n < 0) text[0] = '\0';
  // The text lies on this function's stack, so the label is passed with `copy_label` 1.
  add_point(position_, text, 2, 1);
  return position_;
}

// Hands over the list turned to oldest first. The object forgets it, so later points are not
// recorded until `scan` starts a new list.
AceMemPoint* AceFile::get_points() {
  AceMemPoint* first = AceMemPoint::turn(point_);
  point_ = nullptr;
  return first;
}

// Checks the bytes from the lowest up and returns the number of the first mismatch, 0 when all
// agree: 0xFF08005A gives 0 and 0xFF07005A gives 3.
int AceFile::get_version_magic_reason(unsigned int value) {
  unsigned int b0 = value & 0xFF, b1 = (value >> 8) & 0xFF, b2 = (value >> 16) & 0xFF,
               b3 = value >> 24;
  // Tested first so that the expected number in reversed byte order, 0x5A0008FF, gives 4 and not
  // the 1 of an unrelated value.
  if (b0 == 0xFF && b3 != 0xFF) return 4;
  if (b0 != 0x5A) return 1;
  if (b1 != 0) return 2;
  if (b2 != 8) return 3;
  if (b3 != 0xFF) return 4;
  return 0;
}
