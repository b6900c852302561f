// The record sorter over generated records with three descriptor fields of Zipf-like value
// frequencies, in references per second, beside std::stable_sort of the same records by their
// most frequent descriptor (the cheapest order that brings equal frequent values together);
// and the build statistics pass that feeds the presort, over a 1M-line file in 1, 2 and 4
// threads, in bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_chunk.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/multi/tera_sort.h"

namespace {

// Times two ways of ordering generated records, and the statistics pass over a generated file.
// data() builds the records once per size and keeps them in a static that both sort benchmarks
// only read, so the two work on the same references. BM_SortHead takes them through the sorter's
// whole life: init, descriptors, records, finish_build, sort and one read.
// BM_StableSortByMostFrequent boils each record down to one integer key and sorts record numbers
// by it. BM_BuildStats stands apart: it reads the file from stats_file() and changes a global
// thread count, which it has to put back.
struct Data {
  std::vector<int32_t> frequency;  // per descriptor
  std::vector<int32_t> refs;       // three descriptors per record, -1 for a value kept out
  int64_t records = 0;
  int64_t references = 0;
};

// Field f has 10^(f+3) values drawn with weight 1/rank; values seen once get no descriptor,
// as a presort leaves rare values out.
const Data& data(int64_t records) {
  // Holds one size at a time: a call with another size rebuilds the object in place, so a
  // reference from an earlier call then shows the new records. The benchmark library may call a
  // benchmark several times to settle its iteration count, and those calls find the data ready.
  static Data d;
  if (d.records == records) return d;
  d = Data();
  d.records = records;
  // The fixed seed gives the same records whenever a size is built again.
  std::mt19937_64 rng(103);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int32_t> value(records * 3);
  int32_t first = 0;
  std::vector<int32_t> firsts;
  for (int field = 0; field < 3; ++field) {
    // Sizes are 1000, 10000 and 100000. Values are numbered across all fields, so the fields start
    // at 0, 1000 and 11000 and never share a value.
    auto size = static_cast<int32_t>(std::pow(10.0, field + 3));
    std::vector<double> cdf(size);
    double sum = 0;
    // Running sums of 1/rank, not scaled to 1; the draw is multiplied by the total instead. The
    // sums begin 1, 1.5, 1.83, so a draw of 1.2 finds index 1, the second value.
    for (int32_t i = 0; i < size; ++i) cdf[i] = sum += 1.0 / (i + 1);
    for (int64_t r = 0; r < records; ++r) {
      double u = unit(rng) * sum;
      auto at = static_cast<int32_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
      // The cap keeps an index of size, which lower_bound gives when it finds nothing, from
      // becoming the next field's first value or, in the last field, from running past the end of
      // count.
      value[r * 3 + field] = first + std::min(at, size - 1);
    }
    firsts.push_back(first);
    first += size;
  }
  std::vector<int32_t> count(first, 0);
  for (int32_t v : value) ++count[v];
  std::vector<int32_t> desc(first, -1);
  for (int32_t v = 0; v < first; ++v) {
    if (count[v] < 2) continue;
    // The number is taken before the push, so a descriptor is also its index in frequency. Counts
    // of 3, 1, 2 give descriptors 0, -1, 1 and frequencies 3, 2.
    desc[v] = static_cast<int32_t>(d.frequency.size());
    d.frequency.push_back(count[v]);
  }
  d.refs.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    d.refs[i] = desc[value[i]];
    // Counts kept values only, so the total equals the sum of all frequencies; the sorter is given
    // it in init.
    if (d.refs[i] >= 0) ++d.references;
  }
  return d;
}

void BM_SortHead(benchmark::State& state) {
  const Data& d = data(state.range(0));
  auto n = static_cast<int32_t>(d.frequency.size());
  for (auto _ : state) {
    SortHead head(d.records, nullptr, 50);
    // Failures gather in one flag. Since it stands left of each &&, the guarded calls after the
    // first failure are not made.
    bool built = head.init(d.references, n, d.records) >= 0;
    std::vector<SortDesc*> descs(n);
    // Made in descriptor order, so that descs[x] belongs to the x stored in refs.
    for (int32_t i = 0; i < n; ++i) descs[i] = head.make_desc(d.frequency[i], nullptr, 0);
    // Made after the n data descriptors and not kept in descs, so no record here refers to it.
    built = built && head.make_desc(0, "<TERM>", 0);
    for (int64_t r = 0; r < d.records; ++r) {
      built = built && head.begin_record(r);
      for (int k = 0; k < 3; ++k)
        if (int32_t x = d.refs[r * 3 + k]; x >= 0) built = built && head.add_rec_ref(descs[x]) >= 0;
      head.finish_record();
    }
    built = built && head.finish_build() >= 0;
    if (!built) state.SkipWithError("sort build failed");
    if (head.sort(AceReporter::null()) != 0) state.SkipWithError("sort failed");
    head.clean_temp();
    benchmark::DoNotOptimize(head.next_record(head.start_record()));
  }
  // Both sort benchmarks count references, not records, so their rates can be set side by side.
  state.SetItemsProcessed(state.iterations() * d.references);
  state.counters["records"] = static_cast<double>(d.records);
  state.counters["descriptors"] = n;
}

void BM_StableSortByMostFrequent(benchmark::State& state) {
  const Data& d = data(state.range(0));
  for (auto _ : state) {
    std::vector<int64_t> key(d.records);
    for (int64_t r = 0; r < d.records; ++r) {
      // A record without descriptors keeps -1. Real keys are positive, so such records come last
      // in the descending order.
      int64_t best = -1;
      for (int k = 0; k < 3; ++k) {
        int32_t x = d.refs[r * 3 + k];
        if (x < 0) continue;
        // Larger frequency first, then the descriptor, so equal values lie together.
        int64_t mine = (int64_t{d.frequency[x]} << 32) | (0xFFFFFFFF - static_cast<uint32_t>(x));
        // At equal frequency the smaller descriptor wins: for 2 and 7 the low halves are
        // 0xFFFFFFFD and 0xFFFFFFF8.
        best = std::max(best, mine);
      }
      key[r] = best;
    }
    std::vector<int64_t> order(d.records);
    for (int64_t r = 0; r < d.records; ++r) order[r] = r;
    // Sorts record numbers and leaves refs alone; records with equal keys keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return key[a] > key[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(state.iterations() * d.references);
  state.counters["records"] = static_cast<double>(d.records);
}

}  // namespace

// A data file of `lines` lines: two presort keys of Zipf-like frequencies, an advanced field
// with "|" alternatives and a number; made once, removed at exit.
struct StatsFile {
  std::string path;
  int64_t bytes = 0;
  // Removes the whole temporary directory, and with it whatever was written beside the data file.
  // An empty path means that no directory was made.
  ~StatsFile() {
    if (!path.empty()) std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
};

// Only the call that creates the file looks at lines. If the directory can't be made, the path
// stays empty and the next call tries again.
const StatsFile& stats_file(int64_t lines) {
  static StatsFile f;
  if (!f.path.empty()) return f;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir[] = "/tmp/plbench-XXXXXX";
  if (!mkdtemp(dir)) return f;
  f.path = std::string(dir) + "/data";
  std::mt19937_64 rng(117);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Cubing the draw crowds the small numbers: 0.5 with range 20000 gives 2500, so half of the
  // draws fall in the lowest eighth.
  auto zipf = [&](int range) { return static_cast<int>(range * std::pow(unit(rng), 3.0)); };
  std::ofstream out(f.path, std::ios::binary);
  for (int64_t i = 0; i < lines; ++i) {
    std::string city = "city" + std::to_string(zipf(20000));
    if (rng() % 7 == 0) city += "|city" + std::to_string(zipf(20000));
    out << "key" << zipf(200000) << '\t' << city << "\tzip" << zipf(3000) << '\t' << rng() % 1000000
        << '\n';
  }
  // Closing flushes the stream's buffer; before that, file_size could miss the last lines.
  out.close();
  f.bytes = static_cast<int64_t>(std::filesystem::file_size(f.path));
  return f;
}

void BM_BuildStats(benchmark::State& state) {
  const StatsFile& file = stats_file(1000000);
  const char* names[] = {"KEY", "CITY", "ZIP", "NUM"};
  const char* types[] = {"advanced|optimized|full|original", "advanced|changing|full|original",
                         "advanced|optimized|none|original", "basic|changing|none|numeric"};
  DastBase base(4, names, nullptr, "bench", "", "utf-8", 0, 0, "v", 0, 0);
  for (int i = 0; i < 4; ++i)
    base.get_base_field(i)->set_type(
        static_cast<uint32_t>(DastBase::gen_storage_type(types[i], nullptr)));
  // The count is shared by the whole process, so it is saved here and restored after the loop.
  const int previous = DastParallelResource::get_build_worker_threads();
  DastParallelResource::set_build_worker_threads(static_cast<int>(state.range(0)));
  const std::string stem = file.path + ".stats";
  for (auto _ : state) {
    DastBaseStats stats(&base, DastBaseStats::kFreqTrees | DastBaseStats::kAliasSets, stem.c_str(),
                        nullptr, nullptr);
    auto input = std::make_unique<AceFile>();
    if (input->prep(file.path.c_str(), nullptr) < 0) {
      state.SkipWithError("data file");
      // Leaves only the loop, so that the thread count is still restored.
      break;
    }
    FileChunkProvider provider(std::move(input));
    benchmark::DoNotOptimize(stats.collect_word_stat(&provider));
  }
  DastParallelResource::set_build_worker_threads(previous);
  state.SetBytesProcessed(state.iterations() * file.bytes);
}

// The work runs on other threads, whose time the main thread's CPU clock would not show; the rate
// is therefore taken from wall time.
BENCHMARK(BM_BuildStats)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_SortHead)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StableSortByMostFrequent)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
