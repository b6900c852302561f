// Applying 100,000 difference lines (replacements, deletions and new keys) to a generated
// build data file of 10,000,000 lines. Figures: items_per_second (data lines streamed per
// second) and peak_rss_kb, the process's peak resident size: only the differences are held
// in memory, so it stays far below the data file's size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_dir.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_diff.h"

namespace {

// The input files are written once, on first use, and each iteration then streams the data file
// through a new DamoDiff into the same output and deletion files. Data keys are the even numbers
// in ascending order, while difference keys are drawn at random from the whole range, so about
// half of them match a data line. The files are removed after the last iteration.
constexpr long long kLines = 10000000;
constexpr int kDiffs = 100000;

struct Files {
  std::string data, diff, out, del;
  long long bytes = 0;
};

// Zero padding to nine digits makes text order equal number order; the largest key, 19999999, has
// only eight.
std::string key_of(long long i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "K%09lld", i);
  return buf;
}

const Files& files() {
  static Files f = [] {
    Files out;
    auto dir = bench_dir::run();
    out.data = (dir / "damo_diff_bench.data").string();
    out.diff = (dir / "damo_diff_bench.diff").string();
    out.out = (dir / "damo_diff_bench.out").string();
    out.del = (dir / "damo_diff_bench.del").string();
    std::ofstream data(out.data, std::ios::binary);
    std::string chunk;
    for (long long i = 0; i < kLines; ++i) {
      chunk += key_of(i * 2) + "\tMain Street " + std::to_string(i % 977) + "\tBerlin\t" +
               std::to_string(i % 100000) + "\n";
      // Written out in pieces of about 1 MiB, since holding the whole file in memory would raise
      // the peak size reported later.
      if (chunk.size() > (1 << 20)) {
        data << chunk;
        out.bytes += static_cast<long long>(chunk.size());
        chunk.clear();
      }
    }
    data << chunk;
    out.bytes += static_cast<long long>(chunk.size());
    std::ofstream diff(out.diff, std::ios::binary);
    std::mt19937_64 rng(113);
    for (int i = 0; i < kDiffs; ++i) {
      // Key 8 is on the data line with i = 4; key 9 is on none.
      long long k = static_cast<long long>(rng() % (2 * kLines));  // odd keys are new
      switch (i % 3) {
        case 0:
          diff << key_of(k) << "\t\t\t\n";
          break;
        case 1:
          diff << "<del>\t" << key_of(k) << "\tx\ty\tz\n";
          break;
        default:
          diff << key_of(k) << "\tSide Road 1\tHamburg\t7\n";
          break;
      }
    }
    // Returning closes both streams, so the files are complete before a benchmark reads them.
    return out;
  }();
  return f;
}

long long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // This is the highest value since the process started, in kilobytes on Linux, so writing the
  // input counts too.
  return usage.ru_maxrss;
}

void BM_ApplyDifferences(benchmark::State& state) {
  const Files& f = files();
  const int32_t key[] = {0};
  NullReporter quiet;
  for (auto _ : state) {
    DamoDiff diff(key, 1, 4, 0, 1);
    diff.add_file(f.data.c_str(), f.out.c_str());
    diff.set_del_file(f.del.c_str());
    // Differences are loaded before update, which is the step that runs over the data file.
    diff.add_diff(f.diff.c_str(), &quiet);
    diff.update(&quiet);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * f.bytes);
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
  state.counters["data_mb"] = static_cast<double>(f.bytes) / (1024 * 1024);
  for (const std::string* path : {&f.data, &f.diff, &f.out, &f.del}) std::remove(path->c_str());
}
// A fixed iteration count spares the library its trial calls. That matters because the function
// deletes its input at the end and the static would not write it again.
BENCHMARK(BM_ApplyDifferences)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
