#pragma once
// Plain references for the token word's chain measures: the word and text read from token
// strings into position sets, the greedy chain on vectors of flags, and the word-run acceptance
// of the word match written from its rule.

#include <random>
#include <string>

struct ChainRefResult {
  int value = 0;  // hits, r or quality
  int count = 0;  // the third scoring length
  int start = -7, end = -7;
};

ChainRefResult chain_ref_subset(const std::string& word, const std::string& text, bool trans);
ChainRefResult chain_ref_superset(const std::string& word, const std::string& text, bool trans);
ChainRefResult chain_ref_subword(const std::string& word, const std::string& text, bool trans);
// start and end start at -7 and keep it where the measure writes nothing.
ChainRefResult chain_ref_word_match(const std::string& word, const std::string& text, bool trans);

// Random words (letters, "?", groups, 253, 255) and texts (letters, groups, 250, 253, 255) of
// `positions` positions over `alphabet` letters.
std::string chain_ref_random(std::mt19937_64& rng, int positions, int alphabet, bool text);
