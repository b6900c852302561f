// Phonetic coding and stemming: words per second over the installed Debian word lists
// (wamerican-huge, wngerman: about 700k words together). A phonetic sub-index build codes
// every entry, so each code should stay well above a million words per second per core.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

void code_all(benchmark::State& state, const char* name) {
  std::unique_ptr<TeraTransform> t = TeraTransform::factory_owned(name, "utf-8");
  const std::vector<std::string>& words = installed_words();
  AceAttach arena;
  t->code("warm", &arena);
  for (auto _ : state) {
    for (const std::string& w : words) benchmark::DoNotOptimize(t->code(w.c_str(), &arena));
    arena.release();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}

BENCHMARK_CAPTURE(code_all, quorphone, "QUORPHONE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(code_all, soundex, "SOUNDEX")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(code_all, metaphone, "METAPHONE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(code_all, koelner, "KOELNER")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(code_all, shape, "SHAPE")->Unit(benchmark::kMillisecond);
// One stemmer per call.
BENCHMARK_CAPTURE(code_all, stem_en, "STEM_EN")->Unit(benchmark::kMillisecond);

}  // namespace
