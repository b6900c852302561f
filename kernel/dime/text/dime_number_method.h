#pragma once
// The NUMBER method: numbers and identifiers of (hexadecimal) digits matched error-tolerantly.
// The field's strings go into an edit-distance index (`TeraEdit`) as EDIT's do, each first
// left-filled to `num_digits` characters with the fill character, over the method's own map of
// the hexadecimal digits (letters that look like digits map to them, lower case to upper).
// Queries are filled the same way, and the method's scoring query fills every candidate.
// Registered as "NUMBER" (magic "MNUMB") in the method list; it shares EDIT's instant-update
// extension.
//
// Every call mode, FS_DETECT and FS_COMPLETE included, gives one result in a two-node graph.
// EXACT scores (`eval`) with the configured eval_model while its recall uses MAXIMUM.
//
// Saved block (after the magic): reserved (int32), the "EDITC" index, num_digits (int32), the
// fill character (1 byte), the "NUROP" recall options.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups and the filling
// queries only read the index, the fill and the options.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/text/dime_edit_extension.h"
#include "kernel/dime/text/dime_number_recall_options.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/store/tera_reader.h"

class DimeNumberMethod;

// A reader whose lines are those of another, left-filled by the method.
// Nothing throws but allocation; failures come back by value.
class LeadingReader : public TeraReader {
 public:
  LeadingReader(TeraReader* input, const DimeNumberMethod* method)
      : input_(input), method_(method) {}
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  int rewind() override { return input_->rewind(); }

 private:
  TeraReader* input_;
  const DimeNumberMethod* method_;
  std::string line_;
};

// A standard query that left-fills every candidate before scoring or showing it.
class LeadingQuery : public TeraStandardQuery {
 public:
  LeadingQuery(const char* query, int mode, int model, const TeraMap* map, int options,
               const DimeNumberMethod* method)
      : TeraStandardQuery(query, mode, model, map, options), method_(method) {}
  using TeraStandardQuery::compare;
  int compare(const char* candidate) const override;
  const char* display(const char* candidate, AceAttach* arena) const override;

 private:
  const DimeNumberMethod* method_;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeNumberMethod : public DimeInstantMethodBase<DimeNumberMethod, DimeEditExtension> {
 public:
  static constexpr const char* kName = "NUMBER";
  static constexpr const char* kMagic = "MNUMB";
  static constexpr const char* kNoExtension = "Edit method has no instant extension.\n";
  static constexpr int32_t kNumDigits = 10;
  static constexpr char kLeading = '0';
  static constexpr int kFilter = 3;
  static constexpr int kRefine = 400;
  // The longest fill: a larger num_digits is refused (a fill of it per string and query).
  static constexpr int32_t kMaxDigits = 1024;

  DimeNumberMethod();
  ~DimeNumberMethod() override;
  DimeNumberMethod(const DimeNumberMethod&) = delete;
  DimeNumberMethod& operator=(const DimeNumberMethod&) = delete;

  static AceOptionsParser* get_build_parser();

  // `text` left-filled to num_digits with the fill character; a text of num_digits or more
  // characters unchanged.
  std::string add_leading(const char* text) const;
  // The same in `arena` (null for null).
  [[nodiscard]] const char* add_leading(const char* text, AceAttach* arena) const;

  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override { return &index_->mapConfig; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  int instant_extend(AceFileMapMem* mem, unsigned int first_record, unsigned int type) override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Parses num_digits and leading; the map is not used (the method builds its own).
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A LeadingQuery for the call (the caller's reference).
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;

  // The one result of a lookup, or null.
  [[nodiscard]] TeraResult* recall_result(DastOptions::Call call, const char* query,
                                          AceReporter* rep);

  const TeraEdit& index() const { return *index_; }
  const DimeNumberRecallOptions& recall_options() const { return recall_; }
  int32_t num_digits() const { return num_digits_; }
  char leading() const { return leading_; }
  int32_t reserved() const { return reserved_; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  int32_t reserved_ = 0;
  std::unique_ptr<TeraEdit> index_;
  int32_t num_digits_ = kNumDigits;
  char leading_ = kLeading;
  DimeNumberRecallOptions recall_;
};

int DimeNumberMethod_init();
