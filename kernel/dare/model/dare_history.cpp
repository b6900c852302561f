/*
 * Keeps two singly linked lists of heap elements, undo and redo, and moves elements between them
 * by relinking, so a recorded text stays at the same address until its element is deleted. The
 * factories hand out a `unique_ptr`; once an element is pushed, the lists hold it raw and
 * `delete_stack` or `step` frees it. `push_undo` is the one place that raises the count, while
 * `step`, `trim` and `clear` lower or reset it.
 */
#include "kernel/dare/model/dare_history.h"

#include <cstring>
#include <utility>

std::unique_ptr<DareHistory::Elem> DareHistory::Elem::make_stamp() {
  return std::make_unique<Elem>();
}

std::unique_ptr<DareHistory::Elem> DareHistory::Elem::make_query(int32_t field,
                                                                 const char* old_text,
                                                                 const char* new_text) {
  auto elem = std::make_unique<Elem>();
  elem->field = field;
  elem->kind = QUERY;
  elem->old_value.text = elem->arena.attach(old_text);
  elem->new_value.text = elem->arena.attach(new_text);
  return elem;
}

std::unique_ptr<DareHistory::Elem> DareHistory::Elem::make_number(int32_t kind, int32_t field,
                                                                  int64_t old_value,
                                                                  int64_t new_value) {
  auto elem = std::make_unique<Elem>();
  elem->field = field;
  elem->kind = kind;
  elem->old_value.number = old_value;
  elem->new_value.number = new_value;
  return elem;
}

std::unique_ptr<DareHistory::Elem> DareHistory::Elem::make_abstraction(uint64_t old_mask,
                                                                       uint64_t new_mask) {
  auto elem = std::make_unique<Elem>();
  elem->kind = ABSTRACTION;
  elem->old_value.mask = old_mask;
  elem->new_value.mask = new_mask;
  return elem;
}

bool DareHistory::Elem::no_change() const {
  switch (kind) {
    case STAMP:
      return false;
    case QUERY: {
      const char* a = old_value.text;
      const char* b = new_value.text;
      // With one text absent and the other present this yields false, so null against an empty
      // text counts as a change.
      if (!a || !b) return a == b;
      return std::strcmp(a, b) == 0;
    }
    case ABSTRACTION:
      return old_value.mask == new_value.mask;
    default:
      // Only the low 32 bits count: old 0 and new 4294967296 compare equal, and `append` drops the
      // element.
      return static_cast<int32_t>(old_value.number) == static_cast<int32_t>(new_value.number);
  }
}

void DareHistory::delete_stack(Elem* elem) {
  while (elem) {
    Elem* next = elem->next;
    delete elem;
    elem = next;
  }
}

void DareHistory::clear() {
  delete_stack(undo_);
  delete_stack(redo_);
  undo_ = redo_ = nullptr;
  count_ = 0;
  replaying_ = 0;
}

void DareHistory::push_undo(Elem* elem) {
  elem->next = undo_;
  undo_ = elem;
  ++count_;
}

void DareHistory::append(std::unique_ptr<Elem> elem) {
  if (!elem || replaying_) return;
  if (elem->is_stamp()) {
    stamp(kRedo);
    return;
  }
  if (elem->no_change()) return;
  delete_stack(redo_);
  redo_ = nullptr;
  // Taken before the push, so the 401st element is the one that triggers the trim.
  const bool full = count_ >= kTrimAbove;
  push_undo(elem.release());
  if (full) trim();
}

void DareHistory::stamp(int side) {
  if (side == kRedo) {
    if (!undo_ || undo_->is_stamp()) return;
    push_undo(Elem::make_stamp().release());
  } else if (side == kUndo) {
    if (!redo_ || redo_->is_stamp()) return;
    // Undoing two commands needs this mark between their changes on the redo list; without it one
    // run of redo steps would replay both.
    Elem* elem = Elem::make_stamp().release();
    elem->next = redo_;
    redo_ = elem;
  }
}

const DareHistory::Elem* DareHistory::step(int side) {
  Elem* elem;
  if (side == kUndo) {
    elem = undo_;
    if (!elem) return nullptr;
    undo_ = elem->next;
    --count_;
    // Cut off before a possible delete or relink, as the rest of the chain now belongs to `undo_`.
    elem->next = nullptr;
    if (elem->is_stamp()) {
      delete elem;
      return nullptr;
    }
    elem->next = redo_;
    redo_ = elem;
    return elem;
  }
  if (side != kRedo) return nullptr;
  elem = redo_;
  if (!elem) return nullptr;
  redo_ = elem->next;
  elem->next = nullptr;
  if (elem->is_stamp()) {
    delete elem;
    return nullptr;
  }
  push_undo(elem);
  return elem;
}

// Keeps the 201 newest elements and the older ones up to and including the next stamp.
void DareHistory::trim() {
  Elem* last = undo_;
  // Stops on the 201st element, or on null when the list is shorter, in which case nothing is
  // trimmed.
  for (int kept = 1; last && kept < kKeepNewest; ++kept) last = last->next;
  if (!last) return;
  count_ = kKeepNewest;
  // Extends the cut to a stamp so the oldest command kept stays whole; if no older stamp exists,
  // the walk reaches the end and nothing is deleted.
  while (last->next) {
    last = last->next;
    ++count_;
    if (last->is_stamp()) break;
  }
  delete_stack(last->next);
  last->next = nullptr;
}

void DareHistory::merge(std::unique_ptr<DareHistory> other) {
  if (!other) return;
  if (replaying_) return;  // `other` is deleted on return
  // The other's changes, oldest first, so pushing them keeps their order.
  Elem* reversed = nullptr;
  int changes = 0;
  while (Elem* elem = other->undo_) {
    other->undo_ = elem->next;
    if (elem->is_stamp()) {
      delete elem;
      continue;
    }
    elem->next = reversed;
    reversed = elem;
    ++changes;
  }
  // Its undo list is already empty here, so this frees only the redo elements and leaves the
  // collected changes alone.
  other->clear();
  if (changes == 0) return;
  delete_stack(redo_);
  redo_ = nullptr;
  // A private list c3, c2, c1 (newest first) was reversed to c1, c2, c3; pushing in that order
  // puts c3 on top again.
  while (reversed) {
    Elem* elem = reversed;
    reversed = elem->next;
    push_undo(elem);
  }
  if (count_ > kTrimAbove) trim();
}
