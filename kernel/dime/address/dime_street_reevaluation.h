#pragma once
// Scores single entries of the STREET method against a query: the query is split the way the
// entry is split, its affix part located at the start or the end as the grammar allows, stem
// and affix compared apart (aliases tried with their penalties) and weighted by `affix_weight`.
// `DimeStreetMethod::eval` hands these out; the record layer calls `compare(entry id)`.
//
//   TeraQueryRef q = method->eval(DastOptions::APPROX, "Lindenwg", rep);
//   int quality = q->compare(entry_id);         // 0..255, -1 for an entry without stem
//                                               // the handle drops the query
//
// A query keeps the words of its prefixes and suffixes once built (cut at character bounds);
// each is published once through an atomic slot, so any number of threads may compare through
// one query at once, as the record layer's parallel evaluation does.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/scan/tera_scan_graph.h"

class DimeStreetMethod;
class DimeStreetRecallOptions;

// Nothing throws but allocation; failures come back by value.
class DimeStreetQuery : public TeraQuery {
 public:
  DimeStreetQuery(const char* query, const DimeStreetRecallOptions* options,
                  const DimeStreetMethod* method, int affix_position, bool complete);
  // Fills the query's affix graph. 0 or -1.
  [[nodiscard]] int scan(int max_edits);
  int compare(uint32_t id) const override;
  using TeraQuery::compare;

  // The parts of the comparison, public for their tests.
  // lev(word -> text) with the word of `word` built through the method's map; `completing`
  // lets the text go on beyond the word.
  int lev(const char* word, const char* text, bool completing) const;
  // Longest best prefix of the query against `affix`: its byte length and quality (0, 0 for
  // a query shorter than two bytes).
  void localize_prefix(const char* affix, int* k, int* qa) const;
  // Earliest best suffix start and its quality (0, -1 for a query shorter than two bytes).
  void localize_suffix(const char* affix, bool completing, int* k, int* qa) const;

  const std::string& text() const { return query_; }
  const DimeStreetMethod* method() const { return method_; }
  const DimeStreetRecallOptions* options() const { return options_; }
  int affix_position() const { return position_; }
  bool complete() const { return complete_; }
  const TeraScanGraph* affix_graph() const { return affix_graph_.get(); }

 protected:
  ~DimeStreetQuery() override;

 private:
  // Byte offsets where a UTF-8 character starts, strictly inside the query.
  std::vector<int> cuts_;
  const TeraWord* prefix_word(int length) const;
  const TeraWord* suffix_word(int start) const;
  const TeraWord* query_word() const;

  AceAttach arena_;
  const DimeStreetRecallOptions* options_;
  std::string query_;
  const DimeStreetMethod* method_;
  int position_;
  std::unique_ptr<TeraScanGraph> affix_graph_;
  bool complete_;
  // Words of the query, its prefixes by length and its suffixes by start, built on first use
  // and owned by the query (deleted with it).
  mutable std::atomic<TeraWord*> whole_{nullptr};
  mutable std::vector<std::atomic<TeraWord*>> prefixes_;
  mutable std::vector<std::atomic<TeraWord*>> suffixes_;
  friend class DimeStreetEvaluator;
};

// The EXACT form: only entries that reach 255 in some step score, at 255.
class DimeStreetExactQuery : public DimeStreetQuery {
 public:
  DimeStreetExactQuery(const char* query, const DimeStreetRecallOptions* options,
                       const DimeStreetMethod* method, int affix_position)
      : DimeStreetQuery(query, options, method, affix_position, false) {}
  int compare(uint32_t id) const override;
  using TeraQuery::compare;
};

// One comparison of one entry.
class DimeStreetEvaluator {
 public:
  DimeStreetEvaluator(const DimeStreetQuery* query, uint32_t id);
  bool has_stem() const { return stem_ != nullptr; }
  // The best quality over the affix graph's edges.
  int reevaluate_affix_graph();
  // The best quality over the entry's own stem, affix and their aliases.
  int reevaluate_entry();

  void stem_step();
  void stem_only_step();
  void affix_steps();
  void prefix_step();
  void suffix_step();
  void complete_suffix_step();
  void completion_step();

  int best() const { return best_; }

 private:
  void update(int c) { best_ = c > best_ ? c : best_; }

  AceAttach arena_;
  const DimeStreetQuery* query_;
  uint32_t id_;
  int affix_id_;
  int stem_id_;
  int w_;
  bool suffix_complete_ = false;
  const char* affix_ = nullptr;
  const char* stem_ = nullptr;
  const char* S_ = nullptr;
  const char* A_ = nullptr;
  int ps_ = 0;
  int pa_ = 0;
  int best_ = 0;
};
