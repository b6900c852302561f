#pragma once
// Extraction of one data source into the build data file, the TAB-separated text from which
// record bases are built: an optional header line of field names, then one line per output
// record, every line ended by one LF, values never holding TAB, CR or LF. A record marked as an
// explicit deletion in its source is written with "<del>" and a TAB before each of its lines.
//
//   DamoExtract ex(2, /*write_header=*/1, "base.txt", /*num_source_fields=*/0, /*timing=*/0);
//   ex.csv_file("people.csv", ',', /*source_header=*/1, 0, '"', '\\');
//   ex.add_field(name_field);  ex.add_field(city_field);  // taken over, in output order
//   ex.extract(DamoInput::kFillFields, "", 0, reporter, nullptr, nullptr, 0, 1);
//
// Every output field (`DamoField`) yields a list of values per source record; the lists are
// combined into lines (the longest list sets the number of lines, shorter lists repeat their
// last value) and a record for which any field yields nothing is dropped. Each run creates and
// frees its own input; fields, their caches and the timers stay. The output file is written
// as `DamoOutputFile` describes: under its name only once the run has finished.
//
// One extraction at a time per process: a run switches the reporter's process-wide progress
// output off around every record's transforms and empties the process-wide variable storage
// after every record.

#include <cstdint>
#include <memory>

class AceAttach;
class AceReporter;
class DamoField;
class DamoInput;
class DamoStatistic;
class TeraTransform;
class _DamoExtract;

// What an extraction knows of its source, handed to the maker of the source's kind. Texts and
// arrays belong to the extraction.
struct DamoSourceSpec {
  enum Kind {
    kNotSet = -1,
    kSimple = 0,
    kFixedWidth = 1,
    kCsv = 2,
    kOdbc = 3,
    kXml = 4,
    kJson = 5,
    kJsonLines = 6,
  };
  static constexpr int kNumKinds = 7;

  int kind = kNotSet;
  int num_source_fields = 0;
  const char* source_file = nullptr;
  char source_sep = static_cast<char>(255);
  const int* tab_stops = nullptr;
  int num_tab_stops = 0;
  char text_quote = 0;
  char escape_char = 0;
  const char* data_source = nullptr;
  const char* user = nullptr;
  const char* pass = nullptr;
  const char* secure_pass = nullptr;
  const char* key_file = nullptr;
  const char* sql = nullptr;
  const char* xpath_record = nullptr;
  const char* const* xpath_fields = nullptr;
  const char* const* xpath_namespaces = nullptr;
  int num_namespaces = 0;
  const char* jmespath_record = nullptr;
  const char* const* jmespath_fields = nullptr;

  // The kind's name as the extraction's messages give it.
  static const char* kind_name(int kind);
};

// Creates the input of one source kind (owned by the caller) or throws AceException.
using DamoInputMaker = DamoInput* (*)(const DamoSourceSpec& source, AceReporter* reporter);
// Lets `maker` create the inputs of `kind`; returns the maker it replaces. Every kind has its
// maker built in; a caller may put its own in place. An extraction of a kind without a maker
// throws.
DamoInputMaker damo_set_input_maker(int kind, DamoInputMaker maker);
// The maker of `kind`; null when none is registered.
DamoInputMaker damo_input_maker(int kind);

// Throws AceException: add_field when it has no room or a null field, extract for missing
// fields, a source line of the wrong width and what inputs and transforms throw.
class DamoExtract {
 public:
  // `num_pldata_fields` output fields are added later with `add_field`; `num_source_fields`,
  // when positive, is the number of values of every source record. With `timing` every field
  // is timed and a run ends with the timing report. More than DamoInput::kMaxFields output or
  // source fields throw AceException before anything is sized.
  DamoExtract(int num_pldata_fields, int write_header, const char* pldata_file,
              int num_source_fields, int timing);
  ~DamoExtract();
  DamoExtract(const DamoExtract&) = delete;
  DamoExtract& operator=(const DamoExtract&) = delete;

  // Source configuration; the last call sets the kind. All return 0.
  int simple_file(char source_sep, int source_header, const char* source_file);
  int fixed_width(const char* source_file, int source_header, const int* tab_stops, int count);
  // `sfields_num` is accepted for callers' convenience and not used.
  int csv_file(const char* source_file, char source_sep, int source_header, int sfields_num,
               char text_quote, char escape_char);
  // The column names are the source header.
  int odbc_conn(const char* data_source, const char* user, const char* pass,
                const char* secure_pass, const char* key_file, const char* sql);
  // Field path counts must equal `num_source_fields`, else AceException and no change.
  int xml_file(const char* xpath_record, const char* const* xpath_fields, int count,
               const char* const* xpath_namespaces, int num_namespaces, const char* source_file);
  int json_file(const char* source_file, const char* jmespath_record,
                const char* const* jmespath_fields, int count);
  int json_lines(const char* source_file, int source_header, const char* const* jmespath_fields,
                 int count);

  // Appends the next output field and takes it over; 0. Throws AceException when all
  // `num_pldata_fields` fields are added already; the caller then keeps `field`.
  int add_field(DamoField* field);
  // Transform applied to every source value before the fields see it; taken over. 0.
  int set_encoding(TeraTransform* encoding);

  // The output text of one source record (its lines joined by LF, no LF after the last; empty
  // when the record is dropped) in `arena`. Throws when not every field is added.
  char* extract_line(char* const* values, int count, AceAttach* arena);
  // Runs the extraction: 0, or -1 when the build data file cannot be opened; every other
  // failure is an AceException. `mode` and `fill` are the input's error correction;
  // `statistic` sees the source records and bad lines, `out_statistic` the written records
  // (either may be null). With `no_output` nothing is written. With `num_parts` > 1 only share
  // `part_index` of the source is read.
  [[nodiscard]] int extract(int mode, const char* fill, int no_output, AceReporter* reporter,
                            DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index,
                            int num_parts);

  // The local time as "dd/mm/YYYY HH:MM:SS.000" in `arena`.
  static char* get_timestamp(AceAttach* arena);

 private:
  std::unique_ptr<_DamoExtract> impl;
};
