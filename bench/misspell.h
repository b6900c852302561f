#pragma once
// Random misspellings of dictionary words for the recall benchmarks.

#include <random>
#include <string>
#include <utility>

// `word` with `edits` random edits: deletions, insertions and substitutions of a..z and, with
// `swaps`, swaps of neighbours. The word must stay non-empty (callers take words of four letters
// or more and at most two edits).
inline std::string misspell(std::string word, int edits, bool swaps, std::mt19937& rng) {
  for (int e = 0; e < edits; ++e) {
    size_t at = rng() % word.size();
    char c = static_cast<char>('a' + rng() % 26);
    switch (rng() % (swaps ? 4 : 3)) {
      case 0: word.erase(at, 1); break;
      case 1: word.insert(word.begin() + static_cast<long>(at), c); break;
      case 2: word[at] = c; break;
      default:
        if (at + 1 < word.size()) std::swap(word[at], word[at + 1]);
    }
  }
  return word;
}
