// Bit modules: decoding a coded module (64-bit words per second) and preparing the rows of a
// ten-position query over plain modules (positions per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/tera/bits/tera_module.h"

namespace {

using Word = TeraModule::Word;
constexpr int kWords = 1 << 16;

// A sparse module (a bit in one of eight halves, now and then an escaped word) coded with
// codebook `type`, in its stored form.
std::vector<uint8_t> coded_bytes(int type) {
  std::mt19937_64 rng(9);
  auto* tree = const_cast<HuffmanTree*>(TeraModule::comp_tree(type));
  std::vector<uint8_t> stream(static_cast<size_t>(kWords) * 16 + 16);
  std::vector<uint32_t> escapes;
  BitStream bits;
  bits.current = bits.start = stream.data();
  for (int i = 0; i < 2 * kWords; ++i) {
    uint32_t w = rng() % 8 ? 0 : 1u << (rng() % 32);
    if (rng() % 200 == 0) w = static_cast<uint32_t>(rng());
    if (w != TeraModule::kEscape && bits.put(tree, w) >= 0) continue;
    // Fixed seed and room: a stream that cannot take the escape has nothing to decode.
    if (bits.put(tree, TeraModule::kEscape) < 0) std::abort();
    escapes.push_back(w);
  }
  int length = bits.end();
  std::vector<uint8_t> out(static_cast<size_t>(length) + escapes.size() * 4 + 64);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(length);
  file.put_int(static_cast<int>(escapes.size()));
  file.put_int(0);
  file.put_int(type);
  file.write(length, stream.data(), 8);
  file.write(static_cast<int64_t>(escapes.size()) * 4, escapes.data(), 8);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

void BM_Decode(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  std::vector<uint8_t> bytes = coded_bytes(type);
  TeraModule module;
  AceFile file;
  if (file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())) < 0 ||
      module.read(&file) < 0)
    return state.SkipWithError("read");
  for (auto _ : state) {
    AceAttach arena;
    benchmark::DoNotOptimize(module.get(kWords, 0, &arena));
  }
  state.SetItemsProcessed(state.iterations() * kWords);
}

void BM_Prepare(benchmark::State& state) {
  std::mt19937_64 rng(10);
  std::vector<TeraModule> modules(256);
  for (int c = 1; c <= 20; ++c) {
    modules[c].init(kWords);
    for (int i = 0; i < kWords; ++i) modules[c].words()[i] = rng() & rng() & rng();
  }
  // Plain tokens, two sets of alternatives and an any-position code.
  const unsigned char query[] = {1, 2, 251, 3, 4, 252, 5, 250, 6, 251, 7, 8, 9, 252, 10, 11, 0};
  for (auto _ : state) {
    TeraModuleCache cache;
    cache.moduleLen = kWords / 2;
    benchmark::DoNotOptimize(cache.prepare(modules.data(), query, 10, kWords / 4));
  }
  state.SetItemsProcessed(state.iterations() * 10);
}

}  // namespace

BENCHMARK(BM_Decode)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepare)->Unit(benchmark::kMicrosecond);
