// Median and p99 wall time of single calls, as benchmark counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// Runs `run(i)` for i in [0, count) per iteration, timing each call on its own.
template <class Run>
void timed(benchmark::State& state, size_t count, Run run) {
  std::vector<double> micros;
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i) {
      const auto t = std::chrono::steady_clock::now();
      run(i);
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
