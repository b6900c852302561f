#pragma once
// Scalar references for the token word's measures: the match relation between word and text
// positions written from the token rules, and plain dynamic programs over it (edit table with
// free ends and swaps, longest common subsequences, the pattern match, the half-cost distance).
// Also a checker that replays an alignment string against the relation.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Word side: a token, a group of alternatives or "?" (250) per position; 253 and 255 take no
// position. Text side: a token, a group, or 250, which matches every position.
struct WordRefPosition {
  bool any = false;
  std::vector<uint8_t> tokens;
};
std::vector<WordRefPosition> word_ref_word_positions(const std::string& word);
std::vector<WordRefPosition> word_ref_text_positions(const std::string& text);

// eq[p][j]: word position p accepts text position j.
struct WordRefMatches {
  int m = 0, n = 0;
  std::vector<std::vector<char>> eq;
  // The relation of the swap rule: also a match when the word holds the token at p - 1 while
  // the previous text position stands at p.
  bool match(int p, int j, bool trans) const;
};
WordRefMatches word_ref_matches(const std::string& word, const std::string& text);

// D[i][j] for the first i word and j text positions: left column i (0 with `free_left`), top
// row j (0 with `free_top`), unit costs, a diagonal free where `match` holds.
std::vector<std::vector<int>> word_ref_table(const WordRefMatches& mt, bool trans, bool free_top,
                                             bool free_left);
// Longest common subsequence over an arbitrary relation rel[p][j].
int word_ref_lcs(const std::vector<std::vector<char>>& rel, int m, int n);
// The relation of token pairs: word p and text j match and so do p - 1 and j - 1 (text
// position 0 standing alone).
std::vector<std::vector<char>> word_ref_pairs(const WordRefMatches& mt);
// Whole-text match of the word as a pattern: "*" any run, "?" any token, a group any member.
bool word_ref_wildcard(const std::string& word, const std::string& text);

// Replays marks ("=", "<", ">", "o", "x", "+") from word position p0 and text position j0: "="
// must stand on a match, "<" on a match of the swap rule; the cost counts "o", "x", "+" and
// ">". Returns -1 when a mark is not consistent, else the cost; the positions
// consumed are added to *words and *texts. `free_ends` makes marks free: 1 "+" before the
// first text position, 2 "+" after the last, 4 "x" before the first word position, 8 "x" after
// the last.
int word_ref_replay(const WordRefMatches& mt, const std::string& marks, int p0, int j0, bool trans,
                    int* words, int* texts, int free_ends = 0);

// Random token strings over the letters 'a'.. of `alphabet`; `glob` lets the word hold "?"
// and groups, the text groups and 250.
std::string word_ref_random(std::mt19937_64& rng, int positions, int alphabet, bool glob);

// Distance in half units between plain token strings: insertion, deletion and substitution 2,
// a half-equal pair (word token `key`, text token `half`) 1, equal tokens 0.
int word_ref_half_distance(const std::string& word, const std::string& text, char key, char half);
