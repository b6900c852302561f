// Multi-word evaluation on a 1M-record index: three-word queries whose words each hit 0.1 %,
// 1 % or 5 % of the records, swept and scored through the record lists, beside rescoring every
// record of the index with MultiQuery::compare.
//
//   build/rel/bench/tera_multi_eval_bench --benchmark_min_time=1s

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/count_alloc.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr uint32_t kRecords = 1000000;
const double kShares[] = {0.001, 0.01, 0.05};

// Both list arrays are indexed by share and then by probe, and position i must belong to
// probes[s][i], since the benchmark pairs them by index. The pointers in lists refer to storage of
// the index, which therefore has to live as long as they are used.
struct Fixture {
  std::unique_ptr<TeraMulti> index;
  // Per share: the three probe words and their record lists in the index.
  std::vector<std::string> probes[3];
  std::vector<std::pair<const uint32_t*, int>> lists[3];
  // The same lists with every range expanded, so that each record costs two events.
  std::vector<std::vector<uint32_t>> explicit_lists[3];

  Fixture() {
    std::vector<std::string> pool;
    for (const std::string& w : installed_words()) {
      // Only words of 3 to 10 lower-case letters enter the pool.
      if (w.size() < 3 || w.size() > 10) continue;
      bool plain = true;
      for (char c : w) plain &= std::islower(static_cast<unsigned char>(c)) != 0;
      if (plain) pool.push_back(w);
    }
    std::mt19937 rng(121);
    std::shuffle(pool.begin(), pool.end(), rng);
    // Cutting after the shuffle leaves a random sample of the words rather than the head of the
    // list.
    pool.resize(std::min<size_t>(pool.size(), 60000));
    std::vector<std::string> records(kRecords);
    for (auto& r : records) {
      // Gives two to five words; the same word may be drawn twice.
      const int n = 2 + rng() % 4;
      for (int i = 0; i < n; ++i) r += (i ? " " : "") + pool[rng() % pool.size()];
    }
    for (int s = 0; s < 3; ++s)
      for (int p = 0; p < 3; ++p) {
        // Share 1 and probe 2 give "qxbcprobe". The two letters keep the nine probes distinct, so
        // each has a record list of its own.
        std::string probe = "qx" + std::string(1, static_cast<char>('a' + s)) +
                            std::string(1, static_cast<char>('a' + p)) + "probe";
        probes[s].push_back(probe);
        const uint32_t hits = static_cast<uint32_t>(kRecords * kShares[s]);
        // Records are drawn with replacement, so one may receive the same probe twice and the list
        // comes out a little shorter than hits: 50,000 draws reach about 48,800 different records.
        for (uint32_t i = 0; i < hits; ++i) records[rng() % kRecords] += " " + probe;
      }
    const std::string path = (bench_dir::run() / "tera_multi_eval_bench.txt").string();
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      // The id is written in hexadecimal and starts at 1, so records[9] gets the id "a". Id 0
      // stays unused, as a leading 0 marks a list of ranges.
      for (uint32_t i = 0; i < kRecords; ++i)
        std::fprintf(f, "%x\t%s\n", i + 1, records[i].c_str());
      std::fclose(f);
    }
    index = std::make_unique<TeraMulti>(&folding_map(), ' ', nullptr, false);
    const int rc =
        index->make(path.c_str(), &folding_map(), ' ', 0, 0,
                    TeraMulti::kMakeInfo | TeraMulti::kMultiple | TeraMulti::kOptimizeHits, nullptr,
                    0, 50, 0, nullptr, nullptr, nullptr, AceReporter::null());
    // Removed before the result is checked, so that a failed build does not leave the text file
    // behind.
    std::filesystem::remove(path);
    if (rc < 0) std::abort();
    AceAttach arena;
    for (int s = 0; s < 3; ++s)
      for (const std::string& probe : probes[s])
        for (int32_t id = 1; id < index->num_words(); ++id) {
          const char* w = index->get_line(static_cast<uint32_t>(id), &arena);
          if (w && probe == w) {
            const uint32_t* ids = nullptr;
            const int n = index->hit_lists()->get_array(static_cast<uint32_t>(id), &ids);
            lists[s].push_back({ids, n});
            std::vector<uint32_t> plain;
            // After the leading 0 come pairs of a first id and an end that is not included: {0, 5,
            // 8, 20, 21} expands to 5, 6, 7, 20.
            if (n > 0 && ids[0] == 0) {
              for (int i = 1; i + 1 < n; i += 2)
                for (uint32_t r = ids[i]; r < ids[i + 1]; ++r) plain.push_back(r);
            } else {
              plain.assign(ids, ids + n);
            }
            explicit_lists[s].push_back(std::move(plain));
            break;
          }
        }
  }
};

// Built on first use and then shared by the benchmarks. They call it before their loops, so the
// build is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads the first three words, so the vector must hold at least three. The caller gives up the
// query with unref().
MultiQuery* make_query(const std::vector<std::string>& words) {
  auto* q = new MultiQuery(0, TeraEval::MAXIMUM, ' ', &folding_map());
  const char* w[] = {words[0].c_str(), words[1].c_str(), words[2].c_str()};
  if (q->set_words(3, w) < 0) std::abort();
  return q;
}

// range(0): the share; range(1): the minimum quality (255 lets the pruning drop every record,
// so that only the sweep over the record lists is timed); range(2): 1 for the lists expanded to
// single records (the index keeps these words' records in ranges, two events each).
void BM_MultiEval(benchmark::State& state) {
  Fixture& f = fixture();
  const int s = static_cast<int>(state.range(0));
  const int min_quality = static_cast<int>(state.range(1));
  const bool expanded = state.range(2) != 0;
  const std::string text = f.probes[s][0] + " " + f.probes[s][1] + " " + f.probes[s][2];
  const char* words[] = {f.probes[s][0].c_str(), f.probes[s][1].c_str(), f.probes[s][2].c_str()};
  MultiQuery* query = make_query(f.probes[s]);
  const TeraMulti* index = f.index.get();
  auto record_text = [index](uint32_t n, AceAttach* arena) -> const char* {
    return index->get_multiword(n, arena);
  };
  int64_t visited = 0, found = 0, events = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    const uint64_t before = alloc_count();
    // Graph, evaluator and result are made anew in each round, so their construction counts
    // towards both the time and the allocations.
    TeraScanGraph graph(0, text.c_str(), 128, 1000000, 255, 0);
    // Three words need four positions, 0 to 3; word i is the edge from i to i + 1.
    graph.init(4);
    for (int i = 0; i < 3; ++i) {
      const auto& plain = f.explicit_lists[s][i];
      // The count is the length of the array, not the number of records: in range form it includes
      // the leading 0 and both ends of each pair.
      TeraCand* cand = expanded
                           ? new TeraCand(static_cast<int>(plain.size()), plain.data(), words[i])
                           : new TeraCand(f.lists[s][i].second, f.lists[s][i].first, words[i]);
      graph.create_edge(i, i + 1, words[i], TeraScanGraph::kDefaultOrigin, 0, 0)
          ->add_cand(255, cand);
    }
    TeraMultiEval eval(&graph, query, words, index->token_lengths(), index->num_records(),
                       index->get_max_line(), record_text, false, nullptr);
    TeraResult result(text.c_str(), min_quality, 1000000, 255, nullptr);
    if (eval.evaluate(&result, AceReporter::null()) < 0) state.SkipWithError("evaluate failed");
    visited += eval.num_visited;
    events += eval.num_events;
    found += result.get_num_cands();
    // Taken while this round's objects still exist, so it covers everything allocated from the
    // graph to the evaluation.
    allocs += alloc_count() - before;
  }
  query->unref();
  // A rate counter is divided by the elapsed time, so it takes the total over all rounds; the
  // counters below are averages per round.
  state.counters["records_scored_per_s"] =
      benchmark::Counter(static_cast<double>(visited), benchmark::Counter::kIsRate);
  const double n = static_cast<double>(state.iterations());
  state.counters["found"] = static_cast<double>(found) / n;
  state.counters["events"] = static_cast<double>(events) / n;
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.SetLabel(std::to_string(kShares[s] * 100) + " % per word");
}
// The product gives twelve runs: three shares, two minimum qualities and two list forms.
BENCHMARK(BM_MultiEval)->ArgsProduct({{0, 1, 2}, {50, 255}, {0, 1}})->Unit(benchmark::kMillisecond);

// Brute force: every record decoded and rescored with the query.
void BM_MultiCompareAll(benchmark::State& state) {
  Fixture& f = fixture();
  const int s = static_cast<int>(state.range(0));
  MultiQuery* query = make_query(f.probes[s]);
  const TeraMulti* index = f.index.get();
  int64_t scored = 0, found = 0;
  for (auto _ : state) {
    AceAttach arena;
    // Starts at 1 because the records were numbered from 1.
    for (uint32_t n = 1; n < index->num_records(); ++n) {
      const char* text = index->get_multiword(n, &arena);
      // The threshold equals the lower minimum quality of BM_MultiEval, so the found counter can
      // be set beside its run with share 1 and quality 50.
      if (text && query->compare(text) >= 50) ++found;
      ++scored;
      // Runs after the comparison because release ends the life of the decoded text; doing it
      // every 1024 records keeps the arena small.
      if ((n & 1023) == 0) arena.release();
    }
  }
  query->unref();
  state.counters["records_scored_per_s"] =
      benchmark::Counter(static_cast<double>(scored), benchmark::Counter::kIsRate);
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
// One share and one iteration are enough, as a single pass already scores the whole index.
BENCHMARK(BM_MultiCompareAll)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
