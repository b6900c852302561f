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
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/dime/strategy/dime_support_strategy.h"
#include "kernel/dime/text/dime_edit_method.h"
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

// The fixtures' options and word list are fixed: a method that cannot be built leaves
// nothing to measure.
DimeEditMethod* edit(const char* options) {
  auto* m = new DimeEditMethod();
  if (m->configure_build_options(options, &folding_map()) < 0) std::abort();
  return m;
}

DastBaseMethod& built(DastBaseMethod* m) {
  if (m->make(word_list().c_str(), kKeep, AceReporter::null()) < 0) std::abort();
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
    TeraScanGraphHandle g = m.lookup(queries[i].text.c_str(), DastOptions::APPROX, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}

void BM_PruneApprox(benchmark::State& state) {
  approx(state, prune());
}
BENCHMARK(BM_PruneApprox)->Unit(benchmark::kMillisecond);

void BM_PruneBareFilter(benchmark::State& state) {
  approx(state, bare_filter());
}
BENCHMARK(BM_PruneBareFilter)->Unit(benchmark::kMillisecond);

void BM_SupportApprox(benchmark::State& state) {
  approx(state, support());
}
BENCHMARK(BM_SupportApprox)->Unit(benchmark::kMillisecond);

void BM_SupportPrimaryAlone(benchmark::State& state) {
  approx(state, primary());
}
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
    if (index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, nullptr) < 0)
      state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_SupportTransformationRecall)->Unit(benchmark::kMillisecond);

}  // namespace

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// SWITCH over four EDIT sub-methods holding the word lists routed by word length (below 6,
// 6..7, 8..9, 10 and more), beside the four bare sub-methods built from the same routed lists;
// and with a pattern index, which for a query on one list asks only that list's sub-method.
class LengthClass : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override { return arena->attach(text); }
  int eval(const char* text) const override { return static_cast<int>(std::strlen(text)); }
  int magic() const override { return 0; }
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return nullptr; }
  TeraTransform* copy() const override { return new LengthClass(); }
  int needs_map() const override { return 0; }
  int is_parallelizable() const override { return 1; }
};

constexpr int kLengthThresholds[] = {0, 6, 8, 10};

DimeSwitchStrategy* length_switch(const TeraMap* patterns) {
  DastBaseMethod* subs[] = {edit(""), edit(""), edit(""), edit("")};
  auto* s = new DimeSwitchStrategy(4, subs, kLengthThresholds, nullptr, nullptr, new LengthClass(),
                                   0, patterns, nullptr);
  built(s);
  return s;
}

DimeSwitchStrategy& switch_plain() {
  static const std::unique_ptr<DimeSwitchStrategy> m(length_switch(nullptr));
  return *m;
}

DimeSwitchStrategy& switch_patterns() {
  static const std::unique_ptr<DimeSwitchStrategy> m([] {
    DimeSwitchStrategy* s = length_switch(&folding_map());
    if (s->configure_recall_options("-pattern_min_value 255") < 0) std::abort();  // fixed options
    return s;
  }());
  return *m;
}

void switch_approx(benchmark::State& state, DimeSwitchStrategy& s, int threads) {
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
  const auto& queries = misspellings();
  timed(state, queries.size(), [&](size_t i) {
    std::unique_ptr<TeraResult> r(s.scan(queries[i].text.c_str(), DastOptions::APPROX, nullptr));
    benchmark::DoNotOptimize(r.get());
  });
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
}

void BM_SwitchApprox1Thread(benchmark::State& state) {
  switch_approx(state, switch_plain(), 1);
}
BENCHMARK(BM_SwitchApprox1Thread)->Unit(benchmark::kMillisecond);

void BM_SwitchApprox4Threads(benchmark::State& state) {
  switch_approx(state, switch_plain(), 4);
}
BENCHMARK(BM_SwitchApprox4Threads)->Unit(benchmark::kMillisecond);

// The four sub-methods' own lookups, one after the other.
void BM_SwitchSumOfBareLookups(benchmark::State& state) {
  DimeSwitchStrategy& s = switch_plain();
  const auto& queries = misspellings();
  timed(state, queries.size(), [&](size_t i) {
    for (int k = 0; k < s.num_sub_methods(); ++k) {
      TeraScanGraphHandle g =
          s.sub_method(k)->lookup(queries[i].text.c_str(), DastOptions::APPROX, nullptr);
      benchmark::DoNotOptimize(g.get());
    }
  });
}
BENCHMARK(BM_SwitchSumOfBareLookups)->Unit(benchmark::kMillisecond);

// 1,000 listed words as queries (every n-th): the exact pattern selects the one sub-method
// holding each.
const std::vector<std::string>& exact_words() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> w;
    const auto& all = installed_words();
    const size_t step = std::max<size_t>(1, all.size() / 1000);
    for (size_t i = 0; i < all.size() && w.size() < 1000; i += step) w.push_back(all[i]);
    return w;
  }();
  return out;
}

void BM_SwitchPatternSelected(benchmark::State& state) {
  DimeSwitchStrategy& s = switch_patterns();
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 1);
  const auto& queries = exact_words();
  timed(state, queries.size(), [&](size_t i) {
    std::unique_ptr<TeraResult> r(s.scan(queries[i].c_str(), DastOptions::APPROX, nullptr));
    benchmark::DoNotOptimize(r.get());
  });
  AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
}
BENCHMARK(BM_SwitchPatternSelected)->Unit(benchmark::kMillisecond);

// The selected sub-method's lookup alone.
void BM_SwitchSelectedBareLookup(benchmark::State& state) {
  DimeSwitchStrategy& s = switch_patterns();
  const auto& queries = exact_words();
  timed(state, queries.size(), [&](size_t i) {
    const int len = static_cast<int>(queries[i].size());
    const int k = len >= 10 ? 3 : len >= 8 ? 2 : len >= 6 ? 1 : 0;
    TeraScanGraphHandle g =
        s.sub_method(k)->lookup(queries[i].c_str(), DastOptions::APPROX, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_SwitchSelectedBareLookup)->Unit(benchmark::kMillisecond);

}  // namespace

#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"

namespace {

// VOTE of an EDIT, an EDIT over the SOUNDEX form of the words and an evaluation-only EDIT,
// beside the two indexed sub-methods' own lookups (the second on the transformed query) in the
// same run: the difference is the combination per record and the re-scoring. FS_DETECT of
// three-word queries beside the same two sub-methods' detections (the second on the
// transformed words).
DimeVoteStrategy& vote() {
  static const std::unique_ptr<DimeVoteStrategy> m([] {
    DastBaseMethod* subs[] = {edit(""), edit(""), edit("-secondary")};
    TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX"), nullptr};
    auto* v = new DimeVoteStrategy(3, subs, transforms);
    built(v);
    return v;
  }());
  return *m;
}

void BM_VoteApprox(benchmark::State& state) {
  approx(state, vote());
}
BENCHMARK(BM_VoteApprox)->Unit(benchmark::kMillisecond);

void BM_VoteSumOfIndexedLookups(benchmark::State& state) {
  DimeVoteStrategy& v = vote();
  const auto& queries = misspellings();
  timed(state, queries.size(), [&](size_t i) {
    for (int k = 0; k < 2; ++k) {
      AceAttach arena;
      const char* q = dime_transformed(v.transform(k), queries[i].text.c_str(), &arena);
      TeraScanGraphHandle g = v.sub_method(k)->lookup(q, DastOptions::APPROX, nullptr);
      benchmark::DoNotOptimize(g.get());
    }
  });
}
BENCHMARK(BM_VoteSumOfIndexedLookups)->Unit(benchmark::kMillisecond);

// 1,000 queries of three misspelt words each.
const std::vector<std::string>& three_words() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> q;
    const auto& m = misspellings();
    for (size_t i = 0; i < m.size(); ++i)
      q.push_back(m[i].text + " " + m[(i + 1) % m.size()].text + " " + m[(i + 2) % m.size()].text);
    return q;
  }();
  return out;
}

void BM_VoteDetectThreeWords(benchmark::State& state) {
  DimeVoteStrategy& v = vote();
  const auto& queries = three_words();
  timed(state, queries.size(), [&](size_t i) {
    TeraScanGraphHandle g = v.lookup(queries[i].c_str(), DastOptions::FS_DETECT, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_VoteDetectThreeWords)->Unit(benchmark::kMillisecond);

void BM_VoteSumOfBareDetects(benchmark::State& state) {
  DimeVoteStrategy& v = vote();
  const auto& queries = three_words();
  timed(state, queries.size(), [&](size_t i) {
    for (int k = 0; k < 2; ++k) {
      // The transformed query as the strategy asks it: every word transformed on its own.
      std::string asked;
      AceAttach arena;
      const char* text = queries[i].c_str();
      for (const char* at = text; *at;) {
        const char* end = std::strchr(at, ' ');
        const std::string word = end ? std::string(at, end) : std::string(at);
        if (!asked.empty()) asked += ' ';
        asked += dime_transformed(v.transform(k), word.c_str(), &arena);
        at = end ? end + 1 : at + word.size();
      }
      TeraScanGraphHandle g =
          v.sub_method(k)->lookup(asked.c_str(), DastOptions::FS_DETECT, nullptr);
      benchmark::DoNotOptimize(g.get());
    }
  });
}
BENCHMARK(BM_VoteSumOfBareDetects)->Unit(benchmark::kMillisecond);

}  // namespace
