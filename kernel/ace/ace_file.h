#pragma once
// The persisted-object file: the one reader and writer through which every persisted structure
// is saved and loaded. One object is opened in one of six ways: writing a file through a stream
// (`build`), reading one through a stream (`prep`), reading a mapped file (`map`), reading a
// caller's buffer (`init_read`), writing into a caller's buffer (`init_write`) and measuring
// (`scan`: nothing is stored, only the position advances).
//
// Format: every value is little-endian and aligned to its own size relative to position 0, the
// skipped bytes are zero; strings are a 32-bit length counting the NUL (0 for null) and then the
// bytes from the next multiple of 8; arrays stand at multiples of 8, so a reader of a mapped file
// or buffer gets pointers into it instead of copies (`is_mapped`). A persisted object's file
// starts with the version stamp 0xFF08005A (bytes 5A 00 08 FF).
//
// Anything read is outside input: reads never pass the end of the data, and a short file never
// yields made-up values. Which operations fail by value and which throw AceException:
//
//   operation                      memory modes (map, init_read)   stream modes (prep)
//   build, prep, map, init_read    by value (negative)             by value (negative)
//   copy                           throws past the end             -1 when the stream ends
//   read (both forms)              throws past the end             null when the stream ends
//   get_bool .. get_double         throw past the end              throw when the stream ends
//   get_string                     throws (past the end, no NUL)   throws (short, no NUL)
//   get_magic, preview_int         throw with fewer than 4 bytes   throw with fewer than 4 bytes
//   get_line                       -1 at the end                   -1 at the end
//   put_*, write                   throw past a buffer's end       throw when the stream fails
//   put_magic                      -1 for a tag that is none       -1 for a tag that is none
//   close                          never                           throws when fclose fails
//
// A reader that must return a value therefore checks the sizes it reads against `get_size`
// before it allocates, and catches AceException where its own contract is "negative on
// failure" (AceWrap::read_checked does so for every persisted object).

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"

class AceMemPoint;
class AceReporter;

// One step of the reflected CRC-32 (polynomial 0xEDB88320): table[(r ^ b) & 0xFF] ^ (r >> 8).
// Started from 0xFFFFFFFF and complemented at the end it gives the standard CRC-32.
unsigned int crc32_update(unsigned int b, unsigned int r);
// The 256 entries of that step's table; the perfect-hash functions are built on it too.
const unsigned int* crc32_table();

class AceFile {
 public:
  // Mode bits.
  static constexpr unsigned int kRead = 1;
  static constexpr unsigned int kWrite = 2;
  static constexpr unsigned int kBuffer = 4;
  static constexpr unsigned int kStream = 8;
  static constexpr unsigned int kMemory = 16;
  static constexpr unsigned int kLocked = 32;

  static constexpr unsigned int kVersionMagic = 0xFF08005Au;
  // Text lines are read in pieces of this many bytes.
  static constexpr int kLinePiece = 65536;

  AceFile();
  // Closes; a failing close is reported on the default reporter, never thrown.
  ~AceFile();
  AceFile(const AceFile&) = delete;
  AceFile& operator=(const AceFile&) = delete;

  // Openings. Each first closes what was open and starts at position 0.
  // Stream writing (mode "wb") with a running MD5 that `close` reports, kept only with a
  // reporter other than the null one; -1 when the file cannot be created.
  [[nodiscard]] int build(const char* path, AceReporter* reporter);
  // Stream reading (mode "rb"); -2 when the file cannot be opened. With a reporter the file's
  // size goes out as the progress scale "Read file".
  [[nodiscard]] int prep(const char* path, AceReporter* reporter);
  // Maps the whole file read-only. `mapping_mode` -1 locks the mapping in memory; n > 0 reads
  // the byte at every n-th offset (pass the page size to load every page) and stores their CRC
  // (register from 0, no complement) through `crc`. -2 when the file cannot be opened, -3 when it
  // cannot be mapped or locked. `ignored` is not used.
  [[nodiscard]] int map(const char* path, void* hint, void* ignored, int mapping_mode,
                        unsigned int* crc, AceReporter* reporter);
  // Reads the caller's buffer in place; `length` <= 0 means up to its NUL. -1 for null.
  [[nodiscard]] int init_read(const void* buffer, int64_t length);
  // Writes into the caller's buffer of `length` bytes; a write past its end throws.
  int init_write(void* buffer, int64_t length);
  // Measuring. With a title the size accounting starts: a root point at position 0 labelled with
  // a copy of the title, which the `mem_*` calls below extend.
  int scan(const char* title);
  int close();
  // fopen that refuses a folder (errno EISDIR, the reason kept as the call's failure); touches
  // no AceFile.
  [[nodiscard]] static FILE* open(const char* path, const char* mode);
  // The whole of the file at `path` into `out`; false for a file that does not open (a folder
  // refused as `open` refuses it) or cannot be read.
  [[nodiscard]] static bool read_whole(const char* path, std::string* out);

  // Writing. Each aligns to the value's width first; every failure throws AceException.
  int put_bool(bool value) { return put_value(&value, 1); }
  int put_char(char value) { return put_value(&value, 1); }
  int put_small(uint16_t value) { return put_value(&value, 2); }
  int put_int(int value) { return put_value(&value, 4); }
  int put_int(unsigned int value) { return put_value(&value, 4); }
  int put_float(float value) { return put_value(&value, 4); }
  // The magic number of `tag`; -1 after an error line, nothing written, for a tag that is none.
  [[nodiscard]] int put_magic(const char* tag);
  int put_huge(long long value) { return put_value(&value, 8); }
  int put_huge(unsigned long long value) { return put_value(&value, 8); }
  int put_huge(long value) { return put_huge(static_cast<long long>(value)); }
  int put_huge(unsigned long value) { return put_huge(static_cast<unsigned long long>(value)); }
  int put_huge(int value) { return put_huge(static_cast<long long>(value)); }
  int put_mask(uint64_t value) { return put_value(&value, 8); }
  // Fixed width, the same bytes as put_huge.
  int put_vint(long long value) { return put_value(&value, 8); }
  int put_double(double value) { return put_value(&value, 8); }
  // Aligns (zero padding), then `count` bytes; a negative count writes nothing at all.
  int write(int64_t count, const void* data, int alignment);
  // Length with the NUL (0 for null) at 4, then the bytes and the NUL from the next multiple of 8.
  int put_string(const char* text);
  // The text and a LF, unaligned, through the stream; -1 without a stream.
  [[nodiscard]] int put_line(const char* text);

  // Reading.
  // Aligns and copies `count` bytes; `count`, or -1 when the stream delivers fewer.
  [[nodiscard]] int64_t copy(int64_t count, void* destination, int alignment);
  // Aligns and gives `count` bytes: a pointer into the data in the memory modes, a new array in
  // the stream mode (the caller deletes it with delete[]), null after a short stream read, in
  // the measuring mode (the position still advances) and for a negative count.
  [[nodiscard]] char* read(int64_t count, int alignment);
  // As above; in the stream mode the bytes go into `arena`.
  char* read(int64_t count, AceAttach* arena, int alignment);
  bool get_bool() { return get_value<bool>(); }
  char get_char() { return get_value<char>(); }
  uint16_t get_small() { return get_value<uint16_t>(); }
  int get_int() { return get_value<int>(); }
  unsigned int get_large() { return get_value<unsigned int>(); }
  float get_float() { return get_value<float>(); }
  long long get_huge() { return get_value<long long>(); }
  uint64_t get_mask() { return get_value<uint64_t>(); }
  long long get_vint() { return get_value<long long>(); }
  double get_double() { return get_value<double>(); }
  // The text with its NUL: a pointer into the data, or a new array (delete[]) in the stream
  // mode; null for a null string. A string that runs past the data or lacks its NUL throws.
  [[nodiscard]] char* get_string();
  [[nodiscard]] char* get_string(AceAttach* arena);
  // Reads a 32-bit value and returns the index of the first non-null tag whose number it is;
  // otherwise gives the 4 bytes back and returns -1.
  [[nodiscard]] int get_magic(const char* t0, const char* t1 = nullptr, const char* t2 = nullptr,
                              const char* t3 = nullptr, const char* t4 = nullptr,
                              const char* t5 = nullptr, const char* t6 = nullptr,
                              const char* t7 = nullptr, const char* t8 = nullptr,
                              const char* t9 = nullptr);
  // The next aligned 32-bit value without consuming it.
  int preview_int();
  // One text line without its separator (LF, CR or CR LF) and with every NUL, CR and LF removed,
  // copied into `arena`. A non-negative `offset` moves there first. Returns the length (0 for an
  // empty line), -1 at the end of the data.
  [[nodiscard]] int64_t get_line(char** out, AceAttach* arena, int64_t offset = -1);
  int rewind();
  // The length of the data in the memory modes, the file's size in the stream modes, else 0.
  int64_t get_size();
  // Non-zero when `read` returns pointers into memory the file owns (not to be freed).
  int is_mapped() const { return (mode_ & kMemory) != 0; }
  bool is_fully_read() const { return length_ <= 0 || position_ == length_; }
  // Raises the position to a multiple of `n` without reading or writing.
  void align(int n) { position_ = aligned(position_, n); }
  // Maps the same file again, private and fixed at `address`; the new address or null.
  [[nodiscard]] void* relocate(void* address);

  // Size accounting of named sections. Each returns the current position, in every mode. While
  // measuring with a title each also appends a point (value: the position) to the chain; with a
  // reporter each reports the position as throttled progress. Labels are referred to, not
  // copied, unless `copy_label` is set.
  int64_t mem_open(const char* label, int copy_label = 0);     // kind 1: a section opens
  int64_t mem_close();                                         // kind -1, "---END---"
  int64_t mem_point(const char* label, int copy_label = 0);    // kind 0
  int64_t mem_message(const char* label, int copy_label = 0);  // kind 2: a note without size
  // A note (kind 2) recorded at `position` instead of the current one.
  int64_t mem_force(int64_t position, const char* label, int copy_label = 0);
  // A note with the formatted text (cut to 9,999 bytes, always copied). Without a chain it does
  // nothing at all and returns 0.
  int64_t mem_info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Hands the chain out, oldest point (the title) first, and forgets it; the caller releases it
  // with AceMemPoint::remove. Null when no chain was recorded.
  AceMemPoint* get_points();
  // Whether the `mem_*` calls are recorded (measuring with a title), so a writer can skip
  // computing size infos nobody keeps.
  bool collects_points() const { return point_ != nullptr; }

  static unsigned int get_version_magic() { return kVersionMagic; }
  // Why `value`, read where the stamp belongs, is not the stamp: 0 it is; 1 not a persisted
  // file (first byte not 'Z'); 2 second byte not 0; 3 another format version; 4 fourth byte not
  // 0xFF or the other byte order.
  static int get_version_magic_reason(unsigned int value);

  int64_t get_position() const { return position_; }
  unsigned int get_mode() const { return mode_; }
  const char* get_path() const { return path_; }
  AceReporter* get_reporter() const { return reporter_; }
  // Where progress, warnings and the digest go from now on (null: nowhere). A file built
  // without a reporter keeps no digest, so one set later reports none.
  void set_reporter(AceReporter* reporter) { reporter_ = reporter; }

  // Path, file-time and size-text helpers. Paths are '/'-separated; texts go into `arena`.
  // The part of `path` after its last '/', or the path itself when it has none; null for null.
  // Points into `path`; nothing is copied.
  [[nodiscard]] static const char* get_filename(const char* path);
  // A copy of the part after the last '/'; null for null.
  [[nodiscard]] static char* get_filename(const char* path, AceAttach* arena);
  // 1 when `path` can be opened for reading, else 0.
  static int exists(const char* path);
  // Into `path`: after the last '.' of the last component, or its end when there is none.
  [[nodiscard]] static const char* get_extension(const char* path);
  // The path cut at its last '.' (searched over the whole path), then the part after the last
  // '/' before that cut: a/b/c.txt gives c, a/b.d/c gives b.
  [[nodiscard]] static char* get_basename(const char* path, AceAttach* arena);
  // The base name from its first '.' on when it still holds one (x.y.z gives .y), else the
  // whole base name.
  [[nodiscard]] static char* get_corename(const char* path, AceAttach* arena);
  // The file name without directory and without its last extension (a/b.tar.gz gives b.tar).
  [[nodiscard]] static char* get_stem(const char* path, AceAttach* arena);
  // The part before the last '/', or "" without one.
  [[nodiscard]] static char* get_dirname(const char* path, AceAttach* arena);
  // Splits a copy of `path`: `dir` before the last '/' ("" without one), `name` after it,
  // `ext` after the last '.' of the name (left unchanged when the name has none). Out pointers
  // may be null. Returns 0.
  static int get_file_parts(const char* path, char** dir, char** name, char** ext,
                            AceAttach* arena);
  // a + "/" + b (a null part counts as empty).
  [[nodiscard]] static char* join_path(const char* a, const char* b, AceAttach* arena);
  // a + "." + b.
  static char* join_ext(const char* a, const char* b, AceAttach* arena);
  // In place: backslashes become '/', one trailing '/' is removed (a lone "/" stays). Returns
  // the length the path had before.
  static int tidy_path(char* path);
  // In place: removes "segment/.." pairs that do not climb above `root` (the path's start when
  // null) and a trailing '/'. Returns the number of characters removed.
  static int normalize(char* path, char* root = nullptr);
  // Times in seconds; -1 for a null or empty path or a file that cannot be examined. The
  // creation time is the modification time.
  [[nodiscard]] static time_t get_creation_time(const char* path);
  [[nodiscard]] static time_t get_access_time(const char* path);
  [[nodiscard]] static time_t get_modification_time(const char* path);
  static time_t get_current_time();
  static int get_time_resolution() { return 1; }
  // "%lld %s" in the largest unit reached (B, KB, MB, GB, TB, PB, EB), rounded down; "" for a
  // negative size.
  static char* format_file_size(int64_t size, AceAttach* arena);

 private:
  static int64_t aligned(int64_t position, int n) {
    return n > 1 ? (position + n - 1) / n * n : position;
  }
  int put_value(const void* value, int width) { return write(width, value, width); }
  template <class T>
  T get_value() {
    T value{};
    if (copy(sizeof(T), &value, sizeof(T)) != static_cast<int64_t>(sizeof(T))) throw_short_read();
    return value;
  }
  [[noreturn]] static void throw_short_read();
  // The stream modes: bytes left in the file from the current position.
  int64_t stream_left();
  // Reads and drops `count` bytes of the stream; false when it ends first.
  [[nodiscard]] bool skip_stream(int64_t count);
  void write_stream(const void* data, int64_t count, bool padding);
  void check_room(int64_t padding, int64_t count);
  [[nodiscard]] char* read_block(int64_t count, AceAttach* arena, int alignment);
  [[nodiscard]] int64_t get_line_stream(char** out, AceAttach* arena);
  int64_t read_piece(char* destination, int64_t capacity);
  void set_path(const char* path);
  // Appends a point to the chain when there is one, then reports progress.
  void add_point(int64_t value, const char* label, int16_t kind, int copy_label);
  // Releases a chain nobody claimed.
  void drop_points();

  AceAttach arena_;
  FILE* stream_ = nullptr;
  unsigned int mode_ = 0;
  int descriptor_ = -1;
  int64_t length_ = 0;
  char* data_ = nullptr;
  int64_t position_ = 0;
  AceReporter* reporter_ = nullptr;
  struct Digest;
  std::unique_ptr<Digest> digest_;
  char* path_ = nullptr;
  std::unique_ptr<char[]> line_buffer_;
  // Newest point of the size accounting; the chain runs back through link 0 to the title.
  AceMemPoint* point_ = nullptr;
};
