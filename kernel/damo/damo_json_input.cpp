// The JSON and JSON-lines inputs. Both compute a record's values the same way through
// `JsonFields`; they differ in where records come from: the JSON input walks (its share of)
// the record array kept from the parsed document, the JSON-lines input parses each line.
// Values live in `value_arena`, released at every record, so memory stays that of one record.

#include "kernel/damo/damo_json_input.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/internal/damo_json_path.h"

namespace {

constexpr const char* kJsonInit = "Failed to initialize DamoInput for json source.";
constexpr const char* kLinesInit = "Failed to initialize DamoInput for JSON Lines source.";
constexpr const char* kLinesCreate = "Failed to create reader for JSON Lines input file.";

std::string exception_text(const AceException& e) {
  std::string text = e.cond ? e.cond : "";
  if (e.dyn_cond && *e.dyn_cond) text += (text.empty() ? "" : ": ") + std::string(e.dyn_cond);
  return text.empty() ? "No further information available" : text;
}

// Outcome of one field of one record.
enum FieldState { kValue = 0, kNullValue = 1, kFailed = 2 };

// The compiled field expressions and the rule that turns their results into value strings.
class JsonFields {
 public:
  // `exprs` may be null or hold nulls; such fields, and ones that do not compile, fail. Each
  // expression that does not compile is named once, as a warning event.
  JsonFields(const char* const* exprs, int count, AceReporter* reporter) {
    for (int i = 0; exprs && i < count; ++i) {
      std::unique_ptr<DamoJsonPath> path;
      try {
        if (exprs[i]) path = std::make_unique<DamoJsonPath>(exprs[i]);
      } catch (const AceException& e) {
        if (reporter)
          reporter->ev_wprintf("Field expression %d fails in every record: %s\n", i + 1,
                               exception_text(e).c_str());
      }
      paths_.push_back(std::move(path));
    }
  }

  int size() const { return static_cast<int>(paths_.size()); }

  // Fills `slot` with field `i` of `record` (a copy in `arena`, or null).
  FieldState value(int i, const DamoJsonValue& record, AceAttach* arena, char** slot) {
    *slot = nullptr;
    if (i >= size() || !paths_[i]) return kFailed;
    scratch_.clear();
    const DamoJsonValue* result;
    try {
      result = paths_[i]->search(record, &scratch_);
    } catch (const AceException&) {
      return kFailed;
    }
    FieldState state = kValue;
    text_.clear();
    if (result->is_array()) {
      bool first = true;
      for (const DamoJsonValue& e : *result) {
        if (!first) text_ += '|';
        if (!damo_json_value_string(e, &text_)) state = kNullValue;
        first = false;
      }
    } else if (!damo_json_value_string(*result, &text_)) {
      return kNullValue;
    }
    *slot = arena->attach(text_.data(), static_cast<int64_t>(text_.size()));
    return state;
  }

 private:
  std::vector<std::unique_ptr<DamoJsonPath>> paths_;
  DamoJsonScratch scratch_;
  std::string text_;
};

long long value_bytes(char* const* fields, int n) {
  long long bytes = 0;
  for (int i = 0; i < n; ++i)
    bytes += fields[i] ? static_cast<long long>(std::strlen(fields[i])) : 0;
  return bytes;
}

class _DamoJsonInput : public DamoInput {
 public:
  _DamoJsonInput(const char* path, const char* record_expr, const char* const* field_exprs,
                 int count, AceReporter* reporter)
      : DamoInput(reporter, 0),
        fields_(field_exprs, checked_count(path, record_expr, field_exprs, count), reporter) {
    set_num_fields(count);
    source_name = path;
    jmespath_record = record_expr;
    fields = attach.calloc_array<char*>(count);
    try {
      DamoJsonPath record_path(record_expr);
      // A string that no value may hold is refused as it is read, not after the whole
      // document is parsed: written with escapes, a value's text takes at most 6 bytes a byte.
      DamoJsonValue document = damo_json_parse_file(path, 6LL * (kMaxValueBytes + 1));
      DamoJsonScratch scratch;
      const DamoJsonValue* selected = record_path.search(document, &scratch);
      if (!selected->is_array())
        throw AceException("Not an array", "the record expression selects a value of type %s",
                           selected->type_name());
      // The result lies in the document, the scratch or the expression, all dropped right
      // after: take the records out, no copy.
      records = std::move(*const_cast<DamoJsonValue*>(selected));
    } catch (const AceException& e) {
      throw AceException(kJsonInit, "Internal Exception: %s", exception_text(e).c_str());
    } catch (const std::exception& e) {
      throw AceException(kJsonInit, "Internal Exception: %s", e.what());
    }
    next = 0;
    end = records.size();
  }

  int set_field(int index, const char* value) override {
    fields[index] = value_arena.attach(value);
    return 0;
  }
  long long read_header(long long*) override { return -1; }

  // The setup checks, in order, before any expression is compiled; the field count.
  static int checked_count(const char* path, const char* record_expr,
                           const char* const* field_exprs, int count) {
    struct stat st;
    if (!path || !*path || ::stat(path, &st) != 0)
      throw AceException(kJsonInit, "Filename %s does not exist.", path ? path : "(null)");
    if (const char* kind = special_file_kind(path))
      throw AceException(kJsonInit, "Filename %s is %s, not a file.", path, kind);
    if (count <= 0) throw AceException(kJsonInit, "No source fields are defined.");
    if (!record_expr || !*record_expr) throw AceException(kJsonInit, "No record JMESPath defined.");
    if (!field_exprs || !field_exprs[0] || !*field_exprs[0])
      throw AceException(kJsonInit, "No field JMESPaths are defined.");
    return count;
  }

  long long read_line(long long* out_nr, int) override {
    for (;;) {
      if (next >= end) {
        if (out_nr) *out_nr = record_nr;
        return -1;
      }
      value_arena.release();
      ++record_nr;
      if (out_nr) *out_nr = record_nr;
      const DamoJsonValue& current = records[next++];
      error_num_fields = -1;
      bool value_error = false;
      for (int i = 0; i < num_fields; ++i)
        if (fields_.value(i, current, &value_arena, &fields[i]) != kValue) value_error = true;
      const bool over_long = over_long_value(num_fields, record_nr);
      if (value_error || over_long) {
        int rc = handle_error(-1, over_long);
        if (rc == -2) return -2;
        if (rc == -1) continue;
      }
      // A delivered record counts at least one byte: 0 would tell the caller "no record".
      long long bytes = value_bytes(fields, num_fields);
      return bytes > 0 ? bytes : 1;
    }
  }

  // Share `part` of `parts` is a contiguous run of the record array, numbered from 1 again.
  int partition(int part, int parts) override {
    if (parts < 1 || part < 0 || part >= parts) return ACE_ERROR("part < parts", -1, -1);
    size_t total = records.size();
    next = total * static_cast<size_t>(part) / static_cast<size_t>(parts);
    end = total * static_cast<size_t>(part + 1) / static_cast<size_t>(parts);
    record_nr = 0;
    return 0;
  }
  long long get_size() override { return -1; }
  const char* get_source_name() override { return source_name.c_str(); }
  int eof() override { return next >= end ? 1 : 0; }

 private:
  std::string source_name;
  std::string jmespath_record;
  JsonFields fields_;
  AceAttach value_arena;
  DamoJsonValue records;
  size_t next = 0;
  size_t end = 0;
};

class _DamoJsonLinesInput : public DamoFileInput {
 public:
  _DamoJsonLinesInput(const char* path, const char* const* field_exprs, int count,
                      AceReporter* reporter)
      : DamoFileInput(path, reporter, count > 0 ? count : 0, false),
        fields_(field_exprs, count > 0 ? count : 0, reporter) {
    fields = attach.calloc_array<char*>(num_fields > 0 ? num_fields : 1);
    // No string may run longer than a value written with escapes (6 bytes a byte): a line is
    // held no further than that between two quotes.
    bound_line(6LL * (kMaxValueBytes + 1), '"');
  }

  int set_field(int index, const char* value) override {
    fields[index] = value_arena.attach(value);
    return 0;
  }

  long long read_header(long long* out_nr) override {
    if (eof_reached) return -1;
    if (empty_first_line()) return 0;
    char* line = nullptr;
    long long length = next_line(&line, nullptr);
    if (length < 0) eof_reached = true;
    if (length < 1) return length;
    ++record_nr;
    if (out_nr) *out_nr = record_nr;
    DamoJsonValue header = damo_json_parse(line, static_cast<size_t>(length));
    if (!header.is_array()) return 0;
    int names = static_cast<int>(header.size());
    // More names than expressions would leave fields without one.
    if (names > fields_.size())
      throw AceException("JSON Lines header longer than the field list",
                         "%d names in the header, %d field expressions", names, fields_.size());
    set_num_fields(names);
    value_arena.release();
    // As many slots as expressions: the width may be set back up to them.
    fields = attach.calloc_array<char*>(fields_.size() > 0 ? fields_.size() : 1);
    std::string text;
    for (int i = 0; i < names; ++i) {
      text.clear();
      if (damo_json_value_string(header[static_cast<size_t>(i)], &text))
        fields[i] = value_arena.attach(text.data(), static_cast<int64_t>(text.size()));
    }
    return names;
  }

  long long read_line(long long* out_nr, int) override {
    if (eof_reached || closed_before_read(out_nr)) return -1;
    for (;;) {
      if (part_end >= 0 && get_pos() >= part_end) {
        eof_reached = true;
        return -1;
      }
      if (empty_first_line()) {
        // The source ends at an empty first line; what follows is not read, so say so.
        eof_reached = true;
        if (reporter)
          reporter->ev_wprintf(
              "JSON Lines file '%s' starts with an empty line: no records are "
              "read\n",
              get_source_name());
        return 0;
      }
      char* line = nullptr;
      long long length = next_line(&line, nullptr);
      if (length < 0) {
        eof_reached = true;
        return -1;
      }
      value_arena.release();
      // A line of blanks is no JSON value: error correction sees it like any other.
      ++record_nr;
      if (out_nr) *out_nr = record_nr;
      int value_error = kValue;
      try {
        DamoJsonValue record = damo_json_parse(line, static_cast<size_t>(length));
        for (int i = 0; i < num_fields; ++i) {
          FieldState s = fields_.value(i, record, &value_arena, &fields[i]);
          if (s > value_error) value_error = s;
        }
      } catch (const AceException& e) {
        value_error = kFailed;
        for (int i = 0; i < num_fields; ++i) fields[i] = nullptr;
        warn_invalid(e);
      }
      if (value_error != kFailed && over_long_value(num_fields, record_nr)) value_error = kFailed;
      if (value_error != kValue) {
        int rc = handle_error(-1, value_error == kFailed);
        if (rc == -2) return -2;
        if (rc == -1) continue;
      }
      return length;
    }
  }

 private:
  // True when the file's first line is empty: the merged line reader would skip it, so its
  // first byte is looked at before anything is read.
  bool empty_first_line() {
    if (get_pos() != 0 || record_nr != 0) return false;
    char c = 0;
    if (input->get_char(&c) != 0) return false;
    (void)input->unget();  // the byte just read is there to give back
    return c == '\n' || c == '\r';
  }

  // Names the place of the first malformed lines, so a refused record can be found.
  void warn_invalid(const AceException& e) {
    if (++invalid_lines > kMaxMessages || !reporter) return;
    reporter->ev_wprintf("Invalid JSON in record %lld: %s\n", record_nr, exception_text(e).c_str());
  }

  JsonFields fields_;
  AceAttach value_arena;
  int invalid_lines = 0;
};

}  // namespace

bool damo_json_value_string(const DamoJsonValue& value, std::string* out) {
  switch (value.type()) {
    case DamoJsonValue::value_t::null:
      return false;
    case DamoJsonValue::value_t::boolean:
      *out += value.get<bool>() ? '1' : '0';
      return true;
    case DamoJsonValue::value_t::string:
      *out += value.get_ref<const std::string&>();
      return true;
    default:
      damo_json_append_text(value, out);
      return true;
  }
}

DamoInput* DamoJsonInput(const char* path, const char* jmespath_record,
                         const char* const* jmespath_fields, int num_fields,
                         AceReporter* reporter) {
  return new _DamoJsonInput(path, jmespath_record, jmespath_fields, num_fields, reporter);
}

DamoInput* DamoJsonLinesInput(const char* path, const char* const* jmespath_fields, int num_fields,
                              AceReporter* reporter) {
  AceReporter* r = reporter ? reporter : AceReporter::use_default();
  if (!path || !*path) {
    r->ev_wprintf("%s No input file defined", kLinesInit);
    throw AceException(kLinesCreate);
  }
  try {
    return new _DamoJsonLinesInput(path, jmespath_fields, num_fields, reporter);
  } catch (const AceException& e) {
    if (!e.cond || (std::strcmp(e.cond, "File not found") != 0 &&
                    std::strcmp(e.cond, "Cannot read source") != 0))
      throw;
    r->ev_wprintf("%s Error while trying to open input file.", kLinesInit);
    throw AceException(kLinesCreate, "%s", exception_text(e).c_str());
  }
}
