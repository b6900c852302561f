// Scanning a whole text into a scan graph over a two-way automaton of 5,000 dictionary words,
// as the faces' TeraAuto::scan and scan_list do (transpositions, UNION; 0, 1 and their
// default 2 edits): texts of 2,500 to 20,000 words, a fifth of them misspelt and a fifth not in
// the index. Words per second for the shared walks (path 0), beside them the shared walks that
// run on past their last chance of a candidate and keep every state of their last distance
// (path 3, the path before they stopped there and looked a position ahead),
// each walk on its own (path 1, the walks before they shared their states) and, up to 5,000
// words, the walks over the whole rest of the text (path 2, the path before the walks were
// bounded: it grows with the square of the text, 20,000 words take minutes). Each text's answer is
// checked against the other paths, against the duplicate pass over every edge of the graph,
// against the last distance's rows cut after each step and against the exact scan's texts made
// from the entries' ranks and against the backward walks that take one edit in their
// near-exact part (the path before those matched exactly there), candidate for candidate,
// before it is timed;
// tests/kernel/tera/index holds the paths equal on
// seeded texts of every option.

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
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"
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
    if (a->make(&reader, nullptr, 70, TeraAuto::BIDIRECT, AceReporter::null(), nullptr, nullptr) <=
        0)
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
    std::string w =
        kind == 4 ? all[kEntries + rng() % (all.size() - kEntries)] : all[rng() % kEntries];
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
  return new TeraScanGraph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, t.c_str(),
                           50, 2500, 255, -1);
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

// How a scan walks: walks that share the states of their common text (the default), each walk
// on its own (bounded by its reach; the path before the walks were shared), or each walk over
// the whole rest of the text (the path before the walks were bounded).
enum Path { kShared = 0, kSeparate = 1, kFullReach = 2, kWhole = 3 };

void set_path(int path) {
  AceTracer::set("AUTO_SCAN_SEPARATE_WALKS", path == kSeparate ? 1 : 0);
  AceTracer::set("AUTO_SCAN_FULL_REACH", path == kFullReach ? 1 : 0);
  AceTracer::set("AUTO_SCAN_WHOLE_WALKS", path == kWhole ? 1 : 0);
  AceTracer::set("AUTO_SCAN_FULL_LAST_ROWS", path == kWhole ? 1 : 0);
}

// The shared answer equals the separate walks' answer, the answer of the duplicate pass over
// every edge, that of the last distance's rows made whole and cut after each step (and up to
// kCheckedUpTo words the answer over the whole rest of the text); false when not.
bool same_answers(const std::string& t, int words, int edits, int64_t* cands) {
  std::string answers[4];
  std::vector<int> paths{kShared, kSeparate, kWhole};
  if (words <= kCheckedUpTo) paths.push_back(kFullReach);
  for (int path : paths) {
    set_path(path);
    std::unique_ptr<TeraScanGraph> g(new_graph(t));
    if (scan(g.get(), edits) < 0) return false;
    answers[path] = dump(*g, cands);
  }
  set_path(kShared);
  for (int path : paths)
    if (answers[path] != answers[kShared]) return false;
  // The duplicate pass over every edge, the last distance's rows cut after each step, the
  // exact scan's texts from the entries' ranks and the backward walks with one edit in their
  // near-exact part.
  for (const char* reference : {"AUTO_SCAN_WHOLE_DEDUP", "AUTO_SCAN_CUT_LAST_ROWS",
                                "AUTO_SCAN_EXACT_BY_RANK", "AUTO_SCAN_NEAR_EXACT_BACK"}) {
    AceTracer::set(reference, 1);
    std::unique_ptr<TeraScanGraph> other(new_graph(t));
    const int rc = scan(other.get(), edits);
    AceTracer::set(reference, 0);
    int64_t other_cands = 0;
    if (rc < 0 || dump(*other, &other_cands) != answers[kShared]) return false;
  }
  return true;
}

void BM_AutoScanText(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  const int path = static_cast<int>(state.range(1));
  const int edits = static_cast<int>(state.range(2));
  // The size classes every face and the C++ classes switch on at load.
  ace_alloc_init(kAceHostAllocClasses);
  const std::string& t = text(words);
  static std::map<std::pair<int, int>, int64_t> checked;
  const std::pair<int, int> key{words, edits};
  if (!checked.count(key)) {
    int64_t cands = 0;
    if (!same_answers(t, words, edits, &cands))
      return state.SkipWithError("answers differ between the scan's paths");
    checked[key] = cands;
  }
  set_path(path);
  for (auto _ : state) {
    std::unique_ptr<TeraScanGraph> g(new_graph(t));
    if (scan(g.get(), edits) < 0) return state.SkipWithError("scan");
    benchmark::DoNotOptimize(g->get_num_nodes());
  }
  set_path(kShared);
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["candidates"] = static_cast<double>(checked[key]);
}
BENCHMARK(BM_AutoScanText)
    ->ArgsProduct({{2500, 5000, 10000, 20000}, {kShared, kWhole, kSeparate}, {0, 1, 2}})
    ->ArgsProduct({{2500, 5000}, {kFullReach}, {0, 1, 2}})
    ->ArgNames({"words", "path", "edits"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
