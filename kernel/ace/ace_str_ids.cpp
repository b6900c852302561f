#include "kernel/ace/ace_str_ids.h"

#include <utility>

void AceStrIds::reserve(size_t n) {
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  if (capacity > slots_.size()) grow(capacity);
}

bool AceStrIds::insert(const char* text, size_t length, uint32_t id) {
  if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
  const uint64_t h = hash(text, length);
  const uint32_t tag = static_cast<uint32_t>(h >> 32);
  size_t at = static_cast<size_t>(h) & mask_;
  for (; slots_[at].text; at = (at + 1) & mask_) {
    const Slot& s = slots_[at];
    if (s.tag == tag && s.length == length && equal(s.text, text, length)) return false;
  }
  slots_[at] = Slot{text, static_cast<uint32_t>(length), tag, id};
  ++size_;
  return true;
}

void AceStrIds::grow(size_t capacity) {
  std::vector<Slot> old(capacity);
  std::swap(old, slots_);
  mask_ = capacity - 1;
  for (const Slot& s : old) {
    if (!s.text) continue;
    size_t at = static_cast<size_t>(hash(s.text, s.length)) & mask_;
    while (slots_[at].text) at = (at + 1) & mask_;
    slots_[at] = s;
  }
}
