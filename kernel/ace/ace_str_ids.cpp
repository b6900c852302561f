/*
 * Fills and rehashes the open-addressing table: insert and reserve call grow, which moves the
 * filled slots into a table of a larger power-of-two size, so that `hash & mask_` is a valid
 * index.
 */
#include "kernel/ace/ace_str_ids.h"

#include <utility>

void AceStrIds::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

bool AceStrIds::insert(const char* text, size_t length, uint32_t id) {
  // At most half the slots are ever filled, so the probe below meets an empty one and ends.
  if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
  const Key key(text, length);
  size_t at = static_cast<size_t>(key.hash) & mask_;
  for (; slots_[at].text; at = (at + 1) & mask_)
    if (key.matches(slots_[at])) return false;
  Slot& s = slots_[at];
  s.head[0] = key.head[0];
  s.head[1] = key.head[1];
  s.text = text;
  s.length = static_cast<uint32_t>(length);
  s.id = id;
  ++size_;
  return true;
}

void AceStrIds::grow(size_t capacity) {
  std::vector<Slot> old(capacity);
  std::swap(old, slots_);
  mask_ = capacity - 1;
  for (const Slot& s : old) {
    if (!s.text) continue;
    size_t at = static_cast<size_t>(Key(s.text, s.length).hash) & mask_;
    while (slots_[at].text) at = (at + 1) & mask_;
    slots_[at] = s;
  }
}
