#pragma once
// The PRUNE strategy: a filter method recalls candidates cheaply, optionally on transformed
// strings (a phonetic or stemmed form of every value), and an evaluation method re-scores
// every candidate against the untransformed query. A candidate's quality mixes both scores
// by `weight` (the evaluation's share in percent; the default 100 keeps only the evaluation).
// Registered as "PRUNE" (magic "PRUNE"); a face creates it from two methods.
//
//   auto* prune = new DimePruneStrategy(MagicConstructor<DastBaseMethod>::create("edit"),
//                                       MagicConstructor<DastBaseMethod>::create("edit"),
//                                       0, "SOUNDEX");
//   prune->make("/base/NAME.tera", type, rep);   // the filter builds on "NAME.trans.tera"
//   TeraScanGraphHandle graph = prune->lookup("Mayr", DastOptions::APPROX, rep);
//
// The strategy owns its held methods and reaches them only through the method interface; it
// saves each as its magic and its own blocks and makes it again by magic when read (see
// dime_held_method.h). The evaluation method is never built, only asked for queries.
//
// With a transform (or the storage flag) the field's original strings are kept by record, for
// the re-evaluation and for `show`; strings of records added by instant update are kept by
// record too, whatever their order.
//
// Saved block (after the magic the record layer writes): flags word (1 transform, 4 stored
// strings), the "PSROP" options, the filter method's magic and blocks, the evaluation method's
// magic and blocks, then the "TIDX" strings with bit 4 and the transform (its magic and block)
// with bit 1. A failed read leaves the strategy as after construction.
//
// Threads: keeps the promise of the method interface (dast_method.h) when both held methods and the
// filter transform do; the strategy itself changes nothing in a call.

#include <cstdint>
#include <memory>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/strategy/dime_prune_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class DimeRecordStrings;
class TeraIndex;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// Throws AceException: the constructor; save passes on what writing throws; the rest fails by
// value.
class DimePruneStrategy : public DimeMethodBase<DimePruneStrategy> {
 public:
  static constexpr const char* kName = "PRUNE";
  static constexpr const char* kMagic = "PRUNE";
  // Flags word.
  static constexpr int32_t kTransformBit = 1;
  static constexpr int32_t kStorageBit = 4;
  // The limits of the literal graph of a transformed detection.
  static constexpr int kDetectMinValue = 128;
  static constexpr int kDetectNumCands = 5000;
  static constexpr int kDetectMaxDist = 255;

  // Empty, as the registry makes it for `read`.
  DimePruneStrategy();
  // Takes over both methods. A non-empty transform name makes the transform and sets both
  // bits; else `storage` sets the storage bit. Throws AceException for a null method ("No
  // filter method given!", "No evaluation method given!"), and for a transform name that no
  // transform takes ("Invalid transform '%s' given!"); the methods are deleted then.
  DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation, int storage,
                    const char* filter_transform);
  ~DimePruneStrategy() override;
  DimePruneStrategy(const DimePruneStrategy&) = delete;
  DimePruneStrategy& operator=(const DimePruneStrategy&) = delete;
  // Takes over everything the other holds (a face fills a strategy made empty this way).
  DimePruneStrategy& operator=(DimePruneStrategy&& other);

  // --- Detector interface ----------------------------------------------------------------
  // FS_DETECT and FS_COMPLETE through `detect`, every other mode through `scan` in a two-node
  // graph; null on failure.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Stores (and transforms) the strings when kept, then builds the filter method from the
  // field's word list, or from "trans.tera" beside it with a transform. The filter's result;
  // -1 when the strings cannot be kept or the transformed list cannot be written.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // Deletes the held methods, strings, transform and instant strings; flags and options stay.
  int clean() override;
  const TeraMap* get_map() const override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  int makes_on_any_thread() const override;
  // The filter method takes the (transformed) text; the original is kept by record. The
  // record, or -1.
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension ---------------------------------------------------------------------------
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  [[nodiscard]] int set_instant_enabled(bool on) override;
  int set_from_limit(unsigned int first) override;
  bool is_extendable() const override;
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // Another PRUNE strategy's held methods' settings and recall options; 0 without change for
  // another class of strategy; the flags stay those of what this strategy holds.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // PRUNE takes no build options: -1.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A `PruneQuery` over the filter's and the evaluation's queries; never null.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  int can_sort() const override;
  const char* get_item(uint32_t item, AceAttach* arena) override;

  // --- Recall steps ------------------------------------------------------------------------
  // The filter's recall re-evaluated; null when the filter finds nothing or fails.
  [[nodiscard]] TeraResult* scan(const char* query, DastOptions::Call call, AceReporter* rep);
  // Free-form detection: the filter's graph (over the transformed query, mapped back, when a
  // transform is held) with every edge re-evaluated.
  [[nodiscard]] TeraScanGraph* detect(const char* query, DastOptions::Call call, AceReporter* rep);
  // A new result for `query` holding the candidates of `filter_result` re-scored by this
  // strategy's query; `join` makes stored strings "string|query". Orders `filter_result` best
  // first and takes its arena over.
  [[nodiscard]] TeraResult* evaluate_result(const char* query, DastOptions::Call call,
                                            const DimePruneRecallOptions& opts,
                                            TeraResult* filter_result, bool join, AceReporter* rep);
  // Every edge result of `graph` re-evaluated (COMPLETE for edges to the last node under
  // FS_COMPLETE, else APPROX). 0, or -1.
  [[nodiscard]] int evaluate_graph(TeraScanGraph* graph, DastOptions::Call call, AceReporter* rep);

  // The options of a call: a DETECT0..9 level's, else the strategy's own.
  DimePruneRecallOptions options_of(DastOptions::Call call) const;
  // The call mode the held methods are asked in.
  static DastOptions::Call sub_mode_of(DastOptions::Call call, const DimePruneRecallOptions& o);

  // Forgets both held methods without deleting them (their new owner took them).
  void detach();

  int32_t flags() const { return flags_; }
  const DimePruneRecallOptions& recall_options() const { return recallOpts; }
  const DastBaseMethod* filter_method() const { return filterMethod.get(); }
  const DastBaseMethod* evaluation_method() const { return evaluationMethod.get(); }
  const TeraTransform* filter_transform() const { return filterTransform.get(); }
  const TeraIndex* orig_strings() const { return origStrings.get(); }
  bool instant_enabled() const { return instant_enabled_; }
  // Creates the instant parts: the filter method's (which reports no result) and the kept
  // strings'; 0, or the first failure.
  [[nodiscard]] int create_instant_parts();

 private:
  class DetectTransform;
  class SyncNodes;

  // The original string of a record into `arena` (instant strings first); null for none.
  [[nodiscard]] const char* original(uint32_t id, AceAttach* arena) const;
  // The flags of what the strategy holds.
  int32_t held_flags() const;
  // Back to the state after the empty constructor.
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  int32_t flags_ = 0;
  std::unique_ptr<TeraTransform> filterTransform;
  // The lead method, which instant update and the snapshots go to.
  DimeHeldMethods filterMethod;
  std::unique_ptr<DastBaseMethod> evaluationMethod;
  std::unique_ptr<TeraIndex> origStrings;
  DimePruneRecallOptions recallOpts;
  bool instant_enabled_ = false;
  std::unique_ptr<DimeRecordStrings> instExt;
};

// The query of a PRUNE result: the filter query scores the (transformed) text, the evaluation
// query the text itself, mixed by the weight (not range-checked: above 100 scales the
// evaluation up). The trace value PRUNE_USE_FILTER_ONLY makes every score the filter's.
class PruneQuery : public TeraQuery {
 public:
  // Holds a reference on both queries (they must not be null); `transform` (may be null) must
  // outlive the query.
  PruneQuery(TeraQuery* filter, TeraQuery* evaluation, const TeraTransform* transform, int weight);

  using TeraQuery::compare;
  int compare(const char* candidate) const override;
  // The filter query's display; the text itself without one.
  const char* display(const char* candidate, AceAttach* arena) const override;

  TeraQuery* filter_query() const { return filter_.get(); }
  TeraQuery* evaluation_query() const { return evaluation_.get(); }
  int weight() const { return weight_; }

 protected:
  ~PruneQuery() override = default;

 private:
  TeraQueryRef filter_;
  TeraQueryRef evaluation_;
  const TeraTransform* transform_;
  int weight_;
};

// Keeps the registrations of this file part of a static link; 1.
int DimePruneStrategy_init();
