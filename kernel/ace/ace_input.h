#pragma once
// Line readers. Every text input of the library is read line by line through `AceReader`.
// `AceInput` reads a file (by path or an open stream it takes over) through a growable buffer,
// or a caller's writable text in place; lines come back as pointers into that buffer, NUL
// terminated where their line end was, valid until the next read. `partition` places a file
// reader at the start of the k-th of n parts so that n readers cover a file in parallel.

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "kernel/ace/ace_attach.h"

class AceReader {
 public:
  virtual ~AceReader() = default;
  // The next line (without its line end) in `text` and its length; -1 (and null) at the end.
  // `line_number`, when given, receives the number of lines read before this one.
  [[nodiscard]] virtual long long read_line(const char** text, long long* line_number) = 0;
  // Starts again at the first line: 0, or -1 when the source cannot be rewound.
  [[nodiscard]] virtual int rewind() { return -1; }
};

// Throws AceException: the constructors and `init` ("File not found") and the reading calls for a
// line longer than the buffer ("Line too long"); the rest fails by value.
class AceInput : public AceReader, public AceAttach {
 public:
  static constexpr int kNulWarnings = 100;
  static constexpr long long kLongLine = 1048576;

  // A reader over nothing: every read gives -1 until `init`.
  AceInput() = default;
  // Reads `stream` when it is given (and closes it at the end), else opens `path` ("rb").
  // Throws AceException "File not found" with the path when neither works.
  AceInput(const char* path, int buffer_size, int merge_eol, FILE* stream = nullptr);
  // Reads the writable `text` in place up to its first NUL; line ends become NUL bytes.
  AceInput(char* text, int merge_eol);
  ~AceInput() override;
  AceInput(const AceInput&) = delete;
  AceInput& operator=(const AceInput&) = delete;

  // Re-opens the reader as the file constructor does, dropping what it read before; 0, or
  // throws as the constructor.
  int init(const char* path, int buffer_size, int merge_eol, FILE* stream = nullptr);
  // Re-opens over a caller's text; 0.
  int init(char* text, int merge_eol);

  [[nodiscard]] long long read_line(char** text, long long* line_number);
  [[nodiscard]] long long read_line(const char** text, long long* line_number) override;
  [[nodiscard]] int rewind() override;

  // The next byte (NUL bytes of a file included, with their warning) and 0; -1 at the end.
  [[nodiscard]] int get_char(char* out);
  // One byte back within the current line; -1 at the line start or the buffer start.
  [[nodiscard]] int unget();
  // Bytes from the start of the input to the next unread byte.
  long long get_pos() const { return buffer_offset_ + (cursor_ - buffer_); }
  // The file's size (-1 when the stream cannot seek); for a text input 0.
  [[nodiscard]] long long get_size();
  // The file's size in KiB, at least 1; for a text input 0.
  long long get_sizek();
  // File inputs: the next read starts at byte `offset` (the fseek result). Text inputs: the
  // cursor moves to `offset`; 0.
  int jump_to_pos(long long offset);
  // Places the reader at the start of part `k` of `n` of what is left from the current
  // position and returns where that part ends; lines that start below the end belong to it.
  // -1 after an error line for a text input or bad k, n.
  [[nodiscard]] long long partition(int k, int n);
  // Skips blanks, TAB, NUL, line ends and '#' comment lines; 0 at the first other byte (which
  // it consumes), -1 at the end.
  [[nodiscard]] int skip();
  // After a CR, consumes a following LF; another byte is warned about and put back.
  int skip_one_eol();
  // After a CR or LF, consumes every following CR and LF.
  int skip_all_eol();
  // Counts an error and prints where the reader stands, with the current line, on stdout.
  int error();

  // File inputs: a line longer than `bytes` throws "Line too long" before the buffer grows
  // past it (without a bound, the buffer's own limit of 1 GiB holds).
  void set_max_line(long long bytes) { max_line_ = std::clamp(bytes, 1LL, 1LL << 40); }
  // File inputs: a line in which more than `bytes` follow one another without `separator`
  // (one value longer than any record takes) throws "Line too long" as soon as the line
  // outgrows the buffer: it is held no further than that, whatever its length.
  void set_max_value(long long bytes, char separator) {
    max_value_ = std::clamp(bytes, 1LL, 1LL << 40);
    value_separator_ = separator;
  }

  const char* get_path() const { return path_; }
  long long get_error_count() const { return error_count_; }
  int get_line_number() const { return line_number_; }
  int get_buffer_size() const { return buffer_size_; }
  bool is_text_input() const { return stream_ == nullptr; }

 private:
  void close_input();
  void empty_buffer();
  // File inputs: moves the current line to the front, grows the buffer when the line fills it,
  // reads more. False when nothing more came.
  bool refill();
  // The next byte without NUL accounting (-1 at the end), consumed.
  [[nodiscard]] int next_raw();
  void warn_nul();
  // The cursor is at the end of what the buffer holds (a refill may bring more).
  bool at_data_end() const { return *cursor_ == '\0' && (!data_end_ || cursor_ >= data_end_); }
  // Moves a partition boundary to the next line start (see partition).
  long long to_line_start(long long pos, long long total);

  int merge_eol_ = 0;
  int line_number_ = 0;
  long long error_count_ = 0;
  char* buffer_ = nullptr;
  char* cursor_ = nullptr;
  char* line_start_ = nullptr;
  char* data_end_ = nullptr;  // file inputs: the NUL behind the data; null for text inputs
  int buffer_size_ = 0;
  long long max_line_ = 1LL << 40;  // no bound but the buffer's own
  long long max_value_ = 0;         // 0: no bound on a run without the separator
  char value_separator_ = '\t';
  long long buffer_offset_ = 0;
  char* path_ = nullptr;
  FILE* stream_ = nullptr;
  int nul_warnings_ = 0;
  // Text inputs: offsets of line ends that were CR, so that rewind restores them exactly.
  long long* cr_ends_ = nullptr;
  int cr_count_ = 0;
  int cr_capacity_ = 0;
};

// A line reader made from a path with merged line ends.
class AceFileInput : public AceInput {
 public:
  explicit AceFileInput(const char* path, int buffer_size = 100000, FILE* stream = nullptr)
      : AceInput(path, buffer_size, 1, stream) {}
};

// A line reader over a caller's writable text.
class AceBufferInput : public AceInput {
 public:
  explicit AceBufferInput(char* text, int merge_eol = 1) : AceInput(text, merge_eol) {}
};

// Lines from a caller's function: `line_function(out text, user)` gives a line's length, or a
// negative value at the end.
class AceCustomReader : public AceReader {
 public:
  using LineFunction = long long (*)(const char** text, void* user);
  AceCustomReader(LineFunction function, void* user) : function_(function), user_(user) {}
  [[nodiscard]] long long read_line(const char** text, long long* line_number) override;
  [[nodiscard]] int rewind() override {
    count_ = 0;
    return -1;
  }
  // The next line into `buffer`, cut to size - 1 bytes and always terminated; the line's full
  // length, or -1 at the end (or for no room at all).
  [[nodiscard]] long long copy_line(char* buffer, int size);

 private:
  int count_ = 0;
  LineFunction function_ = nullptr;
  void* user_ = nullptr;
};

// Lines from an array of texts; null entries are skipped. Owns nothing.
class AceArrayReader : public AceReader {
 public:
  AceArrayReader(const char* const* entries, int count) : count_(count), entries_(entries) {}
  [[nodiscard]] long long read_line(const char** text, long long* line_number) override;
  [[nodiscard]] int rewind() override {
    index_ = 0;
    return 0;
  }
  // The next entry into `buffer`, cut to size - 1 bytes and always terminated; the length of
  // the copy, or -1 at the end (or for no room at all).
  [[nodiscard]] long long copy_line(char* buffer, int size);

 private:
  int index_ = 0;
  int count_ = 0;
  const char* const* entries_ = nullptr;
};
