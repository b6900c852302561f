// Huffman coding of 32-bit patterns: encoding through BitStream and table-driven decoding
// through BitSource, over a Zipf-like distribution of 20,000 patterns (codes past 8 bits use
// sub-tables), and trie lookups of short words.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_huffman.h"
#include "kernel/ace/ace_trie.h"

namespace {

struct Coded {
  HuffmanTree tree;
  std::vector<uint32_t> patterns;
  std::vector<unsigned char> bytes;
  int length = 0;

  Coded() {
    HuffmanStat stat;
    const int distinct = 20000;
    for (int k = 0; k < distinct; ++k)
      stat.insert(k * 7 + 1, static_cast<long long>(1e7 / (k + 1)));
    // Fixed counts whose codes all fit: a tree that cannot be made has nothing to measure.
    if (tree.make(&stat) < 0 || tree.prepare() < 0) std::abort();
    std::mt19937 rng(4);
    std::discrete_distribution<int> zipf(distinct, 0, distinct,
                                         [](double x) { return 1.0 / (x + 0.5); });
    for (int k = 0; k < 1 << 20; ++k) patterns.push_back(zipf(rng) * 7 + 1);
    bytes.resize(patterns.size() * 4 + 8);
    BitStream out{0, 0, bytes.data(), bytes.data()};
    for (uint32_t p : patterns)
      if (out.put(&tree, p) < 0) std::abort();
    length = out.end();
  }
};

Coded& coded() {
  static Coded c;
  return c;
}

void BM_HuffmanEncode(benchmark::State& state) {
  Coded& c = coded();
  std::vector<unsigned char> out(c.bytes.size());
  for (auto _ : state) {
    BitStream s{0, 0, out.data(), out.data()};
    bool ok = true;
    for (uint32_t p : c.patterns) ok &= s.put(&c.tree, p) >= 0;
    if (!ok) return state.SkipWithError("put failed");
    benchmark::DoNotOptimize(s.end());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.patterns.size()));
}
BENCHMARK(BM_HuffmanEncode);

void BM_HuffmanDecode(benchmark::State& state) {
  Coded& c = coded();
  for (auto _ : state) {
    BitSource s;
    s.open(c.bytes.data(), c.length);
    uint32_t sum = 0;
    for (size_t k = 0; k < c.patterns.size(); ++k) sum += s.get(&c.tree);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.patterns.size()));
}
BENCHMARK(BM_HuffmanDecode);

void BM_TrieSearch(benchmark::State& state) {
  std::mt19937 rng(6);
  std::vector<std::string> words;
  for (int k = 0; k < 50000; ++k) {
    std::string w(3 + rng() % 8, 'a');
    for (char& ch : w) ch = static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  AceVTrie trie;
  // A repeated word keeps its first value; the search finds it either way.
  for (size_t k = 0; k < words.size(); ++k) (void)trie.insert(words[k].c_str(), &words[k]);
  if (state.range(0)) trie.sort();
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& w : words) found += trie.search(w.c_str()) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_TrieSearch)->Arg(0)->Arg(1);

}  // namespace
