#pragma once
// The value decomposition that TeraProc's read-out works on; shared by the counting code and
// the candidate read-out, which lives with the results it fills.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/tera/bits/tera_proc.h"

// The vectors of one value decomposition: bits[v] the lanes holding v (once requested),
// nbits[v] how many (an upper bound for values not yet split), vectors recycled through `pool`.
// One object serves decomposition after decomposition (`open`), keeping its heap blocks.
struct TeraProc::Split {
  int n = 0;
  int words = 0;
  std::vector<Word*> bits;
  std::vector<int> nbits;
  std::vector<char> made;
  std::vector<Word*> pool;
  std::vector<std::unique_ptr<Word[]>> store;
  int64_t block_len = 0;  // words per vector of the blocks in `store`

  // Eight vectors per allocation.
  static constexpr int kChunk = 8;

  // Ready for values 0 .. n_ - 1 over words_ words: nothing requested, every vector free.
  void open(int n_, int words_) {
    n = n_;
    words = words_;
    bits.assign(static_cast<size_t>(n), nullptr);
    nbits.assign(static_cast<size_t>(n), 0);
    made.assign(static_cast<size_t>(n), 0);
    pool.clear();
    if (words > block_len) {
      store.clear();
      block_len = words > 0 ? words : 1;
    }
    for (const auto& block : store)
      for (int i = kChunk - 1; i >= 0; --i) pool.push_back(block.get() + i * block_len);
  }
  Word* take() {
    if (!pool.empty()) {
      Word* v = pool.back();
      pool.pop_back();
      return v;
    }
    if (block_len < 1) block_len = words > 0 ? words : 1;
    store.emplace_back(new Word[kChunk * block_len]);
    Word* block = store.back().get();
    for (int i = kChunk - 1; i >= 1; --i) pool.push_back(block + i * block_len);
    return block;
  }
  void drop(int v) {
    if (bits[v]) pool.push_back(bits[v]);
    bits[v] = nullptr;
    nbits[v] = 0;
  }
};
