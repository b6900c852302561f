#pragma once
// A phrase: a short list of words prepared together, so that one text is compared with every
// word in a single bit-parallel pass, and the words of a query can be assigned one to one to
// the words of the phrase. TeraTokenWords lays the words side by side in the bits of one 64-bit
// vector per token, each followed by one separator bit; words that do not fit go to a chained
// next list. Measures return the best value over the words and, with `values`, the value of
// word k at values[k * stride]. Immutable after building; readable by any number of threads.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMap;

class TeraTokenWords {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  TeraTokenWords() = default;
  ~TeraTokenWords();
  TeraTokenWords(const TeraTokenWords&) = delete;
  TeraTokenWords& operator=(const TeraTokenWords&) = delete;

  // Lays out n token strings in as many chained lists as they need; n. A word that
  // would end on the last bit starts a new list, so that every word but a lone first word of 64
  // or more positions (kept to its first 64) has its separator bit.
  int build(int n, const unsigned char* const* strings);

  // Positional count, f(length, hits, positions read); the largest value.
  int count(const unsigned char* text, ModelFunc f, int options, int* values, int stride) const;
  // Longest common subsequence, f(text tokens, lcs, length) with the text first; the largest.
  int lcs(const unsigned char* text, ModelFunc f, int options, int* values, int stride) const;
  // Levenshtein of every word against the whole text (DELETE_SUFFIX: `factor`); with f the
  // largest quality, without the smallest distance.
  int leven(const unsigned char* text, ModelFunc f, int options, int* values, int stride) const;
  // Every word placed at its best stretch of the text (DELETE_SUFFIX); -1 for a list whose lone
  // word has no separator bit, whose last-row changes cannot be read.
  int factor(const unsigned char* text, ModelFunc f, int options, int* values, int stride) const;
  // n query words assigned one to one to this list's words at the smallest total cost of the
  // negated model (LCS with `flag`, else Levenshtein); mates[j] the phrase word of query word j
  // (-1 unassigned), values[j] its quality. -1 for a null `mates` when n < nwords.
  int phrase(int n, const unsigned char* const* query, int model, int flag, int options, int* mates,
             int* values) const;
  int num_words() const {
    int n = 0;
    for (const TeraTokenWords* l = this; l; l = l->next.get()) n += l->nwords;
    return n;
  }

  std::unique_ptr<TeraTokenWords> next;
  uint64_t masks[256] = {};
  uint64_t ends = 0;  // the separator bit behind every word
  uint64_t lens = 0;  // each word's length as a binary number from its first bit
  int nwords = 0;

 private:
  // Lays out the words from `from` on into this list alone (its chain dropped) until one does
  // not fit; the index of the first word left for the next list (n when none is left).
  int lay_out(int from, int n, const unsigned char* const* strings);
  // `zero` is written for a word without positions, and by lcs for a word with nothing in
  // common, when a model is given: a cost table needs the worst value there, not 0.
  int lcs_of(const unsigned char* text, ModelFunc f, int* values, int stride, int zero) const;
  int leven_of(const unsigned char* text, ModelFunc f, int options, int* values, int stride,
               int zero) const;
  int factor_of(const unsigned char* text, ModelFunc f, int options, int* values, int stride,
                int zero) const;
};

// One step of the bit-parallel Levenshtein distance on every word of a list at once, for the
// text position whose match vector is `m`: `vp` and `vn` (the vertical +1 and -1 deltas of the
// column) become the next column's, `ph` and `mh` get the positive and negative horizontal
// deltas shifted up by one. `w` holds the words' bits (0 at the separators, so that no carry
// crosses one); `c` is the carry entering at each word's first position (its bit there set
// when the top row grows by one per text position, 0 when a text prefix is free).
void edit_op_words(uint64_t* vp, uint64_t* vn, uint64_t m, uint64_t w, uint64_t c, uint64_t* ph,
                   uint64_t* mh);

class TeraWords {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  // The n strings converted through `map` (which must outlive the phrase).
  TeraWords(int n, const char* const* strings, const TeraMap* map, bool no_glob);
  // One string split at `sep` (0: the word separator token); a character without token keeps
  // the whole string as one word. At most 256 words.
  TeraWords(const char* string, char sep, const TeraMap* map, bool no_glob);
  ~TeraWords() = default;
  TeraWords(const TeraWords&) = delete;
  TeraWords& operator=(const TeraWords&) = delete;

  // Texts are converted with no-glob on. -1 for a null text or a phrase without words; leven
  // also for the refused option combinations.
  int leven(const char* text, ModelFunc f, int options, int* values, int stride) const;
  int lcs(const char* text, ModelFunc f, int options, int* values, int stride) const;
  int count(const char* text, ModelFunc f, int options, int* values, int stride) const;
  // Only the first list's words take part.
  int phrase(int n, const char* const* query, int model, int flag, int options, int* mates,
             int* values) const;
  int num_words() const { return words.num_words(); }

  AceAttach attach;
  TeraTokenWords words;
  const TeraMap* map;
};
