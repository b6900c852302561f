#pragma once
// A set of up to 128 small ids (the logic ids of a field logic, or field indexes): bit i of
// word i / 64. Ids outside 0 .. 127 are never members; setting one changes nothing.

#include <bit>
#include <cstdint>

#include "kernel/ace/ace_popcount.h"

struct GrandMask {
  static constexpr int kBits = 128;

  static GrandMask of(int id) {
    GrandMask m;
    m.set(id);
    return m;
  }
  bool test(int id) const { return id >= 0 && id < kBits && ((word[id >> 6] >> (id & 63)) & 1u); }
  void set(int id) {
    if (id >= 0 && id < kBits) word[id >> 6] |= uint64_t{1} << (id & 63);
  }
  void clear(int id) {
    if (id >= 0 && id < kBits) word[id >> 6] &= ~(uint64_t{1} << (id & 63));
  }
  bool any() const { return (word[0] | word[1]) != 0; }
  int count() const { return ace_popcount(word[0]) + ace_popcount(word[1]); }

  GrandMask& operator|=(const GrandMask& o) {
    word[0] |= o.word[0];
    word[1] |= o.word[1];
    return *this;
  }
  GrandMask& operator&=(const GrandMask& o) {
    word[0] &= o.word[0];
    word[1] &= o.word[1];
    return *this;
  }
  friend GrandMask operator|(GrandMask a, const GrandMask& b) { return a |= b; }
  friend GrandMask operator&(GrandMask a, const GrandMask& b) { return a &= b; }
  friend bool operator==(const GrandMask&, const GrandMask&) = default;

  uint64_t word[2] = {0, 0};
};
