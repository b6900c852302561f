#pragma once
// The SUPPORT strategy: a primary method supported by one error-tolerant word index per
// transformation of the field's strings (a phonetic code, a stemmed form). A recall asks the
// primary method and every transformation index; a primary candidate's quality is mixed with
// the support its records get from the indexes (`TeraEval::phone_eval`), and records found
// only through the transformations are added, their support mixed with the primary query's
// score of their string. Registered as "SUPPORT" (magic "SPPRT").
//
//   const char* trafos[] = {"SOUNDEX"};
//   DimeSupportStrategy s(MagicConstructor<DastBaseMethod>::create("edit"), 1, trafos);
//   s.make("/base/NAME.tera", type, rep);   // the primary keeps its strings
//   TeraScanGraphHandle graph = s.lookup("Mayr", DastOptions::APPROX, rep);
//
// The transformation qualities of one record are combined by MAXIMUM, MEAN (missing indexes
// counting at their result's minimum), CASCADE or PLUS (80 % maximum, 20 % mean).
//
// Saved block (after the magic the record layer writes): n, the "SUROP" options, the primary
// method's magic and blocks, then for every transformation its magic and block and its "EDITC"
// index. A failed read leaves the strategy as after construction.
//
// Threads: keeps the promise of the method interface (dast_method.h) when the primary method and
// every transformation do; the strategy itself changes nothing in a call.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/strategy/dime_support_recall_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"

class TeraEdit;
class TeraInstEdit;
class TeraTransform;

// Throws AceException: the constructor; save passes on what writing throws; the rest fails by
// value.
class DimeSupportStrategy : public DimeMethodBase<DimeSupportStrategy> {
 public:
  static constexpr const char* kName = "SUPPORT";
  static constexpr const char* kMagic = "SPPRT";
  static constexpr const char* kNoExtension = "Support strategy has no instant extension.\n";
  // Progress shares of the build.
  static constexpr int kMainShare = 30;
  static constexpr int kTransShare = 70;

  // Empty, as the registry makes it for `read`.
  DimeSupportStrategy();
  // Takes over `primary`. Throws AceException with "No primary method given!", "No transform
  // given!" (n <= 0), "Empty transform given!" or "Invalid transform '%s' given!"; the primary
  // method is deleted then.
  DimeSupportStrategy(DastBaseMethod* primary, int n, const char* const* transforms);
  ~DimeSupportStrategy() override;
  DimeSupportStrategy(const DimeSupportStrategy&) = delete;
  DimeSupportStrategy& operator=(const DimeSupportStrategy&) = delete;
  // Takes over everything the other holds (a face fills a strategy made empty this way).
  DimeSupportStrategy& operator=(DimeSupportStrategy&& other);

  // --- Detector interface ----------------------------------------------------------------
  // `scan` in a two-node graph for every call mode; null on failure.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The primary method with its strings kept, then one index per transformation. 0 or -1.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  int makes_on_any_thread() const override;
  // The primary method's addition, then every transformation's first alternative in its
  // instant index; the record, or -1 when a part refuses.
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
  // Forwarded to the primary method (the instant indexes keep no from-limit).
  int set_from_limit(unsigned int first) override;
  bool is_extendable() const override;
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  const char* get_item(uint32_t item, AceAttach* arena) override;

  // --- Recall steps ------------------------------------------------------------------------
  [[nodiscard]] TeraResult* scan(const char* query, DastOptions::Call call, AceReporter* rep);
  // Fills `combined` from the primary result (may be null) and the n transformation results;
  // `show` gives the string of a record found only by the transformations. Orders the inputs
  // best first; every primary mix is under `blend` (the recall's). 0.
  static int combine_results(TeraResult* combined, TeraResult* primary, int n,
                             TeraResult* const* trans, const DimeSupportRecallOptions& opts,
                             TeraEntryString show,
                             const TeraPhoneticBlend& blend = TeraPhoneticBlend::read());
  // The support score of a combined value, at most 255.
  static int support_score(int v, int n, int combination);

  DimeSupportRecallOptions options_of(DastOptions::Call call) const;
  // Creates the instant parts: the primary method's (which reports no result) and every
  // instant index's; 0, or the first failure.
  [[nodiscard]] int create_instant_parts();

  int num_transforms() const { return static_cast<int>(transObj.size()); }
  const DimeSupportRecallOptions& recall_options() const { return recallOpts; }
  const DastBaseMethod* primary_method() const { return primaryMethod.get(); }
  const TeraTransform* transform(int i) const { return transObj[static_cast<size_t>(i)].get(); }
  const TeraEdit* trans_index(int i) const { return transIndex[static_cast<size_t>(i)].get(); }
  bool instant_enabled() const { return instant_enabled_; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  // The lead method, which instant update and the snapshots go to.
  DimeHeldMethods primaryMethod;
  std::vector<std::unique_ptr<TeraTransform>> transObj;
  std::vector<std::unique_ptr<TeraEdit>> transIndex;
  std::vector<std::unique_ptr<TeraInstEdit>> instIndex;  // empty until instant_extend
  bool instant_enabled_ = false;
  DimeSupportRecallOptions recallOpts;
};

// The query of a SUPPORT result: every transformation query scores the text transformed, the
// scores combine as the recall combines them, and the primary query's score of the text is
// mixed in by `orig_weight`.
class SupportQuery : public TeraQuery {
 public:
  // Holds a reference on `primary` (may be null); the transformations must outlive the query.
  // Every mix with the primary score is under `blend`, the limit when the query is made.
  SupportQuery(TeraQuery* primary, int n, const TeraTransform* const* transforms, int orig_weight,
               int combination, const TeraPhoneticBlend& blend = TeraPhoneticBlend::read());

  using TeraQuery::compare;
  int compare(const char* candidate) const override;
  const char* display(const char* candidate, AceAttach* arena) const override;

  // Takes over the caller's reference to `q`.
  void set_trans_query(int i, TeraQuery* q);
  // The map the transformation queries compare with.
  static const TeraMap* map();

 protected:
  ~SupportQuery() override = default;

 private:
  TeraQueryRef primary_;
  std::vector<TeraQueryRef> trans_;
  std::vector<const TeraTransform*> transforms_;
  int orig_weight_;
  int combination_;
  TeraPhoneticBlend blend_;
};

int DimeSupportStrategy_init();
