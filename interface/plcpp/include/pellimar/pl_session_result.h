#pragma once
// What a session command produced, as a host reads it: `PellimarSessionResult` owns the result,
// and three iterators read its suggested records (`PellimarSuggestion`), the candidates of one
// field (`PellimarAlternative`) and the status of each field (`PellimarStatus`).
//
//   PellimarSessionResult r;
//   session.search(&r, 3, queries, modes, 0);
//   for (PellimarSuggestion sg(&r); sg.get_quality() >= 0; sg.go_next())
//     printf("%d %s\n", sg.get_quality(), sg[0]);
//
// Iterators own nothing. A command that stores a new result in the object leaves every iterator
// over it without entry (they never read the old result); the object must outlive its
// iterators. Result objects move (a moved-from object is empty, and the iterators over either
// object are left without entry), so they live in standard containers. One thread at a time, or
// const. Nothing here throws.

#include <pellimar/pl_export.h>

#include <memory>

struct DastCandidate;
class DastResult;
struct DastStatus;
struct DastSuggestion;
class PellimarAlternative;
class PellimarStatus;
class PellimarSuggestion;

class PELLIMAR_API PellimarSessionResult {
 public:
  PellimarSessionResult() = default;
  ~PellimarSessionResult();
  PellimarSessionResult(const PellimarSessionResult&) = delete;
  PellimarSessionResult& operator=(const PellimarSessionResult&) = delete;
  PellimarSessionResult(PellimarSessionResult&& other) noexcept;
  PellimarSessionResult& operator=(PellimarSessionResult&& other) noexcept;

  // For the public classes, which see the kernel's result type: takes `result` (null empties
  // the object), deleting the one held before. 0.
  int init(std::unique_ptr<DastResult> result);
  // Empties the object, deleting the result held; what a host without the kernel's headers
  // calls, since it cannot destroy a `std::unique_ptr<DastResult>` of its own. 0.
  int init(std::nullptr_t);
  // Hands the held result over and leaves the object empty.
  std::unique_ptr<DastResult> release();
  // The held result (borrowed), null when empty.
  DastResult* get_result() const { return result_; }

  // The values below answer -1 (0 for the flags and the category, "" for the texts) when the
  // object is empty.
  int get_size_context() const;
  int get_num_fields() const;
  // 0 for a field outside the result.
  int get_num_alts(int field) const;
  int get_num_suggs() const;
  int get_max_suggs() const;
  // The focus field, whose alternatives the one-index `get_alternative` reads.
  int get_alt_field() const;
  int can_undo() const;
  int can_redo() const;
  int get_category() const;
  // Never null.
  const char* get_reason() const;
  const char* get_rule() const;

  // Position an iterator: 0 when the entry exists, else -1 (the iterator then has no entry and
  // its rank is `index`). On an empty object -1 and the iterator is left as it was.
  int get_suggestion(PellimarSuggestion* it, int index) const;
  int get_field_status(PellimarStatus* it, int field) const;
  int get_alternative(PellimarAlternative* it, int index) const;
  int get_alternative(PellimarAlternative* it, int field, int index) const;

  // Counts the results stored (and `PellimarSession::transform_res`, which rewrites strings in
  // place): an iterator positioned under another count has no entry.
  unsigned get_generation() const { return generation_; }
  // Leaves every iterator over the object without entry.
  void touch() { ++generation_; }

 private:
  DastResult* result_ = nullptr;
  unsigned generation_ = 0;
};

class PELLIMAR_API PellimarSuggestion {
 public:
  // On suggestion 0 (no entry for an empty object or no suggestions).
  explicit PellimarSuggestion(const PellimarSessionResult* result);
  explicit PellimarSuggestion(const PellimarSuggestion* other) : PellimarSuggestion(*other) {}
  PellimarSuggestion(const PellimarSuggestion&) = default;
  PellimarSuggestion& operator=(const PellimarSuggestion&) = default;

  // The next suggestion: 0 when it exists, else -1; the rank advances either way.
  int go_next();
  int get_rank() const { return rank_; }
  // The string of field `field`; "" for a field without string; null outside the record, for a
  // record without strings and without entry.
  const char* operator[](int field) const {
    if (!live() || !strings_ || field < 0 || field >= num_strings_) return nullptr;
    return strings_[field] ? strings_[field] : "";
  }
  // The record's id in its base (for `PellimarSession::get_row`); -1 without entry.
  int get_idx() const { return live() ? idx_ : -1; }
  // 0 to 255; -1 without entry.
  int get_quality() const { return live() ? quality_ : -1; }
  // 0 to 255; -1 outside the record's fields, without qualities and without entry.
  int get_field_quality(int field) const {
    if (!live() || !qualities_ || field < 0 || field >= num_strings_) return -1;
    return qualities_[field];
  }
  // "" when the record has none; null without entry.
  const char* get_record_info() const;
  // "" for a field without info; null outside the record and without entry.
  const char* get_field_info(int field) const;
  // 1 or 0; -1 without entry.
  int has_strings() const { return live() ? (strings_ ? 1 : 0) : -1; }
  int has_qualities() const { return live() ? (qualities_ ? 1 : 0) : -1; }
  int has_field_infos() const;
  int has_record_info() const;
  int get_num_strings() const { return live() ? num_strings_ : -1; }

 private:
  friend class PellimarSessionResult;
  // Reads what the getters answer from `entry` (null: no entry).
  void load(const DastSuggestion* entry);
  // An entry of a result the object still holds, as it was when positioned.
  bool live() const { return entry_ && result_ && generation_ == result_->get_generation(); }
  const DastSuggestion* entry() const { return live() ? entry_ : nullptr; }

  const DastSuggestion* entry_ = nullptr;
  const PellimarSessionResult* result_;
  int rank_ = 0;
  unsigned generation_ = 0;
  int quality_ = -1;
  int idx_ = -1;
  int num_strings_ = 0;
  const char* const* strings_ = nullptr;
  const unsigned char* qualities_ = nullptr;
};

class PELLIMAR_API PellimarAlternative {
 public:
  // On alternative 0 of the focus field.
  explicit PellimarAlternative(const PellimarSessionResult* result);
  explicit PellimarAlternative(const PellimarAlternative* other) : PellimarAlternative(*other) {}
  PellimarAlternative(const PellimarAlternative&) = default;
  PellimarAlternative& operator=(const PellimarAlternative&) = default;

  int get_rank() const { return rank_; }
  // Null without entry.
  const char* get_rep() const;
  // -1 without entry.
  int get_quality() const;
  int get_num_hits() const;
  // 3 in the context, 2 undetermined, 1 otherwise and without entry.
  int get_context_status() const;

 private:
  friend class PellimarSessionResult;
  const DastCandidate* entry() const;

  const DastCandidate* entry_ = nullptr;
  const PellimarSessionResult* result_;
  int rank_ = 0;
  unsigned generation_ = 0;
};

class PELLIMAR_API PellimarStatus {
 public:
  // On the status of field 0.
  explicit PellimarStatus(const PellimarSessionResult* result);
  explicit PellimarStatus(const PellimarStatus* other) : PellimarStatus(*other) {}
  PellimarStatus(const PellimarStatus&) = default;
  PellimarStatus& operator=(const PellimarStatus&) = default;

  // The next field: 0 when it exists, else -1; -1 without moving when there is no entry.
  int go_next();
  int get_rank() const { return rank_; }
  // Null without entry.
  const char* get_field_name() const;
  const char* get_string() const;
  // 0 empty, 1 no good match, 2 undetermined, 3 good but outside the context, 4 good within
  // it, 5 the field defines the context; 0 without entry.
  int get_status() const;
  // The mode character of the field's last call; -1 without entry.
  int get_mode() const;
  // An upper estimate of the field's different values in the context; -1 without entry.
  int num_records() const;
  int get_best_qual() const;
  int get_weight() const;

 private:
  friend class PellimarSessionResult;
  const DastStatus* entry() const;

  const DastStatus* entry_ = nullptr;
  const PellimarSessionResult* result_;
  int rank_ = 0;
  unsigned generation_ = 0;
};
