#include "kernel/damo/damo_distribute.h"

#include <cstring>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_extract_output.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_statistic.h"

namespace {

// The record's values joined by TAB, with TAB, CR and LF inside a value written as blanks so
// that a value can never split the line or shift the fields after it.
char* join_record(const DamoInput& input, AceAttach* arena) {
  const int n = input.get_num_fields();
  char* const* values = input.fields_of_record();
  size_t length = n > 0 ? static_cast<size_t>(n) : 1;
  for (int i = 0; i < n; ++i) length += values[i] ? std::strlen(values[i]) : 0;
  char* text = static_cast<char*>(arena->alloc(static_cast<int64_t>(length)));
  char* p = text;
  for (int i = 0; i < n; ++i) {
    if (i) *p++ = '\t';
    for (const char* v = values[i]; v && *v; ++v)
      *p++ = *v == '\t' || *v == '\r' || *v == '\n' ? ' ' : *v;
  }
  *p = '\0';
  return text;
}

}  // namespace

DamoDistribute::DamoDistribute(DamoInput* const* given, int count, const char* path, int fields)
    : num_inputs(count > 0 && given ? count : 0), num_fields(fields) {
  inputs = attach.alloc_array<DamoInput*>(num_inputs ? num_inputs : 1);
  for (int i = 0; i < num_inputs; ++i) inputs[i] = given[i];
  output_filename = attach.attach(path ? path : "");
}

int DamoDistribute::set_statistic(DamoStatistic* stat) {
  statistic = stat;
  return 0;
}

void DamoDistribute::wrong_width(AceReporter* reporter, int index, long long line, int found) {
  reporter->printf(
      "Wrong number of fields in input source line. Input: %d, Line: %lld, Number of fields: %d",
      index, line, found);
  throw AceException("Wrong number of fields in input source line.",
                     "Input: %d, Line: %lld, Number of fields: %d", index, line, found);
}

int DamoDistribute::process(AceReporter* given) {
  ACE_TRACE(flush_every, "DAMO_FLUSH");
  static DamoThrottle flush_throttle("DAMO_FLUSH");
  AceReporter* reporter = AceReporter::of(given);
  AceTracer::set("DAMO_DISTRIBUTE", 1);
  reporter->pscale(100, "Distributing data");
  reporter->printf("Distributing to output file '%s'", output_filename);

  DamoOutputFile out;
  if (!out.open(output_filename, kStreamBuffer)) {
    reporter->printf("Cannot open output file for writing. Filename: %s", output_filename);
    throw AceException("Cannot open output file for writing.", "Filename: %s", output_filename);
  }
  reporter->psect(95, "Distributing data");
  reporter->pscale(num_inputs, "");

  num_records = 0;
  AceAttach arena;
  int processed = 0;
  for (int i = 0; i < num_inputs; ++i) {
    DamoInput* input = inputs[i];
    reporter->psect(i + 1, "Processing source");
    reporter->pscale(-10000, "");
    long long nr = 0;
    for (long long rc; (rc = input->read_line(&nr, 0)) != -1;) {
      // A refused record would otherwise end its source and lose the rest unseen.
      if (rc == -2) wrong_width(reporter, i, input->get_record_nr(), input->get_error_num_fields());
      // 0 delivers no record (a blank CSV line); the source goes on.
      if (rc == 0) continue;
      if (input->get_num_fields() != num_fields)
        wrong_width(reporter, i, nr, input->get_num_fields());
      char* text = join_record(*input, &arena);
      // Dropping the mark would turn a deletion into an addition.
      if (input->is_delete()) out.write("<del>\t", 6);
      out.write(text, std::strlen(text));
      out.put('\n');
      if (statistic) statistic->add_line(text);
      ++num_records;
      arena.release();
    }
    if (flush_throttle.due(AceTracer::load(flush_every))) out.flush();
    reporter->ppset(nr, "");
    reporter->pstop("Processing source");
    ++processed;
  }
  reporter->pstop("Distributing data");
  reporter->pset(100, "Closing output file");
  out.commit();
  reporter->printf("Distributed %lld records to output file '%s'", num_records, output_filename);
  return processed;
}
