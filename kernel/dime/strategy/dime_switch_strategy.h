#pragma once
// The SWITCH strategy: several sub-methods over one field, every entry given to exactly one of
// them. A category per entry string comes from a classification file (category TAB string)
// and/or a classification function (a transform's `eval`); ascending thresholds on the
// category pick the sub-method. The category can be kept per record as a bias that raises that
// record's qualities at recall, and a pattern index over the entries normalised by a character
// map tells at recall which sub-methods can answer a query. The asked sub-methods are scanned
// in parallel and their candidates merged. Registered as "SWITCH" (magic "SWTCH"), as method
// and as detector.
//
//   DastBaseMethod* subs[] = {short_words, long_words};
//   int thresholds[] = {0, 6};
//   DimeSwitchStrategy sw(2, subs, thresholds, nullptr, nullptr,
//                         TeraTransform::factory("LENGTH"), 0, nullptr, nullptr);
//   sw.make(reader, 0, rep, "/base/NAME.tera");   // writes NAME.sub0.tera, NAME.sub1.tera
//   TeraScanGraphHandle graph = sw.lookup("Mayr", DastOptions::APPROX, rep);
//
// Masks of sub-methods are 32-bit, so a strategy holds at most 32 sub-methods; more are
// refused when constructed and when read. A sub-method that is not parallelisable is scanned
// on the calling thread only.
//
// Saved block (after the magic the record layer writes): flags word (1 bias, 2 transforms,
// 4 pattern index, 8 pattern map), the "SWROP" options, n, bias length, the thresholds and
// the bias bytes (each an 8-aligned byte block), the classification (file name, function,
// category entries in key order), the transforms (mask, then each present one), the pattern
// map, the pattern index, the pattern-aliases name, then each sub-method as its magic and
// blocks. A failed read leaves the strategy as after the empty constructor.
//
// Threads: keeps the promise of the method interface (dast_method.h) when every sub-method,
// transform and the classification function does.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/strategy/dime_switch_recall_options.h"
#include "kernel/tera/result/tera_query.h"

class DimeSwitchStrategyExtension;
class TeraEdit;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// The category of entry strings: a map from a classification file, then a function that
// decides when one is set.
// Throws: save passes on what writing throws; the rest fails by value.
class SwitchClassify {
 public:
  SwitchClassify() = default;
  // Takes over `function` (may be null); the file name is copied (may be null).
  SwitchClassify(const char* file_name, TeraTransform* function);
  ~SwitchClassify();
  SwitchClassify(const SwitchClassify&) = delete;
  SwitchClassify& operator=(const SwitchClassify&) = delete;
  SwitchClassify(SwitchClassify&&) noexcept;
  SwitchClassify& operator=(SwitchClassify&&) noexcept;

  // The file's category of `text` (0 when it is not listed), replaced by the function's `eval`
  // when there is a function; 0 without either.
  long long get_category(const char* text) const;
  // Reads the classification file (category TAB string per line) into the map; a string given
  // twice warns and keeps the later category. 0 (also without a file name), -1 when the file
  // cannot be read.
  [[nodiscard]] int read_classify_file(AceReporter* rep);
  bool is_ready() const { return file_name_.has_value() || function_ != nullptr; }
  int is_parallelizable() const;
  [[nodiscard]] int save(AceFile* file) const;
  // Empties the map and deletes the function first; 0, or -1 with everything empty.
  [[nodiscard]] int read(AceFile* file);
  // Empties the map, deletes the function, forgets the file name.
  void clean();
  // Forgets the file name and the function without deleting the function.
  void detach();

  // Enters one category (as a classification line does); true when the string was new.
  bool set_category(const std::string& text, long long category);
  const std::map<std::string, long long>& categories() const { return categories_; }
  const TeraTransform* function() const { return function_.get(); }
  const std::optional<std::string>& file_name() const { return file_name_; }

 private:
  std::optional<std::string> file_name_;
  std::unique_ptr<TeraTransform> function_;
  std::map<std::string, long long> categories_;
};

// Throws AceException: the constructor; save passes on what writing throws; the rest fails by
// value.
class DimeSwitchStrategy : public DimeMethodBase<DimeSwitchStrategy>,
                           public DastInstantAliasTarget {
 public:
  static constexpr const char* kName = "SWITCH";
  static constexpr const char* kMagic = "SWTCH";
  // Flags word.
  static constexpr int32_t kBiasBit = 1;
  static constexpr int32_t kTransformBit = 2;
  static constexpr int32_t kPatternIndexBit = 4;
  static constexpr int32_t kPatternMapBit = 8;
  // The widest mask of sub-methods.
  static constexpr int kMaxSubMethods = 32;
  static constexpr int32_t kDefaultThreshold = 255;

  // Empty, as the registries make it for `read`.
  DimeSwitchStrategy();
  // Takes over the `n` methods, the transforms (`transforms` may be null, entries may be null)
  // and the classification function. Without thresholds every threshold is 255. A map makes
  // a pattern index at build (over the entries normalised by a copy of it). Throws
  // AceException, deleting what it was given, for n < 0, more than 32 methods or a null method.
  DimeSwitchStrategy(int n, DastBaseMethod* const* methods, const int* thresholds,
                     TeraTransform* const* transforms, const char* classification_file,
                     TeraTransform* classification_function, int use_bias, const TeraMap* map,
                     const char* pattern_aliases);
  ~DimeSwitchStrategy() override;
  DimeSwitchStrategy(const DimeSwitchStrategy&) = delete;
  DimeSwitchStrategy& operator=(const DimeSwitchStrategy&) = delete;
  // Takes over everything the other holds (a face fills a strategy made empty this way).
  DimeSwitchStrategy& operator=(DimeSwitchStrategy&& other);

  // --- Detector interface ----------------------------------------------------------------
  // FS_DETECT and FS_COMPLETE through `detect`, every other call through `scan` in a two-node
  // graph; null on failure.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Routes every line to the word list "sub%d.tera" of its sub-method beside `name`, builds
  // the bias array and the pattern index ("pattern.tera"), then every sub-method from its
  // list. The sum of the sub-methods' results, or -1; a failed build removes the lists it
  // wrote, so that no later build takes them for its own.
  [[nodiscard]] int make(TeraReader* reader, int sub_options, AceReporter* rep,
                         const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  int makes_on_any_thread() const override;
  // Routes the text to its sub-method (transformed there), and adds its pattern and bias to
  // the extension; the record, or -1 (no sub-methods, no extension, or a refused append).
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;
  // Adds an alias of record `id` to sub-method `d` in the form that sub-method holds: `text`
  // through d's transform (its first alternative). No pattern and no bias: the record has them
  // from its own string. The record, or -1 (a bad index, a sub-method without transform, no
  // extension, no writer lock, or a refused append).
  [[nodiscard]] int add_instant_aliases(int d, unsigned int id, const char* text, AceReporter* rep);
  // An alias the record layer generated for an added record's string: where the build puts an
  // alias string (`add_instant_item`: its own sub-method, pattern and bias), and through
  // `add_instant_aliases` into every other sub-method that has a transform, so that a query
  // in any transformed form of the alias finds it. The id, or -1 when an append was refused
  // (the others are still made).
  [[nodiscard]] int add_instant_alias(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension: the sub-methods' values, then the strategy's own live patterns (in the
  // snapshots) and biases (outside them) --------------------------------------------------
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  // Enabling before `instant_extend` gives -1 with "Switch strategy has no instant
  // extension.\n"; the sub-methods follow the flag.
  [[nodiscard]] int set_instant_enabled(bool on) override;
  int set_from_limit(unsigned int first) override;
  bool is_extendable() const override;
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // Another SWITCH strategy's sub-method settings (when both hold as many), flags and recall
  // options; 0 without change for another class of method.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Strategies take no build options: -1.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A `SwitchQuery` over the sub-queries of the sub-methods the pattern index selects.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The first text a sub-method shows for the record.
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;

  // --- Routing and recall ------------------------------------------------------------------
  // The sub-method of a category: sub-method k takes t[k] up to below t[k+1], the first also
  // everything below t[1], the last everything from t[n-1] on; t[0] has no effect.
  [[nodiscard]] int get_submethod(long long category) const;
  // The merged candidates of the sub-methods the pattern index selects (all without an
  // index), with the record bias applied; never null for a built strategy.
  [[nodiscard]] TeraResult* scan(const char* query, DastOptions::Call call, AceReporter* rep);
  // Every sub-method's graph on the query, merged into the first; null when none gives one.
  [[nodiscard]] TeraScanGraph* detect(const char* query, DastOptions::Call call, AceReporter* rep);
  // The mask of the sub-methods to ask (-1: all, without a pattern index); with
  // `localize_pattern` `*query` may become the located part, in `arena`.
  [[nodiscard]] int32_t pattern_recall(const DimeSwitchRecallOptions& opts, const char** query,
                                       AceAttach* arena, AceReporter* rep) const;
  // The localisation flags of a pattern mode.
  static int localize_flags(int mode);
  // The part of `query` where `pattern` is located (in `arena`); `query` when it is not found.
  const char* localized(const char* pattern, const char* query, int mode, AceAttach* arena) const;
  // The quality `q` of a candidate of record `info` raised by the record's bias.
  int get_bias(uint32_t info, int q) const;
  // 1 when the pattern index holds `text` (normalised) for sub-method `d`.
  int pattern_exists(const char* text, int d, AceReporter* rep) const;
  // The options of a call: a DETECT0..9 level's, else the strategy's own.
  DimeSwitchRecallOptions options_of(DastOptions::Call call) const;

  // Forgets the sub-methods, the classification file name and function and the transforms
  // without deleting them (their other owner keeps them).
  void detach();

  int32_t flags() const { return flags_; }
  int num_sub_methods() const { return static_cast<int>(subMethods.size()); }
  DastBaseMethod* sub_method(int i) const { return subMethods[i].get(); }
  const std::vector<int32_t>& thresholds() const { return thresholds_; }
  const std::vector<uint8_t>& bias() const { return bias_; }
  const SwitchClassify& classify() const { return classifyObject; }
  const TeraTransform* transform(int i) const { return subMethods.transform(i); }
  const TeraMap* pattern_map() const { return patternMap.get(); }
  const TeraEdit* pattern_index() const { return patternIndex.get(); }
  const DimeSwitchRecallOptions& recall_options() const { return recallOpts; }
  DimeSwitchStrategyExtension* instant_extension() const { return extension_.get(); }
  bool instant_enabled() const { return instant_enabled_; }

 private:
  // Back to the state after the empty constructor.
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // The pattern index from the pattern -> mask map; 0 or -1.
  [[nodiscard]] int build_patterns(std::map<std::string, uint32_t>* patterns, const char* name,
                                   std::vector<std::string>* written, AceReporter* rep);
  std::vector<const TeraTransform*> transform_list() const { return subMethods.transform_list(); }

  int32_t flags_ = 0;
  // The sub-methods with their transforms.
  DimeHeldMethods subMethods;
  std::vector<int32_t> thresholds_;
  std::vector<uint8_t> bias_;
  SwitchClassify classifyObject;
  std::unique_ptr<TeraMap> patternMap;
  std::unique_ptr<TeraEdit> patternIndex;
  std::optional<std::string> patternAliases;
  DimeSwitchRecallOptions recallOpts;
  bool instant_enabled_ = false;
  std::unique_ptr<DimeSwitchStrategyExtension> extension_;
};

// The query of a SWITCH result or evaluation: the sub-queries of the asked sub-methods, each
// scoring texts after its sub-method's transform; the best of them counts. Candidates that
// sub-methods other than the first delivered are remembered, so that `display` asks the
// sub-queries that found them.
class SwitchQuery : public TeraQuery, public AceAttach {
 public:
  // `queries` holds n entries (null allowed; a reference is taken on the others); the
  // transforms (n or none) must outlive the query.
  SwitchQuery(int n, TeraQuery* const* queries, std::vector<const TeraTransform*> transforms,
              int32_t mask);

  using TeraQuery::compare;
  int compare(const char* candidate) const override;
  const char* display(const char* text, AceAttach* arena) const override;
  // The display rule of the strategies' queries: the first sub-query allowed by the text's mask
  // in `strings` (every one when the text is absent or its mask 0) whose display changes the
  // text gives it, copied into `arena`; else the text. An empty text stays as it is.
  static const char* display_by_origin(const std::vector<TeraQueryRef>& queries,
                                       const std::map<std::string, uint64_t>& strings,
                                       const char* text, AceAttach* arena);

  // Replaces sub-query i (a reference is taken).
  void set_query(int i, TeraQuery* query);
  // Remembers that sub-method i (> 0) delivered `text`; bit i joins the mask.
  void note_string(const char* text, int i);
  TeraQuery* query(int i) const { return queries_[i].get(); }
  int32_t mask() const { return mask_; }
  const std::map<std::string, uint64_t>& strings() const { return strings_; }

 protected:
  ~SwitchQuery() override = default;

 private:
  bool asked(int i) const { return ((static_cast<uint32_t>(mask_) >> i) & 1u) && queries_[i]; }

  std::vector<TeraQueryRef> queries_;
  std::vector<const TeraTransform*> transforms_;
  int32_t mask_;
  std::map<std::string, uint64_t> strings_;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeSwitchStrategy_init();
