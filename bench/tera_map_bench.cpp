// Tokenising a word list through a character map: bytes per second of TeraScan, for a
// single-byte letters map and for a UTF-8 map whose accented letters go through the Unicode
// index.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr size_t kListBytes = 100u << 20;  // a 100 MB word list

TeraMap* letters_map(bool utf8) {
  auto* map = new TeraMap();
  map->num_tokens = 40;
  for (int i = 0; i < 26; ++i) {
    map->token_map['a' + i] = map->token_map['A' + i] = static_cast<uint32_t>(i + 1);
    map->token_list[i + 1] = static_cast<uint32_t>('a' + i);
  }
  map->token_map['?'] = 250u << 8;
  if (utf8) {
    // Latin-1 supplement letters fold onto a few tokens.
    map->token_map[0xC3] = TeraMap::kUnicodeLead;
    std::vector<uint32_t> codes, values;
    for (uint32_t c = 0xC0; c <= 0xFF; ++c) {
      codes.push_back(c);
      values.push_back(1 + (c % 26));
    }
    // Fixed letters: a map that refuses them has nothing to fold.
    if (map->set_uni_mappings(static_cast<int>(codes.size()), codes.data(), values.data()) < 0)
      std::abort();
  }
  return map;
}

// Lines of 3 to 14 characters; with `accents` about one character in eight is a two-byte
// Latin-1 letter.
const std::string& word_list(bool accents) {
  static std::string lists[2];
  std::string& text = lists[accents];
  if (!text.empty()) return text;
  std::mt19937 rng(1);
  text.reserve(kListBytes + 64);
  while (text.size() < kListBytes) {
    int len = 3 + rng() % 12;
    for (int i = 0; i < len; ++i) {
      if (accents && rng() % 8 == 0) {
        char buf[2] = {static_cast<char>(0xC3), static_cast<char>(0x80 + rng() % 64)};
        text.append(buf, 2);
      } else {
        text.push_back(static_cast<char>('a' + rng() % 26));
      }
    }
    text.push_back('\n');
  }
  for (char& c : text)
    if (c == '\n') c = 0;
  return text;
}

void convert_list(benchmark::State& state, bool utf8) {
  TeraMap* map = letters_map(utf8);
  const std::string& text = word_list(utf8);
  unsigned char buffer[256];
  for (auto _ : state) {
    int64_t tokens = 0;
    for (const char* line = text.data(); line < text.data() + text.size();) {
      TeraScan scan(map, line, false);
      int n = 0;
      for (int t; (t = scan.get_next_token()) != 0 && n < 255;)
        buffer[n++] = static_cast<unsigned char>(t);
      tokens += n;
      line = scan.cursor + 1;
    }
    benchmark::DoNotOptimize(tokens);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  delete map;
}

void BM_TeraScanLetters(benchmark::State& state) {
  convert_list(state, false);
}
void BM_TeraScanUtf8(benchmark::State& state) {
  convert_list(state, true);
}

// The arena conversion, two passes and one allocation per word.
void BM_TeraMapConvertArena(benchmark::State& state) {
  TeraMap* map = letters_map(true);
  const std::string& text = word_list(true);
  for (auto _ : state) {
    AceAttach arena;
    int64_t bytes = 0, words = 0;
    for (const char* line = text.data(); line < text.data() + text.size();) {
      unsigned char* tokens = map->convert(line, false, &arena);
      bytes += tokens[0];
      line += strlen(line) + 1;
      if (++words % 4096 == 0) arena.release();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  delete map;
}

}  // namespace

BENCHMARK(BM_TeraScanLetters)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TeraScanUtf8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TeraMapConvertArena)->Unit(benchmark::kMillisecond)->Iterations(2);
