#pragma once
// Hash map from texts to 32-bit ids, for look-ups by the million during a build: one flat table
// probed linearly, each slot holding the text's place, length, hash bits and id, so that a miss
// costs no string comparison and a hit one. The texts are not copied: they must outlive the map.
//
//   AceStrIds ids;
//   ids.reserve(n);
//   ids.insert(text, length, id);                 // a text already there keeps its id
//   int64_t id = ids.find(value, strlen(value));  // -1 when absent

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class AceStrIds {
 public:
  // Room for `n` texts without growing.
  void reserve(size_t n);
  // Adds `text` (`length` bytes, not necessarily terminated) with `id`; false when it was there
  // already, keeping its first id.
  bool insert(const char* text, size_t length, uint32_t id);
  // The id of the `length` bytes at `text`, or -1.
  int64_t find(const char* text, size_t length) const {
    if (slots_.empty()) return -1;
    const uint64_t h = hash(text, length);
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t at = static_cast<size_t>(h) & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (!s.text) return -1;
      if (s.tag == tag && s.length == length && equal(s.text, text, length)) return s.id;
    }
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Eight bytes a step, each mixed by a multiplication; the tail is read as one short word.
  static uint64_t hash(const char* text, size_t length) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * 0xC2B2AE3D27D4EB4Full);
    for (; length >= 8; text += 8, length -= 8) {
      uint64_t w;
      std::memcpy(&w, text, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (length) {
      uint64_t w = 0;
      std::memcpy(&w, text, length);
      h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    h ^= h >> 29;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
  }

 private:
  struct Slot {
    const char* text = nullptr;  // null: empty
    uint32_t length = 0;
    uint32_t tag = 0;  // the hash's high half
    uint32_t id = 0;
  };

  static bool equal(const char* a, const char* b, size_t length) {
    return std::memcmp(a, b, length) == 0;
  }
  void grow(size_t capacity);

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};
