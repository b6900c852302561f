#pragma once
// The DIRECT method: fields whose values are non-negative integer keys (a customer number, a
// count, a year). The distinct keys sit in a `BlockIndex`, which gives each a dense position,
// and the records of every position in an `AceIdMap`. A query is a key ("42") or a range
// ("40;45"); by the call mode the records inside the range, on one side of it, or near it
// score 255, the others one point less per step of a scaled distance. With `log_max` the keys
// are compressed logarithmically into an 8-bit code first, so that 10 near 100 costs about as
// much as 100 near 1000. Registered as "DIRECT" (magic "DIRCT").
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("direct"));
//   m->configure_build_options("", nullptr);
//   m->make(&reader, 0, rep, "customer");
//   m->configure_recall_options("-factor 50");
//   TeraScanGraph* graph = m->lookup("4711;4720", DastOptions::APPROX, rep);
//
// Keys are 0 .. kMaxKey; build values outside are clamped with a warning. Query values above
// kMaxQuery saturate, scaled codes are taken in 64 bits and saturate at kMaxQuery too, so any
// query and factor give qualities 0..255.
//
// More than the result's biggest group of perfect candidates on one side of a range (above it
// for COMPLETE, below it for DETECT, or inside it) are replaced by one placeholder candidate
// "..." at 255 without records, and the lookup ends there.
//
// Saved block (after the magic the record layer writes): flags word (bit 0: primary index),
// maximum key (int64), the "DIROP" recall options, then with the primary index the block index
// and the "IDMAP" hit lists. Read checks the block: the index's positions must equal the id
// map's keys; a failed read leaves the method as after construction. Mapped key arrays stay in
// the mapping.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups and queries only read
// the key arrays, the hit lists and the options.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_block_index.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/typed/dime_direct_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class AceFileMapMem;
class DimeDirectQuery;
class TeraResult;

// What DIRECT asks of its instant-update extension: keys and records added since the build,
// in a file map shared by the processes that serve one base. The extension's own file sets the
// factory; without one `instant_extend` fails.
// Nothing throws but allocation; failures come back by value.
class DimeDirectMethodExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t static_positions;  // positions of the built index; the extension's follow
    uint32_t first_base_id;     // the first record of the increment
    bool reverse;               // keep record -> position
  };
  using Factory = DimeDirectMethodExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // The position of an appended key (the existing one when the key was appended before).
  virtual int append_item(int64_t key) = 0;
  virtual int add_hit(uint32_t record, uint32_t position) = 0;
  // Records added to a static position: their number, `*ids` at them (in `arena`); with null
  // `ids` only the number.
  [[nodiscard]] virtual int get_forward(uint32_t position, const uint32_t** ids,
                                        AceAttach* arena) = 0;
  // Scores the extension's own keys with the query into the result; negative on failure.
  [[nodiscard]] virtual int scan(const DimeDirectQuery& query, TeraResult* result) = 0;
  [[nodiscard]] virtual const char* show(uint32_t record, AceAttach* arena) = 0;
  virtual int get_items(uint32_t record, uint32_t** items, AceAttach* arena) = 0;
  [[nodiscard]] virtual const char* get_item(uint32_t item, AceAttach* arena) = 0;
  virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeDirectMethod : public DimeInstantMethodBase<DimeDirectMethod, DimeDirectMethodExt> {
 public:
  static constexpr const char* kName = "DIRECT";
  static constexpr const char* kMagic = "DIRCT";
  static constexpr const char* kNoExtension = "Direct method has no instant extension.\n";
  static constexpr int64_t kMaxKey = 2147482647;    // 2^31 - 1001
  static constexpr int64_t kMaxQuery = 4294967295;  // 2^32 - 1
  static constexpr int32_t kPrimaryIndex = 1;       // flags word
  static constexpr int kWarnings = 5;               // per kind, then one "Ignoring" line

  // Numbered as stored: EXACT 0, APPROX 1, LOWER 2, HIGHER 3.
  enum EvalType { EVAL_EXACT = 0, EVAL_APPROX = 1, EVAL_LOWER = 2, EVAL_HIGHER = 3 };

  DimeDirectMethod() = default;
  ~DimeDirectMethod() override;
  DimeDirectMethod(const DimeDirectMethod&) = delete;
  DimeDirectMethod& operator=(const DimeDirectMethod&) = delete;

  // The process-wide parser of the build options ("secondary"), filled on first use.
  static AceOptionsParser* get_parser();
  static EvalType get_eval_type(DastOptions::Call call);
  // Exponent bits of the 8-bit code for a `log_max`: 0, 2, 3, 4 or 5.
  static int get_expo_bits(int32_t log_max);
  // The scaled code S(x) (0 .. kMaxQuery).
  static int64_t scale(int64_t x, int32_t factor, int expo_bits);
  // A query text as [low, high]: false (both -1) for a text that is no key or range.
  static bool convert(const char* text, int64_t* low, int64_t* high);
  // A build value as a key: clamped to 0 .. kMaxKey; `clamped` says which way (-1, 0, 1).
  [[nodiscard]] static int64_t parse_key(const char* text, int* clamped);

  // --- Detector interface ----------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The number of distinct keys; -2 for a secondary method; -1 on failure (nothing built).
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension -------------------------------------------------------------------------
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  // --- Method interface ------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Parses "secondary"; without it the method keeps a primary index. The map is not used.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The best quality of a key under `kept`, exact (`floor` is not needed): a key's quality only
  // falls with its distance from the query's range, so the best on each side is the first key
  // under `kept` walking out from the range. 0 when every key reaches `kept`; -1 for an
  // invalid query, an instant extension or a walk past kMaxUnhitSteps keys.
  [[nodiscard]] int unhit_quality(const char* query, DastOptions::Call call, int kept, int floor,
                                  AceReporter* rep) override;
  static constexpr int kMaxUnhitSteps = 1 << 16;
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  int can_sort() const override;
  // The key of a position as text (item 0 too); "" for none below 0, null past the keys.
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  [[nodiscard]] int parse_options(const char* text);
  // The primary index's empty hit lists.
  [[nodiscard]] int init();

  const DimeDirectRecallOptions& recall_options() const { return recallOpts; }
  int32_t flags() const { return flags_; }
  int64_t max_key() const { return max_key_; }
  const BlockIndex& dense_array() const { return denseArray; }
  const AceIdMap* info_handle() const { return infoHandle.get(); }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // Adds position `p` at `q`; false when the result refused it.
  bool add_position(TeraResult* result, int p, int q) const;

  DimeDirectRecallOptions recallOpts;
  int32_t flags_ = 0;
  int64_t max_key_ = 0;
  BlockIndex denseArray;
  std::unique_ptr<AceIdMap> infoHandle;
};

// Scores key texts against a key range by the evaluation type; see `DimeDirectMethod`.
class DimeDirectQuery : public TeraQuery {
 public:
  // Over `text` with the options' factor and log_max; an invalid text scores everything 0.
  DimeDirectQuery(const char* text, DimeDirectMethod::EvalType type,
                  const DimeDirectRecallOptions& opts);
  // The quality of a stored text (read as a build value); 0 for an empty one.
  int compare(const char* entry) const override;
  using TeraQuery::compare;
  // The quality of a key.
  int compare_item(int64_t key) const;
  bool valid() const { return low >= 0; }

  int64_t low = -1;
  int64_t high = -1;
  int64_t scaled_low = 0;
  int64_t scaled_high = 0;
  DimeDirectMethod::EvalType type;
  int32_t factor;
  int32_t expo_bits;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeDirectMethod_init();
