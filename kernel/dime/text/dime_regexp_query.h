#pragma once
// The scoring queries of the pattern methods: each tells of a candidate string whether it
// matches (255) or not (0), and which part of it matched. Neither allocates per `compare`;
// both are read-only after construction and may score on several threads at once.
//
//   RegexpQuery q(DastOptions::EXACT, "^ab+c$", TeraRegex::kCaseless);  // used as ^ab+c$
//   q.compare("ABBC");                        // 255
//   q.display("xabc", &arena);                // null: no match in EXACT
//
// `RegexpQuery` anchors its expression by the call mode: EXACT both ends, COMPLETE the start,
// DETECT the end, every other mode neither; one leading "^" and one trailing "$" of the given
// expression are dropped first. The expression comes from a query, so it runs under the limits
// of `TeraRegex`: a stopped execution scores 0 (with one error line per query), and `display`
// throws it as an execution error.
//
// `CategoryQuery` keeps the query as a `StringTrie` of category strings and tests a candidate
// by the call mode: EXACT one of them, COMPLETE extends one, APPROX a prefix or an extension,
// DETECT a beginning of one; other modes match nothing and display candidates unchanged.

#include <atomic>
#include <string>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/store/tera_string_trie.h"
#include "kernel/tera/text/tera_regex.h"

class AceAttach;

// Throws AceException: `display`; the rest fails by value.
class RegexpQuery : public TeraQuery {
 public:
  static constexpr int kPairs = 32;
  static constexpr const char* kExecutionError = "Error in regular expression execution\n";

  // An expression that does not compile is no error: the query then matches nothing.
  RegexpQuery(DastOptions::Call call, const char* pattern, int compile_options);

  int compare(const char* candidate) const override;
  using TeraQuery::compare;
  // The whole match and every group joined with "&" (in `arena`); null for no match; the
  // candidate itself when nothing compiled; "" when the groups do not fit kPairs. Throws
  // AceException (kExecutionError) for any other failure of the execution.
  [[nodiscard]] const char* display(const char* candidate, AceAttach* arena) const override;

  // The expression as anchored.
  const std::string& expression() const { return anchored_; }
  bool compiled() const { return regex_.compiled(); }
  int compile_options() const { return options_; }

  // The expression as used in `call`: `pattern` without one leading "^" and one trailing "$",
  // anchored by the call.
  static std::string anchor(DastOptions::Call call, const char* pattern);

 protected:
  ~RegexpQuery() override = default;

 private:
  // One error line the first time a limit stops an execution of this query.
  void report_limit(int code, const char* candidate) const;

  std::string anchored_;
  TeraRegex regex_;
  TeraRegexLimits limits_ = TeraRegexLimits::read();  // one set for every candidate it scores
  int options_;
  mutable std::atomic<bool> limit_reported_{false};
};

// Nothing throws but allocation; failures come back by value.
class CategoryQuery : public TeraQuery {
 public:
  CategoryQuery(const char* query, DastOptions::Call call);

  int compare(const char* candidate) const override;
  using TeraQuery::compare;
  // The matched part of the candidate (in `arena`), "" when nothing matched, the candidate
  // unchanged in a mode without a test.
  [[nodiscard]] const char* display(const char* candidate, AceAttach* arena) const override;

 protected:
  ~CategoryQuery() override = default;

 private:
  // The matched length of the call's test; -1 for a mode without a test.
  [[nodiscard]] int test(const char* candidate) const;

  StringTrie trie_;
  DastOptions::Call call_;
};
