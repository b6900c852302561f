// Scanning a whole text into a scan graph over a two-way automaton of 5,000 dictionary words,
// as the faces' TeraAuto::scan and scan_list do (transpositions, UNION; 0, 1 and their
// default 2 edits): texts of
// 2,500 to 20,000 words, a fifth of them misspelt and a fifth not in the index. Words per
// second for the bounded walks, and beside them the walks over the whole rest of the text
// (the path before the bound, up to 5,000 words: it grows with the square of the text, 20,000
// words take minutes). Up to 5,000 words each text's answer is checked against that path once,
// candidate for candidate, before it is timed; tests/kernel/tera/index holds the two paths equal
// on seeded texts of every option.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/list_reader.h"

namespace {

constexpr int kEntries = 5000;
// The longest text whose answer is checked against the walks over the whole rest.
constexpr int kCheckedUpTo = 5000;

// Lower-case ASCII words of the installed lists, distinct, in a seeded order.
const std::vector<std::string>& plain_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    for (const std::string& w : installed_words())
      if (w.size() >= 2 && w.size() <= 12 &&
          std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        out.push_back(w);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::shuffle(out.begin(), out.end(), std::mt19937(11));
    return out;
  }();
  return words;
}

const TeraAuto& index() {
  static const std::unique_ptr<TeraAuto> built = [] {
    std::vector<std::pair<std::string, uint32_t>> lines;
    const auto& words = plain_words();
    for (int i = 0; i < kEntries && i < static_cast<int>(words.size()); ++i)
      lines.emplace_back(words[static_cast<size_t>(i)], static_cast<uint32_t>(i + 1));
    tera_test::ListReader reader(std::move(lines));
    auto a = std::make_unique<TeraAuto>();
    // Fixed words and settings: an index that cannot be built has nothing to scan.
    if (a->make(&reader, nullptr, 70, TeraAuto::BIDIRECT, AceReporter::null(), nullptr,
                nullptr) <= 0)
      std::abort();
    return a;
  }();
  return *built;
}

// `words` words: three fifths entries, a fifth entries with one edit, a fifth other words.
const std::string& text(int words) {
  static std::map<int, std::string> texts;
  std::string& t = texts[words];
  if (!t.empty()) return t;
  const auto& all = plain_words();
  std::mt19937 rng(static_cast<unsigned>(words));
  for (int i = 0; i < words; ++i) {
    const unsigned kind = rng() % 5;
    std::string w = kind == 4 ? all[kEntries + rng() % (all.size() - kEntries)]
                              : all[rng() % kEntries];
    if (kind == 3) w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
    if (i) t += rng() % 9 ? " " : ", ";
    t += w;
  }
  return t;
}

int scan(TeraScanGraph* graph, int edits) {
  return index().scan(graph, TeraEval::UNION, TeraEval::TRANSPOSE, edits, 100, nullptr, nullptr);
}

TeraScanGraph* new_graph(const std::string& t) {
  return new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS,
                           t.c_str(), 50, 2500, 255, -1);
}

// Everything the graph answers, in its order.
std::string dump(const TeraScanGraph& graph, int64_t* cands) {
  std::string s;
  *cands = 0;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      s += std::to_string(i) + "-" + std::to_string(e->target);
      if (e->result)
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            s += " " + std::to_string(g.qual) + ":" + std::to_string(c.num);
            ++*cands;
          }
      s += "\n";
    }
  return s;
}

// The bounded answer equals the answer over the whole rest of the text; false when not.
bool same_answers(const std::string& t, int edits, int64_t* cands) {
  std::string answers[2];
  for (int full : {0, 1}) {
    AceTracer::set("AUTO_SCAN_FULL_REACH", full);
    std::unique_ptr<TeraScanGraph> g(new_graph(t));
    if (scan(g.get(), edits) < 0) return false;
    answers[full] = dump(*g, cands);
  }
  AceTracer::set("AUTO_SCAN_FULL_REACH", 0);
  return answers[0] == answers[1];
}

void BM_AutoScanText(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  const int edits = static_cast<int>(state.range(2));
  const std::string& t = text(words);
  static std::map<std::pair<int, int>, int64_t> checked;
  const std::pair<int, int> key{words, edits};
  if (words <= kCheckedUpTo && !checked.count(key)) {
    int64_t cands = 0;
    if (!same_answers(t, edits, &cands))
      return state.SkipWithError("answers differ from the full walk");
    checked[key] = cands;
  }
  AceTracer::set("AUTO_SCAN_FULL_REACH", full ? 1 : 0);
  for (auto _ : state) {
    std::unique_ptr<TeraScanGraph> g(new_graph(t));
    if (scan(g.get(), edits) < 0) return state.SkipWithError("scan");
    benchmark::DoNotOptimize(g->get_num_nodes());
  }
  AceTracer::set("AUTO_SCAN_FULL_REACH", 0);
  state.SetItemsProcessed(state.iterations() * words);
  if (checked.count(key)) state.counters["candidates"] = static_cast<double>(checked[key]);
}
BENCHMARK(BM_AutoScanText)
    ->ArgsProduct({{2500, 5000, 10000, 20000}, {0}, {0, 1, 2}})
    ->ArgsProduct({{2500, 5000}, {1}, {0, 1, 2}})
    ->ArgNames({"words", "full_reach", "edits"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
