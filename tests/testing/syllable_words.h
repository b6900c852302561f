#pragma once
// Pronounceable test words: `syllables` syllables drawn from a fixed set, so that generated
// files hold values that share prefixes and differ by a letter or two.
#include <random>
#include <string>

inline std::string syllable_word(std::mt19937& rng, int syllables) {
  static const char* const parts[] = {"ma", "ri",  "ko",  "ber", "lin", "sen", "to",  "va", "ner",
                                      "gu", "sta", "del", "mo",  "ha",  "zin", "tel", "ru", "fa"};
  std::string out;
  for (int i = 0; i < syllables; ++i) out += parts[rng() % 18];
  return out;
}
