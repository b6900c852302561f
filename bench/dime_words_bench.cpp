// The WORDS method's APPROX and DETECT lookups on a 1M-record multi-word index beside the bare
// index recall with the same options and model, one query after the other so both see the same
// caches (counter `added_percent`: what the method adds). Then the pattern side of the text
// methods: the regular-expression detector's `lookup` on 200-byte
// free texts with five patterns beside a bare execution loop of the same compiled patterns
// (what the detector adds: hit queue, node numbering, the graph and its candidates), and the
// per-candidate `compare` of the REGEXP and CATEGORY queries, with the heap allocations per
// call counted (both should allocate nothing); and queries of up to 50,000 words, one repeated
// or all distinct.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/count_alloc.h"
#include "bench/misspell.h"
#include "bench/multi_word_records.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/text/dime_regexp_query.h"
#include "kernel/dime/text/dime_words_method.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_regex.h"

namespace {

// --- WORDS ---------------------------------------------------------------------------------------

// Records of two to five words (names, streets, cities from the installed word list); the
// count from PL_WORDS_BENCH_RECORDS, 1M by default.
struct WordsInput {
  std::vector<std::string> records;
  std::string path;

  WordsInput() {
    const char* env = std::getenv("PL_WORDS_BENCH_RECORDS");
    const uint32_t count = env ? static_cast<uint32_t>(std::atoi(env)) : 1000000;
    records = multi_word_records(count);
    path = (bench_dir::run() / "dime_words_bench.txt").string();
    if (!write_multi_word_file(path, records))
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  ~WordsInput() { std::filesystem::remove(path); }
};

WordsInput& words_input() {
  static WordsInput in;
  return in;
}

// Built once through the method, with its default options.
DimeWordsMethod& words_method() {
  static const std::unique_ptr<DimeWordsMethod> made = [] {
    auto m = std::make_unique<DimeWordsMethod>();
    if (m->configure_build_options("", &folding_map()) < 0) std::abort();
    const auto t0 = std::chrono::steady_clock::now();
    if (m->make(words_input().path.c_str(), DastDetectorInterface::kKeepStrings,
                AceReporter::null()) < 0)
      std::abort();
    std::fprintf(stderr, "WORDS index of %zu records built in %.1f s\n",
                 words_input().records.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return m;
  }();
  return *made;
}

// Two- and three-word queries from the records, one edit in every word of four letters or more.
std::vector<std::string> words_queries(int n) {
  std::mt19937 rng(120);
  std::vector<std::string> out;
  const auto& records = words_input().records;
  while (static_cast<int>(out.size()) < n) {
    const std::string& r = records[rng() % records.size()];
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

// CPU time of this thread: the machine may be shared, and wall time would count the others.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Each query through the method and bare, timed apart, the order turned every query so that
// neither profits from the caches the other warmed; the bare call is the recall the call mode
// stands for, with the method's default limits.
void words_lookup_vs_bare(benchmark::State& state, DastOptions::Call call, int options, int model) {
  DimeWordsMethod& m = words_method();
  const TeraMulti& index = m.index();
  const DimeWordsRecallOptions& o = m.recall_options();
  const std::vector<std::string> queries = words_queries(300);
  double method_s = 0, bare_s = 0;
  int64_t found = 0;
  auto through_method = [&](const std::string& q) {
    const double t0 = thread_seconds();
    TeraScanGraphHandle g = m.lookup(q.c_str(), call, nullptr);
    if (!g) std::abort();
    method_s += thread_seconds() - t0;
  };
  auto bare = [&](const std::string& q) {
    const double t0 = thread_seconds();
    TeraResult result(q.c_str(), o.common.min_value, o.common.num_cands, o.common.max_dist,
                      nullptr);
    if (index.recall(&result, options, model, nullptr, o.single_minqual, o.single_maxedit,
                     o.orig_weight, nullptr) < 0)
      std::abort();
    bare_s += thread_seconds() - t0;
    found += result.get_num_cands() > 0;
  };
  for (auto _ : state) {
    for (size_t i = 0; i < queries.size(); ++i) {
      if (i % 2) {
        through_method(queries[i]);
        bare(queries[i]);
      } else {
        bare(queries[i]);
        through_method(queries[i]);
      }
    }
  }
  const double n = static_cast<double>(state.iterations() * queries.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
  state.counters["method_ms"] = 1000 * method_s / n;
  state.counters["bare_ms"] = 1000 * bare_s / n;
  state.counters["added_percent"] = 100 * (method_s - bare_s) / bare_s;
  state.counters["answered"] = static_cast<double>(found) / n;
}

void BM_WordsApprox(benchmark::State& state) {
  words_lookup_vs_bare(state, DastOptions::APPROX, TeraEval::TRANSPOSE, TeraEval::SHORT);
}
BENCHMARK(BM_WordsApprox)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WordsDetect(benchmark::State& state) {
  words_lookup_vs_bare(state, DastOptions::DETECT, TeraEval::TRANSPOSE, TeraEval::LONG);
}
BENCHMARK(BM_WordsDetect)->Unit(benchmark::kMillisecond)->Iterations(1);

// A hostile query of N words against a small index (1,000 records), through the method: one
// word repeated (arg 1 = 0) or N distinct made-up words (1). Time and kept memory should grow
// with N, not with its square, and by far less than a prepared word (2 KB) per word;
// peak_MiB is the process's peak so far (run one row per process to read it as that row's).
void BM_WordsLongQuery(benchmark::State& state) {
  static const std::unique_ptr<DimeWordsMethod> small = [] {
    const std::string path = (bench_dir::run() / "dime_words_bench_small.txt").string();
    std::vector<std::string> records = multi_word_records(1000);
    records.push_back("red car");
    if (!write_multi_word_file(path, records)) std::abort();
    auto m = std::make_unique<DimeWordsMethod>();
    if (m->configure_build_options("", &folding_map()) < 0 ||
        m->make(path.c_str(), DastDetectorInterface::kKeepStrings, AceReporter::null()) < 0)
      std::abort();
    std::filesystem::remove(path);
    return m;
  }();
  std::mt19937 rng(184);
  std::string query;
  for (int64_t i = 0; i < state.range(0); ++i) {
    if (state.range(1) == 0) {
      query += "red ";
      continue;
    }
    for (int k = 0, len = 4 + static_cast<int>(rng() % 5); k < len; ++k)
      query += static_cast<char>('a' + rng() % 26);
    query += ' ';
  }
  for (auto _ : state) {
    TeraScanGraphHandle g = small->lookup(query.c_str(), DastOptions::APPROX, nullptr);
    if (!g) std::abort();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["words"] = static_cast<double>(state.range(0));
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_WordsLongQuery)
    ->ArgsProduct({{1000, 5000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// --- Patterns ------------------------------------------------------------------------------------

const char* const kPatterns[] = {"\\b\\d{5}\\b", "\\b(\\d{1,2})\\.\\d{1,2}\\.\\d{2,4}\\b",
                                 "[A-Z]{1,3}-[A-Z]{1,2} ?\\d{1,4}", "\\+?\\d{2,4}[ /-]\\d{3,9}",
                                 "\\b[A-Za-z.]+@[A-Za-z.]+\\b"};
constexpr int kNumPatterns = 5;

// Seeded free texts of 200 bytes: words, numbers, dates, plates, phones, mails.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> made = [] {
    std::mt19937 rng(3);
    const char* pieces[] = {"meet",       "at",         "10115",    "Berlin", "on",
                            "12.03.2024", "car",        "B-AB 123", "call",   "+49 30123456",
                            "or",         "ann@ex.org", "the",      "old",    "harbour"};
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) {
      std::string t;
      while (t.size() < 200) {
        t += pieces[rng() % 15];
        t += ' ';
      }
      t.resize(200);
      out.push_back(t);
    }
    return out;
  }();
  return made;
}

DimeRegexDetector& detector() {
  static const std::unique_ptr<DimeRegexDetector> made = [] {
    const int penalties[kNumPatterns] = {0, 10, 20, 30, 40};
    auto d = std::make_unique<DimeRegexDetector>(kNumPatterns, kPatterns, penalties, nullptr);
    if (d->make(nullptr, 0, nullptr, nullptr) < 0) std::abort();  // fixed patterns
    return d;
  }();
  return *made;
}

void BM_DetectorLookup(benchmark::State& state) {
  DimeRegexDetector& det = detector();
  const auto& all = texts();
  size_t i = 0;
  for (auto _ : state) {
    TeraScanGraphHandle g =
        det.lookup(all[i++ % all.size()].c_str(), DastOptions::FS_DETECT, nullptr);
    benchmark::DoNotOptimize(g.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectorLookup);

// The same patterns in a bare loop: search each text to its end, one hit after another.
void BM_BareExecLoop(benchmark::State& state) {
  std::vector<TeraRegex> compiled(kNumPatterns);
  for (int p = 0; p < kNumPatterns; ++p)
    if (compiled[p].compile(kPatterns[p], 0) < 0) return state.SkipWithError("pattern");
  const auto& all = texts();
  size_t i = 0;
  int pairs[6];
  for (auto _ : state) {
    const std::string& t = all[i++ % all.size()];
    const int len = static_cast<int>(t.size());
    int hits = 0;
    for (const TeraRegex& re : compiled) {
      int pos = 0;
      while (pos < len && re.exec(t.data(), len, pos, TeraRegex::kNotEmpty, pairs, 6) > 0) {
        ++hits;
        pos = pairs[1] > pos ? pairs[1] : pos + 1;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareExecLoop);

template <class Make>
void compare_loop(benchmark::State& state, Make make) {
  TeraQueryRef q = TeraQueryRef::adopt(make());
  const char* candidates[] = {"mayer", "meyer", "schmidt", "maier", "mayr", "abc", "abcdef", "x"};
  size_t i = 0;
  int sum = 0;
  const uint64_t before = alloc_count();
  for (auto _ : state) sum += q->compare(candidates[i++ % 8]);
  benchmark::DoNotOptimize(sum);
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(alloc_count() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_RegexpQueryCompare(benchmark::State& state) {
  compare_loop(state, [] { return new RegexpQuery(DastOptions::APPROX, "m[ae][iy]e?r", 0); });
}
BENCHMARK(BM_RegexpQueryCompare);

void BM_CategoryQueryCompare(benchmark::State& state) {
  compare_loop(state,
               [] { return new CategoryQuery("abc<d<<<may?r<<<<x", DastOptions::COMPLETE); });
}
BENCHMARK(BM_CategoryQueryCompare);

}  // namespace
