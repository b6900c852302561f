#pragma once
// The FLAGS method: fields whose values are flag sets written as flag strings
// ('segment=gold&newsletter=yes&visits=3'). Every distinct flag (a label with one value) gets a
// global flag id from 1; labels are grouped into domains (configured, or found by the domain
// optimiser), and per domain a `FlagsDomain` keeps one bit column per flag over the domain's
// distinct combinations and the entries of each combination. A query names labels with one or
// more values (an OR), negated values and numeric comparisons; an entry scores by how many
// query labels it satisfies against the query's and its own number of labels.
// Registered as "FLAGS" (magic of "FLAGS").
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("flags"));
//   m->configure_build_options("-numeric_labels visits.txt", nullptr);
//   m->make(&reader, 0, rep, "status");
//   TeraScanGraphHandle graph = m->lookup("segment=gold&newsletter=yes", DastOptions::APPROX, rep);
//
// Flag ids: a domain's flags are contiguous from its offset (local number = id - offset, its
// column in the domain's `TeraCount`); `labelOffset` holds the first id of every label in
// compilation order, then the end id. A numeric label has the bit flags "B00".."Bnn": a number
// v is stored as the bits of v + 1.
//
// Recall works per involved domain: each query label becomes one bit group over the domain's
// combinations, `TeraCount::match` counts the groups every combination meets, and the
// combinations that miss at most 1 + L/2 of the domain's L labels (5 from L = 8 on) are expanded
// into their entries. The entry lists of all domains are merged in entry order; an entry's
// quality is the call's model over (query labels + unknown query flags, satisfied labels, entry
// length). Entries that agree in which query flags they carry, their length and their quality
// share one collection candidate (unless `full_cands`).
//
// A loaded block is checked before use (label counts against the label arrays, offsets
// ascending to the flag count, domains contiguous, every domain's combination count against its
// matrix and id map, the entry lengths against `numCombinations`); a failed read leaves the
// method as after construction. Arrays of a mapped block stay in the mapping.
//
// Threads: keeps the promise of the method interface (dast_method.h) while its feature-extraction
// transform is parallelizable; a domain builds its exact-combination index once (call_once).

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/flags/dime_flag_optimizer.h"
#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/dime/flags/dime_flags_extension.h"
#include "kernel/dime/flags/dime_flags_recall_options.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_index.h"

class AceFile;
template <class T>
class AceBigTree;
class DimeFlagsMethod;
class DimeFlagsMethodExt;
class FlagDomain;
class FlagStats;
class OffsetHelper;
class FlagsCrossCountIterator;
class FlagsDomainExt;
class FullCountWorker;
class TeraResult;
class TeraTransform;

// The flags of one domain that a query names (local numbers), sorted and unique once the
// domain's recall is done.
struct FlagHolder {
  std::vector<int> flags;
  void add(int flag) { flags.push_back(flag); }
  void deduplicate();
};

// One domain of a built or read method: a bit column per local flag over the domain's
// combinations, and the entries of every combination (with entry -> combination).
// Throws: save passes on what writing throws; the rest fails by value.
class FlagsDomain : public DastExtensionInterface {
 public:
  static constexpr int32_t kHasCount = 1;
  static constexpr int32_t kHasInfo = 2;
  static constexpr int32_t kHasName = 4;

  FlagsDomain() = default;
  FlagsDomain(const FlagsDomain&) = delete;
  FlagsDomain& operator=(const FlagsDomain&) = delete;

  // Takes over the compiled `build` domain's counts, matrix and entry lists; 0 or -1.
  [[nodiscard]] int make(FlagDomain* build, AceReporter* rep);
  // Lets a query for an alias find the combinations of its target: for each pair of the alias
  // file whose flags both lie in this domain the target's column is ORed into the alias's.
  // The number of pairs mapped.
  int add_aliases(const DimeFlagsMethod& method, const char* file);
  // Reads the pairs of the alias file lying in this domain (local target, local alias, in file
  // order) into `alias_pairs`; the number kept. Throws AceException when the file is missing.
  int collect_alias_pairs(const DimeFlagsMethod& method, const char* file);
  // Adds to the sorted local flags `present` what the alias pairs map into them, in the order
  // the build ORs the columns, so an added entry carries the flags a built one shows.
  void apply_alias_pairs(std::vector<int>* present) const;
  [[nodiscard]] int save(AceFile* file) const;
  // 0, or -1 after an error line (the domain then empty).
  [[nodiscard]] int read(AceFile* file);

  // The domain's candidates for the query labels `labels` (each with values in this domain):
  // the entry lists of the combinations missing few labels, quality 255 - labels missed. The
  // flags named go into `holder`. The number of labels, or -1 after an error line.
  [[nodiscard]] int recall(TeraResult* result, const std::vector<const FlagsLabel*>& labels,
                           FlagHolder* holder, AceReporter* rep) const;
  // The combination of an entry, AceIdMap::kNone when the entry has no flag here.
  [[nodiscard]] uint32_t combination_of(uint32_t entry) const;
  const char* name() const { return has_name ? domain_name.c_str() : nullptr; }

  // --- With instant update (the extension present and enabled) ---------------------------
  // Whether combination c (static below the combination count, else a row of the extension)
  // carries local flag j.
  bool carries(uint32_t c, int j) const;
  // The local flags of combination c plus `base`, ascending.
  int flags_of(uint32_t c, std::vector<int>* out, int base) const;
  // The entries of combination c: its static ones, then (with `instant`) its instant ones.
  int resolve_ext(uint32_t c, bool instant, std::vector<uint32_t>* out) const;
  // Every visible combination carrying local flag j: static ones, then (with `instant`) rows.
  int get_flag_combinations(int j, bool instant, std::vector<uint32_t>* out) const;
  // The added combinations (rows plus the static count) carrying local flag j; none while
  // the extension is off.
  int get_flag_combinations_inst(int j, std::vector<uint32_t>* out) const;
  // The static, else the instant combination with exactly the present codes (complements are
  // absent flags); -1 when none.
  [[nodiscard]] int64_t find_exact(const std::vector<int>& codes) const;
  // The candidates of the rows for the domain query, as `recall` makes them of the static
  // combinations (quality 255 - labels missed, entries of each row). The number of labels, or
  // -1 (-3 for an unknown numeric comparison).
  [[nodiscard]] int inst_recall(TeraResult* result, const std::vector<const FlagsLabel*>& labels,
                                AceReporter* rep) const;

  // The fold of `flags` (local codes) over combination c, static or added.
  [[nodiscard]] AceBulk::List* fold_any(uint32_t c, const std::vector<int>& flags,
                                        AceBulk* bulk) const;

  // A cross-count iterator over the label whose flags are the ids [first, end) of this
  // domain, selecting the label's flags among the query label's values (negated or foreign
  // values select nothing), counting into `counter`; null when the ids are not this domain's.
  [[nodiscard]] std::unique_ptr<FlagsCrossCountIterator> create_cross_count_iterator(
      int32_t first, int32_t end, const FlagsLabel& label, FullCountWorker* counter) const;
  // Every built entry's combination here (AceIdMap::kNone for none), indexed by entry: the
  // reverse of the entry lists as one plain array, which a walk over all entries reads in
  // order. Made on first use and kept with the domain: its built entries never change (added
  // entries are the extension's). Callable from several threads at once.
  std::span<const uint32_t> entry_combinations() const;

  std::unique_ptr<FlagsDomainExt> ext;
  bool instant = false;  // the extension is enabled
  std::vector<std::pair<int, int>> alias_pairs;
  bool alias_pairs_read = false;

 private:
  // The first static combination of every flag set, by a hash of its sorted local flags; made
  // on the first exact lookup (the writer's, for every added item).
  uint32_t exact_static(const std::vector<int>& present) const;
  static uint64_t hash_flags(const std::vector<int>& flags);
  mutable std::once_flag exact_once_;
  mutable std::unordered_map<uint64_t, uint32_t> exact_index_;
  mutable std::once_flag entry_combinations_once_;
  mutable std::vector<uint32_t> entry_combinations_;

 public:
  std::unique_ptr<TeraCount> bitCount;
  std::unique_ptr<AceIdMap> infoHandle;
  std::string domain_name;
  bool has_name = false;
  int32_t record_count = -1;
  int32_t combination_count = 0;
  int32_t offset = 0;
  int32_t value_count = 0;
  bool mapped = false;
};

// Throws AceException: `build`; save passes on what writing throws; the rest fails by value.
class DimeFlagsMethod : public DimeMethodBase<DimeFlagsMethod>, public FlagsLookup {
 public:
  static constexpr const char* kName = "FLAGS";
  static constexpr const char* kMagic = "FLAGS";
  // Flags word.
  static constexpr int32_t kHasExtract = 1;
  static constexpr int32_t kHasEntryLength = 2;
  static constexpr int32_t kHasLabelPos = 4;
  static constexpr int32_t kHasLabelOffset = 8;
  // Options word.
  static constexpr uint32_t kIgnoreInvalid = 1;
  static constexpr int kMaxLabels = 65535;

  DimeFlagsMethod();
  ~DimeFlagsMethod() override;
  DimeFlagsMethod(const DimeFlagsMethod&) = delete;
  DimeFlagsMethod& operator=(const DimeFlagsMethod&) = delete;

  // The process-wide parser of the build options, filled on first use.
  static AceOptionsParser* get_parser();

  // --- Detector interface ----------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // 0, or -1 (the method then as after `clean`); throws AceException for a position-dependent
  // line with the wrong number of parts unless `ignore_invalid`.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override { return flagNames->get_map(); }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  [[nodiscard]] int set_instant_enabled(bool on) override;

  // --- Instant update ----------------------------------------------------------------------
  // `first`: the first instant entry when `flags` has the basic-field bit 0x80, else the
  // entries continue at `num_combinations()`. 0.
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first,
                                   unsigned int flags) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  int set_from_limit(unsigned int limit) override;
  bool is_extendable() const override { return true; }
  // Adds the flag string of entry `id`: the entry, or -1 (nothing stored) without the writer
  // lock, for an entry already stored or below the first instant entry, an unparsable text,
  // an unknown flag, a negated value, or a number wider than its label's bits.
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;
  // 1 + 3 x domains with an extension, else 0.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  // The first entry shared by the given combinations of all domains (-1 skips a domain) whose
  // length is `length`; -1 when none.
  [[nodiscard]] int64_t match_item(const std::vector<int64_t>& combinations, int length) const;
  bool instant_active() const { return instant_enabled_ && instExt != nullptr; }
  const DimeFlagsMethodExt* instant_ext() const { return instExt.get(); }
  // The combination of an entry (static or instant) in domain d; AceIdMap::kNone for none.
  [[nodiscard]] uint32_t combination_in(int d, uint32_t entry) const;
  // The instant entries (first, end) visible now; first == end without an extension.
  std::pair<uint32_t, uint32_t> instant_entries() const;

  // --- Counting ---------------------------------------------------------------------------
  [[nodiscard]] MethodCountWorker* create_method_count_worker(const char* query,
                                                              DastOptions::Call call,
                                                              bool dedup) override;
  // Cross counts of `query` (labels named with values select; labels without values are
  // facets) from the entry counts of `primary` into `counter`: the number of labels used, 0
  // when none, -1 when the query does not parse.
  [[nodiscard]] int cross_count(const char* query, FullCountWorker* primary,
                                FullCountWorker* counter) const;

  // --- Method interface ------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The entry's flags as a flag string; null without labels or domains.
  [[nodiscard]] const char* show(uint32_t entry, AceAttach* arena) const override;
  // The entry's flag ids, ascending (the numbering `get_item` takes).
  int get_items(uint32_t entry, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override { return flag_count_ + 1; }
  // "" for item 0; label=value of a flag id; null past the flags.
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  // --- Flag lookups (also the query parser's) ---------------------------------------------
  int get_flag_index(const char* name, std::vector<int32_t>* ids) const override;
  int get_numeric_index(const char* label, int32_t* id) const override;
  int get_position_labels(const char* const** labels) const override;
  const TeraIndex* get_numeric_labels() const override {
    return numeric_count_ > 0 ? &numericLabels : nullptr;
  }
  const int32_t* get_highest_bits() const override { return highestBits.get(); }

  // A scan of the query into a new result (null after an error line).
  [[nodiscard]] TeraResult* scan(const char* query, DastOptions::Call call, AceReporter* rep);
  [[nodiscard]] int parse_options(const char* options);

  // The entry's flag ids of domains [first, last], ascending; with `show` only those also in
  // the sorted `show`.
  std::vector<int32_t> get_flags(uint32_t entry, int first, int last,
                                 const std::vector<int32_t>* show) const;
  // Ascending flag ids as a flag string with at least `slots` parts.
  std::string get_string(const std::vector<int32_t>& flags, int slots) const;
  int get_entry_length(uint32_t entry) const;
  // The domain whose flag range holds the id (clamped to the first and the last).
  [[nodiscard]] int domain_of(int32_t flag) const;
  // The label (compilation order) of a flag id; -1 outside.
  int label_of(int32_t flag) const;
  // The display name of a compiled label: its configured name when position-dependent; null
  // for an anonymous label.
  const char* label_name(int label) const;
  bool label_is_numeric(int label) const;

  int get_num_flags() const { return flag_count_; }
  // The compiled label whose display name is `name`; -1 when none.
  [[nodiscard]] int find_label(const char* name) const;
  int32_t label_first_flag(int label) const { return labelOffset[label]; }
  int32_t label_end_flag(int label) const { return labelOffset[label + 1]; }
  int num_domains() const { return static_cast<int>(flagDomains.size()); }
  const FlagsDomain* domain(int d) const { return flagDomains[static_cast<size_t>(d)].get(); }
  int num_labels() const { return numLabels; }
  bool position_dependent() const { return position_dependent_ != 0; }
  uint32_t num_combinations() const { return numCombinations; }
  int32_t flags_word() const { return flags_; }
  const DimeFlagsRecallOptions& recall_options() const { return recallOpts; }
  const FlagOptiConfig& opti_config() const { return optiConfig; }
  bool label_arrays_borrowed() const {
    return labelOffset.borrowed() || labelPos.borrowed() || entryLength.borrowed();
  }

 private:
  friend class FlagsQuery;
  friend class SingleFlagsQuery;
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  [[nodiscard]] int check_loaded() const;
  void note_numeric_labels();
  [[nodiscard]] int assign_labels(const char* labels);
  [[nodiscard]] int read_preconfigured_domains(StrAvlTree<const char*>* domains, AceReporter* rep);
  [[nodiscard]] int read_numeric_labels(AceReporter* rep);
  [[nodiscard]] int build(TeraReader* reader, AceReporter* rep);
  // The phases of `build`, in their order.
  [[nodiscard]] int collect_combinations(TeraReader* reader, FlagStats* stats,
                                         StrAvlTree<const char*>* configured, AceBulk* bulk,
                                         AceReporter* rep);
  void optimize_default_domain(FlagStats* stats, AceBulk* bulk, AceReporter* rep);
  [[nodiscard]] int compile_domains(FlagStats* stats, AceReporter* rep);
  [[nodiscard]] int64_t prepare_build_domains(FlagDomain** build_domains, int count,
                                              AceAttach* arena, AceReporter* rep);
  void index_label_positions(const OffsetHelper& helper, int compiled);
  // The flag-name index from the compiled name tree and its chains of shared names.
  [[nodiscard]] int build_flag_names(AceBigTree<long long>* names,
                                     const std::vector<int32_t>& same_name);
  [[nodiscard]] int flags_scan(TeraResult* result, const DimeFlagsRecallOptions::Settings& s,
                               AceReporter* rep);
  [[nodiscard]] int flags_single_recall(TeraResult* result,
                                        const DimeFlagsRecallOptions::Settings& s);

  AceAttach arena_;
  int32_t flags_ = 0;
  int32_t position_dependent_ = 0;
  uint16_t numLabels = 0;
  std::vector<const char*> labelName;
  AceOwnedArray<int32_t> labelPos;
  AceOwnedArray<int32_t> labelOffset;
  std::unique_ptr<TeraAuto> flagNames;
  TeraIndex flagHeap;
  int32_t flag_count_ = -1;
  std::vector<std::unique_ptr<FlagsDomain>> flagDomains;
  AceOwnedArray<uint16_t> entryLength;
  uint32_t numCombinations = 0;
  uint32_t options_ = 0;
  std::unique_ptr<TeraTransform> featureExtract;
  const char* aliasFile = nullptr;
  const char* domainFile = nullptr;
  const char* numericFile = nullptr;
  TeraIndex numericLabels;
  int32_t numeric_count_ = 0;
  AceOwnedArray<int32_t> highestBits;
  FlagOptiConfig optiConfig;
  bool mapped_ = false;
  bool instant_enabled_ = false;
  DimeFlagsRecallOptions recallOpts;
  // Per compiled label: 1 when numeric (its name is a numeric label and its flags are bits).
  std::vector<uint8_t> numeric_label_;
  std::unique_ptr<DimeFlagsMethodExt> instExt;
};

// Scores entries of a method against a flag query: the number of query labels each entry
// satisfies, through the model of the call.
class FlagsQuery : public TeraQuery {
 public:
  FlagsQuery(const DimeFlagsMethod* method, std::unique_ptr<FlagsRecall> query, int model);
  using TeraQuery::compare;
  int compare(uint32_t entry) const override;
  int num_labels() const { return static_cast<int>(query_->labels.size()) + query_->invalid; }

 private:
  const DimeFlagsMethod* method_;
  std::unique_ptr<FlagsRecall> query_;
  TeraEval::ModelFunc model_;
  // Per involved domain: the labels of the query in it.
  struct Part {
    int domain;
    std::vector<int> codes;   // local codes of the non-numeric values
    std::vector<int> groups;  // their label number
    std::vector<const FlagsLabel*> numeric;
  };
  std::vector<Part> parts_;
};

// Scores flag texts against the query text (the detect levels).
class SingleFlagsQuery : public TeraQuery {
 public:
  SingleFlagsQuery(const DimeFlagsMethod* method, const char* query, int mode, int model,
                   bool transpose);
  ~SingleFlagsQuery() override;
  using TeraQuery::compare;
  int compare(const char* text) const override;

 private:
  const DimeFlagsMethod* method_;
  std::string query_;
  TeraQuery* standard_;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeFlagsMethod_init();
