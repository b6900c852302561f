#pragma once
// Record sources of the data preparation tools. Every source (separated, fixed-width and CSV
// files, lines handed over one by one, and the structured sources) is read through
// `DamoInput`: one record at a time as an array of values, numbered, with the explicit
// deletion marker "<del>" recognised in the first field and a configurable error correction
// for records with the wrong number of fields.
//
//   std::unique_ptr<DamoInput> in(DamoStandardInput(path, '\t', reporter, 0));
//   in->set_error_correction(DamoInput::kFillFields, "", nullptr);
//   long long nr;
//   for (long long rc; (rc = in->read_line(&nr, 0)) != -1;)
//     if (rc > 0) use(in->fields_of_record(), in->get_num_fields(), in->is_delete());
//
// `read_line` gives > 0 (the record's bytes), 0 (no record this time, read on), -1 (end) or
// -2 (wrong field count that correction did not repair). Values stay valid until the next
// read of the same input. At most `kMaxFields` values are held: a source whose records need
// more is refused with an AceException rather than cut.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"

class AceInput;
class AceReporter;
class DamoRawLines;
class DamoStatistic;

// Throws AceException: the factories below for a source they cannot open, and reading for a
// record of the wrong width or a failing source; the rest fails by value.
class DamoInput {
 public:
  static constexpr int kMaxFields = 256;
  // The longest value an input delivers (bytes): a longer one makes its record malformed.
  static constexpr int kMaxValueBytes = 999999;
  // Error-correction mode bits.
  static constexpr int kIgnoreLine = 1;
  static constexpr int kIgnoreFields = 2;
  static constexpr int kFillFields = 4;
  static constexpr int kMaxMessages = 10;

  DamoInput(AceReporter* reporter, int num_fields);
  virtual ~DamoInput() = default;
  DamoInput(const DamoInput&) = delete;
  DamoInput& operator=(const DamoInput&) = delete;

  // Stores a value into slot `index` (how depends on the input).
  virtual int set_field(int index, const char* value) = 0;
  // Reads the first record, to skip or show a header.
  [[nodiscard]] virtual long long read_header(long long* record_nr) = 0;
  // The next record; see the file comment for the results. `raw` asks for the source text of
  // each value (only the CSV input honours it).
  [[nodiscard]] virtual long long read_line(long long* record_nr, int raw) = 0;
  // Restricts reading to share `part` of `parts`; 0, or -1 when it cannot be done.
  [[nodiscard]] virtual int partition(int part, int parts) = 0;
  // Size of the source (or of the share) in KiB.
  [[nodiscard]] virtual long long get_size() = 0;
  [[nodiscard]] virtual const char* get_source_name() = 0;
  virtual int eof() = 0;
  // Splits one handed-over line into the record (line input only); 0 elsewhere.
  virtual int put_line(const char* line) { return 0; }

  // Stores the mode and the statistic; a given fill string is copied, a null one with
  // `kFillFields` becomes "", otherwise the old fill string stays. 0.
  int set_error_correction(int mode, const char* fill, DamoStatistic* statistic);
  // The first `num_fields` value pointers, copied into `arena`; their count.
  int get_fields(char*** out, AceAttach* arena);
  // The first n values (all for n < 0 or n > num_fields) joined by `sep`, null values empty.
  [[nodiscard]] char* get_string(char sep, AceAttach* arena, int n);
  // When the first value is "<del>": sets the deletion flag, with `shift` and count >= 2 moves
  // values 1..count-1 one slot down; 1. Otherwise clears the flag; 0.
  int check_explicit_del(int count, int shift);
  // Error correction for a record of `found` fields (-1: count the non-null slots). -2 when
  // not repaired, -1 to drop the record, `num_fields` when repaired.
  [[nodiscard]] int handle_error(int found, bool no_fill);

  int get_num_fields() const { return num_fields; }
  // Before the first record; -1 closes the input. More than kMaxFields throws.
  void set_num_fields(int n);
  int get_error_num_fields() const { return error_num_fields; }
  bool is_delete() const { return explicit_del; }
  int get_error_count() const { return error_count; }
  long long get_record_nr() const { return record_nr; }
  // The current record's value slots (`num_fields` of them).
  char* const* fields_of_record() const { return fields; }

  // What `path` names when it is no regular file: "a directory", "a FIFO", "a character
  // device", "a block device" or "a socket"; null for a regular file or a path that cannot be
  // looked at (opening it then tells why).
  [[nodiscard]] static const char* special_file_kind(const char* path);

 protected:
  // Throws when a record of `count` fields cannot become the record width.
  static void check_width(int count);
  // Splits `line` in place at `sep` into `fields` (kMaxFields slots); the count, or
  // kMaxFields + 1 when the line holds more values than that.
  int split(char* line, char sep);
  // Explicit deletion on a split record; the count left.
  int take_deletion(int count);
  // 1 when a record of `count` fields is delivered (as read or repaired), 0 when correction
  // drops it, -2 when it is refused. A malformed record is never filled.
  [[nodiscard]] int accept(int count, bool malformed);
  // True when one of the first `count` values is longer than kMaxValueBytes, after the warning
  // the CSV input gives for the first of them ("on line" `line_nr`): such a record is
  // malformed, never delivered cut.
  [[nodiscard]] bool over_long_value(int count, long long line_nr);
  void report(const char* format, ...) __attribute__((format(printf, 2, 3)));

  AceAttach attach;
  int num_fields = 0;
  long long record_nr = 0;
  char** fields = nullptr;
  int error_correction = 0;
  int error_num_fields = -1;
  char* fill_string = nullptr;
  AceReporter* reporter = nullptr;
  DamoStatistic* statistic = nullptr;
  int error_count = 0;
  bool explicit_del = false;
};

// Base of the inputs that read a file line by line. The separated and fixed-width inputs use
// the system's line reader with merged line ends (no empty lines); the CSV input reads raw
// lines (`DamoRawLines`), which keep empty lines and tell each line's end.
class DamoFileInput : public DamoInput {
 public:
  static constexpr int kBufferSize = 16777216;

  // Opens `path`: throws "File not found" when it cannot be opened, "Cannot read source" when
  // it is a directory. `raw_lines` selects the CSV input's line reader.
  DamoFileInput(const char* path, AceReporter* reporter, int num_fields, bool raw_lines);
  ~DamoFileInput() override;

  [[nodiscard]] long long read_header(long long* record_nr) override {
    return read_line(record_nr, 0);
  }
  [[nodiscard]] int partition(int part, int parts) override;
  [[nodiscard]] long long get_size() override;
  [[nodiscard]] const char* get_source_name() override;
  int eof() override { return eof_reached ? 1 : 0; }

 protected:
  // Line inputs: a line is held no further than one value's run of `bytes` without
  // `separator` (AceInput::set_max_value), or than `bytes` in all when `separator` is NUL.
  void bound_line(long long bytes, char separator);
  // The next line and its length (-1 at the end); `line_nr` gets the lines read before it.
  [[nodiscard]] long long next_line(char** text, long long* line_nr);
  long long get_pos() const;
  // The checks before a record is read: true when `read_line` must return -1 (the share is
  // done, with the end flag set, or the input is closed, with the record number written).
  [[nodiscard]] bool closed_before_read(long long* out_nr);
  // The read loop of the line-per-record inputs: `cut(line, length)` splits a line into the
  // value slots and gives the count; records are corrected, dropped ones skipped.
  template <class Cut>
  [[nodiscard]] long long read_records(long long* out_nr, Cut&& cut) {
    if (closed_before_read(out_nr)) return -1;
    for (;;) {
      char* line = nullptr;
      long long length = next_line(&line, &record_nr);
      if (length < 0) {
        eof_reached = true;
        return -1;
      }
      const int count = cut(line, length);
      int verdict = accept(count, over_long_value(count, record_nr));
      if (verdict == -2) return -2;
      if (verdict == 0) continue;
      if (out_nr) *out_nr = record_nr;
      return length;
    }
  }

  std::unique_ptr<AceInput> input;
  std::unique_ptr<DamoRawLines> raw_input;
  bool eof_reached = false;
  long long part_start = -1;
  long long part_end = -1;
};

// Factories; each returns a new input owned by the caller or throws AceException.
// Values split at `field_sep`; `num_fields` 0 takes the width from the first line.
[[nodiscard]] DamoInput* DamoStandardInput(const char* path, char field_sep, AceReporter* reporter,
                                           int num_fields);
// Values cut at byte offsets: stop i ends field i (exclusive), stops strictly increasing.
[[nodiscard]] DamoInput* DamoFixedInput(const char* path, int num_tab_stops, const int* tab_stops,
                                        AceReporter* reporter);
// CSV values with optional quotes and escapes (0 disables either).
[[nodiscard]] DamoInput* DamoCsvInput(const char* path, char field_sep, char text_quote,
                                      char escape_char, AceReporter* reporter);
// Records handed over one by one through `put_line`.
[[nodiscard]] DamoInput* DamoLineInput(int field_sep, int num_fields, AceReporter* reporter);

// The owning form of any input factory: damo_owned_input<DamoCsvInput>(path, ',', '"', 0, rep).
template <auto Factory, class... A>
[[nodiscard]] std::unique_ptr<DamoInput> damo_owned_input(A&&... args) {
  return std::unique_ptr<DamoInput>(Factory(std::forward<A>(args)...));
}
