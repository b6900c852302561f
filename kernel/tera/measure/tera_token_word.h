#pragma once
// A word already turned into tokens and prepared for fast, repeated comparison with many token
// strings ("texts"): per token code one 64-bit mask of the word positions that accept it. Every
// measure reads the text once, left to right, at a few word operations per text token.
// Embedded by value in its owners, built once, then only read (any number of threads at once).
// A word of 64 or more positions (127 at most, longer ones are cut) is kept in the long form,
// TeraQuadWord, and every measure is handed to it: the same values on 128-bit masks.
//
// In every scoring call the word is the query and the text the entry: f(word length, match
// value, text length), unless a measure says otherwise. Options are TeraWordOption bits.

#include <cstdint>
#include <memory>

#include "kernel/tera/measure/tera_quad_word.h"
#include "kernel/tera/score/tera_eval.h"

class AceAttach;
struct TeraWordResult;

class TeraTokenWord {
 public:
  using ModelFunc = TeraEval::ModelFunc;

  // Most positions the short masks hold; bit `positions` (the word's end) must fit a word as
  // well. Longer words go to the long form.
  static constexpr int kMaxPositions = 63;

  TeraTokenWord() = default;
  ~TeraTokenWord();
  TeraTokenWord(const TeraTokenWord&) = delete;
  TeraTokenWord& operator=(const TeraTokenWord&) = delete;

  // Builds the masks of `string`; the number of positions, -1 for a null string. A string of 64
  // or more positions by TeraToken::alt_len (which counts 253 and 255 as well), or a malformed
  // one whose positions do not fit the short masks, is built in the long form (`quad`).
  int build(const unsigned char* string);
  // Adds the table of half-equal tokens from records (key token, member tokens..., 0), the list
  // ended by a 0 key: a text token listed under key t half-matches every position of t. 0, or
  // -1 for null or an unbuilt word; an existing table stays as it is. Long words keep theirs
  // in 128-bit masks.
  int add_halfs(const unsigned char* records);
  int length() const { return positions; }

  // --- Positional and subsequence measures ---------------------------------------------------
  // Hits among the first 64 text positions (128 for a long word; text position i against word
  // position i), scored f(m, hits, positions read).
  int count(const unsigned char* text, ModelFunc f, int options) const;
  // One mark per text position read: "=" hit, "o" miss, "><" a swapped pair (TRANSPOSE). "" on
  // failure.
  const char* count_mark(const unsigned char* text, int options, AceAttach* arena) const;
  // Distinct word positions found at the same or a neighbouring text position (first 64, or 128),
  // f(m, k, n); 0 when none is found, k without a model function.
  int app_count(const unsigned char* text, ModelFunc f) const;
  // Raw `count` without options (of the first 128 positions for a long word).
  int match(const unsigned char* text) const;
  // 1 when the whole text matches the word as a pattern ("*" any run, "?" any one token).
  int wildcard(const unsigned char* text) const;
  // Longest common subsequence, f(m, k, n).
  int lcs(const unsigned char* text, ModelFunc f) const;
  // The subsequence alignment: "=" matched, "o" paired, "x" text surplus, "+" word surplus.
  const char* lcs_mark(const unsigned char* text, AceAttach* arena) const;
  // Token plus token-pair subsequences, f(2m, k, 2n); 0 when both are empty, k without f.
  int biseq(const unsigned char* text, ModelFunc f) const;
  // Neighbour pairs of the text found in order in the word, the word's start and end acting as
  // anchors; f(n + a, k, m + a) with the text first (a = 1, less 1 for each free end).
  int bigrams(const unsigned char* text, ModelFunc f, int options) const;

  // --- Edit-distance measures --------------------------------------------------------------
  // Levenshtein distance with the free prefixes and suffixes the options name; with f,
  // f(m, k, n) of the match value k.
  int leven(const unsigned char* text, ModelFunc f, int options) const;
  // Best placement of the whole word against a stretch of the text (leven's DELETE_SUFFIX);
  // without DELETE_SUFFIX it is leven with the same options.
  int factor(const unsigned char* text, ModelFunc f, int options) const;
  // Similarity in half units with half-cost pairs from `add_halfs`; f(2n, h, 2m) when h is not
  // 0. -1 without the table.
  int half_lev(const unsigned char* text, ModelFunc f, int options) const;
  // Match value k of leven (not the distance), f(m, k, n) when k is not 0; an alignment string
  // (plain, SHORTTAB or TABLEAU form) in *out from `arena` when `out` is given.
  int sequence(const unsigned char* text, ModelFunc f, int options, char** out,
               AceAttach* arena) const;
  // Localises the word in the text: fills `result` (strings from its arena) and returns the
  // matched positions; -1 (record untouched) for a null text, record or unbuilt word.
  int localize(const unsigned char* text, int options, TeraWordResult* result) const;
  // Best-matching stretch of a text of several words separated by 253: `n` positions,
  // bounds[k] the end of text word k. Writes start and end (pass 0 for both);
  // f(m, best, end - start), or m - best without f.
  int scan(const unsigned char* text, ModelFunc f, int options, int n, const int bounds[],
           int& start, int& end) const;

  // --- Chain measures ------------------------------------------------------------------------
  // A greedy chain that tolerates gaps: the state holds the positions where the next found item
  // may stand. A hit keeps only the positions behind the found ones; a miss adds the positions
  // behind the expected ones and behind every occurrence of the item.
  //
  // Running span of a word match: the longest run of well-matched text words, rejected words
  // inside the run held back until a later accepted word merges them.
  struct Match {
    int* start_out;
    int* end_out;
    int last_value = 0;
    int last_pos = 0;
    int last_hits = 0;
    int span = 0;
    int matched = 0;
    int pending_span = 0;
    int pending_matched = 0;
    Match(int* start, int* end) : start_out(start), end_out(end) {}
    // A word of d positions with d2 hits is well matched: all hits up to 2 positions, one miss
    // from 3 on, two from 9 on.
    static bool accepts(int d, int d2) {
      return (d <= 2 && d2 == d) || (d >= 3 && d2 >= d - 1) || (d >= 9 && d2 >= d - 2);
    }
    // Adds the text word that ends at `value` (hit and position counts so far).
    void update(int hits, int positions, int value);
  };

  // Text tokens found in order in the word (253 and 255 pass), f(m, hits, j) when hits > 0.
  int subset(const unsigned char* text, ModelFunc f, int options) const;
  // Word tokens found in order in the text, f(m, hits, text positions) when hits > 0.
  int superset(const unsigned char* text, ModelFunc f, int options) const;
  // subset across the words of a word of several words; one less when the text stops inside a
  // word. f(m, r, counted) when r > 0.
  int subword(const unsigned char* text, ModelFunc f, int options) const;
  // The chain's alignment: "=" found, "o" substituted, "x" text surplus, "+=" a skipped word
  // position, "\=" / "/=" a jump of the chain, "/" at the end when the word is not completed,
  // "Y" where the chain lost every word position. APPEND_MATCH puts the word marks and "," first.
  const char* subset_mark(const unsigned char* text, int options, AceAttach* arena) const;
  // Quality 0..255 of the longest run of well-matched text words; writes the byte offsets where
  // the run starts (the separator in front of it) and ends (the caller initialises both). With
  // `marks`, the alignment ("|" where the chain crosses a word boundary, "*" a jump) from
  // `arena`; -1 when the marking loses the chain (the marks so far are still handed out).
  int wordMatch(const unsigned char* text, int* start, int* end, int options, const char** marks,
                AceAttach* arena) const;
  // The subset chain over c masks, f(c, hits, e) when hits > 0; 0 when c < 1.
  static int subset_eval_hits(const uint64_t* masks, ModelFunc f, int c, int e);
  // A buffer of 2 len + extra + 12 bytes from `arena`; returns its last byte, a 0, in front of
  // which a mark string is written backwards. Null for a null arena or negative sizes.
  static char* edit_buffer(int len, int extra, AceAttach* arena);

  // Bit p of masks[t]: position p accepts token t. masks[250] is all ones; masks[253] has the
  // starts of the word's words and bit `positions` (its end); masks[255] the positions in front
  // of which a "*" stands.
  uint64_t masks[256] = {};
  int positions = 0;   // -1 after building from a null string
  int word_count = 0;  // separators (253) plus one
  uint64_t* halfs = nullptr;
  std::unique_ptr<TeraQuadWord> quad;     // the long form, present exactly for a long word
  std::unique_ptr<QuadBit[]> quad_halfs;  // the long form's half-equal table
};
