// Table transliteration (TRANSLIT, MANDARIN) and the pinyin transform over a mixed text of
// Chinese characters, kana, Hangul and Latin; bytes per second of input.

#include <benchmark/benchmark.h>

#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_pinyin_transform.h"
#include "kernel/tera/text/tera_table_transform.h"

namespace {

const std::string& mixed_text() {
  static const std::string text = [] {
    const char* piece =
        "中华人民共和国 北京市 東京都 とうきょう きゃく 서울특별시 Zhang 3 行重字文";
    std::string s;
    while (s.size() < 64 * 1024) s += piece;
    return s;
  }();
  return text;
}

template <class Make>
void run(benchmark::State& state, Make make) {
  const auto transform = make();
  const std::string& text = mixed_text();
  for (auto _ : state) {
    AceAttach arena;
    benchmark::DoNotOptimize(transform.code(text.c_str(), &arena));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void translit(benchmark::State& state) {
  run(state, [] { return TranslitTransform(TranslitTransform::TRANSLIT); });
}
void mandarin(benchmark::State& state) {
  run(state, [] { return TranslitTransform(TranslitTransform::MANDARIN); });
}
void pinyin(benchmark::State& state) {
  run(state, [] { return PinyinTransform(); });
}

BENCHMARK(translit);
BENCHMARK(mandarin);
BENCHMARK(pinyin);

}  // namespace
