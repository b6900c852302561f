// The multi-word index on 1M seeded records of two to five words (names, streets, cities from
// the installed word lists): the build in records per second with the single-word index build
// apart, the saved size against the input, the mapped load; beside a plain hash-map hit-list
// build and the edit index build over the distinct words. Then recall of misspelt two- and
// three-word queries, median and p99, beside scoring every record with the query. Last, records
// added to the loaded index through its instant extension, a snapshot every 1,000.
//
//   build/release/bench/tera_multi_bench --benchmark_min_time=1x

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/misspell.h"
#include "bench/multi_word_records.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/multi/tera_multi_recall.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr uint32_t kRecords = 1000000;

struct Input {
  std::vector<std::string> records;
  std::string path;
  int64_t bytes = 0;
  std::vector<std::string> distinct;

  Input() {
    records = multi_word_records(kRecords);
    path = (bench_dir::run() / "tera_multi_bench.txt").string();
    if (!write_multi_word_file(path, records))
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    bytes = static_cast<int64_t>(std::filesystem::file_size(path));
    std::unordered_set<std::string> seen;
    for (const auto& r : records) {
      size_t at = 0;
      while (at < r.size()) {
        size_t end = r.find(' ', at);
        if (end == std::string::npos) end = r.size();
        if (seen.insert(r.substr(at, end - at)).second) distinct.push_back(r.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  ~Input() { std::filesystem::remove(path); }
};

Input& input() {
  static Input in;
  return in;
}

constexpr int kOptions = TeraMulti::kMakeInfo | TeraMulti::kMultiple | TeraMulti::kOptimizeHits |
                         TeraMulti::kReverseInfo | TeraMulti::kFastSingle;

std::unique_ptr<TeraMulti> build_index() {
  auto index = std::make_unique<TeraMulti>(&folding_map(), ' ', nullptr, false);
  if (index->make(input().path.c_str(), &folding_map(), ' ', -1, 0, kOptions, nullptr, 0, 50, 5,
                  nullptr, nullptr, nullptr, AceReporter::null()) < 0)
    std::abort();
  return index;
}

void BM_MultiBuild(benchmark::State& state) {
  Input& in = input();
  int64_t saved = 0;
  double load_ms = 0;
  for (auto _ : state) {
    auto index = build_index();
    state.PauseTiming();
    const std::string saved_path = in.path + ".multi";
    if (index->dump(saved_path.c_str(), nullptr) < 0) return state.SkipWithError("dump");
    saved = static_cast<int64_t>(std::filesystem::file_size(saved_path));
    const auto t0 = std::chrono::steady_clock::now();
    {
      TeraMulti mapped;
      if (mapped.load(saved_path.c_str(), AceWrap::kMap, nullptr) < 0) std::abort();
      load_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    std::filesystem::remove(saved_path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["saved_bytes"] = static_cast<double>(saved);
  state.counters["input_bytes"] = static_cast<double>(in.bytes);
  state.counters["saved_per_input"] = static_cast<double>(saved) / static_cast<double>(in.bytes);
  state.counters["mapped_load_ms"] = load_ms;
}
BENCHMARK(BM_MultiBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The single-word part of the build alone, and the baseline: an edit index over the distinct
// words.
void BM_EditOverDistinctWords(benchmark::State& state) {
  Input& in = input();
  for (auto _ : state) {
    TeraEdit edit(&folding_map(), nullptr);
    WordReader reader(&in.distinct);
    if (edit.make(&reader, &folding_map(), 2, 0, 0, 0, AceReporter::null(), nullptr) < 0)
      std::abort();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.distinct.size()));
  state.counters["words"] = static_cast<double>(in.distinct.size());
}
BENCHMARK(BM_EditOverDistinctWords)->Unit(benchmark::kMillisecond)->Iterations(1);

// Baseline: word to record ids in a hash map.
void BM_HashMapHitLists(benchmark::State& state) {
  Input& in = input();
  for (auto _ : state) {
    std::unordered_map<std::string, std::vector<uint32_t>> hits;
    for (uint32_t i = 0; i < kRecords; ++i) {
      const std::string& r = in.records[i];
      size_t at = 0;
      while (at < r.size()) {
        size_t end = r.find(' ', at);
        if (end == std::string::npos) end = r.size();
        auto& list = hits[r.substr(at, end - at)];
        if (list.empty() || list.back() != i + 1) list.push_back(i + 1);
        at = end + 1;
      }
    }
    benchmark::DoNotOptimize(hits.size());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_HashMapHitLists)->Unit(benchmark::kMillisecond)->Iterations(1);

// The index of the recall benchmarks, built once.
TeraMulti& recall_index() {
  static std::unique_ptr<TeraMulti> index = build_index();
  return *index;
}

// Two- and three-word queries from the records, one edit in every word of four letters or more.
std::vector<std::string> recall_queries(int n) {
  std::mt19937 rng(120);
  std::vector<std::string> out;
  const Input& in = input();
  while (static_cast<int>(out.size()) < n) {
    const std::string& r = in.records[rng() % kRecords];
    std::vector<std::string> words;
    size_t at = 0;
    while (at < r.size()) {
      size_t end = r.find(' ', at);
      if (end == std::string::npos) end = r.size();
      words.push_back(r.substr(at, end - at));
      at = end + 1;
    }
    const size_t k = std::min<size_t>(words.size(), 2 + rng() % 2);
    std::string q;
    for (size_t i = 0; i < k; ++i) {
      std::string w = words[i];
      for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (w.size() >= 4) w = misspell(w, 1, false, rng);
      q += (i ? " " : "") + w;
    }
    out.push_back(q);
  }
  return out;
}

// With PL_MULTI_QUERY_DIR set, the records (id TAB text) and the queries (one a line) are
// written there for bench/tera_multi_pg_trgm.sh.
void write_query_sets(const std::vector<std::string>& queries) {
  const char* dir = std::getenv("PL_MULTI_QUERY_DIR");
  if (!dir) return;
  const std::string base = dir;
  FILE* r = std::fopen((base + "/records.txt").c_str(), "wb");
  FILE* q = std::fopen((base + "/queries.txt").c_str(), "wb");
  if (!r || !q) std::abort();
  for (uint32_t i = 0; i < kRecords; ++i)
    std::fprintf(r, "%u\t%s\n", i + 1, input().records[i].c_str());
  for (const std::string& s : queries) std::fprintf(q, "%s\n", s.c_str());
  std::fclose(r);
  std::fclose(q);
}

void BM_MultiRecall(benchmark::State& state) {
  TeraMulti& index = recall_index();
  const std::vector<std::string> queries = recall_queries(1000);
  write_query_sets(queries);
  std::vector<double> ms;
  int64_t found = 0;
  for (auto _ : state) {
    ms.clear();
    for (const std::string& q : queries) {
      const auto t0 = std::chrono::steady_clock::now();
      TeraResult result(q.c_str(), 150, 100, 255, nullptr);
      if (index.recall(&result, 0, TeraEval::MAXIMUM, nullptr, -1, 2, 100, nullptr) < 0)
        std::abort();
      found += result.get_num_cands() > 0;
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["answered"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MultiRecall)->Unit(benchmark::kMillisecond)->Iterations(1);

// Beside it: every record scored with the query object, for a few of the same queries.
void BM_MultiRecallBruteForce(benchmark::State& state) {
  TeraMulti& index = recall_index();
  const std::vector<std::string> queries = recall_queries(5);
  AceAttach arena;
  for (auto _ : state)
    for (const std::string& q : queries) {
      TeraQueryRef query =
          TeraQueryRef::adopt(index.eval(q.c_str(), index.map(), ' ', 0, TeraEval::MAXIMUM));
      int64_t hits = 0;
      for (uint32_t n = 1; n < index.num_records(); ++n) {
        hits += query->compare(index.get_multiword(n, &arena)) >= 150;
        arena.release();
      }
      benchmark::DoNotOptimize(hits);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_MultiRecallBruteForce)->Unit(benchmark::kMillisecond)->Iterations(1);

// Records added one by one under the writer lock, published and activated every 1,000: texts
// mixing the words of two stored records, one in five with a misspelt (mostly new) word.
void BM_MultiInstantAdd(benchmark::State& state) {
  constexpr uint32_t kAdded = 100000;
  const Input& in = input();
  std::mt19937 rng(9105);
  std::vector<std::string> added;
  added.reserve(kAdded);
  for (uint32_t i = 0; i < kAdded; ++i) {
    const std::string& a = in.records[rng() % kRecords];
    const std::string& b = in.records[rng() % kRecords];
    std::string first = a.substr(0, a.find(' '));
    if (rng() % 5 == 0 && first.size() >= 4) first = misspell(first, 1, false, rng);
    const size_t rest = b.find(' ');
    added.push_back(first + (rest == std::string::npos ? "" : b.substr(rest)));
  }
  const std::filesystem::path dir = in.path + ".instant";
  double per_second = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto index = build_index();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto mem = std::make_unique<AceFileMapMem>((dir / "memory").c_str(), 1u << 16);
    AceSnapshotShare share;
    if (index->instant_extend(mem.get(), kRecords + 1) < 0 || index->ext_create() < 0 ||
        share.create(mem.get(), index->extension()) < 0 || mem->commit() < 0 ||
        index->set_instant_enabled(true) < 0)
      std::abort();
    Snapshot* active = nullptr;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    {
      AceFileMapWriterLock lock(mem.get());
      if (lock.status() != 0) std::abort();
      for (uint32_t i = 0; i < kAdded; ++i) {
        const uint32_t id = kRecords + 1 + i;
        if (index->add_instant_item(id, added[i].c_str(), AceReporter::null()) != id) std::abort();
        if ((i + 1) % 1000 == 0) {
          share.publish();
          if (active) share.discard(active);
          active = share.copy();
          share.activate(active);
        }
      }
    }
    per_second =
        kAdded / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    share.release();
    if (active) share.discard(active);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * kAdded);
  state.counters["records_per_s"] = per_second;
}
BENCHMARK(BM_MultiInstantAdd)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
