#pragma once
// The value decomposition that TeraProc's read-out works on; shared by the counting code and
// the candidate read-out, which lives with the results it fills.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/tera/bits/tera_proc.h"

// The vectors of one value decomposition: bits[v] the lanes holding v (once requested),
// nbits[v] how many (an upper bound for values not yet split), vectors recycled through `pool`.
struct TeraProc::Split {
  int n = 0;
  int words = 0;
  std::vector<Word*> bits;
  std::vector<int> nbits;
  std::vector<char> made;
  std::vector<Word*> pool;
  std::vector<std::unique_ptr<Word[]>> store;

  Word* take() {
    if (!pool.empty()) {
      Word* v = pool.back();
      pool.pop_back();
      return v;
    }
    // Eight vectors per allocation.
    constexpr int kChunk = 8;
    const int64_t len = words > 0 ? words : 1;
    store.emplace_back(new Word[kChunk * len]);
    Word* block = store.back().get();
    pool.reserve(pool.size() + kChunk);
    for (int i = kChunk - 1; i >= 1; --i) pool.push_back(block + i * len);
    return block;
  }
  void drop(int v) {
    if (bits[v]) pool.push_back(bits[v]);
    bits[v] = nullptr;
    nbits[v] = 0;
  }
};
