#pragma once
// The kernel benchmarks' index: kBlocks blocks of 64 random words of one length over a
// kAlphabet-letter alphabet, as the word index lays them out, and a query near some of them.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

constexpr int kBlocks = 256;  // 16384 entries
constexpr int kAlphabet = 26;

// Per token code one bit vector over the index, one word per entry position of every block;
// the query's rows point into them.
struct RandomBlocks {
  int len;
  std::vector<std::string> words;            // kBlocks * 64 entries
  std::vector<std::vector<uint64_t>> token;  // token[c][block * len + i]
  std::string query;
  std::vector<const uint64_t*> rows;

  RandomBlocks(int q, int len_) : len(len_), token(256, std::vector<uint64_t>(kBlocks * len_, 0)) {
    std::mt19937_64 rng(q * 100 + len);
    words.resize(kBlocks * 64);
    for (auto& w : words) {
      w.resize(len);
      for (auto& c : w) c = static_cast<char>('a' + rng() % kAlphabet);
    }
    for (int b = 0; b < kBlocks; ++b)
      for (int j = 0; j < 64; ++j)
        for (int i = 0; i < len; ++i)
          token[static_cast<uint8_t>(words[b * 64 + j][i])][b * len + i] |= uint64_t{1} << j;
    // A query near some entries: one of them with a few tokens changed.
    query = words[12345 % words.size()];
    query.resize(q, 'a');
    for (int i = 0; i < q; i += 3) query[i] = static_cast<char>('a' + rng() % kAlphabet);
    for (char c : query) rows.push_back(token[static_cast<uint8_t>(c)].data());
  }
};
