#pragma once
// The DATE method: fields that hold dates (a date of birth, a contract start). Every value is
// read as a date code in the field's display mode (dime_date.h); the distinct codes sit in one
// ascending array, the records of every code in an `AceIdMap`, and the texts as stored in an
// automaton for string recall. A query is a date ("05.03.2001"), a bound ("-05.03.2001": every
// date up to it), a range ("01.03.2001;31.03.2001"), a pattern with '?' (exact only) or, for
// FS_DETECT and FS_COMPLETE, a free text in which the method's regular expressions find the
// date-like parts. Registered as "DATE" (magic "DATEM"), as a method and as a detector.
//
// Qualities come from a distance in days, d, with the scale factor s and the distance model:
//   x = s * d (single precision); LOG: x = log2(2x) + 0.5 when x > 0.0009;
//   y = x * x + 0.5 for SQUARED, else x; q = 255 - trunc(y), within 0..255;
//   s below 0.001: 255 for d = 0, else 0.
// in three forms: the evaluation form (queries) gives 0 beyond 255 days and for y > 255; the
// candidate form (index searches) gives 0 for y > 255 - min_value and skips d above 0x7ffffe;
// the threshold form gives 0 for y > 255 - t. Distances between stored codes keep the
// precision flags, so a year-only query never comes close to a full date in the index; the
// evaluation queries strip the flags (a year-only 2001 scores as 1 January 2001).
//
// Every scan result carries the evaluation query of `eval` (dime_date_query.h). A bound query
// answers with one frequent candidate (info -1, every record), which the record layer decides
// per record with that query.
//
// DETECT0..DETECT9 take the recall options of their level in
// `DetectModeResource<DimeDateRecallOptions>` once a face has set that level; until then the
// method's own.
//
// "DATE1" block (after the magic the record layer writes): option flags, display mode, the
// query map, the "DAROP" recall options, the entry count, the month finder ("EDITC"), with
// entries the "IDMAP" hit lists and the codes (int32, aligned to 8), the string automaton
// ("AUTOC", empty without string recall), the detector block, and 1 with the relative-dates
// block (dime_date_trafo.h) when the method was built with `dates_file`, else 0. A read checks the
// codes (strictly ascending, never 0, only the two precision bits above the day number) and their
// count against the hit lists; a failed read leaves the method as after construction. Mapped codes
// stay in the mapping, which must outlive the method.
//
// Built with `dates_file`, the method also finds the phrases of that file in APPROX and FS_DETECT
// queries ("yesterday", "last week") and searches the days their expressions give from the
// process-wide reference day (dime_date_trafo.h), each phrase at 255 minus its match quality
// below the candidates of its days. Records added by instant update live in the extension of
// dime_date_extension.h, which every search also walks while instant update is enabled.
//
// Threads: keeps the promise of the method interface (dast_method.h). Recall only reads the
// built method: any number of threads may run lookup, scan, detect and eval on one method at once.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/date/dime_date.h"
#include "kernel/dime/date/dime_date_recall_options.h"
#include "kernel/dime/date/dime_date_trafo.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/tera/index/tera_auto.h"

class AceFileMapMem;
class TeraResult;

// What DATE asks of its instant-update extension; the extension's own file sets the factory.
// Until one does, `instant_extend` fails and every instant branch stays off.
// Nothing throws but allocation; failures come back by value.
class DimeDateMethodExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t entry_count;    // static entries; the extension's follow
    uint32_t first_base_id;  // the first record of the increment
    bool reverse;            // keep record -> entry
    const TeraMap* map;      // the string automaton's map
    int mode;                // the display mode candidates are printed in
  };
  using Factory = DimeDateMethodExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual ~DimeDateMethodExt() = default;
  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // Enters a record's code and text; 0 or -1.
  [[nodiscard]] virtual int add(uint32_t record, int code, const char* text) = 0;
  // The searches of the static index over the added values, into `result`; 0 or -1.
  [[nodiscard]] virtual int approx(TeraResult* result, int date, int penalty,
                                   const DimeDateRecallOptions& opts) = 0;
  virtual int range(TeraResult* result, int from, int to, int penalty,
                    const DimeDateRecallOptions& opts) = 0;
  virtual int exact(TeraResult* result, int code) = 0;
  // String recall and exact string lookup in the added texts; 0 or -1.
  [[nodiscard]] virtual int recall_strings(TeraResult* result, int max_edit, AceReporter* rep) = 0;
  virtual int exact_strings(TeraResult* result) = 0;
  // The code of an added record; false when it has none.
  virtual bool value_of(uint32_t record, int* code) = 0;
  virtual int get_items(uint32_t record, uint32_t** items, AceAttach* arena) = 0;
  // The code at an extension entry; false past the visible ones.
  virtual bool value_at(uint32_t index, int* code) = 0;
  virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDateMethod : public DimeInstantMethodBase<DimeDateMethod, DimeDateMethodExt>,
                       public DimeDateValues {
 public:
  static constexpr const char* kName = "DATE";
  static constexpr const char* kMagic = "DATEM";
  static constexpr const char* kBlock = "DATE1";
  static constexpr const char* kNoExtension = "Date method has no instant extension.\n";
  // Option flags.
  static constexpr int32_t kNoStringRecall = 1;
  // Index searches skip stored codes farther away than this.
  static constexpr int64_t kMaxCandidateDistance = 0x7ffffe;
  // Evaluation: distances from this on score 0 before the formula.
  static constexpr int64_t kMaxEvalDistance = 1 << 23;
  // The regular expressions of the detector: year first, day or month first (or a bare
  // year), day-name-year, name-day-year.
  static constexpr int kNumPatterns = 4;
  // The longest query text read as a date: no date is written in more, and reading a longer
  // one would cost memory and time by its length.
  static constexpr int kMaxQueryChars = 256;

  DimeDateMethod();
  ~DimeDateMethod() override;
  DimeDateMethod(const DimeDateMethod&) = delete;
  DimeDateMethod& operator=(const DimeDateMethod&) = delete;

  static AceOptionsParser* get_parser();
  // The detector's expressions, month names filled in (one string each, kNumPatterns).
  static const std::string* patterns();

  // --- Qualities -------------------------------------------------------------------------
  // The evaluation form of a distance in days (see above).
  static int approx_quality(int64_t distance, int model, float scale);
  // The candidate form for a minimum quality; -1 for a distance the searches skip.
  [[nodiscard]] static int candidate_quality(int64_t distance, int model, float scale,
                                             int min_value);
  // The threshold form.
  static int get_distance_val(int64_t distance, int threshold, int model, float scale);
  // The half width in days of the window searched around a date; INT32_MAX for no limit.
  static int64_t get_tolerance(const DimeDateRecallOptions& opts);
  // The evaluation quality of `other` against `date` (both with their flags stripped):
  // direction -1 scores every earlier date 255, +1 every later date, 0 neither.
  static int compare_dates(int date, int other, int direction, const DimeDateRecallOptions& opts);
  // Lowers every group of `result` by `penalty` (not below 0).
  [[nodiscard]] static int apply_penalty(TeraResult* result, int penalty);

  // --- Detector interface ----------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The number of distinct date codes, or -1 (the method then as before the build).
  // Builds the index from the reader's values, each read with `read_value`. Values it does not
  // read (a compact "19151111" is the form of no mode, "1.-1.2001" has a signed number) are
  // left out and find nothing; the build then warns once with their count and the first
  // kUnreadShown of them.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override { return &prepareMap; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;
  // A failed attach drops the extension: the method is then as before `instant_extend`.
  [[nodiscard]] int instant_ext_load() override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  int can_sort() const override;
  const char* get_item(uint32_t item, AceAttach* arena) override;

  // --- Configuration ---------------------------------------------------------------------
  [[nodiscard]] int parse_options(const char* text, const TeraMap* map);
  // Compiles the query map and sets up the detector's expressions. 0 or -1.
  [[nodiscard]] int init();
  // The recall options of a call: a set detect level's, else the method's own.
  DimeDateRecallOptions options_for(DastOptions::Call call) const;

  // --- Reading ---------------------------------------------------------------------------
  // `read_time` in the method's mode with its month finder, the parts preloaded by the caller,
  // except that a text in which a number carries a minus sign (a '-' right before a digit, at
  // the start or after a character that is no digit or letter: "1.-1.2001", "2001--3-5",
  // "5 MAR -1"; not "2001-3-5" or "MAR-5") is refused as `read_time` refuses what it cannot
  // read (code 0, the parts -1). The mode's forms read the sign with the number ("%d"), and a
  // part below 1 would let a date that cannot exist pass for another: a month of -1 gives a
  // year-only date, a year of -1 the year 1999. The build, instant additions, exact queries and
  // the evaluation queries read their texts with it.
  [[nodiscard]] int read_value(const char* text, int* day, int* month, int* year,
                               AceReporter* rep) const;
  // `approx_times` for the recall and evaluation of a query: a text with a signed number (as
  // above) reads as nothing (0, both dates 0), as a text that holds no date. The lenient
  // reading would take its signs for blanks ("1.-1.-1" as 1.1.2001).
  [[nodiscard]] int query_times(const char* text, int dates[2], AceReporter* rep) const;

  // --- Recall ----------------------------------------------------------------------------
  // The evaluation query of a call (what `eval` gives): null for an unknown search mode.
  [[nodiscard]] TeraQuery* eval_query(DastOptions::Call call, const char* query,
                                      AceReporter* rep) const;
  // The result of a query in a call mode, with its evaluation query; null on failure.
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query, AceReporter* rep) const;
  // The date-like parts of a free text, each with the approximate result of its text.
  [[nodiscard]] TeraScanGraph* detect(DastOptions::Call call, const char* query,
                                      AceReporter* rep) const;
  [[nodiscard]] TeraResult* exact_query(const char* query, const DimeDateRecallOptions& opts,
                                        AceReporter* rep) const;
  [[nodiscard]] int exact_time_query(TeraResult* result, const char* query, AceReporter* rep) const;
  [[nodiscard]] int exact_string_query(TeraResult* result, const char* query) const;
  [[nodiscard]] int exact_query_internal(TeraResult* result, int day, int month,
                                         int year) const override;
  [[nodiscard]] TeraResult* approx_query(const char* query, const DimeDateRecallOptions& opts,
                                         AceReporter* rep) const;
  [[nodiscard]] TeraResult* range_query(const char* query, const DimeDateRecallOptions& opts,
                                        AceReporter* rep) const;
  // The stored codes near `date` (within the tolerance), at their candidate quality minus the
  // penalty, with their records. 0 or -1.
  [[nodiscard]] int get_approx_cands(TeraResult* result, int date, int penalty,
                                     const DimeDateRecallOptions& opts) const;
  // The stored codes near [from, to] (the bounds in either order; 0 inside). 0 or -1.
  [[nodiscard]] int get_range_cands(TeraResult* result, int from, int to, int penalty,
                                    const DimeDateRecallOptions& opts) const;
  // The dates of a relative phrase found in a query: the approximate search of its day, or the
  // range search of its two days, at `penalty` below the candidates' qualities. 0 (no date),
  // 1 (a day), 2 (a range), or -1.
  [[nodiscard]] int qualify_cand(TeraResult* result, const TeraCand* cand, int penalty,
                                 const DimeDateRecallOptions& opts) const;
  // qualify_cand for every candidate of a phrase result, at 255 minus its group's quality.
  [[nodiscard]] int qualify_result(TeraResult* result, TeraResult* phrases,
                                   const DimeDateRecallOptions& opts) const;
  // Sets the process-wide reference day of relative phrases from a full date read in SIMPLE
  // (two-digit years expanded) through `DimeDateTransformation::set_reference_date`; the empty
  // or null text means "now" again. A day past the end of its month (up to 31) carries into
  // the next month, as mktime carries it: "2013-02-29" is 1 March 2013, "2013-04-31" 1 May.
  // 0, or -1 for any other text, the reference then unchanged.
  [[nodiscard]] static int set_ref_date(const char* text, AceReporter* rep);
  // Unreadable values the build names in its warning.
  static constexpr int kUnreadShown = 3;
  const DimeDateTransformation* date_trafo() const { return dateTrafo.get(); }

  // The string recall of a query (and its switched twin) in the automaton; null on failure.
  [[nodiscard]] TeraResult* string_query(const char* query, const DimeDateRecallOptions& opts,
                                         AceReporter* rep) const;

  // --- Records and entries ---------------------------------------------------------------
  // The code of a record: -2 without hit lists or their reverse map, -1 when the record has
  // no value.
  [[nodiscard]] int get_date(uint32_t id) const;

  const DimeDateRecallOptions& recall_options() const { return recallOpts; }
  int32_t option_flags() const { return optionFlags; }
  int num_entries() const { return numEntry; }
  const int32_t* values() const { return valueArray.get(); }
  bool values_mapped() const { return valueArray.borrowed(); }
  const AceIdMap* hit_lists() const { return infoHandle.get(); }
  const TeraAuto& strings() const { return datesAuto; }
  const DimeRegexDetector& pattern_detector() const { return patternDetector; }

 private:
  // Everything as after construction.
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // Adds one stored entry at `q` (already penalised) to `result`.
  void add_entry(TeraResult* result, int entry, int q) const;
  // The stored entries [lo, hi] by code: index of the first at or above lo, of the last at
  // or below hi.
  void window(int64_t lo, int64_t hi, int* first, int* last) const;
  // An empty result (minimum 255, one candidate, distance 0) with the query of `eval`.
  TeraResult* empty_result(DastOptions::Call call, const char* query, AceReporter* rep) const;
  // A bound: one frequent candidate for the date (and its twin when switched without penalty).
  TeraResult* bound_result(const char* query, const DimeDateRecallOptions& opts,
                           AceReporter* rep) const;
  // `compare` of the record and entry accessors: a record's entry, or AceIdMap::kNone.
  [[nodiscard]] uint32_t entry_of(uint32_t id) const;

  bool configured = false;  // `init` has run
  DimeDateRecallOptions recallOpts;
  int32_t optionFlags = 0;
  DimeRegexDetector patternDetector;
  TeraAuto datesAuto;
  std::unique_ptr<AceIdMap> infoHandle;
  bool hasReverse = false;  // infoHandle maps records to entries
  int32_t numEntry = 0;
  AceOwnedArray<int32_t> valueArray;
  // Relative phrases; built with `dates_file` only. Kept by `clean`.
  std::unique_ptr<DimeDateTransformation> dateTrafo;
};

// Keeps the registration of this file part of a static link; 1.
int DimeDateMethod_init();
