#pragma once
// Merges the records of several sources of one record layout (parts of one file, files of one
// table) into one TAB-separated file: sources in the given order, records in source order, one
// line each, a record marked as an explicit deletion written with "<del>" and a TAB first.
// Every record must have the expected number of fields; a source whose record has another
// width, or one that its own error correction refuses, stops the merge with an AceException
// (the lines written so far stay in the partial file, see `DamoOutputFile`).
//
//   DamoInput* parts[] = {part0, part1};  // borrowed
//   DamoDistribute merge(parts, 2, "all.txt", /*num_fields=*/4);
//   merge.set_statistic(&stat);
//   merge.process(reporter);

#include <cstdint>

#include "kernel/ace/ace_attach.h"

class AceReporter;
class DamoInput;
class DamoStatistic;

// Throws AceException: the constructor for an output file it cannot open, process for a line of
// the wrong width and what the inputs throw.
class DamoDistribute {
 public:
  static constexpr size_t kStreamBuffer = 52428800;

  // Copies the array of inputs (the inputs stay the caller's) and the path.
  DamoDistribute(DamoInput* const* inputs, int num_inputs, const char* output_filename,
                 int num_fields);
  DamoDistribute(const DamoDistribute&) = delete;
  DamoDistribute& operator=(const DamoDistribute&) = delete;

  // Fed with every written record (without a deletion mark); borrowed. 0.
  int set_statistic(DamoStatistic* statistic);
  // Runs the merge; the number of sources processed. Failures are AceExceptions.
  int process(AceReporter* reporter);
  // Records written by the last `process`.
  long long get_num_records() const { return num_records; }

 private:
  // Reports and throws that record `line` of source `index` is not `num_fields` wide.
  [[noreturn]] void wrong_width(AceReporter* reporter, int index, long long line, int found);

  AceAttach attach;
  DamoInput** inputs = nullptr;
  int num_inputs = 0;
  char* output_filename = nullptr;
  int num_fields = 0;
  DamoStatistic* statistic = nullptr;
  long long num_records = 0;
};
