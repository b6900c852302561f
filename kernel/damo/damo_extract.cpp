#include "kernel/damo/damo_extract.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_extract_output.h"
#include "kernel/damo/damo_field.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_json_input.h"
#include "kernel/damo/damo_odbc_input.h"
#include "kernel/damo/damo_statistic.h"
#include "kernel/damo/damo_storage.h"
#include "kernel/damo/damo_xml_input.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr const char* kDeletionPrefix = "<del>\t";
constexpr const char* kNoFields =
    "There are no source fields configured, unable to perform extract";

DamoInput* make_simple(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoStandardInput(s.source_file, s.source_sep, reporter, 0);
}
DamoInput* make_fixed(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoFixedInput(s.source_file, s.num_tab_stops, s.tab_stops, reporter);
}
DamoInput* make_csv(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoCsvInput(s.source_file, s.source_sep, s.text_quote, s.escape_char, reporter);
}

DamoInput* make_odbc(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoOdbcInput(s.data_source, s.user, s.pass, s.secure_pass, s.key_file, s.sql, reporter);
}
DamoInput* make_xml(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoXmlInput(s.source_file, s.xpath_record, s.xpath_fields, s.num_source_fields,
                      s.xpath_namespaces, s.num_namespaces, reporter);
}
DamoInput* make_json(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoJsonInput(s.source_file, s.jmespath_record, s.jmespath_fields, s.num_source_fields,
                       reporter);
}
DamoInput* make_json_lines(const DamoSourceSpec& s, AceReporter* reporter) {
  return DamoJsonLinesInput(s.source_file, s.jmespath_fields, s.num_source_fields, reporter);
}

DamoInputMaker* makers() {
  static DamoInputMaker table[DamoSourceSpec::kNumKinds] = {
      make_simple, make_fixed, make_csv, make_odbc, make_xml, make_json, make_json_lines};
  return table;
}

// Switches the process-wide progress output off for a scope and back to `restore` after it,
// also when a transform throws.
class ProgressOff {
 public:
  explicit ProgressOff(int restore) : restore_(restore) { AceReporter::set_progress(0); }
  ~ProgressOff() { AceReporter::set_progress(restore_); }

 private:
  int restore_;
};

// Runs a field's timer for a scope, so a field that yields nothing or throws stops it too.
class TimerRun {
 public:
  explicit TimerRun(AceTimer* timer) : timer_(timer) {
    if (timer_) timer_->start();
  }
  ~TimerRun() {
    if (timer_) timer_->stop();
  }

 private:
  AceTimer* timer_;
};

// Bytes read, counted in whole KiB (the unit of the inputs' sizes).
struct ProgressCount {
  long long kib = 0;
  long long rest = 0;
  void add(long long bytes) {
    rest += bytes;
    kib += rest / 1024;
    rest %= 1024;
  }
};

struct FieldTiming {
  const char* name;
  double seconds;
  static bool cmp_desc(const FieldTiming& a, const FieldTiming& b) { return a.seconds > b.seconds; }
};

// Writes `text` with TAB, CR and LF as blanks (field names of the header line).
void write_clean(DamoOutputFile* out, const char* text) {
  for (const char* p = text; *p; ++p) out->put(*p == '\t' || *p == '\r' || *p == '\n' ? ' ' : *p);
}

bool is_killed(const AceException& e) {
  return e.cond && std::strcmp(e.cond, "killed") == 0;
}

}  // namespace

const char* DamoSourceSpec::kind_name(int kind) {
  static const char* const names[kNumKinds] = {"Simple Separator", "Fixed Width", "CSV File",
                                               "ODBC Connection",  "XML File",    "JSON File",
                                               "JSON lines File"};
  return kind >= 0 && kind < kNumKinds ? names[kind] : "not set";
}

DamoInputMaker damo_input_maker(int kind) {
  return kind >= 0 && kind < DamoSourceSpec::kNumKinds ? makers()[kind] : nullptr;
}

DamoInputMaker damo_set_input_maker(int kind, DamoInputMaker maker) {
  if (kind < 0 || kind >= DamoSourceSpec::kNumKinds) return nullptr;
  DamoInputMaker previous = makers()[kind];
  makers()[kind] = maker;
  return previous;
}

class _DamoExtract {
 public:
  _DamoExtract(int num_fields, int header, const char* path, int num_source, int timing);

  // Source configuration helpers.
  void set_file(const char* path) { source.source_file = attach.attach(path); }
  const char* const* copy_texts(const char* const* texts, int count) {
    return texts && count > 0 ? attach.attach_arr(texts, count) : nullptr;
  }
  void check_paths(int count, const char* cond) const {
    if (count != source.num_source_fields) throw AceException(cond);
  }

  void add_field(DamoField* field);
  void check_fields() const;
  // Runs every field on one source record, keeping their lists in `counts` and `lists`; the
  // number of lines (0 when a field yields nothing).
  int run_fields(char* const* values, int n, AceAttach* arena);
  // The value of field i on line k: its value k, or its last one when it has fewer.
  const char* value_at(int i, int k) const {
    const char* v = lists[i][k < counts[i] ? k : counts[i] - 1];
    return v ? v : "";
  }
  // Writes the lines `run_fields` found, each with the deletion mark when `deletion`.
  void write_lines(DamoOutputFile* out, int m, bool deletion) const;
  // The lines of one source record in `arena`; 0 when a field yields nothing.
  int build_lines(char* const* values, int n, char*** lines, AceAttach* arena);
  DamoInput* create_input(AceReporter* reporter) const;
  int extract(int mode, const char* fill, int no_output, AceReporter* given,
              DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index,
              int num_parts);
  // The steps of `extract`: past the source's header line (counted in *record), to this
  // part of a partitioned source, and the output's header line.
  void open_source(DamoInput* input, DamoOutputFile* out, AceReporter* reporter, int part_index,
                   int num_parts, long long* record, ProgressCount* progress, AceAttach* arena);
  // The `m` lines `run_fields` found into the output statistic.
  void add_out_statistic(int m, DamoStatistic* out_statistic, AceAttach* arena);
  // Says which record has the wrong number of fields, and throws.
  [[noreturn]] static void refuse_field_count(DamoInput* input, AceReporter* reporter,
                                              long long record, AceAttach* arena);
  int print_timing_info(AceReporter* reporter);

  AceAttach attach;
  DamoSourceSpec source;
  int source_header = -1;
  std::unique_ptr<TeraTransform> encoding;
  int num_pldata_fields = 0;
  int write_header = 0;
  char* pldata_file = nullptr;
  int num_fields_added = 0;
  std::unique_ptr<std::unique_ptr<DamoField>[]> fieldArray;
  std::unique_ptr<AceTimer*[]> timers;  // null without timing
  // Per-record scratch of `build_lines`.
  std::vector<int> counts;
  std::vector<char**> lists;
};

_DamoExtract::_DamoExtract(int num_fields, int header, const char* path, int num_source, int timing)
    : num_pldata_fields(num_fields > 0 ? num_fields : 0), write_header(header) {
  // A record holds at most the input's values; so does an output line.
  if (num_fields > DamoInput::kMaxFields || num_source > DamoInput::kMaxFields) {
    ACE_REFUSE(-1, "DamoExtract: %d output and %d source fields, at most %d each", num_fields,
               num_source, DamoInput::kMaxFields);
    throw AceException("Too many fields for an extraction");
  }
  source.num_source_fields = num_source;
  pldata_file = attach.attach(path ? path : "");
  try {
    fieldArray = std::make_unique<std::unique_ptr<DamoField>[]>(num_pldata_fields);
    if (timing) timers = std::make_unique<AceTimer*[]>(num_pldata_fields);
    counts.resize(num_pldata_fields);
    lists.resize(num_pldata_fields);
  } catch (const std::bad_alloc&) {
    throw AceException("Out of memory when allocating fieldArray in _DamoExtract");
  }
}

void _DamoExtract::add_field(DamoField* field) {
  if (!field) throw AceNullpointerException("field");
  if (num_fields_added >= num_pldata_fields)
    throw AceException("All output fields are configured already, unable to add a field",
                       "Number of output fields: %d", num_pldata_fields);
  if (timers) timers[num_fields_added] = AceTimer::get(field->get_name());
  fieldArray[num_fields_added++].reset(field);
}

void _DamoExtract::check_fields() const {
  if (num_fields_added == 0) throw AceException(kNoFields);
  if (num_fields_added < num_pldata_fields)
    throw AceException("Not all output fields are configured, unable to perform extract",
                       "%d of %d fields added", num_fields_added, num_pldata_fields);
}

int _DamoExtract::run_fields(char* const* values, int n, AceAttach* arena) {
  if (n >= 1 && encoding) {
    char** coded = arena->alloc_array<char*>(n);
    for (int i = 0; i < n; ++i) coded[i] = values[i] ? encoding->code(values[i], arena) : nullptr;
    values = coded;
  }
  for (int i = 0; i < num_pldata_fields; ++i) {
    TimerRun run(timers ? timers[i] : nullptr);
    counts[i] = fieldArray[i]->transform(values, n, &lists[i], arena);
    if (counts[i] < 1) return 0;
  }
  int m = 0;
  for (int i = 0; i < num_pldata_fields; ++i) m = std::max(m, counts[i]);
  return m;
}

void _DamoExtract::write_lines(DamoOutputFile* out, int m, bool deletion) const {
  for (int k = 0; k < m; ++k) {
    // Every line of a deletion record is a deletion; an unmarked one would add it.
    if (deletion) out->write(kDeletionPrefix, 6);
    for (int i = 0; i < num_pldata_fields; ++i) {
      if (i) out->put('\t');
      const char* v = value_at(i, k);
      out->write(v, std::strlen(v));
    }
    out->put('\n');
  }
}

int _DamoExtract::build_lines(char* const* values, int n, char*** lines, AceAttach* arena) {
  *lines = nullptr;
  if (run_fields(values, n, arena) == 0) return 0;
  return DamoField::combine_repeats(num_pldata_fields, counts.data(), lists.data(), '\t', lines,
                                    arena);
}

DamoInput* _DamoExtract::create_input(AceReporter* reporter) const {
  if (source.kind == DamoSourceSpec::kNotSet)
    throw AceException(
        "Source type not defined (Simple Separator, Fixed Width, CSV File, ODBC Connection, "
        "XML File, JSON File, JSON lines File), unable to perform extract");
  if (source.kind < 0 || source.kind >= DamoSourceSpec::kNumKinds)
    throw AceException("Unknown source type, unable to perform extract");
  DamoInputMaker maker = makers()[source.kind];
  if (!maker)
    throw AceException("Source type not available, unable to perform extract", "%s",
                       DamoSourceSpec::kind_name(source.kind));
  return maker(source, reporter);
}

int _DamoExtract::print_timing_info(AceReporter* reporter) {
  if (!timers) return 0;
  std::vector<FieldTiming> rows;
  double total = 0;
  int width = 0;
  for (int i = 0; i < num_fields_added; ++i) {
    double seconds = 0;
    if (timers[i]) {
      seconds = timers[i]->get_sec();
      timers[i]->reset();
    }
    const char* name = fieldArray[i]->get_name();
    rows.push_back({name, seconds});
    total += seconds;
    width = std::max(width, static_cast<int>(std::strlen(name)));
  }
  std::sort(rows.begin(), rows.end(), FieldTiming::cmp_desc);
  reporter->printf("Total time used for extraction: %10.4f sec\n", total);
  reporter->printf("Timing for single fields:");
  for (const FieldTiming& row : rows)
    reporter->printf("%-*s %10.3f sec (%4.1f%%)\n", width, row.name, row.seconds,
                     total > 0 ? 100.0 * row.seconds / total : 0.0);
  return 1;
}

void _DamoExtract::open_source(DamoInput* input, DamoOutputFile* out, AceReporter* reporter,
                               int part_index, int num_parts, long long* record,
                               ProgressCount* progress, AceAttach* arena) {
  if (source_header) {
    long long bytes = input->read_header(record);
    if (bytes > 0) {
      reporter->printf("Skipping header line in data source\n");
      reporter->printf("Header: '%s'\n", input->get_string('\t', arena, -1));
      progress->add(bytes);
    }
    ++*record;
    arena->release();
  }
  if (num_parts > 1) {
    reporter->printf("Partitioning into %d parts and jumping to part %d\n", num_parts, part_index);
    // Reading the whole source instead would put its records into every part.
    if (input->partition(part_index, num_parts) < 0)
      throw AceException("Source cannot be partitioned, unable to perform extract", "Part %d of %d",
                         part_index, num_parts);
  }
  if (write_header && out->is_open()) {
    for (int i = 0; i < num_pldata_fields; ++i) {
      if (i) out->put('\t');
      write_clean(out, fieldArray[i]->get_name());
    }
    out->put('\n');
  }
}

void _DamoExtract::add_out_statistic(int m, DamoStatistic* out_statistic, AceAttach* arena) {
  char** lines = nullptr;
  DamoField::combine_repeats(num_pldata_fields, counts.data(), lists.data(), '\t', &lines, arena);
  for (int k = 0; k < m; ++k) out_statistic->add_line(lines[k]);
}

void _DamoExtract::refuse_field_count(DamoInput* input, AceReporter* reporter, long long record,
                                      AceAttach* arena) {
  int expected = input->get_num_fields();
  int found = input->get_error_num_fields();
  char* stamp = DamoExtract::get_timestamp(arena);
  reporter->printf(
      "ERROR[%s][pid:%d] Record %lld has incorrect format for extraction (incorrect number "
      "of fields)",
      stamp, static_cast<int>(getpid()), record);
  reporter->printf("ERROR[%s][pid:%d] Expected %d fields but read %d", stamp,
                   static_cast<int>(getpid()), expected, found);
  throw AceException("Record has incorrect format for extraction (incorrect number of fields)",
                     ". Error record: %lld. Expected %d fields but read %d", record, expected,
                     found);
}

int _DamoExtract::extract(int mode, const char* fill, int no_output, AceReporter* given,
                          DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index,
                          int num_parts) {
  ACE_TRACE(flush_every, "DAMO_FLUSH");
  ACE_TRACE(progress_every, "PROGRESS");
  static DamoThrottle flush_throttle("DAMO_FLUSH");
  static DamoThrottle progress_throttle("PROGRESS");

  check_fields();
  AceReporter* reporter = AceReporter::of(given);
  const int progress_on = AceReporter::is_progress();
  DamoStorage* storage = DamoStorage::get_instance();

  std::unique_ptr<DamoInput> input(create_input(given));
  input->set_error_correction(mode, fill, statistic);
  if (source.num_source_fields > 0) input->set_num_fields(source.num_source_fields);

  DamoOutputFile out;
  if (!no_output && !out.open(pldata_file)) return -1;
  reporter->printf("Source file: %s\n", input->get_source_name());
  if (out.is_open()) reporter->printf("Pldata file: %s\n", pldata_file);

  long long record = 0;
  long long processed = 0;
  long long rc = 0;
  ProgressCount progress;
  AceAttach arena;
  try {
    open_source(input.get(), &out, reporter, part_index, num_parts, &record, &progress, &arena);
    long long size = input->get_size();
    reporter->pscale(size < 1 ? -10000 : size, "Extracting Data");

    while ((rc = input->read_line(&record, 0)) >= 0) {
      if (rc == 0) continue;
      char** values = nullptr;
      int n = input->get_fields(&values, &arena);
      if (statistic) statistic->add_line(input->get_string('\t', &arena, -1));
      int m;
      {
        ProgressOff off(progress_on);
        m = run_fields(values, n, &arena);
      }
      if (m > 0) {
        if (out.is_open()) {
          write_lines(&out, m, input->is_delete());
          if (flush_throttle.due(AceTracer::load(flush_every))) out.flush();
        }
        if (out_statistic) add_out_statistic(m, out_statistic, &arena);
      }
      progress.add(rc);
      ++record;
      if (progress_throttle.due(AceTracer::load(progress_every))) {
        reporter->pset(progress.kib, "");
        reporter->printf_no_time("NUM_RECORDS\t%lld", processed);
      }
      storage->reset_data();
      arena.release();
      ++processed;
    }
  } catch (const AceException& e) {
    out.close();
    storage->reset_data();
    if (!is_killed(e)) {
      reporter->printf("Internal exception occurred processing line %lld\n", record);
      e.print(reporter);
    }
    throw;
  } catch (...) {
    out.close();
    storage->reset_data();
    reporter->printf("Unknown exception occurred processing line %lld\n", record);
    throw AceException(nullptr);
  }

  if (out.is_open() && AceTracer::load(progress_every))
    reporter->printf_no_time("NUM_RECORDS\t%lld", processed);
  print_timing_info(reporter);
  if (input->get_error_count() > 10)
    reporter->printf("Total number of errors corrected: %d", input->get_error_count());

  if (rc == -2) {
    out.close();
    refuse_field_count(input.get(), reporter, record, &arena);
  }
  out.commit();
  return 0;
}

// ---- the handle

DamoExtract::DamoExtract(int num_pldata_fields, int write_header, const char* pldata_file,
                         int num_source_fields, int timing)
    : impl(std::make_unique<_DamoExtract>(num_pldata_fields, write_header, pldata_file,
                                          num_source_fields, timing)) {}

DamoExtract::~DamoExtract() = default;

int DamoExtract::simple_file(char source_sep, int source_header, const char* source_file) {
  impl->source.source_sep = source_sep;
  impl->source_header = source_header;
  impl->set_file(source_file);
  impl->source.kind = DamoSourceSpec::kSimple;
  return 0;
}

int DamoExtract::fixed_width(const char* source_file, int source_header, const int* tab_stops,
                             int count) {
  int* copy = nullptr;
  if (tab_stops && count > 0) {
    copy = impl->attach.alloc_array<int>(count);
    if (!copy) throw AceException("Out of memory when allocating tabStops in _DamoExtract");
    std::memcpy(copy, tab_stops, sizeof(int) * count);
  }
  impl->source.tab_stops = copy;
  impl->source.num_tab_stops = count;
  impl->source_header = source_header;
  impl->set_file(source_file);
  impl->source.kind = DamoSourceSpec::kFixedWidth;
  return 0;
}

int DamoExtract::csv_file(const char* source_file, char source_sep, int source_header,
                          int /*sfields_num*/, char text_quote, char escape_char) {
  impl->set_file(source_file);
  impl->source.source_sep = source_sep;
  impl->source_header = source_header;
  impl->source.text_quote = text_quote;
  impl->source.escape_char = escape_char;
  impl->source.kind = DamoSourceSpec::kCsv;
  return 0;
}

int DamoExtract::odbc_conn(const char* data_source, const char* user, const char* pass,
                           const char* secure_pass, const char* key_file, const char* sql) {
  AceAttach& a = impl->attach;
  DamoSourceSpec& s = impl->source;
  s.data_source = a.attach(data_source);
  s.user = a.attach(user);
  s.pass = a.attach(pass);
  s.secure_pass = a.attach(secure_pass);
  s.key_file = a.attach(key_file);
  s.sql = a.attach(sql);
  impl->source_header = 1;
  s.kind = DamoSourceSpec::kOdbc;
  return 0;
}

int DamoExtract::xml_file(const char* xpath_record, const char* const* xpath_fields, int count,
                          const char* const* xpath_namespaces, int num_namespaces,
                          const char* source_file) {
  impl->check_paths(count, "Number of field Xpaths differs from the number of source fields.");
  DamoSourceSpec& s = impl->source;
  s.xpath_record = impl->attach.attach(xpath_record);
  s.xpath_fields = impl->copy_texts(xpath_fields, count);
  s.xpath_namespaces = impl->copy_texts(xpath_namespaces, num_namespaces);
  s.num_namespaces = s.xpath_namespaces ? num_namespaces : 0;
  impl->set_file(source_file);
  s.kind = DamoSourceSpec::kXml;
  return 0;
}

int DamoExtract::json_file(const char* source_file, const char* jmespath_record,
                           const char* const* jmespath_fields, int count) {
  impl->check_paths(count, "Number of field JMES paths differs from the number of source fields.");
  DamoSourceSpec& s = impl->source;
  impl->set_file(source_file);
  s.jmespath_record = impl->attach.attach(jmespath_record);
  s.jmespath_fields = impl->copy_texts(jmespath_fields, count);
  s.kind = DamoSourceSpec::kJson;
  return 0;
}

int DamoExtract::json_lines(const char* source_file, int source_header,
                            const char* const* jmespath_fields, int count) {
  impl->check_paths(count, "Number of field JMES paths differs from the number of source fields.");
  impl->set_file(source_file);
  impl->source_header = source_header;
  impl->source.jmespath_fields = impl->copy_texts(jmespath_fields, count);
  impl->source.kind = DamoSourceSpec::kJsonLines;
  return 0;
}

int DamoExtract::add_field(DamoField* field) {
  impl->add_field(field);
  return 0;
}

int DamoExtract::set_encoding(TeraTransform* encoding) {
  impl->encoding.reset(encoding);
  return 0;
}

char* DamoExtract::extract_line(char* const* values, int count, AceAttach* arena) {
  impl->check_fields();
  char** lines = nullptr;
  int m;
  {
    ProgressOff off(AceReporter::is_progress());
    m = impl->build_lines(values, count, &lines, arena);
  }
  size_t length = 0;
  for (int k = 0; k < m; ++k) length += std::strlen(lines[k]) + 1;
  char* text = static_cast<char*>(arena->alloc(static_cast<int64_t>(length) + 1));
  char* p = text;
  for (int k = 0; k < m; ++k) {
    if (k) *p++ = '\n';
    size_t l = std::strlen(lines[k]);
    std::memcpy(p, lines[k], l);
    p += l;
  }
  *p = '\0';
  return text;
}

int DamoExtract::extract(int mode, const char* fill, int no_output, AceReporter* reporter,
                         DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index,
                         int num_parts) {
  return impl->extract(mode, fill, no_output, reporter, statistic, out_statistic, part_index,
                       num_parts);
}

char* DamoExtract::get_timestamp(AceAttach* arena) {
  constexpr int kSize = 25;
  char* buffer = static_cast<char*>(arena->alloc(kSize));
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  size_t n = std::strftime(buffer, kSize, "%d/%m/%Y %H:%M:%S", &local);
  std::snprintf(buffer + n, kSize - n, ".000");
  return buffer;
}
