#include "kernel/damo/damo_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_raw_lines.h"
#include "kernel/damo/damo_statistic.h"

namespace {
constexpr const char* kDeletion = "<del>";
}

DamoInput::DamoInput(AceReporter* reporter, int num_fields)
    : num_fields(num_fields), reporter(reporter) {
  check_width(num_fields);
}

void DamoInput::check_width(int count) {
  if (count > kMaxFields)
    throw AceException("Too many fields in a record", "%d fields found, at most %d are supported",
                       count, kMaxFields);
}

void DamoInput::set_num_fields(int n) {
  check_width(n);
  num_fields = n;
}

int DamoInput::set_error_correction(int mode, const char* fill, DamoStatistic* stat) {
  statistic = stat;
  error_correction = mode;
  if (fill)
    fill_string = attach.attach(fill);
  else if (mode & kFillFields)
    fill_string = attach.attach("");
  return 0;
}

int DamoInput::get_fields(char*** out, AceAttach* arena) {
  int n = num_fields > 0 ? num_fields : 0;
  char** copy = arena->alloc_array<char*>(n ? n : 1);
  for (int i = 0; i < n; ++i) copy[i] = fields ? fields[i] : nullptr;
  *out = copy;
  return n;
}

char* DamoInput::get_string(char sep, AceAttach* arena, int n) {
  if (n < 0 || n > num_fields) n = num_fields;
  if (n < 0 || !fields) n = 0;
  int64_t length = 0;
  for (int i = 0; i < n; ++i) length += (fields[i] ? std::strlen(fields[i]) : 0) + 1;
  char* out = static_cast<char*>(arena->alloc(length + 1));
  char* p = out;
  for (int i = 0; i < n; ++i) {
    if (i) *p++ = sep;
    if (fields[i]) {
      size_t l = std::strlen(fields[i]);
      std::memcpy(p, fields[i], l);
      p += l;
    }
  }
  *p = '\0';
  return out;
}

int DamoInput::check_explicit_del(int count, int shift) {
  if (count < 1 || !fields || !fields[0] || std::strcmp(fields[0], kDeletion) != 0) {
    explicit_del = false;
    return 0;
  }
  explicit_del = true;
  // A record over the limit holds only kMaxFields slots.
  int held = count < kMaxFields ? count : kMaxFields;
  if (shift && held >= 2)
    for (int i = 1; i < held; ++i) set_field(i - 1, fields[i]);
  return 1;
}

int DamoInput::take_deletion(int count) {
  if (!check_explicit_del(count, 1)) return count;
  // Over the limit the record stays over it.
  return count > kMaxFields ? count : count - 1;
}

int DamoInput::accept(int count, bool malformed) {
  if (count == num_fields && !malformed) return 1;
  int rc = handle_error(count, malformed);
  return rc == -2 ? -2 : rc == num_fields ? 1 : 0;
}

bool DamoInput::over_long_value(int count, long long line_nr) {
  const int held = count < kMaxFields ? count : kMaxFields;
  for (int i = 0; i < held; ++i) {
    if (!fields[i] || std::strlen(fields[i]) <= static_cast<size_t>(kMaxValueBytes)) continue;
    if (reporter)
      reporter->ev_wprintf("Field %d on line %lld is longer than %d bytes\n", i, line_nr,
                           kMaxValueBytes);
    return true;
  }
  return false;
}

void DamoInput::report(const char* format, ...) {
  if (error_count < kMaxMessages) {
    if (reporter) {
      va_list args;
      va_start(args, format);
      reporter->vprintf(format, args, nullptr, 0);
      va_end(args);
    }
  } else if (error_count == kMaxMessages && reporter) {
    reporter->printf("%s", "Error correction: More errors found.");
  }
  ++error_count;
}

int DamoInput::handle_error(int found, bool no_fill) {
  error_num_fields = found;
  if (found == -1) {
    error_num_fields = 0;
    for (int i = 0; i < num_fields; ++i)
      if (fields[i]) ++error_num_fields;
  }
  if (statistic) statistic->count_bad_line();
  if (error_correction == 0) return -2;
  if (error_correction & kIgnoreLine) {
    report("Error correction: Ignoring record %lld\n", record_nr);
    return -1;
  }
  if (found > num_fields) {
    if (!(error_correction & kIgnoreFields)) return -2;
    report("Error correction: Ignoring superfluous field(s) in record %lld\n", record_nr);
    int held = found < kMaxFields ? found : kMaxFields;
    for (int i = num_fields; i < held; ++i) set_field(i, "");
    return num_fields;
  }
  if (!(error_correction & kFillFields) || no_fill) return -2;
  report("Error correction: Filling missing field(s) in record %lld\n", record_nr);
  const char* fill = fill_string ? fill_string : "";
  for (int i = found < 0 ? 0 : found; i < num_fields; ++i)
    if (found >= 0 || !fields[i]) set_field(i, fill);
  return num_fields;
}

int DamoInput::split(char* line, char sep) {
  int count = 0;
  char* p = line;
  for (;;) {
    fields[count++] = p;
    char* next = std::strchr(p, sep);
    if (!next) return count;
    *next = '\0';
    p = next + 1;
    // More values than slots: the record is over the limit; nothing is dropped silently.
    if (count == kMaxFields) return kMaxFields + 1;
  }
}

const char* DamoInput::special_file_kind(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "no regular file";
}

// ---- file inputs

DamoFileInput::DamoFileInput(const char* path, AceReporter* reporter, int num_fields,
                             bool raw_lines)
    : DamoInput(reporter, num_fields) {
  // A directory opens as a stream that reads nothing: it would pass for an empty source.
  // Pipes and devices are streams and are read as such.
  const char* kind = special_file_kind(path);
  if (kind && std::strcmp(kind, "a directory") == 0)
    throw AceException("Cannot read source", "%s is a directory, not a file", path);
  // A record holds at most kMaxFields values of at most kMaxValueBytes: a longer line is
  // refused when its length passes that, not held whole up to the readers' own bound.
  const long long longest = kMaxFields * (kMaxValueBytes + 1LL);
  if (raw_lines) {
    raw_input = std::make_unique<DamoRawLines>(path, kBufferSize);
    // Quoted values may double their quotes; a value past its limit is dropped as it is read.
    raw_input->set_max_window_line(2 * longest);
  } else {
    input = std::make_unique<AceInput>(path, kBufferSize, 1);
    input->set_max_line(longest);
  }
}

DamoFileInput::~DamoFileInput() = default;

void DamoFileInput::bound_line(long long bytes, char separator) {
  if (!input) return;
  if (separator)
    input->set_max_value(bytes, separator);
  else
    input->set_max_line(std::min<long long>(bytes, kMaxFields * (kMaxValueBytes + 1LL)));
}

long long DamoFileInput::next_line(char** text, long long* line_nr) {
  return raw_input ? raw_input->read_line(text, line_nr) : input->read_line(text, line_nr);
}

long long DamoFileInput::get_pos() const {
  return raw_input ? raw_input->get_pos() : input->get_pos();
}

bool DamoFileInput::closed_before_read(long long* out_nr) {
  error_num_fields = -1;
  if (part_end >= 0 && get_pos() >= part_end) {
    eof_reached = true;
    return true;
  }
  if (num_fields != -1) return false;
  if (out_nr) *out_nr = record_nr;
  return true;
}

int DamoFileInput::partition(int part, int parts) {
  long long end = raw_input ? raw_input->partition(part, parts) : input->partition(part, parts);
  if (end < 0) return ACE_ERROR("input->partition(part, parts)", -1, -1);
  part_end = end;
  part_start = get_pos();
  eof_reached = false;
  return 0;
}

long long DamoFileInput::get_size() {
  long long bytes = part_end >= 0 ? part_end - part_start
                                  : (raw_input ? raw_input->get_size() : input->get_size());
  return bytes / 1024;
}

const char* DamoFileInput::get_source_name() {
  return raw_input ? raw_input->get_path() : input->get_path();
}

namespace {

class _DamoStandardInput : public DamoFileInput {
 public:
  _DamoStandardInput(const char* path, char sep, AceReporter* reporter, int num_fields)
      : DamoFileInput(path, reporter, num_fields, false), field_sep(sep) {
    // A value longer than any record takes ends the line's read where it outgrows the buffer.
    if (sep) bound_line(kMaxValueBytes, sep);
  }

  int set_field(int index, const char* value) override {
    fields[index] = const_cast<char*>(value);
    return 0;
  }

  long long read_line(long long* out_nr, int) override {
    return read_records(out_nr, [this](char* line, long long) {
      if (!fields) {
        if (num_fields <= 0) {
          int seps = 0;
          for (const char* p = line; *p; ++p) seps += *p == field_sep;
          check_width(seps + 1);
          num_fields = seps + 1;
        }
        fields = attach.calloc_array<char*>(kMaxFields);
      }
      return take_deletion(split(line, field_sep));
    });
  }

 private:
  char field_sep;
};

class _DamoFixedInput : public DamoFileInput {
 public:
  _DamoFixedInput(const char* path, int n, const int* stops, AceReporter* reporter)
      : DamoFileInput(path, reporter, 0, false) {
    if (n <= 0)
      throw AceException(
          "Can't have fixed width input reader with zero or negative number of tab stops\n",
          "Tab Stops = %d\n", n);
    check_width(n);
    for (int i = 1; i < n; ++i)
      if (stops[i] <= stops[i - 1])
        throw AceException("Tab stops out of order\n",
                           "Position = %d, previous = %d, current = %d\n", i + 1, stops[i - 1],
                           stops[i]);
    num_tab_stops = n;
    tab_stops = attach.alloc_array<int>(n);
    std::memcpy(tab_stops, stops, sizeof(int) * n);
    // What follows the last stop is no value: a line is held up to a value past it.
    bound_line(static_cast<long long>(stops[n - 1]) + kMaxValueBytes + 1, '\0');
    // Slots for the widest record `set_num_fields` allows, so that error correction may fill
    // up to it.
    fields = attach.calloc_array<char*>(kMaxFields);
    num_fields = n;
  }

  int set_field(int index, const char* value) override {
    fields[index] = record.attach(value);
    return 0;
  }

  long long read_line(long long* out_nr, int) override {
    return read_records(out_nr, [this](char* line, long long length) {
      record.release();
      int count = 0;
      int from = 0;
      for (int i = 0; i < num_tab_stops; ++i) {
        int stop = tab_stops[i];
        if (stop < 0 || stop > length) break;
        fields[count++] = record.attach(line + from, stop - from);
        from = stop;
      }
      for (int i = count; i < num_tab_stops; ++i) fields[i] = nullptr;
      return count;
    });
  }

 private:
  int num_tab_stops = 0;
  int* tab_stops = nullptr;
  AceAttach record;
};

class _DamoLineInput : public DamoInput {
 public:
  static constexpr int kLinesPerArena = 1025;

  _DamoLineInput(int sep, int num_fields, AceReporter* reporter)
      : DamoInput(reporter, num_fields), field_sep(sep) {
    record_nr = 1;
    fields = attach.calloc_array<char*>(kMaxFields);
  }

  int set_field(int index, const char* value) override {
    fields[index] = lines.attach(value);
    return 0;
  }
  long long read_header(long long*) override { return 0; }
  long long read_line(long long*, int) override { return 0; }
  int partition(int, int) override { return 0; }
  long long get_size() override { return 0; }
  const char* get_source_name() override { return nullptr; }
  int eof() override { return 0; }

  int put_line(const char* line) override {
    error_num_fields = -1;
    if (++line_count % kLinesPerArena == 0) lines.release();
    char* copy = lines.attach(line ? line : "");
    int count = take_deletion(split(copy, static_cast<char>(field_sep)));
    if (num_fields <= 0) {
      check_width(count);
      num_fields = count;
    }
    if (count == num_fields) {
      ++record_nr;
      return count;
    }
    int rc = handle_error(count, false);
    if (rc == -2) return count;
    ++record_nr;
    return rc;
  }

 private:
  AceAttach lines;
  int field_sep;
  int line_count = 0;
};

}  // namespace

DamoInput* DamoStandardInput(const char* path, char field_sep, AceReporter* reporter,
                             int num_fields) {
  return new _DamoStandardInput(path, field_sep, reporter, num_fields);
}

DamoInput* DamoFixedInput(const char* path, int num_tab_stops, const int* tab_stops,
                          AceReporter* reporter) {
  return new _DamoFixedInput(path, num_tab_stops, tab_stops, reporter);
}

DamoInput* DamoLineInput(int field_sep, int num_fields, AceReporter* reporter) {
  return new _DamoLineInput(field_sep, num_fields, reporter);
}
