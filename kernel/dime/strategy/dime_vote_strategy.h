#pragma once
// The VOTE strategy: several sub-methods over one field, every entry given to every one of
// them, each optionally through its own transform (a phonetic or stemmed form of the field).
// At recall the sub-methods are asked in turn, each in its own call mode; per record their
// votes are combined, by the best biased and penalised quality (MAXIMUM) or by a weighted mean
// (MEAN). Sub-methods that build no index (their `make` gives -2, kept in the skip mask) are
// never asked: they re-score the records the others found. One display string per record is
// chosen by the class of the sub-method that found it. Registered as "VOTE" (magic "VOTE").
//
//   DastBaseMethod* subs[] = {edit, phonetic_edit, premise};
//   TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX"), nullptr};
//   DimeVoteStrategy vote(3, subs, transforms, "approx approx approx", "2 1 1", nullptr, nullptr);
//   vote.make("/base/NAME.tera", type, rep);   // the second builds from "NAME.sub1.tera"
//   TeraScanGraphHandle graph = vote.lookup("Mayr", DastOptions::APPROX, rep);
//
// The skip mask is 64-bit, so a strategy holds at most 64 sub-methods; the saved transform
// mask is 32-bit, so at most 32 with transforms. More are refused when constructed and read.
//
// Saved block (after the magic the record layer writes): flags word (8: transforms), n, the
// "VSROP" options, the skip mask (uint64), with flag 8 the transform mask and each present
// transform, then every sub-method as its magic and blocks. A failed read leaves the strategy
// as after the empty constructor.
//
// Threads: keeps the promise of the method interface (dast_method.h) when every sub-method and
// transform does; its queries are filled before they are handed out.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/strategy/dime_vote_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// The instant part of a VOTE strategy: it owns nothing in shared memory, only hands the
// instant calls to the sub-methods (and each added value through the sub-method's transform).
// Nothing throws but allocation; failures come back by value.
class DimeVoteStrategyExt : public AceSnapshotInterface {
 public:
  // Borrows the sub-methods and transforms (`transforms` empty or one per sub-method).
  DimeVoteStrategyExt(std::vector<DastBaseMethod*> methods,
                      std::vector<const TeraTransform*> transforms);

  // The sums of the sub-methods' answers; the others give -1 after an error line on the first
  // sub-method that fails.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter) override;

  // Every sub-method's `instant_ext_create`, `instant_ext_load`, `set_from_limit`; the latter
  // two give -1 on the first failure.
  void create();
  [[nodiscard]] int load();
  [[nodiscard]] int set_from_limit(unsigned int first);
  // The value (after each sub-method's transform, cut at its first '|') to every sub-method,
  // skipping empty texts; the record, or -1 when a sub-method refuses it.
  [[nodiscard]] int append_item(unsigned int id, const char* text, AceReporter* rep);

 private:
  std::vector<DastBaseMethod*> methods_;
  std::vector<const TeraTransform*> transforms_;
};

// Throws AceException: the constructor and `make`; save passes on what writing throws; the rest
// fails by value.
class DimeVoteStrategy
    : public DimeMethodBase<DimeVoteStrategy, DastExtensionForwardMethod<DimeVoteStrategyExt>> {
 public:
  static constexpr const char* kName = "VOTE";
  static constexpr const char* kMagic = "VOTE";
  static constexpr const char* kNoExtension = "Vote strategy has no instant extension.\n";
  static constexpr const char* kNoPrimary = "Vote strategy must have at least one primary method.";
  // Flags word.
  static constexpr int32_t kTransformBit = 8;
  static constexpr int kMaxSubMethods = 64;
  static constexpr int kMaxTransformed = 32;

  // Empty, as the registry makes it for `read`.
  DimeVoteStrategy();
  // Takes over the `n` methods and the transforms (`transforms` may be null, entries may be
  // null). Throws AceException, deleting what it was given, for n < 0, a null method, more than
  // 64 methods or more than 32 with transforms.
  DimeVoteStrategy(int n, DastBaseMethod* const* methods, TeraTransform* const* transforms);
  // The same, then the lists given (null: not given): sub-modes, weights, biases, penalties.
  // Throws AceException for a list that does not parse.
  DimeVoteStrategy(int n, DastBaseMethod* const* methods, TeraTransform* const* transforms,
                   const char* submodes, const char* weights, const char* biases,
                   const char* penalties);
  ~DimeVoteStrategy() override;
  DimeVoteStrategy(const DimeVoteStrategy&) = delete;
  DimeVoteStrategy& operator=(const DimeVoteStrategy&) = delete;
  // Takes over everything the other holds (a face fills a strategy made empty this way); the
  // other is left empty.
  DimeVoteStrategy& operator=(DimeVoteStrategy&& other);

  // --- Detector interface ----------------------------------------------------------------
  // FS_DETECT and FS_COMPLETE through `detect`, every other call through `scan` in a two-node
  // graph; null on failure.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Writes "sub%d.tera" beside `name` for every sub-method with a transform (the transformed
  // lines), then builds every sub-method from its list (the field's own without a transform).
  // A sub-method giving -2 joins the skip mask. The largest result; -1 when a list cannot be
  // written or a sub-method fails. Throws AceException (kNoPrimary) when no sub-method built
  // an index.
  [[nodiscard]] int make(TeraReader* reader, int sub_options, AceReporter* rep,
                         const char* name) override;
  // Deletes the extension, the sub-methods and transforms, clears the skip mask; the recall
  // options stay.
  int clean() override;
  // The first character map of a sub-method, in order; null when none has one.
  [[nodiscard]] const TeraMap* get_map() const override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  int makes_on_any_thread() const override;
  // Through the extension: -1 with a warning before `instant_extend`.
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension ---------------------------------------------------------------------------
  [[nodiscard]] int set_instant_enabled(bool on) override;
  bool is_extendable() const override;
  // Creates the extension over the sub-methods, then extends every sub-method.
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // The recall options of another VOTE strategy; -1 for any other class of method. The
  // sub-methods are not reconfigured, and the flags stay those of what this strategy holds.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Strategies take no build options: -1.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A `VoteQuery` over the sub-methods' queries; never null.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The display string of a record: the first a plain sub-method shows, else by preference.
  const char* show(uint32_t id, AceAttach* arena) const override;

  // --- Recall ------------------------------------------------------------------------------
  // The combined votes of the sub-methods on `query`; never null for a built strategy.
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query, AceReporter* rep);
  // The sub-methods' graphs on `query`, their edges grouped by query span and every group
  // combined into one edge; null when no sub-method gives a graph.
  [[nodiscard]] TeraScanGraph* detect(DastOptions::Call call, const char* query, AceReporter* rep);
  // Detection when sub-methods transform their queries: the edges found over transformed texts
  // moved back onto the words of `query`.
  [[nodiscard]] TeraScanGraph* lookup_and_transform(const char* query, DastOptions::Call call,
                                                    AceReporter* rep);
  // One result from one result (or null) per sub-method: the records each found, scored by the
  // combination; evaluation-only sub-methods re-score them. `results` holds n entries. The
  // recall form (`detect_form` false) attaches a `VoteQuery` and leaves `results` the caller's;
  // the detect form deletes every result and attaches no query.
  [[nodiscard]] TeraResult* combine_results(const char* query, int min_value, int num_cands,
                                            DastOptions::Call call, bool artificial,
                                            TeraResult** results, bool detect_form,
                                            AceReporter* rep);
  // True when a sub-method has a transform.
  bool needs_trafo() const;
  // 1 when the candidate strings of sub-method i are not entry strings (AUTO, FULLTEXT), 0
  // otherwise, -1 for an index out of range.
  [[nodiscard]] int sub_returns_bad_strings(int i) const;
  // The call sub-method i is asked in for `call` at recall; -1 when it is not asked.
  [[nodiscard]] static int sub_call(DastOptions::Call call, const DimeVoteRecallOptions& opts,
                                    int i);
  // The options of a call: a DETECT0..9 level's, else the strategy's own.
  DimeVoteRecallOptions options_of(DastOptions::Call call) const;

  // Forgets the sub-methods and transforms without deleting them (their other owner keeps them).
  void detach();

  int32_t flags() const { return flags_; }
  int num_sub_methods() const { return static_cast<int>(subMethods.size()); }
  DastBaseMethod* sub_method(int i) const { return subMethods[static_cast<size_t>(i)].get(); }
  const TeraTransform* transform(int i) const { return subMethods.transform(i); }
  uint64_t skip_mask() const { return skip_mask_; }
  const DimeVoteRecallOptions& recall_options() const { return recallOpts; }
  bool instant_enabled() const { return instant_enabled_; }
  DimeVoteStrategyExt* instant_extension() const { return extension; }

 private:
  // Back to the state after the empty constructor.
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  bool skipped(int i) const { return (skip_mask_ >> i) & 1u; }
  std::vector<const TeraTransform*> transform_list() const { return subMethods.transform_list(); }
  // The string class of sub-method i: 1 a map, 2 bad strings, 4 a transform.
  int string_class(int i) const;

  int32_t flags_ = 0;
  // The sub-methods with their transforms.
  DimeHeldMethods subMethods;
  uint64_t skip_mask_ = 0;
  DimeVoteRecallOptions recallOpts;
  bool instant_enabled_ = false;
};

// The query of a VOTE result or evaluation: the sub-queries of the sub-methods, each scoring
// texts after its sub-method's transform, combined as the options say. Candidates a sub-method
// other than the first improved are remembered, so that `display` asks its sub-query.
class VoteQuery : public TeraQuery {
 public:
  // `queries` holds n entries (null allowed; a reference is taken on the others); the
  // transforms (n or none) must outlive the query; the options are copied.
  VoteQuery(int n, TeraQuery* const* queries, std::vector<const TeraTransform*> transforms,
            const DimeVoteRecallOptions& opts);

  using TeraQuery::compare;
  int compare(const char* candidate) const override;
  const char* display(const char* text, AceAttach* arena) const override;

  // Replaces sub-query i (a reference is taken).
  void set_query(int i, TeraQuery* query);
  // Remembers that sub-method i (> 0) last improved `text`.
  void note_string(const char* text, int i);
  int num_queries() const { return static_cast<int>(queries_.size()); }
  TeraQuery* query(int i) const { return queries_[static_cast<size_t>(i)].get(); }
  const std::map<std::string, uint64_t>& strings() const { return strings_; }
  const DimeVoteRecallOptions& options() const { return opts_; }

 protected:
  ~VoteQuery() override = default;

 private:
  std::vector<TeraQueryRef> queries_;
  std::vector<const TeraTransform*> transforms_;
  DimeVoteRecallOptions opts_;
  std::map<std::string, uint64_t> strings_;
};

// The biased and penalised vote of a quality: (q + b) * 255 / (b + 255) when q + b > 0 (0 for
// b = -255), else 0; then minus p.
int dime_vote_quality(int q, int b, int p);

// `*sum` + `add`, held at the int64 bounds instead of overflowing (weights and penalties of
// saved options may be any int32).
inline void dime_vote_add(int64_t* sum, int64_t add) {
  if (__builtin_add_overflow(*sum, add, sum)) *sum = add > 0 ? INT64_MAX : INT64_MIN;
}

// Keeps the registrations of this file part of a static link; 1.
int DimeVoteStrategy_init();
