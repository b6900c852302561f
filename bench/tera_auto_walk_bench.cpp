// Error-tolerant walks over the automaton of the installed dictionary (about 700k words), on
// seeded queries made by one or two random edits of its words: latency per query (p50, p99 in
// microseconds) and the states each walk expanded (mean).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_token.h"

namespace {

// Turns path numbers of the backward automaton into those of the forward one by array lookup. A
// number past the end of the array gives 0xffffffff, the same value the array holds in slots that
// no path filled.
class ArrayTurner : public TeraBidirectAuto::IDTurner {
 public:
  explicit ArrayTurner(std::vector<uint32_t> map) : map_(std::move(map)) {}
  uint32_t get_rev_id(uint32_t p) const override { return p < map_.size() ? map_[p] : 0xffffffffu; }

 private:
  std::vector<uint32_t> map_;
};

// The forward automaton of the words (bytes as tokens), the backward one of the reversed
// words with its reverse map, and the seeded queries.
struct Dictionary {
  TeraAutoData forward;
  TeraAutoData backward;
  TeraBidirectAuto pair;
  std::vector<std::string> one_edit, two_edits;

  static void make(TeraAutoData* data, const std::vector<std::string>& words) {
    AceBulk bulk(100000);
    TeraAutoData::Tree tree;
    for (const auto& w : words) tree.insert(w.c_str());
    // Fixed words: without the automaton there is no walk to measure.
    if (data->make(&tree, nullptr, {70, false, false, true, 0}, nullptr, nullptr) < 0) std::abort();
  }

  // Works on its own copy of the word. The position may equal the length, so an insertion can
  // append; a replacement drawn there becomes an insertion, so "cat" at position 3 grows to four
  // letters. A deletion drawn there, or on a word of two bytes or fewer, leaves the word alone,
  // and a replacement may draw the letter already present: `edits` is an upper bound on the
  // distance.
  static std::string edited(std::mt19937& rng, std::string w, int edits) {
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % (w.size() + 1);
      switch (rng() % 3) {
        case 0:
          if (at < w.size()) {
            w[at] = static_cast<char>(letter(rng));
            break;
          }
          [[fallthrough]];
        case 1:
          w.insert(at, 1, static_cast<char>(letter(rng)));
          break;
        default:
          if (w.size() > 2 && at < w.size()) w.erase(at, 1);
      }
    }
    return w;
  }

  Dictionary() {
    std::vector<std::string> words;
    // The cast matters: where plain char is signed, no byte would compare as 250 or more and
    // nothing would be filtered out.
    for (const auto& w : installed_words())
      if (std::none_of(w.begin(), w.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 250; }))
        words.push_back(w);
    make(&forward, words);
    std::vector<std::string> rev = words;
    for (auto& w : rev) std::reverse(w.begin(), w.end());
    make(&backward, rev);
    // One slot more than the paths, so that a path number equal to num_paths still fits.
    std::vector<uint32_t> map(static_cast<size_t>(backward.num_paths) + 1, 0xffffffffu);
    // Needs both automata built. Each backward string is reversed byte by byte into its forward
    // spelling, so the path of "tac" is mapped to the forward path index of "cat".
    backward.for_each([&](const unsigned char* tokens, int path) {
      std::string s(reinterpret_cast<const char*>(tokens));
      std::reverse(s.begin(), s.end());
      map[static_cast<size_t>(path)] = static_cast<uint32_t>(
          forward.get_token_path_index(reinterpret_cast<const unsigned char*>(s.c_str())));
      return 0;
    });
    // The pair is given the addresses of two members declared before it, which are therefore
    // destroyed after it.
    pair.init(&forward, &backward, std::make_unique<ArrayTurner>(std::move(map)), nullptr);
    // The fixed seed makes runs comparable. Short words are skipped without a new draw, so there
    // are at most 400 queries, and both lists hold edits of the same words in the same order.
    std::mt19937 rng(20261215);
    for (int i = 0; i < 400; ++i) {
      const std::string& w = words[rng() % words.size()];
      if (w.size() < 3) continue;
      one_edit.push_back(edited(rng, w, 1));
      two_edits.push_back(edited(rng, w, 2));
    }
  }
};

Dictionary& dictionary() {
  static Dictionary d;
  return d;
}

enum Walk { kOneEdit, kTwoEdit, kTwoEditTwoWay, kAnyEdit3, kTwoComplete };

// Runs one walk for the query; the states the walk (both passes of a two-way walk) expanded.
int64_t run(Walk walk, Dictionary& d, const std::string& q, TeraResult* r) {
  const auto* tokens = reinterpret_cast<const unsigned char*>(q.c_str());
  std::vector<const unsigned char*> pos(q.size() + 1), rev;
  const int n = TeraToken::token_pos(tokens, pos.data());
  pos.resize(static_cast<size_t>(n));
  // The same pointers in opposite order: the backward walk reads the query from its end without a
  // reversed copy.
  rev.assign(pos.rbegin(), pos.rend());
  const TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  TeraAutoRecallBasic& fw = *d.pair.forward;
  switch (walk) {
    case kOneEdit:
      fw.get_one_edit(r, pos.data(), n, 0, f);
      return TeraAutoRecallBasic::last_walk_nodes();
    case kTwoEdit:
      fw.get_two_edit(r, pos.data(), n, 0, f);
      return TeraAutoRecallBasic::last_walk_nodes();
    case kTwoEditTwoWay: {
      // The two passes divide the query's tokens: for n = 7, h is 3, so the backward pass is given
      // 4 and the forward pass 3.
      const int h = n / 2;
      d.pair.back->get_two_edit(r, rev.data(), n, 0, f, 0, 0, n - h);
      // Read before the forward pass, since the count covers just the latest walk.
      int64_t nodes = TeraAutoRecallBasic::last_walk_nodes();
      // Backward candidates must be turned before the forward pass adds its own to the same
      // result.
      d.pair.turn_back_cands(r);
      fw.get_two_edit(r, pos.data(), n, TeraAutoRecallBasic::SECOND_PASS, f, 0, 0, h);
      return nodes + TeraAutoRecallBasic::last_walk_nodes();
    }
    case kAnyEdit3:
      fw.get_any_edit(r, pos.data(), n, 0, 3, f);
      return TeraAutoRecallBasic::last_walk_nodes();
    case kTwoComplete:
      fw.get_two_complete(r, pos.data(), n, 0, 2, f);
      return TeraAutoRecallBasic::last_walk_nodes();
  }
  return 0;
}

void BM_AutoWalk(benchmark::State& state) {
  Dictionary& d = dictionary();
  const Walk walk = static_cast<Walk>(state.range(0));
  const auto& queries = state.range(1) == 1 ? d.one_edit : d.two_edits;
  std::vector<double> micros;
  int64_t nodes = 0, found = 0, runs = 0;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& q = queries[i++ % queries.size()];
    TeraResult r(q.c_str(), 0, 1 << 20, 255, nullptr);
    // The clock covers the walk and the token positions built in run(), but neither the result's
    // construction nor the counting of candidates.
    const auto t0 = std::chrono::steady_clock::now();
    nodes += run(walk, d, q, &r);
    const auto t1 = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    found += r.get_num_cands();
    ++runs;
  }
  std::sort(micros.begin(), micros.end());
  // Needs the sorted times. The rank is rounded down: with 400 samples, p99 reads index 395 (0.99
  // * 399 = 395.01).
  auto pct = [&](double p) {
    return micros.empty() ? 0.0 : micros[static_cast<size_t>(p * (micros.size() - 1))];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["states"] = runs ? static_cast<double>(nodes) / static_cast<double>(runs) : 0.0;
  state.counters["cands"] = runs ? static_cast<double>(found) / static_cast<double>(runs) : 0.0;
  state.counters["paths"] = d.forward.num_paths;
  state.SetItemsProcessed(runs);
}

// walk, query edits
BENCHMARK(BM_AutoWalk)
    ->ArgNames({"walk", "edits"})
    ->Args({kOneEdit, 1})
    ->Args({kTwoEdit, 1})
    ->Args({kTwoEdit, 2})
    ->Args({kTwoEditTwoWay, 1})
    ->Args({kTwoEditTwoWay, 2})
    ->Args({kAnyEdit3, 1})
    ->Args({kAnyEdit3, 2})
    ->Args({kTwoComplete, 1})
    ->Args({kTwoComplete, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
