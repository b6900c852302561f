#pragma once
// Random misspellings of dictionary words for the recall benchmarks.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/word_reader.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"

// `word` with `edits` random edits: deletions, insertions and substitutions of a..z and, with
// `swaps`, swaps of neighbours. The word must stay non-empty (callers take words of four letters
// or more and at most two edits).
inline std::string misspell(std::string word, int edits, bool swaps, std::mt19937& rng) {
  for (int e = 0; e < edits; ++e) {
    size_t at = rng() % word.size();
    char c = static_cast<char>('a' + rng() % 26);
    switch (rng() % (swaps ? 4 : 3)) {
      case 0:
        word.erase(at, 1);
        break;
      case 1:
        word.insert(word.begin() + static_cast<long>(at), c);
        break;
      case 2:
        word[at] = c;
        break;
      default:
        if (at + 1 < word.size()) std::swap(word[at], word[at + 1]);
    }
  }
  return word;
}

struct Misspelling {
  std::string text;
  int min_value;
};

// `count` words of at least four letters drawn from `words` (seeded by the edit count), each
// misspelt as above. `minimum(quality)` turns the quality the source word gets against its
// misspelling (LEVENSHTEIN, MAXIMUM, `options`) into the query's minimum, so that the source
// must be found; a negative minimum drops the draw.
template <class Minimum>
std::vector<Misspelling> misspellings_of(const std::vector<std::string>& words, size_t count,
                                         int edits, bool swaps, int options, Minimum minimum) {
  std::vector<Misspelling> out;
  std::mt19937 rng(1000 + edits);
  while (out.size() < count) {
    const std::string& source = words[rng() % words.size()];
    if (source.size() < 4) continue;
    const std::string q = misspell(source, edits, swaps, rng);
    TeraStandardQuery scorer(q.c_str(), TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, &folding_map(),
                             options);
    const int min_value = minimum(scorer.compare(source.c_str()));
    if (min_value >= 0) out.push_back({q, min_value});
  }
  return out;
}
