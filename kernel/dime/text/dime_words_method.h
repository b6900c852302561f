#pragma once
// The multi-word text method WORDS: fields of several words (names, titles, descriptions) go
// into a multi-word record index (`TeraMulti`), which splits entries into words and keeps a
// single-word index over them; a query is recalled word by word and the words' hits are
// intersected into records. Registered as "WORDS" (magic "WORDS") in the method and the
// detector lists, with its build and recall option parsers. The only text method that answers
// `detect_single` and `create_amortized_query`.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("words"));
//   m->configure_build_options("-single_hits -skip 20", map);
//   m->make(&reader, DastDetectorInterface::kKeepStrings, rep, "/data/base/TITLE");
//   m->configure_recall_options("-reeval -model LONG");
//
// What a lookup asks of the index is one table (`lookup_plan`, `eval_plan`): EXACT the index's
// own exact answer; COMPLETE, APPROX and DETECT a recall with per-mode options and model;
// DETECT0..DETECT9 a single-word recall by the detect table's row; FS_DETECT and FS_COMPLETE a
// multi-word detection into a scan graph, always with transpositions. `lookup`, `eval` and
// `detect_single` only carry out the plan, so a test of the plans is a test of the dispatch.
//
// Saved block (after the magic the record layer writes): the "MULTI" index, build flags, the
// "WOROP" recall options, unique, use_auto, unbound_recall (bytes), sep, sort, skip, add_len,
// refine, filter (int32), then add, single_alias_file, skip_export_file, skip_file, phonetics.
//
// Threads: keeps the promise of the method interface (dast_method.h) while its index's phonetic
// transform is parallelizable; with a scripted one it answers 0.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/text/dime_words_recall_options.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/score/tera_eval.h"

// Throws: save passes on what writing throws; the rest fails by value.
class DimeWordsMethod : public DimeMethodBase<DimeWordsMethod> {
 public:
  static constexpr const char* kName = "WORDS";
  static constexpr const char* kMagic = "WORDS";
  static constexpr const char* kNoSingleHits =
      "ERROR! Cannot detect single words without direct hit lists";
  // Build flags of the method.
  static constexpr int32_t kSingleHits = 0x1;
  static constexpr int32_t kMergeEntries = 0x2;
  // Build defaults.
  static constexpr int32_t kSort = 80;
  static constexpr int32_t kSkip = 10;
  static constexpr int32_t kAddLen = 4;
  static constexpr int32_t kRefine = 150;
  static constexpr int32_t kFilter = 3;
  static constexpr int kAliasBuffer = 10000;
  // The options word of the index build: info, multiple and hit optimisation, the reverse map
  // for a field keeping its strings, then what the flags add.
  static constexpr int32_t kBuildBase = 0x142;
  static constexpr int32_t kBuildInField = 0x162;
  static constexpr int kBuildMinQuality = 190;
  // Option bits of the index's lookups.
  static constexpr int kTranspose = TeraEval::TRANSPOSE;
  static constexpr int kSplitUnmapped = TeraEval::SPLIT_AT_UNMAPPED;
  static constexpr int kExactOption = 0x10000;
  static constexpr int kCompleteOption = 0x20000;
  static constexpr int kReevalOption = 0x40000;
  static constexpr int kDetectOptions = 0x200002;
  static constexpr int kNoTeaserOption = 0x200000;
  static constexpr int kDecomposeOption = 0x400000;
  // Graph options of a multi-word and of a single-word detection.
  static constexpr int kDetectGraph = 14;
  static constexpr int kSingleGraph = 30;

  // The index call that answers a lookup in one call mode, with its options word, scoring
  // model, the matching mode of a single-word recall and the limits of its result.
  struct Plan {
    enum Kind { NONE, EXACT, RECALL, SINGLE_RECALL, MULTI_DETECT };
    Kind kind = NONE;
    int options = 0;
    int model = 0;
    int mode = 0;
    int min_value = 0;
    int max_dist = 0;
    int num_cands = 0;
    bool operator==(const Plan&) const = default;
  };
  // The index call of `eval`: a multi-word query (EVAL) or a single-word one (SEVAL).
  struct EvalPlan {
    enum Kind { NONE, EVAL, SEVAL };
    Kind kind = NONE;
    int options = 0;
    int model = 0;
    int mode = 0;
    bool operator==(const EvalPlan&) const = default;
  };

  DimeWordsMethod();
  ~DimeWordsMethod() override;
  DimeWordsMethod(const DimeWordsMethod&) = delete;
  DimeWordsMethod& operator=(const DimeWordsMethod&) = delete;

  // The process-wide parser of the build options, filled on first use.
  static AceOptionsParser* get_build_parser();

  // --- Detector interface ------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // -1 without a non-empty name (the name names the build's scratch chunk "<name>.chunk").
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  // The map of the single-word index.
  const TeraMap* get_map() const override { return index_->map(); }
  // A failed read leaves the method as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // Lookups only read the index; its phonetic transform decides.
  int is_parallelizable() const override { return index_->is_parallelizable() ? 1 : 0; }

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::reconfigure;
  // Reads a word-list file ("%x\t%s" lines) with a file words reader.
  [[nodiscard]] int make(const char* path, int type, AceReporter* rep) override;
  // Builds the index from `reader`; 0, or -1 after the build's reports.
  [[nodiscard]] int make(WordsReader* reader, int type, AceReporter* rep);
  // The recall options of another WORDS method; -1 for any other class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Parses the build options and prepares the empty index over `map`; -1 with the method
  // unchanged on a bad option string or an unknown phonetics name.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;
  // A new `WordsAmortizedQuery` over the graph, this index and det_model.
  [[nodiscard]] TeraQuery* create_amortized_query(DastOptions::Call call,
                                                  const TeraScanGraph* graph) const override;
  // Null with kNoSingleHits on `rep` when built without single_hits.
  [[nodiscard]] TeraScanGraph* detect_single(const char* word, DastOptions::Call call,
                                             AceReporter* rep) override;

  // The words of `entry` as the index splits them, then every group of several words joined by
  // extra separators as one string, into `*parts` (in the arena, null-terminated); their
  // number, 0 for an entry without words, -1 for a call mode below DETECT0.
  [[nodiscard]] int split_entry(const char* entry, DastOptions::Call call, char*** parts,
                                AceAttach* arena) const;

  // --- Instant update: the index's extension ------------------------------------------------
  // `first_base_id` is the first record id of the added records; an automaton word index and
  // an index without info handle refuse (-1) or do nothing.
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  int set_instant_enabled(bool on) override { return index_->set_instant_enabled(on); }
  int set_from_limit(unsigned int first) override { return index_->set_from_limit(first); }
  bool is_extendable() const override { return true; }
  // The record id, or -1 after a report.
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;
  uint32_t snapshot_len() const override { return index_->snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return index_->create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return index_->activate_snapshot(iter); }
  int release_snapshot() override { return index_->release_snapshot(); }
  int clean_snapshot(SnapshotIter* iter) override { return index_->clean_snapshot(iter); }

  // --- The plans ---------------------------------------------------------------------------
  Plan lookup_plan(DastOptions::Call call) const;
  EvalPlan eval_plan(DastOptions::Call call) const;
  // The options word of a single-word detection.
  int single_detect_options(DastOptions::Call call) const;
  // The options word of the index build for a field of `type`.
  int build_options(int type) const;

  const TeraMulti& index() const { return *index_; }
  const DimeWordsRecallOptions& recall_options() const { return recall_; }
  int32_t build_flags() const { return build_flags_; }
  bool unique() const { return unique_; }
  bool use_auto() const { return use_auto_; }
  bool unbound_recall() const { return unbound_recall_; }
  char sep() const { return sep_; }
  int32_t sort() const { return sort_; }
  int32_t skip() const { return skip_; }
  int32_t add_len() const { return add_len_; }
  int32_t refine() const { return refine_; }
  int32_t filter() const { return filter_; }
  const char* add() const { return add_ ? add_->c_str() : nullptr; }
  const char* single_alias_file() const { return alias_ ? alias_->c_str() : nullptr; }
  const char* skip_export_file() const { return skip_export_ ? skip_export_->c_str() : nullptr; }
  const char* skip_file() const { return skip_file_ ? skip_file_->c_str() : nullptr; }
  const char* phonetics() const { return phonetics_ ? phonetics_->c_str() : nullptr; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // The planned index call of every mode but the free-search ones: a new result or null.
  [[nodiscard]] TeraResult* scan(const Plan& plan, const char* query, AceReporter* rep) const;
  // The planned multi-word detection of FS_DETECT and FS_COMPLETE: a new graph or null.
  [[nodiscard]] TeraScanGraph* detect(const Plan& plan, const char* query) const;

  std::unique_ptr<TeraMulti> index_;
  int32_t build_flags_ = 0;
  bool unique_ = false;
  bool use_auto_ = false;
  bool unbound_recall_ = false;  // parsed, saved and read; no lookup reads it
  char sep_ = ' ';
  int32_t sort_ = kSort;
  int32_t skip_ = kSkip;
  int32_t add_len_ = kAddLen;
  int32_t refine_ = kRefine;
  int32_t filter_ = kFilter;
  std::optional<std::string> add_;
  std::optional<std::string> alias_;
  std::optional<std::string> skip_export_;
  std::optional<std::string> skip_file_;
  std::optional<std::string> phonetics_;
  DimeWordsRecallOptions recall_;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeWordsMethod_init();
