// Transforms on the build path: words per second of TRIM_ALL, NORM_PINYIN and ANY_TO_LATIN
// (Latin input, the copy path) over the system word lists, and the time to compile a UTF-8
// character map with every option flag set.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Times text transforms over the installed word lists, and the building of a character map. The
// three transform benchmarks differ only in the name they hand to run_transform, which makes the
// transform once and then codes the entire list in each iteration. The map benchmark needs no
// words and starts from an empty configuration each time.
void run_transform(benchmark::State& state, const char* name) {
  const auto& list = installed_words();
  if (list.empty()) {
    // Without words there is nothing to measure, so the benchmark is reported as skipped before a
    // transform is made.
    state.SkipWithError("no word lists in /usr/share/dict");
    return;
  }
  std::unique_ptr<TeraTransform> t = TeraTransform::factory_owned(name, "utf-8");
  for (auto _ : state) {
    AceAttach arena;
    size_t n = 0;
    for (const std::string& w : list) {
      benchmark::DoNotOptimize(t->code(w.c_str(), &arena));
      // Bounds the memory of a pass: with 10000 words the arena is emptied after 4096 and 8192,
      // and the last 1808 stay until it goes out of scope.
      if (++n % 4096 == 0) arena.release();
    }
  }
  // An iteration is a full pass, so the time shown is per list while the rate is per word.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
  state.counters["words"] = static_cast<double>(list.size());
}

void BM_TransformTrimAll(benchmark::State& state) {
  run_transform(state, "TRIM_ALL");
}
void BM_TransformNormPinyin(benchmark::State& state) {
  run_transform(state, "NORM_PINYIN");
}
void BM_TransformAnyToLatinCopy(benchmark::State& state) {
  run_transform(state, "ANY_TO_LATIN");
}

void BM_CompileUtf8MapAllFlags(benchmark::State& state) {
  for (auto _ : state) {
    // Made inside the loop, so setting tokens and flags is timed along with compile.
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z0-9 ");
    if (config.set_complex_flags(
            "-map_upper -map_spaces -map_whitespaces -alpha_to_digits -expand_compatibility "
            "-map_accents -expand_accents -any_to_latin -expand_umlauts",
            nullptr) < 0)
      return state.SkipWithError("flags");
    // Takes ownership of the compiled map, which is thus freed in every iteration, within the
    // measured time.
    std::unique_ptr<TeraMap> map(config.compile());
    benchmark::DoNotOptimize(map->num_tokens);
  }
}

}  // namespace

BENCHMARK(BM_TransformTrimAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformNormPinyin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformAnyToLatinCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileUtf8MapAllFlags)->Unit(benchmark::kMillisecond);
