/*
 * Holds one kernel result at a time and hands out light cursors over its suggestions, alternatives
 * and field statuses. The result object owns the kernel result and raises generation_ when the
 * result it holds is replaced or taken away. A cursor keeps a pointer to the result object, a
 * rank, a raw entry pointer and the generation seen when it was filled; alternatives and statuses
 * give out their entry only while the two generations agree. Cursors own nothing and read the
 * generation through their pointer, so the result object must outlive them and stay at its
 * address.
 */
#pragma GCC visibility push(default)
#include "kernel/dare/result/dare_result.h"
#pragma GCC visibility pop

#include "interface/plcpp/pl_mode_code.h"
#include "pellimar/pl_session_result.h"

PellimarSessionResult::~PellimarSessionResult() {
  delete result_;
}

PellimarSessionResult::PellimarSessionResult(PellimarSessionResult&& other) noexcept
    : result_(other.result_) {
  other.result_ = nullptr;
  // Cursors filled from the source still point at the source, not at the new object; the raised
  // count puts them out of date.
  ++other.generation_;
}

PellimarSessionResult& PellimarSessionResult::operator=(PellimarSessionResult&& other) noexcept {
  // Without this test a self-move would delete the result and then null the only pointer to it.
  if (this == &other) return *this;
  delete result_;
  result_ = other.result_;
  other.result_ = nullptr;
  // Both objects change content, so the cursors of both must go stale: the old entries of this one
  // are deleted, those of the source now belong here.
  ++generation_;
  ++other.generation_;
  return *this;
}

int PellimarSessionResult::init(std::unique_ptr<DastResult> result) {
  // The count rises even when nothing was held before or nothing comes in, so an init with null
  // also cuts off the cursors.
  delete result_;
  result_ = result.release();
  ++generation_;
  return 0;
}

int PellimarSessionResult::init(std::nullptr_t) {
  return init(std::unique_ptr<DastResult>());
}

std::unique_ptr<DastResult> PellimarSessionResult::release() {
  std::unique_ptr<DastResult> out(result_);
  result_ = nullptr;
  // The entries live on with the caller's pointer, but this object can no longer tell for how
  // long, so its cursors are cut off all the same.
  ++generation_;
  return out;
}

int PellimarSessionResult::get_size_context() const {
  return result_ ? result_->get_size_context() : -1;
}
int PellimarSessionResult::get_num_fields() const {
  return result_ ? result_->get_num_fields() : -1;
}
int PellimarSessionResult::get_num_alts(int field) const {
  return result_ ? result_->get_num_alts(field) : -1;
}
int PellimarSessionResult::get_num_suggs() const {
  return result_ ? result_->get_num_suggs() : -1;
}
int PellimarSessionResult::get_max_suggs() const {
  return result_ ? result_->get_max_suggs() : -1;
}
int PellimarSessionResult::get_alt_field() const {
  return result_ ? result_->get_alt_field() : -1;
}
int PellimarSessionResult::can_undo() const {
  return result_ ? result_->get_can_undo() : 0;
}
int PellimarSessionResult::can_redo() const {
  return result_ ? result_->get_can_redo() : 0;
}
int PellimarSessionResult::get_category() const {
  return result_ ? result_->get_category() : 0;
}
const char* PellimarSessionResult::get_reason() const {
  return result_ ? result_->get_reason() : "";
}
const char* PellimarSessionResult::get_rule() const {
  return result_ ? result_->get_rule() : "";
}

// Without a result the cursor is left as it was. Otherwise it is bound first and loaded second, so
// a missing entry answers -1 but leaves the cursor at this index, from where go_next can move on.
int PellimarSessionResult::get_suggestion(PellimarSuggestion* it, int index) const {
  if (!result_ || !it) return -1;
  it->result_ = this;
  it->generation_ = generation_;
  it->rank_ = index;
  it->load(result_->get_sugg(index));
  return it->entry_ ? 0 : -1;
}

int PellimarSessionResult::get_field_status(PellimarStatus* it, int field) const {
  if (!result_ || !it) return -1;
  it->result_ = this;
  it->generation_ = generation_;
  it->rank_ = field;
  it->entry_ = result_->get_field_status(field);
  return it->entry_ ? 0 : -1;
}

int PellimarSessionResult::get_alternative(PellimarAlternative* it, int index) const {
  if (!result_ || !it) return -1;
  return get_alternative(it, result_->get_alt_field(), index);
}

int PellimarSessionResult::get_alternative(PellimarAlternative* it, int field, int index) const {
  if (!result_ || !it) return -1;
  it->result_ = this;
  it->generation_ = generation_;
  it->rank_ = index;
  it->entry_ = result_->get_alt(field, index);
  return it->entry_ ? 0 : -1;
}

// --- Suggestions ----------------------------------------------------------------------------

PellimarSuggestion::PellimarSuggestion(const PellimarSessionResult* result) : result_(result) {
  if (result) result->get_suggestion(this, 0);
}

// A null entry resets each value set here, so nothing of the former rank remains. An entry without
// a record keeps its quality and id but counts 0 strings, in step with its null arrays.
void PellimarSuggestion::load(const DastSuggestion* entry) {
  entry_ = entry;
  const DastRecord* record = entry ? entry->get_record() : nullptr;
  quality_ = entry ? entry->get_quality() : -1;
  idx_ = entry ? static_cast<int>(entry->get_record_id()) : -1;
  num_strings_ = record ? record->get_num_fields() : 0;
  strings_ = record ? record->strings() : nullptr;
  qualities_ = record ? record->qualities() : nullptr;
}

// Takes over the present generation, so a cursor from before a new init goes on in the new result:
// left at rank 2, it reads rank 3 there. The rank moves up on failure too.
int PellimarSuggestion::go_next() {
  ++rank_;
  const DastResult* r = result_ ? result_->get_result() : nullptr;
  generation_ = result_ ? result_->get_generation() : 0;
  load(r ? r->get_sugg(rank_) : nullptr);
  return entry_ ? 0 : -1;
}

const char* PellimarSuggestion::get_record_info() const {
  const DastSuggestion* e = entry();
  return e ? (e->get_record_info() ? e->get_record_info() : "") : nullptr;
}

const char* PellimarSuggestion::get_field_info(int field) const {
  const DastSuggestion* e = entry();
  return e ? e->get_field_info(field) : nullptr;
}

// Three answers: -1 without an entry, 0 for an entry with no record or a record without field
// infos, 1 otherwise.
int PellimarSuggestion::has_field_infos() const {
  const DastSuggestion* e = entry();
  return e ? (e->get_record() && e->get_record()->has_field_infos() ? 1 : 0) : -1;
}

int PellimarSuggestion::has_record_info() const {
  const DastSuggestion* e = entry();
  return e ? (e->has_record_info() ? 1 : 0) : -1;
}

// --- Alternatives ---------------------------------------------------------------------------

PellimarAlternative::PellimarAlternative(const PellimarSessionResult* result) : result_(result) {
  if (result) result->get_alternative(this, 0);
}

const DastCandidate* PellimarAlternative::entry() const {
  // result_ is tested first because the generation is read through it, and the generation before
  // entry_ is used because that pointer may dangle once the result has changed.
  return result_ && generation_ == result_->get_generation() ? entry_ : nullptr;
}

const char* PellimarAlternative::get_rep() const {
  const DastCandidate* e = entry();
  return e ? e->get_rep() : nullptr;
}

int PellimarAlternative::get_quality() const {
  const DastCandidate* e = entry();
  return e ? e->get_quality() : -1;
}

int PellimarAlternative::get_num_hits() const {
  const DastCandidate* e = entry();
  return e ? e->get_num_hits() : -1;
}

int PellimarAlternative::get_context_status() const {
  const DastCandidate* e = entry();
  // A missing entry shares the answer 1 with each status other than GREEN and GREY.
  if (!e) return 1;
  switch (e->get_status()) {
    case DastStatus::GREEN:
      return 3;
    case DastStatus::GREY:
      return 2;
    default:
      return 1;
  }
}

// --- Field statuses -------------------------------------------------------------------------

PellimarStatus::PellimarStatus(const PellimarSessionResult* result) : result_(result) {
  if (result) result->get_field_status(this, 0);
}

const DastStatus* PellimarStatus::entry() const {
  return result_ && generation_ == result_->get_generation() ? entry_ : nullptr;
}

int PellimarStatus::go_next() {
  // A stale cursor is refused here, not bound again as a suggestion is. The same test stops one
  // that ran off the end: its entry_ is null, so further calls leave rank_ where it is.
  if (!entry()) return -1;
  ++rank_;
  entry_ = result_->get_result()->get_field_status(rank_);
  return entry_ ? 0 : -1;
}

const char* PellimarStatus::get_field_name() const {
  const DastStatus* e = entry();
  return e ? e->get_field_name() : nullptr;
}

const char* PellimarStatus::get_string() const {
  const DastStatus* e = entry();
  return e ? e->get_string() : nullptr;
}

int PellimarStatus::get_status() const {
  const DastStatus* e = entry();
  return e ? e->get_status() : 0;
}

int PellimarStatus::get_mode() const {
  const DastStatus* e = entry();
  return e ? pl_mode_code(e->get_mode()) : -1;
}

int PellimarStatus::num_records() const {
  const DastStatus* e = entry();
  return e ? static_cast<int>(e->get_num_records()) : -1;
}

int PellimarStatus::get_best_qual() const {
  const DastStatus* e = entry();
  return e ? e->get_best_qual() : -1;
}

int PellimarStatus::get_weight() const {
  const DastStatus* e = entry();
  return e ? static_cast<int>(e->get_weight()) : -1;
}
