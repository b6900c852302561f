#pragma once
// Notes numbered in the order they come, each under a 32-bit hash, found again through chains of
// note numbers. The caller keeps what a note says in its own array, by number. The chains are
// linked at the first lookup and kept up after it, so a table that is filled with many notes and
// asked seldom, or never, costs an append per note: no probing, no table to clear.
//
// Lookups link the chains of a const table; one table serves one thread. Nothing throws but
// allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

class TeraNoteChains {
 public:
  void clear() {
    hashes_.clear();
    next_.clear();
    heads_.clear();
  }
  void reserve(size_t notes) { hashes_.reserve(notes); }
  size_t size() const { return hashes_.size(); }

  // Notes the next number under `hash`.
  void add(uint32_t hash) {
    hashes_.push_back(hash);
    if (heads_.empty()) return;
    // At most one note a head on average; past that the chains are linked afresh, wider.
    if (hashes_.size() > heads_.size())
      heads_.clear();
    else
      link(hashes_.size() - 1);
  }

  // The first noted (lowest number) of the notes under `hash` for which `match(number)` holds;
  // -1 when none does.
  template <class Match>
  int64_t find_first(uint32_t hash, Match&& match) const {
    if (hashes_.empty()) return -1;
    if (heads_.empty()) link_all();
    int64_t found = -1;
    // Each chain runs newest first: the last match is the first noted.
    for (int32_t i = heads_[hash & (heads_.size() - 1)]; i >= 0; i = next_[static_cast<size_t>(i)])
      if (hashes_[static_cast<size_t>(i)] == hash && match(static_cast<size_t>(i))) found = i;
    return found;
  }

 private:
  // Links note i, the last one linked being i - 1.
  void link(size_t i) const {
    int32_t& head = heads_[hashes_[i] & (heads_.size() - 1)];
    next_.push_back(head);
    head = static_cast<int32_t>(i);
  }
  void link_all() const {
    size_t slots = 64;
    while (slots < 2 * hashes_.size()) slots *= 2;
    heads_.assign(slots, -1);
    next_.clear();
    next_.reserve(hashes_.capacity());
    for (size_t i = 0; i < hashes_.size(); ++i) link(i);
  }

  std::vector<uint32_t> hashes_;
  // Chain links by note number, and the newest note of each head (a power of two of them;
  // empty until linked).
  mutable std::vector<int32_t> next_;
  mutable std::vector<int32_t> heads_;
};
