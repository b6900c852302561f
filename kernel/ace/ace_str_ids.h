#pragma once
// Hash map from texts to 32-bit ids, for look-ups by the million during a build: one flat table
// probed linearly. A slot holds the text's first 16 bytes, its length and hash bits, so that a
// miss costs no string comparison and a hit on a short text reads no memory outside the slot.
// The texts are not copied: they must outlive the map.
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
    Key key(text, length);
    for (size_t at = static_cast<size_t>(key.hash) & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (!s.text) return -1;
      if (key.matches(s)) return s.id;
    }
  }
  // Fetches the first slot `find` would read for the same text into the cache.
  void prefetch(const char* text, size_t length) const {
    if (!slots_.empty())
      __builtin_prefetch(&slots_[static_cast<size_t>(Key(text, length).hash) & mask_]);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kInline = 16;

  struct Slot {
    uint64_t head[2] = {0, 0};   // the first 16 bytes, zero-padded
    const char* text = nullptr;  // null: empty
    uint32_t length = 0;
    uint32_t id = 0;
  };

  // A text as the table compares it: its head words, length and hash.
  struct Key {
    Key(const char* t, size_t n) : text(t), length(n) {
      std::memcpy(head, t, n < kInline ? n : kInline);
      // Eight bytes a step, each mixed by a multiplication.
      uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
      h = (h ^ head[0]) * 0xFF51AFD7ED558CCDull;
      h = (h ^ (h >> 32) ^ head[1]) * 0xC4CEB9FE1A85EC53ull;
      for (size_t at = kInline; at < n; at += 8) {
        uint64_t w = 0;
        std::memcpy(&w, t + at, n - at < 8 ? n - at : 8);
        h = (h ^ (h >> 32) ^ w) * 0xFF51AFD7ED558CCDull;
      }
      h ^= h >> 29;
      h *= 0xFF51AFD7ED558CCDull;
      hash = h ^ (h >> 32);
    }
    bool matches(const Slot& s) const {
      return s.head[0] == head[0] && s.head[1] == head[1] && s.length == length &&
             (length <= kInline ||
              std::memcmp(s.text + kInline, text + kInline, length - kInline) == 0);
    }

    const char* text;
    size_t length;
    uint64_t head[2] = {0, 0};
    uint64_t hash;
  };

  void grow(size_t capacity);

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};
