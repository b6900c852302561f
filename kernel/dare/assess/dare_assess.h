#pragma once
// The assessment rules at run time. A rule takes an input result (a search with a named
// combination, a re-evaluation of another result, or a result produced earlier under a name),
// copies the suggestions that pass its filter into its output result, asks its acceptor whether
// that result is good enough, and either decides a result category or names the next rule.
// `DareExreEngine` walks the rules of one configuration for one assess command, keeping every
// result it meets in a cache by name; it reaches the session only through
// `DareExreOperations`.
//
// Rules, filters and acceptors belong to their configuration (dare_assess_rules.h) and are
// only read by a run, so one configuration may serve several sessions at once. A rule only
// names rules later in its file, so every walk ends.
//
//   DareFunctionOperations ops(create, reeval, search);
//   DareExreEngine engine(&ops, config->get_start_rule());
//   DastResult* result = nullptr;
//   if (engine.run(&result, &query) == 0) ...   // the caller owns `result`

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/result/dare_result.h"

class DareMultiQuery;

// The category value of a rule that decides nothing and names the next rule.
inline constexpr int kDareExreContinue = 7;

// Where a rule's input comes from. Texts: "" none (kind 0), "name" a named result (1),
// "comb(arg)" the combination applied to the input `arg` (2, nesting), "comb()" a search of
// the query with the combination (3).
// Nothing throws but allocation; failures come back by value.
struct DareExreInput {
  enum Kind { NONE = 0, NAMED = 1, REEVAL = 2, SEARCH = 3 };
  // Deeper nesting than this is refused: the text comes from a file.
  static constexpr int kMaxDepth = 64;

  // Null for a text nested deeper than kMaxDepth.
  [[nodiscard]] static std::unique_ptr<DareExreInput> parse(const char* text);

  int kind = NONE;
  std::string text;                         // the whole text, the cache key
  std::string function;                     // the combination (kinds 2 and 3)
  std::unique_ptr<DareExreInput> argument;  // kind 2
};

// The name a rule's result is cached under; kind 1 with a name, else 0.
struct DareExreOutput {
  explicit DareExreOutput(std::string n) : kind(n.empty() ? 0 : 1), name(std::move(n)) {}
  int kind;
  std::string name;
};

// Decides whether a rule copies a suggestion of its input result.
class DareExreFilter {
 public:
  virtual ~DareExreFilter() = default;
  virtual bool check(const DastSuggestion* sugg) const = 0;
};

class DareExreRecordMinQualFilter : public DareExreFilter {
 public:
  explicit DareExreRecordMinQualFilter(int min) : min_(min) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  int min_;
};

class DareExreFieldMinQualFilter : public DareExreFilter {
 public:
  DareExreFieldMinQualFilter(int field, int min) : field_(field), min_(min) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  int field_;
  int min_;
};

// The field's string equals the value exactly.
class DareExreFieldValueFilter : public DareExreFilter {
 public:
  DareExreFieldValueFilter(int field, std::string value)
      : field_(field), value_(std::move(value)) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  int field_;
  std::string value_;
};

// The relation filters read the record info as a blank-separated word list.
class DareExreExcludeRelationFilter : public DareExreFilter {
 public:
  explicit DareExreExcludeRelationFilter(std::string word) : word_(std::move(word)) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  std::string word_;
};

class DareExreIncludeRelationFilter : public DareExreFilter {
 public:
  explicit DareExreIncludeRelationFilter(std::string word) : word_(std::move(word)) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  std::string word_;
};

// The whole record info equals the text.
class DareExreIsRelationFilter : public DareExreFilter {
 public:
  explicit DareExreIsRelationFilter(std::string text) : text_(std::move(text)) {}
  bool check(const DastSuggestion* sugg) const override;

 private:
  std::string text_;
};

// Members are borrowed: the configuration owns every filter.
class DareExreCompoundFilter : public DareExreFilter {
 public:
  void add(const DareExreFilter* member) { members_.push_back(member); }
  int size() const { return static_cast<int>(members_.size()); }

 protected:
  std::vector<const DareExreFilter*> members_;
};

// Every member passes (no members: passes).
class DareExreAndFilter : public DareExreCompoundFilter {
 public:
  bool check(const DastSuggestion* sugg) const override;
};

// Some member passes (no members: fails).
class DareExreOrFilter : public DareExreCompoundFilter {
 public:
  bool check(const DastSuggestion* sugg) const override;
};

// Judges a rule's output result; a missing result counts as one without suggestions.
class DareExreAcceptor {
 public:
  virtual ~DareExreAcceptor() = default;
  virtual bool check(const DastResult* result) const = 0;
  // The time-analysis line describing the acceptor.
  virtual std::string describe() const = 0;
  // Writes `describe` to the time analysis and, for the acceptors that say so, also to the
  // default reporter while the trace EXRE_ACCEPTOR is on.
  virtual void analysis() const;

 protected:
  // Whether `analysis` also prints.
  virtual bool printed() const { return false; }
};

class DareExreHasNumRecordsAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreHasNumRecordsAcceptor(int n) : n_(n) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 private:
  int n_;
};

class DareExreMinNumRecordsAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreMinNumRecordsAcceptor(int n) : n_(n) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 private:
  int n_;
};

class DareExreMaxNumRecordsAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreMaxNumRecordsAcceptor(int n) : n_(n) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 private:
  int n_;
};

// The first suggestion reaches the quality.
class DareExreRecordMinQualAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreRecordMinQualAcceptor(int q) : q_(q) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 protected:
  bool printed() const override { return true; }

 private:
  int q_;
};

// One suggestion, or the first leads the second by at least the difference.
class DareExreRecordMinDiffAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreRecordMinDiffAcceptor(int d) : d_(d) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 protected:
  bool printed() const override { return true; }

 private:
  int d_;
};

// As RecordMinDiff, but the first suggestion is compared with the first one whose string in
// the dedup field differs from its own; all alike accepts.
class DareExreRecordMinDiffWithDedupAcceptor : public DareExreAcceptor {
 public:
  DareExreRecordMinDiffWithDedupAcceptor(int d, int field) : d_(d), field_(field) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 protected:
  bool printed() const override { return true; }

 private:
  int d_;
  int field_;
};

class DareExreExcludeRelationAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreExcludeRelationAcceptor(std::string word) : word_(std::move(word)) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 private:
  std::string word_;
};

class DareExreIncludeRelationAcceptor : public DareExreAcceptor {
 public:
  explicit DareExreIncludeRelationAcceptor(std::string word) : word_(std::move(word)) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 private:
  std::string word_;
};

// Members are borrowed: the configuration owns every acceptor.
class DareExreCompoundAcceptor : public DareExreAcceptor {
 public:
  void add(const DareExreAcceptor* member) { members_.push_back(member); }
  int size() const { return static_cast<int>(members_.size()); }
  const DareExreAcceptor* member(int i) const { return members_.at(i); }

 protected:
  std::vector<const DareExreAcceptor*> members_;
};

// Every member accepts (none: accepts); the first rejecting member is analysed.
class DareExreAndAcceptor : public DareExreCompoundAcceptor {
 public:
  bool check(const DastResult* result) const override;
  std::string describe() const override;
  void analysis() const override;

 protected:
  bool printed() const override { return true; }
};

// Some member accepts (none: rejects).
class DareExreOrAcceptor : public DareExreCompoundAcceptor {
 public:
  bool check(const DastResult* result) const override;
  std::string describe() const override;
};

// A field condition of the older rule format: the first suggestion's quality in the field
// reaches the minimum and trails the field's best quality by at most the distance. With the
// default flag set, an empty field, or one left unsearched, accepts first.
class DareExreCompatFieldAcceptor : public DareExreAcceptor {
 public:
  DareExreCompatFieldAcceptor(int field, int min, int max_dist, int default_flag)
      : field_(field), min_(min), max_dist_(max_dist), default_(default_flag) {}
  bool check(const DastResult* result) const override;
  std::string describe() const override;

 protected:
  bool printed() const override { return true; }

 private:
  int field_;
  int min_;
  int max_dist_;
  int default_;
};

// Nothing throws but allocation; failures come back by value.
class DareExreRule {
 public:
  // The targets: a category value, or kDareExreContinue with the rule that follows.
  struct Target {
    int category = DastResult::NONE;
    const DareExreRule* rule = nullptr;
  };

  DareExreRule(std::string id, std::string relation, std::unique_ptr<DareExreInput> input,
               DareExreOutput output, int penalty, const DareExreFilter* filter,
               const DareExreAcceptor* acceptor, Target decision, Target otherwise);

  const char* get_rule_id() const { return id_.c_str(); }
  const char* get_relation() const { return relation_.c_str(); }
  const DareExreInput& get_input() const { return *input_; }
  const DareExreOutput& get_output() const { return output_; }
  int get_penalty() const { return penalty_; }
  const DareExreFilter* get_filter() const { return filter_; }
  const DareExreAcceptor* get_acceptor() const { return acceptor_; }
  const Target& get_decision() const { return decision_; }
  const Target& get_otherwise() const { return otherwise_; }

  // Copies what passes the filter from `input` into `output`, judges `output` and gives the
  // category value of the outcome with `*next` set to the rule that follows (or null).
  // `input` and `output` may be one result: the filter then works on a snapshot of it.
  [[nodiscard]] int execute(const DastResult* input, DastResult* output,
                            const DareExreRule** next) const;

 private:
  std::string id_;
  std::string relation_;
  std::unique_ptr<DareExreInput> input_;
  DareExreOutput output_;
  int penalty_;
  const DareExreFilter* filter_;      // null: the rule works on its input result directly
  const DareExreAcceptor* acceptor_;  // never null in a configuration read from a file
  Target decision_;
  Target otherwise_;
};

// What the engine needs of a session. Every result handed out is new and the engine's.
class DareExreOperations {
 public:
  virtual ~DareExreOperations() = default;
  virtual DastResult* create() = 0;
  virtual DastResult* reeval(const DastResult* result, const char* combination) = 0;
  virtual DastResult* search(const DareMultiQuery* query, const char* combination) = 0;
};

// The operations over three callables, copied in; an empty one throws std::bad_function_call.
class DareFunctionOperations : public DareExreOperations {
 public:
  using Create = std::function<DastResult*()>;
  using Reeval = std::function<DastResult*(const DastResult*, const char*)>;
  using Search = std::function<DastResult*(const DareMultiQuery*, const char*)>;

  DareFunctionOperations(Create create, Reeval reeval, Search search)
      : create_(std::move(create)), reeval_(std::move(reeval)), search_(std::move(search)) {}
  DastResult* create() override { return create_(); }
  DastResult* reeval(const DastResult* r, const char* c) override { return reeval_(r, c); }
  DastResult* search(const DareMultiQuery* q, const char* c) override { return search_(q, c); }

 private:
  Create create_;
  Reeval reeval_;
  Search search_;
};

// Nothing throws but allocation; failures come back by value.
class DareExreEngine {
 public:
  DareExreEngine(DareExreOperations* ops, const DareExreRule* start) : ops_(ops), start_(start) {}
  // Deletes whatever is still cached (a run interrupted by an exception).
  ~DareExreEngine() { delete_cached_results(nullptr); }
  DareExreEngine(const DareExreEngine&) = delete;
  DareExreEngine& operator=(const DareExreEngine&) = delete;

  // 0 with `*result` the deciding rule's output result (the caller's), its category and rule
  // id set; -1 without a start rule, at a rule naming neither a category nor a next rule, or
  // at a rule without input result, output result or acceptor. Every other result met is
  // deleted.
  [[nodiscard]] int run(DastResult** result, const DareMultiQuery* query);

  // The cached result of the input's text, else a new one from the operations (cached).
  [[nodiscard]] DastResult* get_input_result(const DareExreInput& input,
                                             const DareMultiQuery* query);
  // The cached result of the output's name, else a copy of `input` without suggestions
  // (cached); null without input or name.
  [[nodiscard]] DastResult* get_output_result(const DareExreOutput& output,
                                              const DastResult* input);
  DastResult* get_result(const char* name) const;
  // Deletes every distinct cached result but `keep` and empties the cache.
  void delete_cached_results(DastResult* keep);

 private:
  DastResult* cache(const std::string& name, DastResult* result);

  DareExreOperations* ops_;
  const DareExreRule* start_;
  std::map<std::string, DastResult*> cache_;
};
