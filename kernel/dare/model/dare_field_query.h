#pragma once
// The query objects a session field hands to re-evaluation: they score any string or base
// entry of the field against the field's current query. Limits (ARRAYOP) score by the limit
// item's position among the sorted values; an empty query scores blanks; a query of
// alternatives joined by "|" scores as its best alternative.
//
//   TeraQueryRef q = TeraQueryRef::adopt(field.single_eval(rep));
//   if (q) quality = q->compare(candidate);
//
// Qualities are 0..255; -1 means the object cannot compare at all, -2 (for entry ids) that the
// caller must compare the entry's string instead.

#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_query.h"

class AceReporter;
class DastBaseFieldRecall;
struct LimitStruct;

// 255 for a value whose limit item lies in [from, to), else 0.
class DareLimitQuery : public TeraQuery {
 public:
  DareLimitQuery(const DastBaseFieldRecall* field, int64_t from, int64_t to);
  using TeraQuery::compare;
  // The range [0, 1) holds only the empty value.
  int is_empty() const override { return from_ == 0 && to_ == 1; }
  int compare(const char* s) const override;
  int compare(uint32_t id) const override;

 private:
  const DastBaseFieldRecall* field_;
  int64_t from_;
  int64_t to_;
};

// The same over several ranges: 255 when any holds the item.
class DareMultiLimitQuery : public TeraQuery {
 public:
  // The ranges of `n` limits are copied.
  DareMultiLimitQuery(const DastBaseFieldRecall* field, int n, const LimitStruct* limits);
  using TeraQuery::compare;
  int compare(const char* s) const override;
  int compare(uint32_t id) const override;
  int get_num_limits() const { return static_cast<int>(ranges_.size()); }

 private:
  bool holds(int64_t item) const;

  const DastBaseFieldRecall* field_;
  std::vector<std::pair<int64_t, int64_t>> ranges_;
};

// The empty query of EXACT and APPROX: only a blank value matches.
class BlankQuery : public TeraQuery {
 public:
  using TeraQuery::compare;
  int compare(const char* s) const override { return !s || !*s ? 255 : 0; }
};

// The empty query of COMPLETE: everything completes it, shorter values better.
class CompleteQuery : public TeraQuery {
 public:
  using TeraQuery::compare;
  int compare(const char* s) const override;
};

// Alternatives joined by "|", each scored by the base field's own query; the best counts.
// Above 16 alternatives they are kept sorted by length and a candidate is compared from the
// alternatives of its own length outward, so a perfect match usually stops the walk early.
class DareOrQuery : public TeraQuery {
 public:
  static constexpr int kSortAbove = 16;

  // Alternatives scored by the field's query objects for `mode`.
  DareOrQuery(const char* query, DastOptions::Call mode, const DastBaseFieldRecall* field,
              AceReporter* rep);
  // Alternatives scored by the query objects `make` returns (a new reference each, or null).
  DareOrQuery(const char* query, const std::function<TeraQuery*(const char*)>& make);
  using TeraQuery::compare;
  // 0 for a null or empty s, -1 without alternatives.
  int compare(const char* s) const override;
  // -2 unless every alternative compares ids and answers this one.
  int compare(uint32_t id) const override;
  // The alternatives' displays that differ from s and are not empty, joined with "|"; s when
  // none does.
  const char* display(const char* s, AceAttach* arena) const override;

  int get_num_alternatives() const { return static_cast<int>(alternatives_.size()); }
  // The alternatives in the order they are compared (sorted above 16).
  const char* get_alternative(int i) const { return texts_[static_cast<size_t>(i)]; }
  // Shorter first; null counts as empty.
  static int cmp_length(const char* a, const char* b);

 protected:
  ~DareOrQuery() override;

 private:
  AceAttach arena_;
  std::vector<const char*> texts_;
  std::vector<TeraQuery*> alternatives_;  // one reference each; null for an empty alternative
  std::vector<int> lengths_;              // above 16 alternatives
  bool compares_ids_ = true;
};
