#pragma once
// The DOUBLE method: fields whose values are floating-point numbers (a price, a weight). The
// distinct values sit in one ascending array, the records of every value in an `AceIdMap`. A
// query is a number ("2.25") or a range ("3 ; 1"); by the call mode the values inside the
// range, on one side of it, or near it score 255, the others 255 minus `factor` times a
// distance: the plain difference (LINEAR), the difference of logarithms above `smallest`
// (DIFF_OF_LOGS) or the square root of the difference (SQRT_OF_DIFF). Registered as "DOUBLE"
// (magic "DOUBL"). Recall follows the plan of `dime_range_recall.h`.
//
// DETECT0..DETECT9 take the recall options of their level in
// `DetectModeResource<DimeDoubleRecallOptions>` once a face has set that level; until then the
// method's own.
//
// Saved block (after the magic): flags word (bit 0: primary index), the "DOROP" recall
// options, smallest (double), key count (int32), the keys (doubles, aligned to 8), with the
// primary index the "IDMAP" hit lists. Read checks the keys (strictly ascending, above
// smallest, one hit list each); a failed read leaves the method as after construction. Mapped
// keys stay in the mapping.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups and queries only read
// the keys, the hit lists and the options (a level's options are copied at the start of a call).

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/typed/dime_double_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class AceFileMapMem;
class DoubleQuery;
class TeraResult;

// What DOUBLE asks of its instant-update extension; the extension's own file sets the factory.
// Nothing throws but allocation; failures come back by value.
class DimeDoubleMethodExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t key_count;      // static positions; the extension's follow
    uint32_t first_base_id;  // the first record of the increment
    bool reverse;            // keep record -> position
  };
  using Factory = DimeDoubleMethodExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // The index of an appended value (an equal one is reused).
  virtual int append_value(double value) = 0;
  virtual int add_hit(uint32_t record, uint32_t position) = 0;
  // Adds the visible added values that `query` scores into `result`, printed with `opts`.
  virtual int scan(const DoubleQuery& query, const DimeDoubleRecallOptions& opts,
                   TeraResult* result) = 0;
  // The value of a record added since the build; false when there is none.
  virtual bool value_of(uint32_t record, double* value) = 0;
  virtual int get_items(uint32_t record, uint32_t** items, AceAttach* arena) = 0;
  // The value at an extension index; false past the visible ones.
  virtual bool value_at(uint32_t index, double* value) = 0;
  virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDoubleMethod : public DimeInstantMethodBase<DimeDoubleMethod, DimeDoubleMethodExt> {
 public:
  static constexpr const char* kName = "DOUBLE";
  static constexpr const char* kMagic = "DOUBL";
  static constexpr const char* kNoExtension = "Double method has no instant extension.\n";
  static constexpr int32_t kPrimaryIndex = 1;

  // Numbered as stored: APPROX 0, EXACT 1, HIGHER 2, LOWER 3 (not DIRECT's numbers).
  enum EvalType { EVAL_APPROX = 0, EVAL_EXACT = 1, EVAL_HIGHER = 2, EVAL_LOWER = 3 };

  // The scoring settings a query copies, so that it outlives the method and a level change.
  struct Scoring {
    int32_t function = DimeDoubleRecallOptions::LINEAR;
    double factor = 100.0;
    double smallest = 0.0;
  };

  DimeDoubleMethod() = default;
  ~DimeDoubleMethod() override;
  DimeDoubleMethod(const DimeDoubleMethod&) = delete;
  DimeDoubleMethod& operator=(const DimeDoubleMethod&) = delete;

  static AceOptionsParser* get_parser();
  static EvalType get_eval_type(DastOptions::Call call);
  // The quality of `value` against [low, high] under `type`.
  static int compare(double low, double high, double value, int type, const Scoring& s);
  // The quality of the distance between a bound and a value by the function alone.
  static int compare(double bound, double value, const Scoring& s);
  // A query text as [low, high] ("%lf ; %lf "); -1 for a text without a number.
  [[nodiscard]] static int convert(const char* text, double* low, double* high);

  // --- Detector interface ----------------------------------------------------------------
  // Null for a secondary method.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The number of distinct keys; -2 for a secondary method; -1 on failure (nothing built).
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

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
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  [[nodiscard]] int parse_options(const char* text);
  [[nodiscard]] int init();
  // The recall options of a call: a set detect level's, else the method's own.
  DimeDoubleRecallOptions options_for(DastOptions::Call call) const;
  // The position of an equal key, else the insertion point, minus one with `downward`.
  int bin_search(double value, bool downward) const;

  const DimeDoubleRecallOptions& recall_options() const { return recallOpts; }
  int32_t flags() const { return flags_; }
  double smallest() const { return smallest_; }
  int key_count() const { return key_count_; }
  const double* keys() const { return keys_; }
  bool keys_mapped() const { return keys_.borrowed(); }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  int32_t flags_ = 0;
  DimeDoubleRecallOptions recallOpts;
  int32_t key_count_ = 0;
  AceOwnedArray<double> keys_;
  std::unique_ptr<AceIdMap> infoHandle;
  double smallest_ = 0.0;
};

// Scores number texts against a range; copies the scoring settings it was made with.
class DoubleQuery : public TeraQuery {
 public:
  DoubleQuery(const char* text, DimeDoubleMethod::EvalType type,
              const DimeDoubleMethod::Scoring& scoring);
  // 0 for an empty entry or a query without number; else the quality of the entry's number.
  int compare(const char* entry) const override;
  using TeraQuery::compare;
  bool valid() const { return valid_; }

  double low = 0;
  double high = 0;
  DimeDoubleMethod::EvalType type;
  DimeDoubleMethod::Scoring scoring;

 private:
  bool valid_ = false;
};

int DimeDoubleMethod_init();
