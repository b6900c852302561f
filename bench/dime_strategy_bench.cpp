// The PRUNE and SUPPORT strategies over the installed word lists (about 700k words), each
// beside what it wraps, in the same run: PRUNE with a phonetic EDIT filter and an EDIT
// evaluation beside the bare filter's lookup, and SUPPORT over EDIT with one phonetic
// transformation beside the primary method's lookup alone. APPROX lookups of 1,000 seeded
// misspellings at one edit (median and 99th percentile per query). The difference is what the
// re-evaluation (PRUNE) and the transformation index with the combination (SUPPORT) cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/dime_edit_method.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

constexpr int kKeep = DastDetectorInterface::kKeepStrings;
constexpr const char* kPhoneticFilter = "-phonetics SOUNDEX";

// The word list as a file, as a base build writes it: strategies build their held methods from
// the field's file.
const std::string& word_list() {
  static const std::string path = [] {
    char dir[] = "/tmp/pl-strategy-bench-XXXXXX";
    std::string made = mkdtemp(dir) ? std::string(dir) + "/WORDS.tera" : "WORDS.tera";
    std::FILE* f = std::fopen(made.c_str(), "w");
    uint32_t id = 1;
    for (const std::string& w : installed_words()) std::fprintf(f, "%08x\t%s\n", id++, w.c_str());
    std::fclose(f);
    return made;
  }();
  return path;
}

DimeEditMethod* edit(const char* options) {
  auto* m = new DimeEditMethod();
  m->configure_build_options(options, &folding_map());
  return m;
}

DastBaseMethod& built(DastBaseMethod* m) {
  m->make(word_list().c_str(), kKeep, AceReporter::null());
  return *m;
}

DastBaseMethod& bare_filter() {
  static const std::unique_ptr<DastBaseMethod> m(&built(edit(kPhoneticFilter)));
  return *m;
}

DastBaseMethod& prune() {
  static const std::unique_ptr<DastBaseMethod> m(
      &built(new DimePruneStrategy(edit(kPhoneticFilter), edit(""), 0, nullptr)));
  return *m;
}

DastBaseMethod& primary() {
  static const std::unique_ptr<DastBaseMethod> m(&built(edit("")));
  return *m;
}

DastBaseMethod& support() {
  static const std::unique_ptr<DastBaseMethod> m([] {
    const char* t[] = {"SOUNDEX"};
    return &built(new DimeSupportStrategy(edit(""), 1, t));
  }());
  return *m;
}

const std::vector<Misspelling>& misspellings() {
  static const std::vector<Misspelling> out = misspellings_of(
      installed_words(), 1000, 1, true, TeraEval::TRANSPOSE, [](int quality) { return quality; });
  return out;
}

void approx(benchmark::State& state, DastBaseMethod& m) {
  const auto& queries = misspellings();
  timed(state, queries.size(), [&](size_t i) {
    std::unique_ptr<TeraScanGraph> g(m.lookup(queries[i].text.c_str(), DastOptions::APPROX,
                                              nullptr));
    benchmark::DoNotOptimize(g.get());
  });
}

void BM_PruneApprox(benchmark::State& state) { approx(state, prune()); }
BENCHMARK(BM_PruneApprox)->Unit(benchmark::kMillisecond);

void BM_PruneBareFilter(benchmark::State& state) { approx(state, bare_filter()); }
BENCHMARK(BM_PruneBareFilter)->Unit(benchmark::kMillisecond);

void BM_SupportApprox(benchmark::State& state) { approx(state, support()); }
BENCHMARK(BM_SupportApprox)->Unit(benchmark::kMillisecond);

void BM_SupportPrimaryAlone(benchmark::State& state) { approx(state, primary()); }
BENCHMARK(BM_SupportPrimaryAlone)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The part of a SUPPORT lookup spent in its transformation index alone: the recall of the
// transformed query, without the combination.
void BM_SupportTransformationRecall(benchmark::State& state) {
  auto& s = static_cast<DimeSupportStrategy&>(support());
  const TeraEdit& index = *s.trans_index(0);
  const auto& queries = misspellings();
  timed(state, queries.size(), [&](size_t i) {
    AceAttach arena;
    const char* t = s.transform(0)->code(queries[i].text.c_str(), &arena);
    TeraResult result(t, 190, 2500, 255, nullptr);
    index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, nullptr);
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_SupportTransformationRecall)->Unit(benchmark::kMillisecond);

}  // namespace
