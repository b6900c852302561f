// Free-form searches on a session over a seeded 1M-record base of names, streets and cities with
// a words detector (bench/freeform_base.h). Free texts of 3 to 6 words (a record's three values
// and up to three words of other records, each misspelt once, shuffled), median and p99 per
// search at 1 and 4 collection and re-evaluation parts; 150-word texts with region detection;
// and in the same run the baselines: the fixed-form search of the same records with the words
// put into their fields by hand, and the detection alone (`detector_detect` and `field_detect`).
// Items are searches.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/freeform_base.h"
#include "bench/per_call_timing.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr size_t kRecords = 1000000;
constexpr int kQueries = 100;

struct Data {
  freeform_base::Data base;
  // Per number of words 3..6: the texts, and the record's three misspelt words.
  std::vector<std::string> texts[7];
  std::vector<std::vector<std::string>> words[7];
  std::vector<std::string> long_texts;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    out.base = freeform_base::build(kRecords, "pl_dare_freeform_bench");
    if (!out.base.base) return out;
    std::mt19937 rng(91);
    for (int n = 3; n <= 6; ++n)
      for (int q = 0; q < kQueries; ++q) {
        const size_t r = 1 + rng() % kRecords;
        std::vector<std::string> mine;
        for (int k = 0; k < 3; ++k)
          mine.push_back(freeform_base::misspelt(out.base.values[k][r], rng));
        std::vector<std::string> all = mine;
        for (int extra = 3; extra < n; ++extra)
          all.push_back(
              freeform_base::misspelt(out.base.values[rng() % 3][1 + rng() % kRecords], rng));
        std::shuffle(all.begin(), all.end(), rng);
        std::string t;
        for (const std::string& w : all) t += (t.empty() ? "" : " ") + w;
        out.texts[n].push_back(t);
        out.words[n].push_back(mine);
      }
    for (int q = 0; q < 20; ++q) {
      std::string t;
      for (int w = 0; w < 150; ++w)
        t += (t.empty() ? "" : " ") +
             freeform_base::misspelt(out.base.values[rng() % 3][1 + rng() % kRecords], rng);
      out.long_texts.push_back(t);
    }
    return out;
  }();
  return d;
}

std::unique_ptr<DastSession> session(const Data& d, const std::string& flex_lines = "") {
  DastSession tmpl(d.base.base, false);
  if (tmpl.config_session(freeform_base::template_text(flex_lines).c_str(), AceReporter::null()) <
      0)
    return nullptr;
  return std::unique_ptr<DastSession>(tmpl.clone(false, AceReporter::null()));
}

const DareFlexConfig* free_config(DastSession* s) {
  return &s->get_config().get_combination("free")->flexConfig;
}

// Free texts of `range(0)` words at `range(1)` collection and re-evaluation parts.
void BM_FreeFormSearch(benchmark::State& state) {
  const Data& d = data();
  if (!d.base.base) return state.SkipWithError("build failed");
  auto s = session(d);
  if (!s) return state.SkipWithError("template refused");
  const int parts = static_cast<int>(state.range(1));
  DastParallelResource::set_flexform_collect_parts(parts);
  DastParallelResource::set_flexform_eval_parts(parts);
  const auto& texts = d.texts[state.range(0)];
  DareSessionField* input = s->get_config().get_session_field("INPUT");
  const DareFlexConfig* config = free_config(s.get());
  size_t found = 0;
  timed(state, texts.size(), [&](size_t i) {
    s->sync_field(input, texts[i].c_str(), DastOptions::FS_DETECT, true);
    std::unique_ptr<TeraResult> r(s->flexform(config, nullptr, true, AceReporter::null()));
    if (r && r->get_num_cands() > 0) ++found;
  });
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  DastParallelResource::set_flexform_collect_parts(1);
  DastParallelResource::set_flexform_eval_parts(1);
}
BENCHMARK(BM_FreeFormSearch)
    ->ArgsProduct({{3, 4, 5, 6}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 150-word texts evaluated region by region.
void BM_FreeFormRegions(benchmark::State& state) {
  const Data& d = data();
  if (!d.base.base) return state.SkipWithError("build failed");
  auto s = session(d, "\t\t\tREGION_DETECT\t1\n");
  if (!s) return state.SkipWithError("template refused");
  DareSessionField* input = s->get_config().get_session_field("INPUT");
  const DareFlexConfig* config = free_config(s.get());
  timed(state, d.long_texts.size(), [&](size_t i) {
    s->sync_field(input, d.long_texts[i].c_str(), DastOptions::FS_DETECT, true);
    std::unique_ptr<TeraResult> r(s->flexform(config, nullptr, true, AceReporter::null()));
    benchmark::DoNotOptimize(r.get());
  });
}
BENCHMARK(BM_FreeFormRegions)->Unit(benchmark::kMillisecond)->Iterations(1);

// The baseline: the same records searched in fixed form, the three words in their fields.
void BM_FixedFormSameRecords(benchmark::State& state) {
  const Data& d = data();
  if (!d.base.base) return state.SkipWithError("build failed");
  auto s = session(d);
  if (!s) return state.SkipWithError("template refused");
  const auto& words = d.words[3];
  const char* const names[] = {"NAME", "STREET", "CITY"};
  DareSessionField* fields[3];
  for (int k = 0; k < 3; ++k) fields[k] = s->get_config().get_session_field(names[k]);
  timed(state, words.size(), [&](size_t i) {
    for (int k = 0; k < 3; ++k)
      s->sync_field(fields[k], words[i][static_cast<size_t>(k)].c_str(), DastOptions::APPROX,
                    false);
    std::unique_ptr<TeraResult> r(s->top_level_evaluation(nullptr, AceReporter::null()));
    benchmark::DoNotOptimize(r.get());
  });
}
BENCHMARK(BM_FixedFormSameRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

// The detection the free-form search starts with, alone.
void BM_DetectionAlone(benchmark::State& state) {
  const Data& d = data();
  if (!d.base.base) return state.SkipWithError("build failed");
  const auto& texts = d.texts[3];
  timed(state, texts.size(), [&](size_t i) {
    TeraScanGraph* g = d.base.base->detector_detect(texts[i].c_str(), 0x7, DastOptions::FS_DETECT,
                                                    nullptr, AceReporter::null());
    TeraScanGraph* own =
        d.base.base->field_detect(0, texts[i].c_str(), DastOptions::FS_DETECT, AceReporter::null());
    benchmark::DoNotOptimize(g);
    if (g) TeraScanGraph::release(g);
    if (own) TeraScanGraph::release(own);
  });
}
BENCHMARK(BM_DetectionAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
