#pragma once
// Pronounceable test words made of random syllables, so that misspellings stay close to names.

#include <random>
#include <string>

inline std::string syllable_word(std::mt19937& rng, int syllables) {
  static const char* const parts[] = {"ma", "ri",  "ko",  "ber", "lin", "sen", "to",  "va", "ner",
                                      "gu", "sta", "del", "mo",  "ha",  "zin", "tel", "ru", "fa"};
  std::string out;
  for (int i = 0; i < syllables; ++i) out += parts[rng() % 18];
  return out;
}
