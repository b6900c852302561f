// COLOR over 1M records at 50,000 distinct colours in HSV: the build through the method in
// records per second, and APPROX recalls of the method (median and 99th percentile per query)
// against a brute force that scores every distinct colour by its full three-component
// distance and adds the records of those kept to a result of the same limits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/per_call_timing.h"
#include "kernel/dime/typed/dime_color_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Times one colour field in three ways over a single data set that `data()` makes on first use and
// every benchmark here shares. `BM_Build` repeats the build from the shared record texts,
// `BM_Recall` queries the method already built, and `BM_BruteForce` scans the words and record
// lists copied out of that method's tree. The brute force also takes its limits from that method,
// so both recalls work under the same options.
constexpr int kRecords = 1000000;
constexpr int kDistinct = 50000;
constexpr int kQueries = 2000;

// Borrows the vector and hands out pointers into its strings, so the lines must outlive the reader
// and stay unchanged while it is in use.
class LinesReader : public TeraReader {
 public:
  explicit LinesReader(const std::vector<std::string>* lines) : lines_(lines) {}
  // Ids start at 1 but positions at 0: the first call gives id 1 and pos 0. At the end it returns
  // 0 and leaves the outputs untouched.
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= lines_->size()) return 0;
    *s = (*lines_)[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  const std::vector<std::string>* lines_;
  size_t next_ = 0;
};

struct Data {
  std::vector<std::string> records;  // one colour text per record
  std::vector<std::string> queries;
  std::unique_ptr<DimeColorMethod> method;
  // The brute force's view: the distinct HSV words and each one's records.
  std::vector<uint32_t> words;
  // Parallel to `words`: holders[c] lists the records of words[c].
  std::vector<std::vector<uint32_t>> holders;
};

// Never freed, so no destructor runs at exit. Palette, records and queries draw in turn from one
// seeded generator; changing an earlier count changes everything drawn later.
Data* data() {
  static Data* d = [] {
    auto* made = new Data();
    std::mt19937 rng(2027);
    std::vector<std::string> palette;
    std::vector<uint32_t> seen;
    while (static_cast<int>(palette.size()) < kDistinct) {
      const uint32_t rgb = rng() & 0xFFFFFF;
      char text[16];
      std::snprintf(text, sizeof text, "#%06x", rgb);
      palette.push_back(text);
    }
    // Zipf-like use of the palette.
    std::vector<double> weight;
    // The weights restart every 1,000 entries, giving 50 equally heavy heads. They sum to about
    // 374, so entry 0 expects some 2,700 records and entry 999 fewer than 3; a rare colour may get
    // none.
    for (int i = 0; i < kDistinct; ++i) weight.push_back(1.0 / (1 + i % 1000));
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    for (int r = 0; r < kRecords; ++r)
      made->records.push_back(palette[static_cast<size_t>(pick(rng))]);
    for (int q = 0; q < kQueries; ++q) {
      char text[16];
      // Drawn from the whole RGB range rather than the palette, so a query need not be a stored
      // colour.
      std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rng() & 0xFFFFFF));
      made->queries.push_back(text);
    }
    made->method = std::make_unique<DimeColorMethod>();
    // Fixed options and records: a tree that cannot be built leaves nothing to measure.
    if (made->method->configure_build_options("-internal_cs 2", nullptr) < 0) std::abort();
    LinesReader reader(&made->records);
    if (made->method->make(&reader, 0, nullptr, "color") < 0) std::abort();
    const DimeColorTree& tree = made->method->tree();
    for (int32_t c = 0; c < tree.num_colors(); ++c) {
      const AceIdMap::Ids pairs = tree.infoHandle->get(static_cast<uint32_t>(c));
      made->words.push_back(pairs.ids[0]);
      std::vector<uint32_t> infos;
      // ids[0] is the colour word and pairs follow it; a count of 5 takes the records at 1 and 3.
      for (int k = 1; k < pairs.count; k += 2) infos.push_back(pairs.ids[k]);
      made->holders.push_back(std::move(infos));
    }
    return made;
  }();
  return d;
}

void BM_Build(benchmark::State& state) {
  Data* d = data();
  for (auto _ : state) {
    // A fresh method per pass, so option parsing and destruction are timed too.
    DimeColorMethod m;
    if (m.configure_build_options("-internal_cs 2", nullptr) < 0)
      return state.SkipWithError("build options");
    LinesReader reader(&d->records);
    benchmark::DoNotOptimize(m.make(&reader, 0, nullptr, "color"));
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["colors"] = static_cast<double>(d->method->get_num_items());
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_Recall(benchmark::State& state) {
  Data* d = data();
  int64_t cands = 0;
  timed(state, d->queries.size(), [&](size_t i) {
    TeraScanGraphHandle graph =
        d->method->lookup(d->queries[i].c_str(), DastOptions::APPROX, nullptr);
    const TeraResult* r = graph->get_node(0)->edges->get_result();
    cands += r->get_num_cands();
  });
  state.counters["cands"] =
      static_cast<double>(cands) / static_cast<double>(state.iterations() * d->queries.size());
}
BENCHMARK(BM_Recall)->Unit(benchmark::kMillisecond);

void BM_BruteForce(benchmark::State& state) {
  Data* d = data();
  const DimeColorRecallOptions& o = d->method->recall_options();
  const double divisor = DimeColor::divisor(o.half_approx);
  const double factor = o.lum_weight / 100.0;
  // Each call walks all the words, hence only the first 200 queries.
  timed(state, 200, [&](size_t i) {
    const uint32_t q =
        DimeColor::res_colorname(d->queries[i].c_str(), nullptr, DimeColor::kHsv).word;
    TeraResult result(d->queries[i].c_str(), o.primaryOptions.min_value, o.primaryOptions.num_cands,
                      o.primaryOptions.max_dist, nullptr);
    char text[DimeColor::kPrintSize];
    for (size_t c = 0; c < d->words.size(); ++c) {
      const int quality =
          DimeColorTree::quality(d->words[c], q, divisor, o.hitcircle_approx, factor);
      // Rejecting on quality first spares refused colours the printing and the arena.
      if (!result.accept(quality)) continue;
      DimeColor::print_to(text, d->words[c], DimeColor::kHsv);
      // `text` is overwritten by the next kept colour; the arena's pointer serves all records of
      // this one.
      const char* kept = result.arena.arena.attach(text);
      for (uint32_t info : d->holders[c]) result.add(quality, new TeraCand(info, kept));
    }
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_BruteForce)->Unit(benchmark::kMillisecond);

}  // namespace
