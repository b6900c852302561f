// Strings per second that fill_tree gathers into a build's tree: the installed word lists
// (about 700k words) as word-list lines read through the standard reader, into the byte-ordered
// tree and into the tree ordered by a character map. The first step of every index build.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/installed_words.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

namespace {

std::string word_list_text() {
  std::string text;
  char head[16];
  uint32_t id = 1;
  for (const auto& w : installed_words()) {
    std::snprintf(head, sizeof head, "%08x\t", id++);
    text += head;
    text += w;
    text += '\n';
  }
  return text;
}

template <class MakeTree>
void run_fill(benchmark::State& state, MakeTree make_tree) {
  std::string text = word_list_text();
  AceInput input(text.data(), 0);
  TeraStandardReader reader(&input, 16);
  for (auto _ : state) {
    state.PauseTiming();
    if (input.rewind() < 0) return state.SkipWithError("rewind");
    auto tree = make_tree();
    AceBulk pool(1 << 20);
    int longest = 0;
    state.ResumeTiming();
    int rc = reader.fill_tree(tree.get(), &pool, &longest, false, false, AceReporter::null());
    benchmark::DoNotOptimize(rc);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(installed_words().size()));
}

void BM_FillTreeBytes(benchmark::State& state) {
  run_fill(state, [] { return std::make_unique<AceBigTree<AceBulk::List*>>(); });
}

void BM_FillTreeMapped(benchmark::State& state) {
  run_fill(state, [] {
    return std::make_unique<TeraBigTree<AceBulk::List*>>(TeraMap::get_nospace_map(), 1);
  });
}

}  // namespace

BENCHMARK(BM_FillTreeBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillTreeMapped)->Unit(benchmark::kMillisecond);
